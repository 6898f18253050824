// Times the intra CU decision: ns per CTU decided from its root, by RD
// level and CTU size (4:2:0, smallest CU 8x8, a natural-content crop); and
// the CTU entry in a P picture: ns per CTU by RD level, sequential and with
// pmode, then with pme alone, over 1, 2, 4 and 8 bonded workers.
//
//   zorv_bench_analysis
#include <cstdio>
#include <memory>
#include <vector>

#include "tests/zorv/analysis_driver.h"
#include "tests/zorv/search_inter_coder.h"
#include "tests/zorv/search_testutil.h"
#include "tests/support/benchtime.h"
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
            // The third argument follows the CTU size but stops at 5, giving 4, 5 and 5 for the
            // three columns. This matches HEVC's limit of the largest transform to the CTU size
            // and to 32x32.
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
            // Address cols + 1 is the second CTU of the second row: 9 with 16x16 CTUs (8 per row),
            // but 3 with 64x64 CTUs, where it is the last of the four.
            printf("%12.0f", testsupport::timeCall([&] { decider.decide(ctu); }));
        }
        printf("\n");
    }

    // P picture (32x32 CTUs) after an I picture of the next clip frame.
    std::vector<streamcheck::Picture> pair;
    if (!harness::readCrop("dog_352x288_41f.y4m", 64, 64, 128, 128, { 5, 6 }, pair))
        return 1;
    const int workerCounts[] = { 0, 1, 2, 4, 8 };
    for (const bool pme : { false, true })
    {
        const char* const kind = pme ? "pme" : "pmode";
        printf("\ncompressCTU per CTU, P slice, QP 30 (ns): sequential, then %s with workers\n%-6s%12s", kind, "rd",
               "seq");
        for (int w : workerCounts)
            printf("%8s %-3d", kind, w);
        printf("\n");
        for (int rd = 2; rd <= 6; rd++)
        {
            printf("%-6d", rd);
            // Column -1 is the sequential run with both flags off. Column 0 also has no workers
            // but sets the flag, so the difference between the two is the cost of the mode itself
            // without helpers.
            for (int column = -1; column < 5; column++)
            {
                const int workers = column < 0 ? 0 : workerCounts[column];
                syntaxtest::StreamConfig cfg(128, 128, 1);
                cfg.setCodingTree(5, 3, 5, 1, 2, true);
                cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;
                harness::Sequence seq(cfg);
                analysistest::DecisionOptions opt;
                opt.rd = rd;
                harness::CodedPicture& first = seq.add([](Slice& slice) { slice.sliceQp = 30; });
                analysistest::IntraDecider intra(first, pair[0], opt);
                if (!first.created || !intra.ready)
                    return 1;
                for (uint32_t a = 0; a < first.lab.numCtus; a++)
                    intra.compress(a);
                seq.write();
                harness::CodedPicture& pic = seq.add([&](Slice& slice) {
                    slice.sliceQp = 30;
                    searchtest::lowDelayInterSlice(seq, slice, 1);
                });
                pic.param.me = ZORV_HEX_SEARCH;
                pic.param.subme = 2;
                pic.param.merange = 16;
                pic.param.rect = 1;
                analysistest::IntraDecider dec(pic, pair[1], opt);
                searchtest::InterCoder refs(pic, pair[1]);
                if (!pic.created || !dec.ready || !refs.ready)
                    return 1;
                pic.param.pmode = column >= 0 && !pme;
                pic.param.pme = column >= 0 && pme;
                std::unique_ptr<searchtest::BondedSearch> pool;
                ThreadLocalData* own = dec.analysis().tld;
                if (workers)
                {
                    pool.reset(new searchtest::BondedSearch(workers, pic.param, pic.lab.cfg.scalingList.get()));
                    // One bit is set per worker, so 4 workers give 15 and 8 give 255.
                    pool->provider.ownedWorkers = (1u << workers) - 1;
                    pic.lab.fd.jobProvider = &pool->provider;
                    dec.analysis().tld = pool->tld.get();
                }
                const uint32_t ctu = pic.lab.cols + 1;
                printf("%12.0f", testsupport::timeCall([&] { dec.compress(ctu); }));
                // The pool is declared after dec and is destroyed first, at the end of this
                // iteration. Its thread data and job provider must therefore be detached here, or
                // dec and pic would hold dangling pointers.
                dec.analysis().tld = own;
                pic.lab.fd.jobProvider = nullptr;
            }
            printf("\n");
        }
    }
    return 0;
}
