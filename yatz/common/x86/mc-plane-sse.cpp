// The SSE plane copy and aligned memcpy/memzero.
#include "yatz/common/x86/mc-plane.h"

YATZ_X86_DEFINE_PLANE_COPY(sse, CopySse)
YATZ_X86_DEFINE_MEMCPY(sse, MemSse)
