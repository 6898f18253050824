// The SSSE3 three-mode intra members: SAD (broadcasts by pshufb; high
// depth differences by pabsw) 8-bit 16x16 (aligned rows) and 8x8 chroma,
// high-depth 4x4 and 8x8 luma; 8-bit SATD 16x16 and 8x8 chroma, two tiles
// per register.
#include "yatz/common/x86/pixel-intra-sse.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_16x16_ssse3, (edgesOf<16, 16>), (sadX3Rows<16, 16, true>))
YATZ_X86_DEFINE_INTRA_SAD_CHROMA(yatz_intra_sad_x3_8x8c_ssse3, (sadX3Rows<8, 8, false>))
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_satd_x3_16x16_ssse3, (edgesOf<16, 16>), (satdX3Tiles<16, 16>))
YATZ_X86_DEFINE_INTRA_SAD_CHROMA(yatz_intra_satd_x3_8x8c_ssse3, (satdX3Tiles<8, 8>))
#else
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_4x4_ssse3, (edgesOf<4, 4>), (sadX3Rows<4, 4>))
YATZ_X86_DEFINE_INTRA_SAD_8x8(yatz_intra_sad_x3_8x8_ssse3, (sadX3Rows<8, 8>))
#endif
