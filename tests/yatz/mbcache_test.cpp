// The cache load and save over whole random frames, against a model of the
// H.264 neighbour derivation (6.4.11 for progressive frames): every
// macroblock is loaded, given a random decision as analysis would write it,
// and saved; each load must find exactly what the model says the current
// macroblock may see of its neighbours.
#include "tests/yatz/support/mbfixture.h"
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace yatztest {
namespace {

// What the model keeps of each coded macroblock.
struct Coded
{
    bool    coded = false;
    int     slice = -1;
    int     type = -1;
    int     ref[2][4][4];  // per 4x4 block [y][x]; -1 intra or unused
    int     mv[2][4][4][2];
    int     mvd[2][4][4][2];
    int     mode[4][4];    // 4x4 intra modes
    int     nnz[48];       // raster 4 per row, as the frame keeps them
    int     cbp;
    int     transform;
    int     skipbp;
    pixel   recon[3][16][16]; // luma; U and V in the top-left chroma block
};

struct LoadCase
{
    const char* what;
    int         chroma_format, slice_type, cabac, constrained, threadslice_start;
};

const LoadCase kLoadCases[] = {
    {"P 4:2:0 CABAC", 1, YATZ_SLICE_TYPE_P, 1, 0, 0},
    {"B 4:2:0 CABAC constrained intra", 1, YATZ_SLICE_TYPE_B, 1, 1, 0},
    {"P 4:2:2 CAVLC, thread slice from row 1", 2, YATZ_SLICE_TYPE_P, 0, 0, 1},
    {"B 4:4:4 CABAC", 3, YATZ_SLICE_TYPE_B, 1, 0, 0},
    {"I 4:2:0 CAVLC constrained intra", 1, YATZ_SLICE_TYPE_I, 0, 1, 0},
};

const int kCsp[4] = {0, YATZ_CSP_I420, YATZ_CSP_I422, YATZ_CSP_I444};

class CacheFrame
{
public:
    CacheFrame(const LoadCase& c, int width, int height, bool deblock = false, bool interlaced = false)
        : ctx(width, height, c.chroma_format), c_(c), deblock_(deblock)
    {
        yatz_encoder& h = ctx.h;
        h.param.b_interlaced = interlaced;
        if (deblock)
            h.param.analyse.i_weightp = 2;
        h.param.i_csp = kCsp[c.chroma_format];
        h.param.b_cabac = c.cabac;
        h.param.b_constrained_intra = c.constrained;
        h.param.i_bframes = 1;
        h.param.i_ref = 2;
        h.param.analyse.i_subme = 7;
        h.pps->transform_8x8_mode = 1;
        h.sh.i_type = c.slice_type;
        h.i_threadslice_start = c.threadslice_start;
        EXPECT_EQ(yatz_macroblock_cache_allocate(&h), 0);
        EXPECT_EQ(yatz_macroblock_thread_allocate(&h, 0), 0);
        h.fdec = frames_[0] = yatz_frame_new(&h, 1);
        h.fenc = frames_[1] = yatz_frame_new(&h, 0);
        for (int i = 0; i < 3; i++)
            frames_[2 + i] = yatz_frame_new(&h, 1);
        h.fdec->i_poc = 4;
        const int pocs[3] = {2, 0, 6};
        for (int i = 0; i < 3; i++)
            frames_[2 + i]->i_poc = pocs[i];
        h.fref[0][0] = frames_[2];
        h.fref[0][1] = frames_[3];
        h.fref[1][0] = frames_[4];
        frames_[4]->i_ref[0] = 0;
        h.i_ref[0] = c.slice_type == YATZ_SLICE_TYPE_I ? 0 : 2;
        if (deblock)
        {
            // List 0: a picture, its weighted duplicate, another picture.
            frames_[2]->i_frame_num = frames_[3]->i_frame_num = 5;
            frames_[4]->i_frame_num = 4;
            h.fref[0][2] = frames_[4];
            h.i_ref[0] = 3;
            h.deblockf.deblock_strength = deblock_strength_c;
        }
        h.i_ref[1] = c.slice_type == YATZ_SLICE_TYPE_B ? 1 : 0;
        for (int p = 0; p < h.fenc->i_plane; p++)
            for (int y = 0; y < h.fenc->i_lines[p]; y++)
                for (int x = 0; x < h.fenc->i_width[p] * (p && c.chroma_format < 3 ? 2 : 1); x++)
                    h.fenc->plane[p][x + y * h.fenc->i_stride[p]] = (pixel)randomSample();
        yatz_macroblock_slice_init(&h);
        if (c.slice_type == YATZ_SLICE_TYPE_B)
            yatz_macroblock_bipred_init(&h);
        coded_.resize(h.mb.i_mb_count);
    }
    ~CacheFrame()
    {
        for (yatz_frame* f : frames_)
            yatz_frame_delete(f);
        yatz_macroblock_thread_free(&ctx.h, 0);
        yatz_macroblock_cache_free(&ctx.h);
    }

    void run();

    MbContext ctx;

private:
    void checkLoad(int xy, int slice);
    void decide(int xy, int slice);
    void checkSave(int xy, int qp_before);
    void checkStrength(int xy);

    bool available(int xy, int slice, int dx, int dy) const;
    int  lists() const { return c_.slice_type == YATZ_SLICE_TYPE_B ? 2 : c_.slice_type == YATZ_SLICE_TYPE_P; }

    const LoadCase&    c_;
    bool               deblock_;
    yatz_frame*        frames_[5];
    std::vector<Coded> coded_;
};

// The neighbour (dx, dy) of macroblock xy for prediction: inside the
// picture, coded by this thread, in the same slice.
bool CacheFrame::available(int xy, int slice, int dx, int dy) const
{
    const int w = ctx.h.mb.i_mb_width;
    const int x = xy % w + dx, y = xy / w + dy;
    if (x < 0 || x >= w || y < c_.threadslice_start)
        return false;
    const Coded& n = coded_[x + y * w];
    return n.coded && n.slice == slice;
}

void CacheFrame::run()
{
    yatz_encoder& h = ctx.h;
    const int first = c_.threadslice_start * h.mb.i_mb_width;
    // Rows above the thread slice belong to the same slice number but are
    // another thread's: they must stay out of sight.
    for (int xy = 0; xy < first; xy++)
        h.mb.slice_table[xy] = (uint32_t)first;
    int slice = first;
    yatz_macroblock_thread_init(&h);
    for (int xy = first; xy < h.mb.i_mb_count; xy++)
    {
        if (xy > first && randomIn(0, 5) == 0)
        {
            slice = xy; // a new slice, also in mid-row
            h.sh.i_first_mb = slice;
            yatz_macroblock_thread_init(&h);
        }
        h.sh.i_first_mb = slice;
        h.mb.b_reencode_mb = randomIn(0, 3) == 0;
        if (h.mb.b_reencode_mb)
            for (int p = 0; p < 3; p++)
                for (int j = 0; j < 16; j++)
                    h.mb.pic.p_fdec[p][15 + j * 32] = 0;
        yatz_macroblock_cache_load_progressive(&h, xy % h.mb.i_mb_width, xy / h.mb.i_mb_width);
        checkLoad(xy, slice);
        if (testing::Test::HasFatalFailure())
            return;
        const int qp_before = h.mb.i_last_qp;
        decide(xy, slice);
        yatz_macroblock_cache_save(&h);
        checkSave(xy, qp_before);
        if (deblock_)
        {
            yatz_macroblock_deblock_strength(&h);
            checkStrength(xy);
        }
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// The neighbour's 4x4 block (bx, by), or what an absent one reads as.
void CacheFrame::checkLoad(int xy, int slice)
{
    yatz_encoder& h = ctx.h;
    const yatz_macroblock_cache& c = h.mb.cache;
    const int w = h.mb.i_mb_width;
    const int x = xy % w, y = xy / w;
    const bool A = available(xy, slice, -1, 0), B = available(xy, slice, 0, -1);
    const bool C = available(xy, slice, 1, -1), D = available(xy, slice, -1, -1);
    SCOPED_TRACE(testing::Message() << "macroblock " << x << "," << y);

    const int want = (A ? YATZ_MB_LEFT : 0) | (B ? YATZ_MB_TOP : 0) | (C ? YATZ_MB_TOPRIGHT : 0) |
                     (D ? YATZ_MB_TOPLEFT : 0);
    ASSERT_EQ(h.mb.i_neighbour, want);
    const bool top_rows = y > c_.threadslice_start;
    const int frame = (x > 0 ? YATZ_MB_LEFT : 0) | (top_rows ? YATZ_MB_TOP : 0) |
                      (top_rows && x < w - 1 ? YATZ_MB_TOPRIGHT : 0) | (top_rows && x > 0 ? YATZ_MB_TOPLEFT : 0);
    ASSERT_EQ(h.mb.i_neighbour_frame, frame);
    auto intra_ok = [&](int dx, int dy) {
        return !c_.constrained || yatz_is_intra(coded_[xy + dx + dy * w].type);
    };
    const int intra = (A && intra_ok(-1, 0) ? YATZ_MB_LEFT : 0) | (B && intra_ok(0, -1) ? YATZ_MB_TOP : 0) |
                      (C && intra_ok(1, -1) ? YATZ_MB_TOPRIGHT : 0) | (D && intra_ok(-1, -1) ? YATZ_MB_TOPLEFT : 0);
    ASSERT_EQ(h.mb.i_neighbour_intra, intra);
    if (!(intra & YATZ_MB_LEFT))
    {
        EXPECT_FALSE(h.mb.i_neighbour4[0] & YATZ_MB_LEFT);
    }

    const Coded* left = A ? &coded_[xy - 1] : nullptr;
    const Coded* top = B ? &coded_[xy - w] : nullptr;
    EXPECT_EQ(c.cbp_left, left ? left->cbp : -1);
    EXPECT_EQ(c.cbp_top, top ? top->cbp : -1);

    // Intra modes: the neighbour's 4x4 modes, DC for other intra types and
    // unconstrained inter ones, -1 when absent or constrained inter.
    auto mode = [&](const Coded* n, int bx, int by) {
        if (!n)
            return -1;
        if (n->type == YATZ_I_4x4)
            return n->mode[by][bx];
        return c_.constrained && !yatz_is_intra(n->type) ? -1 : 2;
    };
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(c.intra4x4_pred_mode[slotAt(i, -1)], mode(top, i, 3)) << i;
        EXPECT_EQ(c.intra4x4_pred_mode[slotAt(-1, i)], mode(left, 3, i)) << i;
        EXPECT_EQ(c.non_zero_count[slotAt(i, -1)], top ? top->nnz[12 + i] : 0x80) << i;
        EXPECT_EQ(c.non_zero_count[slotAt(-1, i)], left ? left->nnz[4 * i + 3] : 0x80) << i;
    }
    // Chroma blocks (c, r) of each plane: entry 16 + 16 plane + 4 r + c.
    const int cw = c_.chroma_format == 3 ? 4 : 2, ch = c_.chroma_format == 1 ? 2 : 4;
    for (int p = 0; p < 2; p++)
    {
        const int base = 40 * (p + 1);
        for (int i = 0; i < cw; i++)
        {
            EXPECT_EQ(c.non_zero_count[base + slotAt(i, -1)], top ? top->nnz[16 + 16 * p + 4 * (ch - 1) + i] : 0x80)
                << "plane " << p << " column " << i;
        }
        for (int i = 0; i < ch; i++)
        {
            EXPECT_EQ(c.non_zero_count[base + slotAt(-1, i)], left ? left->nnz[16 + 16 * p + 4 * i + cw - 1] : 0x80)
                << "plane " << p << " row " << i;
        }
    }
    const int transform = (left && left->transform) + (top && top->transform);
    EXPECT_EQ(c.neighbour_transform_size, transform);
    if (c_.cabac)
    {
        EXPECT_EQ(c.neighbour_skip, (left && !yatz_is_skip(left->type)) + (top && !yatz_is_skip(top->type)));
    }
    if (c_.cabac && c_.slice_type == YATZ_SLICE_TYPE_B)
    {
        EXPECT_EQ(c.skip[11], left ? left->skipbp & 2 : 0);
        EXPECT_EQ(c.skip[27], left ? left->skipbp & 8 : 0);
        EXPECT_EQ(c.skip[4], top ? top->skipbp & 4 : 0);
        EXPECT_EQ(c.skip[6], top ? top->skipbp & 8 : 0);
    }

    // Motion of the neighbouring blocks A (left), B (top), C (top-right), D (top-left).
    const Coded* topright = C ? &coded_[xy - w + 1] : nullptr;
    const Coded* topleft = D ? &coded_[xy - w - 1] : nullptr;
    for (int l = 0; l < lists(); l++)
    {
        auto expect = [&](int slot, const Coded* n, int bx, int by, bool check_mv) {
            SCOPED_TRACE(testing::Message() << "list " << l << " slot " << slot);
            EXPECT_EQ(c.ref[l][slot], n ? n->ref[l][by][bx] : -2);
            if (check_mv)
            {
                EXPECT_EQ(c.mv[l][slot][0], n ? n->mv[l][by][bx][0] : 0);
                EXPECT_EQ(c.mv[l][slot][1], n ? n->mv[l][by][bx][1] : 0);
            }
            if (c_.cabac && slot != 3 && slot != 8)
            {
                EXPECT_EQ(c.mvd[l][slot][0], n ? n->mvd[l][by][bx][0] : 0);
                EXPECT_EQ(c.mvd[l][slot][1], n ? n->mvd[l][by][bx][1] : 0);
            }
        };
        expect(3, topleft, 3, 3, true);
        for (int i = 0; i < 4; i++)
        {
            expect(slotAt(i, -1), top, i, 3, true);
            expect(slotAt(-1, i), left, 3, i, true);
        }
        expect(8, topright, 0, 3, topright != nullptr);
    }

    // Pixels: the source block, the neighbours' reconstructed edges.
    const int planes = c_.chroma_format == 3 ? 3 : 1;
    for (int p = 0; p < planes; p++)
    {
        const pixel* src = h.fenc->plane[p] + 16 * x + 16 * y * h.fenc->i_stride[p];
        const pixel* dec = h.mb.pic.p_fdec[p];
        for (int j = 0; j < 16; j++)
            for (int i = 0; i < 16; i++)
            {
                ASSERT_EQ(h.mb.pic.p_fenc[p][i + 16 * j], src[i + j * h.fenc->i_stride[p]]);
            }
        const bool above = y > c_.threadslice_start;
        if (above)
            for (int i = 0; i < 16; i++)
            {
                ASSERT_EQ(dec[i - 32], coded_[xy - w].recon[p][15][i]) << "above " << i;
            }
        if (above && x < w - 1)
            for (int i = 0; i < 8; i++)
            {
                ASSERT_EQ(dec[16 + i - 32], coded_[xy - w + 1].recon[p][15][i]) << "above right " << i;
            }
        if (above && x > 0)
        {
            ASSERT_EQ(dec[-33], coded_[xy - w - 1].recon[p][15][15]);
        }
        if (x > 0)
            for (int j = 0; j < 16; j++)
            {
                ASSERT_EQ(dec[-1 + 32 * j], coded_[xy - 1].recon[p][j][15]) << "left " << j;
            }
    }
    if (c_.chroma_format != 3)
    {
        const int height = 16 >> h.mb.chroma_v_shift;
        const pixel* src = h.fenc->plane[1] + 16 * x + height * y * h.fenc->i_stride[1];
        for (int p = 1; p < 3; p++)
        {
            const pixel* dec = h.mb.pic.p_fdec[p];
            for (int j = 0; j < height; j++)
                for (int i = 0; i < 8; i++)
                {
                    ASSERT_EQ(h.mb.pic.p_fenc[p][i + 16 * j], src[2 * i + p - 1 + j * h.fenc->i_stride[1]]);
                }
            if (y > c_.threadslice_start)
                for (int i = 0; i < 8; i++)
                {
                    ASSERT_EQ(dec[i - 32], coded_[xy - w].recon[p][height - 1][i]) << "chroma above " << i;
                }
            if (x > 0)
                for (int j = 0; j < height; j++)
                {
                    ASSERT_EQ(dec[-1 + 32 * j], coded_[xy - 1].recon[p][j][7]) << "chroma left " << j;
                }
        }
    }
    // The reference pointers follow the macroblock.
    for (int l = 0; l < lists(); l++)
        for (int j = 0; j < h.i_ref[l]; j++)
        {
            EXPECT_EQ(h.mb.pic.p_fref[l][j][0], h.fref[l][j]->plane[0] + 16 * x + 16 * y * h.fdec->i_stride[0]);
        }
}

// A random decision written where analysis and the encoder write it.
void CacheFrame::decide(int xy, int slice)
{
    yatz_encoder&          h = ctx.h;
    yatz_macroblock_state& mb = h.mb;
    yatz_macroblock_cache& c = mb.cache;
    Coded&                 m = coded_[xy];
    m = Coded();
    m.coded = true;
    m.slice = slice;

    static const int intra_types[] = {YATZ_I_4x4, YATZ_I_8x8, YATZ_I_16x16, YATZ_I_PCM};
    static const int p_types[] = {YATZ_P_L0, YATZ_P_8x8, YATZ_P_SKIP};
    static const int b_types[] = {YATZ_B_DIRECT, YATZ_B_L0_L1, YATZ_B_BI_BI, YATZ_B_8x8, YATZ_B_SKIP, YATZ_B_L1_L1};
    int type = intra_types[randomIn(0, 3)];
    if (c_.slice_type == YATZ_SLICE_TYPE_P && randomIn(0, 2))
        type = p_types[randomIn(0, 2)];
    if (c_.slice_type == YATZ_SLICE_TYPE_B && randomIn(0, 2))
        type = b_types[randomIn(0, 5)];
    if (deblock_)
        type = randomIn(0, 1) ? YATZ_P_L0 : YATZ_P_8x8;
    mb.i_type = type;
    mb.i_partition = yatz_is_intra(type) ? YATZ_D_16x16 : randomIn(YATZ_D_8x8, YATZ_D_16x16);
    for (auto& s : mb.i_sub_partition)
        s = (uint8_t)(randomIn(0, 1) ? YATZ_D_DIRECT_8x8 : YATZ_D_L0_8x8);
    mb.i_cbp_luma = randomIn(0, 2) ? randomIn(0, 15) : 0;
    mb.i_cbp_chroma = randomIn(0, 2) ? randomIn(0, 2) : 0;
    mb.b_transform_8x8 = randomIn(0, 1);
    mb.i_chroma_pred_mode = randomIn(0, 6);
    mb.i_qp = randomIn(10, 40);

    const int fixed = yatz_mb_type_fix[type];
    m.type = fixed;
    for (int by = 0; by < 4; by++)
        for (int bx = 0; bx < 4; bx++)
        {
            const int s = slotAt(bx, by);
            m.mode[by][bx] = randomIn(0, 8);
            c.intra4x4_pred_mode[s] = (int8_t)m.mode[by][bx];
            for (int l = 0; l < 2; l++)
            {
                // References per 8x8 block; the vectors per 4x4.
                const int r8 = slotAt(bx & 2, by & 2);
                if (bx % 2 == 0 && by % 2 == 0)
                    c.ref[l][s] = (int8_t)(l < lists() ? randomIn(l ? -1 : 0, deblock_ ? 2 : 1) : -2);
                else
                    c.ref[l][s] = c.ref[l][r8];
                const int range = deblock_ ? 5 : 300;
                c.mv[l][s][0] = (int16_t)randomIn(-range, range);
                c.mv[l][s][1] = (int16_t)randomIn(-range, range);
                c.mvd[l][s][0] = (uint8_t)randomIn(0, 66);
                c.mvd[l][s][1] = (uint8_t)randomIn(0, 66);
                const bool intra = yatz_is_intra(fixed);
                m.ref[l][by][bx] = intra ? -1 : c.ref[l][s];
                m.mv[l][by][bx][0] = intra ? 0 : c.mv[l][s][0];
                m.mv[l][by][bx][1] = intra ? 0 : c.mv[l][s][1];
                const bool coded_mvd = (0x3FF30 >> fixed) & 1;
                m.mvd[l][by][bx][0] = coded_mvd ? c.mvd[l][s][0] : 0;
                m.mvd[l][by][bx][1] = coded_mvd ? c.mvd[l][s][1] : 0;
            }
        }
    for (int i = 0; i < 48; i++)
    {
        const int v = deblock_ && randomIn(0, 7) ? 0 : randomIn(0, 16);
        c.non_zero_count[yatz_scan8[i]] = (uint8_t)v;
    }
    if (deblock_)
    {
        // The coded block pattern the counts give.
        mb.i_cbp_luma = 0;
        for (int b = 0; b < 16; b++)
            if (c.non_zero_count[yatz_scan8[b]])
                mb.i_cbp_luma |= 1 << (b >> 2);
    }
    // The frame keeps counts in raster order, 4 per row of each plane.
    for (int p = 0; p < 3; p++)
        for (int r = 0; r < 4; r++)
            for (int k = 0; k < 4; k++)
            {
                const int entry = 16 * p + 4 * r + k;
                const bool kept = p == 0 || r < (c_.chroma_format == 1 ? 2 : 4);
                const int pcm = c_.cabac ? 1 : 16;
                m.nnz[entry] = !kept ? 0 : fixed == YATZ_I_PCM ? pcm : c.non_zero_count[12 + 40 * p + 8 * r + k];
            }
    mb.cbp[xy] = (int16_t)((mb.i_cbp_chroma << 4) | mb.i_cbp_luma);
    m.cbp = fixed == YATZ_I_PCM ? (c_.chroma_format == 3 ? 0x170F : 0x172F) : mb.cbp[xy];
    m.transform = (!mb.i_cbp_luma && type != YATZ_I_8x8) || fixed == YATZ_I_PCM ? 0 : mb.b_transform_8x8;
    if (c_.slice_type == YATZ_SLICE_TYPE_B && c_.cabac)
    {
        if (fixed == YATZ_B_DIRECT || fixed == YATZ_B_SKIP)
            m.skipbp = 15;
        else if (fixed == YATZ_B_8x8)
            for (int k = 0; k < 4; k++)
                m.skipbp |= (mb.i_sub_partition[k] == YATZ_D_DIRECT_8x8) << k;
    }

    const int planes = c_.chroma_format == 3 ? 3 : 1;
    for (int p = 0; p < 3; p++)
    {
        const int wdt = p < planes ? 16 : 8, hgt = p < planes ? 16 : 16 >> mb.chroma_v_shift;
        for (int j = 0; j < hgt; j++)
            for (int i = 0; i < wdt; i++)
                mb.pic.p_fdec[p][i + 32 * j] = m.recon[p][j][i] = (pixel)randomSample();
    }
}

void CacheFrame::checkSave(int xy, int qp_before)
{
    yatz_encoder&          h = ctx.h;
    yatz_macroblock_state& mb = h.mb;
    const Coded&           m = coded_[xy];
    const int              w = mb.i_mb_width, x = xy % w, y = xy / w;
    SCOPED_TRACE(testing::Message() << "saved " << x << "," << y);
    EXPECT_EQ(mb.type[xy], m.type);
    EXPECT_EQ(mb.slice_table[xy], (uint32_t)m.slice);
    EXPECT_EQ(mb.i_mb_prev_xy, xy);
    EXPECT_EQ(mb.mb_transform_size[xy], m.transform);
    EXPECT_EQ(mb.cbp[xy], m.cbp);
    for (int i = 0; i < 48; i++)
        if (i < 24 || (i >= 32 && i < 40) || c_.chroma_format != 1)
        {
            EXPECT_EQ(mb.non_zero_count[xy][i], m.nnz[i]) << i;
        }
    // The quantiser: 0 for PCM, carried over without coded residual.
    const bool residual = mb.i_cbp_luma || mb.i_cbp_chroma;
    if (m.type == YATZ_I_PCM)
    {
        EXPECT_EQ(mb.qp[xy], 0);
    }
    else if (m.type != YATZ_I_16x16 && !residual)
    {
        EXPECT_EQ(mb.qp[xy], qp_before);
        EXPECT_EQ(mb.i_last_dqp, 0);
    }
    const int planes = c_.chroma_format == 3 ? 3 : 1;
    for (int p = 0; p < planes; p++)
        for (int j = 0; j < 16; j++)
            for (int i = 0; i < 16; i++)
            {
                ASSERT_EQ(h.fdec->plane[p][16 * x + i + (16 * y + j) * h.fdec->i_stride[p]], m.recon[p][j][i]);
            }
    if (c_.chroma_format != 3)
    {
        const int hgt = 16 >> mb.chroma_v_shift;
        for (int j = 0; j < hgt; j++)
            for (int i = 0; i < 8; i++)
                for (int p = 1; p < 3; p++)
                {
                    ASSERT_EQ(h.fdec->plane[1][16 * x + 2 * i + p - 1 + (hgt * y + j) * h.fdec->i_stride[1]],
                              m.recon[p][j][i]);
                }
    }
}

// H.264 8.7.2.1 for edges between inter macroblocks of a P picture: 2 when
// either block (its 8x8 block under the 8x8 transform) has coefficients, 1
// for different reference pictures or a vector difference of 4 quarter
// samples, else 0. Internal 4x4 edges of 8x8-transform macroblocks are not
// filtered.
void CacheFrame::checkStrength(int xy)
{
    yatz_encoder& h = ctx.h;
    const int     w = h.mb.i_mb_width, x = xy % w, y = xy / w;
    SCOPED_TRACE(testing::Message() << "strengths of " << x << "," << y);
    auto coeffs = [&](const Coded& m, int bx, int by) {
        if (!m.transform)
            return m.nnz[4 * by + bx] != 0;
        const int x0 = bx & 2, y0 = by & 2;
        return m.nnz[4 * y0 + x0] || m.nnz[4 * y0 + x0 + 1] || m.nnz[4 * y0 + x0 + 4] || m.nnz[4 * y0 + x0 + 5];
    };
    auto picture = [&](const Coded& m, int bx, int by) { return h.fref[0][m.ref[0][by][bx]]->i_frame_num; };
    const Coded& q = coded_[xy];
    for (int dir = 0; dir < 2; dir++)
        for (int edge = 0; edge < 4; edge++)
        {
            if (edge == 0 && (dir ? y == 0 : x == 0))
                continue;
            if ((edge & 1) && q.transform)
                continue;
            for (int i = 0; i < 4; i++)
            {
                const int qx = dir ? i : edge, qy = dir ? edge : i;
                int px = dir ? qx : qx - 1, py = dir ? qy - 1 : qy;
                const Coded* pm = &q;
                if (px < 0)
                    pm = &coded_[xy - 1], px = 3;
                if (py < 0)
                    pm = &coded_[xy - w], py = 3;
                int want = 0;
                if (coeffs(q, qx, qy) || coeffs(*pm, px, py))
                    want = 2;
                else if (picture(q, qx, qy) != picture(*pm, px, py) ||
                         abs(q.mv[0][qy][qx][0] - pm->mv[0][py][px][0]) >= 4 ||
                         abs(q.mv[0][qy][qx][1] - pm->mv[0][py][px][1]) >= 4)
                    want = 1;
                ASSERT_EQ(h.mb.cache.deblock_strength[dir][edge][i], want)
                    << "direction " << dir << " edge " << edge << " segment " << i;
            }
        }
}

// MBAFF frames: a field macroblock writes every second row of its pair, and
// the border lines go to the row sets the next pair row reads.
TEST(MacroblockCacheSave, PairsOfMbaffFrames)
{
    const LoadCase c = {"I 4:2:0", 1, YATZ_SLICE_TYPE_I, 0, 0, 0};
    for (int field = 0; field < 2; field++)
        for (int odd = 0; odd < 2; odd++)
        {
            SCOPED_TRACE(testing::Message() << "field " << field << " odd " << odd);
            CacheFrame frame(c, 32, 64, false, true);
            yatz_encoder& h = frame.ctx.h;
            yatz_macroblock_state& mb = h.mb;
            h.sh.b_mbaff = 1;
            mb.b_interlaced = field;
            mb.i_mb_x = 1;
            mb.i_mb_y = 2 + odd;
            mb.i_mb_xy = mb.i_mb_x + mb.i_mb_y * mb.i_mb_stride;
            mb.i_type = YATZ_I_16x16;
            yatz_macroblock_thread_init(&h);
            for (int p = 0; p < 3; p++)
                for (int j = 0; j < 16; j++)
                    for (int i = 0; i < 16; i++)
                        mb.pic.p_fdec[p][i + 32 * j] = (pixel)randomSample();
            yatz_macroblock_cache_save(&h);

            // Frame row of macroblock row r (chroma: of chroma row r, 8 rows).
            auto row = [&](int r, int rows) {
                return field ? rows * (mb.i_mb_y & ~1) + (mb.i_mb_y & 1) + 2 * r : rows * mb.i_mb_y + r;
            };
            const intptr_t sy = h.fdec->i_stride[0], sc = h.fdec->i_stride[1];
            for (int j = 0; j < 16; j++)
                for (int i = 0; i < 16; i++)
                    ASSERT_EQ(h.fdec->plane[0][16 + i + row(j, 16) * sy], mb.pic.p_fdec[0][i + 32 * j]);
            for (int j = 0; j < 8; j++)
                for (int i = 0; i < 8; i++)
                {
                    ASSERT_EQ(h.fdec->plane[1][16 + 2 * i + row(j, 8) * sc], mb.pic.p_fdec[1][i + 32 * j]);
                    ASSERT_EQ(h.fdec->plane[1][17 + 2 * i + row(j, 8) * sc], mb.pic.p_fdec[2][i + 32 * j]);
                }

            auto expectLine = [&](int set, int luma_row, int chroma_row) {
                SCOPED_TRACE(testing::Message() << "row set " << set);
                for (int i = 0; i < 16; i++)
                    EXPECT_EQ(h.intra_border_backup[set][0][16 + i], mb.pic.p_fdec[0][i + 32 * luma_row]);
                for (int i = 0; i < 8; i++)
                {
                    EXPECT_EQ(h.intra_border_backup[set][1][16 + i], mb.pic.p_fdec[1][i + 32 * chroma_row]);
                    EXPECT_EQ(h.intra_border_backup[set][1][24 + i], mb.pic.p_fdec[2][i + 32 * chroma_row]);
                }
            };
            expectLine(odd ? 1 : field ? 0 : 2, 15, 7);
            if (odd)
            {
                if (field)
                    expectLine(2, 7, 3);
                else
                    expectLine(0, 14, 6);
            }
        }
}

TEST(MacroblockStrength, InterEdgesOfPFramesMatchTheFilterRule)
{
    const LoadCase c = {"P 4:2:0 CAVLC", 1, YATZ_SLICE_TYPE_P, 0, 0, 0};
    for (int round = 0; round < 4; round++)
    {
        CacheFrame frame(c, 80, 64, true);
        frame.run();
        if (testing::Test::HasFatalFailure())
            return;
    }
}

TEST(MacroblockStrength, IntraAndShortcutEdges)
{
    MbContext ctx(32, 32, 1);
    yatz_encoder& h = ctx.h;
    uint8_t bs[2][8][4];
    memset(bs, 9, sizeof(bs));
    h.mb.cache.deblock_strength = bs;
    h.mb.i_type = YATZ_I_16x16;
    yatz_macroblock_deblock_strength(&h);
    for (int d = 0; d < 2; d++)
        for (int e = 0; e < 8; e++)
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(bs[d][e][i], e >= 1 && e <= 3 ? 3 : 9) << d << e << i;

    // 8x8 transform with blocks 0-2 coded: 4:2:0 takes every edge as 2
    // without the kernel; 4:2:2 asks the kernel.
    int calls = 0;
    static int* counter;
    counter = &calls;
    h.deblockf.deblock_strength = [](uint8_t*, int8_t(*)[40], int16_t(*)[40][2], uint8_t(*)[8][4], int, int) {
        (*counter)++;
    };
    h.mb.i_type = YATZ_P_L0;
    h.mb.b_transform_8x8 = 1;
    h.mb.i_cbp_luma = 7;
    h.sh.i_type = YATZ_SLICE_TYPE_P;
    h.sh.i_disable_deblocking_filter_idc = 2;
    memset(bs, 9, sizeof(bs));
    yatz_macroblock_deblock_strength(&h);
    EXPECT_EQ(calls, 0);
    for (int e = 0; e < 5; e++)
        for (int i = 0; i < 4; i++)
        {
            EXPECT_EQ(bs[1][e][i], 2);
            EXPECT_EQ(bs[0][e][i], e % 2 == 0 ? 2 : 9);
        }
    h.mb.chroma_v_shift = 0;
    yatz_macroblock_deblock_strength(&h);
    EXPECT_EQ(calls, 1);
}

TEST(MacroblockStrength, KernelRule)
{
    // Vectors 3 apart in x give 0, 4 apart 1; in y the limit is the
    // caller's (2 for field macroblocks). Edges 4-7 stay as they are.
    alignas(16) uint8_t nnz[120] = {};
    alignas(16) int8_t ref[2][40] = {};
    alignas(16) int16_t mv[2][40][2] = {};
    uint8_t bs[2][8][4];
    struct
    {
        int dx, dy, limit, bframe, l1dx, want;
    } cases[] = {
        {3, 0, 4, 0, 0, 0}, {4, 0, 4, 0, 0, 1}, {0, 3, 4, 0, 0, 0},
        {0, 2, 2, 0, 0, 1}, {0, 0, 4, 0, 9, 0}, {0, 0, 4, 1, 9, 1},
    };
    for (auto c : cases)
    {
        memset(bs, 7, sizeof(bs));
        mv[0][12][0] = (int16_t)c.dx;
        mv[0][12][1] = (int16_t)c.dy;
        mv[1][12][0] = (int16_t)c.l1dx;
        deblock_strength_c(nnz, ref, mv, bs, c.limit, c.bframe);
        EXPECT_EQ(bs[0][0][0], c.want) << c.dx << " " << c.dy;
        EXPECT_EQ(bs[1][0][0], c.want);
        EXPECT_EQ(bs[0][1][0], c.want);
        EXPECT_EQ(bs[0][4][0], 7);
        EXPECT_EQ(bs[1][7][3], 7);
    }
    nnz[13] = 1;
    deblock_strength_c(nnz, ref, mv, bs, 4, 0);
    EXPECT_EQ(bs[0][1][0], 2);
    EXPECT_EQ(bs[0][2][0], 2);
    EXPECT_EQ(bs[1][0][1], 2);
    ref[0][20] = 1;
    deblock_strength_c(nnz, ref, mv, bs, 4, 0);
    EXPECT_EQ(bs[1][1][0], 1);
}

// Left neighbour of luma row y (x = -1) of an MBAFF macroblock: the MB of
// the left pair (0 top, 1 bottom) and the row inside it (H.264 Table 6-4).
struct LeftRow
{
    int mb, row;
};

LeftRow leftOfRow(bool cur_field, bool cur_bottom, bool left_field, int y)
{
    if (!cur_field)
    {
        if (!left_field)
            return {cur_bottom ? 1 : 0, y};
        return {y % 2, (y + (cur_bottom ? 16 : 0)) >> 1};
    }
    if (left_field)
        return {cur_bottom ? 1 : 0, y};
    const int yM = 2 * y + (cur_bottom ? 1 : 0);
    return yM < 16 ? LeftRow{0, yM} : LeftRow{1, yM - 16};
}

TEST(MacroblockStrength, MbaffEdgesBetweenFieldAndFramePairs)
{
    // Column 1 of the second pair row is the current pair, column 0 its
    // left pair, the first pair row its top pair. On an edge between a
    // field and a frame macroblock the filter takes 2 where either 4x4
    // block has coefficients and 1 elsewhere; a frame MB on top of its
    // pair under a field pair meets the top field on edge 0 and the bottom
    // field on edge 4 (field filtering of the top edge).
    MbContext ctx(32, 64, 1);
    yatz_encoder& h = ctx.h;
    yatz_macroblock_state& mb = h.mb;
    const int stride = mb.i_mb_stride;
    ASSERT_GE(mb.i_mb_height, 4);
    std::vector<uint8_t> nnz_rows(48 * stride * mb.i_mb_height);
    std::vector<int8_t> transform(stride * mb.i_mb_height);
    std::vector<uint8_t> field(stride * mb.i_mb_height);
    mb.non_zero_count = reinterpret_cast<uint8_t(*)[48]>(nnz_rows.data());
    mb.mb_transform_size = transform.data();
    mb.field = field.data();
    h.deblockf.deblock_strength = deblock_strength_c;
    h.sh.b_mbaff = 1;
    h.sh.i_type = YATZ_SLICE_TYPE_P;
    h.sh.i_disable_deblocking_filter_idc = 0;
    h.param.analyse.i_weightp = 0;
    h.pps->transform_8x8_mode = 1;
    uint8_t bs[2][8][4];
    mb.cache.deblock_strength = bs;

    for (int combo = 0; combo < 32; combo++)
        for (int round = 0; round < 6; round++)
        {
            const bool cur_field = combo & 1, bottom = combo & 2, left_field = combo & 4,
                       top_field = combo & 8;
            h.param.b_cabac = combo >> 4;
            const bool cavlc_8x8 = !h.param.b_cabac;
            const int x = 1, y = 2 + bottom;
            const int xy = x + y * stride;
            for (int r = 0; r < 4; r++)
                for (int c = 0; c < 2; c++)
                {
                    const int n = c + r * stride;
                    field[n] = (uint8_t)(c == 0 && r >= 2 ? left_field : c == 1 && r < 2 ? top_field : cur_field);
                    transform[n] = (int8_t)randomIn(0, 1);
                    for (int e = 0; e < 48; e++)
                        mb.non_zero_count[n][e] = (uint8_t)(randomIn(0, 3) == 0 ? randomIn(1, 3) : 0);
                }
            mb.i_mb_x = x;
            mb.i_mb_y = y;
            mb.i_mb_xy = xy;
            mb.b_interlaced = cur_field;
            mb.i_type = YATZ_P_L0;
            mb.i_cbp_luma = 0;
            mb.b_transform_8x8 = transform[xy];
            mb.i_neighbour = mb.i_neighbour_frame = YATZ_MB_LEFT | YATZ_MB_TOP;
            // The load's picks: the left MB of the same row; above, the
            // pair's own top MB for a frame MB at the bottom, the same
            // parity for a field MB over a field pair, else the top pair's
            // bottom MB.
            mb.i_mb_left_xy[0] = mb.i_mb_left_xy[1] = xy - 1;
            mb.i_mb_top_xy = !cur_field && bottom               ? xy - stride
                             : cur_field && top_field && !bottom ? x
                                                                 : x + stride;
            yatz_macroblock_cache& cache = mb.cache;
            memset(cache.ref, 0, sizeof(cache.ref));
            memset(cache.mv, 0, sizeof(cache.mv));
            memset(cache.non_zero_count, 0, sizeof(cache.non_zero_count));
            for (int i = 0; i < 4; i++)
                cache.non_zero_count[4 + i] = mb.non_zero_count[mb.i_mb_top_xy][12 + i];
            for (int by = 0; by < 4; by++)
                for (int bx = 0; bx < 4; bx++)
                    cache.non_zero_count[slotAt(bx, by)] = mb.non_zero_count[xy][4 * by + bx];
            memset(bs, 9, sizeof(bs));
            yatz_macroblock_deblock_strength(&h);

            // Whether 4x4 block (bx, by) of a macroblock has coefficients
            // for the filter; CAVLC keeps the 8x8 transform's per 4x4.
            auto coded = [&](int n, int bx, int by) {
                const uint8_t* nz = mb.non_zero_count[n];
                if (cavlc_8x8 && transform[n])
                {
                    const int e = 4 * (by & ~1) + (bx & ~1);
                    return nz[e] || nz[e + 1] || nz[e + 4] || nz[e + 5];
                }
                return nz[4 * by + bx] != 0;
            };
            const std::string what = std::string(cur_field ? "field" : "frame") + (bottom ? " bottom" : " top") +
                                     ", left " + (left_field ? "field" : "frame") + ", top " +
                                     (top_field ? "field" : "frame") + (h.param.b_cabac ? " CABAC" : " CAVLC");
            if (left_field != cur_field)
                for (int row = 0; row < 16; row++)
                {
                    const LeftRow l = leftOfRow(cur_field, bottom, left_field, row);
                    const int left = x - 1 + (y - bottom + l.mb) * stride;
                    const int want = coded(xy, 0, row >> 2) || coded(left, 3, l.row >> 2) ? 2 : 1;
                    const int edge = cur_field ? (row >> 1 < 4 ? 0 : 4) : (row & 1 ? 4 : 0);
                    const int seg = cur_field ? (row >> 1) & 3 : row >> 2;
                    ASSERT_EQ(bs[0][edge][seg], want) << what << ", row " << row;
                }
            else
                for (int seg = 0; seg < 4; seg++)
                    ASSERT_EQ(bs[0][4][seg], 9) << what;

            for (int i = 0; i < 4; i++)
            {
                const bool own = coded(xy, i, 0);
                if (top_field == cur_field || (!cur_field && bottom))
                {
                    ASSERT_EQ(bs[1][0][i], own || coded(mb.i_mb_top_xy, i, 3) ? 2 : 0) << what;
                    ASSERT_EQ(bs[1][4][i], 9) << what;
                }
                else if (!cur_field)
                {
                    ASSERT_EQ(bs[1][0][i], own || coded(x, i, 3) ? 2 : 1) << what << ", top field";
                    ASSERT_EQ(bs[1][4][i], own || coded(x + stride, i, 3) ? 2 : 1) << what << ", bottom field";
                }
                else
                {
                    // A field MB over a frame pair meets that pair's bottom MB.
                    ASSERT_EQ(bs[1][0][i], own || coded(x + stride, i, 3) ? 2 : 1) << what;
                    ASSERT_EQ(bs[1][4][i], 9) << what;
                }
            }
        }
}

TEST(MacroblockCacheLoad, RandomFramesMatchTheNeighbourModel)
{
    for (const LoadCase& c : kLoadCases)
    {
        SCOPED_TRACE(c.what);
        for (int size = 0; size < 3; size++)
        {
            const int dims[3][2] = {{16, 48}, {80, 48}, {64, 64}};
            CacheFrame frame(c, dims[size][0], dims[size][1]);
            frame.run();
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

} // namespace
} // namespace yatztest
