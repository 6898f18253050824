/*
 * Checks the cost tables that Entropy fills into EstBitsSbac against sums worked out here from the
 * context states. The fixture gives the coder random states and fills est with a marker value. A
 * test then calls estSignificantMapBit or estBit for a block size and plane, and compares the
 * entries with cost(), while entries outside that block's range must still hold the marker.
 * Because est is reused between cases, it is refilled wherever untouched entries are checked.
 */
#include "zorv/encoder/contexts.h"
#include "zorv/encoder/entropy.h"

#include <gtest/gtest.h>

#include <random>

using namespace zorv;

namespace {

const uint32_t kUnfilled = 0xDEADBEEF;

class EstBits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::mt19937 rng(11);
        for (int i = 0; i < NUM_CONTEXTS; i++)
            coder.contextState[i] = (uint8_t)(rng() % 126);
        fillUnfilled();
    }

    // Treats est as a row of 32-bit words, so a field of another width would not compare equal to
    // the marker.
    void fillUnfilled()
    {
        uint32_t* words = reinterpret_cast<uint32_t*>(&est);
        for (size_t i = 0; i < sizeof(est) / 4; i++)
            words[i] = kUnfilled;
    }

    // The low bit of a state is its MPS, so the XOR picks the cheap entry when bin matches it and
    // the dear one otherwise. Nothing adapts, so sums use the starting states throughout.
    uint32_t cost(int ctx, int bin) const { return g_entropyBits[coder.contextState[ctx] ^ bin]; }

    Entropy coder;
    EstBitsSbac est;
};

} // namespace

// Last-position prefix costs, with the context of each prefix bin from
// H.265 9.3.4.2.3: every bin priced in the block's starting states.
TEST_F(EstBits, LastPrefixCostsFollowTheStandardContexts)
{
    for (int isLuma = 0; isLuma < 2; isLuma++)
        for (uint32_t log2 = 2; log2 <= 5; log2++)
        {
            fillUnfilled();
            coder.estSignificantMapBit(est, log2, isLuma);

            // For 32x32 luma the offset is 10, the shift 1 and the longest prefix 9: bins 0 and 1
            // share context 10, and bin 8 uses 14.
            int ctxOffset = isLuma ? 3 * (log2 - 2) + ((log2 - 1) >> 2) : 15;
            int ctxShift = isLuma ? (log2 + 1) >> 2 : log2 - 2;
            uint32_t maxPrefix = 2 * log2 - 1;
            for (int xy = 0; xy < 2; xy++)
            {
                int base = xy ? CTX_LAST_Y : CTX_LAST_X;
                for (uint32_t value = 0; value <= maxPrefix; value++)
                {
                    uint32_t expected = 0;
                    for (uint32_t bin = 0; bin < value; bin++)
                        expected += cost(base + ctxOffset + (bin >> ctxShift), 1);
                    // The longest prefix has no closing 0, because its length already ends it.
                    if (value < maxPrefix)
                        expected += cost(base + ctxOffset + (value >> ctxShift), 0);
                    EXPECT_EQ(est.lastPrefixBits[xy][value], expected)
                        << (isLuma ? "luma" : "chroma") << " log2 " << log2 << " xy " << xy << " value " << value;
                }
                for (uint32_t value = maxPrefix + 1; value < 10; value++)
                    EXPECT_EQ(est.lastPrefixBits[xy][value], kUnfilled);
            }
        }
}

TEST_F(EstBits, WorkedLastPrefixValues)
{
    coder.estSignificantMapBit(est, 2, true);
    EXPECT_EQ(est.lastPrefixBits[0][0], cost(85, 0));
    EXPECT_EQ(est.lastPrefixBits[0][3], cost(85, 1) + cost(86, 1) + cost(87, 1));

    // Nine ones and no closing 0: contexts 95 to 98 take two bins each, and 99 takes the ninth.
    coder.estSignificantMapBit(est, 5, true);
    uint32_t nineOnes = cost(99, 1);
    for (int c = 95; c <= 98; c++)
        nineOnes += 2 * cost(c, 1);
    EXPECT_EQ(est.lastPrefixBits[0][9], nineOnes);

    coder.estSignificantMapBit(est, 4, false);
    // Chroma 16x16 shifts by 2, so bins 0 to 3 share one context and bins 4 to 6 the next.
    EXPECT_EQ(est.lastPrefixBits[1][7], 4 * cost(103 + 15, 1) + 3 * cost(103 + 16, 1));
}

TEST_F(EstBits, SignificanceFillsOnlyTheIncrementsOfTheBlockSize)
{
    struct Case
    {
        uint32_t log2;
        bool isLuma;
        int first, last;
    } cases[] = {
        { 2, true, 1, 8 },  { 3, true, 9, 20 },  { 4, true, 21, 26 }, { 5, true, 21, 26 },
        { 2, false, 1, 8 }, { 3, false, 9, 11 }, { 4, false, 12, 14 }, { 5, false, 12, 14 },
    };

    for (const Case& c : cases)
    {
        fillUnfilled();
        coder.estSignificantMapBit(est, c.log2, c.isLuma);
        int base = c.isLuma ? CTX_SIG_FLAG : CTX_SIG_FLAG + 27;
        for (int bin = 0; bin < 2; bin++)
            for (int inc = 0; inc < 42; inc++)
            {
                // Increment 0 belongs to the DC coefficient and is needed at all block sizes. The
                // conditional below calls cost() for filled entries only, so no index past the
                // chroma contexts is looked up.
                bool filled = inc == 0 || (inc >= c.first && inc <= c.last);
                EXPECT_EQ(est.sigFlagBits[bin][inc], filled ? cost(base + inc, bin) : kUnfilled)
                    << "log2 " << c.log2 << (c.isLuma ? " luma" : " chroma") << " inc " << inc << " bin " << bin;
            }
    }
}

TEST_F(EstBits, FlagCostsPerPlane)
{
    for (int isLuma = 0; isLuma < 2; isLuma++)
    {
        fillUnfilled();
        coder.estBit(est, 3, isLuma);

        for (int bin = 0; bin < 2; bin++)
        {
            for (int i = 0; i < 7; i++)
                EXPECT_EQ(est.cbfBits[i][bin], cost(CTX_QT_CBF + i, bin));
            EXPECT_EQ(est.rootCbfBits[bin], cost(CTX_QT_ROOT_CBF, bin));
            for (int k = 0; k < 2; k++)
                EXPECT_EQ(est.codedSubBlockBits[k][bin], cost((isLuma ? 39 : 41) + k, bin));

            // Luma has 16 and 4 of these contexts, chroma 8 and 2, stored directly after luma: 121
            // + 16 = 137 and 145 + 4 = 149.
            int numOne = isLuma ? 16 : 8, numAbs = isLuma ? 4 : 2;
            for (int i = 0; i < 24; i++)
                EXPECT_EQ(est.greater1Bits[i][bin], i < numOne ? cost((isLuma ? 121 : 137) + i, bin) : kUnfilled);
            for (int i = 0; i < 6; i++)
                EXPECT_EQ(est.greater2Bits[i][bin], i < numAbs ? cost((isLuma ? 145 : 149) + i, bin) : kUnfilled);
        }
    }
}
