// The CABAC run-cost tables of the counting coders.
#include "yatz/encoder/rdo.h"

#include "yatz/common/cabac.h"

#include <mutex>

uint16_t yatz_cabac_size_unary[15][128];
uint8_t  yatz_cabac_transition_unary[15][128];
uint16_t yatz_cabac_size_5ones[128];
uint8_t  yatz_cabac_transition_5ones[128];

namespace {

std::once_flag rdo_once;

// Cost of count bins of value 1 from state *s, leaving *s after them.
int ones_run(int count, int* s)
{
    int c = 0;
    for (int i = 0; i < count; i++)
    {
        // The cost table is indexed by state xor bin: ^ 1 prices a 1 here, and the plain index in
        // fill_rdo_tables prices a 0. The cost is read before the state moves on.
        c += yatz_cabac_entropy[*s ^ 1];
        *s = yatz_cabac_transition[*s][1];
    }
    return c;
}

void fill_rdo_tables()
{
    for (int p = 0; p < 15; p++)
        for (int s = 0; s < 128; s++)
        {
            int t = s;
            int c = p >= 2 ? ones_run(p - 1, &t) : 0;
            // Row 3, for example, prices the bins 1, 1, 0; rows 0 and 14 skip this closing 0.
            if (p >= 1 && p <= 13)
            {
                c += yatz_cabac_entropy[t];
                t = yatz_cabac_transition[t][0];
            }
            // The sign bin adds one whole bit, 256 in these units, and leaves the context state as
            // it is.
            yatz_cabac_size_unary[p][s] = (uint16_t)(c + 256);
            yatz_cabac_transition_unary[p][s] = (uint8_t)t;
        }
    for (int s = 0; s < 128; s++)
    {
        int t = s;
        yatz_cabac_size_5ones[s] = (uint16_t)(ones_run(5, &t) + 256);
        yatz_cabac_transition_5ones[s] = (uint8_t)t;
    }
}

} // namespace

void yatz_rdo_init()
{
    std::call_once(rdo_once, fill_rdo_tables);
}
