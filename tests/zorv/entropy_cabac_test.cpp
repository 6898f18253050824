/*
 * Runs bins through the CABAC coder Entropy and decodes the bytes with a separate CabacDecoder,
 * which checks coding, carry handling, flushing and binarisation. Bins travel as Bin records: made
 * at random or steered, coded by encodeAll, closed by closeSubstream and compared by
 * expectDecodes. Encoder and decoder must begin with the same context states, since both adapt
 * them bin by bin. Other tests set the coder's registers by hand, run it without a bitTarget to
 * add up fractional bit costs, or compare context initialisation and state tables with the
 * formulas and tables of the standard.
 */
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/contexts.h"
#include "zorv/encoder/entropy.h"
#include "zorv/common/slice.h"
#include "tests/zorv/entropy_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace zorv;
using entropy_test::CabacDecoder;

namespace {

enum BinKind { REGULAR, BYPASS, BYPASS_RUN, TERMINATE };

// One coding step. The kind decides which fields count: context is read for REGULAR and count for
// BYPASS_RUN, whose value packs all bins of the run; the other kinds leave both at 0.
struct Bin
{
    BinKind kind;
    uint32_t value;
    int count;   // bins of a BYPASS_RUN
    int context; // REGULAR
};

const int kContexts = 8;

std::vector<uint8_t> bytesOf(const Bitstream& bs)
{
    return std::vector<uint8_t>(bs.buffer, bs.buffer + bs.byteCount);
}

// Contexts adapt in place, so a caller that wants to decode afterwards must keep its own copy of
// the states it started from.
void encodeAll(Entropy& enc, uint8_t* ctx, const std::vector<Bin>& bins)
{
    for (const Bin& b : bins)
    {
        switch (b.kind)
        {
        case REGULAR: enc.encodeBin(b.value, ctx[b.context]); break;
        case BYPASS: enc.encodeBinEP(b.value); break;
        case BYPASS_RUN: enc.encodeBinsEP(b.value, b.count); break;
        case TERMINATE: enc.encodeBinTrm(b.value); break;
        }
    }
}

// Ends a substream as the slice writer does.
void closeSubstream(Entropy& enc, Bitstream& bs, std::vector<uint8_t>& out)
{
    // The order matters: the terminating bin ends the arithmetic code, finish flushes low and the
    // held bytes, and the alignment completes the last byte. Copying before the alignment would
    // lose bits still pending in the Bitstream.
    enc.encodeBinTrm(1);
    enc.finish();
    bs.writeByteAlignment();
    out = bytesOf(bs);
}

// Decodes bins and checks that the decoder's bits end exactly on the
// rbsp_stop_one_bit of the trailing bits.
void expectDecodes(const std::vector<uint8_t>& bytes, const uint8_t* initialStates, const std::vector<Bin>& bins)
{
    CabacDecoder dec(bytes);
    CabacDecoder::Context ctx[kContexts];
    for (int i = 0; i < kContexts; i++)
        ctx[i] = CabacDecoder::fromStateByte(initialStates[i]);

    for (size_t i = 0; i < bins.size(); i++)
    {
        const Bin& b = bins[i];
        switch (b.kind)
        {
        case REGULAR: ASSERT_EQ(dec.decodeDecision(ctx[b.context]), b.value) << "bin " << i; break;
        case BYPASS: ASSERT_EQ(dec.decodeBypass(), b.value) << "bin " << i; break;
        case BYPASS_RUN: ASSERT_EQ(dec.decodeBypassBins(b.count), b.value) << "bin " << i; break;
        case TERMINATE: ASSERT_EQ(dec.decodeTerminate(), b.value) << "bin " << i; break;
        }
    }
    ASSERT_EQ(dec.decodeTerminate(), 1u);

    // The stop bit is the last bit the decoder has consumed, so its index is bitsRead() - 1.
    // Adding 8 before the division turns that index into a byte count: index 7 needs one byte,
    // index 8 needs two.
    size_t stopBit = dec.bitsRead() - 1;
    entropy_test::BitReader tail(bytes);
    tail.readBits((int)stopBit);
    EXPECT_EQ(tail.readBit(), 1u) << "stop bit";
    while (tail.position() < tail.sizeBits())
        ASSERT_EQ(tail.readBit(), 0u) << "alignment zeros";
    EXPECT_EQ((stopBit + 8) / 8, bytes.size()) << "nothing after the trailing bits";
}

struct Profile
{
    const char* name;
    uint32_t seed;
    int numBins;
    double skew;        // chance that a regular bin is 0: drives contexts to extreme states
    double bypassShare; // chance of a bypass step
    bool onesRuns;      // long bypass runs of ones, which pile up 0xFF lead bytes
};

// gtest finds this overload by argument-dependent lookup and prints the name; without it, a
// failing case would be shown as the raw bytes of the struct.
void PrintTo(const Profile& p, std::ostream* os)
{
    *os << p.name;
}

class CabacRoundTrip : public ::testing::TestWithParam<Profile>
{
};

// Draws about 1% terminate bins, then bypassShare of bypass steps, split evenly between single
// bins and runs, and regular bins for the rest. Terminate bins are 0 here because a 1 ends the
// substream; closeSubstream supplies that one. The same seed reproduces the same list.
std::vector<Bin> makeBins(const Profile& p)
{
    std::mt19937 rng(p.seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Bin> bins;
    for (int i = 0; i < p.numBins; i++)
    {
        double r = u(rng);
        if (r < 0.01)
            bins.push_back({ TERMINATE, 0, 0, 0 });
        else if (r < 0.01 + p.bypassShare)
        {
            if (u(rng) < 0.5)
                bins.push_back({ BYPASS, (uint32_t)(rng() & 1), 0, 0 });
            else
            {
                int count = 1 + (int)(rng() % 32);
                uint32_t value = p.onesRuns && u(rng) < 0.5 ? 0xFFFFFFFFu : (uint32_t)rng();
                // The decoder returns just count bins, so higher bits must be cleared for the
                // values to compare equal. A count of 32 needs no mask, and shifting a 32-bit one
                // by 32 would be undefined.
                if (count < 32)
                    value &= (1u << count) - 1;
                bins.push_back({ BYPASS_RUN, value, count, 0 });
            }
        }
        else
        {
            int context = (int)(rng() % kContexts);
            bins.push_back({ REGULAR, u(rng) < p.skew ? 0u : 1u, 0, context });
        }
    }
    return bins;
}

} // namespace

TEST_P(CabacRoundTrip, DecoderRecoversEveryBin)
{
    const Profile& p = GetParam();
    std::vector<Bin> bins = makeBins(p);

    uint8_t initial[kContexts];
    std::mt19937 rng(p.seed * 31 + 1);
    // A state byte is pStateIdx * 2 + valMps. Staying below 126 keeps pStateIdx within 0 to 62,
    // the range that context initialisation can produce; 63 is not an adaptive state.
    for (int i = 0; i < kContexts; i++)
        initial[i] = (uint8_t)(rng() % 126);

    Bitstream bs;
    Entropy enc;
    enc.bitTarget = &bs;
    enc.start();
    uint8_t ctx[kContexts];
    // The encoder works on a copy because expectDecodes has to start from the states as they were
    // before the first bin.
    memcpy(ctx, initial, sizeof(ctx));
    encodeAll(enc, ctx, bins);

    std::vector<uint8_t> out;
    closeSubstream(enc, bs, out);
    expectDecodes(out, initial, bins);
}

// The last argument turns the profile names into test-name suffixes, so they must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Profiles, CabacRoundTrip,
    ::testing::Values(
        Profile{ "balanced", 1, 20000, 0.5, 0.2, false },
        Profile{ "skewed", 2, 20000, 0.97, 0.1, false },
        Profile{ "inverted", 3, 20000, 0.03, 0.1, false },
        Profile{ "bypassHeavy", 4, 20000, 0.5, 0.8, true },
        Profile{ "long", 5, 200000, 0.6, 0.5, true },
        Profile{ "short", 6, 3, 0.5, 0.3, false }),
    [](const ::testing::TestParamInfo<Profile>& info) { return std::string(info.param.name); });

