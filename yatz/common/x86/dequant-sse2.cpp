// The SSE2 dequantisation members (yatz/common/x86/dequant-sse.h).
#include "yatz/common/x86/dequant-sse.h"

extern "C" {
YATZ_X86_DEQUANT_SSE2(YATZ_X86_DEFINE_DEQUANT)
}
