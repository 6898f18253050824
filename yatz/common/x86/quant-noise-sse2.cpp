// The SSE2 chroma DC, noise reduction and decimation members.
#include "yatz/common/x86/quant-noise.h"

extern "C" {
YATZ_X86_NOISE_SSE2(YATZ_X86_DEFINE_NOISE)
}
