#pragma once

#include <cstdio>

namespace zr_platform {

// Whether the stream is a terminal (a console on Windows) that a person
// watches, rather than a pipe or a file that a script reads.
bool isTerminal(FILE *stream);

} // namespace zr_platform
