// The AVX SATD members and the AVX three- and four-candidate SAD members
// (8-bit, 16-wide).
#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-sad-sse.h"

#define YATZ_SAD_LOAD_avx SAD_UNALIGNED

extern "C" {
YATZ_X86_PIXEL_SATD_AVX(YATZ_X86_DEFINE_SATD)
YATZ_X86_PIXEL_SAD_X3_AVX(YATZ_X86_DEFINE_SAD_X3)
YATZ_X86_PIXEL_SAD_X4_AVX(YATZ_X86_DEFINE_SAD_X4)
}
