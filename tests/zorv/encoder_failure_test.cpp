// Failures inside a real encoder are reported to the caller, never passed
// on as success: a frame encoder whose analysis cannot be set up fails the
// open, a lost access-unit byte and a missing integral plane fail the
// encode. Allocations are refused by a stand-in for the C library's aligned
// allocation that this program defines.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/zorv/level_testutil.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/zorv.h"

namespace {

pthread_t g_mainThread = pthread_self();

// Other threads' allocations are counted while counting; the one whose
// number is refuseOther (1 = the first) is refused. Main-thread requests of
// exactly refuseSize bytes are refused, the refuseSizeSkip first excepted.
std::atomic<bool> g_counting(false);
std::atomic<int> g_otherCalls(0);
std::atomic<int> g_refuseOther(0);
std::atomic<size_t> g_refuseSize(0);
std::atomic<int> g_refuseSizeSkip(0);

} // namespace

extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    typedef int (*memalign_t)(void**, size_t, size_t);
    static memalign_t real = (memalign_t)dlsym(RTLD_NEXT, "posix_memalign");
    if (g_counting)
    {
        if (!pthread_equal(pthread_self(), g_mainThread))
        {
            if (++g_otherCalls == g_refuseOther)
                return ENOMEM;
        }
        else if (size == g_refuseSize && g_refuseSizeSkip-- <= 0)
            return ENOMEM;
    }
    return real(out, alignment, size);
}

namespace {

using zorv::Encoder;

struct Refusals
{
    Refusals(int other, size_t size = 0, int skip = 0)
    {
        g_otherCalls = 0;
        g_refuseOther = other;
        g_refuseSize = size;
        g_refuseSizeSkip = skip;
        g_counting = true;
    }
    ~Refusals() { g_counting = false; }
};

const int kWidth = 64, kHeight = 64;

// Zero latency: each call takes a picture and hands it back coded.
zorv_param zeroLatency()
{
    zorv_param p = zorv_test::validParam(kWidth, kHeight);
    p.frameThreads = 1;
    p.bframes = 0;
    p.rcLookahead = 0;
    p.lookaheadSlices = 0;
    return p;
}

// The open's log and the handle, null when it failed. The encoder owns
// (and frees) the texts of its record.
zorv_encoder* open(zorv_param p, std::string& log, const char* pools = nullptr)
{
    if (pools)
        p.numaPools = strdup(pools);
    zorv_encoder* enc = nullptr;
    log = zorv_test::stderrOf([&] { enc = zorv_encoder_open_134(&p); });
    return enc;
}

// Picture n of a moving pattern.
struct Source
{
    std::vector<uint8_t> planes[3];
    zorv_picture pic;

