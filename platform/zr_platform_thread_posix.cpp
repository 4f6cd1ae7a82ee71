/*
 * Gets the kernel's thread id by a direct gettid system call.
 */
#include "zr_platform_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace zr_platform {

qint32 currentThreadId()
{
    return static_cast<qint32>(::syscall(SYS_gettid));
}

} // namespace zr_platform
