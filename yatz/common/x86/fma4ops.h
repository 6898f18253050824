// The fused operations of yatz's FMA4 units, built with -mfma4, each one
// its FMA4 instruction. A unit wraps its member definitions in
// YATZ_FMA4_BEGIN and YATZ_FMA4_END, which give them C linkage. (The kernel
// checker builds the units once more against SIMDe, with these intrinsics
// from tests/support/simde_missing.h, where the processor lacks FMA4.)
#ifndef YATZ_COMMON_X86_FMA4OPS_H
#define YATZ_COMMON_X86_FMA4OPS_H

#if !defined(__FMA4__)
#error "FMA4 units are built with -mfma4"
#endif
#include <x86intrin.h>
#define YATZ_FMA4_BEGIN extern "C" {
#define YATZ_FMA4_END }

namespace {
namespace fma4 {

// vfmaddps: a x b + c, rounded once.
inline __m128 vfmaddps(__m128 a, __m128 b, __m128 c)
{
    return _mm_macc_ps(a, b, c);
}

// vfnmaddps: -(a x b) + c, rounded once.
inline __m128 vfnmaddps(__m128 a, __m128 b, __m128 c)
{
    return _mm_nmacc_ps(a, b, c);
}

} // namespace fma4
} // namespace

#endif
