// Times the inter search of one candidate: ns per predInterSearch of a 16x16
// CU for every partition and integer search method, and the speed-up of
// searching four references per list on 1 to 8 bonded workers over the
// serial search.
//
//   zorv_bench_search
#include "tests/zorv/search_testutil.h"
#include "tests/support/benchtime.h"

#include <cstdio>

using namespace zorv;
using searchtest::BondedSearch;
using searchtest::InterSearchPicture;

// The baseline is timed first, while the parallel pass has not yet set pme, tld or jobProvider, so
// every speed-up divides the same serial time.
int main()
{
    // Indexed by the PART_ value itself, so the order must follow those constants and NxN keeps
    // its slot although partModes does not time it.
    static const char* const partNames[] = { "2Nx2N", "2NxN", "Nx2N", "NxN", "2NxnU", "2NxnD", "nLx2N", "nRx2N" };
    // Indexed by the ME_ value in the same way; sea keeps its slot although it is not timed.
    static const char* const methodNames[] = { "dia", "hex", "umh", "star", "sea", "full" };
    const int partModes[] = { PART_2Nx2N, PART_2NxN, PART_Nx2N, PART_2NxnU, PART_2NxnD, PART_nLx2N, PART_nRx2N };
    const int methods[] = { ME_DIA, ME_HEX, ME_UMH, ME_STAR, ME_FULL };
    uint32_t masks[2] = { 0, 0 };

    printf("predInterSearch, 16x16 CU, P slice, one reference, subme 2 (ns per call)\n%-8s", "");
    for (int m : methods)
        printf("%10s", methodNames[m]);
    printf("\n");
    for (int part : partModes)
    {
        printf("%-8s", partNames[part]);
        for (int m : methods)
        {
            // Each cell gets a new picture, so no search starts from state that another method or
            // partition left behind.
            InterSearchPicture f;
            f.pic.param.me = m;
            f.pic.param.subme = 2;
            f.setShiftedSource(4, 0, part);
            printf("%10.0f", testsupport::timeCall([&] { f.search.predInterSearch(f.mode, f.geom, false, masks); }));
        }
        printf("\n");
    }

    printf("\nParallel motion estimation, 32x32 CU 2Nx2N, B slice, 4 references per list, star, subme 3\n");
    InterSearchPicture f(4, B_SLICE);
    f.pic.param.me = ME_STAR;
    f.pic.param.subme = 3;
    f.pic.param.merange = 57;
    f.setShiftedSource(5, 0, PART_2Nx2N);
    double serial = testsupport::timeCall([&] { f.search.predInterSearch(f.mode, f.geom, false, masks); });
    printf("serial      %10.0f ns\n", serial);
    for (int workers = 1; workers <= 8; workers++)
    {
        f.pic.param.pme = 1;
        BondedSearch bonded(workers, f.pic.param);
        // Both pointers lead into this pass's bonded, which dies at the end of the pass, so they
        // are set again before each timed search.
        f.search.tld = bonded.tld.get();
        f.pic.data.jobProvider = &bonded.provider;
        double t = testsupport::timeCall([&] { f.search.predInterSearch(f.mode, f.geom, false, masks); });
        // A serial time of 8000 ns against 4000 ns prints 2.00. The blank in place of the plural s
        // keeps the columns aligned.
        printf("%d worker%s  %10.0f ns  speed-up %.2f\n", workers, workers > 1 ? "s" : " ", t, serial / t);
        f.pic.param.pme = 0;
    }
    return 0;
}
