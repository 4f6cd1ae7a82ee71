/*
 * Carries out file operations as POSIX calls, on paths turned into native bytes or on descriptors
 * held in a FileHandle. A new file is made under a fresh name or without one, filled, synced and
 * given its owner and mode; linkUnnamed() then names it, or replaceFile() moves it over its
 * target. A failing call leaves its reason in errno, so that has to be read before another call
 * changes it.
 */
#include "zr_platform_output.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr_platform {

namespace {

// Callers use constData() of the returned temporary within one expression; the pointer is dead
// once that expression ends.
QByteArray nativeName(const QString &path)
{
    return QFile::encodeName(path);
}

int toFd(FileHandle handle)
{
    return static_cast<int>(handle);
}

} // namespace

bool inspectPath(const QString &path, NodeInfo *info)
{
    *info = NodeInfo();
    struct stat st;
    // ENOTDIR counts as missing too: for "a/b" where "a" is a plain file, the result is true and
    // info keeps its defaults.
    if (::lstat(nativeName(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    // st_mode also holds the file type; the mask leaves the permission, set-id and sticky bits, so
    // 0100644 becomes 0644.
    info->mode = st.st_mode & 07777;
    info->owner = quint32(st.st_uid);
    info->group = quint32(st.st_gid);
    info->device = quint64(st.st_dev);
    if (S_ISREG(st.st_mode))
        info->kind = NodeKind::RegularFile;
    else if (S_ISDIR(st.st_mode))
        info->kind = NodeKind::Directory;
    else if (S_ISLNK(st.st_mode))
        info->kind = NodeKind::SymbolicLink;
    else
        info->kind = NodeKind::Other;
    return true;
}

bool fileIdentity(const QString &path, quint64 *device, quint64 *file)
{
    struct stat st;
    // stat follows links, so a dangling link fails here although inspectPath() reports it as a
    // SymbolicLink.
    if (::stat(nativeName(path).constData(), &st) != 0)
        return false;
    *device = quint64(st.st_dev);
    *file = quint64(st.st_ino);
    return true;
}

QString readLink(const QString &path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(nativeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink cuts a long target without an error and adds no terminator. A result that fills all
    // 4096 bytes may be cut, so 4095 is the longest accepted.
    if (length <= 0 || length >= buffer.size()) {
        if (length >= buffer.size())
            errno = ENAMETOOLONG;
        return QString();
    }
    return QFile::decodeName(buffer.left(int(length)));
}

bool mayWrite(const QString &path)
{
    return ::faccessat(AT_FDCWD, nativeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

namespace {

// The standard stream a name stands for when the system's /dev and /proc lie
// under root. Compared by hand, without building strings: compiling a
// regular expression costs every run more than the rest of this check.
int standardStreamOfName(const QString &path, const QString &root)
{
    if (!path.startsWith(root))
        return -1;
    const QStringRef name = path.midRef(root.size());
    if (name == QLatin1String("dev/stdout"))
        return 1;
    if (name == QLatin1String("dev/stderr"))
        return 2;
    // "dev/fd/N" or "proc/self/fd/N", N of one to nine digits.
    for (const QLatin1String prefix : {QLatin1String("dev/fd/"), QLatin1String("proc/self/fd/")}) {
        if (!name.startsWith(prefix))
            continue;
        const QStringRef digits = name.mid(prefix.size());
        // Nine digits give at most 999999999, which fits an int, so the sum below cannot overflow.
        if (digits.isEmpty() || digits.size() > 9)
            return -1;
        int stream = 0;
        for (const QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return -1;
            // For "12" the value goes 0, 1, then 1 * 10 + 2 = 12.
            stream = stream * 10 + (c.unicode() - '0');
        }
        return stream;
    }
    return -1;
}

} // namespace

int standardStreamOfPath(const QString &path)
{
    return standardStreamOfPathUnder(path, QStringLiteral("/"));
}

int standardStreamOfPathUnder(const QString &path, const QString &root)
{
    // A link to one of those names leads there too; a few levels are enough
    // and keep a loop from holding us.
    QString name = path;
    for (int level = 0; level < 8; ++level) {
        // The name is tested before its link is followed: /dev/stdout is often a link itself, and
        // following it first could end at the file or terminal behind the stream.
        const int stream = standardStreamOfName(name, root);
        if (stream >= 0)
            return stream;
        const QFileInfo info(name);
        if (!info.isSymLink())
            break;
        // symLinkTarget() gives an absolute path even for a relative link, so the comparison with
        // root still works.
        name = info.symLinkTarget();
    }
    return -1;
}

FileHandle duplicateStream(int stream)
{
    // Takes the lowest free descriptor from 3 up, so a closed standard stream is not filled by
    // accident. The duplicate shares file position and append flag with the original.
    const int fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
    return fd < 0 ? InvalidFileHandle : fd;
}

FileHandle openForWriteInPlace(const QString &path)
{
    // Opening a FIFO can wait for a reader, and a signal may interrupt that wait; hence the retry.
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd;
    do {
        // No O_CREAT: the node must be the one that was examined.
        fd = ::open(nativeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? InvalidFileHandle : fd;
}

FileHandle createExclusive(const QString &path)
{
    int fd;
    do {
        // With O_EXCL any existing name fails with EEXIST, a dangling link included. Passing 0600
        // here leaves no moment with wider permissions.
        fd = ::open(nativeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? InvalidFileHandle : fd;
}

FileHandle createUnnamed(const QString &folder)
{
#ifdef O_TMPFILE
    // The file is named later through /proc/self/fd, which must be there.
    if (::access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return InvalidFileHandle;
    }
    int fd;
    do {
        // O_EXCL must stay out: combined with O_TMPFILE it forbids naming the file later.
        fd = ::open(nativeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? InvalidFileHandle : fd;
#else
    Q_UNUSED(folder);
    errno = EOPNOTSUPP;
    return InvalidFileHandle;
#endif
}

bool linkUnnamed(FileHandle handle, const QString &path)
{
#ifdef O_TMPFILE
    char source[40];
    std::snprintf(source, sizeof source, "/proc/self/fd/%d", toFd(handle));
    // The /proc entry is a link to the open file, and AT_SYMLINK_FOLLOW makes linkat name that
    // file instead of the entry. An existing path fails with EEXIST.
    return ::linkat(AT_FDCWD, source, AT_FDCWD, nativeName(path).constData(), AT_SYMLINK_FOLLOW) == 0;
#else
    Q_UNUSED(handle);
    Q_UNUSED(path);
    errno = EOPNOTSUPP;
    return false;
#endif
}

qint64 writeFileAt(FileHandle handle, qint64 offset, const char *data, qint64 len)
{
    qint64 total = 0;
    while (total < len) {
        const ssize_t put = ::pwrite(toFd(handle), data + total, size_t(len - total), off_t(offset + total));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // An error after partial progress returns the count: 60 of 100 bytes written gives 60,
            // so callers must compare the result with len.
            return total > 0 ? total : -1;
        }
        total += put;
    }
    return total;
}

qint64 copyFileRange(FileHandle input, qint64 inputOffset, FileHandle output, qint64 len)
{
#ifdef Q_OS_LINUX
    loff_t from = inputOffset;
    for (;;) {
        // The offset is passed by pointer, so input's own position stays put; the null one makes
        // output's position advance. Fewer than len bytes may be copied.
        const ssize_t copied = ::copy_file_range(toFd(input), &from, toFd(output), nullptr, size_t(len), 0);
        if (copied >= 0)
            return copied;
        if (errno == EINTR)
            continue;
        // Kernels and file systems that cannot copy between these two files
        // say so in several ways; reading and writing still works.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF)
            return -2;
        return -1;
    }
#else
    Q_UNUSED(input);
    Q_UNUSED(inputOffset);
    Q_UNUSED(output);
    Q_UNUSED(len);
    return -2;
#endif
}

qint64 readFileAt(FileHandle handle, qint64 offset, char *data, qint64 maxlen)
{
    for (;;) {
        // Only an interrupted read is repeated; a short count is returned as it is, unlike in
        // writeFileAt().
        const ssize_t got = ::pread(toFd(handle), data, size_t(maxlen), off_t(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool syncFile(FileHandle handle)
{
    int result;
    do {
        result = ::fsync(toFd(handle));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool setFileMode(FileHandle handle, quint32 mode)
{
    // If 02755 is refused with EPERM, the second attempt sets 0755.
    if (::fchmod(toFd(handle), mode_t(mode & 07777)) == 0)
        return true;
    // The set-group-id bit of a file whose group the caller is not in, say.
    return errno == EPERM && ::fchmod(toFd(handle), mode_t(mode & 0777)) == 0;
}

bool setFileOwner(FileHandle handle, quint32 owner, quint32 group)
{
    // Changing the owner can clear set-id bits, so the mode has to be set after this.
    return ::fchown(toFd(handle), uid_t(owner), gid_t(group)) == 0;
}

bool setPathOwner(const QString &path, quint32 owner, quint32 group)
{
    return ::lchown(nativeName(path).constData(), uid_t(owner), gid_t(group)) == 0;
}

bool fileOwner(FileHandle handle, quint32 *owner, quint32 *group)
{
    struct stat st;
    if (::fstat(toFd(handle), &st) != 0)
        return false;
    *owner = quint32(st.st_uid);
    *group = quint32(st.st_gid);
    return true;
}

namespace {

quint32 currentUmask()
{
    // umask can only be read by setting it; the tool creates no file from
    // another thread meanwhile.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return quint32(mask);
}

} // namespace

quint32 defaultFileMode()
{
    // A umask of 022 gives 0644.
    return 0666 & ~currentUmask();
}

quint32 defaultDirectoryMode()
{
    return 0777 & ~currentUmask();
}

bool setPathMode(const QString &path, quint32 mode)
{
    return ::chmod(nativeName(path).constData(), mode_t(mode & 07777)) == 0;
}

bool replaceFile(const QString &from, const QString &to)
{
    // Both paths must lie on one file system, otherwise rename fails with EXDEV.
    return ::rename(nativeName(from).constData(), nativeName(to).constData()) == 0;
}

bool removeFile(const QString &path)
{
    // Removes a link itself, not its target; a folder fails.
    return ::unlink(nativeName(path).constData()) == 0;
}

bool createPrivateDirectory(const QString &path)
{
    return ::mkdir(nativeName(path).constData(), 0700) == 0;
}

QString errorText(int nativeError)
{
    // The text is copied at once, since strerror may reuse its buffer.
    return QString::fromLocal8Bit(std::strerror(nativeError));
}

int errorIsDirectory()
{
    return EISDIR;
}

int errorLinkLoop()
{
    return ELOOP;
}

int errorAccessDenied()
{
    return EACCES;
}

} // namespace zr_platform
