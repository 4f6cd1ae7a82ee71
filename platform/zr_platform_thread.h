#pragma once

#include <QtGlobal>

namespace zr_platform {

// Operating-system id of the calling thread, as trace records show it.
qint32 currentThreadId();

} // namespace zr_platform
