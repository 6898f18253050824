// The SSE2 asd8 member.
#include "yatz/common/x86/pixel-asd8.h"

YATZ_X86_DEFINE_ASD8(sse2)
