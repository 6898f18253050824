// The 8-bit XOP nine-mode 4x4 intra SATD member: the 128-bit predictions
// and Hadamard of pixel-intra-x9.h, the absolute coefficients summed by
// vphaddwq. The kernel checker also
// builds it against SIMDe.
#include "yatz/common/x86/pixel-intra-x9.h"

#if YATZ_BIT_DEPTH == 8
YATZ_XOP_BEGIN
YATZ_X86_DEFINE_INTRA_X9_4x4_IN(satd, x9Satd, xop)
YATZ_XOP_END
#endif
