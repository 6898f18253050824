// Intra mode analysis in the macroblock lab. I pictures whose modes come
// from the analysis, encoded by the macroblock encoder, decode in the
// reference decoder to the reconstruction (lossless: to the source). On
// every macroblock the chosen 16x16, 8x8, 4x4 and chroma costs are
// recomputed from the H.264 8.3 prediction models: the metric of the
// modelled prediction plus the mode bits. Probes with counting metrics check
// the bounds and shortcuts: the top-left macroblock, the fast-intra 16x16
// bound, the extrapolated 8x8 cost, the most-probable-mode shortcut and the
// nine lambdas of B slices.
#include "tests/yatz/mblab.h"
#include "tests/yatz/pixelmodel.h"

#include "yatz/common/bitstream.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/intra.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/cavlc.h"
#include "yatz/encoder/macroblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace yatzlab {
namespace {

using yatzmodel::Block;
using yatzmodel::Neighbours;

const int kWidth = 96, kHeight = 64;

// Working nine-mode searches over the portable predictors and metrics: each
// of the nine modes predicted, measured and biased; the best (first among
// equals) predicted again and returned as mode << 16 | cost.
const yatz_predict_functions* g_predict = nullptr;
int g_x9_calls = 0;

template <yatz_pixel_cmp_t cmp>
YATZ_REGARGS int x9_4x4(pixel* fenc, pixel* fdec, uint16_t* bitcosts)
{
    g_x9_calls++;
    int best = -1, best_cost = 0;
    for (int m = 0; m < 9; m++)
    {
        g_predict->predict_4x4[m](fdec);
        const int c = cmp(fdec, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE) + bitcosts[m];
        if (best < 0 || c < best_cost)
            best = m, best_cost = c;
    }
    g_predict->predict_4x4[best](fdec);
    return best << 16 | (best_cost & 0xffff);
}

YATZ_REGARGS int x9_8x8(pixel* fenc, pixel* fdec, pixel edge[YATZ_PRED_EDGE_SIZE], uint16_t* bitcosts, uint16_t* satds)
{
    g_x9_calls++;
    int best = -1, best_cost = 0;
    for (int m = 0; m < 9; m++)
    {
        g_predict->predict_8x8[m](fdec, edge);
        const int c = yatz_pixel_sad_8x8(fdec, YATZ_FDEC_STRIDE, fenc, YATZ_FENC_STRIDE) + bitcosts[m];
        satds[m] = (uint16_t)c;
        if (best < 0 || c < best_cost)
            best = m, best_cost = c;
    }
    g_predict->predict_8x8[best](fdec, edge);
    return best << 16 | (best_cost & 0xffff);
}

// Counting wraps of the three-mode slots and fake metrics of fixed value.
int g_x3_calls = 0;
yatz_intra_x3_t g_x3_16, g_x3_4, g_x3_chroma;
yatz_intra_x3_8x8_t g_x3_8;
YATZ_REGARGS void count_x3_16(pixel* a, pixel* b, int c[3]) { g_x3_calls++, g_x3_16(a, b, c); }
YATZ_REGARGS void count_x3_4(pixel* a, pixel* b, int c[3]) { g_x3_calls++, g_x3_4(a, b, c); }
YATZ_REGARGS void count_x3_chroma(pixel* a, pixel* b, int c[3]) { g_x3_calls++, g_x3_chroma(a, b, c); }
YATZ_REGARGS void count_x3_8(pixel* a, pixel* e, int c[3]) { g_x3_calls++, g_x3_8(a, e, c); }

int g_fake_value = 0, g_fake_calls = 0, g_fake16 = 0, g_fake_x3 = 0;
YATZ_REGARGS int fake_cmp(pixel*, intptr_t, pixel*, intptr_t)
{
    g_fake_calls++;
    return g_fake_value;
}
YATZ_REGARGS int fake_cmp16(pixel*, intptr_t, pixel*, intptr_t)
{
    return g_fake16;
}
YATZ_REGARGS void fake_x3(pixel*, pixel*, int c[3])
{
    c[0] = c[1] = c[2] = g_fake_x3;
}

struct Case
{
    const char* name;
    bool cabac;
    bool lossless;
    int subme;   // SAD below 2
    bool nine;   // nine-mode searches installed
    int mbrd;
    int fast;
    int early;
    bool avoid;
};

const Case kCases[] = {
    {"cavlc_satd", false, false, 7, false, 1, 0, 0, false},
    {"cabac_satd_nine", true, false, 7, true, 0, 0, 0, false},
    {"cavlc_sad_nine_shortcut", false, false, 1, true, 0, 1, 1, true},
    {"cabac_sad_fast", true, false, 1, false, 0, 1, 1, false},
    {"cabac_satd_avoid_rd3", true, false, 10, false, 3, 0, 1, true},
    {"cavlc_lossless", false, true, 7, false, 0, 0, 0, false},
    {"cabac_lossless", true, true, 7, false, 2, 0, 1, true},
};

class IntraLab
{
public:
    explicit IntraLab(const Case& c) : c_(c), lab_(param(c), 1)
    {
        yatz_encoder& e = lab_.h;
        lab_.prepareEncoding();
        g_predict = &e.predictf;
        e.b_lossless = c.lossless;
        e.param.analyse.i_subme = c.subme;
        e.param.b_cpu_independent = 0;
        e.pixf.intra_satd_x9_4x4 = c.nine ? x9_4x4<yatz_pixel_satd_4x4> : nullptr;
        e.pixf.intra_sad_x9_4x4 = c.nine ? x9_4x4<yatz_pixel_sad_4x4> : nullptr;
        e.pixf.intra_sad_x9_8x8 = c.nine ? x9_8x8 : nullptr;
        yatz_mbcmp_init(&e);
        // The chroma slot is set at open for the format; 4:2:0 here.
        e.pixf.intra_mbcmp_x3_chroma = e.pixf.intra_mbcmp_x3_8x8c;
        g_x3_16 = e.pixf.intra_mbcmp_x3_16x16, e.pixf.intra_mbcmp_x3_16x16 = count_x3_16;
        g_x3_4 = e.pixf.intra_mbcmp_x3_4x4, e.pixf.intra_mbcmp_x3_4x4 = count_x3_4;
        g_x3_8 = e.pixf.intra_mbcmp_x3_8x8, e.pixf.intra_mbcmp_x3_8x8 = count_x3_8;
        g_x3_chroma = e.pixf.intra_mbcmp_x3_chroma, e.pixf.intra_mbcmp_x3_chroma = count_x3_chroma;
        e.param.analyse.intra = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8;
        e.param.analyse.inter = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8;
        lab_.libraryReconstruction = false;
        qp_ = c.lossless ? 0 : 26 + 6 * (YATZ_BIT_DEPTH - 8);
        for (int i = 0; i < 32; i++)
            yatz_cost_i4x4_mode[qp_][i] = (uint16_t)(i == 8 ? 0 : 3 * yatz_lambda_tab[qp_]);
        modes_.assign((size_t)kWidth / 4 * (kHeight / 4), 2);
        lab_.writeHeaders();
    }

