/*
 * Gives a Windows process its parent's console and sets up the standard streams that lack one;
 * elsewhere it only reports false.
 */
#include "zr_platform_console.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>

#include <cstdio>
#include <io.h>
#endif

namespace zr_platform {

#ifdef Q_OS_WIN

namespace {

void reopenIfDetached(FILE *stream, const char *deviceName, const char *mode)
{
    // A stream redirected to a file or pipe already has a descriptor and keeps it.
    if (_fileno(stream) < 0) {
        FILE *reopened = nullptr;
        freopen_s(&reopened, deviceName, mode, stream); // a failure leaves the stream unusable, as before
    }
}

} // namespace

bool attachParentConsole()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return false;
    reopenIfDetached(stdin, "CONIN$", "rb");
    reopenIfDetached(stdout, "CONOUT$", "wb");
    reopenIfDetached(stderr, "CONOUT$", "wb");
    return true;
}

#else

bool attachParentConsole()
{
    return false;
}

#endif

} // namespace zr_platform
