// The high-depth MMX2 SSD members, all eight sizes (word differences of
// 10-bit samples, which MMX alone would do as well).
#include "yatz/common/x86/pixel-ssd-mmx.h"

#if YATZ_BIT_DEPTH != 8
YATZ_PIXEL_S8(YATZ_X86_DEFINE_SSD_MMX, ssd, mmx2)
#endif
