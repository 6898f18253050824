// Every slot of the kernel table, listed once for the programs that walk the
// whole table (the table tests and the kernel benchmark; the SIMD kernel
// checker will be the third). The encoder itself never walks the table.
//
// One list per group of the table, in member order. S(family, member) is one
// slot, A(family, member, count) an array of slots; family names the family's
// function type family_fn. A list that leaves out a slot of its group fails
// to compile wherever this file is included; one that names a member the
// group lacks, or gives a member another family, fails wherever the table is
// walked.
#ifndef ZORV_COMMON_PRIMITIVESLOTS_H
#define ZORV_COMMON_PRIMITIVESLOTS_H

#include "zorv/common/primitives.h"

#include <type_traits>

// Every kernel family, in the order of primitives.h. Families can share a
// signature (dct and idct, the two shift copies, ...), so a walk tells a
// slot's family by a tag type of its own, never by the slot's type.
#define ZORV_SLOT_FAMILIES(F)                                                                 \
    F(pixelcmp) F(pixelcmp_x3) F(pixelcmp_x4) F(pixel_ads) F(pixel_sse) F(pixel_sse_ss)       \
    F(pixel_ssd_s) F(pixel_var)                                                               \
    F(copy_pp) F(copy_sp) F(copy_ps) F(copy_ss) F(blockfill_s) F(cpy2Dto1D_shift)             \
    F(cpy1Dto2D_shift) F(transpose)                                                           \
    F(calcresidual) F(pixel_sub_ps) F(pixel_add_ps) F(addAvg) F(pixelavg_pp)                  \
    F(filter_pp) F(filter_hps) F(filter_ps) F(filter_sp) F(filter_ss) F(filter_hv_pp)         \
    F(filter_p2s) F(extendCURowBorder)                                                        \
    F(weightp_sp) F(weightp_pp) F(planecopy_sp) F(planecopy_cp)                               \
    F(downscale) F(scale2D) F(scale1D) F(ssim_4x4x2_core) F(ssim_end4)                        \
    F(cutree_propagate_cost) F(cutree_fix8_unpack) F(cutree_fix8_pack) F(integralh)           \
    F(integralv)                                                                              \
    F(dct) F(idct) F(quant) F(nquant) F(dequant_scaling) F(dequant_normal) F(denoiseDct)      \
    F(count_nonzero) F(copy_count) F(scanPosLast) F(findPosFirstLast) F(costCoeffNxN)         \
    F(costCoeffRemain) F(costC1C2Flag)                                                        \
    F(intra_pred) F(intra_allangs) F(intra_filter)                                            \
    F(sign) F(saoCuOrgE0) F(saoCuOrgE1) F(saoCuOrgE2) F(saoCuOrgE3) F(saoCuOrgB0)             \
    F(saoCuStatsBO) F(saoCuStatsE0) F(saoCuStatsE1) F(saoCuStatsE2) F(saoCuStatsE3)           \
    F(pelFilterLumaStrong) F(pelFilterChroma)

// partition[PartitionShape]
#define ZORV_PARTITION_SLOTS(S, A)                                                            \
    S(pixelcmp, sad) S(pixelcmp_x3, sad_x3) S(pixelcmp_x4, sad_x4) S(pixel_ads, ads)          \
    S(pixelcmp, satd)                                                                         \
    S(filter_pp, interp_horiz_pp) S(filter_hps, interp_horiz_ps)                              \
    S(filter_pp, interp_vert_pp) S(filter_ps, interp_vert_ps)                                 \
    S(filter_sp, interp_vert_sp) S(filter_ss, interp_vert_ss) S(filter_hv_pp, interp_hv_pp)   \
    S(pixelavg_pp, pixelavg_pp) S(addAvg, addAvg) S(copy_pp, blockcopy_pp)                    \
    S(filter_p2s, filterPixelToShort)

// block[SquareSize]
#define ZORV_BLOCK_SLOTS(S, A)                                                                \
    S(dct, dct) S(idct, idct) S(calcresidual, getResidual)                                    \
    S(pixel_sub_ps, sub_ps) S(pixel_add_ps, add_ps) S(blockfill_s, blockfill_s)               \
    S(copy_count, copy_count) S(count_nonzero, count_nonzero)                                 \
    S(cpy2Dto1D_shift, cpy2Dto1D_shl) S(cpy2Dto1D_shift, cpy2Dto1D_shr)                       \
    S(cpy1Dto2D_shift, cpy1Dto2D_shl) S(cpy1Dto2D_shift, cpy1Dto2D_shr)                       \
    S(copy_sp, blockcopy_sp) S(copy_ps, blockcopy_ps) S(copy_ss, blockcopy_ss)                \
    S(copy_pp, blockcopy_pp)                                                                  \
    S(pixel_var, var) S(pixel_sse, sse_pp) S(pixel_sse_ss, sse_ss)                            \
    S(pixelcmp, psyCost_pp) S(pixel_ssd_s, ssd_s) S(pixelcmp, sa8d)                           \
    S(transpose, transpose)                                                                   \
    S(intra_allangs, all_angs_pred) S(intra_filter, intraFilter) A(intra_pred, intra_pred, 35)

