// The x86 installer of the motion-compensation table and the weighting
// tables it installs. The mask is read as a chain of gates (MMX, MMX2,
// SSE2, SSSE3, SSE4.1 (8-bit only), AVX, AVX2): the first gate that fails
// ends the installation. Inside a gate the assignments run in table order,
// a later one replacing an earlier one.
#include "yatz/common/x86/mc.h"

#include "yatz/yatz.h"

#if YATZ_BIT_DEPTH == 8
// Fills the table of motion-compensation functions according to the cpu mask and defines the
// per-width weighting tables it points to. yatz_mc_init_mmx has one body for 8-bit samples and one
// for high depth; both call shared helpers for common rows and set further rows themselves. Since
// the last assignment wins, moving a line or a helper call can change the kernel in use. An entry
// that no passed gate assigns keeps the value it had on entry. The weight table and weight_cache
// must stay matched, because the kernels read the record that function writes.
yatz_weight_fn yatz_mc_weight_wtab_mmx2[6] = {yatz_mc_weight_w4_mmx2,  yatz_mc_weight_w4_mmx2,
                                              yatz_mc_weight_w8_mmx2,  yatz_mc_weight_w12_mmx2,
                                              yatz_mc_weight_w16_mmx2, yatz_mc_weight_w20_mmx2};
// In the MMX2 table, slot n from 1 up holds the kernel for 4n samples, and slot 0 shares the
// 4-sample one. Here slot 3 holds the 16-sample kernel, so a 12-sample block gets 16 samples
// written per row and the destination needs that room. The 4-sample slots can stay MMX2 because
// both kinds read the same record.
yatz_weight_fn yatz_mc_weight_wtab_sse2[6] = {yatz_mc_weight_w4_mmx2,  yatz_mc_weight_w4_mmx2,
                                              yatz_mc_weight_w8_sse2,  yatz_mc_weight_w16_sse2,
                                              yatz_mc_weight_w16_sse2, yatz_mc_weight_w20_sse2};
// These kernels expect the record of yatz_weight_cache_ssse3, so no MMX2 or SSE2 weight kernel may
// be mixed in.
yatz_weight_fn yatz_mc_weight_wtab_ssse3[6] = {yatz_mc_weight_w4_ssse3,  yatz_mc_weight_w4_ssse3,
                                               yatz_mc_weight_w8_ssse3,  yatz_mc_weight_w16_ssse3,
                                               yatz_mc_weight_w16_ssse3, yatz_mc_weight_w20_ssse3};
// The 4-sample slots borrow SSSE3 kernels, which read the same record as the AVX2 ones.
yatz_weight_fn yatz_mc_weight_wtab_avx2[6] = {yatz_mc_weight_w4_ssse3, yatz_mc_weight_w4_ssse3,
                                              yatz_mc_weight_w8_avx2,  yatz_mc_weight_w16_avx2,
                                              yatz_mc_weight_w16_avx2, yatz_mc_weight_w20_avx2};
// Defines the MMX2 and SSE2 tables of one kind, offsetadd or offsetsub. The 8-sample slot stays
// MMX2 in the second table, since the SSE2 offset kernels at this depth start at 16 samples.
#define YATZ_OFFSET_TABLES(kind)                                                                            \
    yatz_weight_fn yatz_mc_##kind##_wtab_mmx2[6] = {yatz_mc_##kind##_w4_mmx2,  yatz_mc_##kind##_w4_mmx2,  \
                                                    yatz_mc_##kind##_w8_mmx2,  yatz_mc_##kind##_w12_mmx2, \
                                                    yatz_mc_##kind##_w16_mmx2, yatz_mc_##kind##_w20_mmx2}; \
    yatz_weight_fn yatz_mc_##kind##_wtab_sse2[6] = {yatz_mc_##kind##_w4_mmx2,  yatz_mc_##kind##_w4_mmx2,  \
                                                    yatz_mc_##kind##_w8_mmx2,  yatz_mc_##kind##_w16_sse2, \
                                                    yatz_mc_##kind##_w16_sse2, yatz_mc_##kind##_w20_sse2};
