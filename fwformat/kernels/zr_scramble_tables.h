#pragma once

#include <cstdint>

// Compile-time tables for the keystream scrambler.
//
// One clock of the register (shift left, XOR 0x1021 when the top bit falls
// out) is linear over GF(2), so the 32-byte keystream of a start register r
// is KS(r & 0x00FF) ^ KS(r & 0xFF00), and so is the register 32 clocks
// later. Two tables of 256 entries each therefore give any 32-byte block.
namespace zr_kernels::scramble_tables {

constexpr std::uint16_t clock(std::uint16_t r)
{
    return (r & 0x8000) ? std::uint16_t((r << 1) ^ 0x1021) : std::uint16_t(r << 1);
}

struct Tables
{
    // Keystream of start register b (low) and b << 8 (high).
    alignas(64) std::uint8_t low[256][32];
    alignas(64) std::uint8_t high[256][32];
    // Register 32 * (g + 1) clocks after start register b (low) and b << 8
    // (high), for g = 0..3: lets the run form start four blocks at once.
    std::uint16_t afterLow[4][256];
    std::uint16_t afterHigh[4][256];
};

constexpr Tables makeTables()
{
    Tables t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t lo = std::uint16_t(b);
        std::uint16_t hi = std::uint16_t(b << 8);
        for (unsigned i = 0; i < 128; ++i) {
            if (i < 32) {
                t.low[b][i] = std::uint8_t(lo);
                t.high[b][i] = std::uint8_t(hi);
            }
            lo = clock(lo);
            hi = clock(hi);
            if ((i + 1) % 32 == 0) {
                t.afterLow[i / 32][b] = lo;
                t.afterHigh[i / 32][b] = hi;
            }
        }
    }
    return t;
}

inline constexpr Tables kTables = makeTables();

} // namespace zr_kernels::scramble_tables
