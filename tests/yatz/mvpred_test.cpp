// Motion-vector prediction against models of the H.264 derivations, and the
// cache fillers.
#include "tests/yatz/support/mbfixture.h"
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/rectangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace yatztest {
namespace {

// ---------------------------------------------------------------------------
// A model of the neighbour derivation and luma vector prediction of H.264
// (8.4.1.3 with 8.4.1.3.1 and 6.4.11.7), over a scene of the current
// macroblock and its four neighbours, per list.

struct Mv
{
    int x = 0, y = 0;
    bool operator==(const Mv& o) const { return x == o.x && y == o.y; }
};
inline std::ostream& operator<<(std::ostream& os, const Mv& v)
{
    return os << "(" << v.x << "," << v.y << ")";
}

// One 4x4 block's motion for one list: ref -1 when intra or the list is not used.
struct Motion
{
    int ref = -1;
    Mv  mv;
};

struct Scene
{
    bool   avail_left, avail_top, avail_topleft, avail_topright;
    Motion left[2][4];   // right column of the left macroblock, rows 0..3
    Motion top[2][4];    // bottom row of the top macroblock
    Motion topleft[2];   // its bottom-right block
    Motion topright[2];  // its bottom-left block
    Motion own[2][4][4]; // [list][y][x] of the current macroblock
};

// A neighbouring block as the derivation finds it: whether it is available
// and its motion (ref -1, vector 0 when not available or not predicted).
struct Neighbour
{
    bool   available;
    Motion m;
};

// The block at (px, py) relative to the macroblock's top-left 4x4 block,
// seen from the partition whose first block is idx.
Neighbour neighbourAt(const Scene& s, int list, int px, int py, int idx)
{
    Neighbour n{false, Motion()};
    if (py < 0)
    {
        if (px < 0)
            n = {s.avail_topleft, s.topleft[list]};
        else if (px < 4)
            n = {s.avail_top, s.top[list][px]};
        else
            n = {s.avail_topright, s.topright[list]};
    }
    else if (px < 0)
        n = {s.avail_left, s.left[list][py]};
    else if (px < 4 && blockAt(px, py) < idx) // decoded already
        n = {true, s.own[list][py][px]};
    if (!n.available)
        n.m = Motion();
    return n;
}

int median(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// shape: 0 any, 1 16x8, 2 8x16; part: the partition number in the macroblock.
Mv modelPredict(const Scene& s, int list, int idx, int width, int ref, int shape, int part)
{
    const int x = 2 * ((idx >> 2) & 1) + (idx & 1), y = 2 * (idx >> 3) + ((idx >> 1) & 1);
    Neighbour a = neighbourAt(s, list, x - 1, y, idx);
    Neighbour b = neighbourAt(s, list, x, y - 1, idx);
    Neighbour c = neighbourAt(s, list, x + width, y - 1, idx);
    if (!c.available)
        c = neighbourAt(s, list, x - 1, y - 1, idx);
    if (shape == 1 && part == 0 && b.m.ref == ref)
        return b.m.mv;
    if (shape == 1 && part == 1 && a.m.ref == ref)
        return a.m.mv;
    if (shape == 2 && part == 0 && a.m.ref == ref)
        return a.m.mv;
    if (shape == 2 && part == 1 && c.m.ref == ref)
        return c.m.mv;
    if (!b.available && !c.available && a.available)
        b = c = a;
    const int matches = (a.m.ref == ref) + (b.m.ref == ref) + (c.m.ref == ref);
    if (matches == 1)
        return a.m.ref == ref ? a.m.mv : b.m.ref == ref ? b.m.mv : c.m.mv;
    return {median(a.m.mv.x, b.m.mv.x, c.m.mv.x), median(a.m.mv.y, b.m.mv.y, c.m.mv.y)};
}

Motion randomMotion()
{
    Motion m;
    m.ref = randomIn(-1, 2);
    if (m.ref >= 0)
        m.mv = {randomIn(-3, 3), randomIn(-3, 3)};
    return m;
}

Scene randomScene()
{
    Scene s;
    s.avail_left = randomIn(0, 3) != 0;
    s.avail_top = randomIn(0, 3) != 0;
    s.avail_topleft = randomIn(0, 3) != 0;
    s.avail_topright = randomIn(0, 3) != 0;
    for (int l = 0; l < 2; l++)
    {
        for (int i = 0; i < 4; i++)
        {
            s.left[l][i] = randomMotion();
            s.top[l][i] = randomMotion();
        }
        s.topleft[l] = randomMotion();
        s.topright[l] = randomMotion();
        for (auto& row : s.own[l])
            for (Motion& m : row)
                m = randomMotion();
    }
    return s;
}

// The cache as the load leaves it: references -2 everywhere first (the
// per-frame reset), neighbour slots loaded or marked unavailable, the
// top-right vector of an absent neighbour not written, the macroblock's own
// slots holding the blocks analysis has filled (and leftovers elsewhere).
void loadScene(yatz_encoder& h, const Scene& s)
{
    yatz_macroblock_cache& c = h.mb.cache;
    memset(c.ref, YATZ_REF_NA, sizeof(c.ref));
    for (int l = 0; l < 2; l++)
    {
        for (auto& mv : c.mv[l])
        {
            mv[0] = (int16_t)randomIn(-500, 500);
            mv[1] = (int16_t)randomIn(-500, 500);
        }
        auto put = [&](int slot, bool avail, const Motion& m, bool write_absent_mv = true) {
            c.ref[l][slot] = (int8_t)(avail ? m.ref : YATZ_REF_NA);
            if (avail || write_absent_mv)
            {
                c.mv[l][slot][0] = (int16_t)(avail ? m.mv.x : 0);
                c.mv[l][slot][1] = (int16_t)(avail ? m.mv.y : 0);
            }
        };
        put(slotAt(-1, -1), s.avail_topleft, s.topleft[l]);
        for (int x = 0; x < 4; x++)
            put(slotAt(x, -1), s.avail_top, s.top[l][x]);
        put(slotAt(4, -1), s.avail_topright, s.topright[l], false);
        for (int y = 0; y < 4; y++)
            put(slotAt(-1, y), s.avail_left, s.left[l][y]);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                put(slotAt(x, y), true, s.own[l][y][x]);
    }
}

struct PartitionShape
{
    int partition; // macroblock partition code
    int idx, width, shape, part;
};

// Every partition and sub-partition position of a macroblock.
std::vector<PartitionShape> allPartitions()
{
    std::vector<PartitionShape> v = {
        {YATZ_D_16x16, 0, 4, 0, 0}, {YATZ_D_16x8, 0, 4, 1, 0}, {YATZ_D_16x8, 8, 4, 1, 1},
        {YATZ_D_8x16, 0, 2, 2, 0},  {YATZ_D_8x16, 4, 2, 2, 1},
    };
    for (int q = 0; q < 4; q++)
    {
        v.push_back({YATZ_D_8x8, 4 * q, 2, 0, q});     // 8x8
        v.push_back({YATZ_D_8x8, 4 * q + 2, 2, 0, q}); // lower 8x4
        v.push_back({YATZ_D_8x8, 4 * q + 1, 1, 0, q}); // right 4x8
        for (int k = 0; k < 4; k++)
            v.push_back({YATZ_D_8x8, 4 * q + k, 1, 0, q}); // 4x4
    }
    return v;
}

TEST(MvPrediction, PartitionPredictorsMatchTheModel)
{
    MbContext ctx;
    yatz_encoder& h = ctx.h;
    const std::vector<PartitionShape> shapes = allPartitions();
    for (int trial = 0; trial < 3000; trial++)
    {
        Scene s = randomScene();
        const PartitionShape& p = shapes[trial % shapes.size()];
        const int list = randomIn(0, 1);
        const int ref = randomIn(0, 2);
        const int x = 2 * ((p.idx >> 2) & 1) + (p.idx & 1), y = 2 * (p.idx >> 3) + ((p.idx >> 1) & 1);
        s.own[list][y][x].ref = ref;
        loadScene(h, s);
        h.mb.i_partition = p.partition;
        int16_t mvp[2];
        yatz_mb_predict_mv(&h, list, p.idx, p.width, mvp);
        const Mv want = modelPredict(s, list, p.idx, p.width, ref, p.shape, p.part);
        ASSERT_EQ(mvp[0], want.x) << "trial " << trial << " block " << p.idx << " width " << p.width;
        ASSERT_EQ(mvp[1], want.y) << "trial " << trial << " block " << p.idx << " width " << p.width;
    }
}

TEST(MvPrediction, WholeMacroblockAndSkipPredictorsMatchTheModel)
{
    MbContext ctx;
    yatz_encoder& h = ctx.h;
    for (int trial = 0; trial < 2000; trial++)
    {
        const Scene s = randomScene();
        loadScene(h, s);
        const int list = randomIn(0, 1), ref = randomIn(0, 2);
        int16_t mvp[2];
        yatz_mb_predict_mv_16x16(&h, list, ref, mvp);
        const Mv want = modelPredict(s, list, 0, 4, ref, 0, 0);
        ASSERT_EQ(mvp[0], want.x) << trial;
        ASSERT_EQ(mvp[1], want.y) << trial;

        // P_Skip: zero when A or B is absent or either is a zero vector on
        // reference 0, else the 16x16 predictor for reference 0.
        const Neighbour a = neighbourAt(s, 0, -1, 0, 0), b = neighbourAt(s, 0, 0, -1, 0);
        Mv skip;
        if (a.available && b.available && !(a.m.ref == 0 && a.m.mv == Mv()) && !(b.m.ref == 0 && b.m.mv == Mv()))
            skip = modelPredict(s, 0, 0, 4, 0, 0, 0);
        yatz_mb_predict_mv_pskip(&h, mvp);
        ASSERT_EQ(mvp[0], skip.x) << trial;
        ASSERT_EQ(mvp[1], skip.y) << trial;
    }
}

// MBAFF beside a pair coded the other way: blocks 2, 8 and 10 take the
// load's top-right stand-ins where the top-right is not coded yet.
TEST(MvPrediction, MbaffTopRightStandIns)
{
    MbContext ctx;
    yatz_encoder& h = ctx.h;
    yatz_macroblock_cache& c = h.mb.cache;
    uint8_t field[12] = {};
    h.mb.field = field;
    h.mb.i_mb_left_xy[0] = 0;
    h.sh.b_mbaff = 1;
    h.mb.i_partition = YATZ_D_8x8;
    const int blocks[3] = {2, 8, 10};
    for (int mixed = 0; mixed < 2; mixed++)
        for (int k = 0; k < 3; k++)
        {
            memset(c.ref, 0, sizeof(c.ref));
            memset(c.mv, 0, sizeof(c.mv));
            const int s8 = yatz_scan8[blocks[k]];
            c.ref[0][s8] = 1;                 // the partition's reference
            c.ref[0][s8 - 9] = 1;             // top-left on it too
            c.mv[0][s8 - 9][0] = 3;
            c.topright_ref[0][k] = 1;
            c.topright_mv[0][k][0] = 7;
            c.ref[0][s8 - 8 + 2] = YATZ_REF_NA;
            h.mb.b_interlaced = mixed;        // the left pair is frame-coded
            int16_t mv[2];
            yatz_mb_predict_mv(&h, 0, blocks[k], 2, mv);
            EXPECT_EQ(mv[0], mixed ? 7 : 3) << blocks[k];
        }
}

// Edge cases on hand-made caches.
TEST(MvPrediction, EdgeCases)
{
    MbContext ctx;
    yatz_encoder& h = ctx.h;
    yatz_macroblock_cache& c = h.mb.cache;
    auto reset = [&]() {
        memset(c.ref, YATZ_REF_NA, sizeof(c.ref));
        memset(c.mv, 0, sizeof(c.mv));
    };
    auto set = [&](int slot, int ref, int x, int y) {
        c.ref[0][slot] = (int8_t)ref;
        c.mv[0][slot][0] = (int16_t)x;
        c.mv[0][slot][1] = (int16_t)y;
    };
    int16_t mv[2];

    // Only the top-right shares the reference: its vector, whatever the others hold.
    reset();
    set(11, 1, 9, 9);
    set(4, 2, -7, 3);
    set(8, 0, 5, -6);
    yatz_mb_predict_mv_16x16(&h, 0, 0, mv);
    EXPECT_EQ(mv[0], 5);
    EXPECT_EQ(mv[1], -6);

    // First row of a slice: only the left is there.
    reset();
    set(11, 1, 4, -2);
    yatz_mb_predict_mv_16x16(&h, 0, 0, mv);
    EXPECT_EQ(mv[0], 4);
    EXPECT_EQ(mv[1], -2);

    // Lower 16x8 partition with the left on the same reference: no median.
    reset();
    h.mb.i_partition = YATZ_D_16x8;
    set(slotAt(0, 2), 1, 0, 0);
    set(slotAt(-1, 2), 1, 12, 13);
    set(slotAt(0, 1), 0, 1, 1);
    set(slotAt(-1, 1), 0, 1, 1);
    yatz_mb_predict_mv(&h, 0, 8, 4, mv);
    EXPECT_EQ(mv[0], 12);
    EXPECT_EQ(mv[1], 13);

    // P_Skip beside a left neighbour standing still on reference 0.
    reset();
    set(11, 0, 0, 0);
    set(4, 0, 8, 8);
    set(8, 0, 8, 8);
    yatz_mb_predict_mv_pskip(&h, mv);
    EXPECT_EQ(mv[0], 0);
    EXPECT_EQ(mv[1], 0);
    set(11, 0, 1, 0);
    yatz_mb_predict_mv_pskip(&h, mv);
    EXPECT_EQ(mv[0], 8);
    EXPECT_EQ(mv[1], 8);
    set(4, YATZ_REF_NA, 0, 0);
    yatz_mb_predict_mv_pskip(&h, mv);
    EXPECT_EQ(mv[0], 0);
}


// ---------------------------------------------------------------------------
// B direct against H.264 8.4.1.2.2 (spatial) and 8.4.1.2.3 (temporal), with
// direct_8x8_inference: each 8x8 quadrant takes the co-located corner block.

// The co-located picture (list 1, entry 0) over a 2 x 2 macroblock grid.
struct ColPicture
{
    int8_t  type[4];
    uint8_t partition[4];
    uint8_t field[4] = {};
    int8_t  ref[2][16];
    int16_t mv[2][64][2];
};

// Fills macroblock xy of the picture with a random partitioning: one
// motion per partition, as the saved arrays of a coded picture hold it.
void randomColocated(ColPicture& col, int xy)
{
    const int kinds[] = {YATZ_D_16x16, YATZ_D_16x8, YATZ_D_8x16, YATZ_D_8x8, -1};
    const int kind = kinds[randomIn(0, 4)];
    col.type[xy] = (int8_t)(kind < 0 ? YATZ_I_16x16 : YATZ_B_8x8);
    col.partition[xy] = (uint8_t)(kind < 0 ? YATZ_D_16x16 : kind);
    int8_t  refs[4][2];
    int16_t mvs[16][2][2];
    for (int q = 0; q < 4; q++)
    {
        refs[q][0] = (int8_t)randomIn(-1, 2);
        refs[q][1] = (int8_t)(refs[q][0] < 0 ? 0 : randomIn(-1, 0));
    }
    for (auto& b : mvs)
        for (auto& v : b)
        {
            v[0] = (int16_t)randomIn(-2, 2);
            v[1] = (int16_t)randomIn(-2, 2);
        }
    const int mbx = xy % 2, mby = xy / 2;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
        {
            // The partition holding (x, y) and its first block.
            int q = 2 * (y / 2) + x / 2;
            int b = y * 4 + x;
            if (kind == YATZ_D_16x16 || kind < 0)
                q = 0, b = 0;
            else if (kind == YATZ_D_16x8)
                q = 2 * (y / 2), b = 8 * (y / 2);
            else if (kind == YATZ_D_8x16)
                q = x / 2, b = 2 * (x / 2);
            const int b8 = 2 * mbx + x / 2 + (2 * mby + y / 2) * 4;
            const int b4 = 4 * mbx + x + (4 * mby + y) * 8;
            for (int l = 0; l < 2; l++)
            {
                const bool used = kind >= 0 && refs[q][l] >= 0;
                col.ref[l][b8] = (int8_t)(kind < 0 ? -1 : refs[q][l]);
                col.mv[l][b4][0] = used ? mvs[b][l][0] : 0;
                col.mv[l][b4][1] = used ? mvs[b][l][1] : 0;
            }
        }
}


class DirectContext : public MbContext
{
public:
    DirectContext() : MbContext(32, 32)
    {
        h.param.analyse.i_direct = YATZ_DIRECT_PRED_AUTO;
        h.param.i_threads = 1;
        h.mb.i_b8_stride = 4;
        h.mb.i_b4_stride = 8;
        h.sh.i_type = YATZ_SLICE_TYPE_B;
        for (auto& f : frames_)
            memset((void*)&f, 0, sizeof(f));
        // The current picture at POC 8 between list 0 (POC 6, 2, 4) and
        // list 1 (POC 12); the co-located picture refers to POC 2, 4, 6.
        const int pocs0[3] = {6, 2, 4};
        for (int i = 0; i < 3; i++)
        {
            frames_[1 + i].i_poc = pocs0[i];
            h.fref[0][i] = &frames_[1 + i];
        }
        yatz_frame* l1 = &frames_[4];
        l1->i_poc = 12;
        l1->i_ref[0] = 3;
        l1->ref_poc[0][0] = 2;
        l1->ref_poc[0][1] = 4;
        l1->ref_poc[0][2] = 6;
        l1->mb_type = col.type;
        l1->mb_partition = col.partition;
        l1->field = col.field;
        for (int l = 0; l < 2; l++)
        {
            l1->ref[l] = col.ref[l];
            l1->mv[l] = col.mv[l];
        }
        h.fref[1][0] = l1;
        h.i_ref[0] = 3;
        h.i_ref[1] = 1;
        frames_[0].i_poc = 8;
        h.fdec = &frames_[0];
        static int8_t types[4];
        frames_[0].mb_type = types;
        yatz_macroblock_slice_init(&h);
        yatz_macroblock_bipred_init(&h);
        h.mb.dist_scale_factor = h.mb.dist_scale_factor_buf[0][0];
        h.mb.bipred_weight = h.mb.bipred_weight_buf[0][0];
    }
    void at(int xy)
    {
        h.mb.i_mb_xy = xy;
        h.mb.i_mb_x = xy % 2;
        h.mb.i_mb_y = xy / 2;
    }
    int poc0(int i) const { return h.fref[0][i]->i_poc; }
    int colRefPoc(int i) const { return frames_[4].ref_poc[0][i]; }

    ColPicture col;

private:
    yatz_frame frames_[5];
};

// The co-located data of 4x4 block (cx, cy).
struct ColBlock
{
    bool intra;
    int  ref[2];
    Mv   mv[2];
};
ColBlock colBlockAt(const ColPicture& col, int xy, int cx, int cy)
{
    const int mbx = xy % 2, mby = xy / 2;
    const int b8 = 2 * mbx + cx / 2 + (2 * mby + cy / 2) * 4;
    const int b4 = 4 * mbx + cx + (4 * mby + cy) * 8;
    ColBlock c;
    c.intra = yatz_is_intra(col.type[xy]);
    for (int l = 0; l < 2; l++)
    {
        c.ref[l] = col.ref[l][b8];
        c.mv[l] = {col.mv[l][b4][0], col.mv[l][b4][1]};
    }
    return c;
}

// ... of 4x4 block (x, y): its quadrant's corner.
ColBlock colAt(const ColPicture& col, int xy, int x, int y)
{
    return colBlockAt(col, xy, x < 2 ? 0 : 3, y < 2 ? 0 : 3);
}

int minPositive(int a, int b)
{
    return a >= 0 && b >= 0 ? std::min(a, b) : std::max(a, b);
}

int clip3(int lo, int hi, int v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Spatial direct references (8.4.1.2.2): per list the smallest
// non-negative one of A, B and C (D without C); true when neither list has
// one, both then 0.
bool spatialReferences(const Scene& s, int ref[2])
{
    for (int l = 0; l < 2; l++)
    {
        const Neighbour a = neighbourAt(s, l, -1, 0, 0), b = neighbourAt(s, l, 0, -1, 0);
        Neighbour c = neighbourAt(s, l, 4, -1, 0);
        if (!c.available)
            c = neighbourAt(s, l, -1, -1, 0);
        ref[l] = minPositive(a.m.ref, minPositive(b.m.ref, c.m.ref));
    }
    const bool direct_zero = ref[0] < 0 && ref[1] < 0;
    if (direct_zero)
        ref[0] = ref[1] = 0;
    return direct_zero;
}

void expectBlock(const yatz_encoder& h, int x, int y, const int ref[2], const Mv mv[2], int trial)
{
    for (int l = 0; l < 2; l++)
    {
        const int s = slotAt(x, y);
        ASSERT_EQ(h.mb.cache.ref[l][s], ref[l]) << "trial " << trial << " list " << l << " block " << x << "," << y;
        ASSERT_EQ(h.mb.cache.mv[l][s][0], mv[l].x) << "trial " << trial << " list " << l << " block " << x << "," << y;
        ASSERT_EQ(h.mb.cache.mv[l][s][1], mv[l].y) << "trial " << trial << " list " << l << " block " << x << "," << y;
    }
}

TEST(DirectPrediction, SpatialMatchesTheModel)
{
    DirectContext ctx;
    yatz_encoder& h = ctx.h;
    h.sh.b_direct_spatial_mv_pred = 1;
    for (int trial = 0; trial < 2000; trial++)
    {
        const int xy = randomIn(0, 3);
        ctx.at(xy);
        randomColocated(ctx.col, xy);
        const Scene s = randomScene();
        loadScene(h, s);
        h.mb.i_partition = ctx.col.partition[xy] == YATZ_D_16x16 ? YATZ_D_8x8 : YATZ_D_16x16; // the MB before's
        ASSERT_EQ(yatz_mb_predict_mv_direct16x16(&h, nullptr), 1);
        // The macroblock is predicted in the co-located partitioning.
        ASSERT_EQ(h.mb.i_partition, ctx.col.partition[xy]) << trial;

        int ref[2];
        const bool direct_zero = spatialReferences(s, ref);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                const ColBlock cb = colAt(ctx.col, xy, x, y);
                const int lc = cb.ref[0] >= 0 ? 0 : 1;
                const bool col_zero = !cb.intra && cb.ref[lc] == 0 && abs(cb.mv[lc].x) <= 1 && abs(cb.mv[lc].y) <= 1;
                Mv mv[2];
                for (int l = 0; l < 2; l++)
                    if (!direct_zero && ref[l] >= 0 && !(ref[l] == 0 && col_zero))
                        mv[l] = modelPredict(s, l, 0, 4, ref[l], 0, 0);
                expectBlock(h, x, y, ref, mv, trial);
            }
    }
}

TEST(DirectPrediction, TemporalMatchesTheModel)
{
    DirectContext ctx;
    yatz_encoder& h = ctx.h;
    h.sh.b_direct_spatial_mv_pred = 0;
    int usable = 0;
    for (int trial = 0; trial < 2000; trial++)
    {
        const int xy = randomIn(0, 3);
        ctx.at(xy);
        randomColocated(ctx.col, xy);
        loadScene(h, randomScene());
        bool list1_only = false;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                const ColBlock cb = colAt(ctx.col, xy, x, y);
                list1_only |= !cb.intra && cb.ref[0] < 0;
            }
        h.mb.i_partition = ctx.col.partition[xy] == YATZ_D_16x16 ? YATZ_D_8x8 : YATZ_D_16x16;
        const int got = yatz_mb_predict_mv_direct16x16(&h, nullptr);
        // A co-located block predicted from list 1 alone is left to the
        // other modes.
        ASSERT_EQ(got, list1_only ? 0 : 1) << trial;
        ASSERT_EQ(h.mb.i_partition, ctx.col.partition[xy]) << trial;
        if (!got)
            continue;
        usable++;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                const ColBlock cb = colAt(ctx.col, xy, x, y);
                int ref[2] = {0, 0};
                Mv mv[2];
                if (!cb.intra)
                {
                    // The picture the co-located block refers to, in list 0.
                    const int poc = ctx.colRefPoc(cb.ref[0]);
                    while (ctx.poc0(ref[0]) != poc)
                        ref[0]++;
                    const int tb = clip3(-128, 127, 8 - poc);
                    const int td = clip3(-128, 127, 12 - poc);
                    const Mv col = cb.mv[0];
                    if (td == 0)
                        mv[0] = col;
                    else
                    {
                        const int tx = (16384 + abs(td / 2)) / td;
                        const int dsf = clip3(-1024, 1023, (tb * tx + 32) >> 6);
                        mv[0] = {(dsf * col.x + 128) >> 8, (dsf * col.y + 128) >> 8};
                        mv[1] = {mv[0].x - col.x, mv[0].y - col.y};
                    }
                }
                expectBlock(h, x, y, ref, mv, trial);
            }
    }
    EXPECT_GT(usable, 200);
}

TEST(DirectPrediction, ChangedFlagAndStoredPrediction)
{
    DirectContext ctx;
    yatz_encoder& h = ctx.h;
    h.sh.b_direct_spatial_mv_pred = 1;
    ctx.at(0);
    randomColocated(ctx.col, 0);
    memset(ctx.col.type, YATZ_I_16x16, sizeof(ctx.col.type));
    memset(ctx.col.partition, YATZ_D_16x16, sizeof(ctx.col.partition));
    memset(h.mb.cache.ref, YATZ_REF_NA, sizeof(h.mb.cache.ref));
    h.mb.cache.ref[0][11] = 1;
    h.mb.cache.mv[0][11][0] = 6;
    h.mb.cache.mv[0][11][1] = -4;
    int changed = -5;
    ASSERT_EQ(yatz_mb_predict_mv_direct16x16(&h, &changed), 1);
    EXPECT_NE(changed, 0);
    EXPECT_EQ(h.mb.cache.direct_ref[0][3], 1);
    EXPECT_EQ(h.mb.cache.direct_ref[1][0], -1);
    EXPECT_EQ(h.mb.cache.direct_mv[0][2][0], 6);
    EXPECT_EQ(h.mb.cache.direct_partition, YATZ_D_16x16);
    ASSERT_EQ(yatz_mb_predict_mv_direct16x16(&h, &changed), 1);
    EXPECT_EQ(changed, 0);

    // Under frame threads a vector reaching rows not yet reconstructed makes
    // direct unusable, and the flag is left alone.
    h.param.i_threads = 2;
    h.mb.mv_max_spel[1] = -5;
    changed = 7;
    EXPECT_EQ(yatz_mb_predict_mv_direct16x16(&h, &changed), 0);
    EXPECT_EQ(changed, 7);
    h.param.i_threads = 1;

    // "direct" none: never usable.
    h.param.analyse.i_direct = YATZ_DIRECT_PRED_NONE;
    EXPECT_EQ(yatz_mb_predict_mv_direct16x16(&h, nullptr), 0);
}

// Spatial direct with every neighbour absent or intra: references 0 in
// both lists and zero vectors.
TEST(DirectPrediction, SpatialWithoutNeighbourReferencesPredictsZero)
{
    DirectContext ctx;
    yatz_encoder& h = ctx.h;
    h.sh.b_direct_spatial_mv_pred = 1;
    ctx.at(3);
    randomColocated(ctx.col, 3);
    memset(h.mb.cache.ref, YATZ_REF_NA, sizeof(h.mb.cache.ref));
    h.mb.cache.ref[0][11] = h.mb.cache.ref[1][11] = -1;
    ASSERT_EQ(yatz_mb_predict_mv_direct16x16(&h, nullptr), 1);
    for (int b = 0; b < 16; b++)
        for (int l = 0; l < 2; l++)
        {
            EXPECT_EQ(h.mb.cache.ref[l][yatz_scan8[b]], 0);
            EXPECT_EQ(h.mb.cache.mv[l][yatz_scan8[b]][0], 0);
            EXPECT_EQ(h.mb.cache.mv[l][yatz_scan8[b]][1], 0);
        }
}

// Direct prediction of field and frame macroblocks whose co-located pair
// is coded the same or the other way, against H.264 8.4.1.2.1 (Table 8-8,
// corner blocks of the 8x8 inference), 8.4.1.2.2 (the co-located zero rule
// on the co-located block as stored) and 8.4.1.2.3 (field/frame reference
// and vertical vector mapping). The scale factors are the context's own
// tables, checked against the standard above.
TEST(DirectPrediction, MbaffColocatedPairsMatchTheModel)
{
    DirectContext ctx;
    yatz_encoder& h = ctx.h;
    h.sh.b_mbaff = 1;
    h.param.b_interlaced = 1;
    h.fdec->i_delta_poc[1] = 1;
    yatz_frame* colpic = h.fref[1][0];
    int usable[2] = {}, mixed = 0;
    for (int trial = 0; trial < 4000; trial++)
    {
        const int spatial = trial & 1;
        h.sh.b_direct_spatial_mv_pred = spatial;
        const int xy = randomIn(0, 3), pair = xy & 1; // pair = column; rows 0 and 1 form the pair
        ctx.at(xy);
        const int cur_field = randomIn(0, 1), col_field = randomIn(0, 1);
        h.mb.b_interlaced = cur_field;
        const int m = cur_field;
        h.mb.dist_scale_factor = h.mb.dist_scale_factor_buf[m][m & (xy / 2)];
        for (int r = 0; r < 2; r++)
        {
            randomColocated(ctx.col, pair + 2 * r);
            ctx.col.field[pair + 2 * r] = (uint8_t)col_field;
        }
        // The bottom field of the co-located frame one POC earlier or later.
        colpic->i_delta_poc[1] = randomIn(0, 1) ? 1 : -1;
        const Scene s = randomScene();
        loadScene(h, s);
        mixed += cur_field != col_field;

        // The co-located macroblock and 4x4 row of 8x8 block (x8, y8), with
        // the vertical vector scale (0 one to one, 1 frame to field, 2 field
        // to frame).
        const int cur_poc = 8; // the smaller field order count of the frame
        const int top_diff = abs(12 - cur_poc), bottom_diff = abs(12 + colpic->i_delta_poc[1] - cur_poc);
        auto colocated = [&](int x8, int y8, int& col_xy, int& row4, int& scale) {
            const int yCol = 12 * y8;
            const int mb_bottom = xy / 2;
            if (cur_field == col_field)
            {
                col_xy = xy;
                row4 = yCol / 4;
                scale = 0;
            }
            else if (!cur_field)
            {
                col_xy = pair + 2 * (top_diff < bottom_diff ? 0 : 1);
                row4 = (8 * mb_bottom + 4 * (yCol / 8)) / 4;
                scale = 2;
            }
            else
            {
                col_xy = pair + 2 * (yCol / 8);
                row4 = ((2 * yCol) % 16) / 4;
                scale = 1;
            }
            (void)x8;
        };

        const int got = yatz_mb_predict_mv_direct16x16(&h, nullptr);
        if (spatial)
        {
            ASSERT_EQ(got, 1) << trial;
            usable[1]++;
            int ref[2];
            const bool direct_zero = spatialReferences(s, ref);
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                {
                    int col_xy, row4, scale;
                    colocated(x / 2, y / 2, col_xy, row4, scale);
                    const ColBlock cb = colBlockAt(ctx.col, col_xy, x < 2 ? 0 : 3, row4);
                    const int lc = cb.ref[0] >= 0 ? 0 : 1;
                    const bool col_zero =
                        !cb.intra && cb.ref[lc] == 0 && abs(cb.mv[lc].x) <= 1 && abs(cb.mv[lc].y) <= 1;
                    Mv mv[2];
                    for (int l = 0; l < 2; l++)
                        if (!direct_zero && ref[l] >= 0 && !(ref[l] == 0 && col_zero))
                            mv[l] = modelPredict(s, l, 0, 4, ref[l], 0, 0);
                    expectBlock(h, x, y, ref, mv, trial);
                }
            continue;
        }

        bool list1_only = false;
        for (int q = 0; q < 4; q++)
        {
            int col_xy, row4, scale;
            colocated(q & 1, q >> 1, col_xy, row4, scale);
            const ColBlock cb = colBlockAt(ctx.col, col_xy, 3 * (q & 1), row4);
            list1_only |= !cb.intra && cb.ref[0] < 0;
        }
        ASSERT_EQ(got, list1_only ? 0 : 1) << trial;
        if (!got)
            continue;
        usable[0]++;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                int col_xy, row4, scale;
                colocated(x / 2, y / 2, col_xy, row4, scale);
                const ColBlock cb = colBlockAt(ctx.col, col_xy, x < 2 ? 0 : 3, row4);
                int ref[2] = {0, 0};
                Mv mv[2];
                if (!cb.intra)
                {
                    // The frame holding the referenced field (field macroblocks
                    // of the co-located pair refer to fields 2k and 2k + 1 of
                    // frame k), as a list-0 index of the current macroblock:
                    // the field of its parity for frame-to-field, the same
                    // relative parity one to one.
                    const int cr = cb.ref[0];
                    const int frame_ref = col_field ? cr >> 1 : cr;
                    int k = 0;
                    while (ctx.poc0(k) != ctx.colRefPoc(frame_ref))
                        k++;
                    ref[0] = !cur_field ? k : col_field ? 2 * k + (cr & 1) : 2 * k;
                    Mv col = cb.mv[0];
                    if (scale == 1)
                        col.y /= 2;
                    else if (scale == 2)
                        col.y *= 2;
                    const int dsf = h.mb.dist_scale_factor[ref[0]][0];
                    mv[0] = {(dsf * col.x + 128) >> 8, (dsf * col.y + 128) >> 8};
                    mv[1] = {mv[0].x - col.x, mv[0].y - col.y};
                }
                expectBlock(h, x, y, ref, mv, trial);
            }
    }
    EXPECT_GT(usable[0], 300);
    EXPECT_GT(usable[1], 1000);
    EXPECT_GT(mixed, 1000);
}

