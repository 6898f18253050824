// Encoder::create, stopJobs and destroy with the frame encoder double: the
// steps and their messages, the VBV emergency table, every failing step
// leaving the encoder aborted, and no thread surviving the close.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/zorv/level_testutil.h"
#include "tests/support/streamcheck.h"
#include "tests/zorv/support/frameencoder_double.h"
#include "zorv/common/common.h"
#include "zorv/common/primitives.h"
#include "zorv/common/scalinglist.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"

using namespace zorv;
using zorv_test::stderrOf;

// Thread creation that fails on request: the countdown names the call that
// fails (1 = the next one); 0 lets every call through.
static std::atomic<int> g_failThreadCreate(0);

// Defined in the test program, this takes the place of the library's function, and RTLD_NEXT finds
// the real one behind it. With the countdown at 2, the first call lowers it to 1 and goes through,
// the second reaches 0 and gets EAGAIN, and later calls pass because 0 skips the decrement.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    typedef int (*create_t)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static create_t real = (create_t)dlsym(RTLD_NEXT, "pthread_create");
    if (g_failThreadCreate > 0 && --g_failThreadCreate == 0)
        return EAGAIN;
    return real(thread, attr, start, arg);
}

// The processor count the thread pools see: 0 reports the machine's.
static std::atomic<long> g_fakeCpus(0);

// Takes the library function's place in the same way. Just the online processor query is answered
// from the fake count; other names must reach the real call, since the rest of the process asks
// sysconf too.
extern "C" long sysconf(int name)
{
    typedef long (*sysconf_t)(int);
    static sysconf_t real = (sysconf_t)dlsym(RTLD_NEXT, "sysconf");
    if (name == _SC_NPROCESSORS_ONLN && g_fakeCpus > 0)
        return g_fakeCpus;
    return real(name);
}

namespace {


// The pool's own report (its worker count depends on the machine) comes
// before create's two lines.
bool endsWith(const std::string& log, const std::string& tail)
{
    // The size check has to come first: with a log shorter than the tail the unsigned subtraction
    // would wrap, and compare would throw out_of_range.
    return log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
}

// The param's string fields are plain char pointers, so a setting needs a heap copy that outlives
// the std::string it was made from.
char* text(const std::string& s) { return strdup(s.c_str()); }

// Keeps the lines that start with the level's tag, in order, and joins them into one string, so
// comparing the result checks wording, count and order at once. getline strips the newline, which
// is put back; no match gives an empty string.
std::string lines(const std::string& log, const char* level)
{
    std::istringstream in(log);
    std::string line, out;
    std::string tag = std::string("zorv [") + level + "]: ";
    while (std::getline(in, line))
        if (line.compare(0, tag.size(), tag) == 0)
            out += line + "\n";
    return out;
}

// An encoder configured and created from the defaults at 352x288 plus the
// case's settings, on a heap record as the flat interface gives it.
struct Created
{
    // Null once close has run, which is how the destructor knows there is nothing left to stop.
    Encoder* enc = nullptr;
    std::string log;
    int threadsBefore = 0;

    explicit Created(const std::function<void(zorv_param&)>& setup, int width = 352, int height = 288)
    {
        // The baseline must be taken before the encoder starts any thread, since close compares
        // against it.
        threadsBefore = frameencoder_double::processThreadCount();
        zorv_param* p = zorv_param_alloc();
        *p = zorv_test::validParam(width, height);
        // These two values are set before the case's setup runs, so a case can override them.
        p->frameThreads = 2;
        p->lookaheadSlices = 0;
        setup(*p);
        // Runs after setup so that it sees the case's final settings.
        zorv_setup_primitives(p);
        enc = new Encoder;
        // Messages from configure and create land in the same log, so tests pick theirs out by
        // level or by the end of the text.
        log = stderrOf([&] {
            enc->configure(p);
            enc->create();
        });
    }

    // Jobs are stopped before anything is destroyed, as the threads use what destroy tears down.
    // The checks are EXPECTs, so the function can also run from the destructor.
    void close()
    {
        enc->stopJobs();
        enc->destroy();
        delete enc;
        enc = nullptr;
        EXPECT_EQ(frameencoder_double::settledThreadCount(threadsBefore), threadsBefore);
        EXPECT_EQ(frameencoder_double::runningThreads, 0);
    }

