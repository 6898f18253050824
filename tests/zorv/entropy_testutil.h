// Test oracles for the bit writers and the CABAC engine: an MSB-first bit
// reader and an arithmetic decoder written from H.265 9.3.4.3 with its own
// copies of the state tables (Tables 9-52 and 9-53).
#ifndef TESTS_ZORV_ENTROPY_TESTUTIL_H
#define TESTS_ZORV_ENTROPY_TESTUTIL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace entropy_test {

// H.265 Table 9-52, rangeTabLps[pStateIdx][qRangeIdx].
static const uint8_t kRangeTabLps[64][4] = {
    { 128, 176, 208, 240 }, { 128, 167, 197, 227 }, { 128, 158, 187, 216 }, { 123, 150, 178, 205 },
    { 116, 142, 169, 195 }, { 111, 135, 160, 185 }, { 105, 128, 152, 175 }, { 100, 122, 144, 166 },
    { 95, 116, 137, 158 }, { 90, 110, 130, 150 }, { 85, 104, 123, 142 }, { 81, 99, 117, 135 },
    { 77, 94, 111, 128 }, { 73, 89, 105, 122 }, { 69, 85, 100, 116 }, { 66, 80, 95, 110 },
    { 62, 76, 90, 104 }, { 59, 72, 86, 99 }, { 56, 69, 81, 94 }, { 53, 65, 77, 89 },
    { 51, 62, 73, 85 }, { 48, 59, 69, 80 }, { 46, 56, 66, 76 }, { 43, 53, 63, 72 },
    { 41, 50, 59, 69 }, { 39, 48, 56, 65 }, { 37, 45, 54, 62 }, { 35, 43, 51, 59 },
    { 33, 41, 48, 56 }, { 32, 39, 46, 53 }, { 30, 37, 43, 50 }, { 29, 35, 41, 48 },
    { 27, 33, 39, 45 }, { 26, 31, 37, 43 }, { 24, 30, 35, 41 }, { 23, 28, 33, 39 },
    { 22, 27, 32, 37 }, { 21, 26, 30, 35 }, { 20, 24, 29, 33 }, { 19, 23, 27, 31 },
    { 18, 22, 26, 30 }, { 17, 21, 25, 28 }, { 16, 20, 23, 27 }, { 15, 19, 22, 25 },
    { 14, 18, 21, 24 }, { 14, 17, 20, 23 }, { 13, 16, 19, 22 }, { 12, 15, 18, 21 },
    { 12, 14, 17, 20 }, { 11, 14, 16, 19 }, { 11, 13, 15, 18 }, { 10, 12, 15, 17 },
    { 10, 12, 14, 16 }, { 9, 11, 13, 15 }, { 9, 11, 12, 14 }, { 8, 10, 12, 14 },
    { 8, 9, 11, 13 }, { 7, 9, 11, 12 }, { 7, 9, 10, 12 }, { 7, 8, 10, 11 },
    { 6, 8, 9, 11 }, { 6, 7, 9, 10 }, { 6, 7, 8, 9 }, { 2, 2, 2, 2 },
};

// H.265 Table 9-53, transIdxLps; transIdxMps is pStateIdx + 1 up to 62.
static const uint8_t kTransIdxLps[64] = {
    0, 0, 1, 2, 2, 4, 4, 5, 6, 7, 8, 9, 9, 11, 11, 12,
    13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
    24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
    33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};

// State 62 is where the most probable path ends: 61 goes to 62 and 62 stays. State 63 is also
// returned unchanged.
inline int transIdxMps(int p) { return p < 62 ? p + 1 : p; }

// Keeps a reference to the caller's bytes, not a copy, so the vector must outlive the reader and
// any decoder built on it.
class BitReader
{
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : data(bytes) {}

