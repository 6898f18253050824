// The lookahead lists, inline and on their thread, driven the way the
// encode call drives them: one picture in and at most one frame out per
// call once the delay is filled, then a flush. The groups that come out are
// checked against a model of the frame-type, coding-order and timing rules
// written here from the rules themselves.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/lookahead.h"
#include "yatz/encoder/slicetype.h"

#include "tests/yatz/support/allocwrap.h"
#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using yatztest::McContext;
using yatztest::withWatchdog;

// One frame as it left the lookahead, recorded by Pipeline::codeOne and predicted by model(), then
// compared field by field in expectSame. Both sides fill it by position, so a member added or
// moved here has to be matched in the push_back lists of both.
struct Coded
{
    int     frame;
    int     type;
    int     b_count; // of an anchor
    int     coded;
    int64_t reordered_pts;
    int64_t field_count;
    int64_t cpb_delay;
    int64_t dpb_output_delay;
    int64_t duration;
    int     last_b;
};

// Tests fill this by position too: {0, 3, 2, 250, 18} is inline, three B-frames, pyramid 2, an IDR
// every 250 frames, 18 pictures. Pipeline ignores frames; tests that feed pictures by hand pass 0
// there.
struct Settings
{
    int sync;     // sync-lookahead
    int bframes;
    int pyramid;
    int keyint;
    int frames;
};

std::string describe(const Settings& s)
{
    return "sync " + std::to_string(s.sync) + " bframes " + std::to_string(s.bframes) + " pyramid " +
           std::to_string(s.pyramid) + " keyint " + std::to_string(s.keyint) + " frames " +
           std::to_string(s.frames);
}

// A context with the lookahead opened on it, fed like the encode call does.
class Pipeline
{
public:
    // Adaptive B placement and scene cuts are switched off so that frame types depend on the
    // counts alone; model() could not predict them otherwise.
    explicit Pipeline(const Settings& s, int vfr = 0) : c_(32, 32)
    {
        yatz_encoder& h = c_.h;
        h.thread[0] = &h;
        h.param.i_threads = 1;
        h.param.i_sync_lookahead = s.sync;
        h.param.i_bframes = s.bframes;
        h.param.i_b_adapt = 0;
        h.param.i_scenecut = 0;
        h.param.i_b_pyramid = s.pyramid;
        h.param.i_keyint = s.keyint;
        h.param.i_min_keyint = std::max(1, s.keyint / 10);
        h.param.b_open_gop = 0;
        h.param.b_intra_refresh = 0;
        h.param.b_vfr_input = vfr;
        h.param.rc.b_mbtree = 0;
        // The expected B-pyramid warning quotes this number ("3 reference frames"), so changing it
        // breaks that case.
        h.param.i_ref = 3;
        h.sps->num_units_in_tick = 1;
        h.sps->time_scale = 50;
        // model() computes the same value as its reorder and builds the output delays on it; the
        // two must change together.
        h.sps->num_reorder_frames = s.bframes ? (s.pyramid ? 2 : 1) : 0;
        // Pictures queued before the first one is coded. With bframes 3 and sync 2 it is 5, so the
        // sixth put() codes the first frame. Variable rate input needs one more because a duration
        // comes from the following timestamp.
        h.i_frame_delay = s.bframes + s.sync + vfr;
        h.i_display_fields_last = -1;
        current_.assign(YATZ_BFRAME_MAX + 4, nullptr);
        h.frames_current = current_.data();
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(yatz_lookahead_init(&h, s.bframes), 0);
    }
    // Covers a test that stops in the middle of a group: frames already handed over in current_
    // are returned here, while those still queued are left to yatz_lookahead_delete.
    ~Pipeline()
    {
        for (yatz_frame* f : current_)
            if (f)
                yatz_frame_push_unused(&c_.h, f);
        yatz_lookahead_delete(&c_.h);
    }