    // Covers tests that never call close and those that leave early through a failed ASSERT.
    ~Created()
    {
        if (enc)
            close();
    }
};

class EncoderCreate : public testing::Test
{
protected:
    void SetUp() override { frameencoder_double::reset(); }
    // Runs after the test body's locals are gone, so a Created object still closes under the
    // values the test left. Clearing them here keeps a test that ended early from affecting the
    // next one.
    void TearDown() override
    {
        g_failThreadCreate = 0;
        g_fakeCpus = 0;
    }
};

TEST_F(EncoderCreate, StartsEveryFrameEncoderAndTheCloseLeavesNoThread)
{
    Created c([](zorv_param& p) { p.frameThreads = 3; });
    EXPECT_FALSE(c.enc->aborted);
    EXPECT_GT(c.enc->poolCount, 0);
    // An ASSERT, because the loop below indexes the three recorded calls.
    ASSERT_EQ(frameencoder_double::initCalls.size(), 3u);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(frameencoder_double::initCalls[i].frameEncoder, c.enc->frameEncoders[i]);
        // In CTUs of 64x64, 288 lines make 4.5 rows, rounded up to 5, and 352 samples make 5.5
        // columns, rounded up to 6; 5 x 6 gives the 30 CTUs checked below.
        EXPECT_EQ(frameencoder_double::initCalls[i].rows, 5u);
        EXPECT_EQ(frameencoder_double::initCalls[i].columns, 6u);
        EXPECT_EQ(c.enc->frameEncoders[i]->pool, &c.enc->threadPools[0]);
        EXPECT_EQ(c.enc->frameEncoders[i]->providerIndex, i);
        EXPECT_TRUE(c.enc->frameEncoders[i]->nalList.annexB);
    }
    // The entry after the last frame encoder in use stays null.
    EXPECT_EQ(c.enc->frameEncoders[3], nullptr);
    EXPECT_EQ(frameencoder_double::runningThreads, 3);
    // Strictly more than three extra threads: the three frame encoder threads plus at least one
    // pool worker.
    EXPECT_GT(frameencoder_double::processThreadCount(), c.threadsBefore + 3);
    EXPECT_PRED2(endsWith, lines(c.log, "info"), "zorv [info]: Slices                              : 1\n"
                                    "zorv [info]: frame threads / pool features       : 3 / wpp(5 rows)\n");
    EXPECT_EQ(lines(c.log, "warning"), "");
    EXPECT_FALSE(c.enc->zeroLatency);
    EXPECT_EQ(c.enc->sps.numCtusInFrame, 30u);
    EXPECT_TRUE(c.enc->nalList.annexB);
    EXPECT_EQ(c.enc->emergencyOffsets, nullptr);
    // Closed by hand so that the count of destroyed frame encoders can be read while the test is
    // still running.
    c.close();
    EXPECT_EQ(frameencoder_double::destroyed, 3);
}

TEST_F(EncoderCreate, WithoutPoolsTheParallelFeaturesGoAndSlicesFollowWpp)
{
    // One frame thread with no B-frames, no lookahead and no cutree is what makes zeroLatency true
    // here, while the default settings above leave it false. The parallel features are switched on
    // so that each has something to lose.
    Created c([](zorv_param& p) {
        p.numaPools = text("none");
        p.pme = 1;
        p.pmode = 1;
        p.limitRefs = 0;
        p.lookaheadSlices = 4;
        p.slices = 2;
        p.frameThreads = 1;
        p.bframes = 0;
        p.rcLookahead = 0;
        p.cutree = 0;
    });
    EXPECT_FALSE(c.enc->aborted);
    EXPECT_EQ(c.enc->poolCount, 0);
    EXPECT_EQ(c.enc->threadPools, nullptr);
    // The slices warning comes last because it follows from wpp having just been disabled: two
    // slices were asked for, and the info line then reports one.
    EXPECT_EQ(lines(c.log, "warning"), "zorv [warning]: No thread pool allocated, --wpp disabled\n"
                                       "zorv [warning]: No thread pool allocated, --pme disabled\n"
                                       "zorv [warning]: No thread pool allocated, --pmode disabled\n"
                                       "zorv [warning]: No thread pool allocated, --lookahead-slices disabled\n"
                                       "zorv [warning]: slices need wpp: using one slice\n");
    EXPECT_PRED2(endsWith, lines(c.log, "info"), "zorv [info]: Slices                              : 1\n"
                                    "zorv [info]: frame threads / pool features       : 1 / none\n");
    const zorv_param& p = *c.enc->param;
    EXPECT_EQ(p.wpp + p.pme + p.pmode + p.lookaheadSlices, 0);
    EXPECT_EQ(c.enc->frameEncoders[0]->providerIndex, 0);
    EXPECT_EQ(c.enc->frameEncoders[0]->pool, nullptr);
    EXPECT_TRUE(c.enc->zeroLatency);
    EXPECT_FALSE(c.enc->pps.entropyCodingSyncEnabled);
}

