// Motion compensation against the sample interpolation of ITU-T H.265
// 8.5.3.3.3 and the weighted sample prediction of 8.5.3.3.4.2 / 8.5.3.3.4.3,
// written again here from the equations.
#include "zorv/encoder/predict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/zorv/search_testutil.h"
#include "tests/support/random.h"
#include "zorv/common/cudata.h"
#include "zorv/common/yuv.h"

using namespace zorv;

namespace {

using searchtest::clip8;
using searchtest::predBlock14;

// The googletest ASSERT macros cannot be used in a constructor, since they return from the
// function. A failed buffer allocation is therefore reported by EXPECT_TRUE and the test body
// still runs.
struct InterFixture : searchtest::InterPicture
{
    Predict predict;

    explicit InterFixture(int csp) : InterPicture(csp) { EXPECT_TRUE(predict.allocBuffers(csp)); }
};

// One PU to predict. firstPart is the z-order index of the CU's first partition, while puIdx picks
// a PU inside the CU, so the PU's place in the picture needs both. mv counts quarter luma samples.
struct InterCase
{
    int csp;
    uint32_t log2Cu, firstPart;
    int partMode, puIdx;
    MV mv;
};

} // namespace

// Every path of the luma and chroma interpolation (copy, horizontal,
// vertical, both) into pixels and into the intermediate format, at the PU's
// place in the CU buffer and nowhere else.
TEST(MotionCompensation, InterpolationMatchesTheStandard)
{
    // The low bits of a vector choose the filter path. In luma, mv & 3 gives the fraction: (8, 0)
    // has none and copies, (2, 0) is horizontal, (0, -6) is vertical, and (-5, 7) has fraction 3
    // in both directions. In 4:2:0 chroma the same vectors are read in eighths, so (8, 0) is one
    // whole chroma sample and still copies.
    const InterCase cases[] = {
        { Chroma420, 6, 0, PART_2Nx2N, 0, MV(-5, 7) },
        { Chroma420, 6, 0, PART_2NxN, 1, MV(3, -1) },
        { Chroma420, 4, 48, PART_Nx2N, 1, MV(8, 0) },
        { Chroma420, 5, 64, PART_2NxnU, 0, MV(2, 0) },
        { Chroma420, 5, 64, PART_nRx2N, 1, MV(0, -6) },
        { Chroma422, 4, 16, PART_2NxnD, 1, MV(3, -1) },
        { Chroma422, 3, 12, PART_2Nx2N, 0, MV(-13, 22) },
        { Chroma444, 4, 0, PART_nLx2N, 0, MV(3, -1) },
        { Chroma444, 3, 4, PART_2NxN, 0, MV(1, 1) },
        { Chroma400, 4, 32, PART_2Nx2N, 0, MV(-7, 5) },
    };
    for (const InterCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "csp " << c.csp << " cu " << (1 << c.log2Cu) << " part " << c.partMode
                                        << " pu " << c.puIdx << " mv " << c.mv.x << "," << c.mv.y);
        InterFixture f(c.csp);
        f.setCU(c.log2Cu, c.firstPart, c.partMode);
        PredictionUnit pu(f.cu(), f.geom, c.puIdx);
        int x0, y0;
        // puAbsPartIdx is relative to the CU, so firstPart is added to get the position that the
        // model reads the reference at.
        InterFixture::position(c.firstPart + pu.puAbsPartIdx, x0, y0);
        int planes = c.csp == Chroma400 ? 1 : 3;
        uint32_t cuSize = 1u << c.log2Cu;

        ShortYuv& sdst = f.predict.predShortYuv[0];
        for (int p = 0; p < planes; p++)
        {
            // The marker covers every row of the CU in this plane, chroma rows being halved where
            // chromaShiftV is 1. Without it, a write beside the PU could not be told from old
            // buffer contents. The short buffer is cleared to 0 for the same purpose.
            uint32_t cstride = p ? f.dst.csize : f.dst.size;
            memset(f.dst.buf[p], 0xA5, cstride * (cuSize >> (p ? f.dst.chromaShiftV : 0)));
        }
        sdst.clear();
        f.predict.predInterLumaPixel(pu, f.dst, f.ref.pic, c.mv);
        f.predict.predInterLumaShort(pu, sdst, f.ref.pic, c.mv);
        // Monochrome has no chroma planes, so the chroma calls and the plane loops are both left
        // out for it.
        if (planes > 1)
        {
            f.predict.predInterChromaPixel(pu, f.dst, f.ref.pic, c.mv);
            f.predict.predInterChromaShort(pu, sdst, f.ref.pic, c.mv);
        }

        int cuX, cuY;
        InterFixture::position(c.firstPart, cuX, cuY);
        // Offset of the PU inside the CU buffer, in luma samples. For the second 2NxN PU of a
        // 64x64 CU this is (0, 32), which becomes row 16 in 4:2:0 chroma.
        int px0 = x0 - cuX, py0 = y0 - cuY;
        for (int p = 0; p < planes; p++)
        {
            int sw = p ? (int)f.dst.chromaShiftH : 0, sh = p ? (int)f.dst.chromaShiftV : 0;
            // The model takes luma position and size for chroma planes too, and returns a packed
            // block bw samples wide. It is therefore indexed with by * bw + bx, while the
            // predictor's buffers use their own strides.
            std::vector<int> model = predBlock14(f.ref, p, x0, y0, pu.width, pu.height, c.mv);
            int bw = pu.width >> sw, bh = pu.height >> sh;
            int stride = (int)(p ? f.dst.csize : f.dst.size);
            int sstride = (int)(p ? sdst.csize : sdst.size);
            for (int y = 0; y < (int)(cuSize >> sh); y++)
                for (int x = 0; x < (int)(cuSize >> sw); x++)
                {
                    int bx = x - (px0 >> sw), by = y - (py0 >> sh);
                    // The loops run over the whole CU, so bx and by are negative to the left of or
                    // above the PU. Those samples must still hold the markers.
                    bool inside = bx >= 0 && by >= 0 && bx < bw && by < bh;
                    int got = f.dst.buf[p][y * stride + x];
                    int gotShort = sdst.buf[p][y * sstride + x];
                    if (!inside)
                    {
                        ASSERT_EQ(got, 0xA5) << "plane " << p << " outside the PU at " << x << "," << y;
                        ASSERT_EQ(gotShort, 0) << "plane " << p << " outside the PU at " << x << "," << y;
                        continue;
                    }
                    int v = model[(size_t)(by * bw + bx)];
                    // The model's samples are 14 bits wide, that is, an 8-bit sample times 64.
                    // Pixels are rounded back with (v + 32) >> 6 and clipped, because the filters
                    // can overshoot 0..255. The intermediate format stores v - 8192 to fit
                    // int16_t: a sample of 255 gives v = 16320, stored as 8128.
                    ASSERT_EQ(got, clip8((v + 32) >> 6)) << "plane " << p << " at " << bx << "," << by;
                    ASSERT_EQ(gotShort, v - 8192) << "plane " << p << " at " << bx << "," << by;
                }
        }
    }
}