    // One encode call with a picture: queues it and, once the delay is
    // filled, codes one frame.
    void put(int64_t pts, int forced = YATZ_TYPE_AUTO)
    {
        yatz_frame* f = yatz_frame_pop_unused(&c_.h, 0);
        ASSERT_TRUE(f);
        f->i_frame = input_++;
        f->i_pts = pts;
        f->i_pic_struct = YATZ_PIC_STRUCT_PROGRESSIVE;
        f->i_forced_type = forced;
        // codeOne reads i_type back after the decision, so a forced type that the lookahead
        // corrected shows up as a different value there.
        f->i_type = forced;
        yatz_lookahead_put_frame(&c_.h, f);
        // input_ already counts this picture. From here on each call takes one in and codes one,
        // leaving i_frame_delay frames for flush().
        if (input_ > c_.h.i_frame_delay)
            codeOne();
    }
    // Encode calls without a picture until nothing is left.
    void flush()
    {
        yatz_lookahead* look = c_.h.lookahead;
        if (c_.h.param.i_sync_lookahead)
        {
            // The flag is set and signalled under the list's mutex, so a thread that tests it
            // under that mutex before waiting on cv_fill cannot miss the wake-up. Inline operation
            // has no thread to tell.
            pthread_mutex_lock(&look->input_list.mutex);
            look->b_exit_requested = 1;
            pthread_cond_broadcast(&look->input_list.cv_fill);
            pthread_mutex_unlock(&look->input_list.mutex);
        }
        while (codeOne())
            ;
    }

    yatz_encoder& h() { return c_.h; }
    McContext& context() { return c_; }
    const std::vector<Coded>& coded() const { return coded_; }

private:
    // Codes the next frame in coding order, or returns false when there is none. A new group is
    // fetched only after the previous one is used up, so a B B B P group serves four calls.
    bool codeOne()
    {
        if (!current_[0])
            yatz_lookahead_get_frames(&c_.h);
        if (!current_[0])
        {
            // Getting nothing is acceptable only when nothing is queued. As put() comes through
            // here too, this also catches a delay too short to have a group ready on time.
            EXPECT_TRUE(yatz_lookahead_is_empty(&c_.h));
            return false;
        }
        yatz_frame* f = yatz_frame_shift(current_.data());
        // Copied before the frame goes back to the unused list, from where a later put() may take
        // it again and overwrite these fields.
        coded_.push_back({f->i_frame, f->i_type, f->i_bframes, f->i_coded, f->i_reordered_pts, f->i_field_cnt,
                          f->i_cpb_delay, f->i_dpb_output_delay, f->i_duration, f->b_last_minigop_bframe});
        yatz_frame_push_unused(&c_.h, f);
        return true;
    }

    McContext c_;
    // Null-terminated list that h.frames_current points into, so it must not be resized after the
    // constructor.
    std::vector<yatz_frame*> current_;
    std::vector<Coded> coded_;
    // Pictures queued so far, which is also the display number of the next one.
    int input_ = 0;
};

