// The macroblock layer every analysis and writer works on: type and
// partition codes, the 8-wide block layout of the neighbourhood cache, the
// per-context macroblock state with its whole-frame arrays and cache, and the
// operations that allocate and prepare it per frame and per slice.
#ifndef YATZ_COMMON_MACROBLOCK_H
#define YATZ_COMMON_MACROBLOCK_H

#include "yatz/common/bitdepth.h"
#include "yatz/common/dct.h"
#include "yatz/common/mc.h"

#include <cstdint>

#include "yatz/common/rectangle.h"

struct yatz_encoder;
struct yatz_frame;

// Macroblock types; below 4 is intra, 6 and 18 are the skip types.
enum
{
    YATZ_I_4x4 = 0,
    YATZ_I_8x8 = 1,
    YATZ_I_16x16 = 2,
    YATZ_I_PCM = 3,
    YATZ_P_L0 = 4,
    YATZ_P_8x8 = 5,
    YATZ_P_SKIP = 6,
    YATZ_B_DIRECT = 7,
    YATZ_B_L0_L0 = 8,
    YATZ_B_L0_L1 = 9,
    YATZ_B_L0_BI = 10,
    YATZ_B_L1_L0 = 11,
    YATZ_B_L1_L1 = 12,
    YATZ_B_L1_BI = 13,
    YATZ_B_BI_L0 = 14,
    YATZ_B_BI_L1 = 15,
    YATZ_B_BI_BI = 16,
    YATZ_B_8x8 = 17,
    YATZ_B_SKIP = 18,
    YATZ_MB_TYPE_COUNT = 19,
};
inline bool yatz_is_intra(int type) { return type >= 0 && type < YATZ_P_L0; }
inline bool yatz_is_skip(int type) { return type == YATZ_P_SKIP || type == YATZ_B_SKIP; }

// Partitions of a macroblock and sub-partitions of an 8x8 block.
enum
{
    YATZ_D_L0_4x4 = 0,
    YATZ_D_L0_8x4 = 1,
    YATZ_D_L0_4x8 = 2,
    YATZ_D_L0_8x8 = 3,
    YATZ_D_L1_4x4 = 4,
    YATZ_D_L1_8x4 = 5,
    YATZ_D_L1_4x8 = 6,
    YATZ_D_L1_8x8 = 7,
    YATZ_D_BI_4x4 = 8,
    YATZ_D_BI_8x4 = 9,
    YATZ_D_BI_4x8 = 10,
    YATZ_D_BI_8x8 = 11,
    YATZ_D_DIRECT_8x8 = 12,
    YATZ_D_8x8 = 13,
    YATZ_D_16x8 = 14,
    YATZ_D_8x16 = 15,
    YATZ_D_16x16 = 16,
};

// Neighbour availability bits.
enum
{
    YATZ_MB_LEFT = 1,
    YATZ_MB_TOP = 2,
    YATZ_MB_TOPRIGHT = 4,
    YATZ_MB_TOPLEFT = 8,
};

// The type kept in the frame array for each type (intra 8x8 as intra 4x4).
extern const int8_t yatz_mb_type_fix[YATZ_MB_TYPE_COUNT];
// Coded chroma intra mode of each predictor (DC, H, V, plane, DC-left,
// DC-top, DC-128).
extern const uint8_t yatz_mb_chroma_pred_mode_fix[7];
// Pixel partition of a block [height / 4][width / 4]; 0 for absent sizes.
extern const uint8_t yatz_size2pixel[5][5];

// Cache slot (8 x row + column) of each block: luma 0-15 in 8x8-quadrant
// order, Cb 16-31, Cr 32-47, then the luma, Cb and Cr DC blocks. Slot s - 1
// is the left neighbour of s, s - 8 the top one.
#define YATZ_SCAN8_SIZE 51
#define YATZ_SCAN8_LUMA_SIZE 40 // rows 0-4
extern const uint8_t yatz_scan8[YATZ_SCAN8_SIZE];

