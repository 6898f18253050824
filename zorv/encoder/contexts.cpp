/*
 * Turns a slice type and QP into the starting state byte of each CABAC context. One table per
 * syntax element holds three rows of init values, and s_contextRanges ties each table to its
 * offset in the state array. initContextStates() walks those ranges, picks the slice type's row
 * and converts each value with sbacInit(). The tables are constant and the result goes to the
 * caller's array, so calls share no mutable state.
 */
#include "zorv/encoder/contexts.h"

namespace zorv {

// rangeTabLps by [pStateIdx][(range >> 6) & 3]; pStateIdx 63 serves only the
// terminating bin.
const uint8_t g_lpsTable[64][4] =
{
    { 128, 176, 208, 240 }, { 128, 167, 197, 227 }, { 128, 158, 187, 216 }, { 123, 150, 178, 205 },
    { 116, 142, 169, 195 }, { 111, 135, 160, 185 }, { 105, 128, 152, 175 }, { 100, 122, 144, 166 },
    {  95, 116, 137, 158 }, {  90, 110, 130, 150 }, {  85, 104, 123, 142 }, {  81,  99, 117, 135 },
    {  77,  94, 111, 128 }, {  73,  89, 105, 122 }, {  69,  85, 100, 116 }, {  66,  80,  95, 110 },
    {  62,  76,  90, 104 }, {  59,  72,  86,  99 }, {  56,  69,  81,  94 }, {  53,  65,  77,  89 },
    {  51,  62,  73,  85 }, {  48,  59,  69,  80 }, {  46,  56,  66,  76 }, {  43,  53,  63,  72 },
    {  41,  50,  59,  69 }, {  39,  48,  56,  65 }, {  37,  45,  54,  62 }, {  35,  43,  51,  59 },
    {  33,  41,  48,  56 }, {  32,  39,  46,  53 }, {  30,  37,  43,  50 }, {  29,  35,  41,  48 },
    {  27,  33,  39,  45 }, {  26,  31,  37,  43 }, {  24,  30,  35,  41 }, {  23,  28,  33,  39 },
    {  22,  27,  32,  37 }, {  21,  26,  30,  35 }, {  20,  24,  29,  33 }, {  19,  23,  27,  31 },
    {  18,  22,  26,  30 }, {  17,  21,  25,  28 }, {  16,  20,  23,  27 }, {  15,  19,  22,  25 },
    {  14,  18,  21,  24 }, {  14,  17,  20,  23 }, {  13,  16,  19,  22 }, {  12,  15,  18,  21 },
    {  12,  14,  17,  20 }, {  11,  14,  16,  19 }, {  11,  13,  15,  18 }, {  10,  12,  15,  17 },
    {  10,  12,  14,  16 }, {   9,  11,  13,  15 }, {   9,  11,  12,  14 }, {   8,  10,  12,  14 },
    {   8,   9,  11,  13 }, {   7,   9,  11,  12 }, {   7,   9,  10,  12 }, {   7,   8,  10,  11 },
    {   6,   8,   9,  11 }, {   6,   7,   9,  10 }, {   6,   7,   8,   9 }, {   2,   2,   2,   2 },
};

namespace {

// initValues per syntax element, rows in slice-type order B, P, I (the
// standard's initType 2, 1, 0 with cabac_init_flag 0). Where an element
// cannot occur in a slice type, and for the bytes kept beyond the standard's
// contexts, the value is 154 (equiprobable at every QP).

const uint8_t INIT_SPLIT_FLAG[3][3] =
{
    { 107, 139, 126 },
    { 107, 139, 126 },
    { 139, 141, 157 },
};

const uint8_t INIT_SKIP_FLAG[3][3] =
{
    { 197, 185, 201 },
    { 197, 185, 201 },
    { 154, 154, 154 },
};

const uint8_t INIT_MERGE_FLAG_EXT[3][1] =
{
    { 154 },
    { 110 },
    { 154 },
};

const uint8_t INIT_MERGE_IDX_EXT[3][1] =
{
    { 137 },
    { 122 },
    { 154 },
};

// A row has four values because the layout reserves states 8..11 for this element in every slice
// type, whether or not the slice codes with all of them.
const uint8_t INIT_PART_SIZE[3][4] =
{
    { 154, 139, 154, 154 },
    { 154, 139, 154, 154 },
    { 184, 154, 154, 154 },
};

const uint8_t INIT_PRED_MODE[3][1] =
{
    { 134 },
    { 149 },
    { 154 },
};

const uint8_t INIT_INTRA_PRED_MODE[3][1] =
{
    { 183 },
    { 154 },
    { 184 },
};

// The second value fills state 15, which is not coded with but still belongs to the layout, so
// dropping it would leave that byte unset.
const uint8_t INIT_CHROMA_PRED_MODE[3][2] =
{
    { 152, 139 },
    { 152, 139 },
    { 63, 139 },
};

const uint8_t INIT_DQP[3][3] =
{
    { 154, 154, 154 },
    { 154, 154, 154 },
    { 154, 154, 154 },
};

const uint8_t INIT_INTER_DIR[3][5] =
{
    { 95, 79, 63, 31, 31 },
    { 95, 79, 63, 31, 31 },
    { 154, 154, 154, 154, 154 },
};

const uint8_t INIT_REF_PIC[3][2] =
{
    { 153, 153 },
    { 153, 153 },
    { 154, 154 },
};

const uint8_t INIT_MVD[3][2] =
{
    { 169, 198 },
    { 140, 198 },
    { 154, 154 },
};

// The two luma contexts come first and the five chroma ones start at index 2, in the order that
// CTX_QT_CBF expects.
const uint8_t INIT_QT_CBF[3][7] =
{
    { 153, 111, 149, 92, 167, 154, 154 },
    { 153, 111, 149, 107, 167, 154, 154 },
    { 111, 141, 94, 138, 182, 154, 154 },
};

const uint8_t INIT_TRANS_SUBDIV_FLAG[3][3] =
{
    { 224, 167, 122 },
    { 124, 138, 94 },
    { 153, 138, 138 },
};

const uint8_t INIT_QT_ROOT_CBF[3][1] =
{
    { 79 },
    { 79 },
    { 154 },
};

const uint8_t INIT_SIG_CG_FLAG[3][4] =
{
    { 121, 140, 61, 154 },
    { 121, 140, 61, 154 },
    { 91, 171, 134, 141 },
};

// Values 0..26 are luma and 27..41 chroma, so the split must stay equal to NUM_SIG_FLAG_CTX_LUMA.
const uint8_t INIT_SIG_FLAG[3][42] =
{
    { 170, 154, 139, 153, 139, 123, 123, 63, 124, 166, 183, 140, 136, 153,
      154, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154, 170,
      153, 138, 138, 122, 121, 122, 121, 167, 151, 183, 140, 151, 183, 140 },
    { 155, 154, 139, 153, 139, 123, 123, 63, 153, 166, 183, 140, 136, 153,
      154, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154, 170,
      153, 123, 123, 107, 121, 107, 121, 167, 151, 183, 140, 151, 183, 140 },
    { 111, 111, 125, 110, 110, 94, 124, 108, 124, 107, 125, 141, 179, 153,
      125, 107, 125, 141, 179, 153, 125, 107, 125, 141, 179, 153, 125, 140,
      139, 182, 182, 152, 136, 152, 136, 153, 136, 139, 111, 136, 139, 111 },
};

// Fifteen luma values are followed by three chroma ones. Changing a value here moves the x and the
// y contexts together.
const uint8_t INIT_LAST[3][18] =
{
    { 125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111,
      79, 108, 123, 93 },
    { 125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95,
      94, 108, 123, 108 },
    { 110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111,
      79, 108, 123, 63 },
};

// Sixteen luma values come first, then eight chroma ones, matching NUM_ONE_FLAG_CTX_LUMA.
const uint8_t INIT_ONE_FLAG[3][24] =
{
    { 154, 196, 167, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121,
      136, 122, 169, 208, 166, 167, 154, 152, 167, 182 },
    { 154, 196, 196, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121,
      136, 137, 169, 194, 166, 167, 154, 167, 137, 182 },
    { 140, 92, 137, 138, 140, 152, 138, 139, 153, 74, 149, 92, 139, 107,
      122, 152, 140, 179, 166, 182, 140, 227, 122, 197 },
};

const uint8_t INIT_ABS_FLAG[3][6] =
{
    { 107, 167, 91, 107, 107, 167 },
    { 107, 167, 91, 122, 107, 167 },
    { 138, 153, 136, 167, 152, 152 },
};

const uint8_t INIT_MVP_IDX[3][1] =
{
    { 168 },
    { 168 },
    { 154 },
};

const uint8_t INIT_SAO_MERGE_FLAG[3][1] =
{
    { 153 },
    { 153 },
    { 153 },
};

const uint8_t INIT_SAO_TYPE_IDX[3][1] =
{
    { 160 },
    { 185 },
    { 200 },
};

const uint8_t INIT_TRANSFORMSKIP_FLAG[3][2] =
{
    { 139, 139 },
    { 139, 139 },
    { 139, 139 },
};

const uint8_t INIT_CU_TRANSQUANT_BYPASS_FLAG[3][1] =
{
    { 154 },
    { 154 },
    { 154 },
};

// Links a run of state bytes to its init table. The table is flattened to a byte pointer so that
// elements with different row widths fit in one array.
struct ContextRange
{
    int offset;
    int count;
    const uint8_t* rows; // 3 rows of count bytes
};

// The count is taken from the table's row width, so it has to agree with the gap between offsets
// in ContextOffset: SIG_FLAG starts at 43 and has 42 values, and LAST_X starts at 85. A wider row
// without moved offsets would spill into the next element's states, or past the array for the last
// one.
#define ZORV_RANGE(ctx, table) { CTX_##ctx, (int)(sizeof(table[0]) / sizeof(table[0][0])), &table[0][0] }

// Every context byte is covered exactly once, in layout order; last_x and
// last_y share one table.
const ContextRange s_contextRanges[] =
{
    ZORV_RANGE(SPLIT_FLAG, INIT_SPLIT_FLAG),
    ZORV_RANGE(SKIP_FLAG, INIT_SKIP_FLAG),
    ZORV_RANGE(MERGE_FLAG_EXT, INIT_MERGE_FLAG_EXT),
    ZORV_RANGE(MERGE_IDX_EXT, INIT_MERGE_IDX_EXT),
    ZORV_RANGE(PART_SIZE, INIT_PART_SIZE),
    ZORV_RANGE(PRED_MODE, INIT_PRED_MODE),
    ZORV_RANGE(INTRA_PRED_MODE, INIT_INTRA_PRED_MODE),
    ZORV_RANGE(CHROMA_PRED_MODE, INIT_CHROMA_PRED_MODE),
    ZORV_RANGE(DQP, INIT_DQP),
    ZORV_RANGE(INTER_DIR, INIT_INTER_DIR),
    ZORV_RANGE(REF_PIC, INIT_REF_PIC),
    ZORV_RANGE(MVD, INIT_MVD),
    ZORV_RANGE(QT_CBF, INIT_QT_CBF),
    ZORV_RANGE(TRANS_SUBDIV_FLAG, INIT_TRANS_SUBDIV_FLAG),
    ZORV_RANGE(QT_ROOT_CBF, INIT_QT_ROOT_CBF),
    ZORV_RANGE(SIG_CG_FLAG, INIT_SIG_CG_FLAG),
    ZORV_RANGE(SIG_FLAG, INIT_SIG_FLAG),
    ZORV_RANGE(LAST_X, INIT_LAST),
    ZORV_RANGE(LAST_Y, INIT_LAST),
    ZORV_RANGE(ONE_FLAG, INIT_ONE_FLAG),
    ZORV_RANGE(ABS_FLAG, INIT_ABS_FLAG),
    ZORV_RANGE(MVP_IDX, INIT_MVP_IDX),
    ZORV_RANGE(SAO_MERGE_FLAG, INIT_SAO_MERGE_FLAG),
    ZORV_RANGE(SAO_TYPE_IDX, INIT_SAO_TYPE_IDX),
    ZORV_RANGE(TRANSFORMSKIP_FLAG, INIT_TRANSFORMSKIP_FLAG),
    ZORV_RANGE(CU_TRANSQUANT_BYPASS_FLAG, INIT_CU_TRANSQUANT_BYPASS_FLAG),
};

#undef ZORV_RANGE

} // namespace

// The high four bits of initValue give a slope over QP and the low four an offset. For 197 at QP
// 30 the slope is 15 and the offset 24, so pre is 28 + 24 = 52, below 64: the most probable symbol
// is 0 and pStateIdx is 63 - 52 = 11, stored as 22. For 154 the slope is 0 and pre is 64 at each
// QP, stored as 1.
uint8_t sbacInit(int qp, int initValue)
{
    qp = qp < 0 ? 0 : qp > 51 ? 51 : qp;

    int slope = (initValue >> 4) * 5 - 45;
    int offset = ((initValue & 15) << 3) - 16;
    int pre = ((slope * qp) >> 4) + offset;
    // Limiting pre to 1..126 keeps pStateIdx within 0..62 on both sides of 64, so an adaptive
    // context cannot start in state 63.
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;

    return pre >= 64 ? (uint8_t)(((pre - 64) << 1) + 1) : (uint8_t)((63 - pre) << 1);
}

// sliceType is used as a row index without a check and must be 0..2, while qp may lie outside
// 0..51 because sbacInit() clips it.
void initContextStates(uint8_t states[NUM_CONTEXTS], int sliceType, int qp)
{
    for (const ContextRange& r : s_contextRanges)
    {
        // For the skip flag in a P slice this is rows + 1 * 3, and the three converted values land
        // in states 3..5.
        const uint8_t* row = r.rows + sliceType * r.count;
        for (int i = 0; i < r.count; i++)
            states[r.offset + i] = sbacInit(qp, row[i]);
    }
}

} // namespace zorv