// ---------------------------------------------------------------------------
// Temporal scale factors and implicit weights against H.264 8.4.1.2.3 and
// 8.4.2.3.1.
TEST(BipredTables, ScaleFactorsAndImplicitWeightsFollowThePictureDistances)
{
    for (int weightb : {0, 1})
    {
        DirectContext ctx;
        yatz_encoder& h = ctx.h;
        h.param.analyse.b_weightb = weightb;
        yatz_macroblock_bipred_init(&h);
        for (int r0 = 0; r0 < 3; r0++)
        {
            const int poc0 = ctx.poc0(r0);
            const int tb = clip3(-128, 127, 8 - poc0), td = clip3(-128, 127, 12 - poc0);
            const int tx = (16384 + abs(td / 2)) / td;
            const int dsf = clip3(-1024, 1023, (tb * tx + 32) >> 6);
            EXPECT_EQ(h.mb.dist_scale_factor_buf[0][0][r0][0], dsf) << r0;
            const int w1 = dsf >> 2;
            const int w0 = (w1 < -64 || w1 > 128) ? 32 : 64 - w1;
            EXPECT_EQ(h.mb.bipred_weight_buf[0][0][r0][0], weightb ? w0 : 32) << r0;
        }
    }
}

struct DistanceCase
{
    int cur, poc0, poc1, weightb, scale, weight;
};

