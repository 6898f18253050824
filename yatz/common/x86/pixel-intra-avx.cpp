// The high-depth AVX three-mode intra SAD member (4x4).
#include "yatz/common/x86/pixel-intra-sse.h"

#if YATZ_BIT_DEPTH != 8
YATZ_X86_DEFINE_INTRA_SAD(yatz_intra_sad_x3_4x4_avx, (edges_of<4, 4>), (sad_x3_rows<4, 4>))
#endif