TEST_F(EncoderCreate, NarrowPictureTurnsWppOffBeforePools)
{
    // A width of 128 gives two 64-sample columns while the five rows stay, so the columns trigger
    // the warning. The text differs from the missing-pool one, which shows that wpp went first and
    // no pool was then asked for.
    Created c([](zorv_param& p) { p.frameThreads = 1; }, 128, 288);
    EXPECT_EQ(lines(c.log, "warning"), "zorv [warning]: Too few rows/columns, --wpp disabled\n");
    EXPECT_EQ(c.enc->poolCount, 0);
    EXPECT_PRED2(endsWith, lines(c.log, "info"), "zorv [info]: Slices                              : 1\n"
                                    "zorv [info]: frame threads / pool features       : 1 / none\n");
}

TEST_F(EncoderCreate, PoolFeatureTextJoinsPmodeAndPme)
{
    Created c([](zorv_param& p) { p.frameThreads = 1; p.pmode = 1; p.pme = 1; });
    // The expected text has a space after pme, before the newline, and the comparison is exact.
    EXPECT_PRED2(endsWith, lines(c.log, "info"), "zorv [info]: Slices                              : 1\n"
                                    "zorv [info]: frame threads / pool features       : 1 / wpp(5 rows)+pmode+pme \n");
}

TEST_F(EncoderCreate, EmergencyTableFollowsItsFormula)
{
    // The VBV settings are what bring the table into being; without them the pointer stays null,
    // as the first test checks.
    Created c([](zorv_param& p) { p.vbvBufsize = 1000; p.vbvMaxrate = 1000; });
    ASSERT_FALSE(c.enc->aborted);
    ASSERT_NE(c.enc->emergencyOffsets, nullptr);
    // The lists stay off after the table was built from the default lists.
    EXPECT_FALSE(c.enc->scalingList.enabled);

    // A separate set of default lists supplies the multipliers, so the expected values don't come
    // from the encoder's own state.
    ScalingList lists;
    ASSERT_TRUE(lists.init());
    lists.setDefaultScalingList();
    lists.setupQuantMatrices(1);
    int mismatches = 0;
    for (int q = 0; q < 18; q++)
        for (int cat = 0; cat < 16; cat++)
        {
            // The low two bits of the category give the transform size, with 16, 64, 256 or 1024
            // entries; category 6 has size 2 and so 256 entries.
            int size = cat & 3;
            for (int i = 0; i < (16 << (2 * size)); i++)
            {
                // The threshold t is the first q with a nonzero formula. It is 12 for entry 0 of
                // any category and for all of categories 0-3 and 8-11, and 0 for the remaining
                // entries of 4-7 and 12-15.
                int t = (i == 0 || cat < 4 || (cat >= 8 && cat < 12)) ? 12 : 0;
                long expected;
                if (q == 17)
                    expected = 32767;
                else if (q < t)
                    expected = 0;
                else
                {
                    // The list index is 0 or 3 by category half, plus 1 where t is 0. In category
                    // 5, entry 0 therefore reads list 0 and entry 1 reads list 1.
                    double m = lists.quantMultiplier[size][(cat > 7 ? 3 : 0) + (t == 0 ? 1 : 0)][3][i];
                    double scale = std::ldexp(1.0, q / 6 + 24);
                    // The exponent climbs to 18 as q nears 17, whatever t is. For q = 12 and t =
                    // 12 it is 18 * 1 / 6 = 3, giving (8 - 1) * 0.003 * 2^26 / m; for q = 0 and t
                    // = 0 it is 1, giving 0.003 * 2^24 / m. The 18.0 keeps the division from
                    // truncating.
                    double v = (std::pow(2.0, 18.0 * (q - t + 1) / (18 - t)) - 1) * 0.003 * scale / m;
                    // Rounded first and capped afterwards, at the same 32767 that fills the whole
                    // last row.
                    expected = std::lround(v);
                    if (expected > 32767)
                        expected = 32767;
                }
                // The counter rises on mismatches alone, so the first five are printed in detail
                // and the total is checked once at the end.
                if (c.enc->emergencyOffsets[q][cat][i] != expected && mismatches++ < 5)
                    ADD_FAILURE() << "q " << q << " category " << cat << " entry " << i << ": "
                                  << c.enc->emergencyOffsets[q][cat][i] << " != " << expected;
            }
        }
    EXPECT_EQ(mismatches, 0);
    // Checks the threshold without the formula: at q 0, entry 0 of these categories is still zero
    // while entry 1 already has an offset.
    for (int cat = 4; cat < 8; cat++)
        EXPECT_EQ(c.enc->emergencyOffsets[0][cat][0], 0);
    EXPECT_GT(c.enc->emergencyOffsets[0][4][1], 0);
}

