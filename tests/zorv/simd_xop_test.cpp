// The XOP layer: its operations as the SIMDe build runs them (and, on a
// processor with XOP, the instructions) against the instructions'
// definitions, and the checker running the SIMDe builds of an XOP block at
// the XOP level.
#include "tests/zorv/simd_checker.h"

#include "tests/zorv/support/random.h"
#include "tests/zorv/support/xopprobe.h"
#include "zorv/common/x86/pixel.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace simdcheck;
using namespace zorv;

namespace {

const Level& xopLevel()
{
    return *levelNamed("XOP");
}

// ---- The definitions, one byte or lane at a time ----------------------------------

uint8_t bitReversed(uint8_t x)
{
    // Bit i moves to bit 7 - i, so 0x1e becomes 0x78.
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        r |= ((x >> i) & 1) << (7 - i);
    return r;
}

// Byte i: source byte s & 31 of a (0..15) and b (16..31), s the selector's
// byte i, then the operation of bits 7..5 of s.
void vppermModel(const uint8_t* a, const uint8_t* b, const uint8_t* s, uint8_t* out)
{
    for (int i = 0; i < 16; i++)
    {
        // Selector 0xdf, for example, has bit 4 set and index 15, so it takes b[15]; its top three
        // bits are 6, which replicates that byte's top bit.
        const uint8_t src = s[i] & 16 ? b[s[i] & 15] : a[s[i] & 15];
        // The shift leaves 0 to 7, so the default case stands for operation 7 alone.
        switch (s[i] >> 5)
        {
        case 0: out[i] = src; break;
        case 1: out[i] = (uint8_t)~src; break;
        case 2: out[i] = bitReversed(src); break;
        case 3: out[i] = bitReversed((uint8_t)~src); break;
        case 4: out[i] = 0x00; break;
        case 5: out[i] = 0xff; break;
        case 6: out[i] = src & 0x80 ? 0xff : 0x00; break;
        default: out[i] = src & 0x80 ? 0x00 : 0xff; break;
        }
    }
}

// Lane k of the result: the sum of source lanes 4k..4k+3 (words) or 2k, 2k+1
// (doublewords), in 64 bits.
enum class Add { SignedWords, UnsignedWords, SignedDoublewords };

// Summing in 64 bits keeps the carry that a saturating or 16-bit add would lose: four words of
// 32767 give 131068. For doublewords only in[0] to in[3] are read.
void haddModel(Add op, const int64_t (&in)[8], int64_t (&out)[2])
{
    const int group = op == Add::SignedDoublewords ? 2 : 4;
    for (int k = 0; k < 2; k++)
    {
        out[k] = 0;
        for (int j = 0; j < group; j++)
            out[k] += in[group * k + j];
    }
}

// The operation of the SIMDe build (or of the XOP build) on the lanes in[].
void hadd(Add op, bool simde, const int64_t (&in)[8], int64_t (&out)[2])
{
    if (op == Add::SignedWords)
    {
        int16_t v[8];
        for (int i = 0; i < 8; i++)
            v[i] = (int16_t)in[i];
        (simde ? simdeBuild(xopprobe::vphaddwq) : xopprobe::vphaddwq)(v, out);
    }
    else if (op == Add::UnsignedWords)
    {
        uint16_t v[8];
        // This kernel writes unsigned sums; they reach at most 4 * 65535 = 262140, so the
        // conversion to the signed output loses nothing.
        uint64_t r[2];
        for (int i = 0; i < 8; i++)
            v[i] = (uint16_t)in[i];
        (simde ? simdeBuild(xopprobe::vphadduwq) : xopprobe::vphadduwq)(v, r);
        out[0] = (int64_t)r[0], out[1] = (int64_t)r[1];
    }
    else
    {
        int32_t v[4];
        for (int i = 0; i < 4; i++)
            v[i] = (int32_t)in[i];
        (simde ? simdeBuild(xopprobe::vphadddq) : xopprobe::vphadddq)(v, out);
    }
}

// The builds this processor runs: the SIMDe one (on AVX) where it has the
// sets below XOP, and the XOP build where it has XOP.
std::vector<bool> builds()
{
    std::vector<bool> simde;
    if (processorRuns(xopLevel()))
        simde.push_back(true);
    if (processorHas(xopLevel()))
        simde.push_back(false);
    return simde;
}

const char* buildName(bool simde)
{
    return simde ? "SIMDe" : "xop";
}

} // namespace

