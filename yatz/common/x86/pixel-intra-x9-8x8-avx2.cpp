// The 8-bit AVX2 nine-mode 8x8 intra SAD member.
#include "yatz/common/x86/pixel-intra-x9-8x8.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_INTRA_X9_8x8(avx2)
#endif
