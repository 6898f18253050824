// The plane-copy check on planted faults, and the installed plane copies
// through the table of every mask on the edge cases of the wrappers' split.
#include "tests/yatz/simd_checker.h"

#include "yatz/common/mc.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/mc.h"
#include "yatz/yatz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

using namespace yatzcheck;

namespace {

const int kElem = (int)sizeof(pixel);

// Every row rounded up to 16, also the row last in memory.
void plantedCopyLastRowRounded(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, int w, int h)
{
    yatz_plane_copy_c(dst, i_dst, src, i_src, w < 256 ? w : (w + 15) / 16 * 16, h);
}

// The interleave core without its row fill.
void plantedInterleaveNoFill(pixel* dst, intptr_t i_dst, pixel* srcu, intptr_t i_srcu, pixel* srcv, intptr_t i_srcv,
                             int w, int h)
{
    yatz_plane_copy_interleave_c(dst, i_dst, srcu, i_srcu, srcv, i_srcv, w, h);
}

// The core's rows at the exact width: the row last in memory done first.
void plantedYuyvWrongOrder(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb, pixel* src, intptr_t i_src,
                           int w, int h)
{
    const int wr = (w + 15) / 16 * 16;
    yatz_plane_copy_deinterleave_c(dsta, i_dsta, dstb, i_dstb, src, i_src, w < 16 ? w : wr, h);
}

// Eight samples per two word pairs (two past the six).
void plantedV210Wide(pixel* dsty, intptr_t i_dsty, pixel* dstc, intptr_t i_dstc, uint32_t* src, intptr_t i_src, int w,
                     int h)
{
    yatz_plane_copy_deinterleave_v210_c(dsty, i_dsty, dstc, i_dstc, src, i_src, w, h);
    const int pairs = (w + 2) / 3;
    for (int y = 0; y < h; y++)
        if (pairs % 2 == 0) {
            dsty[y * i_dsty + 3 * pairs] = 0;
            dstc[y * i_dstc + 3 * pairs] = 0;
        }
}

// The portable samples, then one byte read past the row last in memory.
void plantedRgbReadsPastTheRow(pixel* dsta, intptr_t i_dsta, pixel* dstb, intptr_t i_dstb, pixel* dstc, intptr_t i_dstc,
                               pixel* src, intptr_t i_src, int pw, int w, int h)
{
    yatz_plane_copy_deinterleave_rgb_c(dsta, i_dsta, dstb, i_dstb, dstc, i_dstc, src, i_src, pw, w, h);
    const volatile pixel* last = src + (i_src > 0 ? (h - 1) * i_src : 0);
    (void)last[pw * w];
}

// Clears one 16-byte block more than asked; copies but returns the source.
void plantedMemzeroOver(void* dst, size_t n)
{
    memset(dst, 0, n ? n + 16 : 0);
}
void* plantedMemcpyReturnsSource(void* dst, const void* src, size_t n)
{
    memcpy(dst, src, n);
    return (void*)src;
}

TEST(SimdCheckerPlaneSelfTest, PlantedFaultsFail)
{
    yatz_mc_functions portable;
    yatz_mc_init(0, &portable, 0);
    const struct
    {
        PlaneMember member;
        const void* portable;
        const char* expect;
    } planted[] = {
        {{"planted_last_row_sse", (const void*)plantedCopyLastRowRounded, false, PlaneCopy},
         (const void*)portable.plane_copy, "w 257 h 1 strides 384/400 place end-at-guard esp%16=0: read or wrote"},
        {{"planted_no_fill_sse2", (const void*)plantedInterleaveNoFill, false, PlaneInterleave},
         (const void*)portable.plane_copy_interleave, "w 16 h 1 strides dst"},
        {{"planted_order_sse2", (const void*)plantedYuyvWrongOrder, false, PlaneYuyv},
         (const void*)portable.plane_copy_deinterleave_yuyv, "w 17 h 1"},
        {{"planted_wide_ssse3", (const void*)plantedV210Wide, false, PlaneV210},
         (const void*)portable.plane_copy_deinterleave_v210, "w 4 h 1 source stride 12 place end-at-guard esp%16=0: luma byte"},
        {{"planted_past_row_ssse3", (const void*)plantedRgbReadsPastTheRow, false, PlaneRgb},
         (const void*)portable.plane_copy_deinterleave_rgb,
         "row end at the guard page: pw 3 w 1 h 1 source stride 3 esp%16=0: read or wrote outside"},
        {{"planted_over_sse", (const void*)plantedMemzeroOver, false, PlaneMemzero}, nullptr,
         "n 128 at 64 + 16 esp%16=0: byte 128 got 0 want 165"},
        {{"planted_source_sse", (const void*)plantedMemcpyReturnsSource, false, PlaneMemcpy}, nullptr,
         "n 0 at 64 + 0 esp%16=0: should return the destination"},
    };
    for (const auto& p : planted) {
        std::vector<std::string> failures;
        checkPlaneMember(p.member, p.portable, "SSE2", 0, failures);
        const std::string text = joined(failures);
        EXPECT_NE(text.find(p.expect), std::string::npos) << p.member.name << "\n" << text;
        EXPECT_NE(text.find("member " + p.member.name + " mask SSE2"), std::string::npos) << text;
    }
}

// The wrappers' edge cases through the table of every mask the processor
// runs: w = 255 and 257 (one row: the exact row alone), a bottom-up source
// with a width off the granule, U and V strides of different sign, and
// every member equal to the portable kernel on the samples it owns.
TEST(SimdCheckerPlane, TheWrappersEdgeCasesGiveThePortablePlaneAtEveryMask)
{
    const struct
    {
        int w, h;
        intptr_t srcStride, dstStride;
    } copies[] = {{255, 3, 320, 320}, {257, 1, 320, 320}, {257, 4, -320, 320}, {300, 3, -320, -384}, {512, 2, 512, 512}};
    for (const Mask& mask : checkedInMasks()) {
        if (!processorRunsSets(mask.bits & YATZ_CPU_INSTRUCTION_SETS))
            continue;
        yatz_mc_functions t;
        yatz_mc_init(mask.bits, &t, 0);
        for (const auto& c : copies) {
            const intptr_t ss = c.srcStride, ds = c.dstStride;
            std::vector<pixel> src(c.h * 2 * 512 + 1024), dst(c.h * 512 + 1024, (pixel)7);
            for (size_t i = 0; i < src.size(); i++)
                src[i] = (pixel)(i * 37 + 11);
            pixel* s = src.data() + 512 + (ss < 0 ? (c.h - 1) * -ss : 0);
            pixel* d = (pixel*)(((uintptr_t)dst.data() + 63) & ~(uintptr_t)63) + 64 + (ds < 0 ? (c.h - 1) * -ds : 0);
            t.plane_copy(d, ds, s, ss, c.w, c.h);
            yatz_cpu_emms();
            for (int y = 0; y < c.h; y++)
                ASSERT_EQ(memcmp(d + y * ds, s + y * ss, c.w * kElem), 0) << mask.label << " w " << c.w << " row " << y;
            // The row last in memory ends exactly at w.
            const intptr_t last = ss > 0 ? c.h - 1 : 0;
            EXPECT_EQ(d[last * ds + c.w], (pixel)7) << mask.label << " w " << c.w;
        }
        // Interleave with U and V strides of different sign, an aligned and
        // an unaligned width: the portable result, nothing past 2 w written.
        for (int w : {16, 33}) {
            const int h = 3;
            std::vector<pixel> u(h * 64), v(h * 64), dst(h * 128 + 256, (pixel)7);
            for (size_t i = 0; i < u.size(); i++)
                u[i] = (pixel)i, v[i] = (pixel)(255 - i);
            pixel* d = (pixel*)(((uintptr_t)dst.data() + 63) & ~(uintptr_t)63) + 64;
            t.plane_copy_interleave(d, 128, u.data(), 64, v.data() + (h - 1) * 64, -64, w, h);
            yatz_cpu_emms();
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    ASSERT_EQ(d[y * 128 + 2 * x], u[y * 64 + x]) << mask.label << " w " << w;
                    ASSERT_EQ(d[y * 128 + 2 * x + 1], v[(h - 1 - y) * 64 + x]) << mask.label << " w " << w;
                }
                EXPECT_EQ(d[y * 128 + 2 * w], (pixel)7) << mask.label << " mixed signs take the portable kernel";
            }
        }
        // memzero_aligned of 128 k bytes clears exactly those.
        for (size_t n : {(size_t)0, (size_t)128, (size_t)384, (size_t)4096}) {
            std::vector<uint8_t> mem(n + 256, 0xa5);
            uint8_t* p = (uint8_t*)(((uintptr_t)mem.data() + 63) & ~(uintptr_t)63) + 64;
            t.memzero_aligned(p, n);
            for (size_t i = 0; i < n; i++)
                ASSERT_EQ(p[i], 0) << mask.label << " n " << n;
            EXPECT_EQ(p[n], 0xa5) << mask.label << " n " << n;
            EXPECT_EQ(p[-1], 0xa5) << mask.label << " n " << n;
        }
    }
}

