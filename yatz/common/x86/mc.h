// The SIMD motion-compensation kernels the x86 installer (yatz_mc_init_mmx)
// puts into yatz_mc_functions, one list per family. Each member has the
// arguments of its slot's portable kernel (yatz/common/mc.h) and its result.
#ifndef YATZ_COMMON_X86_MC_H
#define YATZ_COMMON_X86_MC_H

#include "yatz/common/mc.h"

// Two-source rounded average of one width: both sources advance by the one
// source stride; dst[x] = (src1[x] + src2[x] + 1) >> 1 over `height` rows.
typedef void (YATZ_REGARGS *yatz_avg2_fn)(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, pixel* src2,
                                          int height);
// Block copy of one width.
typedef void (YATZ_REGARGS *yatz_copy_fn)(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height);

// The quarter-sample luma wrappers, X(suffix): yatz_mc_luma_<sfx> and yatz_get_ref_<sfx>
// (yatz_get_ref_avx2 of the 8-bit build has no mc_luma twin).
#if YATZ_BIT_DEPTH == 8
#define YATZ_X86_MC_LUMA(X) \
    X(mmx2) X(cache32_mmx2) X(cache64_mmx2) X(sse2) X(cache64_sse2) X(cache64_ssse3) X(cache64_ssse3_atom)
// Building on the luma list keeps the two families in step: a suffix added there gets both an
// mc_luma and a get_ref prototype. The eight suffixes that result are also the eight of this
// build's YATZ_X86_AVG_TABLES.
#define YATZ_X86_GET_REF(X) YATZ_X86_MC_LUMA(X) X(avx2)
// Averages, X(width, suffix).
#define YATZ_X86_AVG2(X) \
    X(4, mmx2) X(8, mmx2) X(12, mmx2) X(16, mmx2) X(20, mmx2) X(16, sse2) X(20, sse2) X(8, cache32_mmx2) \
    X(12, cache32_mmx2) X(16, cache32_mmx2) X(20, cache32_mmx2) X(8, cache64_mmx2) X(12, cache64_mmx2) \
    X(16, cache64_mmx2) X(20, cache64_mmx2) X(16, cache64_sse2) X(20, cache64_sse2) X(16, cache64_ssse3) \
    X(20, avx2)
// Copies, X(width, suffix).
#define YATZ_X86_COPY(X) X(4, mmx) X(8, mmx) X(16, mmx) X(16, sse) X(16, aligned_sse)
#else
// One list serves both families here, and the same three suffixes name the averaging tables of
// this build, so a change to one should be carried to the other.
#define YATZ_X86_MC_LUMA(X) X(mmx2) X(sse2) X(avx2)
#define YATZ_X86_GET_REF(X) YATZ_X86_MC_LUMA(X)
// The widths are 4, 8, 10, 16 and 18, where the 8-bit list has 4, 8, 12, 16 and 20. Because the
// width becomes part of the symbol, yatz_pixel_avg2_w12_mmx2 exists only in the 8-bit build and
// yatz_pixel_avg2_w10_mmx2 only in this one.
#define YATZ_X86_AVG2(X) \
    X(4, mmx2) X(8, mmx2) X(10, mmx2) X(16, mmx2) X(18, mmx2) X(8, sse2) X(10, sse2) X(16, sse2) X(18, sse2) \
    X(16, avx2) X(18, avx2)
#define YATZ_X86_COPY(X) X(4, mmx) X(8, mmx) X(16, mmx) X(8, sse) X(16, sse) X(16, avx) X(16, aligned_sse) X(16, aligned_avx)
#endif

// Prefetch hints, X(name, suffix).
#define YATZ_X86_PREFETCH_FENC(X) X(prefetch_fenc_420, mmx2) X(prefetch_fenc_422, mmx2)
// Kept apart from the fenc list because the prototype differs: one plane and a parity instead of
// two planes and a macroblock column.
#define YATZ_X86_PREFETCH_REF(X) X(prefetch_ref, mmx2)