    static yatz_param param(const Case& c)
    {
        yatz_param p = labParam(kWidth, kHeight);
        p.b_cabac = c.cabac;
        p.analyse.b_8x8dct = 1;
        if (c.lossless)
            p.rc.i_qp = 0;
        return p;
    }

    yatz_encoder& h() { return lab_.h; }
    MacroblockLab& lab() { return lab_; }

    // A fresh record for the current macroblock.
    yatz_mb_analysis record()
    {
        yatz_mb_analysis a{};
        a.qp = qp_;
        a.lambda = yatz_lambda_tab[qp_];
        a.mbrd = c_.mbrd;
        a.fast_intra = c_.fast;
        a.early_terminate = c_.early;
        a.avoid_topright = c_.avoid;
        a.cost_i16x16 = a.cost_i8x8 = a.cost_i4x4 = a.cost_chroma = COST_MAX;
        for (int& v : a.cost_i16x16_mode)
            v = -1;
        for (int& v : a.cost_chroma_mode)
            v = -1;
        for (int i = 0; i < 16; i++)
            a.mode_i4x4[i] = -1;
        for (int i = 0; i < 4; i++)
            a.mode_i8x8[i] = -1;
        return a;
    }

    void setState()
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        mb.i_qp = qp_;
        mb.i_chroma_qp = lab_.h.chroma_qp_table[qp_];
        mb.b_trellis = 0;
        mb.b_noise_reduction = 0;
        mb.b_dct_decimate = 1;
        mb.b_skip_mc = 0;
        mb.i_subpel_refine = c_.subme;
        lab_.setMotion(0, 0, 0, 4, 4, -1, 0, 0);
        lab_.setMotion(1, 0, 0, 4, 4, -1, 0, 0);
    }

    // Neighbours of the luma (plane 0) or chroma block at (x, y) of size
    // n x rows in the reconstruction, with H.264 availability.
    Neighbours neighbours(int plane, int x, int y, int n, int rows, bool left, bool top, bool topRight, bool topLeft)
    {
        const pixel* fdec = lab_.h.mb.pic.p_fdec[plane] + x + y * YATZ_FDEC_STRIDE;
        Neighbours nb;
        nb.haveLeft = left, nb.haveTop = top, nb.haveTopRight = topRight, nb.haveTopLeft = topLeft;
        for (int k = -1; k < 16; k++)
            nb.top[k + 1] = k < 2 * n ? fdec[k - YATZ_FDEC_STRIDE] : 0;
        for (int k = 0; k < 16; k++)
            nb.left[k] = k < rows ? fdec[-1 + k * YATZ_FDEC_STRIDE] : 0;
        return nb;
    }

