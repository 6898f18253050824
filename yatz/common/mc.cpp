/*
 * Supplies the portable kernels for block prediction, weighting and plane copies, and fills the
 * function table that the encoder calls them through. A luma vector is split into a whole-sample
 * offset and a quarter phase; the phase picks one or two half-sample planes, whose samples are
 * returned in place, copied, or averaged, then weighted on request. The kernels keep no state of
 * their own and take strides in samples. The set-up stores portable entries before the x86
 * installer runs, so call order decides which kernel a slot ends up with.
 */
#include "yatz/common/mc.h"

#include "yatz/common/common.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Indexed by the YATZ_PIXEL_ constants, so the order must follow them: entry 4 is 8x4, entry 5 is
// 4x8.
const yatz_pixel_size_t yatz_pixel_size[12] = {
    {16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 16}, {4, 2}, {2, 8}, {2, 4}, {2, 2},
};

// Phase 1 (a quarter right) pairs planes 1 and 0, horizontal half with full sample; phase 5 pairs
// 1 and 2. Phases 0, 2, 8 and 10 lie exactly on a plane, so get_ref uses only the first table for
// them.
const uint8_t yatz_hpel_ref0[16] = {0, 1, 1, 1, 0, 1, 1, 1, 2, 3, 3, 3, 0, 1, 1, 1};
const uint8_t yatz_hpel_ref1[16] = {0, 0, 1, 0, 2, 2, 3, 2, 2, 2, 3, 2, 2, 2, 3, 2};

namespace {

template<int W, int H>
YATZ_REGARGS void pixel_avg(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, pixel* src2, intptr_t i_src2,
                            int weight)
{
    // The mean of two samples can't leave the sample range, but a weight below 0 or above 64
    // extrapolates, hence the clip. Weight 48 with samples 100 and 20 gives (4800 + 320 + 32) >> 6
    // = 80.
    for (int y = 0; y < H; y++, dst += i_dst, src1 += i_src1, src2 += i_src2)
        for (int x = 0; x < W; x++)
            dst[x] = weight == 32 ? (pixel)((src1[x] + src2[x] + 1) >> 1)
                                  : yatz_clip_pixel((src1[x] * weight + src2[x] * (64 - weight) + 32) >> 6);
}

// The offset in samples of this depth.
inline int depth_offset(const yatz_weight* w)
{
    // Multiplies instead of shifting because the offset may be negative: at 10 bits, -3 becomes
    // -12.
    return w->offset * (1 << (YATZ_BIT_DEPTH - 8));
}

inline pixel weight_one(int v, const yatz_weight* w, int offset)
{
    // A zero denominator needs its own path, since the rounding term would shift by -1. With scale
    // 40, log2_denom 5 and offset 2, sample 100 gives (4000 + 16) >> 5 = 125, then 127.
    if (w->log2_denom >= 1)
        return yatz_clip_pixel(((v * w->scale + (1 << (w->log2_denom - 1))) >> w->log2_denom) + offset);
    return yatz_clip_pixel(v * w->scale + offset);
}

void mc_weight(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int width,
               int height)
{
    int offset = depth_offset(w);
    // Each sample is read before its own position is written, which is what lets get_ref weight
    // dst in place.
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src)
        for (int x = 0; x < width; x++)
            dst[x] = weight_one(src[x], w, offset);
}

template<int W>
void mc_weight_w(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    mc_weight(dst, i_dst, src, i_src, w, W, height);
}

template<int W>
YATZ_REGARGS void mc_copy_w(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src)
        memcpy(dst, src, W * sizeof(pixel));
}

void mc_copy(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int width, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, src += i_src)
        memcpy(dst, src, width * sizeof(pixel));
}

void pixel_avg_wxh(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, pixel* src2, intptr_t i_src2,
                   int width, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, src1 += i_src1, src2 += i_src2)
        for (int x = 0; x < width; x++)
            dst[x] = (pixel)((src1[x] + src2[x] + 1) >> 1);
}