// Built: bi-prediction averages by partition, X(size, suffix)
// (YATZ_X86_AVG), explicit weighting, X(kind, width, suffix)
// (YATZ_X86_WEIGHT), the weight caches (YATZ_X86_WEIGHT_CACHE), chroma MC
// (YATZ_X86_MC_CHROMA), the half-sample filter (YATZ_X86_HPEL), integral
// images, lowres planes (YATZ_X86_LOWRES), the macroblock-tree kernels
// (YATZ_X86_MBTREE_COST, _LIST, _FIX8), chroma (de)interleaving, plane
// copies (X(name, suffix) or, for RGB and v210, X(suffix)) and aligned
// memcpy/memzero (YATZ_X86_MEMCPY).
#define YATZ_X86_AVG_9(X, sfx) \
    X(16x16, sfx) X(16x8, sfx) X(8x16, sfx) X(8x8, sfx) X(8x4, sfx) X(4x8, sfx) X(4x4, sfx) X(4x16, sfx) X(4x2, sfx)
// The five sizes that are 16 or 8 wide. An instruction set listed through this macro has no 4-wide
// kernels, so those slots need a kernel from another suffix.
#define YATZ_X86_AVG_5(X, sfx) X(16x16, sfx) X(16x8, sfx) X(8x16, sfx) X(8x8, sfx) X(8x4, sfx)
// The five widths land in classes 1 to 5 of a six-entry weighting table (4 >> 2 = 1, 20 >> 2 = 5).
// Class 0, width 2, has no kernel of its own in these lists.
#define YATZ_X86_WEIGHT_KINDS(X, kind, sfx) X(kind, 4, sfx) X(kind, 8, sfx) X(kind, 12, sfx) X(kind, 16, sfx) X(kind, 20, sfx)
#if YATZ_BIT_DEPTH == 8
#define YATZ_X86_MC_CHROMA(X) X(mmx2) X(sse2) X(ssse3) X(cache64_ssse3) X(avx) X(avx2)
// The sets are uneven: mmx2 and ssse3 cover nine sizes, sse2 and avx512 five, avx2 just 16x16 and
// 16x8. Naming yatz_pixel_avg_8x8_avx2, for instance, does not compile.
#define YATZ_X86_AVG(X) \
    YATZ_X86_AVG_9(X, mmx2) YATZ_X86_AVG_5(X, sse2) YATZ_X86_AVG_9(X, ssse3) X(16x16, avx2) X(16x8, avx2) \
    YATZ_X86_AVG_5(X, avx512)
#define YATZ_X86_STORE_INTERLEAVE(X) X(store_interleave_chroma, mmx2) X(store_interleave_chroma, sse2)
// The fenc member has an avx2 form here while fdec stops at ssse3; the high-depth list has avx2
// for both.
#define YATZ_X86_LOAD_DEINTERLEAVE(X) \
    X(load_deinterleave_chroma_fenc, sse2) X(load_deinterleave_chroma_fenc, ssse3) \
    X(load_deinterleave_chroma_fenc, avx2) X(load_deinterleave_chroma_fdec, sse2) \
    X(load_deinterleave_chroma_fdec, ssse3)
// Expanded twice below, once for the wrappers and once for their cores, so an entry such as
// X(plane_copy_swap, avx2) stands for yatz_plane_copy_swap_avx2 and
// yatz_plane_copy_swap_core_avx2. Both need a definition if they are used.
#define YATZ_X86_PLANE_COPY(X) X(plane_copy, sse) X(plane_copy, avx) X(plane_copy_swap, ssse3) X(plane_copy_swap, avx2)
#define YATZ_X86_PLANE_INTERLEAVE(X) X(plane_copy_interleave, mmx2) X(plane_copy_interleave, sse2)
#define YATZ_X86_PLANE_DEINTERLEAVE(X) \
    X(plane_copy_deinterleave, sse2) X(plane_copy_deinterleave, ssse3) X(plane_copy_deinterleave, avx2) \
    X(plane_copy_deinterleave_yuyv, sse2) X(plane_copy_deinterleave_yuyv, ssse3) \
    X(plane_copy_deinterleave_yuyv, avx2)
#define YATZ_X86_PLANE_RGB(X) X(sse2) X(ssse3) X(avx2)
// An empty list lets the declaration block name the family without its own #if: the call expands
// to nothing. Code that refers to a v210 kernel must still be limited to the high-depth build.
#define YATZ_X86_PLANE_V210(X)
#define YATZ_X86_HPEL(X) X(mmx2) X(sse2_amd) X(sse2) X(ssse3) X(avx) X(avx2)
// The entries carry a name because the 4 and 8 variants share one prototype. The vertical passes
// take different arguments, so they have a list apiece with only the suffix.
#define YATZ_X86_INTEGRAL_H(X) \
    X(integral_init4h, sse4) X(integral_init4h, avx2) X(integral_init8h, sse4) X(integral_init8h, avx) \
    X(integral_init8h, avx2)
