/*
 * Runs payload bytes through NALList and compares the units that come out byte by byte, together
 * with their sizes and the occupancy and capacity of the shared buffer. Each test loads one or
 * more Bitstreams, calls serialize, which appends one unit to the list, and then copies the unit
 * out to compare it. Substreams take two steps: serializeSubstreams joins them, and the next
 * serialize call puts them behind its own payload and uses them up. The position in the list
 * matters, because the first slice unit has a four-byte start code and later ones have three
 * bytes.
 */
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/nal.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace zorv;

namespace {

typedef std::vector<uint8_t> Bytes;

// Resets the stream first, so one Bitstream can be loaded again for the next unit; the size checks
// over many reloads count on nothing being left from the previous payload.
void load(Bitstream& bs, const Bytes& payload)
{
    bs.resetBits();
    for (uint8_t b : payload)
        bs.writeByte(b);
}

// Returns a copy, so the bytes stay usable after a later serialize call moves the list's buffer.
Bytes unitBytes(const NALList& list, uint32_t i)
{
    const zorv_nal& nal = list.nalUnits[i];
    return Bytes(nal.payload, nal.payload + nal.size);
}

// The unit after its start code (or length) and two header bytes.
Bytes body(const NALList& list, uint32_t i, uint32_t prefix)
{
    Bytes unit = unitBytes(list, i);
    // The unit must hold at least prefix + 2 bytes, or the start iterator would lie beyond the
    // end.
    return Bytes(unit.begin() + prefix + 2, unit.end());
}

// What a decoder recovers: every 03 that follows two zero bytes is dropped.
Bytes unescape(const Bytes& in)
{
    Bytes out;
    int zeros = 0;
    for (uint8_t b : in)
    {
        // Zeros are counted in the output and restart after a dropped byte: 00 00 03 00 00 03
        // gives four zeros. In 80 00 03 only one zero comes before the 03, so the 03 is kept.
        if (zeros >= 2 && b == 0x03)
        {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b ? 0 : zeros + 1;
    }
    return out;
}

} // namespace

TEST(NAL, EmulationPreventionCases)
{
    // A 03 goes in where two zeros would be followed by a byte of 03 or less, and after a payload
    // that ends in zero. A payload's own 03 after two zeros needs this too, or a decoder would
    // drop it as an escape; 04 does not.
    struct Case
    {
        Bytes payload;
        Bytes escaped;
    } cases[] = {
        { { 0x00, 0x00, 0x01 }, { 0x00, 0x00, 0x03, 0x01 } },
        { { 0x00, 0x00, 0x00, 0x00 }, { 0x00, 0x00, 0x03, 0x00, 0x00, 0x03 } },
        { { 0x00, 0x00, 0x04 }, { 0x00, 0x00, 0x04 } },
        { { 0x11, 0x00, 0x00, 0x02 }, { 0x11, 0x00, 0x00, 0x03, 0x02 } },
        { { 0x00, 0x00, 0x03, 0x00, 0x00, 0x80 }, { 0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x80 } },
        { { 0x80, 0x00 }, { 0x80, 0x00, 0x03 } },
        { { 0x00 }, { 0x00, 0x03 } },
        { {}, {} },
    };

    for (const Case& c : cases)
    {
        // A new list per case keeps the unit first, which is why body can skip a fixed four-byte
        // start code.
        NALList list;
        Bitstream bs;
        load(bs, c.payload);
        list.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
        ASSERT_EQ(list.numNal, 1u);
        EXPECT_EQ(body(list, 0, 4), c.escaped);
        EXPECT_LE(list.auOccupancy, list.auCapacity);
    }
}

TEST(NAL, RandomPayloadsRoundTripAndFitTheirBuffer)
{
    // The fixed seed gives the same payloads on each run, so a failing iteration can be repeated.
    std::mt19937 rng(3);
    for (int iter = 0; iter < 300; iter++)
    {
        size_t n = rng() % 64;
        Bytes payload(n);
        // About two thirds of the bytes are set to zero outright and the rest lie in 0 to 4, which
        // gives many zero runs and covers both sides of the limit at 03.
        for (uint8_t& b : payload)
            b = rng() % 3 ? 0 : rng() % 5;
        if (iter % 10 == 0)
            payload.assign(n | 1, 0); // odd all-zero payloads reach the largest expansion

        NALList list;
        Bitstream bs;
        load(bs, payload);
        list.serialize(NAL_UNIT_PREFIX_SEI, bs);

        Bytes escaped = body(list, 0, 4);
        ASSERT_LE(list.auOccupancy, list.auCapacity);
        ASSERT_TRUE(escaped.empty() || escaped.back() != 0x00);
        // After two zeros only 03 or more may follow; 00, 01 or 02 there would mean a missing
        // escape.
        for (size_t i = 2; i < escaped.size(); i++)
            ASSERT_FALSE(escaped[i - 2] == 0 && escaped[i - 1] == 0 && escaped[i] <= 2) << "at " << i;

        Bytes recovered = unescape(escaped);
        // 80 00 is written as 80 00 03, and unescape keeps that 03 after a single zero, so the
        // result is one byte too long. After an even run such as 00 00 03 it is dropped and the
        // sizes already agree.
        if (!payload.empty() && payload.back() == 0 && recovered.size() == payload.size() + 1)
        {
            EXPECT_EQ(recovered.back(), 0x03); // the appended byte after a lone final 00
            recovered.pop_back();
        }
        EXPECT_EQ(recovered, payload);
    }
}

TEST(NAL, OddZeroPayloadNeedsEveryByteOfItsBuffer)
{
    NALList list;
    Bitstream bs;
    // With nine zeros the escapes fall before the third, fifth, seventh and ninth byte. The ninth
    // zero then stands alone at the end and draws the trailing 03.
    load(bs, Bytes(9, 0x00));
    list.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
    // 4 + 2 header + 9 payload + 4 escapes + trailing 03
    EXPECT_EQ(list.nalUnits[0].size, 20u);
    // Capacity equals size here, so a size estimate one byte smaller would no longer hold this
    // unit.
    EXPECT_EQ(list.auCapacity, 20u);
}

TEST(NAL, StartCodesAndHeaders)
{
    NALList list;
    Bitstream bs;
    // Loaded once for all seven units, so serialize has to leave the stream's content as it found
    // it.
    load(bs, { 0x80 });

    list.serialize(NAL_UNIT_ACCESS_UNIT_DELIMITER, bs);
    list.serialize(NAL_UNIT_VPS, bs);
    list.serialize(NAL_UNIT_SPS, bs);
    list.serialize(NAL_UNIT_PPS, bs);
    list.serialize(NAL_UNIT_PREFIX_SEI, bs);
    list.serialize(NAL_UNIT_CODED_SLICE_TSA_N, bs);
    list.serialize(NAL_UNIT_CODED_SLICE_IDR_W_RADL, bs);
    ASSERT_EQ(list.numNal, 7u);

    // The first header byte is the type shifted left by one. The second is 1 except for the TSA_N
    // unit, where it is 2. The SEI shows that not every non-slice unit gets the long start code.
    const Bytes expected[] = {
        { 0x00, 0x00, 0x00, 0x01, 35 << 1, 0x01, 0x80 },
        { 0x00, 0x00, 0x00, 0x01, 32 << 1, 0x01, 0x80 },
        { 0x00, 0x00, 0x00, 0x01, 33 << 1, 0x01, 0x80 },
        { 0x00, 0x00, 0x00, 0x01, 34 << 1, 0x01, 0x80 },
        { 0x00, 0x00, 0x01, 39 << 1, 0x01, 0x80 },
        { 0x00, 0x00, 0x01, 2 << 1, 0x02, 0x80 },
        { 0x00, 0x00, 0x01, 19 << 1, 0x01, 0x80 },
    };
    uint32_t total = 0;
    for (uint32_t i = 0; i < 7; i++)
    {
        EXPECT_EQ(unitBytes(list, i), expected[i]) << "unit " << i;
        EXPECT_EQ(list.nalUnits[i].payload, list.auBuffer + total) << "units lie back to back";
        total += list.nalUnits[i].size;
    }
    EXPECT_EQ(list.nalUnits[5].type, 2u);
    EXPECT_EQ(list.auOccupancy, total);
}

TEST(NAL, LengthPrefixesReplaceStartCodes)
{
    NALList list;
    list.annexB = false;
    Bitstream bs;
    load(bs, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
    list.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
    list.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);

    for (uint32_t i = 0; i < 2; i++)
    {
        // 4 length bytes + 2 header + 10 payload = 16. The length field says 0x0C = 12 because it
        // leaves out its own four bytes. The second unit has the same size, as length prefixes
        // don't shrink after the first unit.
        ASSERT_EQ(list.nalUnits[i].size, 16u);
        Bytes unit = unitBytes(list, i);
        EXPECT_EQ(Bytes(unit.begin(), unit.begin() + 6), Bytes({ 0x00, 0x00, 0x00, 0x0C, 1 << 1, 0x01 }));
    }
}

TEST(NAL, SubstreamsConcatenateEscapedBehindTheSliceHeader)
{
    NALList list;
    Bitstream streams[2];
    load(streams[0], { 0x00, 0x00 });
    load(streams[1], { 0x01, 0x00 });
    // The 99 must be overwritten, which shows that the size was really stored.
    uint32_t sizes[1] = { 99 };
    EXPECT_EQ(list.serializeSubstreams(sizes, 2, streams), 2u);
    EXPECT_EQ(sizes[0], 2u);
    // The zero run carries over the boundary: 00 00 | 03 01 00. The escape belongs to the second
    // stream, so the first still reports 2 while the total is 5.
    EXPECT_EQ(list.substreamOccupancy, 5u);

    Bitstream header;
    load(header, { 0xAB, 0x80 });
    list.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, header);
    // The final 03 is not among the five joined bytes; serialize adds it because the finished unit
    // would end in zero.
    EXPECT_EQ(body(list, 0, 4), Bytes({ 0xAB, 0x80, 0x00, 0x00, 0x03, 0x01, 0x00, 0x03 }));
    EXPECT_EQ(list.substreamOccupancy, 0u);