// A mask with MMX alone installs exactly the three copy entries,
// copy_16x16_unaligned and the two vertical integral passes.
TEST(SimdCheckerPlane, MmxAloneInstallsTheCopiesAndTheVerticalIntegralPasses)
{
    // The entries the set-up leaves alone stay as cleared.
    yatz_mc_functions none, mmx;
    memset((void*)&none, 0, sizeof(none));
    memset((void*)&mmx, 0, sizeof(mmx));
    yatz_mc_init(0, &none, 0);
    yatz_mc_init(YATZ_CPU_MMX, &mmx, 0);
    const void* const* a = (const void* const*)&none;
    const void* const* b = (const void* const*)&mmx;
    std::vector<size_t> changed;
    for (size_t i = 0; i < sizeof(yatz_mc_functions) / sizeof(void*); i++)
        if (a[i] != b[i])
            changed.push_back(i);
    const size_t slot = sizeof(void*);
    const std::vector<size_t> want = {
        (offsetof(yatz_mc_functions, copy) / slot) + YATZ_PIXEL_16x16, (offsetof(yatz_mc_functions, copy) / slot) + YATZ_PIXEL_8x8,
        (offsetof(yatz_mc_functions, copy) / slot) + YATZ_PIXEL_4x4, offsetof(yatz_mc_functions, copy_16x16_unaligned) / slot,
        offsetof(yatz_mc_functions, integral_init4v) / slot, offsetof(yatz_mc_functions, integral_init8v) / slot};
    std::vector<size_t> sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(changed, sorted);
    EXPECT_EQ((const void*)mmx.plane_copy, (const void*)none.plane_copy);
    EXPECT_EQ((const void*)mmx.memcpy_aligned, (const void*)none.memcpy_aligned);
}

} // namespace
