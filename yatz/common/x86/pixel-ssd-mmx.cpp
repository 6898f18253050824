// The 8-bit MMX SSD members, all eight sizes.
#include "yatz/common/x86/pixel-ssd-mmx.h"

#if YATZ_BIT_DEPTH == 8
YATZ_PIXEL_S8(YATZ_X86_DEFINE_SSD_MMX, ssd, mmx)
#endif
