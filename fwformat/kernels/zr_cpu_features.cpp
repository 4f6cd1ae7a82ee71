/*
 * Asks the compiler's CPU builtins at run time which SIMD kernels may run; builds without x86 SIMD
 * answer false throughout.
 */
#include "zr_cpu_features.h"

namespace zr_kernels::cpu {

#if ZR_KERNELS_X86_SIMD

// __builtin_cpu_supports also checks that the OS saves the AVX state.
bool hasClmul()
{
    // Needed if a check runs before static constructors; repeating it is harmless.
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool hasVpclmulAvx2()
{
    __builtin_cpu_init();
    return hasClmul() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

bool hasVpclmulAvx512()
{
    __builtin_cpu_init();
    // Includes the narrower checks because the AVX-512 CRC kernel passes inputs under 512 bytes to
    // the AVX2 one, which passes those under 256 to CLMUL.
    return hasVpclmulAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl");
}

bool hasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool hasAvx512()
{
    __builtin_cpu_init();
    return hasAvx2() && __builtin_cpu_supports("avx512f");
}

#else

bool hasClmul() { return false; }
bool hasVpclmulAvx2() { return false; }
bool hasVpclmulAvx512() { return false; }
bool hasAvx2() { return false; }
bool hasAvx512() { return false; }

#endif

} // namespace zr_kernels::cpu