namespace {

// Steers the coder into long carry runs: once the interval straddles the
// point where a carry would reach the held-back byte, bypass bins keep
// choosing the half that contains it, so the coder cannot tell whether the
// bytes are b FF FF ... or b+1 00 00 ... and holds them; bypass ones then
// climb over the point and the carry resolves the whole run.
std::vector<Bin> steerCarryRuns(uint32_t seed, int episodes, int zoomBins)
{
    std::mt19937 rng(seed);
    Bitstream bs;
    Entropy enc;
    enc.bitTarget = &bs;
    enc.start();
    uint8_t ctx[kContexts] = {};
    std::vector<Bin> bins;
    // Records the bin and codes it at once, so that low, range and bitsLeft are up to date when
    // the next bin is chosen. Replaying the returned list gives the same course only from all-zero
    // contexts, as used here.
    auto emit = [&](const Bin& b) {
        bins.push_back(b);
        encodeAll(enc, ctx, { b });
    };
    // The value of low at which a carry goes into the held-back byte. It moves up with each
    // shifted bit: bit 9 at the starting bitsLeft of -12, bit 16 at -5.
    auto carryPoint = [&]() { return (uint64_t)1 << (21 + enc.bitsLeft); };

    for (int e = 0; e < episodes; e++)
    {
        // Random bins run until a byte is held back and the carry point lies strictly inside the
        // current interval, above low and below low + range.
        while (!(enc.bufferedByteCount > 0 && enc.low < carryPoint() && carryPoint() < (uint64_t)enc.low + enc.range))
        {
            if (rng() % 3)
                emit({ REGULAR, rng() % 4 ? 0u : 1u, 0, (int)(rng() % kContexts) });
            else
                emit({ BYPASS, (uint32_t)(rng() & 1), 0, 0 });
        }
        for (int i = 0; i < zoomBins; i++)
        {
            // A bypass bin doubles low, and a 1 also adds range, so mid is where the halves meet
            // on the doubled scale. With low 400, range 300 and the carry point at 512, mid is
            // 1100 and the doubled point 1024: the bin is 0, and the interval from 800 to 1100
            // still holds the point.
            uint64_t mid = 2 * (uint64_t)enc.low + enc.range;
            emit({ BYPASS, 2 * carryPoint() >= mid ? 1u : 0u, 0, 0 });
        }
        // If low is d below the point, a bypass one leaves a gap of 2d - range. While the point is
        // inside the interval d is less than range, so the gap shrinks with each bin and the loop
        // ends.
        while (enc.low < carryPoint())
            emit({ BYPASS, 1, 0, 0 });
        // Random regular bins shift the coder onwards, so the settled carry can reach the
        // bitstream and the next episode starts from another interval.
        for (int i = 0; i < 50; i++)
            emit({ REGULAR, (uint32_t)(rng() & 1), 0, (int)(rng() % kContexts) });
    }
    return bins;
}

} // namespace

