/*
 * Returns the system's own thread id, from GetCurrentThreadId on Windows and the gettid system
 * call elsewhere.
 */
#include "zr_platform_thread.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zr_platform {

qint32 currentThreadId()
{
#ifdef Q_OS_WIN
    return static_cast<qint32>(GetCurrentThreadId());
#else
    return static_cast<qint32>(::syscall(SYS_gettid));
#endif
}

} // namespace zr_platform
