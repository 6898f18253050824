// A bare encoder context and one reference picture for the motion-search
// tests and benchmark: smoothed noise with its half-sample planes, its 8x8
// and 4x4 window sums and a random interleaved chroma plane, vector cost
// tables, and blocks whose source is the reference at a known vector.
#ifndef TESTS_YATZ_SUPPORT_SHIFTEDREF_H
#define TESTS_YATZ_SUPPORT_SHIFTEDREF_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/me.h"

#include "tests/yatz/support/clipframe.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace yatzlab {

class ShiftedReference
{
public:
    static const int kSize = 128, kPad = 40, kStride = kSize + 2 * kPad, kAt = 56, kRange = 2000;

    // Portable kernels, 4:2:0, a whole-sample range of 24 samples each way
    // and vector costs of 2 per quarter sample (scaled by the depth).
    ShiftedReference() : h(new yatz_encoder()), fenc(new yatz_frame())
    {
        h->sps->chroma_format_idc = 1;
        yatz_pixel_init(0, &h->pixf);
        yatz_mc_init(0, &h->mc, 0);
        static const uint8_t luma2chroma[7] = {3, 4, 5, 6, 8, 10, 11};
        std::copy(luma2chroma, luma2chroma + 7, h->luma2chroma_pixel);
        h->mb.chroma_v_shift = h->mb.chroma_h_shift = 1;
        yatz_macroblock_thread_init(h.get());
        fenc->i_lines[0] = kSize;
        h->fenc = fenc.get();
        costs.assign(8 * kRange + 1, 0);
        for (int k = -4 * kRange; k <= 4 * kRange; k++)
            costs[k + 4 * kRange] = (uint16_t)((2 * std::abs(k)) << (YATZ_BIT_DEPTH - 8));
        zeroCosts.assign(8 * kRange + 1, 0);
        for (int j = 0; j < 4; j++)
        {
            fpel[j].assign(2 * kRange + 1, 0);
            for (int i = -kRange / 2; i < kRange / 2; i++)
                fpel[j][i + kRange] = costs[4 * i + j + 4 * kRange];
            h->cost_mv_fpel[h->mb.i_qp][j] = fpel[j].data() + kRange;
        }
        h->mb.mv_limit_fpel[0][0] = h->mb.mv_limit_fpel[0][1] = -24;
        h->mb.mv_limit_fpel[1][0] = h->mb.mv_limit_fpel[1][1] = 24;
        for (int d = 0; d < 2; d++)
            h->mb.mv_min_spel[d] = -4 * 24 - 2, h->mb.mv_max_spel[d] = 4 * 24 + 2;
        std::mt19937 rng(29);
        chroma.resize((size_t)kStride * kStride);
        for (pixel& v : chroma)
            v = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
        for (pixel& v : h->mb.pic.fenc_buf)
            v = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
        build(3);
    }
    ~ShiftedReference() { yatz_free(h->scratch_buffer); }

    // Noise through an n-wide box filter (twice when n > 4), stretched back
    // to the full range, then the half-sample planes and the window sums.
    void build(int n)
    {
        for (auto& p : planes)
            p.assign((size_t)kStride * kStride, 0);
        std::mt19937 rng(23);
        std::vector<int> v((size_t)kStride * kStride), t(v.size());
        for (int& x : v)
            x = (int)(rng() % (YATZ_PIXEL_MAX + 1));
        for (int pass = 0; pass < (n > 4 ? 2 : 1); pass++)
        {
            for (int y = 0; y < kStride; y++)
                for (int x = 0; x < kStride; x++)
                {
                    int s = 0;
                    for (int i = 0; i < n; i++)
                        s += v[(size_t)y * kStride + std::min(x + i, kStride - 1)];
                    t[(size_t)y * kStride + x] = s / n;
                }
            for (int y = 0; y < kStride; y++)
                for (int x = 0; x < kStride; x++)
                {
                    int s = 0;
                    for (int j = 0; j < n; j++)
                        s += t[(size_t)std::min(y + j, kStride - 1) * kStride + x];
                    v[(size_t)y * kStride + x] = s / n;
                }
        }
        int lo = YATZ_PIXEL_MAX, hi = 0;
        for (int x : v)
            lo = std::min(lo, x), hi = std::max(hi, x);
        for (size_t i = 0; i < v.size(); i++)
            planes[0][i] = (pixel)((v[i] - lo) * YATZ_PIXEL_MAX / std::max(1, hi - lo));
        finish();
    }