#else
yatz_weight_fn yatz_mc_weight_wtab_mmx2[6] = {yatz_mc_weight_w4_mmx2,  yatz_mc_weight_w4_mmx2,
                                              yatz_mc_weight_w8_mmx2,  yatz_mc_weight_w12_mmx2,
                                              yatz_mc_weight_w16_mmx2, yatz_mc_weight_w20_mmx2};
// Slot 3 has a 12-sample SSE2 kernel at this depth, so weighting such a block writes nothing past
// its twelfth sample.
yatz_weight_fn yatz_mc_weight_wtab_sse2[6] = {yatz_mc_weight_w4_mmx2,  yatz_mc_weight_w4_mmx2,
                                              yatz_mc_weight_w8_sse2,  yatz_mc_weight_w12_sse2,
                                              yatz_mc_weight_w16_sse2, yatz_mc_weight_w20_sse2};
// Unlike the weight table above, slot 3 of the SSE2 table is the 16-sample kernel, so offsetting a
// 12-sample block writes 16 per row.
#define YATZ_OFFSET_TABLES(kind)                                                                            \
    yatz_weight_fn yatz_mc_##kind##_wtab_mmx2[6] = {yatz_mc_##kind##_w4_mmx2,  yatz_mc_##kind##_w4_mmx2,  \
                                                    yatz_mc_##kind##_w8_mmx2,  yatz_mc_##kind##_w12_mmx2, \
                                                    yatz_mc_##kind##_w16_mmx2, yatz_mc_##kind##_w20_mmx2}; \
    yatz_weight_fn yatz_mc_##kind##_wtab_sse2[6] = {yatz_mc_##kind##_w4_mmx2,  yatz_mc_##kind##_w4_mmx2,  \
                                                    yatz_mc_##kind##_w8_sse2,  yatz_mc_##kind##_w16_sse2, \
                                                    yatz_mc_##kind##_w16_sse2, yatz_mc_##kind##_w20_sse2};
#endif
YATZ_OFFSET_TABLES(offsetadd)
YATZ_OFFSET_TABLES(offsetsub)

