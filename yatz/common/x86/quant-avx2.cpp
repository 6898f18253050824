// The AVX2 quantisation members.
#include "yatz/common/x86/quant-sse.h"

extern "C" {
YATZ_X86_QUANT_AVX2(YATZ_X86_DEFINE_QUANT)
}
