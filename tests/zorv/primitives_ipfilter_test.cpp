// Interpolation kernels of every luma shape and chroma block against the
// fractional sample interpolation of ITU-T H.265 (8.5.3.3.3, 8-bit video) with
// default uni-directional weighting for pixel outputs.
#include "tests/zorv/primitives_support.h"
#include "tests/zorv/support/h265taps.h"

#include <functional>
#include <type_traits>

using namespace primtest;

namespace {

using testsupport::kChromaTaps;
using testsupport::kLumaTaps;

// One phase's filter: its length and a borrowed pointer into a coefficient table, so copying a
// Taps never copies coefficients.
struct Taps
{
    int n;
    const int* c;
};

// Any length other than 8 selects the chroma table. The phase is not checked, so callers keep it
// in 0..3 for eight taps and 0..7 for four.
Taps taps(int n, int phase)
{
    return { n, n == 8 ? kLumaTaps[phase] : kChromaTaps[phase] };
}

// predSample at 14-bit scale (shift1 = 0, full samples << 6) of one filter pass
// over pixels, along x (dx 1) or y (dx = stride).
int pass(const pixel* src, int step, Taps t)
{
    // Tap N/2 - 1 lies on the sample itself: eight taps reach from 3 samples before to 4 after,
    // four taps from 1 before to 2 after. The sum is left unshifted and unclipped, so callers can
    // build both pixel and 16-bit results from it.
    int s = 0;
    for (int i = 0; i < t.n; i++)
        s += t.c[i] * src[(i - (t.n / 2 - 1)) * step];
    return s;
}

// Default weighted prediction of one list: Clip3(0, 255, (v + 32) >> 6).
int weighted(int v)
{
    // The taps of a phase sum to 64, so a flat area of 100 gives v = 6400 and (6400 + 32) >> 6 =
    // 100. Sharp edges can push the result outside 0..255, hence the clip.
    return clipPixel((v + 32) >> 6);
}

// Exactly one of the two slot pointers is set, and SLOT in the test relies on luma being null for
// chroma entries. w and h are in samples of the plane being filtered, so a chroma entry holds the
// already subsampled size.
struct FilterEntry
{
    std::string name;
    int taps, w, h;
    const zorv::PartitionPrimitives* luma;      // luma slots, or
    const zorv::ChromaPartitionPrimitives* chroma;
};

// The entries point into the primitives table instead of copying it, so they are usable only as
// long as that table lives.
std::vector<FilterEntry> filterEntries()
{
    const EncoderPrimitives& p = portable();
    std::vector<FilterEntry> list;
    for (const Shape& s : lumaShapes())
    {
        list.push_back({ "luma " + sizeName(s.w, s.h), 8, s.w, s.h, &p.partition[s.index], nullptr });
        for (int csp = 1; csp <= 3; csp++)
        {
            // A 4x4 luma block has only a 2x2 chroma block in 4:2:0, and the table has no kernels
            // for it; PixelToShortGivesFullSampleIntermediates expects that slot to be null.
            if (csp == 1 && s.index == zorv::Shape4x4)
                continue;
            list.push_back({ "chroma" + std::to_string(csp) + " of " + sizeName(s.w, s.h), 4,
                             chromaWidth(csp, s.w), chromaHeight(csp, s.h), nullptr,
                             &p.chromaFormat[csp].partition[s.index] });
        }
    }
    return list;
}

// Checks a kernel's output in two steps: the w x h block against the model, then everything around
// it against the snapshot taken before the call. The counter advances only on a mismatch, so a
// broken kernel reports its first three bad samples and not thousands.
template<typename T>
void expectBlock(const Plane<T>& dst, const Plane<T>& before, int w, int h,
                 const std::function<int(int, int)>& model, const std::string& what)
{
    int bad = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (model(x, y) != *dst.at(x, y) && bad++ < 3)
                ADD_FAILURE() << what << " at (" << x << ", " << y << "): expected " << model(x, y)
                              << ", got " << *dst.at(x, y);
    EXPECT_TRUE(onlyBlockWritten(before, dst, w, h)) << what;
}

TEST(Interpolation, EveryKernelMatchesTheStandardForEveryBlockAndPhase)
{
    Random rnd(11);
    for (const FilterEntry& e : filterEntries())
    {
        const int N = e.taps;
// Luma and chroma tables are different types that share these member names, so the choice has to
// be made by text substitution. It works only where both types have the member.
#define SLOT(name) (e.luma ? e.luma->name : e.chroma->name)
        // A null slot ends the test here with the entry's name, before any call through it could
        // crash.
        ASSERT_TRUE(SLOT(interp_horiz_pp) && SLOT(interp_horiz_ps) && SLOT(interp_vert_pp) && SLOT(interp_vert_ps) &&
                    SLOT(interp_vert_sp) && SLOT(interp_vert_ss)) << e.name;
        for (int pattern = 0; pattern < PatternCount; pattern++)
            for (int phase = 0; phase < (N == 8 ? 4 : 8); phase++)
            {
                const Taps t = taps(N, phase);
                const std::string what = e.name + ", phase " + std::to_string(phase) + ", " + patternName(pattern);
                PixelPlane src, dst, dstBefore;
                ShortPlane dst16, dst16Before;
                // Patterns cover the whole plane, so every sample the taps reach
                // follows them; "0 vs 255" is a vertical step edge mid-block.
                fillPattern(src, 0, 0, RandomData, false, rnd, 0, 255);
                // The last branch is a checkerboard and also catches any pattern not named above
                // it. (x + y) & 1 still alternates at the negative coordinates of the margin.
                if (pattern != RandomData)
                    for (int y = -PixelPlane::kMargin; y < 64 + PixelPlane::kMargin; y++)
                        for (int x = -PixelPlane::kMargin; x < PixelPlane::kStride - PixelPlane::kMargin; x++)
                            *src.at(x, y) = (pixel)(pattern == AllZero     ? 0
                                                    : pattern == AllMax    ? 255
                                                    : pattern == ZeroVsMax ? (x < e.w / 2 ? 0 : 255)
                                                                           : ((x + y) & 1) * 255);
                const int S = PixelPlane::kStride;
                // Noise in the destinations makes a stray write outside the block show up as a
                // difference from the snapshot.
                fillPattern(dst, 0, 0, RandomData, false, rnd, 0, 255);
                fillPattern(dst16, 0, 0, RandomData, false, rnd, -32768, 32767);
                dstBefore = dst;
                dst16Before = dst16;

                auto h = [&](int x, int y) { return pass(src.at(x, y), 1, t); };
                auto v = [&](int x, int y) { return pass(src.at(x, y), S, t); };

                dst = dstBefore;
                SLOT(interp_horiz_pp)(src.origin(), S, dst.origin(), S, phase);
                expectBlock(dst, dstBefore, e.w, e.h, [&](int x, int y) { return weighted(h(x, y)); }, "horiz_pp " + what);

                // Restoring the noise before each kernel matters: at phase 0 the horizontal and
                // vertical results are equal, so a kernel that wrote nothing would otherwise pass
                // on its predecessor's output.
                dst = dstBefore;
                SLOT(interp_vert_pp)(src.origin(), S, dst.origin(), S, phase);
                expectBlock(dst, dstBefore, e.w, e.h, [&](int x, int y) { return weighted(v(x, y)); }, "vert_pp " + what);

                dst16 = dst16Before;
                // 16-bit intermediates carry an offset of -8192: a full sample of 255 becomes 255
                // * 64 - 8192 = 8128.
                SLOT(interp_horiz_ps)(src.origin(), S, dst16.origin(), S, phase, 0);
                expectBlock(dst16, dst16Before, e.w, e.h, [&](int x, int y) { return h(x, y) - 8192; }, "horiz_ps " + what);

                // Row extension: N - 1 extra rows, the first N/2 - 1 of them above.
                dst16 = dst16Before;
                // The last argument acts as a switch, not a row count: 7 is passed for four-tap
                // filters too, where only 3 extra rows are expected.
                SLOT(interp_horiz_ps)(src.origin(), S, dst16.origin(), S, phase, 7);
                expectBlock(dst16, dst16Before, e.w, e.h + N - 1,
                            [&](int x, int y) { return h(x, y - (N / 2 - 1)) - 8192; }, "horiz_ps row-extended " + what);

                dst16 = dst16Before;
                SLOT(interp_vert_ps)(src.origin(), S, dst16.origin(), S, phase);
                expectBlock(dst16, dst16Before, e.w, e.h, [&](int x, int y) { return v(x, y) - 8192; }, "vert_ps " + what);

                // Second passes over one-pass intermediates of a horizontal phase.
                const int hPhase = rnd.range(0, N == 8 ? 3 : 7);
                // One horizontal phase is drawn per vertical phase to keep the run short of all
                // pairs; the messages name it so that a failure can be traced.
                const Taps th = taps(N, hPhase);
                ShortPlane mid;
                fillPattern(mid, 0, 0, RandomData, false, rnd, -8192, 8128);
                // N rows above and below cover all that the vertical taps reach. Columns beside
                // the block keep random values, so a kernel that reads them gives wrong results.
                for (int y = -N; y < e.h + N; y++)
                    for (int x = 0; x < e.w; x++)
                        *mid.at(x, y) = (int16_t)(pass(src.at(x, y), 1, th) - 8192);
                auto twoPass = [&](int x, int y) {
                    // Adding 8192 removes the offset of the first pass before filtering. For a
                    // flat 100 the intermediate is 6400 - 8192 = -1792; the second pass gives 64 *
                    // 6400 >> 6 = 6400, which weighted() turns back into 100.
                    int s = 0;
                    for (int i = 0; i < N; i++)
                        s += t.c[i] * (*mid.at(x, y + i - (N / 2 - 1)) + 8192);
                    return s >> 6;
                };

                dst = dstBefore;
                SLOT(interp_vert_sp)(mid.origin(), S, dst.origin(), S, phase);
                expectBlock(dst, dstBefore, e.w, e.h, [&](int x, int y) { return weighted(twoPass(x, y)); },
                            "vert_sp after horizontal phase " + std::to_string(hPhase) + ", " + what);

                dst16 = dst16Before;
                SLOT(interp_vert_ss)(mid.origin(), S, dst16.origin(), S, phase);
                expectBlock(dst16, dst16Before, e.w, e.h, [&](int x, int y) { return twoPass(x, y) - 8192; },
                            "vert_ss after horizontal phase " + std::to_string(hPhase) + ", " + what);

                // The combined kernel is checked for luma only, so the model can use the eight-tap
                // reach of 3 rows above directly. It filters source pixels without the stored
                // intermediates.
                if (e.luma)
                {
                    dst = dstBefore;
                    e.luma->interp_hv_pp(src.origin(), S, dst.origin(), S, hPhase, phase);
                    expectBlock(dst, dstBefore, e.w, e.h,
                                [&](int x, int y) {
                                    int s = 0;
                                    for (int i = 0; i < N; i++)
                                        s += t.c[i] * pass(src.at(x, y + i - 3), 1, th);
                                    return weighted(s >> 6);
                                },
                                "hv_pp with horizontal phase " + std::to_string(hPhase) + ", " + what);
                }
            }
#undef SLOT
    }
}

// With 255 under the positive taps, which sum to 88, the result is (22440 + 32) >> 6 = 351 and
// must clip to 255. The inverted row puts 255 under the negative taps, sum -24, giving -96, which
// must clip to 0.
TEST(Interpolation, LumaPhaseTwoExtremesSaturate)
{
    const EncoderPrimitives& p = portable();
    // 255 under the positive taps of phase 2, 0 under the negative ones.
    const pixel peak[8] = { 0, 255, 0, 255, 255, 0, 255, 0 };
    std::vector<pixel> row(16 * 4);
    for (int r = 0; r < 4; r++)
        for (int x = 0; x < 16; x++)
            row[r * 16 + x] = peak[x & 7];
    pixel out[4 * 4];
    // Starting at column 3 lines up tap 0 with peak[0] for the first output sample, which is why
    // only out[0] is checked.
    p.partition[zorv::Shape4x4].interp_horiz_pp(row.data() + 3, 16, out, 4, 2);
    EXPECT_EQ(255, out[0]);
    for (auto& v : row)
        v = (pixel)(255 - v);
    p.partition[zorv::Shape4x4].interp_horiz_pp(row.data() + 3, 16, out, 4, 2);
    EXPECT_EQ(0, out[0]);
}

// Compares kernels with each other over all 16 phase pairs, where the test against the model
// samples the horizontal phase at random.
TEST(Interpolation, TwoDimensionalFilterIsHorizontalThenVertical)
{
    Random rnd(12);
    const EncoderPrimitives& p = portable();
    for (const Shape& s : lumaShapes())
        for (int ix = 0; ix < 4; ix++)
            for (int iy = 0; iy < 4; iy++)
            {
                PixelPlane src, hv, twoStep;
                fillPattern(src, 0, 0, RandomData, false, rnd, 0, 255);
                // Seven extra rows hold the row extension of the eight-tap filter. Three of them
                // lie above the block, so the vertical pass starts at row 3: for 8x8 that is 15
                // rows of 8, entered at sample 24.
                std::vector<int16_t> mid(s.w * (s.h + 7));
                p.partition[s.index].interp_hv_pp(src.origin(), src.kStride, hv.origin(), hv.kStride, ix, iy);
                p.partition[s.index].interp_horiz_ps(src.origin(), src.kStride, mid.data(), s.w, ix, 1);
                p.partition[s.index].interp_vert_sp(mid.data() + 3 * s.w, s.w, twoStep.origin(), twoStep.kStride, iy);
                for (int y = 0; y < s.h; y++)
                    ASSERT_EQ(0, memcmp(hv.at(0, y), twoStep.at(0, y), s.w)) << sizeName(s.w, s.h) << " " << ix << "," << iy;
                if (!ix && !iy)
                {
                    for (int y = 0; y < s.h; y++)
                        ASSERT_EQ(0, memcmp(hv.at(0, y), src.at(0, y), s.w)) << "full-sample position copies";
                }
            }
}

TEST(Interpolation, PixelToShortGivesFullSampleIntermediates)
{
    Random rnd(13);
    const EncoderPrimitives& p = portable();
    struct Entry { std::string name; zorv::filter_p2s_t f; int w, h; };
    std::vector<Entry> list;
    zorv::forEachSlot(
        [&](const zorv::SlotId& id, auto family, auto f) {
            // The compile-time test is needed because slots of other families have other function
            // types, which could not be stored in the list.
            if constexpr (std::is_same<decltype(family), zorv::slotfamily::filter_p2s>::value)
            {
                if (id.csp == zorv::Chroma400)
                    return;
                if (id.csp == zorv::Chroma420 && id.size == zorv::Shape4x4)
                {
                    EXPECT_EQ(nullptr, f);
                    return;
                }
                const Block b = slotBlock(id);
                list.push_back({ slotName(id), f, b.w, b.h });
            }
        },
        p);
    for (const Entry& e : list)
        for (int pattern = 0; pattern < PatternCount; pattern++)
        {
            PixelPlane src;
            ShortPlane dst, before;
            fillPattern(src, e.w, e.h, pattern, false, rnd, 0, 255);
            fillPattern(dst, 0, 0, RandomData, false, rnd, -32768, 32767);
            before = dst;
            ASSERT_TRUE(e.f) << e.name;
            e.f(src.origin(), src.kStride, dst.origin(), dst.kStride);
            expectBlock(dst, before, e.w, e.h, [&](int x, int y) { return *src.at(x, y) * 64 - 8192; }, e.name);
        }
    // The mid-grey 128 maps to 0, since 128 * 64 = 8192 cancels the offset; 0 and 255 give the two
    // ends of the range.
    pixel v[16] = { 0, 128, 255 };
    int16_t out[16];
    p.partition[zorv::Shape4x4].filterPixelToShort(v, 4, out, 4);
    EXPECT_EQ(-8192, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(8128, out[2]);
}

TEST(Interpolation, RowBorderExtensionFillsOnlyTheSideMargins)
{
    const EncoderPrimitives& p = portable();
    struct Case { int width, height, margin; } cases[] = {
        { 1, 3, 5 }, { 20, 4, 0 }, { 20, 0, 8 }, { 17, 2, 1 }, { 17, 2, 7 }, { 33, 3, 8 }, { 40, 2, 71 },
    };
    Random rnd(14);
    for (const Case& c : cases)
    {
        // The 9 spare samples per row, and the rows before and after, separate the margins so that
        // overruns land on samples that must not change. Width 1 with margin 5 gives stride 20 and
        // origin 29: margins cover 24..28 and 30..34, and the next row's begins at 44.
        const int stride = c.width + 2 * c.margin + 9;
        std::vector<pixel> buf(stride * (c.height + 2) + 2 * c.margin + 16);
        for (auto& v : buf)
            v = (pixel)rnd.range(0, 255);
        std::vector<pixel> expect = buf;
        const size_t origin = stride + c.margin + 4;
        for (int y = 0; y < c.height; y++)
            for (int k = 1; k <= c.margin; k++)
            {
                // Edge samples are read from the untouched copy. With margin 0 or height 0 these
                // loops do nothing, so the kernel must leave the whole buffer as it was.
                expect[origin + y * stride - k] = buf[origin + y * stride];
                expect[origin + y * stride + c.width - 1 + k] = buf[origin + y * stride + c.width - 1];
            }
        p.extendCURowColBorder(buf.data() + origin, stride, c.width, c.height, c.margin);
        EXPECT_TRUE(expect == buf) << "width " << c.width << " height " << c.height << " margin " << c.margin;
    }
}

} // namespace
