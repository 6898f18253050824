// The SSSE3 pair swap; 8-bit deinterleave and packed RGB by byte shuffle,
// high-depth v210.
#include "yatz/common/x86/mc-plane.h"

YATZ_X86_DEFINE_PLANE_SWAP(ssse3)
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_PLANE_DEINTERLEAVE(ssse3)
YATZ_X86_DEFINE_LOAD_DEINTERLEAVE_FENC(ssse3)
YATZ_X86_DEFINE_LOAD_DEINTERLEAVE_FDEC(ssse3)
YATZ_X86_DEFINE_PLANE_RGB(ssse3)
#else
YATZ_X86_DEFINE_PLANE_V210(ssse3)
#endif
