// The cache load and save over whole random frames, against a model of the
// H.264 neighbour derivation (6.4.11 for progressive frames): every
// macroblock is loaded, given a random decision as analysis would write it,
// and saved; each load must find exactly what the model says the current
// macroblock may see of its neighbours.
#include "tests/yatz/support/mbfixture.h"
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/mbcache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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
    bool    field = false; // coded in a field pair
    pixel   recon[3][16][16]; // luma; U and V in the top-left chroma block
};

// A neighbouring location of the current macroblock: the macroblock that
// holds it (none when unavailable) and the location inside it.
struct Located
{
    const Coded* m = nullptr;
    int          xy = -1;
    int          xW = 0, yW = 0;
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
            // A kept picture: the filter needs the strengths.
            h.fdec->b_kept_as_ref = 1;
            // List 0: a picture, its weighted duplicate, another picture.
            frames_[2]->i_frame_num = frames_[3]->i_frame_num = 5;
            frames_[4]->i_frame_num = 4;
            h.fref[0][2] = frames_[4];
            h.i_ref[0] = 3;
            h.deblockf.deblock_strength = yatz_deblock_strength_c;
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
    // Slices of field and frame pairs: each pair coded as fields or frames
    // at random, loaded with the interlaced cache load.
    void runPairs();

    MbContext ctx;

private:
    Located locate(int xy, int slice, int xN, int yN, int maxW, int maxH, bool cur_field, bool frame_only) const;
    Located at(int xy, int slice, int xN, int yN, int maxW = 16, int maxH = 16) const
    {
        return locate(xy, slice, xN, yN, maxW, maxH, ctx.h.mb.b_interlaced, false);
    }
    void checkLoad(int xy, int slice);
    void decide(int xy, int slice);
    void checkSave(int xy, int qp_before);
    void checkStrength(int xy);

    int  lists() const { return c_.slice_type == YATZ_SLICE_TYPE_B ? 2 : c_.slice_type == YATZ_SLICE_TYPE_P; }

    const LoadCase&    c_;
    bool               deblock_;
    bool               pairs_ = false;
    int                decoding_flag_ = 0; // the pair's field decoding flag as the slice writer keeps it
    yatz_frame*        frames_[5];
    std::vector<Coded> coded_;
};