TEST(BipredTables, EdgeDistances)
{
    const DistanceCase cases[] = {
        {8, 7, 9, 0, 128, 32}, {8, 7, 9, 1, 128, 32}, // td 2, tb 1
        {8, 7, 7, 0, 256, 32}, {8, 7, 7, 1, 256, 32}, // td 0
        {8, 6, 9, 1, 171, 22},                        // td 3, tb 2: 64 - 42
    };
    for (const DistanceCase& c : cases)
    {
        DirectContext ctx;
        yatz_encoder& h = ctx.h;
        h.fdec->i_poc = c.cur;
        h.fref[0][0]->i_poc = c.poc0;
        h.fref[1][0]->i_poc = c.poc1;
        h.param.analyse.b_weightb = c.weightb;
        yatz_macroblock_bipred_init(&h);
        EXPECT_EQ(h.mb.dist_scale_factor_buf[0][0][0][0], c.scale) << c.poc0 << " " << c.poc1;
        EXPECT_EQ(h.mb.bipred_weight_buf[0][0][0][0], c.weight) << c.poc0 << " " << c.poc1;
    }
}

// Field macroblocks of MBAFF frames: reference 2k + 1 is the opposite-parity
// field of frame k (8.4.2.1), each field at its frame's POC plus its offset.
TEST(BipredTables, FieldMacroblocksUseFieldDistances)
{
    DirectContext ctx;
    yatz_encoder& h = ctx.h;
    h.sh.b_mbaff = 1;
    h.param.analyse.b_weightb = 1;
    h.fdec->i_delta_poc[1] = 1;
    for (int i = 0; i < 3; i++)
        h.fref[0][i]->i_delta_poc[1] = 1;
    h.fref[1][0]->i_delta_poc[1] = 1;
    yatz_macroblock_bipred_init(&h);
    for (int field = 0; field < 2; field++)
        for (int r0 = 0; r0 < 6; r0++)
            for (int r1 = 0; r1 < 2; r1++)
            {
                const int parity0 = (r0 & 1) ? 1 - field : field, parity1 = (r1 & 1) ? 1 - field : field;
                const int poc0 = ctx.poc0(r0 >> 1) + parity0, poc1 = 12 + parity1, cur = 8 + field;
                const int tb = clip3(-128, 127, cur - poc0), td = clip3(-128, 127, poc1 - poc0);
                int dsf = 256;
                if (td)
                {
                    const int tx = (16384 + abs(td / 2)) / td;
                    dsf = clip3(-1024, 1023, (tb * tx + 32) >> 6);
                }
                EXPECT_EQ(h.mb.dist_scale_factor_buf[1][field][r0][r1], dsf) << field << r0 << r1;
                const int w1 = dsf >> 2;
                EXPECT_EQ(h.mb.bipred_weight_buf[1][field][r0][r1], td && w1 >= -64 && w1 <= 128 ? 64 - w1 : 32);
                // Frame macroblocks of the same frame keep the frame distances.
                if (r0 < 3 && r1 < 1)
                {
                    EXPECT_EQ(h.mb.dist_scale_factor_buf[0][field][r0][r1], h.mb.dist_scale_factor_buf[0][0][r0][r1]);
                }
            }
}