namespace {

void set_mmx_copies(yatz_mc_functions* pf)
{
    // No later gate replaces this entry, while copy[YATZ_PIXEL_16x16] moves on to aligned SSE or
    // AVX copies, so the two are not interchangeable.
    pf->copy_16x16_unaligned = yatz_mc_copy_w16_mmx;
    pf->copy[YATZ_PIXEL_16x16] = yatz_mc_copy_w16_mmx;
    pf->copy[YATZ_PIXEL_8x8] = yatz_mc_copy_w8_mmx;
    pf->copy[YATZ_PIXEL_4x4] = yatz_mc_copy_w4_mmx;
    pf->integral_init4v = yatz_integral_init4v_mmx;
    pf->integral_init8v = yatz_integral_init8v_mmx;
}

// Expands to bare statements, as the other YATZ_SET macros do, so a conditional use needs braces;
// without them the condition would cover the first assignment alone.
#define YATZ_SET_AVG_9(pf, sfx)                                \
    pf->avg[YATZ_PIXEL_16x16] = yatz_pixel_avg_16x16_##sfx; \
    pf->avg[YATZ_PIXEL_16x8] = yatz_pixel_avg_16x8_##sfx;   \
    pf->avg[YATZ_PIXEL_8x16] = yatz_pixel_avg_8x16_##sfx;   \
    pf->avg[YATZ_PIXEL_8x8] = yatz_pixel_avg_8x8_##sfx;     \
    pf->avg[YATZ_PIXEL_8x4] = yatz_pixel_avg_8x4_##sfx;     \
    pf->avg[YATZ_PIXEL_4x8] = yatz_pixel_avg_4x8_##sfx;     \
    pf->avg[YATZ_PIXEL_4x4] = yatz_pixel_avg_4x4_##sfx;     \
    pf->avg[YATZ_PIXEL_4x16] = yatz_pixel_avg_4x16_##sfx;   \
    pf->avg[YATZ_PIXEL_4x2] = yatz_pixel_avg_4x2_##sfx;
// Leaves out the 4-sample-wide sizes, which keep the kernels of an earlier gate: MMX2 after the
// 8-bit SSE2 rows, SSSE3 after the AVX-512 ones.
#define YATZ_SET_AVG_5(pf, sfx)                                \
    pf->avg[YATZ_PIXEL_16x16] = yatz_pixel_avg_16x16_##sfx; \
    pf->avg[YATZ_PIXEL_16x8] = yatz_pixel_avg_16x8_##sfx;   \
    pf->avg[YATZ_PIXEL_8x16] = yatz_pixel_avg_8x16_##sfx;   \
    pf->avg[YATZ_PIXEL_8x8] = yatz_pixel_avg_8x8_##sfx;     \
    pf->avg[YATZ_PIXEL_8x4] = yatz_pixel_avg_8x4_##sfx;
// Sets both luma entries as a pair. At the AVX2 gate of 8-bit builds get_ref moves on alone and
// mc_luma keeps its earlier kernel.
#define YATZ_SET_LUMA(pf, sfx)       \
    pf->mc_luma = yatz_mc_luma_##sfx; \
    pf->get_ref = yatz_get_ref_##sfx;
#define YATZ_SET_MEMCPY(pf, sfx)                          \
    pf->memcpy_aligned = yatz_memcpy_aligned_##sfx; \
    pf->memzero_aligned = yatz_memzero_aligned_##sfx;

// The MMX2 gate's rows common to both widths.
void set_mmx2_common(uint32_t cpu, yatz_mc_functions* pf)
{
    pf->prefetch_fenc_420 = yatz_prefetch_fenc_420_mmx2;
    pf->prefetch_fenc_422 = yatz_prefetch_fenc_422_mmx2;
    pf->prefetch_ref = yatz_prefetch_ref_mmx2;
    pf->plane_copy_interleave = yatz_plane_copy_interleave_mmx2;
    pf->store_interleave_chroma = yatz_store_interleave_chroma_mmx2;
    YATZ_SET_AVG_9(pf, mmx2)
    pf->hpel_filter = yatz_hpel_filter_mmx2;
    // The three tables and weight_cache go in together: this cache function writes the record
    // these kernels read and picks among these tables.
    pf->weight = yatz_mc_weight_wtab_mmx2;
    pf->offsetadd = yatz_mc_offsetadd_wtab_mmx2;
    pf->offsetsub = yatz_mc_offsetsub_wtab_mmx2;
    pf->weight_cache = yatz_weight_cache_mmx2;
    pf->mc_chroma = yatz_mc_chroma_mmx2;
    pf->frame_init_lowres_core = yatz_frame_init_lowres_core_mmx2;
    // Either line size selects the cache32 variant.
    if (cpu & (YATZ_CPU_CACHELINE_32 | YATZ_CPU_CACHELINE_64))
        pf->frame_init_lowres_core = yatz_frame_init_lowres_core_cache32_mmx2;
    // SSE has its own test inside the MMX2 gate, since a processor can have the MMX extensions
    // without SSE.
    if (cpu & YATZ_CPU_SSE) {
        pf->plane_copy = yatz_plane_copy_sse;
        YATZ_SET_MEMCPY(pf, sse)
    }
    YATZ_SET_LUMA(pf, mmx2)
}

// Rows both widths make at the SSSE3, AVX and AVX2 gates.
void set_ssse3_common(uint32_t cpu, yatz_mc_functions* pf)
{
    pf->plane_copy_swap = yatz_plane_copy_swap_ssse3;
    pf->mbtree_propagate_list = yatz_mbtree_propagate_list_ssse3;
    pf->mbtree_fix8_pack = yatz_mbtree_fix8_pack_ssse3;
    pf->mbtree_fix8_unpack = yatz_mbtree_fix8_unpack_ssse3;
    // Any one of the three flags leaves the integral_init4v of the SSE2 gate in place.
    if (!(cpu & (YATZ_CPU_SLOW_SHUFFLE | YATZ_CPU_SLOW_ATOM | YATZ_CPU_SLOW_PALIGNR)))
        pf->integral_init4v = yatz_integral_init4v_ssse3;
}

void set_avx_common(uint32_t cpu, yatz_mc_functions* pf)
{
    pf->frame_init_lowres_core = yatz_frame_init_lowres_core_avx;
    // XOP and, below, FMA4 are extensions that AVX does not imply, so each has its own test after
    // the AVX kernel is set and then replaces it.
    if (cpu & YATZ_CPU_XOP)
        pf->frame_init_lowres_core = yatz_frame_init_lowres_core_xop;
    // With YATZ_CPU_STACK_MOD4 set, mc_chroma keeps the kernel it had, as at the gates before.
    if (!(cpu & YATZ_CPU_STACK_MOD4))
        pf->mc_chroma = yatz_mc_chroma_avx;
    pf->plane_copy = yatz_plane_copy_avx;
    YATZ_SET_MEMCPY(pf, avx)
    pf->mbtree_propagate_cost = yatz_mbtree_propagate_cost_avx;
    if (cpu & YATZ_CPU_FMA4)
        pf->mbtree_propagate_cost = yatz_mbtree_propagate_cost_fma4;
    pf->mbtree_propagate_list = yatz_mbtree_propagate_list_avx;
}

void set_avx2_common(uint32_t cpu, yatz_mc_functions* pf)
{
    pf->get_ref = yatz_get_ref_avx2;
    pf->plane_copy_swap = yatz_plane_copy_swap_avx2;
    pf->plane_copy_deinterleave = yatz_plane_copy_deinterleave_avx2;
    pf->plane_copy_deinterleave_yuyv = yatz_plane_copy_deinterleave_yuyv_avx2;
    pf->load_deinterleave_chroma_fenc = yatz_load_deinterleave_chroma_fenc_avx2;
    // Its multiply-adds are fused (FMA3), which AVX2 alone does not promise.
    if (cpu & YATZ_CPU_FMA3)
        pf->mbtree_propagate_cost = yatz_mbtree_propagate_cost_avx2;
    pf->mbtree_propagate_list = yatz_mbtree_propagate_list_avx2;
    pf->mbtree_fix8_pack = yatz_mbtree_fix8_pack_avx2;
    pf->mbtree_fix8_unpack = yatz_mbtree_fix8_unpack_avx2;
    // Placed after the AVX2 rows so that the AVX-512 cost kernel wins; the memory functions go
    // straight from AVX to AVX-512.
    if (cpu & YATZ_CPU_AVX512) {
        YATZ_SET_MEMCPY(pf, avx512)
        pf->mbtree_propagate_cost = yatz_mbtree_propagate_cost_avx512;
    }
}

} // namespace

