// CABAC costs of whole truncated-unary runs in one context, for the
// counting coders of coefficient levels and motion-vector differences.
#ifndef YATZ_ENCODER_RDO_H
#define YATZ_ENCODER_RDO_H

#include <cstdint>

// [p][state], 1/256 bits, sign bin included: row 0 the sign alone, rows
// 1..13 p - 1 bins of 1 and a 0, row 14 13 bins of 1; and the state the
// run ends in.
extern uint16_t yatz_cabac_size_unary[15][128];
extern uint8_t  yatz_cabac_transition_unary[15][128];
// Five bins of 1 plus the sign, and the state after them.
extern uint16_t yatz_cabac_size_5ones[128];
extern uint8_t  yatz_cabac_transition_5ones[128];

// Fills the four tables from the CABAC cost and transition tables, once per
// process: later and concurrent calls return once they are complete.
void yatz_rdo_init();

#endif
