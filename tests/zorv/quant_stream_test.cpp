// The quantiser against the reference decoder: random residuals of every
// transform block go through transformNxN, the levels into the CTU records
// of a two-picture stream (intra, then inter CUs among intra ones), and the
// decoder must rebuild the prediction plus the quantiser's own inverse path,
// clipped, byte for byte. Cases cover every TU size, plane and chroma format,
// QPs 0 to 51 with chroma offsets, sign hiding, the RDOQ levels with and
// without the psycho-visual term, transform skip and the scaling lists (the
// decoder's defaults, and a file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zorv/common/scalinglist.h"
#include "zorv/encoder/quant.h"
#include "tests/zorv/quant_testutil.h"
#include "tests/zorv/syntax_ctu.h"

using namespace zorv;
using namespace syntaxtest;
using streamcheck::Picture;

namespace {

enum ListsKind
{
    LISTS_OFF,
    LISTS_DEFAULT,   // enabled without list data: the decoder uses its own defaults
    LISTS_FILE       // non-symmetric lists with the values 1 and 255, written into the SPS
};

// One stream's settings. The tests fill it by position, and bool and int convert into each other,
// so a field inserted in the middle could shift the later values without a compile error; append
// new ones and extend the lists.
struct Case
{
    // 0 to 3. With 0 no chroma blocks are made, 1 and 2 halve the chroma width, and 2 has two
    // square chroma blocks, one above the other, per transform unit.
    int csp;
    uint32_t log2Cu;     // 5: TUs 32 to 4; 3: TUs 8 and 4
    int qp;
    int cbOffset, crOffset;              // PPS
    int sliceCbOffset, sliceCrOffset;
    bool signHide;
    int rdoq;
    bool psy;
    bool transformSkip;
    ListsKind lists;
};

std::string listFileText()
{
    std::string text;
    for (int s = 0; s < 4; s++)
        for (int l = 0; l < 6; l += s == 3 ? 3 : 1)
        {
            text += std::string(ScalingList::MatrixType[s][l]) + "\n";
            for (int i = 0; i < (s ? 64 : 16); i++)
            {
                // Entries 1 and 2 hold the extremes and the others lie between 4 and 63. The
                // extremes sit in the first row without a mirror image in the first column, so
                // swapped rows and columns change the result.
                const int v = i == 1 ? 1 : i == 2 ? 255 : 4 + (i * 11 + s * 5 + l * 3) % 60;
                text += std::to_string(v) + (i % 8 == 7 ? "\n" : ",");
            }
            text += "\n";
            // The DC differs from the matrix's first entry throughout: list (2, 0) has 11 against
            // 14, and (3, 3) has 33 against 28.
            if (s >= 2)
                text += std::string(ScalingList::MatrixType_DC[s][l]) + "\n" + std::to_string(9 + 7 * l + s) + "\n";
        }
    return text;
}

// Builds one picture: fill() places the CUs, tree() splits them into transform units, and block()
// quantises random residuals into the records. The picture gets its residual back through a hook
// that runs the inverse path of the same Quant. The hook captures `this` and the picture points to
// param_, so the object must stay where it is and outlive writePicture.
class QuantPictures
{
public:
    QuantPictures(const Case& c, StreamConfig& cfg, Slice& slice, Rng& rng)
        : c_(c), cfg_(cfg), pic_(cfg, slice), rng_(rng)
    {
        param_ = zorv_param();
        param_.frameThreads = 1;
        param_.rdoqLevel = c.rdoq;
        pic_.fd.param = &param_;
        EXPECT_TRUE(quant_.init(c.psy ? 1.0 : 0.0, *cfg.scalingList, entropy_));
        // Set once for the whole picture: block() quantises in all CTUs with the slice QP given
        // here.
        quant_.setQPforQuant(pic_.ctus[0], slice.sliceQp);
        pic_.transformedResidual = [this](const CUData& cu, uint32_t abs, int plane, const int16_t* coeff, int n,
                                          std::vector<int>& res) {
            // n is a power of two, so counting its trailing zeros gives the logarithm: 32 gives 5.
            const uint32_t log2 = (uint32_t)__builtin_ctz((uint32_t)n);
            // Counted from the recorded levels, so the inverse path depends on nothing but what
            // the stream carries.
            const uint32_t numSig = (uint32_t)std::count_if(coeff, coeff + n * n, [](int16_t v) { return v != 0; });
            std::vector<int16_t> out(n * n);
            quant_.invtransformNxN(cu, out.data(), (uint32_t)n, coeff, log2, (TextType)plane, cu.isIntra(abs),
                                   cu.transformSkip[plane][abs] != 0, numSig);
            res.assign(out.begin(), out.end());
        };
    }

    CtuPicture& pic() { return pic_; }

