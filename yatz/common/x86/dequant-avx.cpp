// The AVX dequantisation members (yatz/common/x86/dequant-sse.h).
#include "yatz/common/x86/dequant-sse.h"

extern "C" {
YATZ_X86_DEQUANT_AVX(YATZ_X86_DEFINE_DEQUANT)
}
