// The SSE2 successive-elimination members.
#include "yatz/common/x86/pixel-ads.h"

YATZ_X86_PIXEL_ADS_SSE2(YATZ_X86_DEFINE_ADS)