    // Only the first unit after a concatenation carries it.
    list.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, header);
    EXPECT_EQ(body(list, 1, 3), Bytes({ 0xAB, 0x80 }));
}

TEST(NAL, SubstreamSizesAreEscapedSizesOfAllButTheLast)
{
    NALList list;
    Bitstream streams[4];
    load(streams[0], { 0x12, 0x00, 0x00, 0x00, 0x80 }); // one escape: 6
    load(streams[1], { 0x34, 0x80 });                   // 2
    load(streams[2], { 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x80 }); // two escapes: 9
    load(streams[3], { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }); // last: not reported
    uint32_t sizes[3];
    // The result is the largest reported size, 9 out of 6, 2 and 9. The last stream takes 11 bytes
    // (8 zeros and 3 escapes) but doesn't count.
    EXPECT_EQ(list.serializeSubstreams(sizes, 4, streams), 9u);
    EXPECT_EQ(sizes[0], 6u);
    EXPECT_EQ(sizes[1], 2u);
    EXPECT_EQ(sizes[2], 9u);
    EXPECT_EQ(list.substreamOccupancy, 6u + 2 + 9 + 11);
    EXPECT_LE(list.substreamOccupancy, list.substreamCapacity);

    // A single stream is also the last one, so nothing is reported: the 77 stays and the result is
    // 0.
    uint32_t none[1] = { 77 };
    EXPECT_EQ(list.serializeSubstreams(none, 1, streams), 0u);
    EXPECT_EQ(none[0], 77u);
    // Each call starts the concatenation afresh: 6 bytes, not 28 + 6.
    EXPECT_EQ(list.substreamOccupancy, 6u);
    EXPECT_EQ(list.serializeSubstreams(none, 0, streams), 0u);
    EXPECT_EQ(list.substreamOccupancy, 0u);
}