TEST(BipredTablesDeathTest, WeightAtTheAveragingLimitIsABrokenInvariant)
{
    // tb 2, td 1: the list-1 weight would be 128.
    DirectContext ctx;
    yatz_encoder& h = ctx.h;
    h.fdec->i_poc = 8;
    h.fref[0][0]->i_poc = 6;
    h.fref[1][0]->i_poc = 7;
    h.param.analyse.b_weightb = 1;
    EXPECT_DEATH(yatz_macroblock_bipred_init(&h), "dist_scale_factor >= -63 && dist_scale_factor <= 127");
}

// ---------------------------------------------------------------------------
// Candidates of the 16x16 search: the block-12 vector of a B macroblock, the
// lookahead's vector, the four neighbours' best vectors for the reference,
// then the first list-0 picture's vectors here, right and below, scaled by
// the picture distances.
class CandidateContext : public MbContext
{
public:
    CandidateContext() : MbContext(48, 48)
    {
        h.param.i_ref = 2;
        h.param.i_bframes = 2;
        EXPECT_EQ(yatz_macroblock_cache_allocate(&h), 0);
        for (auto& f : frames_)
            memset((void*)&f, 0, sizeof(f));
        mv16x16_.assign(10, {0, 0});
        h.mb.mvr[0][0] = (int16_t(*)[2])mv16x16_.data() + 1;
        yatz_frame* l0 = &frames_[1];
        l0->i_poc = 4;
        l0->i_frame = 2;
        l0->i_ref[0] = 1;
        l0->inv_ref_poc[0] = 256;
        l0->mv16x16 = (int16_t(*)[2])l0mvs_;
        memset(l0mvs_, 0, sizeof(l0mvs_));
        h.fref[0][0] = &frames_[1];
        h.fref[0][1] = &frames_[2];
        frames_[2].i_poc = 2;
        h.fref[1][0] = &frames_[3];
        frames_[3].i_frame = 6;
        frames_[0].i_poc = 8;
        frames_[0].i_frame = 4;
        h.fdec = &frames_[0];
        h.fenc = &frames_[4];
        h.fenc->i_frame = 4;
        memset(lowres_, 0, sizeof(lowres_));
        h.fenc->lowres_mvs[0][1] = (int16_t(*)[2])lowres_;
        h.mb.cache.ref[0][yatz_scan8[12]] = YATZ_REF_NA;
    }
    ~CandidateContext() { yatz_macroblock_cache_free(&h); }
    // The neighbours of macroblock (x, y) as the cache load sets them.
    void at(int x, int y)
    {
        yatz_macroblock_state& mb = h.mb;
        mb.i_mb_x = x;
        mb.i_mb_y = y;
        mb.i_mb_xy = x + 3 * y;
        mb.i_mb_left_xy[0] = x > 0 ? mb.i_mb_xy - 1 : -1;
        mb.i_mb_top_xy = y > 0 ? mb.i_mb_xy - 3 : -1;
        mb.i_mb_topleft_xy = x > 0 && y > 0 ? mb.i_mb_xy - 4 : -1;
        mb.i_mb_topright_xy = x < 2 && y > 0 ? mb.i_mb_xy - 2 : -1;
    }

