/*
 * Casts the unsigned Windows thread id to qint32, keeping its bits.
 */
#include "zr_platform_thread.h"

#include <windows.h>

namespace zr_platform {

qint32 currentThreadId()
{
    return static_cast<qint32>(GetCurrentThreadId());
}

} // namespace zr_platform
