// The deblocking edge filters against the sample filtering of H.264 on
// random lines at every strength, index and tC0, the threshold tables, and
// the boundary strengths.
#include "yatz/common/common.h"
#include "yatz/common/deblock.h"
#include "yatz/common/frame.h"

#include "tests/yatz/h264model.h"
#include "tests/support/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using testsupport::Random;

const int kShift = YATZ_BIT_DEPTH - 8;

// One kernel's geometry: vertical edges are crossed along a row (h_
// kernels), horizontal edges along a column (v_ kernels); interleaved
// chroma has two samples per line two bytes apart.
struct Kernel
{
    const char* name;
    yatz_deblock_inter_fn* inter;
    yatz_deblock_intra_fn* intra;
    bool vertical;
    int lines;
    int perGroup;
    bool chroma;
    int ncomp;
    bool negativeAllowed; // the caller may pass a negative tc0 (bS 0)
};

const Kernel kKernels[] = {
    { "h_luma", yatz_deblock_h_luma_c, nullptr, true, 16, 4, false, 1, true },
    { "v_luma", yatz_deblock_v_luma_c, nullptr, false, 16, 4, false, 1, true },
    { "h_luma_mbaff", yatz_deblock_h_luma_mbaff_c, nullptr, true, 8, 2, false, 1, false },
    { "h_chroma", yatz_deblock_h_chroma_c, nullptr, true, 8, 2, true, 2, true },
    { "h_chroma_422", yatz_deblock_h_chroma_422_c, nullptr, true, 16, 4, true, 2, true },
    { "v_chroma", yatz_deblock_v_chroma_c, nullptr, false, 16, 4, true, 1, true },
    { "h_chroma_mbaff", yatz_deblock_h_chroma_mbaff_c, nullptr, true, 4, 1, true, 2, true },
    { "h_luma_intra", nullptr, yatz_deblock_h_luma_intra_c, true, 16, 16, false, 1, false },
    { "v_luma_intra", nullptr, yatz_deblock_v_luma_intra_c, false, 16, 16, false, 1, false },
    { "h_luma_intra_mbaff", nullptr, yatz_deblock_h_luma_intra_mbaff_c, true, 8, 8, false, 1, false },
    { "h_chroma_intra", nullptr, yatz_deblock_h_chroma_intra_c, true, 8, 8, true, 2, false },
    { "h_chroma_422_intra", nullptr, yatz_deblock_h_chroma_422_intra_c, true, 16, 16, true, 2, false },
    { "v_chroma_intra", nullptr, yatz_deblock_v_chroma_intra_c, false, 16, 16, true, 1, false },
    { "h_chroma_intra_mbaff", nullptr, yatz_deblock_h_chroma_intra_mbaff_c, true, 4, 4, true, 2, false },
};

const int kStride = 48;

// Sample i of side p (i = 0 is p0) or q of line d, component e.
int at(const Kernel& k, int d, int e, bool pSide, int i)
{
    const int origin = 8 * kStride + 16;
    const int across = k.vertical ? (k.ncomp == 2 ? 2 : 1) : kStride;
    const int along = k.vertical ? kStride : 1;
    return origin + d * along + e + (pSide ? -(i + 1) : i) * across;
}

// Lines near an edge: a level on each side with small ripples, now and then
// far apart or at the ends of the range.
void fillPlane(Random& rng, std::vector<pixel>& plane, int alpha, int beta)
{
    const int top = h264::kMaxSample;
    int base = rng.range(0, top);
    for (auto& s : plane)
        s = (pixel)h264::clip3(0, top, base + rng.range(-beta / 2, beta / 2));
    for (int y = 0; y < (int)plane.size() / kStride; y++)
        for (int x = 16; x < kStride; x++)
            if (rng.chance(2))
                plane[y * kStride + x] = (pixel)rng.range(0, top);
    // A step at the edge for the q side of rows and columns.
    int step = rng.range(-alpha, alpha);
    for (int y = 0; y < (int)plane.size() / kStride; y++)
        for (int x = 0; x < kStride; x++)
            if (x >= 16 && y >= 8)
                plane[y * kStride + x] = (pixel)h264::clip3(0, top, plane[y * kStride + x] + (rng.chance(50) ? step : 0));
}

TEST(YatzDeblock, ThresholdTablesFollowTheStandard)
{
    for (int i = 0; i < 88; i++) {
        const int idx = std::min(std::max(i - 24, 0), 51);
        const bool low = i < 24;
        EXPECT_EQ(yatz_i_alpha_table[i], low ? 0 : h264::kAlpha[idx]) << i;
        EXPECT_EQ(yatz_i_beta_table[i], low ? 0 : h264::kBeta[idx]) << i;
        EXPECT_EQ(yatz_i_tc0_table[i][0], -1) << i;
        for (int bs = 1; bs <= 3; bs++)
            EXPECT_EQ(yatz_i_tc0_table[i][bs], low ? 0 : h264::kTc0[idx][bs - 1]) << i;
    }
    EXPECT_EQ(yatz_i_alpha_table[87], 255);
    EXPECT_EQ(yatz_i_beta_table[87], 18);
    EXPECT_EQ(yatz_i_tc0_table[87][3], 25);
}