// The groups of a fixed pattern: every keyint frames an IDR, which closes
// the group before it; up to bframes B-frames before each P; the last frame
// an anchor; with a pyramid the middle B of a longer run is a reference.
// Coding order: anchor, reference B, then the others in display order.
std::vector<Coded> model(const Settings& s)
{
    std::vector<Coded> out;
    // Makes frame 0 an IDR without a special case: 0 - (-250) >= 250.
    int last_key = -s.keyint;
    // Remembers an IDR found while closing the group before it. By the time that frame starts its
    // own group, last_key already equals it and the distance test alone would no longer select it.
    std::vector<bool> idr(s.frames);
    int pos = 0;
    int64_t cpb = 0, coded_fields = 0;
    const int reorder = s.bframes ? (s.pyramid ? 2 : 1) : 0;
    while (pos < s.frames)
    {
        int anchor = -1, anchor_type = YATZ_TYPE_P;
        for (int b = 0;; b++)
        {
            const int i = pos + b;
            // Tested before the B-frame limit, or with bframes 0 every frame would end as a P. For
            // keyint 9 and bframes 5 the group starting at 7 meets the key frame 9, so 8 becomes
            // its P with 7 as the only B, and 9 opens the next group.
            if (idr[i] || i - last_key >= s.keyint)
            {
                idr[i] = true;
                last_key = i;
                if (b > 0)
                    anchor = i - 1;
                else
                    anchor = i, anchor_type = YATZ_TYPE_IDR;
                break;
            }
            if (b == s.bframes || i == s.frames - 1)
            {
                anchor = i;
                break;
            }
        }
        const int nb = anchor - pos;
        std::vector<Coded> group;
        group.push_back({anchor, anchor_type, nb, 0, 0, 0, 0, 0, 2, 0});
        // The middle B rounded down: for frames 1 to 3 before anchor 4 it is 1 + 2 / 2 = 2, and in
        // a run of two it is the first. A single B is never a reference.
        const int ref = s.pyramid && nb > 1 ? pos + (nb - 1) / 2 : -1;
        if (ref >= 0)
            group.push_back({ref, YATZ_TYPE_BREF, 0, 0, 0, 0, 0, 0, 2, ref == anchor - 1});
        for (int i = pos; i < anchor; i++)
            if (i != ref)
                group.push_back({i, YATZ_TYPE_B, 0, 0, 0, 0, 0, 0, 2, i == anchor - 1});
        for (size_t k = 0; k < group.size(); k++)
        {
            Coded& g = group[k];
            // Groups cover consecutive frames without gaps, so the coding number is the group's
            // start plus the place within it.
            g.coded = pos + (int)k;
            // Input stamps are ten times the frame number, and the reordered ones rise in coding
            // order: frame 4 coded second carries 10, not 40.
            g.reordered_pts = 10 * (pos + (int)k);
            g.field_count = 2 * g.frame;
            g.cpb_delay = cpb;
            // Display position minus fields coded so far, plus the reorder depth, at two fields a
            // frame. In the order 0 4 1 2 3 with depth 1, frame 4 gets 8 - 2 + 2 = 8 and frame 1
            // gets 2 - 4 + 2 = 0.
            g.dpb_output_delay = g.field_count - coded_fields + 2 * reorder;
            // A negative delay is clamped to zero and the difference moved into the cpb delay,
            // which keeps their sum.
            if (g.dpb_output_delay < 0)
                g.cpb_delay += g.dpb_output_delay, g.dpb_output_delay = 0;
            // Reset after the IDR has taken its own value, so an IDR still counts from the
            // previous one and the frame after it starts at 2.
            if (g.type == YATZ_TYPE_IDR)
                cpb = 0;
            cpb += 2;
            coded_fields += 2;
            out.push_back(g);
        }
        pos = anchor + 1;
    }
    return out;
}

void expectSame(const std::vector<Coded>& got, const std::vector<Coded>& want, const std::string& what)
{
    // Fatal, because the loop indexes both lists by the length of the first.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++)
    {
        SCOPED_TRACE(what + ", coded frame " + std::to_string(i));
        EXPECT_EQ(got[i].frame, want[i].frame);
        EXPECT_EQ(got[i].type, want[i].type);
        // The B count is a property of the anchor; the model's 0 for other frames is only a
        // filler.
        if (want[i].type != YATZ_TYPE_B && want[i].type != YATZ_TYPE_BREF)
        {
            EXPECT_EQ(got[i].b_count, want[i].b_count);
        }
        EXPECT_EQ(got[i].coded, want[i].coded);
        EXPECT_EQ(got[i].reordered_pts, want[i].reordered_pts);
        EXPECT_EQ(got[i].field_count, want[i].field_count);
        EXPECT_EQ(got[i].cpb_delay, want[i].cpb_delay);
        EXPECT_EQ(got[i].dpb_output_delay, want[i].dpb_output_delay);
        EXPECT_EQ(got[i].duration, want[i].duration);
        EXPECT_EQ(got[i].last_b, want[i].last_b);
    }
}

TEST(Lookahead, GroupsComeOutInCodingOrderWithTheirTypesAndTiming)
{
    // Beside full groups, the rows cover a last group cut short, key frames that interrupt a run,
    // and inputs shorter than the delay, where every frame comes out of flush().
    const Settings table[] = {
        {0, 0, 0, 250, 9},  {0, 3, 0, 250, 17}, {0, 3, 2, 250, 18}, {0, 2, 1, 7, 23},
        {0, 5, 2, 9, 31},   {2, 0, 0, 250, 9},  {2, 3, 0, 250, 17}, {2, 3, 2, 6, 25},
        {3, 5, 2, 250, 30}, {1, 1, 0, 4, 13},   {0, 3, 0, 250, 2},  {2, 3, 2, 250, 1},
    };
    for (const Settings& s : table)
        withWatchdog([&] {
            Pipeline p(s);
            for (int i = 0; i < s.frames; i++)
                p.put(10 * i);
            p.flush();
            expectSame(p.coded(), model(s), describe(s));
        });
}

