#pragma once

#include <QString>

#include <cstdio>

namespace zr_platform {

// Attaches the process to its parent's console. Only when that succeeds are
// the standard streams repaired: stdin, stdout and stderr whose C runtime
// file number is negative (a GUI-started or detached process) are reopened
// on the console, so output reaches the window that started the tool.
// Failures are ignored; the return value only says whether attaching worked.
// Processes on POSIX systems inherit their terminal, so there it does
// nothing and reports false.
bool attachParentConsole();

// When the stream is a Windows console, writes text through the console's
// wide-character API, so that Chinese texts show whatever the console's code
// page, and returns true. Otherwise (a pipe, a file, any POSIX stream) it
// writes nothing and returns false: the caller writes bytes as usual.
bool writeConsoleText(FILE *stream, const QString &text);

// Puts the C runtime's standard input in binary mode, so that its bytes
// arrive as they were sent. Windows opens it in text mode, which turns CR LF
// into LF and stops at the first 0x1A; POSIX systems have no such mode.
void useBinaryStandardInput();

} // namespace zr_platform
