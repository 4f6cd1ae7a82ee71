/*
 * Computes a CRC-16 register over a byte buffer by interchangeable routes: a bitwise loop, a table
 * loop and, where the CPU allows, carry-less multiply. crc16Kernels() gathers the fast ones in
 * rising order of preference, and crc16() keeps the last entry for the life of the process. The
 * register goes in and comes out unmodified, so calls can be chained.
 */
#include "zr_crc16_kernels.h"

#include "zr_cpu_features.h"
#include "zr_crc16_clmul.h"
#include "zr_crc16_tables.h"

namespace zr_kernels {

using crc16_tables::kSlice;

std::uint16_t crc16Reference(std::uint16_t crc, const std::uint8_t *data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        // The byte enters at the top of the register: from 0, byte 0x01 gives 0x0100, seven shifts
        // make 0x8000, and the eighth yields 0x1021.
        crc ^= std::uint16_t(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

std::uint16_t crc16Slice16(std::uint16_t crc, const std::uint8_t *data, std::size_t length)
{
    // The running register only overlaps the first two bytes of each group
    // of 16, so it folds into them; the rest are independent table lookups.
    while (length >= 16) {
        const std::uint8_t *p = data;
        // Byte i has 15 - i bytes after it in the group, hence table 15 - i.
        crc = std::uint16_t(kSlice[15][p[0] ^ (crc >> 8)] ^ kSlice[14][p[1] ^ (crc & 0xFF)]
                            ^ kSlice[13][p[2]] ^ kSlice[12][p[3]] ^ kSlice[11][p[4]] ^ kSlice[10][p[5]]
                            ^ kSlice[9][p[6]] ^ kSlice[8][p[7]] ^ kSlice[7][p[8]] ^ kSlice[6][p[9]]
                            ^ kSlice[5][p[10]] ^ kSlice[4][p[11]] ^ kSlice[3][p[12]] ^ kSlice[2][p[13]]
                            ^ kSlice[1][p[14]] ^ kSlice[0][p[15]]);
        data += 16;
        length -= 16;
    }
    for (std::size_t i = 0; i < length; ++i)
        crc = std::uint16_t((crc << 8) ^ kSlice[0][(crc >> 8) ^ data[i]]);
    return crc;
}

std::vector<Crc16Kernel> crc16Kernels()
{
    // Needs no CPU check, so the list is never empty and back() in crc16() is valid.
    std::vector<Crc16Kernel> kernels{{"slice16", crc16Slice16}};
#if ZR_KERNELS_X86_SIMD
    if (cpu::hasClmul())
        kernels.push_back({"clmul", crc16Clmul});
    if (cpu::hasVpclmulAvx2())
        kernels.push_back({"vpclmul256", crc16VpclmulAvx2});
    if (cpu::hasVpclmulAvx512())
        kernels.push_back({"vpclmul512", crc16VpclmulAvx512});
#endif
    return kernels;
}

std::uint16_t crc16(std::uint16_t crc, const std::uint8_t *data, std::size_t length)
{
    // Resolved once; a function-local static is initialised thread-safely.
    static const Crc16Function best = crc16Kernels().back().function;
    return best(crc, data, length);
}

} // namespace zr_kernels
