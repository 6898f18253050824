// CABAC context-state layout, its per-slice initialisation and the engine's
// range-subdivision table; the state-transition and bin-cost tables it shares
// with the rate-estimation kernels are in the common layer.
//
// A context state byte is pStateIdx * 2 + valMps (pStateIdx 0..62 for adaptive
// contexts). Costs are in 1/32768 of a bit.
#ifndef ZORV_ENCODER_CONTEXTS_H
#define ZORV_ENCODER_CONTEXTS_H

#include <cstdint>

#include "zorv/common/cabactables.h"

namespace zorv {

// Offsets of each syntax element's contexts inside the 157 state bytes of a
// coder; every syntax writer and rate estimate addresses offset + increment.
enum ContextOffset
{
    CTX_SPLIT_FLAG                = 0,   // 3
    CTX_SKIP_FLAG                 = 3,   // 3
    CTX_MERGE_FLAG_EXT            = 6,   // 1
    CTX_MERGE_IDX_EXT             = 7,   // 1
    CTX_PART_SIZE                 = 8,   // 4
    CTX_PRED_MODE                 = 12,  // 1
    CTX_INTRA_PRED_MODE           = 13,  // 1
    CTX_CHROMA_PRED_MODE          = 14,  // 2 (second byte never coded with)
    CTX_DQP                       = 16,  // 3 (third byte never coded with)
    CTX_INTER_DIR                 = 19,  // 5
    CTX_REF_PIC                   = 24,  // 2
    CTX_MVD                       = 26,  // 2
    CTX_QT_CBF                    = 28,  // 7: luma 2, chroma 5
    CTX_TRANS_SUBDIV_FLAG         = 35,  // 3
    CTX_QT_ROOT_CBF               = 38,  // 1
    CTX_SIG_CG_FLAG               = 39,  // 4: luma 2, chroma 2
    CTX_SIG_FLAG                  = 43,  // 42: luma 27, chroma 15
    CTX_LAST_X                    = 85,  // 18: luma 15, chroma 3
    CTX_LAST_Y                    = 103, // 18: luma 15, chroma 3
    CTX_ONE_FLAG                  = 121, // 24: luma 16, chroma 8
    CTX_ABS_FLAG                  = 145, // 6: luma 4, chroma 2
    CTX_MVP_IDX                   = 151, // 1
    CTX_SAO_MERGE_FLAG            = 152, // 1
    CTX_SAO_TYPE_IDX              = 153, // 1
    CTX_TRANSFORMSKIP_FLAG        = 154, // 2: luma, chroma
    CTX_CU_TRANSQUANT_BYPASS_FLAG = 156, // 1
    NUM_CONTEXTS                  = 157
};

// Chroma ranges start right after the luma contexts of the same element.
enum
{
    NUM_SIG_FLAG_CTX_LUMA = 27,
    NUM_ONE_FLAG_CTX_LUMA = 16,
    NUM_ABS_FLAG_CTX_LUMA = 4,
    NUM_CTX_LAST_FLAG_XY_LUMA = 15
};

// rangeTabLps, [pStateIdx][(range >> 6) & 3].
extern const uint8_t g_lpsTable[64][4];

// State byte of one context initialised with initValue at the given QP
// (clipped to 0..51).
uint8_t sbacInit(int qp, int initValue);

// Fills all NUM_CONTEXTS states for a slice type (B 0, P 1, I 2) and QP, as a
// picture parameter set without cabac_init_present_flag requires.
void initContextStates(uint8_t states[NUM_CONTEXTS], int sliceType, int qp);

} // namespace zorv

#endif
