// Times the residual coding and costing of one CU: ns per checkIntra (up to
// 32x32), estimateResidualQT and encodeResAndCalcRdInterCU by CU size, RDOQ
// off and on, over a P picture of the CIF clip (4:2:0, 64x64 CTUs)
// predicted from a lossless copy of an earlier picture.
//
//   zorv_bench_residual
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/search_inter_coder.h"
#include "tests/support/benchtime.h"
#include "tests/zorv/syntax_ctu_gen.h"

using namespace zorv;
using namespace syntaxtest;
using harness::CodedPicture;
using searchtest::InterCoder;
using streamcheck::Picture;

int main()
{
    const int width = 128, height = 64;
    std::vector<Picture> source;
    if (!harness::readCrop("dog_352x288_41f.y4m", 96, 80, width, height, { 0, 2 }, source))
    {
        fprintf(stderr, "the CIF clip is missing from the clips folder\n");
        return 1;
    }
    StreamConfig cfg = losslessConfig(width, height, Chroma420);
    cfg.setCodingTree(6, 3, 5, 3, 3, true);
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;

    printf("ns per call, 4:2:0 CU at the top left of a P picture, rd 3, QP 30\n");
    printf("%-6s %-6s %14s %20s %28s\n", "CU", "rdoq", "checkIntra", "estimateResidualQT", "encodeResAndCalcRdInterCU");
    for (int rdoq : { 0, 2 })
    {
        harness::Sequence seq(cfg);
        CodedPicture& first = seq.add([](Slice& slice) { slice.sliceQp = 30; });
        // The partitions are 4x4 units, so a 64x64 CTU has 256 of them and a step of 16 covers one
        // 16x16 CU, which is depth 2.
        for (uint32_t a = 0; a < first.lab.numCtus; a++)
            for (uint32_t abs = 0; abs < first.lab.partsPerCtu; abs += 16)
            {
                first.lab.intraCU(a, abs, 2, PART_2Nx2N, { 0 }, { DM_CHROMA_IDX });
                first.lab.setLossless(a, abs, true);
            }
        // Lossless coding makes the reconstruction equal to source[0], so the P picture predicts
        // from clean content whatever the RDOQ setting.
        first.codeLosslessFrom(source[0]);
        seq.write();
        CodedPicture& pic = seq.add([&](Slice& slice) {
            slice.sliceQp = 30;
            setInter(slice, P_SLICE, 1, 1, 1, 0, 5);
            seq.setReference(slice, 0, 0, 0);
        });
        // These must be set before InterCoder and the intra modes are created, as both are built
        // from pic.param.
        pic.param.rd = 3;
        pic.param.rdoqLevel = rdoq;
        InterCoder ic(pic, source[1]);
        searchtest::DepthModes intra;
        if (!ic.ready || !intra.create(pic.param, pic.lab.log2Ctu))
            return 1;
        Search& search = ic.search;
        for (uint32_t depth = 0; depth < 4; depth++)
        {
            // The CU's prediction by the search, its record in the lab.
            ic.code(0, 0, depth, PART_2Nx2N);
            Mode& mode = ic.modes[depth];
            const uint32_t log2 = pic.lab.log2Ctu - depth;
            // The partition count is the CU area in 4x4 units: log2 = 6 gives 1 << 8 = 256, and
            // log2 = 3 gives 4.
            const CUGeom geom{ log2, 0, 0, 1u << (2 * (log2 - 2)), 0, depth, 0 };
            const uint32_t n = geom.numPartitions;
            search.entropyCoder.resetEntropy(pic.lab.slice);
            // This snapshot of the freshly reset contexts is the starting point that the residual
            // tree timing returns to.
            search.depthScratch[depth].curContexts.copyFrom(search.entropyCoder);

            Mode& im = intra.modes[depth];
            im.fencYuv = mode.fencYuv;
            // 64x64 CUs never reach the intra mode search.
            const double tIntra = log2 == 6 ? 0 : testsupport::timeCall([&] {
                // The record is initialised and its intra modes are unset on every call, so no
                // call starts from the modes an earlier one chose. This small cost is part of the
                // time.
                im.cu.initSubCU(pic.lab.ctus[0], geom, 30);
                memset(im.cu.lumaIntraMode, INTRA_MODE_UNSET, n);
                memset(im.cu.chromaIntraMode, INTRA_MODE_UNSET, n);
                search.checkIntra(im, geom, PART_2Nx2N);
            });

            ShortYuv& resi = search.depthScratch[depth].tmpResidual;
            // The residual is computed once, outside the timing, from the prediction that the
            // search left in mode.
            resi.subtract(*mode.fencYuv, mode.predYuv, log2, Chroma420);
            uint32_t range[2];
            mode.cu.getInterTUQtDepthRange(range, 0);
            const double tTree = testsupport::timeCall([&] {
                // Coding adapts the contexts, so without this copy later calls would start from a
                // different state than the first.
                search.entropyCoder.copyFrom(search.depthScratch[depth].curContexts);
                Search::Cost cost;
                search.estimateResidualQT(mode, geom, 0, 0, resi, cost, range, -1);
            });

            const double tInter = testsupport::timeCall([&] {
                // The prediction mode is written again so that each call starts from an inter CU,
                // whatever the previous call left there.
                memset(mode.cu.predMode, MODE_INTER, n);
                search.encodeResAndCalcRdInterCU(mode, geom);
            });
            printf("%2ux%-3u %-6d %14.0f %20.0f %28.0f\n", 1u << log2, 1u << log2, rdoq, tIntra, tTree, tInter);
        }
    }
    return 0;
}