TEST(Cabac, CarriesOverLongFfRunsRoundTrip)
{
    std::vector<Bin> bins = steerCarryRuns(21, 6, 120);

    Bitstream bs;
    Entropy enc;
    enc.bitTarget = &bs;
    enc.start();
    // Must be all zero like the contexts in steerCarryRuns; other states would change the
    // intervals, and the steered bins would no longer produce the long runs.
    uint8_t ctx[kContexts] = {};
    int longestCarriedRun = 0;
    for (const Bin& b : bins)
    {
        // The count covers the lead byte and the 0xFF bytes behind it, so a run exists from 2
        // upwards. When one step writes out all held bytes and those after the first are 0x00, a
        // carry has passed through held - 1 bytes; without a carry they would be 0xFF.
        int32_t held = enc.bufferedByteCount;
        uint32_t before = bs.byteCount;
        encodeAll(enc, ctx, { b });
        if (held >= 2 && bs.byteCount >= before + (uint32_t)held)
        {
            bool zeros = true;
            for (int32_t i = 1; i < held; i++)
                zeros &= bs.buffer[before + i] == 0x00;
            if (zeros)
                longestCarriedRun = std::max(longestCarriedRun, (int)held - 1);
        }
    }
    // Proves that the steering worked, so the round trip below is not passed by an easy stream.
    // 120 zoom bins shift out about 15 bytes, which leaves a margin over 12.
    EXPECT_GE(longestCarriedRun, 12);

    std::vector<uint8_t> out;
    closeSubstream(enc, bs, out);
    const uint8_t initial[kContexts] = {};
    expectDecodes(out, initial, bins);
}