    // CUs of the case's size; in an inter picture the CUs at even column
    // and row indexes are inter (their neighbours all intra, so their
    // motion-vector predictors are zero), the others intra.
    void fill(bool interPicture)
    {
        const uint32_t size = 1u << c_.log2Cu, depth = pic_.log2Ctu - c_.log2Cu;
        // Positions within a CTU count 4x4 units in z-order, so a 32x32 CU advances abs by 64 and
        // an 8x8 CU by 4.
        for (uint32_t a = 0; a < pic_.numCtus; a++)
            for (uint32_t abs = 0; abs < pic_.partsPerCtu; abs += 1u << (2 * (c_.log2Cu - 2)))
            {
                const uint32_t x = pic_.ctus[a].pelX + g_zscanToPelX[abs], y = pic_.ctus[a].pelY + g_zscanToPelY[abs];
                if (x >= cfg_.sps.picWidthInLumaSamples || y >= cfg_.sps.picHeightInLumaSamples)
                    continue;
                const bool inter = interPicture && !((x / size) & 1) && !((y / size) & 1);
                if (inter)
                {
                    PU pu;
                    pu.mvpIdx[0] = (uint32_t)rng_.range(0, 1);
                    pu.mvd[0] = MV((int16_t)rng_.range(-40, 40), (int16_t)rng_.range(-40, 40));
                    // With zero predictors the vector equals its coded difference, and either
                    // predictor index is valid. This no longer holds if inter CUs become
                    // neighbours.
                    pu.mv[0] = pu.mvd[0];
                    pic_.interCU(a, abs, depth, PART_2Nx2N, { pu });
                }
                else
                {
                    const uint8_t luma = (uint8_t)rng_.range(0, 34);
                    // H.265 lets a chroma mode that equals the luma mode be coded only as "derived
                    // from luma" and gives its place to mode 34. With luma 26 the choices become
                    // 0, 34, 10, 1 and derived.
                    uint8_t allowed[5] = { 0, 26, 10, 1, DM_CHROMA_IDX };
                    for (uint8_t& m : allowed)
                        if (m == luma)
                        {
                            m = 34;
                            break;
                        }
                    pic_.intraCU(a, abs, depth, PART_2Nx2N, { luma }, { allowed[rng_.range(0, 4)] });
                }
                const SPS& sps = cfg_.sps;
                const uint32_t maxDepth = inter ? sps.tuMaxDepthInter : sps.tuMaxDepthIntra;
                uint32_t range[2];
                range[1] = sps.log2MaxTransformBlockSize;
                // The smallest transform size the depth limit allows, kept between 4x4 and the
                // largest size. With depth 4 a 32x32 CU gives 5 + 1 - 4 = 2, and an 8x8 CU gives
                // 0, which is raised to 2. The casts to int matter because the difference can be
                // negative.
                range[0] = (uint32_t)std::max(2, std::min((int)c_.log2Cu + 1 - (int)maxDepth, (int)range[1]));
                tree(a, abs, 0, c_.log2Cu, range);
            }
    }

private:
    void tree(uint32_t a, uint32_t abs, uint32_t d, uint32_t log2, const uint32_t range[2])
    {
        const bool mustSplit = log2 > range[1];
        // The first CU of a picture keeps its largest transform, so that
        // 32x32 CUs always bring a 32x32 block (in 4:4:4 also in chroma).
        const bool canSplit = log2 > cfg_.sps.log2MinTransformBlockSize && log2 > range[0] && (a || abs || d);
        // A block above the largest transform size splits without a random draw; the draw decides
        // only where both outcomes are allowed.
        if (mustSplit || (canSplit && rng_.chance(50)))
        {
            // A quarter of the block in 4x4 units: 16 for a 32x32 block, 1 for an 8x8 block.
            const uint32_t quarter = 1u << (2 * (log2 - 3));
            for (uint32_t i = 0; i < 4; i++)
                tree(a, abs + i * quarter, d + 1, log2 - 1, range);
            return;
        }
        pic_.setTuDepth(a, abs, d);
        block(a, abs, 0, log2, pic_.coeff(a, 0, abs));
        const int csp = c_.csp;
        if (!csp)
            return;
        const uint32_t hs = csp == 1 || csp == 2;
        const int halves = csp == 2 ? 2 : 1;
        // Chroma blocks can't be smaller than 4x4. Where halving would get there, four 4x4 luma
        // blocks share the chroma, which is done once after the last of them and stored at the
        // first: abs 7 writes at 4, and the second 4:2:2 block at 6.
        if (log2 - hs >= 2)
        {
            const uint32_t log2C = log2 - hs, n = 1u << log2C, parts = 1u << (2 * (log2 - 2));
            // For 4:2:2 the lower block starts half the unit's parts further on, and its levels
            // follow the n * n levels of the upper one.
            for (int p = 1; p < 3; p++)
                for (int h = 0; h < halves; h++)
                    block(a, abs + h * parts / 2, p, log2C, pic_.coeff(a, p, abs) + h * n * n);
        }
        else if ((abs & 3) == 3)
            for (int p = 1; p < 3; p++)
                for (int h = 0; h < halves; h++)
                    block(a, (abs & ~3u) + 2 * h, p, 2, pic_.coeff(a, p, abs & ~3u) + h * 16);
    }

