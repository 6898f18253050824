// Times the CAVLC residual coder on one dense 4x4 block, and the CAVLC
// macroblock writer and its counting form on I_4x4 and I_16x16 macroblocks
// of random levels, per block and per macroblock.
//
//   yatz_bench_cavlc
#include "yatz/common/common.h"
#include "yatz/common/vlc.h"
#include "yatz/encoder/analyse/cavlc_size.h"
#include "yatz/encoder/cavlc.h"

#include "bench/yatz_mbsetup.h"
#include "tests/support/benchtime.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

int main()
{
    static yatz_encoder h;
    yatzbench::setUpEncoder(h);
    std::vector<uint8_t> buffer(1 << 16);

    std::mt19937 rng(5);
    auto level = [&] { return yatzbench::level(rng); };
    yatzbench::randomMacroblock(h, rng);
    h.mb.i_qp = h.mb.i_last_qp = 26;

    dctcoef dense[16];
    for (dctcoef& c : dense)
        c = level() | 1;
    double ns = testsupport::timeCall([&] {
        bs_start(&h.out_bs, buffer.data(), (int)buffer.size());
        yatz_cavlc_block_residual_internal(&h, DCT_LUMA_4x4, dense, 1);
    });
    printf("cavlc residual 4x4, 16 levels      %8.1f Mblocks/s\n", 1e3 / ns);

    for (int type : {YATZ_I_4x4, YATZ_I_16x16})
    {
        h.mb.i_type = type;
        ns = testsupport::timeCall([&] {
            bs_start(&h.out_bs, buffer.data(), (int)buffer.size());
            yatz_macroblock_write_cavlc(&h);
        });
        printf("cavlc write %-8s                %8.2f Mmacroblocks/s\n", type == YATZ_I_4x4 ? "I_4x4" : "I_16x16",
               1e3 / ns);
        ns = testsupport::timeCall([&] { yatz_macroblock_size_cavlc(&h); });
        printf("cavlc size  %-8s                %8.2f Mmacroblocks/s\n", type == YATZ_I_4x4 ? "I_4x4" : "I_16x16",
               1e3 / ns);
    }
    return 0;
}
