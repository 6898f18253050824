// The fused operations of yatz's FMA4 units. An FMA4 unit is built twice
// from one source: for the product with -mfma4, where each operation is its
// FMA4 instruction, and for the kernel checker with -mavx -mfma and
// YATZ_FMA4_TWIN defined, where each is the FMA3 instruction that computes
// the same once-rounded result, so that processors without FMA4 run the
// unit's twin members. A unit wraps its member definitions in
// YATZ_FMA4_BEGIN and YATZ_FMA4_END: extern "C" in the product, the
// namespace yatz_fma4twin (C++ linkage) in the twin build.
#ifndef YATZ_COMMON_X86_FMA4OPS_H
#define YATZ_COMMON_X86_FMA4OPS_H

#if defined(YATZ_FMA4_TWIN)
#include <immintrin.h>
#define YATZ_FMA4_BEGIN namespace yatz_fma4twin {
#define YATZ_FMA4_END }
#elif defined(__FMA4__)
#include <x86intrin.h>
#define YATZ_FMA4_BEGIN extern "C" {
#define YATZ_FMA4_END }
#else
#error "FMA4 units are built with -mfma4, or with YATZ_FMA4_TWIN as their twins"
#endif

namespace {
namespace fma4 {

#if defined(YATZ_FMA4_TWIN)

// vfmaddps: a x b + c, rounded once.
inline __m128 vfmaddps(__m128 a, __m128 b, __m128 c)
{
    return _mm_fmadd_ps(a, b, c);
}

// vfnmaddps: -(a x b) + c, rounded once.
inline __m128 vfnmaddps(__m128 a, __m128 b, __m128 c)
{
    return _mm_fnmadd_ps(a, b, c);
}

#else

inline __m128 vfmaddps(__m128 a, __m128 b, __m128 c)
{
    return _mm_macc_ps(a, b, c);
}

inline __m128 vfnmaddps(__m128 a, __m128 b, __m128 c)
{
    return _mm_nmacc_ps(a, b, c);
}

#endif

} // namespace fma4
} // namespace

#endif
