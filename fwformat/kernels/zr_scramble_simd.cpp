#include "zr_scramble_simd.h"

#if ZR_KERNELS_X86_SIMD

#include "zr_scramble_kernels.h"
#include "zr_scramble_tables.h"

// GCC 12's AVX-512 headers pass a deliberately undefined vector as the
// unused source of masked forms, which its own uninitialised-value check
// then reports from inside the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace zr_kernels {

namespace {

using scramble_tables::kTables;

#define ZR_TARGET_AVX2 __attribute__((target("avx2")))
#define ZR_TARGET_AVX512 __attribute__((target("avx2,avx512f")))

inline std::uint16_t startRegister(std::uint16_t key, std::uint32_t address)
{
    return std::uint16_t((key ^ (address >> 2)) & 0xFFFF);
}

// The register 32 * blocks clocks after r, for blocks = 1..4.
inline std::uint16_t afterBlocks(int blocks, std::uint16_t r)
{
    return std::uint16_t(kTables.afterLow[blocks - 1][r & 0xFF] ^ kTables.afterHigh[blocks - 1][r >> 8]);
}

// The 32-byte keystream of register r.
ZR_TARGET_AVX2 inline __m256i keystream256(std::uint16_t r)
{
    const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i *>(kTables.low[r & 0xFF]));
    const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i *>(kTables.high[r >> 8]));
    return _mm256_xor_si256(lo, hi);
}

ZR_TARGET_AVX2 inline void xorBlock256(std::uint8_t *data, std::uint16_t r)
{
    __m256i *p = reinterpret_cast<__m256i *>(data);
    _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), keystream256(r)));
}

// Two consecutive blocks, keyed r0 and r1, in one 64-byte register.
ZR_TARGET_AVX512 inline void xorBlockPair512(std::uint8_t *data, std::uint16_t r0, std::uint16_t r1)
{
    const __m512i ks = _mm512_inserti64x4(_mm512_castsi256_si512(keystream256(r0)), keystream256(r1), 1);
    _mm512_storeu_si512(data, _mm512_xor_si512(_mm512_loadu_si512(data), ks));
}

// The tail of a buffer shorter than a block, through the table form.
inline void finishRun(std::uint8_t *data, std::size_t length, std::uint16_t r)
{
    scrambleRunTable(r, data, length, 0);
}

} // namespace

ZR_TARGET_AVX2 void scrambleRunAvx2(std::uint16_t key, std::uint8_t *data, std::size_t length, std::uint32_t address)
{
    std::uint16_t r = startRegister(key, address);
    // Four blocks per round; their registers all come from r, so one table
    // step per 128 bytes sits on the dependency chain.
    while (length >= 128) {
        xorBlock256(data, r);
        xorBlock256(data + 32, afterBlocks(1, r));
        xorBlock256(data + 64, afterBlocks(2, r));
        xorBlock256(data + 96, afterBlocks(3, r));
        r = afterBlocks(4, r);
        data += 128;
        length -= 128;
    }
    while (length >= 32) {
        xorBlock256(data, r);
        r = afterBlocks(1, r);
        data += 32;
        length -= 32;
    }
    finishRun(data, length, r);
}

ZR_TARGET_AVX2 void scrambleBlocksAvx2(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress,
                                       std::size_t length)
{
    // Unsigned 32-bit arithmetic wraps the block address like the reference.
    std::uint32_t address = startAddress;
    while (length >= 128) {
        xorBlock256(data, startRegister(key, address));
        xorBlock256(data + 32, startRegister(key, address + 32));
        xorBlock256(data + 64, startRegister(key, address + 64));
        xorBlock256(data + 96, startRegister(key, address + 96));
        address += 128;
        data += 128;
        length -= 128;
    }
    while (length >= 32) {
        xorBlock256(data, startRegister(key, address));
        address += 32;
        data += 32;
        length -= 32;
    }
    finishRun(data, length, startRegister(key, address));
}

ZR_TARGET_AVX512 void scrambleRunAvx512(std::uint16_t key, std::uint8_t *data, std::size_t length,
                                        std::uint32_t address)
{
    std::uint16_t r = startRegister(key, address);
    while (length >= 128) {
        xorBlockPair512(data, r, afterBlocks(1, r));
        xorBlockPair512(data + 64, afterBlocks(2, r), afterBlocks(3, r));
        r = afterBlocks(4, r);
        data += 128;
        length -= 128;
    }
    while (length >= 32) {
        xorBlock256(data, r);
        r = afterBlocks(1, r);
        data += 32;
        length -= 32;
    }
    finishRun(data, length, r);
}

ZR_TARGET_AVX512 void scrambleBlocksAvx512(std::uint16_t key, std::uint8_t *data, std::uint32_t startAddress,
                                           std::size_t length)
{
    std::uint32_t address = startAddress;
    while (length >= 128) {
        xorBlockPair512(data, startRegister(key, address), startRegister(key, address + 32));
        xorBlockPair512(data + 64, startRegister(key, address + 64), startRegister(key, address + 96));
        address += 128;
        data += 128;
        length -= 128;
    }
    while (length >= 32) {
        xorBlock256(data, startRegister(key, address));
        address += 32;
        data += 32;
        length -= 32;
    }
    finishRun(data, length, startRegister(key, address));
}

} // namespace zr_kernels

#endif
