// Reference bookkeeping and reference lists, checked against a model of the
// list rules written here: which stored pictures enter each list, their
// order by display distance, the nearest reference, the reordering need
// and the limits, over random sets of references.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/reference.h"

#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

using yatztest::McContext;

// The members follow the order of the brace initialisers in this file: POC, display number, frame
// number, picture type, corruption flag. So {8, 4, 2, YATZ_TYPE_P, 0} is an intact P picture of
// POC 8 shown as frame 4.
struct Ref
{
    int poc;
    int display;
    int frame_num;
    int type;
    int corrupt;
};

class References : public ::testing::Test
{
protected:
    // Builds a single-threaded encoder around the fixture context. The reference and buffer limits
    // are all 16, so a limit takes effect only in a test that lowers it.
    References() : c_(32, 32)
    {
        yatz_encoder& h = c_.h;
        h.thread[0] = &h;
        h.param.i_threads = 1;
        h.i_thread_frames = 1;
        h.param.i_ref = 16;
        h.i_max_ref0 = 16;
        h.i_max_ref1 = 16;
        h.i_max_dpb = 16;
        h.i_poc_last_open_gop = -1;
        h.param.i_frame_packing = -1;
        h.sps->num_ref_frames = 16;
        // Eight null entries make an empty, null-terminated frame list. The vector owns the
        // storage, so it must not be resized while h.frames_current points into it.
        current_.assign(8, nullptr);
        h.frames_current = current_.data();
        h.fenc = yatz_frame_pop_unused(&h, 0);
        h.fdec = yatz_frame_pop_unused(&h, 1);
        // No test expects -7, so a list build that leaves this field alone cannot pass for one
        // that writes -1 or an index.
        h.mb.ref_blind_dupe = -7;
    }
    // Hands every frame back in a fixed order. The duplicates come first, found by walking fref up
    // to i_ref, because they share planes with stored references that must still exist at that
    // point. A test that empties frames_reference itself therefore has to set i_ref to 0 or leave
    // fref valid.
    ~References() override
    {
        yatz_encoder& h = c_.h;
        for (int l = 0; l < 2; l++)
            for (int i = 0; i < h.i_ref[l]; i++)
                if (h.fref[l][i] && h.fref[l][i]->b_duplicate)
                    yatz_frame_push_blank_unused(&h, h.fref[l][i]);
        while (h.frames_reference[0])
            yatz_frame_push_unused(&h, yatz_frame_pop(h.frames_reference));
        yatz_frame_push_unused(&h, h.fenc);
        yatz_frame_push_unused(&h, h.fdec);
    }

    // Takes a frame of the reconstructed kind, stamps it and appends it to frames_reference. The
    // list keeps the frame, so the returned pointer is only borrowed and must not be pushed back
    // by the caller.
    yatz_frame* store(const Ref& r)
    {
        yatz_frame* f = yatz_frame_pop_unused(&c_.h, 1);
        EXPECT_TRUE(f);
        f->i_poc = r.poc;
        f->i_frame = r.display;
        f->i_frame_num = r.frame_num;
        f->i_type = r.type;
        f->b_corrupt = r.corrupt;
        yatz_frame_push(c_.h.frames_reference, f);
        return f;
    }
    // Sets just the display number and the two types. The keyframe flag, the POC and the weights
    // of fenc keep their earlier values, so a test that depends on them resets them itself.
    void picture(int display, int type, int slice)
    {
        c_.h.fenc->i_frame = display;
        c_.h.fenc->i_type = type;
        c_.h.sh.i_type = slice;
    }
    // Reads a list in coded order, after sorting and limits, so comparing the result checks order
    // and length at once.
    std::vector<int> pocs(int l) const
    {
        std::vector<int> v;
        for (int i = 0; i < c_.h.i_ref[l]; i++)
            v.push_back(c_.h.fref[l][i]->i_poc);
        return v;
    }

    McContext c_;
    std::vector<yatz_frame*> current_;
};

// The list rules: uncorrupted references before (L0) and after (L1) the
// picture, each ordered by display distance keeping insertion order among
// equals; the nearest is the latest (L0) or earliest (L1) one; a list needs
// reordering when a neighbour pair breaks the default order; then limits.
struct ModelLists
{
    std::vector<Ref> l[2];
    // -1 stands for no reference on that side. This works because the modelled POCs are never
    // negative.
    int nearest_poc[2] = {-1, -1};
    int reorder[2] = {0, 0};
};

