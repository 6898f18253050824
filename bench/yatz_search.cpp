// Times the motion search per block: every method at sub-pel levels 0, 2,
// 5, 7 and 9 (the refinement of the level included) on a 16x16, an 8x8
// and a 4x4 block of smoothed noise shifted by a quarter-sample vector, and
// the sub-sample refinement alone.
//
//   yatz_bench_search
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/analyse/search.h"
#include "yatz/encoder/analyse/subpel.h"

#include "tests/zorv/support/benchtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

const int kSize = 128, kPad = 40, kStride = kSize + 2 * kPad, kAt = 56, kRange = 2000, kMerange = 16;

} // namespace

int main()
{
    static yatz_encoder h;
    static yatz_frame fenc;
    h.sps->chroma_format_idc = 1;
    yatz_pixel_init(0, &h.pixf);
    yatz_mc_init(0, &h.mc, 0);
    h.mb.chroma_v_shift = h.mb.chroma_h_shift = 1;
    yatz_macroblock_thread_init(&h);
    fenc.i_lines[0] = kSize;
    h.fenc = &fenc;

    // Noise through a 3-wide box filter, its half-sample planes, the 8x8 and
    // 4x4 window sums.
    std::mt19937 rng(1);
    std::vector<pixel> planes[4];
    for (auto& p : planes)
        p.assign((size_t)kStride * kStride, 0);
    std::vector<int> noise((size_t)kStride * kStride);
    for (int& v : noise)
        v = (int)(rng() % (YATZ_PIXEL_MAX + 1));
    for (int y = 0; y < kStride; y++)
        for (int x = 0; x < kStride; x++)
        {
            int s = 0;
            for (int j = 0; j < 3; j++)
                for (int i = 0; i < 3; i++)
                    s += noise[(size_t)std::min(y + j, kStride - 1) * kStride + std::min(x + i, kStride - 1)];
            planes[0][(size_t)y * kStride + x] = (pixel)(s / 9);
        }
    std::vector<int16_t> buf(kStride + 16);
    const int o = 8 * kStride + 8;
    h.mc.hpel_filter(planes[1].data() + o, planes[2].data() + o, planes[3].data() + o, planes[0].data() + o, kStride,
                     kStride - 16, kStride - 16, buf.data());
    const size_t second = (size_t)(kSize + 64) * kStride;
    std::vector<uint16_t> integral(second + (size_t)kStride * kStride, 0);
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
    std::vector<uint16_t> costs(8 * kRange + 1), fpel[4];
    for (int k = -4 * kRange; k <= 4 * kRange; k++)
        costs[k + 4 * kRange] = (uint16_t)(2 * std::abs(k));
    for (int j = 0; j < 4; j++)
    {
        fpel[j].assign(2 * kRange + 1, 0);
        for (int i = -kRange / 2; i < kRange / 2; i++)
            fpel[j][i + kRange] = costs[4 * i + j + 4 * kRange];
        h.cost_mv_fpel[h.mb.i_qp][j] = fpel[j].data() + kRange;
    }
    h.mb.mv_limit_fpel[0][0] = h.mb.mv_limit_fpel[0][1] = -24;
    h.mb.mv_limit_fpel[1][0] = h.mb.mv_limit_fpel[1][1] = 24;
    for (int d = 0; d < 2; d++)
        h.mb.mv_min_spel[d] = -98, h.mb.mv_max_spel[d] = 98;
    h.scratch_buffer = yatz_malloc(4 * (kMerange + 8 * (kMerange + 1) * (kMerange + 4) + 12));

    auto block = [&](int part) {
        yatz_me_block m{};
        m.partition = part;
        m.mv_cost = costs.data() + 4 * kRange;
        m.weights = yatz_weight_none;
        const size_t at = (size_t)(kPad + kAt) * kStride + kPad + kAt;
        for (int k = 0; k < 4; k++)
            m.ref_planes[k] = planes[k].data() + at;
        m.ref_fullpel = m.ref_planes[0];
        m.integral = integral.data() + at;
        for (int p = 0; p < 3; p++)
            m.src[p] = h.mb.pic.p_fenc[p];
        m.ref_stride[0] = m.ref_stride[1] = m.ref_stride[2] = kStride;
        h.mc.mc_luma(m.src[0], YATZ_FENC_STRIDE, m.ref_planes, kStride, 23, -13, yatz_pixel_size[part].w,
                     yatz_pixel_size[part].h, yatz_weight_none);
        return m;
    };

    static const char* const methods[5] = {"dia", "hex", "umh", "esa", "tesa"};
    static const char* const parts[7] = {"16x16", "16x8", "8x16", "8x8", "8x4", "4x8", "4x4"};
    printf("%-6s %-6s %6s %12s\n", "method", "block", "subme", "ns/search");
    for (int method = 0; method < 5; method++)
        for (int part : {YATZ_PIXEL_16x16, YATZ_PIXEL_8x8, YATZ_PIXEL_4x4})
            for (int subme : {0, 2, 5, 7, 9})
            {
                h.param.analyse.i_me = h.mb.i_me_method = method;
                h.param.analyse.i_subme = h.mb.i_subpel_refine = subme;
                h.param.analyse.i_merange = kMerange;
                mbcmp_init(&h);
                const yatz_me_block start = block(part);
                int16_t mvc[2][2] = {{16, -8}, {0, 4}};
                const double ns = testsupport::timeCall([&] {
                    yatz_me_block m = start;
                    yatz_me_search_ref(&h, &m, mvc, 2, nullptr);
                });
                printf("%-6s %-6s %6d %12.0f\n", methods[method], parts[part], subme, ns);
            }
    printf("\n%-6s %-6s %12s\n", "refine", "block", "ns/refine");
    for (int part = 0; part < 7; part++)
    {
        h.mb.i_subpel_refine = h.param.analyse.i_subme = 9;
        mbcmp_init(&h);
        yatz_me_block start = block(part);
        start.mv[0] = 24, start.mv[1] = -12;
        start.cost = 1 << 20;
        const double ns = testsupport::timeCall([&] {
            yatz_me_block m = start;
            refine_subpel(&h, &m, 4, 10, nullptr, 0);
        });
        printf("%-6s %-6s %12.0f\n", "9", parts[part], ns);
    }
    yatz_free(h.scratch_buffer);
    return 0;
}
