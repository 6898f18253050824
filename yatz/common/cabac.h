// The binary arithmetic coder of CABAC slices: the coder record, the bin
// coders, the flush that ends a slice's arithmetic code, and the tables that
// price and adapt context states without coding.
#ifndef YATZ_COMMON_CABAC_H
#define YATZ_COMMON_CABAC_H

#include "yatz/common/quant.h"

#include <cstdint>

struct yatz_encoder;

// A context state byte is 2 m + valMPS with m = 63 - pStateIdx: 63 is the
// equiprobable state, 0 the non-adapting one of the terminating context.
// Initialised contexts and their transitions keep m in 1..63.
struct yatz_cabac
{
    int32_t  low;         // 10-bit register in bits 0..9, queued bits above
    int32_t  range;       // 256..510 between operations
    int32_t  queue;       // queued bits - 8, -8..-1 between operations
    int32_t  outstanding; // 0xFF bytes held back for a later carry
    uint8_t* start;
    uint8_t* cur;
    uint8_t* end;         // for the slice writer; the coders never read it
    // 1/256 bits, kept by the counting writers only; aligned so that it and
    // the states copy in 16-byte units.
    alignas(16) int32_t bit_cost;
    uint8_t  state[1024]; // by ctxIdx
};

// Contexts a slice loads: all of them for 4:4:4, else ctxIdx 0..459.
#define YATZ_CABAC_CONTEXTS_444 1024
#define YATZ_CABAC_CONTEXTS     460

// [m][(range >> 6) & 3]: rangeTabLPS of pStateIdx 63 - m; row 0 is all 2.
extern const uint8_t yatz_cabac_range_lps[64][4];
// [state][bin]: the state after coding bin; [0][b] = 0.
extern const uint8_t yatz_cabac_transition[128][2];
// [range >> 3] for range 1..511: shifts that bring range to 256 or more.
extern const uint8_t yatz_cabac_renorm_shift[64];
// [state XOR bin]: the cost of coding bin in state, 1/256 bits.
extern const uint16_t yatz_cabac_entropy[128];
// (m, n) initialisation values by ctxIdx: the I set, and the P/B sets by
// cabac_init_idc. ctxIdx 276 (terminating) is (0, 0) everywhere, as are
// 11..59 of the I set.
extern const int8_t yatz_cabac_context_init_I[1024][2];
extern const int8_t yatz_cabac_context_init_PB[3][1024][2];
// Initial state bytes [k][qp][ctxIdx]: k = 0 for I slices, 1 +
// cabac_init_idc for P and B; one QP row per coded QP of the build.
extern uint8_t yatz_cabac_contexts[4][YATZ_QP_COUNT][1024];

// Fills yatz_cabac_contexts, all 1024 contexts of every row, once per
// process: later and concurrent calls return once the table is complete.
void yatz_cabac_init();
// The slice's initial states, 1024 of them when the SPS is 4:4:4 and 460
// otherwise; slice_type YATZ_SLICE_TYPE_*, qp 0..51.
void yatz_cabac_context_init(yatz_encoder* h, yatz_cabac* cb, int slice_type, int qp, int cabac_init_idc);

// A new arithmetic code at start (states untouched). The byte before start
// must be addressable: the first byte out adds the always-zero first bit of
// the code to it.
void yatz_cabac_encode_init(yatz_cabac* cb, uint8_t* start, uint8_t* end);
// A new arithmetic code at cur, after PCM samples; states survive.
void yatz_cabac_encode_init_core(yatz_cabac* cb);
// One regular bin (0 or 1) in context ctx, adapting the context.
YATZ_REGARGS void yatz_cabac_encode_decision_asm(yatz_cabac* cb, int ctx, int b);
// One bypass bin given as a mask: 0, or -1 for a 1 bin.
YATZ_REGARGS void yatz_cabac_encode_bypass_asm(yatz_cabac* cb, int mask);
// A terminating bin 0; the terminating 1 is the flush's.
YATZ_REGARGS void yatz_cabac_encode_terminal_asm(yatz_cabac* cb);
// The k-th order Exp-Golomb suffix of value in bypass bins, 8 at a time;
// value + 2^k below 2^(k + 16) and at most 32 bins.
void yatz_cabac_encode_ue_bypass(yatz_cabac* cb, int k, int value);
// The terminating bin 1, the end of the code, the rbsp stop bit and zero
// bits to the byte boundary; cur ends just past the last byte.
void yatz_cabac_encode_flush(yatz_cabac* cb);

#endif
