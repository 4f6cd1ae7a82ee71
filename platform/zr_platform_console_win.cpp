#include "zr_platform_console.h"

#include <QtGlobal>

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace zr_platform {

namespace {

// A stream is detached when the C runtime gave it no descriptor (the
// universal runtime's -2), or a descriptor with no system handle behind it.
bool isDetached(FILE *stream)
{
    const int fd = _fileno(stream);
    return fd < 0 || _get_osfhandle(fd) < 0;
}

void reopenIfDetached(FILE *stream, int standardFd, const char *deviceName, const char *mode, int openFlags)
{
    if (!isDetached(stream))
        return;
    FILE *reopened = nullptr;
    // Some runtimes report success without reopening anything: the stream
    // itself says whether it worked.
    if (freopen_s(&reopened, deviceName, mode, stream) == 0 && reopened && !isDetached(stream))
        return;
#ifndef _UCRT
    // The older msvcrt cannot reopen a stream that never had a descriptor
    // (freopen refuses it). Give the standard descriptor the console and
    // rebuild the stream on it, as that runtime's own documentation did.
    const int fd = _open(deviceName, openFlags);
    if (fd < 0)
        return;
    if (fd != standardFd) {
        const bool moved = _dup2(fd, standardFd) == 0;
        _close(fd);
        if (!moved)
            return;
    }
    if (FILE *fresh = _fdopen(standardFd, mode)) {
        *stream = *fresh; // the fresh FILE stays allocated; the stream now owns its buffer and descriptor
        return;
    }
#else
    Q_UNUSED(standardFd)
    Q_UNUSED(openFlags)
#endif
    // A failure leaves the stream detached, as before: its output is lost.
}

} // namespace

bool attachParentConsole()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return false;
    // The console's output is opened for reading too: GetConsoleMode, which
    // tells a console from a file, needs read access to the handle.
    reopenIfDetached(stdin, 0, "CONIN$", "rb", _O_RDONLY | _O_BINARY);
    reopenIfDetached(stdout, 1, "CONOUT$", "r+b", _O_RDWR | _O_BINARY);
    reopenIfDetached(stderr, 2, "CONOUT$", "r+b", _O_RDWR | _O_BINARY);
    return true;
}

bool writeConsoleText(FILE *stream, const QString &text)
{
    const int fd = _fileno(stream);
    if (fd < 0)
        return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false; // not a console: bytes in the code page, as for any file
    std::fflush(stream); // what the stream still buffers goes first
    const wchar_t *data = reinterpret_cast<const wchar_t *>(text.utf16());
    int left = text.size();
    while (left > 0) {
        // WriteConsoleW takes a 32-bit count and may write less than asked.
        const DWORD chunk = DWORD(qMin(left, 0x4000));
        DWORD written = 0;
        if (!WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0)
            break; // the console went away: the rest is lost, as with a failed write
        data += written;
        left -= int(written);
    }
    return true;
}

void useBinaryStandardInput()
{
    _setmode(_fileno(stdin), _O_BINARY);
}

} // namespace zr_platform