// Recomputes the expected result from plain Ref values, without touching encoder state. The steps
// are split by POC, sort by display distance, pick the nearest, decide on reordering and cut to
// the limits, and the last two must stay in that order.
ModelLists modelLists(const std::vector<Ref>& refs, int poc, int display, int b_slice, int max0, int max1)
{
    ModelLists m;
    // Gathered over the whole set, so a corrupted picture counts here even though it enters
    // neither list.
    bool corrupt = false;
    for (const Ref& r : refs)
    {
        corrupt |= r.corrupt != 0;
        // A reference with the POC of the current picture belongs to neither side, so it is left
        // out just like a corrupted one.
        if (r.corrupt || r.poc == poc)
            continue;
        m.l[r.poc < poc ? 0 : 1].push_back(r);
    }
    for (int l = 0; l < 2; l++)
    {
        // For display 10, references shown at 4, 9 and 7 sort to 9, 7, 4. When displays are
        // distinct and POC is twice the display, as in the random test, two entries of one list
        // never tie, so stability matters only for other inputs.
        std::stable_sort(m.l[l].begin(), m.l[l].end(), [&](const Ref& a, const Ref& b) {
            return std::abs(display - a.display) < std::abs(display - b.display);
        });
        // Runs before the cut and compares POCs rather than distances, so the nearest reference
        // does not depend on the limits. For list 0 with POCs 18, 14 and 8 it is 18.
        for (const Ref& r : m.l[l])
            if (m.nearest_poc[l] < 0 || (l == 0 ? r.poc > m.nearest_poc[l] : r.poc < m.nearest_poc[l]))
                m.nearest_poc[l] = r.poc;
    }
    // A corrupted reference flags list 0 alone. Otherwise the lists are tried in turn and the
    // search ends with the first one flagged, so both flags are never set together; list 1 is
    // looked at only for B slices.
    if (corrupt)
        m.reorder[0] = 1;
    else
        for (int l = 0; l <= b_slice && !m.reorder[0] && !m.reorder[1]; l++)
            for (size_t i = 0; i + 1 < m.l[l].size(); i++)
            {
                const Ref& a = m.l[l][i];
                const Ref& c = m.l[l][i + 1];
                // P slices want falling frame numbers, list 0 of a B slice falling POCs and list 1
                // rising POCs. Frame numbers 5 then 7 in a P slice raise the flag, whatever their
                // POCs are.
                if (!b_slice ? c.frame_num > a.frame_num : l == 0 ? c.poc > a.poc : c.poc < a.poc)
                {
                    m.reorder[l] = 1;
                    break;
                }
            }
    // The cut comes last, so a badly ordered pair beyond the limit still raises the flag.
    if ((int)m.l[0].size() > max0)
        m.l[0].resize(max0);
    if ((int)m.l[1].size() > max1)
        m.l[1].resize(max1);
    return m;
}

