// The 8-bit AVX-512 8x8 SA8D member (exact for every input, like every 8x8
// member): the 128-bit tile in the unit's encodings.
#include <immintrin.h>

#include "yatz/common/x86/pixel-sa8d-sse.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_SA8D_8x8_WIDE(avx512)
#endif
