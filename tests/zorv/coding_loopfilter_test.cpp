// SAO and deblocking sample kernels against the H.265 sample processes:
// SAO (edge offset by edgeIdx = 2 + Sign(s - n0) + Sign(s - n1) remapped to
// the offset categories, band offset by s >> 3) applied to an untouched copy,
// the strong luma filter and the chroma filter of the deblocking process.
#include "tests/zorv/coding_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace codingtest;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }
// Keeps a result within the 8-bit sample range.
int clip1(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// A W x H area at (1, 1) of a (W + 2) x (H + 2) picture, so every interior
// sample has all eight neighbours.
struct Picture
{
    int W, H, stride;
    std::vector<uint8_t> s;
    // The border ring belongs to s, so coordinates from -1 to W and -1 to H are valid; at(-1, -1)
    // is s[0].
    Picture(int w, int h) : W(w), H(h), stride(w + 2), s((w + 2) * (h + 2)) {}
    uint8_t* at(int x, int y) { return &s[(y + 1) * stride + x + 1]; }
    int v(int x, int y) const { return s[(y + 1) * stride + x + 1]; }
};

// Style 0 spans the whole range, 1 stays within 100..103 so that equal neighbours are common, 2
// uses the two extremes, and other values stay near 255 to reach the upper clip. The border ring
// is filled as well.
Picture randomPicture(int W, int H, Random& rnd, int style)
{
    Picture pic(W, H);
    for (auto& v : pic.s)
        v = (uint8_t)(style == 0 ? rnd.range(0, 255) : style == 1 ? rnd.range(100, 103)
                      : style == 2 ? (rnd.chance(50) ? 0 : 255) : rnd.range(250, 255));
    return pic;
}

// Offsets of the two neighbours each class compares with: 0 left and right, 1 above and below, 2
// up-left and down-right, 3 up-right and down-left.
const int hPos[4][2] = { { -1, 1 }, { 0, 0 }, { -1, 1 }, { 1, -1 } };
const int vPos[4][2] = { { 0, 0 }, { -1, 1 }, { -1, 1 }, { -1, 1 } };

// SaoOffsetVal[0] is 0; categories 1 and 2 carry non-negative offsets, 3 and 4
// non-positive ones (for 8 bits, magnitudes up to 7).
std::vector<int> randomEdgeOffsets(Random& rnd)
{
    return { 0, rnd.range(0, 7), rnd.range(0, 7), -rnd.range(0, 7), -rnd.range(0, 7) };
}

// The standard's remapping of edgeIdx 0, 1, 2 to categories 1, 2, 0 gives the
// five-entry table the kernels index by edgeIdx directly.
std::vector<int8_t> edgeTable(const std::vector<int>& saoOffsetVal)
{
    // For example, offsets { 0, 5, 3, -2, -6 } become { 5, 3, 0, -2, -6 }: a local minimum has
    // edgeIdx 0 and takes 5, a flat or monotone sample has edgeIdx 2 and takes 0.
    return { (int8_t)saoOffsetVal[1], (int8_t)saoOffsetVal[2], (int8_t)saoOffsetVal[0],
             (int8_t)saoOffsetVal[3], (int8_t)saoOffsetVal[4] };
}

// Decisions read `in` and results go to `out`, so a sample already offset never influences its
// neighbours.
Picture modelEdge(const Picture& in, int eoClass, const std::vector<int>& saoOffsetVal)
{
    Picture out = in;
    for (int y = 0; y < in.H; y++)
        for (int x = 0; x < in.W; x++)
        {
            int edgeIdx = 2 + sign(in.v(x, y) - in.v(x + hPos[eoClass][0], y + vPos[eoClass][0])) +
                          sign(in.v(x, y) - in.v(x + hPos[eoClass][1], y + vPos[eoClass][1]));
            if (edgeIdx == 0 || edgeIdx == 1 || edgeIdx == 2)
                edgeIdx = edgeIdx == 2 ? 0 : edgeIdx + 1;
            *out.at(x, y) = (uint8_t)clip1(in.v(x, y) + saoOffsetVal[edgeIdx]);
        }
    return out;
}

// Runs one edge class over the whole area the way the SAO application does:
// sign buffers prepared from unchanged samples, one or two rows per call.
void applyEdge(Picture& pic, int eoClass, int8_t* table, bool twoRows, const Picture& original)
{
    const EncoderPrimitives& p = portable();
    const int W = pic.W, stride = pic.stride;
    std::vector<int8_t> up(W + 2), next(W + 2);
    switch (eoClass)
    {
    case 0:
        // This kernel takes two rows per call whatever twoRows says, so the height must be even.
        for (int y = 0; y < pic.H; y += 2)
        {
            // Signs of column 0 against the border sample to its left, one for each of the two
            // rows.
            int8_t left[2] = { (int8_t)sign(pic.v(0, y) - pic.v(-1, y)), (int8_t)sign(pic.v(0, y + 1) - pic.v(-1, y + 1)) };
            p.processSaoCUE0(pic.at(0, y), table, W, left, stride);
        }
        break;
    case 1:
        // The signs against the row above are prepared once. The kernel leaves the signs for the
        // following row in `up`, so the calls must run from top to bottom; recomputing them from
        // the picture would read samples already offset.
        p.calSign(up.data(), pic.at(0, 0), pic.at(0, -1), W);
        for (int y = 0; y < pic.H; y += twoRows ? 2 : 1)
            (twoRows ? p.processSaoCUE1_2Rows : p.processSaoCUE1)(pic.at(0, y), up.data(), table, stride, W);
        break;
    case 2:
        p.calSign(up.data(), pic.at(0, 0), pic.at(-1, -1), W);
        for (int y = 0; y < pic.H; y++)
        {
            // The up-left neighbour of column 0 in the next row is the border sample (-1, y), so
            // the caller supplies this sign; the kernel adds those of the other columns.
            next[0] = (int8_t)sign(original.v(0, y + 1) - original.v(-1, y));
            // The table has two entries by width: 0 serves width 16 here, 1 the wider areas.
            p.processSaoCUE2[W > 16](pic.at(0, y), next.data(), up.data(), table, W, stride);
            // What was written for the next row becomes its `up`; the old buffer is free to be
            // overwritten.
            std::swap(up, next);
        }
        break;
    case 3:
        // The kernel leaves column 0 to its caller: this harness filters it
        // from the untouched copy and supplies the sign of the last column.
        p.calSign(up.data(), pic.at(0, 0), pic.at(1, -1), W);
        for (int y = 0; y < pic.H; y++)
        {
            const int s0 = original.v(0, y);
            // The sample up-right of column 0 was already offset with the previous row, so the
            // untouched copy is needed. The table is in edgeIdx order and takes the index without
            // remapping.
            int edgeIdx = 2 + sign(s0 - original.v(1, y - 1)) + sign(s0 - original.v(-1, y + 1));
            // stride - 1 is the distance to the down-left neighbour.
            p.processSaoCUE3[W > 16](pic.at(0, y), up.data(), table, stride - 1, 0, W);
            // This must follow the call, which still reads up[W - 1] for the current row. The
            // kernel stores signs one column to the left, up to W - 2, and the last one compares
            // with the border sample (W, y).
            up[W - 1] = (int8_t)sign(original.v(W - 1, y + 1) - original.v(W, y));
            *pic.at(0, y) = (uint8_t)clip1(s0 + table[edgeIdx]);
        }
        break;
    }
}

} // namespace

