/*
 * Checks the bit-level writers by reading their output back: random and hand-picked writes go into
 * a Bitstream, and a BitReader or fixed byte values confirm what was packed. Bits that do not fill
 * a byte wait in partialByte, so a test that looks at whole bytes aligns first or appends that
 * byte itself. WriterUnderTest puts the Exp-Golomb writers on a Bitstream to decode the codes, or
 * on a BitCounter to measure their lengths.
 */
#include "zorv/encoder/bitstream.h"
#include "tests/zorv/entropy_testutil.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace zorv;
using entropy_test::BitReader;

namespace {

std::vector<uint8_t> bytesOf(const Bitstream& bs)
{
    return std::vector<uint8_t>(bs.buffer, bs.buffer + bs.byteCount);
}

// Appends the low n bits of v, most significant first, one bit at a time.
void appendBits(std::vector<int>& bits, uint32_t v, uint32_t n)
{
    // The condition tests i before decrementing it, so n of 0 appends nothing and n of 32 shifts
    // by 31 down to 0.
    for (uint32_t i = n; i-- > 0;)
        bits.push_back((v >> i) & 1);
}

class WriterUnderTest : public SyntaxElementWriter
{
public:
    explicit WriterUnderTest(BitInterface* target) { bitTarget = target; }
};

} // namespace

TEST(Bitstream, RandomWritesPackMsbFirstAndIgnoreBitsAboveTheField)
{
    std::mt19937 rng(7);
    Bitstream bs;
    std::vector<int> expected;

    for (int i = 0; i < 5000; i++)
    {
        // Widths run from 0 to 32 inclusive, so empty and full-word writes both turn up at
        // changing bit offsets.
        uint32_t numBits = rng() % 33;
        uint32_t value = rng(); // carries garbage above numBits on purpose
        bs.write(value, numBits);
        appendBits(expected, value, numBits);
    }
    ASSERT_EQ(bs.getNumberOfWrittenBits(), expected.size());

    std::vector<uint8_t> bytes = bytesOf(bs);
    bytes.push_back(bs.partialByte);
    BitReader reader(bytes);
    for (size_t i = 0; i < expected.size(); i++)
        ASSERT_EQ((int)reader.readBit(), expected[i]) << "bit " << i;
    for (uint32_t i = bs.partialBitCount; i < 8; i++)
        ASSERT_EQ(reader.readBit(), 0u) << "bits beyond the pending ones stay clear";
}

TEST(Bitstream, WidePendingWriteEmitsFourBytes)
{
    Bitstream bs;
    // 7 + 32 bits make 39: four bytes and 7 pending bits. The first byte is 1010101 plus a one,
    // 0xAB; the last 7 ones sit at the top of partialByte, giving 0xFE.
    bs.write(0x55, 7); // 1010101
    bs.write(0xFFFFFFFF, 32);
    ASSERT_EQ(bs.byteCount, 4u);
    EXPECT_EQ(bs.partialBitCount, 7u);
    EXPECT_EQ(bs.buffer[0], 0xABu);
    EXPECT_EQ(bs.buffer[1], 0xFFu);
    EXPECT_EQ(bs.buffer[3], 0xFFu);
    EXPECT_EQ(bs.partialByte, 0xFEu);

    uint32_t before = bs.getNumberOfWrittenBits();
    bs.write(0xFFFFFFFF, 0);
    EXPECT_EQ(bs.getNumberOfWrittenBits(), before);
    EXPECT_EQ(bs.partialByte, 0xFEu);
}

TEST(Bitstream, AlignmentAndTrailingBits)
{
    Bitstream bs;
    bs.writeAlignOne();
    bs.writeAlignZero();
    EXPECT_EQ(bs.getNumberOfWrittenBits(), 0u);
    // Even on an aligned stream this adds a one and seven zeros, a whole 0x80 byte, while the two
    // align calls above add nothing.
    bs.writeByteAlignment();
    ASSERT_EQ(bs.byteCount, 1u);
    EXPECT_EQ(bs.buffer[0], 0x80u);

    bs.write(0x5, 3); // 101
    bs.writeAlignOne();
    ASSERT_EQ(bs.byteCount, 2u);
    EXPECT_EQ(bs.buffer[1], 0xBFu);

    bs.write(0x1, 2); // 01
    bs.writeByteAlignment();
    ASSERT_EQ(bs.byteCount, 3u);
    EXPECT_EQ(bs.buffer[2], 0x60u);
    EXPECT_EQ(bs.getNumberOfWrittenBits() % 8, 0u);
}