TEST(Lookahead, InlineDecidesOneGroupOnlyWhenTheCurrentFramesAreUsedUp)
{
    Pipeline p({0, 3, 0, 250, 0});
    yatz_encoder& h = p.h();
    // Bypasses put() so that nothing is coded in between. Only frames 0 to 5 are queued; the last
    // two go straight back to the unused list.
    for (int i = 0; i < 8; i++)
    {
        yatz_frame* f = yatz_frame_pop_unused(&h, 0);
        ASSERT_TRUE(f);
        f->i_frame = i;
        f->i_pts = i;
        f->i_pic_struct = YATZ_PIC_STRUCT_PROGRESSIVE;
        if (i < 6)
            yatz_lookahead_put_frame(&h, f);
        else
            yatz_frame_push_unused(&h, f);
    }
    EXPECT_EQ(h.lookahead->decide_list.i_size, 6);
    EXPECT_FALSE(yatz_lookahead_is_empty(&h));
    yatz_lookahead_get_frames(&h); // the IDR alone
    ASSERT_TRUE(h.frames_current[0]);
    EXPECT_EQ(h.frames_current[0]->i_type, YATZ_TYPE_IDR);
    EXPECT_EQ(h.frames_current[1], nullptr);
    EXPECT_EQ(h.lookahead->last_anchor, h.frames_current[0]);
    // One reference for the list of current frames and one for last_anchor, so handing the frame
    // back below does not release the anchor.
    EXPECT_EQ(h.frames_current[0]->i_reference_count, 2);
    yatz_lookahead_get_frames(&h); // nothing while a frame waits to be coded
    EXPECT_EQ(h.frames_current[1], nullptr);
    EXPECT_EQ(h.lookahead->decide_list.i_size, 5);
    yatz_frame_push_unused(&h, yatz_frame_shift(h.frames_current));
    yatz_lookahead_get_frames(&h); // B B B P in coding order: 4 1 2 3
    int order[4];
    for (int i = 0; i < 4; i++)
    {
        ASSERT_TRUE(h.frames_current[i]);
        order[i] = h.frames_current[i]->i_frame;
    }
    EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{4, 1, 2, 3}));
    // Frame 5 alone is left: six queued, less the IDR and the group of four.
    EXPECT_EQ(h.lookahead->decide_list.i_size, 1);
}

TEST(Lookahead, ThreadDecidesOnceTheWindowIsFullAndDrainsAtTheExitRequest)
{
    withWatchdog([] {
        Pipeline p({4, 2, 0, 250, 0});
        yatz_encoder& h = p.h();
        EXPECT_TRUE(h.lookahead->b_thread_running);
        // With i_threads at 1, the slot after the encoder's own holds the lookahead thread's
        // context.
        ASSERT_TRUE(h.thread[1]);
        EXPECT_TRUE(h.thread[1]->b_lookahead_context);
        for (int i = 0; i < 4; i++)
        {
            yatz_frame* f = yatz_frame_pop_unused(&h, 0);
            ASSERT_TRUE(f);
            f->i_frame = i;
            f->i_pts = i;
            f->i_pic_struct = YATZ_PIC_STRUCT_PROGRESSIVE;
            yatz_lookahead_put_frame(&h, f);
        }
        // The window is two frames: the IDR and the group B B... needs a
        // third, so one frame stays undecided until the exit request.
        yatz_lookahead_get_frames(&h);
        ASSERT_TRUE(h.frames_current[0]);
        EXPECT_EQ(h.frames_current[0]->i_frame, 0);
        yatz_frame_push_unused(&h, yatz_frame_shift(h.frames_current));
        yatz_lookahead_get_frames(&h);
        ASSERT_TRUE(h.frames_current[0]);
        // Frames 1 2 3 form B B P, and the P comes first in coding order.
        EXPECT_EQ(h.frames_current[0]->i_frame, 3);
        EXPECT_EQ(h.frames_current[0]->i_bframes, 2);
        // Hands back the whole group, so that flush() finds no current frame and has to ask the
        // lookahead again.
        while (h.frames_current[0])
            yatz_frame_push_unused(&h, yatz_frame_shift(h.frames_current));
        p.flush();
        EXPECT_FALSE(h.lookahead->b_thread_running);
        EXPECT_TRUE(yatz_lookahead_is_empty(&h));
        yatz_lookahead_get_frames(&h); // returns at once after the drain
        EXPECT_EQ(h.frames_current[0], nullptr);
    });
}