TEST(Sao, EdgeOffsetsEqualTheStandardOnAnUntouchedCopy)
{
    // twoRows makes a difference for class 1; the other classes simply run on further random
    // pictures.
    Random rnd(51);
    for (int eoClass = 0; eoClass < 4; eoClass++)
        for (int W : { 16, 32, 48, 64 })
            for (int style = 0; style < 4; style++)
                for (bool twoRows : { false, true })
                {
                    const Picture original = randomPicture(W, 16, rnd, style);
                    const std::vector<int> offsets = randomEdgeOffsets(rnd);
                    std::vector<int8_t> table = edgeTable(offsets);
                    Picture pic = original;
                    applyEdge(pic, eoClass, table.data(), twoRows, original);
                    const Picture want = modelEdge(original, eoClass, offsets);
                    // The loops include the border ring, which the model copies unchanged, so a
                    // write just outside the area fails too.
                    for (int y = -1; y <= pic.H; y++)
                        for (int x = -1; x <= pic.W; x++)
                            ASSERT_EQ(pic.v(x, y), want.v(x, y))
                                << "class " << eoClass << " W " << W << " style " << style << " at (" << x << ", " << y << ")";
                }
}

TEST(Sao, BandOffsetEqualsTheStandard)
{
    Random rnd(52);
    for (int trial = 0; trial < 20; trial++)
    {
        const Picture original = randomPicture(64, 8, rnd, trial % 4);
        // Four consecutive bands from the band position carry offsets.
        const int bandPos = rnd.range(0, 31);
        int8_t table[32] = {};
        // A separate copy for the expected values, which therefore do not depend on the array
        // handed to the kernel.
        int bandTable[32] = {};
        for (int k = 0; k < 4; k++)
        {
            // Bands wrap round: position 30 gives bands 30, 31, 0 and 1.
            const int band = (bandPos + k) & 31;
            table[band] = (int8_t)rnd.range(-7, 7);
            bandTable[band] = table[band];
        }
        Picture pic = original;
        portable().processSaoCUB0(pic.at(0, 0), table, 64, 8, pic.stride);
        for (int y = -1; y <= 8; y++)
            for (int x = -1; x <= 64; x++)
            {
                const bool inside = x >= 0 && x < 64 && y >= 0 && y < 8;
                // Each band is eight values wide, so 100 falls into band 100 >> 3 = 12.
                const int want = inside ? clip1(original.v(x, y) + bandTable[original.v(x, y) >> 3]) : original.v(x, y);
                ASSERT_EQ(pic.v(x, y), want) << "at (" << x << ", " << y << ")";
            }
    }
}