#define YATZ_X86_INTEGRAL_4V(X) X(mmx) X(sse2) X(ssse3) X(avx2)
#define YATZ_X86_INTEGRAL_8V(X) X(mmx) X(sse2) X(avx2)
#define YATZ_X86_LOWRES(X) X(mmx2) X(cache32_mmx2) X(sse2) X(ssse3) X(avx) X(xop) X(avx2)
// Only mmx2 covers all five widths for the three kinds. For width 12 no sse2, ssse3 or avx2 kernel
// is listed, and the offset kinds have sse2 at 16 and 20 only, so a table entry for a missing
// width has to point at a kernel of another suffix or width.
#define YATZ_X86_WEIGHT(X) \
    YATZ_X86_WEIGHT_KINDS(X, weight, mmx2) X(weight, 8, sse2) X(weight, 16, sse2) X(weight, 20, sse2) \
    X(weight, 4, ssse3) X(weight, 8, ssse3) X(weight, 16, ssse3) X(weight, 20, ssse3) X(weight, 8, avx2) \
    X(weight, 16, avx2) X(weight, 20, avx2) YATZ_X86_WEIGHT_KINDS(X, offsetadd, mmx2) X(offsetadd, 16, sse2) \
    X(offsetadd, 20, sse2) YATZ_X86_WEIGHT_KINDS(X, offsetsub, mmx2) X(offsetsub, 16, sse2) X(offsetsub, 20, sse2)
#define YATZ_X86_WEIGHT_CACHE(X) X(mmx2) X(ssse3)
#else
#define YATZ_X86_MC_CHROMA(X) X(mmx2) X(sse2) X(avx)
#define YATZ_X86_AVG(X) YATZ_X86_AVG_9(X, mmx2) YATZ_X86_AVG_9(X, sse2)
#define YATZ_X86_STORE_INTERLEAVE(X) \
    X(store_interleave_chroma, mmx2) X(store_interleave_chroma, sse2) X(store_interleave_chroma, avx)
// Compared with the 8-bit list, avx takes the place of ssse3 and fdec gains avx2.
#define YATZ_X86_LOAD_DEINTERLEAVE(X) \
    X(load_deinterleave_chroma_fenc, sse2) X(load_deinterleave_chroma_fenc, avx) \
    X(load_deinterleave_chroma_fenc, avx2) X(load_deinterleave_chroma_fdec, sse2) \
    X(load_deinterleave_chroma_fdec, avx) X(load_deinterleave_chroma_fdec, avx2)
#define YATZ_X86_PLANE_COPY(X) X(plane_copy, sse) X(plane_copy, avx) X(plane_copy_swap, ssse3) X(plane_copy_swap, avx2)
#define YATZ_X86_PLANE_INTERLEAVE(X) \
    X(plane_copy_interleave, mmx2) X(plane_copy_interleave, sse2) X(plane_copy_interleave, avx)
#define YATZ_X86_PLANE_DEINTERLEAVE(X) \
    X(plane_copy_deinterleave, sse2) X(plane_copy_deinterleave, avx) X(plane_copy_deinterleave, avx2) \
    X(plane_copy_deinterleave_yuyv, sse2) X(plane_copy_deinterleave_yuyv, avx) \
    X(plane_copy_deinterleave_yuyv, avx2)
#define YATZ_X86_PLANE_RGB(X)
#define YATZ_X86_PLANE_V210(X) X(ssse3) X(avx) X(avx2) X(avx512)
#define YATZ_X86_HPEL(X) X(mmx2) X(sse2)
// No horizontal integral kernel is declared for high depth, though the vertical passes below still
// are.
#define YATZ_X86_INTEGRAL_H(X)
#define YATZ_X86_INTEGRAL_4V(X) X(mmx) X(sse2) X(ssse3)
#define YATZ_X86_INTEGRAL_8V(X) X(mmx) X(sse2)
#define YATZ_X86_LOWRES(X) X(mmx2) X(cache32_mmx2) X(sse2) X(ssse3) X(avx) X(xop)
// Here sse2 also has weight at width 12 and the offset kinds at width 8, which the 8-bit list
// lacks; ssse3 and avx2 weighting are absent, as are their tables at the end of the header.
#define YATZ_X86_WEIGHT(X) \
    YATZ_X86_WEIGHT_KINDS(X, weight, mmx2) X(weight, 8, sse2) X(weight, 12, sse2) X(weight, 16, sse2) \
    X(weight, 20, sse2) YATZ_X86_WEIGHT_KINDS(X, offsetadd, mmx2) X(offsetadd, 8, sse2) X(offsetadd, 16, sse2) \
    X(offsetadd, 20, sse2) YATZ_X86_WEIGHT_KINDS(X, offsetsub, mmx2) X(offsetsub, 8, sse2) X(offsetsub, 16, sse2) \
    X(offsetsub, 20, sse2)
