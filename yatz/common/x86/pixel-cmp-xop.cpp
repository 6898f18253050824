// The XOP SATD members (8-bit, all sizes but 4x16) and the high-depth XOP
// three- and four-candidate SAD members (16x16, 16x8, 8x16, 8x8, 8x4) and
// vsad: the 128-bit kernels of pixel-satd-sse.h and pixel-sad-sse.h in
// XOP's three-operand forms, their 16-bit sums added by vphaddwq. The kernel
// checker also builds them against SIMDe.
#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-sad-sse.h"
#include "yatz/common/x86/xopops.h"

#define YATZ_SAD_LOAD_xop SAD_UNALIGNED

YATZ_XOP_BEGIN
YATZ_X86_PIXEL_SATD_XOP(YATZ_X86_DEFINE_SATD)
YATZ_X86_PIXEL_SAD_X3_XOP(YATZ_X86_DEFINE_SAD_X3)
YATZ_X86_PIXEL_SAD_X4_XOP(YATZ_X86_DEFINE_SAD_X4)
YATZ_X86_PIXEL_VSAD_XOP(YATZ_X86_DEFINE_VSAD)
YATZ_XOP_END