TEST(XopLayer, HorizontalAddsWidenWithoutSaturating)
{
    const int64_t i32max = INT32_MAX, i32min = INT32_MIN;
    const struct
    {
        const char* what;
        Add op;
        // The doubleword cases list four lanes; aggregate initialisation sets the other four to
        // zero.
        int64_t in[8];
        int64_t out[2];
    } cases[] = {
        { "words at the signed maximum", Add::SignedWords, { 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767 },
          { 131068, 131068 } },
        { "words at the signed minimum", Add::SignedWords,
          { -32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768 }, { -131072, -131072 } },
        { "words of both signs", Add::SignedWords, { 32767, -32768, 1, 0, -1, -1, -1, -1 }, { 0, -4 } },
        { "words at the unsigned maximum", Add::UnsignedWords,
          { 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535 }, { 262140, 262140 } },
        { "words with the top bit, unsigned", Add::UnsignedWords, { 32768, 32768, 32768, 32768, 1, 2, 3, 4 },
          { 131072, 10 } },
        { "doublewords at the extremes", Add::SignedDoublewords, { i32max, i32max, i32min, i32min },
          { 4294967294LL, -4294967296LL } },
        { "doublewords of both signs", Add::SignedDoublewords, { i32max, i32min, -1, 1 }, { -1, 0 } },
    };
    for (const auto& c : cases)
    {
        int64_t model[2];
        // The model is first held against the written-out sums, since the random test further down
        // relies on it as the expected value. This part runs on every processor.
        haddModel(c.op, c.in, model);
        EXPECT_EQ(c.out[0], model[0]) << c.what;
        EXPECT_EQ(c.out[1], model[1]) << c.what;
        for (bool simde : builds())
        {
            int64_t out[2];
            hadd(c.op, simde, c.in, out);
            EXPECT_EQ(c.out[0], out[0]) << c.what << ", " << buildName(simde);
            EXPECT_EQ(c.out[1], out[1]) << c.what << ", " << buildName(simde);
        }
    }
}

// Every selector byte of a case the same, so all 16 result bytes are equal.
TEST(XopLayer, PermuteSelectsAByteOfEitherSourceAndAppliesItsOperation)
{
    uint8_t a[16], b[16];
    // Distinct ramps for the two sources, so a wrong index or the wrong source shows in the result
    // byte.
    for (int i = 0; i < 16; i++)
        a[i] = (uint8_t)(0x20 + i), b[i] = (uint8_t)(0x60 + i);
    // Bytes chosen for the operations: 0x01 and 0x1e are not bit-symmetric, so a missed reversal
    // shows; 0x80 and 0x7f differ in the top bit; 0xff at index 3 makes the zero operation
    // visible. b[15] has its top bit set for selector 0xdf.
    a[1] = 0x01, a[2] = 0x80, a[3] = 0xff, a[5] = 0x1e, a[6] = 0x7f, b[15] = 0xc3;
    const struct
    {
        uint8_t selector, out;
        const char* what;
    } cases[] = {
        { 0x00, 0x20, "first source, byte 0" },   { 0x0f, 0x2f, "first source, byte 15" },
        { 0x10, 0x60, "second source, byte 0" },  { 0x1f, 0xc3, "second source, byte 15" },
        { 0x21, 0xfe, "inverted" },               { 0x41, 0x80, "bit-reversed" },
        { 0x45, 0x78, "bit-reversed 0x1e" },      { 0x65, 0x87, "inverted and bit-reversed" },
        { 0x83, 0x00, "zero" },                   { 0xa0, 0xff, "all ones" },
        { 0xc2, 0xff, "top bit set, replicated" }, { 0xc6, 0x00, "top bit clear, replicated" },
        { 0xe2, 0x00, "top bit set, inverted" },  { 0xe6, 0xff, "top bit clear, inverted" },
        { 0xdf, 0xff, "second source's top bit" },
    };
    for (const auto& c : cases)
    {
        uint8_t selector[16], model[16], expect[16];
        memset(selector, c.selector, 16);
        memset(expect, c.out, 16);
        // As with the adds, the model must reproduce the literal byte before the builds are
        // compared with it.
        vppermModel(a, b, selector, model);
        EXPECT_EQ(0, memcmp(expect, model, 16)) << c.what;
        for (bool simde : builds())
        {
            uint8_t out[16];
            (simde ? simdeBuild(xopprobe::vpperm) : xopprobe::vpperm)(a, b, selector, out);
            EXPECT_EQ(0, memcmp(expect, out, 16)) << c.what << ", " << buildName(simde);
        }
    }
}

