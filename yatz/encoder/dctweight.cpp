#include "yatz/encoder/dctweight.h"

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
