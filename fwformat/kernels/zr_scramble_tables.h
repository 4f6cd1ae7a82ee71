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
    // Register 32 clocks after start register b (low) and b << 8 (high).
    std::uint16_t after32Low[256];
    std::uint16_t after32High[256];
};

constexpr Tables makeTables()
{
    Tables t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t lo = std::uint16_t(b);
        std::uint16_t hi = std::uint16_t(b << 8);
        for (unsigned i = 0; i < 32; ++i) {
            t.low[b][i] = std::uint8_t(lo);
            t.high[b][i] = std::uint8_t(hi);
            lo = clock(lo);
            hi = clock(hi);
        }
        t.after32Low[b] = lo;
        t.after32High[b] = hi;
    }
    return t;
}

inline constexpr Tables kTables = makeTables();

} // namespace zr_kernels::scramble_tables