TEST(Cabac, HeldBackBytesResolveWithAndWithoutCarry)
{
    struct Case
    {
        uint32_t lead;
        uint8_t expected[4];
    } cases[] = {
        { 0x134, { 0x13, 0x00, 0x00, 0x00 } }, // carry: the held byte goes up, the 0xFF run wraps to 0
        { 0x034, { 0x12, 0xFF, 0xFF, 0xFF } },
    };

    for (const Case& c : cases)
    {
        Bitstream bs;
        Entropy enc;
        enc.bitTarget = &bs;
        enc.start();
        // A count of 4 stands for 0x12 and three 0xFF bytes. With bitsLeft at -1 the next bypass
        // bin triggers the output step: 0x134 has bit 8 set, so 0x12 becomes 0x13 and 0x34 becomes
        // the new held byte.
        enc.bufferedByte = 0x12;
        enc.bufferedByteCount = 4;
        enc.bitsLeft = -1;
        enc.low = c.lead << 12; // one bypass 0 shifts it to the output position
        enc.encodeBinEP(0);
        ASSERT_EQ(bs.byteCount, 4u);
        EXPECT_EQ(0, memcmp(bs.buffer, c.expected, 4));
        EXPECT_EQ(enc.bufferedByte, 0x34u);
        EXPECT_EQ(enc.bufferedByteCount, 1);
    }
}

// finish with bytes still held back: a carry pending in low (bit 21 +
// bitsLeft) raises the held byte and turns its 0xFF run into zeros;
// without one they come out as they are. The remaining 13 + bitsLeft bits of
// low above bit 8 follow.
TEST(Cabac, FinishResolvesHeldBytesWithAndWithoutPendingCarry)
{
    struct Case
    {
        uint32_t low;
        uint8_t expected[4];
    } cases[] = {
        { 0x1ABCD, { 0x13, 0x00, 0x00, 0xAB } },
        { 0x0ABCD, { 0x12, 0xFF, 0xFF, 0xAB } },
    };

    for (const Case& c : cases)
    {
        Bitstream bs;
        Entropy enc;
        enc.bitTarget = &bs;
        enc.start();
        enc.bufferedByte = 0x12;
        enc.bufferedByteCount = 3;
        // Here the carry sits at bit 16, which 0x1ABCD has set and 0x0ABCD has not. After the
        // three held bytes come 13 - 5 = 8 bits of low, 0xABCD >> 8 = 0xAB, which makes 32 bits in
        // all.
        enc.bitsLeft = -5;
        enc.low = c.low;
        enc.finish();
        ASSERT_EQ(bs.getNumberOfWrittenBits(), 32u);
        EXPECT_EQ(0, memcmp(bs.buffer, c.expected, 4)) << std::hex << c.low;
    }
}

TEST(Cabac, EmptySubstreamIsOneByteAndTrailingBits)
{
    Bitstream bs;
    Entropy enc;
    enc.bitTarget = &bs;
    enc.start();
    // The terminating bin cuts range from 510 to 508 and adds 508 to low. The remaining range of 2
    // is shifted by 7 to reach 256, which moves bitsLeft from -12 to -5. Then finish writes 8
    // bits, (508 << 7) >> 8 = 0xFE.
    enc.encodeBinTrm(1);
    EXPECT_EQ(enc.low, 508u << 7);
    EXPECT_EQ(enc.bitsLeft, -5);
    enc.finish();
    EXPECT_EQ(bs.getNumberOfWrittenBits(), 8u);
    bs.writeByteAlignment();
    ASSERT_EQ(bs.byteCount, 2u);
    EXPECT_EQ(bs.buffer[0], 0xFEu);
    EXPECT_EQ(bs.buffer[1], 0x80u);
}

TEST(Cabac, CountingModeAddsTableCosts)
{
    Entropy enc;
    // Costs are in units of 1/32768 bit, and no bitTarget is set, so bins are priced instead of
    // written. A likely bin in state 62 costs 954, about 0.03 bit; the unlikely one 185123, about
    // 5.6 bits.
    enc.fracBits = 0;
    uint8_t ctx = 124; // pStateIdx 62, valMps 0
    enc.encodeBin(0, ctx);
    EXPECT_EQ(enc.fracBits, 954u);
    ctx = 124;
    enc.fracBits = 0;
    enc.encodeBin(1, ctx);
    EXPECT_EQ(enc.fracBits, 185123u);

    enc.fracBits = 0;
    enc.encodeBinsEP(0x15, 5);
    EXPECT_EQ(enc.fracBits, 163840u);
    enc.fracBits = 0;
    enc.encodeBinEP(1);
    EXPECT_EQ(enc.fracBits, 32768u);
    enc.fracBits = 0;
    enc.encodeBinTrm(0);
    EXPECT_EQ(enc.fracBits, 268u);
    // fracBits is not cleared before this call, so the expected value is the sum of both terminate
    // costs.
    enc.encodeBinTrm(1);
    EXPECT_EQ(enc.fracBits, 268u + 245691u);
}

