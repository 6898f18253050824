// Encoder::encode on a real encoder (lookahead, DPB, rate control) whose
// frame encoders are doubles: the test's compress hook stands in for the
// compression of every started picture.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/zorv/level_testutil.h"
#include "tests/zorv/support/frameencoder_double.h"
#include "zorv/common/common.h"
#include "zorv/common/cudata.h"
#include "zorv/common/dpb.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/lowres.h"
#include "zorv/common/nalunittype.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/rcsnapshot.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/encoder/ratecontrol.h"

using namespace zorv;
using frameencoder_double::StartCall;
using frameencoder_double::startCalls;
using zorv_test::stderrOf;

namespace {

const int kWidth = 96;
const int kHeight = 64;

// What one returned picture carried.
struct Output
{
    int32_t poc;
    int64_t pts;
    int64_t dts;
    int32_t sliceType;
    void* rcData;
    RateControlSnapshot snap;   // as it was when the picture came out
    void* plane0;
    zorv_frame_stats stats;
    zorv_analysis_data analysis;
    std::vector<std::vector<uint8_t>> units;   // payload of each NAL unit handed over
};

// A configured and created encoder at 96x64 4:2:0 (constant QP, one frame
// thread, no B-frames, no lookahead unless the case says otherwise) with
// the latest record the flat interface would give it.
struct Pipeline
{
    Encoder* enc = nullptr;
    std::string log;
    std::vector<uint8_t> planes[3];
    int64_t nextPts = 0;
    int64_t ptsStep = 1;

    // Opened through the flat interface, as a caller opens it.
    explicit Pipeline(const std::function<void(zorv_param&)>& setup)
    {
        frameencoder_double::reset();
        zorv_param p = zorv_test::validParam(kWidth, kHeight);
        p.frameThreads = 1;
        p.lookaheadSlices = 0;
        p.rc = ZORV_RC_CQP;
        p.bframes = 0;
        p.rcLookahead = 0;
        p.logLevel = ZORV_LOG_WARNING;
        setup(p);
        if (p.bframes && p.rcLookahead <= p.bframes)
            p.rcLookahead = p.bframes + 1;
        zorv_encoder* handle = nullptr;
        log = stderrOf([&] { handle = zorv_encoder_open_134(&p); });
        enc = reinterpret_cast<Encoder*>(handle);
        EXPECT_TRUE(enc) << log;
        planes[0].assign(kWidth * kHeight, 0);
        planes[1].assign(kWidth * kHeight / 4, 128);
        planes[2].assign(kWidth * kHeight / 4, 128);
    }

    ~Pipeline()
    {
        stderrOf([&] { zorv_encoder_close(reinterpret_cast<zorv_encoder*>(enc)); });
        frameencoder_double::reset();
    }

    // The next input picture: pts in steps of ptsStep, a luma ramp that
    // changes with every picture.
    zorv_picture picture()
    {
        zorv_picture pic;
        memset(&pic, 0, sizeof(pic));
        for (size_t i = 0; i < planes[0].size(); i++)
            planes[0][i] = (uint8_t)(i % kWidth + nextPts * 3);
        for (int c = 0; c < 3; c++)
        {
            pic.planes[c] = planes[c].data();
            pic.stride[c] = c ? kWidth / 2 : kWidth;
        }
        pic.bitDepth = 8;
        pic.colorSpace = Chroma420;
        pic.pts = nextPts;
        nextPts += ptsStep;
        return pic;
    }

    // One call; a returned picture is appended to outs.
    int call(const zorv_picture* in, std::vector<Output>& outs)
    {
        zorv_picture out;
        memset(&out, 0, sizeof(out));
        int r = enc->encode(in, &out);
        if (r == 1)
        {
            Output o{ out.poc, out.pts, out.dts, out.sliceType, out.rcData, {}, out.planes[0], out.frameStats,
                      out.analysisData, {} };
            if (out.rcData)
                o.snap = *static_cast<const RateControlSnapshot*>(out.rcData);
            for (uint32_t i = 0; i < enc->nalList.numNal; i++)
            {
                const zorv_nal& n = enc->nalList.nalUnits[i];
                o.units.emplace_back(n.payload, n.payload + n.size);
            }
            outs.push_back(o);
        }
        return r;
    }

    int feed(std::vector<Output>& outs, const std::function<void(zorv_picture&)>& edit = nullptr)
    {
        zorv_picture pic = picture();
        if (edit)
            edit(pic);
        return call(&pic, outs);
    }

