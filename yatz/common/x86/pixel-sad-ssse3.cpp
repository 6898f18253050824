// The SSSE3 block SAD and vsad members of the high-depth build (pabsw for
// the differences); the _aligned ones load both blocks aligned. The SSSE3
// three- and four-candidate SAD members of both widths (8-bit: one 16-byte
// store of the sums).
#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-sad-sse.h"

#define YATZ_SAD_LOAD_ssse3 SAD_UNALIGNED
#define YATZ_SAD_LOAD_ssse3_aligned SAD_ALIGNED

extern "C" {
YATZ_X86_PIXEL_SAD_SSSE3(YATZ_X86_DEFINE_SAD)
YATZ_X86_PIXEL_SAD_X3_SSSE3(YATZ_X86_DEFINE_SAD_X3)
YATZ_X86_PIXEL_SAD_X4_SSSE3(YATZ_X86_DEFINE_SAD_X4)
YATZ_X86_PIXEL_VSAD_SSSE3(YATZ_X86_DEFINE_VSAD)
}
