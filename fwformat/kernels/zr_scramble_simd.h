#pragma once

#include "zr_cpu_features.h"

#include <cstddef>
#include <cstdint>

// Vector forms of the keystream scrambler. Each 32-byte block's keystream
// comes from the same two tables as the table form, so a block is two table
// loads and one XOR wide. Call only when the matching cpu:: check passes;
// scrambleKernels() lists them when they do.
namespace zr_kernels {

#if ZR_KERNELS_X86_SIMD
// 256-bit, one block per register (needs cpu::hasAvx2()).
void scrambleRunAvx2(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address);
void scrambleBlocksAvx2(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length);
// 512-bit, two blocks per register (needs cpu::hasAvx512()).
void scrambleRunAvx512(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address);
void scrambleBlocksAvx512(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length);
#endif

} // namespace zr_kernels
