#pragma once

#include "zr_platform_file.h"

#include <QString>
#include <QtGlobal>

// The native calls behind output files that replace their target only once
// complete: what lies at a path, exclusive creation beside it, syncing,
// modes and the replacing rename. Failures leave their reason in
// lastFileError(), as in zr_platform_file.h.
namespace zr_platform {

enum class NodeKind {
    Missing,      // nothing at the path (the folder above it may be missing too)
    RegularFile,
    Directory,
    SymbolicLink,
    Other         // device, FIFO, socket: written in place, never replaced
};

struct NodeInfo {
    NodeKind kind = NodeKind::Missing;
    quint32 mode = 0;   // permission and set-id bits of the node itself
    quint32 owner = 0;  // user and group ids (POSIX; 0 on Windows)
    quint32 group = 0;
    quint64 device = 0; // the file system it lies on (POSIX; 0 on Windows)
};

// What is at the path, not following a final link. False (with the reason
// in lastFileError()) only when the path cannot be examined; a missing node
// is a success with NodeKind::Missing.
bool inspectPath(const QString &path, NodeInfo *info);

// The file a path leads to, links followed, as the pair that tells two files
// apart (device and file number, or volume and file index): two paths of one
// file give the same pair. False when nothing is there or it cannot be
// examined.
bool fileIdentity(const QString &path, quint64 *device, quint64 *file);

// The text a symbolic link holds; empty on failure.
QString readLink(const QString &path);

// Whether the caller may write the existing node at path (effective ids).
bool mayWrite(const QString &path);

// The standard stream a path stands for ("/dev/stdout", "/dev/fd/1",
// "/proc/self/fd/1", ...), or -1. Such a path is written through the
// process's own stream, which keeps its position and append mode.
int standardStreamOfPath(const QString &path);
#ifndef Q_OS_WIN
// The same with the system's /dev and /proc taken to lie under root, a
// folder ending in "/": standardStreamOfPath uses "/", tests a folder of
// their own.
int standardStreamOfPathUnder(const QString &path, const QString &root);
#endif

// A new handle on an already open stream of this process (1 for standard
// output).
FileHandle duplicateStream(int stream);

// Opens an existing non-regular node (device, FIFO) for writing without
// truncating it.
FileHandle openForWriteInPlace(const QString &path);

// Creates path, which must not exist, for writing and readable only by its
// owner.
FileHandle createExclusive(const QString &path);

// Creates a file without a name in folder, readable only by its owner
// (O_TMPFILE): if the process ends before linkUnnamed(), nothing is left.
// Fails where the system or the file system has no such files; the caller
// then creates a named one.
FileHandle createUnnamed(const QString &folder);

// Gives a file from createUnnamed() the name path, which must not exist.
bool linkUnnamed(FileHandle handle, const QString &path);

// Writes len bytes at offset without moving the file pointer; returns the
// count or -1.
qint64 writeFileAt(FileHandle handle, qint64 offset, const char *data, qint64 len);

// Copies up to len bytes from input (at inputOffset) to output's file
// pointer inside the system. Returns the count copied (0 at the input's
// end), -1 on failure, or -2 when the system cannot copy between these two
// files and the caller should read and write instead.
qint64 copyFileRange(FileHandle input, qint64 inputOffset, FileHandle output, qint64 len);

// Reads up to maxlen bytes at offset without moving the file pointer.
qint64 readFileAt(FileHandle handle, qint64 offset, char *data, qint64 maxlen);

// Every written byte of the file on its storage.
bool syncFile(FileHandle handle);

// Sets the mode bits; set-id bits the system refuses are dropped rather than
// failing the whole call.
bool setFileMode(FileHandle handle, quint32 mode);

// Gives the open file, or the node at path (a final link is not followed),
// this owner and group; only a privileged process may give a file away.
// Windows keeps no such ids: there both succeed.
bool setFileOwner(FileHandle handle, quint32 owner, quint32 group);
bool setPathOwner(const QString &path, quint32 owner, quint32 group);

// The owner and group of the open file (0 and 0 on Windows).
bool fileOwner(FileHandle handle, quint32 *owner, quint32 *group);

// The mode a newly created file gets (0666 less the process's umask), and
// a newly created folder (0777 less it).
quint32 defaultFileMode();
quint32 defaultDirectoryMode();

// Sets the mode bits of the node at path (a link is followed).
bool setPathMode(const QString &path, quint32 mode);

// Renames from to to, replacing an existing to in one step.
bool replaceFile(const QString &from, const QString &to);

bool removeFile(const QString &path);

// Creates a folder that only its owner may enter; fails when anything
// already exists at the path (a link is not followed).
bool createPrivateDirectory(const QString &path);

// The system's text for a native error number.
QString errorText(int nativeError);

// Native error numbers the callers set themselves.
int errorIsDirectory();
int errorLinkLoop();
int errorAccessDenied();

} // namespace zr_platform
