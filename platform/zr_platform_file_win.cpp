/*
 * Implements the file calls on Win32. openFile turns the access and sharing choices into
 * CreateFileW arguments, and the handle then travels as an integer that toNative turns back for
 * each later call. Reads and writes start at the handle's pointer, which seekFile sets. No state
 * is kept here, and lastFileError passes on the thread's last error, so it has to be read before
 * other system calls.
 */
#include "zr_platform_file.h"

#include <QDir>

#include <algorithm>

#include <windows.h>

namespace zr_platform {

namespace {

HANDLE toNative(FileHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// ReadFile and WriteFile take a 32-bit count; larger requests are served in
// part rather than wrapped round to a small count.
DWORD clampedCount(qint64 len)
{
    // For 4 GiB a plain cast would give 0 and look like the end of the file; this gives
    // 2147483647, and the caller asks again for the rest.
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
        // Opens an existing file with its content intact and creates a missing one.
        disposition = OPEN_ALWAYS;
        break;
    }
    DWORD shareMode = 0;
    if (sharing == FileSharing::Read)
        shareMode = FILE_SHARE_READ;
    else if (sharing == FileSharing::ReadWrite)
        shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

    const QString nativeName = QDir::toNativeSeparators(fileName);
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(nativeName.utf16()), desiredAccess, shareMode, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // No test is needed: the failure value INVALID_HANDLE_VALUE equals InvalidFileHandle.
    return reinterpret_cast<FileHandle>(handle);
}

qint64 readFile(FileHandle handle, char *data, qint64 maxlen)
{
    DWORD bytesRead = 0;
    if (!ReadFile(toNative(handle), data, clampedCount(maxlen), &bytesRead, nullptr))
        return -1;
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
    // The high half goes in through a pointer because SetFilePointer also returns the new high
    // half there.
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
    return (static_cast<qint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

bool resizeFile(FileHandle handle, qint64 newSize)
{
    FILE_END_OF_FILE_INFO info;
    info.EndOfFile.QuadPart = newSize;
    // Works whatever the file pointer is, and leaves it where it was.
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

} // namespace zr_platform