    int16_t l0mvs_[9][2];
    int16_t lowres_[9][2];

private:
    yatz_frame                        frames_[5];
    std::vector<std::array<int16_t, 2>> mv16x16_;
};

std::vector<Mv> candidates(yatz_encoder& h, int list, int ref)
{
    int16_t mvc[9][2];
    int     n = -1;
    yatz_mb_predict_mv_ref16x16(&h, list, ref, mvc, &n);
    std::vector<Mv> v;
    for (int i = 0; i < n; i++)
        v.push_back({mvc[i][0], mvc[i][1]});
    return v;
}

TEST(SearchCandidates, OrderAndCountForEveryKind)
{
    CandidateContext ctx;
    yatz_encoder& h = ctx.h;
    for (int xy = 0; xy < 9; xy++)
    {
        h.mb.mvr[0][0][xy][0] = (int16_t)(10 + xy);
        h.mb.mvr[0][0][xy][1] = (int16_t)(-xy);
        ctx.l0mvs_[xy][0] = (int16_t)(xy + 1);
        ctx.l0mvs_[xy][1] = (int16_t)(-6);
        ctx.lowres_[xy][0] = (int16_t)(100 + xy);
        ctx.lowres_[xy][1] = (int16_t)(-50);
    }
    // The first list-0 picture is 4 units away and its own reference 1:
    // scale 4 x 256, so (v x 1024 + 128) >> 8.
    auto scaled = [](int v) { return (v * 1024 + 128) >> 8; };

    // P slice, first macroblock, no lowres data: four zero neighbours, then
    // the scaled vectors here, right and below.
    h.sh.i_type = YATZ_SLICE_TYPE_P;
    ctx.at(0, 0);
    std::vector<Mv> want = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {scaled(1), scaled(-6)}, {scaled(2), scaled(-6)},
                            {scaled(4), scaled(-6)}};
    EXPECT_EQ(candidates(h, 0, 0), want);

    // B slice, centre macroblock, block 12 on the reference, lowres data.
    h.sh.i_type = YATZ_SLICE_TYPE_B;
    h.frames.b_have_lowres = 1;
    h.mb.cache.ref[0][yatz_scan8[12]] = 0;
    h.mb.cache.mv[0][yatz_scan8[12]][0] = 7;
    h.mb.cache.mv[0][yatz_scan8[12]][1] = 8;
    ctx.at(1, 1);
    want = {{7, 8}, {208, -100}, {13, -3}, {11, -1}, {10, 0}, {12, -2},
            {scaled(5), scaled(-6)}, {scaled(6), scaled(-6)}, {scaled(8), scaled(-6)}};
    EXPECT_EQ(candidates(h, 0, 0), want);

    // A lowres set never computed adds nothing; the last column and row
    // have no right or lower candidate.
    ctx.lowres_[0][0] = 0x7FFF;
    ctx.at(2, 2);
    want = {{7, 8}, {17, -7}, {15, -5}, {14, -4}, {0, 0}, {scaled(9), scaled(-6)}};
    EXPECT_EQ(candidates(h, 0, 0), want);
}

