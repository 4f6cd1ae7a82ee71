#include "zr_crc16_clmul.h"

#if ZR_KERNELS_X86_SIMD

#include "zr_crc16_kernels.h"
#include "zr_crc16_tables.h"

#include <immintrin.h>

// Folding, in short. With the bytes of a 16-byte block reversed, the block is
// a 128-bit polynomial (first byte's top bit = x^127), the way this CRC reads
// its input. The CRC of a message M is M * x^16 mod P, so any part of M can be
// replaced by something congruent mod P. An accumulator A that sits D bits
// ahead of the block B it is folded into becomes
//     A_hi * (x^(D+64) mod P)  ^  A_lo * (x^D mod P)  ^  B,
// two 64x16-bit carry-less products that fit in 128 bits. Once the data is
// folded down to one 128-bit value plus fewer than 16 trailing bytes, the
// table kernel finishes over those at most 31 bytes; no Barrett step needed.

namespace zr_kernels {

namespace {

using crc16_tables::xPowModP;

constexpr std::size_t kClmulMinLength = 128; // one full round of eight lanes
constexpr std::size_t kVpclmulMinLength = 256;
constexpr std::size_t kAvx512MinLength = 512;
constexpr std::size_t kAlignMinLength = 4096;

#define ZR_TARGET_CLMUL __attribute__((target("pclmul,sse4.1")))
#define ZR_TARGET_VPCLMUL __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq")))
#define ZR_TARGET_AVX512 __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq,avx512f,avx512bw,avx512vl")))

// On long buffers, takes the bytes up to a 64-byte boundary with the table
// kernel first, so that no vector load straddles two cache lines; that alone
// is worth about a third of the throughput of the 512-bit kernel.
inline void alignToCacheLine(std::uint16_t &crc, const std::uint8_t *&data, std::size_t &length)
{
    if (length < kAlignMinLength)
        return;
    const std::size_t head = (64 - (reinterpret_cast<std::uintptr_t>(data) & 63)) & 63;
    crc = crc16Slice16(crc, data, head);
    data += head;
    length -= head;
}

// Constant pair for a fold distance of `bits`: low half x^bits, high half
// x^(bits+64).
template <unsigned Bits>
ZR_TARGET_CLMUL inline __m128i foldConstants128()
{
    constexpr long long lo = static_cast<long long>(xPowModP(Bits));
    constexpr long long hi = static_cast<long long>(xPowModP(Bits + 64));
    return _mm_set_epi64x(hi, lo);
}

ZR_TARGET_CLMUL inline __m128i byteReverseMask128()
{
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

ZR_TARGET_CLMUL inline __m128i load128(const std::uint8_t *p, __m128i reverse)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
}

ZR_TARGET_CLMUL inline __m128i fold128(__m128i acc, __m128i next, __m128i k)
{
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds the remaining whole blocks into acc, then lets the table kernel
// finish over acc's 16 bytes and the tail.
ZR_TARGET_CLMUL std::uint16_t finish128(__m128i acc, const std::uint8_t *data, std::size_t length)
{
    const __m128i reverse = byteReverseMask128();
    const __m128i k128 = foldConstants128<128>();
    while (length >= 16) {
        acc = fold128(acc, load128(data, reverse), k128);
        data += 16;
        length -= 16;
    }
    alignas(16) std::uint8_t residue[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(residue), _mm_shuffle_epi8(acc, reverse));
    return crc16Slice16(crc16Slice16(0, residue, 16), data, length);
}

template <unsigned Bits>
ZR_TARGET_VPCLMUL inline __m256i foldConstants256()
{
    constexpr long long lo = static_cast<long long>(xPowModP(Bits));
    constexpr long long hi = static_cast<long long>(xPowModP(Bits + 64));
    return _mm256_set_epi64x(hi, lo, hi, lo);
}

ZR_TARGET_VPCLMUL inline __m256i load256(const std::uint8_t *p, __m256i reverse)
{
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), reverse);
}

ZR_TARGET_VPCLMUL inline __m256i fold256(__m256i acc, __m256i next, __m256i k)
{
    const __m256i lo = _mm256_clmulepi64_epi128(acc, k, 0x00);
    const __m256i hi = _mm256_clmulepi64_epi128(acc, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

// Two 128-bit lanes, the low one first in the data: fold it into the high
// one, then finish as above.
ZR_TARGET_VPCLMUL std::uint16_t finish256(__m256i acc, const std::uint8_t *data, std::size_t length)
{
    const __m128i folded = fold128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1),
                                   foldConstants128<128>());
    return finish128(folded, data, length);
}

template <unsigned Bits>
ZR_TARGET_AVX512 inline __m512i foldConstants512()
{
    constexpr long long lo = static_cast<long long>(xPowModP(Bits));
    constexpr long long hi = static_cast<long long>(xPowModP(Bits + 64));
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

ZR_TARGET_AVX512 inline __m512i load512(const std::uint8_t *p, __m512i reverse)
{
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
}

ZR_TARGET_AVX512 inline __m512i fold512(__m512i acc, __m512i next, __m512i k)
{
    const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96); // three-way XOR
}

} // namespace

