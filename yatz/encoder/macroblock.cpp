// Macroblock encoding: the noise-reduction update.
#include "yatz/encoder/macroblock.h"

#include <algorithm>
#include <limits>

const uint32_t yatz_dct4_weight2_tab[16] = {
    800, 320, 800, 320,
    320, 128, 320, 128,
    800, 320, 800, 320,
    320, 128, 320, 128,
};

// By frequency class: A for 0 and 4, B for odd, C for 2 and 6.
#define W8_ROW_A 256, 227, 410, 227, 256, 227, 410, 227
#define W8_ROW_B 227, 201, 363, 201, 227, 201, 363, 201
#define W8_ROW_C 410, 363, 656, 363, 410, 363, 656, 363
const uint32_t yatz_dct8_weight2_tab[64] = {
    W8_ROW_A, W8_ROW_B, W8_ROW_C, W8_ROW_B, W8_ROW_A, W8_ROW_B, W8_ROW_C, W8_ROW_B,
};
#undef W8_ROW_A
#undef W8_ROW_B
#undef W8_ROW_C

void yatz_noise_reduction_update(yatz_encoder* h)
{
    h->nr.offset = h->nr.offset_denoise;
    h->nr.residual_sum = h->nr.residual_sum_buf[0];
    h->nr.count = h->nr.count_buf[0];

    const int categories = h->sps->chroma_format_idc == 3 ? 4 : 3;
    const int64_t strength = h->param.analyse.i_nr;
    const uint64_t offset_max = std::numeric_limits<udctcoef>::max();
    for (int c = 0; c < categories; c++)
    {
        const bool is8x8 = c & 1;
        const int n = is8x8 ? 64 : 16;
        const uint32_t* w = is8x8 ? yatz_dct8_weight2_tab : yatz_dct4_weight2_tab;
        uint32_t* sum = h->nr.residual_sum[c];
        uint32_t& count = h->nr.count[c];

        if (count > (is8x8 ? 0x10000u : 0x40000u))
        {
            for (int i = 0; i < n; i++)
                sum[i] >>= 1;
            count >>= 1;
        }
        for (int i = 0; i < n; i++)
        {
            const uint64_t num = (uint64_t)(strength * (int64_t)count) + (sum[i] >> 1);
            const uint64_t den = (((uint64_t)sum[i] * w[i]) >> 8) + 1;
            h->nr.offset[c][i] = (udctcoef)std::min(num / den, offset_max);
        }
        h->nr.offset[c][0] = 0;
    }
}