// MBAFF: only present neighbours, each read from the array of the
// reference as its own pair coding numbers it, the vertical component
// converted between field and frame units.
TEST(SearchCandidates, MbaffNeighboursConvertBetweenFieldAndFrame)
{
    CandidateContext ctx;
    yatz_encoder& h = ctx.h;
    h.sh.i_type = YATZ_SLICE_TYPE_P;
    h.sh.b_mbaff = 1;
    h.fref[0][0]->i_ref[0] = 0; // no temporal candidates
    uint8_t field[9] = {};
    h.mb.field = field;
    // The neighbours' best vectors: reference r of macroblock xy holds (xy, 8 r + 4).
    for (int r = 0; r < 2; r++)
        for (int xy = 0; xy < 9; xy++)
        {
            h.mb.mvr[0][r][xy][0] = (int16_t)xy;
            h.mb.mvr[0][r][xy][1] = (int16_t)(8 * r + 5);
        }
    struct
    {
        int cur_field, neighbour_field, ref;
        int y; // vertical component of the candidate, naming its array too
    } cases[] = {
        {0, 0, 1, 8 + 5},       // alike: same reference, same units
        {1, 1, 1, 8 + 5},
        {0, 1, 0, 2 * 5},       // frame macroblock, field neighbour: reference 2i, y doubled
        {1, 0, 1, 5 / 2},       // field macroblock, frame neighbour: reference i / 2, y halved
        {1, 0, 3, (8 + 5) / 2},
    };
    for (auto c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cur_field << " " << c.neighbour_field << " ref " << c.ref);
        memset(field, c.neighbour_field, sizeof(field));
        h.mb.b_interlaced = c.cur_field;
        ctx.at(0, 1); // top and top-right only
        const std::vector<Mv> got = candidates(h, 0, c.ref);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], (Mv{0, c.y}));
        EXPECT_EQ(got[1], (Mv{1, c.y}));
    }
}

