#include "zr_platform_memory.h"

#include <QtGlobal>

#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace zr_platform {

bool adviseLargeBuffer(void *p, std::size_t n)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    if (p == nullptr || n < LargeBufferMinimum)
        return false;
    // The buffer comes from malloc and starts just past its header, so its
    // ends are rarely on a huge-page boundary; only whole huge pages inside it
    // are advised.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = begin + n;
    const std::uintptr_t alignedBegin = (begin + HugePageSize - 1) & ~std::uintptr_t(HugePageSize - 1);
    const std::uintptr_t alignedEnd = end & ~std::uintptr_t(HugePageSize - 1);
    if (alignedBegin < begin || alignedBegin >= alignedEnd)
        return false;
    return ::madvise(reinterpret_cast<void *>(alignedBegin), alignedEnd - alignedBegin, MADV_HUGEPAGE) == 0;
#else
    // Windows and other systems: no such hint for ordinary heap memory.
    Q_UNUSED(p)
    Q_UNUSED(n)
    return false;
#endif
}

} // namespace zr_platform
