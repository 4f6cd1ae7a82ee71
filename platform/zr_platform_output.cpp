/*
 * Supplies the system calls for writing output and putting it in place: examine the target path,
 * open it or create a new file, fill that at given offsets, set owner and mode, flush it, then
 * rename or link it to its name. Windows and POSIX have separate bodies, picked at compile time.
 * Where Windows has no counterpart, owner and mode calls report success without acting, while
 * unnamed files are refused. Failures leave their reason in the thread's native error, which
 * several functions save or set for that purpose.
 */
#include "zr_platform_output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstring>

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

std::wstring nativeName(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Reserved device names (NUL, CON, COM1, ... in any folder) and named pipes
// are no files on a disk: they are written in place like POSIX devices.
bool isDeviceOrPipe(const std::wstring &name)
{
    // Access 0 asks for neither reading nor writing, so a file that others hold open can still be
    // queried. The backup flag is what lets CreateFileW open a directory.
    const HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

} // namespace

// True with info at its defaults means that nothing exists at the path; false means that the path
// could not be examined, and the native error says why.
bool inspectPath(const QString &path, NodeInfo *info)
{
    *info = NodeInfo();
    const std::wstring name = nativeName(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
        // Saved because isDeviceOrPipe makes system calls that replace the thread's error.
        const DWORD error = GetLastError();
        if (isDeviceOrPipe(name)) {
            info->kind = NodeKind::Other;
            return true;
        }
        SetLastError(error);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        return false;
    }
    // A device name can yield attributes too and would then pass for a regular file.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && isDeviceOrPipe(name)) {
        info->kind = NodeKind::Other;
        return true;
    }
    // Tested before the directory attribute, since a link to a directory carries both.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        info->kind = NodeKind::SymbolicLink;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        info->kind = NodeKind::Directory;
    else
        info->kind = NodeKind::RegularFile;
    info->mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    return true;
}

