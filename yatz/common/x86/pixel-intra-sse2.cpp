// The SSE2 three-mode intra SAD members: 8-bit 16x16 (aligned rows);
// high-depth 4x4 and 8x8 luma.
#include "yatz/common/x86/pixel-intra-sse.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_16x16_sse2, (edges_of<16, 16>), (sad_x3_rows<16, 16, true>))
#else
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_4x4_sse2, (edges_of<4, 4>), (sad_x3_rows<4, 4>))
YATZ_X86_DEFINE_INTRA_SAD_8x8(yatz_intra_sad_x3_8x8_sse2, (sad_x3_rows<8, 8>))
#endif
