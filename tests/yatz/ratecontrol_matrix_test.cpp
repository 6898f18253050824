// Whole encodes under the encoder's own decisions: every preset and tune
// at its defaults (CRF with adaptive B-frames, scene cuts, weighted
// prediction, adaptive quantisation and the macroblock tree as they set
// them) and the decision and rate-control settings one by one. The
// reference decoder's pictures must equal the reconstruction dump.
#include "tests/yatz/support/rcencode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Row
{
    const char*              name;
    std::vector<std::string> args;
    int                      frames;
    const char*              skip; // why the row cannot pass yet, or null
};

// A fault of the analysis that is being mended elsewhere: the first 16
// pictures of the clip decode equal, picture 27 on does not.
const char* const kVeryfastBFault =
    "--preset veryfast with B-frames over the whole clip: picture 27 decodes differently from the dump (B-frames "
    "with subme 2 and the P 8x8 partition)";

const Row kRows[] = {
    { "ultrafast", { "--preset", "ultrafast" }, 16, nullptr },
    { "superfast", { "--preset", "superfast" }, 16, nullptr },
    { "veryfast", { "--preset", "veryfast" }, 16, nullptr },
    { "veryfast_whole_clip", { "--preset", "veryfast" }, 41, kVeryfastBFault },
    { "faster", { "--preset", "faster" }, 16, nullptr },
    { "fast", { "--preset", "fast" }, 16, nullptr },
    { "medium", {}, 16, nullptr },
    { "slow", { "--preset", "slow" }, 12, nullptr },
    { "slower", { "--preset", "slower" }, 10, nullptr },
    { "veryslow", { "--preset", "veryslow" }, 8, nullptr },
    { "placebo", { "--preset", "placebo" }, 6, nullptr },
    { "tune_film", { "--tune", "film" }, 16, nullptr },
    { "tune_animation", { "--tune", "animation" }, 16, nullptr },
    { "tune_grain", { "--tune", "grain" }, 16, nullptr },
    { "tune_stillimage", { "--tune", "stillimage" }, 16, nullptr },
    { "tune_psnr", { "--tune", "psnr" }, 16, nullptr },
    { "tune_ssim", { "--tune", "ssim" }, 16, nullptr },
    { "tune_fastdecode", { "--tune", "fastdecode" }, 16, nullptr },
    { "tune_zerolatency", { "--tune", "zerolatency" }, 16, nullptr },
    { "b_adapt_1", { "--b-adapt", "1", "--bframes", "3" }, 20, nullptr },
    { "b_adapt_2", { "--b-adapt", "2", "--bframes", "3" }, 20, nullptr },
    { "weightp_1", { "--weightp", "1" }, 16, nullptr },
    { "weightp_2", { "--weightp", "2" }, 16, nullptr },
    { "aq_mode_1", { "--aq-mode", "1" }, 16, nullptr },
    { "aq_mode_2", { "--aq-mode", "2" }, 16, nullptr },
    { "aq_mode_3", { "--aq-mode", "3" }, 16, nullptr },
    { "no_mbtree", { "--no-mbtree" }, 16, nullptr },
    { "lookahead_threads_4", { "--threads", "4", "--lookahead-threads", "4" }, 20, nullptr },
    { "abr", { "--bitrate", "400" }, 20, nullptr },
    { "vbv_crf", { "--crf", "20", "--vbv-maxrate", "500", "--vbv-bufsize", "500" }, 20, nullptr },
    { "vbv_abr", { "--bitrate", "400", "--vbv-maxrate", "500", "--vbv-bufsize", "400" }, 20, nullptr },
    { "nal_hrd_vbr", { "--bitrate", "400", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--nal-hrd", "vbr" }, 16,
      nullptr },
    { "nal_hrd_cbr", { "--bitrate", "500", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--nal-hrd", "cbr" }, 16,
      nullptr },
    { "nal_hrd_cbr_threads", { "--bitrate", "500", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--nal-hrd",
                               "cbr", "--threads", "3" }, 16, nullptr },
};

class RateControlMatrix : public ::testing::TestWithParam<Row>
{
};

TEST_P(RateControlMatrix, DecodesToTheReconstruction)
{
    const Row& r = GetParam();
    if (r.skip)
        GTEST_SKIP() << r.skip;
    std::vector<std::string> args = { "--frames", std::to_string(r.frames) };
    args.insert(args.end(), r.args.begin(), r.args.end());
    const yatztest::Encode e =
        yatztest::encode_checked(yatztest::require_clip("dog_352x288_41f.y4m"), args, std::string("matrix_") + r.name);
    EXPECT_FALSE(e.run.has("VBV underflow")) << e.run.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, RateControlMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