TEST(Cabac, CountingAndCodingAdaptContextsAlike)
{
    // With a bypassShare of 0 the list holds regular and terminate bins only. Both modes must
    // leave identical states, or costs counted in advance would be priced with states that real
    // coding never reaches.
    std::vector<Bin> bins = makeBins(Profile{ "x", 9, 5000, 0.8, 0.0, false });

    uint8_t coded[kContexts], counted[kContexts];
    for (int i = 0; i < kContexts; i++)
        coded[i] = counted[i] = (uint8_t)(i * 15);

    Bitstream bs;
    Entropy coder, counter;
    coder.bitTarget = &bs;
    coder.start();
    counter.start();
    encodeAll(coder, coded, bins);
    encodeAll(counter, counted, bins);
    EXPECT_EQ(0, memcmp(coded, counted, sizeof(coded)));
    EXPECT_GT(counter.fracBits, 0u);
    EXPECT_EQ(coder.fracBits, 0u);
}

TEST(Cabac, ResetBitsKeepsOnlyTheFraction)
{
    Bitstream bs;
    Entropy enc;
    enc.start();
    enc.fracBits = 100000;
    enc.resetBits();
    // Whole bits are dropped and the part below one bit is kept: 100000 - 3 * 32768 = 1696.
    EXPECT_EQ(enc.fracBits, 1696u);

    enc.bitTarget = &bs;
    bs.write(0xABCD, 16);
    enc.low = 12345;
    // With a target attached, the reset also empties the bitstream and puts the coder's registers
    // back to their starting values.
    enc.resetBits();
    EXPECT_EQ(bs.getNumberOfWrittenBits(), 0u);
    EXPECT_EQ(enc.low, 0u);
    EXPECT_EQ(enc.bitsLeft, -12);
    EXPECT_EQ(enc.bufferedByteCount, 0);
    EXPECT_EQ(enc.bufferedByte, 0xFFu);
}

// coeff_abs_level_remaining decoded as H.265 9.3.3.11 binarises it: a
// truncated Rice prefix with cMax 4 << rice, then an Exp-Golomb suffix of
// order rice + 1.
TEST(Cabac, CoefRemainBinarisationDecodes)
{
    std::vector<std::pair<uint32_t, uint32_t>> symbols;
    // At rice 0, 3 is the last value coded by the prefix alone and 4 the first that needs a
    // suffix; higher rice values move that border to 4 << rice.
    for (uint32_t rice = 0; rice <= 4; rice++)
        for (uint32_t v : { 0u, 1u, 2u, 3u, 4u, 5u, 7u, 11u, 12u, 13u, 30u, 100u, 1000u, 32767u })
            symbols.push_back({ v, rice });

    Bitstream bs;
    Entropy enc;
    enc.bitTarget = &bs;
    enc.start();
    for (auto& s : symbols)
        enc.writeCoefRemainExGolomb(s.first, s.second);
    enc.encodeBinTrm(1);
    enc.finish();
    bs.writeByteAlignment();

    std::vector<uint8_t> bytes = bytesOf(bs);
    CabacDecoder dec(bytes);
    for (auto& s : symbols)
    {
        uint32_t rice = s.second;
        uint32_t ones = 0;
        // The length test comes first, so no bin is read after the fourth one. In the other order
        // the first suffix bin would be lost.
        while (ones < 4 && dec.decodeBypass())
            ones++;
        uint32_t value;
        if (ones < 4)
            value = (ones << rice) + dec.decodeBypassBins((int)rice);
        else
        {
            // For rice 1 and value 13, four ones stand for 8 and k starts at 2. One more 1 adds 4
            // and raises k to 3, a 0 ends the prefix, and three bins give the last 1: 8 + 4 + 1.
            uint32_t k = rice + 1, absV = 0;
            while (dec.decodeBypass())
                absV += 1u << k++;
            value = (4u << rice) + absV + dec.decodeBypassBins((int)k);
        }
        EXPECT_EQ(value, s.first) << "rice " << rice;
    }
    EXPECT_EQ(dec.decodeTerminate(), 1u);
}

