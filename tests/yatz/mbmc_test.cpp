// Macroblock inter prediction against the H.264 sample process: every 4x4
// block predicted from its own reference and clipped vector by luma
// (8.4.2.2.1) and chroma (8.4.2.2.2, with the field offset of 8.4.1.4)
// interpolation of the full-sample reference, then weighted (8.4.2.3:
// explicit in P, default or implicit for bi-prediction).
#include "tests/yatz/support/mbfixture.h"
#include "tests/yatz/support/mcmodel.h"
#include "yatz/common/common.h"
#include "yatz/common/macroblock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace yatztest {
namespace {

// With the block at (16, 16), a vector clipped to 40 quarter samples moves it by at most 10 whole
// samples. The lowest read is then 16 - 10 - 2 = 4 once the six-tap filter's left reach is added,
// and the highest stays below row 48, so the 64x48 planes hold every sample needed.
const int OX = 16, OY = 16;   // the macroblock in the reference planes
const int kRange = 40;        // the vector clip range, quarter samples

// One reference picture: luma (and 4:4:4 chroma) planes with their
// half-sample planes, or the interleaved chroma plane.
struct RefPicture
{
    // 4:4:4 has three full planes, each with its own half-sample planes, and leaves chroma null,
    // which McScene tests. The other formats have luma plus one interleaved plane whose 64 samples
    // per row make 32 U/V pairs.
    RefPicture(McContext& ctx, int chroma_format, int v_shift)
    {
        for (int p = 0; p < (chroma_format == 3 ? 3 : 1); p++)
        {
            planes.emplace_back(new Plane(64, 48, Fill::Random));
            half.emplace_back(new HalfPlanes(ctx, *planes.back()));
        }
        if (chroma_format != 3)
            chroma.reset(new Plane(64, 48 >> v_shift, Fill::Random));
    }
    // Held by pointer so that each Plane keeps its address while the vector grows; the encoder's
    // reference pointers lead into this storage.
    std::vector<std::unique_ptr<Plane>>      planes;
    std::vector<std::unique_ptr<HalfPlanes>> half;
    std::unique_ptr<Plane>                   chroma;
};

struct McCase
{
    const char* what;
    // weightb turns on implicit bi-prediction weights. weighted draws explicit weights, which
    // expected() applies to list 0 prediction alone. field selects interlaced macroblocks and with
    // them the chroma parity offset.
    int         chroma_format, slice_type, field, weightb, weighted;
};

const McCase kMcCases[] = {
    {"P 4:2:0 weighted", 1, YATZ_SLICE_TYPE_P, 0, 0, 1},
    {"P 4:2:2", 2, YATZ_SLICE_TYPE_P, 0, 0, 0},
    {"P 4:4:4 weighted", 3, YATZ_SLICE_TYPE_P, 0, 0, 1},
    {"P 4:2:0 field macroblocks", 1, YATZ_SLICE_TYPE_P, 1, 0, 0},
    {"B 4:2:0 implicit", 1, YATZ_SLICE_TYPE_B, 0, 1, 0},
    {"B 4:2:2 default", 2, YATZ_SLICE_TYPE_B, 0, 0, 0},
    {"B 4:4:4 implicit", 3, YATZ_SLICE_TYPE_B, 0, 1, 0},
    {"B 4:2:0 field macroblocks", 1, YATZ_SLICE_TYPE_B, 1, 1, 0},
};

const uint8_t kLuma2Chroma[4][7] = {
    {0, 0, 0, 0, 0, 0, 0}, {3, 4, 5, 6, 8, 10, 11}, {2, 3, 7, 5, 6, 9, 10}, {0, 1, 2, 3, 4, 5, 6}};

class McScene
{
public:
    // Builds all that stays fixed for a scene: reference pictures, weights and macroblock row.
    // Only decide() changes between trials. The case is kept by reference, so it must outlive the
    // scene; the entries of kMcCases do.
    explicit McScene(const McCase& c) : ctx(32, 32, c.chroma_format), c_(c)
    {
        yatz_encoder& h = ctx.h;
        h.sh.i_type = c.slice_type;
        h.param.analyse.b_weightb = c.weightb;
        memcpy(h.luma2chroma_pixel, kLuma2Chroma[c.chroma_format], 7);
        h.mb.b_interlaced = c.field;
        // The parity of this row sets the sign of the chroma offset in field macroblocks, so it is
        // drawn at random; predict() reads it back.
        h.mb.i_mb_y = randomIn(0, 1);
        // The same limit in both directions, and the same constant that predict() clips with; the
        // two must stay equal.
        h.mb.mv_min[0] = h.mb.mv_min[1] = -kRange;
        h.mb.mv_max[0] = h.mb.mv_max[1] = kRange;
        yatz_macroblock_thread_init(&h);
        for (int l = 0; l < 2; l++)
            for (int i = 0; i < 2; i++)
            {
                refs_[l][i].reset(new RefPicture(ctx, c.chroma_format, h.mb.chroma_v_shift));
                RefPicture& r = *refs_[l][i];
                for (size_t p = 0; p < r.planes.size(); p++)
                {
                    h.mb.pic.i_stride[p] = r.planes[p]->stride;
                    // Four pointers per plane, each already moved to the macroblock at (16, 16),
                    // so a zero vector reads the block itself. 4:4:4 fills slots 0 to 11; the
                    // other formats fill 0 to 3 here and put chroma in slot 4 below.
                    for (int k = 0; k < 4; k++)
                        h.mb.pic.p_fref[l][i][4 * p + k] = r.half[p]->planes[k] + OY * r.planes[p]->stride + OX;
                }
                if (r.chroma)
                {
                    h.mb.pic.i_stride[1] = h.mb.pic.i_stride[2] = r.chroma->stride;
                    // OX is not halved because the plane is interleaved: 16 samples are 8 pairs,
                    // the chroma column of luma column 16. The row is halved only when chroma is
                    // vertically subsampled.
                    h.mb.pic.p_fref[l][i][4] = r.chroma->origin() + (OY >> h.mb.chroma_v_shift) * r.chroma->stride + OX;
                }
            }
        // Implicit weights from the distances: POC 8 between 6, 2 and 12, 10.
        for (int i = 0; i < 4; i++)
        {
            memset((void*)&pics_[i], 0, sizeof(pics_[i]));
            // Entries 0 and 1 become list 0, entries 2 and 3 list 1. For frame macroblocks POC 6
            // and 10 both lie 2 away from 8 and give the equal weight 32, while 6 and 12 lie 2 and
            // 4 away and give unequal weights, so both branches of expected() are reached.
            const int pocs[4] = {6, 2, 12, 10};
            pics_[i].i_poc = pocs[i];
            h.fref[i / 2][i % 2] = &pics_[i];
        }
        memset((void*)&cur_, 0, sizeof(cur_));
        cur_.i_poc = 8;
        h.fdec = &cur_;
        h.i_ref[0] = h.i_ref[1] = 2;
        // Runs after the POCs, the reference lists and their counts are in place, since the
        // weights are derived from them.
        yatz_macroblock_bipred_init(&h);
        h.mb.bipred_weight = h.mb.bipred_weight_buf[0][0];

        // Zeroing leaves weight_kernels null, which expected() takes to mean that the plane is not
        // weighted.
        memset((void*)h.sh.weight, 0, sizeof(h.sh.weight));
        if (c.weighted)
            for (int i = 0; i < 2; i++)
                for (int p = 0; p < 3; p++)
                    if (randomIn(0, 2))
                    {
                        // A draw of 0 skips the entry, so weighted and unweighted planes can meet
                        // in one scene.
                        yatz_weight& w = h.sh.weight[i][p];
                        w.log2_denom = randomIn(0, 7);
                        w.scale = randomIn(-20, 90);
                        w.offset = randomIn(-30, 30);
                        // Comes after the three fields are set, because the kernel choice is made
                        // for those values.
                        h.mc.weight_cache(&h, &w);
                    }
    }

