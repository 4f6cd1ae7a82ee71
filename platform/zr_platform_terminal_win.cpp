/*
 * Asks _isatty, whose success value is any nonzero number; null gives false.
 */
#include "zr_platform_terminal.h"

#include <io.h>

namespace zr_platform {

bool isTerminal(FILE *stream)
{
    return stream && ::_isatty(::_fileno(stream)) != 0;
}

} // namespace zr_platform
