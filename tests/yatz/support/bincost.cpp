/*
 * Measures how many bits a CABAC coding run would take, in 1/256 bit, without writing them. The
 * linker sends the encoder's bin functions to the wrappers here, which add up costs for the one
 * context being counted and pass every other context on to the real functions. Target and total
 * are shared globals, so only one BinCost may exist at a time.
 */
#include "tests/yatz/support/bincost.h"

#include <cassert>

namespace {

yatz_cabac* g_target = nullptr;
int64_t g_total = 0;

// Bits of the k-th order Exp-Golomb code of v.
int exp_golomb_bits(int k, int v)
{
    int bits = 0;
    // For k = 0, v = 4 the loop runs twice and leaves v = 1, k = 2: two prefix bits, a stop bit
    // and two suffix bits make 5.
    while (v >= (1 << k))
    {
        bits++;
        v -= 1 << k;
        k++;
    }
    return bits + 1 + k;
}

} // namespace

extern "C" {
YATZ_REGARGS void __real__Z30yatz_cabac_encode_decision_asmP10yatz_cabacii(yatz_cabac* cb, int ctx, int b);
YATZ_REGARGS void __real__Z28yatz_cabac_encode_bypass_asmP10yatz_cabaci(yatz_cabac* cb, int mask);
YATZ_REGARGS void __real__Z30yatz_cabac_encode_terminal_asmP10yatz_cabac(yatz_cabac* cb);
void __real__Z27yatz_cabac_encode_ue_bypassP10yatz_cabacii(yatz_cabac* cb, int k, int v);

YATZ_REGARGS void __wrap__Z30yatz_cabac_encode_decision_asmP10yatz_cabacii(yatz_cabac* cb, int ctx, int b)
{
    if (cb != g_target)
        return __real__Z30yatz_cabac_encode_decision_asmP10yatz_cabacii(cb, ctx, b);
    const int s = cb->state[ctx];
    g_total += yatz_cabac_entropy[s ^ b];
    // The state still advances, so that later bins in this context are priced as in real coding.
    cb->state[ctx] = yatz_cabac_transition[s][b];
}

YATZ_REGARGS void __wrap__Z28yatz_cabac_encode_bypass_asmP10yatz_cabaci(yatz_cabac* cb, int mask)
{
    if (cb != g_target)
        return __real__Z28yatz_cabac_encode_bypass_asmP10yatz_cabaci(cb, mask);
    g_total += 256;
}

YATZ_REGARGS void __wrap__Z30yatz_cabac_encode_terminal_asmP10yatz_cabac(yatz_cabac* cb)
{
    if (cb != g_target)
        return __real__Z30yatz_cabac_encode_terminal_asmP10yatz_cabac(cb);
    g_total += 7;
}

void __wrap__Z27yatz_cabac_encode_ue_bypassP10yatz_cabacii(yatz_cabac* cb, int k, int v)
{
    if (cb != g_target)
        return __real__Z27yatz_cabac_encode_ue_bypassP10yatz_cabacii(cb, k, v);
    g_total += 256 * exp_golomb_bits(k, v);
}
}

namespace yatzlab {

BinCost::BinCost(yatz_cabac* cb)
{
    assert(!g_target);
    g_target = cb;
    // Each counter starts from zero; the destructor only releases the target.
    g_total = 0;
}

BinCost::~BinCost()
{
    g_target = nullptr;
}

int64_t BinCost::total() const
{
    return g_total;
}

} // namespace yatzlab
