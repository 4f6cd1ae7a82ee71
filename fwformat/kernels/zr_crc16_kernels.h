#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/XMODEM kernels (polynomial 0x1021, not reflected, no final XOR).
// crc is the running register; pass 0 to start.
namespace zr_kernels {

// Bit-at-a-time definition; the yardstick for the fast kernels.
std::uint16_t crc16Reference(std::uint16_t crc, const std::uint8_t *data, std::size_t length);

// Fastest kernel available on this CPU.
std::uint16_t crc16(std::uint16_t crc, const std::uint8_t *data, std::size_t length);

} // namespace zr_kernels
