// The XOP scan members (8-bit: frame 4x4 and 8x8, field 8x8): the byte
// shuffle gather of zigzag.h with vpperm as the shuffle. Each vpperm takes
// one input register as both sources; its selectors 0x80 give zero bytes,
// as pshufb's do. The kernel checker also
// builds it against SIMDe.
#include "yatz/common/x86/zigzag.h"
#include "yatz/common/x86/xopops.h"

#if YATZ_BIT_DEPTH == 8
namespace {
struct Vpperm
{
    static __m128i apply(__m128i v, __m128i control) { return xop::vpperm1(v, control); }
};
typedef ShuffleGatherWith<Vpperm> G;
} // namespace

YATZ_XOP_BEGIN
YATZ_X86_DEFINE_SCAN(scan_4x4, frame, xop, kFrame4)
YATZ_X86_DEFINE_SCAN(scan_8x8, frame, xop, kFrame8)
YATZ_X86_DEFINE_SCAN(scan_8x8, field, xop, kField8)
YATZ_XOP_END
#endif
