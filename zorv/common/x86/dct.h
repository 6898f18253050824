// The intrinsic transforms: installed by setupInstrinsicPrimitives, each set-up
// defined in the unit of its instruction set.
#ifndef ZORV_COMMON_X86_DCT_H
#define ZORV_COMMON_X86_DCT_H

#include "zorv/common/primitives.h"

namespace zorv {

// The 8x8, 16x16 and 32x32 inverse transforms (SSE2 operations).
void setupIntrinsicDCT_sse3(EncoderPrimitives& p);
// The 16x16 and 32x32 forward transforms.
void setupIntrinsicDCT_ssse3(EncoderPrimitives& p);

} // namespace zorv

#endif
