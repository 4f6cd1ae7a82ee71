#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>

// Native file handles behind ZR_File's handle mode.
namespace zr_platform {

using FileHandle = std::intptr_t;
constexpr FileHandle InvalidFileHandle = -1;

} // namespace zr_platform
