// The SSSE3 three-mode intra members: SAD (broadcasts by pshufb; high
// depth differences by pabsw) 8-bit 16x16 (aligned rows) and 8x8 chroma,
// high-depth 4x4 and 8x8 luma; 8-bit SATD 16x16 and 8x8 chroma, two tiles
// per register.
#include "yatz/common/x86/pixel-intra-sse.h"

#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_16x16_ssse3, (edges_of<16, 16>), (sad_x3_rows<16, 16, true>))
YATZ_X86_DEFINE_INTRA_SAD_CHROMA(yatz_intra_sad_x3_8x8c_ssse3, (sad_x3_rows<8, 8, false>))
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_satd_x3_16x16_ssse3, (edges_of<16, 16>), (satd_x3_tiles<16, 16>))
YATZ_X86_DEFINE_INTRA_SAD_CHROMA(yatz_intra_satd_x3_8x8c_ssse3, (satd_x3_tiles<8, 8>))
#else
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_4x4_ssse3, (edges_of<4, 4>), (sad_x3_rows<4, 4>))
YATZ_X86_DEFINE_INTRA_SAD_8x8(yatz_intra_sad_x3_8x8_ssse3, (sad_x3_rows<8, 8>))
#endif