    // Lossless V and H: rows (columns) after the first from the source.
    Block losslessShift(Block pred, int plane, int x, int y, int mode_v, int mode_h, int mode)
    {
        const pixel* fenc = lab_.h.mb.pic.p_fenc[plane] + x + y * YATZ_FENC_STRIDE;
        if (!c_.lossless || (mode != mode_v && mode != mode_h))
            return pred;
        for (size_t r = 0; r < pred.size(); r++)
            for (size_t k = 0; k < pred[r].size(); k++)
                if (mode == mode_v && r > 0)
                    pred[r][k] = fenc[k + (r - 1) * YATZ_FENC_STRIDE];
                else if (mode == mode_h && k > 0)
                    pred[r][k] = fenc[k - 1 + r * YATZ_FENC_STRIDE];
        return pred;
    }

    int metric(const Block& pred, int plane, int x, int y, yatz_pixel_cmp_t cmp)
    {
        alignas(64) pixel buf[16 * 16];
        for (size_t r = 0; r < pred.size(); r++)
            for (size_t k = 0; k < pred[r].size(); k++)
                buf[k + 16 * r] = (pixel)pred[r][k];
        return cmp(buf, 16, lab_.h.mb.pic.p_fenc[plane] + x + y * YATZ_FENC_STRIDE, YATZ_FENC_STRIDE);
    }

    bool satd() const { return !c_.lossless && c_.subme > 1; }
    yatz_pixel_cmp_t cmp(int size) const
    {
        return satd() ? satds(size) : sads(size);
    }
    static yatz_pixel_cmp_t satds(int size)
    {
        return size == 16 ? yatz_pixel_satd_16x16 : size == 8 ? yatz_pixel_sa8d_8x8 : yatz_pixel_satd_4x4;
    }
    static yatz_pixel_cmp_t sads(int size)
    {
        return size == 16 ? yatz_pixel_sad_16x16 : size == 8 ? yatz_pixel_sad_8x8 : yatz_pixel_sad_4x4;
    }

    // The H.264 mode of the 4x4 position (bx, by) of the picture for mode
    // prediction (2 where unavailable or not coded by blocks).
    int pictureMode(int bx, int by, const int* inside, int mbx, int mby) const
    {
        if (bx < 0 || by < 0)
            return -1;
        if (bx >> 2 == mbx && by >> 2 == mby)
            return inside[(bx & 3) + 4 * (by & 3)];
        return modes_[(size_t)bx + (size_t)by * (kWidth / 4)];
    }
    int predictedMode(int bx, int by, const int* inside, int mbx, int mby) const
    {
        const int a = pictureMode(bx - 1, by, inside, mbx, mby), b = pictureMode(bx, by - 1, inside, mbx, mby);
        return a < 0 || b < 0 ? 2 : std::min(a, b);
    }

    // The recomputed costs of the analysis's choices.
    void checkCosts(const yatz_mb_analysis& a, bool b_slice, int x, int y)
    {
        const int L = a.lambda, extra = b_slice ? 9 * L : 0;
        const bool left = x > 0, top = y > 0, topLeft = left && top, topRight = top && x < kWidth / 16 - 1;
        // Every mode tried (lossless: with the lossless predictors), and the
        // chosen one with the B-slice lambdas.
        auto luma16 = [&](int m) {
            const int mode = yatz_mb_pred_mode16x16_fix[m];
            Block pred = losslessShift(
                yatzmodel::intra16x16(neighbours(0, 0, 0, 16, 16, left, top, topRight, topLeft), mode), 0, 0, 0, 0,
                1, mode);
            return metric(pred, 0, 0, 0, cmp(16)) + (mode == 0 ? 1 : mode == 3 ? 5 : 3) * L;
        };
        auto chroma = [&](int m) {
            const int mode = yatz_mb_chroma_pred_mode_fix[m];
            int cost = L * (mode == 0 ? 1 : mode == 3 ? 5 : 3);
            for (int p = 1; p < 3; p++)
            {
                Block pred = losslessShift(
                    yatzmodel::intra_chroma(neighbours(p, 0, 0, 8, 8, left, top, false, topLeft), 8, mode), p, 0, 0,
                    2, 1, mode);
                cost += metric(pred, p, 0, 0, satd() ? yatz_pixel_satd_8x8 : yatz_pixel_sad_8x8);
            }
            return cost;
        };
        for (int m = 0; m < 7; m++)
        {
            if (a.cost_i16x16_mode[m] != -1)
            {
                EXPECT_EQ(a.cost_i16x16_mode[m], luma16(m)) << "16x16 mode " << m;
            }
            if (a.cost_chroma_mode[m] != -1)
            {
                EXPECT_EQ(a.cost_chroma_mode[m], chroma(m)) << "chroma mode " << m;
            }
        }
        if (a.cost_i16x16 < COST_MAX)
        {
            EXPECT_EQ(a.cost_i16x16, luma16(a.mode_i16x16) + extra);
        }
        if (a.cost_chroma < COST_MAX)
        {
            EXPECT_EQ(a.cost_chroma, chroma(a.mode_chroma));
        }
    }

