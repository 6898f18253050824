// Times the motion search per block: every method at sub-pel levels 0, 2,
// 5, 7 and 9 (the refinement of the level included) on a 16x16, an 8x8
// and a 4x4 block of smoothed noise shifted by a quarter-sample vector, and
// the sub-sample refinement alone.
//
//   yatz_bench_search
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/analyse/search.h"
#include "yatz/encoder/analyse/subpel.h"

#include "tests/yatz/support/shiftedref.h"
#include "tests/support/benchtime.h"

#include <cstdio>

int main()
{
    yatzlab::ShiftedReference ref;
    yatz_encoder& h = *ref.h;
    auto block = [&](int part) { return ref.block(part, 23, -13); };

    static const char* const methods[5] = {"dia", "hex", "umh", "esa", "tesa"};
    static const char* const parts[7] = {"16x16", "16x8", "8x16", "8x8", "8x4", "4x8", "4x4"};
    printf("%-6s %-6s %6s %12s\n", "method", "block", "subme", "ns/search");
    for (int method = 0; method < 5; method++)
        for (int part : {YATZ_PIXEL_16x16, YATZ_PIXEL_8x8, YATZ_PIXEL_4x4})
            for (int subme : {0, 2, 5, 7, 9})
            {
                ref.settings(method, subme, 16);
                const yatz_me_block start = block(part);
                int16_t mvc[2][2] = {{16, -8}, {0, 4}};
                const double ns = testsupport::timeCall([&] {
                    yatz_me_block m = start;
                    yatz_me_search_ref(&h, &m, mvc, 2, nullptr);
                });
                printf("%-6s %-6s %6d %12.0f\n", methods[method], parts[part], subme, ns);
            }
    printf("\n%-6s %-6s %12s\n", "refine", "block", "ns/refine");
    for (int part = 0; part < 7; part++)
    {
        ref.settings(YATZ_ME_HEX, 9, 16);
        yatz_me_block start = block(part);
        start.mv[0] = 24, start.mv[1] = -12;
        start.cost = 1 << 20;
        const double ns = testsupport::timeCall([&] {
            yatz_me_block m = start;
            yatz_refine_subpel(&h, &m, 4, 10, nullptr, 0);
        });
        printf("%-6s %-6s %12.0f\n", "9", parts[part], ns);
    }
    return 0;
}
