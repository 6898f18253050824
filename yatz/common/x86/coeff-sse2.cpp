// The SSE2 scans (loop-form level/run).
#include "yatz/common/x86/coeff.h"

namespace {
typedef SseMask M;
}

extern "C" {
YATZ_X86_COEFF_SSE2(YATZ_X86_DEFINE_COEFF)
}