    uint32_t readBit()
    {
        // Position 9 reads byte 1 with a shift of 6, its second-highest bit. Past the end the bits
        // read as 0 and the position still advances, so position() can exceed sizeBits().
        uint32_t bit = pos < data.size() * 8 ? (data[pos >> 3] >> (7 - (pos & 7))) & 1 : 0;
        pos++;
        return bit;
    }
    // The first bit read becomes the highest of the n; n = 0 reads nothing and gives 0.
    uint32_t readBits(int n)
    {
        uint32_t v = 0;
        while (n--)
            v = (v << 1) | readBit();
        return v;
    }
    // Exp-Golomb ue(v), as in H.265 9.2.
    uint32_t readUe()
    {
        int leadingZeros = 0;
        while (!readBit())
            leadingZeros++;
        uint64_t suffix = 0;
        for (int i = 0; i < leadingZeros; i++)
            suffix = (suffix << 1) | readBit();
        // For the bits 00101 there are two leading zeros and the suffix is 01, which gives 4 - 1 +
        // 1 = 4. The 64-bit shift keeps 32 leading zeros within range.
        return (uint32_t)(((uint64_t)1 << leadingZeros) - 1 + suffix);
    }

    size_t position() const { return pos; }
    size_t sizeBits() const { return data.size() * 8; }

private:
    const std::vector<uint8_t>& data;
    size_t pos = 0;
};

// The arithmetic decoding engine of H.265 9.3.4.3, bit by bit.
class CabacDecoder
{
public:
    // The caller owns the context, and decodeDecision updates it in place, so the same object must
    // be passed for each bin of that context.
    struct Context
    {
        int pStateIdx;
        int valMps;
    };

    explicit CabacDecoder(const std::vector<uint8_t>& bytes) : reader(bytes)
    {
        range = 510;
        offset = reader.readBits(9);
    }

    // The low bit is the most probable value and the bits above it the state: 125 gives state 62
    // and value 1. The byte must be below 128 to stay inside the 64-entry tables.
    static Context fromStateByte(uint8_t s) { return Context{ s >> 1, s & 1 }; }

    // Between calls range lies in 256 to 510 and offset below it, so two bits of range pick the
    // table column. From 510 in state 0, column 3 gives 240 and leaves 270: an offset below 270 is
    // the probable value, and any other subtracts 270 and goes on with range 240.
    uint32_t decodeDecision(Context& ctx)
    {
        uint32_t lps = kRangeTabLps[ctx.pStateIdx][(range >> 6) & 3];
        uint32_t bin;
        range -= lps;
        if (offset >= range)
        {
            bin = 1 - ctx.valMps;
            offset -= range;
            range = lps;
            // Must be tested before the state is replaced: state 1 also moves to 0, and a later
            // test would flip the value for it too.
            if (ctx.pStateIdx == 0)
                ctx.valMps = 1 - ctx.valMps;
            ctx.pStateIdx = kTransIdxLps[ctx.pStateIdx];
        }
        else
        {
            bin = ctx.valMps;
            ctx.pStateIdx = transIdxMps(ctx.pStateIdx);
        }
        renormalize();
        return bin;
    }

    // Doubles the offset instead of halving the range. The range stays as it is and the offset
    // ends below it, so no renormalisation is needed.
    uint32_t decodeBypass()
    {
        offset = (offset << 1) | reader.readBit();
        if (offset >= range)
        {
            offset -= range;
            return 1;
        }
        return 0;
    }

    uint32_t decodeBypassBins(int n)
    {
        uint32_t v = 0;
        while (n--)
            v = (v << 1) | decodeBypass();
        return v;
    }

    // The top two values of the range stand for a 1. After a 0 the range is at least 254, so at
    // most one bit is read.
    uint32_t decodeTerminate()
    {
        range -= 2;
        if (offset >= range)
            return 1; // no renormalisation: parsing of the substream ends here
        renormalize();
        return 0;
    }

    // Bits taken from the stream so far; after a terminating 1 the last of
    // them is the rbsp_stop_one_bit.
    size_t bitsRead() const { return reader.position(); }
    // The same reader the engine uses, so reading here goes on right after the bits already taken
    // and moves the decoder's position.
    BitReader& bits() { return reader; }

private:
    // Takes in one bit per doubling until range is back at 256 or more. A range of 6 takes six
    // bits and ends at 384.
    void renormalize()
    {
        while (range < 256)
        {
            range <<= 1;
            offset = (offset << 1) | reader.readBit();
        }
    }

    BitReader reader;
    uint32_t range;
    uint32_t offset;
};

} // namespace entropy_test

#endif