    // After an 8x8-only search: the four blocks from the models over the
    // reconstruction the search left.
    void check8x8(const yatz_mb_analysis& a, bool b_slice, int x, int y)
    {
        if (a.cost_i8x8 >= COST_MAX)
            return;
        const int L = a.lambda, mbw = kWidth / 16;
        int inside[16], cost = 4 * L + (b_slice ? 9 * L : 0);
        for (int i = 0; i < 4; i++)
        {
            const int X = i & 1, Y = i >> 1;
            const bool left = x > 0 || X, top = y > 0 || Y, topLeft = (x > 0 || X) && (y > 0 || Y);
            const bool topRight = Y ? !X : X ? y > 0 && x < mbw - 1 : y > 0;
            const int mode = yatz_mb_pred_mode4x4_fix[a.mode_i8x8[i] + 1];
            const int pred = predictedMode(4 * x + 2 * X, 4 * y + 2 * Y, inside, x, y);
            const Neighbours f = yatzmodel::filter8x8(neighbours(0, 8 * X, 8 * Y, 8, 8, left, top, topRight, topLeft));
            Block p = losslessShift(yatzmodel::intra8x8(f, mode), 0, 8 * X, 8 * Y, 0, 1, mode);
            const int d = metric(p, 0, 8 * X, 8 * Y, cmp(8));
            cost += d - (mode == pred ? 3 * L : 0) + 3 * L;
            for (int k = 0; k < 4; k++)
                inside[2 * X + (k & 1) + 4 * (2 * Y + (k >> 1))] = mode;
        }
        EXPECT_EQ(a.cost_i8x8, cost) << "8x8 at " << x << "," << y;
    }

    void check4x4(const yatz_mb_analysis& a, bool b_slice, int x, int y)
    {
        if (a.cost_i4x4 >= COST_MAX)
            return;
        const int L = a.lambda, mbw = kWidth / 16;
        int inside[16], cost = 40 * L + (b_slice ? 9 * L : 0);
        for (int i = 0; i < 16; i++)
        {
            const int bx = 2 * ((i >> 2) & 1) + (i & 1), by = 2 * (i >> 3) + ((i >> 1) & 1);
            const bool left = x > 0 || bx, top = y > 0 || by, topLeft = (x > 0 || bx) && (y > 0 || by);
            bool topRight;
            if (by == 0)
                topRight = y > 0 && (bx < 3 || x < mbw - 1);
            else
            {
                const int tx = bx + 1, ty = by - 1;
                const int later = 8 * (ty >> 1) + 4 * (tx >> 1) + 2 * (ty & 1) + (tx & 1);
                topRight = tx < 4 && later < i;
            }
            const int mode = yatz_mb_pred_mode4x4_fix[a.mode_i4x4[i] + 1];
            const int pred = predictedMode(4 * x + bx, 4 * y + by, inside, x, y);
            Block p = losslessShift(
                yatzmodel::intra4x4(neighbours(0, 4 * bx, 4 * by, 4, 4, left, top, topRight, topLeft), mode), 0,
                4 * bx, 4 * by, 0, 1, mode);
            cost += metric(p, 0, 4 * bx, 4 * by, cmp(4)) - (mode == pred ? 3 * L : 0) + 3 * L;
            inside[bx + 4 * by] = mode;
        }
        EXPECT_EQ(a.cost_i4x4, cost) << "4x4 at " << x << "," << y;
    }

