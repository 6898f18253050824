// The bit writer: Exp-Golomb and fixed codes, alignment, flushing and
// resynchronising, unaligned starts, and the size rules against the codes
// actually written.
#include "yatz/common/bitstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks a bit writer by comparing what it puts in memory with bit strings worked out
// independently. Writer pairs a guard-filled buffer with a live writer, and its bits() turns the
// output into text without ending the write. expGolomb() supplies the reference codes that the
// written bits and the size functions are held to. Later tests read the buffer and cursor
// directly, because flushing, resynchronising and unaligned starts are about exact bytes.
struct Writer
{
    alignas(16) uint8_t buf[256];
    yatz_bit_writer s;

    Writer(int offset = 0)
    {
        memset(buf, 0xAA, sizeof(buf));
        bs_start(&s, buf + offset, (int)sizeof(buf) - offset);
    }

    // The bits written so far as '0'/'1', from the writer's start.
    std::string bits()
    {
        // Flushing a copy pushes pending bits into the shared buffer while the live writer keeps
        // its own cursor and pending word, so a test can go on writing afterwards.
        yatz_bit_writer copy = s;
        // Taken before the flush, which pads to a whole byte: after 12 bits the string must have
        // 12 characters, not 16.
        int n = bs_bit_pos(&copy);
        bs_flush(&copy);
        std::string out;
        for (int i = 0; i < n; i++)
            out += (s.start[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        return out;
    }
};

// The Exp-Golomb code of H.264 clause 9.1, built bit by bit.
std::string expGolomb(unsigned v)
{
    // The code is len zeros followed by v + 1 in len + 1 bits. For v = 4, m = 5 and len = 2,
    // giving "00101". The largest unsigned value would wrap m to 0.
    unsigned m = v + 1;
    int len = 0;
    while ((m >> len) > 1)
        len++;
    std::string out(len, '0');
    for (int i = len; i >= 0; i--)
        out += (m >> i) & 1 ? '1' : '0';
    return out;
}

TEST(BitWriter, ExpGolombEdgeCodes)
{
    Writer w;
    bs_write_ue(&w.s, 0);
    EXPECT_EQ(w.bits(), "1");

    // 254 + 1 still fits in 8 bits, so the code has 7 + 8 = 15 bits; 255 needs a ninth bit and
    // takes 17, written here with the long form.
    Writer w254;
    bs_write_ue(&w254.s, 254);
    EXPECT_EQ(w254.bits().size(), 15u);
    EXPECT_EQ(w254.bits(), expGolomb(254));

    Writer w255;
    bs_write_ue_long(&w255.s, 255);
    EXPECT_EQ(w255.bits(), "00000000" "100000000");
}

TEST(BitWriter, SignedAndTruncatedCodes)
{
    const struct
    {
        // Positive values map to 2v - 1 and the others to -2v before the unsigned code, so -2
        // becomes 4, "00101".
        int value;
        const char* bits;
    } se[] = { { 0, "1" }, { 1, "010" }, { -1, "011" }, { 2, "00100" }, { -2, "00101" } };
    for (const auto& c : se)
    {
        Writer w;
        bs_write_se(&w.s, c.value);
        EXPECT_EQ(w.bits(), c.bits) << "se(" << c.value << ")";
        EXPECT_EQ(bs_se_size(c.value), (int)strlen(c.bits));
    }
    // With a maximum of 1 the code is one inverted bit; above that it is the plain unsigned code,
    // so 2 gives "011".
    Writer t0, t1, t3;
    bs_write_te(&t0.s, 1, 0);
    bs_write_te(&t1.s, 1, 1);
    bs_write_te(&t3.s, 3, 2);
    EXPECT_EQ(t0.bits(), "1");
    EXPECT_EQ(t1.bits(), "0");
    EXPECT_EQ(t3.bits(), "011");
    EXPECT_EQ(bs_te_size(1, 1), 1);
    EXPECT_EQ(bs_te_size(3, 2), 3);
}

TEST(BitWriter, SizesEqualWrittenLengths)
{
    for (int v = 0; v < 65535; v++)
    {
        Writer w;
        bs_write_ue_long(&w.s, v);
        ASSERT_EQ(bs_bit_pos(&w.s), bs_ue_size(v)) << "ue(" << v << ")";
        ASSERT_EQ((int)expGolomb((unsigned)v).size(), bs_ue_size(v));
        if (v < 255)
        {
            Writer shortForm;
            bs_write_ue(&shortForm.s, v);
            ASSERT_EQ(shortForm.bits(), w.bits()) << "ue(" << v << ")";
        }
    }
    // The range spans 65534 = 7 * 9362, so the step of 7 lands on both end values.
    for (int v = -32767; v <= 32767; v += 7)
    {
        Writer w;
        bs_write_se(&w.s, v);
        ASSERT_EQ(bs_bit_pos(&w.s), bs_se_size(v)) << "se(" << v << ")";
    }
}

TEST(BitWriter, LongCodesAndWordBoundaries)
{
    // Fields crossing the 32-bit words land in order.
    Writer w;
    std::string expect;
    for (int i = 0; i < 20; i++)
    {
        bs_write_bits(&w.s, 3, (unsigned)i & 7);
        expect += std::string(1, '0' + ((i >> 2) & 1)) + std::string(1, '0' + ((i >> 1) & 1)) + std::string(1, '0' + (i & 1));
        bs_write_ue_long(&w.s, 1000 * i);
        expect += expGolomb(1000u * i);
        bs_write_u32(&w.s, 0x80000001u);
        expect += "1" + std::string(30, '0') + "1";
    }
    // The longest code here: 30 zeros and 31 ones, 61 bits, more than one 32-bit word can hold.
    bs_write_ue_long(&w.s, 0x7ffffffe);
    expect += expGolomb(0x7ffffffe);
    EXPECT_EQ(w.bits(), expect);
}

TEST(BitWriter, AlignmentOnAndOffByteBoundary)
{
    Writer on;
    bs_write_bits(&on.s, 8, 0x5a);
    // Already on a byte boundary, so this adds nothing, whereas the trailing bits below still add
    // a whole byte, 0x80.
    bs_align_stop(&on.s);
    EXPECT_EQ(bs_bit_pos(&on.s), 8);
    bs_trailing_bits(&on.s);
    EXPECT_EQ(on.bits(), "01011010" "10000000");

    Writer off;
    bs_write_bits(&off.s, 3, 5);
    bs_align_stop(&off.s);
    EXPECT_EQ(off.bits(), "10110000");
    Writer trail;
    bs_write_bits(&trail.s, 3, 5);
    bs_trailing_bits(&trail.s);
    EXPECT_EQ(trail.bits(), "10110000");
    Writer ones;
    bs_write_bits(&ones.s, 3, 0);
    bs_align_ones(&ones.s);
    EXPECT_EQ(ones.bits(), "00011111");
}

TEST(BitWriter, FlushAfterTwelveBitsThenResync)
{
    Writer w;
    bs_write_bits(&w.s, 12, 0xABC);
    bs_flush(&w.s);
    EXPECT_EQ(w.s.cursor - w.s.start, 2);
    EXPECT_EQ(w.buf[0], 0xAB);
    EXPECT_EQ(w.buf[1], 0xC0);
    EXPECT_EQ(w.s.bits_left, 32);

    // Three whole bytes and a resync: the bytes already written stay.
    Writer r;
    bs_write_bits(&r.s, 24, 0x123456);
    bs_flush(&r.s);
    bs_resync(&r.s);
    EXPECT_EQ(bs_bit_pos(&r.s), 24);
    // Starting at bit 24, 0x78 completes the first 32-bit word and 0x9A opens the next.
    bs_write_bits(&r.s, 16, 0x789A);
    bs_flush(&r.s);
    const uint8_t expect[] = { 0x12, 0x34, 0x56, 0x78, 0x9A };
    EXPECT_EQ(memcmp(r.buf, expect, 5), 0);
    EXPECT_EQ(r.s.cursor - r.s.start, 5);
}

TEST(BitWriter, StartOnUnalignedAddressKeepsEarlierBytes)
{
    for (int offset = 1; offset < 4; offset++)
    {
        Writer w(offset);
        // The position includes the bytes between the aligned address and the start.
        EXPECT_EQ(bs_bit_pos(&w.s), 8 * offset);
        bs_write_bits(&w.s, 16, 0x1234);
        bs_write_bits(&w.s, 20, 0xFEDCB);
        bs_flush(&w.s);
        for (int i = 0; i < offset; i++)
            EXPECT_EQ(w.buf[i], 0xAA) << "byte " << i << " at offset " << offset;
        // 16 + 20 = 36 bits, so the fifth byte holds the last nibble, B, and four zero bits.
        const uint8_t expect[] = { 0x12, 0x34, 0xFE, 0xDC, 0xB0 };
        EXPECT_EQ(memcmp(w.buf + offset, expect, 5), 0) << "offset " << offset;
        EXPECT_EQ(w.s.cursor, w.buf + offset + 5);
    }
}

TEST(BitWriter, SizeTable)
{
    // Entry 0 has no logarithm and is checked apart. Entry x is the code length for value x - 1: x
    // = 5 gives 2 * 2 + 1 = 5 bits.
    EXPECT_EQ(yatz_ue_size_tab[0], 1);
    for (int x = 1; x < 256; x++)
    {
        int log2 = 0;
        while ((x >> (log2 + 1)) > 0)
            log2++;
        ASSERT_EQ(yatz_ue_size_tab[x], 2 * log2 + 1) << x;
    }
}

} // namespace
