#pragma once

#include <array>
#include <cstdint>

// Compile-time tables for CRC-16/XMODEM. Built by the compiler, so there is
// nothing to initialise at run time and nothing to race on.
namespace zr_kernels::crc16_tables {

constexpr std::uint32_t kPolynomial = 0x1021;

// One clock of the register with a zero input bit.
constexpr std::uint16_t clock(std::uint16_t r)
{
    return (r & 0x8000) ? std::uint16_t((r << 1) ^ kPolynomial) : std::uint16_t(r << 1);
}

// x^n mod P, P = x^16 + 0x1021: the folding constants of the carry-less
// multiply kernels.
constexpr std::uint64_t xPowModP(unsigned n)
{
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000)
            r ^= 0x10000 | kPolynomial;
    }
    return r;
}

// slice[k][b]: the register after byte b followed by k zero bytes, started
// from 0. slice[0] is the classic byte-at-a-time table.
using SliceTables = std::array<std::array<std::uint16_t, 256>, 16>;

constexpr SliceTables makeSliceTables()
{
    SliceTables t{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t r = std::uint16_t(b << 8);
        for (int bit = 0; bit < 8; ++bit)
            r = clock(r);
        t[0][b] = r;
    }
    for (unsigned k = 1; k < 16; ++k) {
        for (unsigned b = 0; b < 256; ++b) {
            const std::uint16_t prev = t[k - 1][b];
            t[k][b] = std::uint16_t((prev << 8) ^ t[0][prev >> 8]);
        }
    }
    return t;
}

inline constexpr SliceTables kSlice = makeSliceTables();

} // namespace zr_kernels::crc16_tables
