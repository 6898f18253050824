// The SSSE3 table-form level/run members; the SSSE3 + LZCNT ones are the
// same code (the leading-zero count of the mask only gives `last`, which
// bsr gives as well).
#include "yatz/common/x86/coeff.h"

namespace {
typedef SseMask M;
}

extern "C" {
YATZ_X86_COEFF_SSSE3(YATZ_X86_DEFINE_COEFF_TABLE)
}
