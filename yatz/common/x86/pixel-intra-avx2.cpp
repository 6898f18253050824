// The AVX2 three-mode intra SAD members: 8-bit 16x16 and 8x8 chroma;
// high-depth 8x8 luma.
#include "yatz/common/x86/pixel-intra-sse.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_16x16_avx2, (edges_of<16, 16>), sad_x3_rows16_avx2)
YATZ_X86_DEFINE_INTRA_SAD_CHROMA(yatz_intra_sad_x3_8x8c_avx2, sad_x3_rows_chroma_avx2)
#else
YATZ_X86_DEFINE_INTRA_SAD_8x8(yatz_intra_sad_x3_8x8_avx2, sad_x3_rows8_avx2)
#endif
