// The SSE4.1 SATD members.
#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-satd-sse.h"

extern "C" {
YATZ_X86_PIXEL_SATD_SSE4(YATZ_X86_DEFINE_SATD)
}