#define YATZ_X86_WEIGHT_CACHE(X) X(mmx2)
#endif
// Both widths: aligned memcpy and memzero.
#define YATZ_X86_MEMCPY(X) X(sse) X(avx) X(avx512)
// Both widths: the macroblock-tree kernels.
#define YATZ_X86_MBTREE_COST(X) X(sse2) X(avx) X(fma4) X(avx2) X(avx512)
// Each suffix declares two functions, the list member and its internal row kernel. At 48 int16
// values per group of 8, a row of 16 elements fills 96 values of `output`, which the buffer must
// have room for.
#define YATZ_X86_MBTREE_LIST(X) X(ssse3) X(avx) X(avx2)
#define YATZ_X86_MBTREE_FIX8(X) X(ssse3) X(avx2)

#define YATZ_X86_DECLARE_MC_LUMA(sfx)                                                                               \
    YATZ_REGARGS void yatz_mc_luma_##sfx(pixel* dst, intptr_t i_dst, pixel** src, intptr_t i_src, int mvx, int mvy, \
                                         int width, int height, const yatz_weight* weight);
// Unlike mc_luma, this returns a pointer and takes the stride by address. A caller should read the
// block through the returned pointer and the value then in *i_dst, not assume that the samples are
// in dst.
#define YATZ_X86_DECLARE_GET_REF(sfx)                                                                                  \
    YATZ_REGARGS pixel* yatz_get_ref_##sfx(pixel* dst, intptr_t* i_dst, pixel** src, intptr_t i_src, int mvx, int mvy, \
                                           int width, int height, const yatz_weight* weight);
// In yatz_pixel_avg2_w##w the first w belongs to the fixed name and only the second is the
// parameter: X(16, sse2) gives yatz_pixel_avg2_w16_sse2. The signature must stay identical to
// yatz_avg2_fn, YATZ_REGARGS included, since the tables call through that type.
#define YATZ_X86_DECLARE_AVG2(w, sfx)                                                                       \
    YATZ_REGARGS void yatz_pixel_avg2_w##w##_##sfx(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src, \
                                                   pixel* src2, int height);
// Must match yatz_copy_fn in the same way. A suffix with an underscore is pasted whole, so X(16,
// aligned_sse) gives yatz_mc_copy_w16_aligned_sse.
#define YATZ_X86_DECLARE_COPY(w, sfx) \
    YATZ_REGARGS void yatz_mc_copy_w##w##_##sfx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height);
#define YATZ_X86_DECLARE_PREFETCH_FENC(name, sfx)                                                                 \
    YATZ_REGARGS void yatz_##name##_##sfx(pixel* pix_y, intptr_t i_stride_y, pixel* pix_uv, intptr_t i_stride_uv, \
                                          int mb_x);
#define YATZ_X86_DECLARE_PREFETCH_REF(name, sfx) \
    YATZ_REGARGS void yatz_##name##_##sfx(pixel* pix, intptr_t i_stride, int parity);

// Both outputs share i_dst, and a single source pointer with one stride feeds the two of them.
#define YATZ_X86_DECLARE_MC_CHROMA(sfx)                                                                          \
    YATZ_REGARGS void yatz_mc_chroma_##sfx(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, \
                                           int mvx, int mvy, int width, int height);
// A size such as 16x8 is one preprocessing number, which is why it can be pasted into the name.
// The size fixes the row count, so there is no height argument, and unlike avg2 each source has
// its own stride.
#define YATZ_X86_DECLARE_AVG(size, sfx)                                                                       \
    YATZ_REGARGS void yatz_pixel_avg_##size##_##sfx(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, \
                                                    pixel* src2, intptr_t i_src2, int weight);