TEST(Sao, WorkedValues)
{
    const EncoderPrimitives& p = portable();
    uint8_t row[2][5] = { { 10, 20, 10, 20, 10 }, { 0, 0, 0, 0, 0 } };
    int8_t table[5] = { 1, 2, 0, -2, -1 };
    int8_t left[2] = { 1, 0 };
    // Column 0 has signs +1 and -1, hence edgeIdx 2 and no change. Columns 1 and 3 are peaks
    // (edgeIdx 4, 20 - 1 = 19), column 2 is a valley (edgeIdx 0, 10 + 1 = 11). Column 4 lies
    // beyond the width and serves as a right neighbour.
    p.processSaoCUE0(&row[0][0], table, 4, left, 5);
    EXPECT_EQ(std::vector<uint8_t>(row[0], row[0] + 5), (std::vector<uint8_t>{ 10, 19, 11, 19, 10 }));

    // Offsets never leave 0..255.
    uint8_t band[2] = { 250, 3 };
    int8_t bandTable[32] = {};
    // 250 is in band 31 and 250 + 7 clips to 255; 3 is in band 0 and 3 - 7 clips to 0.
    bandTable[250 >> 3] = 7;
    bandTable[0] = -7;
    p.processSaoCUB0(band, bandTable, 2, 1, 2);
    EXPECT_EQ(band[0], 255);
    EXPECT_EQ(band[1], 0);

    // Class 3 from start 0 to end 16 changes columns 1..15 and writes the
    // up-right signs 0..14.
    uint8_t rows[2][20];
    for (int x = 0; x < 20; x++)
    {
        rows[0][x] = (uint8_t)(x * 13 % 256);
        rows[1][x] = (uint8_t)(x * 7 % 256);
    }
    int8_t up[17];
    memset(up, 0, sizeof(up));
    up[15] = 1;
    up[16] = 5;
    // With the same offset in all five entries, a processed sample rises by 9 whatever its
    // category, so the result shows which columns were processed.
    int8_t ones[5] = { 9, 9, 9, 9, 9 };
    uint8_t before = rows[0][0], last = rows[0][16];
    p.processSaoCUE3[0](&rows[0][0], up, ones, 19, 0, 16);
    EXPECT_EQ(rows[0][0], before);
    EXPECT_EQ(rows[0][16], last);
    for (int x = 1; x < 16; x++)
        EXPECT_EQ(rows[0][x], std::min(255, x * 13 % 256 + 9));
    EXPECT_EQ(up[15], 1) << "read, not written";
    EXPECT_EQ(up[16], 5);
    // Each sign compares a sample of the lower row with its up-right neighbour before the offset:
    // at x = 0 it is sign(0 - 13) = -1.
    for (int x = 0; x < 15; x++)
        EXPECT_EQ(up[x], sign(rows[1][x] - (x + 1) * 13 % 256));
}