namespace {

// 8.5.3.3.4.3 with log2WD = denominator + 6 (8-bit), from 14-bit samples.
int weightUniModel(int s, int w, int o, int denom)
{
    // The 6 is the 14 - 8 bits of extra precision in the samples, so log2WD is at least 6 and the
    // rounding term is valid even for denominator 0. With s = 6400, w = 1, o = 0 and denom = 0 the
    // result is (6400 + 32) >> 6 = 100.
    int log2WD = denom + 6;
    return clip8(((s * w + (1 << (log2WD - 1))) >> log2WD) + o);
}

// The offsets are summed with the rounding 1 before scaling, and the extra bit of shift halves the
// sum of the two lists. Multiplying by 1 << log2WD avoids a left shift of a negative offset sum.
// For s0 = 6400, s1 = 12800, both weights 1, no offsets and denom 0: (19200 + 64) >> 7 = 150.
int weightBiModel(int s0, int s1, int w0, int w1, int o0, int o1, int denom)
{
    int log2WD = denom + 6;
    return clip8((s0 * w0 + s1 * w1 + (o0 + o1 + 1) * (1 << log2WD)) >> (log2WD + 1));
}

// luma and chroma select the planes to be written. A plane that is not selected must keep its fill
// value.
struct WeightCase
{
    int denom, w0, o0, w1, o1;
    bool luma, chroma;
};

} // namespace

