// A frame-encoder driver: T threads, each coding every T-th frame of 1000
// through start, the mid-frame update and end, with a synthetic coder whose
// frame size is proportional to complexity / qscale. Checks the ordering
// contract, the snapshot slots and the VBV fill against an independent
// buffer model; all under a watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <tuple>

#include "tests/zorv/ratecontrol_support.h"
#include "tests/zorv/threading_testutil.h"
#include "zorv/common/common.h"

using namespace zorv;
using namespace zorv_test;

namespace {

struct DriverMode
{
    const char* name;
    int mode;
    bool vbv;
};

class RateControlThreads : public testing::TestWithParam<std::tuple<int, DriverMode>> {};

const int kFrames = 1000;

int64_t complexityOf(int n)
{
    const int64_t base = 20000 + (int64_t)(8000 * std::sin(n / 7.0));
    return n % 50 == 0 ? 4 * base : base;
}

} // namespace

TEST_P(RateControlThreads, FramesPassThroughRateControlInEncodeOrder)
{
    const int threads = std::get<0>(GetParam());
    const DriverMode mode = std::get<1>(GetParam());
    zorv_param p = rcParam(mode.mode);
    p.logLevel = ZORV_LOG_ERROR;
    p.frameThreads = threads;
    p.keyint = 50;
    p.bitrate = 800;
    p.qp = 30;
    if (mode.vbv)
        p.vbvMaxrate = p.vbvBufsize = 800;
    RateControl rc(p);
    const SPS sps = rcSps(p);
    ASSERT_TRUE(rc.init(sps));

    std::vector<std::unique_ptr<RcPicture>> pics;
    for (int n = 0; n < kFrames; n++)
    {
        pics.emplace_back(new RcPicture(sps, n, n, n % 50 ? P_SLICE : I_SLICE, complexityOf(n)));
        if (n % 50)
            pics[n]->setRef(0, *pics[n - 1]);
    }
    // One entry per thread, reused for each of its frames. The host and the threads keep addresses
    // into this vector, so it must not grow.
    std::vector<RateControlEntry> entries(threads);
    VbvPlanDouble host;
    for (auto& e : entries)
        host.entries.push_back(&e);

    std::unique_ptr<std::atomic<bool>[]> midDone(new std::atomic<bool>[kFrames]);
    // Before C++20 a default-initialized atomic has no defined value, so each flag is stored
    // before a thread can read it.
    for (int n = 0; n < kFrames; n++)
        midDone[n] = false;
    // The threads count violations instead of asserting: a thread that left early would never give
    // the turn to the frames waiting behind it.
    std::atomic<int> endsDone(0), earlyStarts(0), snapshotMismatches(0), qpOutOfRange(0);
    // Each element is written by the one thread that codes the frame and read after the join, so
    // it needs no lock.
    std::vector<int64_t> bitsOf(kFrames);
    const bool rateState = mode.mode != ZORV_RC_CQP;

    auto frameEncoder = [&](int t) {
        RateControlEntry& e = entries[t];
        // With three threads, thread 1 codes frames 1, 4, 7 and so on; it starts a frame only
        // after its previous one has ended.
        for (int n = t; n < kFrames; n += threads)
        {
            RcPicture& pic = *pics[n];
            e.encodeOrder = n;
            const int qp = rc.rateControlStart(&pic.frame, &e, &host);
            // Start may return only once the previous frame has passed its mid-frame point.
            if (n > 0 && !midDone[n - 1])
                earlyStarts++;
            if (qp < p.qpmin || qp > p.qpmax)
                qpOutOfRange++;
            // This frame holds the turn until its mid-frame point: the start
            // slots must equal the controller's accumulators.
            if (rateState)
            {
                const RateControlSnapshot& s = pic.snap;
                if (s.accumPQp != rc.accumPQp || s.accumPNorm != rc.accumPNorm
                    || s.lastQScaleFor[0] != rc.lastQScaleFor[0] || s.lastQScaleFor[1] != rc.lastQScaleFor[1]
                    || s.lastQScaleFor[2] != rc.lastQScaleFor[2] || s.shortTermCplxSum != rc.shortTermCplxSum
                    || s.shortTermCplxCount != rc.shortTermCplxCount)
                    snapshotMismatches++;
            }

            // The synthetic coder.
            const double factor = pic.slice.sliceType == I_SLICE ? 2.0 : 3.0;
            // Doubling the qscale halves all but the fixed 200 bits. Frame 0 at a qscale of 6.8
            // takes 2 x 80000 / 6.8 = 23529 bits, plus 200.
            const int64_t bits = (int64_t)(factor * pic.frame.lowres.satdCost / zorv_qp2qScale(qp)) + 200;
            bitsOf[n] = bits;
            for (auto& row : pic.rows)
                row.sumQpRc = qp * (double)sps.numCtuInWidth;

            e.rowTotalBits = bits / 2;
            // Set before the turn is passed on below; set afterwards, the next frame could start
            // first and be counted as early.
            midDone[n] = true;
            if (p.rc == ZORV_RC_ABR || rc.isVbv)
                rc.rateControlUpdateStats(&e);
            else
            {
                // Without ABR or VBV the driver moves the counter itself. No frame can end before
                // frame T - 1 reaches its mid-frame point, so the first T - 1 frames count once
                // more in place of the ends that are still missing.
                rc.startEndOrder.incr();
                if (n < threads - 1)
                    rc.startEndOrder.incr();
            }

            int filler = -1;
            // Blocks until frame n + T - 1 has reached its mid-frame point: with three threads,
            // frame 0 ends only after frame 2 has got there.
            rc.rateControlEnd(&pic.frame, bits, &e, &filler);
            if (threads == 1 && rc.isAbr)
            {
                // Nothing else runs: the end slots equal the state.
                const RateControlSnapshot& s = pic.snap;
                if (s.totalBits != rc.totalBits || s.encodedBits != rc.encodedBits || s.cplxrSum != rc.cplxrSum
                    || s.wantedBitsWindow != rc.wantedBitsWindow
                    || (rc.isVbv && (s.coeff[1] != rc.pred[1].coeff || s.count[2] != rc.pred[2].count
                                     || s.offset[1] != rc.pred[1].offset)))
                    snapshotMismatches++;
            }
            endsDone++;
        }
    };

    runBounded([&] {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back(frameEncoder, t);
        // The last T - 1 ends wait for mid-frame points of frames that will
        // never exist until the final count is known.
        const int released = kFrames - threads + 1;
        // With 8 threads this is 993: the end of frame 992 waits for frame 999, the last one, and
        // frames 993 to 999 stay blocked.
        while (endsDone < released)
            sleepMs(1);
        // Gives an end that was wrongly let through time to show up in the exact count below.
        sleepMs(20);
        EXPECT_EQ(released, endsDone.load());
        // Has to come before the joins, which would otherwise wait for the last T - 1 ends
        // forever.
        rc.setFinalFrameCount(kFrames);
        for (auto& th : pool)
            th.join();
    }, 120);

    EXPECT_EQ(kFrames, endsDone.load());
    EXPECT_EQ(0, earlyStarts.load());
    EXPECT_EQ(0, snapshotMismatches.load());
    EXPECT_EQ(0, qpOutOfRange.load());
    EXPECT_EQ(kFrames, rc.framesDone);
    // Two steps per frame and the T - 1 extra ones from the first frames: 2007 with 8 threads.
    EXPECT_EQ(2 * kFrames + threads - 1, rc.startEndOrder.get());

    if (mode.vbv)
    {
        // H.265 Annex C leaky bucket without the controller: each frame
        // drains its bits, then the buffer refills by one frame's share.
        double fill = rc.bufferSize * p.vbvInit;
        int underflows = 0;
        for (int n = 0; n < kFrames; n++)
        {
            fill -= bitsOf[n];
            if (fill < 0)
                underflows++;
            fill = std::min(std::max(fill, 0.0) + rc.bufferRate, rc.bufferSize);
            // The fill stored at each frame's end must follow encode order whatever the number of
            // threads, so one model serves every thread count.
            ASSERT_DOUBLE_EQ(fill, pics[n]->snap.bufferFillFinal) << n;
        }
        EXPECT_EQ(0, underflows);
        // One plan per frame. The double's counter is a plain int, which holds up only because
        // starts take turns.
        EXPECT_EQ(kFrames, host.calls);
    }
    if (mode.mode == ZORV_RC_ABR)
    {
        int64_t total = 0;
        for (int64_t b : bitsOf)
            total += b;
        // 1000 frames at 25 fps last 40 seconds, so 800 kbit/s means 32000000 bits in all; 680000
        // to 920000 bit/s passes.
        const double rate = total * rc.fps / kFrames;
        EXPECT_NEAR(800000.0, rate, 0.15 * 800000.0);
    }
}

