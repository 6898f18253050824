// The SSE4.1 transform members (pmovzxbw widening).
#include "yatz/common/x86/dct-sse.h"

extern "C" {
YATZ_X86_DCT_SSE4(YATZ_X86_DEFINE_DCT)
}
