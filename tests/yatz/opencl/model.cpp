/*
 * Carries out lowres frame analysis as plain CPU loops over byte buffers and images.
 * downscale_hpel turns luma into a half-size level and a packed half-sample image, and downscale1
 * and downscale2 shrink levels further. hierarchical_motion finds vectors in level 0 units,
 * subpel_refine takes them to quarter samples, and mode_selection packs the cheapest cost and its
 * list for sum_inter_cost to total. On the intra path, mb_intra_cost_satd_8x8 feeds
 * sum_intra_cost. Both summing steps add to the frame statistics, so the step that clears them
 * must run first.
 */
#include "tests/yatz/opencl/model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace yatz_model {
namespace {

// Halves round up, so avg2(1, 2) is 2. Nesting these averages therefore gives results that depend
// on which samples are paired first.
std::uint32_t avg2(std::uint32_t a, std::uint32_t b) { return (a + b + 1) >> 1; }

// Copying the bytes avoids any alignment demand on p and keeps the host's byte order.
std::uint32_t load32(const std::uint8_t *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store32(std::uint8_t *p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The vertical pairs are averaged first, and the order shows in the result: rows {0, 2} and {1, 1}
// give 2 this way but 1 if the horizontal pairs went first.
std::uint32_t fullSample(const std::uint8_t *r0, const std::uint8_t *r1, int x)
{
    return avg2(avg2(r0[2 * x], r1[2 * x]), avg2(r0[2 * x + 1], r1[2 * x + 1]));
}

std::uint32_t pyramidSample(const ImageView &img, int x, int y) { return readTexel(img, x, y).s[0]; }

std::uint32_t levelSample(const ImageView &higher, int x, int y)
{
    std::uint32_t left = avg2(pyramidSample(higher, 2 * x, 2 * y), pyramidSample(higher, 2 * x, 2 * y + 1));
    std::uint32_t right =
        avg2(pyramidSample(higher, 2 * x + 1, 2 * y), pyramidSample(higher, 2 * x + 1, 2 * y + 1));
    return avg2(left, right);
}

// A texel at x holds the four samples x to x + 3 of the lower level, so neighbouring texels
// overlap. Past the right edge the last column repeats: in a level 100 wide, texel 98 holds
// samples 98, 99, 99, 99.
void downscaleLevel(const ImageView &higher, ImageView &lower, Launch global)
{
    int lastX = lower.width - 1;
    for (std::size_t y = 0; y < global.y; y++)
        for (std::size_t x = 0; x < global.x; x++) {
            Texel t;
            for (int k = 0; k < 4; k++)
                t.s[k] = levelSample(higher, std::min(int(x) + k, lastX), int(y));
            writeTexel(lower, int(x), int(y), t);
        }
}

std::uint32_t weightSample(std::uint32_t s, std::uint32_t offset, std::uint32_t scale, std::uint32_t denom)
{
    // The mask limits the shift to 0..31, which keeps it defined in C++. For s 100, scale 48,
    // denom 5 and offset 2 the result is 150 + 2 = 152.
    return offset + ((scale * s) >> (denom & 31));
}

std::uint16_t load16(const std::uint8_t *p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void store16(std::uint8_t *p, std::uint16_t v) { std::memcpy(p, &v, 2); }

void storeInt(std::uint8_t *p, std::int32_t v) { store32(p, std::uint32_t(v)); }
// The sum is formed in unsigned arithmetic, so negative addends work and a wrap stays defined.
void addInt(std::uint8_t *p, std::int32_t v) { store32(p, load32(p) + std::uint32_t(v)); }

// Column sums of absolute coefficients of the 4x4 Hadamard transform of a
// residual.
void hadamardColumns4x4(const int d[4][4], int columns[4])
{
    // The first pass transforms along the rows into t, the second down the columns. A residual of
    // 1 in all 16 cells gives 4 in t[i][0], then 16 in columns[0] and 0 in the other three.
    int t[4][4];
    for (int i = 0; i < 4; i++) {
        int a0 = d[i][0] + d[i][1], a1 = d[i][0] - d[i][1];
        int a2 = d[i][2] + d[i][3], a3 = d[i][2] - d[i][3];
        t[i][0] = a0 + a2;
        t[i][1] = a1 + a3;
        t[i][2] = a0 - a2;
        t[i][3] = a1 - a3;
    }
    for (int j = 0; j < 4; j++) {
        int a0 = t[0][j] + t[1][j], a1 = t[0][j] - t[1][j];
        int a2 = t[2][j] + t[3][j], a3 = t[2][j] - t[3][j];
        columns[j] = std::abs(a0 + a2) + std::abs(a1 + a3) + std::abs(a0 - a2) + std::abs(a1 - a3);
    }
}

int hadamard4x4(const int d[4][4])
{
    int columns[4];
    hadamardColumns4x4(d, columns);
    return columns[0] + columns[1] + columns[2] + columns[3];
}

// The 8x4 area is handled as two 4x4 blocks side by side, and their joint sum is halved once at
// the end.
int satd8x4(const std::uint8_t *enc, int encPitch, const std::uint8_t *pred, int predPitch)
{
    int sum = 0;
    for (int half = 0; half < 2; half++) {
        int d[4][4];
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                d[y][x] = enc[y * encPitch + 4 * half + x] - pred[y * predPitch + 4 * half + x];
        sum += hadamard4x4(d);
    }
    return sum >> 1;
}

// Neighbours of an 8x8 block for intra prediction: top[0] is the above-left
// sample, top[1 + x] the sample above column x (x = -1..15 overall), left[1
// + y] the sample left of row y with left[0] the above-left again.
struct Edges {
    int top[17];
    int left[9];
};

// Smooths the edges with weights 1, 2, 1 over 4, so neighbours 10, 10, 20 give 13. The far ends
// have no outer neighbour and count the last sample three times instead.
Edges filterEdges(const Edges &e)
{
    Edges f;
    const int *t = e.top + 1;  // t[-1] is the above-left sample
    const int *l = e.left + 1;
    int *ft = f.top + 1;
    int *fl = f.left + 1;
    ft[0] = (t[-1] + 2 * t[0] + t[1] + 2) >> 2;
    for (int x = 1; x < 15; x++)
        ft[x] = (t[x - 1] + 2 * t[x] + t[x + 1] + 2) >> 2;
    ft[15] = (t[14] + 3 * t[15] + 2) >> 2;
    // The corner is smoothed between the first top and first left sample. Both arrays receive the
    // same value, which lets the diagonal modes run from one edge into the other through index -1.
    ft[-1] = (t[0] + 2 * t[-1] + l[0] + 2) >> 2;
    fl[-1] = ft[-1];
    fl[0] = (l[-1] + 2 * l[0] + l[1] + 2) >> 2;
    for (int y = 1; y < 7; y++)
        fl[y] = (l[y - 1] + 2 * l[y] + l[y + 1] + 2) >> 2;
    fl[7] = (l[6] + 3 * l[7] + 2) >> 2;
    return f;
}

int clip255(int v) { return std::clamp(v, 0, 255); }

// Prediction of one mode: 0 horizontal, 1 vertical, 2 DC, 3 plane (chroma
// 8x8 forms, unfiltered), 4 diagonal-down-right, 5 vertical-right, 6
// horizontal-down, 7 horizontal-up, 8 diagonal-down-left, 9 vertical-left
// (luma 8x8 forms, filtered).
void predict(int mode, const Edges &raw, const Edges &filt, std::uint8_t pred[64])
{
    const int *t = raw.top + 1, *l = raw.left + 1;
    const int *P = filt.top + 1, *L = filt.left + 1;  // P[-1] == L[-1]
    auto top = [&](int x) { return P[x]; };
    auto lft = [&](int y) { return L[y]; };
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int v = 0;
            switch (mode) {
            case 0: v = l[y]; break;
            case 1: v = t[x]; break;
            case 2: {
                // DC is taken for each 4x4 quadrant. The top-left and bottom-right ones average
                // their four top and four left samples, the top-right one uses top samples 4..7
                // alone, and the bottom-left one left samples 4..7 alone.
                bool right = x >= 4, bottom = y >= 4;
                int st = 0, sl = 0;
                for (int k = 0; k < 4; k++) {
                    st += t[(right ? 4 : 0) + k];
                    sl += l[(bottom ? 4 : 0) + k];
                }
                if (right == bottom)
                    v = (st + sl + 4) >> 3;
                else if (right)
                    v = (st + 2) >> 2;
                else
                    v = (sl + 2) >> 2;
                break;
            }
            case 3: {
                int H = 0, V = 0;
                for (int k = 0; k < 4; k++) {
                    // The differences are weighted 1 to 4 outward from the middle, and at k = 3
                    // the lower index is -1, the corner. Flat edges of 100 give H = V = 0 and a =
                    // 3200, so every sample predicts (3200 + 16) >> 5 = 100.
                    H += (k + 1) * (t[4 + k] - t[2 - k]);
                    V += (k + 1) * (l[4 + k] - l[2 - k]);
                }
                int a = 16 * (l[7] + t[7]);
                int b = (34 * H + 32) >> 6;
                int c = (34 * V + 32) >> 6;
                v = clip255((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
                break;
            }
            case 4:
                // Right of the diagonal the top edge is used, left of it the left edge. One step
                // off the diagonal the index reaches -1, the shared corner.
                if (x > y)
                    v = (top(x - y - 2) + 2 * top(x - y - 1) + top(x - y) + 2) >> 2;
                else if (x < y)
                    v = (lft(y - x - 2) + 2 * lft(y - x - 1) + lft(y - x) + 2) >> 2;
                else
                    v = (top(0) + 2 * top(-1) + lft(0) + 2) >> 2;
                break;
            case 5: {
                // z tells where the direction meets the edges: even and not negative takes two top
                // samples, odd and positive takes three, -1 is centred on the corner, and lower
                // values run down the left edge. At x = 0, y = 3, z is -3 and left samples 2, 1
                // and 0 are used.
                int z = 2 * x - y;
                if (z >= 0 && !(z & 1))
                    v = (top(x - (y >> 1) - 1) + top(x - (y >> 1)) + 1) >> 1;
                else if (z > 0)
                    v = (top(x - (y >> 1) - 2) + 2 * top(x - (y >> 1) - 1) + top(x - (y >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (lft(0) + 2 * lft(-1) + top(0) + 2) >> 2;
                else
                    v = (lft(y - 2 * x - 1) + 2 * lft(y - 2 * x - 2) + lft(y - 2 * x - 3) + 2) >> 2;
                break;
            }
            case 6: {
                // The same as mode 5 with x and y, and the top and left edges, exchanged.
                int z = 2 * y - x;
                if (z >= 0 && !(z & 1))
                    v = (lft(y - (x >> 1) - 1) + lft(y - (x >> 1)) + 1) >> 1;
                else if (z > 0)
                    v = (lft(y - (x >> 1) - 2) + 2 * lft(y - (x >> 1) - 1) + lft(y - (x >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (lft(0) + 2 * lft(-1) + top(0) + 2) >> 2;
                else
                    v = (top(x - 2 * y - 1) + 2 * top(x - 2 * y - 2) + top(x - 2 * y - 3) + 2) >> 2;
                break;
            }
            case 7: {
                // The left edge ends at sample 7. Up to z = 12 the highest index needed is 7, at z
                // = 13 the last sample stands in for its missing neighbour, and beyond that it is
                // repeated.
                int z = x + 2 * y;
                if (z < 13 && !(z & 1))
                    v = (lft(y + (x >> 1)) + lft(y + (x >> 1) + 1) + 1) >> 1;
                else if (z < 13)
                    v = (lft(y + (x >> 1)) + 2 * lft(y + (x >> 1) + 1) + lft(y + (x >> 1) + 2) + 2) >> 2;
                else if (z == 13)
                    v = (lft(6) + 3 * lft(7) + 2) >> 2;
                else
                    v = lft(7);
                break;
            }
            case 8:
                // This corner would need top(16), one past the stored edge, so top(15) is counted
                // three times.
                if (x == 7 && y == 7)
                    v = (top(14) + 3 * top(15) + 2) >> 2;
                else
                    v = (top(x + y) + 2 * top(x + y + 1) + top(x + y + 2) + 2) >> 2;
                break;
            default:
                if (!(y & 1))
                    v = (top(x + (y >> 1)) + top(x + (y >> 1) + 1) + 1) >> 1;
                else
                    v = (top(x + (y >> 1)) + 2 * top(x + (y >> 1) + 1) + top(x + (y >> 1) + 2) + 2) >> 2;
                break;
            }
            pred[y * 8 + x] = std::uint8_t(v);
        }
}

// A block counts toward the frame estimates unless it lies on the outer
// ring of a grid more than 2 blocks wide and high.
bool scoredBlock(int x, int y, int columns, int rows)
{
    // With two or fewer columns or rows all blocks lie on the ring, and leaving them out would
    // make the estimates zero. A grid of 5 by 4 counts its inner 3 x 2 = 6 blocks.
    if (columns <= 2 || rows <= 2)
        return true;
    return x > 0 && y > 0 && x < columns - 1 && y < rows - 1;
}

// The unit depends on the user: whole samples of a level in hierarchical_motion, quarter samples
// in subpel_refine and mode_selection.
struct Mv {
    int x = 0;
    int y = 0;
    bool operator==(const Mv &o) const { return x == o.x && y == o.y; }
};

Mv loadMv(const std::uint8_t *buf, std::size_t index)
{
    // A stored vector is two signed 16-bit values, x first, and index counts vectors of 4 bytes,
    // not bytes.
    std::int16_t c[2];
    std::memcpy(c, buf + 4 * index, 4);
    return Mv{c[0], c[1]};
}

void storeMv(std::uint8_t *buf, std::size_t index, Mv v)
{
    std::int16_t c[2] = {std::int16_t(v.x), std::int16_t(v.y)};
    std::memcpy(buf + 4 * index, c, 4);
}

int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Predictor from the filled candidate slots (unfilled ones are zero).
Mv predictorOf(const Mv slots[4], int count)
{
    // No candidates give the zero vector and one gives itself. With two, the empty third slot
    // joins the median as zero, so x values 6, 4 and 0 give 4. A fourth candidate has no part in
    // the median.
    if (count <= 1)
        return slots[0];
    return Mv{median3(slots[0].x, slots[1].x, slots[2].x), median3(slots[0].y, slots[1].y, slots[2].y)};
}

// 8x8 SAD of the block at (bx, by) of a level against the reference block
// displaced by v, every sample read through the clamping sampler.
int sad8x8(const ImageView &cur, const ImageView &ref, int bx, int by, Mv v)
{
    int sum = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            sum += std::abs(int(pyramidSample(cur, 8 * bx + x, 8 * by + y)) -
                            int(pyramidSample(ref, 8 * bx + x + v.x, 8 * by + y + v.y)));
    return sum;
}

int sat16(int v) { return std::clamp(v, -32768, 32767); }

// Block of quarter-sample reference values at block (bx, by) displaced by
// the quarter-sample vector v.
void quarterBlock(const ImageView &hpel, int bx, int by, Mv v, std::uint8_t out[64])
{
    // Block positions are in samples, so they are multiplied by 4 before the vector is added:
    // block 1, column 2 with v.x = 3 reads at 43.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            out[y * 8 + x] = std::uint8_t(quarterSample(hpel, 4 * (8 * bx + x) + v.x, 4 * (8 * by + y) + v.y));
}

void levelBlock(const ImageView &level, int bx, int by, std::uint8_t out[64])
{
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            out[y * 8 + x] = std::uint8_t(pyramidSample(level, 8 * bx + x, 8 * by + y));
}

int sad64(const std::uint8_t a[64], const std::uint8_t b[64])
{
    int sum = 0;
    for (int i = 0; i < 64; i++)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum;
}

// Predictor of the refinement and the mode choice: left, above, above-right
// and above-left candidates of the vector buffer.
Mv neighbourPredictor(const std::uint8_t *vectors, int mx, int my, int columns)
{
    Mv slots[4];
    int count = 0;
    // Existing neighbours are packed from slot 0 without gaps, so in the last column the
    // above-left vector moves up to slot 2 and enters the median.
    auto add = [&](bool exists, int px, int py) {
        if (exists)
            slots[count++] = loadMv(vectors, std::size_t(py * columns + px));
    };
    add(mx > 0, mx - 1, my);
    add(my > 0, mx, my - 1);
    add(my > 0 && mx < columns - 1, mx + 1, my - 1);
    add(my > 0 && mx > 0, mx - 1, my - 1);
    return predictorOf(slots, count);
}

}  // namespace

// Reads the packed half-sample image, where bytes 0 to 3 of a texel hold the full, horizontal,
// vertical and centre phase. An odd coordinate averages two phases: qx = 5, qy = 0 mixes the full
// sample of texel 1 with its horizontal half sample. With both coordinates even the two reads are
// the same, and averaging them changes nothing.
std::uint32_t quarterSample(const ImageView &hpel, int qx, int qy)
{
    auto phase = [&](int x, int y) {
        std::uint32_t packed = readTexel(hpel, x >> 2, y >> 2).s[0];
        // Bit 1 of x selects the horizontal phase and bit 1 of y the vertical one. The arithmetic
        // shift above rounds negative positions down, so the phase stays right left of the image.
        int which = ((x & 2) >> 1) + (y & 2);
        return (packed >> (8 * which)) & 0xff;
    };
    return avg2(phase(qx, qy), phase(qx + 2 * (qx & 1), qy + 2 * (qy & 1)));
}

int cooperativeSatd8x8(const std::uint8_t enc[64], const std::uint8_t pred[64])
{
    int shares[4] = {0, 0, 0, 0};
    for (int by = 0; by < 2; by++)
        for (int bx = 0; bx < 2; bx++) {
            int d[4][4], columns[4];
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    d[y][x] = enc[(4 * by + y) * 8 + 4 * bx + x] - pred[(4 * by + y) * 8 + 4 * bx + x];
            hadamardColumns4x4(d, columns);
            for (int j = 0; j < 4; j++)
                shares[j] += columns[j];
        }
    // Column sums of absolute coefficients are even, as |a + b| + |a - b| is twice the larger
    // magnitude. Halving the four shares separately thus loses nothing, and the result equals
    // satd8x8.
    return (shares[0] >> 1) + (shares[1] >> 1) + (shares[2] >> 1) + (shares[3] >> 1);
}

// Refines whole-sample vectors in two rounds, first by half samples and then by quarter samples
// around the first winner. The choice is made on SAD plus vector cost, but the cost stored at the
// end is SATD plus vector cost.
void subpel_refine(const ImageView &level0, const ImageView &referenceHpel, const std::uint8_t *inVectors,
                   const std::uint8_t *inCosts, std::size_t, std::size_t, std::size_t, std::uint8_t *frameVectors,
                   std::uint8_t *frameCosts, int columns, int lambda, int b, int ref, int list1, Launch global)
{
    int rows = int(global.y);
    std::size_t blocks = std::size_t(columns * rows);
    // Output is kept in slices by reference distance: b = 3 with ref = 1 in list 0 uses slice 1.
    // ref must lie before b for list 0 and after it for list 1, or the index goes negative.
    std::size_t slice = std::size_t(list1 ? ref - b - 1 : b - ref - 1) * blocks;
    // Four launch columns stand for one block, and blocks beyond the grid's width are left out.
    int blocksPerRow = std::min(columns, int(global.x / 4));
    static const Mv halfDiamond[4] = {{0, -2}, {-2, 0}, {2, 0}, {0, 2}};
    static const Mv diamond[4] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    for (int my = 0; my < rows; my++)
        for (int mx = 0; mx < blocksPerRow; mx++) {
            std::size_t index = std::size_t(my * columns + mx);
            // The predictor comes from the unrefined input vectors, not from results written
            // earlier in this loop.
            Mv p = neighbourPredictor(inVectors, mx, my, columns);
            Mv pred{4 * p.x, 4 * p.y};
            Mv start = loadMv(inVectors, index);
            Mv best{4 * start.x, 4 * start.y};
            // The start position is not measured again. Its cost from the earlier search is the
            // one to beat, and an equal cost leaves the vector where it is.
            int bestCost = load16(inCosts + 2 * index);
            std::uint8_t enc[64], refBlock[64];
            levelBlock(level0, mx, my, enc);
            auto vectorCost = [&](Mv v) { return lambda * mvCost(std::abs(v.x - pred.x), std::abs(v.y - pred.y)); };
            for (const Mv *offsets : {halfDiamond, diamond}) {
                int choice = -1, choiceCost = 0;
                for (int i = 0; i < 4; i++) {
                    Mv t{best.x + offsets[i].x, best.y + offsets[i].y};
                    quarterBlock(referenceHpel, mx, my, t, refBlock);
                    int c = sad64(enc, refBlock) + vectorCost(t);
                    if (choice < 0 || c < choiceCost) {
                        choice = i;
                        choiceCost = c;
                    }
                }
                if (choiceCost < bestCost) {
                    best = Mv{best.x + offsets[choice].x, best.y + offsets[choice].y};
                    bestCost = choiceCost;
                }
            }
            storeMv(frameVectors, slice + index, best);
            quarterBlock(referenceHpel, mx, my, best, refBlock);
            int cost = cooperativeSatd8x8(enc, refBlock) + vectorCost(best);
            // The cap of 16383 keeps the cost within 14 bits, the room mode_selection has for it
            // beside the list number.
            store16(frameCosts + 2 * (slice + index), std::uint16_t(std::min(cost, 16383)));
        }
}

void mode_selection(const ImageView &level0, const ImageView &list0Hpel, const ImageView &list1Hpel,
                    const std::uint8_t *list0Vectors, const std::uint8_t *list1Vectors,
                    const std::uint8_t *list1RefList0Vectors, const std::uint8_t *list0Costs,
                    const std::uint8_t *list1Costs, const std::uint8_t *intraCosts, std::uint8_t *blockCosts,
                    std::uint8_t *frameStats, std::size_t, std::size_t, int columns, int bipredWeight,
                    int distScaleFactor, int b, int p0, int p1, int lambda, Launch global)
{
    // A frame with p1 equal to b has no later reference. It then weighs intra against list 0,
    // while with a later reference intra is left out and the bidirectional predictions are tried.
    bool bidir = b < p1;
    int rows = int(global.y);
    std::size_t blocks = std::size_t(columns * rows);
    int blocksPerRow = std::min(columns, int(bidir ? global.x / 4 : global.x));
    // sum_inter_cost adds to these four values row by row, so they must start from zero here.
    for (int k = 0; k < 4; k++)
        storeInt(frameStats + 4 * k, 0);
    for (int my = 0; my < rows; my++)
        for (int mx = 0; mx < blocksPerRow; mx++) {
            std::size_t index = std::size_t(my * columns + mx);
            int best = kCostMax, list = 0;
            auto consider = [&](int cost, int l) {
                // The comparison is strict, so on a tie the candidate offered first stays.
                if (cost < best) {
                    best = cost;
                    list = l;
                }
            };
            if (!bidir)
                consider(load16(intraCosts + 2 * index), 0);
            // When b equals p0 or p1 the matching slice index is meaningless, and the tests below
            // keep it unused. The bidirectional branch reads both slices, so there b must lie
            // strictly between p0 and p1.
            std::size_t slice0 = std::size_t(b - p0 - 1) * blocks, slice1 = std::size_t(p1 - b - 1) * blocks;
            if (b != p0)
                consider(load16(list0Costs + 2 * (slice0 + index)), 1);
            if (b != p1)
                consider(load16(list1Costs + 2 * (slice1 + index)), 2);
            if (bidir) {
                std::uint8_t enc[64], r0[64], r1[64], pred[64];
                levelBlock(level0, mx, my, enc);
                auto bipred = [&](Mv m0, Mv m1, int penalty) {
                    quarterBlock(list0Hpel, mx, my, m0, r0);
                    quarterBlock(list1Hpel, mx, my, m1, r1);
                    // The two weights add up to 64 and 32 rounds the result. Samples 100 and 50
                    // with weight 48 give (4800 + 800 + 32) >> 6 = 88.
                    for (int i = 0; i < 64; i++)
                        pred[i] = std::uint8_t((r0[i] * std::uint32_t(bipredWeight) +
                                                r1[i] * std::uint32_t(64 - bipredWeight) + 32) >> 6);
                    consider(penalty * lambda + cooperativeSatd8x8(enc, pred), 3);
                };
                // The list 1 reference's own vector is split between the two directions by
                // distScaleFactor over 256. With x = 40 and a factor of 128, m0.x is 20 and m1.x
                // is 20 - 40 = -20. Intermediate values are cut to 16 bits at each step.
                Mv mvr = loadMv(list1RefList0Vectors, index);
                auto temporal = [&](int c) {
                    std::int16_t product = std::int16_t(c * distScaleFactor);
                    return int(std::int16_t(std::int16_t(product + 128) >> 8));
                };
                Mv m0{temporal(mvr.x), temporal(mvr.y)};
                Mv m1{int(std::int16_t(m0.x - mvr.x)), int(std::int16_t(m0.y - mvr.y))};
                bipred(m0, m1, 0);
                // The zero pair is tried separately only if the scaled pair was not already zero,
                // which avoids measuring it twice.
                if (m0.x || m0.y || m1.x || m1.y)
                    bipred(Mv{0, 0}, Mv{0, 0}, 0);
                // The searched vectors carry a charge of 5 x lambda, which the two derived pairs
                // do not.
                bipred(loadMv(list0Vectors, slice0 + index), loadMv(list1Vectors, slice1 + index), 5);
            }
            // The low 14 bits hold the cost and the top two the list: 0 intra, 1 list 0, 2 list 1,
            // 3 both. Cost 500 with list 3 is stored as 49152 + 500 = 49652.
            store16(blockCosts + 2 * index, std::uint16_t(std::min(best, 16383) + (list << 14)));
        }
}

void sum_inter_cost(const std::uint8_t *blockCosts, const std::uint8_t *aqFactors, std::uint8_t *rowCosts,
                    std::uint8_t *frameStats, int columns, int bBias, int b, int p0, int p1, Launch global)
{
    int rows = int(global.y);
    for (int y = 0; y < rows; y++) {
        std::int32_t row = 0, est = 0, estAq = 0, intra = 0;
        for (int x = 0; x < columns; x++) {
            std::size_t i = std::size_t(y * columns + x);
            std::uint32_t packed = load16(blockCosts + 2 * i);
            std::int32_t cost = std::int32_t(packed & kLowresCostMask);
            // The factor is fixed point with 256 as 1.0, so cost 100 with factor 384 gives 150.
            std::int32_t costAq = (cost * load16(aqFactors + 2 * i) + 128) >> 8;
            // Row totals take in the outer ring of blocks, while the frame estimates below leave
            // it out.
            row += costAq;
            if (scoredBlock(x, y, columns, rows)) {
                est += cost;
                estAq += costAq;
                intra += (packed >> kLowresCostShift) == 0;
            }
        }
        // With a later reference the plain estimate is scaled by 100 / (120 + bBias): 1200 becomes
        // 1000 at bias 0. This is done and truncated per row, so scaling the frame total instead
        // could give another value. The weighted estimate is not scaled.
        if (b != p1)
            est = std::int32_t(float(est) * 100.0f / float(120 + bBias));
        storeInt(rowCosts + 4 * std::size_t(y), row);
        addInt(frameStats + 4 * kCostEst, est);
        addInt(frameStats + 4 * kCostEstAq, estAq);
        addInt(frameStats + 4 * kIntraMbs, intra);
    }
}

int mvCost(int dx, int dy)
{
    // Approximates the bit cost of one vector component: 0 gives 1, 1 gives 4 and 3 gives 6. d
    // must not be negative because of the logarithm, so callers pass absolute differences.
    auto component = [](int d) {
        return int(std::round(std::log2(float(d + 1)) * 2.0f + 0.718f + (d ? 1.0f : 0.0f)));
    };
    return component(dx) + component(dy);
}

// Searches one level for whole-sample vectors. A block takes its predictor from neighbouring input
// vectors, walks in small diamond steps from there, then tries the zero vector, its own input
// vector and the candidates. Vectors are stored in level 0 units so that passes on different
// levels can exchange them.
void hierarchical_motion(const ImageView &current, const ImageView &reference, const std::uint8_t *inVectors,
                         std::uint8_t *outVectors, std::uint8_t *outCosts, std::uint8_t *predictors, std::size_t,
                         std::size_t, int columns, int lambda, int range, int level, int shiftIndex,
                         int firstIteration, int reverse, Launch global)
{
    int rows = int(global.y);
    int blocksPerRow = std::min(columns, int(global.x / 4));
    // The input vector of neighbour (px, py), from the coarser grid when the
    // indices shift, in this level's samples.
    auto input = [&](int px, int py) {
        Mv v;
        if (shiftIndex) {
            // The coarser grid has columns >> 1 blocks per row, so with an odd count the last
            // column must be pulled in: of 5 columns, column 4 reads coarse column 1, the last of
            // 2. Rows are treated alike.
            int cx = px == columns - 1 ? (px - (columns & 1)) >> 1 : px >> 1;
            int cy = py == rows - 1 ? (py - (rows & 1)) >> 1 : py >> 1;
            v = loadMv(inVectors, std::size_t(cy * (columns >> 1) + cx));
        } else {
            v = loadMv(inVectors, std::size_t(py * columns + px));
        }
        return Mv{v.x >> level, v.y >> level};
    };
    for (int my = 0; my < rows; my++)
        for (int mx = 0; mx < blocksPerRow; mx++) {
            std::size_t index = std::size_t(my * columns + mx);
            Mv slots[4];
            int count = 0;
            // The first pass has no earlier vectors to read, so the predictor is zero and the
            // input buffer is not touched.
            if (!firstIteration) {
                auto add = [&](bool exists, int px, int py) {
                    if (exists)
                        slots[count++] = input(px, py);
                };
                // The forward pass looks left and above, the reverse pass right and below, so
                // alternating them lets vectors spread both ways across the frame.
                if (!reverse) {
                    add(mx > 0, mx - 1, my);
                    add(my > 0, mx, my - 1);
                    add(my > 0 && mx < columns - 1, mx + 1, my - 1);
                    add(my > 0 && mx > shiftIndex, mx - 1, my - 1);
                } else {
                    add(mx < columns - 1, mx + 1, my);
                    add(my < rows - 1, mx, my + 1);
                    add(my < rows - 1 && mx > shiftIndex, mx - 1, my + 1);
                    add(my < rows - 1 && mx < columns - 1, mx + 1, my + 1);
                }
            }
            Mv pred = predictorOf(slots, count);
            // The same predictor as in the pass before means the search is skipped and the input
            // vector copied. No cost is written here, so outCosts must still hold the earlier
            // pass's value. After a grid change the stored predictors belong to other blocks, so
            // the search is run.
            if (!shiftIndex && loadMv(predictors, index) == pred) {
                storeMv(outVectors, index, loadMv(inVectors, index));
                continue;
            }
            storeMv(predictors, index, pred);

            // A block may reach at most 4 samples outside the grid. Block 2 starts at 16, so lo.x
            // = -20 puts it at -4; with 10 columns hi.x = 60 makes it end at 84, 4 past 80.
            Mv lo{-8 * mx - 4, -8 * my - 4};
            Mv hi{8 * (columns - mx - 1) + 4, 8 * (rows - my - 1) + 4};
            auto clampMv = [&](Mv v) { return Mv{std::clamp(v.x, lo.x, hi.x), std::clamp(v.y, lo.y, hi.y)}; };
            auto vectorCost = [&](Mv v) {
                // The difference is shifted to quarter samples of level 0, which keeps costs
                // comparable between levels: 3 samples at level 1 become 24.
                return lambda * mvCost(std::abs(v.x - pred.x) << (2 + level), std::abs(v.y - pred.y) << (2 + level));
            };
            auto cost = [&](Mv v) { return sad8x8(current, reference, mx, my, v) + vectorCost(v); };

            Mv best = clampMv(pred);
            int bestCost = cost(best);
            static const Mv diamond[4] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
            // At least one step is tried even for a range of 0. The walk ends early when none of
            // the four neighbours is cheaper, or once the new position touches or passes the
            // limits.
            for (int step = 0; step < std::max(range, 1); step++) {
                int choice = -1, choiceCost = 0;
                for (int i = 0; i < 4; i++) {
                    int c = cost(Mv{best.x + diamond[i].x, best.y + diamond[i].y});
                    if (choice < 0 || c < choiceCost) {
                        choice = i;
                        choiceCost = c;
                    }
                }
                if (choiceCost >= bestCost)
                    break;
                best = Mv{best.x + diamond[choice].x, best.y + diamond[choice].y};
                bestCost = choiceCost;
                if (best.x <= lo.x || best.x >= hi.x || best.y <= lo.y || best.y >= hi.y)
                    break;
            }

            auto farFromPredictor = [&](Mv v) { return std::abs(v.x - pred.x) > 1 || std::abs(v.y - pred.y) > 1; };
            // Vectors within one sample of the predictor in both directions are skipped, since the
            // walk started from the predictor. The test is made after clamping.
            auto tryExtra = [&](Mv v, bool withVectorCost) {
                v = clampMv(v);
                if (!farFromPredictor(v))
                    return;
                int c = sad8x8(current, reference, mx, my, v) + (withVectorCost ? vectorCost(v) : 0);
                if (c < bestCost) {
                    best = v;
                    bestCost = c;
                }
            };
            // The zero vector is charged its SAD alone, which favours it over candidates that also
            // pay the vector cost.
            tryExtra(Mv{0, 0}, false);
            if (!firstIteration)
                tryExtra(input(mx, my), true);
            for (int i = 0; i < count; i++)
                tryExtra(slots[i], true);

            // Returns the vector to level 0 units, undoing the shift in input. Multiplication is
            // used because the components can be negative, and saturation keeps them within the
            // stored 16 bits.
            storeMv(outVectors, index, Mv{sat16(best.x * (1 << level)), sat16(best.y * (1 << level))});
            store16(outCosts + 2 * index, std::uint16_t(std::min(bestCost, 16383)));
        }
}

int satd8x8(const std::uint8_t *enc, int encPitch, const std::uint8_t *pred, int predPitch)
{
    return satd8x4(enc, encPitch, pred, predPitch) +
           satd8x4(enc + 4 * encPitch, encPitch, pred + 4 * predPitch, predPitch);
}

void mb_intra_cost_satd_8x8(const ImageView &level0, std::uint8_t *intraCost, std::uint8_t *frameStats,
                            int lambda, int columns, int slow, Launch global)
{
    // One block takes eight launch rows but a single launch column.
    int rows = int(global.y / 8);
    for (int by = 0; by < rows; by++)
        for (int bx = 0; bx < int(global.x) && bx < columns; bx++) {
            Edges raw;
            // Neighbours outside the level are read as the nearest sample inside it, so blocks at
            // the frame border need no special case. Sixteen top samples are taken because the
            // down-left modes look past the block's right side.
            for (int k = -1; k < 16; k++)
                raw.top[1 + k] = int(pyramidSample(level0, 8 * bx + k, 8 * by - 1));
            for (int k = -1; k < 8; k++)
                raw.left[1 + k] = int(pyramidSample(level0, 8 * bx - 1, 8 * by + k));
            Edges filt = filterEdges(raw);
            std::uint8_t enc[64], pred[64];
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    enc[y * 8 + x] = std::uint8_t(pyramidSample(level0, 8 * bx + x, 8 * by + y));
            int best = kCostMax;
            // Without slow the last two modes, diagonal-down-left and vertical-left, are not
            // tried.
            for (int mode = 0; mode < (slow ? 10 : 8); mode++) {
                predict(mode, raw, filt, pred);
                best = std::min(best, satd8x8(enc, 8, pred, 8));
            }
            // A fixed 5 x lambda is added to the best mode's SATD, whichever mode won.
            store16(intraCost + 2 * std::size_t(by * columns + bx), std::uint16_t(best + 5 * lambda));
        }
    // Clears the totals that sum_intra_cost adds to. The second one is cleared only if the launch
    // is at least two columns wide.
    if (global.x > 0)
        storeInt(frameStats + 4 * kCostEst, 0);
    if (global.x > 1)
        storeInt(frameStats + 4 * kCostEstAq, 0);
}

void sum_intra_cost(const std::uint8_t *intraCost, const std::uint8_t *aqFactors, std::uint8_t *rowCosts,
                    std::uint8_t *frameStats, int columns, Launch global)
{
    int rows = int(global.y);
    for (int y = 0; y < rows; y++) {
        std::int32_t row = 0, est = 0, estAq = 0;
        for (int x = 0; x < columns; x++) {
            std::size_t i = std::size_t(y * columns + x);
            // Intra costs carry no list bits, so the full 16 bits are read without the mask used
            // in sum_inter_cost.
            std::int32_t cost = load16(intraCost + 2 * i);
            std::int32_t costAq = (cost * load16(aqFactors + 2 * i) + 128) >> 8;
            row += costAq;
            if (scoredBlock(x, y, columns, rows)) {
                est += cost;
                estAq += costAq;
            }
        }
        storeInt(rowCosts + 4 * std::size_t(y), row);
        addInt(frameStats + 4 * kCostEst, est);
        addInt(frameStats + 4 * kCostEstAq, estAq);
    }
}

// Coordinates are clamped, which lets searches and edge reads go past the borders. Both formats
// use 4 bytes per texel: rgba8 gives four samples, the other one 32-bit value followed by 0, 0, 1.
Texel readTexel(const ImageView &img, int x, int y)
{
    x = std::clamp(x, 0, img.width - 1);
    y = std::clamp(y, 0, img.height - 1);
    const std::uint8_t *p = img.data + std::size_t(y) * img.pitch + std::size_t(x) * 4;
    if (img.format == ImageFormat::rgba8)
        return Texel{{p[0], p[1], p[2], p[3]}};
    return Texel{{load32(p), 0, 0, 1}};
}

void writeTexel(ImageView &img, int x, int y, const Texel &t)
{
    // Writes outside the image are dropped, unlike reads, which are clamped.
    if (x < 0 || y < 0 || x >= img.width || y >= img.height)
        return;
    std::uint8_t *p = img.data + std::size_t(y) * img.pitch + std::size_t(x) * 4;
    if (img.format == ImageFormat::rgba8) {
        // Values above 255 saturate, as when weighting 200 with scale 64 and denom 5 gives 400.
        for (int k = 0; k < 4; k++)
            p[k] = std::uint8_t(std::min<std::uint32_t>(t.s[k], 255));
    } else {
        store32(p, t.s[0]);
    }
}

void downscale_hpel(const std::uint8_t *luma, ImageView &level0, ImageView &hpel, int stride,
                    Launch global)
{
    int lastX = int(global.x) - 1;
    for (std::size_t y = 0; y < global.y; y++) {
        const std::uint8_t *r0 = luma + 2 * std::ptrdiff_t(y) * stride;
        const std::uint8_t *r1 = r0 + stride;
        // The last output row has no further source row to rely on, so its third row repeats the
        // second and the vertical phases use that row twice.
        const std::uint8_t *r2 = y + 1 == global.y ? r1 : r1 + stride;
        for (std::size_t xs = 0; xs < global.x; xs++) {
            int x = int(xs);
            // Four phases are built from the same 2x2 average, moved by one source sample right,
            // down, or both. The horizontal ones read column 2x + 2, so luma rows need a readable
            // sample beyond 2 * global.x.
            std::uint32_t f = fullSample(r0, r1, x);
            std::uint32_t h =
                avg2(avg2(r0[2 * x + 1], r1[2 * x + 1]), avg2(r0[2 * x + 2], r1[2 * x + 2]));
            std::uint32_t v = fullSample(r1, r2, x);
            std::uint32_t c =
                avg2(avg2(r1[2 * x + 1], r2[2 * x + 1]), avg2(r1[2 * x + 2], r2[2 * x + 2]));
            // This byte order is what quarterSample relies on when it picks a phase.
            writeTexel(hpel, x, int(y), Texel{{f | h << 8 | v << 16 | c << 24, 0, 0, 1}});
            Texel t{{f, 0, 0, 0}};
            for (int k = 1; k < 4; k++)
                t.s[k] = fullSample(r0, r1, std::min(x + k, lastX));
            writeTexel(level0, x, int(y), t);
        }
    }
}

void downscale1(const ImageView &higher, ImageView &lower, Launch global)
{
    downscaleLevel(higher, lower, global);
}

void downscale2(const ImageView &higher, ImageView &lower, Launch global)
{
    downscaleLevel(higher, lower, global);
}

// global.x counts 16-bit elements, not bytes.
void memset_int16(std::uint8_t *buf, std::int16_t value, Launch global)
{
    for (std::size_t i = 0; i < global.x; i++)
        std::memcpy(buf + 2 * i, &value, 2);
}

void weightp_scaled_images(const ImageView &in, ImageView &out, std::uint32_t offset,
                           std::uint32_t scale, std::uint32_t denom, Launch global)
{
    for (std::size_t y = 0; y < global.y; y++)
        for (std::size_t x = 0; x < global.x; x++) {
            Texel t = readTexel(in, int(x), int(y));
            for (auto &s : t.s)
                s = weightSample(s, offset, scale, denom);
            writeTexel(out, int(x), int(y), t);
        }
}

void weightp_hpel(const ImageView &in, ImageView &out, std::uint32_t offset, std::uint32_t scale,
                  std::uint32_t denom, Launch global)
{
    for (std::size_t y = 0; y < global.y; y++)
        for (std::size_t x = 0; x < global.x; x++) {
            // One texel packs four phases, so they are unpacked, weighted one by one with the
            // formula used for the scaled images, and put back in the same byte positions.
            std::uint32_t packed = readTexel(in, int(x), int(y)).s[0];
            std::uint32_t w = 0;
            for (int k = 0; k < 4; k++)
                w |= weightSample((packed >> (8 * k)) & 0xff, offset, scale, denom) << (8 * k);
            writeTexel(out, int(x), int(y), Texel{{w, 0, 0, 1}});
        }
}

}  // namespace yatz_model