#if YATZ_BIT_DEPTH == 8

void yatz_mc_init_mmx(uint32_t cpu, yatz_mc_functions* pf)
{
    if (!(cpu & YATZ_CPU_MMX))
        return;
    set_mmx_copies(pf);

    if (!(cpu & YATZ_CPU_MMX2))
        return;
    set_mmx2_common(cpu, pf);
    // Replaces the plain MMX2 luma pair set just before. The 32-byte flag is tested first and wins
    // if both are set.
    if (cpu & YATZ_CPU_CACHELINE_32) {
        YATZ_SET_LUMA(pf, cache32_mmx2)
    } else if (cpu & YATZ_CPU_CACHELINE_64) {
        YATZ_SET_LUMA(pf, cache64_mmx2)
    }

    if (!(cpu & YATZ_CPU_SSE2))
        return;
    const bool slow = cpu & YATZ_CPU_SSE2_IS_SLOW;
    const bool unaligned = cpu & YATZ_CPU_STACK_MOD4;
    pf->integral_init4v = yatz_integral_init4v_sse2;
    pf->integral_init8v = yatz_integral_init8v_sse2;
    // Stays in place at this gate for slow SSE2 processors; the branch below replaces it on the
    // others.
    pf->hpel_filter = yatz_hpel_filter_sse2_amd;
    pf->mbtree_propagate_cost = yatz_mbtree_propagate_cost_sse2;
    pf->plane_copy_deinterleave = yatz_plane_copy_deinterleave_sse2;
    pf->plane_copy_deinterleave_yuyv = yatz_plane_copy_deinterleave_yuyv_sse2;
    pf->load_deinterleave_chroma_fenc = yatz_load_deinterleave_chroma_fenc_sse2;
    pf->load_deinterleave_chroma_fdec = yatz_load_deinterleave_chroma_fdec_sse2;
    pf->plane_copy_deinterleave_rgb = yatz_plane_copy_deinterleave_rgb_sse2;
    // A slow processor keeps the MMX2 averages, weights, lowres and chroma kernels but still goes
    // on to the SSSE3 gate; the high-depth installer returns instead.
    if (!slow) {
        YATZ_SET_AVG_5(pf, sse2)
        pf->hpel_filter = yatz_hpel_filter_sse2;
        pf->frame_init_lowres_core = yatz_frame_init_lowres_core_sse2;
        // weight_cache needs no change, as the SSE2 and MMX2 kernels share one record. For the
        // same reason the offset tables may stay MMX2 under YATZ_CPU_SLOW_ATOM.
        pf->weight = yatz_mc_weight_wtab_sse2;
        if (!(cpu & YATZ_CPU_SLOW_ATOM)) {
            pf->offsetadd = yatz_mc_offsetadd_wtab_sse2;
            pf->offsetsub = yatz_mc_offsetsub_wtab_sse2;
        }
        pf->copy[YATZ_PIXEL_16x16] = yatz_mc_copy_w16_aligned_sse;
        if (!unaligned)
            pf->mc_chroma = yatz_mc_chroma_sse2;
        if (cpu & YATZ_CPU_SSE2_IS_FAST) {
            pf->store_interleave_chroma = yatz_store_interleave_chroma_sse2;
            pf->plane_copy_interleave = yatz_plane_copy_interleave_sse2;
            YATZ_SET_LUMA(pf, sse2)
            if (cpu & YATZ_CPU_CACHELINE_64) {
                // The plain SSE2 pair has just replaced the MMX2 cache-line variants, so the
                // 64-byte case must be chosen again.
                YATZ_SET_LUMA(pf, cache64_sse2)
            }
        }
    }

    if (!(cpu & YATZ_CPU_SSSE3))
        return;
    // The nine-size macro also moves the 4-sample-wide averages off MMX2, where the SSE2 gate left
    // them.
    YATZ_SET_AVG_9(pf, ssse3)
    set_ssse3_common(cpu, pf);
    pf->plane_copy_deinterleave_rgb = yatz_plane_copy_deinterleave_rgb_ssse3;
    // With this flag the four entries below stay SSE2; the RGB one above changes either way.
    if (!(cpu & YATZ_CPU_SLOW_PSHUFB)) {
        pf->load_deinterleave_chroma_fenc = yatz_load_deinterleave_chroma_fenc_ssse3;
        pf->load_deinterleave_chroma_fdec = yatz_load_deinterleave_chroma_fdec_ssse3;
        pf->plane_copy_deinterleave = yatz_plane_copy_deinterleave_ssse3;
        pf->plane_copy_deinterleave_yuyv = yatz_plane_copy_deinterleave_yuyv_ssse3;
    }
    if (!(cpu & YATZ_CPU_SLOW_PALIGNR)) {
        pf->hpel_filter = yatz_hpel_filter_ssse3;
        pf->frame_init_lowres_core = yatz_frame_init_lowres_core_ssse3;
    }
    if (!unaligned)
        pf->mc_chroma = (cpu & YATZ_CPU_CACHELINE_64) ? yatz_mc_chroma_cache64_ssse3 : yatz_mc_chroma_ssse3;
    // Without 64-byte lines the luma pair of the earlier gates stays. The Atom pair comes second
    // because it has to override the general one.
    if (cpu & YATZ_CPU_CACHELINE_64) {
        YATZ_SET_LUMA(pf, cache64_ssse3)
        if (cpu & YATZ_CPU_SLOW_ATOM) {
            YATZ_SET_LUMA(pf, cache64_ssse3_atom)
        }
    }
    // This line and the next belong together: the SSSE3 kernels expect scale << (8 - d) in
    // cache_a, where the MMX2 record has the bare scale. The offset tables can stay, as both cache
    // functions write the same bytes for them.
    pf->weight_cache = yatz_weight_cache_ssse3;
    pf->weight = yatz_mc_weight_wtab_ssse3;

    if (!(cpu & YATZ_CPU_SSE4))
        return;
    pf->integral_init4h = yatz_integral_init4h_sse4;
    pf->integral_init8h = yatz_integral_init8h_sse4;

    if (!(cpu & YATZ_CPU_AVX))
        return;
    set_avx_common(cpu, pf);
    pf->integral_init8h = yatz_integral_init8h_avx;
    pf->hpel_filter = yatz_hpel_filter_avx;
    if (cpu & YATZ_CPU_AVX512) {
        YATZ_SET_AVG_5(pf, avx512)
    }

    if (!(cpu & YATZ_CPU_AVX2))
        return;
    set_avx2_common(cpu, pf);
    pf->hpel_filter = yatz_hpel_filter_avx2;
    pf->mc_chroma = yatz_mc_chroma_avx2;
    // weight_cache stays the SSSE3 one, whose record the AVX2 kernels read.
    pf->weight = yatz_mc_weight_wtab_avx2;
    pf->frame_init_lowres_core = yatz_frame_init_lowres_core_avx2;
    pf->integral_init8h = yatz_integral_init8h_avx2;
    pf->integral_init4h = yatz_integral_init4h_avx2;
    pf->integral_init8v = yatz_integral_init8v_avx2;
    pf->integral_init4v = yatz_integral_init4v_avx2;
    // The 16-sample-wide averages change here; the 8- and 4-sample-wide ones remain SSSE3.
    if (!(cpu & YATZ_CPU_AVX512)) { // the AVX-512 averages of the AVX gate stay
        pf->avg[YATZ_PIXEL_16x16] = yatz_pixel_avg_16x16_avx2;
        pf->avg[YATZ_PIXEL_16x8] = yatz_pixel_avg_16x8_avx2;
    }
    pf->plane_copy_deinterleave_rgb = yatz_plane_copy_deinterleave_rgb_avx2;
}

