// The residual coding and costing of the search allocate nothing: with the
// counting allocator, every intra and inter candidate of the inter residual
// rows (checkIntra, checkIntraInInter + encodeIntraInInter, the residual
// tree with its TU limits, encodeResAndCalcRdInterCU, the residual without
// decision) runs without a single zorv_malloc call.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/zorv/inter_residual_rows.h"
#include "tests/zorv/search_depths.h"
#include "tests/zorv/support/allocdouble.h"

using namespace zorv;
using namespace residualtest;

TEST(SearchNoAlloc, ResidualCodingAndCostingOfEveryCandidateAllocateNothing)
{
    std::vector<ResidualCase> cases(5);
    cases[0].name = "alloc420";
    cases[0].tskip = cases[0].psy = true;
    cases[0].rdoq = 2;
    cases[1].name = "alloc422plain";
    cases[1].csp = Chroma422;
    cases[1].plain = true;
    cases[1].rdLevel = 1;
    cases[2].name = "alloc444limit1";
    cases[2].csp = Chroma444;
    cases[2].limitTu = 1;
    cases[2].log2Ctu = 6;
    cases[2].tuDepthInter = 4;
    cases[3].name = "alloc400limit4dqp";
    cases[3].csp = Chroma400;
    cases[3].limitTu = 4;
    cases[3].qgDepth = 1;
    cases[4].name = "alloc420ssim";
    cases[4].ssim = true;
    cases[4].limitTu = 2;

    for (const ResidualCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        int cus = 0, allocations = 0, start = 0;
        searchtest::DepthModes intra;
        Totals totals;
        codeResidualStream(c, 3, totals, [&](InterCoder& ic) {
            // One set of intra buffers for the row's P and B pictures.
            if (!intra.modes[0].predYuv.buf[0])
            {
                ASSERT_TRUE(intra.create(ic.coded.param, ic.coded.lab.log2Ctu));
            }
            ic.beforeResidual = [&](const CUGeom& geom, Mode& inter) {
                start = testsupport::g_allocationCalls;
                // The intra candidates of the same CU, as the inter decision tries them.
                for (int pass = 0; pass < 2; pass++)
                {
                    Mode& mode = intra.modes[geom.depth];
                    CUData& cu = mode.cu;
                    cu.initSubCU(ic.coded.lab.ctus[inter.cu.ctuAddr], geom, inter.cu.qp[0]);
                    memset(cu.predMode, MODE_INTRA, geom.numPartitions);
                    memset(cu.partMode, PART_2Nx2N, geom.numPartitions);
                    memset(cu.lumaIntraMode, INTRA_MODE_UNSET, geom.numPartitions);
                    if (cu.chromaFormat)
                        memset(cu.chromaIntraMode, INTRA_MODE_UNSET, geom.numPartitions);
                    mode.fencYuv = inter.fencYuv;
                    if (pass)
                    {
                        ic.search.checkIntraInInter(mode, geom);
                        ic.search.encodeIntraInInter(mode, geom);
                    }
                    else
                        ic.search.checkIntra(mode, geom, PART_2Nx2N);
                }
            };
            ic.afterResidual = [&] {
                allocations += testsupport::g_allocationCalls - start;
                cus++;
            };
        });
        EXPECT_GT(cus, 20);
        EXPECT_EQ(allocations, 0);
    }
}