    // The cheapest partitioning into the macroblock state; the modes kept
    // for the mode prediction of later macroblocks.
    void commit(const yatz_mb_analysis& a)
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        const int x = mb.i_mb_x, y = mb.i_mb_y;
        int best = a.cost_i16x16, type = YATZ_I_16x16;
        if (a.cost_i8x8 < best)
            best = a.cost_i8x8, type = YATZ_I_8x8;
        if (a.cost_i4x4 < best)
            type = YATZ_I_4x4;
        mb.i_type = type;
        mb.i_partition = YATZ_D_16x16;
        mb.b_transform_8x8 = type == YATZ_I_8x8;
        mb.i_intra16x16_pred_mode = a.mode_i16x16;
        mb.i_chroma_pred_mode = a.mode_chroma;
        for (int i = 0; i < 16; i++)
        {
            const int m = type == YATZ_I_8x8 ? a.mode_i8x8[i >> 2] : type == YATZ_I_4x4 ? a.mode_i4x4[i] : I_PRED_4x4_DC;
            mb.cache.intra4x4_pred_mode[yatz_scan8[i]] = (int8_t)m;
            const int bx = 2 * ((i >> 2) & 1) + (i & 1), by = 2 * (i >> 3) + ((i >> 1) & 1);
            modes_[(size_t)(4 * x + bx) + (size_t)(4 * y + by) * (kWidth / 4)] = yatz_mb_pred_mode4x4_fix[m + 1];
        }
        types_[type]++;
    }

    std::function<void(int, int)> probe; // before the decision, when set
    std::map<int, int> types_;

    void decide(int x, int y)
    {
        setState();
        if (probe)
            probe(x, y);
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        mb.i_skip_intra = 0;
        yatz_mb_analysis a8 = record();
        e.param.analyse.intra = YATZ_ANALYSE_I8x8;
        yatz_mb_analyse_intra(&e, &a8, COST_MAX);
        check8x8(a8, false, x, y);

        yatz_mb_analysis a = record();
        e.param.analyse.intra = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8;
        mb.i_skip_intra = (x + y) % 3;
        g_x3_calls = 0;
        yatz_mb_analyse_intra(&e, &a, COST_MAX);
        const int lumaX3 = g_x3_calls;
        check4x4(a, false, x, y);
        if (a.cost_i8x8 < COST_MAX && a8.cost_i8x8 < COST_MAX)
        {
            EXPECT_EQ(a.cost_i8x8, a8.cost_i8x8);
        }
        yatz_mb_analyse_intra_chroma(&e, &a);
        checkCosts(a, false, x, y);
        if (c_.lossless)
        {
            EXPECT_EQ(g_x3_calls, 0) << "three-mode kernel in lossless";
        }
        if (x == 0 && y == 0)
        {
            EXPECT_EQ(a.mode_i16x16, I_PRED_16x16_DC_128);
            EXPECT_EQ(a.mode_chroma, I_PRED_CHROMA_DC_128);
            for (int m = 0; m < 6; m++)
                EXPECT_EQ(a.cost_i16x16_mode[m], -1) << m;
            for (int m = 0; m < 6; m++)
                EXPECT_EQ(a.cost_chroma_mode[m], -1) << m;
            EXPECT_EQ(a8.mode_i8x8[0], I_PRED_4x4_DC_128);
            EXPECT_EQ(a.mode_i4x4[0], I_PRED_4x4_DC_128);
            EXPECT_EQ(g_x3_calls, lumaX3) << "no three-mode chroma kernel at the corner";
        }
        commit(a);
        if (!(mb.i_type == YATZ_I_8x8 && a.cost_i8x8 < COST_MAX) && !(mb.i_type == YATZ_I_4x4))
            mb.i_skip_intra = 0;
        yatz_macroblock_encode(&e);
    }

    // The reconstruction (0) or the source (1) as a picture.
    Picture picture(int i)
    {
        const yatz_frame* f = lab_.frame(i);
        Picture pic(kWidth, kHeight, 1);
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < pic.planeHeight(c); y++)
                for (int x = 0; x < pic.planeWidth(c); x++)
                    pic.at(c, x, y) = !c ? f->plane[0][x + y * f->i_stride[0]]
                                         : f->plane[1][2 * x + (c - 1) + y * f->i_stride[1]];
        return pic;
    }

    // Smooth gradients with noise, so that every mode can win somewhere.
    void fillSource(uint32_t seed)
    {
        yatz_frame* src = lab_.frame(1);
        std::mt19937 r(seed);
        const int shift = YATZ_BIT_DEPTH - 8;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
            {
                const int kind = (x / 16 + y / 16 + (int)seed) % 4;
                int v = kind == 0 ? 4 * x + y : kind == 1 ? 3 * y : kind == 2 ? 128 + ((x * y) % 37) : 2 * (x + y);
                v = (v & 255) + (int)(r() % 9) - 4;
                src->plane[0][x + y * src->i_stride[0]] = (pixel)(std::min(std::max(v, 0), 255) << shift);
            }
        for (int y = 0; y < kHeight / 2; y++)
            for (int x = 0; x < kWidth; x++)
                src->plane[1][x + y * src->i_stride[1]] = (pixel)((96 + ((x + 3 * y) % 64) + (int)(r() % 5)) << shift);
    }

    Picture write(uint32_t seed, int n)
    {
        fillSource(seed);
        SliceHeader sh;
        sh.qp = qp_;
        sh.deblock_idc = 1;
        sh.idr = n == 0;
        sh.frame_num = n;
        sh.poc = 2 * n;
        lab_.writePicture(sh, [this](int x, int y) { decide(x, y); });
        return picture(0);
    }

    const Case& c_;
    MacroblockLab lab_;
    int qp_ = 0;
    std::vector<int> modes_;
};

