// Shared by the kernel-table tests: the table as the portable set-ups and the
// alias pass leave it, the block geometry of every table entry and slot,
// reproducible test patterns and guarded buffers that catch writes outside a
// block.
#ifndef TESTS_ZORV_PRIMITIVES_SUPPORT_H
#define TESTS_ZORV_PRIMITIVES_SUPPORT_H

#include "zorv/common/primitives.h"
#include "zorv/common/primitiveslots.h"
#include "tests/support/random.h"
#include "tests/zorv/support/slotname.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace primtest {

using zorv::EncoderPrimitives;
using zorv::pixel;

// A private table filled the way the first open fills it with mask 0, so the
// portable kernels are under test whatever the process table holds.
inline const EncoderPrimitives& portable()
{
    static const EncoderPrimitives table = [] {
        EncoderPrimitives p;
        memset(&p, 0, sizeof(p));
        zorv::setupCPrimitives(p);
        for (int q = zorv::Square4x4; q <= zorv::Square32x32; q++)
            p.block[q].all_angs_pred = nullptr;
        zorv::setupAliasPrimitives(p);
        return p;
    }();
    return table;
}

struct Shape
{
    int index;
    int w, h;
};

// Independent of the enumeration: the table's shape order written out again.
inline const std::vector<Shape>& lumaShapes()
{
    static const std::vector<Shape> shapes = {
        { 0, 4, 4 },   { 1, 8, 8 },   { 2, 16, 16 }, { 3, 32, 32 }, { 4, 64, 64 },
        { 5, 8, 4 },   { 6, 4, 8 },   { 7, 16, 8 },  { 8, 8, 16 },  { 9, 32, 16 },
        { 10, 16, 32 }, { 11, 64, 32 }, { 12, 32, 64 }, { 13, 16, 12 }, { 14, 12, 16 },
        { 15, 16, 4 }, { 16, 4, 16 }, { 17, 32, 24 }, { 18, 24, 32 }, { 19, 32, 8 },
        { 20, 8, 32 }, { 21, 64, 48 }, { 22, 48, 64 }, { 23, 64, 16 }, { 24, 16, 64 },
    };
    return shapes;
}

// The chroma block of a luma block in format csp (1 4:2:0, 2 4:2:2, 3 4:4:4).
inline int chromaWidth(int csp, int w) { return csp == 3 ? w : w / 2; }
inline int chromaHeight(int csp, int h) { return csp == 1 ? h / 2 : h; }

// The block a slot's kernel works on: the luma shape or square of its index,
// or that block's chroma block; 0 x 0 for 4:0:0, which has none, and for the
// single slots, whose kernels take their sizes as arguments.
struct Block
{
    int w, h;
};

inline Block slotBlock(const zorv::SlotId& id)
{
    if (id.size < 0)
        return { 0, 0 };
    const bool partition = id.group == zorv::PartitionSlots || id.group == zorv::ChromaPartitionSlots;
    const int w = partition ? lumaShapes()[id.size].w : 4 << id.size;
    const int h = partition ? lumaShapes()[id.size].h : 4 << id.size;
    if (id.csp < 0)
        return { w, h };
    if (id.csp == zorv::Chroma400)
        return { 0, 0 };
    return { chromaWidth(id.csp, w), chromaHeight(id.csp, h) };
}

inline std::string sizeName(int w, int h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

using testsupport::Random;
using testsupport::slotName;

// Test patterns for the two operands of a comparison or a pair of sources.
enum Pattern { RandomData, AllZero, AllMax, ZeroVsMax, Alternating, PatternCount };

inline const char* patternName(int pattern)
{
    static const char* const names[] = { "random", "all 0", "all 255", "0 vs 255", "alternating" };
    return names[pattern];
}

// A pixel plane with a random surround: stride and margins larger than any
// block, so a kernel that reads outside its block picks up values the model
// does not see.
template<typename T>
struct Plane
{
    static const int kStride = 160;
    static const int kMargin = 16;
    std::vector<T> data;
    Plane() : data(kStride * (64 + 2 * kMargin)) {}
    T* at(int x, int y) { return data.data() + (kMargin + y) * kStride + kMargin + x; }
    const T* at(int x, int y) const { return data.data() + (kMargin + y) * kStride + kMargin + x; }
    T* origin() { return at(0, 0); }
};

typedef Plane<pixel> PixelPlane;
typedef Plane<int16_t> ShortPlane;

// Fills the whole plane (surround included) with random values in lo..hi, then
// the w x h block with the pattern; `second` selects the second operand of
// ZeroVsMax and the phase of Alternating.
template<typename T>
void fillPattern(Plane<T>& p, int w, int h, int pattern, bool second, Random& rnd, int lo, int hi)
{
    for (auto& v : p.data)
        v = (T)rnd.range(lo, hi);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            T& v = *p.at(x, y);
            switch (pattern)
            {
            case AllZero: v = (T)(lo > 0 ? lo : 0); break;
            case AllMax: v = (T)hi; break;
            case ZeroVsMax: v = (T)(second ? hi : lo); break;
            case Alternating: v = (T)((((x + y) & 1) ^ (int)second) ? hi : lo); break;
            default: break;
            }
        }
}

// Every element outside the w x h block at the origin must still equal the
// reference copy.
template<typename T>
::testing::AssertionResult onlyBlockWritten(const Plane<T>& before, const Plane<T>& after, int w, int h)
{
    for (int y = -Plane<T>::kMargin; y < 64 + Plane<T>::kMargin; y++)
        for (int x = -Plane<T>::kMargin; x < Plane<T>::kStride - Plane<T>::kMargin; x++)
        {
            bool inside = x >= 0 && x < w && y >= 0 && y < h;
            if (!inside && *before.at(x, y) != *after.at(x, y))
                return ::testing::AssertionFailure() << "element (" << x << ", " << y << ") outside the block changed";
        }
    return ::testing::AssertionSuccess();
}

inline int clipPixel(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

} // namespace primtest

#endif
