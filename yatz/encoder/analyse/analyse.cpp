#include "yatz/encoder/analyse/analyse.h"

const uint8_t yatz_mb_type_b_table[3][3] = {
    {YATZ_B_L0_L0, YATZ_B_L0_L1, YATZ_B_L0_BI},
    {YATZ_B_L1_L0, YATZ_B_L1_L1, YATZ_B_L1_BI},
    {YATZ_B_BI_L0, YATZ_B_BI_L1, YATZ_B_BI_BI},
};
