// The CABAC coder against the H.264 arithmetic coding engine written bit by
// bit (tests/yatz/support/cabacmodel.h): random bin sequences give the
// standard encoder's bytes and decode back; the carry, held-back byte, flush
// and renormalisation cases; the tables against the standard's tables and
// formulas.
#include "yatz/common/cabac.h"
#include "yatz/common/common.h"

#include "tests/yatz/support/cabacmodel.h"
#include "tests/support/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using cabacmodel::Context;
using testsupport::Random;

// One step of a coded slice. A list of steps is built once, then replayed by encodeLib,
// encodeModel and decodeAndCheck, whose switches have no default case, so a new kind needs a
// branch in all three and a way for randomOps to produce it.
enum OpKind
{
    kDecision,
    kBypass,
    kTerminate0,
    kSuffix, // UEGk suffix: k, value
    kPcm,    // flush, raw bytes, restart
};

// Which fields count depends on kind: ctx and bin for a decision, bin for a bypass bin, k and
// value for a suffix, raw for PCM. Some tests fill an Op by position in braces, so the order of
// the fields matters.
struct Op
{
    OpKind kind;
    int ctx;
    int bin;
    int k;
    unsigned value;
    std::vector<uint8_t> raw;
};

// Largest suffix values the coder takes: n - k up to 15 for k = 0, 32 bins
// for k = 3.
const unsigned kSuffixMax[4] = {65534, 0, 0, (1u << 18) - 9};

// Draws about 60% decisions, 25% bypass bins, 7% terminating zeros, 7% suffixes and 1% PCM blocks.
// Without PCM that last 1% becomes suffixes. The result depends on the generator's state alone, so
// a seed reproduces its list.
std::vector<Op> randomOps(Random& rnd, int count, bool withPcm)
{
    std::vector<Op> ops;
    // A few busy contexts with a leaning bin drive states far from the
    // middle; the rest are spread over all 1024.
    int busy[6] = {0};
    for (int& c : busy)
        c = rnd.range(0, 1023);
    for (int i = 0; i < count; i++)
    {
        Op op{};
        int r = rnd.range(0, 99);
        if (r < 60)
        {
            op.kind = kDecision;
            op.ctx = rnd.chance(70) ? busy[rnd.range(0, 5)] : rnd.range(0, 1023);
            // The low bit of the context number is the bin that context favours, seen 85% of the
            // time. Context 7 mostly gets 1 and context 8 mostly 0, so both values of valMPS get
            // driven to skewed states.
            op.bin = rnd.chance(85) ? (op.ctx & 1) : !(op.ctx & 1);
        }
        else if (r < 85)
        {
            op.kind = kBypass;
            op.bin = rnd.range(0, 1);
        }
        else if (r < 92)
            op.kind = kTerminate0;
        else if (r < 99 || !withPcm)
        {
            op.kind = kSuffix;
            op.k = rnd.chance(50) ? 0 : 3;
            unsigned top = kSuffixMax[op.k];
            int pick = rnd.range(0, 9);
            // One pick in ten is zero and one in ten the largest value; four are small, 0 to 40,
            // and four spread over the whole range. Uniform draws alone would hardly ever hit the
            // two ends or a short code.
            op.value = pick == 0 ? 0 : pick == 1 ? top : pick < 6 ? (unsigned)rnd.range(0, 40) : (unsigned)rnd.range(0, (int)top);
        }
        else
        {
            op.kind = kPcm;
            op.raw.resize(rnd.range(1, 12));
            for (uint8_t& b : op.raw)
                b = (uint8_t)rnd.range(0, 255);
        }
        ops.push_back(op);
    }
    return ops;
}

// State bytes hold m in the upper bits and valMPS in bit 0. Bytes 0 and 1, which are m = 0, are
// left out because that is the terminating state, which adapting contexts do not enter.
void randomStates(Random& rnd, uint8_t state[1024])
{
    for (int i = 0; i < 1024; i++)
        state[i] = (uint8_t)rnd.range(2, 127); // m from 1 to 63
}