    Source(const zorv_param& p, int n)
    {
        zorv_picture_init(&p, &pic);
        pic.bitDepth = 8;
        pic.colorSpace = zorv::ZORV_CSP_I420;
        for (int c = 0; c < 3; c++)
        {
            const int w = c ? kWidth / 2 : kWidth, h = c ? kHeight / 2 : kHeight;
            planes[c].resize((size_t)w * h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    planes[c][(size_t)y * w + x] = (uint8_t)((x * 7 + y * 3 + n * 5 + ((x * y) % 11) * 9) * (c + 1));
            pic.planes[c] = planes[c].data();
            pic.stride[c] = w;
        }
    }
};

// What each call of the encode returned, pictures fed until one fails
// (then one more call, to see the failure stay), and the log.
struct Encode
{
    std::vector<int> results;
    std::string log;
};

Encode encodeUntilFailure(zorv_encoder* enc, const zorv_param& p, int pictures,
                          const std::function<void(int)>& beforeCall)
{
    Encode e;
    testing::internal::CaptureStderr();
    for (int n = 0; n < pictures; n++)
    {
        if (beforeCall)
            beforeCall(n);
        Source src(p, n);
        zorv_nal* nal = nullptr;
        uint32_t count = 0;
        zorv_picture out;
        zorv_picture_init(&p, &out);
        const int got = zorv_encoder_encode(enc, &nal, &count, &src.pic, &out);
        e.results.push_back(got);
        if (got < 0)
            break;
    }
    e.log = testing::internal::GetCapturedStderr();
    return e;
}

} // namespace

// Every allocation the frame encoders' threads make while setting up their
// analysis (search scratch and per-depth modes), with and without pools:
// each refused one fails the open with the frame encoder's message, and
// nothing of the attempt stays behind (the next open succeeds).
TEST(EncoderFailures, AFrameEncoderWhoseAnalysisCannotBeSetUpFailsTheOpen)
{
    struct Case
    {
        const char* name;
        const char* pools;
        int frameThreads;
    };
    const Case cases[] = { { "no pools", "none", 1 }, { "pools, two frame threads", "2", 2 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        zorv_param p = zeroLatency();
        p.frameThreads = c.frameThreads;

        // How many allocations the other threads make during an open.
        int calls = 0;
        {
            std::string log;
            Refusals count(0);
            zorv_encoder* enc = open(p, log, c.pools);
            calls = g_otherCalls;
            ASSERT_NE(enc, nullptr) << log;
            zorv_encoder_close(enc);
        }
        ASSERT_GT(calls, 10);

        for (int k = 1; k <= calls; k++)
        {
            SCOPED_TRACE("refused allocation " + std::to_string(k) + " of " + std::to_string(calls));
            std::string log;
            zorv_encoder* enc = nullptr;
            {
                Refusals refuse(k);
                enc = open(p, log, c.pools);
            }
            EXPECT_EQ(enc, nullptr);
            EXPECT_NE(log.find("zorv [error]: unable to set up the frame encoder's analysis\n"), std::string::npos)
                << log;
            if (enc)
                zorv_encoder_close(enc);
            if (testing::Test::HasFailure())
                return;
        }
        std::string log;
        zorv_encoder* enc = open(p, log, c.pools);
        EXPECT_NE(enc, nullptr) << log;
        zorv_encoder_close(enc);
    }
}

// A byte lost by the frame encoder's header stream or by a row's substream
// fails the picture: the call that would hand it out returns -1, the
// encoder stays aborted, and the picture before it came out whole.
TEST(EncoderFailures, ALostAccessUnitByteFailsTheEncode)
{
    for (bool header : { true, false })
    {
        SCOPED_TRACE(header ? "header stream" : "substream");
        zorv_param p = zeroLatency();
        p.wpp = 1;
        p.ctu = 16;   // four rows, four substreams
        p.minCuSize = 8;
        std::string log;
        zorv_encoder* enc = open(p, log);
        ASSERT_NE(enc, nullptr) << log;
        ASSERT_TRUE(reinterpret_cast<Encoder*>(enc)->param->wpp);
        zorv::FrameEncoder& fe = *reinterpret_cast<Encoder*>(enc)->frameEncoders[0];
        ASSERT_EQ(fe.numRows, 4u);
        // The frame encoder is idle between two calls.
        const Encode e = encodeUntilFailure(enc, p, 4, [&](int n) {
            if (n != 2)
                return;
            if (header)
                fe.bs.allocFailed = true;
            else
                fe.outStreams[1].allocFailed = true;
        });
        EXPECT_EQ(e.results, std::vector<int>({ 1, 1, -1 }));
        EXPECT_NE(e.log.find("zorv [error]: memory allocation failure, aborting encode\n"), std::string::npos)
            << e.log;
        EXPECT_TRUE(reinterpret_cast<Encoder*>(enc)->aborted);
        zorv_nal* nal = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(zorv_encoder_encode(enc, &nal, &count, nullptr, nullptr), -1);
        zorv_encoder_close(enc);
    }
}

// Successive elimination without its integral planes: a refused plane (the
// first or the last of a picture) fails that picture before it is coded;
// the failure is reported by the next call at the latest, and no picture
// after it comes out.
TEST(EncoderFailures, AnIntegralPlaneThatCannotBeAllocatedFailsThePicture)
{
    zorv_param p = zeroLatency();
    p.me = ZORV_SEA_SEARCH;
    // The planes' size, as the encoder sizes them.
    zorv::PicYuv rec;
    ASSERT_TRUE(rec.create(&p));
    const uint32_t ctu = (uint32_t)p.ctu;
    const uint32_t padded = ((uint32_t)kHeight + ctu - 1) / ctu * ctu;
    const size_t planeBytes = (size_t)rec.stride * (padded + 2 * (ctu + 16)) * sizeof(uint32_t);
    rec.destroy();

    for (int skip : { 0, (int)zorv::NUM_INTEGRAL_PLANES - 1 })
    {
        SCOPED_TRACE("refused plane " + std::to_string(skip));
        std::string log;
        zorv_encoder* enc = open(p, log);
        ASSERT_NE(enc, nullptr) << log;
        const Encode e = [&] {
            std::unique_ptr<Refusals> refuse;
            return encodeUntilFailure(enc, p, 5, [&](int n) {
                if (n == 2)
                    refuse.reset(new Refusals(0, planeBytes, skip));
            });
        }();
        g_counting = false;
        // The picture of call 2 never comes out; call 3 reports the failure.
        EXPECT_EQ(e.results, std::vector<int>({ 1, 1, 0, -1 }));
        EXPECT_NE(e.log.find("zorv [error]: SEA motion search: POC 2 Integral buffer[" + std::to_string(skip) +
                             "] unallocated\n"),
                  std::string::npos)
            << e.log;
        zorv_encoder_close(enc);
    }
}
