// The SSE2 transform members.
#include "yatz/common/x86/dct-sse.h"

extern "C" {
YATZ_X86_DCT_SSE2(YATZ_X86_DEFINE_DCT)
}