TEST(Cabac, CoefRemainWorkedBins)
{
    struct Case
    {
        uint32_t codeNumber;
        const char* bins;
    } cases[] = { { 5, "111101" }, { 2, "110" }, { 0, "0" } };

    for (const Case& c : cases)
    {
        Bitstream bs;
        Entropy enc;
        enc.bitTarget = &bs;
        enc.start();
        enc.writeCoefRemainExGolomb(c.codeNumber, 0);
        enc.encodeBinTrm(1);
        enc.finish();
        bs.writeByteAlignment();

        std::vector<uint8_t> bytes = bytesOf(bs);
        CabacDecoder dec(bytes);
        for (const char* b = c.bins; *b; b++)
            EXPECT_EQ(dec.decodeBypass(), (uint32_t)(*b - '0')) << c.bins;
        EXPECT_EQ(dec.decodeTerminate(), 1u) << "no further bins for " << c.bins;

        // Without a target the same call is priced, and a bypass bin costs exactly one bit, so the
        // total gives the number of bins.
        Entropy counter;
        counter.writeCoefRemainExGolomb(c.codeNumber, 0);
        EXPECT_EQ(counter.fracBits, 32768u * strlen(c.bins));
    }
}

// k-th order Exp-Golomb in bypass bins, as H.265 9.3.3.3 defines EGk.
TEST(Cabac, EpExGolombDecodes)
{
    std::vector<std::pair<uint32_t, uint32_t>> symbols;
    // At k 0 a prefix of n ones covers 2^n - 1 to 2^(n+1) - 2. So 6, 14 and 65534 end such a
    // range, while 15 and 255 begin one.
    for (uint32_t k = 0; k <= 3; k++)
        for (uint32_t v : { 0u, 1u, 2u, 3u, 6u, 14u, 15u, 255u, 65534u, 1u << 15 })
            symbols.push_back({ v, k });

    Bitstream bs;
    Entropy enc;
    enc.bitTarget = &bs;
    enc.start();
    for (auto& s : symbols)
        enc.writeEpExGolomb(s.first, s.second);
    enc.encodeBinTrm(1);
    enc.finish();
    bs.writeByteAlignment();

    std::vector<uint8_t> bytes = bytesOf(bs);
    CabacDecoder dec(bytes);
    for (auto& s : symbols)
    {
        // For k 1 and value 6, two ones add 2 and 4 and raise k to 3; after the 0, three zero bins
        // add nothing.
        uint32_t k = s.second, absV = 0;
        while (dec.decodeBypass())
            absV += 1u << k++;
        absV += dec.decodeBypassBins((int)k);
        EXPECT_EQ(absV, s.first) << "k " << s.second;
    }
    EXPECT_EQ(dec.decodeTerminate(), 1u);
}

TEST(Cabac, UnaryMaxSymbolUsesFirstAndOffsetContexts)
{
    struct Case
    {
        uint32_t symbol, maxSymbol;
    } cases[] = { { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 1, 1 }, { 4, 7 } };

    for (const Case& c : cases)
    {
        Bitstream bs;
        Entropy enc;
        enc.bitTarget = &bs;
        enc.start();
        // The first bin uses ctx[0] and later ones ctx[2], from the offset of 2. The 77 in between
        // is a marker that must survive.
        uint8_t ctx[3] = { 40, 77, 10 };
        enc.writeUnaryMaxSymbol(c.symbol, ctx, 2, c.maxSymbol);
        enc.encodeBinTrm(1);
        enc.finish();
        bs.writeByteAlignment();

        std::vector<uint8_t> bytes = bytesOf(bs);
        CabacDecoder dec(bytes);
        CabacDecoder::Context first = CabacDecoder::fromStateByte(40);
        CabacDecoder::Context rest = CabacDecoder::fromStateByte(10);
        uint32_t decoded = 0;
        if (dec.decodeDecision(first))
        {
            decoded = 1;
            // A symbol equal to maxSymbol has no closing 0: with a maximum of 3, 2 is 110 and 3 is
            // 111. A superfluous 0 would upset the terminate bin checked below.
            while (decoded < c.maxSymbol && dec.decodeDecision(rest))
                decoded++;
        }
        EXPECT_EQ(decoded, c.symbol);
        EXPECT_EQ(dec.decodeTerminate(), 1u) << "symbol " << c.symbol << " of max " << c.maxSymbol;
        EXPECT_EQ(ctx[1], 77u) << "the context between them is untouched";
    }
}

