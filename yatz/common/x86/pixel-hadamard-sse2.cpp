// The SSE2 Hadamard AC members: one lane per transform row.
#include "yatz/common/x86/pixel-hadamard-sse.h"

YATZ_X86_DEFINE_HADAMARD_AC(sse2, Sa8dLanes::Rows)
