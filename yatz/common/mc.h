// The motion-compensation table: luma and chroma interpolation, averaging,
// explicit weighting, block and plane copies, chroma (de)interleaving and the
// frame-level passes (half-sample planes, lowres planes, integral images,
// macroblock-tree propagation). Every encoder context embeds one table; the
// portable kernels and the set-up live in the DSP library (mc.cpp, mcframe.cpp).
#ifndef YATZ_COMMON_MC_H
#define YATZ_COMMON_MC_H

#include "yatz/common/bitdepth.h"

#include <cstddef>
#include <cstdint>

struct yatz_encoder;
struct yatz_frame;
struct yatz_weight;

// Weighting kernel of a fixed width (2, 4, 8, 12, 16, 20 by table position):
// dst = clip(((src x scale + 2^(d-1)) >> d) + offset) over width x height, the
// offset raised by the depth beyond 8 bits. May run in place (dst == src).
typedef void (*yatz_weight_fn)(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src,
                               const yatz_weight* w, int height);

// Explicit weighted prediction of one plane of one reference.
struct yatz_weight
{
    alignas(16) int16_t cache_a[8]; // the SIMD kernels' form; unused by portable code
    alignas(16) int16_t cache_b[8];
    int32_t log2_denom;
    int32_t scale;
    int32_t offset;                 // in 8-bit units
    yatz_weight_fn* weight_kernels; // six kernels by width / 4, or null: not weighted
};

// Block sizes (width x height) by yatz_pixel_partition index.
enum
{
    YATZ_PIXEL_16x16 = 0,
    YATZ_PIXEL_16x8 = 1,
    YATZ_PIXEL_8x16 = 2,
    YATZ_PIXEL_8x8 = 3,
    YATZ_PIXEL_8x4 = 4,
    YATZ_PIXEL_4x8 = 5,
    YATZ_PIXEL_4x4 = 6,
    YATZ_PIXEL_4x16 = 7,
    YATZ_PIXEL_4x2 = 8,
    YATZ_PIXEL_2x8 = 9,
    YATZ_PIXEL_2x4 = 10,
    YATZ_PIXEL_2x2 = 11,
};
struct yatz_pixel_size_t
{
    uint8_t w, h;
};
extern const yatz_pixel_size_t yatz_pixel_size[12];

// Half-sample plane (0 full, 1 horizontal, 2 vertical, 3 centre) of the
// first and second average of a quarter-sample phase 4 x (mvy & 3) + (mvx & 3).
extern const uint8_t yatz_hpel_ref0[16];
extern const uint8_t yatz_hpel_ref1[16];

struct yatz_mc_functions
{
    // Luma at a quarter-sample vector from the four half-sample planes of a
    // reference (shared stride), widths 4..20, then weighted when
    // weight->weight_kernels is set. Reads up to one sample right and one row
    // below the block in the half-sample planes.
    void (YATZ_REGARGS *mc_luma)(pixel* dst, intptr_t i_dst, pixel** src, intptr_t i_src, int mvx, int mvy, int width,
                                 int height, const yatz_weight* weight);
    // As mc_luma, but at a full- or half-sample position without weighting it
    // stores the plane stride in *i_dst and returns a pointer into the plane;
    // otherwise it fills dst and returns it. Callers use what it returns.
    pixel* (YATZ_REGARGS *get_ref)(pixel* dst, intptr_t* i_dst, pixel** src, intptr_t i_src, int mvx, int mvy,
                                   int width, int height, const yatz_weight* weight);
    // Interleaved chroma (U even, V odd) at an eighth-sample vector into two
    // planes; reads width + 1 pairs and height + 1 rows.
    void (YATZ_REGARGS *mc_chroma)(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                   int mvy, int width, int height);

    // Bi-prediction average by partition: weight 32 is the rounded mean, any
    // other w gives clip((src1 w + src2 (64 - w) + 32) >> 6).
    void (YATZ_REGARGS *avg[12])(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, pixel* src2, intptr_t i_src2,
                                 int weight);

