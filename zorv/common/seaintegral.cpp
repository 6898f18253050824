// Box-sum planes (integral images) of a reconstructed picture for the
// successive-elimination motion search, built one plane row at a time.
#include "zorv/common/primitives.h"

namespace zorv {

namespace {

// Running vertical total of the N-pixel row sums starting at each column; the
// last N entries of the row are not written. The row above must be built (or
// zero for the first row).
template<int N>
void integral_inith_c(uint32_t* sum, const pixel* pix, int stride)
{
    uint32_t v = 0;
    for (int i = 0; i < N; i++)
        v += pix[i];
    for (int16_t x = 0; x < stride - N; x++)
    {
        sum[x] = v + sum[x - stride];
        v += pix[x + N] - pix[x];
    }
}

// Turns a running total into the N x N box sum of the N rows that follow, once
// the row N below is built. Unsigned wrap-around keeps box sums exact.
template<int N>
void integral_initv_c(uint32_t* sum, int stride)
{
    for (int x = 0; x < stride; x++)
        sum[x] = sum[x + N * stride] - sum[x];
}

} // anonymous namespace

void setupSeaIntegralPrimitives_c(EncoderPrimitives& p)
{
    p.integral_initv[0] = integral_initv_c<4>;
    p.integral_initv[1] = integral_initv_c<8>;
    p.integral_initv[2] = integral_initv_c<12>;
    p.integral_initv[3] = integral_initv_c<16>;
    p.integral_initv[4] = integral_initv_c<24>;
    p.integral_initv[5] = integral_initv_c<32>;
    p.integral_inith[0] = integral_inith_c<4>;
    p.integral_inith[1] = integral_inith_c<8>;
    p.integral_inith[2] = integral_inith_c<12>;
    p.integral_inith[3] = integral_inith_c<16>;
    p.integral_inith[4] = integral_inith_c<24>;
    p.integral_inith[5] = integral_inith_c<32>;
}

} // namespace zorv
