/*
 * Implements file operations on Win32: looking at paths, opening and creating files, reading and
 * writing at offsets, and moving results into place. Handles travel as FileHandle values, which
 * toNative casts back to HANDLE. Failures show in the return value, with the cause in the thread's
 * last-error value, so a caller must read that before another Win32 call overwrites it; errorText
 * turns such a number into words. File ownership has no counterpart here and is answered with
 * fixed values.
 */
#include "zr_platform_output.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <windows.h>

namespace zr_platform {

namespace {

HANDLE toNative(FileHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Converts separators as well as encoding: C:/a/b reaches the wide-character calls as C:\a\b.
std::wstring nativeName(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Reserved device names (NUL, CON, COM1, ... in any folder) and named pipes
// are no files on a disk: they are written in place like POSIX devices.
bool isDeviceOrPipe(const std::wstring &name)
{
    // Access 0 asks for attributes only, so the probe needs neither read nor write permission, and
    // full sharing keeps it from blocking other users of the file.
    const HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

} // namespace

bool inspectPath(const QString &path, NodeInfo *info)
{
    *info = NodeInfo();
    const std::wstring name = nativeName(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
        // Saved first, because the probe in isDeviceOrPipe makes Win32 calls that overwrite the
        // last error.
        const DWORD error = GetLastError();
        if (isDeviceOrPipe(name)) {
            info->kind = NodeKind::Other;
            return true;
        }
        SetLastError(error);
        // A missing path is an answer, not a failure: the result is true and info keeps its
        // defaults. Other errors return false with the original cause restored.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true;
        return false;
    }
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && isDeviceOrPipe(name)) {
        info->kind = NodeKind::Other;
        return true;
    }
    // The reparse flag is tested before the directory flag, since a link to a folder carries both
    // and would otherwise count as a plain directory.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        info->kind = NodeKind::SymbolicLink;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        info->kind = NodeKind::Directory;
    else
        info->kind = NodeKind::RegularFile;
    info->mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    return true;
}

bool fileIdentity(const QString &path, quint64 *device, quint64 *file)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory could not be opened. Links are followed, so a
    // link and its target give the same identity.
    const HANDLE handle = CreateFileW(nativeName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    // Taken before CloseHandle, which may change the last error.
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
    if (target.isEmpty())
        SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return target;
}

// Looks at the read-only attribute alone. A path that is missing or cannot be queried passes, and
// its real error appears when it is opened.
bool mayWrite(const QString &path)
{
    const DWORD attributes = GetFileAttributesW(nativeName(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Compares the whole string, so a folder in front of CON gives -1. Standard error is never
// returned.
int standardStreamOfPath(const QString &path)
{
    if (path.compare(QLatin1String("CON"), Qt::CaseInsensitive) == 0
        || path.compare(QLatin1String("CONOUT$"), Qt::CaseInsensitive) == 0)
        return 1;
    return -1;
}

// Streams other than 2 mean standard output. The copy is a separate, non-inheritable handle, so
// closing it leaves the process's own stream open.
FileHandle duplicateStream(int stream)
{
    HANDLE source = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return InvalidFileHandle;
    return reinterpret_cast<FileHandle>(copy);
}

// OPEN_EXISTING neither creates nor truncates: old bytes stay until they are overwritten.
FileHandle openForWriteInPlace(const QString &path)
{
    return reinterpret_cast<FileHandle>(CreateFileW(nativeName(path).c_str(), GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

// CREATE_NEW fails if the name exists, and share mode 0 keeps others from opening the file until
// this handle closes.
FileHandle createExclusive(const QString &path)
{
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
        OVERLAPPED at = {};
        // The position comes from OVERLAPPED, not from the handle's file pointer. Position
        // 4294967301 splits into OffsetHigh 1 and Offset 5.
        const qint64 position = offset + total;
        at.Offset = static_cast<DWORD>(position & 0xffffffff);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD put = 0;
        // One call takes a 32-bit count, so 3000000000 bytes go as 2147483647 and then 852516353.
        const DWORD count = static_cast<DWORD>(std::min<qint64>(len - total, 0x7fffffff));
        if (!WriteFile(toNative(handle), data + total, count, &put, &at))
            return total > 0 ? total : -1;
        total += put;
    }
    return total;
}

qint64 copyFileRange(FileHandle, qint64, FileHandle, qint64)
{
    return -2;
}

qint64 readFileAt(FileHandle handle, qint64 offset, char *data, qint64 maxlen)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // Reads once, so the result may be shorter than maxlen. Reading at an offset past the end
    // fails with ERROR_HANDLE_EOF, which is returned as 0 bytes.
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

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
// Write-through delays the return until the move is on disk.
bool replaceFile(const QString &from, const QString &to)
{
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
    // With ALLOCATE_BUFFER the system stores its own pointer here, hence the cast of its address.
    // The text is copied into the QString before LocalFree; on failure the number itself is the
    // text.
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(nativeError), 0,
                                        reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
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

} // namespace zr_platform