ZR_TARGET_CLMUL std::uint16_t crc16Clmul(std::uint16_t crc, const std::uint8_t *data, std::size_t length)
{
    if (length < kClmulMinLength)
        return crc16Slice16(crc, data, length);
    alignToCacheLine(crc, data, length);

    constexpr int kLanes = 8;
    const __m128i reverse = byteReverseMask128();
    __m128i lane[kLanes];
    for (int i = 0; i < kLanes; ++i)
        lane[i] = load128(data + 16 * i, reverse);
    // A running register is the same as XORing it into the first two bytes.
    lane[0] = _mm_xor_si128(lane[0], _mm_set_epi64x(static_cast<long long>(std::uint64_t(crc) << 48), 0));
    data += 16 * kLanes;
    length -= 16 * kLanes;

    const __m128i kStride = foldConstants128<128 * kLanes>();
    while (length >= 16 * kLanes) {
        for (int i = 0; i < kLanes; ++i)
            lane[i] = fold128(lane[i], load128(data + 16 * i, reverse), kStride);
        data += 16 * kLanes;
        length -= 16 * kLanes;
    }

    const __m128i k128 = foldConstants128<128>();
    __m128i acc = lane[0];
    for (int i = 1; i < kLanes; ++i)
        acc = fold128(acc, lane[i], k128);
    return finish128(acc, data, length);
}

ZR_TARGET_VPCLMUL std::uint16_t crc16VpclmulAvx2(std::uint16_t crc, const std::uint8_t *data, std::size_t length)
{
    if (length < kVpclmulMinLength)
        return crc16Clmul(crc, data, length);
    alignToCacheLine(crc, data, length);

    // Eight 256-bit registers, each two 128-bit lanes: 256 bytes per round.
    constexpr int kRegs = 8;
    const __m256i reverse = _mm256_broadcastsi128_si256(byteReverseMask128());
    __m256i reg[kRegs];
    for (int i = 0; i < kRegs; ++i)
        reg[i] = load256(data + 32 * i, reverse);
    reg[0] = _mm256_xor_si256(reg[0], _mm256_set_epi64x(0, 0, static_cast<long long>(std::uint64_t(crc) << 48), 0));
    data += 32 * kRegs;
    length -= 32 * kRegs;

    const __m256i kStride = foldConstants256<256 * kRegs>();
    while (length >= 32 * kRegs) {
        for (int i = 0; i < kRegs; ++i)
            reg[i] = fold256(reg[i], load256(data + 32 * i, reverse), kStride);
        data += 32 * kRegs;
        length -= 32 * kRegs;
    }

    // Registers are 32 bytes apart, and within one the low lane comes first.
    const __m256i k256 = foldConstants256<256>();
    __m256i acc = reg[0];
    for (int i = 1; i < kRegs; ++i)
        acc = fold256(acc, reg[i], k256);
    return finish256(acc, data, length);
}

ZR_TARGET_AVX512 std::uint16_t crc16VpclmulAvx512(std::uint16_t crc, const std::uint8_t *data, std::size_t length)
{
    if (length < kAvx512MinLength)
        return crc16VpclmulAvx2(crc, data, length);
    alignToCacheLine(crc, data, length);

    // Eight 512-bit registers, each four 128-bit lanes: 512 bytes per round.
    constexpr int kRegs = 8;
    // The byte-reverse mask in every lane. Set from words, and halves taken
    // with zero-masked extracts below: the plain broadcast and extract
    // intrinsics trip GCC 12's maybe-uninitialized warning.
    const long long reverseLo = 0x08090A0B0C0D0E0FLL;
    const long long reverseHi = 0x0001020304050607LL;
    const __m512i reverse = _mm512_set_epi64(reverseHi, reverseLo, reverseHi, reverseLo, reverseHi, reverseLo,
                                             reverseHi, reverseLo);
    __m512i reg[kRegs];
    for (int i = 0; i < kRegs; ++i)
        reg[i] = load512(data + 64 * i, reverse);
    reg[0] = _mm512_xor_si512(
        reg[0], _mm512_set_epi64(0, 0, 0, 0, 0, 0, static_cast<long long>(std::uint64_t(crc) << 48), 0));
    data += 64 * kRegs;
    length -= 64 * kRegs;

    const __m512i kStride = foldConstants512<512 * kRegs>();
    while (length >= 64 * kRegs) {
        for (int i = 0; i < kRegs; ++i)
            reg[i] = fold512(reg[i], load512(data + 64 * i, reverse), kStride);
        data += 64 * kRegs;
        length -= 64 * kRegs;
    }

    const __m512i k512 = foldConstants512<512>();
    __m512i acc = reg[0];
    for (int i = 1; i < kRegs; ++i)
        acc = fold512(acc, reg[i], k512);
    const __m256i folded = fold256(_mm512_maskz_extracti64x4_epi64(0xFF, acc, 0),
                                   _mm512_maskz_extracti64x4_epi64(0xFF, acc, 1),
                                   foldConstants256<256>());
    return finish256(folded, data, length);
}

} // namespace zr_kernels

#endif // ZR_KERNELS_X86_SIMD