YATZ_REGARGS pixel* get_ref(pixel* dst, intptr_t* i_dst, pixel** src, intptr_t i_src, int mvx, int mvy, int width,
                            int height, const yatz_weight* weight)
{
    // Masks and arithmetic shifts round towards minus infinity, so negative vectors work too: mvx
    // -3 is column -1 plus phase 1. With mvy 6 (row 1, phase 2) the index is 9, the average of
    // planes 3 and 2.
    int qpel_idx = ((mvy & 3) << 2) + (mvx & 3);
    intptr_t offset = (mvy >> 2) * i_src + (mvx >> 2);
    // At vertical phase 3 the nearest full or horizontal half sample belongs to the next row, so
    // the first source moves down one.
    pixel* src1 = src[yatz_hpel_ref0[qpel_idx]] + offset + ((mvy & 3) == 3) * i_src;
    // Bits 0 and 2 are set when mvx or mvy is odd, the quarter positions that need an average of
    // two planes.
    if (qpel_idx & 5)
    {
        // Likewise, horizontal phase 3 is closest to the next column.
        pixel* src2 = src[yatz_hpel_ref1[qpel_idx]] + offset + ((mvx & 3) == 3);
        pixel_avg_wxh(dst, *i_dst, src1, i_src, src2, i_src, width, height);
        if (weight->weight_kernels)
            mc_weight(dst, *i_dst, dst, *i_dst, weight, width, height);
        return dst;
    }
    if (weight->weight_kernels)
    {
        // Weighting has to write to dst here, because the plane is shared reference data.
        mc_weight(dst, *i_dst, src1, i_src, weight, width, height);
        return dst;
    }
    *i_dst = i_src;
    // No samples were copied: the caller gets the plane's own memory, and dst stays unwritten.
    return src1;
}

YATZ_REGARGS void mc_luma(pixel* dst, intptr_t i_dst, pixel** src, intptr_t i_src, int mvx, int mvy, int width,
                          int height, const yatz_weight* weight)
{
    // A local copy, since get_ref may replace the stride with that of the plane while i_dst is
    // still needed for the copy.
    intptr_t stride = i_dst;
    pixel* ref = get_ref(dst, &stride, src, i_src, mvx, mvy, width, height, weight);
    if (ref != dst)
        mc_copy(dst, i_dst, ref, stride, width, height);
}

YATZ_REGARGS void mc_chroma(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx, int mvy,
                            int width, int height)
{
    int d8x = mvx & 7;
    int d8y = mvy & 7;
    // The four weights sum to 64, so the result needs no clip. Phases 2 and 4 give 24, 8, 24 and
    // 8.
    int cA = (8 - d8x) * (8 - d8y);
    int cB = d8x * (8 - d8y);
    int cC = (8 - d8x) * d8y;
    int cD = d8x * d8y;
    // U and V alternate, so one chroma column is two samples. The right and lower neighbours are
    // read even at phase 0, with weight 0.
    src += (mvy >> 3) * i_src + (mvx >> 3) * 2;
    pixel* srcp = &src[i_src];
    for (int y = 0; y < height; y++, dstu += i_dst, dstv += i_dst, src = srcp, srcp += i_src)
        for (int x = 0; x < width; x++)
        {
            dstu[x] = (pixel)((cA * src[2 * x] + cB * src[2 * x + 2] + cC * srcp[2 * x] + cD * srcp[2 * x + 2] + 32) >> 6);
            dstv[x] = (pixel)((cA * src[2 * x + 1] + cB * src[2 * x + 3] + cC * srcp[2 * x + 1] +
                               cD * srcp[2 * x + 3] + 32) >> 6);
        }
}

void store_interleave_chroma(pixel* dst, intptr_t i_dst, pixel* srcu, pixel* srcv, int height)
{
    for (int y = 0; y < height; y++, dst += i_dst, srcu += 32, srcv += 32)
        for (int x = 0; x < 8; x++)
        {
            dst[2 * x] = srcu[x];
            dst[2 * x + 1] = srcv[x];
        }
}

template<int DstStride>
void load_deinterleave_chroma(pixel* dst, pixel* src, intptr_t i_src, int height)
{
    for (int y = 0; y < height; y++, dst += DstStride, src += i_src)
        for (int x = 0; x < 8; x++)
        {
            dst[x] = src[2 * x];
            // V goes in the right half of each buffer row: column 8 for stride 16, column 16 for
            // stride 32.
            dst[x + DstStride / 2] = src[2 * x + 1];
        }
}

