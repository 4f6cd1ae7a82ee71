#include "zr_scramble_kernels.h"

#include "zr_cpu_features.h"
#include "zr_scramble_simd.h"
#include "zr_scramble_tables.h"

#include <cstring>

namespace zr_kernels {

namespace {

using scramble_tables::kTables;

inline std::uint16_t step(std::uint16_t r)
{
    return (r & 0x8000) ? std::uint16_t((r << 1) ^ 0x1021) : std::uint16_t(r << 1);
}

inline std::uint16_t startRegister(std::uint16_t key, std::uint32_t address)
{
    return std::uint16_t((key ^ (address >> 2)) & 0xFFFF);
}

// XORs the 32-byte keystream of register r into a full block, a word at a
// time; memcpy keeps unaligned data legal and compiles to plain loads.
inline void xorBlock(std::uint8_t *data, std::uint16_t r)
{
    const std::uint8_t *lo = kTables.low[r & 0xFF];
    const std::uint8_t *hi = kTables.high[r >> 8];
    for (int w = 0; w < 32; w += 8) {
        std::uint64_t d, a, b;
        std::memcpy(&d, data + w, 8);
        std::memcpy(&a, lo + w, 8);
        std::memcpy(&b, hi + w, 8);
        d ^= a ^ b;
        std::memcpy(data + w, &d, 8);
    }
}

inline void xorPartialBlock(std::uint8_t *data, std::size_t length, std::uint16_t r)
{
    const std::uint8_t *lo = kTables.low[r & 0xFF];
    const std::uint8_t *hi = kTables.high[r >> 8];
    for (std::size_t i = 0; i < length; ++i)
        data[i] ^= std::uint8_t(lo[i] ^ hi[i]);
}

// The register 32 * blocks clocks after r, for blocks = 1..4.
inline std::uint16_t afterBlocks(int blocks, std::uint16_t r)
{
    return std::uint16_t(kTables.afterLow[blocks - 1][r & 0xFF] ^ kTables.afterHigh[blocks - 1][r >> 8]);
}

} // namespace

void scrambleRunReference(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address)
{
    if (length == 0)
        return;
    std::uint16_t r = startRegister(key, address);
    data[0] ^= std::uint8_t(r);
    for (std::size_t i = 1; i < length; ++i) {
        r = step(r);
        data[i] ^= std::uint8_t(r);
    }
}

void scrambleBlocksReference(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length)
{
    std::uint32_t address = startAddress;
    for (std::size_t done = 0; done < length; done += 32, address += 32) {
        const std::size_t n = length - done < 32 ? length - done : 32;
        scrambleRunReference(std::uint16_t((key ^ (address >> 2)) & 0xFFFF), data + done, n, 0);
    }
}

void scrambleRunTable(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address)
{
    std::uint16_t r = startRegister(key, address);
    // Four blocks per round, their registers all derived from r, so only one
    // table lookup per 128 bytes sits on the dependency chain.
    while (length >= 128) {
        xorBlock(data, r);
        xorBlock(data + 32, afterBlocks(1, r));
        xorBlock(data + 64, afterBlocks(2, r));
        xorBlock(data + 96, afterBlocks(3, r));
        r = afterBlocks(4, r);
        data += 128;
        length -= 128;
    }
    while (length >= 32) {
        xorBlock(data, r);
        r = afterBlocks(1, r);
        data += 32;
        length -= 32;
    }
    xorPartialBlock(data, length, r);
}

void scrambleBlocksTable(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length)
{
    // Unsigned 32-bit arithmetic wraps the block address like the reference.
    std::uint32_t address = startAddress;
    while (length >= 32) {
        xorBlock(data, startRegister(key, address));
        address += 32;
        data += 32;
        length -= 32;
    }
    xorPartialBlock(data, length, startRegister(key, address));
}

std::vector<ScrambleKernel> scrambleKernels()
{
    std::vector<ScrambleKernel> kernels{{"table", scrambleRunTable, scrambleBlocksTable}};
#if ZR_KERNELS_X86_SIMD
    // The 512-bit form measures no faster than the 256-bit one (each pair
    // of blocks costs a lane insert, and the work is bound by the table
    // loads, not the width), so it is listed before it and not chosen.
    if (cpu::hasAvx512())
        kernels.push_back({"avx512", scrambleRunAvx512, scrambleBlocksAvx512});
    if (cpu::hasAvx2())
        kernels.push_back({"avx2", scrambleRunAvx2, scrambleBlocksAvx2});
#endif
    return kernels;
}

namespace {

// Resolved once; a function-local static is initialised thread-safely.
const ScrambleKernel &bestScrambleKernel()
{
    static const ScrambleKernel best = scrambleKernels().back();
    return best;
}

} // namespace

void scrambleRun(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address)
{
    bestScrambleKernel().run(key, data, length, address);
}

void scrambleBlocks(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress, std::size_t length)
{
    bestScrambleKernel().blocks(key, data, startAddress, length);
}

} // namespace zr_kernels