    // A random decision of the macroblock in the cache.
    void decide(bool split = false)
    {
        yatz_macroblock_state& mb = ctx.h.mb;
        yatz_macroblock_cache& c = mb.cache;
        static const int parts[4] = {YATZ_D_16x16, YATZ_D_16x8, YATZ_D_8x16, YATZ_D_8x8};
        // split forces 8x8 partitioning, which the single-quadrant test needs in each trial.
        mb.i_partition = split ? YATZ_D_8x8 : parts[randomIn(0, 3)];
        // Clears the whole array, so list 1 of a P macroblock and slots outside the block hold no
        // reference left from an earlier trial.
        memset(c.ref, YATZ_REF_NA, sizeof(c.ref));
        // The rectangle is given in 4x4 block units, so fill(0, 0, 4, 4) covers the macroblock.
        auto fill = [&](int x, int y, int w, int hgt) {
            // One motion for the rectangle: P list 0; B list 0, list 1 or both.
            int kind = c_.slice_type == YATZ_SLICE_TYPE_B ? randomIn(0, 2) : 0;
            for (int l = 0; l < 2; l++)
            {
                int ref = YATZ_REF_NA;
                // kind 0 uses list 0, kind 1 uses list 1 and kind 2 both. A list left out gets a
                // negative reference, by which expected() knows to skip it.
                if (c_.slice_type == YATZ_SLICE_TYPE_B)
                    ref = (kind == 2 || kind == l) ? randomIn(0, 1) : YATZ_REF_UNUSED;
                else if (l == 0)
                    ref = randomIn(0, 1);
                // A plain draw reaches 30 and stays inside the limit of 40. Tripled, a draw of 20
                // becomes 60 and must be clipped to 40; without this the clipping would not be
                // exercised.
                const int big = randomIn(0, 5) == 0 ? 3 : 1; // now and then beyond the clip range
                const int mvx = randomIn(-30, 30) * big, mvy = randomIn(-30, 30) * big;
                for (int j = y; j < y + hgt; j++)
                    for (int i = x; i < x + w; i++)
                    {
                        c.ref[l][slotAt(i, j)] = (int8_t)ref;
                        c.mv[l][slotAt(i, j)][0] = (int16_t)mvx;
                        c.mv[l][slotAt(i, j)][1] = (int16_t)mvy;
                    }
            }
        };
        switch (mb.i_partition)
        {
        case YATZ_D_16x16: fill(0, 0, 4, 4); break;
        case YATZ_D_16x8:
            fill(0, 0, 4, 2);
            fill(0, 2, 4, 2);
            break;
        case YATZ_D_8x16:
            fill(0, 0, 2, 4);
            fill(2, 0, 2, 4);
            break;
        default:
            for (int k = 0; k < 4; k++)
            {
                // Quadrants run in raster order, so k = 3 gives x = 2, y = 2. check() uses the
                // same numbering.
                const int x = 2 * (k & 1), y = 2 * (k >> 1);
                // B quadrants are marked direct and fall through to a single fill. P draws one of
                // four sub-partitions, and a value matching none of the three tests below is
                // filled as a whole 8x8.
                const int sub = c_.slice_type == YATZ_SLICE_TYPE_B ? YATZ_D_DIRECT_8x8 : randomIn(0, 3);
                mb.i_sub_partition[k] = (uint8_t)sub;
                if (sub == YATZ_D_L0_8x4)
                {
                    fill(x, y, 2, 1);
                    fill(x, y + 1, 2, 1);
                }
                else if (sub == YATZ_D_L0_4x8)
                {
                    fill(x, y, 1, 2);
                    fill(x + 1, y, 1, 2);
                }
                else if (sub == YATZ_D_L0_4x4)
                    for (int b = 0; b < 4; b++)
                        fill(x + (b & 1), y + (b >> 1), 1, 1);
                else
                    fill(x, y, 2, 2);
            }
        }
    }