    // Flushing calls until nothing is delayed; the count of calls made.
    int drain(std::vector<Output>& outs)
    {
        int calls = 0;
        while (enc->delayedPictures && calls < 100)
        {
            EXPECT_GE(call(nullptr, outs), 0);
            calls++;
        }
        return calls;
    }
};

// Names the instances of a table after its rows' name column.
struct CaseName
{
    template<typename T>
    std::string operator()(const testing::TestParamInfo<T>& i) const
    {
        return i.param.name;
    }
};
const CaseName caseName;

// The frames the started pictures came in: fewer than the pictures once
// frames return from the free list.
size_t distinctFrames()
{
    std::set<Frame*> frames;
    for (const StartCall& s : startCalls)
        frames.insert(s.frame);
    return frames.size();
}

const StartCall* startOf(int poc)
{
    for (const StartCall& s : startCalls)
        if (s.poc == poc)
            return &s;
    return nullptr;
}

// The compress hook of most cases: one NAL unit whose last byte names the
// POC, access-unit bits and averages the statistics can be traced to.
void markPicture(FrameEncoder& fe, Frame& f)
{
    Bitstream bs;
    bs.write(0x80u | (uint32_t)f.poc, 8);
    fe.nalList.serialize(NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
    fe.accessUnitBits = 8 * (100 + (uint64_t)f.poc);
    f.encData->avgQpRc = 20 + f.poc;
    f.encData->avgQpAq = 20 + f.poc;
}

// ---- Latency, fill and flush.

struct LatencyCase
{
    const char* name;
    int frameThreads;
    int bframes;
    int rcLookahead;
};

class EncodeLatency : public testing::TestWithParam<LatencyCase>
{
};

TEST_P(EncodeLatency, EveryPictureComesOutOnceAndFlushDrainsTheRest)
{
    const LatencyCase& c = GetParam();
    Pipeline pl([&](zorv_param& p) {
        p.frameThreads = c.frameThreads;
        p.bframes = c.bframes;
        p.bAdapt = 0;
        p.rcLookahead = c.rcLookahead;
    });
    frameencoder_double::compress = markPicture;
    EXPECT_EQ(pl.enc->zeroLatency, c.frameThreads == 1 && !c.bframes && !c.rcLookahead);

    const int pictures = 10;
    std::vector<Output> outs;
    int firstOutputCall = 0;
    for (int i = 0; i < pictures; i++)
    {
        int r = pl.feed(outs);
        ASSERT_GE(r, 0) << "call " << i + 1;
        if (r && !firstOutputCall)
            firstOutputCall = i + 1;
        EXPECT_EQ(pl.enc->delayedPictures, i + 1 - (int)outs.size());
    }
    // The lookahead starts deciding once B-frames + depth + 2 pictures were
    // queued before the call (at once without either); the started picture
    // comes back when its frame encoder is asked again, frame-threads calls
    // later, or in the same call with zero latency.
    const int rcLookahead = pl.enc->param->rcLookahead;
    const int decidingCall = c.bframes || rcLookahead ? c.bframes + rcLookahead + 3 : 1;
    EXPECT_EQ(firstOutputCall, pl.enc->zeroLatency ? 1 : decidingCall + c.frameThreads);
    if (pl.enc->zeroLatency)
    {
        EXPECT_EQ(outs[0].poc, 0);   // the first call returns its own picture
    }

    pl.drain(outs);
    EXPECT_EQ(pl.enc->delayedPictures, 0);
    ASSERT_EQ((int)outs.size(), pictures);
    std::vector<Output> none;
    EXPECT_EQ(pl.call(nullptr, none), 0);   // drained: nothing more
    EXPECT_TRUE(none.empty());

    std::set<int> pocs;
    for (size_t k = 0; k < outs.size(); k++)
    {
        const Output& o = outs[k];
        pocs.insert(o.poc);
        // Output order is coding order; each picture's own unit came out with it.
        EXPECT_EQ(o.poc, startCalls[k].poc);
        EXPECT_EQ(startCalls[k].encodeOrder, (int)k);
        ASSERT_EQ(o.units.size(), 1u);
        EXPECT_EQ(o.units[0].back(), 0x80 | o.poc);
    }
    EXPECT_EQ((int)pocs.size(), pictures);
    EXPECT_EQ(*pocs.rbegin(), pictures - 1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, EncodeLatency,
                         testing::Values(LatencyCase{ "zeroLatency", 1, 0, 0 },
                                         LatencyCase{ "threeFrameThreads", 3, 0, 0 },
                                         LatencyCase{ "lookahead", 1, 0, 4 },
                                         LatencyCase{ "bframesTwoThreads", 2, 2, 0 }),
                         caseName);

// ---- Time stamps, POC and slice type of the output picture.

struct DtsCase
{
    const char* name;
    int bframes;
    int bPyramid;
    int64_t firstPts;
    int64_t ptsStep;
    int64_t firstDts;
};

class EncodeDts : public testing::TestWithParam<DtsCase>
{
};

TEST_P(EncodeDts, DecodingTimesFollowTheReorderDelay)
{
    const DtsCase& c = GetParam();
    Pipeline pl([&](zorv_param& p) {
        p.bframes = c.bframes;
        p.bPyramid = c.bPyramid;
        p.bAdapt = 0;
        p.frameThreads = 2;
    });
    frameencoder_double::compress = markPicture;
    pl.nextPts = c.firstPts;
    pl.ptsStep = c.ptsStep;
    const int delay = c.bframes ? (c.bPyramid ? 2 : 1) : 0;
    EXPECT_EQ(pl.enc->bframeDelay, delay);

    std::vector<Output> outs;
    const int pictures = 11;
    for (int i = 0; i < pictures; i++)
        ASSERT_GE(pl.feed(outs), 0);
    pl.drain(outs);
    ASSERT_EQ((int)outs.size(), pictures);

    auto ptsOf = [&](int poc) { return c.firstPts + c.ptsStep * poc; };
    std::vector<int64_t> sortedPts;
    for (const Output& o : outs)
        sortedPts.push_back(o.pts);
    std::sort(sortedPts.begin(), sortedPts.end());

    EXPECT_EQ(outs[0].dts, c.firstDts);
    for (size_t k = 0; k < outs.size(); k++)
    {
        const Output& o = outs[k];
        SCOPED_TRACE("output " + std::to_string(k) + " POC " + std::to_string(o.poc));
        EXPECT_EQ(o.pts, ptsOf(o.poc));
        const int64_t want = (int)k >= delay ? sortedPts[k - delay] : sortedPts[k] - (ptsOf(delay) - ptsOf(0));
        EXPECT_EQ(o.dts, want);
        EXPECT_LE(o.dts, o.pts);
        if (k)
        {
            EXPECT_GT(o.dts, outs[k - 1].dts);
        }

        const StartCall* s = startOf(o.poc);
        ASSERT_TRUE(s);
        EXPECT_EQ(o.sliceType, s->lowresType);
        EXPECT_EQ(o.dts, s->dts);
        EXPECT_EQ(o.stats.poc, o.poc);
        EXPECT_EQ(o.stats.sliceType, s->lowresType == LOWRES_TYPE_IDR ? 'I'
                                     : s->lowresType == LOWRES_TYPE_I  ? 'i'
                                     : s->lowresType == LOWRES_TYPE_P  ? 'P'
                                     : s->lowresType == LOWRES_TYPE_B  ? 'b'
                                                                       : 'B');
        EXPECT_EQ(o.plane0, s->reconPlane);
    }
    if (c.bframes)
    {
        // Reordering happened: some picture came out before a lower POC.
        bool reordered = false;
        for (size_t k = 1; k < outs.size(); k++)
            reordered |= outs[k].poc < outs[k - 1].poc;
        EXPECT_TRUE(reordered);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, EncodeDts,
    testing::Values(DtsCase{ "noBframes", 0, 0, 5, 10, 5 },
                    // One picture of delay, pts 0, 1, 2...: the first dts is 0 - pts(POC 1).
                    DtsCase{ "bframesNoPyramid", 2, 0, 0, 1, -1 },
                    DtsCase{ "pyramid", 3, 1, 5, 10, 5 - 20 }),
                         caseName);

// ---- Refused input.

class EncodeBitDepth : public testing::TestWithParam<int>
{
};

TEST_P(EncodeBitDepth, RefusedBeforeAnyPictureIsTakenAndTheFlatInterfaceAborts)
{
    Pipeline pl([](zorv_param&) {});
    std::vector<Output> outs;
    std::string log = stderrOf([&] {
        EXPECT_EQ(pl.feed(outs, [](zorv_picture& pic) { pic.bitDepth = GetParam(); }), -1);
    });
    EXPECT_NE(log.find("Input bit depth (" + std::to_string(GetParam()) + ") must be between 8 and 16"),
              std::string::npos)
        << log;
    EXPECT_EQ(pl.enc->lastPoc, -1);
    EXPECT_EQ(pl.enc->delayedPictures, 0);
    EXPECT_TRUE(startCalls.empty());
    EXPECT_FALSE(pl.enc->aborted);   // the step itself leaves the flag alone

    // Through the flat interface the same picture aborts the encoder.
    zorv_encoder* handle = reinterpret_cast<zorv_encoder*>(pl.enc);
    zorv_picture bad = pl.picture();
    bad.bitDepth = GetParam();
    zorv_picture out;
    zorv_nal* nals = nullptr;
    uint32_t count = 0;
    stderrOf([&] { EXPECT_EQ(zorv_encoder_encode(handle, &nals, &count, &bad, &out), -1); });
    EXPECT_TRUE(pl.enc->aborted);
    zorv_picture good = pl.picture();
    EXPECT_EQ(zorv_encoder_encode(handle, &nals, &count, &good, &out), -1);
    EXPECT_TRUE(startCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, EncodeBitDepth, testing::Values(7, 17));

// ---- What the caller hands in with a picture.

TEST(Encode, ForcedSliceTypesAndQpsReachTheirPictures)
{
    Pipeline pl([](zorv_param& p) { p.keyint = 50; });
    std::mutex m;
    std::map<int, int> forcedQp;
    frameencoder_double::compress = [&](FrameEncoder&, Frame& f) {
        std::lock_guard<std::mutex> g(m);
        forcedQp[f.poc] = f.forceQp;
    };
    struct Forced
    {
        int sliceType;   // as the caller gives it
        int forceQp;
        int lowresType;  // what the picture is started with
    };
    const Forced plan[] = { { LOWRES_TYPE_AUTO, 0, LOWRES_TYPE_IDR }, { LOWRES_TYPE_P, 31, LOWRES_TYPE_P },
                            { LOWRES_TYPE_IDR, 0, LOWRES_TYPE_IDR },  { LOWRES_TYPE_AUTO, 45, LOWRES_TYPE_P },
                            { LOWRES_TYPE_I, 12, LOWRES_TYPE_I },     { LOWRES_TYPE_P, 0, LOWRES_TYPE_P } };
    std::vector<Output> outs;
    for (const Forced& f : plan)
        ASSERT_GE(pl.feed(outs,
                          [&](zorv_picture& pic) {
                              pic.sliceType = f.sliceType;
                              pic.forceQp = f.forceQp;
                          }),
                  0);
    pl.drain(outs);
    ASSERT_EQ(outs.size(), 6u);
    for (int poc = 0; poc < 6; poc++)
    {
        const StartCall* s = startOf(poc);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->lowresType, plan[poc].lowresType) << poc;
        EXPECT_EQ(forcedQp[poc], plan[poc].forceQp) << poc;
    }
}

TEST(Encode, UserSeiPayloadsAndHalfSizePlanesAreThePicturesOwnOnRecycledFrames)
{
    Pipeline pl([](zorv_param& p) { p.ref = 1; });
    std::mutex m;
    std::map<int, std::vector<std::vector<uint8_t>>> seen;
    std::map<int, int> lowresOf;   // the picture the half-size planes were made from
    frameencoder_double::compress = [&](FrameEncoder&, Frame& f) {
        std::lock_guard<std::mutex> g(m);
        lowresOf[f.poc] = f.lowres.frameNum;
        auto& v = seen[f.poc];
        for (int i = 0; i < f.userSeiCount; i++)
        {
            std::vector<uint8_t> bytes(f.userSei[i].payload, f.userSei[i].payload + f.userSei[i].payloadSize);
            bytes.insert(bytes.begin(), (uint8_t)f.userSei[i].payloadType);
            v.push_back(bytes);
        }
    };
    // Sizes of the payloads of each picture: more, fewer, larger, none.
    const std::vector<std::vector<int>> plan = { { 3 }, { 5, 40, 2 }, {}, { 100, 1 }, { 7, 7, 7, 300 }, { 1 }, { 64 } };
    std::vector<std::vector<std::vector<uint8_t>>> given;
    std::vector<Output> outs;
    for (size_t k = 0; k < plan.size(); k++)
    {
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<zorv_user_sei_payload> payloads;
        for (size_t i = 0; i < plan[k].size(); i++)
            buffers.emplace_back(plan[k][i], (uint8_t)(k * 16 + i + 1));
        for (size_t i = 0; i < buffers.size(); i++)
            payloads.push_back({ (int32_t)buffers[i].size(), (int32_t)(5 + i), buffers[i].data() });
        std::vector<std::vector<uint8_t>> expect;
        for (size_t i = 0; i < buffers.size(); i++)
        {
            expect.push_back(buffers[i]);
            expect.back().insert(expect.back().begin(), (uint8_t)(5 + i));
        }
        given.push_back(expect);
        ASSERT_EQ(pl.feed(outs,
                          [&](zorv_picture& pic) {
                              pic.userSeiCount = (int32_t)payloads.size();
                              pic.userSeiPayloads = payloads.data();
                          }),
                  1);
        // The caller may reuse its buffers at once.
        for (auto& b : buffers)
            std::fill(b.begin(), b.end(), 0xEE);
    }
    for (size_t k = 0; k < plan.size(); k++)
    {
        EXPECT_EQ(seen[(int)k], given[k]) << "POC " << k;
        EXPECT_EQ(lowresOf[(int)k], (int)k);
    }

    EXPECT_LT(distinctFrames(), plan.size());   // frames came back from the free list
}

// ---- What the slice takes at its start.

TEST(Encode, RefreshWindowAndReferenceDefaultsAreSetWhenThePictureStarts)
{
    // Six CTU columns and keyint 4: two columns per picture once a refresh
    // runs; the I picture closes the window, which reopens when four
    // pictures have passed since the last refresh.
    Pipeline pl([](zorv_param& p) {
        p.ctu = 16;
        p.intraRefresh = 1;
        p.keyint = 4;
        p.optRefListLengthPps = 1;
    });
    ASSERT_EQ(pl.enc->sps.numCtuInWidth, 6u);
    std::vector<Output> outs;
    std::vector<std::pair<uint32_t, uint32_t>> windows;
    std::vector<std::pair<int, int>> defaults;
    frameencoder_double::compress = [&](FrameEncoder&, Frame& f) {
        // One picture at a time (zero latency): no lock needed.
        windows.push_back({ f.encData->refreshStartCol, f.encData->refreshEndCol });
        const Slice& s = *f.encData->slice;
        defaults.push_back({ s.defaultNumRefIdx[0], s.defaultNumRefIdx[1] });
    };
    for (int i = 0; i < 10; i++)
    {
        if (i == 4)
        {
            // What the frame encoders would have gathered: list-0 count 2, list-1 count 3.
            const int32_t counts[2] = { 2, 3 };
            pl.enc->refIdxLock.acquire();
            pl.enc->analyseRefIdx(counts);
            pl.enc->updateRefIdx();
            pl.enc->refIdxLock.release();
        }
        ASSERT_EQ(pl.feed(outs), 1);
    }
    const std::pair<uint32_t, uint32_t> want[10] = { { 0, 6 }, { 6, 6 }, { 6, 6 }, { 6, 6 }, { 0, 2 },
                                                     { 2, 4 }, { 4, 6 }, { 6, 6 }, { 0, 2 }, { 2, 4 } };
    ASSERT_EQ(windows.size(), 10u);
    for (size_t k = 0; k < windows.size(); k++)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(startCalls[k].lowresType, k ? LOWRES_TYPE_P : LOWRES_TYPE_IDR);
        EXPECT_EQ(windows[k].second, want[k].second);
        if (k)
        {
            EXPECT_EQ(windows[k].first, want[k].first);
        }
        // A refresh that starts marks its picture a keyframe.
        EXPECT_EQ(startCalls[k].keyframe, k == 0 || k == 4 || k == 8);
        EXPECT_EQ(defaults[k], (k < 4 ? std::make_pair(1, 1) : std::make_pair(2, 3)));
    }
}

struct PpsQpCase
{
    const char* name;
    int optQpPps;
    int repeatHeaders;
    int statsFrames;
    int expectPpsQpMinus26;
    bool cleared;
};

class EncodePpsQp : public testing::TestWithParam<PpsQpCase>
{
};

TEST_P(EncodePpsQp, KeyframesChooseTheCheapestHeaderQp)
{
    const PpsQpCase& c = GetParam();
    Pipeline pl([&](zorv_param& p) {
        p.optQpPps = c.optQpPps;
        p.repeatHeaders = c.repeatHeaders;
        p.keyint = 3;
    });
    Encoder& enc = *pl.enc;
    auto measure = [&] {
        enc.sliceQpLock.acquire();
        enc.qpStatsFrames = c.statsFrames;
        for (int j = 0; j < 70; j++)
            enc.qpBitsCost[j] = 1000 + (j - 40) * (j - 40);
        enc.qpBitsCost[12] = enc.qpBitsCost[40];   // a tie: the first smallest wins
        enc.sliceQpLock.release();
    };
    std::vector<Output> outs;
    measure();
    ASSERT_EQ(pl.feed(outs), 1);    // POC 0, a keyframe
    EXPECT_EQ(enc.ppsQpMinus26, c.expectPpsQpMinus26);
    EXPECT_EQ(startCalls[0].initQpMinus26, c.expectPpsQpMinus26);
    // The keyframe cleared what was measured; the statistics take a picture
    // when it is collected, so POC 0, collected in the same call, is the one
    // picture counted since.
    if (c.cleared)
    {
        EXPECT_EQ(enc.qpStatsFrames, 1);
        EXPECT_LT(enc.qpBitsCost[40], 1000);
    }
    else
    {
        EXPECT_EQ(enc.qpStatsFrames, c.statsFrames);
        EXPECT_EQ(enc.qpBitsCost[40], 1000);
    }

    measure();
    ASSERT_EQ(pl.feed(outs), 1);    // POC 1, not a keyframe: nothing chosen, POC 1 counted
    EXPECT_EQ(enc.qpStatsFrames, c.statsFrames + (c.cleared ? 1 : 0));
    EXPECT_EQ(startCalls[1].initQpMinus26, c.expectPpsQpMinus26);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodePpsQp,
                         testing::Values(PpsQpCase{ "chosen", 1, 1, 2, 12 - 25, true },
                                         PpsQpCase{ "oneFrameMeasuredOnly", 1, 1, 1, 0, true },
                                         PpsQpCase{ "nothingMeasured", 1, 1, 0, 0, true },
                                         PpsQpCase{ "headersOnce", 1, 0, 2, 0, false },
                                         PpsQpCase{ "off", 0, 1, 2, 0, false }),
                         caseName);

TEST(Encode, BufferingPeriodOrderIsFixedInCodingOrder)
{
    for (int hrd : { 0, 1 })
    {
        SCOPED_TRACE(hrd);
        Pipeline pl([&](zorv_param& p) {
            p.hrd = hrd;
            p.rc = ZORV_RC_CRF;
            p.vbvBufsize = 1000;
            p.vbvMaxrate = 1000;
            p.keyint = 3;
            p.minKeyint = 3;
            p.frameThreads = 3;
            p.scenecut = 0;
        });
        std::vector<Output> outs;
        for (int i = 0; i < 9; i++)
            ASSERT_GE(pl.feed(outs), 0);
        pl.drain(outs);
        ASSERT_EQ(startCalls.size(), 9u);
        // A picture that starts a period is handed the previous period's
        // start (its removal delay counts from there), the others their own.
        int last = 0;
        for (const StartCall& s : startCalls)
        {
            EXPECT_EQ(s.bufferingPeriodOrder, last) << "encode order " << s.encodeOrder;
            if (hrd && s.keyframe)
                last = s.encodeOrder;
        }
        EXPECT_EQ(last, hrd ? 6 : 0);
    }
}

TEST(Encode, APendingReconfigurationCodesWithTheLatestRecordUntilItIsAdopted)
{
    Pipeline pl([](zorv_param&) {});
    Encoder& enc = *pl.enc;
    std::vector<Output> outs;
    ASSERT_EQ(pl.feed(outs), 1);
    const uint32_t before = enc.param->maxMerge;
    enc.latestParam->maxMerge = before == 2 ? 3 : 2;
    enc.reconfigure = true;
    ASSERT_EQ(pl.feed(outs), 1);   // coded with the latest record, the frame encoder marked
    ASSERT_EQ(pl.feed(outs), 1);   // the mark found again: the latest record becomes the active one
    ASSERT_EQ(startCalls.size(), 3u);
    EXPECT_EQ(startCalls[0].param, enc.param);
    EXPECT_FALSE(startCalls[0].reconfigureMark);
    EXPECT_EQ(startCalls[1].param, enc.latestParam);
    EXPECT_TRUE(startCalls[1].reconfigureMark);
    EXPECT_EQ(startCalls[2].param, enc.param);
    EXPECT_FALSE(startCalls[2].reconfigureMark);
    EXPECT_FALSE(enc.reconfigure);
    EXPECT_EQ(enc.param->maxMerge, enc.latestParam->maxMerge);
    EXPECT_NE(enc.param->maxMerge, before);
}

// ---- Rate-control snapshots and statistics.

TEST(Encode, EveryOutputPictureCarriesItsSnapshotAndItsStatistics)
{
    Pipeline pl([](zorv_param& p) {
        p.frameThreads = 2;
        p.bframes = 2;
        p.bAdapt = 0;
    });
    frameencoder_double::compress = markPicture;
    std::vector<Output> outs;
    for (int i = 0; i < 8; i++)
        ASSERT_GE(pl.feed(outs), 0);
    pl.drain(outs);
    ASSERT_EQ(outs.size(), 8u);

    uint64_t bits = 0;
    for (size_t k = 0; k < outs.size(); k++)
    {
        const Output& o = outs[k];
        SCOPED_TRACE(o.poc);
        const StartCall* s = startOf(o.poc);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->rceEncodeOrder, s->encodeOrder);
        ASSERT_EQ(o.rcData, (void*)s->frame->rcData);
        const RateControlSnapshot& snap = o.snap;
        EXPECT_EQ(snap.encodeOrder, (int)k);
        EXPECT_DOUBLE_EQ(snap.qpaRc, 20 + o.poc);
        EXPECT_EQ(o.stats.bits, 8 * (100 + (uint64_t)o.poc));
        EXPECT_EQ(o.stats.encoderOrder, (int)k);
        EXPECT_DOUBLE_EQ(o.stats.qp, 20 + o.poc);
        bits += o.stats.bits;
    }
    const Encoder& enc = *pl.enc;
    EXPECT_EQ(enc.statsAll.numPics, 8u);
    EXPECT_EQ(enc.statsAll.accBits, bits);
    EXPECT_EQ(enc.statsI.numPics + enc.statsP.numPics + enc.statsB.numPics, 8u);
    EXPECT_GE(enc.statsB.numPics, 1u);
}

TEST(Encode, OutputWithoutAPictureRecordReleasesTheFrameAtOnce)
{
    Pipeline pl([](zorv_param& p) { p.ref = 1; });
    frameencoder_double::compress = markPicture;
    for (int i = 0; i < 6; i++)
    {
        zorv_picture pic = pl.picture();
        ASSERT_EQ(pl.enc->encode(&pic, nullptr), 1);
        EXPECT_EQ(pl.enc->exportedPicture, nullptr);
        EXPECT_EQ(pl.enc->nalList.numNal, 1u);
    }
    EXPECT_EQ(pl.enc->statsAll.numPics, 6u);
    EXPECT_LT(distinctFrames(), 6u);
}

struct ImportCase
{
    const char* name;
    int flag;
    bool vbv;
};

class EncodeRcImport : public testing::TestWithParam<ImportCase>
{
};

TEST_P(EncodeRcImport, TheFirstCarriedSnapshotSeedsRateControlOnce)
{
    const ImportCase& c = GetParam();
    Pipeline pl([&](zorv_param& p) {
        p.rcStateFromPicture = c.flag;
        if (c.vbv)
        {
            p.rc = ZORV_RC_CRF;
            p.vbvBufsize = 1000;
            p.vbvMaxrate = 1000;
        }
    });
    RateControl& rc = *pl.enc->rateControl;
    const double accumBefore = rc.accumPQp;
    const double fillBefore = rc.bufferFillFinal;
    RateControlSnapshot first, second;
    memset(&first, 0, sizeof(first));
    memset(&second, 0, sizeof(second));
    first.accumPQp = 123.5;
    first.totalBits = 777;
    first.bufferFillFinal = 321;
    second.accumPQp = 9;
    second.totalBits = 9;

    std::vector<Output> outs;
    ASSERT_GE(pl.feed(outs, [&](zorv_picture& pic) { pic.rcData = &first; }), 0);
    ASSERT_GE(pl.feed(outs, [&](zorv_picture& pic) { pic.rcData = &second; }), 0);
    if (c.flag)
    {
        EXPECT_DOUBLE_EQ(rc.accumPQp, 123.5);
        EXPECT_EQ(rc.totalBits, 777);
        EXPECT_DOUBLE_EQ(rc.bufferFillFinal, c.vbv ? 321 : fillBefore);
        EXPECT_TRUE(rc.seededState);
    }
    else
    {
        EXPECT_DOUBLE_EQ(rc.accumPQp, accumBefore);
        EXPECT_FALSE(rc.seededState);
    }
    EXPECT_EQ(pl.enc->param->rcStateFromPicture, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeRcImport,
                         testing::Values(ImportCase{ "off", 0, false }, ImportCase{ "on", 1, false },
                                         ImportCase{ "onWithVbv", 1, true }),
                         caseName);

// ---- Analysis save and load.

// Every CTU coded as one 2Nx2N CU: intra (planar) in intra pictures, else
// inter from list-0 reference 0 with a zero vector.
void codeWholeCtus(FrameEncoder&, Frame& f)
{
    FrameData& data = *f.encData;
    const uint32_t n = f.encData->slice->sps->numPartitions;
    const bool intra = data.slice->isIntra();
    for (uint32_t c = 0; c < data.slice->sps->numCtusInFrame; c++)
    {
        CUData& ctu = data.picCTU[c];
        for (uint8_t* a : { ctu.depth, ctu.partMode, ctu.mergeFlag, ctu.lumaIntraMode, ctu.chromaIntraMode,
                            ctu.mvpIndex[0], ctu.mvpIndex[1] })
            memset(a, 0, n);
        memset(ctu.predMode, intra ? MODE_INTRA : MODE_INTER, n);
        memset(ctu.interDir, intra ? 0 : 1, n);
        memset(ctu.refIndex[0], intra ? -1 : 0, n);
        memset(ctu.refIndex[1], -1, n);
        std::fill(ctu.mv[0], ctu.mv[0] + n, MV());
        std::fill(ctu.mv[1], ctu.mv[1] + n, MV());
    }
}

TEST(Encode, SavedAnalysisRecordsSteerTheSlicesOfALoadingEncode)
{
    const std::string file = testing::TempDir() + "zorv_encode_analysis_" + std::to_string(getpid()) + ".dat";
    const char* name = file.c_str();
    const int types[] = { LOWRES_TYPE_AUTO, LOWRES_TYPE_P,   LOWRES_TYPE_I,
                          LOWRES_TYPE_P,    LOWRES_TYPE_IDR, LOWRES_TYPE_P };
    std::vector<int> savedTypes;
    uint64_t recordBytes = 0;
    {
        Pipeline pl([&](zorv_param& p) {
            p.analysisReuseMode = ZORV_ANALYSIS_SAVE;
            p.analysisReuseFile = strdup(name);
            p.keyint = 50;
        });
        frameencoder_double::compress = codeWholeCtus;
        std::vector<Output> outs;
        for (int t : types)
            ASSERT_EQ(pl.feed(outs, [&](zorv_picture& pic) { pic.sliceType = t; }), 1);
        for (const Output& o : outs)
        {
            EXPECT_EQ(o.analysis.poc, (uint32_t)o.poc);
            EXPECT_EQ(o.analysis.ctuCount, pl.enc->sps.numCtusInFrame);
            EXPECT_EQ(o.analysis.sliceType, (uint32_t)startOf(o.poc)->lowresType);
            EXPECT_GT(o.analysis.recordSize, 0u);
            recordBytes += o.analysis.recordSize;
            savedTypes.push_back(startOf(o.poc)->lowresType);
        }
    }
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, recordBytes);

    {
        Pipeline pl([&](zorv_param& p) {
            p.analysisReuseMode = ZORV_ANALYSIS_LOAD;
            p.analysisReuseFile = strdup(name);
            p.keyint = 50;
        });
        std::vector<Output> outs;
        for (size_t i = 0; i < savedTypes.size(); i++)
            ASSERT_EQ(pl.feed(outs), 1);   // every picture asks for an automatic type
        EXPECT_FALSE(pl.enc->aborted);
        for (size_t i = 0; i < savedTypes.size(); i++)
            EXPECT_EQ(startOf((int)i)->lowresType, savedTypes[i]) << i;
    }
    unlink(name);
}

// ---- Fatal failures.

struct AbortCase
{
    const char* name;
    int failCompressPoc;   // the frame encoder fails this picture (-1 none)
    int failStartOrder;    // startCompressFrame refuses this picture (-1 none)
};

class EncodeAbort : public testing::TestWithParam<AbortCase>
{
};

TEST_P(EncodeAbort, AFailedPictureEndsTheEncode)
{
    const AbortCase& c = GetParam();
    Pipeline pl([](zorv_param& p) { p.frameThreads = 2; });
    frameencoder_double::compress = [&](FrameEncoder& fe, Frame& f) {
        markPicture(fe, f);
        if (f.poc == c.failCompressPoc)
            fe.top->aborted = true;
    };
    std::vector<Output> outs;
    int failedAt = -1;
    for (int i = 0; i < 8 && failedAt < 0; i++)
    {
        if (c.failStartOrder >= 0)
            frameencoder_double::startResult = (int)startCalls.size() != c.failStartOrder;
        if (pl.feed(outs) < 0)
            failedAt = i;
    }
    EXPECT_TRUE(pl.enc->aborted);
    if (c.failCompressPoc >= 0)
    {
        // Two frame encoders: the picture is collected on the call after the
        // next, unless the next call already finds the flag set.
        EXPECT_GE(failedAt, c.failCompressPoc + 1);
        EXPECT_LE(failedAt, c.failCompressPoc + 2);
    }
    else
    {
        EXPECT_EQ(failedAt, c.failStartOrder + 1);
    }
    for (const Output& o : outs)
        EXPECT_NE(o.poc, c.failCompressPoc);   // a failed picture is not handed out
    EXPECT_EQ(pl.call(nullptr, outs), -1);
    zorv_picture pic = pl.picture();
    EXPECT_EQ(pl.enc->encode(&pic, nullptr), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeAbort,
                         testing::Values(AbortCase{ "compressFails", 3, -1 }, AbortCase{ "startFails", -1, 2 }),
                         caseName);

} // namespace
