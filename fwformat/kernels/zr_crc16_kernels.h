#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// CRC-16/XMODEM kernels (polynomial 0x1021, not reflected, no final XOR).
// crc is the running register; pass 0 to start. Every kernel gives the same
// result as crc16Reference for any length, alignment and running value, so
// a CRC can be computed in pieces: crc16(crc16(0, a), b) == crc16(0, a + b).
namespace zr_kernels {

using Crc16Function = std::uint16_t (*)(std::uint16_t crc, const std::uint8_t *data, std::size_t length);

// Bit-at-a-time definition; the yardstick for the fast kernels.
std::uint16_t crc16Reference(std::uint16_t crc, const std::uint8_t *data, std::size_t length);

// Portable slice-by-16 table kernel; runs anywhere.
std::uint16_t crc16Slice16(std::uint16_t crc, const std::uint8_t *data, std::size_t length);

// Fastest kernel available on this CPU (chosen once, on first use).
std::uint16_t crc16(std::uint16_t crc, const std::uint8_t *data, std::size_t length);

struct Crc16Kernel
{
    const char *name;
    Crc16Function function;
};

// The kernels this CPU can run, slowest first; crc16 uses the last one.
// Tests and benchmarks walk this list.
std::vector<Crc16Kernel> crc16Kernels();

} // namespace zr_kernels
