/*
 * Does nothing on Windows: no guard is kept, nothing needs undoing.
 */
#include "zr_platform_output_guard.h"

namespace zr_platform {

void beginOutput()
{
}

void endOutput()
{
}

int guardPath(const QString &, bool)
{
    return -1;
}

void unguardPath(int)
{
}

} // namespace zr_platform
