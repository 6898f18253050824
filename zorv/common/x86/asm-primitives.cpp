// SIMD installation: overwrites slots of the kernel table with SIMD kernels
// for the capabilities present in the CPU mask, and never stores a null.
// Intrinsic transforms install first (SSE3 idct8/16/32, SSSE3 dct16/32); the
// assembly blocks follow in the order SSE2, SSE3, SSSE3, SSE4.1, AVX, XOP,
// a later block overwriting an earlier one's slots.
//
// No SIMD kernel is built yet, so both functions install nothing and every
// slot keeps its portable kernel, whatever the mask.
#include "primitives.h"

namespace zorv {

void setupInstrinsicPrimitives(EncoderPrimitives& p, int cpuMask)
{
    (void)p;
    (void)cpuMask;
}

void setupAssemblyPrimitives(EncoderPrimitives& p, int cpuMask)
{
    (void)p;
    (void)cpuMask;
}

} // namespace zorv