// Calls the weighting functions directly on random intermediate samples, without interpolation.
// The PU is the lower 32x16 half of a 32x32 CU, so the upper half shows whether anything is
// written outside it.
TEST(MotionCompensation, ExplicitWeightingMatchesTheStandard)
{
    const WeightCase cases[] = {
        { 0, 1, 0, 1, 0, true, true },     { 0, 3, -20, -2, 17, true, true }, { 6, 64, 0, 64, 0, true, false },
        { 7, 200, 127, -128, -128, false, true }, { 5, 40, -7, 21, 9, true, true }, { 2, -3, 100, 7, -100, true, true },
    };
    testsupport::Random rng(3);
    InterFixture f(Chroma420);
    f.setCU(5, 0, PART_2NxN);
    PredictionUnit pu(f.cu(), f.geom, 1);
    ShortYuv& s0 = f.predict.predShortYuv[0];
    ShortYuv& s1 = f.predict.predShortYuv[1];
    for (int p = 0; p < 3; p++)
        for (uint32_t i = 0; i < (p ? s0.csize * 32 : 64u * 64); i++)
        {
            // The whole range of the intermediate format, extremes included.
            int r = rng.range(0, 9);
            // One draw in ten forces the lowest value and one the highest, for s0 here and for s1
            // with other values of r. After the 8192 bias is undone, these are 0 and 16383, the
            // ends of the 14-bit range.
            s0.buf[p][i] = (int16_t)(r == 0 ? -8192 : r == 1 ? 16383 - 8192 : rng.range(-8192, 8191));
            s1.buf[p][i] = (int16_t)(r == 2 ? -8192 : r == 3 ? 16383 - 8192 : rng.range(-8192, 8191));
        }
    for (const WeightCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "denominator " << c.denom << " w " << c.w0 << "," << c.w1);
        Predict::WeightValues wv0[3], wv1[3];
        for (int p = 0; p < 3; p++)
        {
            // Each plane gets its own weight and offset, so using another plane's entry changes
            // the result. For { 5, 40, -7, 21, 9 }, plane 2 has weights 42 and 19 and offsets -9
            // and 11. The offset is stored in two fields: the expected values below read o for
            // bi-prediction and offset for uni-prediction.
            wv0[p] = { c.w0 + p, c.o0 - p, c.o0 - p, c.denom };
            wv1[p] = { c.w1 - p, c.o1 + p, c.o1 + p, c.denom };
        }
        for (int bi = 0; bi < 2; bi++)
        {
            // Refilled before each pass, since results left by the previous call would hide a
            // missing write or look like a stray one.
            for (int p = 0; p < 3; p++)
                memset(f.dst.buf[p], 0x5A, p ? f.dst.csize * 16 : 32 * 32);
            if (bi)
                f.predict.addWeightBi(pu, f.dst, s0, s1, wv0, wv1, c.luma, c.chroma);
            else
                f.predict.addWeightUni(pu, f.dst, s0, wv0, c.luma, c.chroma);
            for (int p = 0; p < 3; p++)
            {
                bool selected = p ? c.chroma : c.luma;
                int shift = p ? 1 : 0;
                int stride = (int)(p ? f.dst.csize : f.dst.size);
                int sstride = (int)(p ? s0.csize : s0.size);
                for (int y = 0; y < (32 >> shift); y++)
                    for (int x = 0; x < (32 >> shift); x++)
                    {
                        bool inPu = y >= (16 >> shift);
                        int got = f.dst.buf[p][y * stride + x];
                        // The models work on unbiased 14-bit samples, so the 8192 taken off in the
                        // intermediate format is added back.
                        int a = s0.buf[p][y * sstride + x] + 8192, b = s1.buf[p][y * sstride + x] + 8192;
                        int expected = !(selected && inPu) ? 0x5A
                                       : bi ? weightBiModel(a, b, wv0[p].w, wv1[p].w, wv0[p].o, wv1[p].o, c.denom)
                                            : weightUniModel(a, wv0[p].w, wv0[p].offset, c.denom);
                        ASSERT_EQ(got, expected) << (bi ? "bi" : "uni") << " plane " << p << " at " << x << "," << y;
                    }
            }
        }
    }
}

