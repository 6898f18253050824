// The AVX Hadamard AC members: the SSSE3 lanes in this unit's encodings.
#include "yatz/common/x86/pixel-hadamard-sse.h"

YATZ_X86_DEFINE_HADAMARD_AC(avx, Sa8dLanes::Groups)