// Every kernel on random lines at every indexA, a spread of indexB, and
// random strengths per group, against the filter of each line.
TEST(YatzDeblock, EdgeFiltersMatchTheStandard)
{
    Random rng(51);
    for (const Kernel& k : kKernels) {
        int filtered = 0;
        for (int indexA = 0; indexA < 52; indexA++)
            for (int indexB : { indexA, 51 - indexA, rng.range(0, 51) }) {
                // The caller's thresholds at this depth.
                const int alpha = yatz_i_alpha_table[indexA + 24] << kShift;
                const int beta = yatz_i_beta_table[indexB + 24] << kShift;
                int bS[4];
                int8_t tc[4];
                for (int g = 0; g < 4; g++) {
                    bS[g] = k.intra ? 4 : rng.range(k.negativeAllowed ? 0 : 1, 3);
                    int tc0 = yatz_i_tc0_table[indexA + 24][k.intra ? 0 : bS[g]] * (1 << kShift);
                    tc[g] = (int8_t)(tc0 + (k.chroma ? 1 : 0));
                }
                std::vector<pixel> plane(24 * kStride);
                fillPlane(rng, plane, std::max(alpha, 4), std::max(beta, 2));
                std::vector<pixel> expect = plane;
                for (int d = 0; d < k.lines; d++)
                    for (int e = 0; e < k.ncomp; e++) {
                        int p[4], q[4];
                        const int n = k.chroma ? 2 : 4;
                        for (int i = 0; i < 4; i++) {
                            p[i] = i < n ? expect[at(k, d, e, true, i)] : 0;
                            q[i] = i < n ? expect[at(k, d, e, false, i)] : 0;
                        }
                        const int g = k.intra ? 0 : d / k.perGroup;
                        h264::filterLine(p, q, bS[g], indexA, indexB, k.chroma);
                        for (int i = 0; i < n; i++) {
                            filtered += expect[at(k, d, e, true, i)] != p[i];
                            expect[at(k, d, e, true, i)] = (pixel)p[i];
                            expect[at(k, d, e, false, i)] = (pixel)q[i];
                        }
                    }
                pixel* pix = &plane[8 * kStride + 16];
                if (k.inter)
                    k.inter(pix, kStride, alpha, beta, tc);
                else
                    k.intra(pix, kStride, alpha, beta);
                ASSERT_EQ(plane, expect) << k.name << " indexA " << indexA << " indexB " << indexB;
            }
        EXPECT_GT(filtered, 100) << k.name << ": the lines must reach the filters";
    }
}

TEST(YatzDeblock, SmallAndSkippedGroups)
{
    // Luma tC0 0 with only one flat side: tc is 1, so p0/q0 move by 1 and
    // p1/q1 stay.
    const int beta = 8 << kShift, alpha = 40 << kShift;
    std::vector<pixel> plane(16 * kStride, 0);
    const int mid = 100 << kShift;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < kStride; x++)
            plane[y * kStride + x] = (pixel)(x < 16 ? mid : x < 18 ? mid + (20 << kShift) : mid + (20 << kShift) + beta);
    std::vector<pixel> before = plane;
    int8_t tc0[4] = { 0, 0, 0, 0 };
    yatz_deblock_h_luma_c(&plane[16], kStride, alpha, beta, tc0);
    for (int y = 0; y < 16; y++) {
        EXPECT_EQ(plane[y * kStride + 14], before[y * kStride + 14]);
        EXPECT_EQ(plane[y * kStride + 17], before[y * kStride + 17]);
        EXPECT_EQ(plane[y * kStride + 15] - before[y * kStride + 15], 1);
        EXPECT_EQ(plane[y * kStride + 16] - before[y * kStride + 16], -1);
    }
    // Chroma with a passed value of 0 (tC0 -1 plus 1): left alone.
    plane = before;
    int8_t zero[4] = { 0, 0, 0, 0 };
    yatz_deblock_h_chroma_c(&plane[16], kStride, alpha, beta, zero);
    yatz_deblock_v_chroma_c(&plane[8 * kStride + 16], kStride, alpha, beta, zero);
    EXPECT_EQ(plane, before);
    // alpha or beta 0: nothing changes, intra included.
    yatz_deblock_h_luma_intra_c(&plane[16], kStride, 0, beta);
    yatz_deblock_h_luma_intra_c(&plane[16], kStride, alpha, 0);
    EXPECT_EQ(plane, before);
    // A strong filter on a flat area leaves it unchanged.
    std::vector<pixel> flat(16 * kStride, (pixel)mid);
    std::vector<pixel> flatBefore = flat;
    yatz_deblock_h_luma_intra_c(&flat[16], kStride, alpha, beta);
    yatz_deblock_v_luma_intra_c(&flat[8 * kStride], kStride, alpha, beta);
    EXPECT_EQ(flat, flatBefore);
}

TEST(YatzDeblock, IntraLumaUsesTheWeakFormAtTheLimit)
{
    const int alpha = 40 << kShift, beta = 10 << kShift;
    const int limit = (alpha >> 2) + 2;
    for (int diff : { limit - 1, limit }) {
        std::vector<pixel> plane(16 * kStride);
        const int base = 200 << kShift;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < kStride; x++)
                plane[y * kStride + x] = (pixel)(x < 16 ? base : base + diff);
        yatz_deblock_h_luma_intra_c(&plane[16], kStride, alpha, beta);
        const bool strong = plane[13] != base; // p2 changes only in the strong form
        EXPECT_EQ(strong, diff < limit) << diff;
    }
}