// What the library's coder wrote, and how its held-back runs ended.
struct LibResult
{
    std::vector<uint8_t> bytes;
    // The byte just before the output as it stands after coding. A carry running past the first
    // byte would change it.
    uint8_t guard_after;
    uint8_t state[1024];
    int runs_carried = 0;   // held bytes released as 0x00
    int runs_uncarried = 0; // ... as 0xFF
    int final_ff = 0;       // 0xFF bytes the flush wrote last
};

// Runs the steps through the library's coder. The buffer has one guard byte in front, then 16
// bytes per step, enough for a PCM block of up to 12 raw bytes and its flush, and 64 spare. The
// 0xA5 fill is neither 0x00 nor 0xFF, so a byte never written cannot pass for a released one.
LibResult encodeLib(const uint8_t init[1024], const std::vector<Op>& ops, uint8_t guard)
{
    std::vector<uint8_t> buf(1 + 16 * ops.size() + 64, 0xA5);
    buf[0] = guard;
    yatz_cabac cb;
    memcpy(cb.state, init, 1024);
    yatz_cabac_encode_init(&cb, buf.data() + 1, buf.data() + buf.size());
    LibResult res;
    // Counts a run of held bytes once a step has let it go: some were held before the step and
    // none are now. They then lie where cur stood before the step, as zeros if a carry passed
    // through them and as ones if not.
    auto released = [&](int held, const uint8_t* from) {
        if (held < 1 || cb.outstanding != 0)
            return;
        bool zeros = true, ones = true;
        for (int i = 0; i < held; i++)
        {
            zeros &= from[i] == 0x00;
            ones &= from[i] == 0xff;
        }
        res.runs_carried += zeros;
        res.runs_uncarried += ones;
    };
    for (const Op& op : ops)
    {
        // Both must be read before the step, which may move cur and clear outstanding.
        int held = cb.outstanding;
        uint8_t* from = cb.cur;
        switch (op.kind)
        {
        case kDecision: yatz_cabac_encode_decision_asm(&cb, op.ctx, op.bin); break;
        // The library takes a bypass bin as a mask, 0 or -1, hence the minus sign.
        case kBypass: yatz_cabac_encode_bypass_asm(&cb, -op.bin); break;
        case kTerminate0: yatz_cabac_encode_terminal_asm(&cb); break;
        case kSuffix: yatz_cabac_encode_ue_bypass(&cb, op.k, (int)op.value); break;
        // The flush codes the terminating 1 and brings the output to a byte boundary, so the
        // samples can be copied straight to cur. The restart must keep the context states, since
        // they are not loaded again here and the decoder carries its own across the block.
        case kPcm:
            yatz_cabac_encode_flush(&cb);
            memcpy(cb.cur, op.raw.data(), op.raw.size());
            cb.cur += op.raw.size();
            yatz_cabac_encode_init_core(&cb);
            break;
        }
        released(held, from);
    }
    uint8_t* before_flush = cb.cur;
    yatz_cabac_encode_flush(&cb);
    // Counts back from the end, stopping at before_flush so that 0xFF bytes written by earlier
    // steps are left out.
    for (uint8_t* p = cb.cur; p > before_flush && p[-1] == 0xff; p--)
        res.final_ff++;
    res.bytes.assign(cb.start, cb.cur);
    res.guard_after = buf[0];
    memcpy(res.state, cb.state, 1024);
    return res;
}

// Feeds the same steps to the reference encoder. Its terminate(1) followed by align() is the
// counterpart of the library's flush, both around PCM and at the end of the slice, and its
// contexts are set once, before the first step.
std::vector<uint8_t> encodeModel(const uint8_t init[1024], const std::vector<Op>& ops)
{
    auto enc = std::make_unique<cabacmodel::Encoder>();
    for (int i = 0; i < 1024; i++)
        enc->ctx[i] = cabacmodel::fromStateByte(init[i]);
    enc->init();
    for (const Op& op : ops)
        switch (op.kind)
        {
        case kDecision: enc->decision(op.ctx, op.bin); break;
        case kBypass: enc->bypass(op.bin); break;
        case kTerminate0: enc->terminate(0); break;
        case kSuffix: enc->uegSuffix(op.k, op.value); break;
        case kPcm:
            enc->terminate(1);
            enc->align();
            for (uint8_t b : op.raw)
                enc->rawByte(b);
            enc->init();
            break;
        }
    enc->terminate(1);
    enc->align();
    return enc->bytes();
}