TEST(Contexts, SbacInitEdges)
{
    // 154 has slope 0 and offset 64, so pre is 64 at any QP: pStateIdx 0 with valMps 1, state byte
    // 1.
    for (int qp = -6; qp <= 60; qp++)
        EXPECT_EQ(sbacInit(qp, 154), 1u) << qp;

    // initValue 255: slope 30, offset 104 -> pre above 126 at high QP.
    EXPECT_EQ(sbacInit(51, 255), 125u);
    // initValue 0: slope -45, offset -16 -> pre clipped to 1.
    EXPECT_EQ(sbacInit(51, 0), 124u);
    // QPs outside 0 to 51 are clamped before the formula is applied.
    EXPECT_EQ(sbacInit(60, 111), sbacInit(51, 111));
    EXPECT_EQ(sbacInit(-3, 111), sbacInit(0, 111));

    // H.265 9.3.2.2 written out for every value and QP.
    for (int initValue = 0; initValue < 256; initValue++)
        for (int qp = 0; qp <= 51; qp++)
        {
            // For initValue 111 at QP 51, m is -15 and n is 104. The shift rounds -765 / 16 down
            // to -48, so pre is 56, valMps 0, pStateIdx 7 and the state 14.
            int m = (initValue >> 4) * 5 - 45, n = ((initValue & 15) << 3) - 16;
            int pre = std::min(std::max(1, ((m * qp) >> 4) + n), 126);
            int valMps = pre <= 63 ? 0 : 1;
            int pStateIdx = valMps ? pre - 64 : 63 - pre;
            ASSERT_EQ(sbacInit(qp, initValue), pStateIdx * 2 + valMps) << initValue << " " << qp;
        }
}

// The ranges land at their offsets with the standard's initValues: one
// context per element range and slice type, a few where ordering mistakes
// would show.
TEST(Contexts, InitialisationFollowsLayoutAndSliceType)
{
    struct Case
    {
        int sliceType; // B 0, P 1, I 2
        int ctx;
        int initValue;
    } cases[] = {
        { 2, CTX_SPLIT_FLAG + 2, 157 },           { 0, CTX_SPLIT_FLAG + 0, 107 },
        { 1, CTX_SKIP_FLAG + 2, 201 },            { 2, CTX_SKIP_FLAG + 0, 154 },
        { 1, CTX_MERGE_FLAG_EXT, 110 },           { 0, CTX_MERGE_IDX_EXT, 137 },
        { 2, CTX_PART_SIZE + 0, 184 },            { 2, CTX_PART_SIZE + 2, 154 },
        { 0, CTX_PART_SIZE + 1, 139 },            { 1, CTX_PRED_MODE, 149 },
        { 0, CTX_INTRA_PRED_MODE, 183 },          { 2, CTX_CHROMA_PRED_MODE, 63 },
        { 1, CTX_CHROMA_PRED_MODE + 1, 139 },     { 0, CTX_DQP + 2, 154 },
        { 0, CTX_INTER_DIR + 3, 31 },             { 1, CTX_REF_PIC + 1, 153 },
        { 0, CTX_MVD, 169 },                      { 1, CTX_MVD, 140 },
        { 1, CTX_MVD + 1, 198 },                  { 2, CTX_QT_CBF + 1, 141 },
        { 1, CTX_QT_CBF + 3, 107 },               { 0, CTX_QT_CBF + 3, 92 },
        { 0, CTX_TRANS_SUBDIV_FLAG, 224 },        { 1, CTX_QT_ROOT_CBF, 79 },
        { 2, CTX_SIG_CG_FLAG + 1, 171 },          { 1, CTX_SIG_CG_FLAG + 2, 61 },
        { 2, CTX_SIG_FLAG + 12, 179 },            { 0, CTX_SIG_FLAG + 0, 170 },
        { 1, CTX_SIG_FLAG + 41, 140 },            { 2, CTX_SIG_FLAG + 27, 140 },
        { 2, CTX_LAST_X + 5, 153 },               { 2, CTX_LAST_Y + 5, 153 },
        { 0, CTX_LAST_Y + 17, 93 },               { 1, CTX_LAST_X + 9, 78 },
        { 2, CTX_ONE_FLAG + 21, 227 },            { 0, CTX_ONE_FLAG + 17, 208 },
        { 1, CTX_ABS_FLAG + 3, 122 },             { 2, CTX_ABS_FLAG + 5, 152 },
        { 0, CTX_MVP_IDX, 168 },                  { 2, CTX_SAO_MERGE_FLAG, 153 },
        { 2, CTX_SAO_TYPE_IDX, 200 },             { 0, CTX_SAO_TYPE_IDX, 160 },
        { 1, CTX_TRANSFORMSKIP_FLAG + 1, 139 },   { 2, CTX_CU_TRANSQUANT_BYPASS_FLAG, 154 },
    };

    for (int qp : { 0, 22, 37, 51 })
        for (int sliceType = 0; sliceType < 3; sliceType++)
        {
            Entropy e;
            // 0xEE is above 125, the largest initial state, so a context that resetEntropy skips
            // fails the check below.
            memset(e.contextState, 0xEE, sizeof(e.contextState));
            e.resetEntropy(sliceType, qp);
            for (int i = 0; i < NUM_CONTEXTS; i++)
                ASSERT_LT(e.contextState[i], 126u) << "context " << i << " left uninitialised";
            EXPECT_EQ(e.range, 510u);
            EXPECT_EQ(e.low, 0u);
            for (const Case& c : cases)
            {
                if (c.sliceType != sliceType)
                    continue;
                EXPECT_EQ(e.contextState[c.ctx], sbacInit(qp, c.initValue))
                    << "context " << c.ctx << " slice type " << sliceType << " qp " << qp;
            }
        }
}

