// The 8-bit AVX nine-mode 4x4 intra cost members.
#include "yatz/common/x86/pixel-intra-x9.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_INTRA_X9_4x4(avx)
#endif
