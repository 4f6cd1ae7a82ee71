#pragma once

#include <cstddef>

namespace zr_platform {

// Size of the huge pages that large buffers are advised to use.
constexpr std::size_t HugePageSize = std::size_t(2) * 1024 * 1024;

// Buffers smaller than this are left alone: at most one huge page would fit
// inside them, not worth a system call and a split memory mapping.
constexpr std::size_t LargeBufferMinimum = 2 * HugePageSize;

// Asks the system to back the buffer [p, p + n) with huge pages, to be
// called after allocating it and before writing it: the first touch of a
// large fresh buffer then takes one page fault per huge page instead of one
// per small page. Only the huge-page-aligned interior is advised, so no
// memory outside the buffer is drawn in. A hint only: failures are ignored,
// and it does nothing below LargeBufferMinimum or where the system has no
// such advice. Returns whether advice was given.
bool adviseLargeBuffer(void *p, std::size_t n);

} // namespace zr_platform