// Where luma or chroma location (xN, yN) next to macroblock xy lies (H.264
// 6.4.12): the neighbouring macroblock and the location in it, for
// progressive frames and for field/frame pairs (Table 6-4). frame_only finds
// the macroblock inside the picture and this thread's rows, whatever its
// slice.
Located CacheFrame::locate(int xy, int slice, int xN, int yN, int maxW, int maxH, bool cur_field,
                           bool frame_only) const
{
    const int w = ctx.h.mb.i_mb_width;
    const int x = xy % w, y = xy / w;
    const int dx = xN < 0 ? -1 : xN >= maxW ? 1 : 0;
    Located r;
    int nx = x + dx, ny = y, yM = yN;
    if (!pairs_)
        ny = yN < 0 ? y - 1 : y;
    else
    {
        const int py = y & ~1;
        const bool bottom = y & 1;
        // Field coding of the pair beside, above and beside that.
        auto fieldOf = [&](int px, int ppy) { return ppy >= 0 && px >= 0 && px < w && coded_[ppy * w + px].field; };
        const bool fA = fieldOf(x - 1, py);
        const bool fX = fieldOf(nx, py - 2); // B, C or D
        if (!cur_field)
        {
            if (!bottom)
            {
                if (yN < 0)
                    ny = py - 1; // bottom macroblock of the pair above
                else if (dx < 0 && fA)
                {
                    ny = py + yN % 2;
                    yM = yN >> 1;
                }
            }
            else if (dx < 0)
            {
                // A frame pair beside: its bottom macroblock; a field pair:
                // the field of the line's parity (row 15 of the pair above
                // the macroblock lies in the bottom field).
                if (!fA)
                    ny = yN < 0 ? py : py + 1;
                else
                {
                    ny = py + ((yN + 16) & 1);
                    yM = (yN + maxH) >> 1;
                }
            }
            else if (yN < 0)
            {
                if (dx > 0)
                    return r; // the pair to the right is not coded yet
                ny = py;
            }
        }
        else if (!bottom)
        {
            if (dx < 0 && yN >= 0)
            {
                if (!fA)
                {
                    ny = yN < maxH / 2 ? py : py + 1;
                    yM = yN < maxH / 2 ? yN << 1 : (yN << 1) - maxH;
                }
            }
            else if (yN < 0)
            {
                ny = fX ? py - 2 : py - 1;
                yM = fX ? yN : 2 * yN;
            }
        }
        else
        {
            if (dx < 0 && yN >= 0)
            {
                if (!fA)
                {
                    ny = yN < maxH / 2 ? py : py + 1;
                    yM = yN < maxH / 2 ? (yN << 1) + 1 : (yN << 1) + 1 - maxH;
                }
                else
                    ny = py + 1;
            }
            else if (yN < 0)
                ny = py - 1;
        }
    }
    if (nx < 0 || nx >= w || ny < 0)
        return r;
    // Rows of another slice thread are not coded yet.
    const int first_row = pairs_ ? c_.threadslice_start & ~1 : c_.threadslice_start;
    if ((pairs_ ? ny & ~1 : ny) < first_row)
        return r;
    const Coded& n = coded_[nx + ny * w];
    if (!frame_only && (!n.coded || n.slice != slice))
        return r;
    r.m = &n;
    r.xy = nx + ny * w;
    r.xW = (xN + maxW) % maxW;
    r.yW = (yM + maxH) % maxH;
    return r;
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

void CacheFrame::runPairs()
{
    yatz_encoder& h = ctx.h;
    yatz_macroblock_state& mb = h.mb;
    const int w = mb.i_mb_width;
    pairs_ = true;
    h.sh.b_mbaff = 1;
    const int first_row = c_.threadslice_start & ~1;
    // Rows above the thread slice are another thread's slice.
    const int first = first_row * w;
    for (int xy = 0; xy < first; xy++)
        mb.slice_table[xy] = (uint32_t)first + 1;
    int slice = first;
    h.sh.i_first_mb = slice;
    yatz_macroblock_thread_init(&h);
    for (int py = first_row; py < mb.i_mb_height; py += 2)
    {
        for (int x = 0; x < w; x++)
        {
            const int top = py * w + x;
            if (top > first && randomIn(0, 5) == 0)
            {
                slice = top; // a new slice at this pair, also in mid-row
                h.sh.i_first_mb = slice;
                yatz_macroblock_thread_init(&h);
            }
            // The slice writer's choice for the pair.
            mb.b_interlaced = randomIn(0, 1);
            mb.field[top] = mb.field[top + w] = (uint8_t)mb.b_interlaced;
            for (int xy = top; xy <= top + w; xy += w)
            {
                for (int p = 0; p < 3; p++)
                    for (int j = 0; j < 16; j++)
                        mb.pic.p_fdec[p][15 + j * 32] = 0; // never read: the left column comes from the frame
                yatz_macroblock_cache_load_interlaced(&h, x, xy / w);
                checkLoad(xy, slice);
                if (testing::Test::HasFatalFailure())
                    return;
                const int qp_before = mb.i_last_qp;
                decide(xy, slice);
                // The flag is coded with the pair's first macroblock that is
                // not skipped.
                if (!yatz_is_skip(mb.i_type))
                    decoding_flag_ = mb.field_decoding_flag = mb.b_interlaced;
                yatz_macroblock_cache_save(&h);
                checkSave(xy, qp_before);
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
        // The next pair row reads the bottom lines of this one.
        for (int p = 0; p < 3; p++)
        {
            std::swap(h.intra_border_backup[0][p], h.intra_border_backup[3][p]);
            std::swap(h.intra_border_backup[1][p], h.intra_border_backup[4][p]);
        }
    }
}

// What the load must find of each neighbouring block, or what an absent one
// reads as.
void CacheFrame::checkLoad(int xy, int slice)
{
    yatz_encoder& h = ctx.h;
    const yatz_macroblock_cache& c = h.mb.cache;
    const int w = h.mb.i_mb_width;
    const int x = xy % w, y = xy / w;
    const bool cur_field = pairs_ && h.mb.b_interlaced;
    SCOPED_TRACE(testing::Message() << "macroblock " << x << "," << y << (cur_field ? " field" : ""));
    const Located A = at(xy, slice, -1, 0), B = at(xy, slice, 0, -1);
    const Located C = at(xy, slice, 16, -1), D = at(xy, slice, -1, -1);

    const int want = (A.m ? YATZ_MB_LEFT : 0) | (B.m ? YATZ_MB_TOP : 0) | (C.m ? YATZ_MB_TOPRIGHT : 0) |
                     (D.m ? YATZ_MB_TOPLEFT : 0);
    ASSERT_EQ(h.mb.i_neighbour, want);
    auto inFrame = [&](int xN, int yN) { return locate(xy, slice, xN, yN, 16, 16, cur_field, true).m != nullptr; };
    const int frame = (inFrame(-1, 0) ? YATZ_MB_LEFT : 0) | (inFrame(0, -1) ? YATZ_MB_TOP : 0) |
                      (inFrame(16, -1) ? YATZ_MB_TOPRIGHT : 0) | (inFrame(-1, -1) ? YATZ_MB_TOPLEFT : 0);
    ASSERT_EQ(h.mb.i_neighbour_frame, frame);
    auto intra_ok = [&](const Located& n) { return n.m && (!c_.constrained || yatz_is_intra(n.m->type)); };
    const int intra = (intra_ok(A) ? YATZ_MB_LEFT : 0) | (intra_ok(B) ? YATZ_MB_TOP : 0) |
                      (intra_ok(C) ? YATZ_MB_TOPRIGHT : 0) | (intra_ok(D) ? YATZ_MB_TOPLEFT : 0);
    ASSERT_EQ(h.mb.i_neighbour_intra, intra);
    if (!(intra & YATZ_MB_LEFT))
    {
        EXPECT_FALSE(h.mb.i_neighbour4[0] & YATZ_MB_LEFT);
    }

    const Located A8 = at(xy, slice, -1, 8);
    // P slices whose strengths are not derived leave the block data of a
    // macroblock beside a skipped one to its first reader past the skip
    // probe (here half the time; a skip never reads it, and the next load
    // may not depend on it).
    auto skipped = [](const Located& n) { return n.m && n.m->type == YATZ_P_SKIP; };
    const bool deferred = !pairs_ && c_.slice_type == YATZ_SLICE_TYPE_P && !yatz_macroblock_strengths_derived(&h) &&
                          (skipped(A) || skipped(B) || skipped(C) || skipped(D));
    EXPECT_EQ(h.mb.b_analysis_data, !deferred);
    if (!deferred || randomIn(0, 1))
    {
        yatz_macroblock_analysis_data(&h);
        EXPECT_TRUE(h.mb.b_analysis_data);
        // The search's luma of each list-0 reference: its weighted copy or
        // the reference itself.
        const intptr_t at_mb = 16 * x + 16 * y * h.fdec->i_stride[0];
        for (int j = 0; j < h.mb.pic.i_fref[0] && !pairs_; j++)
        {
            const pixel* luma = h.sh.weight[j][0].weight_kernels ? h.fenc->weighted[j] : h.fref[0][j]->filtered[0][0];
            EXPECT_EQ(h.mb.pic.p_fref_w[j], luma + at_mb) << j;
        }
        // The left pair's right 8x8 blocks in the coded block pattern are the
        // ones beside luma rows 0 and 8.
        auto right8x8 = [](const Located& n) { return (n.m->cbp >> (1 + 2 * (n.yW / 8))) & 1; };
        const int cbp_left =
            !A.m ? -1 : !pairs_ ? A.m->cbp : (A.m->cbp & 0xFFF0) | right8x8(A) << 1 | right8x8(A8) << 3;
        EXPECT_EQ(c.cbp_left, cbp_left);
        EXPECT_EQ(c.cbp_top, B.m ? B.m->cbp : -1);

        // Intra modes: the neighbour's 4x4 modes, DC for other intra types and
        // unconstrained inter ones, -1 when absent or constrained inter.
        auto mode = [&](const Located& n) {
            if (!n.m)
                return -1;
            if (n.m->type == YATZ_I_4x4)
                return n.m->mode[n.yW / 4][n.xW / 4];
            return c_.constrained && !yatz_is_intra(n.m->type) ? -1 : 2;
        };
        // Count of plane p's block holding the location, 0x80 when absent.
        auto count = [](const Located& n, int p) { return n.m ? n.m->nnz[16 * p + 4 * (n.yW / 4) + n.xW / 4] : 0x80; };
        for (int i = 0; i < 4; i++)
        {
            const Located top = at(xy, slice, 4 * i, -1), left = at(xy, slice, -1, 4 * i);
            EXPECT_EQ(c.intra4x4_pred_mode[slotAt(i, -1)], mode(top)) << i;
            EXPECT_EQ(c.intra4x4_pred_mode[slotAt(-1, i)], mode(left)) << i;
            EXPECT_EQ(c.non_zero_count[slotAt(i, -1)], count(top, 0)) << i;
            EXPECT_EQ(c.non_zero_count[slotAt(-1, i)], count(left, 0)) << i;
        }
        // Chroma blocks (c, r) of each plane: entry 16 + 16 plane + 4 r + c.
        const int cw = c_.chroma_format == 3 ? 4 : 2, ch = c_.chroma_format == 1 ? 2 : 4;
        for (int p = 0; p < 2; p++)
        {
            const int base = 40 * (p + 1);
            for (int i = 0; i < cw; i++)
            {
                EXPECT_EQ(c.non_zero_count[base + slotAt(i, -1)],
                          count(at(xy, slice, 4 * i, -1, 4 * cw, 4 * ch), p + 1))
                    << "plane " << p << " column " << i;
            }
            for (int i = 0; i < ch; i++)
            {
                EXPECT_EQ(c.non_zero_count[base + slotAt(-1, i)],
                          count(at(xy, slice, -1, 4 * i, 4 * cw, 4 * ch), p + 1))
                    << "plane " << p << " row " << i;
            }
        }
        const int transform = (A.m && A.m->transform) + (B.m && B.m->transform);
        EXPECT_EQ(c.neighbour_transform_size, transform);
    }
    if (pairs_)
    {
        // The pair's field decoding flag: inferred from the pair above at the
        // start of a pair row (H.264 7.4.4; the left pair is its own
        // neighbour elsewhere), then kept for the bottom macroblock, which
        // may not be skipped after a skipped top one coded the other way.
        if (x == 0 && !(y & 1))
        {
            const Located above = locate(xy, slice, 0, -1, 16, 16, true, false);
            decoding_flag_ = above.m ? above.m->field : 0;
        }
        EXPECT_EQ(h.mb.field_decoding_flag, decoding_flag_);
        const bool top_skipped = (y & 1) && yatz_is_skip(coded_[xy - w].type);
        EXPECT_EQ(h.mb.b_allow_skip, !(top_skipped && decoding_flag_ != h.mb.b_interlaced));
    }
    if (c_.cabac)
    {
        // Skip context from the neighbours of (-1, 0) and (0, -1); in pairs
        // as the field decoding flag selects them (6.4.10.1).
        int skip = 0;
        for (const int yN : {0, -1})
        {
            const Located n = pairs_ ? locate(xy, slice, yN ? 0 : -1, yN, 16, 16, decoding_flag_, false)
                                     : at(xy, slice, yN ? 0 : -1, yN);
            skip += n.m && !yatz_is_skip(n.m->type);
        }
        EXPECT_EQ(c.neighbour_skip, skip);
    }
    if (c_.cabac && c_.slice_type == YATZ_SLICE_TYPE_B)
    {
        // The direct bit of the 8x8 block holding the location.
        auto direct = [](const Located& n) { return n.m ? (n.m->skipbp >> (2 * (n.yW / 8) + n.xW / 8)) & 1 : 0; };
        if (pairs_)
        {
            EXPECT_EQ(c.skip[11], direct(A));
            EXPECT_EQ(c.skip[27], direct(A8));
        }
        else
        {
            EXPECT_EQ(c.skip[11], A.m ? A.m->skipbp & 2 : 0);
            EXPECT_EQ(c.skip[27], A.m ? A.m->skipbp & 8 : 0);
        }
        EXPECT_EQ(c.skip[4], B.m ? B.m->skipbp & 4 : 0);
        EXPECT_EQ(c.skip[6], B.m ? B.m->skipbp & 8 : 0);
    }

    // Motion of the neighbouring blocks, in the current macroblock's units:
    // a field neighbour of a frame macroblock has half the reference index
    // and twice the vertical vector, and the other way round (8.4.1.3.1;
    // 9.3.3.1.1.7 for the CABAC vector differences).
    for (int l = 0; l < lists(); l++)
    {
        auto expect = [&](int slot, const Located& n, bool check_mv, bool check_mvd) {
            SCOPED_TRACE(testing::Message() << "list " << l << " slot " << slot);
            int ref = -2, mv[2] = {0, 0}, mvd[2] = {0, 0};
            if (n.m)
            {
                const int bx = n.xW / 4, by = n.yW / 4;
                ref = n.m->ref[l][by][bx];
                for (int k = 0; k < 2; k++)
                {
                    mv[k] = n.m->mv[l][by][bx][k];
                    mvd[k] = n.m->mvd[l][by][bx][k];
                }
                if (pairs_ && n.m->field != cur_field && ref >= 0)
                {
                    ref = cur_field ? ref * 2 : ref >> 1;
                    mv[1] = cur_field ? mv[1] / 2 : mv[1] * 2;
                    mvd[1] = cur_field ? mvd[1] / 2 : mvd[1] * 2;
                }
                // A block that does not use the list has no difference.
                if (pairs_ && ref < 0)
                    mvd[0] = mvd[1] = 0;
            }
            EXPECT_EQ(c.ref[l][slot], ref);
            if (check_mv)
            {
                EXPECT_EQ(c.mv[l][slot][0], mv[0]);
                EXPECT_EQ(c.mv[l][slot][1], mv[1]);
            }
            if (c_.cabac && check_mvd)
            {
                EXPECT_EQ(c.mvd[l][slot][0], mvd[0]);
                EXPECT_EQ(c.mvd[l][slot][1], mvd[1]);
            }
        };
        expect(3, D, true, false);
        for (int i = 0; i < 4; i++)
        {
            expect(slotAt(i, -1), at(xy, slice, 4 * i, -1), true, true);
            expect(slotAt(-1, i), at(xy, slice, -1, 4 * i), true, true);
        }
        expect(8, C, C.m != nullptr, false);
        // Beside a pair coded the other way, the top-left neighbours of
        // blocks 2, 8 and 10 (luma rows 3, 7 and 11 of the left column)
        // stand in for their top-right ones.
        if (pairs_ && A.m && A.m->field != cur_field)
            for (int k = 0; k < 3; k++)
            {
                SCOPED_TRACE(testing::Message() << "top-right stand-in " << k);
                const Located n = at(xy, slice, -1, 4 * k + 3);
                const int bx = n.xW / 4, by = n.yW / 4;
                int ref = n.m->ref[l][by][bx], mv_y = n.m->mv[l][by][bx][1];
                if (ref >= 0)
                {
                    ref = cur_field ? ref * 2 : ref >> 1;
                    mv_y = cur_field ? mv_y / 2 : mv_y * 2;
                }
                EXPECT_EQ(c.topright_ref[l][k], ref);
                EXPECT_EQ(c.topright_mv[l][k][0], n.m->mv[l][by][bx][0]);
                EXPECT_EQ(c.topright_mv[l][k][1], mv_y);
            }
    }

    // Pixels: the source block, the neighbours' reconstructed edges as their
    // first reader finds them, after a prediction has filled the block (the
    // skip probe and the inter analysis do so before the intra analysis).
    // Line j of the macroblock lies on frame row row(j, height) (every
    // second row of its pair for a field macroblock).
    for (int p = 0; p < 3; p++)
    {
        const bool chroma = p && c_.chroma_format != 3;
        for (int j = 0; j < (chroma ? 16 >> h.mb.chroma_v_shift : 16); j++)
            for (int i = 0; i < (chroma ? 8 : 16); i++)
                h.mb.pic.p_fdec[p][i + 32 * j] = (pixel)randomSample();
    }
    yatz_macroblock_intra_neighbours(&h);
    auto row = [&](int j, int height) {
        return cur_field ? height * (y & ~1) + (y & 1) + 2 * j : height * y + j;
    };
    const bool above = pairs_ ? row(0, 16) - (cur_field ? 2 : 1) >= 16 * (c_.threadslice_start & ~1)
                              : y > c_.threadslice_start;
    const int planes = c_.chroma_format == 3 ? 3 : 1;
    for (int p = 0; p < planes; p++)
    {
        const intptr_t stride = h.fenc->i_stride[p];
        const pixel* src = h.fenc->plane[p] + 16 * x;
        const pixel* rec = h.fdec->plane[p] + 16 * x;
        const pixel* dec = h.mb.pic.p_fdec[p];
        for (int j = 0; j < 16; j++)
            for (int i = 0; i < 16; i++)
            {
                ASSERT_EQ(h.mb.pic.p_fenc[p][i + 16 * j], src[i + row(j, 16) * stride]);
            }
        const intptr_t up = (row(0, 16) - (cur_field ? 2 : 1)) * stride;
        if (above)
            for (int i = 0; i < 16; i++)
            {
                ASSERT_EQ(dec[i - 32], rec[i + up]) << "above " << i;
            }
        if (above && inFrame(16, -1))
            for (int i = 0; i < 8; i++)
            {
                ASSERT_EQ(dec[16 + i - 32], rec[16 + i + up]) << "above right " << i;
            }
        if (above && x > 0)
        {
            ASSERT_EQ(dec[-33], rec[-1 + up]);
        }
        if (x > 0)
            for (int j = 0; j < 16; j++)
            {
                ASSERT_EQ(dec[-1 + 32 * j], rec[-1 + row(j, 16) * stride]) << "left " << j;
            }
    }
    if (c_.chroma_format != 3)
    {
        const int height = 16 >> h.mb.chroma_v_shift;
        const intptr_t stride = h.fenc->i_stride[1];
        const pixel* src = h.fenc->plane[1] + 16 * x;
        const pixel* rec = h.fdec->plane[1] + 16 * x;
        const intptr_t up = (row(0, height) - (cur_field ? 2 : 1)) * stride;
        for (int p = 1; p < 3; p++)
        {
            const pixel* dec = h.mb.pic.p_fdec[p];
            for (int j = 0; j < height; j++)
                for (int i = 0; i < 8; i++)
                {
                    ASSERT_EQ(h.mb.pic.p_fenc[p][i + 16 * j], src[2 * i + p - 1 + row(j, height) * stride]);
                }
            if (above)
                for (int i = 0; i < 8; i++)
                {
                    ASSERT_EQ(dec[i - 32], rec[2 * i + p - 1 + up]) << "chroma above " << i;
                }
            if (above && x > 0)
            {
                ASSERT_EQ(dec[-33], rec[p - 3 + up]) << "chroma above left";
            }
            if (x > 0)
                for (int j = 0; j < height; j++)
                {
                    ASSERT_EQ(dec[-1 + 32 * j], rec[p - 3 + row(j, height) * stride]) << "chroma left " << j;
                }
        }
    }
    // The reference pointers follow the macroblock; a field macroblock's
    // reference j is the field of frame j / 2 of its own parity for even j,
    // of the other parity for odd j.
    for (int l = 0; l < lists(); l++)
    {
        ASSERT_EQ(h.mb.pic.i_fref[l], h.i_ref[l] << cur_field);
        for (int j = 0; j < h.mb.pic.i_fref[l]; j++)
        {
            SCOPED_TRACE(testing::Message() << "list " << l << " reference " << j);
            const yatz_frame* f = h.fref[l][j >> cur_field];
            const int parity = (y & 1) ^ (j & 1);
            const intptr_t s0 = h.fdec->i_stride[0], s1 = h.fdec->i_stride[1];
            const int ch_rows = 16 >> h.mb.chroma_v_shift;
            if (!cur_field)
            {
                EXPECT_EQ(h.mb.pic.p_fref[l][j][0], f->plane[0] + 16 * x + 16 * y * s0);
                if (c_.chroma_format != 3)
                {
                    EXPECT_EQ(h.mb.pic.p_fref[l][j][4], f->plane[1] + 16 * x + ch_rows * y * s1);
                }
                continue;
            }
            EXPECT_EQ(h.mb.pic.p_fref[l][j][0], f->plane_fld[0] + 16 * x + (16 * (y & ~1) + parity) * s0);
            EXPECT_EQ(h.mb.pic.p_fref[l][j][2], f->filtered_fld[0][2] + 16 * x + (16 * (y & ~1) + parity) * s0);
            if (c_.chroma_format != 3)
            {
                EXPECT_EQ(h.mb.pic.p_fref[l][j][4], f->plane_fld[1] + 16 * x + (ch_rows * (y & ~1) + parity) * s1);
            }
            else
            {
                EXPECT_EQ(h.mb.pic.p_fref[l][j][8], f->plane_fld[2] + 16 * x + (16 * (y & ~1) + parity) * s0);
            }
        }
    }
    for (int p = 0; p < 3; p++)
    {
        EXPECT_EQ(h.mb.pic.i_stride[p], h.fdec->i_stride[p] << cur_field) << "plane " << p;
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
    if (!mb.b_allow_skip && yatz_is_skip(type))
        type = type == YATZ_P_SKIP ? YATZ_P_L0 : YATZ_B_DIRECT;
    mb.i_type = type;
    m.field = pairs_ && mb.b_interlaced;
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
                // Analysis leaves no difference where a list is not used.
                if (pairs_ && c.ref[l][s] < 0)
                    c.mvd[l][s][0] = c.mvd[l][s][1] = 0;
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
    // Line j of the macroblock on its frame row (a field macroblock's lines
    // every second row of its pair).
    auto row = [&](int j, int height) { return m.field ? height * (y & ~1) + (y & 1) + 2 * j : height * y + j; };
    const int planes = c_.chroma_format == 3 ? 3 : 1;
    for (int p = 0; p < planes; p++)
        for (int j = 0; j < 16; j++)
            for (int i = 0; i < 16; i++)
            {
                ASSERT_EQ(h.fdec->plane[p][16 * x + i + row(j, 16) * h.fdec->i_stride[p]], m.recon[p][j][i]);
            }
    if (c_.chroma_format != 3)
    {
        const int hgt = 16 >> mb.chroma_v_shift;
        for (int j = 0; j < hgt; j++)
            for (int i = 0; i < 8; i++)
                for (int p = 1; p < 3; p++)
                {
                    ASSERT_EQ(h.fdec->plane[1][16 * x + 2 * i + p - 1 + row(j, hgt) * h.fdec->i_stride[1]],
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
    h.mb.b_analysis_data = 1; // the neighbours' entries are set by hand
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
        yatz_deblock_strength_c(nnz, ref, mv, bs, c.limit, c.bframe);
        EXPECT_EQ(bs[0][0][0], c.want) << c.dx << " " << c.dy;
        EXPECT_EQ(bs[1][0][0], c.want);
        EXPECT_EQ(bs[0][1][0], c.want);
        EXPECT_EQ(bs[0][4][0], 7);
        EXPECT_EQ(bs[1][7][3], 7);
    }
    nnz[13] = 1;
    yatz_deblock_strength_c(nnz, ref, mv, bs, 4, 0);
    EXPECT_EQ(bs[0][1][0], 2);
    EXPECT_EQ(bs[0][2][0], 2);
    EXPECT_EQ(bs[1][0][1], 2);
    ref[0][20] = 1;
    yatz_deblock_strength_c(nnz, ref, mv, bs, 4, 0);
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
    h.deblockf.deblock_strength = yatz_deblock_strength_c;
    h.sh.b_mbaff = 1;
    h.sh.i_type = YATZ_SLICE_TYPE_P;
    h.sh.i_disable_deblocking_filter_idc = 0;
    h.param.analyse.i_weightp = 0;
    h.pps->transform_8x8_mode = 1;
    uint8_t bs[2][8][4];
    mb.cache.deblock_strength = bs;
    mb.b_analysis_data = 1; // the neighbours' entries are set by hand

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

// Field and frame pairs at random against Table 6-4: the same cases, the
// thread slice of the third case starting at pair row 1.
TEST(MacroblockCacheLoad, FieldAndFramePairsMatchTheNeighbourModel)
{
    for (const LoadCase& c : kLoadCases)
    {
        SCOPED_TRACE(c.what);
        LoadCase pairs = c;
        pairs.threadslice_start *= 2;
        for (int size = 0; size < 12; size++)
        {
            const int dims[3][2] = {{16, 64}, {80, 64}, {64, 96}};
            CacheFrame frame(pairs, dims[size % 3][0], dims[size % 3][1], false, true);
            frame.runPairs();
            if (testing::Test::HasFatalFailure())
                return;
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