// Strengths 0-2 from counts, references and vectors in the cache layout.
TEST(YatzDeblock, BoundaryStrengths)
{
    struct Case
    {
        int nnz;      // at the block, else 0
        int refDiff;  // list 0 reference of the neighbour differs
        int mvx, mvy; // list 0 vector difference
        int l1;       // list 1 vector x difference
        int mvyLimit, bframe, expect;
    };
    const Case cases[] = {
        { 0, 0, 0, 0, 0, 4, 0, 0 }, { 3, 0, 0, 0, 0, 4, 0, 2 },  { 0, 1, 0, 0, 0, 4, 0, 1 },
        { 0, 0, 3, 0, 0, 4, 0, 0 }, { 0, 0, 4, 0, 0, 4, 0, 1 },  { 0, 0, -4, 0, 0, 4, 0, 1 },
        { 0, 0, 0, 3, 0, 4, 0, 0 }, { 0, 0, 0, 2, 0, 2, 0, 1 },  { 0, 0, 0, 1, 0, 2, 0, 0 },
        { 0, 0, 0, 0, 4, 4, 0, 0 }, { 0, 0, 0, 0, 4, 4, 1, 1 },  { 0, 0, 0, 0, 3, 4, 1, 0 },
    };
    for (const Case& c : cases)
        for (int dir = 0; dir < 2; dir++) {
            uint8_t nnz[40] = {};
            int8_t ref[2][40] = {};
            int16_t mv[2][40][2] = {};
            uint8_t bs[2][8][4];
            memset(bs, 0xee, sizeof(bs));
            // Block 5 of the macroblock (column 1, row 1) against its neighbour.
            const int loc = 12 + 1 + 8, locn = dir ? loc - 8 : loc - 1;
            nnz[loc] = (uint8_t)c.nnz;
            ref[0][locn] = (int8_t)c.refDiff;
            mv[0][loc][0] = (int16_t)c.mvx;
            mv[0][loc][1] = (int16_t)c.mvy;
            mv[1][loc][0] = (int16_t)c.l1;
            yatz_deblock_strength_c(nnz, ref, mv, bs, c.mvyLimit, c.bframe);
            EXPECT_EQ(bs[dir][1][1], c.expect) << "dir " << dir << " case " << (&c - cases);
            for (int e = 4; e < 8; e++)
                for (int k = 0; k < 4; k++)
                    ASSERT_EQ(bs[dir][e][k], 0xee) << "edges 4-7 stay";
        }
    // An edge-0 neighbour is the adjacent macroblock's block in the cache.
    uint8_t nnz[40] = {};
    int8_t ref[2][40] = {};
    int16_t mv[2][40][2] = {};
    uint8_t bs[2][8][4];
    nnz[11] = 1; // left of block 0
    nnz[4 + 3] = 1; // above block 3
    yatz_deblock_strength_c(nnz, ref, mv, bs, 4, 0);
    EXPECT_EQ(bs[0][0][0], 2);
    EXPECT_EQ(bs[0][0][1], 0);
    EXPECT_EQ(bs[1][0][3], 2);
    EXPECT_EQ(bs[1][0][2], 0);
}

} // namespace

namespace {

// The internal edges of one macroblock in its reconstruction buffer against
// H.264 8.7 over random macroblock states: strengths (3 inside intra
// macroblocks, else coefficients, references and vectors), edge order, the
// 8x8 transform, 4:4:4 chroma with the chroma QP. The model filters every
// macroblock, so agreement also shows the skip of low QPs changes nothing.
TEST(YatzMacroblockDeblock, InternalEdgesMatchTheStandard)
{
    Random rng(61);
    const int qpOffset = YATZ_BIT_DEPTH == 8 ? 0 : 12;
    int skipped = 0, changed = 0;
    for (int round = 0; round < 400; round++) {
        std::unique_ptr<yatz_encoder> h(new yatz_encoder());
        yatz_deblock_init(0, &h->deblockf);
        h->sps->chroma_format_idc = rng.chance(50) ? 3 : 1;
        h->pps->chroma_qp_index_offset = rng.range(-12, 12);
        h->sh.i_alpha_c0_offset = 2 * rng.range(-6, 6);
        h->sh.i_beta_offset = 2 * rng.range(-6, 6);
        h->sh.i_type = rng.range(0, 2);
        uint8_t chroma[YATZ_QP_MAX + 1];
        for (int q = 0; q <= YATZ_QP_MAX; q++)
            chroma[q] = (uint8_t)std::min(std::max(q + h->pps->chroma_qp_index_offset, 0), YATZ_QP_MAX_CODED);
        h->chroma_qp_table = chroma;

        yatz_macroblock_state& mb = h->mb;
        const bool intra = rng.chance(25);
        mb.i_type = intra ? YATZ_I_4x4 : YATZ_P_L0;
        mb.i_partition = rng.chance(50) ? YATZ_D_16x16 : 0;
        mb.i_cbp_luma = rng.chance(50) ? rng.range(1, 15) : 0;
        mb.i_qp = rng.range(0, YATZ_QP_MAX_CODED);
        mb.b_transform_8x8 = rng.chance(30);
        mb.b_interlaced = rng.chance(20);
        yatz_macroblock_cache& c = mb.cache;
        const bool uniform = mb.i_partition == YATZ_D_16x16;
        const int ref0 = rng.range(0, 2), mvx = rng.range(-8, 8), mvy = rng.range(-8, 8);
        for (int i = 0; i < 40; i++) {
            c.non_zero_count[i] = (uint8_t)(mb.i_cbp_luma && rng.chance(30) ? rng.range(1, 16) : 0);
            for (int l = 0; l < 2; l++) {
                c.ref[l][i] = (int8_t)(uniform ? ref0 : rng.range(0, 1));
                c.mv[l][i][0] = (int16_t)(uniform ? mvx : mvx + rng.range(-5, 5));
                c.mv[l][i][1] = (int16_t)(uniform ? mvy : mvy + rng.range(-5, 5));
            }
        }
        uint8_t strengths[2][8][4] = {};
        c.deblock_strength = strengths;

        std::vector<pixel> planes(3 * 16 * YATZ_FDEC_STRIDE);
        const int top = h264::kMaxSample;
        const int base = rng.range(0, top), ripple = rng.range(1, 12) << (YATZ_BIT_DEPTH - 8);
        for (auto& s : planes)
            s = (pixel)h264::clip3(0, top, base + rng.range(-ripple, ripple));
        for (int p = 0; p < 3; p++)
            mb.pic.p_fdec[p] = &planes[p * 16 * YATZ_FDEC_STRIDE];
        std::vector<pixel> expect = planes;

        // The model: strengths of each 4x4 pair, then the edges in order.
        auto blockAt = [](int x, int y) { return 12 + (x >> 2) + 8 * (y >> 2); };
        auto strength = [&](int q, int p) {
            if (intra)
                return 3;
            if (c.non_zero_count[q] || c.non_zero_count[p])
                return 2;
            for (int l = 0; l < 1 + (h->sh.i_type == 1); l++)
                if (c.ref[l][q] != c.ref[l][p] || abs(c.mv[l][q][0] - c.mv[l][p][0]) >= 4 ||
                    abs(c.mv[l][q][1] - c.mv[l][p][1]) >= (mb.b_interlaced ? 2 : 4))
                    return 1;
            return 0;
        };
        const int nplanes = h->sps->chroma_format_idc == 3 ? 3 : 1;
        for (int dir = 0; dir < 2; dir++)
            for (int edge = 1; edge < 4; edge++) {
                if ((edge & 1) && mb.b_transform_8x8)
                    continue;
                for (int pl = 0; pl < nplanes; pl++) {
                    const int qp = (pl ? chroma[mb.i_qp] : mb.i_qp) - qpOffset;
                    const int indexA = h264::clip3(0, 51, qp + h->sh.i_alpha_c0_offset);
                    const int indexB = h264::clip3(0, 51, qp + h->sh.i_beta_offset);
                    pixel* s = &expect[pl * 16 * YATZ_FDEC_STRIDE];
                    for (int line = 0; line < 16; line++) {
                        int p[4], q[4];
                        auto sample = [&](int i) -> pixel& {
                            int across = i < 4 ? 4 * edge - 1 - i : 4 * edge + i - 4;
                            return dir ? s[across * YATZ_FDEC_STRIDE + line] : s[line * YATZ_FDEC_STRIDE + across];
                        };
                        for (int i = 0; i < 4; i++) {
                            p[i] = sample(i);
                            q[i] = sample(4 + i);
                        }
                        const int bx = dir ? line : 4 * edge, by = dir ? 4 * edge : line;
                        const int qb = blockAt(bx, by), pb = dir ? qb - 8 : qb - 1;
                        h264::filterLine(p, q, strength(qb, pb), indexA, indexB, false);
                        for (int i = 0; i < 4; i++) {
                            sample(i) = (pixel)p[i];
                            sample(4 + i) = (pixel)q[i];
                        }
                    }
                }
            }

        const std::vector<pixel> before = planes;
        yatz_macroblock_deblock(h.get());
        ASSERT_EQ(planes, expect) << "round " << round;
        skipped += planes == before;
        changed += planes != before;
    }
    EXPECT_GT(changed, 50);
    EXPECT_GT(skipped, 20);
}

} // namespace

