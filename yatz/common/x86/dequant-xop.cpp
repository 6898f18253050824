// The XOP dequantisation members of the non-flat matrices (and, high-depth,
// the 4x4 luma DC member): the 128-bit code of dequant-sse.h with the
// rounding constant added inside the multiply-add (vpmadcswd; high-depth
// vpmacsdd). The kernel checker also
// builds it against SIMDe.
#include "yatz/common/x86/dequant-sse.h"

YATZ_XOP_BEGIN
YATZ_X86_DEQUANT_XOP(YATZ_X86_DEFINE_DEQUANT)
YATZ_XOP_END