// MBAFF temporal candidates: the distance from this frame's field of the
// macroblock row's parity to the reference frame i / 2 taken at the first
// list-0 picture's field offset of parity (row XOR i), times that picture's
// inverse distance of the top or, for a bottom field macroblock, the bottom
// field.
TEST(SearchCandidates, MbaffTemporalCandidatesUseFieldDistances)
{
    CandidateContext ctx;
    yatz_encoder& h = ctx.h;
    h.sh.i_type = YATZ_SLICE_TYPE_P;
    h.sh.b_mbaff = 1;
    uint8_t field[9] = {};
    h.mb.field = field;
    h.fdec->i_delta_poc[1] = 1;
    yatz_frame* l0 = h.fref[0][0];
    l0->i_delta_poc[1] = 1;
    l0->inv_ref_poc[1] = 128;
    for (int xy = 0; xy < 9; xy++)
    {
        ctx.l0mvs_[xy][0] = (int16_t)(3 * xy + 1);
        ctx.l0mvs_[xy][1] = (int16_t)(-7);
    }
    struct
    {
        int cur_field, mb_y, ref;
        int scale; // (cur - refpoc) x inverse distance
    } cases[] = {
        {0, 0, 0, (8 - 4) * 256},
        {0, 1, 0, (9 - 5) * 256},     // odd row: both field offsets 1
        {1, 1, 1, (9 - 4) * 128},     // opposite parity: the top field of the reference
        {1, 1, 0, (9 - 5) * 128},
        {1, 0, 2, (8 - 2) * 256},     // frame 1; a top field takes the picture's first distance
    };
    for (auto c : cases)
    {
        SCOPED_TRACE(testing::Message() << "field " << c.cur_field << " row " << c.mb_y << " ref " << c.ref);
        h.mb.b_interlaced = c.cur_field;
        ctx.at(0, c.mb_y);
        const std::vector<Mv> got = candidates(h, 0, c.ref);
        // Spatial: top and top-right on the odd row; then here, right and below.
        const size_t spatial = c.mb_y ? 2 : 0;
        ASSERT_EQ(got.size(), spatial + 3);
        const int here = c.mb_y * 3;
        for (int k = 0; k < 3; k++)
        {
            const int xy = here + (k == 1 ? 1 : k == 2 ? 3 : 0);
            EXPECT_EQ(got[spatial + k], (Mv{(ctx.l0mvs_[xy][0] * c.scale + 128) >> 8, (-7 * c.scale + 128) >> 8}))
                << "candidate " << k;
        }
    }
}