TEST_F(References, ListsFollowTheListRulesOverRandomReferenceSets)
{
    // The seed is fixed, so the round number in a failure trace leads back to the same set with
    // the same standard library.
    std::mt19937 rng(40105);
    yatz_encoder& h = c_.h;
    for (int round = 0; round < 300; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // Rounds share one encoder, so the references of the round before must go first, or they
        // would join the new lists.
        while (h.frames_reference[0])
            yatz_frame_push_unused(&h, yatz_frame_pop(h.frames_reference));
        const int n = 1 + (int)(rng() % 10);
        std::set<int> displays;
        // Draws n + 1 distinct display numbers from 0 to 39: n for the references and one for the
        // current picture. Being distinct, no reference can share the current POC.
        while ((int)displays.size() < n + 1)
            displays.insert((int)(rng() % 40));
        std::vector<int> d(displays.begin(), displays.end());
        std::shuffle(d.begin(), d.end(), rng);
        const int display = d[n];
        std::vector<Ref> refs;
        // Frame numbers are random and unrelated to display order, so P slices often need
        // reordering. A B slice is flagged here only through corruption, since sorting by distance
        // already puts these POCs in default order. About one reference in sixteen is corrupted.
        for (int i = 0; i < n; i++)
            refs.push_back({2 * d[i], d[i], (int)(rng() % 16), YATZ_TYPE_P, rng() % 16 == 0});
        const int b_slice = (int)(rng() % 2);
        // With up to ten references against limits of 1 to 8 and 1 to 3, many rounds have to cut a
        // list.
        h.i_max_ref0 = 1 + (int)(rng() % 8);
        h.i_max_ref1 = 1 + (int)(rng() % 3);
        h.param.i_ref = 16;
        for (const Ref& r : refs)
            store(r);
        // The P slice goes with type BREF, not P, because the model knows nothing of the duplicate
        // entries that a type P picture can get in list 0.
        picture(display, b_slice ? YATZ_TYPE_B : YATZ_TYPE_BREF, b_slice ? YATZ_SLICE_TYPE_B : YATZ_SLICE_TYPE_P);
        h.b_ref_reorder[0] = h.b_ref_reorder[1] = 0;
        yatz_reference_build_list(&h, 2 * display);

        const ModelLists m = modelLists(refs, 2 * display, display, b_slice, h.i_max_ref0, h.i_max_ref1);
        for (int l = 0; l < 2; l++)
        {
            std::vector<int> want;
            for (const Ref& r : m.l[l])
                want.push_back(r.poc);
            EXPECT_EQ(pocs(l), want) << "list " << l;
            EXPECT_EQ(h.mb.pic.i_fref[l], (int)want.size());
            // When a side has no usable reference the model gives -1 and the encoder's nearest
            // pointer is left unchecked.
            if (m.nearest_poc[l] >= 0)
            {
                ASSERT_TRUE(h.fref_nearest[l]);
                EXPECT_EQ(h.fref_nearest[l]->i_poc, m.nearest_poc[l]) << "list " << l;
            }
            EXPECT_EQ(h.b_ref_reorder[l], m.reorder[l]) << "list " << l;
        }
    }
}

// One intact reference is stored, so the empty lists follow from the slice type and not from a
// lack of pictures. Counts are not negative, so a zero sum means that all four are zero.
TEST_F(References, IntraSlicesHaveNoLists)
{
    store({0, 0, 0, YATZ_TYPE_IDR, 0});
    picture(1, YATZ_TYPE_I, YATZ_SLICE_TYPE_I);
    yatz_reference_build_list(&c_.h, 2);
    EXPECT_EQ(c_.h.i_ref[0] + c_.h.i_ref[1] + c_.h.mb.pic.i_fref[0] + c_.h.mb.pic.i_fref[1], 0);
}

// Calls the order check alone on hand-made lists. Building them would sort the pair, and a badly
// ordered B pair could then never reach the check.
TEST_F(References, ReorderingNeedOfTwoReferences)
{
    // The B rows differ only in POC order: 10 then 8 is the default, 8 then 10 is not. Both P rows
    // have POCs 10 then 8, yet frame numbers 4 then 5 raise the flag, which shows that P slices go
    // by frame number.
    struct Case
    {
        int slice;
        Ref a, b;
        int flag0;
    } table[] = {
        {YATZ_SLICE_TYPE_B, {10, 5, 1, YATZ_TYPE_P, 0}, {8, 4, 0, YATZ_TYPE_P, 0}, 0},
        {YATZ_SLICE_TYPE_B, {8, 4, 0, YATZ_TYPE_P, 0}, {10, 5, 1, YATZ_TYPE_P, 0}, 1},
        {YATZ_SLICE_TYPE_P, {10, 5, 5, YATZ_TYPE_P, 0}, {8, 4, 4, YATZ_TYPE_P, 0}, 0},
        {YATZ_SLICE_TYPE_P, {10, 5, 4, YATZ_TYPE_P, 0}, {8, 4, 5, YATZ_TYPE_P, 0}, 1},
    };
    yatz_encoder& h = c_.h;
    for (const Case& t : table)
    {
        store(t.a);
        store(t.b);
        picture(20, YATZ_TYPE_P, t.slice);
        h.i_ref[0] = 2;
        h.i_ref[1] = 0;
        h.fref[0][0] = h.frames_reference[0];
        h.fref[0][1] = h.frames_reference[1];
        h.b_ref_reorder[0] = h.b_ref_reorder[1] = 0;
        yatz_reference_check_reorder(&h);
        EXPECT_EQ(h.b_ref_reorder[0], t.flag0) << t.a.poc << " " << t.b.poc;
        // One corrupted reference must raise the flag in every row, including those whose order
        // was fine.
        h.frames_reference[1]->b_corrupt = 1;
        h.b_ref_reorder[0] = 0;
        yatz_reference_check_reorder(&h);
        EXPECT_EQ(h.b_ref_reorder[0], 1);
        while (h.frames_reference[0])
            yatz_frame_push_unused(&h, yatz_frame_pop(h.frames_reference));
        // The frames are back in the pool, so the count drops to 0 to keep the destructor from
        // reading stale list entries.
        h.i_ref[0] = 0;
    }
}