#else // yatz10

void yatz_mc_init_mmx(uint32_t cpu, yatz_mc_functions* pf)
{
    if (!(cpu & YATZ_CPU_MMX))
        return;
    set_mmx_copies(pf);

    if (!(cpu & YATZ_CPU_MMX2))
        return;
    set_mmx2_common(cpu, pf);

    if (!(cpu & YATZ_CPU_SSE2))
        return;
    const bool unaligned = cpu & YATZ_CPU_STACK_MOD4;
    pf->frame_init_lowres_core = yatz_frame_init_lowres_core_sse2;
    pf->integral_init4v = yatz_integral_init4v_sse2;
    pf->integral_init8v = yatz_integral_init8v_sse2;
    pf->mbtree_propagate_cost = yatz_mbtree_propagate_cost_sse2;
    pf->store_interleave_chroma = yatz_store_interleave_chroma_sse2;
    // Set before the test for slow SSE2, so a slow processor combines SSE2 offset tables with MMX2
    // weights; both read the MMX2 record.
    pf->offsetadd = yatz_mc_offsetadd_wtab_sse2;
    pf->offsetsub = yatz_mc_offsetsub_wtab_sse2;
    pf->plane_copy_interleave = yatz_plane_copy_interleave_sse2;
    pf->load_deinterleave_chroma_fenc = yatz_load_deinterleave_chroma_fenc_sse2;
    pf->load_deinterleave_chroma_fdec = yatz_load_deinterleave_chroma_fdec_sse2;
    pf->plane_copy_deinterleave = yatz_plane_copy_deinterleave_sse2;
    pf->plane_copy_deinterleave_yuyv = yatz_plane_copy_deinterleave_yuyv_sse2;
    if (cpu & YATZ_CPU_SSE2_IS_FAST) {
        YATZ_SET_LUMA(pf, sse2)
        pf->hpel_filter = yatz_hpel_filter_sse2;
    }
    // Ends the installation for slow SSE2 processors, even if the mask names later instruction
    // sets.
    if (cpu & YATZ_CPU_SSE2_IS_SLOW)
        return;
    YATZ_SET_AVG_9(pf, sse2)
    pf->copy[YATZ_PIXEL_16x16] = yatz_mc_copy_w16_aligned_sse;
    // No later gate at this depth touches weight or weight_cache, so the MMX2 record remains the
    // one in use.
    pf->weight = yatz_mc_weight_wtab_sse2;
    if (!unaligned)
        pf->mc_chroma = yatz_mc_chroma_sse2;

    if (!(cpu & YATZ_CPU_SSSE3))
        return;
    pf->frame_init_lowres_core = yatz_frame_init_lowres_core_ssse3;
    pf->plane_copy_deinterleave_v210 = yatz_plane_copy_deinterleave_v210_ssse3;
    set_ssse3_common(cpu, pf);

    if (!(cpu & YATZ_CPU_AVX))
        return;
    set_avx_common(cpu, pf);
    pf->load_deinterleave_chroma_fenc = yatz_load_deinterleave_chroma_fenc_avx;
    pf->load_deinterleave_chroma_fdec = yatz_load_deinterleave_chroma_fdec_avx;
    pf->plane_copy_interleave = yatz_plane_copy_interleave_avx;
    pf->plane_copy_deinterleave = yatz_plane_copy_deinterleave_avx;
    pf->plane_copy_deinterleave_yuyv = yatz_plane_copy_deinterleave_yuyv_avx;
    pf->plane_copy_deinterleave_v210 = yatz_plane_copy_deinterleave_v210_avx;
    pf->store_interleave_chroma = yatz_store_interleave_chroma_avx;
    pf->copy[YATZ_PIXEL_16x16] = yatz_mc_copy_w16_aligned_avx;
    // These rows come before the AVX-512 test so that its v210 kernel wins when both flags are
    // set.
    if (cpu & YATZ_CPU_AVX2) {
        YATZ_SET_LUMA(pf, avx2)
        pf->load_deinterleave_chroma_fdec = yatz_load_deinterleave_chroma_fdec_avx2;
        pf->plane_copy_deinterleave_v210 = yatz_plane_copy_deinterleave_v210_avx2;
    }
    if (cpu & YATZ_CPU_AVX512)
        pf->plane_copy_deinterleave_v210 = yatz_plane_copy_deinterleave_v210_avx512;

    if (!(cpu & YATZ_CPU_AVX2))
        return;
    set_avx2_common(cpu, pf);
}

#endif
