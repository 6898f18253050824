// The field/frame decision of a macroblock pair: what it measures through
// the context's vsad slot, how the neighbours' choices lean it, and the
// decision on real planes against a model of the vertical differences.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/pixel.h"

#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using yatztest::McContext;
using yatztest::rng;

// An interlaced context with a source frame of the library's geometry, the
// portable pixel table and a field array over its macroblock grid.
class PairContext : public McContext
{
public:
    PairContext(int width, int height) : McContext(width, height)
    {
        h.param.b_interlaced = 1;
        setSize(width, height);
        yatz_pixel_init(0, &h.pixf);
        frame_ = yatz_frame_new(&h, 0);
        field_.assign(h.mb.i_mb_stride * h.mb.i_mb_height, 0);
        h.fenc = frame_;
        h.mb.field = field_.data();
    }
    ~PairContext()
    {
        if (frame_)
            yatz_frame_delete(frame_);
    }
    bool ready() const { return frame_ != nullptr; }
    intptr_t stride() const { return frame_->i_stride[0]; }
    // Every luma row a pair can reach: the picture and the rows below it up
    // to the end of the last pair.
    int rows() const { return 16 * h.mb.i_mb_height; }
    pixel& at(int x, int y) { return frame_->plane[0][x + y * stride()]; }
    uint8_t& fieldAt(int mb_x, int mb_y) { return field_[mb_x + mb_y * h.mb.i_mb_stride]; }

private:
    yatz_frame* frame_ = nullptr;
    std::vector<uint8_t> field_;
};

// The vertical differences of the pair at (mb_x, mb_y), rows counted inside
// the picture only: the frame sums neighbouring rows, each field (the even
// and the odd rows, half of the picture rows each, rounded down) its own
// neighbouring rows.
struct PairScores
{
    int frame;
    int field;
};

PairScores modelScores(PairContext& c, int mb_x, int mb_y)
{
    const int top = 16 * mb_y;
    const int n = std::min(32, c.h.param.i_height - top);
    PairScores s = {0, 0};
    for (int x = 16 * mb_x; x < 16 * mb_x + 16; x++)
    {
        for (int r = 1; r < n; r++)
            s.frame += abs(c.at(x, top + r) - c.at(x, top + r - 1));
        for (int parity = 0; parity < 2; parity++)
            for (int k = 1; k < n / 2; k++)
                s.field += abs(c.at(x, top + parity + 2 * k) - c.at(x, top + parity + 2 * k - 2));
    }
    return s;
}

// The lean towards the neighbours: +512 for a frame-coded and -512 for a
// field-coded macroblock left of the pair's top and directly above it.
int modelLean(PairContext& c, int mb_x, int mb_y)
{
    int lean = 0;
    if (mb_x > 0)
        lean += c.fieldAt(mb_x - 1, mb_y) ? -512 : 512;
    if (mb_y > 0)
        lean += c.fieldAt(mb_x, mb_y - 1) ? -512 : 512;
    return lean;
}

enum class Content
{
    Flat,        // every sample equal: both scores 0
    RowStripes,  // rows alternate 0 and maximum: each field flat
    PairStripes, // rows in pairs of 0 and maximum: the frame changes half as often
    FlatAboveStripes, // flat inside the picture, row stripes below it
};

void fill(PairContext& c, Content content)
{
    for (int y = 0; y < c.rows(); y++)
        for (int x = 0; x < c.h.param.i_width; x++)
        {
            int v = 100;
            if (content == Content::RowStripes || (content == Content::FlatAboveStripes && y >= c.h.param.i_height))
                v = (y & 1) ? YATZ_PIXEL_MAX : 0;
            else if (content == Content::PairStripes)
                v = ((y >> 1) & 1) ? YATZ_PIXEL_MAX : 0;
            c.at(x, y) = (pixel)v;
        }
}

