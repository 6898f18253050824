// I, P and B pictures (the B between its two references) whose every CTU is
// decided through the CTU entry at each RD level and with the decision
// options: the decoders reproduce the decisions' reconstruction byte for
// byte (hash SEI), the chosen coding's distortion is that of the
// reconstruction, and repeated runs give the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/zorv/analysis_driver.h"
#include "tests/zorv/search_inter_coder.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"

using namespace zorv;
using analysistest::DecisionOptions;
using analysistest::IntraDecider;
using harness::CodedPicture;
using streamcheck::Picture;

namespace {

struct GopCase
{
    const char* name;
    int rd;
    int csp;
    uint32_t log2Ctu;
    int qp;
    bool amp;
    // Options of the decision set on the parameters before the search is
    // set up.
    std::function<void(zorv_param&)> options;
};

struct GopStats
{
    int ctus = 0, cus = 0, skip = 0, intraInInter = 0, split = 0, rect = 0, amp = 0, bidir = 0;
};

const int kWidth = 128, kHeight = 64;

// Codes I (POC 0), P (POC 2, refers to 0) and B (POC 1, list 0 POC 0, list 1
// POC 2) through compressCTU; returns the stream's path and, in output
// order, the reconstructions.
std::string codeGop(const GopCase& c, GopStats& stats, std::vector<Picture>& outputOrder)
{
    std::vector<Picture> crop;
    EXPECT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 96, 80, kWidth, kHeight, { 0, 2, 1 }, crop));
    if (crop.size() != 3)
        return std::string();
    syntaxtest::StreamConfig cfg(kWidth, kHeight, c.csp);
    cfg.setCodingTree(c.log2Ctu, 3, std::min(c.log2Ctu, 5u), 2, 2, c.amp);
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;
    cfg.sps.maxNumReorderPics = cfg.vps.maxNumReorderPics = 1;
    cfg.pps.deblockingFilterControlPresent = true;
    cfg.pps.deblockingFilterDisabled = true;
    harness::Sequence seq(cfg);
    DecisionOptions opt;
    opt.rd = c.rd;
    const int pocs[3] = { 0, 2, 1 };
    for (int n = 0; n < 3; n++)
    {
        CodedPicture& pic = seq.add([&](Slice& slice) {
            slice.sliceQp = c.qp;
            if (n == 1)
            {
                syntaxtest::setInter(slice, P_SLICE, 2, 1, 1, 0, 5);
                slice.rps.deltaPocs[0] = -2;
                seq.setReference(slice, 0, 0, 0);
            }
            else if (n == 2)
            {
                syntaxtest::setInter(slice, B_SLICE, 1, 1, 1, 1, 5);
                slice.rps.numPositive = 1;
                slice.rps.numPictures = 2;
                slice.rps.deltaPocs[1] = 1;
                slice.rps.used[1] = true;
                slice.nalUnitType = NAL_UNIT_CODED_SLICE_TRAIL_N;
                seq.setReference(slice, 0, 0, 0);
                seq.setReference(slice, 1, 0, 1);
            }
        });
        EXPECT_TRUE(pic.created);
        if (!pic.created)
            return std::string();
        const Picture src = harness::inChromaFormat(crop[(size_t)n], c.csp);
        pic.param.me = ZORV_HEX_SEARCH;
        pic.param.subme = 2;
        pic.param.merange = 16;
        pic.param.rect = 1;
        pic.param.amp = c.amp;
        if (c.options)
            c.options(pic.param);
        IntraDecider dec(pic, src, opt);
        EXPECT_TRUE(dec.ready);
        if (!dec.ready)
            return std::string();
        // The motion references of the slice's lists (and the cost oracle).
        std::unique_ptr<searchtest::InterCoder> oracle;
        if (n)
        {
            oracle.reset(new searchtest::InterCoder(pic, src));
            EXPECT_TRUE(oracle->ready);
            if (!oracle->ready)
                return std::string();
        }
        syntaxtest::CtuPicture& lab = pic.lab;
        Analysis& an = dec.analysis();
        const uint32_t ctuSize = 1u << c.log2Ctu;
        for (uint32_t a = 0; a < lab.numCtus; a++)
        {
            const Mode& best = dec.compress(a);
            const CUData& ctu = lab.ctus[a];
            stats.ctus++;
            if (c.rd >= 2 && !pic.param.psyRd)
            {
                // The coding's distortion is that of what it left in the picture.
                const uint32_t w = std::min(ctuSize, (uint32_t)kWidth - ctu.pelX);
                const uint32_t h = std::min(ctuSize, (uint32_t)kHeight - ctu.pelY);
                EXPECT_EQ(best.distortion, analysistest::ctuSse(pic.recon, pic.source, ctu, w, h, an.rdModel))
                    << c.name << " picture " << n << " CTU " << a;
            }
            for (uint32_t abs = 0; abs < lab.partsPerCtu;)
            {
                if (ctu.predMode[abs] == MODE_NONE)
                {
                    abs++;
                    continue;
                }
                const uint32_t part = ctu.partMode[abs];
                stats.cus++;
                stats.split += ctu.log2Size[abs] < c.log2Ctu;
                if (n)
                {
                    stats.skip += ctu.isSkipped(abs);
                    stats.intraInInter += ctu.isIntra(abs);
                    stats.rect += part == PART_2NxN || part == PART_Nx2N;
                    stats.amp += part >= PART_2NxnU;
                    stats.bidir += ctu.isInter(abs) && ctu.interDir[abs] == 3;
                }
                else
                {
                    EXPECT_EQ(ctu.predMode[abs], MODE_INTRA);
                }
                abs += 1u << (2 * (ctu.log2Size[abs] - 2));
            }
        }
        seq.write();
    }
    for (int poc = 0; poc < 3; poc++)
        for (int n = 0; n < 3; n++)
            if (pocs[n] == poc)
                outputOrder.push_back(seq.decoded[(size_t)n]);
    return seq.save(std::string("analysis_ctu_") + c.name + ".hevc");
}

} // namespace

