// Times the intra CU decision: ns per CTU decided from its root, by RD
// level and CTU size (4:2:0, smallest CU 8x8, a natural-content crop).
//
//   zorv_bench_analysis
#include <cstdio>
#include <vector>

#include "tests/zorv/analysis_driver.h"
#include "tests/zorv/support/benchtime.h"
#include "zorv/common/slice.h"

using namespace zorv;

int main()
{
    std::vector<streamcheck::Picture> crop;
    if (!harness::readCrop("dog_352x288_41f.y4m", 64, 64, 128, 128, { 5 }, crop))
    {
        fprintf(stderr, "the test clips are missing: run scripts/setup.sh\n");
        return 1;
    }
    printf("compressIntraCU per CTU, I slice, QP 30 (ns)\n%-6s", "rd");
    const uint32_t log2Ctus[] = { 4, 5, 6 };
    for (uint32_t l : log2Ctus)
        printf("%12u", 1u << l);
    printf("\n");
    for (int rd = 0; rd <= 6; rd++)
    {
        printf("%-6d", rd);
        for (uint32_t l : log2Ctus)
        {
            syntaxtest::StreamConfig cfg(128, 128, 1);
            cfg.setCodingTree(l, 3, l < 5 ? l : 5, 1, 1);
            harness::Sequence seq(cfg);
            harness::CodedPicture& coded = seq.add([](Slice& slice) { slice.sliceQp = 30; });
            analysistest::DecisionOptions opt;
            opt.rd = rd;
            analysistest::IntraDecider decider(coded, crop[0], opt);
            if (!coded.created || !decider.ready)
            {
                fprintf(stderr, "allocation failed\n");
                return 1;
            }
            // An inner CTU with neighbours on every side that has them.
            const uint32_t ctu = coded.lab.cols + 1;
            printf("%12.0f", testsupport::timeCall([&] { decider.decide(ctu); }));
        }
        printf("\n");
    }
    return 0;
}
