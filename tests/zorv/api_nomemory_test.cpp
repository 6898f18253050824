// The flat interface when memory runs out: every entry answers a refused
// allocation with its documented error (no exception leaves a C entry) and
// leaves nothing allocated behind it, and a refused reconfiguration keeps
// nothing of the change. This program stands in for the C library's
// allocator: it counts every block alive on any thread, and refuses, when
// asked, the n-th request made on the test's own thread (the caller's thread
// of the interface; the encoder's own threads are never refused). operator
// new, strdup and the library's aligned allocation all come through it.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tests/zorv/level_testutil.h"
#include "zorv/zorv.h"

// Under AddressSanitizer or ThreadSanitizer the sanitizer's allocator is the
// C library's, and a second stand-in would hand it blocks it never made: the
// stand-in and the tests that need it are left out there.
#if defined(SUITE_ADDRESS_SANITIZER) || defined(__SANITIZE_THREAD__)
#define ZORV_TEST_OWN_ALLOCATOR 0
#else
#define ZORV_TEST_OWN_ALLOCATOR 1
#endif

namespace {

std::atomic<long> g_live(0);            // blocks alive, every thread
std::atomic<long> g_callerRequests(0);  // requests on the caller's thread since arming
std::atomic<long> g_refuseAt(0);        // 0: refuse nothing; else the request number refused
std::atomic<long> g_refused(0);         // requests refused since arming

} // namespace

#if ZORV_TEST_OWN_ALLOCATOR

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

pthread_t g_caller = pthread_self();

bool refuse()
{
    if (!g_refuseAt || !pthread_equal(pthread_self(), g_caller))
        return false;
    if (++g_callerRequests != g_refuseAt)
        return false;
    g_refused++;
    errno = ENOMEM;   // as the C library's allocator leaves it
    return true;
}

void* counted(void* p)
{
    if (p)
        g_live++;
    return p;
}

} // namespace

extern "C" void* malloc(size_t size)
{
    return refuse() ? nullptr : counted(__libc_malloc(size));
}

extern "C" void* calloc(size_t n, size_t size)
{
    return refuse() ? nullptr : counted(__libc_calloc(n, size));
}

extern "C" void* realloc(void* p, size_t size)
{
    if (!p)
        return malloc(size);
    if (!size)
    {
        free(p);
        return nullptr;
    }
    return refuse() ? nullptr : __libc_realloc(p, size);
}

extern "C" void free(void* p)
{
    if (p)
        g_live--;
    __libc_free(p);
}

extern "C" void* memalign(size_t alignment, size_t size)
{
    return refuse() ? nullptr : counted(__libc_memalign(alignment, size));
}

extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

#endif // ZORV_TEST_OWN_ALLOCATOR

