// The LZCNT scans: the SSE2 masks with the highest bit and the zero runs
// counted by lzcnt (every size on 128-bit registers, so no MMX state is
// left in use).
#include "yatz/common/x86/coeff.h"

namespace {
typedef SseMask M;
}

extern "C" {
YATZ_X86_COEFF_LZCNT(YATZ_X86_DEFINE_COEFF)
}