bool samePicture(const Picture& a, const Picture& b)
{
    for (int c = 0; c < 3; c++)
        for (int y = 0; y < a.planeHeight(c); y++)
            for (int x = 0; x < a.planeWidth(c); x++)
                if (a.at(c, x, y) != b.at(c, x, y))
                    return false;
    return true;
}

class IntraAnalysisLab : public ::testing::TestWithParam<Case>
{
};

TEST_P(IntraAnalysisLab, AnalysedModesDecodeToTheReconstructionAtTheirCosts)
{
    IntraLab t(GetParam());
    g_x9_calls = 0;
    std::vector<Picture> pictures;
    for (int n = 0; n < 2; n++)
    {
        pictures.push_back(t.write(7 + 3 * (uint32_t)n, n));
        if (GetParam().lossless)
        {
            EXPECT_TRUE(samePicture(pictures.back(), t.picture(1))) << "lossless reconstruction differs from the source";
        }
    }
    EXPECT_EQ(t.lab().countMismatches(), 0);
    EXPECT_EQ(g_x9_calls > 0, GetParam().nine) << "nine-mode searches";
    EXPECT_GT(t.types_[YATZ_I_16x16] + t.types_[YATZ_I_8x8] + t.types_[YATZ_I_4x4], 0);
    EXPECT_GT(t.types_[YATZ_I_4x4], 0) << "no 4x4 macroblock chosen";
    EXPECT_TRUE(decodesTo(t.lab().save(std::string("intra-") + GetParam().name), pictures));
}

