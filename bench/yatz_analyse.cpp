// Times yatz_macroblock_analyse per macroblock for preset-like setting rows
// (sub-pel level, partitions, search method, references, trellis, psy):
// an I picture and three P pictures of the 96x64 crop of the CIF clip in
// the macroblock lab at QP 26, each decided macroblock encoded and written
// as the slice writer would; only the driver's own time is counted.
//
//   yatz_bench_analyse
#include "tests/yatz/driverlab.h"

#include <algorithm>
#include <cstdio>

namespace {

using yatzlab::kAll;
using yatzlab::kNoSub;
using yatzlab::Setting;

const Setting kRows[] = {
    {"ultrafast-like", 0, 0, false, 0, false, false, false, 1, YATZ_ME_DIA, 26},
    {"veryfast-like", 2, YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8, true, 0, true, true, false, 1, YATZ_ME_HEX, 26},
    {"faster-like", 4, kNoSub, true, 1, true, true, false, 2, YATZ_ME_HEX, 26},
    {"medium-like", 7, kNoSub, true, 1, true, true, true, 3, YATZ_ME_HEX, 26},
    {"slow-like", 8, kNoSub, true, 2, true, true, true, 3, YATZ_ME_UMH, 26},
    {"veryslow-like", 10, kAll, true, 2, true, true, true, 3, YATZ_ME_UMH, 26},
    {"placebo-like", 11, kAll, true, 2, true, true, true, 3, YATZ_ME_TESA, 26},
};

} // namespace

int main()
{
    using namespace yatzlab;
    printf("%-16s %6s %12s %12s\n", "row", "subme", "us/MB I", "us/MB P");
    for (const Setting& s : kRows)
    {
        DriverLab d(settingParam(s), s.refs);
        g_mb_qp = buildQp(s.qp);
        const int mbs = (kDriverLabWidth / 16) * (kDriverLabHeight / 16);
        double intra = 0, inter = 0;
        int pictures = 0;
        for (int round = 0; round < 3; round++)
        {
            if (!d.loadSource(0))
            {
                fprintf(stderr, "clip missing in %s\n", SUITE_CLIPS_DIR);
                return 1;
            }
            d.analyseSeconds = 0;
            d.picture(DriverLab::intraSlice());
            intra += d.analyseSeconds;
            for (int n = 1; n <= 3; n++)
            {
                d.loadSource(2 * n);
                d.analyseSeconds = 0;
                d.picture(DriverLab::pSlice(n, s.refs));
                inter += d.analyseSeconds;
            }
            pictures++;
        }
        printf("%-16s %6d %12.1f %12.1f\n", s.name, s.subme, 1e6 * intra / (pictures * mbs),
               1e6 * inter / (3 * pictures * mbs));
    }
    return 0;
}
