// The SSSE3 successive-elimination members.
#include "yatz/common/x86/pixel-ads.h"

YATZ_X86_PIXEL_ADS_SSSE3(YATZ_X86_DEFINE_ADS)