    // The prediction of plane p sample (sx, sy) of 4x4 block (bx, by) for one list.
    int predict(int l, int p, int bx, int by, int sx, int sy) const
    {
        const yatz_encoder& h = ctx.h;
        const int s = slotAt(bx, by);
        // Indexes refs_, so callers must first make sure that this list's reference is not
        // negative.
        const int i = h.mb.cache.ref[l][s];
        auto clipped = [](int v) { return v < -kRange ? -kRange : v > kRange ? kRange : v; };
        const int mvx = clipped(h.mb.cache.mv[l][s][0]), mvy = clipped(h.mb.cache.mv[l][s][1]);
        RefPicture& r = *refs_[l][i];
        if (p == 0 || c_.chroma_format == 3)
        {
            LumaModel m{*r.planes[p]};
            // The arithmetic shift rounds down and the mask keeps the phase positive: -5 gives
            // whole offset -2 and phase 3, since -8 + 3 = -5.
            return m.sample(OX + sx + (mvx >> 2), OY + sy + (mvy >> 2), mvx & 3, mvy & 3);
        }
        const int vs = h.mb.chroma_v_shift;
        // Opposite-parity fields (odd references) of 4:2:0 field macroblocks.
        int cy = vs ? mvy : 2 * mvy;
        // The offset of 2 eighths is a quarter chroma row, added in odd macroblock rows and
        // subtracted in even ones. It comes after the clipping, as the limit applies to the luma
        // vector.
        if (vs && c_.field && (i & 1))
            cy += (h.mb.i_mb_y & 1) ? 2 : -2;
        const int cx = mvx;
        // cy is in eighths of a chroma row. With full-height chroma the luma vector was doubled
        // for this: 5 becomes 10, which is one row and 2 eighths.
        const int px = OX / 2 + sx + (cx >> 3), py = (OY >> vs) + sy + (cy >> 3);
        const int xf = cx & 7, yf = cy & 7, comp = p - 1;
        Plane& cp = *r.chroma;
        auto S = [&](int x, int y) { return (int)cp.at(2 * x + comp, y); };
        // The four weights add up to 64, hence the rounding term 32 and the shift by 6.
        return ((8 - xf) * (8 - yf) * S(px, py) + xf * (8 - yf) * S(px + 1, py) + (8 - xf) * yf * S(px, py + 1) +
                xf * yf * S(px + 1, py + 1) + 32) >>
               6;
    }