namespace {

// The chroma slots the encoder open copies for the stream's chroma format.
void copyChromaSlots(yatz_deblock_functions& f, int format)
{
    if (format == 3) {
        f.deblock_chroma_mbaff = f.deblock_luma_mbaff;
        f.deblock_chroma_intra_mbaff = f.deblock_luma_intra_mbaff;
        return;
    }
    const bool c422 = format == 2;
    f.deblock_chroma[0] = c422 ? f.deblock_h_chroma_422 : f.deblock_h_chroma_420;
    f.deblock_chroma_intra[0] = c422 ? f.deblock_h_chroma_422_intra : f.deblock_h_chroma_420_intra;
    f.deblock_chroma_mbaff = c422 ? f.deblock_chroma_422_mbaff : f.deblock_chroma_420_mbaff;
    f.deblock_chroma_intra_mbaff = c422 ? f.deblock_chroma_422_intra_mbaff : f.deblock_chroma_420_intra_mbaff;
}

// H.264 chroma QP of a luma QP and offset, in this build's QP scale.
int chromaQpOf(int q, int offset)
{
    static const int high[22] = { 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                  36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39 };
    const int bd = YATZ_BIT_DEPTH == 8 ? 0 : 12;
    const int qpi = std::min(std::max(q - bd + offset, -bd), 51);
    return (qpi < 30 ? qpi : high[qpi - 30]) + bd;
}

// A row-deblocking context of chroma format `format` and mbw x mbh
// macroblocks, with random filter offsets, chroma QP offset and slice-edge
// mode; `chroma` receives its chroma QP table.
std::unique_ptr<yatz_encoder> randomRowContext(Random& rng, int format, bool mbaff, int mbw, int mbh, uint8_t* chroma)
{
    std::unique_ptr<yatz_encoder> h(new yatz_encoder());
    yatz_mc_init(0, &h->mc, 0);
    h->mc.prefetch_fenc = format == 2 ? h->mc.prefetch_fenc_422 : h->mc.prefetch_fenc_420; // as the open sets it
    yatz_deblock_init(0, &h->deblockf);
    copyChromaSlots(h->deblockf, format);
    h->sps->chroma_format_idc = format;
    h->pps->chroma_qp_index_offset = rng.range(-12, 12);
    h->sh.i_alpha_c0_offset = 2 * rng.range(-6, 6);
    h->sh.i_beta_offset = 2 * rng.range(-6, 6);
    h->sh.i_disable_deblocking_filter_idc = rng.chance(50) ? 2 : 0;
    h->sh.b_mbaff = mbaff;
    h->param.b_interlaced = mbaff;
    for (int q = 0; q <= YATZ_QP_MAX; q++)
        chroma[q] = (uint8_t)chromaQpOf(q, h->pps->chroma_qp_index_offset);
    h->chroma_qp_table = chroma;
    yatz_macroblock_state& mb = h->mb;
    mb.i_mb_width = mb.i_mb_stride = mbw;
    mb.i_mb_height = mbh;
    mb.chroma_v_shift = format == 1;
    return h;
}

// The reconstructed planes of mbw x mbh macroblocks, a random level with
// small ripples and some steps: luma, and the interleaved Cb/Cr plane or
// two 4:4:4 planes, all of stride width.
struct RandomPlanes
{
    RandomPlanes(Random& rng, int format, int mbw, int mbh) : width(16 * mbw), frame(new yatz_frame())
    {
        const int rows = 16 * mbh, chroma_rows = format == 1 ? rows / 2 : rows;
        const int top = h264::kMaxSample;
        luma.resize(width * rows);
        c1.resize(width * chroma_rows);
        c2.resize(format == 3 ? width * chroma_rows : 1);
        const int base = rng.range(0, top), ripple = rng.range(1, 10) << (YATZ_BIT_DEPTH - 8);
        for (auto* plane : { &luma, &c1, &c2 })
            for (auto& s : *plane)
                s = (pixel)h264::clip3(0, top, base + rng.range(-ripple, ripple) + (rng.chance(3) ? 4 * ripple : 0));
        frame->plane[0] = luma.data();
        frame->plane[1] = c1.data();
        frame->plane[2] = format == 3 ? c2.data() : c1.data();
        frame->i_stride[0] = frame->i_stride[1] = frame->i_stride[2] = width;
    }

