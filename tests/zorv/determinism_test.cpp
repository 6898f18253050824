// Hand-overs between frame encoders and between slices coded at the same
// time, through the zorv program: intra-only encodes with several frame
// encoders give the same stream run after run and whatever the number of pool
// workers, so do VBV encodes of one slice a picture, and VBV rows of slices
// coded side by side restart a bounded number of times and keep the buffer
// model, which counts every byte of the stream. Every stream decodes with
// refdec to the program's reconstruction (and with libde265 where it can
// check it).
#include "tests/support/streamcheck.h"
#include "tests/support/clips.h"
#include "tests/support/cpbmodel.h"
#include "tests/zorv/support/encodecheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zorv_test;
using testsupport::CliRun;

namespace {

const char* const program = ZORV_PROGRAM;

// pictures pictures of a clip from first on, written as Y4M for the program
// (its name carries the process id: ctest runs the tests side by side).
struct InputRun
{
    Clip clip;
    std::string path;

    InputRun(const char* name, int first, int pictures)
    {
        std::string error;
        if (!loadClip(name, first, pictures, clip, error))
        {
            ADD_FAILURE() << error;
            return;
        }
        path = ::testing::TempDir() + "/zorv-determinism-" + std::to_string((long)getpid()) + "-" + name + "-" +
               std::to_string(first) + ".y4m";
        if (!writeY4M(path, clip))
        {
            ADD_FAILURE() << "cannot write " << path;
            path.clear();
        }
    }
    ~InputRun()
    {
        if (!path.empty())
            remove(path.c_str());
    }
};

::testing::AssertionResult encode(const InputRun& in, const std::vector<std::string>& options, const std::string& name,
                                  EncodeResult& result, bool secondDecoder = true)
{
    if (in.path.empty())
        return ::testing::AssertionFailure() << "no input";
    EncodeJob job = fileJob(options, in.clip, in.path);
    job.secondDecoder = secondDecoder;
    return encodeAndCheck(program, job, name, result);
}

// Every picture a keyframe: each one chooses the PPS QP from the slice QPs
// of the pictures before it, which other frame encoders are still coding.
// The info SEI is left out, as it names the pool sizes.
TEST(Determinism, IntraOnlyStreamsAreTheSameWhateverTheTiming)
{
    const InputRun in("dog_352x288_41f.y4m", 0, 41);
    const struct
    {
        const char* name;
        std::vector<std::string> options;
        bool secondDecoder;   // see the restart test for libde265 and slices
    } cases[] = {
        { "frame-threads-3", { "--frame-threads", "3" }, true },
        { "frame-threads-4-slices-2", { "--frame-threads", "4", "--slices", "2" }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> first;
        int n = 0;
        for (const char* pools : { "4", "4", "4", "1", "7" })
        {
            std::vector<std::string> options = { "--keyint", "1", "--no-info", "--pools", pools };
            options.insert(options.end(), c.options.begin(), c.options.end());
            EncodeResult r;
            const std::string name = std::string(c.name) + "-" + std::to_string(n++) + "-pools" + pools;
            ASSERT_TRUE(encode(in, options, name, r, c.secondDecoder));
            if (first.empty())
                first = r.stream;
            else
                EXPECT_TRUE(r.stream == first) << name << " differs from the first run";
        }
    }
}

// VBV encodes with several pictures and rows coded at once: each picture's
// buffer plan charges the pictures in flight with what they planned, a row's
// check reads the rows of its picture as far as the wavefront, and the
// pictures pass through rate control in the same order (an encode call
// never goes without a picture while the lookahead decides one), so the
// same command gives the same stream run after run. The scene cut of the
// clip drains the buffer and makes rows restart. Without B pictures each P
// picture starts while its reference is still coding on another frame
// encoder; its rows predict from the reference only what that has
// reconstructed (reading the rest, six runs without WPP gave six streams).
// Slices of a picture code side by side: each slice's row checks read and
// teach only its own rows, and the mid-frame update waits for every row
// above its row (reading the other slices as far as they had got, five
// runs gave five streams, with one frame encoder too; so did a slice
// starting at row 1 learning from row 0 of the slice above). A CSV log,
// at either level, is written from what the pictures report and changes no
// byte: the row that writes one in its later runs leaves out the info SEI,
// whose options string names the log file.
TEST(Determinism, VbvStreamsAreTheSameRunAfterRun)
{
    const InputRun in("cut_640x360_60f.y4m", 18, 24);
    const struct
    {
        const char* name;
        std::vector<std::string> options;
        bool csvInLaterRuns = false;   // runs 1 and 2 write a CSV log at levels 1 and 2
    } cases[] = {
        { "cbr-wpp-frame-threads-3", { "--bitrate", "400", "--vbv-maxrate", "400", "--vbv-bufsize", "400",
                                       "--frame-threads", "3" } },
        { "cbr-no-wpp-frame-threads-4", { "--bitrate", "400", "--vbv-maxrate", "400", "--vbv-bufsize", "400",
                                          "--frame-threads", "4", "--no-wpp" } },
        { "cbr-no-bframes-frame-threads-4-csv", { "--bitrate", "400", "--vbv-maxrate", "400", "--vbv-bufsize", "400",
                                                  "--bframes", "0", "--frame-threads", "4", "--no-info" }, true },
        { "cbr-no-bframes-no-wpp-frame-threads-4", { "--bitrate", "400", "--vbv-maxrate", "400", "--vbv-bufsize",
                                                     "400", "--bframes", "0", "--frame-threads", "4", "--no-wpp" } },
        { "strict-cbr-tight-buffer", { "--bitrate", "300", "--vbv-maxrate", "300", "--vbv-bufsize", "100",
                                       "--strict-cbr", "--frame-threads", "3" } },
        { "crf-capped", { "--crf", "22", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--frame-threads", "3" } },
        // Six CTU rows in four slices, one starting at row 1; rows restart.
        { "cbr-tight-buffer-slices-4", { "--bitrate", "300", "--vbv-maxrate", "300", "--vbv-bufsize", "100", "--ctu",
                                         "64", "--slices", "4", "--frame-threads", "3" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> first;
        for (int n = 0; n < 3; n++)
        {
            std::vector<std::string> options = { "--preset", "superfast" };
            options.insert(options.end(), c.options.begin(), c.options.end());
            EncodeResult r;
            const std::string name = std::string(c.name) + "-" + std::to_string(n);
            const std::string csv = ::testing::TempDir() + "/zorv-determinism-" + std::to_string((long)getpid()) +
                                    "-" + name + ".csv";
            if (c.csvInLaterRuns && n > 0)
                options.insert(options.end(), { "--csv", csv, "--csv-log-level", std::to_string(n) });
            const ::testing::AssertionResult encoded = encode(in, options, name, r);
            if (c.csvInLaterRuns && n > 0)
            {
                std::FILE* log = std::fopen(csv.c_str(), "r");
                EXPECT_TRUE(log != nullptr) << name << " wrote no CSV log";
                if (log)
                    std::fclose(log);
                remove(csv.c_str());
            }
            ASSERT_TRUE(encoded);
            if (first.empty())
                first = r.stream;
            else
                EXPECT_TRUE(r.stream == first) << name << " differs from the first run";
        }
    }
}

// The stream through the CPB model: every access unit in the buffer by its
// removal time.
::testing::AssertionResult noUnderflow(const std::string& streamPath)
{
    HrdParams hrd;
    CpbReport report;
    std::string error;
    if (!replayCpb(streamPath, hrd, report, error))
        return ::testing::AssertionFailure() << error;
    if (report.underflowAt >= 0)
        return ::testing::AssertionFailure() << report.message;
    return ::testing::AssertionSuccess();
}

int restartsLogged(const CliRun& run)
{
    int n = 0;
    for (size_t at = run.err.find("encode restart required for VBV"); at != std::string::npos;
         at = run.err.find("encode restart required for VBV", at + 1))
        n++;
    return n;
}

// Sixteen pictures of the scene-cut clip (the cut, picture 30, coded as a P
// picture) through a 100 kbit buffer at 300 kb/s: rows restart. The first
// row of a slice below the first has the rows of another slice above it,
// coded at the same time; it starts from the picture's average QP, as the
// picture's first row does. Both streams keep the CPB model: each slice
// steers by its own rows, scaled to the picture, and keeps the error of one
// of its rows in reserve (the error of one row of the picture let the
// access unit after the cut's P picture come 22 ms late at three frame
// threads) and at least what its first row costs, which the first rows of
// the next picture may cost before they can be steered (without it, once
// each row's sums counted each CTU once, the B picture after the cut, its
// first row 24 kbit, came 4 to 8 ms late at two and three frame threads),
// and the buffer loses every byte of the stream (the headers, SEIs and
// start codes left out, three slices came 2 to 9 ms late now and then).
//
// How often rows restart depends on the thread timing: which rows of the
// picture and which pictures in flight are coded when a row asks changes
// every later decision. With 14 encodes at once one slice restarted 1 to 22
// times and three slices 49 to 135 times, so the counts are not compared
// with each other. A restart raises its row's QP, mostly by the whole QP
// step of 4, and no row goes past QP 69, so from the average QP of these
// pictures (some 30) a row climbs about ten times before a row above it
// restarts; three slices climb on their own, a few rows a picture. 400 is
// three times the most seen; a slice row starting from the unfinished rows
// above it climbed from QP 0 on every start and gave 1200 and more.
TEST(Determinism, SlicesRestartVbvRowsABoundedNumberOfTimes)
{
    const InputRun in("cut_640x360_60f.y4m", 24, 16);
    int restarts[2] = { 0, 0 };
    const char* const slices[2] = { "1", "3" };
    for (int k = 0; k < 2; k++)
    {
        SCOPED_TRACE(std::string("slices ") + slices[k]);
        const std::vector<std::string> options = { "--preset", "fast", "--hrd", "--bitrate", "300", "--vbv-maxrate",
                                                   "300", "--vbv-bufsize", "100", "--scenecut", "0", "--wpp",
                                                   "--slices", slices[k], "--log-level", "debug" };
        // libde265 drops chroma edge offsets at CTB borders inside later
        // slices; refdec and the reconstruction apply them.
        EncodeResult r;
        ASSERT_TRUE(encode(in, options, std::string("restarts-slices") + slices[k], r, k == 0));
        restarts[k] = restartsLogged(r.run);
        EXPECT_EQ(r.run.err.find("from 0.00"), std::string::npos) << "a row restarted from QP 0:\n" << r.run.err;
        EXPECT_TRUE(noUnderflow(r.streamPath));
    }
    EXPECT_GT(restarts[0], 0) << "one slice: no row restarted";
    EXPECT_GT(restarts[1], 0) << "three slices: no row restarted";
    EXPECT_LE(restarts[1], 400) << restarts[1] << " restarts with three slices, " << restarts[0] << " with one";
}

// The decoder's buffer receives every byte of the stream: the parameter sets
// and header SEIs in front of the first picture (the info SEI alone is some
// 1.7 kB) and each picture's SEIs and start codes. Rows coded in order on one
// frame encoder give one stream run after run; from a buffer 40 % full the
// pictures after the cut drain it, and a model without those bytes let the
// seventh access unit arrive 1 ms late.
TEST(Determinism, TheBufferModelCountsEveryByteTheDecoderReceives)
{
    const InputRun in("cut_640x360_60f.y4m", 24, 16);
    const std::vector<std::string> options = { "--preset", "fast", "--hrd", "--bitrate", "300", "--vbv-maxrate", "300",
                                               "--vbv-bufsize", "100", "--vbv-init", "0.4", "--scenecut", "0",
                                               "--no-wpp", "--frame-threads", "1" };
    EncodeResult r;
    ASSERT_TRUE(encode(in, options, "buffer-all-bytes", r));
    EXPECT_EQ(r.run.err.find("VBV underflow"), std::string::npos) << r.run.err;
    EXPECT_TRUE(noUnderflow(r.streamPath));
}

} // namespace