// Where the four left cache slots come from in the left neighbour's saved
// arrays: intra-mode entries, luma count entries, 4:2:0 chroma count entries,
// 4x4 rows of vectors, 8x8 rows of references.
struct yatz_left_indices
{
    int32_t intra[4];
    int32_t nnz[4];
    int32_t nnz_chroma[4];
    int32_t mv[4];
    int32_t ref[4];
};
// Record 0 frame MB top / left field pair, 1 frame MB bottom / left field
// pair, 2 field MB / left frame pair, 3 alike on both sides (progressive).
// Defined here so that the progressive cache load folds record 3 into its
// indices.
inline constexpr yatz_left_indices yatz_left_indices_tab[4] = {
    {{4, 4, 5, 5}, {3, 3, 7, 7}, {17, 17, 33, 33}, {0, 0, 1, 1}, {0, 0, 0, 0}},
    {{6, 6, 3, 3}, {11, 11, 15, 15}, {21, 21, 37, 37}, {2, 2, 3, 3}, {1, 1, 1, 1}},
    {{4, 6, 4, 6}, {3, 11, 3, 11}, {17, 17, 33, 33}, {0, 2, 0, 2}, {0, 1, 0, 1}},
    {{4, 5, 6, 3}, {3, 7, 11, 15}, {17, 21, 33, 37}, {0, 1, 2, 3}, {0, 0, 1, 1}},
};

// Cache sentinels: reference of an unavailable neighbour, of an unused list;
// count and intra mode of an unavailable neighbour.
#define YATZ_REF_NA     (-2)
#define YATZ_REF_UNUSED (-1)
#define YATZ_NNZ_NA     0x80
#define YATZ_INTRA_NA   (-1)

#define YATZ_REF_MAX 16 // references per list (doubled for field macroblocks)

// The neighbourhood cache: what the current macroblock needs of itself and
// its left, top, top-left and top-right neighbours, in yatz_scan8 layout.
struct yatz_macroblock_cache
{
    alignas(16) int8_t intra4x4_pred_mode[40];
    alignas(16) uint8_t non_zero_count[120];
    alignas(16) int8_t ref[2][40];
    alignas(16) int16_t mv[2][40][2];
    alignas(16) uint8_t mvd[2][40][2];
    alignas(16) int8_t skip[40];

    alignas(16) int16_t direct_mv[2][4][2];
    int8_t direct_ref[2][4];
    int    direct_partition;
    alignas(4) int16_t pskip_mv[2];

    int neighbour_transform_size;
    int neighbour_skip;
    int cbp_top;
    int cbp_left;

    alignas(4) int16_t topright_mv[2][3][2];
    int8_t topright_ref[2][3];

    uint8_t (*deblock_strength)[8][4]; // this macroblock's [2][8][4] entry
};

// The macroblock state of one encoder context.
struct yatz_macroblock_state
{
    // Grid and chroma subsampling, set at open.
    int i_mb_width;
    int i_mb_height;
    int i_mb_count;
    int chroma_h_shift;
    int chroma_v_shift;
    // Strides of the per-macroblock, per-8x8 and per-4x4 arrays.
    int i_mb_stride;
    int i_b8_stride;
    int i_b4_stride;
    int left_b8[2];
    int left_b4[2];

    // Position of the current macroblock.
    int i_mb_x;
    int i_mb_y;
    int i_mb_xy;
    int i_b8_xy;
    int i_b4_xy;

    // Per-slice analysis settings.
    int i_me_method;
    int i_subpel_refine;
    int b_chroma_me;
    int b_dct_decimate;

    int b_interlaced; // the current pair is field-coded

    // Vector clip range of the macroblock and the reach of finished
    // reference rows under frame threads (quarter samples).
    int mv_min[2];
    int mv_max[2];
    int mv_max_spel[2];
    // The lower quarter-sample limits of sub-sample refinement, and the
    // whole-sample search range [min x, min y], [max x, max y].
    int mv_min_spel[2];
    alignas(4) int16_t mv_limit_fpel[2][2];
    // Interlaced coding: the vertical limits of the row pair by variant
    // (top frame macroblock, bottom frame macroblock, field macroblock).
    int mv_miny_row[3], mv_maxy_row[3], mv_miny_spel_row[3], mv_maxy_spel_row[3];
    int16_t mv_miny_fpel_row[3], mv_maxy_fpel_row[3];

