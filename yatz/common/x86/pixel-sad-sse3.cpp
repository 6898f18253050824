// The SSE3 block SAD and three- and four-candidate SAD members: the SSE2
// ones loading the second block (the candidates) with lddqu.
#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-sad-sse.h"

#define YATZ_SAD_LOAD_sse3 SAD_LDDQU

extern "C" {
YATZ_X86_PIXEL_SAD_SSE3(YATZ_X86_DEFINE_SAD)
YATZ_X86_PIXEL_SAD_X3_SSE3(YATZ_X86_DEFINE_SAD_X3)
YATZ_X86_PIXEL_SAD_X4_SSE3(YATZ_X86_DEFINE_SAD_X4)
}
