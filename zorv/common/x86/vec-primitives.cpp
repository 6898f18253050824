// The intrinsic transforms, installed before the SIMD blocks, which may
// replace them.
#include "zorv/common/cpu.h"
#include "zorv/common/primitives.h"
#include "zorv/common/x86/dct.h"

namespace zorv {

void setupInstrinsicPrimitives(EncoderPrimitives& p, int cpuMask)
{
    if (cpuMask & ZORV_CPU_SSE3)
        setupIntrinsicDCT_sse3(p);
    if (cpuMask & ZORV_CPU_SSSE3)
        setupIntrinsicDCT_ssse3(p);
}

} // namespace zorv
