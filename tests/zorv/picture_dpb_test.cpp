/*
 * Plays an encoder around the DPB and judges the slices it prepares from the outside. A GopShape
 * is turned into a coding order, EncoderDouble takes each picture through prepare and finish, and
 * the caller then recycles. DecoderModel keeps its own marking of decoded pictures and must see
 * the slices in that same order, because every check depends on the pictures before it. The
 * frames' countRefEncoders ties the parts together: list entries and a not yet output picture each
 * add to it, and a frame may be recycled only at zero with its reference mark gone. The table
 * tests compare against hand-written sets, and the manual tests feed picture types and POCs
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zorv/zorv.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/lowres.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/common/dpb.h"
#include "tests/zorv/picture_testutil.h"

using namespace zorv;

namespace {

// NAL unit types (H.265 Table 7-1) and lookahead slice-type codes, written
// out here so that the test does not lean on the code under test.
enum { TRAIL_N = 0, TRAIL_R = 1, TSA_N = 2, RADL_N = 6, RADL_R = 7, RASL_N = 8, RASL_R = 9, IDR_W_RADL = 19, CRA_NUT = 21 };
// The numeric order matters: runGop takes every code from T_BREF upwards as a B slice.
enum { T_IDR = 1, T_I = 2, T_P = 3, T_BREF = 4, T_B = 5 };

// One entry of the coding order; its position in the vector is the decoding order, while poc is
// the output order.
struct Pic
{
    int poc;
    int type;
    bool keyframe;
};

struct GopShape
{
    const char* name;
    // Number of pictures, so POCs run from 0 to total - 1.
    int total;
    int bframes;
    bool pyramid;
    // Distance from the last keyframe at which the next one falls due. The value 250 in the shapes
    // below exceeds their totals, so those streams have POC 0 as their single keyframe.
    int keyint;
    bool openGop;
    int ref;
    bool temporalLayers;
};

void PrintTo(const GopShape& g, std::ostream* os) { *os << g.name; }

// Coding order the way the lookahead decides it: mini-GOPs of B pictures
// followed by their anchor; the middle B of a pyramid run coded right after
// the anchor; a keyframe is an I anchoring its mini-GOP (open GOP) or an IDR
// on its own, the picture before it closing the previous mini-GOP (closed GOP).
std::vector<Pic> makeCodingOrder(const GopShape& g)
{
    // Each pass emits one mini-GOP or one lone IDR, and next is the lowest POC not yet emitted.
    // With 13 pictures, 3 B pictures and an open keyint of 8 the result is 0, 4 1 2 3, 8 5 6 7, 12
    // 9 10 11.
    std::vector<Pic> out;
    out.push_back({ 0, T_IDR, true });
    int lastKey = 0, next = 1;
    while (next < g.total)
    {
        // The last mini-GOP is shortened so that its anchor is the final picture; without the
        // clamp POCs beyond total would be emitted.
        int anchor = std::min(next + g.bframes, g.total - 1);
        bool key = false;
        // Looks for the first picture in this mini-GOP at which a keyframe is due; at most one is
        // handled per pass because the loop breaks there.
        for (int f = next; f <= anchor; f++)
            if (f - lastKey >= g.keyint)
            {
                if (g.openGop)
                {
                    // The keyframe itself becomes the anchor, so the B pictures before it are
                    // coded after it and turn into its leading pictures.
                    anchor = f;
                    key = true;
                }
                else if (f == next)
                {
                    out.push_back({ f, T_IDR, true });
                    lastKey = f;
                    next = f + 1;
                    // Marks that this pass has already emitted its picture. The anchor reached by
                    // the other branches is at least next, so a negative value cannot be mistaken
                    // for a real one.
                    anchor = -1;
                }
                else
                    anchor = f - 1;
                // In a closed GOP with keyint 12 and 3 B pictures, the pass starting at 9 finds
                // the keyframe due at 12 and shortens its anchor to 11. The following pass starts
                // at 12 and takes the lone IDR branch.
                break;
            }
        if (anchor < 0)
            continue;
        if (key)
            lastKey = anchor;
        out.push_back({ anchor, key ? T_I : T_P, key });
        const int k = anchor - next;
        // k is the number of B pictures before the anchor. For next 1 and anchor 4, k is 3 and mid
        // is 2; with a single B there is no other B to reference it, so none is promoted.
        const int mid = (g.pyramid && k > 1) ? next + k / 2 : -1;
        if (mid >= 0)
            out.push_back({ mid, T_BREF, false });
        for (int b = next; b < anchor; b++)
            if (b != mid)
                out.push_back({ b, T_B, false });
        next = anchor + 1;
    }
    return out;
}

// The decoded picture buffering the level choice gives the stream.
uint32_t dpbSize(const GopShape& g)
{
    // Pictures that must wait for output: two when a referenced B sits between anchor and plain B,
    // one with plain B pictures, none without B pictures.
    const int reorder = (g.pyramid && g.bframes > 1) ? 2 : (g.bframes ? 1 : 0);
    // The extra one is the current picture, so a set holds at most this result minus one. For ref
    // 3 without B pictures that is max(3, 2) + 1 = 4, hence three references; ref 16 would give 17
    // and is cut to 16.
    return (uint32_t)std::min(std::max(g.ref, reorder + 2) + 1, 16);
}

// The encoder around the DPB: frames and per-frame data taken from the free
// lists or made, prepared, coded (pins dropped) and output (hold dropped).
class EncoderDouble
{
public:
    zorv_param param;
    SPS sps;
    DPB* dpb = nullptr;
    int holdDelay = 0;                    // pictures coded before the hold on a picture is dropped
    // Finished pictures whose own hold is still counted in countRefEncoders, oldest first.
    std::deque<Frame*> held;

    EncoderDouble(const GopShape& g)
    {
        param = zorv_test::makeParam(64, 64, 1, 64, 8);
        param.bframes = g.bframes;
        param.bPyramid = g.pyramid;
        param.keyint = g.keyint;
        param.openGop = g.openGop;
        param.ref = g.ref;
        param.temporalLayers = g.temporalLayers;
        param.slices = 1;
        zorv_test::fillSps(sps, param, dpbSize(g));
        dpb = new DPB(param);
    }

    ~EncoderDouble()
    {
        // Drops the holds still outstanding when a test ends with a holdDelay above zero, before
        // the DPB goes away.
        for (Frame* f : held)
            f->countRefEncoders--;
        delete dpb;
        // These tables were built through the first frame's fencPic and handed to sps, which is
        // where they are released, once for all frames.
        zorv_free(sps.ctuOffsetY);
        zorv_free(sps.ctuOffsetC);
        zorv_free(sps.unitOffsetY);
        zorv_free(sps.unitOffsetC);
    }

    // Returns a picture ready for coding that carries one hold of its own. Each call needs one
    // later finish on the same frame, otherwise the hold and the pins on its references stay and
    // none of those frames can be recycled.
    Frame* prepare(const Pic& pic)
    {
        Frame* f = dpb->freeList.popBack();
        if (!f)
        {
            f = new Frame;
            EXPECT_TRUE(f->create(&param, nullptr));
            // The offset tables are made once, by the first frame allocated, and kept in sps for
            // the frames and per-frame data that follow.
            if (!sps.ctuOffsetY)
            {
                EXPECT_TRUE(f->fencPic->createOffsets(sps));
                sps.ctuOffsetY = f->fencPic->ctuOffsetY;
                sps.ctuOffsetC = f->fencPic->ctuOffsetC;
                sps.unitOffsetY = f->fencPic->unitOffsetY;
                sps.unitOffsetC = f->fencPic->unitOffsetC;
            }
        }
        // A frame from the free list must have given up its per-frame data; the code below
        // attaches new or reused data in either case.
        EXPECT_EQ(f->encData, nullptr);
        f->poc = pic.poc;
        f->lowres.sliceType = pic.type;
        f->lowres.isKeyframe = pic.keyframe;
        // The hold of the picture itself, dropped in finish. It keeps a non-reference picture out
        // of the free list while it is being coded or waiting for output.
        f->countRefEncoders++;

        // Pops the head of the free stack linked through nextFree. Reused data is reset by reinit,
        // whereas fresh data needs its slice pointed at sps and param by hand.
        if (FrameData* d = dpb->frameDataFree)
        {
            dpb->frameDataFree = d->nextFree;
            f->encData = d;
            d->param = &param;
            f->reinit(sps);
        }
        else
        {
            EXPECT_TRUE(f->allocEncodeData(&param, sps));
            f->encData->slice->sps = &sps;
            f->encData->slice->param = &param;
        }
        // Comes last because the POC, slice type, keyframe flag and per-frame data must be in
        // place when the reference set and lists are built.
        dpb->prepareEncode(*f);
        return f;
    }

    // The frame encoder finished the picture; the hold goes after holdDelay
    // more pictures; then the next encode call recycles.
    void finish(Frame* f)
    {
        // Undoes the pins one list entry at a time, so a frame that appears in both lists loses
        // two counts. The refFrames entries must still be the ones prepareEncode filled in.
        Slice& s = *f->encData->slice;
        for (int l = 0; l < (s.sliceType == B_SLICE ? 2 : s.sliceType == P_SLICE ? 1 : 0); l++)
            for (int r = 0; r < s.numRefIdx[l]; r++)
                s.refFrames[l][r]->countRefEncoders--;
        held.push_back(f);
        // With a delay of 0 the hold goes at once. With 4, the fifth finished picture makes the
        // queue longer than 4 and releases the first. Recycling itself is left to the caller.
        while ((int)held.size() > holdDelay)
        {
            held.front()->countRefEncoders--;
            held.pop_front();
        }
    }
};

// A decoder following H.265 8.3.2 (marking from the RPS) and 8.3.4 (list
// construction), checking the constraints those clauses put on a stream.
class DecoderModel
{
public:
    struct Decoded
    {
        // order is the position in decoding order, needed beside poc because the rules around an
        // IRAP picture restrict both orders.
        int poc, tid, nal, order;
        bool marked;
    };
    std::vector<Decoded> pics;
    int irapPoc = 0, irapOrder = 0, irapNal = IDR_W_RADL;
    // Set by the first trailing picture after an IRAP; a leading picture seen later than that
    // breaks the decoding order rule.
    bool trailingSeen = false;
    int order = 0;

    // H.265 reserves types 16 to 23 for IRAP pictures, and the even types up to 14 are sub-layer
    // non-reference pictures, such as TRAIL_N (0) and RASL_N (8).
    static bool isIrap(int nal) { return nal >= 16 && nal <= 23; }
    static bool isSubLayerNonRef(int nal) { return nal <= 14 && !(nal & 1); }
    // These streams have at most two temporal layers, and TSA_N is the one type used for the upper
    // layer.
    static int temporalId(int nal) { return nal == TSA_N ? 1 : 0; }

    // An unmarked picture counts as absent, since a decoder may no longer reference it.
    const Decoded* find(int poc) const
    {
        for (const Decoded& d : pics)
            if (d.poc == poc && d.marked)
                return &d;
        return nullptr;
    }

    // Call once per picture in coding order, after prepare and before finish. It checks the slice
    // against the marks left by earlier pictures, then updates the marks and records the picture
    // as decoded.
    void decode(const Slice& s, uint32_t maxDecPicBuffering, std::string& where)
    {
        const int P = s.poc, nal = s.nalUnitType, tid = temporalId(nal);
        const RPS& rps = s.rps;
        SCOPED_TRACE(where);
        // Saved before the IRAP branch overwrites them, because a CRA picture's set is judged
        // against the IRAP before it, not against itself.
        const int prevIrapPoc = irapPoc, prevIrapOrder = irapOrder;

        // Splits pictures by POC relative to the latest IRAP. After a CRA at POC 8, POC 5 is a
        // leading picture and POC 12 a trailing one.
        if (isIrap(nal))
        {
            irapPoc = P;
            irapOrder = order;
            irapNal = nal;
            trailingSeen = false;
            EXPECT_EQ(s.sliceType, I_SLICE);
        }
        else if (P > irapPoc)
        {
            EXPECT_TRUE(nal == TRAIL_N || nal == TRAIL_R || nal == TSA_N) << "a picture after its IRAP in output order is a trailing picture";
            trailingSeen = true;
        }
        else
        {
            EXPECT_TRUE(nal == RASL_N || nal == RASL_R || nal == RADL_N || nal == RADL_R) << "a picture before its IRAP in output order is a leading picture";
            EXPECT_FALSE(trailingSeen) << "leading pictures precede every trailing picture in decoding order";
            if (nal == RASL_N || nal == RASL_R)
            {
                EXPECT_EQ(irapNal, CRA_NUT) << "RASL pictures follow a CRA picture";
            }
        }
        if (nal == IDR_W_RADL)
        {
            // An IDR ends all earlier references, so every mark is cleared before the set is
            // examined.
            EXPECT_EQ(rps.numPictures, 0) << "an IDR picture has no reference picture set";
            for (Decoded& d : pics)
                d.marked = false;
        }

        // The set itself.
        EXPECT_EQ(rps.numPictures, rps.numNegative + rps.numPositive);
        // One buffer place is reserved for the current picture.
        EXPECT_LE(rps.numPictures, (int)maxDecPicBuffering - 1);
        EXPECT_LE(rps.numPictures, 16);
        // For deltas -1, -3, 1 with two negatives, the checks are -1 < 0, -3 < -1 and then 1 > 0.
        // Strict comparison also rules out duplicates and a zero delta, which would be the picture
        // itself.
        for (int i = 0; i < rps.numNegative; i++)
            EXPECT_LT(rps.deltaPocs[i], i ? rps.deltaPocs[i - 1] : 0) << "negative entries run away from the picture";
        for (int i = rps.numNegative; i < rps.numPictures; i++)
            EXPECT_GT(rps.deltaPocs[i], i > rps.numNegative ? rps.deltaPocs[i - 1] : 0) << "positive entries ascend";

        // inSet takes every entry, used or not, because an unused entry still keeps its picture
        // marked. before and after take just the used ones, which may enter the reference lists.
        std::vector<int> before, after;
        std::set<int> inSet;
        for (int i = 0; i < rps.numPictures; i++)
        {
            const int poc = P + rps.deltaPocs[i];
            inSet.insert(poc);
            const Decoded* d = find(poc);
            EXPECT_NE(d, nullptr) << "reference POC " << poc << " is not available";
            // The missing picture has been reported; skipping it avoids reading through a null
            // pointer.
            if (!d)
                continue;
            EXPECT_FALSE(isSubLayerNonRef(d->nal) && d->tid == tid && rps.used[i])
                << "POC " << poc << " is a sub-layer non-reference picture";
            EXPECT_FALSE(isSubLayerNonRef(d->nal)) << "non-reference pictures are not kept";
            if (isIrap(nal))
            {
                // A CRA may carry entries for its RASL pictures, but they must be flagged unused
                // because the CRA itself is intra coded.
                EXPECT_FALSE(rps.used[i]) << "an IRAP picture references nothing";
                EXPECT_TRUE(d->poc >= prevIrapPoc && d->order >= prevIrapOrder)
                    << "CRA picture keeps POC " << poc << " from before the previous IRAP";
            }
            if (nal == TRAIL_N || nal == TRAIL_R || nal == TSA_N)
            {
                // The IRAP itself passes on equality, since its record gets the same POC and order
                // as irapPoc and irapOrder.
                EXPECT_TRUE(d->poc >= irapPoc && d->order >= irapOrder)
                    << "trailing picture keeps POC " << poc << " from before its IRAP";
            }
            if (rps.used[i])
            {
                // A picture may not reference a higher temporal layer, otherwise dropping that
                // layer would break the lower one.
                EXPECT_LE(d->tid, tid);
                if (nal == RADL_N || nal == RADL_R)
                {
                    // RADL pictures must decode when decoding starts at their IRAP, so their
                    // references may be neither older than it nor RASL pictures.
                    EXPECT_TRUE(d->order >= irapOrder && d->nal != RASL_N && d->nal != RASL_R);
                }
                (i < rps.numNegative ? before : after).push_back(poc);
            }
        }
        // Marks are removed after the whole set was looked up, because find sees marked pictures
        // only.
        for (Decoded& d : pics)
            if (!inSet.count(d.poc))
                d.marked = false;

        // Reference lists.
        const int total = (int)(before.size() + after.size());
        // Both lists draw on the same pictures in opposite order. With used entries at 9, 8, 5 and
        // 11, 13 around POC 10, list 0 runs 9, 8, 5, 11, 13 and list 1 runs 11, 13, 9, 8, 5.
        std::vector<int> cand[2];
        cand[0] = before;
        cand[0].insert(cand[0].end(), after.begin(), after.end());
        cand[1] = after;
        cand[1].insert(cand[1].end(), before.begin(), before.end());
        const int lists = s.sliceType == B_SLICE ? 2 : s.sliceType == P_SLICE ? 1 : 0;
        for (int l = 0; l < 2; l++)
        {
            if (l < lists)
            {
                EXPECT_GE(s.numRefIdx[l], 1) << "list " << l << " of an inter slice is empty";
                EXPECT_GT(total, 0);
            }
            else
                EXPECT_EQ(s.numRefIdx[l], 0);
            // When more entries are active than there are candidates, the list starts over from
            // its beginning, hence the modulo. The test on total prevents a division by zero after
            // an empty set has been reported.
            for (int r = 0; r < s.numRefIdx[l] && total; r++)
            {
                EXPECT_EQ(s.refPocs[l][r], cand[l][r % total]) << "list " << l << " entry " << r;
                // A failed assertion leaves decode before the picture is recorded; runGop then
                // stops at its failure check, so no later picture is judged on incomplete marks.
                ASSERT_NE(s.refFrames[l][r], nullptr);
                EXPECT_EQ(s.refFrames[l][r]->poc, cand[l][r % total]);
            }
        }

        // Forgets the unmarked pictures and adds the current one as marked, whatever its type; the
        // next picture's set decides whether it stays.
        pics.erase(std::remove_if(pics.begin(), pics.end(), [](const Decoded& d) { return !d.marked; }), pics.end());
        pics.push_back({ P, tid, nal, order++, true });
    }
};

// Runs a whole stream and checks each picture in a fixed sequence: prepare, slice and pin checks,
// decoder model, finish, recycle. The pins can be counted only before finish, which removes them.
void runGop(const GopShape& g, int holdDelay)
{
    EncoderDouble enc(g);
    enc.holdDelay = holdDelay;
    DecoderModel dec;
    const std::vector<Pic> order = makeCodingOrder(g);
    std::map<int, int> pinsExpected;
    for (const Pic& pic : order)
    {
        std::string where = std::string(g.name) + " POC " + std::to_string(pic.poc);
        SCOPED_TRACE(where);
        Frame* f = enc.prepare(pic);
        const Slice& s = *f->encData->slice;
        EXPECT_EQ(s.poc, pic.poc);
        EXPECT_EQ(s.sliceType, pic.type >= T_BREF ? B_SLICE : pic.type == T_P ? P_SLICE : I_SLICE);
        // A plain B is the one type that no other picture may reference; a T_BREF keeps the flag.
        EXPECT_EQ(f->encData->hasReferences, pic.type != T_B);
        EXPECT_EQ(s.checkLowDelay, s.sliceType != B_SLICE);
        EXPECT_EQ(s.colFromL0, s.sliceType != B_SLICE);
        EXPECT_EQ(s.colRefIdx, 0u);

        // The encoder's choice of active references.
        EXPECT_EQ(s.numRefIdx[0], s.sliceType == I_SLICE ? 0 : std::min(s.rps.numNegative, g.ref));
        // Past references are limited by ref, future ones by 2 with the pyramid and 1 without.
        EXPECT_EQ(s.numRefIdx[1], s.sliceType == B_SLICE ? std::min(s.rps.numPositive, g.pyramid ? 2 : 1) : 0);
        // Every entry of the set is a frame the buffer still holds as a reference.
        for (int i = 0; i < s.rps.numPictures; i++)
        {
            Frame* r = enc.dpb->picList.getPOC(pic.poc + s.rps.deltaPocs[i]);
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->encData->hasReferences);
        }
        // ...and every other frame still marked as a reference is in the set,
        // so pictures the set leaves out can be recycled.
        for (Frame* p = enc.dpb->picList.first; p; p = p->next)
            if (p != f && p->encData->hasReferences)
            {
                bool inSet = false;
                for (int i = 0; i < s.rps.numPictures; i++)
                    inSet |= p->poc == pic.poc + s.rps.deltaPocs[i];
                EXPECT_TRUE(inSet) << "POC " << p->poc << " is kept outside the set";
            }
        // Pins: one per list entry.
        std::map<const Frame*, int> pins;
        // Counted per entry, not per frame, so a picture found in both lists is expected to carry
        // two pins.
        for (int l = 0; l < 2; l++)
            for (int r = 0; r < s.numRefIdx[l]; r++)
                pins[s.refFrames[l][r]]++;
        for (auto& p : pins)
        {
            // A reference whose output is delayed still carries its own hold on top of the pins.
            // The current picture is not in the queue yet, as finish has not run.
            int held = 0;
            for (Frame* h : enc.held)
                held += h == p.first;
            EXPECT_EQ(p.first->countRefEncoders.load(), p.second + held) << "POC " << p.first->poc;
        }

        dec.decode(s, enc.sps.maxDecPicBuffering, where);
        enc.finish(f);

        // Recycling takes exactly the frames nobody references or holds.
        std::set<Frame*> eligible;
        // Collected after finish and before recycling, so it reflects the counts the recycler will
        // meet.
        for (Frame* p = enc.dpb->picList.first; p; p = p->next)
            if (!p->encData->hasReferences && !p->countRefEncoders.load())
                eligible.insert(p);
        const int freeBefore = enc.dpb->freeList.count;
        enc.dpb->recycleUnreferenced();
        EXPECT_EQ(enc.dpb->freeList.count, freeBefore + (int)eligible.size());
        // Walks the entire free list, so frames recycled for earlier pictures are checked again
        // for leftover data.
        for (Frame* p = enc.dpb->freeList.first; p; p = p->next)
        {
            EXPECT_EQ(p->encData, nullptr);
            EXPECT_EQ(p->reconPic, nullptr);
            EXPECT_EQ(p->countRefEncoders.load(), 0);
        }
        // The reverse check: whatever stayed in the picture list must have a reason to be there.
        for (Frame* p = enc.dpb->picList.first; p; p = p->next)
            EXPECT_TRUE(p->encData->hasReferences || p->countRefEncoders.load());
        // One wrong picture disturbs all that depend on it, so the run ends at the first failure.
        if (::testing::Test::HasFailure())
            return;
    }
}

class DpbGop : public ::testing::TestWithParam<GopShape> {};

TEST_P(DpbGop, FollowsTheStandardsMarkingAndListsImmediateOutput)
{
    runGop(GetParam(), 0);
}

// With four pictures of output delay, unreferenced frames linger in the picture list, which
// exercises the hold part of the pin count and of recycling.
TEST_P(DpbGop, FollowsTheStandardsMarkingAndListsDelayedOutput)
{
    runGop(GetParam(), 4);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DpbGop, ::testing::Values(
    GopShape{ "IPPP ref1", 40, 0, false, 250, false, 1, false },
    GopShape{ "IPPP ref16", 60, 0, false, 250, false, 16, false },
    GopShape{ "IPPP closed keyint 10 ref4", 45, 0, false, 10, false, 4, false },
    GopShape{ "IBBBP", 50, 3, false, 250, false, 2, false },
    GopShape{ "IBBBP closed keyint 12", 70, 3, false, 12, false, 3, false },
    GopShape{ "IBBBP open keyint 8", 70, 3, false, 8, true, 2, false },
    GopShape{ "pyramid 3", 60, 3, true, 250, false, 3, false },
    GopShape{ "pyramid 7 open keyint 24", 100, 7, true, 24, true, 4, false },
    GopShape{ "pyramid 16 closed keyint 40", 120, 16, true, 40, false, 5, false },
    GopShape{ "B 16 ref 16", 80, 16, false, 250, false, 16, false },
    GopShape{ "temporal layers", 50, 3, false, 16, true, 3, true },
    GopShape{ "pyramid temporal layers", 50, 4, true, 250, false, 3, true }),
    [](const ::testing::TestParamInfo<GopShape>& info) {
        // Test names may contain only letters, digits and underscores, so "IPPP ref1" becomes
        // IPPP_ref1. Shape names must stay distinct after this replacement.
        std::string n = info.param.name;
        for (char& c : n)
            if (!isalnum((unsigned char)c))
                c = '_';
        return n;
    });

// Expected RPS and lists of short GOPs, worked out by hand.
struct Expect
{
    int poc, nal, sliceType;
    // Offsets from poc in the order of the set, negatives first; list0 and list1 hold offsets in
    // the same way.
    std::vector<int> deltas;
    // One flag for the whole set; a table row cannot describe a set that mixes used and unused
    // entries.
    bool used;
    std::vector<int> list0, list1;
};

// Checks the leading pictures of the stream, as many as the table has rows; the shape may generate
// more. Holds are dropped at once here.
void runTable(const GopShape& g, const std::vector<Expect>& table)
{
    EncoderDouble enc(g);
    const std::vector<Pic> order = makeCodingOrder(g);
    ASSERT_GE(order.size(), table.size());
    for (size_t i = 0; i < table.size(); i++)
    {
        const Expect& e = table[i];
        ASSERT_EQ(order[i].poc, e.poc) << "coding order";
        Frame* f = enc.prepare(order[i]);
        const Slice& s = *f->encData->slice;
        SCOPED_TRACE("POC " + std::to_string(e.poc));
        EXPECT_EQ(s.nalUnitType, e.nal);
        EXPECT_EQ(s.sliceType, e.sliceType);
        // Asserted, not just expected, because the loops below index the set and the lists by the
        // expected sizes.
        ASSERT_EQ(s.rps.numPictures, (int)e.deltas.size());
        for (size_t j = 0; j < e.deltas.size(); j++)
        {
            EXPECT_EQ(s.rps.deltaPocs[j], e.deltas[j]) << j;
            EXPECT_EQ(s.rps.used[j], e.used) << j;
        }
        ASSERT_EQ(s.numRefIdx[0], (int)e.list0.size());
        ASSERT_EQ(s.numRefIdx[1], (int)e.list1.size());
        for (size_t r = 0; r < e.list0.size(); r++)
            EXPECT_EQ(s.refPocs[0][r], e.poc + e.list0[r]);
        for (size_t r = 0; r < e.list1.size(); r++)
            EXPECT_EQ(s.refPocs[1][r], e.poc + e.list1[r]);
        enc.finish(f);
        enc.dpb->recycleUnreferenced();
    }
}

TEST(DpbTable, LowDelayDropsTheOldestBeyondTheBuffer)
{
    // The buffer size is max(3, 2) + 1 = 4, which leaves three references, so POC 4 keeps 3, 2 and
    // 1 and drops 0.
    runTable({ "IPPP", 6, 0, false, 250, false, 3, false }, {
        { 0, IDR_W_RADL, I_SLICE, {}, true, {}, {} },
        { 1, TRAIL_R, P_SLICE, { -1 }, true, { -1 }, {} },
        { 2, TRAIL_R, P_SLICE, { -1, -2 }, true, { -1, -2 }, {} },
        { 3, TRAIL_R, P_SLICE, { -1, -2, -3 }, true, { -1, -2, -3 }, {} },
        { 4, TRAIL_R, P_SLICE, { -1, -2, -3 }, true, { -1, -2, -3 }, {} },
    });
}

TEST(DpbTable, OpenGopCraWithRaslPictures)
{
    // The CRA at 8 keeps 4 and 0 unused so that RASL pictures 5 to 7 can reference them. POC 12 is
    // the first trailing picture, and its set shrinks to the CRA alone.
    runTable({ "open", 13, 3, false, 8, true, 2, false }, {
        { 0, IDR_W_RADL, I_SLICE, {}, true, {}, {} },
        { 4, TRAIL_R, P_SLICE, { -4 }, true, { -4 }, {} },
        { 1, TRAIL_N, B_SLICE, { -1, 3 }, true, { -1 }, { 3 } },
        { 2, TRAIL_N, B_SLICE, { -2, 2 }, true, { -2 }, { 2 } },
        { 3, TRAIL_N, B_SLICE, { -3, 1 }, true, { -3 }, { 1 } },
        { 8, CRA_NUT, I_SLICE, { -4, -8 }, false, {}, {} },
        { 5, RASL_N, B_SLICE, { -1, -5, 3 }, true, { -1, -5 }, { 3 } },
        { 6, RASL_N, B_SLICE, { -2, -6, 2 }, true, { -2, -6 }, { 2 } },
        { 7, RASL_N, B_SLICE, { -3, -7, 1 }, true, { -3, -7 }, { 1 } },
        { 12, TRAIL_R, P_SLICE, { -4 }, true, { -4 }, {} },
        { 9, TRAIL_N, B_SLICE, { -1, 3 }, true, { -1 }, { 3 } },
    });
}

TEST(DpbTable, PyramidKeepsTheReferencedB)
{
    // The buffer size is max(3, 4) + 1 = 5, so four references fit. POC 2 is coded right after its
    // anchor 4 and then serves as future reference of 1 and as past reference of 3; POC 8 still
    // keeps it at -6.
    runTable({ "pyramid", 9, 3, true, 250, false, 3, false }, {
        { 0, IDR_W_RADL, I_SLICE, {}, true, {}, {} },
        { 4, TRAIL_R, P_SLICE, { -4 }, true, { -4 }, {} },
        { 2, TRAIL_R, B_SLICE, { -2, 2 }, true, { -2 }, { 2 } },
        { 1, TRAIL_N, B_SLICE, { -1, 1, 3 }, true, { -1 }, { 1, 3 } },
        { 3, TRAIL_N, B_SLICE, { -1, -3, 1 }, true, { -1, -3 }, { 1 } },
        { 8, TRAIL_R, P_SLICE, { -4, -6, -8 }, true, { -4, -6, -8 }, {} },
        { 6, TRAIL_R, B_SLICE, { -2, -4, -6, 2 }, true, { -2, -4, -6 }, { 2 } },
        { 5, TRAIL_N, B_SLICE, { -1, -3, 1, 3 }, true, { -1, -3 }, { 1, 3 } },
        { 7, TRAIL_N, B_SLICE, { -1, -3, -5, 1 }, true, { -1, -3, -5 }, { 1 } },
    });
}

TEST(DpbTable, TemporalLayersMarkNonReferenceBAsTsa)
{
    // Of the B pictures in this shape none is referenced, so with temporal layers on they become
    // TSA_N where the other tables show TRAIL_N.
    runTable({ "tsa", 5, 3, false, 250, false, 1, true }, {
        { 0, IDR_W_RADL, I_SLICE, {}, true, {}, {} },
        { 4, TRAIL_R, P_SLICE, { -4 }, true, { -4 }, {} },
        { 1, TSA_N, B_SLICE, { -1, 3 }, true, { -1 }, { 3 } },
    });
}

// Builds single frames by hand for the cases a lookahead GOP does not reach.
class DpbManual : public ::testing::Test
{
protected:
    // Must be declared before enc, which is constructed from it. The total of 0 is harmless
    // because no coding order is generated from this shape.
    GopShape shape{ "manual", 0, 3, true, 250, false, 3, false };
    EncoderDouble enc{ shape };

    // Prepares and finishes in one go, leaving no hold or pins from this picture. The returned
    // frame keeps its encData until a test calls recycleUnreferenced, so the slice can be read
    // before that.
    Frame* prepare(int poc, int type, bool key = false)
    {
        Frame* f = enc.prepare({ poc, type, key });
        enc.finish(f);
        return f;
    }
};

TEST_F(DpbManual, PocZeroIsAlwaysAnIdr)
{
    // Neither the type nor the keyframe flag asks for an IDR here; POC 0 alone must bring it
    // about.
    Frame* f = prepare(0, T_P, false);
    EXPECT_EQ(f->encData->slice->nalUnitType, IDR_W_RADL);
    EXPECT_EQ(f->encData->slice->rps.numPictures, 0);
    EXPECT_EQ(enc.dpb->lastIdrPoc, 0);
}

TEST_F(DpbManual, ClosedGopKeyframeMakesLaterEarlierPicturesRadl)
{
    prepare(0, T_IDR, true);
    prepare(44, T_P);
    Frame* idr = prepare(48, T_I, true);
    EXPECT_EQ(idr->encData->slice->nalUnitType, IDR_W_RADL);
    EXPECT_EQ(idr->encData->slice->lastIdrPoc, 48);
    EXPECT_EQ(enc.dpb->lastIdrPoc, 48);
    // The IDR must take the reference mark from 0 and 44 at once, before any later picture is
    // prepared.
    for (Frame* p = enc.dpb->picList.first; p; p = p->next)
        EXPECT_EQ(p->encData->hasReferences, p->poc == 48) << p->poc;
    // POCs 46 and 45 precede the IRAP at 48 in output order and so are leading pictures, _R or _N
    // by whether they are referenced; 52 lies after it and is trailing.
    EXPECT_EQ(prepare(46, T_BREF)->encData->slice->nalUnitType, RADL_R);
    EXPECT_EQ(prepare(45, T_B)->encData->slice->nalUnitType, RADL_N);
    EXPECT_EQ(prepare(52, T_P)->encData->slice->nalUnitType, TRAIL_R);
}

TEST_F(DpbManual, OpenGopReleasesEverythingButTheCraAfterIt)
{
    // The fixture's shape is a closed GOP, so the DPB is switched directly, before its first
    // picture.
    enc.dpb->openGop = 1;
    prepare(0, T_IDR, true);
    prepare(44, T_P);
    Frame* cra = prepare(48, T_I, true);
    EXPECT_EQ(cra->encData->slice->nalUnitType, CRA_NUT);
    // The release of older pictures is put off while leading pictures may still need them, and is
    // carried out at POC 52, the first trailing picture.
    EXPECT_TRUE(enc.dpb->refreshPending);
    EXPECT_EQ(prepare(46, T_BREF)->encData->slice->nalUnitType, RASL_R);
    EXPECT_EQ(prepare(47, T_B)->encData->slice->nalUnitType, RASL_N);
    Frame* after = prepare(52, T_P);
    EXPECT_FALSE(enc.dpb->refreshPending);
    EXPECT_EQ(after->encData->slice->rps.numPictures, 1);
    EXPECT_EQ(after->encData->slice->rps.deltaPocs[0], -4);
    // POC 46 was a referenced B, yet it must go together with 0 and 44, as a trailing picture may
    // not keep leading ones.
    for (Frame* p = enc.dpb->picList.first; p; p = p->next)
        EXPECT_EQ(p->encData->hasReferences, p->poc == 48 || p->poc == 52) << p->poc;
}

TEST_F(DpbManual, ActiveCountsFollowRefAndPyramid)
{
    // Past references at -1, -2, -5 and future ones at +1, +3 around POC 10.
    enc.sps.maxDecPicBuffering = 8;
    // Five references are needed at once; the fixture's own buffer size of max(3, 4) + 1 = 5 would
    // leave room for four, hence the 8 set above.
    for (int poc : { 5, 8, 9, 11, 13 })
        prepare(poc, T_P);
    Frame* b = prepare(10, T_BREF);
    const Slice& s = *b->encData->slice;
    EXPECT_EQ(s.rps.numNegative, 3);
    EXPECT_EQ(s.rps.numPositive, 2);
    EXPECT_EQ(s.numRefIdx[0], 3);
    EXPECT_EQ(s.numRefIdx[1], 2);

    // Without the pyramid one future reference, however many there are.
    enc.param.bPyramid = 0;
    // Around POC 6 most of the coded pictures lie in the future, so the limit of one active entry,
    // not the size of the set, decides the result.
    Frame* c = prepare(6, T_B);
    EXPECT_GE(c->encData->slice->rps.numPositive, 2);
    EXPECT_EQ(c->encData->slice->numRefIdx[1], 1);
}

TEST_F(DpbManual, LoopFilterAcrossSlicesFollowsItsPattern)
{
    // POCs missing from this map are coded to keep the sequence going but are not checked.
    std::map<int, bool> expected = { { 0, true }, { 1, true }, { 2, false }, { 3, false }, { 31, true }, { 33, false } };
    for (int poc = 0; poc <= 33; poc++)
    {
        Frame* f = prepare(poc, poc ? T_P : T_IDR, !poc);
        // Testing with count first matters, since indexing the map would insert false for a
        // missing POC.
        if (expected.count(poc))
        {
            EXPECT_EQ(f->encData->slice->loopFilterAcrossSlices, expected[poc]) << poc;
        }
        enc.dpb->recycleUnreferenced();
    }
    enc.param.slices = 2;
    // With more than one slice the flag must be off regardless of the POC.
    EXPECT_FALSE(prepare(34, T_P)->encData->slice->loopFilterAcrossSlices);
}

TEST_F(DpbManual, RecyclingReleasesCtuInformationAndIntegralPlanes)
{
    prepare(0, T_IDR, true);
    // A plain B finished without delay has neither a reference mark nor a count, so the next
    // recycling takes it.
    Frame* b = prepare(1, T_B);
    // The encoder's copies of the caller's information: a cell, one record per
    // CTU (one here) with its payload, and the change map.
    b->ctuInfo = (zorv_ctu_info_t**)zorv_malloc(sizeof(zorv_ctu_info_t*));
    *b->ctuInfo = (zorv_ctu_info_t*)zorv_malloc(sizeof(zorv_ctu_info_t));
    (*b->ctuInfo)[0].ctuInfo = (int32_t*)zorv_malloc(64 * sizeof(int32_t));
    b->ctuInfoChangePoc = (int32_t*)zorv_malloc(64 * sizeof(int32_t));
    b->encData->meBuffer[3] = (uint32_t*)zorv_malloc(64);
    // Points four elements into the buffer, so it owns nothing and must be cleared together with
    // meBuffer[3].
    b->encData->meIntegral[3] = b->encData->meBuffer[3] + 4;
    b->chromaExtended = true;
    // Kept aside because recycling detaches the data from the frame; b itself stays valid, as it
    // moves to the free list.
    FrameData* d = b->encData;

    enc.dpb->recycleUnreferenced();
    EXPECT_EQ(enc.dpb->freeList.last, b);
    EXPECT_EQ(b->ctuInfo, nullptr);
    EXPECT_EQ(b->ctuInfoChangePoc, nullptr);
    EXPECT_FALSE(b->chromaExtended);
    EXPECT_EQ(enc.dpb->frameDataFree, d);
    EXPECT_EQ(d->meBuffer[3], nullptr);
    EXPECT_EQ(d->meIntegral[3], nullptr);
}

TEST_F(DpbManual, PinnedFramesWaitForTheirCount)
{
    prepare(0, T_IDR, true);
    Frame* p4 = prepare(4, T_P);
    Frame* b2 = enc.prepare({ 2, T_B, false });      // still being coded: its references stay pinned
    // The single count is the pin from b2's list 1; the hold of POC 4 was already dropped when it
    // finished.
    EXPECT_EQ(p4->countRefEncoders.load(), 1);
    prepare(8, T_P);
    Frame* idr = prepare(12, T_IDR, true);           // everything else loses its reference
    (void)idr;
    // After the IDR no older frame has a reference mark, so counts alone decide: p4 stays for b2's
    // pin and b2 for its own hold.
    enc.dpb->recycleUnreferenced();
    bool p4Held = false, b2Held = false;
    for (Frame* p = enc.dpb->picList.first; p; p = p->next)
    {
        p4Held |= p == p4;
        b2Held |= p == b2;
    }
    EXPECT_TRUE(p4Held);
    EXPECT_TRUE(b2Held);
    EXPECT_EQ(p4->reconRowFlag[0].get(), 0);

    // Stands in for reconstruction progress, to show that recycling resets the row flags.
    p4->reconRowFlag[0].set(1);
    enc.finish(b2);                                   // unpins 0 and 4, drops b2's hold
    enc.dpb->recycleUnreferenced();
    for (Frame* p = enc.dpb->picList.first; p; p = p->next)
        EXPECT_TRUE(p != p4 && p != b2);
    EXPECT_EQ(p4->reconRowFlag[0].get(), 0);
    EXPECT_EQ(p4->encData, nullptr);

    // Recycled per-frame data comes back through the free stack.
    FrameData* top = enc.dpb->frameDataFree;
    // Asserted because the next prepare pops this entry, and the comparison with it would mean
    // nothing if the stack were empty.
    ASSERT_NE(top, nullptr);
    Frame* again = prepare(13, T_P);
    EXPECT_EQ(again->encData, top);
}

} // namespace
