// The first fill of the process table, in a process of its own: encoders
// opened at the same moment on several threads must all find the table
// complete when their set-up returns.
#include "tests/zorv/primitives_support.h"

#include "zorv/common/cpu.h"
#include "zorv/zorv.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace primtest;

namespace {

TEST(KernelTableSetup, ConcurrentFirstOpensAllSeeTheCompleteTable)
{
    ASSERT_EQ(nullptr, zorv::primitives.partition[zorv::Shape4x4].sad) << "this process must start with an empty table";
    // Starts staggered by a few microseconds, so that some opens arrive while
    // an earlier one is still filling the table.
    const int threads = 16;
    std::atomic<int> ready(0), complete(0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            zorv_param param;
            memset(&param, 0, sizeof(param));
            param.logLevel = -1;
            ready++;
            while (ready < threads)
                std::this_thread::yield();
            auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(2 * t))
                ;
            zorv::zorv_setup_primitives(&param);
            if (!memcmp(&zorv::primitives, &portable(), sizeof(EncoderPrimitives)))
                complete++;
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(threads, complete.load());
}

// The first fill is the five-step fill of a fresh table, handed only the
// instruction sets this processor has whatever the param names, with the
// param's cache and speed hints; a second call changes nothing.
TEST(KernelTableSetup, FirstFillInstallsOnlyTheSetsOfThisProcessor)
{
    if (zorv::primitives.partition[zorv::Shape4x4].sad)
        GTEST_SKIP() << "needs a process whose table is still empty";
    zorv_param param;
    memset(&param, 0, sizeof(param));
    param.logLevel = -1;
    param.cpuid = 0xffffffffu;
    zorv::zorv_setup_primitives(&param);
    param.cpuid = 0;
    zorv::zorv_setup_primitives(&param);

    EncoderPrimitives expect;
    memset(&expect, 0, sizeof(expect));
    zorv::setupPrimitives(expect, zorv::simdInstallMask(0xffffffffu, zorv::cpu_instruction_sets()));
    EXPECT_EQ(0, memcmp(&expect, &zorv::primitives, sizeof(EncoderPrimitives)));
}

} // namespace