// Nine runs, three thread counts by three modes, with names such as AbrVbv_8Threads.
INSTANTIATE_TEST_SUITE_P(Driver, RateControlThreads,
    testing::Combine(testing::Values(1, 3, 8),
                     testing::Values(DriverMode{ "Cqp", ZORV_RC_CQP, false }, DriverMode{ "Crf", ZORV_RC_CRF, false },
                                     DriverMode{ "AbrVbv", ZORV_RC_ABR, true })),
    [](const testing::TestParamInfo<std::tuple<int, DriverMode>>& info) {
        return std::string(std::get<1>(info.param).name) + "_" + std::to_string(std::get<0>(info.param)) + "Threads";
    });

TEST(RateControlOrdering, TerminateReleasesEveryWaiter)
{
    zorv_param p = rcParam(ZORV_RC_CQP);
    p.frameThreads = 3;
    RateControl rc(p);
    const SPS sps = rcSps(p);
    ASSERT_TRUE(rc.init(sps));
    RcPicture first(sps, 0, 0, I_SLICE, 1000), second(sps, 1, 1, P_SLICE, 1000);
    second.setRef(0, first);
    VbvPlanDouble host;
    RateControlEntry e0, e1;
    e0.encodeOrder = 0;
    e1.encodeOrder = 1;
    ASSERT_EQ(rc.qpConstant[I_SLICE], rc.rateControlStart(&first.frame, &e0, &host));
    std::atomic<int> returned(0);
    runBounded([&] {
        // Frame 0 never reaches its mid-frame point: frame 1 cannot start
        // and frame 0 cannot end.
        std::thread starter([&] { rc.rateControlStart(&second.frame, &e1, &host); returned++; });
        std::thread ender([&] { int f; rc.rateControlEnd(&first.frame, 1000, &e0, &f); returned++; });
        // Time for both threads to reach their waits. On a slow machine the zero check still
        // passes, it only proves less.
        sleepMs(30);
        EXPECT_EQ(0, returned.load());
        rc.terminate();
        starter.join();
        ender.join();
    }, 30);
    EXPECT_EQ(2, returned.load());
}

// A null frame stands for flushing: start returns 0 and moves the counter by one, without a
// picture being counted as done. The controller is not even initialized here.
TEST(RateControlOrdering, FlushingStartOnlyAdvancesTheCounter)
{
    zorv_param p = rcParam(ZORV_RC_CQP);
    RateControl rc(p);
    RateControlEntry e;
    e.encodeOrder = 0;
    VbvPlanDouble host;
    EXPECT_EQ(0, rc.rateControlStart(nullptr, &e, &host));
    EXPECT_EQ(1, rc.startEndOrder.get());
    EXPECT_EQ(0, rc.framesDone);
}