TEST(Lookahead, ClosingWithFramesInEveryListFreesThem)
{
    for (int sync : {0, 3})
        withWatchdog([&] {
            // No flush, so the destructor meets frames in different places. Inline, the delay of 3
            // lets three be coded, leaving 1 and 3 in the current list and 5 undecided. With sync
            // 3 the delay is 6, so none is coded.
            Pipeline p({sync, 3, 2, 250, 0});
            for (int i = 0; i < 6; i++)
                p.put(i);
        });
}

struct Forced
{
    const char* name;
    Settings settings;
    std::map<int, int> forced; // input number -> forced type
    std::vector<std::pair<int, int>> want; // coding order: frame, type
    // Null means the log is not checked, not that it must be empty.
    const char* warning;
};

TEST(Lookahead, ForcedTypesAreCorrectedWithTheirWarnings)
{
    const Forced table[] = {
        {"keyframe in a B-run becomes IDR, the B before it P",
         {0, 3, 0, 250, 6},
         {{3, YATZ_TYPE_KEYFRAME}},
         {{0, YATZ_TYPE_IDR}, {2, YATZ_TYPE_P}, {1, YATZ_TYPE_B}, {3, YATZ_TYPE_IDR}, {5, YATZ_TYPE_P}, {4, YATZ_TYPE_B}},
         nullptr},
        {"a second B-ref with the strict pyramid",
         {0, 3, 1, 250, 5},
         {{1, YATZ_TYPE_BREF}, {2, YATZ_TYPE_BREF}},
         {{0, YATZ_TYPE_IDR}, {4, YATZ_TYPE_P}, {1, YATZ_TYPE_BREF}, {2, YATZ_TYPE_B}, {3, YATZ_TYPE_B}},
         "warning: B-ref at frame 2 incompatible with B-pyramid strict \n"},
        {"a second B-ref with the normal pyramid and three references",
         {0, 3, 2, 250, 5},
         {{1, YATZ_TYPE_BREF}, {2, YATZ_TYPE_BREF}},
         {{0, YATZ_TYPE_IDR}, {4, YATZ_TYPE_P}, {1, YATZ_TYPE_BREF}, {2, YATZ_TYPE_B}, {3, YATZ_TYPE_B}},
         "warning: B-ref at frame 2 incompatible with B-pyramid normal and 3 reference frames\n"},
        {"a forced B past the B-frame limit",
         {0, 1, 0, 250, 4},
         {{1, YATZ_TYPE_B}, {2, YATZ_TYPE_B}},
         {{0, YATZ_TYPE_IDR}, {2, YATZ_TYPE_P}, {1, YATZ_TYPE_B}, {3, YATZ_TYPE_P}},
         "warning: specified frame type is not compatible with max B-frames\n"},
        {"a forced P at the keyframe interval",
         {0, 0, 0, 3, 5},
         {{3, YATZ_TYPE_P}},
         {{0, YATZ_TYPE_IDR}, {1, YATZ_TYPE_P}, {2, YATZ_TYPE_P}, {3, YATZ_TYPE_IDR}, {4, YATZ_TYPE_P}},
         "warning: specified frame type (3) at 3 is not compatible with keyframe interval\n"},
        {"a forced I past the minimum interval becomes IDR",
         {0, 0, 0, 20, 5},
         {{3, YATZ_TYPE_I}},
         {{0, YATZ_TYPE_IDR}, {1, YATZ_TYPE_P}, {2, YATZ_TYPE_P}, {3, YATZ_TYPE_IDR}, {4, YATZ_TYPE_P}},
         nullptr},
    };
    for (const Forced& t : table)
    {
        SCOPED_TRACE(t.name);
        Pipeline p(t.settings);
        for (int i = 0; i < t.settings.frames; i++)
        {
            auto it = t.forced.find(i);
            // Inputs missing from the map are left to the lookahead to decide.
            p.put(10 * i, it == t.forced.end() ? YATZ_TYPE_AUTO : it->second);
        }
        p.flush();
        ASSERT_EQ(p.coded().size(), t.want.size());
        for (size_t i = 0; i < t.want.size(); i++)
        {
            EXPECT_EQ(p.coded()[i].frame, t.want[i].first) << i;
            EXPECT_EQ(p.coded()[i].type, t.want[i].second) << i;
        }
        if (t.warning)
        {
            // A substring search, so other messages in the log do not disturb it.
            EXPECT_NE(p.context().log().find(t.warning), std::string::npos) << p.context().log();
        }
    }
}

