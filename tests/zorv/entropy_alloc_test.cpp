// Allocation failures of the bit writers and the NAL list, through the
// allocator double (the common services' object is never linked in).
#include "zorv/common/common.h"
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/nal.h"
#include "tests/zorv/support/allocdouble.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using testsupport::FailAllocations;
using testsupport::g_log;

using namespace zorv;

TEST(EntropyAlloc, BitstreamGrowthFailureLogsOnceAndFlagsTheStream)
{
    // Built before allocations are refused, so it owns its first 1000 bytes and only the growth at
    // byte 1001 fails.
    Bitstream bs;
    FailAllocations refuse(0);
    for (uint32_t i = 0; i < 1500; i++)
        bs.writeByte(i);
    bs.write(0x1234, 16);

    EXPECT_TRUE(bs.allocFailed);
    EXPECT_EQ(bs.byteCount, 1000u);
    EXPECT_EQ(bs.byteCapacity, 1000u);
    // What was written before the failure stays intact, and the later writes are dropped: 999 cut
    // to eight bits is 231.
    EXPECT_EQ(bs.buffer[999], (uint8_t)999);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], "zorv|0|Unable to realloc bitstream buffer\n");

    // The flag survives reuse: the owner learns of the loss whenever it looks.
    bs.resetBits();
    EXPECT_TRUE(bs.allocFailed);
}

TEST(EntropyAlloc, BitstreamWithoutBufferIsFlaggedAndStaysEmpty)
{
    // Set up before the stream this time, so the constructor itself gets no memory.
    FailAllocations refuse(0);
    Bitstream bs;
    EXPECT_EQ(bs.buffer, nullptr);
    // The capacity reads 1000 even with no buffer, so room in the count does not prove that there
    // is memory to write to.
    EXPECT_EQ(bs.byteCapacity, 1000u);
    EXPECT_TRUE(bs.allocFailed);
    bs.write(0xFFFF, 16);
    bs.writeByteAlignment();
    EXPECT_EQ(bs.byteCount, 0u);
    EXPECT_TRUE(g_log.empty());

    NALList list;
    // A flagged stream adds no unit, and its flag passes on to the list.
    list.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
    EXPECT_EQ(list.numNal, 0u);
    EXPECT_TRUE(list.allocFailed);
}

TEST(EntropyAlloc, AccessUnitGrowthFailureLosesOnlyThatUnit)
{
    NALList list;
    Bitstream bs;
    bs.writeByte(0x80);
    list.serialize(NAL_UNIT_VPS, bs);
    ASSERT_EQ(list.numNal, 1u);
    // Kept to show below that a failed growth leaves the old buffer, and the first unit in it, in
    // place.
    uint8_t* buffer = list.auBuffer;

    {
        FailAllocations refuse(0);
        list.serialize(NAL_UNIT_SPS, bs);
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_EQ(g_log[0], "zorv|0|Unable to realloc access unit buffer\n");
    }
    EXPECT_EQ(list.numNal, 1u);
    EXPECT_EQ(list.auBuffer, buffer);
    EXPECT_TRUE(list.allocFailed);

    // The loss travels with the units and the source list starts clean.
    NALList taker;
    // Taking the contents moves the flag too: it is set in the taker and cleared in the source.
    taker.takeContents(list);
    EXPECT_TRUE(taker.allocFailed);
    EXPECT_FALSE(list.allocFailed);
}

TEST(EntropyAlloc, RecordGrowthFailureRefusesTheSeventeenthUnit)
{
    NALList list;
    Bitstream bs;
    bs.writeByte(0x80);
    for (int i = 0; i < 16; i++)
        list.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
    ASSERT_EQ(list.numNal, 16u);
    // Bytes in use before the refused call. An unchanged value afterwards shows that no bytes are
    // counted without a record for them.
    uint32_t occupancy = list.auOccupancy;

    FailAllocations refuse(0);
    list.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
    EXPECT_EQ(list.numNal, 16u);
    EXPECT_EQ(list.auOccupancy, occupancy);
    EXPECT_TRUE(list.allocFailed);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].back(), '\n');
}

TEST(EntropyAlloc, FailedTakeOverLeavesNoCapacityBehind)
{
    NALList source, taker;
    Bitstream bs;
    for (int i = 0; i < 300; i++)
        bs.writeByte(0x42);
    source.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);

    {
        FailAllocations refuse(0);
        // The units and their buffer go to the taker. The source is left without a replacement, so
        // its capacity must drop to 0, or the next unit would seem to fit.
        taker.takeContents(source);
    }
    EXPECT_EQ(taker.numNal, 1u);
    EXPECT_EQ(source.auBuffer, nullptr);
    EXPECT_EQ(source.auCapacity, 0u);

    // The next unit allocates instead of writing through the missing buffer.
    source.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
    ASSERT_EQ(source.numNal, 1u);
    ASSERT_NE(source.auBuffer, nullptr);
    // Start code, unit header and payload. Bytes of 0x42 need no escaping, so the payload keeps
    // its length.
    EXPECT_EQ(source.nalUnits[0].size, 4u + 2 + 300);
    EXPECT_FALSE(source.allocFailed);
}

TEST(EntropyAlloc, SubstreamConcatenationFailureKeepsPendingBytes)
{
    NALList list;
    Bitstream streams[2];
    streams[0].writeByte(0x11);
    streams[1].writeByte(0x22);
    // One entry is enough for two substreams, because the size of the last one is not stored.
    uint32_t sizes[1];
    ASSERT_EQ(list.serializeSubstreams(sizes, 2, streams), 1u);
    ASSERT_EQ(list.substreamOccupancy, 2u);

    // Filled before allocations are refused, so the list's own buffer is the only thing that fails
    // to grow.
    Bitstream big[2];
    for (int i = 0; i < 100; i++)
        big[0].writeByte(0x33), big[1].writeByte(0x44);

    FailAllocations refuse(0);
    // A return of 0 reports the failure. The two bytes joined earlier remain counted, and none of
    // the 200 new ones are added.
    EXPECT_EQ(list.serializeSubstreams(sizes, 2, big), 0u);
    EXPECT_EQ(list.substreamOccupancy, 2u);
    EXPECT_TRUE(list.allocFailed);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], "zorv|0|Unable to realloc WPP substream concatenation buffer\n");
}
