// The SSE2 SSD members: 8-bit the byte-difference (_sse2slow) and
// word-split (_sse2) forms; high depth word differences (_sse2).
#include "yatz/common/x86/pixel-ssd-sse.h"

#if YATZ_BIT_DEPTH == 8
#define SSD_BYTEDIFF(fam, size, sfx) YATZ_X86_DEFINE_SSD_SIZE(fam, size, sfx, SsdForm::ByteDiff)
YATZ_PIXEL_S5(SSD_BYTEDIFF, ssd, sse2slow)
#endif
#define SSD_WORDSPLIT(fam, size, sfx) YATZ_X86_DEFINE_SSD_SIZE(fam, size, sfx, SsdForm::WordSplit)
YATZ_PIXEL_S5(SSD_WORDSPLIT, ssd, sse2)