// Decodes the slice and checks every bin, the PCM samples, the stop bit,
// the zero alignment bits and the final context states.
void decodeAndCheck(const uint8_t init[1024], const std::vector<Op>& ops, const LibResult& lib)
{
    auto dec = std::make_unique<cabacmodel::Decoder>(lib.bytes.data(), lib.bytes.size());
    for (int i = 0; i < 1024; i++)
        dec->ctx[i] = cabacmodel::fromStateByte(init[i]);
    dec->init();
    auto endOfCode = [&](const char* where) {
        ASSERT_EQ(dec->terminate(), 1) << where;
        // The last bit the decoder read is the stop bit, counted from the top of each byte. For
        // the bytes FE 80 it is bit 8: stop / 8 is 1 and the shift is 7, which picks the top bit
        // of 0x80. The seven bits after it are the alignment.
        size_t stop = dec->bitPosition() - 1;
        EXPECT_EQ((lib.bytes[stop / 8] >> (7 - stop % 8)) & 1, 1) << "stop bit, " << where;
        int n;
        EXPECT_EQ(dec->alignmentBits(&n), 0u) << n << " alignment bits, " << where;
    };
    for (size_t i = 0; i < ops.size(); i++)
    {
        const Op& op = ops[i];
        switch (op.kind)
        {
        case kDecision: ASSERT_EQ(dec->decision(op.ctx), op.bin) << "bin " << i; break;
        case kBypass: ASSERT_EQ(dec->bypass(), op.bin) << "bin " << i; break;
        case kTerminate0: ASSERT_EQ(dec->terminate(), 0) << "bin " << i; break;
        case kSuffix: ASSERT_EQ(dec->uegSuffix(op.k), op.value) << "suffix " << i << " k " << op.k; break;
        case kPcm:
            endOfCode("before PCM");
            for (uint8_t b : op.raw)
                ASSERT_EQ(dec->rawByte(), b) << "PCM " << i;
            dec->init();
            break;
        }
    }
    endOfCode("end of slice");
    // Everything must have been consumed, so a surplus byte at the end fails here even if the bins
    // decoded well.
    EXPECT_EQ(dec->bitPosition(), 8 * lib.bytes.size());
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(cabacmodel::toStateByte(dec->ctx[i]), lib.state[i]) << "context " << i;
}

// Sixty-four slices (the frame numbers 0..63 of a stream): each one is the
// standard encoder's output byte for byte, ends with the stop bit and zero
// bits, and decodes to its bins. Between them they release held-back runs
// both with and without a carry.
TEST(CabacEngine, RandomSlicesMatchTheStandardEncoderAndDecodeBack)
{
    int carried = 0, uncarried = 0;
    for (int seed = 0; seed < 64; seed++)
    {
        SCOPED_TRACE(seed);
        // The states, the steps and the guard are drawn from this one generator in a fixed order;
        // changing that order changes what every seed tests.
        Random rnd(1000 + seed);
        uint8_t init[1024];
        randomStates(rnd, init);
        std::vector<Op> ops = randomOps(rnd, rnd.range(1, 3000), true);
        uint8_t guard = (uint8_t)rnd.range(0, 255);
        LibResult lib = encodeLib(init, ops, guard);
        EXPECT_EQ(lib.guard_after, guard) << "the byte before start";
        ASSERT_EQ(lib.bytes, encodeModel(init, ops));
        decodeAndCheck(init, ops, lib);
        carried += lib.runs_carried;
        uncarried += lib.runs_uncarried;
    }
    // These check the test itself: if the random steps stopped producing either kind of release,
    // the byte comparisons would still pass without covering it.
    EXPECT_GT(carried, 0);
    EXPECT_GT(uncarried, 0);
}

TEST(CabacEngine, SlicesStartFromTheInitialContextRows)
{
    // Must come before the rows are read, as it computes yatz_cabac_contexts from the (m, n)
    // tables.
    yatz_cabac_init();
    Random rnd(7);
    for (int k = 0; k < 4; k++)
        for (int qp : {0, 26, 51})
        {
            std::vector<Op> ops = randomOps(rnd, 800, false);
            LibResult lib = encodeLib(yatz_cabac_contexts[k][qp], ops, 0);
            ASSERT_EQ(lib.bytes, encodeModel(yatz_cabac_contexts[k][qp], ops)) << k << " " << qp;
            decodeAndCheck(yatz_cabac_contexts[k][qp], ops, lib);
        }
}

