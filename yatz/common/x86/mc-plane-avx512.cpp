// The AVX-512 aligned memcpy/memzero; high-depth v210.
#include "yatz/common/x86/mc-plane.h"

YATZ_X86_DEFINE_MEMCPY(avx512, MemAvx512)
#if YATZ_BIT_DEPTH != 8
YATZ_X86_DEFINE_PLANE_V210(avx512)
#endif
