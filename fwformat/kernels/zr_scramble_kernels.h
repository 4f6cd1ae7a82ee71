#pragma once

#include <cstddef>
#include <cstdint>

// Keystream scrambler: the keystream is the low byte of a CRC-16 register
// (polynomial 0x1021) clocked once per output byte, starting from the key.
namespace zr_kernels {

// Run form: one register over the whole buffer, started from
// (key ^ (address >> 2)) & 0xFFFF.
void scrambleRunReference(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address);
void scrambleRun(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address);

// Block form: 32-byte blocks, block j restarted from
// (key ^ ((startAddress + 32 * j) >> 2)) & 0xFFFF.
void scrambleBlocksReference(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length);
void scrambleBlocks(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length);

} // namespace zr_kernels