    // Availability: for prediction, per intra block, for constrained intra,
    // inside the frame whatever the slice.
    int i_neighbour;
    int i_neighbour8[4];
    int i_neighbour4[16];
    int i_neighbour_intra;
    int i_neighbour_frame;

    int i_mb_type_top;
    int i_mb_type_left[2];
    int i_mb_type_topleft;
    int i_mb_type_topright;
    // The list-0 reference that is a weighted copy of reference 0 (0: none).
    int ref_blind_dupe;

    int i_mb_prev_xy;
    int i_mb_left_xy[2];
    int i_mb_top_xy;
    int i_mb_topleft_xy;
    int i_mb_topright_xy;
    int i_mb_top_y;
    int i_mb_topleft_y;
    int i_mb_topright_y;

    const yatz_left_indices* left_index_table;
    int i_mb_top_mbpair_xy;
    int topleft_partition;
    int b_allow_skip;
    int field_decoding_flag;

    // Whole-frame arrays; the ones marked (frame) belong to the
    // reconstructed frame, the others to the block below.
    uint8_t* base;
    int8_t*  type;               // (frame)
    uint8_t* partition;          // (frame)
    int8_t*  qp;
    int16_t* cbp;
    int8_t (*intra4x4_pred_mode)[8];
    uint8_t (*non_zero_count)[48];
    int8_t*  chroma_pred_mode;   // CABAC
    int16_t (*mv[2])[2];         // (frame)
    uint8_t (*mvd[2])[8][2];     // CABAC
    int8_t*  ref[2];             // (frame)
    int16_t (*mvr[2][YATZ_REF_MAX * 2])[2]; // best 16x16 vector per reference; [0][0] (frame)
    int8_t*  skipbp;             // CABAC
    int8_t*  mb_transform_size;
    uint32_t* slice_table;       // 0xFFFFFFFF: never coded
    uint8_t* field;              // (frame)

    pixel* p_weight_buf[16];

    // The current macroblock's decision.
    int     i_type;
    int     i_partition;
    alignas(4) uint8_t i_sub_partition[4];
    int     b_transform_8x8;
    int     i_cbp_luma;
    int     i_cbp_chroma;
    int     i_chroma_pred_mode;
    int     i_intra16x16_pred_mode;
    // Set by the CAVLC writer for a level the profile cannot code.
    int     b_overflow;
    int     b_reencode_mb;
    // The analysis already put the whole inter prediction into the
    // reconstruction buffer (for the one encode that follows).
    int     b_skip_mc;
    // For the one encode that follows: the intra analysis kept its I_4x4 or
    // I_8x8 luma but the last block (1), and its levels too (2).
    int     i_skip_intra;
    // The reconstruction buffer holds the intra neighbours of this
    // macroblock (row above with the top-right samples, corner, column
    // left): placed by the load or by their first reader
    // (yatz_macroblock_intra_neighbours).
    int     b_intra_neighbours;
    // The cache holds what only the analysis and coding of a macroblock
    // that is not skipped read: the neighbours' coded counts, coded
    // patterns, intra modes and transform sizes, the search's weighted and
    // integral reference pointers, the strength entry. Placed by the load
    // or, in P slices whose strengths are not derived, by the analysis once
    // the skip probe has not settled the macroblock
    // (yatz_macroblock_analysis_data).
    int     b_analysis_data;

    // Pixel buffers: source (stride 16) and reconstruction (stride 32).
    struct
    {
        alignas(64) pixel fenc_buf[48 * 16];
        alignas(64) pixel fdec_buf[54 * 32];

        pixel* p_fenc[3];
        pixel* p_fdec[3];
        pixel* p_fenc_plane[3];
        int    i_fref[2];
        pixel* p_fref[2][YATZ_REF_MAX * 2][12];
        pixel* p_fref_w[YATZ_REF_MAX * 2];
        uint16_t* p_integral[2][YATZ_REF_MAX];
        int    i_stride[3];

