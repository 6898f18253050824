// The SSE4.1 quantisation members.
#include "yatz/common/x86/quant-sse.h"

extern "C" {
YATZ_X86_QUANT_SSE4(YATZ_X86_DEFINE_QUANT)
}