    // Block copies by partition; only 16x16, 8x8 and 4x4 (widths 16, 8, 4) exist.
    void (YATZ_REGARGS *copy[7])(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height);
    void (YATZ_REGARGS *copy_16x16_unaligned)(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height);

    // 8 U and 8 V samples per row between a reconstruction buffer (stride 32,
    // V at column 16) or a source-macroblock buffer (stride 16, V at column 8)
    // and an interleaved plane.
    void (*store_interleave_chroma)(pixel* dst, intptr_t i_dst, pixel* srcu, pixel* srcv, int height);
    void (*load_deinterleave_chroma_fenc)(pixel* dst, pixel* src, intptr_t i_src, int height);
    void (*load_deinterleave_chroma_fdec)(pixel* dst, pixel* src, intptr_t i_src, int height);

    // Plane copies; widths in samples (in pairs for the swap).
    void (*plane_copy)(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h);
    void (*plane_copy_swap)(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h);
    void (*plane_copy_interleave)(pixel* dst, intptr_t i_dst, pixel* srcu, intptr_t i_srcu, pixel* srcv,
                                  intptr_t i_srcv, int w, int h);
    // a[x] = src[2x], b[x] = src[2x + 1]; the packed 4:2:2 slot takes the same form.
    void (*plane_copy_deinterleave)(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb,
                                    pixel* src, intptr_t i_src, int w, int h);
    void (*plane_copy_deinterleave_yuyv)(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb,
                                         pixel* src, intptr_t i_src, int w, int h);
    // Three planes from pixels of pw (3 or 4) samples.
    void (*plane_copy_deinterleave_rgb)(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb,
                                        pixel* dstc, intptr_t i_dstc, pixel* src, intptr_t i_src, int pw,
                                        int w, int h);
    // 10-bit v210 words (stride in words) into luma and interleaved chroma;
    // width / 3 rounded up groups of two words per row.
    void (*plane_copy_deinterleave_v210)(pixel* dsty, intptr_t i_dsty, pixel* dstc, intptr_t i_dstc,
                                         uint32_t* src, intptr_t i_src, int w, int h);

    // The H.264 half-sample planes b (horizontal), h (vertical) and j (centre)
    // of width x height samples; reads 2 samples left, 3 right, 2 rows above
    // and 3 below. buf holds width + 5 (at least) 16-bit values of scratch.
    void (*hpel_filter)(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t i_stride, int width,
                        int height, int16_t* buf);

    // Prefetch hints only.
    void (YATZ_REGARGS *prefetch_fenc)(pixel* pix_y, intptr_t i_stride_y, pixel* pix_uv, intptr_t i_stride_uv,
                                       int mb_x);
    void (YATZ_REGARGS *prefetch_fenc_420)(pixel* pix_y, intptr_t i_stride_y, pixel* pix_uv, intptr_t i_stride_uv,
                                           int mb_x);
    void (YATZ_REGARGS *prefetch_fenc_422)(pixel* pix_y, intptr_t i_stride_y, pixel* pix_uv, intptr_t i_stride_uv,
                                           int mb_x);
    void (YATZ_REGARGS *prefetch_ref)(pixel* pix, intptr_t i_stride, int parity);

    void* (*memcpy_aligned)(void* dst, const void* src, size_t n);
    void (*memzero_aligned)(void* dst, size_t n);

    // Integral images, modulo 65536: the horizontal kernels make a row the
    // row above plus sliding 4- or 8-sample sums (x < stride - 4 or - 8); the
    // vertical ones turn running sums into 4x4 and 8x8 block sums (x < stride - 8).
    void (*integral_init4h)(uint16_t* sum, pixel* pix, intptr_t i_stride);
    void (*integral_init8h)(uint16_t* sum, pixel* pix, intptr_t i_stride);
    void (*integral_init4v)(uint16_t* sum8, uint16_t* sum4, intptr_t i_stride);
    void (*integral_init8v)(uint16_t* sum8, intptr_t i_stride);

