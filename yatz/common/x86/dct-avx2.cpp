// The AVX2 transform members, yatz only: the 256-bit 8x8 bodies
// (dct-avx2.h) and the DC-only reconstruction as the 128-bit body in its
// VEX form.
#include "yatz/common/x86/dct-avx2.h"

extern "C" {
YATZ_X86_DCT_AVX2(YATZ_X86_DEFINE_DCT)
}
