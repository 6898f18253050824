// The AVX2 successive-elimination members (none in yatz10).
#include "yatz/common/x86/pixel-ads.h"

YATZ_X86_PIXEL_ADS_AVX2(YATZ_X86_DEFINE_ADS)