INSTANTIATE_TEST_SUITE_P(Mixes, IntraAnalysisLab, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Runs probe on the macroblock at (px, py) of one I picture of the
// satd mix, then restores the kernel table, the partition set and the slice
// type; the picture is decided and written as usual.
void probeAt(int px, int py, const std::function<void(yatz_encoder& e, yatz_mb_analysis& a)>& probe, int mbrd = 0)
{
    static const Case c = {"probe", false, false, 7, false, 0, 0, 0, false};
    IntraLab t(c);
    bool ran = false;
    t.probe = [&](int x, int y) {
        if (x != px || y != py)
            return;
        yatz_encoder& e = t.h();
        const yatz_pixel_functions saved = e.pixf;
        const int type = e.sh.i_type;
        const uint32_t intra = e.param.analyse.intra, inter = e.param.analyse.inter;
        yatz_mb_analysis a = t.record();
        a.mbrd = mbrd;
        probe(e, a);
        e.pixf = saved;
        e.sh.i_type = type;
        e.param.analyse.intra = intra, e.param.analyse.inter = inter;
        e.mb.i_subpel_refine = c.subme;
        ran = true;
    };
    t.write(5, 0);
    EXPECT_TRUE(ran);
}

struct BoundCase
{
    int subme, inter, cost16;
    bool continues;
};

// Fast intra: the 16x16 bound is lut[level] x inter / 2; a 16x16 cost above
// it ends the analysis (8x8 and 4x4 stay infinite and untried). At the
// corner only DC_128 (3 bits) is tried.
TEST(IntraAnalysisBounds, FastIntraSixteenBoundEndsTheAnalysisAboveIt)
{
    const BoundCase cases[] = {{6, 1000, 2000, true}, {6, 1000, 2001, false}, {3, 1000, 1500, true},
                               {3, 1000, 1501, false}, {0, 700, 700, true}, {0, 700, 701, false}};
    for (const BoundCase& b : cases)
    {
        SCOPED_TRACE(testing::Message() << "level " << b.subme << " cost " << b.cost16);
        probeAt(0, 0, [&](yatz_encoder& e, yatz_mb_analysis& a) {
            a.fast_intra = 1;
            e.mb.i_subpel_refine = b.subme;
            e.pixf.mbcmp[YATZ_PIXEL_16x16] = fake_cmp16;
            g_fake16 = b.cost16 - 3 * a.lambda;
            yatz_mb_analyse_intra(&e, &a, b.inter);
            EXPECT_EQ(a.cost_i16x16, b.cost16);
            EXPECT_EQ(a.mode_i8x8[0] != -1, b.continues);
            EXPECT_EQ(a.mode_i4x4[0] != -1, b.continues);
            if (!b.continues)
            {
                EXPECT_EQ(a.cost_i8x8, COST_MAX);
                EXPECT_EQ(a.cost_i4x4, COST_MAX);
            }
        });
    }
}

// Early termination at refinement level 6 with lambda 6, and the stand-in
// metrics of the 16x16 and 8x8 blocks (their values set by each case).
void earlyTerminatingMetrics(yatz_encoder& e, yatz_mb_analysis& a)
{
    a.lambda = 6;
    a.early_terminate = 1;
    e.mb.i_subpel_refine = 6;
    e.pixf.mbcmp[YATZ_PIXEL_16x16] = fake_cmp16;
    e.pixf.mbcmp[YATZ_PIXEL_8x8] = fake_cmp;
}

// An 8x8 search stopped after block 2 (each corner block costs its metric k,
// the most probable DC bias cancelling the 3 lambdas) extrapolates
// C = 4 L + 3 k by 341/256 for the bound before 4x4: with L 6 and k 992,
// C 3000 -> 3996 (4/3 would give 4000), against inter x 6 / 4.
TEST(IntraAnalysisBounds, AbandonedEightSearchExtrapolatesBy341)
{
    const struct
    {
        int inter;
        bool fourRuns;
    } cases[] = {{2664, true}, {2663, false}, {2666, true}};
    for (const auto& b : cases)
    {
        SCOPED_TRACE(b.inter);
        probeAt(0, 0, [&](yatz_encoder& e, yatz_mb_analysis& a) {
            earlyTerminatingMetrics(e, a);
            g_fake16 = 1 << 20;
            g_fake_value = 992;
            yatz_mb_analyse_intra(&e, &a, b.inter);
            EXPECT_EQ(a.cost_i8x8, COST_MAX);
            EXPECT_NE(a.mode_i8x8[2], -1);
            EXPECT_EQ(a.mode_i8x8[3], -1) << "the search went on after block 2";
            EXPECT_EQ(a.mode_i4x4[0] != -1, b.fourRuns);
        });
    }
}

// A caller's lost bound (RD level 1, early termination). At the corner,
// with L 6 and every 8x8 mode measuring 992, the 8x8 running cost is 1016,
// 2008, 3000 and 3992 block by block. The search
// gives up on the 8x8 type once that cost reaches the bound, unless the
// 16x16 cost lies above inter x 6 / 4: then whether the 4x4 search runs
// hangs on the 8x8 total, and the search goes on while it is at most that.
// The 4x4 search gives up on its type at the bound too (its cost starts at
// 40 L). Whatever comes under the bound is as without one.
TEST(IntraAnalysisBounds, LostBoundGivesUpOnlyTypesThatCannotComeUnderIt)
{
    const struct
    {
        int inter, cost16, lost;
        int blocks8, blocks4; // blocks analysed (4 or 16 with the search ended), -1 unchecked
    } cases[] = {
        {2664, 1000, COST_MAX, 4, -1}, {2664, 1000, 2008, 2, -1},   {2664, 1000, 2009, 3, -1},
        {2664, 1000, 1, 1, 1},         {2664, 1 << 20, 1017, 4, -1}, {2664, 1 << 20, 1, 4, 1},
        // No 8x8 search: the 4x4 one ends under its own bound and the lost one.
        {100000, 1 << 20, 1 << 19, 0, 16},
    };
    for (const auto& b : cases)
    {
        SCOPED_TRACE(testing::Message() << "inter " << b.inter << " 16x16 " << b.cost16 << " lost " << b.lost);
        probeAt(0, 0, [&](yatz_encoder& e, yatz_mb_analysis& a) {
            earlyTerminatingMetrics(e, a);
            g_fake16 = b.cost16 - 3 * a.lambda;
            e.pixf.intra_mbcmp_x3_8x8 = fake_x3;
            g_fake_value = g_fake_x3 = 992;
            if (!b.blocks8)
                e.param.analyse.intra = YATZ_ANALYSE_I4x4;
            yatz_mb_analysis whole = a;
            yatz_mb_analyse_intra(&e, &whole, b.inter);
            ASSERT_EQ(whole.cost_i8x8, b.blocks8 ? 3992 : COST_MAX);
            yatz_mb_analyse_intra(&e, &a, b.inter, b.lost);
            EXPECT_EQ(a.cost_i16x16, whole.cost_i16x16);
            const auto analysed = [](const int* modes, int n) {
                int k = 0;
                while (k < n && modes[k] != -1)
                    k++;
                return k;
            };
            EXPECT_EQ(analysed(a.mode_i8x8, 4), b.blocks8);
            if (b.blocks4 >= 0)
            {
                EXPECT_EQ(analysed(a.mode_i4x4, 16), b.blocks4);
            }
            if (whole.cost_i8x8 < b.lost)
            {
                EXPECT_EQ(0, memcmp(a.mode_i8x8, whole.mode_i8x8, sizeof(a.mode_i8x8)));
            }
            EXPECT_EQ(a.cost_i8x8, b.blocks8 == 4 ? whole.cost_i8x8 : COST_MAX);
            if (b.blocks4 == 16)
            {
                ASSERT_LT(whole.cost_i4x4, b.lost);
            }
            // Whether the 4x4 search ran at all is as without the bound.
            EXPECT_EQ(a.mode_i4x4[0] != -1, whole.mode_i4x4[0] != -1);
            if (whole.cost_i4x4 < b.lost)
            {
                EXPECT_EQ(a.cost_i4x4, whole.cost_i4x4);
                EXPECT_EQ(0, memcmp(a.mode_i4x4, whole.mode_i4x4, sizeof(a.mode_i4x4)));
            }
            else
                EXPECT_EQ(a.cost_i4x4, COST_MAX);
        }, 1);
    }
}

// Block 0 of the macroblock right of the corner lists DC_LEFT, H, HU; DC_LEFT
// is the most probable mode: a biased cost of 0 or less takes it at once.
// Below block 1 of the macroblock at (1, 1), all nine modes go through
// the three-mode kernel first: a best cost of 0 there tries no other mode,
// above 0 the three shortcut modes DDR, HD, HU.
TEST(IntraAnalysisBounds, MostProbableModeAndThreeModeShortcuts)
{
    const struct
    {
        int x, y, metric, x3; // metric and x3 in lambdas + 1 / 0 when negative
        int calls;
    } cases[] = {{1, 0, 3, -1, 1}, {1, 0, 4, -1, 3}, {1, 1, 200, 0, 0}, {1, 1, 200, 4, 3}};
    for (const auto& b : cases)
    {
        SCOPED_TRACE(testing::Message() << b.x << "," << b.y << " metric " << b.metric << " x3 " << b.x3);
        probeAt(b.x, b.y, [&](yatz_encoder& e, yatz_mb_analysis& a) {
            a.lambda = 5;
            a.early_terminate = 1;
            e.param.analyse.intra = YATZ_ANALYSE_I4x4;
            e.pixf.mbcmp[YATZ_PIXEL_4x4] = fake_cmp;
            // 3 L exactly, or 3 L + 1 beyond.
            g_fake_value = b.metric == 3 ? 15 : b.metric == 4 ? 16 : b.metric;
            if (b.x3 >= 0)
            {
                e.pixf.intra_mbcmp_x3_4x4 = fake_x3;
                g_fake_x3 = b.x3 ? 16 : 0;
            }
            g_fake_calls = 0;
            // An inter bound of 1 stops the 4x4 search after block 0.
            yatz_mb_analyse_intra(&e, &a, 1);
            EXPECT_EQ(g_fake_calls, b.calls);
            EXPECT_EQ(a.cost_i4x4, COST_MAX);
            if (b.x3 < 0)
            {
                EXPECT_EQ(a.mode_i4x4[0], I_PRED_4x4_DC_LEFT);
            }
        });
    }
}

// With every bound infinite (no inter cost, no 16x16 search, no 8x8
// search) and an RD level, the 4x4 bound is COST_MAX x 10 / 8: formed in 64
// bits it stays above any running cost, so all sixteen blocks are analysed.
TEST(IntraAnalysisBounds, InfiniteFourByFourBoundDoesNotWrap)
{
    probeAt(1, 1, [&](yatz_encoder& e, yatz_mb_analysis& a) {
        e.param.i_avcintra_class = 1;
        e.param.analyse.intra = YATZ_ANALYSE_I4x4;
        a.early_terminate = 1;
        yatz_mb_analyse_intra(&e, &a, COST_MAX);
        e.param.i_avcintra_class = 0;
        EXPECT_EQ(a.cost_i16x16, COST_MAX);
        EXPECT_LT(a.cost_i4x4, COST_MAX);
        EXPECT_NE(a.mode_i4x4[15], -1);
    }, 1);
}

// B slices: every luma candidate costs 9 lambdas more than in P slices.
TEST(IntraAnalysisBounds, BSlicesCarryNineLambdasMore)
{
    probeAt(2, 1, [&](yatz_encoder& e, yatz_mb_analysis& a) {
        yatz_mb_analysis b = a;
        e.sh.i_type = YATZ_SLICE_TYPE_P;
        yatz_mb_analyse_intra(&e, &a, COST_MAX);
        e.sh.i_type = YATZ_SLICE_TYPE_B;
        yatz_mb_analyse_intra(&e, &b, COST_MAX);
        const int L = a.lambda;
        ASSERT_LT(a.cost_i4x4, COST_MAX);
        ASSERT_LT(a.cost_i8x8, COST_MAX);
        EXPECT_EQ(b.cost_i16x16, a.cost_i16x16 + 9 * L);
        EXPECT_EQ(b.cost_i8x8, a.cost_i8x8 + 9 * L);
        EXPECT_EQ(b.cost_i4x4, a.cost_i4x4 + 9 * L);
        EXPECT_EQ(b.mode_i16x16, a.mode_i16x16);
    }, 1);
}

} // namespace
} // namespace yatzlab
