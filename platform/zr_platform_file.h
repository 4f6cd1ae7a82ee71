#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>

// Native file handles behind ZR_File's handle mode: Win32 HANDLEs on
// Windows, file descriptors elsewhere. Every call that fails leaves its
// reason in lastFileError() (GetLastError() or errno).
namespace zr_platform {

using FileHandle = std::intptr_t;
constexpr FileHandle InvalidFileHandle = -1; // also INVALID_HANDLE_VALUE

// How a file is opened. CreateReadWrite creates a missing file and keeps an
// existing one as it is (no truncation).
enum class FileAccess { Read = 1, ReadWrite = 2, CreateReadWrite = 3 };

// What other openers may do meanwhile. Windows enforces it; POSIX has no
// mandatory sharing modes (advisory locks bind only cooperating programs),
// so there it is accepted and ignored.
enum class FileSharing { None = 0, Read = 1, ReadWrite = 2 };

// Opens fileName; InvalidFileHandle on failure. Directories are refused
// (EISDIR) so that both systems agree.
FileHandle openFile(const QString &fileName, FileAccess access, FileSharing sharing);

// Reads up to maxlen bytes at the file pointer and advances it. Stops early
// only at the end of the file; returns the count, or -1 when nothing could be
// read because of an error.
qint64 readFile(FileHandle handle, char *data, qint64 maxlen);

// Writes len bytes at the file pointer and advances it. Returns the count
// written, which is below len only when an error stopped it part way, or -1
// when nothing could be written.
qint64 writeFile(FileHandle handle, const char *data, qint64 len);

// Moves the file pointer to pos bytes from the start of the file.
bool seekFile(FileHandle handle, qint64 pos);

// Size of the file in bytes, -1 on failure.
qint64 fileSize(FileHandle handle);

// Sets the end of the file at newSize (truncating or zero-extending).
bool resizeFile(FileHandle handle, qint64 newSize);

bool closeFile(FileHandle handle);

// Native error number of the calling thread's last failed call.
int lastFileError();

} // namespace zr_platform