// chromaFormat[ChromaFormat].partition[PartitionShape of the luma block]
#define ZORV_CHROMA_PARTITION_SLOTS(S, A)                                                     \
    S(pixelcmp, satd)                                                                         \
    S(filter_pp, interp_vert_pp) S(filter_ps, interp_vert_ps)                                 \
    S(filter_sp, interp_vert_sp) S(filter_ss, interp_vert_ss)                                 \
    S(filter_pp, interp_horiz_pp) S(filter_hps, interp_horiz_ps)                              \
    S(addAvg, addAvg) S(copy_pp, blockcopy_pp) S(filter_p2s, filterPixelToShort)

// chromaFormat[ChromaFormat].block[SquareSize of the luma block]
#define ZORV_CHROMA_BLOCK_SLOTS(S, A)                                                         \
    S(pixelcmp, sa8d) S(pixel_sse, sse_pp)                                                    \
    S(pixel_sub_ps, sub_ps) S(pixel_add_ps, add_ps)                                           \
    S(copy_ps, blockcopy_ps) S(copy_sp, blockcopy_sp) S(copy_ss, blockcopy_ss)                \
    S(copy_pp, blockcopy_pp)

// The single slots and slot arrays of EncoderPrimitives itself.
#define ZORV_SINGLE_SLOTS(S, A)                                                               \
    S(dct, dst4) S(idct, idst4)                                                               \
    S(quant, quant) S(nquant, nquant)                                                         \
    S(dequant_scaling, dequant_scaling) S(dequant_normal, dequant_normal)                     \
    S(denoiseDct, denoiseDct)                                                                 \
    S(scale1D, scale1D_128to64) S(scale2D, scale2D_64to32)                                    \
    S(ssim_4x4x2_core, ssim_4x4x2_core) S(ssim_end4, ssim_end_4)                              \
    S(sign, calSign)                                                                          \
    S(saoCuOrgE0, processSaoCUE0) S(saoCuOrgE1, processSaoCUE1)                               \
    S(saoCuOrgE1, processSaoCUE1_2Rows) A(saoCuOrgE2, processSaoCUE2, 2)                      \
    A(saoCuOrgE3, processSaoCUE3, 2) S(saoCuOrgB0, processSaoCUB0)                            \
    S(saoCuStatsBO, saoCuStatsBO) S(saoCuStatsE0, saoCuStatsE0)                               \
    S(saoCuStatsE1, saoCuStatsE1) S(saoCuStatsE2, saoCuStatsE2)                               \
    S(saoCuStatsE3, saoCuStatsE3)                                                             \
    S(downscale, frame_init_lowres_core)                                                      \
    S(cutree_propagate_cost, estimateCUPropagateCost)                                         \
    S(cutree_fix8_unpack, cuTreeFix8Unpack) S(cutree_fix8_pack, cuTreeFix8Pack)               \
    S(extendCURowBorder, extendCURowColBorder)                                                \
    S(planecopy_cp, planecopy_cp) S(planecopy_sp, planecopy_sp)                               \
    S(planecopy_sp, planecopy_sp_shl)                                                         \
    S(weightp_sp, weight_sp) S(weightp_pp, weight_pp)                                         \
    S(scanPosLast, scanPosLast) S(findPosFirstLast, findPosFirstLast)                         \
    S(costCoeffNxN, costCoeffNxN) S(costCoeffRemain, costCoeffRemain)                         \
    S(costC1C2Flag, costC1C2Flag)                                                             \
    A(pelFilterLumaStrong, pelFilterLumaStrong, 2) A(pelFilterChroma, pelFilterChroma, 2)     \
    A(integralv, integral_initv, 6) A(integralh, integral_inith, 6)

