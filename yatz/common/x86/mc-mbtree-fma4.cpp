// The macroblock-tree propagate amounts with FMA4, four elements a step: as
// the SSE2 member (intra x scale as a signed 16-bit multiply-add, the
// signed 16-bit minimum of intra and inter cost), with the amount's
// multiply-add and the reciprocal's refinement fused.
#include "yatz/common/x86/fma4ops.h"
#include "yatz/common/x86/mc-mbtree-cost4.h"
#include "yatz/common/x86/mc.h"

YATZ_FMA4_BEGIN
void yatz_mbtree_propagate_cost_fma4(int16_t* dst, uint16_t* propagate_in, uint16_t* intra_costs,
                                     uint16_t* inter_costs, uint16_t* inv_qscales, float* fps_factor, int len)
{
    propagate_cost4(fma4::vfmaddps, fma4::vfnmaddps, dst, propagate_in, intra_costs, inter_costs, inv_qscales,
                    fps_factor, len);
}
YATZ_FMA4_END
