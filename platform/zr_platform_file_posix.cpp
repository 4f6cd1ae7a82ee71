/*
 * Implements the file calls on descriptors, which travel as plain integers and are cast back for
 * each system call. Reads and writes start at the descriptor's own pointer, set by seekFile, and
 * loop until the request is met, the file ends or an error stops them. Calls that a signal
 * interrupts are repeated, except close. The reason for a failure stays in errno, so lastFileError
 * has to come before other calls.
 */
#include "zr_platform_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr_platform {

// The casts to off_t below would cut positions past 2 GiB if the type had 32 bits.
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
        fd = ::open(nativeName.constData(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return InvalidFileHandle;

    // A directory opens for reading without error, so it is caught here, before a caller gets the
    // descriptor.
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        // Comes after close, which could overwrite it.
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
            // With 4096 bytes read before an error the result is 4096, not -1, so the caller does
            // not lose them.
            return total > 0 ? total : -1;
        }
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

} // namespace zr_platform
