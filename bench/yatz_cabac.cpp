// Times the CABAC bin coders in millions of bins per second: regular bins
// in 32 contexts with a leaning bin, bypass bins, and Exp-Golomb suffixes
// (k = 0 and 3) counted by their bins.
//
//   yatz_bench_cabac
#include "yatz/common/cabac.h"

#include "tests/support/benchtime.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// Draws all contexts, bins and suffixes before timing, so the random generator costs nothing in
// the figures. Three runs then share one coder and one output buffer, each beginning with start
// and ending with a flush, both inside the measured time.
int main()
{
    const int bins = 1 << 16;
    std::mt19937 rng(11);
    std::vector<uint8_t> ctx(bins), bin(bins), suffix_k(bins / 8);
    std::vector<int> suffix(bins / 8);
    long suffix_bins = 0;
    for (int i = 0; i < bins; i++)
    {
        ctx[i] = (uint8_t)(rng() % 32);
        // The bin equals the parity of its context index about seven times in eight.
        bin[i] = rng() % 8 ? ctx[i] & 1 : !(ctx[i] & 1);
    }
    for (int i = 0; i < bins / 8; i++)
    {
        suffix_k[i] = rng() % 2 ? 3 : 0;
        suffix[i] = (int)(rng() % 300);
        // An order-k code of v has 2n - k + 1 bins, where n is the floor of log2(v + 2^k). For v =
        // 5, k = 0 gives n = 2 and 5 bins, k = 3 gives n = 3 and 4 bins. The sum is at least 1, as
        // __builtin_clz needs.
        unsigned w = (unsigned)suffix[i] + (1u << suffix_k[i]);
        int n = 31 - __builtin_clz(w);
        suffix_bins += 2 * n - suffix_k[i] + 1;
    }
    std::vector<uint8_t> out(bins * 2 + 64);
    yatz_cabac_init();
    yatz_cabac cb;

    // Resets contexts and output position, so every repetition codes the same bins from the same
    // state and the output does not grow from call to call.
    auto start = [&] {
        memcpy(cb.state, yatz_cabac_contexts[1][26], YATZ_CABAC_CONTEXTS);
        yatz_cabac_encode_init(&cb, out.data() + 1, out.data() + out.size());
    };
    double regular = testsupport::timeCall([&] {
        start();
        for (int i = 0; i < bins; i++)
            yatz_cabac_encode_decision_asm(&cb, ctx[i], bin[i]);
        yatz_cabac_encode_flush(&cb);
    });
    double bypass = testsupport::timeCall([&] {
        start();
        for (int i = 0; i < bins; i++)
            yatz_cabac_encode_bypass_asm(&cb, -(int)(bin[i] & 1));
        yatz_cabac_encode_flush(&cb);
    });
    double ue = testsupport::timeCall([&] {
        start();
        for (int i = 0; i < bins / 8; i++)
            yatz_cabac_encode_ue_bypass(&cb, suffix_k[i], suffix[i]);
        yatz_cabac_encode_flush(&cb);
    });
    // Bins per nanosecond times 1000 are millions per second: 65536 bins in 131072 ns give 500.
    printf("cabac regular  %8.1f Mbins/s\n", bins / regular * 1e3);
    printf("cabac bypass   %8.1f Mbins/s\n", bins / bypass * 1e3);
    printf("cabac suffixes %8.1f Mbins/s\n", suffix_bins / ue * 1e3);
    return 0;
}
