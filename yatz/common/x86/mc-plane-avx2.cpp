// The AVX2 pair swap, deinterleave and fenc block loads; 8-bit packed RGB,
// high-depth fdec block loads and v210.
#include "yatz/common/x86/mc-plane.h"

YATZ_X86_DEFINE_PLANE_SWAP(avx2)
YATZ_X86_DEFINE_PLANE_DEINTERLEAVE(avx2)
YATZ_X86_DEFINE_LOAD_DEINTERLEAVE_FENC(avx2)
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_PLANE_RGB(avx2)
#else
YATZ_X86_DEFINE_LOAD_DEINTERLEAVE_FDEC(avx2)
YATZ_X86_DEFINE_PLANE_V210(avx2)
#endif