YATZ_REGARGS void prefetch_fenc_null(pixel*, intptr_t, pixel*, intptr_t, int) {}
YATZ_REGARGS void prefetch_ref_null(pixel*, intptr_t, int) {}

void memzero_aligned(void* dst, size_t n)
{
    memset(dst, 0, n);
}

} // namespace

void yatz_plane_copy_c(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h)
{
    mc_copy(dst, i_dst, src, i_src, w, h);
}

void yatz_plane_copy_swap_c(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h)
{
    // dst must not be src: the first store would overwrite the sample that the second one reads.
    for (int y = 0; y < h; y++, dst += i_dst, src += i_src)
        for (int x = 0; x < 2 * w; x += 2)
        {
            dst[x] = src[x + 1];
            dst[x + 1] = src[x];
        }
}

void yatz_plane_copy_interleave_c(pixel* dst, intptr_t i_dst, pixel* srcu, intptr_t i_srcu, pixel* srcv,
                             intptr_t i_srcv, int w, int h)
{
    for (int y = 0; y < h; y++, dst += i_dst, srcu += i_srcu, srcv += i_srcv)
        for (int x = 0; x < w; x++)
        {
            dst[2 * x] = srcu[x];
            dst[2 * x + 1] = srcv[x];
        }
}

void yatz_plane_copy_deinterleave_c(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb, pixel* src,
                               intptr_t i_src, int w, int h)
{
    for (int y = 0; y < h; y++, dsta += i_dsta, dstb += i_dstb, src += i_src)
        for (int x = 0; x < w; x++)
        {
            dsta[x] = src[2 * x];
            dstb[x] = src[2 * x + 1];
        }
}

void yatz_plane_copy_deinterleave_rgb_c(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb, pixel* dstc,
                                   intptr_t i_dstc, pixel* src, intptr_t i_src, int pw, int w, int h)
{
    for (int y = 0; y < h; y++, dsta += i_dsta, dstb += i_dstb, dstc += i_dstc, src += i_src)
        for (int x = 0; x < w; x++)
        {
            dsta[x] = src[x * pw];
            dstb[x] = src[x * pw + 1];
            dstc[x] = src[x * pw + 2];
        }
}