// Every filler of every table writes its value into exactly its W x H
// block of an 8-wide array and nothing around it.
TEST(CacheFillers, EachSizeWritesExactlyItsBlock)
{
    const int sizes[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 2}, {2, 4}, {4, 4}};
    for (auto wh : sizes)
    {
        const int w = wh[0], hgt = wh[1], index = w + 2 * hgt - 3;
        SCOPED_TRACE(testing::Message() << w << "x" << hgt);
        alignas(16) uint32_t mv[40];
        alignas(16) uint16_t mvd[40];
        alignas(16) int8_t ref[40];
        memset(mv, 0xAB, sizeof(mv));
        memset(mvd, 0xAB, sizeof(mvd));
        memset(ref, 0xAB, sizeof(ref));
        const int slot = 12;
        ASSERT_TRUE(yatz_cache_mv_func_table[index]);
        ASSERT_TRUE(yatz_cache_mvd_func_table[index]);
        yatz_cache_mv_func_table[index](&mv[slot], yatz_pack_mv(-3, 7));
        yatz_cache_mvd_func_table[index](&mvd[slot], 0x0502);
        if (w >= 2)
            yatz_cache_ref_func_table[index](&ref[slot], -1);
        for (int s = 0; s < 40; s++)
        {
            const int x = s % 8 - 4, y = s / 8 - 1;
            const bool inside = x >= 0 && x < w && y >= 0 && y < hgt;
            EXPECT_EQ(mv[s], inside ? yatz_pack_mv(-3, 7) : 0xABABABABu) << s;
            EXPECT_EQ(mvd[s], inside ? 0x0502 : 0xABAB) << s;
            EXPECT_EQ(ref[s], inside && w >= 2 ? -1 : (int8_t)0xAB) << s;
        }
    }
    for (int empty : {4, 6, 8})
    {
        EXPECT_FALSE(yatz_cache_mv_func_table[empty]);
        EXPECT_FALSE(yatz_cache_mvd_func_table[empty]);
        EXPECT_FALSE(yatz_cache_ref_func_table[empty]);
    }
}

TEST(CacheFillersDeathTest, NarrowReferenceFillsAreBrokenInvariants)
{
    alignas(16) int8_t ref[40];
    EXPECT_DEATH(yatz_cache_ref_func_table[0](&ref[12], 0), "Assertion");
    EXPECT_DEATH(yatz_cache_ref_func_table[2](&ref[12], 0), "Assertion");
}

} // namespace
} // namespace yatztest