namespace zorv {

enum SlotGroup
{
    PartitionSlots,       // partition[size].member
    BlockSlots,           // block[size].member
    SingleSlots,          // member
    ChromaPartitionSlots, // chromaFormat[csp].partition[size].member
    ChromaBlockSlots,     // chromaFormat[csp].block[size].member
};

// Where a slot sits in the table. `member` is the member's name as written in
// the table; element indexes an array member (intra_pred, processSaoCUE2, ...)
// and is -1 for a plain one. csp is the ChromaFormat of the chroma groups and
// size the PartitionShape or SquareSize of the sized groups, both -1 where the
// group has no such index.
struct SlotId
{
    SlotGroup   group;
    const char* member;
    int         element;
    int         csp;
    int         size;
};

// slotfamily::pixelcmp is the tag of the pixelcmp family; its fn is pixelcmp_fn.
namespace slotfamily {
#define ZORV_FAMILY_TAG(NAME)                                                                 \
    struct NAME                                                                               \
    {                                                                                         \
        typedef NAME##_fn fn;                                                                 \
    };
ZORV_SLOT_FAMILIES(ZORV_FAMILY_TAG)
#undef ZORV_FAMILY_TAG
} // namespace slotfamily

namespace slotdetail {

#define ZORV_COUNT_SLOT(F, M) +1
#define ZORV_COUNT_ARRAY(F, M, N) +(N)
#define ZORV_CHECK_COUNT(GROUP, LIST)                                                         \
    static_assert(0 LIST(ZORV_COUNT_SLOT, ZORV_COUNT_ARRAY) ==                                \
                      sizeof(GROUP) / sizeof(void (*)()),                                     \
                  #LIST " must list every slot of " #GROUP);
ZORV_CHECK_COUNT(PartitionPrimitives, ZORV_PARTITION_SLOTS)
ZORV_CHECK_COUNT(BlockPrimitives, ZORV_BLOCK_SLOTS)
ZORV_CHECK_COUNT(ChromaPartitionPrimitives, ZORV_CHROMA_PARTITION_SLOTS)
ZORV_CHECK_COUNT(ChromaBlockPrimitives, ZORV_CHROMA_BLOCK_SLOTS)
static_assert(0 ZORV_SINGLE_SLOTS(ZORV_COUNT_SLOT, ZORV_COUNT_ARRAY) ==
                  (offsetof(EncoderPrimitives, chromaFormat) - offsetof(EncoderPrimitives, dst4)) / sizeof(void (*)()),
              "ZORV_SINGLE_SLOTS must list every single slot");
#undef ZORV_CHECK_COUNT
#undef ZORV_COUNT_ARRAY
#undef ZORV_COUNT_SLOT

// Hands the slot of each table to visit once its type is known to be the
// list's family.
template<typename Family, typename Visit, typename... Slots>
void visitSlot(Visit& visit, const SlotId& id, Slots&... slots)
{
    static_assert((std::is_same<typename std::remove_const<Slots>::type, typename Family::fn*>::value && ...),
                  "a slot's type is a pointer to its family's function type");
    visit(id, Family(), slots...);
}

} // namespace slotdetail

// Calls visit(id, family, slot...) for every slot of the table, in list
// order: member by member, and for each member element by element, then
// chroma format by chroma format, then size by size. family is the slot's
// slotfamily tag; slot... are that slot in each of the tables (as many
// references as tables, const for a const table), so one walk reads, writes
// or compares them.
template<typename Visit, typename... Tables>
void forEachSlot(Visit&& visit, Tables&... tables)
{
    static_assert(sizeof...(Tables) > 0, "a walk needs a table");
#define ZORV_VISIT(F, M, E, ACCESS)                                                           \
    for (int c = 0; c < formats; c++)                                                         \
        for (int i = 0; i < sizes; i++)                                                       \
            slotdetail::visitSlot<slotfamily::F>(                                             \
                visit, SlotId{ group, #M, E, formats > 1 ? c : -1, sizes > 1 ? i : -1 },      \
                of(tables, c, i).ACCESS...);
#define ZORV_VISIT_SLOT(F, M) ZORV_VISIT(F, M, -1, M)
#define ZORV_VISIT_ARRAY(F, M, N) for (int e = 0; e < (N); e++) ZORV_VISIT(F, M, e, M[e])
    // Groups without chroma formats or sizes walk one of each (FORMATS, SIZES 1).
#define ZORV_VISIT_GROUP(GROUP, LIST, FORMATS, SIZES, OF)                                     \
    {                                                                                         \
        const SlotGroup group = GROUP;                                                        \
        const int formats = FORMATS, sizes = SIZES;                                           \
        auto of = [](auto& p, int c, int i) -> auto& {                                        \
            (void)c, (void)i;                                                                 \
            return OF;                                                                        \
        };                                                                                    \
        LIST(ZORV_VISIT_SLOT, ZORV_VISIT_ARRAY)                                               \
    }
    ZORV_VISIT_GROUP(PartitionSlots, ZORV_PARTITION_SLOTS, 1, NumPartitionShapes, p.partition[i])
    ZORV_VISIT_GROUP(BlockSlots, ZORV_BLOCK_SLOTS, 1, NumSquareSizes, p.block[i])
    ZORV_VISIT_GROUP(SingleSlots, ZORV_SINGLE_SLOTS, 1, 1, p)
    ZORV_VISIT_GROUP(ChromaPartitionSlots, ZORV_CHROMA_PARTITION_SLOTS, NumChromaFormats, NumPartitionShapes,
                     p.chromaFormat[c].partition[i])
    ZORV_VISIT_GROUP(ChromaBlockSlots, ZORV_CHROMA_BLOCK_SLOTS, NumChromaFormats, NumSquareSizes,
                     p.chromaFormat[c].block[i])
#undef ZORV_VISIT_GROUP
#undef ZORV_VISIT_ARRAY
#undef ZORV_VISIT_SLOT
#undef ZORV_VISIT
}

} // namespace zorv

#endif
