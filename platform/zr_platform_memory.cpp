/*
 * Passes a large buffer to the Linux huge page advice, and declines elsewhere.
 */
#include "zr_platform_memory.h"

#include <QtGlobal>

#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zr_platform {

bool adviseLargeBuffer(void *p, std::size_t n)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    if (p == nullptr || n < LargeBufferMinimum)
        return false;
    const std::uintptr_t pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start. With 4096-byte pages, 0x200000 bytes at 0x201010 give
    // begin 0x201000 and end 0x402000.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p) & ~(pageSize - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n + pageSize - 1) & ~(pageSize - 1);
    return ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE) == 0;
#else
    // Windows and other systems: no such hint for ordinary heap memory.
    Q_UNUSED(p)
    Q_UNUSED(n)
    return false;
#endif
}

} // namespace zr_platform