TEST(FieldVsad, DecisionsOfTheNeighbourLeanAndThePictureRows)
{
    // Flags of the left neighbour's top and bottom macroblocks and of the
    // pair above's top and bottom macroblocks; only the left-of-top and the
    // directly-above (bottom of the pair above) ones count.
    struct Case
    {
        const char* what;
        int height;
        Content content;
        int mb_x, mb_y;
        int left_top, left_bottom, above_top, above_bottom;
        int want;
    } cases[] = {
        {"first pair, no neighbours: equal scores stay frames", 64, Content::Flat, 0, 0, 1, 1, 1, 1, 0},
        {"both neighbours fields lean below zero", 64, Content::Flat, 1, 2, 1, 1, 1, 1, 1},
        {"both neighbours frames", 64, Content::Flat, 1, 2, 0, 0, 0, 0, 0},
        {"a field and a frame neighbour cancel", 64, Content::Flat, 1, 2, 1, 1, 0, 0, 0},
        {"top row: only the left neighbour, field", 64, Content::Flat, 2, 0, 1, 0, 0, 0, 1},
        {"top row: only the left neighbour, frame", 64, Content::Flat, 2, 0, 0, 1, 1, 1, 0},
        {"left column: only the macroblock above, field", 64, Content::Flat, 0, 2, 0, 0, 0, 1, 1},
        {"left column: the pair above's top does not count", 64, Content::Flat, 0, 2, 1, 1, 1, 0, 0},
        {"row stripes beat two frame neighbours", 64, Content::RowStripes, 1, 2, 0, 0, 0, 0, 1},
        {"pair stripes beat two field neighbours", 64, Content::PairStripes, 1, 2, 1, 1, 1, 1, 0},
        {"right column, bottom pair", 64, Content::RowStripes, 3, 2, 0, 0, 0, 0, 1},
        {"short last pair: rows below the picture are not measured", 40, Content::FlatAboveStripes, 0, 2, 0, 0, 0, 0,
         0},
        {"short last pair of 8 rows, stripes", 40, Content::RowStripes, 1, 2, 0, 0, 0, 0, 1},
        {"last pair of one row: no differences, the lean decides", 33, Content::RowStripes, 0, 2, 0, 0, 1, 1, 1},
        {"last pair of one row, frame neighbour above", 33, Content::RowStripes, 0, 2, 0, 0, 0, 0, 0},
        {"last pair of 10 rows (odd field height)", 42, Content::RowStripes, 2, 2, 0, 0, 0, 0, 1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        PairContext c(64, k.height);
        ASSERT_TRUE(c.ready());
        fill(c, k.content);
        if (k.mb_x > 0)
        {
            c.fieldAt(k.mb_x - 1, k.mb_y) = (uint8_t)k.left_top;
            c.fieldAt(k.mb_x - 1, k.mb_y + 1) = (uint8_t)k.left_bottom;
        }
        if (k.mb_y > 0)
        {
            c.fieldAt(k.mb_x, k.mb_y - 2) = (uint8_t)k.above_top;
            c.fieldAt(k.mb_x, k.mb_y - 1) = (uint8_t)k.above_bottom;
        }
        EXPECT_EQ(yatz_field_vsad(&c.h, k.mb_x, k.mb_y), k.want);
    }
}

// With sliced threads a context's band starts below the picture's top: the
// pair above the band's first pair row belongs to another context, which may
// not have decided it yet, so its flag leans nothing (as at the picture's
// top), while below the band's first row it leans as usual.
TEST(FieldVsad, TheFirstPairRowOfASliceBandIgnoresThePairAbove)
{
    PairContext c(64, 96);
    ASSERT_TRUE(c.ready());
    fill(c, Content::Flat);
    c.h.param.b_sliced_threads = 1;
    c.h.i_threadslice_start = 2;
    // Flat content and a frame-coded left neighbour: the decision is the
    // lean of the pair above, when it counts.
    for (int above : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "pair above field flag " << above);
        c.fieldAt(0, 1) = c.fieldAt(0, 3) = (uint8_t)above;
        EXPECT_EQ(yatz_field_vsad(&c.h, 0, 2), 0) << "band's first pair row";
        EXPECT_EQ(yatz_field_vsad(&c.h, 0, 4), above) << "band's second pair row";
    }
}