TEST_F(References, DistancesWithTemporalInterleaving)
{
    yatz_encoder& h = c_.h;
    // Seen from display 10 (POC 20) frames 11, 8 and 9 are at 1, 2 and 3
    // when interleaved, at 1, 2 and 1 otherwise.
    const struct
    {
        int packing;
        std::vector<int> l0;
    } table[] = {{5, {16, 18}}, {-1, {18, 16}}};
    for (const auto& t : table)
    {
        h.param.i_frame_packing = t.packing;
        // POC 16 is stored before 18, so the second row, which expects 18 first, also proves that
        // the list is sorted and not left in storage order.
        store({22, 11, 3, YATZ_TYPE_P, 0});
        store({16, 8, 1, YATZ_TYPE_P, 0});
        store({18, 9, 2, YATZ_TYPE_P, 0});
        picture(10, YATZ_TYPE_B, YATZ_SLICE_TYPE_B);
        yatz_reference_build_list(&h, 20);
        EXPECT_EQ(pocs(0), t.l0) << t.packing;
        // Only POC 22 lies after the picture, so list 1 is the same for both packings.
        EXPECT_EQ(pocs(1), std::vector<int>{22});
        while (h.frames_reference[0])
            yatz_frame_push_unused(&h, yatz_frame_pop(h.frames_reference));
    }
}

// Each update stores the picture just coded and supplies a new fdec, so POC and reference flag
// have to be set again before every call.
TEST_F(References, SlidingWindowAndCommandsAtTheUpdate)
{
    yatz_encoder& h = c_.h;
    h.sps->num_ref_frames = 3;
    std::vector<yatz_frame*> coded;
    for (int i = 0; i < 5; i++)
    {
        h.fdec->i_poc = 2 * i;
        h.fdec->b_kept_as_ref = 1;
        coded.push_back(h.fdec);
        ASSERT_EQ(yatz_reference_update(&h), 0);
        EXPECT_NE(h.fdec, coded.back());
    }
    std::vector<int> stored;
    for (int i = 0; h.frames_reference[i]; i++)
        stored.push_back(h.frames_reference[i]->i_poc);
    // With POCs 0, 2, 4, 6 and 8 entering a window of three, 0 leaves when 6 arrives and 2 when 8
    // arrives.
    EXPECT_EQ(stored, (std::vector<int>{4, 6, 8}));

    // The previous picture's command drops POC 6 before the next one enters.
    h.sh.i_mmco_command_count = 1;
    h.sh.mmco[0] = {1, 6};
    h.fdec->i_poc = 10;
    h.fdec->b_kept_as_ref = 1;
    ASSERT_EQ(yatz_reference_update(&h), 0);
    stored.clear();
    for (int i = 0; h.frames_reference[i]; i++)
        stored.push_back(h.frames_reference[i]->i_poc);
    // Dropping 6 leaves 4 and 8, and 10 then fits without the window sliding. Had the command been
    // ignored, the window would have dropped 4 and left 6, 8, 10.
    EXPECT_EQ(stored, (std::vector<int>{4, 8, 10}));
    // Cleared so that the following updates do not carry out the same command again.
    h.sh.i_mmco_command_count = 0;

    // A non-reference picture keeps its frame with one frame thread and
    // trades it with more.
    yatz_frame* kept = h.fdec;
    kept->b_kept_as_ref = 0;
    ASSERT_EQ(yatz_reference_update(&h), 0);
    EXPECT_EQ(h.fdec, kept);
    h.i_thread_frames = 2;
    // The count of two leaves a hold on the frame for the test after the update has traded it; the
    // push further down gives that hold back.
    kept->i_reference_count = 2;
    ASSERT_EQ(yatz_reference_update(&h), 0);
    EXPECT_NE(h.fdec, kept);
    yatz_frame_push_unused(&h, kept);

    yatz_reference_reset(&h);
    EXPECT_EQ(h.frames_reference[0], nullptr);
    EXPECT_EQ(h.fenc->i_poc, 0);
    EXPECT_EQ(h.fdec->i_poc, 0);
}

