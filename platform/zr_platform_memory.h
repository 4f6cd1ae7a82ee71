#pragma once

#include <cstddef>

namespace zr_platform {

// Size of the huge pages that large buffers are advised to use.
constexpr std::size_t HugePageSize = std::size_t(2) * 1024 * 1024;

// Buffers smaller than this are left alone: no whole huge page fits inside
// them.
constexpr std::size_t LargeBufferMinimum = HugePageSize;

// Asks the system to back the buffer [p, p + n) with huge pages, to be
// called after allocating it and before writing it: the first touch of a
// large fresh buffer then takes one page fault per huge page instead of one
// per small page. The advice covers the small pages the buffer lies on;
// huge pages only ever fill whole aligned 2 MiB blocks inside that, so no
// memory beyond those pages is drawn in. Rounding out to whole pages rather
// than in to whole huge pages keeps a buffer that malloc mapped on its own
// one mapping, which realloc can still grow in place. A hint only: failures
// are ignored, and it does nothing below LargeBufferMinimum or where the
// system has no such advice. Returns whether advice was given.
bool adviseLargeBuffer(void *p, std::size_t n);

} // namespace zr_platform
