#pragma once

namespace zr_platform {

// Attaches the process to its parent's console. Only when that succeeds are
// the standard streams repaired: stdin, stdout and stderr whose C runtime
// file number is negative (a GUI-started or detached process) are reopened
// on the console, so output reaches the window that started the tool.
// Failures are ignored; the return value only says whether attaching worked.
// Processes on POSIX systems inherit their terminal, so there it does
// nothing and reports false.
bool attachParentConsole();

} // namespace zr_platform