TEST_F(References, UpdateFailsWithoutAReconstructedFrame)
{
    yatz_encoder& h = c_.h;
    h.fdec->b_kept_as_ref = 1;
    // A colour space of none makes the supply of a new reconstructed frame fail. The update must
    // report this with -1 and leave fdec null.
    h.param.i_csp = YATZ_CSP_NONE;
    EXPECT_EQ(yatz_reference_update(&h), -1);
    EXPECT_EQ(h.fdec, nullptr);
    // The colour space is restored first, so that a frame can be made again and the destructor
    // finds a valid fdec to return.
    h.param.i_csp = YATZ_CSP_I420;
    h.fdec = yatz_frame_pop_unused(&h, 1);
}

TEST_F(References, AllReferencesCorruptedMakesAnIdr)
{
    yatz_encoder& h = c_.h;
    store({0, 0, 0, YATZ_TYPE_IDR, 1});
    store({2, 1, 1, YATZ_TYPE_P, 1});
    picture(2, YATZ_TYPE_P, YATZ_SLICE_TYPE_P);
    yatz_reference_check_forced_idr(&h);
    EXPECT_EQ(h.fenc->i_type, YATZ_TYPE_IDR);
    EXPECT_EQ(h.fenc->b_keyframe, 1);
    // One intact reference is enough to keep the picture as it is. Type and keyframe flag are set
    // back first, since the call before changed both and picture() resets only the type.
    h.frames_reference[1]->b_corrupt = 0;
    picture(3, YATZ_TYPE_P, YATZ_SLICE_TYPE_P);
    h.fenc->b_keyframe = 0;
    yatz_reference_check_forced_idr(&h);
    EXPECT_EQ(h.fenc->i_type, YATZ_TYPE_P);
}

// Stores POCs 0, 8 and 4 with frame numbers 0, 1 and 2. In strict mode only the B reference, POC
// 4, has to go when the next P picture comes.
TEST_F(References, StrictPyramidDropsBReferencesWithCommands)
{
    yatz_encoder& h = c_.h;
    h.param.i_b_pyramid = YATZ_B_PYRAMID_STRICT;
    h.i_max_dpb = 3;
    store({0, 0, 0, YATZ_TYPE_IDR, 0});
    store({8, 4, 1, YATZ_TYPE_P, 0});
    store({4, 2, 2, YATZ_TYPE_BREF, 0});
    h.i_frame_num = 3;
    picture(8, YATZ_TYPE_P, YATZ_SLICE_TYPE_P);
    yatz_reference_hierarchy_reset(&h);
    ASSERT_EQ(h.sh.i_mmco_command_count, 1);
    // The difference is the current frame number less that of the dropped picture: 3 - 2 = 1.
    EXPECT_EQ(h.sh.mmco[0].i_difference_of_pic_nums, 1);
    EXPECT_EQ(h.sh.mmco[0].i_poc, 4);
    EXPECT_EQ(h.b_ref_reorder[0], 1);
    EXPECT_EQ(h.frames_reference[2], nullptr);
    EXPECT_EQ(h.sh.i_mmco_remove_from_end, 1); // two left, two more to come, three fit

    // The removal from the end names the oldest list-0 references.
    h.sh.i_mmco_command_count = 0;
    // List 0 holds POC 8 and then POC 0, so the single removal takes the last entry, POC 0, with a
    // difference of 3 - 0 = 3.
    yatz_reference_build_list(&h, 16);
    ASSERT_EQ(h.sh.i_mmco_command_count, 1);
    EXPECT_EQ(h.sh.mmco[0].i_poc, 0);
    EXPECT_EQ(h.sh.mmco[0].i_difference_of_pic_nums, 3);
}

TEST_F(References, NormalPyramidWithoutDelayKeepsTheReferences)
{
    yatz_encoder& h = c_.h;
    h.param.i_b_pyramid = YATZ_B_PYRAMID_NORMAL;
    store({4, 2, 2, YATZ_TYPE_BREF, 0});
    picture(8, YATZ_TYPE_P, YATZ_SLICE_TYPE_P);
    yatz_reference_hierarchy_reset(&h);
    // The fixture's last open-GOP POC is -1, which is below 4, so the B reference stays. Once it
    // is 6, POC 4 lies before it and is dropped.
    EXPECT_EQ(h.sh.i_mmco_command_count, 0);
    EXPECT_TRUE(h.frames_reference[0]);
    EXPECT_EQ(h.sh.i_mmco_remove_from_end, 0);
    // An open-GOP I frame later than the reference drops it.
    h.i_poc_last_open_gop = 6;
    yatz_reference_hierarchy_reset(&h);
    EXPECT_EQ(h.sh.i_mmco_command_count, 1);
    EXPECT_EQ(h.frames_reference[0], nullptr);
}