// The two sources come without a stride although `height` rows are read, so their row distance is
// built into the kernel and a caller must lay out its buffers to suit.
#define YATZ_X86_DECLARE_STORE_INTERLEAVE(name, sfx) \
    void yatz_##name##_##sfx(pixel* dst, intptr_t i_dst, pixel* srcu, pixel* srcv, int height);
// Here it is the destination whose stride is built in. The fenc and fdec members share this
// prototype, so the compiler will not notice one installed in place of the other.
#define YATZ_X86_DECLARE_LOAD_DEINTERLEAVE(name, sfx) \
    void yatz_##name##_##sfx(pixel* dst, pixel* src, intptr_t i_src, int height);
#define YATZ_X86_DECLARE_PLANE_COPY(name, sfx) \
    void yatz_##name##_##sfx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h);
// The cores of the whole-plane wrappers: the wrapper's arguments, rows of
// a width that is a multiple of the granule (yatz/common/x86/mc-plane.h).
#define YATZ_X86_DECLARE_PLANE_COPY_CORE(name, sfx) YATZ_X86_DECLARE_PLANE_COPY(name##_core, sfx)
// The inner macro receives name##_core already pasted, giving yatz_plane_copy_interleave_core_sse2
// for instance. It may be defined further down, because macros are looked up when they are
// expanded, not when they are defined.
#define YATZ_X86_DECLARE_PLANE_INTERLEAVE_CORE(name, sfx) YATZ_X86_DECLARE_PLANE_INTERLEAVE(name##_core, sfx)
#define YATZ_X86_DECLARE_PLANE_INTERLEAVE(name, sfx)                                                     \
    void yatz_##name##_##sfx(pixel* dst, intptr_t i_dst, pixel* srcu, intptr_t i_srcu, pixel* srcv, \
                             intptr_t i_srcv, int w, int h);
#define YATZ_X86_DECLARE_PLANE_DEINTERLEAVE(name, sfx)                                                        \
    void yatz_##name##_##sfx(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb, pixel* src, \
                             intptr_t i_src, int w, int h);
#define YATZ_X86_DECLARE_PLANE_RGB(sfx)                                                                        \
    void yatz_plane_copy_deinterleave_rgb_##sfx(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb, \
                                                pixel* dstc, intptr_t i_dstc, pixel* src, intptr_t i_src, int pw, \
                                                int w, int h);
// The source is uint32_t because v210 packs three 10-bit samples into each 32-bit word; it is not
// an array of pixel.
#define YATZ_X86_DECLARE_PLANE_V210(sfx)                                                                        \
    void yatz_plane_copy_deinterleave_v210_##sfx(pixel* dsty, intptr_t i_dsty, pixel* dstc, intptr_t i_dstc, \
                                                 uint32_t* src, intptr_t i_src, int w, int h);
// The three output planes and the source share one stride, so they must be allocated with the same
// row layout. `buf` is int16_t working space that the caller supplies.
#define YATZ_X86_DECLARE_HPEL(sfx)                                                                       \
    void yatz_hpel_filter_##sfx(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t i_stride, int width, \
                                int height, int16_t* buf);
// Sums are 16 bits wide and may wrap. A block sum taken as a difference of entries is still right
// modulo 65536, provided the block itself fits: 8x8 samples reach 64 * 255 = 16320 at 8 bits and
// 64 * 1023 = 65472 at 10 bits.
#define YATZ_X86_DECLARE_INTEGRAL_H(name, sfx) void yatz_##name##_##sfx(uint16_t* sum, pixel* pix, intptr_t i_stride);
// Takes both sum planes under one stride, whereas the 8v form below works with sum8 alone.
#define YATZ_X86_DECLARE_INTEGRAL_4V(sfx) \
    void yatz_integral_init4v_##sfx(uint16_t* sum8, uint16_t* sum4, intptr_t i_stride);
#define YATZ_X86_DECLARE_INTEGRAL_8V(sfx) void yatz_integral_init8v_##sfx(uint16_t* sum8, intptr_t i_stride);
// The four outputs share i_dst; only the source has a separate stride.
#define YATZ_X86_DECLARE_LOWRES(sfx)                                                                            \
    void yatz_frame_init_lowres_core_##sfx(pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc, \
                                           intptr_t i_src, intptr_t i_dst, int width, int height);
