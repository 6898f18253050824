// The AVX plane copy and aligned memcpy/memzero; the high depth's
// VEX-coded interleave, deinterleave and v210 members.
#include "yatz/common/x86/mc-plane.h"

YATZ_X86_DEFINE_PLANE_COPY(avx, CopyAvx)
YATZ_X86_DEFINE_MEMCPY(avx, MemAvx)
#if YATZ_BIT_DEPTH != 8
YATZ_X86_DEFINE_PLANE_INTERLEAVE(avx)
YATZ_X86_DEFINE_STORE_INTERLEAVE(avx)
YATZ_X86_DEFINE_PLANE_DEINTERLEAVE(avx)
YATZ_X86_DEFINE_LOAD_DEINTERLEAVE_FENC(avx)
YATZ_X86_DEFINE_LOAD_DEINTERLEAVE_FDEC(avx)
YATZ_X86_DEFINE_PLANE_V210(avx)
#endif
