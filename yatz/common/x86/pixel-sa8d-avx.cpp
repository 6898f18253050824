// The AVX SA8D members: the SSSE3 code in VEX encodings.
#include "yatz/common/x86/pixel-sa8d-sse.h"

YATZ_X86_DEFINE_SA8D(avx, Sa8dLanes::Groups)