TEST(Contexts, ResetFromSliceTakesItsTypeAndQp)
{
    Slice slice;
    slice.sliceType = I_SLICE;
    slice.sliceQp = 37;

    Entropy fromSlice, direct;
    fromSlice.resetEntropy(slice);
    direct.resetEntropy(2, 37);
    EXPECT_EQ(0, memcmp(fromSlice.contextState, direct.contextState, NUM_CONTEXTS));
    // I slices: split_cu_flag ctxInc 2 has initValue 157.
    EXPECT_EQ(fromSlice.contextState[CTX_SPLIT_FLAG + 2], sbacInit(37, 157));
    EXPECT_EQ(fromSlice.range, 510u);
    EXPECT_EQ(fromSlice.bitsLeft, -12);
}

TEST(Contexts, TablesMatchTheStandardTransitions)
{
    for (int p = 0; p < 64; p++)
        for (int q = 0; q < 4; q++)
            ASSERT_EQ(g_lpsTable[p][q], entropy_test::kRangeTabLps[p][q]);

    for (int s = 0; s < 128; s++)
        for (int bin = 0; bin < 2; bin++)
        {
            int p = s >> 1, mps = s & 1;
            int next;
            // The likely bin keeps the MPS. The unlikely one also keeps it, except at pStateIdx 0,
            // where the MPS flips.
            if (bin == mps)
                next = entropy_test::transIdxMps(p) * 2 + mps;
            else
                next = entropy_test::kTransIdxLps[p] * 2 + (p == 0 ? 1 - mps : mps);
            ASSERT_EQ(g_nextState[s * 2 + bin], next) << s << " " << bin;

            // s ^ bin clears the low bit for the likely bin and sets it for the unlikely one, so
            // both MPS values share an entry: cost in the low 24 bits, next state above. The MPS
            // is added back from s, except at index 1, where it flips and the next state is simply
            // bin.
            uint32_t entry = zorv_entropyStateBits[s ^ bin];
            EXPECT_EQ(entry & 0xFFFFFF, g_entropyBits[s ^ bin]);
            uint32_t viaPacked = (s ^ bin) == 1 ? (uint32_t)bin : (entry >> 24) + (s & 1);
            EXPECT_EQ(viaPacked, (uint32_t)next) << s << " " << bin;
        }

    EXPECT_EQ(g_entropyBits[0], 31523u);
    EXPECT_EQ(g_entropyBits[1], 34297u);
    EXPECT_EQ(g_entropyBits[126], 268u);
    EXPECT_EQ(g_entropyBits[127], 245691u);
    for (int i = 0; i < 128; i++)
        EXPECT_LT(g_entropyBits[i], 1u << 18);
}
