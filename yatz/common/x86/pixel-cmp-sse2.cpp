// SATD, block SAD (one, three and four candidates) and vsad on 128-bit SSE2
// registers: the kernels of yatz/common/x86/pixel-satd-sse.h and
// yatz/common/x86/pixel-sad-sse.h.
#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-sad-sse.h"

#define YATZ_SAD_LOAD_sse2 SAD_UNALIGNED
#define YATZ_SAD_LOAD_sse2_aligned SAD_ALIGNED

extern "C" {
YATZ_X86_PIXEL_SATD_SSE2(YATZ_X86_DEFINE_SATD)
YATZ_X86_PIXEL_SAD_X3_SSE2(YATZ_X86_DEFINE_SAD_X3)
YATZ_X86_PIXEL_SAD_X4_SSE2(YATZ_X86_DEFINE_SAD_X4)
YATZ_X86_PIXEL_SAD_SSE2(YATZ_X86_DEFINE_SAD)
YATZ_X86_PIXEL_VSAD_SSE2(YATZ_X86_DEFINE_VSAD)
}
