// The XOP forward transform members (8-bit sub8x8_dct and sub16x16_dct):
// the 128-bit bodies of dct-sse.h, an 8-sample row per register, with the
// doubled terms 2 d03 + d12 and d03 - 2 d12 of each pass in one
// multiply-add (vpmacsww). The kernel checker also
// builds it against SIMDe.
#include "yatz/common/x86/dct-sse.h"

YATZ_XOP_BEGIN
YATZ_X86_DCT_XOP(YATZ_X86_DEFINE_DCT)
YATZ_XOP_END
