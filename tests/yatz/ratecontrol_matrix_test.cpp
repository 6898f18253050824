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

// One encode of the same clip: the settings that set this row apart and how much of the clip it
// takes. No size or bitrate is stored, since the test holds no row to one.
struct Row
{
    // Ends up in the gtest name as well as the encode's tag, so it must be unique in the table and
    // made of letters, digits and underscores only.
    const char*              name;
    // May be empty, as in the medium row, which then runs on the program's defaults.
    std::vector<std::string> args;
    int                      frames;
};

// In the VBV rows the buffer size over the peak rate gives the seconds it takes to fill: vbv_abr
// has 400 / 500 = 0.8 s, the others 500 / 500 = 1 s.
const Row kRows[] = {
    { "ultrafast", { "--preset", "ultrafast" }, 16 },
    { "superfast", { "--preset", "superfast" }, 16 },
    { "veryfast", { "--preset", "veryfast" }, 16 },
    { "veryfast_whole_clip", { "--preset", "veryfast" }, 41 },
    { "faster", { "--preset", "faster" }, 16 },
    { "fast", { "--preset", "fast" }, 16 },
    { "medium", {}, 16 },
    { "slow", { "--preset", "slow" }, 12 },
    { "slower", { "--preset", "slower" }, 10 },
    { "veryslow", { "--preset", "veryslow" }, 8 },
    { "placebo", { "--preset", "placebo" }, 6 },
    { "tune_film", { "--tune", "film" }, 16 },
    { "tune_animation", { "--tune", "animation" }, 16 },
    { "tune_grain", { "--tune", "grain" }, 16 },
    { "tune_stillimage", { "--tune", "stillimage" }, 16 },
    { "tune_psnr", { "--tune", "psnr" }, 16 },
    { "tune_ssim", { "--tune", "ssim" }, 16 },
    { "tune_fastdecode", { "--tune", "fastdecode" }, 16 },
    { "tune_zerolatency", { "--tune", "zerolatency" }, 16 },
    { "b_adapt_1", { "--b-adapt", "1", "--bframes", "3" }, 20 },
    { "b_adapt_2", { "--b-adapt", "2", "--bframes", "3" }, 20 },
    { "weightp_1", { "--weightp", "1" }, 16 },
    { "weightp_2", { "--weightp", "2" }, 16 },
    { "aq_mode_1", { "--aq-mode", "1" }, 16 },
    { "aq_mode_2", { "--aq-mode", "2" }, 16 },
    { "aq_mode_3", { "--aq-mode", "3" }, 16 },
    { "no_mbtree", { "--no-mbtree" }, 16 },
    { "lookahead_threads_4", { "--threads", "4", "--lookahead-threads", "4" }, 20 },
    { "abr", { "--bitrate", "400" }, 20 },
    { "vbv_crf", { "--crf", "20", "--vbv-maxrate", "500", "--vbv-bufsize", "500" }, 20 },
    { "vbv_abr", { "--bitrate", "400", "--vbv-maxrate", "500", "--vbv-bufsize", "400" }, 20 },
    { "nal_hrd_vbr", { "--bitrate", "400", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--nal-hrd", "vbr" }, 16 },
    { "nal_hrd_cbr", { "--bitrate", "500", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--nal-hrd", "cbr" }, 16 },
    { "nal_hrd_cbr_threads", { "--bitrate", "500", "--vbv-maxrate", "500", "--vbv-bufsize", "500", "--nal-hrd",
                               "cbr", "--threads", "3" }, 16 },
};

class RateControlMatrix : public ::testing::TestWithParam<Row>
{
};

// The body compares no pictures itself; that is left to encode_checked, and only the log is
// examined here.
TEST_P(RateControlMatrix, DecodesToTheReconstruction)
{
    const Row& r = GetParam();
    std::vector<std::string> args = { "--frames", std::to_string(r.frames) };
    // The row is const and shared, so its settings are copied behind the frame limit: abr becomes
    // --frames 20 --bitrate 400.
    args.insert(args.end(), r.args.begin(), r.args.end());
    const yatztest::Encode e =
        yatztest::encode_checked(yatztest::require_clip("dog_352x288_41f.y4m"), args, std::string("matrix_") + r.name);
    // Asked of every row, including those that set no VBV.
    EXPECT_FALSE(e.run.has("VBV underflow")) << e.run.err;
}

// Without the name function gtest would number the rows, and inserting one would rename all those
// after it.
INSTANTIATE_TEST_SUITE_P(Rows, RateControlMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
