#pragma once

#include "zr_cpu_features.h"

#include <cstddef>
#include <cstdint>

// Carry-less multiply folding kernels for CRC-16/XMODEM. Call only when the
// matching cpu:: check passes; crc16Kernels() lists them when they do.
namespace zr_kernels {

#if ZR_KERNELS_X86_SIMD
// 128-bit PCLMULQDQ, eight lanes in flight (needs cpu::hasClmul()).
std::uint16_t crc16Clmul(std::uint16_t crc, const std::uint8_t *data, std::size_t length);
// 256-bit VPCLMULQDQ, sixteen lanes in flight (needs cpu::hasVpclmulAvx2()).
std::uint16_t crc16VpclmulAvx2(std::uint16_t crc, const std::uint8_t *data, std::size_t length);
// 512-bit VPCLMULQDQ, thirty-two lanes in flight (needs cpu::hasVpclmulAvx512()).
std::uint16_t crc16VpclmulAvx512(std::uint16_t crc, const std::uint8_t *data, std::size_t length);
#endif

} // namespace zr_kernels