    // The four lowres planes from the source: rounded 2x2 means at the even,
    // right, lower and lower-right phases; reads source column 2 width and
    // row 2 height.
    void (*frame_init_lowres_core)(pixel* src0, pixel* dst0, pixel* dsth, pixel* dstv, pixel* dstc,
                                   intptr_t i_src, intptr_t i_dst, int width, int height);

    // Tables of six weighting kernels by width / 4; the offset-only tables are
    // chosen by SIMD weight caches.
    yatz_weight_fn* weight;
    yatz_weight_fn* offsetadd;
    yatz_weight_fn* offsetsub;
    // Prepares a record whose denominator, scale and offset are set.
    void (*weight_cache)(yatz_encoder* h, yatz_weight* w);

    // Macroblock-tree propagation (floating point: SIMD versions may round
    // differently) and the 8.8 big-endian fixed point of the tree file.
    void (*mbtree_propagate_cost)(int16_t* dst, uint16_t* propagate_in, uint16_t* intra_costs,
                                  uint16_t* inter_costs, uint16_t* inv_qscales, float* fps_factor, int len);
    void (*mbtree_propagate_list)(yatz_encoder* h, uint16_t* ref_costs, int16_t (*mvs)[2],
                                  int16_t* propagate_amount, uint16_t* lowres_costs, int bipred_weight,
                                  int mb_y, int len, int list);
    void (*mbtree_fix8_pack)(uint16_t* dst, float* src, int count);
    void (*mbtree_fix8_unpack)(float* dst, uint16_t* src, int count);
};
static_assert(sizeof(void*) != 4 || sizeof(yatz_mc_functions) == 53 * 4, "53 slots");

// Fills the table: portable kernels (copy entries 1, 2, 4, 5 and
// prefetch_fenc left alone), then the x86 installer with the mask; with
// cpu_independent the portable macroblock-tree kernels are put back.
void yatz_mc_init(uint32_t cpu, yatz_mc_functions* pf, int cpu_independent);

// The x86 installer of the SIMD kernels.
void yatz_mc_init_mmx(uint32_t cpu, yatz_mc_functions* pf);

// The portable weighting kernels by width / 4, and the portable weight cache.
extern yatz_weight_fn yatz_mc_weight_wtab[6];
void yatz_weight_cache(yatz_encoder* h, yatz_weight* w);

// The portable plane copies, exactly w samples (pairs for the swap) of each
// of h rows, strides of either sign; the x86 whole-plane wrappers hand them
// the planes too narrow for their cores and the row last in memory.
void yatz_plane_copy_c(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h);
void yatz_plane_copy_swap_c(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h);
void yatz_plane_copy_interleave_c(pixel* dst, intptr_t i_dst, pixel* srcu, intptr_t i_srcu, pixel* srcv,
                                  intptr_t i_srcv, int w, int h);
void yatz_plane_copy_deinterleave_c(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb, pixel* src,
                                    intptr_t i_src, int w, int h);
void yatz_plane_copy_deinterleave_rgb_c(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb, pixel* dstc,
                                        intptr_t i_dstc, pixel* src, intptr_t i_src, int pw, int w, int h);
void yatz_plane_copy_deinterleave_v210_c(pixel* dsty, intptr_t i_dsty, pixel* dstc, intptr_t i_dstc,
                                         uint32_t* src, intptr_t i_src, int w, int h);

// The portable frame-level kernels' slots (hpel_filter, integral images,
// lowres core) and the four macroblock-tree slots.
void yatz_mc_init_frame_kernels(yatz_mc_functions* pf);
void yatz_mc_init_mbtree_kernels(yatz_mc_functions* pf);

// Frame-level passes. The half-sample planes (and integral image) of the
// reconstructed frame for the rows macroblock row mb_y has finished; end
// marks the call after the last row.
void yatz_frame_filter(yatz_encoder* h, yatz_frame* frame, int mb_y, int end);
// The lowres planes of a new source frame, with its lookahead caches marked empty.
void yatz_frame_init_lowres(yatz_encoder* h, yatz_frame* frame);

#endif
