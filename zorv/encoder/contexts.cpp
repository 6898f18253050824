#include "contexts.h"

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

const uint8_t g_nextState[256] =
{
    2, 1, 0, 3, 4, 0, 1, 5, 6, 2, 3, 7, 8, 4, 5, 9,
    10, 4, 5, 11, 12, 8, 9, 13, 14, 8, 9, 15, 16, 10, 11, 17,
    18, 12, 13, 19, 20, 14, 15, 21, 22, 16, 17, 23, 24, 18, 19, 25,
    26, 18, 19, 27, 28, 22, 23, 29, 30, 22, 23, 31, 32, 24, 25, 33,
    34, 26, 27, 35, 36, 26, 27, 37, 38, 30, 31, 39, 40, 30, 31, 41,
    42, 32, 33, 43, 44, 32, 33, 45, 46, 36, 37, 47, 48, 36, 37, 49,
    50, 38, 39, 51, 52, 38, 39, 53, 54, 42, 43, 55, 56, 42, 43, 57,
    58, 44, 45, 59, 60, 44, 45, 61, 62, 46, 47, 63, 64, 48, 49, 65,
    66, 48, 49, 67, 68, 50, 51, 69, 70, 52, 53, 71, 72, 52, 53, 73,
    74, 54, 55, 75, 76, 54, 55, 77, 78, 56, 57, 79, 80, 58, 59, 81,
    82, 58, 59, 83, 84, 60, 61, 85, 86, 60, 61, 87, 88, 60, 61, 89,
    90, 62, 63, 91, 92, 64, 65, 93, 94, 64, 65, 95, 96, 66, 67, 97,
    98, 66, 67, 99, 100, 66, 67, 101, 102, 68, 69, 103, 104, 68, 69, 105,
    106, 70, 71, 107, 108, 70, 71, 109, 110, 70, 71, 111, 112, 72, 73, 113,
    114, 72, 73, 115, 116, 72, 73, 117, 118, 74, 75, 119, 120, 74, 75, 121,
    122, 74, 75, 123, 124, 76, 77, 125, 124, 76, 77, 125, 126, 126, 127, 127,
};

const uint32_t g_entropyBits[128] =
{
    31523, 34297, 29856, 36028, 28388, 37716, 26612, 39963,
    24752, 42538, 23196, 44891, 21645, 47445, 20310, 49833,
    19079, 52215, 17878, 54723, 16708, 57371, 15752, 59703,
    14816, 62157, 13923, 64670, 13127, 67072, 12368, 69525,
    11597, 72194, 10963, 74547, 10350, 76973, 9732, 79583,
    9253, 81736, 8692, 84420, 8254, 86651, 7757, 89344,
    7321, 91870, 6936, 94231, 6565, 96648, 6209, 99111,
    5855, 101712, 5593, 103751, 5244, 106627, 5006, 108707,
    4689, 111640, 4454, 113959, 4200, 116603, 3967, 119182,
    3802, 121114, 3609, 123476, 3407, 126106, 3216, 128736,
    3073, 130808, 2911, 133297, 2742, 136034, 2581, 138822,
    2440, 141405, 2356, 143016, 2216, 145842, 2077, 148855,
    1993, 150758, 1891, 153187, 1808, 155279, 1696, 158246,
    1650, 159523, 1512, 163576, 1466, 165045, 1374, 168023,
    1292, 170923, 1217, 173684, 1191, 174686, 1135, 176943,
    1055, 180397, 999, 182925, 954, 185123, 268, 245691,
};

const uint32_t zorv_entropyStateBits[128] =
{
    0x02007b23, 0x000085f9, 0x040074a0, 0x00008cbc, 0x06006ee4, 0x02009354, 0x080067f4, 0x04009c1b,
    0x0a0060b0, 0x0400a62a, 0x0c005a9c, 0x0800af5b, 0x0e00548d, 0x0800b955, 0x10004f56, 0x0a00c2a9,
    0x12004a87, 0x0c00cbf7, 0x140045d6, 0x0e00d5c3, 0x16004144, 0x1000e01b, 0x18003d88, 0x1200e937,
    0x1a0039e0, 0x1200f2cd, 0x1c003663, 0x1600fc9e, 0x1e003347, 0x16010600, 0x20003050, 0x18010f95,
    0x22002d4d, 0x1a011a02, 0x24002ad3, 0x1a012333, 0x2600286e, 0x1e012cad, 0x28002604, 0x1e0136df,
    0x2a002425, 0x20013f48, 0x2c0021f4, 0x200149c4, 0x2e00203e, 0x2401527b, 0x30001e4d, 0x24015d00,
    0x32001c99, 0x260166de, 0x34001b18, 0x26017017, 0x360019a5, 0x2a017988, 0x38001841, 0x2a018327,
    0x3a0016df, 0x2c018d50, 0x3c0015d9, 0x2c019547, 0x3e00147c, 0x2e01a083, 0x4000138e, 0x3001a8a3,
    0x42001251, 0x3001b418, 0x44001166, 0x3201bd27, 0x46001068, 0x3401c77b, 0x48000f7f, 0x3401d18e,
    0x4a000eda, 0x3601d91a, 0x4c000e19, 0x3601e254, 0x4e000d4f, 0x3801ec9a, 0x50000c90, 0x3a01f6e0,
    0x52000c01, 0x3a01fef8, 0x54000b5f, 0x3c0208b1, 0x56000ab6, 0x3c021362, 0x58000a15, 0x3c021e46,
    0x5a000988, 0x3e02285d, 0x5c000934, 0x40022ea8, 0x5e0008a8, 0x400239b2, 0x6000081d, 0x42024577,
    0x620007c9, 0x42024ce6, 0x64000763, 0x42025663, 0x66000710, 0x44025e8f, 0x680006a0, 0x44026a26,
    0x6a000672, 0x46026f23, 0x6c0005e8, 0x46027ef8, 0x6e0005ba, 0x460284b5, 0x7000055e, 0x48029057,
    0x7200050c, 0x48029bab, 0x740004c1, 0x4802a674, 0x760004a7, 0x4a02aa5e, 0x7800046f, 0x4a02b32f,
    0x7a00041f, 0x4a02c0ad, 0x7c0003e7, 0x4c02ca8d, 0x7c0003ba, 0x4c02d323, 0x7e00010c, 0x7e03bfbb,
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

const uint8_t INIT_LAST[3][18] =
{
    { 125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111,
      79, 108, 123, 93 },
    { 125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95,
      94, 108, 123, 108 },
    { 110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111,
      79, 108, 123, 63 },
};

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

struct ContextRange
{
    int offset;
    int count;
    const uint8_t* rows; // 3 rows of count bytes
};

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

uint8_t sbacInit(int qp, int initValue)
{
    qp = qp < 0 ? 0 : qp > 51 ? 51 : qp;

    int slope = (initValue >> 4) * 5 - 45;
    int offset = ((initValue & 15) << 3) - 16;
    int pre = ((slope * qp) >> 4) + offset;
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;

    return pre >= 64 ? (uint8_t)(((pre - 64) << 1) + 1) : (uint8_t)((63 - pre) << 1);
}

void initContextStates(uint8_t states[NUM_CONTEXTS], int sliceType, int qp)
{
    for (const ContextRange& r : s_contextRanges)
    {
        const uint8_t* row = r.rows + sliceType * r.count;
        for (int i = 0; i < r.count; i++)
            states[r.offset + i] = sbacInit(qp, row[i]);
    }
}

} // namespace zorv