// With nothing coded, low is 0 and range 510. The terminating 1 adds 508, binary 111111100, and
// the last of these nine bits goes out as the stop bit: 11111110 1, padded with zeros to FE 80.
// The guard values include 0xFF, which a stray carry would turn to zero.
TEST(CabacEngine, EmptySliceIsFE80AndKeepsTheByteBefore)
{
    for (int guard : {0x00, 0x7f, 0xfe, 0xff})
    {
        uint8_t buf[4] = {(uint8_t)guard, 0x11, 0x22, 0x33};
        yatz_cabac cb;
        yatz_cabac_encode_init(&cb, buf + 1, buf + 4);
        yatz_cabac_encode_flush(&cb);
        EXPECT_EQ(cb.cur, buf + 3);
        EXPECT_EQ(buf[0], guard);
        EXPECT_EQ(buf[1], 0xfe);
        EXPECT_EQ(buf[2], 0x80);
    }
}

// A queued byte with a carry turns the held-back 0xFF bytes into 0x00 and
// increments the byte written before them; without a carry they come out
// as 0xFF.
TEST(CabacEngine, HeldBackBytesTakeTheCarryOrStayOnes)
{
    struct Case
    {
        int carry;
        uint8_t want[4];
    } cases[] = {
        {1, {0x13, 0x00, 0x00, 0x05}},
        {0, {0x12, 0xff, 0xff, 0x05}},
    };
    for (const Case& c : cases)
    {
        uint8_t buf[8] = {0};
        yatz_cabac cb;
        yatz_cabac_encode_init(&cb, buf + 1, buf + 8);
        buf[1] = 0x12;
        cb.cur = buf + 2;
        cb.outstanding = 2;
        // One shift takes queue from -1 to 0, which sends a byte out. The same shift moves the
        // value from bit 9 to bit 10, so with the carry 0x105 comes out: 0x12 becomes 0x13, the
        // two held bytes 0x00, and 0x05 follows. That is three bytes, taking cur from buf + 2 to
        // buf + 5.
        cb.queue = -1;
        // After the 0 bypass bin the queued byte is 0x05 plus the carry bit.
        cb.low = ((c.carry << 8) | 0x05) << 9;
        yatz_cabac_encode_bypass_asm(&cb, 0);
        EXPECT_EQ(cb.cur, buf + 5);
        EXPECT_EQ(cb.outstanding, 0);
        EXPECT_EQ(std::vector<uint8_t>(buf + 1, buf + 5), std::vector<uint8_t>(c.want, c.want + 4)) << c.carry;
    }
}

// A flush whose last byte is 0xFF writes it with every held byte as 0xFF.
// Bypass bins that are nearly all 1 make such ends common.
TEST(CabacEngine, FinalByteOfOnesReleasesTheHeldBytes)
{
    int found = 0;
    for (int seed = 0; seed < 5000 && found < 3; seed++)
    {
        Random rnd(seed);
        uint8_t init[1024];
        randomStates(rnd, init);
        std::vector<Op> ops;
        int n = rnd.range(1, 64);
        for (int i = 0; i < n; i++)
            ops.push_back({kBypass, 0, rnd.chance(95), 0, 0, {}});
        LibResult lib = encodeLib(init, ops, 0);
        // At least two 0xFF bytes are needed: the final one and one or more before it that the
        // flush also wrote.
        if (lib.final_ff < 2)
            continue;
        found++;
        ASSERT_EQ(lib.bytes, encodeModel(init, ops)) << seed;
        decodeAndCheck(init, ops, lib);
    }
    // The search stops at three hits, so any other count means 5000 seeds were not enough and the
    // case went largely untested.
    EXPECT_EQ(found, 3);
}

