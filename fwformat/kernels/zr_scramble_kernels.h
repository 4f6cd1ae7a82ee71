#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Keystream scrambler: the keystream is the low byte of a CRC-16 register
// (polynomial 0x1021) clocked once per output byte, starting from the key.
// XORing the keystream is its own inverse. Every kernel gives the same bytes
// as the reference for any key, address, length and alignment.
namespace zr_kernels {

using ScrambleRunFunction = void (*)(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address);
using ScrambleBlocksFunction = void (*)(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress,
                                        std::size_t length);

// Run form: one register over the whole buffer, started from
// (key ^ (address >> 2)) & 0xFFFF.
void scrambleRunReference(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address);
void scrambleRunTable(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address);
void scrambleRun(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address);

// Block form: 32-byte blocks, block j restarted from
// (key ^ ((startAddress + 32 * j) >> 2)) & 0xFFFF, the address wrapping at
// 2^32.
void scrambleBlocksReference(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length);
void scrambleBlocksTable(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length);
void scrambleBlocks(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length);

struct ScrambleKernel
{
    const char *name;
    ScrambleRunFunction run;
    ScrambleBlocksFunction blocks;
};

// The fast kernels this CPU can run, the preferred one last; scrambleRun
// and scrambleBlocks use it. Tests and benchmarks walk this list.
std::vector<ScrambleKernel> scrambleKernels();

} // namespace zr_kernels