TEST(Sao, NonPositiveSizesLeaveEverythingUntouched)
{
    const EncoderPrimitives& p = portable();
    Random rnd(53);
    Picture pic = randomPicture(16, 4, rnd, 0);
    const Picture before = pic;
    std::vector<int8_t> up(32, 1), next(32, 1);
    const std::vector<int8_t> upBefore = up;
    // Nonzero in all 32 entries, so neither a category nor a band can hide a processed sample
    // behind a zero offset.
    int8_t table[32] = { 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5 };
    int8_t left[2] = { 0, 0 };
    // n stands for the width in these calls, except in the last one, where it is the height.
    for (int n : { 0, -4 })
    {
        p.calSign(up.data(), pic.at(0, 0), pic.at(0, 1), n);
        p.processSaoCUE0(pic.at(0, 0), table, n, left, pic.stride);
        p.processSaoCUE1(pic.at(0, 0), up.data(), table, pic.stride, n);
        p.processSaoCUE1_2Rows(pic.at(0, 0), up.data(), table, pic.stride, n);
        p.processSaoCUE2[0](pic.at(0, 0), next.data(), up.data(), table, n, pic.stride);
        p.processSaoCUB0(pic.at(0, 0), table, n, 4, pic.stride);
        p.processSaoCUB0(pic.at(0, 0), table, 16, n, pic.stride);
    }
    // The columns processed are start + 1 .. end - 1, so 5 and 6 leave an empty range.
    p.processSaoCUE3[0](pic.at(0, 0), up.data(), table, pic.stride - 1, 5, 6);
    EXPECT_EQ(pic.s, before.s);
    EXPECT_EQ(up, upBefore);
    EXPECT_EQ(next, std::vector<int8_t>(32, 1));
}

// ---- Deblocking -------------------------------------------------------------------