// The three kinds have one prototype, so an offsetsub kernel placed in an offsetadd table would
// compile. X(offsetadd, 16, sse2) gives yatz_mc_offsetadd_w16_sse2.
#define YATZ_X86_DECLARE_WEIGHT(kind, w, sfx) \
    void yatz_mc_##kind##_w##w##_##sfx(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, \
                                       const yatz_weight* weight, int height);
// The weight is writable here but const in the weighting kernels, so whatever they need
// precomputed in it has to be stored before they run.
#define YATZ_X86_DECLARE_WEIGHT_CACHE(sfx) void yatz_weight_cache_##sfx(yatz_encoder* h, yatz_weight* w);
#define YATZ_X86_DECLARE_MEMCPY(sfx)                                        \
    void* yatz_memcpy_aligned_##sfx(void* dst, const void* src, size_t n); \
    void yatz_memzero_aligned_##sfx(void* dst, size_t n);
#define YATZ_X86_DECLARE_MBTREE_COST(sfx)                                                                     \
    void yatz_mbtree_propagate_cost_##sfx(int16_t* dst, uint16_t* propagate_in, uint16_t* intra_costs,      \
                                          uint16_t* inter_costs, uint16_t* inv_qscales, float* fps_factor, \
                                          int len);
// The list members' row kernels write 48 int16 records per group of 8
// elements into `output` (yatz/common/x86/mc-mbtree.h).
#define YATZ_X86_DECLARE_MBTREE_LIST(sfx)                                                                       \
    void yatz_mbtree_propagate_list_##sfx(yatz_encoder* h, uint16_t* ref_costs, int16_t(*mvs)[2],              \
                                          int16_t* propagate_amount, uint16_t* lowres_costs, int bipred_weight, \
                                          int mb_y, int len, int list);                                         \
    void yatz_mbtree_propagate_list_internal_##sfx(int16_t(*mvs)[2], int16_t* amounts, uint16_t* lowres_costs, \
                                                   int16_t* output, int bipred_weight, int mb_y, int len);
// Pack goes from float to uint16_t and unpack goes back, with the destination first in both.
// `count` is in elements, not bytes, and the two sides differ in size per element.
#define YATZ_X86_DECLARE_MBTREE_FIX8(sfx)                                          \
    void yatz_mbtree_fix8_pack_##sfx(uint16_t* dst, float* src, int count); \
    void yatz_mbtree_fix8_unpack_##sfx(float* dst, uint16_t* src, int count);

extern "C" {
// Passing a declaring macro's bare name makes the list apply it to its entries. C linkage gives
// the plain symbol names that assembly can define, but it also means a prototype that disagrees
// with its definition links without complaint. A declared kernel needs a definition only once
// something refers to it.
YATZ_X86_MC_LUMA(YATZ_X86_DECLARE_MC_LUMA)
YATZ_X86_GET_REF(YATZ_X86_DECLARE_GET_REF)
YATZ_X86_AVG2(YATZ_X86_DECLARE_AVG2)
YATZ_X86_COPY(YATZ_X86_DECLARE_COPY)
YATZ_X86_PREFETCH_FENC(YATZ_X86_DECLARE_PREFETCH_FENC)
YATZ_X86_PREFETCH_REF(YATZ_X86_DECLARE_PREFETCH_REF)
YATZ_X86_AVG(YATZ_X86_DECLARE_AVG)
YATZ_X86_MC_CHROMA(YATZ_X86_DECLARE_MC_CHROMA)
YATZ_X86_WEIGHT(YATZ_X86_DECLARE_WEIGHT)
YATZ_X86_WEIGHT_CACHE(YATZ_X86_DECLARE_WEIGHT_CACHE)

YATZ_X86_STORE_INTERLEAVE(YATZ_X86_DECLARE_STORE_INTERLEAVE)
YATZ_X86_LOAD_DEINTERLEAVE(YATZ_X86_DECLARE_LOAD_DEINTERLEAVE)
YATZ_X86_PLANE_COPY(YATZ_X86_DECLARE_PLANE_COPY)
YATZ_X86_PLANE_COPY(YATZ_X86_DECLARE_PLANE_COPY_CORE)
YATZ_X86_PLANE_INTERLEAVE(YATZ_X86_DECLARE_PLANE_INTERLEAVE)
YATZ_X86_PLANE_INTERLEAVE(YATZ_X86_DECLARE_PLANE_INTERLEAVE_CORE)
YATZ_X86_PLANE_DEINTERLEAVE(YATZ_X86_DECLARE_PLANE_DEINTERLEAVE)
YATZ_X86_PLANE_RGB(YATZ_X86_DECLARE_PLANE_RGB)
YATZ_X86_PLANE_V210(YATZ_X86_DECLARE_PLANE_V210)
YATZ_X86_MEMCPY(YATZ_X86_DECLARE_MEMCPY)
YATZ_X86_HPEL(YATZ_X86_DECLARE_HPEL)
YATZ_X86_INTEGRAL_H(YATZ_X86_DECLARE_INTEGRAL_H)
YATZ_X86_INTEGRAL_4V(YATZ_X86_DECLARE_INTEGRAL_4V)
YATZ_X86_INTEGRAL_8V(YATZ_X86_DECLARE_INTEGRAL_8V)
YATZ_X86_MBTREE_COST(YATZ_X86_DECLARE_MBTREE_COST)
YATZ_X86_LOWRES(YATZ_X86_DECLARE_LOWRES)
YATZ_X86_MBTREE_LIST(YATZ_X86_DECLARE_MBTREE_LIST)
YATZ_X86_MBTREE_FIX8(YATZ_X86_DECLARE_MBTREE_FIX8)
}