namespace {

uint32_t read_le32(const uint32_t* p)
{
    // Building the value from bytes makes it independent of host byte order; the casts keep the
    // top byte from shifting into the sign bit of an int.
    const uint8_t* b = (const uint8_t*)p;
    return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

} // namespace

void yatz_plane_copy_deinterleave_v210_c(pixel* dsty, intptr_t i_dsty, pixel* dstc, intptr_t i_dstc,
                                    uint32_t* src, intptr_t i_src, int w, int h)
{
    for (int l = 0; l < h; l++, dsty += i_dsty, dstc += i_dstc, src += i_src)
    {
        pixel* y = dsty;
        pixel* c = dstc;
        uint32_t* s = src;
        // Each group writes three luma and three chroma samples, even when w is not a multiple of
        // 3. A width of 1280 takes 427 groups and writes 1281 of each, so rows need room for up to
        // two extra.
        for (int n = 0; n < w; n += 3)
        {
            uint32_t w1 = read_le32(s++);
            // The six 10-bit fields alternate chroma and luma across both words, so the second
            // word starts with luma. The top two bits of each word are dropped.
            uint32_t w2 = read_le32(s++);
            *c++ = (pixel)(w1 & 0x3ff);
            *y++ = (pixel)((w1 >> 10) & 0x3ff);
            *c++ = (pixel)((w1 >> 20) & 0x3ff);
            *y++ = (pixel)(w2 & 0x3ff);
            *c++ = (pixel)((w2 >> 10) & 0x3ff);
            *y++ = (pixel)((w2 >> 20) & 0x3ff);
        }
    }
}

yatz_weight_fn yatz_mc_weight_wtab[6] = {
    mc_weight_w<2>, mc_weight_w<4>, mc_weight_w<8>, mc_weight_w<12>, mc_weight_w<16>, mc_weight_w<20>,
};

void yatz_weight_cache(yatz_encoder* h, yatz_weight* w)
{
    // A non-null table is also the flag that makes get_ref apply the weight.
    w->weight_kernels = h->mc.weight;
}

void yatz_mc_init(uint32_t cpu, yatz_mc_functions* pf, int cpu_independent)
{
    pf->mc_luma = mc_luma;
    pf->get_ref = get_ref;
    pf->mc_chroma = mc_chroma;

    pf->avg[YATZ_PIXEL_16x16] = pixel_avg<16, 16>;
    pf->avg[YATZ_PIXEL_16x8] = pixel_avg<16, 8>;
    pf->avg[YATZ_PIXEL_8x16] = pixel_avg<8, 16>;
    pf->avg[YATZ_PIXEL_8x8] = pixel_avg<8, 8>;
    pf->avg[YATZ_PIXEL_8x4] = pixel_avg<8, 4>;
    pf->avg[YATZ_PIXEL_4x8] = pixel_avg<4, 8>;
    pf->avg[YATZ_PIXEL_4x4] = pixel_avg<4, 4>;
    pf->avg[YATZ_PIXEL_4x16] = pixel_avg<4, 16>;
    pf->avg[YATZ_PIXEL_4x2] = pixel_avg<4, 2>;
    pf->avg[YATZ_PIXEL_2x8] = pixel_avg<2, 8>;
    pf->avg[YATZ_PIXEL_2x4] = pixel_avg<2, 4>;
    pf->avg[YATZ_PIXEL_2x2] = pixel_avg<2, 2>;

    pf->copy[YATZ_PIXEL_16x16] = mc_copy_w<16>;
    pf->copy[YATZ_PIXEL_8x8] = mc_copy_w<8>;
    pf->copy[YATZ_PIXEL_4x4] = mc_copy_w<4>;
    // The same kernel serves here because memcpy has no alignment requirement.
    pf->copy_16x16_unaligned = mc_copy_w<16>;

    pf->store_interleave_chroma = store_interleave_chroma;
    pf->load_deinterleave_chroma_fenc = load_deinterleave_chroma<16>;
    pf->load_deinterleave_chroma_fdec = load_deinterleave_chroma<32>;

    pf->plane_copy = yatz_plane_copy_c;
    pf->plane_copy_swap = yatz_plane_copy_swap_c;
    pf->plane_copy_interleave = yatz_plane_copy_interleave_c;
    pf->plane_copy_deinterleave = yatz_plane_copy_deinterleave_c;
    pf->plane_copy_deinterleave_yuyv = yatz_plane_copy_deinterleave_c;
    pf->plane_copy_deinterleave_rgb = yatz_plane_copy_deinterleave_rgb_c;
    pf->plane_copy_deinterleave_v210 = yatz_plane_copy_deinterleave_v210_c;

    yatz_mc_init_frame_kernels(pf); // hpel_filter, integral images, lowres core

    // Empty functions rather than null, so these slots can be called without a test.
    pf->prefetch_fenc_420 = prefetch_fenc_null;
    pf->prefetch_fenc_422 = prefetch_fenc_null;
    pf->prefetch_ref = prefetch_ref_null;
    pf->memcpy_aligned = memcpy;
    pf->memzero_aligned = memzero_aligned;

    pf->weight = yatz_mc_weight_wtab;
    pf->offsetadd = yatz_mc_weight_wtab;
    pf->offsetsub = yatz_mc_weight_wtab;
    pf->weight_cache = yatz_weight_cache;

    yatz_mc_init_mbtree_kernels(pf); // all four macroblock-tree slots

    // Has to follow the portable assignments, which would otherwise overwrite the installed
    // kernels.
    yatz_mc_init_mmx(cpu, pf);

    if (cpu_independent)
    {
        // Only the four macroblock-tree slots of this temporary are filled; the rest is
        // indeterminate and must not be read. The two propagation kernels are taken back because
        // their float rounding can vary by CPU, while the fix8 pair keeps what was installed.
        yatz_mc_functions portable;
        yatz_mc_init_mbtree_kernels(&portable);
        pf->mbtree_propagate_cost = portable.mbtree_propagate_cost;
        pf->mbtree_propagate_list = portable.mbtree_propagate_list;
    }
}
