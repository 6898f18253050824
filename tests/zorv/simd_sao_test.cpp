// The SSE4.1 SAO members on the named cases of their operations, from the
// edge and band offset equations written out here (clipping, categories,
// band halves, the sign rows they leave), and the checker's SAO lines on
// planted faults (a wrong sample, a byte written back past the span, a read
// past the edge table).
#include "tests/zorv/simd_checker.h"

#include "zorv/common/cpu.h"
#include "zorv/common/x86/loopfilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace simdcheck;
using namespace zorv;

namespace {

bool hasSse4()
{
    return (cpu_instruction_sets() & ZORV_CPU_SSE4) == ZORV_CPU_SSE4;
}

int sign(int v)
{
    return (v > 0) - (v < 0);
}

int clip(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// A picture of 80-sample rows with room on every side.
struct Picture
{
    static const int kStride = 80;
    Picture() : store(kStride * 8, 0) {}
    pixel* row(int y) { return store.data() + kStride * (y + 1) + 8; }
    std::vector<pixel> store;
};

int8_t edgeTable[16] = { -128, -7, 0, 9, 127 };

// Band k's offset: distinct, so a band looked up in the wrong half shows.
int bandOffset(int k)
{
    return k == 31 ? 127 : k == 0 ? -128 : 3 * k - 50;
}

TEST(SimdSao, BandOffsetTakesEachBandsEntryAndClips)
{
    if (!hasSse4())
        GTEST_SKIP() << "this processor lacks SSE4.1";
    int8_t table[32];
    for (int k = 0; k < 32; k++)
        table[k] = (int8_t)bandOffset(k);
    Picture pic;
    // 127 | 128 straddle bands 15 and 16; 255 and 0 take the ends.
    const int named[] = { 127, 128, 255, 0, 200, 100, 7, 8, 135, 136 };
    for (int x = 0; x < 64; x++)
        for (int y = 0; y < 3; y++)
            pic.row(y)[x] = (pixel)(x < 10 ? named[x] : (x * 37 + y * 11) & 255);
    Picture orig = pic;
    zorv_saoCuOrgB0_sse4(pic.row(0), table, 64, 2, Picture::kStride);
    for (int y = 0; y < 3; y++)
        for (int x = -8; x < 72; x++)
        {
            const int p = orig.row(y)[x];
            const int want = y < 2 && x >= 0 && x < 64 ? clip(p + bandOffset(p >> 3)) : p;
            ASSERT_EQ(want, pic.row(y)[x]) << "row " << y << ", column " << x << ", sample " << p;
        }
    EXPECT_EQ(clip(127 + bandOffset(15)), pic.row(0)[0]);
    EXPECT_EQ(clip(128 + bandOffset(16)), pic.row(0)[1]);
    EXPECT_EQ(255, pic.row(0)[2]);
    EXPECT_EQ(0, pic.row(0)[3]);
}

// The edge category of sample p between q and r, and its new value.
int edgeResult(int p, int q, int r)
{
    return clip(p + edgeTable[2 + sign(p - q) + sign(p - r)]);
}

TEST(SimdSao, ClassOneClipsAndLeavesTheSignsOfTheRowBelow)
{
    if (!hasSse4())
        GTEST_SKIP() << "this processor lacks SSE4.1";
    Picture pic;
    // Column patterns (above, sample, below): below both, above both, equal
    // to both, equal to one and above the other, the clip ends.
    const int cols[][3] = { { 50, 10, 60 }, { 10, 200, 20 }, { 9, 9, 9 }, { 9, 9, 3 }, { 250, 250, 255 },
                            { 200, 100, 200 }, { 255, 200, 255 }, { 0, 0, 0 } };
    const int n = sizeof(cols) / sizeof(cols[0]);
    int8_t up[64];
    for (int x = 0; x < 64; x++)
    {
        const int* c = cols[x % n];
        pic.row(0)[x] = (pixel)c[0];
        pic.row(1)[x] = (pixel)c[1];
        pic.row(2)[x] = (pixel)c[2];
        pic.row(3)[x] = (pixel)((x * 29) & 255);
        up[x] = (int8_t)sign(c[1] - c[0]);
    }
    Picture orig = pic;
    zorv_saoCuOrgE1_2Rows_sse4(pic.row(1), up, edgeTable, Picture::kStride, 64);
    for (int x = 0; x < 64; x++)
    {
        EXPECT_EQ(edgeResult(orig.row(1)[x], orig.row(0)[x], orig.row(2)[x]), pic.row(1)[x]) << x;
        EXPECT_EQ(edgeResult(orig.row(2)[x], orig.row(1)[x], orig.row(3)[x]), pic.row(2)[x]) << x;
        EXPECT_EQ(sign(orig.row(3)[x] - orig.row(2)[x]), up[x]) << x;
    }
    EXPECT_EQ(255, pic.row(1)[1]); // 200 above both: + 127
    EXPECT_EQ(0, pic.row(1)[5]);   // 100 below both: - 128
    EXPECT_EQ(72, pic.row(1)[6]);  // 200 below both: - 128
    EXPECT_EQ(243, pic.row(1)[4]); // equal to one, below the other: - 7
}

// The SSE4.1 form, and the AVX2 form (both rows in one register) where the
// processor has AVX2.
std::vector<saoCuOrgE0_fn*> classZeroForms()
{
    std::vector<saoCuOrgE0_fn*> v = { zorv_saoCuOrgE0_sse4 };
    if (processorRunsNamedKernels())
        v.push_back(zorv_saoCuOrgE0_avx2);
    return v;
}

TEST(SimdSao, ClassZeroStartsEachRowFromItsLeftSign)
{
    if (!hasSse4())
        GTEST_SKIP() << "this processor lacks SSE4.1";
    for (saoCuOrgE0_fn* form : classZeroForms())
    for (int left0 : { -1, 0, 1 })
        for (int left1 : { -1, 0, 1 })
        {
            Picture pic;
            for (int y = 0; y < 2; y++)
                for (int x = -1; x <= 32; x++)
                    pic.row(y)[x] = (pixel)(x % 16 == 0 ? 100 : 90 + ((x * 5 + y * 3) % 21));
            Picture orig = pic;
            int8_t leftSigns[2] = { (int8_t)left0, (int8_t)left1 };
            form(pic.row(0), edgeTable, 32, leftSigns, Picture::kStride);
            for (int y = 0; y < 2; y++)
            {
                const int p0 = orig.row(y)[0], first = leftSigns[y];
                EXPECT_EQ(clip(p0 + edgeTable[2 + first + sign(p0 - orig.row(y)[1])]), pic.row(y)[0]) << y;
                for (int x = 1; x < 32; x++)
                    EXPECT_EQ(edgeResult(orig.row(y)[x], orig.row(y)[x - 1], orig.row(y)[x + 1]), pic.row(y)[x])
                        << "row " << y << ", column " << x;
                EXPECT_EQ(orig.row(y)[32], pic.row(y)[32]) << "column width is read, not written";
            }
        }
}

// Class 2 and 3 spans of a 64-wide CTU: the samples and sign entries past
// the span stay as they were.
TEST(SimdSao, DiagonalClassesWriteOnlyTheirSpan)
{
    if (!hasSse4())
        GTEST_SKIP() << "this processor lacks SSE4.1";
    for (int width : { 62, 63, 64 })
    {
        Picture pic;
        for (int y = 0; y < 2; y++)
            for (int x = -8; x < 72; x++)
                pic.row(y)[x] = (pixel)((x * 41 + y * 97) & 255);
        Picture orig = pic;
        int8_t cur[96], next[96];
        for (int x = 0; x < 96; x++)
        {
            cur[x] = (int8_t)(x % 3 - 1);
            next[x] = 5;
        }
        zorv_saoCuOrgE2_sse4(pic.row(0), next, cur, edgeTable, width, Picture::kStride);
        EXPECT_EQ(5, next[0]);
        for (int x = 0; x < 72; x++)
        {
            const int p = orig.row(0)[x], lr = orig.row(1)[x + 1];
            const int want = x < width ? clip(p + edgeTable[2 + cur[x] + sign(p - lr)]) : p;
            EXPECT_EQ(want, pic.row(0)[x]) << "width " << width << ", column " << x;
            EXPECT_EQ(x < width ? sign(lr - p) : 5, next[x + 1]) << "width " << width << ", entry " << x + 1;
        }
    }
    for (int startCol : { 0, 1 })
        for (int endCol : { 63, 64 })
        {
            Picture pic;
            for (int y = 0; y < 2; y++)
                for (int x = -8; x < 72; x++)
                    pic.row(y)[x] = (pixel)((x * 23 + y * 61) & 255);
            Picture orig = pic;
            int8_t up[96], entry[96];
            for (int x = 0; x < 96; x++)
                up[x] = entry[x] = (int8_t)((x * 7) % 3 - 1);
            zorv_saoCuOrgE3_sse4(pic.row(0), up, edgeTable, Picture::kStride - 1, startCol, endCol);
            for (int x = 0; x < 72; x++)
            {
                const int p = orig.row(0)[x], ll = orig.row(1)[x - 1];
                const bool in = x > startCol && x < endCol;
                EXPECT_EQ(in ? clip(p + edgeTable[2 + entry[x] + sign(p - ll)]) : p, pic.row(0)[x])
                    << startCol << ".." << endCol << ", column " << x;
                const bool written = x >= startCol && x <= endCol - 2;
                EXPECT_EQ(written ? sign(orig.row(1)[x] - orig.row(0)[x + 1]) : entry[x], up[x])
                    << startCol << ".." << endCol << ", entry " << x;
            }
        }
}

TEST(SimdSao, SignsOfAnyWidthLeaveTheEntriesAfterIt)
{
    if (!hasSse4())
        GTEST_SKIP() << "this processor lacks SSE4.1";
    pixel a[80], b[80];
    for (int x = 0; x < 80; x++)
    {
        a[x] = (pixel)((x * 13) & 255);
        b[x] = (pixel)((x * 29 + 7) & 255);
    }
    for (int width : { 0, 1, 15, 16, 17, 65 })
    {
        int8_t signs[80];
        memset(signs, 9, sizeof(signs));
        zorv_calSign_sse4(signs, a, b, width);
        for (int x = 0; x < 80; x++)
            EXPECT_EQ(x < width ? sign(a[x] - b[x]) : 9, signs[x]) << "width " << width << ", entry " << x;
    }
}

// ---- The checker's SAO lines on planted faults -------------------------------------

const EncoderPrimitives& portable()
{
    return portableReference();
}

Options quick()
{
    Options o;
    o.randomRounds = 4;
    return o;
}

// The last sample of the span one too high where it is below 255.
__attribute__((force_align_arg_pointer)) void offByOneAtTheEnd(pixel* rec, const int8_t* table, int width, int height,
                                                               int stride)
{
    portable().processSaoCUB0(rec, table, width, height, stride);
    pixel& last = rec[(height - 1) * stride + width - 1];
    if (last < 255)
        last++;
}

// Over-process and restore: reads the sample after the span and writes it
// back with its own value.
__attribute__((force_align_arg_pointer)) void writesBackPastTheSpan(pixel* rec, int8_t* next, int8_t* cur,
                                                                    int8_t* table, int width, int stride)
{
    volatile pixel* after = rec + width;
    *after = *after;
    portable().processSaoCUE2[0](rec, next, cur, table, width, stride);
}

__attribute__((force_align_arg_pointer)) void writesBackPastTheSigns(int8_t* dst, const pixel* a, const pixel* b,
                                                                     int count)
{
    volatile int8_t* after = dst + count;
    *after = *after;
    portable().calSign(dst, a, b, count);
}

__attribute__((force_align_arg_pointer)) void readsPastTheEdgeTable(pixel* rec, int8_t* up, int8_t* table, int stride,
                                                                    int width)
{
    volatile int8_t beyond = table[16];
    (void)beyond;
    portable().processSaoCUE1(rec, up, table, stride, width);
}

TEST(SimdCheckerSelfTest, SaoLineNamesAWrongSample)
{
    const std::vector<std::string> failures =
        checkSao("processSaoCUB0", (const void*)offByOneAtTheEnd, (const void*)portable().processSaoCUB0, "planted",
                 quick());
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(std::string::npos, failures[0].find("16x1")) << failures[0];
    EXPECT_NE(std::string::npos, failures[0].find("row 0, column 15")) << failures[0];
}

TEST(SimdCheckerSelfTest, SaoWritesPastTheSpanFault)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(checkSao("processSaoCUE2", (const void*)writesBackPastTheSpan,
                         (const void*)portable().processSaoCUE2[0], "planted write-back", quick()),
                testing::ExitedWithCode(3), "fault \\(SIGSEGV\\) while running planted write-back");
    EXPECT_EXIT(checkSao("calSign", (const void*)writesBackPastTheSigns, (const void*)portable().calSign,
                         "planted sign write-back", quick()),
                testing::ExitedWithCode(3), "fault \\(SIGSEGV\\) while running planted sign write-back");
}

TEST(SimdCheckerSelfTest, SaoReadPastTheEdgeTableFaults)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(checkSao("processSaoCUE1", (const void*)readsPastTheEdgeTable, (const void*)portable().processSaoCUE1,
                         "planted table read", quick()),
                testing::ExitedWithCode(3), "fault \\(SIGSEGV\\) while running planted table read");
}

} // namespace