TEST(Lookahead, VariableRateDurationsComeFromTheNextTimestamp)
{
    // pts 0 3 7 7 12: the repeated stamp would give no duration; the last
    // frame takes the previous one's and is counted once a frame follows.
    Pipeline p({0, 0, 0, 250, 0}, 1);
    const int64_t pts[] = {0, 3, 7, 7, 12};
    for (int64_t t : pts)
        p.put(t);
    p.flush();
    ASSERT_EQ(p.coded().size(), 5u);
    // Each step between stamps counts double: 0 to 3 gives 6, 3 to 7 gives 8, the repeated 7 is
    // raised to 1, 7 to 12 gives 10, and the last repeats that 10. The field counts are the
    // running sums.
    const int64_t duration[] = {6, 8, 1, 10, 10};
    const int64_t fields[] = {0, 6, 14, 15, 25};
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ(p.coded()[i].duration, duration[i]) << i;
        EXPECT_EQ(p.coded()[i].field_count, fields[i]) << i;
    }
}

TEST(Lookahead, AFailedAllocationAtAnyStepOfTheOpenLeavesNothing)
{
    for (int sync : {0, 3})
    {
        SCOPED_TRACE("sync-lookahead " + std::to_string(sync));
        int step = 0;
        // Fails one allocation later on each round and stops at the first open that succeeds, so
        // step ends as the number of allocations an open makes.
        for (;; step++)
        {
            // A fresh context each round, so no round inherits state from a failed open.
            McContext c(32, 32);
            yatz_encoder& h = c.h;
            h.thread[0] = &h;
            h.param.i_threads = 1;
            h.param.i_sync_lookahead = sync;
            h.i_frame_delay = 3 + sync;
            // Counted once the context exists, so that only blocks left over by the open or the
            // delete can change it.
            const size_t before = g_alloc.live.size();
            g_alloc.reset(step);
            c.h.mb.base = (uint8_t*)&step; // the handle's: never the copy's to free
            const int result = yatz_lookahead_init(&h, 3);
            // Read before the reset below, which also ends the forced failure so that later
            // allocations work normally.
            const int foreign = g_alloc.foreign_frees;
            g_alloc.reset();
            // The address of a local must not stay behind as a buffer when the context is torn
            // down.
            h.mb.base = nullptr;
            if (!result)
            {
                EXPECT_EQ(foreign, 0);
                EXPECT_TRUE(h.lookahead);
                yatz_lookahead_delete(&h);
                EXPECT_EQ(g_alloc.live.size(), before);
                break;
            }
            EXPECT_EQ(h.lookahead, nullptr) << step;
            EXPECT_EQ(h.thread[1], nullptr) << step;
            EXPECT_EQ(g_alloc.live.size(), before) << step;
            // Nothing of the handle's own is freed with the thread's copy.
            EXPECT_EQ(foreign, 0) << step;
        }
        EXPECT_GE(step, sync ? 5 : 4); // the record and three lists, then the thread's context
    }
}

} // namespace