    int expected(int p, int bx, int by, int sx, int sy) const
    {
        const yatz_encoder& h = ctx.h;
        const int s = slotAt(bx, by);
        const int r0 = h.mb.cache.ref[0][s], r1 = h.mb.cache.ref[1][s];
        // Two references mean bi-prediction, which takes its weights from bipred_weight and leaves
        // the explicit ones aside.
        if (r0 >= 0 && r1 >= 0)
        {
            const int a = predict(0, p, bx, by, sx, sy), b = predict(1, p, bx, by, sx, sy);
            const int w0 = h.mb.bipred_weight[r0][r1];
            // Equal weights reduce to the rounded average, the same value the general formula
            // gives, with no need to clip.
            if (w0 == 32)
                return (a + b + 1) >> 1;
            // The weights add up to 64. For example w0 = 43 with a = 100 and b = 40 gives (4300 +
            // 840 + 32) >> 6 = 80.
            return clip1((a * w0 + b * (64 - w0) + 32) >> 6);
        }
        const int l = r0 >= 0 ? 0 : 1;
        const int v = predict(l, p, bx, by, sx, sy);
        // The index falls back to 0 when only list 1 is used, to keep it in range; the entry is
        // then ignored because l is 1.
        const yatz_weight& w = h.sh.weight[r0 >= 0 ? r0 : 0][p];
        if (l == 0 && w.weight_kernels)
            return weightModel(v, w.log2_denom, w.scale, w.offset);
        return v;
    }

    // Compares the whole reconstruction buffer of quadrant k (all when -1).
    void check(int only_quadrant, const std::vector<pixel>& before) const
    {
        const yatz_encoder& h = ctx.h;
        const int vs = h.mb.chroma_v_shift, hs = h.mb.chroma_h_shift;
        for (int p = 0; p < 3; p++)
        {
            // A 4x4 luma block covers 2x2 chroma samples in 4:2:0 and 2x4 in 4:2:2; 4:4:4 chroma
            // is handled like luma.
            const int bw = p && c_.chroma_format != 3 ? 4 >> hs : 4, bh = p && c_.chroma_format != 3 ? 4 >> vs : 4;
            for (int by = 0; by < 4; by++)
                for (int bx = 0; bx < 4; bx++)
                {
                    const bool mine = only_quadrant < 0 || 2 * (by / 2) + bx / 2 == only_quadrant;
                    for (int j = 0; j < bh; j++)
                        for (int i = 0; i < bw; i++)
                        {
                            const int sx = bw * bx + i, sy = bh * by + j;
                            const pixel* buf = h.mb.pic.p_fdec[p];
                            // before is a copy from the start of fdec_buf, so the plane's own
                            // offset in that buffer has to be added.
                            const int at = (int)(buf - h.mb.pic.fdec_buf) + sx + 32 * sy;
                            // With -1 each block counts as its own, so before is not indexed and
                            // may be empty.
                            const int want = mine ? expected(p, bx, by, sx, sy) : before[at];
                            ASSERT_EQ(buf[sx + 32 * sy], want)
                                << "plane " << p << " block " << bx << "," << by << " sample " << sx << "," << sy;
                        }
                }
        }
    }

    MbContext ctx;

private:
    const McCase&               c_;
    std::unique_ptr<RefPicture> refs_[2][2];
    // The encoder holds raw pointers to these pictures and to cur_, so the scene must stay where
    // it was built.
    yatz_frame                  pics_[4];
    yatz_frame                  cur_;
};

TEST(MacroblockMc, EveryPartitionMatchesTheSampleProcess)
{
    for (const McCase& c : kMcCases)
    {
        SCOPED_TRACE(c.what);
        McScene scene(c);
        for (int trial = 0; trial < 40; trial++)
        {
            SCOPED_TRACE(trial);
            scene.decide();
            yatz_mb_mc(&scene.ctx.h);
            scene.check(-1, {});
            // A failed ASSERT in check() returns from check() alone, so the test has to stop
            // itself.
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(MacroblockMc, OneEightByEightBlockLeavesTheOthers)
{
    for (const McCase& c : kMcCases)
    {
        SCOPED_TRACE(c.what);
        McScene scene(c);
        yatz_encoder& h = scene.ctx.h;
        // Eight trials visit each quadrant twice.
        for (int trial = 0; trial < 8; trial++)
        {
            scene.decide(true);
            const int k = trial % 4;
            // Taken just before the call, so that a write outside quadrant k shows up as a
            // difference. It must reach as far as the last sample check() indexes.
            std::vector<pixel> before(h.mb.pic.fdec_buf, h.mb.pic.fdec_buf + 54 * 32);
            yatz_mb_mc_8x8(&h, k);
            scene.check(k, before);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

} // namespace
} // namespace yatztest
