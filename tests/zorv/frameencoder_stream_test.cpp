// Pictures coded by the real frame encoders, their rows on the pool's
// workers or on the frame thread: every stream decodes (hash SEI checked) to
// the frame encoders' reconstructions byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/frameencoder_run.h"
#include "zorv/common/lowres.h"
#include "zorv/common/nalunittype.h"

using namespace zorv;
using fetest::FrameEncoderRun;
using streamcheck::Picture;

namespace {

const int kWidth = 160, kHeight = 96;

// Five pictures of the dog clip, an I picture followed by P pictures.
const std::vector<Picture>& clip()
{
    static std::vector<Picture> pictures;
    if (pictures.empty())
    {
        EXPECT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 96, 80, kWidth, kHeight, { 0, 1, 2, 3, 4 }, pictures));
    }
    return pictures;
}

const std::vector<int> kIPPPP = { LOWRES_TYPE_IDR, LOWRES_TYPE_P, LOWRES_TYPE_P, LOWRES_TYPE_P, LOWRES_TYPE_P };

struct StreamCase
{
    const char* name;
    std::function<void(zorv_param&)> setup;
};

// Codes the clip and checks the stream against the reconstructions.
void expectDecodes(const StreamCase& c, FrameEncoderRun& run)
{
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run.ready) << run.log;
    ASSERT_EQ(clip().size(), kIPPPP.size());
    ASSERT_TRUE(run.encode(clip(), kIPPPP));
    ASSERT_EQ(run.units.size(), kIPPPP.size());
    for (const fetest::AccessUnit& au : run.units)
        EXPECT_FALSE(au.allocFailed) << "POC " << au.poc;
    const std::string path = run.save(std::string("frameencoder_") + c.name + ".hevc");
    EXPECT_TRUE(streamcheck::decodesTo(path, run.recons()));
    EXPECT_TRUE(streamcheck::secondDecoderDecodesTo(path, run.recons()));
}

void noFilters(zorv_param& p)
{
    p.deblock = 0;
    p.sao = 0;
}

} // namespace

// One slice without WPP: the frame thread codes every row itself, each
// picture's rows behind its reference's reconstructed rows.
TEST(FrameEncoderStream, OneSliceWithoutWavefrontDecodesToTheReconstruction)
{
    const std::vector<StreamCase> cases = {
        { "nowpp", [](zorv_param& p) { noFilters(p); p.wpp = 0; } },
        { "nowpp_ctu16_rd5", [](zorv_param& p) { noFilters(p); p.wpp = 0; p.ctu = 16; p.rd = 5; } },
        { "nowpp_crc", [](zorv_param& p) { noFilters(p); p.wpp = 0; p.hash = 2; } },
        { "nowpp_checksum", [](zorv_param& p) { noFilters(p); p.wpp = 0; p.hash = 3; } },
    };
    for (const StreamCase& c : cases)
    {
        FrameEncoderRun run(kWidth, kHeight, c.setup);
        expectDecodes(c, run);
    }
}

// WPP on the pool's workers: every row but a slice's last ends its
// substream, and each row starts from the contexts after the second CTU of
// the row above.
TEST(FrameEncoderStream, WavefrontRowsDecodeToTheReconstruction)
{
    const std::vector<StreamCase> cases = {
        { "wpp", [](zorv_param& p) { noFilters(p); p.wpp = 1; } },
        { "wpp_ctu16", [](zorv_param& p) { noFilters(p); p.wpp = 1; p.ctu = 16; } },
        { "wpp_two_frame_threads", [](zorv_param& p) { noFilters(p); p.wpp = 1; p.frameThreads = 2; } },
        { "wpp_slices3", [](zorv_param& p) { noFilters(p); p.wpp = 1; p.ctu = 16; p.slices = 3; } },
    };
    for (const StreamCase& c : cases)
    {
        FrameEncoderRun run(kWidth, kHeight, c.setup);
        expectDecodes(c, run);
    }
}

// Deblocking and SAO behind the rows: the row filters on the frame thread
// without WPP, bonded to pool workers with WPP, and a filter row delay of 2
// (SAO without deblocking).
TEST(FrameEncoderStream, FilteredRowsDecodeToTheReconstruction)
{
    const std::vector<StreamCase> cases = {
        { "nowpp_deblock_sao", [](zorv_param& p) { p.wpp = 0; p.deblock = 1; p.sao = 1; } },
        { "wpp_deblock", [](zorv_param& p) { p.wpp = 1; p.deblock = 1; p.sao = 0; } },
        { "wpp_deblock_sao", [](zorv_param& p) { p.wpp = 1; p.deblock = 1; p.sao = 1; } },
        { "wpp_sao_only", [](zorv_param& p) { p.wpp = 1; p.deblock = 0; p.sao = 1; } },
        { "wpp_slices3_filters", [](zorv_param& p) { p.wpp = 1; p.ctu = 16; p.slices = 3; p.deblock = 1; p.sao = 1; } },
        { "wpp_threads2_filters", [](zorv_param& p) { p.wpp = 1; p.frameThreads = 2; p.deblock = 1; p.sao = 1; } },
    };
    for (const StreamCase& c : cases)
    {
        FrameEncoderRun run(kWidth, kHeight, c.setup);
        expectDecodes(c, run);
    }
}