TEST(NAL, ListGrowsPastSixteenUnits)
{
    NALList list;
    Bitstream bs;
    const uint32_t count = 100;
    for (uint32_t i = 0; i < count; i++)
    {
        // Lengths run from 1 to 7 and values from 0x40 to 0xA3. No byte is zero, so no escapes
        // disturb the sizes expected below.
        load(bs, Bytes(1 + i % 7, (uint8_t)(0x40 + i)));
        list.serialize(NAL_UNIT_CODED_SLICE_TRAIL_N, bs);
    }
    ASSERT_EQ(list.numNal, count);
    EXPECT_FALSE(list.allocFailed);

    uint8_t* expectedStart = list.auBuffer;
    for (uint32_t i = 0; i < count; i++)
    {
        const zorv_nal& nal = list.nalUnits[i];
        uint32_t prefix = i ? 3 : 4;
        // The payload pointers point into auBuffer, so they must be set anew whenever growth moves
        // it; otherwise early units would still point into the old buffer.
        ASSERT_EQ(nal.payload, expectedStart) << "unit " << i << " moved with its buffer";
        ASSERT_EQ(nal.size, prefix + 2 + 1 + i % 7);
        EXPECT_EQ(nal.payload[nal.size - 1], (uint8_t)(0x40 + i));
        expectedStart += nal.size;
    }
}

TEST(NAL, TakeContentsMovesUnitsAndLeavesAFreshBuffer)
{
    NALList frameList, encoderList;
    Bitstream bs;
    load(bs, Bytes(200, 0x55));
    for (int i = 0; i < 20; i++)
        frameList.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
    uint32_t capacity = frameList.auCapacity;
    // Noted before the handover, to show that the same buffer changes owner instead of being
    // copied.
    uint8_t* buffer = frameList.auBuffer;

    encoderList.takeContents(frameList);
    ASSERT_EQ(encoderList.numNal, 20u);
    EXPECT_EQ(encoderList.auBuffer, buffer);
    // In a later unit the payload starts at byte 5 (3 + 2), so index 10 lies well inside it.
    EXPECT_EQ(encoderList.nalUnits[19].payload[10], 0x55u);
    EXPECT_EQ(frameList.numNal, 0u);
    EXPECT_EQ(frameList.auOccupancy, 0u);
    EXPECT_EQ(frameList.auCapacity, capacity);
    ASSERT_NE(frameList.auBuffer, nullptr);

    // The fresh buffer takes a smaller access unit without regrowing.
    uint8_t* fresh = frameList.auBuffer;
    load(bs, Bytes(100, 0x66));
    frameList.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
    EXPECT_EQ(frameList.auBuffer, fresh);
    // An emptied list starts over, so its first unit has the four-byte start code again.
    EXPECT_EQ(frameList.nalUnits[0].size, 4u + 2 + 100);

    // Taking over again releases the previous units' buffer.
    encoderList.takeContents(frameList);
    // The new contents replace the old ones: 1 unit, not 21.
    EXPECT_EQ(encoderList.numNal, 1u);
    EXPECT_EQ(encoderList.auBuffer, fresh);
}