namespace {

// One edge segment of four lines in a 16 x 16 picture, either across a
// vertical edge at column 8 or a horizontal edge at row 8.
struct Segment
{
    std::vector<uint8_t> pic = std::vector<uint8_t>(256);
    bool vertical;
    int sample(int line, int k) const // k = -4..3: p3..p0, q0..q3
    {
        return vertical ? pic[(4 + line) * 16 + 8 + k] : pic[(8 + k) * 16 + 4 + line];
    }
    uint8_t* q0() { return vertical ? &pic[4 * 16 + 8] : &pic[8 * 16 + 4]; }
    // step goes from one line to the next along the edge, offset from one sample to the next
    // across it; for a vertical edge these are 16 and 1.
    int step() const { return vertical ? 16 : 1; }
    int offset() const { return vertical ? 1 : 16; }
};

// Strong luma filtering: each of p0..p2, q0..q2 clipped to within 2 * tc of
// its value; a side that must not be filtered (nDp or nDq set to 0) keeps it.
std::vector<int> modelStrong(const Segment& s, int line, int tc, bool filterP, bool filterQ)
{
    // The eight samples are read before any result is formed, so the formulas use unfiltered
    // values. No clip to 0..255 is needed: each result lies between the old sample and a weighted
    // mean of samples.
    const int p3 = s.sample(line, -4), p2 = s.sample(line, -3), p1 = s.sample(line, -2), p0 = s.sample(line, -1);
    const int q0 = s.sample(line, 0), q1 = s.sample(line, 1), q2 = s.sample(line, 2), q3 = s.sample(line, 3);
    std::vector<int> out = { p3, p2, p1, p0, q0, q1, q2, q3 };
    if (filterP)
    {
        out[3] = clip3(p0 - 2 * tc, p0 + 2 * tc, (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        out[2] = clip3(p1 - 2 * tc, p1 + 2 * tc, (p2 + p1 + p0 + q0 + 2) >> 2);
        out[1] = clip3(p2 - 2 * tc, p2 + 2 * tc, (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    }
    if (filterQ)
    {
        out[4] = clip3(q0 - 2 * tc, q0 + 2 * tc, (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        out[5] = clip3(q1 - 2 * tc, q1 + 2 * tc, (p0 + q0 + q1 + q2 + 2) >> 2);
        out[6] = clip3(q2 - 2 * tc, q2 + 2 * tc, (p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3);
    }
    return out;
}

std::vector<int> modelChroma(const Segment& s, int line, int tc, bool filterP, bool filterQ)
{
    std::vector<int> out(8);
    for (int k = -4; k < 4; k++)
        out[k + 4] = s.sample(line, k);
    const int p1 = out[2], p0 = out[3], q0 = out[4], q1 = out[5];
    const int delta = clip3(-tc, tc, (((q0 - p0) * 4 + p1 - q1 + 4) >> 3)); // (q0 - p0) << 2
    // Here the clip to 0..255 matters: with p1 = p0 = q0 = 0 and q1 = 255 the delta is negative,
    // and p0 would fall below 0.
    if (filterP)
        out[3] = clip1(p0 + delta);
    if (filterQ)
        out[4] = clip1(q0 - delta);
    return out;
}

// Style 0 is noise, 1 a nearly flat area within 6 of a random base, other values a mix of 0 and
// 255 that drives the filters into their limits.
Segment randomSegment(Random& rnd, bool vertical, int style)
{
    Segment s;
    s.vertical = vertical;
    const int base = rnd.range(0, 255);
    for (auto& v : s.pic)
        v = (uint8_t)(style == 0 ? rnd.range(0, 255) : style == 1 ? clip1(base + rnd.range(-6, 6))
                      : rnd.chance(50) ? 0 : 255);
    return s;
}

void checkSegment(const Segment& before, const Segment& after, const std::vector<std::vector<int>>& want)
{
    for (int line = 0; line < 4; line++)
        for (int k = -4; k < 4; k++)
            ASSERT_EQ(after.sample(line, k), want[line][k + 4]) << "line " << line << " sample " << k;
    // Nothing outside the four lines of eight samples changes.
    int changedOutside = 0;
    for (int i = 0; i < 256; i++)
    {
        const int x = i % 16, y = i / 16;
        // The filtered area is eight samples across the edge and four along it, so its shape turns
        // with the direction.
        const bool inside = before.vertical ? (y >= 4 && y < 8 && x >= 4 && x < 12) : (x >= 4 && x < 8 && y >= 4 && y < 12);
        changedOutside += !inside && before.pic[i] != after.pic[i];
    }
    ASSERT_EQ(changedOutside, 0);
}

} // namespace

TEST(Deblock, StrongLumaFilterEqualsTheStandard)
{
    Random rnd(61);
    for (int dir = 0; dir < 2; dir++)
        for (int trial = 0; trial < 300; trial++)
        {
            Segment s = randomSegment(rnd, dir == 0, trial % 3);
            const Segment before = s;
            const int tc = rnd.range(0, 24);
            // One trial in five leaves the P side alone and another the Q side. As 3 and 5 share
            // no factor, 15 trials in a row pair each style with each of these cases.
            const bool filterP = trial % 5 != 1, filterQ = trial % 5 != 2;
            // The kernel takes the doubled limit per side; 0 narrows the clip range to the old
            // value, which leaves that side as it was.
            portable().pelFilterLumaStrong[dir](s.q0(), s.step(), s.offset(), filterP ? 2 * tc : 0, filterQ ? 2 * tc : 0);
            std::vector<std::vector<int>> want;
            for (int line = 0; line < 4; line++)
                want.push_back(modelStrong(before, line, tc, filterP, filterQ));
            checkSegment(before, s, want);
        }
}

TEST(Deblock, ChromaFilterEqualsTheStandard)
{
    Random rnd(62);
    for (int dir = 0; dir < 2; dir++)
        for (int trial = 0; trial < 300; trial++)
        {
            Segment s = randomSegment(rnd, dir == 0, trial % 3);
            const Segment before = s;
            const int tc = rnd.range(0, 24);
            const bool filterP = trial % 5 != 1, filterQ = trial % 5 != 2;
            // Unlike the luma kernel, this one takes a single tc and a mask per side: -1 keeps the
            // delta, 0 cancels it.
            portable().pelFilterChroma[dir](s.q0(), s.step(), s.offset(), tc, filterP ? -1 : 0, filterQ ? -1 : 0);
            std::vector<std::vector<int>> want;
            for (int line = 0; line < 4; line++)
                want.push_back(modelChroma(before, line, tc, filterP, filterQ));
            checkSegment(before, s, want);
        }
}

TEST(Deblock, WorkedValues)
{
    struct Case
    {
        // These are the limits as the kernel takes them, already doubled, not tc itself.
        int tcP, tcQ;
        std::vector<int> want; // p3..p0, q0..q3
    } strong[] = {
        { 20, 20, { 100, 101, 103, 104, 106, 108, 109, 110 } },
        { 2, 2, { 100, 101, 102, 102, 108, 108, 109, 110 } },
        { 20, 0, { 100, 101, 103, 104, 110, 110, 110, 110 } },
    };
    // For the step from 100 to 110, p0 is (100 + 200 + 200 + 220 + 110 + 4) >> 3 = 104. A limit of
    // 2 holds it at 102 and q0 at 108, while p2 = 101 and q2 = 109 are within reach and stay the
    // same.
    for (const Case& c : strong)
    {
        uint8_t line[8] = { 100, 100, 100, 100, 110, 110, 110, 110 };
        uint8_t lines[4][8];
        for (auto& l : lines)
            memcpy(l, line, 8);
        portable().pelFilterLumaStrong[0](&lines[0][4], 8, 1, c.tcP, c.tcQ);
        for (auto& l : lines)
            EXPECT_EQ(std::vector<int>(l, l + 8), c.want) << "tc " << c.tcP << "/" << c.tcQ;
    }
    struct ChromaCase
    {
        int tc, maskQ, p0, q0;
    } chroma[] = { { 3, -1, 103, 117 }, { 3, 0, 103, 120 }, { 30, -1, 108, 112 } };
    // The delta is (20 * 4 + 100 - 120 + 4) >> 3 = 8. tc = 3 cuts it to 3, giving 103 and 117; tc
    // = 30 lets it through, giving 108 and 112.
    for (const ChromaCase& c : chroma)
    {
        uint8_t pic[4][4];
        for (auto& l : pic)
        {
            l[0] = l[1] = 100;
            l[2] = l[3] = 120;
        }
        // Entry 1 served horizontal edges above but gets the steps of a vertical edge here: the
        // arguments decide the layout.
        portable().pelFilterChroma[1](&pic[0][2], 4, 1, c.tc, -1, c.maskQ);
        for (auto& l : pic)
        {
            EXPECT_EQ(l[1], c.p0);
            EXPECT_EQ(l[2], c.q0);
        }
    }
}
