// The XOP SSD members (8-bit, 16x16 to 8x4): the interleaved form of
// pixel-ssd-sse.h, the four lanes folded by a horizontal add of double
// words (vphadddq). The kernel checker also
// builds it against SIMDe.
#include "yatz/common/x86/pixel-ssd-sse.h"

#if YATZ_BIT_DEPTH == 8
#define SSD_INTERLEAVE(fam, size, sfx) YATZ_X86_DEFINE_SSD_SIZE_IN(fam, size, sfx, SsdForm::Interleave)
YATZ_XOP_BEGIN
YATZ_X86_PIXEL_SSD_XOP(SSD_INTERLEAVE)
YATZ_XOP_END
#endif