TEST(Bitstream, GrowsByDoublingAndKeepsItsBufferOnReset)
{
    Bitstream bs;
    for (uint32_t i = 0; i < 1001; i++)
        bs.writeByte(i * 7);
    EXPECT_EQ(bs.byteCapacity, 2000u);
    ASSERT_EQ(bs.byteCount, 1001u);
    for (uint32_t i = 0; i < 1001; i++)
        ASSERT_EQ(bs.buffer[i], (uint8_t)(i * 7));
    EXPECT_FALSE(bs.allocFailed);

    // 1500 bytes are more than the first pass wrote but fit in 2000, so the pointer must not move
    // across reset and refill.
    uint8_t* grown = bs.buffer;
    bs.resetBits();
    EXPECT_EQ(bs.getNumberOfWrittenBits(), 0u);
    for (uint32_t i = 0; i < 1500; i++)
        bs.writeByte(0xA5);
    EXPECT_EQ(bs.buffer, grown);
    EXPECT_EQ(bs.byteCapacity, 2000u);
}

TEST(Bitstream, ExpGolombCodesDecode)
{
    // 0xFFFFFFFE is the top value: the code is built from v + 1, which would wrap to 0 for
    // 0xFFFFFFFF. The signed value -0x7FFFFFFF maps to that same top number.
    const uint32_t unsignedValues[] = { 0, 1, 2, 3, 4, 7, 8, 255, 256, 65535, 1u << 20, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE };
    const int32_t signedValues[] = { 0, 1, -1, 2, -2, 26, -26, 1000, -1000, 0x7FFFFFFF, -0x7FFFFFFF };

    Bitstream bs;
    WriterUnderTest w(&bs);
    for (uint32_t v : unsignedValues)
        w.writeUvlc(v);
    for (int32_t v : signedValues)
        w.writeSvlc(v);
    bs.writeByteAlignment();

    std::vector<uint8_t> bytes = bytesOf(bs);
    BitReader reader(bytes);
    for (uint32_t v : unsignedValues)
        EXPECT_EQ(reader.readUe(), v);
    for (int32_t v : signedValues)
    {
        uint32_t k = reader.readUe();
        // Odd code numbers are positive, even ones zero or negative: 51 gives 26, 52 gives -26.
        int64_t decoded = (k & 1) ? (int64_t)(k + 1) / 2 : -(int64_t)(k / 2);
        EXPECT_EQ(decoded, v);
    }
}

TEST(Bitstream, ExpGolombCodeLengths)
{
    struct Case
    {
        uint32_t value;
        // A code takes 2 * floor(log2(v + 1)) + 1 bits: for 52, log2 of 53 rounds down to 5, hence
        // 11.
        uint32_t bits;
    } cases[] = { { 0, 1 }, { 1, 3 }, { 2, 3 }, { 3, 5 }, { 52, 11 }, { 0xFFFFFFFE, 63 } };

    for (const Case& c : cases)
    {
        BitCounter counter;
        WriterUnderTest w(&counter);
        w.writeUvlc(c.value);
        EXPECT_EQ(counter.getNumberOfWrittenBits(), c.bits) << c.value;
    }

    // se(v) -26 is ue(v) 52.
    Bitstream a, b;
    WriterUnderTest wa(&a), wb(&b);
    wa.writeSvlc(-26);
    wb.writeUvlc(52);
    a.writeByteAlignment();
    b.writeByteAlignment();
    EXPECT_EQ(bytesOf(a), bytesOf(b));
}

TEST(BitCounter, CountsWritesButNotAlignment)
{
    BitCounter counter;
    counter.write(0x1F, 5);
    counter.writeByte(0xFF);
    counter.writeAlignOne();
    counter.writeAlignZero();
    EXPECT_EQ(counter.getNumberOfWrittenBits(), 13u);
    counter.resetBits();
    EXPECT_EQ(counter.getNumberOfWrittenBits(), 0u);
}