    int width;
    std::vector<pixel> luma, c1, c2;
    std::unique_ptr<yatz_frame> frame;
};

// The whole-frame macroblock arrays the row deblocker reads.
struct RowStates
{
    explicit RowStates(int count)
        : type(count), qp(count), t8(count), part(count), fieldf(count), cbp(count), slice(count), strengths(count * 64)
    {
    }
    // A random intra or inter macroblock i: partition, coded pattern, QP and
    // transform size; true when intra.
    bool randomMb(Random& rng, int i)
    {
        const bool intra = rng.chance(25);
        type[i] = (int8_t)(intra ? YATZ_I_16x16 : YATZ_P_L0);
        part[i] = (uint8_t)(rng.chance(50) ? YATZ_D_16x16 : 0);
        cbp[i] = (int16_t)(rng.chance(50) ? rng.range(1, 47) : 0);
        qp[i] = (int8_t)rng.range(0, YATZ_QP_MAX_CODED);
        t8[i] = (int8_t)rng.chance(30);
        return intra;
    }
    void attach(yatz_encoder& h)
    {
        yatz_macroblock_state& mb = h.mb;
        mb.type = type.data();
        mb.partition = part.data();
        mb.cbp = cbp.data();
        mb.qp = qp.data();
        mb.mb_transform_size = t8.data();
        mb.field = fieldf.data();
        mb.slice_table = slice.data();
        h.deblock_strength[0] = h.deblock_strength[1] = (uint8_t(*)[2][8][4])strengths.data();
    }

