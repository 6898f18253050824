// Multi-candidate and intra cost kernels, successive elimination, SSIM and
// the plane-level sums.
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/pixel.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/pixel.h"

#include "tests/yatz/pixelmodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace yatzmodel;

namespace {

// Puts the single-candidate metrics beside the three- and four-candidate kernels of the same size,
// so that the former supply the expected values for the latter.
struct CandidateSize
{
    int w, h;
    yatz_pixel_cmp_t sad, satd;
    yatz_pixel_cmp_x3_t sad_x3, satd_x3;
    yatz_pixel_cmp_x4_t sad_x4, satd_x4;
};

// Pastes the size into six function names. The order must follow the struct's fields: SAD and SATD
// share their types, so a swap would compile.
#define CANDIDATE_SIZE(w, h)                                                                                    \
    {w, h, yatz_pixel_sad_##w##x##h, yatz_pixel_satd_##w##x##h, yatz_pixel_sad_x3_##w##x##h,                    \
     yatz_pixel_satd_x3_##w##x##h, yatz_pixel_sad_x4_##w##x##h, yatz_pixel_satd_x4_##w##x##h}
const CandidateSize kCandidateSizes[] = {CANDIDATE_SIZE(16, 16), CANDIDATE_SIZE(16, 8), CANDIDATE_SIZE(8, 16),
                                         CANDIDATE_SIZE(8, 8),   CANDIDATE_SIZE(8, 4),  CANDIDATE_SIZE(4, 8),
                                         CANDIDATE_SIZE(4, 4)};

// n counts samples, not bytes.
void randomise(pixel* p, int n, testsupport::Random& rnd)
{
    for (int i = 0; i < n; i++)
        p[i] = (pixel)rnd.range(0, kMax);
}

TEST(PixelMulti, ThreeAndFourCandidateCostsEqualOneCallPerCandidate)
{
    testsupport::Random rnd(10);
    // The multi-candidate kernels take no source stride; they rely on 16, which the single calls
    // below pass explicitly.
    alignas(16) pixel fenc[16 * 16];
    const int stride = 56;
    std::vector<pixel> ref(stride * 20);
    for (int trial = 0; trial < 10; trial++) {
        randomise(fenc, 16 * 16, rnd);
        randomise(ref.data(), (int)ref.size(), rnd);
        // Candidates start at columns 1, 17, 5 and 30 in rows 0, 1, 3 and 2, so odd addresses are
        // covered too. The furthest 16x16 block ends at column 46 and row 19, inside the 56x20
        // buffer.
        pixel* c[4] = {&ref[1], &ref[stride + 17], &ref[3 * stride + 5], &ref[2 * stride + 30]};
        for (const CandidateSize& s : kCandidateSizes) {
            int x3[3], x4[4], sx3[3], sx4[4];
            s.sad_x3(fenc, c[0], c[1], c[2], stride, x3);
            s.sad_x4(fenc, c[0], c[1], c[2], c[3], stride, x4);
            s.satd_x3(fenc, c[0], c[1], c[2], stride, sx3);
            s.satd_x4(fenc, c[0], c[1], c[2], c[3], stride, sx4);
            for (int k = 0; k < 4; k++) {
                int sad = s.sad(fenc, 16, c[k], stride), satd = s.satd(fenc, 16, c[k], stride);
                EXPECT_EQ(x4[k], sad) << s.w << "x" << s.h << " candidate " << k;
                EXPECT_EQ(sx4[k], satd) << s.w << "x" << s.h << " candidate " << k;
                // The three-candidate form has no fourth result to compare.
                if (k < 3) {
                    EXPECT_EQ(x3[k], sad);
                    EXPECT_EQ(sx3[k], satd);
                }
            }
        }
    }
}

// The member is held by name rather than by pointer because the name serves twice: memberNamed()
// looks it up, and processorRuns() reads the instruction set from its suffix.
struct Composed
{
    yatz_pixel_cmp_x3_t x3;
    yatz_pixel_cmp_x4_t x4;
    const char* satd;
};

// fam goes unused but has to be accepted, since the list macros pass it. The trailing comma lets
// consecutive expansions form one initialiser list.
#define COMPOSED_ENTRY(fam, size, sfx) \
    {yatz_pixel_satd_x3_##size##_##sfx, yatz_pixel_satd_x4_##size##_##sfx, "yatz_pixel_satd_" #size "_" #sfx},
const Composed kComposed[] = {YATZ_PIXEL_S7(COMPOSED_ENTRY, , mmx2)
#if YATZ_BIT_DEPTH == 8
                                  YATZ_PIXEL_S6(COMPOSED_ENTRY, , sse2) YATZ_PIXEL_S6(COMPOSED_ENTRY, , ssse3_atom)
                                      YATZ_PIXEL_S7(COMPOSED_ENTRY, , ssse3) YATZ_PIXEL_S7(COMPOSED_ENTRY, , sse4)
                                          YATZ_PIXEL_S7(COMPOSED_ENTRY, , avx) YATZ_PIXEL_S7(COMPOSED_ENTRY, , xop)
#endif
};

// The SIMD member of that name: every metric a composed kernel calls is one.
yatz_pixel_cmp_t memberNamed(const std::string& name)
{
// Each list entry expands into one comparison and return, so the lookup is a chain of string
// tests. A name in none of the lists falls through to nullptr, which callers must check before
// calling.
#define MEMBER_SATD(fam, size, sfx) \
    if (name == "yatz_pixel_satd_" #size "_" #sfx) \
        return yatz_pixel_satd_##size##_##sfx;
    YATZ_X86_PIXEL_SATD_BUT_XOP(MEMBER_SATD)
    YATZ_X86_PIXEL_SATD_XOP(MEMBER_SATD)
#define MEMBER_SAD(fam, size, sfx) \
    if (name == "yatz_pixel_sad_" #size "_" #sfx) \
        return yatz_pixel_sad_##size##_##sfx;
    YATZ_X86_PIXEL_SAD_ALL(MEMBER_SAD)
    return nullptr;
}

// XOP is the one set of these members a test processor may lack. The
// composed XOP kernels call the XOP member itself, so without XOP their rows
// are left out and named in the test's output; the kernel checker runs the
// members' SIMDe builds there, and the composition is the one of the other
// sets' rows.
bool processorRuns(const std::string& member)
{
    // Static, so the processor is queried once and the answer reused for every row.
    static const bool xop = yatz_cpu_detect() & YATZ_CPU_XOP;
    // The length test must come first: for a name shorter than four characters, size() - 4 would
    // wrap round and compare() would throw. Without XOP, only names ending in "_xop" yield false,
    // for example "yatz_pixel_satd_8x8_xop".
    return xop || member.size() < 4 || member.compare(member.size() - 4, 4, "_xop");
}

// Makes skipped rows visible in the printed output and in the test's recorded properties, as a
// skip doesn't fail the test. It must be called from within a running test, to which the property
// is then attached.
void reportLeftOut(const std::vector<std::string>& leftOut)
{
    if (leftOut.empty())
        return;
    std::string names;
    for (const std::string& n : leftOut)
        names += (names.empty() ? "" : " ") + n;
    printf("left out, the processor lacks XOP: %s\n", names.c_str());
    testing::Test::RecordProperty("left_out", names);
}

// Each candidate's score is the member's SATD of that candidate, in the
// candidates' order (the candidates differ, so a swap shows); the
// three-candidate form leaves the fourth score alone.
TEST(PixelMulti, ComposedSatdScoresEachCandidateWithItsMemberInOrder)
{
    alignas(16) pixel fenc[16 * 16];
    // Candidates start 64 samples apart and are read with stride 24. A 16x16 block spans 15 * 24 +
    // 16 = 376 samples, so the last one ends at 192 + 376 = 568 of 640.
    pixel ref[64 * 4 + 16 * 24];
    testsupport::Random rnd(12);
    randomise(fenc, 16 * 16, rnd);
    randomise(ref, 64 * 4 + 16 * 24, rnd);
    pixel* c[4] = {ref, ref + 64, ref + 128, ref + 192};
    std::vector<std::string> leftOut;
    for (const Composed& k : kComposed) {
        yatz_pixel_cmp_t satd = memberNamed(k.satd);
        // ASSERT rather than EXPECT, as it leaves the test before the null pointer could be
        // called.
        ASSERT_NE(satd, nullptr) << k.satd;
        // Has to come before any call, since running an unsupported instruction would end the
        // whole test program.
        if (!processorRuns(k.satd)) {
            leftOut.push_back(k.satd);
            continue;
        }
        // Expected scores come from the SIMD member itself, so a mismatch here points at the
        // composition and not at the metric.
        int want[4];
        for (int i = 0; i < 4; i++)
            want[i] = satd(fenc, 16, c[i], 24);
        // MMX code shares its registers with the x87 unit, so the state is cleared before ordinary
        // code runs that might use floating point.
        yatz_cpu_emms();
        for (int n : {3, 4}) {
            // A SATD is never negative, so -1 marks a score that wasn't written; for n = 3 the
            // fourth must still hold it.
            int scores[4] = {-1, -1, -1, -1};
            if (n == 3)
                k.x3(fenc, c[0], c[1], c[2], 24, scores);
            else
                k.x4(fenc, c[0], c[1], c[2], c[3], 24, scores);
            yatz_cpu_emms();
            for (int i = 0; i < n; i++) {
                EXPECT_EQ(scores[i], want[i]) << k.satd << " x" << n << " candidate " << i;
            }
            if (n == 3) {
                EXPECT_EQ(scores[3], -1) << k.satd;
            }
        }
    }
    reportLeftOut(leftOut);
}

// Intra buffers: source (stride 16) and reconstruction (stride 32) with the
// neighbours of the block at fdec.
struct IntraBuffers
{
    alignas(16) pixel fenc[16 * 16];
    alignas(16) pixel recon[32 * 18];
    // Row 1, column 8 of the reconstruction, so the row above and the column to the left exist
    // inside recon, and a 16x16 block ends at row 16 of 18. A copied struct keeps this pointer
    // into the original's recon, so every copy has to set fdec again.
    pixel* fdec = recon + 32 + 8;
    void fill(testsupport::Random& rnd)
    {
        randomise(fenc, 16 * 16, rnd);
        randomise(recon, 32 * 18, rnd);
    }
};

// pred lists the modes in the order in which the kernel reports costs: costs[m] belongs to
// pred[m].
struct IntraCase
{
    const char* what;
    yatz_intra_x3_t kernel;
    yatz_predict_t pred[3];
    yatz_pixel_cmp_t cmp;
    int w, h;
};

// The order depends on the block type: 4x4 and 16x16 go vertical, horizontal, DC, while the 8x8c
// and 8x16c kernels go DC, horizontal, vertical.
const IntraCase kIntraCases[] = {
    {"sad 4x4", yatz_intra_sad_x3_4x4, {yatz_predict_4x4_v_c, yatz_predict_4x4_h_c, yatz_predict_4x4_dc_c},
     yatz_pixel_sad_4x4, 4, 4},
    {"satd 4x4", yatz_intra_satd_x3_4x4, {yatz_predict_4x4_v_c, yatz_predict_4x4_h_c, yatz_predict_4x4_dc_c},
     yatz_pixel_satd_4x4, 4, 4},
    {"sad 8x8c", yatz_intra_sad_x3_8x8c, {yatz_predict_8x8c_dc_c, yatz_predict_8x8c_h_c, yatz_predict_8x8c_v_c},
     yatz_pixel_sad_8x8, 8, 8},
    {"satd 8x8c", yatz_intra_satd_x3_8x8c, {yatz_predict_8x8c_dc_c, yatz_predict_8x8c_h_c, yatz_predict_8x8c_v_c},
     yatz_pixel_satd_8x8, 8, 8},
    {"sad 8x16c", yatz_intra_sad_x3_8x16c,
     {yatz_predict_8x16c_dc_c, yatz_predict_8x16c_h_c, yatz_predict_8x16c_v_c}, yatz_pixel_sad_8x16, 8, 16},
    {"satd 8x16c", yatz_intra_satd_x3_8x16c,
     {yatz_predict_8x16c_dc_c, yatz_predict_8x16c_h_c, yatz_predict_8x16c_v_c}, yatz_pixel_satd_8x16, 8, 16},
    {"sad 16x16", yatz_intra_sad_x3_16x16,
     {yatz_predict_16x16_v_c, yatz_predict_16x16_h_c, yatz_predict_16x16_dc_c}, yatz_pixel_sad_16x16, 16, 16},
    {"satd 16x16", yatz_intra_satd_x3_16x16,
     {yatz_predict_16x16_v_c, yatz_predict_16x16_h_c, yatz_predict_16x16_dc_c}, yatz_pixel_satd_16x16, 16, 16},
};

TEST(PixelMulti, IntraCostsComeInModeOrderAndLeaveTheLastPrediction)
{
    testsupport::Random rnd(11);
    IntraBuffers b, ref;
    for (const IntraCase& c : kIntraCases)
        for (int trial = 0; trial < 5; trial++) {
            b.fill(rnd);
            ref = b;
            // The assignment above copied b's pointer; without this line the reference predictions
            // would be written into b.recon, the buffer the kernel is about to use.
            ref.fdec = ref.recon + 32 + 8;
            int want[3];
            for (int m = 0; m < 3; m++) {
                // Predicts in place and measures before the next mode overwrites the block, so the
                // third prediction is what remains in ref.recon.
                c.pred[m](ref.fdec);
                want[m] = c.cmp(ref.fdec, 32, ref.fenc, 16);
            }
            int costs[3];
            c.kernel(b.fenc, b.fdec, costs);
            for (int m = 0; m < 3; m++)
                EXPECT_EQ(costs[m], want[m]) << c.what << " mode " << m;
            // Compares the whole buffer, so a write outside the block is noticed as well as a
            // wrong final prediction.
            EXPECT_EQ(memcmp(b.recon, ref.recon, sizeof(b.recon)), 0) << c.what << " keeps the last prediction";
        }
}

TEST(PixelMulti, IntraCostIsZeroForTheModeTheSourceEquals)
{
    testsupport::Random rnd(12);
    IntraBuffers b;
    b.fill(rnd);
    // Makes the source an exact copy of the horizontal prediction, row by row from stride 32 to
    // stride 16. Horizontal is the second 16x16 mode, hence the zero in costs[1].
    yatz_predict_16x16_h_c(b.fdec);
    for (int y = 0; y < 16; y++)
        memcpy(&b.fenc[16 * y], &b.fdec[32 * y], 16 * sizeof(pixel));
    int costs[3];
    yatz_intra_satd_x3_16x16(b.fenc, b.fdec, costs);
    EXPECT_EQ(costs[1], 0);
    EXPECT_GT(costs[0], 0);
    // The same for chroma, where DC comes first and the zero moves to costs[0]. Predicting again
    // replaces what the previous kernel left in the block.
    yatz_predict_8x8c_dc_c(b.fdec);
    for (int y = 0; y < 8; y++)
        memcpy(&b.fenc[16 * y], &b.fdec[32 * y], 8 * sizeof(pixel));
    yatz_intra_sad_x3_8x8c(b.fenc, b.fdec, costs);
    EXPECT_EQ(costs[0], 0);
    EXPECT_GT(costs[1], 0);
}

TEST(PixelMulti, EightByEightIntraCostsReadOnlyTheEdge)
{
    testsupport::Random rnd(13);
    alignas(16) pixel fenc[16 * 16];
    pixel edge[YATZ_PRED_EDGE_SIZE];
    // Random blocks (enough for every rounding case of the three costs),
    // then the extremes: a flat maximum source under a zero edge and the
    // reverse, and a checkerboard source (every Hadamard coefficient but
    // one zero) under a maximum edge.
    const int kRandom = 200;
    for (int trial = 0; trial < kRandom + 3; trial++) {
        randomise(fenc, 16 * 16, rnd);
        randomise(edge, YATZ_PRED_EDGE_SIZE, rnd);
        // Negative for the 200 random trials, then 0, 1 and 2 for the three extremes.
        const int extreme = trial - kRandom;
        if (extreme >= 0) {
            // The low bits of i and i >> 4 are those of column and row, so their XOR alternates in
            // both directions: i = 1 and i = 16 give kMax, i = 0 and i = 17 give 0.
            for (int i = 0; i < 16 * 16; i++)
                fenc[i] = extreme == 0 ? kMax : extreme == 1 ? 0 : ((i ^ (i >> 4)) & 1) * kMax;
            for (pixel& p : edge)
                p = extreme == 0 ? 0 : kMax;
        }
        // The kernels get the edge through a non-const array, so a copy taken beforehand shows
        // whether they changed it.
        pixel edgeBefore[YATZ_PRED_EDGE_SIZE];
        memcpy(edgeBefore, edge, sizeof(edge));
        // Scratch space for the expected values only. The kernels under test receive just the
        // source and the edge, with no reconstruction to read or write.
        alignas(16) pixel pred[8 * 32];
        int wantSad[3], wantSa8d[3];
        yatz_predict8x8_t modes[3] = {yatz_predict_8x8_v_c, yatz_predict_8x8_h_c, yatz_predict_8x8_dc_c};
        for (int m = 0; m < 3; m++) {
            modes[m](pred, edge);
            wantSad[m] = yatz_pixel_sad_8x8(pred, 32, fenc, 16);
            wantSa8d[m] = yatz_pixel_sa8d_8x8(pred, 32, fenc, 16);
        }
        int sad[3], sa8d[3];
        yatz_intra_sad_x3_8x8(fenc, edge, sad);
        yatz_intra_sa8d_x3_8x8(fenc, edge, sa8d);
        for (int m = 0; m < 3; m++) {
            EXPECT_EQ(sad[m], wantSad[m]) << m;
            EXPECT_EQ(sa8d[m], wantSa8d[m]) << m;
        }
        EXPECT_EQ(memcmp(edge, edgeBefore, sizeof(edge)), 0);
    }
}

// Composed intra kernels: predictor, metric (prediction first), three
// times; pred holds the portable predictors of its modes in order.
struct ComposedIntra
{
    const char* what;
    yatz_intra_x3_t kernel;
    yatz_predict_t pred[3];
    const char* metric;
};

// These lists must keep the kernels' own mode order, since costs are compared index by index: luma
// has DC last, both chroma shapes have it first.
#define PRED_LUMA {yatz_predict_16x16_v_c, yatz_predict_16x16_h_c, yatz_predict_16x16_dc_c}
#define PRED_8x8C {yatz_predict_8x8c_dc_c, yatz_predict_8x8c_h_c, yatz_predict_8x8c_v_c}
#define PRED_8x16C {yatz_predict_8x16c_dc_c, yatz_predict_8x16c_h_c, yatz_predict_8x16c_v_c}
#if YATZ_BIT_DEPTH == 8
// The metric's suffix has to name the member that the kernel really calls, as it supplies the
// expected costs and decides whether the row may run.
const ComposedIntra kComposedIntra[] = {
    {"sad 8x16c mmx2", yatz_intra_sad_x3_8x16c_mmx2, PRED_8x16C, "yatz_pixel_sad_8x16_mmx2"},
    {"sad 8x16c sse2", yatz_intra_sad_x3_8x16c_sse2, PRED_8x16C, "yatz_pixel_sad_8x16_sse2"},
    {"satd 8x16c mmx2", yatz_intra_satd_x3_8x16c_mmx2, PRED_8x16C, "yatz_pixel_satd_8x16_mmx2"},
    {"satd 8x16c sse2", yatz_intra_satd_x3_8x16c_sse2, PRED_8x16C, "yatz_pixel_satd_8x16_sse2"},
    {"satd 8x16c ssse3", yatz_intra_satd_x3_8x16c_ssse3, PRED_8x16C, "yatz_pixel_satd_8x16_ssse3"},
    {"satd 8x16c sse4", yatz_intra_satd_x3_8x16c_sse4, PRED_8x16C, "yatz_pixel_satd_8x16_sse4"},
    {"satd 8x16c avx", yatz_intra_satd_x3_8x16c_avx, PRED_8x16C, "yatz_pixel_satd_8x16_avx"},
    {"satd 8x16c xop", yatz_intra_satd_x3_8x16c_xop, PRED_8x16C, "yatz_pixel_satd_8x16_xop"},
};
#else
// Higher bit depths compose more block shapes this way, so 4x4, 8x8c and 16x16 rows appear here as
// well.
const ComposedIntra kComposedIntra[] = {
    {"sad 4x4 mmx2", yatz_intra_sad_x3_4x4_mmx2, {yatz_predict_4x4_v_c, yatz_predict_4x4_h_c, yatz_predict_4x4_dc_c},
     "yatz_pixel_sad_4x4_mmx2"},
    {"sad 8x8c mmx2", yatz_intra_sad_x3_8x8c_mmx2, PRED_8x8C, "yatz_pixel_sad_8x8_mmx2"},
    {"sad 8x16c mmx2", yatz_intra_sad_x3_8x16c_mmx2, PRED_8x16C, "yatz_pixel_sad_8x16_mmx2"},
    {"satd 8x16c mmx2", yatz_intra_satd_x3_8x16c_mmx2, PRED_8x16C, "yatz_pixel_satd_8x16_mmx2"},
    {"sad 16x16 mmx2", yatz_intra_sad_x3_16x16_mmx2, PRED_LUMA, "yatz_pixel_sad_16x16_mmx2"},
    {"sad 8x8c sse2", yatz_intra_sad_x3_8x8c_sse2, PRED_8x8C, "yatz_pixel_sad_8x8_sse2"},
    {"sad 8x16c sse2", yatz_intra_sad_x3_8x16c_sse2, PRED_8x16C, "yatz_pixel_sad_8x16_sse2"},
    {"satd 8x16c sse2", yatz_intra_satd_x3_8x16c_sse2, PRED_8x16C, "yatz_pixel_satd_8x16_sse2"},
    {"sad 16x16 sse2", yatz_intra_sad_x3_16x16_sse2, PRED_LUMA, "yatz_pixel_sad_16x16_sse2"},
    {"sad 8x8c ssse3", yatz_intra_sad_x3_8x8c_ssse3, PRED_8x8C, "yatz_pixel_sad_8x8_ssse3"},
    {"sad 8x16c ssse3", yatz_intra_sad_x3_8x16c_ssse3, PRED_8x16C, "yatz_pixel_sad_8x16_ssse3"},
    {"satd 8x16c ssse3", yatz_intra_satd_x3_8x16c_ssse3, PRED_8x16C, "yatz_pixel_satd_8x16_ssse3"},
    {"sad 16x16 ssse3", yatz_intra_sad_x3_16x16_ssse3, PRED_LUMA, "yatz_pixel_sad_16x16_ssse3"},
    {"satd 8x16c sse4", yatz_intra_satd_x3_8x16c_sse4, PRED_8x16C, "yatz_pixel_satd_8x16_sse4"},
    {"satd 8x16c avx", yatz_intra_satd_x3_8x16c_avx, PRED_8x16C, "yatz_pixel_satd_8x16_avx"},
};
#endif

TEST(PixelMulti, ComposedIntraKernelsPredictAndMeasureEachModeInOrder)
{
    testsupport::Random rnd(14);
    std::vector<std::string> leftOut;
    for (const ComposedIntra& c : kComposedIntra) {
        yatz_pixel_cmp_t metric = memberNamed(c.metric);
        ASSERT_NE(metric, nullptr) << c.metric;
        // Skips the row before either the metric or the kernel built on it is run.
        if (!processorRuns(c.metric)) {
            leftOut.push_back(c.metric);
            continue;
        }
        for (int trial = 0; trial < 3; trial++) {
            IntraBuffers b;
            b.fill(rnd);
            IntraBuffers ref = b;
            // Points the copy at its own reconstruction; otherwise the reference and the kernel
            // would share one buffer and the final memcmp would prove nothing.
            ref.fdec = ref.recon + 32 + 8;
            // Each mode's cost is the metric of its prediction against the
            // source; the modes differ, so costs in another order show.
            int want[3];
            for (int m = 0; m < 3; m++) {
                c.pred[m](ref.fdec);
                want[m] = metric(ref.fdec, 32, ref.fenc, 16);
            }
            yatz_cpu_emms();
            // Costs can't be negative, so a mode the kernel skips stays visible as -1.
            int costs[3] = {-1, -1, -1};
            c.kernel(b.fenc, b.fdec, costs);
            yatz_cpu_emms();
            // Compared as vectors, so a failure prints all three costs together and a wrong order
            // is easy to spot.
            EXPECT_EQ(std::vector<int>(costs, costs + 3), std::vector<int>(want, want + 3)) << c.what;
            EXPECT_EQ(memcmp(b.recon, ref.recon, sizeof(b.recon)), 0) << c.what << " keeps the last prediction";
        }
    }
    reportLeftOut(leftOut);
#if YATZ_BIT_DEPTH == 10
    // The 8x8 form over the MMX2 SAD member gives the portable costs.
    IntraBuffers b;
    b.fill(rnd);
    pixel edge[YATZ_PRED_EDGE_SIZE];
    // This kernel takes its neighbours from a separate edge array, so the reconstruction in b
    // plays no part here.
    for (pixel& e : edge)
        e = (pixel)rnd.range(0, YATZ_PIXEL_MAX);
    int costs[3], want[3];
    yatz_intra_sad_x3_8x8_mmx2(b.fenc, edge, costs);
    yatz_cpu_emms();
    yatz_intra_sad_x3_8x8(b.fenc, edge, want);
    EXPECT_EQ(std::vector<int>(costs, costs + 3), std::vector<int>(want, want + 3));
#endif
}

TEST(PixelMulti, SuccessiveEliminationKeepsCandidatesStrictlyBelowTheThreshold)
{
    testsupport::Random rnd(15);
    const int delta = 40;
    // The highest index read by value() is 99 + 40 + 8 = 147, within the 200 sums.
    std::vector<uint16_t> sums(200), cost(100);
    int16_t mvs[100 + 16];
    for (int trial = 0; trial < 20; trial++) {
        for (auto& s : sums)
            s = (uint16_t)rnd.range(0, 2000);
        for (auto& c : cost)
            c = (uint16_t)rnd.range(0, 300);
        int dc[4] = {rnd.range(0, 2000), rnd.range(0, 2000), rnd.range(0, 2000), rnd.range(0, 2000)};
        int width = rnd.range(1, 100);
        for (int kind : {4, 2, 1}) {
            // Reference cost of position i: the distance of each block sum from its dc, plus the
            // position's own cost. Four sums lie at offsets 0, 8, delta and delta + 8; two sums at
            // 0 and delta. So dc[1] pairs with offset delta for kind 2 but with offset 8 for kind
            // 4.
            auto value = [&](int i) {
                int v = std::abs(dc[0] - sums[i]) + cost[i];
                if (kind == 2)
                    v += std::abs(dc[1] - sums[i + delta]);
                if (kind == 4)
                    v += std::abs(dc[1] - sums[i + 8]) + std::abs(dc[2] - sums[i + delta]) +
                         std::abs(dc[3] - sums[i + delta + 8]);
                return v;
            };
            // The threshold equals one candidate's value, which is rejected.
            int thresh = value(rnd.range(0, width - 1));
            // Positions are collected in ascending order, and the kernel has to return them in
            // that same order.
            std::vector<int16_t> want;
            for (int i = 0; i < width; i++)
                if (value(i) < thresh)
                    want.push_back((int16_t)i);
            // The three kernels share one signature, so the same calls below serve each kind.
            auto ads = kind == 4 ? yatz_pixel_ads4 : kind == 2 ? yatz_pixel_ads2 : yatz_pixel_ads1;
            int n = ads(dc, sums.data(), delta, cost.data(), mvs, width, thresh);
            // ASSERT, because the next line reads n entries from mvs and a wrong count could run
            // past the array.
            ASSERT_EQ(n, (int)want.size()) << kind;
            EXPECT_EQ(std::vector<int16_t>(mvs, mvs + n), want) << kind;
            // Costs are never negative, so none lies below a threshold of 0.
            EXPECT_EQ(ads(dc, sums.data(), delta, cost.data(), mvs, width, 0), 0);
            // The largest possible value is about 8,300, so a threshold of 1 << 30 would accept
            // every position. The zero results here and for width -5 can thus only come from the
            // width.
            EXPECT_EQ(ads(dc, sums.data(), delta, cost.data(), mvs, 0, 1 << 30), 0);
            EXPECT_EQ(ads(dc, sums.data(), delta, cost.data(), mvs, -5, 1 << 30), 0);
        }
    }
}

// The SSIM of one window from its sums, as this build computes it.
float windowSsim(int s1, int s2, int ss, int s12)
{
#if YATZ_BIT_DEPTH == 8
    // Integers are exact here: 64 * ss reaches at most 532,684,800. For identical windows vars
    // equals 2 * covar and s1 equals s2, so numerator and denominator match and the result is
    // exactly 1.
    const int c1 = 416, c2 = 235963; // .01^2 * 255^2 * 64, .03^2 * 255^2 * 64 * 63, rounded
    int vars = 64 * ss - s1 * s1 - s2 * s2, covar = 64 * s12 - s1 * s2;
    float num = (float)(2 * s1 * s2 + c1) * (float)(2 * covar + c2);
    float den = (float)(s1 * s1 + s2 * s2 + c1) * (float)(vars + c2);
    return num / den;
#else
    // With 10-bit samples s1 can reach 64 * 1023 = 65,472, whose square overflows a signed 32-bit
    // int, so the sums are converted before multiplying. The order of operations affects rounding,
    // and the test for the end function compares exactly.
    const float c1 = 6697.7856f, c2 = 3797644.5f;
    float f1 = (float)s1, f2 = (float)s2, fss = (float)ss, f12 = (float)s12;
    float vars = 64.0f * fss - f1 * f1 - f2 * f2, covar = 64.0f * f12 - f1 * f2;
    return (2 * f1 * f2 + c1) * (2 * covar + c2) / ((f1 * f1 + f2 * f2 + c1) * (vars + c2));
#endif
}

TEST(PixelSsim, CoreSumsAndEndArithmeticAreExact)
{
    testsupport::Random rnd(16);
    const int stride = 20;
    std::vector<pixel> a(stride * 8), b(stride * 8);
    for (int trial = 0; trial < 50; trial++) {
        randomise(a.data(), (int)a.size(), rnd);
        // Odd trials invert a, which makes the two blocks move in opposite directions and the
        // covariance negative wherever a isn't flat; even trials are independent.
        for (size_t i = 0; i < b.size(); i++)
            b[i] = (pixel)(trial & 1 ? kMax - a[i] : rnd.range(0, kMax));
        int sum0[5][4], sum1[5][4];
        // One call covers two 4x4 blocks side by side. The second call starts four rows down, so
        // together they hold the four quarters of an 8x8 window.
        yatz_ssim_4x4x2_core(a.data(), stride, b.data(), stride, sum0);
        yatz_ssim_4x4x2_core(a.data() + 4 * stride, stride, b.data() + 4 * stride, stride, sum1);
        for (int z = 0; z < 2; z++)
            for (int half = 0; half < 2; half++) {
                int s1 = 0, s2 = 0, ss = 0, s12 = 0;
                for (int y = 0; y < 4; y++)
                    for (int x = 0; x < 4; x++) {
                        int p = a[(4 * half + y) * stride + 4 * z + x], q = b[(4 * half + y) * stride + 4 * z + x];
                        s1 += p, s2 += q, ss += p * p + q * q, s12 += p * q;
                    }
                // Index z selects the left or right 4x4 block and half the upper or lower row of
                // blocks; each entry holds s1, s2, ss and s12 in that order.
                int* got = half ? sum1[z] : sum0[z];
                EXPECT_EQ(got[0], s1);
                EXPECT_EQ(got[1], s2);
                EXPECT_EQ(got[2], ss);
                EXPECT_EQ(got[3], s12);
            }
        int w[4];
        // Sums are additive, so four 4x4 blocks yield the 8x8 window without reading the pixels
        // again.
        for (int k = 0; k < 4; k++)
            w[k] = sum0[0][k] + sum0[1][k] + sum1[0][k] + sum1[1][k];
        float want = windowSsim(w[0], w[1], w[2], w[3]);
        // A width of 1 asks for one window, of 0 for none. Exact equality holds only while
        // windowSsim() does its arithmetic as the kernel does.
        EXPECT_EQ(yatz_ssim_end4(sum0, sum1, 1), want);
        EXPECT_EQ(yatz_ssim_end4(sum0, sum1, 0), 0.0f);
    }
}

// Planes of w x h with 4 samples of padding to the right.
struct Planes
{
    // Must stay declared before a and b: members are initialised in declaration order, and both
    // vectors take their size from stride.
    int stride;
    std::vector<pixel> a, b;
    Planes(int w, int h, testsupport::Random& rnd, bool same) : stride(w + 8), a(stride * h), b(stride * h)
    {
        // Unless the planes are to be the same, b follows a within 20 either way, clamped to the
        // sample range, so that the planes stay similar without being equal.
        randomise(a.data(), (int)a.size(), rnd);
        if (same)
            b = a;
        else
            for (size_t i = 0; i < b.size(); i++)
                b[i] = (pixel)std::min(kMax, std::max(0, a[i] + rnd.range(-20, 20)));
    }
};

TEST(PixelSsim, IdenticalPlanesGiveTheWindowCountAndOddWidthsWork)
{
    testsupport::Random rnd(17);
    yatz_pixel_functions pf;
    // Fills the function table that the plane functions take as their first argument, so it has to
    // run before them.
    yatz_pixel_init(0, &pf);
    // Widths 20, 36 and 44 hold 5, 9 and 11 columns of 4x4 blocks. The core kernel works on pairs
    // of blocks, so these exercise the odd column at the end.
    for (int w : {8, 20, 36, 44, 64})
        for (int h : {8, 12, 40}) {
            Planes p(w, h, rnd, true);
            // Scratch space grows with the width: for w = 20 it is 2 * 4 * (5 + 3) = 64 ints.
            std::vector<int> buf(2 * 4 * (w / 4 + 3));
            int count = -1;
            float got = yatz_pixel_ssim_wxh(&pf, p.a.data(), p.stride, p.b.data(), p.stride, w, h, buf.data(), &count);
            // Windows are 8x8 at steps of 4, so they overlap, and there is one fewer than there
            // are 4x4 blocks each way: 20x12 gives 4 * 2 = 8.
            EXPECT_EQ(count, (w / 4 - 1) * (h / 4 - 1)) << w << "x" << h;
            // Each window of identical planes scores 1, so the sum equals the count.
            EXPECT_EQ(got, (float)count) << w << "x" << h;
            // Different planes: each window's SSIM as the standard
            // definition gives it, summed.
            Planes q(w, h, rnd, false);
            got = yatz_pixel_ssim_wxh(&pf, q.a.data(), q.stride, q.b.data(), q.stride, w, h, buf.data(), &count);
            double want = 0;
            // Computes every window directly from its 64 samples, without sharing 4x4 sums between
            // overlapping neighbours.
            for (int y = 0; y + 1 < h / 4; y++)
                for (int x = 0; x + 1 < w / 4; x++) {
                    int s1 = 0, s2 = 0, ss = 0, s12 = 0;
                    for (int j = 0; j < 8; j++)
                        for (int i = 0; i < 8; i++) {
                            int u = q.a[(4 * y + j) * q.stride + 4 * x + i], v = q.b[(4 * y + j) * q.stride + 4 * x + i];
                            s1 += u, s2 += v, ss += u * u + v * v, s12 += u * v;
                        }
                    want += windowSsim(s1, s2, ss, s12);
                }
            // The reference adds up in double and the result is a float, so rounding differs; the
            // tolerance grows with the number of windows.
            EXPECT_NEAR(got, want, 1e-3 * count) << w << "x" << h;
        }
}

TEST(PixelSsim, RegionsWithoutWholeWindowsCountNone)
{
    testsupport::Random rnd(21);
    yatz_pixel_functions pf;
    yatz_pixel_init(0, &pf);
    // A window needs two rows of 4x4 blocks, and all these heights give h / 4 of at most 1. The
    // planes themselves keep 8 rows; only the measured region shrinks.
    for (int h : {0, 3, 4, 7}) {
        Planes p(24, 8, rnd, true);
        std::vector<int> buf(2 * 4 * (24 / 4 + 3));
        // Starts at -1, so the function has to store the zero count even when there is nothing to
        // measure.
        int count = -1;
        float got = yatz_pixel_ssim_wxh(&pf, p.a.data(), p.stride, p.b.data(), p.stride, 24, h, buf.data(), &count);
        EXPECT_EQ(count, 0) << h;
        EXPECT_EQ(got, 0.0f) << h;
    }
}

// Global because the kernel's signature has no room for a context argument.
int g_ssd16Calls;
// Stands in for the 16x16 entry of the function table, so signature and calling convention must
// match it. It counts and then forwards, which keeps the region's total correct.
YATZ_REGARGS int countingSsd16x16(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    g_ssd16Calls++;
    return yatz_pixel_ssd_16x16(a, sa, b, sb);
}

TEST(PixelPlanes, RegionSsdIsExactForAlignedAndUnalignedPlanesAndEveryRemainder)
{
    testsupport::Random rnd(18);
    yatz_pixel_functions pf;
    yatz_pixel_init(0, &pf);
    // Has to follow yatz_pixel_init, which fills the table.
    pf.ssd[PIXEL_16x16] = countingSsd16x16;
    const int stride = 64;
    // Rows and tail leave room for the largest region, 41x40, at the largest starting offset, 16.
    alignas(16) pixel a[stride * 42 + 16], b[stride * 42 + 16];
    randomise(a, stride * 42 + 16, rnd);
    randomise(b, stride * 42 + 16, rnd);
    for (int w : {1, 5, 8, 12, 16, 23, 32, 41})
        for (int h : {1, 7, 8, 15, 16, 17, 33, 40}) {
            // Offset 1 misaligns only plane a; b + 16 stays on a 16-byte boundary. One misaligned
            // plane must be enough to avoid the 16-wide kernel.
            for (int offset : {0, 1}) {
                pixel* pa = a + offset;
                pixel* pb = b + 16;
                uint64_t want = 0;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        int d = pa[y * stride + x] - pb[y * stride + x];
                        want += d * d;
                    }
                // Reset before each call, as the expected count is for one region.
                g_ssd16Calls = 0;
                EXPECT_EQ(yatz_pixel_ssd_wxh(&pf, pa, stride, pb, stride, w, h), want) << w << "x" << h << " +" << offset;
                // Aligned planes use the 16x16 kernel for every whole block: 41x33 gives 2 * 2 = 4
                // calls, and the remaining columns and rows are summed without it.
                if (offset)
                    EXPECT_EQ(g_ssd16Calls, 0) << "unaligned planes take 8-wide kernels";
                else
                    EXPECT_EQ(g_ssd16Calls, (w / 16) * (h / 16)) << w << "x" << h;
            }
        }
}

TEST(PixelPlanes, InterleavedSsdMeasuresEveryPairOnce)
{
    testsupport::Random rnd(19);
    yatz_pixel_functions pf;
    yatz_pixel_init(0, &pf);
    const int stride = 80;
    std::vector<pixel> a(stride * 5), b(stride * 5);
    randomise(a.data(), (int)a.size(), rnd);
    randomise(b.data(), (int)b.size(), rnd);
    // Widths count U/V pairs: 31 pairs are 62 samples, within the stride of 80. Since 3, 13 and 31
    // aren't multiples of 8, they test the leftover pairs.
    for (int width : {3, 8, 13, 16, 31}) {
        uint64_t u = 99, v = 99, wu, wv;
        nv12Ssd(a.data(), b.data(), stride, width, 5, wu, wv);
        yatz_pixel_ssd_nv12(&pf, a.data(), stride, b.data(), stride, width, 5, &u, &v);
        EXPECT_EQ(u, wu) << width;
        EXPECT_EQ(v, wv) << width;
    }
}

TEST(PixelPlanes, VerticalSadAndAsd8)
{
    testsupport::Random rnd(20);
    const int stride = 24;
    std::vector<pixel> a(stride * 20), b(stride * 20);
    randomise(a.data(), (int)a.size(), rnd);
    randomise(b.data(), (int)b.size(), rnd);
    for (int h : {0, 1, 2, 9, 16}) {
        int want = 0, sum = 0;
        // Compares each row with the one above, so height h gives h - 1 row pairs, and heights 0
        // and 1 give a cost of 0.
        for (int i = 1; i < h; i++)
            for (int j = 0; j < 16; j++)
                want += std::abs(a[(i - 1) * stride + j] - a[i * stride + j]);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < 8; x++)
                sum += a[y * stride + x] - b[y * stride + x];
        EXPECT_EQ(yatz_pixel_vsad(a.data(), stride, h), want) << h;
        // The absolute value is taken once, after all signed differences are added, so opposite
        // errors may cancel.
        EXPECT_EQ(yatz_pixel_asd8(a.data(), stride, b.data(), stride, h), std::abs(sum)) << h;
    }
    // Differences of +1 and -1 in equal numbers cancel.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) {
            // With 8-bit samples a is 127 and b is 126 or 128. The 32 differences split into
            // sixteen of each sign, so the sum is 0 where a SAD would give 32.
            a[y * stride + x] = (pixel)(kMax / 2);
            b[y * stride + x] = (pixel)(kMax / 2 + ((x + y) & 1 ? 1 : -1));
        }
    EXPECT_EQ(yatz_pixel_asd8(a.data(), stride, b.data(), stride, 4), 0);
}

} // namespace