// The luma wrappers' averaging tables and the copy tables by width class
// (width >> 2: 2, 4, 8, 12, 16, 20); empty entries are widths a path lacks.
#if YATZ_BIT_DEPTH == 8
#define YATZ_X86_AVG_TABLES(X) \
    X(mmx2) X(sse2) X(cache32_mmx2) X(cache64_mmx2) X(cache64_sse2) X(cache64_ssse3) X(cache64_ssse3_atom) X(avx2)
// The aligned_sse copy has no table of its own, so it is reached by name.
#define YATZ_X86_COPY_TABLES(X) X(mmx) X(sse)
#else
#define YATZ_X86_AVG_TABLES(X) X(mmx2) X(sse2) X(avx2)
// The additional avx table goes with the avx copy kernel, which this build lists for width 16
// only.
#define YATZ_X86_COPY_TABLES(X) X(mmx) X(sse) X(avx)
#endif
// The index is width >> 2, so 16 selects entry 4 and 20 entry 5; a width of 24 would read past the
// end. `extern` matters on a const array: without it C++ gives the definition internal linkage, so
// the defining source has to see this declaration or repeat the keyword.
#define YATZ_X86_DECLARE_AVG_TABLE(sfx) extern const yatz_avg2_fn yatz_pixel_avg_wtab_##sfx[6];
// The copy lists have widths 4, 8 and 16 only, that is entries 1, 2 and 4. Check that an entry is
// filled before calling through it with another width.
#define YATZ_X86_DECLARE_COPY_TABLE(sfx) extern const yatz_copy_fn yatz_mc_copy_wtab_##sfx[6];
YATZ_X86_AVG_TABLES(YATZ_X86_DECLARE_AVG_TABLE)
YATZ_X86_COPY_TABLES(YATZ_X86_DECLARE_COPY_TABLE)

// The weighting tables the installer puts into weight, offsetadd and offsetsub.
extern yatz_weight_fn yatz_mc_weight_wtab_mmx2[6];
// These tables, unlike the averaging and copy ones, are not const, so a store into one changes the
// kernel for all users of that table.
extern yatz_weight_fn yatz_mc_weight_wtab_sse2[6];
#if YATZ_BIT_DEPTH == 8
// Limited to 8 bits because the ssse3 and avx2 weighting kernels are listed only there; uses of
// these two tables need the same condition.
extern yatz_weight_fn yatz_mc_weight_wtab_ssse3[6];
extern yatz_weight_fn yatz_mc_weight_wtab_avx2[6];
#endif
// The offset kinds stop at sse2 in both builds, so a path that uses the ssse3 or avx2 weight table
// still takes its offset tables from here.
extern yatz_weight_fn yatz_mc_offsetadd_wtab_mmx2[6];
extern yatz_weight_fn yatz_mc_offsetadd_wtab_sse2[6];
extern yatz_weight_fn yatz_mc_offsetsub_wtab_mmx2[6];
extern yatz_weight_fn yatz_mc_offsetsub_wtab_sse2[6];

#endif
