// The CAVLC code tables: the fixed coeff_token, total_zeros and run_before
// codes of H.264, and the two tables built from them: the whole code of
// every small level for each suffix length, filled once per process, and
// the whole run_before sequence of every pattern of non-zero coefficients,
// filled by the compiler.
#ifndef YATZ_COMMON_VLC_H
#define YATZ_COMMON_VLC_H

#include <cstdint>

struct yatz_encoder;

// One codeword: its value and its length in bits.
struct yatz_vlc
{
    uint16_t code;
    uint8_t  size;
};

// A level's whole codeword (prefix zeros, the 1 and the suffix), its length
// and the suffix length after it.
struct yatz_level_code
{
    uint16_t code;
    uint8_t  size;
    uint8_t  next;
};

// coeff_token by nC class (0..1, 2..3, 4..7, 8 and more, 4:2:0 chroma DC,
// 4:2:2 chroma DC), TotalCoeff - 1 and TrailingOnes; TotalCoeff 0 apart.
extern const yatz_vlc yatz_coeff0_token[6];
extern const yatz_vlc yatz_coeff_token[6][16][4];
// total_zeros by TotalCoeff - 1 and total_zeros: 4x4 blocks, 2x2 and 2x4
// chroma DC.
extern const yatz_vlc yatz_total_zeros[15][16];
extern const yatz_vlc yatz_total_zeros_2x2_dc[3][4];
extern const yatz_vlc yatz_total_zeros_2x4_dc[7][8];
// The nC class by the sum, modulo 256, of the left and top blocks'
// TotalCoeff (0..16, or 0x80 for a block outside the picture or slice): nC
// is the rounded mean of two counts, the one count when the other block is
// missing, 0 when both are.
struct yatz_nc_class_table
{
    uint8_t entry[256];
    uint8_t operator[](uint32_t sum) const { return entry[sum]; }
};
extern const yatz_nc_class_table yatz_nc_class;

// [suffix length 0..6][level + 64] for levels -64..63.
extern yatz_level_code yatz_level_token[7][128];

// By the mask of non-zero positions (bit k = coefficient k in coding
// order): the length of all run_before codes of the block in the low 5
// bits, the codes concatenated above them; 0 when nothing is coded.
struct yatz_run_before_table
{
    uint32_t entry[1 << 16];
    const uint32_t& operator[](uint32_t mask) const { return entry[mask]; }
};
extern const yatz_run_before_table yatz_run_before;

// Fills the level table the first time it is called in the process; later
// calls, from any thread, wait for it or find it filled. Returns 0.
int yatz_cavlc_init(yatz_encoder* h);

#endif
