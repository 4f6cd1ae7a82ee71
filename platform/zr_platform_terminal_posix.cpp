/*
 * Asks isatty about the stream's descriptor; a null stream gives false.
 */
#include "zr_platform_terminal.h"

#include <unistd.h>

namespace zr_platform {

bool isTerminal(FILE *stream)
{
    return stream && ::isatty(::fileno(stream)) == 1;
}

} // namespace zr_platform