namespace {

// A reference index of -1 means the list is not used. An empty {} in present leaves all three
// flags of that list false.
struct McCase
{
    const char* name;
    int sliceType;
    bool weightp, weightb;
    int ref0, ref1;
    bool present[2][3]; // per list and plane
};

} // namespace

// Which weights reach the prediction: each plane's own flag decides, and a
// plane without a weight gets the default 2^denominator with offset 0.
TEST(MotionCompensation, WeightsFollowEachPlanesPresentFlag)
{
    const McCase cases[] = {
        { "P unweighted", P_SLICE, false, false, 0, -1, { { true, true, true }, {} } },
        { "P luma weight", P_SLICE, true, false, 0, -1, { { true, false, false }, {} } },
        { "P chroma weights only", P_SLICE, true, false, 0, -1, { { false, true, true }, {} } },
        { "P no flag", P_SLICE, true, false, 0, -1, { { false, false, false }, {} } },
        { "B average", B_SLICE, false, false, 0, 0, { { true, true, true }, { true, true, true } } },
        { "B bi weighted", B_SLICE, false, true, 0, 0, { { true, false, true }, { false, false, false } } },
        { "B bi chroma of list 1 only", B_SLICE, false, true, 0, 0, { { false, false, false }, { false, true, false } } },
        { "B list 1 weighted", B_SLICE, false, true, -1, 0, { {}, { true, true, true } } },
        { "B list 0 unweighted", B_SLICE, false, true, 0, -1, { { false, false, false }, { true, true, true } } },
    };
    // The two lists point to different places, so swapping them or using one twice gives other
    // samples.
    const MV mvs[2] = { MV(-5, 7), MV(10, -3) };
    for (const McCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        InterFixture f(Chroma420);
        f.setCU(4, 12, PART_2Nx2N);
        Slice& slice = *f.pic.data.slice;
        slice.sliceType = c.sliceType;
        f.pic.pps.weightedPredFlag = c.weightp;
        f.pic.pps.weightedBipredFlag = c.weightb;
        CUData& cu = f.cu();
        const int refs[2] = { c.ref0, c.ref1 };
        for (int l = 0; l < 2; l++)
        {
            // memset writes bytes, so -1 becomes 0xFF in each entry and reads back as -1.
            memset(cu.refIndex[l], refs[l], cu.numPartitions);
            for (uint32_t i = 0; i < cu.numPartitions; i++)
                cu.mv[l][i] = mvs[l];
            // List 0 gets weights 5, 6, 7 with offsets -4, -5, -6, and list 1 gets 8, 9, 10 with
            // 5, 4, 3. They are set even where the flag is false, so a predictor that ignored the
            // flag would differ from the default of 8 and 0.
            for (int p = 0; p < 3; p++)
                slice.weights[l][0][p].set(3, 5 + 3 * l + p, -4 + 9 * l - p, c.present[l][p]);
        }
        PredictionUnit pu(cu, f.geom, 0);
        f.predict.motionCompensation(cu, pu, f.dst, true, true);

        int x0, y0;
        InterFixture::position(12, x0, y0);
        bool weighted[2] = { false, false };
        bool enabled = c.sliceType == P_SLICE ? c.weightp : c.weightb;
        for (int l = 0; l < 2; l++)
            for (int p = 0; p < 3; p++)
                weighted[l] |= enabled && refs[l] >= 0 && c.present[l][p];
        bool bi = c.ref0 >= 0 && c.ref1 >= 0;
        for (int p = 0; p < 3; p++)
        {
            std::vector<int> s[2];
            for (int l = 0; l < 2; l++)
                if (refs[l] >= 0)
                    s[l] = predBlock14(f.ref, p, x0, y0, 16, 16, mvs[l]);
            // The default weight is 8 because the denominator is 3. It gives the same result as no
            // weighting: (s * 8 + 256) >> 9 equals (s + 32) >> 6.
            auto weightOf = [&](int l) { return c.present[l][p] ? 5 + 3 * l + p : 8; };
            auto offsetOf = [&](int l) { return c.present[l][p] ? -4 + 9 * l - p : 0; };
            int n = p ? 8 : 16;
            int stride = (int)(p ? f.dst.csize : f.dst.size);
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                {
                    int i = y * n + x, expected;
                    // One weighted list is enough to weight both, the other one entering with its
                    // defaults. In luma of "B bi weighted", two samples of 6400 give (6400 * 5 +
                    // 6400 * 8 - 3 * 512) >> 10 = 79.
                    if (bi && (weighted[0] || weighted[1]))
                        expected = weightBiModel(s[0][i], s[1][i], weightOf(0), weightOf(1), offsetOf(0), offsetOf(1), 3);
                    else if (bi)
                        expected = clip8((s[0][i] + s[1][i] + 64) >> 7); // 8.5.3.3.4.2
                    else
                    {
                        int l = c.ref0 >= 0 ? 0 : 1;
                        expected = weighted[l] ? weightUniModel(s[l][i], weightOf(l), offsetOf(l), 3)
                                               : clip8((s[l][i] + 32) >> 6);
                    }
                    ASSERT_EQ(f.dst.buf[p][y * stride + x], expected) << "plane " << p << " at " << x << "," << y;
                }
        }
    }
}

