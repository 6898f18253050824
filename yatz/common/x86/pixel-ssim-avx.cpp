// The AVX SSIM core and end step: the SSE2 code in the unit's encodings.
#include "yatz/common/x86/pixel-ssim-sse.h"

YATZ_X86_DEFINE_SSIM(avx)
