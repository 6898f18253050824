// The SSSE3 SATD members and, for SlowAtom processors, the _ssse3_atom members (the same
// code: nothing here uses pmaddubsw).
#include "yatz/common/x86/pixel-cmp.h"
#include "yatz/common/x86/pixel-satd-sse.h"

extern "C" {
YATZ_X86_PIXEL_SATD_SSSE3(YATZ_X86_DEFINE_SATD)
YATZ_X86_PIXEL_SATD_SSSE3_ATOM(YATZ_X86_DEFINE_SATD)
}