TEST_F(References, DuplicatesOfThePFramesFirstReference)
{
    yatz_encoder& h = c_.h;
    struct Case
    {
        int weightp;
        int scale, denom, offset; // 0 scale: no luma weight
        std::vector<int> offsets; // of L0 by entry: -1000 the original, else the duplicate's luma offset or none (1000)
        // Index expected in ref_blind_dupe, or -1 when there is no such duplicate.
        int blind;
    };
    const int orig = -1000, none = 1000;
    // Weight 64 at denominator 6 is exactly one, so only the offset 3 matters. At 8 bits the entry
    // with offset 3 - 1 = 2 comes to index 1, ahead of the unweighted duplicate. Without a weight
    // the duplicate gets offset -1. At higher depth only the unweighted duplicate is expected.
    std::vector<Case> table = {
        {1, 0, 0, 0, {orig, orig}, -1},
#if YATZ_BIT_DEPTH == 8
        {2, 0, 0, 0, {orig, -1, orig}, 1},
        {2, 64, 6, 3, {orig, 2, none, orig}, 1},
#else
        {2, 64, 6, 3, {orig, none, orig}, -1},
        {2, 0, 0, 0, {orig, orig}, -1},
#endif
    };
    for (const Case& t : table)
    {
        SCOPED_TRACE("weightp " + std::to_string(t.weightp) + " scale " + std::to_string(t.scale));
        h.param.analyse.i_weightp = t.weightp;
        // Seen from display 5, frame 4 is nearer than frame 2, so r0 leads list 0 and is the
        // picture that gets duplicated.
        yatz_frame* r0 = store({8, 4, 2, YATZ_TYPE_P, 0});
        store({4, 2, 1, YATZ_TYPE_P, 0});
        for (int p = 0; p < 3; p++)
            h.fenc->weight[0][p] = yatz_weight_none[p];
        if (t.scale)
        {
            h.fenc->weight[0][0].scale = t.scale;
            h.fenc->weight[0][0].log2_denom = t.denom;
            h.fenc->weight[0][0].offset = t.offset;
            // Has to follow the field changes, because it picks the kernels for the values it
            // finds; a null kernel pointer means no weight.
            h.mc.weight_cache(&h, &h.fenc->weight[0][0]);
        }
        picture(5, YATZ_TYPE_P, YATZ_SLICE_TYPE_P);
        h.b_ref_reorder[0] = 0;
        yatz_reference_build_list(&h, 10);
        ASSERT_EQ(h.i_ref[0], (int)t.offsets.size());
        EXPECT_EQ(h.mb.ref_blind_dupe, t.blind);
        // More than the two stored pictures means that a duplicate was inserted, and that forces
        // explicit reordering.
        EXPECT_EQ(h.b_ref_reorder[0], t.offsets.size() > 2 ? 1 : 0);
        for (size_t i = 0; i < t.offsets.size(); i++)
        {
            yatz_frame* f = h.fref[0][i];
            if (t.offsets[i] == orig)
            {
                EXPECT_FALSE(f->b_duplicate) << i;
                continue;
            }
            EXPECT_TRUE(f->b_duplicate) << i;
            // A duplicate is a separate frame header that points back at r0 and shares its planes.
            EXPECT_EQ(f->orig, r0);
            EXPECT_EQ(f->plane[0], r0->plane[0]);
        }
        // The weights the last duplicate carries sit at reference index 1.
        if (t.offsets.size() > 2)
        {
            if (t.offsets[1] == none)
            {
                EXPECT_EQ(h.fenc->weight[1][0].weight_kernels, nullptr);
            }
            else
            {
                EXPECT_EQ(h.fenc->weight[1][0].offset, t.offsets[1]);
                EXPECT_EQ(h.fenc->weight[1][0].scale, 1);
                EXPECT_EQ(h.fenc->weight[1][0].log2_denom, 0);
                EXPECT_TRUE(h.fenc->weight[1][0].weight_kernels);
            }
        }
        if (t.scale)
        {
            // A weight of exactly one becomes scale 1 at denominator 0.
            EXPECT_EQ(h.fenc->weight[0][0].scale, 1);
            EXPECT_EQ(h.fenc->weight[0][0].log2_denom, 0);
            EXPECT_EQ(h.fenc->weight[0][0].offset, t.offset);
        }
        // Duplicates go back through the blank pool before the picture whose planes they share,
        // and the zeroed count keeps the destructor from returning them twice.
        for (int i = 0; i < h.i_ref[0]; i++)
            if (h.fref[0][i]->b_duplicate)
                yatz_frame_push_blank_unused(&h, h.fref[0][i]);
        h.i_ref[0] = 0;
        while (h.frames_reference[0])
            yatz_frame_push_unused(&h, yatz_frame_pop(h.frames_reference));
    }
}

