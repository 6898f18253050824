// The remaining-level bit count of one coefficient group, installed with the
// SSE4.1 set: scalar integer code, the escape length of a quotient q >= 3 from
// one bit scan (floor(log2(q - 2))) instead of a loop over the prefix. The
// Rice parameter rises by one (up to 4) after every level above 3 << k;
// entries below their base level cost nothing.
#include "zorv/common/x86/coeffscan.h"

namespace zorv {

uint32_t zorv_costCoeffRemain_sse4(const uint16_t* absCoeff, int numNonZero, int idx)
{
    uint32_t k = 0, sum = 0;
    uint32_t base = 3;
    do
    {
        if (idx >= 8)
            base = 1;
        const uint32_t v = absCoeff[idx];
        if (v >= base)
        {
            const uint32_t q = (v - base) >> k;
            sum += q < 3 ? q + 1 + k : 4 + k + 2 * (31u - (uint32_t)__builtin_clz(q - 2));
            k += v > (3u << k) ? 1 - (k >> 2) : 0;
        }
        base = 2;
    } while (++idx < numNonZero);
    return sum;
}

} // namespace zorv
