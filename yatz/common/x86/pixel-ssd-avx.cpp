// The AVX SSD members (8-bit): the SSSE3 form in VEX encodings.
#include "yatz/common/x86/pixel-ssd-sse.h"

#if YATZ_BIT_DEPTH == 8
#define SSD_INTERLEAVE(fam, size, sfx) YATZ_X86_DEFINE_SSD_SIZE(fam, size, sfx, SsdForm::Interleave)
YATZ_PIXEL_S5(SSD_INTERLEAVE, ssd, avx)
#endif
