#pragma once

// Run-time CPU feature checks for the SIMD kernels. ZR_KERNELS_X86_SIMD is
// set where the compiler can build x86 SIMD code per function (GCC/Clang
// target attributes); elsewhere only the portable kernels exist.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZR_KERNELS_X86_SIMD 1
#else
#define ZR_KERNELS_X86_SIMD 0
#endif

namespace zr_kernels::cpu {

// PCLMULQDQ with SSE4.1: the 128-bit folding CRC kernel.
bool hasClmul();
// AVX2 with VPCLMULQDQ (256-bit carry-less multiply): the wide CRC kernel.
bool hasVpclmulAvx2();
// AVX-512 (F, BW, VL) with VPCLMULQDQ: the widest CRC kernel.
bool hasVpclmulAvx512();
// AVX2: the 256-bit scrambler kernel.
bool hasAvx2();
// AVX-512 F: the 512-bit scrambler kernel.
bool hasAvx512();

} // namespace zr_kernels::cpu