    // One transform block: a random residual (and source, for the
    // psycho-visual term) quantised into the record with fresh rate tables.
    void block(uint32_t a, uint32_t abs, int plane, uint32_t log2, int16_t* coeff)
    {
        const int n = 1 << log2;
        std::vector<int16_t> res(n * n);
        std::vector<uint8_t> fenc(n * n);
        // 255 is the largest difference between 8-bit samples and makes clipping likely; a range
        // of 12 can leave a block without any levels at high QPs.
        const int range = rng_.chance(20) ? 255 : rng_.chance(50) ? 60 : 12;
        for (int i = 0; i < n * n; i++)
        {
            res[i] = (int16_t)rng_.range(-range, range);
            fenc[i] = (uint8_t)rng_.range(0, 255);
        }
        const bool ts = cfg_.pps.transformSkipEnabled && log2 == 2 && rng_.chance(50);
        // Must be set before the picture is written, since the hook reads this flag to choose the
        // matching inverse.
        if (ts)
            pic_.setTransformSkip(a, abs, plane, true);
        // The estimates come from the context states, so the reset has to come first. It also
        // makes the rates independent of the blocks quantised before.
        entropy_.resetEntropy(pic_.slice.sliceType, pic_.slice.sliceQp);
        entropy_.estBit(entropy_.estBits, log2, plane == 0);
        quant_.transformNxN(pic_.ctus[a], fenc.data(), (uint32_t)n, res.data(), (uint32_t)n, coeff, log2,
                            (TextType)plane, abs, ts);
    }

    const Case& c_;
    StreamConfig& cfg_;
    zorv_param param_;
    CtuPicture pic_;
    Rng& rng_;
    Entropy entropy_;
    Quant quant_;
};

const std::vector<const Picture*> noRefs[2];

void runCase(const Case& c, uint32_t seed)
{
    quanttest::ensureKernels();
    StreamConfig cfg(96, 64, c.csp);
    cfg.setCodingTree(5, 3, 5, 4, 4);
    // Deblocking would alter samples after reconstruction, and the expected picture is just
    // prediction plus residual.
    cfg.pps.deblockingFilterControlPresent = true;
    cfg.pps.deblockingFilterDisabled = true;
    cfg.pps.transformSkipEnabled = c.transformSkip;
    cfg.pps.signDataHidingEnabled = c.signHide;
    cfg.pps.cbQpOffset = c.cbOffset;
    cfg.pps.crQpOffset = c.crOffset;
    cfg.pps.sliceChromaQpOffsetsPresent = c.sliceCbOffset || c.sliceCrOffset;
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 2;
    if (c.lists != LISTS_OFF)
    {
        ScalingList& sl = *cfg.scalingList;
        if (c.lists == LISTS_DEFAULT)
            sl.setDefaultScalingList();
        else
        {
            const std::string path = streamcheck::tempPath("lists.txt");
            const std::string text = listFileText();
            ASSERT_TRUE(streamcheck::writeFile(path, std::vector<uint8_t>(text.begin(), text.end())));
            ASSERT_FALSE(sl.parseScalingList(path.c_str()));
        }
    }
    // Needs the final lists, so it follows the defaults or the file, and it runs with the lists
    // off too because the quantiser takes its multipliers from here.
    cfg.scalingList->setupQuantMatrices(c.csp);

    StreamWriter w;
    w.headers(cfg);
    std::vector<Picture> decoded;
    // Room for both pictures keeps decoded[0] in place while refs[0] points to it.
    decoded.reserve(2);
    Slice slice;
    initSlice(slice, cfg);
    slice.sliceQp = c.qp;
    slice.chromaQpOffset[0] = c.sliceCbOffset;
    slice.chromaQpOffset[1] = c.sliceCrOffset;
    Rng rng(seed);
    {
        // The braces end this object before the slice, which its picture was built on, is changed
        // for the second picture.
        QuantPictures qp(c, cfg, slice, rng);
        qp.fill(false);
        decoded.push_back(writePicture(w, qp.pic(), noRefs));
    }
    slice.nalUnitType = NAL_UNIT_CODED_SLICE_TRAIL_R;
    slice.sliceType = P_SLICE;
    slice.poc = 1;
    slice.rps = RPS();
    slice.rps.numNegative = slice.rps.numPictures = 1;
    // The P picture has POC 1, so a delta of -1 refers to the intra picture at POC 0.
    slice.rps.deltaPocs[0] = -1;
    slice.rps.used[0] = true;
    slice.numRefIdx[0] = 1;
    slice.maxNumMergeCand = 1;
    {
        QuantPictures qp(c, cfg, slice, rng);
        qp.fill(true);
        std::vector<const Picture*> refs[2];
        refs[0].push_back(&decoded[0]);
        decoded.push_back(writePicture(w, qp.pic(), refs));
    }
    EXPECT_TRUE(streamcheck::decodesTo(w.save("quant.hevc"), decoded));
}

// The seed follows from a case's place in the list, so inserting or removing a case changes the
// random data of those after it. To repeat one case alone, pass runCase its position counted from
// 1.
void runCases(const std::vector<Case>& cases)
{
    uint32_t seed = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << c.csp << " cu " << (1 << c.log2Cu) << " qp " << c.qp
                                          << " offsets " << c.cbOffset << "/" << c.crOffset << " slice "
                                          << c.sliceCbOffset << "/" << c.sliceCrOffset << " hide " << c.signHide
                                          << " rdoq " << c.rdoq << " psy " << c.psy << " tskip " << c.transformSkip
                                          << " lists " << c.lists);
        runCase(c, seed++);
    }
}

} // namespace

