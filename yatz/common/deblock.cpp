// The portable boundary-strength kernel.
#include "yatz/common/deblock.h"

#include <cstdlib>

void yatz_deblock_strength_c(uint8_t nnz[120], int8_t ref[2][40], int16_t mv[2][40][2], uint8_t bs[2][8][4],
                        int mvy_limit, int bframe)
{
    for (int dir = 0; dir < 2; dir++)
    {
        const int step = dir ? 8 : 1; // towards the neighbour across the edge
        for (int edge = 0; edge < 4; edge++)
            for (int i = 0; i < 4; i++)
            {
                const int q = dir ? 12 + i + 8 * edge : 12 + edge + 8 * i;
                const int p = q - step;
                int strength = 0;
                if (nnz[q] || nnz[p])
                    strength = 2;
                else
                    for (int l = 0; l < 1 + (bframe != 0); l++)
                        if (ref[l][q] != ref[l][p] || abs(mv[l][q][0] - mv[l][p][0]) >= 4 ||
                            abs(mv[l][q][1] - mv[l][p][1]) >= mvy_limit)
                            strength = 1;
                bs[dir][edge][i] = (uint8_t)strength;
            }
    }
}