// Two paths lead to the same file when both numbers match, however they are spelled. Links are
// followed, because the open does not ask for the reparse point itself. On failure the outputs
// stay untouched.
bool fileIdentity(const QString &path, quint64 *device, quint64 *file)
{
    const HANDLE handle = CreateFileW(nativeName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    // Taken before CloseHandle, which may change it.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!known) {
        SetLastError(error);
        return false;
    }
    *device = information.dwVolumeSerialNumber;
    *file = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

QString readLink(const QString &path)
{
    // Qt resolves the one link kind a user makes on Windows.
    const QString target = QFile::symLinkTarget(path);
    // Qt signals failure only by an empty string, so a native reason is supplied for callers that
    // ask.
    if (target.isEmpty())
        SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return target;
}

bool mayWrite(const QString &path)
{
    // Looks at the read-only attribute alone. Access lists are not consulted, and a path that
    // cannot be queried passes, so the later open still decides.
    const DWORD attributes = GetFileAttributesW(nativeName(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

int standardStreamOfPath(const QString &path)
{
    if (path.compare(QLatin1String("CON"), Qt::CaseInsensitive) == 0
        || path.compare(QLatin1String("CONOUT$"), Qt::CaseInsensitive) == 0)
        return 1;
    return -1;
}

FileHandle duplicateStream(int stream)
{
    // Any number but 2 selects standard output. The caller owns the copy and can close it without
    // closing the process's own stream.
    HANDLE source = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return InvalidFileHandle;
    return reinterpret_cast<FileHandle>(copy);
}

FileHandle openForWriteInPlace(const QString &path)
{
    return reinterpret_cast<FileHandle>(CreateFileW(nativeName(path).c_str(), GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle createExclusive(const QString &path)
{
    // CREATE_NEW fails when the name is taken, so a returned handle is to a file made by this
    // call. Share mode 0 keeps others from opening it until it is closed.
    return reinterpret_cast<FileHandle>(CreateFileW(nativeName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle createUnnamed(const QString &)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return InvalidFileHandle;
}

bool linkUnnamed(FileHandle, const QString &)
{
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

qint64 writeFileAt(FileHandle handle, qint64 offset, const char *data, qint64 len)
{
    qint64 total = 0;
    while (total < len) {
        // The offset given here is used instead of the file pointer. 0x140000000 splits into
        // Offset 0x40000000 and OffsetHigh 1.
        OVERLAPPED at = {};
        const qint64 position = offset + total;
        at.Offset = static_cast<DWORD>(position & 0xffffffff);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD put = 0;
        const DWORD count = static_cast<DWORD>(std::min<qint64>(len - total, 0x7fffffff));
        if (!WriteFile(toNative(handle), data + total, count, &put, &at))
            return total > 0 ? total : -1;
        total += put;
    }
    return total;
}

qint64 copyFileRange(FileHandle, qint64, FileHandle, qint64)
{
    // Tells the caller to copy by reading and writing; -1 would mean a real error.
    return -2;
}

qint64 readFileAt(FileHandle handle, qint64 offset, char *data, qint64 maxlen)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // With an explicit offset, reading at or past the end fails with ERROR_HANDLE_EOF, so that is
    // turned into the usual 0.
    if (!ReadFile(toNative(handle), data, static_cast<DWORD>(std::min<qint64>(maxlen, 0x7fffffff)), &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

bool syncFile(FileHandle handle)
{
    return FlushFileBuffers(toNative(handle)) != 0;
}

bool setFileMode(FileHandle, quint32)
{
    // The read-only attribute is set by name once the file is in place.
    return true;
}

bool setFileOwner(FileHandle, quint32, quint32)
{
    // Success lets code shared with POSIX go on, where files have numeric owners.
    return true;
}

bool setPathOwner(const QString &, quint32, quint32)
{
    return true;
}

bool fileOwner(FileHandle, quint32 *owner, quint32 *group)
{
    *owner = 0;
    *group = 0;
    return true;
}

quint32 defaultFileMode()
{
    return 0666;
}

quint32 defaultDirectoryMode()
{
    return 0777;
}

bool setPathMode(const QString &, quint32)
{
    return true;
}

bool replaceFile(const QString &from, const QString &to)
{
    // Write-through makes the call return only once the move is on the disk. Since copying is not
    // allowed by the flags, a move to another volume fails instead of turning into a slow copy.
    if (!MoveFileExW(nativeName(from).c_str(), nativeName(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    return true;
}

bool removeFile(const QString &path)
{
    return DeleteFileW(nativeName(path).c_str()) != 0;
}

bool createPrivateDirectory(const QString &path)
{
    // A folder under the user's own temporary folder inherits its access list.
    return CreateDirectoryW(nativeName(path).c_str(), nullptr) != 0;
}

QString errorText(int nativeError)
{
    // The system allocates the text and stores its address here, which is why a pointer to this
    // pointer is passed as the string. It stays null on failure, and LocalFree accepts null.
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(nativeError), 0,
                                        reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // System messages end in a line break, which trimmed removes; a number without a message is
    // shown as digits.
    QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed() : QString::number(nativeError);
    LocalFree(buffer);
    return text;
}

int errorIsDirectory()
{
    return ERROR_DIRECTORY;
}

int errorLinkLoop()
{
    return ERROR_CANT_RESOLVE_FILENAME;
}

int errorAccessDenied()
{
    return ERROR_ACCESS_DENIED;
}

#else // POSIX

namespace {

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
    // lstat examines a link itself rather than its target. A missing name or parent is an answer,
    // so it returns true with the defaults; other errors, such as a folder that may not be
    // searched, return false.
    if (::lstat(nativeName(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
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
    // stat follows links, unlike the lstat in inspectPath, so a link and its target give the same
    // pair.
    if (::stat(nativeName(path).constData(), &st) != 0)
        return false;
    *device = quint64(st.st_dev);
    *file = quint64(st.st_ino);
    return true;
}

QString readLink(const QString &path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    // readlink cuts a long target without an error, so a result that fills all 4096 bytes may be
    // incomplete and is refused; 4095 is the longest accepted.
    const ssize_t length = ::readlink(nativeName(path).constData(), buffer.data(), size_t(buffer.size()));
    if (length <= 0 || length >= buffer.size()) {
        // For -1 the system has set errno already; a full buffer counts as success there, so its
        // reason is set here.
        if (length >= buffer.size())
            errno = ENAMETOOLONG;
        return QString();
    }
    return QFile::decodeName(buffer.left(int(length)));
}

bool mayWrite(const QString &path)
{
    // AT_EACCESS checks the effective user and group, which open will use too; the default is the
    // real ones.
    return ::faccessat(AT_FDCWD, nativeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

namespace {

int standardStreamOfName(const QString &path)
{
    if (path == QLatin1String("/dev/stdout"))
        return 1;
    if (path == QLatin1String("/dev/stderr"))
        return 2;
    // At most nine digits are taken, so the largest number, 999999999, fits an int. Any descriptor
    // can result, not only 1 or 2.
    static const QRegularExpression fdPath(QStringLiteral("^/(?:dev|proc/self)/fd/([0-9]{1,9})$"));
    const QRegularExpressionMatch match = fdPath.match(path);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

int standardStreamOfPath(const QString &path)
{
    // A link to one of those names leads there too; a few levels are enough
    // and keep a loop from holding us.
    QString name = path;
    for (int level = 0; level < 8; ++level) {
        // The name is tested before its link is followed: on Linux /dev/stdout is itself a link,
        // and following it to the end would give the terminal or file behind it and hide the
        // stream.
        const int stream = standardStreamOfName(name);
        if (stream >= 0)
            return stream;
        const QFileInfo info(name);
        if (!info.isSymLink())
            break;
        // symLinkTarget gives an absolute path, so a relative link is resolved against its own
        // folder.
        name = info.symLinkTarget();
    }
    return -1;
}

FileHandle duplicateStream(int stream)
{
    // The copy takes the lowest free number from 3 up, so it cannot land in the place of a closed
    // standard stream. It shares the file offset with the original.
    const int fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
    return fd < 0 ? InvalidFileHandle : fd;
}

FileHandle openForWriteInPlace(const QString &path)
{
    // O_NOCTTY keeps a terminal opened here from becoming the controlling one; without O_TRUNC,
    // existing content stays.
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
        // O_EXCL refuses a name that is taken, even by a dangling link. Mode 0600 keeps other
        // users out until setFileMode gives the final mode.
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
        // O_TMPFILE takes a folder and makes a file on its file system that vanishes on close
        // unless linkUnnamed names it first. O_EXCL is absent because it would forbid that naming.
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
    // The longest descriptor, 2147483647, gives 24 characters, so the buffer suffices.
    std::snprintf(source, sizeof source, "/proc/self/fd/%d", toFd(handle));
    // AT_SYMLINK_FOLLOW goes through the /proc entry to the open file; without it the link would
    // be to the entry itself. An existing path makes the call fail with EEXIST, so nothing is
    // replaced.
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
        // pwrite leaves the file pointer alone. If 10000 bytes at offset 500 stop after 4096, the
        // next round writes 5904 bytes at 4596.
        const ssize_t put = ::pwrite(toFd(handle), data + total, size_t(len - total), off_t(offset + total));
        if (put < 0) {
            if (errno == EINTR)
                continue;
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
        // The input is read at from, so its file pointer stays put, but the null offset makes the
        // output go to its own pointer, which advances. The count may be below len, and 0 means
        // the end of the input.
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
        // A short count is passed on as it is; only an interrupted call is repeated.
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
    // fchmod is not subject to the umask, so the bits asked for are the bits set.
    if (::fchmod(toFd(handle), mode_t(mode & 07777)) == 0)
        return true;
    // The set-group-id bit of a file whose group the caller is not in, say.
    return errno == EPERM && ::fchmod(toFd(handle), mode_t(mode & 0777)) == 0;
}

bool setFileOwner(FileHandle handle, quint32 owner, quint32 group)
{
    // Changing the owner can clear the set-id bits, so a mode that has them must be set after
    // this.
    return ::fchown(toFd(handle), uid_t(owner), gid_t(group)) == 0;
}

bool setPathOwner(const QString &path, quint32 owner, quint32 group)
{
    // lchown changes a link itself and not the file it leads to.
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
    // With a umask of 022 this gives 0644, the mode a newly created file would get.
    return 0666 & ~currentUmask();
}

quint32 defaultDirectoryMode()
{
    return 0777 & ~currentUmask();
}

bool setPathMode(const QString &path, quint32 mode)
{
    // Unlike lchown above, chmod follows a link to its target.
    return ::chmod(nativeName(path).constData(), mode_t(mode & 07777)) == 0;
}

bool replaceFile(const QString &from, const QString &to)
{
    // rename replaces the target in one step, so others see either the old file or the new one.
    // Both names must be on one file system, or it fails with EXDEV.
    return ::rename(nativeName(from).constData(), nativeName(to).constData()) == 0;
}

bool removeFile(const QString &path)
{
    return ::unlink(nativeName(path).constData()) == 0;
}

bool createPrivateDirectory(const QString &path)
{
    // The umask can only remove bits from 0700, so group and others get no access. An existing
    // path is a failure, so success means the folder is new.
    return ::mkdir(nativeName(path).constData(), 0700) == 0;
}

QString errorText(int nativeError)
{
    // strerror answers in the locale's encoding, hence the local conversion.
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

#endif

} // namespace zr_platform