TEST_F(References, SliceWeightsDropTrivialOnesAndCompleteChroma)
{
    yatz_encoder& h = c_.h;
    h.param.analyse.i_weightp = 1;
    h.param.i_threads = 2; // planes made on demand
    store({8, 4, 2, YATZ_TYPE_P, 0});
    store({4, 2, 1, YATZ_TYPE_P, 0});
    picture(5, YATZ_TYPE_P, YATZ_SLICE_TYPE_P);
    h.i_ref[0] = 2;
    h.fref[0][0] = h.frames_reference[0];
    h.fref[0][1] = h.frames_reference[1];
    // One pixel each is enough, because the buffers serve only for address comparison and no line
    // is weighted in this test.
    pixel bufs[2][1];
    h.mb.p_weight_buf[0] = bufs[0];
    h.mb.p_weight_buf[1] = bufs[1];
    // Changes one weight and refreshes its kernels, so that the table never holds kernels chosen
    // for older values.
    auto set = [&](int ref, int plane, int scale, int denom, int offset) {
        yatz_weight& w = h.fenc->weight[ref][plane];
        w.scale = scale;
        w.log2_denom = denom;
        w.offset = offset;
        h.mc.weight_cache(&h, &w);
    };
    for (int r = 0; r < 2; r++)
        for (int p = 0; p < 3; p++)
            h.fenc->weight[r][p] = yatz_weight_none[p];
    set(0, 0, 16, 4, 0); // exactly one: dropped
    set(1, 0, 20, 4, 2);
    set(0, 1, 40, 5, 1); // Cb only: Cr gets the neutral weight
    yatz_weighted_pred_init(&h);
    EXPECT_EQ(h.sh.weight[0][0].weight_kernels, nullptr);
    EXPECT_TRUE(h.sh.weight[1][0].weight_kernels);
    // Dropping the neutral luma weight of reference 0 still leaves it with denominator 4, the same
    // as reference 1 uses.
    EXPECT_EQ(h.sh.weight[0][0].log2_denom, 4);
    EXPECT_EQ(h.sh.weight[0][1].log2_denom, 5);
    EXPECT_EQ(h.sh.weight[0][2].log2_denom, 5);
    // The neutral scale at denominator 5 is 1 << 5 = 32.
    EXPECT_EQ(h.sh.weight[0][2].scale, 32);
    EXPECT_EQ(h.sh.weight[0][2].offset, 0);
    EXPECT_EQ(h.fenc->weighted[0], h.fref[0][0]->filtered[0][0]);
    const int padv = YATZ_PADV << h.param.b_interlaced;
    // Reference 1 is the first with a real luma weight, so it takes buffer 0: buffers go by
    // weighted reference, not by list index. The pointer skips the vertical padding rows and the
    // left padding to reach the first picture pixel.
    EXPECT_EQ(h.fenc->weighted[1], bufs[0] + padv * h.fenc->i_stride[0] + YATZ_PADH);
    EXPECT_EQ(h.fenc->i_lines_weighted, 0);

    // A B slice only clears the table.
    picture(5, YATZ_TYPE_B, YATZ_SLICE_TYPE_B);
    yatz_weighted_pred_init(&h);
    // fenc still holds the weight of reference 1 from before, so the empty slice entry shows that
    // B slices ignore it.
    EXPECT_EQ(h.sh.weight[1][0].weight_kernels, nullptr);
    EXPECT_EQ(h.fenc->weighted[1], h.fref[0][1]->filtered[0][0]);
}

} // namespace