struct FailingStep
{
    const char* name;
    std::function<void(zorv_param&)> setup;
    // Left empty where the text is not compared; such a step is still checked for aborting.
    std::string error;   // the error lines logged, when exact
};

TEST_F(EncoderCreate, EveryFailingStepLeavesTheEncoderAborted)
{
    std::string missing = streamcheck::tempPath("missing.dat");
    // Opening for writing would create a missing file but not a missing directory, so the save
    // cases need a path whose directory does not exist.
    std::string badDir = streamcheck::tempPath("no-such-dir") + "/file.dat";
    const std::vector<FailingStep> steps = {
        { "ScalingListFile", [](zorv_param& p) { p.scalingList = text("/nonexistent/lists.txt"); }, "" },
        { "AnalysisLoadFile",
          [&](zorv_param& p) { p.analysisReuseMode = 2; p.cutree = 0; p.analysisReuseFile = text(missing); },
          "zorv [error]: Analysis load/save: failed to open file " + missing + "\n" },
        { "AnalysisSaveFile",
          [&](zorv_param& p) { p.analysisReuseMode = 1; p.cutree = 0; p.analysisReuseFile = text(badDir); },
          "zorv [error]: Analysis load/save: failed to open file " + badDir + "\n" },
        { "MultiPassAnalysisOut",
          [&](zorv_param& p) {
              // The output is opened under the final name plus ".temp", which is why the expected
              // error carries that suffix.
              p.multiPassOptAnalysis = 1; p.statsWrite = 1; p.analysisReuseFile = text(badDir);
              p.stats = text(streamcheck::tempPath("pass.log"));
          },
          "zorv [error]: Analysis 2 pass: failed to open file " + badDir + ".temp\n" },
        { "LambdaFile", [](zorv_param& p) { p.lambdaFile = text("/nonexistent/lambda.txt"); }, "" },
        { "FrameEncoderInit", [](zorv_param&) { frameencoder_double::initResult = false; },
          "zorv [error]: Unable to initialize frame encoder, aborting\n"
          "zorv [error]: Unable to initialize frame encoder, aborting\n" },
    };
    for (const FailingStep& s : steps)
    {
        SCOPED_TRACE(s.name);
        // The FrameEncoderInit step makes the double's init fail, and the running counts must
        // start afresh for each step.
        frameencoder_double::reset();
        Created c(s.setup);
        EXPECT_TRUE(c.enc->aborted);
        if (!s.error.empty())
        {
            // The frame encoder error is expected twice because Created asks for two frame
            // threads: the first failure does not keep the second from being tried.
            EXPECT_EQ(lines(c.log, "error"), s.error);
        }
        // Later steps still ran.
        EXPECT_NE(c.enc->rateControl, nullptr);
        // An aborted encoder goes through the same stopJobs and destroy, and close checks that no
        // thread is left.
        c.close();
    }
}

TEST_F(EncoderCreate, MultiPassAnalysisInputMustExist)
{
    std::string missing = streamcheck::tempPath("missing-pass.dat");
    // The statistics file named here does not exist either, so the log may hold other errors; the
    // test searches for its message instead of comparing all error lines.
    Created c([&](zorv_param& p) {
        p.multiPassOptAnalysis = 1;
        p.statsRead = 1;
        p.analysisReuseFile = text(missing);
        p.stats = text(streamcheck::tempPath("missing-stats.log"));
    });
    EXPECT_TRUE(c.enc->aborted);
    EXPECT_NE(c.log.find("zorv [error]: Analysis 2 pass: failed to open file " + missing + "\n"), std::string::npos)
        << c.log;
}

