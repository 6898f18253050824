// The SSE2 SSIM core and end step.
#include "yatz/common/x86/pixel-ssim-sse.h"

YATZ_X86_DEFINE_SSIM(sse2)