TEST(XopLayer, OperationsEqualTheirDefinitionsOnRandomOperands)
{
    // Without a build to run, the rounds would compare nothing and still pass, so the test reports
    // itself as skipped.
    if (builds().empty())
        GTEST_SKIP() << "this processor lacks AVX";
    // The seed is a constant and the messages carry the round, so a failing round can be found
    // again.
    testsupport::Random rng(2611);
    for (int round = 0; round < 2000; round++)
    {
        uint8_t a[16], b[16], s[16], model[16], out[16];
        for (int i = 0; i < 16; i++)
            a[i] = (uint8_t)rng.range(0, 255), b[i] = (uint8_t)rng.range(0, 255), s[i] = (uint8_t)rng.range(0, 255);
        // The operands and the model's answer are settled once per round, before the loop over
        // builds, so both builds are judged on the same input.
        vppermModel(a, b, s, model);
        // Lanes of signed words, unsigned words and signed doublewords.
        const Add ops[3] = { Add::SignedWords, Add::UnsignedWords, Add::SignedDoublewords };
        // Row k holds the operands for ops[k]. The doubleword row fills only its first four lanes,
        // which are all that haddModel and hadd read for that operation.
        int64_t lanes[3][8] = {};
        for (int i = 0; i < 8; i++)
        {
            lanes[0][i] = rng.range(-32768, 32767);
            lanes[1][i] = rng.range(0, 65535);
        }
        for (int i = 0; i < 4; i++)
            lanes[2][i] = (int64_t)rng.range(INT32_MIN, INT32_MAX);
        for (bool simde : builds())
        {
            (simde ? simdeBuild(xopprobe::vpperm) : xopprobe::vpperm)(a, b, s, out);
            // An assertion rather than an expectation: the first mismatch ends the test instead of
            // repeating through 2000 rounds.
            ASSERT_EQ(0, memcmp(model, out, 16)) << "vpperm round " << round << ", " << buildName(simde);
            for (int k = 0; k < 3; k++)
            {
                int64_t expect[2], got[2];
                haddModel(ops[k], lanes[k], expect);
                hadd(ops[k], simde, lanes[k], got);
                ASSERT_EQ(expect[0], got[0]) << "add " << k << " round " << round << ", " << buildName(simde);
                ASSERT_EQ(expect[1], got[1]) << "add " << k << " round " << round << ", " << buildName(simde);
            }
        }
    }
}

// ---- The SIMDe builds at the XOP level -------------------------------------------------------