// Renormalisation: the smallest LPS ranges shift six times; a terminating
// 0 shifts once only from range 256 or 257.
TEST(CabacEngine, RenormalisationShifts)
{
    // In state m = 1 the LPS range is 6, 7, 8 or 9 by the quarter that range lies in. From 319 it
    // is 6, and six doublings give 384; from 384 it is 8, and five give exactly 256. A terminating
    // 0 takes 2 off: 257 becomes 255 and doubles to 510, while 258 becomes 256 and stays.
    struct Case
    {
        int range;
        int terminate; // else a least probable bin in state m = 1
        int want_range;
        int want_shifts;
    } cases[] = {
        {256, 0, 6 << 6, 6}, {319, 0, 6 << 6, 6}, {320, 0, 7 << 6, 6}, {383, 0, 7 << 6, 6},
        {384, 0, 8 << 5, 5}, {510, 0, 9 << 5, 5},
        {256, 1, 508, 1}, {257, 1, 510, 1}, {258, 1, 256, 0}, {510, 1, 508, 0},
    };
    for (const Case& c : cases)
    {
        uint8_t buf[8] = {0};
        yatz_cabac cb;
        yatz_cabac_encode_init(&cb, buf + 1, buf + 8);
        cb.range = c.range;
        cb.state[5] = 2; // m = 1, valMPS 0
        if (c.terminate)
            yatz_cabac_encode_terminal_asm(&cb);
        else
            yatz_cabac_encode_decision_asm(&cb, 5, 1);
        EXPECT_EQ(cb.range, c.want_range) << c.range << " " << c.terminate;
        // The queue starts at -9 and rises by one per shift. Six shifts reach -3, still below 0,
        // so no byte goes out and the count can be read directly.
        EXPECT_EQ(cb.queue, -9 + c.want_shifts) << c.range << " " << c.terminate;
    }
}

