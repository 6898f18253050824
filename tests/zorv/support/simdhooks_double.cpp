/*
 * Defines the two SIMD set-up functions of the kernel table so that they leave the table untouched
 * and only write to one global record. The counts add up over repeated set-ups, while the masks
 * and flags describe the latest call.
 */
#include "tests/zorv/support/simdhooks_double.h"

#include "zorv/common/primitives.h"

namespace simdhooks {
Record record;
}

namespace zorv {

void setupInstrinsicPrimitives(EncoderPrimitives& p, int cpuMask)
{
    simdhooks::Record& r = simdhooks::record;
    r.intrinsicCalls++;
    r.intrinsicMask = cpuMask;
    r.portableFilledBefore = p.partition[Shape4x4].sad && p.block[Square4x4].dct && p.block[Square4x4].intra_pred[0] &&
                             p.pelFilterChroma[0] && p.partition[Shape8x8].interp_horiz_pp && p.integral_inith[0];
    r.allAnglesClearedBefore = true;
    // One square size with a kernel still in place is enough to turn the flag false.
    for (int q = Square4x4; q <= Square64x64; q++)
        r.allAnglesClearedBefore &= !p.block[q].all_angs_pred;
}

void setupAssemblyPrimitives(EncoderPrimitives&, int cpuMask)
{
    simdhooks::Record& r = simdhooks::record;
    r.assemblyCalls++;
    r.assemblyMask = cpuMask;
    // Equal counts mean that an intrinsic call has preceded this one: 1 and 1 gives true, 0 and 1
    // gives false.
    r.assemblyAfterIntrinsic = r.intrinsicCalls == r.assemblyCalls;
}

} // namespace zorv