        // What the intra analysis keeps of its best I_4x4 and I_8x8 luma
        // (plane 0): the reconstruction (stride 16), the sixteen flags as
        // four rows of the cache, the pattern, and the scanned levels of
        // all blocks but the last.
        alignas(64) pixel i4x4_fdec_buf[16 * 16];
        alignas(64) pixel i8x8_fdec_buf[16 * 16];
        alignas(64) dctcoef i4x4_dct_buf[15][16];
        alignas(64) dctcoef i8x8_dct_buf[3][64];
        uint32_t i4x4_nnz_buf[4];
        uint32_t i8x8_nnz_buf[4];
        int i4x4_cbp;
        int i8x8_cbp;
    } pic;

    yatz_macroblock_cache cache;

    int i_qp;
    int i_last_qp;
    int i_last_dqp;
    // Set with the macroblock's QP by the analysis: its chroma QP, the
    // trellis and noise-reduction switches, the trellis lambdas by [luma,
    // chroma][inter, intra], the psy-RD lambda and the chroma distortion
    // weight in 1/256.
    int i_chroma_qp;
    int b_trellis;
    int b_noise_reduction;
    int i_trellis_lambda2[2][2];
    int i_psy_rd_lambda;
    int i_chroma_lambda2_offset;
    // Psy-trellis strength (0 off) and the source transforms of the
    // macroblock's luma it compares against (yatz_psy_trellis_init).
    int i_psy_trellis;
    alignas(64) dctcoef fenc_dct8[4][64];
    alignas(64) dctcoef fenc_dct4[16][16];
    // Psy-RD strength in 1/256 (0 off), the deblock-in-RD switch, and the
    // source measures the RD costs' psycho-visual terms fill lazily, each
    // stored plus one (0: not yet computed): hadamard_ac of the macroblock,
    // its 16x8 and 8x16 halves and its quarters; satd - sad / 2 against zero
    // of the 8x4, 4x8 and 4x4 blocks.
    int i_psy_rd;
    int b_deblock_rdo;
    alignas(16) uint64_t fenc_hadamard_cache[9];
    alignas(16) int fenc_satd_cache[32];

    // Temporal-direct scale factors and implicit bi-prediction weights by
    // [pair coded as fields][field parity][list-0 ref][list-1 ref], and the
    // planes the current macroblock uses.
    int16_t dist_scale_factor_buf[2][2][YATZ_REF_MAX * 2][4];
    int16_t (*dist_scale_factor)[4];
    int8_t  bipred_weight_buf[2][2][YATZ_REF_MAX * 2][4];
    int8_t  (*bipred_weight)[4];
    // Indexed from -2: list-0 index of each co-located reference, and the
    // deblocking identity of each list-0 reference.
    int8_t  map_col_to_list0_buf[YATZ_REF_MAX * 2 + 2];
    int8_t* map_col_to_list0() { return map_col_to_list0_buf + 2; }
    int8_t  deblock_ref_table_buf[YATZ_REF_MAX * 2 + 2];
    int8_t* deblock_ref_table() { return deblock_ref_table_buf + 2; }
};

// The whole-frame arrays and weight planes of the context, from one block:
// 0, or -1 when it cannot be had (nothing is kept).
int  yatz_macroblock_cache_allocate(yatz_encoder* h);
void yatz_macroblock_cache_free(yatz_encoder* h);
// The context's border lines, deblocking strengths and scratch buffers
// (only the scratch buffers for the lookahead): 0 or -1. The free releases
// exactly what was allocated, also after a failure half-way.
int  yatz_macroblock_thread_allocate(yatz_encoder* h, int b_lookahead);
void yatz_macroblock_thread_free(yatz_encoder* h, int b_lookahead);
// Per frame, after the lists and the slice header are built.
void yatz_macroblock_slice_init(yatz_encoder* h);
// Per slice, at its start.
void yatz_macroblock_thread_init(yatz_encoder* h);