namespace {

// Refuses the n-th request of the caller's thread within its scope.
struct RefuseRequest
{
    explicit RefuseRequest(long n)
    {
        g_callerRequests = 0;
        g_refused = 0;
        g_refuseAt = n;
    }
    ~RefuseRequest() { g_refuseAt = 0; }
};

const int W = 64, H = 64;

zorv_param smallParam()
{
    zorv_param p = zorv_test::validParam(W, H);
    p.logLevel = -1;   // none: the refusals log nothing worth reading
    p.frameThreads = 2;
    p.bframes = 2;
    p.rcLookahead = 4;
    return p;
}

// Pictures of a 64x64 4:2:0 source whose texture moves.
struct Source
{
    std::vector<uint8_t> planes[3];
    zorv_picture pic;
    explicit Source(const zorv_param& p)
    {
        zorv_picture_init(&p, &pic);
        for (int c = 0; c < 3; c++)
        {
            const int w = c ? W / 2 : W;
            planes[c].resize((size_t)w * (c ? H / 2 : H));
            pic.planes[c] = planes[c].data();
            pic.stride[c] = w;
        }
    }
    zorv_picture* picture(int k)
    {
        for (int c = 0; c < 3; c++)
            for (size_t i = 0; i < planes[c].size(); i++)
                planes[c][i] = (uint8_t)(c ? 128 : (i * 7 + (i / W) * 3 + k * 5) & 0xFF);
        pic.pts = k;
        return &pic;
    }
};

// One user's life of an encoder: open, headers, a few pictures, flush,
// statistics, close. Every result must be success or the entry's documented
// error; after an error the encoder is closed at once. Nothing here but
// the interface allocates. Returns the first
// failure message, or empty.
std::string encoderLife(zorv_param& base, Source& src)
{
    zorv_param* p = zorv_param_alloc();
    if (!p)
        return "";
    memcpy(p, &base, sizeof(zorv_param));
    // Two pool workers keep a life short. The text is the record's own heap
    // copy, which the encoder takes over.
    const int parsed = zorv_param_parse(p, "pools", "2");
    if (parsed)
    {
        zorv_param_free(p);
        return parsed == -2 ? "" : "parse returned " + std::to_string(parsed);
    }
    zorv_encoder* enc = zorv_encoder_open_134(p);
    zorv_param_free(p);
    if (!enc)
        return "";
    std::string failure;
    zorv_nal* nals = nullptr;
    uint32_t n = 0;
    const int headers = zorv_encoder_headers(enc, &nals, &n);
    if (headers < -1 || headers == 0)
        failure = "headers returned " + std::to_string(headers);
    bool ended = headers < 0;
    zorv_picture out;
    for (int k = 0; k < 6 && !ended && failure.empty(); k++)
    {
        const int r = zorv_encoder_encode(enc, &nals, &n, src.picture(k), &out);
        if (r < 0)
            ended = true;
        else if (r > 1)
            failure = "encode returned " + std::to_string(r);
    }
    for (int guard = 0; guard < 20 && !ended && failure.empty(); guard++)
    {
        const int r = zorv_encoder_encode(enc, &nals, &n, nullptr, &out);
        if (r <= 0)
            ended = true;
        else if (r > 1)
            failure = "flush returned " + std::to_string(r);
    }
    zorv_stats stats;
    zorv_encoder_get_stats(enc, &stats, sizeof(stats));
    zorv_encoder_close(enc);
    return failure;
}

TEST(NoMemory, EveryEntryAnswersARefusedAllocationAndLeaksNothing)
{
    if (!ZORV_TEST_OWN_ALLOCATOR)
        GTEST_SKIP() << "the sanitizer's allocator cannot be stood in for";
    zorv_param base = smallParam();
    Source src(base);   // the test's own buffers, made before any refusal
    // The first life brings the process's one-time tables and the thread
    // library's caches, which outlive an encoder by design.
    ASSERT_EQ(encoderLife(base, src), "");
    ASSERT_EQ(encoderLife(base, src), "");

    long n = 1;
    int trials = 0;
    for (;; n++)
    {
        const long before = g_live;
        std::string failure;
        long refused;
        {
            RefuseRequest refusing(n);
            try
            {
                failure = encoderLife(base, src);
            }
            catch (const std::exception& e)
            {
                failure = std::string("an exception left an entry: ") + e.what();
            }
            refused = g_refused;
        }
        trials++;
        EXPECT_EQ(failure, "") << "request " << n << " refused";
        EXPECT_EQ(g_live - before, 0) << "blocks left behind with request " << n << " refused";
        if (!refused || HasFailure())
            break;   // the whole life ran without reaching request n
    }
    EXPECT_GT(trials, 50) << "the caller's thread made too few requests to test anything";
}

TEST(NoMemory, RefusedTextCopyIsABadValueAndKeepsTheSetting)
{
    if (!ZORV_TEST_OWN_ALLOCATOR)
        GTEST_SKIP() << "the sanitizer's allocator cannot be stood in for";
    zorv_param* p = zorv_param_alloc();
    ASSERT_NE(p, nullptr);
    zorv_param_default(p);
    ASSERT_EQ(zorv_param_parse(p, "pools", "2"), 0);
    ASSERT_NE(p->numaPools, nullptr);
    const std::string kept = p->numaPools;
    int parsed;
    {
        RefuseRequest refusing(1);
        parsed = zorv_param_parse(p, "pools", "3");
    }
    EXPECT_EQ(parsed, -2);
    ASSERT_NE(p->numaPools, nullptr);
    EXPECT_EQ(std::string(p->numaPools), kept);
    zorv_param_free(p);
}

TEST(NoMemory, RefusedScalingListChangesKeepNothing)
{
    if (!ZORV_TEST_OWN_ALLOCATOR)
        GTEST_SKIP() << "the sanitizer's allocator cannot be stood in for";
    zorv_param base = smallParam();
    base.repeatHeaders = 0;   // scaling lists then cannot change
    zorv_param* p = zorv_param_alloc();
    ASSERT_NE(p, nullptr);
    memcpy(p, &base, sizeof(zorv_param));
    zorv_encoder* enc = zorv_encoder_open_134(p);
    zorv_param_free(p);
    ASSERT_NE(enc, nullptr);

    zorv_param change;
    zorv_encoder_parameters(enc, &change);
    std::string name(4000, 'x');
    name += ".txt";
    change.scalingList = const_cast<char*>(name.c_str());
    const long before = g_live;
    for (int k = 0; k < 20; k++)
        EXPECT_EQ(zorv_encoder_reconfig(enc, &change), -1);
    EXPECT_EQ(g_live - before, 0) << "each refused change left its copy of the name";
    zorv_encoder_close(enc);
}

} // namespace