    // The luma of frame 0 of the 352x288 clip of the build's depth from
    // (x0, y0) (x0 <= 144, y0 <= 80) as the whole-sample plane, then the
    // half-sample planes and window sums; an error message, empty on success.
    std::string loadClip(const std::string& folder, int x0, int y0)
    {
        std::vector<int> samples;
        const std::string error = readClipFrame(folder, 0, samples);
        if (!error.empty())
            return error;
        for (int y = 0; y < kStride; y++)
            for (int x = 0; x < kStride; x++)
                planes[0][(size_t)y * kStride + x] = (pixel)samples[(size_t)(y0 + y) * kClipWidth + x0 + x];
        finish();
        return "";
    }

    // The half-sample planes and window sums of planes[0] as it is now.
    void finish()
    {
        std::vector<int16_t> buf(kStride + 16);
        const int o = 8 * kStride + 8;
        h->mc.hpel_filter(planes[1].data() + o, planes[2].data() + o, planes[3].data() + o, planes[0].data() + o,
                          kStride, kStride - 16, kStride - 16, buf.data());
        const size_t second = (size_t)(kSize + 64) * kStride; // the 4x4 sums follow the 8x8 ones
        integral.assign(second + (size_t)kStride * kStride, 0);
        for (int y = 0; y + 8 <= kStride; y++)
            for (int x = 0; x + 8 <= kStride; x++)
                for (int w : {8, 4})
                {
                    int s = 0;
                    for (int j = 0; j < w; j++)
                        for (int i = 0; i < w; i++)
                            s += planes[0][(size_t)(y + j) * kStride + x + i];
                    integral[(w == 4 ? second : 0) + (size_t)y * kStride + x] = (uint16_t)s;
                }
    }

    // Method, sub-pel level and range, the comparison choice, and a scratch
    // buffer of the allocator's size for the exhaustive searches.
    void settings(int method, int subme, int merange)
    {
        h->param.analyse.i_me = h->mb.i_me_method = method;
        h->param.analyse.i_subme = h->mb.i_subpel_refine = subme;
        h->param.analyse.i_merange = merange;
        yatz_mbcmp_init(h.get());
        yatz_free(h->scratch_buffer);
        h->scratch_buffer = yatz_malloc(4 * (merange + 8 * (merange + 1) * (merange + 4) + 12));
    }

    // A block of the partition at the reference's centre whose source is
    // the reference at (vx, vy), predicted vector (mvpx, mvpy).
    yatz_me_block block(int part, int vx, int vy, int mvpx = 0, int mvpy = 0)
    {
        yatz_me_block m{};
        m.partition = part;
        m.mv_cost = costs.data() + 4 * kRange;
        m.weights = yatz_weight_none;
        const size_t at = (size_t)(kPad + kAt) * kStride + kPad + kAt;
        for (int k = 0; k < 4; k++)
            m.ref_planes[k] = planes[k].data() + at;
        m.ref_planes[4] = chroma.data() + (size_t)(kPad + kAt / 2) * kStride + kPad + kAt;
        m.ref_fullpel = m.ref_planes[0];
        m.integral = integral.data() + at;
        for (int p = 0; p < 3; p++)
            m.src[p] = h->mb.pic.p_fenc[p];
        m.ref_stride[0] = m.ref_stride[1] = m.ref_stride[2] = kStride;
        m.mvp[0] = (int16_t)mvpx, m.mvp[1] = (int16_t)mvpy;
        h->mc.mc_luma(m.src[0], YATZ_FENC_STRIDE, m.ref_planes, kStride, vx, vy, yatz_pixel_size[part].w,
                      yatz_pixel_size[part].h, yatz_weight_none);
        return m;
    }

    static int mvCost(const yatz_me_block& m, int x, int y)
    {
        return m.mv_cost[x - m.mvp[0]] + m.mv_cost[y - m.mvp[1]];
    }

    std::unique_ptr<yatz_encoder> h;
    std::unique_ptr<yatz_frame> fenc;
    std::vector<pixel> planes[4], chroma;
    std::vector<uint16_t> integral, costs, zeroCosts, fpel[4];
};

} // namespace yatzlab

#endif
