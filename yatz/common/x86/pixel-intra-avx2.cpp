// The AVX2 three-mode intra SAD members: 8-bit 16x16 and 8x8 chroma;
// high-depth 8x8 luma.
#include "yatz/common/x86/pixel-intra-sse.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_16x16_avx2, (edgesOf<16, 16>), sadX3Rows16Avx2)
YATZ_X86_DEFINE_INTRA_SAD_CHROMA(yatz_intra_sad_x3_8x8c_avx2, sadX3RowsChromaAvx2)
#else
YATZ_X86_DEFINE_INTRA_SAD_8x8(yatz_intra_sad_x3_8x8_avx2, sadX3Rows8Avx2)
#endif