namespace {

// The XOP level's table with the probe's kernels stored as an XOP block
// stores its members.
EncoderPrimitives withProbeBlock(const EncoderPrimitives& level)
{
    EncoderPrimitives p = level;
    p.partition[Shape8x8].satd = xopprobe::satd_8x8_xop;
    p.partition[Shape16x16].satd = xopprobe::satd_16x16_xop;
    return p;
}

} // namespace

TEST(XopSimde, TheCheckerRunsTheSimdeBuildsOfAnXopBlockAgainstThePortableKernels)
{
    const Level& xop = xopLevel();
    const EncoderPrimitives before = tableFor(xop.mask);
    const EncoderPrimitives real = withProbeBlock(before);
    std::vector<std::string> failures;
    // real differs from before in the two satd slots alone; the checks below require simdeTable to
    // exchange those two for their SIMDe builds and to leave the others as they were.
    const EncoderPrimitives built = simdeTable(real, before, xop.name, failures);
    // The streamed message is evaluated only when the expectation fails, so front() is not reached
    // on an empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // The XOP build is what the table holds and its symbols name; the SIMDe
    // builds are what runs here.
    EXPECT_EQ("satd_8x8_xop", symbolNames()((const void*)real.partition[Shape8x8].satd));
    // The plain lookup yields the bare function name, while qualified() keeps the namespace.
    EXPECT_EQ("xopprobe::satd_16x16_xop", symbolNames().qualified((const void*)real.partition[Shape16x16].satd));
    EXPECT_EQ(simdeBuild(xopprobe::satd_8x8_xop), built.partition[Shape8x8].satd);
    EXPECT_EQ(simdeBuild(xopprobe::satd_16x16_xop), built.partition[Shape16x16].satd);
    // Puts the two satd slots back and compares the whole record bytewise, so a change in any
    // other slot shows up without naming it.
    EncoderPrimitives rest = built;
    rest.partition[Shape8x8].satd = before.partition[Shape8x8].satd;
    rest.partition[Shape16x16].satd = before.partition[Shape16x16].satd;
    EXPECT_EQ(0, memcmp(&before, &rest, sizeof(before))) << "only the two slots change";

    // Everything above only compares pointers and names and so holds on any processor; from here
    // on the kernels are executed.
    if (!processorRuns(xop))
        GTEST_SKIP() << "this processor lacks AVX";
    for (bool simde : builds())
    {
        // The table has to match the build: built holds the SIMDe versions, while real holds XOP
        // instructions and is reached only when builds() reports a processor that has them.
        failures = checkLevel(simde ? built : real, before, xop.name, Options());
        EXPECT_TRUE(failures.empty()) << buildName(simde) << ": " << failures.front();
    }
}

TEST(XopSimde, AMemberWithoutASimdeBuildFailsAndStaysOutOfTheTable)
{
    const Level& xop = xopLevel();
    const EncoderPrimitives before = tableFor(xop.mask);
    EncoderPrimitives real = withProbeBlock(before);
    // An SSE2 kernel put in place of the probe's gives the 8x8 slot a member with no SIMDe
    // counterpart. The 16x16 slot keeps its probe, to show that one failure does not stop the
    // other replacement.
    real.partition[Shape8x8].satd = zorv_pixel_satd_8x8_sse2;
    std::vector<std::string> failures;
    const EncoderPrimitives built = simdeTable(real, before, xop.name, failures);
    // Asserted because the next lines index failures[0].
    ASSERT_EQ(1u, failures.size());
    EXPECT_NE(std::string::npos, failures[0].find("satd 8x8 at XOP"));
    EXPECT_NE(std::string::npos, failures[0].find("zorv::zorv_pixel_satd_8x8_sse2 has no SIMDe build"));
    // The failed slot falls back to the kernel of the table below the block, not to the one that
    // could not be replaced.
    EXPECT_EQ(before.partition[Shape8x8].satd, built.partition[Shape8x8].satd);
    EXPECT_EQ(simdeBuild(xopprobe::satd_16x16_xop), built.partition[Shape16x16].satd);
}