    std::vector<int8_t> type, qp, t8;
    std::vector<uint8_t> part, fieldf;
    std::vector<int16_t> cbp;
    std::vector<uint32_t> slice;
    std::vector<uint8_t> strengths;
};

// Deblocks the frame row by row (pair row by pair row in MBAFF): with sliced
// threads one store holds the frame's strengths; otherwise two row stores
// by row parity, filled here as the macroblock encoder would.
void deblockRows(yatz_encoder& h, const std::vector<uint8_t>& strengths, bool mbaff)
{
    const int mbw = h.mb.i_mb_width;
    std::vector<uint8_t> rows(2 * mbw * 64);
    for (int y = 0; y < h.mb.i_mb_height; y += mbaff ? 2 : 1) {
        if (!h.param.b_sliced_threads) {
            for (int r = 0; r < (mbaff ? 2 : 1); r++)
                memcpy(&rows[((y + r) & 1) * mbw * 64], &strengths[(y + r) * mbw * 64], mbw * 64);
            for (int r = 0; r < 2; r++)
                h.deblock_strength[r] = (uint8_t(*)[2][8][4])&rows[r * mbw * 64];
        }
        yatz_frame_deblock_row(&h, y);
    }
}

// Frames of frame macroblocks with random states (types, QPs, coded
// patterns, transform sizes, strengths, slices, chroma offsets, caller
// info) deblocked row by row (pair row by pair row in MBAFF) against H.264
// 8.7: per macroblock in decoding order the vertical edges, then the
// horizontal ones, with the averaged edge QPs, bS 4 on intra macroblock
// edges and the chroma geometry of each format.
TEST(YatzFrameDeblock, RowsMatchTheStandardOnFrameMacroblocks)
{
    Random rng(71);
    const int qpOffset = YATZ_BIT_DEPTH == 8 ? 0 : 12;
    for (int round = 0; round < 36; round++) {
        const int format = 1 + round % 3;
        // Every fourth frame is an MBAFF frame of frame pairs: the same edges,
        // visited pair by pair.
        const bool mbaff = round % 4 == 3;
        const int mbw = rng.range(1, 4), mbh = mbaff ? 2 * rng.range(1, 2) : rng.range(1, 3), count = mbw * mbh;
        uint8_t chroma[YATZ_QP_MAX + 1];
        std::unique_ptr<yatz_encoder> h = randomRowContext(rng, format, mbaff, mbw, mbh, chroma);
        RowStates st(count);
        std::vector<int8_t>&type = st.type, &qp = st.qp, &t8 = st.t8;
        std::vector<uint8_t>&part = st.part, &strengths = st.strengths;
        std::vector<int16_t>& cbp = st.cbp;
        std::vector<uint32_t>& slice = st.slice;
        std::vector<uint8_t> info(count), effqp(count);
        int sliceNo = 0;
        for (int i = 0; i < count; i++) {
            const bool intra = st.randomMb(rng, i);
            sliceNo += rng.chance(15);
            slice[i] = (uint32_t)sliceNo;
            info[i] = (uint8_t)rng.chance(50);
            effqp[i] = (uint8_t)qp[i];
            const bool flat = part[i] == YATZ_D_16x16 && !cbp[i] && !intra;
            for (int k = 0; k < 64; k++) {
                const int e = (k >> 2) & 7;
                strengths[64 * i + k] = (uint8_t)(e >= 4 ? 0 : intra && e ? 3 : flat && e ? 0 : rng.range(0, 2));
            }
        }
        st.attach(*h);
        const std::vector<uint8_t> stored = strengths;

        RandomPlanes planes(rng, format, mbw, mbh);
        std::vector<pixel>&luma = planes.luma, &c1 = planes.c1, &c2 = planes.c2;
        const int W = planes.width, cw = W, ch = format == 1 ? 8 * mbh : 16 * mbh; // chroma row samples, rows
        planes.frame->mb_info = info.data();
        planes.frame->effective_qp = effqp.data();
        h->fdec = planes.frame.get();
        std::vector<pixel> eL = luma, e1 = c1, e2 = c2;
        std::vector<uint8_t> eEff = effqp;

        // The model.
        auto filterEdge = [&](std::vector<pixel>& s, int stride, int ncomp, int x0, int y0, bool vertical, int n,
                              int lineStep, auto bsOf, int qav, bool chromaStyle) {
            const int indexA = h264::clip3(0, 51, qav + h->sh.i_alpha_c0_offset);
            const int indexB = h264::clip3(0, 51, qav + h->sh.i_beta_offset);
            for (int line = 0; line < n; line++)
                for (int e = 0; e < ncomp; e++) {
                    auto at = [&](int i) -> pixel& {
                        const int across = i < 4 ? -1 - i : i - 4;
                        return vertical ? s[(y0 + line) * stride + x0 + across * ncomp + e]
                                        : s[(y0 + across) * stride + x0 + line * lineStep + e];
                    };
                    int p[4], q[4];
                    const int depth = chromaStyle ? 2 : 4;
                    for (int i = 0; i < 4; i++) {
                        p[i] = i < depth ? at(i) : 0;
                        q[i] = i < depth ? at(4 + i) : 0;
                    }
                    h264::filterLine(p, q, bsOf(line), indexA, indexB, chromaStyle);
                    for (int i = 0; i < depth; i++) {
                        at(i) = (pixel)p[i];
                        at(4 + i) = (pixel)q[i];
                    }
                }
        };
        std::vector<std::pair<int, int>> order; // (x, y) in decoding order
        for (int y = 0; y < mbh; y += mbaff ? 2 : 1)
            for (int x = 0; x < mbw; x++)
                for (int r = 0; r < (mbaff ? 2 : 1); r++)
                    order.push_back({ x, y + r });
        for (auto [x, y] : order)
            {
                const int i = y * mbw + x;
                const uint8_t* bs = &stored[64 * i];
                const bool intra = yatz_is_intra(type[i]);
                for (int dir = 0; dir < 2; dir++) {
                    const int n = dir ? i - mbw : i - 1;
                    const bool exists = (dir ? y > 0 : x > 0) &&
                                        (h->sh.i_disable_deblocking_filter_idc != 2 || slice[n] == slice[i]);
                    for (int edge = 0; edge < 4; edge++) {
                        if (edge == 0 && !exists)
                            continue;
                        const bool mbEdgeIntra = edge == 0 && (intra || yatz_is_intra(type[n]));
                        if (edge == 0 && info[i] + info[n] && (bs[32 * dir] | bs[32 * dir + 1] | bs[32 * dir + 2] | bs[32 * dir + 3])) {
                            for (int m : { i, n })
                                if (info[m] & 1)
                                    eEff[m] = 255;
                        }
                        auto strength = [&](int k) { return mbEdgeIntra ? 4 : (int)bs[32 * dir + 4 * edge + k]; };
                        const int qy = qp[i] - qpOffset, qn = edge ? qy : qp[n] - qpOffset;
                        const int qc = chroma[qp[i]] - qpOffset, qcn = edge ? qc : chroma[qp[n]] - qpOffset;
                        const int qav = (qy + qn + 1) >> 1, qcav = (qc + qcn + 1) >> 1;
                        const bool lumaEdge = !((edge & 1) && t8[i]);
                        const int lx = 16 * x + (dir ? 0 : 4 * edge), ly = 16 * y + (dir ? 4 * edge : 0);
                        if (lumaEdge) {
                            filterEdge(eL, W, 1, lx, ly, !dir, 16, 1, [&](int line) { return strength(line / 4); }, qav, false);
                            if (format == 3) {
                                filterEdge(e1, cw, 1, lx, ly, !dir, 16, 1, [&](int line) { return strength(line / 4); }, qcav, false);
                                filterEdge(e2, cw, 1, lx, ly, !dir, 16, 1, [&](int line) { return strength(line / 4); }, qcav, false);
                            }
                        }
                        if (format != 3) {
                            // Chroma edges: at chroma column 4e/2 (pairs) and row 2e (4:2:0) or 4e (4:2:2).
                            const bool chromaEdge = dir == 0 ? !(edge & 1) : (format == 2 || !(edge & 1));
                            if (!chromaEdge)
                                continue;
                            const int cx = 16 * x + (dir ? 0 : 4 * edge); // bytes
                            const int cy = ch / mbh * y + (dir ? (format == 1 ? 2 * edge : 4 * edge) : 0);
                            if (dir == 0)
                                filterEdge(e1, cw, 2, cx, cy, true, ch / mbh, 2,
                                           [&](int line) { return strength(format == 1 ? line / 2 : line / 4); }, qcav, true);
                            else
                                filterEdge(e1, cw, 2, cx, cy, false, 8, 2, [&](int line) { return strength(line / 2); }, qcav, true);
                        }
                    }
                }
            }

        h->param.b_sliced_threads = round % 2;
        deblockRows(*h, strengths, mbaff);
        ASSERT_EQ(luma, eL) << "round " << round << " format " << format;
        ASSERT_EQ(c1, e1) << "round " << round << " format " << format;
        ASSERT_EQ(c2, e2) << "round " << round;
        ASSERT_EQ(effqp, eEff) << "round " << round;
    }
}

// MBAFF frames with random frame and field pairs deblocked pair row by pair
// row against H.264 8.7 with MbaffFrameFlag 1. The model works on picture
// rows: each macroblock line is the frame row it lies on (every other row
// for a field macroblock), and the macroblock holding a p0 sample is found
// from its position. Vertical macroblock edges take bS 4 next to intra
// macroblocks; horizontal ones only between two frame macroblocks (else 3).
// A frame macroblock under a field pair has its top edge filtered once per
// field at field spacing. Strengths below 3 are the stored ones: on a mixed
// left edge one set per half (the lines facing one left neighbour), on a
// frame-under-field top edge one set per field.
TEST(YatzFrameDeblock, MbaffRowsWithFieldPairsMatchTheStandard)
{
    Random rng(73);
    const int qpOffset = YATZ_BIT_DEPTH == 8 ? 0 : 12;
    int mixedLeft = 0, mixedTop = 0;
    for (int round = 0; round < 48; round++) {
        const int format = 1 + round % 3;
        const int mbw = rng.range(1, 4), mbh = 2 * rng.range(1, 3), count = mbw * mbh;
        uint8_t chroma[YATZ_QP_MAX + 1];
        std::unique_ptr<yatz_encoder> h = randomRowContext(rng, format, true, mbw, mbh, chroma);
        RowStates st(count);
        std::vector<int8_t>&type = st.type, &qp = st.qp, &t8 = st.t8;
        std::vector<uint8_t>&part = st.part, &fieldf = st.fieldf, &strengths = st.strengths;
        std::vector<int16_t>& cbp = st.cbp;
        std::vector<uint32_t>& slice = st.slice;
        int sliceNo = 0;
        for (int y = 0; y < mbh; y += 2)
            for (int x = 0; x < mbw; x++) {
                sliceNo += rng.chance(15);
                const uint8_t fld = (uint8_t)rng.chance(50);
                for (int r = 0; r < 2; r++) {
                    const int i = (y + r) * mbw + x;
                    fieldf[i] = fld;
                    slice[i] = (uint32_t)sliceNo;
                }
            }
        for (int i = 0; i < count; i++) {
            const bool intra = st.randomMb(rng, i);
            const bool flat = part[i] == YATZ_D_16x16 && !cbp[i] && !intra;
            // An edge between a field and a frame macroblock has bS 1 at
            // least (8.7.2.1, mixedModeEdgeFlag).
            const int x = i % mbw, y = i / mbw;
            const bool mixedL = x > 0 && fieldf[i - 1] != fieldf[i];
            const bool mixedT = y > 1 && (fieldf[i] || !(y & 1)) && fieldf[((y & ~1) - 1) * mbw + x] != fieldf[i];
            for (int k = 0; k < 64; k++) {
                const int e = (k >> 2) & 7;
                const bool internal = e >= 1 && e <= 3;
                const bool mixed = (e == 0 || e == 4) && (k < 32 ? mixedL : mixedT);
                strengths[64 * i + k] =
                    (uint8_t)(intra && internal ? 3 : flat && internal ? 0 : rng.range(mixed ? 1 : 0, 2));
            }
        }
        st.attach(*h);
        const std::vector<uint8_t> stored = strengths;

        const int hc = format == 1 ? 8 : 16;
        RandomPlanes picture(rng, format, mbw, mbh);
        std::vector<pixel>&luma = picture.luma, &c1 = picture.c1, &c2 = picture.c2;
        const int W = picture.width;
        h->fdec = picture.frame.get();
        std::vector<pixel> eL = luma, e1 = c1, e2 = c2;

        // One plane of the model: hh lines per macroblock, ncomp interleaved
        // components, chroma-style filtering for 4:2:0/4:2:2 chroma.
        struct Plane
        {
            std::vector<pixel>* s;
            int hh, ncomp;
            bool chromaStyle, chromaQp;
        };
        std::vector<Plane> planes = { { &eL, 16, 1, false, false } };
        if (format == 3) {
            planes.push_back({ &e1, 16, 1, false, true });
            planes.push_back({ &e2, 16, 1, false, true });
        } else
            planes.push_back({ &e1, hc, 2, true, true });
        auto lineRow = [&](int x, int y, int hh, int k) {
            const int pairTop = 2 * hh * (y / 2);
            return fieldf[y * mbw + x] ? pairTop + (y & 1) + 2 * k : pairTop + hh * (y & 1) + k;
        };
        auto mbAtRow = [&](int x, int hh, int r) {
            const int py = 2 * (r / (2 * hh)), within = r % (2 * hh);
            return (fieldf[py * mbw + x] ? py + (within & 1) : py + within / hh) * mbw + x;
        };
        auto qpOf = [&](int i, bool c) { return (c ? chroma[qp[i]] : qp[i]) - qpOffset; };
        auto filter = [&](const Plane& pl, int qav, int bS, auto&& at) {
            const int indexA = h264::clip3(0, 51, qav + h->sh.i_alpha_c0_offset);
            const int indexB = h264::clip3(0, 51, qav + h->sh.i_beta_offset);
            const int depth = pl.chromaStyle ? 2 : 4;
            int p[4] = {}, q[4] = {};
            for (int i = 0; i < depth; i++) {
                p[i] = at(i);
                q[i] = at(4 + i);
            }
            h264::filterLine(p, q, bS, indexA, indexB, pl.chromaStyle);
            for (int i = 0; i < depth; i++) {
                at(i) = (pixel)p[i];
                at(4 + i) = (pixel)q[i];
            }
        };
        const bool sliceEdges = h->sh.i_disable_deblocking_filter_idc == 2;
        for (int py = 0; py < mbh; py += 2)
            for (int x = 0; x < mbw; x++)
                for (int y = py; y < py + 2; y++) {
                    const int i = y * mbw + x;
                    const uint8_t* bs = &stored[64 * i];
                    const bool fld = fieldf[i];
                    for (const Plane& pl : planes) {
                        std::vector<pixel>& s = *pl.s;
                        const int hh = pl.hh, cols = 16 / pl.ncomp;
                        // Vertical edges, then horizontal ones.
                        for (int e = 0; e < 4; e++) {
                            if (pl.chromaStyle ? (e & 1) : ((e & 1) && t8[i]))
                                continue;
                            const int x0 = 16 * x + (pl.chromaStyle ? 2 * e * 2 : 4 * e);
                            for (int k = 0; k < hh; k++) {
                                const int r = lineRow(x, y, hh, k);
                                int n = i, bS = bs[4 * e + k * 4 / hh];
                                if (e == 0) {
                                    if (x == 0)
                                        break;
                                    n = mbAtRow(x - 1, hh, r);
                                    if (sliceEdges && slice[n] != slice[i])
                                        break;
                                    const int half = hh / 2;
                                    const bool mixed = fieldf[n] != fld;
                                    mixedLeft += mixed;
                                    const int hf = fld ? k / half : k & 1, j = fld ? k % half : k >> 1;
                                    bS = yatz_is_intra(type[i]) || yatz_is_intra(type[n]) ? 4
                                         : mixed ? bs[16 * hf + j * 4 / half]
                                                 : bs[k * 4 / hh];
                                }
                                const int qav = (qpOf(i, pl.chromaQp) + qpOf(n, pl.chromaQp) + 1) >> 1;
                                for (int c = 0; c < pl.ncomp; c++)
                                    filter(pl, qav, bS, [&](int a) -> pixel& {
                                        const int across = a < 4 ? -1 - a : a - 4;
                                        return s[r * W + x0 + across * pl.ncomp + c];
                                    });
                            }
                        }
                        for (int e = 0; e < 4; e++) {
                            if (pl.chromaStyle ? (format == 1 && (e & 1)) : ((e & 1) && t8[i]))
                                continue;
                            const int yE = pl.chromaStyle && format == 1 ? 2 * e : 4 * e;
                            for (int col = 0; col < cols; col++) {
                                const int g = pl.chromaStyle ? col / 2 : col / 4;
                                if (e > 0) {
                                    const int qav = qpOf(i, pl.chromaQp);
                                    for (int c = 0; c < pl.ncomp; c++)
                                        filter(pl, qav, bs[32 + 4 * e + g], [&](int a) -> pixel& {
                                            const int k = a < 4 ? yE - 1 - a : yE + a - 4;
                                            return s[lineRow(x, y, hh, k) * W + 16 * x + col * pl.ncomp + c];
                                        });
                                    continue;
                                }
                                const int q0 = lineRow(x, y, hh, 0);
                                // A frame macroblock under a field pair: once per field.
                                const bool underField = !fld && !(y & 1) && y > 0 && fieldf[i - mbw];
                                mixedTop += underField;
                                for (int pass = 0; pass < (underField ? 2 : 1); pass++) {
                                    const int step = fld || underField ? 2 : 1;
                                    const int qrow = q0 + pass, p0 = qrow - step;
                                    if (p0 < 0)
                                        break;
                                    const int n = mbAtRow(x, hh, p0);
                                    if (sliceEdges && slice[n] != slice[i])
                                        break;
                                    const bool intra = yatz_is_intra(type[i]) || yatz_is_intra(type[n]);
                                    const int bS = intra ? (!fld && !fieldf[n] ? 4 : 3) : bs[32 + 16 * pass + g];
                                    const int qav = (qpOf(i, pl.chromaQp) + qpOf(n, pl.chromaQp) + 1) >> 1;
                                    for (int c = 0; c < pl.ncomp; c++)
                                        filter(pl, qav, bS, [&](int a) -> pixel& {
                                            const int r = a < 4 ? qrow - step * (a + 1) : qrow + step * (a - 4);
                                            return s[r * W + 16 * x + col * pl.ncomp + c];
                                        });
                                }
                            }
                        }
                    }
                }

        h->param.b_sliced_threads = round % 2;
        deblockRows(*h, strengths, true);
        ASSERT_EQ(luma, eL) << "round " << round << " format " << format;
        ASSERT_EQ(c1, e1) << "round " << round << " format " << format;
        ASSERT_EQ(c2, e2) << "round " << round;
    }
    EXPECT_GT(mixedLeft, 100);
    EXPECT_GT(mixedTop, 20);
}

} // namespace
