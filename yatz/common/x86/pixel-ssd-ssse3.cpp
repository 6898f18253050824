// The SSSE3 SSD members (8-bit): interleaved bytes against (+1, -1).
#include "yatz/common/x86/pixel-ssd-sse.h"

#if YATZ_BIT_DEPTH == 8
#define SSD_INTERLEAVE(fam, size, sfx) YATZ_X86_DEFINE_SSD_SIZE(fam, size, sfx, SsdForm::Interleave)
YATZ_PIXEL_S8(SSD_INTERLEAVE, ssd, ssse3)
#endif