TEST(QuantStream, EveryBlockSizePlaneAndFormatDecodesToTheQuantisersReconstruction)
{
    std::vector<Case> cases;
    for (int csp = 0; csp < 4; csp++)
    {
        cases.push_back({ csp, 5, 22, 0, 0, 0, 0, false, 0, false, false, LISTS_OFF });
        cases.push_back({ csp, 3, 30, 0, 0, 0, 0, true, 0, false, true, LISTS_OFF });
    }
    runCases(cases);
}

TEST(QuantStream, QuantisersFromQpZeroToFiftyOneWithChromaOffsets)
{
    std::vector<Case> cases;
    for (int csp = 1; csp < 4; csp += 2)
    {
        // At QP 0 an offset of -12 takes chroma below the range and at QP 51 one of +12 takes it
        // above; for 8-bit video H.265 clips the sum to 0..57 before deriving the chroma QP.
        cases.push_back({ csp, 4, 0, 12, -12, 0, 0, false, 0, false, false, LISTS_OFF });
        // Picture and slice offsets add up. Cr reaches the limit of 12 here as 6 + 6, and later
        // cases reach -12 as -6 - 6.
        cases.push_back({ csp, 4, 0, -12, 6, 0, 6, true, 2, false, true, LISTS_OFF });
        cases.push_back({ csp, 4, 22, -6, 12, -6, 0, false, 1, false, false, LISTS_OFF });
        cases.push_back({ csp, 4, 37, 12, -12, 0, 0, true, 0, false, false, LISTS_OFF });
        cases.push_back({ csp, 4, 51, 12, -6, 0, -6, true, 2, true, false, LISTS_OFF });
    }
    cases.push_back({ 2, 4, 51, 12, 12, 0, 0, false, 0, false, false, LISTS_OFF });
    runCases(cases);
}

TEST(QuantStream, SignHidingWithEveryRdoqLevelAndPsyTerm)
{
    std::vector<Case> cases;
    int csp = 1;
    for (bool hide : { false, true })
        for (int rdoq = 0; rdoq <= 2; rdoq++)
            for (bool psy : { false, true })
            {
                cases.push_back({ csp, rdoq == 1 ? 3u : 4u, 27, 0, 0, 0, 0, hide, rdoq, psy, rdoq != 2, LISTS_OFF });
                // Twelve cases cycle through three formats. Six cases pass between hiding off and
                // on, so a given RDOQ level and psy setting meets the same format both times.
                csp = csp % 3 + 1;
            }
    runCases(cases);
}

TEST(QuantStream, ScalingListsDefaultAndFromAFile)
{
    std::vector<Case> cases;
    for (int csp = 1; csp < 4; csp++)
    {
        // 32x32 CUs in 4:4:4 bring 32x32 chroma blocks, for which the encoder's defaults must
        // agree with those the decoder derives without list data.
        cases.push_back({ csp, 5, 22, 0, 0, 0, 0, true, 0, false, false, LISTS_DEFAULT });
        cases.push_back({ csp, 5, 27, 2, -3, 0, 0, false, 2, true, false, LISTS_FILE });
    }
    cases.push_back({ 3, 3, 32, 0, 0, 0, 0, true, 1, false, true, LISTS_FILE });
    cases.push_back({ 1, 3, 37, 0, 0, 0, 0, true, 0, false, true, LISTS_DEFAULT });
    runCases(cases);
}