// Vectors far outside the picture are clipped to the reach of the margins
// before any sample is read.
TEST(MotionCompensation, VectorsFarOutsideThePictureAreClipped)
{
    InterFixture f(Chroma420);
    f.setCU(6, 0, PART_2Nx2N);
    CUData& cu = f.cu();
    // In quarter samples, -32000 is 8000 luma samples to the left, far beyond the picture and its
    // margins. The two vectors cover both directions on each axis.
    const MV far[] = { MV(-32000, 31000), MV(30001, -29999) };
    for (const MV& mv : far)
    {
        memset(cu.refIndex[0], 0, cu.numPartitions);
        for (uint32_t i = 0; i < cu.numPartitions; i++)
            cu.mv[0][i] = mv;
        PredictionUnit pu(cu, f.geom, 0);
        f.predict.motionCompensation(cu, pu, f.dst, true, true);
        MV clipped = mv;
        // The expected block is built from the vector that clipMv returns, so this checks that
        // motion compensation predicts from the clipped vector, not where the limit lies. The
        // ASSERT_NE makes sure clipping took place, as otherwise the comparison would prove
        // nothing about it.
        cu.clipMv(clipped);
        ASSERT_NE(clipped.word, mv.word);
        for (int p = 0; p < 3; p++)
        {
            std::vector<int> s = predBlock14(f.ref, p, 64, 64, 64, 64, clipped);
            int n = p ? 32 : 64;
            int stride = (int)(p ? f.dst.csize : f.dst.size);
            // The model is packed n samples per row, so i / n and i % n give the row and column
            // for the strided buffer.
            for (int i = 0; i < n * n; i++)
                ASSERT_EQ(f.dst.buf[p][(i / n) * stride + i % n], clip8((s[(size_t)i] + 32) >> 6)) << "plane " << p;
        }
    }
}
