#pragma once

#include <QString>

// What the process does about signals while it writes an output.
//
// While at least one output is open (beginOutput() without its
// endOutput()):
//   - a write past the file-size limit or into a pipe without a reader
//     fails with its reason (EFBIG, EPIPE) instead of killing the process,
//     so the writer can report it and remove its temporary file;
//   - SIGTERM, SIGINT and SIGHUP first remove every path guarded below and
//     then end the process as they would have (the status a shell expects).
//     A signal the process was started with ignored stays ignored.
// Outside of that the process keeps the dispositions it was started with.
//
// The output module sets this up, not the console shell: every writer goes
// through it, only an open output has anything to remove, and library users
// (the tests among them) get the same behaviour as the tools.
//
// Windows has none of these signals; there the calls do nothing.
namespace zr_platform {

void beginOutput();
void endOutput();

// Registers a temporary file (folder = false) or a temporary folder whose
// files the signal handler removes (folder = true: its plain entries, then
// the folder). Returns the guard's number for unguardPath(), or -1 when the
// path cannot be guarded (too long, or too many at once).
int guardPath(const QString &path, bool folder);
void unguardPath(int guard);

} // namespace zr_platform