// Random pictures whose odd rows sit a small step above the even ones, so
// that the frame measure exceeds the field measure by about as much as the
// neighbours lean; every pair of several picture sizes against the model.
TEST(FieldVsad, EveryPairMatchesTheModel)
{
    struct Size
    {
        int width, height;
    } sizes[] = {{80, 64}, {48, 40}, {64, 42}, {32, 33}, {16, 95}};
    int decided[2] = {0, 0};
    int turned_by_lean = 0;
    for (const Size& s : sizes)
        for (int round = 0; round < 6; round++)
        {
            SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " round " << round);
            PairContext c(s.width, s.height);
            ASSERT_TRUE(c.ready());
            const int step = (int)(rng()() % 4);
            const int noise = 1 + (int)(rng()() % 4);
            const int base = (int)(rng()() % (YATZ_PIXEL_MAX - 8));
            for (int y = 0; y < c.rows(); y++)
                for (int x = 0; x < s.width; x++)
                    c.at(x, y) = (pixel)(base + (y & 1) * step + (int)(rng()() % noise));
            for (int mb_y = 0; mb_y < c.h.mb.i_mb_height; mb_y++)
                for (int mb_x = 0; mb_x < c.h.mb.i_mb_width; mb_x++)
                    c.fieldAt(mb_x, mb_y) = (uint8_t)(rng()() & 1);
            for (int mb_y = 0; mb_y < c.h.mb.i_mb_height; mb_y += 2)
                for (int mb_x = 0; mb_x < c.h.mb.i_mb_width; mb_x++)
                {
                    const PairScores m = modelScores(c, mb_x, mb_y);
                    const int want = m.field + modelLean(c, mb_x, mb_y) < m.frame;
                    EXPECT_EQ(yatz_field_vsad(&c.h, mb_x, mb_y), want) << "pair " << mb_x << "," << mb_y;
                    decided[want]++;
                    turned_by_lean += want != (m.field < m.frame);
                }
        }
    // The data reach both decisions, and the lean changes some of them.
    EXPECT_GT(decided[0], 0);
    EXPECT_GT(decided[1], 0);
    EXPECT_GT(turned_by_lean, 0);
}

// What the decision hands the table's vsad slot, and how it compares the
// results: a recording slot returns scripted measures.
struct VsadCall
{
    pixel* src;
    intptr_t stride;
    int height;
};
std::vector<VsadCall> g_calls;
int g_results[3];

int recordingVsad(pixel* src, intptr_t stride, int height)
{
    const int result = g_results[g_calls.size() % 3];
    g_calls.push_back({src, stride, height});
    return result;
}

TEST(FieldVsad, MeasuresThePairRowsThroughTheSlot)
{
    struct Case
    {
        int height, mb_x, mb_y;
        int rows; // handed as the frame height; each field gets half, rounded down
    } cases[] = {
        {64, 0, 0, 32}, {64, 2, 2, 32}, {40, 1, 2, 8}, {42, 0, 2, 10}, {33, 1, 2, 1}, {95, 3, 4, 31}, {16, 0, 0, 16},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "height " << k.height << " pair " << k.mb_x << "," << k.mb_y);
        PairContext c(64, k.height);
        ASSERT_TRUE(c.ready());
        c.h.pixf.vsad = recordingVsad;
        g_calls.clear();
        g_results[0] = g_results[1] = g_results[2] = 0;
        yatz_field_vsad(&c.h, k.mb_x, k.mb_y);
        pixel* top = &c.at(16 * k.mb_x, 16 * k.mb_y);
        ASSERT_EQ(g_calls.size(), 3u);
        EXPECT_EQ(g_calls[0].src, top);
        EXPECT_EQ(g_calls[0].stride, c.stride());
        EXPECT_EQ(g_calls[0].height, k.rows);
        for (int f = 0; f < 2; f++)
        {
            EXPECT_EQ(g_calls[1 + f].src, top + f * c.stride());
            EXPECT_EQ(g_calls[1 + f].stride, 2 * c.stride());
            EXPECT_EQ(g_calls[1 + f].height, k.rows / 2);
        }
    }
}

TEST(FieldVsad, FieldsWinOnlyWhenStrictlyBelowTheFrameMeasure)
{
    // The pair at (1, 2) has a frame macroblock on its left (+512) and a
    // field (-512) or frame (+512) macroblock above.
    struct Scripted
    {
        int frame, top, bottom;
        int above_field;
        int want;
    } scripted[] = {
        {100, 50, 50, 1, 0},    // lean 0: 100 is not below 100
        {100, 50, 49, 1, 1},    // 99 < 100
        {1611, 300, 287, 0, 0}, // lean +1024: 1611 is not below 1611
        {1612, 300, 287, 0, 1},
        {0, 0, 0, 1, 0},        // lean 0 on flat measures
    };
    for (const Scripted& k : scripted)
    {
        SCOPED_TRACE(testing::Message() << k.frame << " vs " << k.top << " + " << k.bottom);
        PairContext c(64, 64);
        ASSERT_TRUE(c.ready());
        c.h.pixf.vsad = recordingVsad;
        g_calls.clear();
        g_results[0] = k.frame;
        g_results[1] = k.top;
        g_results[2] = k.bottom;
        c.fieldAt(0, 2) = 0;
        c.fieldAt(1, 1) = (uint8_t)k.above_field;
        EXPECT_EQ(yatz_field_vsad(&c.h, 1, 2), k.want);
    }
}

} // namespace
