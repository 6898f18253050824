// The half-sample filter in AVX2 encodings (8-bit): rows start on 32-byte
// boundaries, 16 columns per step in VEX-encoded 128-bit form.
#include "yatz/common/x86/mc-hpel.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_HPEL_MEMBER(avx2, 32)
#endif
