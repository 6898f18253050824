// Value tables of the residual-path members: residuals, reconstruction at
// the clip limits, widening and narrowing copies and the fill, each member
// called directly on blocks of odd strides, the expected values written out.
#include "tests/zorv/simd_checker.h"

#include "zorv/common/cpu.h"
#include "zorv/common/x86/pixelavg.h"
#include "zorv/common/x86/residual.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace simdcheck;
using namespace zorv;

namespace {

// The level is looked up by name and the result dereferenced at once, so the string has to be a
// name that levelNamed knows.
bool has(const char* level)
{
    return processorHas(*levelNamed(level));
}

// The five residual-path kernels of one square block size. Holding them in one row lets a single
// loop over kSubAdd drive any of them, with w and h giving the bounds of the area each may write.
struct SubAdd
{
    int w, h;
    pixel_sub_ps_fn* sub;
    pixel_add_ps_fn* add;
    copy_ps_fn* widen;
    copy_sp_fn* narrow;
    copy_ss_fn* copy;
};

// The macro pastes the same W and H into the bounds and into the five kernel names, so a row
// cannot pair a kernel with another size's bounds. The rows mix SSE4 and SSE2 kernels, which is
// why the tests using the table check for SSE4.1 first.
const SubAdd kSubAdd[] = {
#define ZORV_MEMBER(W, H)                                                                                       \
    { W, H, zorv_pixel_sub_ps_##W##x##H##_sse4, zorv_pixel_add_ps_##W##x##H##_sse4, zorv_blockcopy_ps_##W##x##H##_sse4, \
      zorv_blockcopy_sp_##W##x##H##_sse2, zorv_blockcopy_ss_##W##x##H##_sse2 },
    ZORV_FOR_EACH_SQUARE_BLOCK_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
};

} // namespace

TEST(SimdValues, ReconstructionClipsAtBothEnds)
{
    if (!has("SSE4.1"))
        GTEST_SKIP() << "this processor lacks SSE4.1";
    // 100 - 100 and 100 + 155 land exactly on 0 and 255 and need no clipping, while 255 + 1 and 0
    // - 1 are one step outside. 255 + 32512 and 0 + 32767 both reach 32767, the largest sum 16
    // bits hold, and 255 - 32768 = -32513 is far below zero.
    const struct { int pred, residual, expect; } cases[] = {
        { 255, 1, 255 }, { 0, -1, 0 }, { 255, -32768, 0 }, { 255, 32512, 255 },
        { 100, -100, 0 }, { 100, 155, 255 }, { 0, 32767, 255 }, { 17, 3, 20 },
    };
    // The strides differ from one another and are odd, so row starts move through different
    // alignments. Each also leaves spare columns beyond a 64-wide block.
    const int predStride = 67, resStride = 71, dstStride = 69;
    std::vector<pixel> pred(64 * predStride), dst(64 * dstStride);
    std::vector<int16_t> res(64 * resStride);
    for (const SubAdd& m : kSubAdd)
        for (const auto& c : cases)
        {
            std::fill(pred.begin(), pred.end(), (pixel)c.pred);
            std::fill(res.begin(), res.end(), (int16_t)c.residual);
            std::fill(dst.begin(), dst.end(), (pixel)0x5a);
            m.add(dst.data(), dstStride, pred.data(), res.data(), predStride, resStride);
            // The comparison runs over the full stride, not just the block, so the columns from w
            // up to 68 must still hold the 0x5a marker.
            for (int y = 0; y < m.h; y++)
                for (int x = 0; x < dstStride; x++)
                    ASSERT_EQ(x < m.w ? c.expect : 0x5a, dst[y * dstStride + x])
                        << m.w << "x" << m.h << " " << c.pred << " + " << c.residual << " at " << x << "," << y;
        }
}

TEST(SimdValues, ResidualsSpanBothSigns)
{
    if (!has("SSE4.1"))
        GTEST_SKIP() << "this processor lacks SSE4.1";
    // 255 and -255 are the ends of the difference of two pixels, a range that needs nine bits
    // including the sign.
    const struct { int a, b, expect; } cases[] = { { 255, 0, 255 }, { 0, 255, -255 }, { 77, 77, 0 }, { 1, 2, -1 } };
    const struct { int n; calcresidual_fn* fn; } residuals[] = {
        { 4, zorv_getResidual4_sse2 }, { 8, zorv_getResidual8_sse2 },
        { 16, zorv_getResidual16_sse4 }, { 32, zorv_getResidual32_sse4 },
    };
    std::vector<pixel> a(64 * 80), b(64 * 80);
    std::vector<int16_t> out(64 * 80);
    for (const auto& c : cases)
    {
        std::fill(a.begin(), a.end(), (pixel)c.a);
        std::fill(b.begin(), b.end(), (pixel)c.b);
        // One stride for all three: residual rows 2 * 64 bytes apart.
        for (const auto& r : residuals)
        {
            std::fill(out.begin(), out.end(), (int16_t)0x5a5a);
            r.fn(a.data(), b.data(), out.data(), 64);
            // All 64 x 64 outputs are compared whatever n is, so a write to the right of the block
            // or below it destroys a marker and fails.
            for (int y = 0; y < 64; y++)
                for (int x = 0; x < 64; x++)
                    ASSERT_EQ(y < r.n && x < r.n ? c.expect : 0x5a5a, out[y * 64 + x]) << "getResidual " << r.n;
        }
        for (const SubAdd& m : kSubAdd)
        {
            std::fill(out.begin(), out.end(), (int16_t)0x5a5a);
            // Unlike getResidual, sub_ps takes a stride for each buffer: 64 for the residual, 80
            // for a and 75 for b.
            m.sub(out.data(), 64, a.data(), b.data(), 80, 75);
            for (int y = 0; y < m.h; y++)
                for (int x = 0; x < 64; x++)
                    ASSERT_EQ(x < m.w ? c.expect : 0x5a5a, out[y * 64 + x]) << "sub_ps " << m.w << "x" << m.h;
        }
    }
}

// The three copies form a chain: widen fills s from pixels, then narrow and copy both read s. The
// order matters, and a failed ASSERT_EQ leaves the test, so the later two only run on an s whose
// block has been verified.
TEST(SimdValues, WideningNarrowingAndFillKeepValues)
{
    if (!has("SSE4.1"))
        GTEST_SKIP() << "this processor lacks SSE4.1";
    std::vector<pixel> pix(64 * 70);
    std::vector<int16_t> s(64 * 70), t(64 * 70);
    for (const SubAdd& m : kSubAdd)
        for (int v : { 0, 255, 128 })
        {
            std::fill(pix.begin(), pix.end(), (pixel)v);
            std::fill(s.begin(), s.end(), (int16_t)0x5a5a);
            m.widen(s.data(), 70, pix.data(), 67);
            for (int y = 0; y < m.h; y++)
                for (int x = 0; x < 70; x++)
                    ASSERT_EQ(x < m.w ? v : 0x5a5a, s[y * 70 + x]) << "blockcopy_ps " << m.w << "x" << m.h;
            // The pixels are overwritten before narrowing, so a value v found in the block
            // afterwards must have come from s and not from the original fill.
            std::fill(pix.begin(), pix.end(), (pixel)0x5a);
            m.narrow(pix.data(), 70, s.data(), 70);
            for (int y = 0; y < m.h; y++)
                for (int x = 0; x < 70; x++)
                    ASSERT_EQ(x < m.w ? v : 0x5a, pix[y * 70 + x]) << "blockcopy_sp " << m.w << "x" << m.h;
            // The marker here is -32768 because s holds 0x5a5a outside its block; with the same
            // marker in both, copying too many columns would go unnoticed.
            std::fill(t.begin(), t.end(), (int16_t)-32768);
            m.copy(t.data(), 70, s.data(), 70);
            for (int y = 0; y < m.h; y++)
                for (int x = 0; x < 70; x++)
                    ASSERT_EQ(x < m.w ? v : -32768, t[y * 70 + x]) << "blockcopy_ss " << m.w << "x" << m.h;
        }
    const struct { int n; blockfill_s_fn* fn; } fills[] = {
        { 4, zorv_blockfill_s_4x4_sse2 }, { 8, zorv_blockfill_s_8x8_sse2 },
        { 16, zorv_blockfill_s_16x16_sse2 }, { 32, zorv_blockfill_s_32x32_sse2 },
    };
    for (const auto& f : fills)
        for (int v : { -1, 0 })
        {
            std::fill(t.begin(), t.end(), (int16_t)0x5a5a);
            f.fn(t.data(), 37, (int16_t)v);
            // One row more than the block is compared, so row n shows a fill that runs too far
            // down, and columns n to 36 show one that runs too wide.
            for (int y = 0; y < f.n + 1; y++)
                for (int x = 0; x < 37; x++)
                    ASSERT_EQ(y < f.n && x < f.n ? v : 0x5a5a, t[y * 37 + x]) << "blockfill_s " << f.n;
        }
}

TEST(SimdValues, BiPredictionAverageRoundsAndClips)
{
    if (!has("SSE4.1"))
        GTEST_SKIP() << "this processor lacks SSE4.1";
    const struct { int w, h; addAvg_fn* fn; } members[] = {
#define ZORV_MEMBER(W, H) { W, H, zorv_addAvg_##W##x##H##_sse4 },
        ZORV_FOR_EACH_COPY_PP_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    };
    // The expected values follow (a + b + 16384 + 64) >> 7, clipped. For -32 and -32 that is 16384
    // >> 7 = 128, and for -33 and -32 it is 16383 >> 7 = 127, one either side of a rounding step.
    // 20000 + 20000 = 40000 does not fit int16: wrapped to -25536 it would come out as 0 instead
    // of 255.
    const struct { int a, b, expect; } cases[] = {
        { -8192, -8192, 0 }, { 8128, 8128, 255 }, { -32, -32, 128 }, { -33, -32, 127 },
        { 20000, 20000, 255 }, { -20000, -20000, 0 }, { 0, 0, 128 },
    };
    std::vector<int16_t> a(64 * 70), b(64 * 72);
    std::vector<pixel> out(64 * 66);
    for (const auto& m : members)
        for (const auto& c : cases)
        {
            std::fill(a.begin(), a.end(), (int16_t)c.a);
            std::fill(b.begin(), b.end(), (int16_t)c.b);
            std::fill(out.begin(), out.end(), (pixel)0x5a);
            m.fn(a.data(), b.data(), out.data(), 70, 72, 66);
            for (int y = 0; y < m.h; y++)
                for (int x = 0; x < 66; x++)
                    ASSERT_EQ(x < m.w ? c.expect : 0x5a, out[y * 66 + x]) << m.w << "x" << m.h << " " << c.a << " + " << c.b;
        }
}

namespace {

// Planted faults: one byte written past the row, reconstruction that wraps
// instead of clipping, an average without its rounding, a fill that misses
// the last row. The checker enters them at any stack alignment, as it enters
// every member, so they realign their own frames: vectorised by the compiler
// they may spill with aligned stores.
__attribute__((force_align_arg_pointer))
void copyOnePastTheRow(pixel* dst, int dstStride, const pixel* src, int srcStride)
{
    for (int y = 0; y < 8; y++)
    {
        memcpy(dst + y * dstStride, src + y * srcStride, 8);
        // The eight copied bytes are correct, so only a comparison of column 8 can tell this from
        // a proper copy.
        dst[y * dstStride + 8] = 0;
    }
}

// The cast keeps the low eight bits, so 255 + 1 becomes 0 where clipping gives 255. Sums already
// within 0 to 255 come out right, so only inputs that leave the range expose it.
__attribute__((force_align_arg_pointer))
void addWrapping(pixel* dst, int dstStride, const pixel* p, const int16_t* r, int ps, int rs)
{
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            dst[y * dstStride + x] = (pixel)(p[y * ps + x] + r[y * rs + x]);
}

__attribute__((force_align_arg_pointer))
void averageTruncating(const int16_t* a, const int16_t* b, pixel* dst, int sa, int sb, int sd)
{
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            // Without the rounding addend of 64, -32 and -32 give 16320 >> 7 = 127 instead of 128.
            // Before clipping, the result differs only where the low seven bits of a + b are 64 or
            // more.
            const int v = (a[y * sa + x] + b[y * sb + x] + 16384) >> 7;
            dst[y * sd + x] = (pixel)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

__attribute__((force_align_arg_pointer)) void fillShort(int16_t* dst, int stride, int16_t value)
{
    // Row 7 keeps whatever the buffer held before the call.
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 8; x++)
            dst[y * stride + x] = value;
}

} // namespace

TEST(SimdCheckerSelfTest, ResidualPathFaultsFail)
{
    const EncoderPrimitives& base = portableReference();
    // Each plant replaces one slot and leaves the rest equal to the reference.
    const std::vector<std::function<void(EncoderPrimitives&)>> plants = {
        [](EncoderPrimitives& p) { p.partition[Shape8x8].blockcopy_pp = copyOnePastTheRow; },
        [](EncoderPrimitives& p) { p.block[Square8x8].add_ps = addWrapping; },
        [](EncoderPrimitives& p) { p.partition[Shape8x8].addAvg = averageTruncating; },
        [](EncoderPrimitives& p) { p.block[Square8x8].blockfill_s = fillShort; },
    };
    for (size_t i = 0; i < plants.size(); i++)
    {
        // A fresh copy of the base for each plant keeps faults from adding up; otherwise an
        // earlier plant's failure would hide a later one that the checker misses.
        EncoderPrimitives level = base;
        plants[i](level);
        EXPECT_FALSE(checkLevel(level, base, "planted", Options()).empty()) << "plant " << i;
    }
}

// Rounding averages: 255 and 0 give 128, 0 and 1 give 1, for every entry of
// both sets, from a 16-byte aligned src1 (the 16-byte loops of widths 16 to
// 64, aligned destination rows) and from a misaligned one; only the block
// is written.
TEST(SimdValues, RoundingAveragesRoundHalvesUp)
{
    if (!has("SSSE3"))
        GTEST_SKIP() << "this processor lacks SSSE3";
    struct Entry { int w, h; pixelavg_pp_fn* fn; };
    std::vector<Entry> entries;
#define ZORV_ENTRY(W, H, ISA) entries.push_back({ W, H, zorv_pixel_avg_##W##x##H##_##ISA });
#define ZORV_ENTRY_SSE2(W, H) ZORV_ENTRY(W, H, sse2)
#define ZORV_ENTRY_MMX2(W, H) ZORV_ENTRY(W, H, mmx2)
#define ZORV_ENTRY_SSSE3(W, H) ZORV_ENTRY(W, H, ssse3)
    // The first two lists split the shapes by width, as the 4-wide ones use MMX2 names and the
    // wider ones SSE2; the third adds the SSSE3 forms.
    ZORV_FOR_EACH_AVG_SHAPE_WIDER_THAN_4(ZORV_ENTRY_SSE2)
    ZORV_FOR_EACH_AVG_SHAPE_4_WIDE(ZORV_ENTRY_MMX2)
    ZORV_FOR_EACH_SHAPE(ZORV_ENTRY_SSSE3)
#undef ZORV_ENTRY_SSSE3
#undef ZORV_ENTRY_MMX2
#undef ZORV_ENTRY_SSE2
#undef ZORV_ENTRY
    alignas(16) static pixel a[64 * 80 + 16], b[64 * 80 + 16], out[64 * 80 + 16];
    // The rule is (a + b + 1) >> 1: 255 and 254 give 510 >> 1 = 255, with a sum that needs nine
    // bits. Truncation would turn the first three results into 127, 0 and 254.
    const struct { int a, b, expect; } cases[] = { { 255, 0, 128 }, { 0, 1, 1 }, { 255, 254, 255 }, { 77, 77, 77 } };
    for (const Entry& e : entries)
        for (const auto& c : cases)
            for (int misalign : { 0, 3 })
            {
                std::fill(std::begin(a), std::end(a), (pixel)c.a);
                std::fill(std::begin(b), std::end(b), (pixel)c.b);
                std::fill(std::begin(out), std::end(out), (pixel)0x5a);
                // The first source starts at a + 1 and is never aligned on row 0. For b, a stride
                // of 80 keeps every row 16-byte aligned, while offset 3 with stride 77 starts rows
                // at 3, 80 and 157, so alignment changes from row to row.
                e.fn(out, 80, a + 1, 75, b + misalign, misalign ? 77 : 80, 32);
                for (int y = 0; y < 64; y++)
                    for (int x = 0; x < 80; x++)
                        ASSERT_EQ(y < e.h && x < e.w ? c.expect : 0x5a, out[y * 80 + x])
                            << e.w << "x" << e.h << " " << c.a << "/" << c.b << " src1 at +" << misalign;
            }
}