TEST(CabacEngine, ExpGolombSuffixBins)
{
    struct Case
    {
        int k;
        int value;
        // Value 9 with k = 3: 9 is at least 8, so a 1 is coded, 1 remains and k becomes 4. A 0
        // ends the prefix and 1 follows in four bits, giving 1 0 0001.
        std::vector<int> prefix; // the first bins
    } cases[] = {
        {0, 0, {0}},
        {3, 0, {0, 0, 0, 0}},
        {0, 1, {1, 0, 0}},
        {3, 9, {1, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        std::vector<Op> ops = {{kSuffix, 0, 0, c.k, (unsigned)c.value, {}}};
        // Bypass bins use no context, so the states may be zero here.
        uint8_t init[1024] = {0};
        LibResult lib = encodeLib(init, ops, 0);
        cabacmodel::Decoder dec(lib.bytes.data(), lib.bytes.size());
        dec.init();
        for (size_t i = 0; i < c.prefix.size(); i++)
            EXPECT_EQ(dec.bypass(), c.prefix[i]) << "k " << c.k << " value " << c.value << " bin " << i;
        EXPECT_EQ(dec.terminate(), 1) << "k " << c.k << " value " << c.value;
    }
    // Chunked coding equals single bypass bins, up to the largest values.
    for (int k : {0, 3})
        for (unsigned v : {0u, 1u, 7u, 8u, 255u, 256u, 4095u, kSuffixMax[k] - 1, kSuffixMax[k]})
        {
            uint8_t buf[2][64] = {};
            yatz_cabac a, b;
            yatz_cabac_encode_init(&a, buf[0] + 1, buf[0] + 64);
            yatz_cabac_encode_init(&b, buf[1] + 1, buf[1] + 64);
            yatz_cabac_encode_ue_bypass(&a, k, (int)v);
            // The standard's bin string through the library's single-bin coder.
            unsigned w = v;
            int kk = k;
            // Each 1 takes 2^kk off and widens the remainder by a bit. For k = 0 and value 7 the
            // steps leave 6, 4 and 0 with kk at 3, so the bins are 111, 0, 000.
            while (w >= (1u << kk))
            {
                yatz_cabac_encode_bypass_asm(&b, -1);
                w -= 1u << kk++;
            }
            yatz_cabac_encode_bypass_asm(&b, 0);
            while (kk--)
                yatz_cabac_encode_bypass_asm(&b, -(int)((w >> kk) & 1));
            // Compared before the flush, which alters both. Equal registers show the two coders
            // would also go on alike, which equal bytes alone would not.
            EXPECT_EQ(a.low, b.low) << k << " " << v;
            EXPECT_EQ(a.queue, b.queue) << k << " " << v;
            yatz_cabac_encode_flush(&a);
            yatz_cabac_encode_flush(&b);
            EXPECT_EQ(std::vector<uint8_t>(a.start, a.cur), std::vector<uint8_t>(b.start, b.cur)) << k << " " << v;
        }
}

TEST(CabacTables, RangeAndTransitionsAreTheStandardTables)
{
    for (int m = 0; m < 64; m++)
        for (int q = 0; q < 4; q++)
            EXPECT_EQ(yatz_cabac_range_lps[m][q], cabacmodel::rangeTabLPS[63 - m][q]) << m << " " << q;
    EXPECT_EQ(yatz_cabac_transition[0][0], 0);
    EXPECT_EQ(yatz_cabac_transition[0][1], 0);
    for (int s = 2; s < 128; s++)
        for (int b = 0; b < 2; b++)
        {
            Context c = cabacmodel::fromStateByte((uint8_t)s);
            cabacmodel::adapt(c, b);
            EXPECT_EQ(yatz_cabac_transition[s][b], cabacmodel::toStateByte(c)) << s << " " << b;
            EXPECT_GE(yatz_cabac_transition[s][b], 2) << "no way into the terminating state";
        }
    // The table has one entry per eight ranges, so 6 and 7 share entry 0 and need the same shift
    // of 6, giving 384 and 448. Starting at 6 matters: it is the smallest LPS range of an adapting
    // state, and 3 << 6 would be just 192. The second check shows no shift is larger than needed.
    for (int r = 6; r < 512; r++)
    {
        int shift = yatz_cabac_renorm_shift[r >> 3];
        EXPECT_GE(r << shift, 256) << r;
        if (shift)
        {
            EXPECT_LT(r << (shift - 1), 256) << r;
        }
    }
}

TEST(CabacTables, EntropyIsTheBinCost)
{
    for (int s = 0; s < 128; s++)
    {
        int m = s >> 1;
        // The probability of the least probable bin falls geometrically from 0.5 at m = 63 to
        // 0.01875 at m = 0. Costs are in 1/256 bit, so even odds cost 256. Bit 0 of the index is
        // not valMPS here: it says whether the bin is the least probable one.
        double p = 0.5 * std::pow(0.01875 / 0.5, (63 - m) / 63.0);
        double cost = -256 * std::log2(s & 1 ? p : 1 - p);
        // For index 123 the formula gives about 294.497, which rounds to 294, but the table holds
        // 295, so that entry is pinned by hand.
        int want = s == 123 ? 295 : (int)std::floor(cost + 0.5);
        EXPECT_EQ(yatz_cabac_entropy[s], want) << s;
    }
    // Fixed numbers that do not depend on the formula above, so a mistake in the formula cannot
    // hide one in the table.
    const int telling[][2] = {{0, 7}, {1, 1469}, {2, 7}, {3, 1449}, {40, 20}, {41, 1084}, {80, 60},
                              {81, 699}, {120, 206}, {121, 314}, {123, 295}, {124, 238}, {125, 275},
                              {126, 256}, {127, 256}};
    for (const auto& t : telling)
        EXPECT_EQ(yatz_cabac_entropy[t[0]], t[1]) << t[0];
}

TEST(CabacTables, ContextRowsFollowTheInitialisationFormula)
{
    // Ties the table's size to the bit depth: 52 rows at 8 bits, which is 212992 bytes, and 64
    // rows otherwise.
    static_assert(sizeof(yatz_cabac_contexts) == 4 * (YATZ_BIT_DEPTH == 8 ? 52 : 64) * 1024,
                  "one QP row per coded QP");
    yatz_cabac_init();
    for (int k = 0; k < 4; k++)
    {
        const int8_t(*mn)[2] = k ? yatz_cabac_context_init_PB[k - 1] : yatz_cabac_context_init_I;
        for (int qp = 0; qp < YATZ_QP_COUNT; qp++)
            for (int i = 0; i < 1024; i++)
            {
                Context c = cabacmodel::initContext(mn[i][0], mn[i][1], qp);
                ASSERT_EQ(yatz_cabac_contexts[k][qp][i], cabacmodel::toStateByte(c))
                    << "set " << k << " qp " << qp << " ctxIdx " << i;
            }
    }
    // (m, n) values from the standard's tables, the first context of
    // several of them, per set (I, then cabac_init_idc 0, 1, 2).
    struct Spot
    {
        int ctx;
        int mn[4][2];
    } spots[] = {
        {0, {{20, -15}, {20, -15}, {20, -15}, {20, -15}}},
        {11, {{0, 0}, {23, 33}, {22, 25}, {29, 16}}},
        {24, {{0, 0}, {18, 64}, {26, 34}, {20, 40}}},
        {40, {{0, 0}, {-3, 69}, {-2, 69}, {-11, 89}}},
        {54, {{0, 0}, {-7, 67}, {-1, 66}, {3, 55}}},
        {60, {{0, 41}, {0, 41}, {0, 41}, {0, 41}}},
        {70, {{0, 11}, {0, 45}, {13, 15}, {7, 34}}},
        {105, {{-7, 93}, {-2, 85}, {-13, 103}, {-4, 86}}},
        {166, {{24, 0}, {11, 28}, {4, 45}, {4, 39}}},
        {227, {{-3, 71}, {-6, 76}, {-23, 112}, {-24, 115}}},
        {276, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {277, {{-6, 93}, {-13, 106}, {-21, 126}, {-22, 127}}},
        {338, {{15, 6}, {14, 11}, {19, -6}, {17, -13}}},
        {399, {{31, 21}, {12, 40}, {25, 32}, {21, 33}}},
        {402, {{-17, 120}, {-4, 79}, {-5, 85}, {-3, 78}}},
        {460, {{-17, 123}, {-7, 92}, {0, 80}, {11, 80}}},
        {1012, {{-3, 70}, {-3, 74}, {-2, 73}, {-5, 79}}},
        {1023, {{-30, 127}, {-23, 126}, {-31, 127}, {-30, 127}}},
    };
    for (const Spot& s : spots)
        for (int k = 0; k < 4; k++)
        {
            const int8_t* got = k ? yatz_cabac_context_init_PB[k - 1][s.ctx] : yatz_cabac_context_init_I[s.ctx];
            EXPECT_EQ(got[0], s.mn[k][0]) << "ctxIdx " << s.ctx << " set " << k;
            EXPECT_EQ(got[1], s.mn[k][1]) << "ctxIdx " << s.ctx << " set " << k;
        }
    for (int i = 11; i < 60; i++)
        EXPECT_TRUE(yatz_cabac_context_init_I[i][0] == 0 && yatz_cabac_context_init_I[i][1] == 0) << i;
}

// A slice loads 460 contexts, or all 1024 when the stream is 4:4:4, from
// the row of its slice kind, cabac_init_idc and QP.
TEST(CabacTables, SliceLoadsItsRow)
{
    yatz_cabac_init();
    auto h = std::make_unique<yatz_encoder>();
    struct Case
    {
        int chroma_format_idc;
        int slice_type;
        int idc;
        int qp;
        int k;
        int count;
    } cases[] = {
        {1, YATZ_SLICE_TYPE_I, 2, 0, 0, 460},   {1, YATZ_SLICE_TYPE_P, 0, 51, 1, 460},
        {2, YATZ_SLICE_TYPE_B, 1, 30, 2, 460},  {3, YATZ_SLICE_TYPE_B, 2, 22, 3, 1024},
        {3, YATZ_SLICE_TYPE_I, 0, 51, 0, 1024}, {0, YATZ_SLICE_TYPE_P, 2, 17, 3, 460},
    };
    for (const Case& c : cases)
    {
        h->sps->chroma_format_idc = c.chroma_format_idc;
        yatz_cabac cb;
        // State bytes go no higher than 127, so 0xEE cannot be a loaded one. Past the expected
        // count it must survive, which shows the load stops at 460 unless the format is 3.
        memset(cb.state, 0xEE, sizeof(cb.state));
        yatz_cabac_context_init(h.get(), &cb, c.slice_type, c.qp, c.idc);
        for (int i = 0; i < 1024; i++)
            ASSERT_EQ(cb.state[i], i < c.count ? yatz_cabac_contexts[c.k][c.qp][i] : 0xEE)
                << "ctxIdx " << i << " format " << c.chroma_format_idc;
    }
}

} // namespace
