// Edge cases of the coding path through the zorv program, each stream
// decoded with refdec to the program's reconstruction.
#include "tests/support/clips.h"
#include "tests/zorv/support/encodecheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zorv_test;

namespace {

const char* const program = ZORV_PROGRAM;

std::string tempInput(const std::string& what)
{
    return ::testing::TempDir() + "/zorv-edgecase-" + what + "-" + std::to_string((long)getpid()) + ".y4m";
}

// The share of weighted P pictures the summary reports for luma; -1 when the
// line is missing.
double weightedPShare(const std::string& log)
{
    const char* key = "Weighted P-Frames: Y:";
    const size_t at = log.find(key);
    return at == std::string::npos ? -1.0 : atof(log.c_str() + at + strlen(key));
}

// A picture one CTU row high whose references are weighted: the frame
// encoder weights a reference's single row, the first and the last at once,
// before any row reads it (the motion search compares the source with the
// weighted copy; an unweighted copy would leave it reading stale or unset
// samples). The pictures darken by a tenth each, so every P picture chooses
// weights.
TEST(OneCtuRow, WeightedReferencesOfAOneRowPicture)
{
    Clip full;
    std::string error;
    ASSERT_TRUE(loadClip("dog_352x288_41f.y4m", 0, 8, full, error)) << error;
    Clip strip = cropped(full, 352, 64);
    for (size_t k = 0; k < strip.pictures.size(); k++)
    {
        std::vector<uint8_t>& pic = strip.pictures[k];
        const double gain = 1.0 - 0.1 * (double)k;
        for (size_t i = 0; i < strip.planeBytes(0); i++)
            pic[i] = (uint8_t)(16 + (pic[i] - 16) * gain);
    }
    const std::string input = tempInput("one-row");
    ASSERT_TRUE(writeY4M(input, strip));
    for (const char* frameThreads : { "1", "3" })
    {
        SCOPED_TRACE(std::string("frame threads ") + frameThreads);
        const std::vector<std::string> options = { "--ctu", "64", "--weightp", "--bframes", "0", "--subme", "3",
                                                   "--frame-threads", frameThreads };
        EncodeResult r;
        EXPECT_TRUE(encodeAndCheck(program, fileJob(options, strip, input), "one-row-weightp", r));
        EXPECT_GT(weightedPShare(r.run.err), 50.0) << r.run.err;
    }
    remove(input.c_str());
}

// The widest search range with frame encoders side by side: the window is
// the whole padded picture (a 16-bit window once wrapped past the picture's
// edge and shrank to a corner), and every frame waits for its references'
// last rows.
TEST(WidestSearchRange, ParallelFramesSearchTheWholePicture)
{
    Clip clip;
    std::string error;
    ASSERT_TRUE(loadClip("dog_352x288_41f.y4m", 0, 8, clip, error)) << error;
    const std::string input = tempInput("merange");
    ASSERT_TRUE(writeY4M(input, clip));
    const std::vector<std::string> options = { "--frame-threads", "3", "--me", "umh", "--merange", "32767",
                                               "--subme", "7" };
    EncodeResult r;
    EXPECT_TRUE(encodeAndCheck(program, fileJob(options, clip, input), "widest-merange", r));
    remove(input.c_str());
}

} // namespace