TEST_F(EncoderCreate, AThreadThatCannotStartAbortsWithoutAHang)
{
    // The first frame encoder's thread is the first thread create starts
    // without pools.
    g_failThreadCreate = 1;
    Created c([](zorv_param& p) { p.numaPools = text("none"); p.frameThreads = 2; });
    g_failThreadCreate = 0;
    EXPECT_TRUE(c.enc->aborted);
    EXPECT_EQ(lines(c.log, "error"), "zorv [error]: unable to start frame encoder thread 0, aborting\n");
    EXPECT_FALSE(c.enc->frameEncoders[0]->isStarted());
    EXPECT_TRUE(c.enc->frameEncoders[1]->isStarted());
    // Just the second frame encoder's thread runs. The destructor then has to close an encoder in
    // which one thread never started.
    EXPECT_EQ(frameencoder_double::runningThreads, 1);
}

TEST_F(EncoderCreate, FrameEncodersTakeThePoolsInTurn)
{
    // 48 processors make a full pool of 32 workers and one of 16.
    g_fakeCpus = 48;
    Created c([](zorv_param& p) { p.frameThreads = 3; });
    g_fakeCpus = 0;
    EXPECT_FALSE(c.enc->aborted);
    ASSERT_EQ(c.enc->poolCount, 2);
    // Frame encoder i gets pool i % 2 and index i / 2 within that pool, so number 2 returns to
    // pool 0 as its second provider.
    const ThreadPool* want[3] = { &c.enc->threadPools[0], &c.enc->threadPools[1], &c.enc->threadPools[0] };
    const int index[3] = { 0, 0, 1 };
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(c.enc->frameEncoders[i]->pool, want[i]) << i;
        EXPECT_EQ(c.enc->frameEncoders[i]->providerIndex, index[i]) << i;
    }
}

TEST_F(EncoderCreate, PoolWorkersThatCannotStartAbort)
{
    // Pools are left on here, so the first thread created is a pool worker and not a frame
    // encoder's.
    g_failThreadCreate = 1;
    Created c([](zorv_param& p) { p.frameThreads = 1; });
    g_failThreadCreate = 0;
    EXPECT_TRUE(c.enc->aborted);
    EXPECT_EQ(lines(c.log, "error"), "zorv [error]: unable to start the workers of thread pool 0, aborting\n");
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A first pass that writes its analysis to name (and its statistics beside).
std::function<void(zorv_param&)> writesMultiPassAnalysis(const std::string& name, const char* stats)
{
    // The name is captured by value because the lambda outlives this call. For stats just the
    // pointer is copied, so it must point to something lasting, such as a string literal.
    return [name, stats](zorv_param& p) {
        p.multiPassOptAnalysis = 1;
        p.statsWrite = 1;
        p.analysisReuseFile = text(name);
        p.stats = text(streamcheck::tempPath(stats));
    };
}

TEST_F(EncoderCreate, MultiPassAnalysisFileReplacesTheOldOneAtClose)
{
    std::string name = streamcheck::tempPath("pass.dat");
    {
        // The inner scope closes the stream, so the old content is on disk before the encoder
        // starts.
        std::ofstream old(name);
        old << "old analysis";
    }
    Created c(writesMultiPassAnalysis(name, "pass-stats.log"));
    ASSERT_FALSE(c.enc->aborted);
    ASSERT_NE(c.enc->analysisPassOut, nullptr);
    fputs("new analysis", c.enc->analysisPassOut);
    // The new text is looked for after the close, when the temporary file has been renamed over
    // the old one; its ".temp" name must then be gone.
    std::string log = stderrOf([&] { c.close(); });
    EXPECT_EQ(lines(log, "error"), "");
    EXPECT_EQ(readAll(name), "new analysis");
    EXPECT_NE(access((name + ".temp").c_str(), F_OK), 0);
}

TEST_F(EncoderCreate, AFailedRenameKeepsTheOldFile)
{
    // A directory in the final name's place cannot be replaced by a file.
    std::string name = streamcheck::tempPath("pass-dir.dat");
    // rename fails when a plain file would replace a directory, which forces the error without
    // touching permissions.
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    std::string inside = name + "/kept";
    {
        std::ofstream kept(inside);
        kept << "kept";
    }
    Created c(writesMultiPassAnalysis(name, "pass-dir-stats.log"));
    ASSERT_FALSE(c.enc->aborted);
    std::string log = stderrOf([&] { c.close(); });
    EXPECT_EQ(lines(log, "error"), "zorv [error]: failed to rename analysis stats file to \"" + name + "\"\n");
    EXPECT_EQ(readAll(inside), "kept");
    // The kept file has to go before the directory, since rmdir removes empty directories only;
    // the temporary file lies beside the directory, not in it.
    unlink(inside.c_str());
    unlink((name + ".temp").c_str());
    rmdir(name.c_str());
}

} // namespace
