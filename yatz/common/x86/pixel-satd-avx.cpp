// The AVX SATD members.
#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-satd-sse.h"

extern "C" {
YATZ_X86_PIXEL_SATD_AVX(YATZ_X86_DEFINE_SATD)
}
