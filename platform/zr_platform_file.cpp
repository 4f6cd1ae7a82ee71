/*
 * Gives one set of file calls two bodies, picked at compile time: Win32 handles on Windows and
 * descriptors elsewhere, both carried in the same integer type. A caller opens a file, places its
 * pointer with seekFile and reads or writes from there, since those calls take no offset. The
 * pointer lives in the system's open file; nothing is kept here. After a failure, lastFileError
 * has to be asked before another system call replaces the thread's error.
 */
#include "zr_platform_file.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zr_platform {

#ifdef Q_OS_WIN

namespace {

HANDLE toNative(FileHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// ReadFile and WriteFile take a 32-bit count; larger requests are served in
// part rather than wrapped round to a small count.
DWORD clampedCount(qint64 len)
{
    // A request for 5 GiB becomes 2147483647 bytes; a plain cast would keep the low 32 bits and
    // ask for 1 GiB.
    return static_cast<DWORD>(std::min<qint64>(len, 0x7fffffff));
}

} // namespace

FileHandle openFile(const QString &fileName, FileAccess access, FileSharing sharing)
{
    DWORD desiredAccess = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (access) {
    case FileAccess::Read:
        break;
    case FileAccess::ReadWrite:
        desiredAccess |= GENERIC_WRITE;
        break;
    case FileAccess::CreateReadWrite:
        desiredAccess |= GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        break;
    }
    // Zero shares nothing, so FileSharing::None keeps this value and other opens fail while the
    // handle is open.
    DWORD shareMode = 0;
    if (sharing == FileSharing::Read)
        shareMode = FILE_SHARE_READ;
    else if (sharing == FileSharing::ReadWrite)
        shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

    const QString nativeName = QDir::toNativeSeparators(fileName);
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(nativeName.utf16()), desiredAccess, shareMode, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is -1 and so already equals
    // InvalidFileHandle.
    return reinterpret_cast<FileHandle>(handle);
}

qint64 readFile(FileHandle handle, char *data, qint64 maxlen)
{
    DWORD bytesRead = 0;
    if (!ReadFile(toNative(handle), data, clampedCount(maxlen), &bytesRead, nullptr))
        return -1;
    // At the end of a file ReadFile succeeds with no bytes, so 0 means the end and -1 an error.
    return bytesRead;
}

qint64 writeFile(FileHandle handle, const char *data, qint64 len)
{
    DWORD bytesWritten = 0;
    if (!WriteFile(toNative(handle), data, clampedCount(len), &bytesWritten, nullptr))
        return -1;
    return bytesWritten;
}

bool seekFile(FileHandle handle, qint64 pos)
{
    // The position goes in as two halves: 0x180000000 gives high 1 and low 0x80000000.
    LONG high = static_cast<LONG>(pos >> 32);
    // A position whose low half is all ones returns the failure value too;
    // only a set error tells them apart.
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(toNative(handle), static_cast<LONG>(pos & 0xffffffff), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

qint64 fileSize(FileHandle handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(toNative(handle), &info))
        return -1;
    // The high half is widened before the shift, which would lose it in 32 bits: high 1 and low 5
    // give 4294967301.
    return (static_cast<qint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool resizeFile(FileHandle handle, qint64 newSize)
{
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = newSize;
    // The new end is passed by value, so the file pointer is neither used nor moved.
    return SetFileInformationByHandle(toNative(handle), FileEndOfFileInfo, &info, sizeof info) != 0;
}

bool closeFile(FileHandle handle)
{
    return CloseHandle(toNative(handle)) != 0;
}

int lastFileError()
{
    return static_cast<int>(GetLastError());
}

#else // POSIX

// Some 32-bit systems have a 32-bit off_t unless large file support is on; the casts below would
// then cut positions past 2 GiB.
static_assert(sizeof(off_t) >= 8, "file positions must be 64-bit");

FileHandle openFile(const QString &fileName, FileAccess access, FileSharing /*sharing: see header*/)
{
    int flags = O_CLOEXEC;
    switch (access) {
    case FileAccess::Read:
        flags |= O_RDONLY;
        break;
    case FileAccess::ReadWrite:
        flags |= O_RDWR;
        break;
    case FileAccess::CreateReadWrite:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    const QByteArray nativeName = QFile::encodeName(fileName);
    int fd;
    do {
        // The mode counts only when O_CREAT makes the file, and the umask still takes bits from
        // it.
        fd = ::open(nativeName.constData(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return InvalidFileHandle;

    // Opening a directory for reading succeeds, so the kind is checked here, on the descriptor
    // itself: the name could lead elsewhere by the time of a second lookup.
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno.
        errno = EISDIR;
        return InvalidFileHandle;
    }
    return fd;
}

// read(2) and write(2) may stop short or be interrupted; loop so that one
// call moves as much as the Windows calls do on a disk file.
qint64 readFile(FileHandle handle, char *data, qint64 maxlen)
{
    qint64 total = 0;
    while (total < maxlen) {
        const ssize_t got = ::read(static_cast<int>(handle), data + total, static_cast<size_t>(maxlen - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Bytes already moved are reported first; an error that lasts comes back as -1 on the
            // next call.
            return total > 0 ? total : -1;
        }
        // Zero is the end of the file; looping on would never finish.
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

qint64 writeFile(FileHandle handle, const char *data, qint64 len)
{
    qint64 total = 0;
    while (total < len) {
        const ssize_t put = ::write(static_cast<int>(handle), data + total, static_cast<size_t>(len - total));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return total > 0 ? total : -1;
        }
        total += put;
    }
    return total;
}

bool seekFile(FileHandle handle, qint64 pos)
{
    return ::lseek(static_cast<int>(handle), static_cast<off_t>(pos), SEEK_SET) >= 0;
}

qint64 fileSize(FileHandle handle)
{
    struct stat info;
    if (::fstat(static_cast<int>(handle), &info) != 0)
        return -1;
    return info.st_size;
}

bool resizeFile(FileHandle handle, qint64 newSize)
{
    int result;
    do {
        result = ::ftruncate(static_cast<int>(handle), static_cast<off_t>(newSize));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool closeFile(FileHandle handle)
{
    // The descriptor is gone even when close reports EINTR; never retry.
    return ::close(static_cast<int>(handle)) == 0;
}

int lastFileError()
{
    return errno;
}

#endif

} // namespace zr_platform