// Per B-frame, after the slice set-up: the temporal-direct scale factors and
// the implicit bi-prediction weights of every pair of references.
void yatz_macroblock_bipred_init(yatz_encoder* h);

// Prefetch hint for the source rows of the macroblock.
YATZ_REGARGS void yatz_prefetch_fenc(yatz_encoder* h, yatz_frame* fenc, int i_mb_x, int i_mb_y);
// dst[32 r] = src[32 r] for r = -4..3 (the reconstruction buffer's stride).
// Inline: the cache load moves six such columns per macroblock.
inline void yatz_copy_column8(pixel* dst, pixel* src)
{
    for (int r = -4; r < 4; r++)
        dst[r * 32] = src[r * 32];
}

// Fills the cache for macroblock (mb_x, mb_y) of a slice without
// field/frame switching: neighbours, their data or the unavailable marks,
// the pixel buffers and reference pointers, the P_Skip vector. The intra
// modes and the per-block intra availability only when the slice can
// choose 4x4 or 8x8 intra (the save keeps the modes under the same rule).
// In P slices whose strengths are not derived, the data only a macroblock
// that is not skipped reads waits for yatz_macroblock_analysis_data.
void yatz_macroblock_cache_load_progressive(yatz_encoder* h, int mb_x, int mb_y);
// The same for a slice of field and frame macroblock pairs; b_interlaced
// holds the current pair's coding.
void yatz_macroblock_cache_load_interlaced(yatz_encoder* h, int mb_x, int mb_y);
// Writes the coded macroblock back: reconstruction into the frame, border
// lines, and its decision into the whole-frame arrays.
YATZ_REGARGS void yatz_macroblock_cache_save(yatz_encoder* h);
// The coded macroblock's boundary strengths into its strength entry, through
// the deblocking table's strength kernel.
YATZ_REGARGS void yatz_macroblock_deblock_strength(yatz_encoder* h);
// Whether the slice writer derives the strengths of the current picture's
// macroblocks (for the filter of a kept picture, a full reconstruction or
// the dump of the reconstruction).
bool yatz_macroblock_strengths_derived(const yatz_encoder* h);

// Inter prediction into the reconstruction buffer: the macroblock by its
// partition and sub-partitions, one 8x8 block, or one rectangle (4x4 column
// x, row y, width and height in 4x4 blocks) from list 0, list 1 or both.
YATZ_REGARGS void yatz_mb_mc(yatz_encoder* h);
void yatz_mb_mc_8x8(yatz_encoder* h, int i8);
void yatz_mb_mc_0xywh(yatz_encoder* h, int x, int y, int width, int height);
void yatz_mb_mc_1xywh(yatz_encoder* h, int x, int y, int width, int height);
void yatz_mb_mc_01xywh(yatz_encoder* h, int x, int y, int width, int height);
// No weighting, per plane.
extern const yatz_weight yatz_weight_none[3];

// Motion-vector prediction from the cache (vectors are int16 pairs in
// quarter samples). The predictor of the partition whose top-left 4x4 block
// is idx, i_width 4x4 blocks wide, for the reference already in its slot.
YATZ_REGARGS void yatz_mb_predict_mv(yatz_encoder* h, int i_list, int idx, int i_width, int16_t mvp[2]);
void yatz_mb_predict_mv_16x16(yatz_encoder* h, int i_list, int i_ref, int16_t mvp[2]);
void yatz_mb_predict_mv_pskip(yatz_encoder* h, int16_t mv[2]);
// 1 when direct prediction is usable (its references and vectors are then in
// the cache), 0 when not. With b_changed, whether the result differs from
// the last one stored.
YATZ_REGARGS int yatz_mb_predict_mv_direct16x16(yatz_encoder* h, int* b_changed);
// Candidate vectors seeding the 16x16 search of one reference (at most 9).
void yatz_mb_predict_mv_ref16x16(yatz_encoder* h, int i_list, int i_ref, int16_t mvc[9][2], int* i_mvc);

#endif