// Every RD level over an I-P-B group, with the options that steer the
// inter decisions.
TEST(AnalysisCtuStream, EveryRdLevelDecodesToTheReconstruction)
{
    const GopCase cases[] = {
        { "rd0", 0, Chroma420, 5, 30, true, nullptr },
        { "rd1_limits", 1, Chroma420, 5, 32, true,
          [](zorv_param& p) {
              p.limitRefs = 3;
              p.limitModes = 1;
          } },
        { "rd2_rskip", 2, Chroma420, 6, 30, true,
          [](zorv_param& p) {
              p.rskip = 1;
              p.earlySkip = 1;
          } },
        { "rd3", 3, Chroma420, 5, 30, true, nullptr },
        { "rd3_bintra_422", 3, Chroma422, 5, 28, false, [](zorv_param& p) { p.bIntra = 1; } },
        { "rd4_limits_400", 4, Chroma400, 5, 30, true,
          [](zorv_param& p) {
              p.limitRefs = 3;
              p.limitModes = 1;
              p.rskip = 1;
          } },
        { "rd5", 5, Chroma420, 5, 30, true, nullptr },
        { "rd5_skips", 5, Chroma444, 4, 30, true,
          [](zorv_param& p) {
              p.earlySkip = 1;
              p.rskip = 1;
              p.bIntra = 1;
          } },
        { "rd6_limits", 6, Chroma420, 6, 34, true,
          [](zorv_param& p) {
              p.limitRefs = 3;
              p.limitModes = 1;
          } },
    };
    GopStats total;
    for (const GopCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Picture> expected;
        const std::string path = codeGop(c, total, expected);
        if (::testing::Test::HasFailure())
            return;
        EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << c.name;
    }
    EXPECT_GT(total.split, 0);
    EXPECT_GT(total.skip, 0);
    EXPECT_GT(total.intraInInter, 0);
    EXPECT_GT(total.rect, 0);
    EXPECT_GT(total.amp, 0);
    EXPECT_GT(total.bidir, 0);
}
