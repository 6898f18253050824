// Pixel metrics and picture statistics: the portable kernels of the pixel
// function table, the plane-level sums built on the table, and the set-up
// that fills the table by CPU capability.
#ifndef YATZ_COMMON_PIXEL_H
#define YATZ_COMMON_PIXEL_H

#include "yatz/common/bitdepth.h"
#include "yatz/common/predict.h"

#include <cstdint>

// Block-size index of the tables: width x height.
enum yatz_pixel_partition
{
    PIXEL_16x16 = 0,
    PIXEL_16x8 = 1,
    PIXEL_8x16 = 2,
    PIXEL_8x8 = 3,
    PIXEL_8x4 = 4,
    PIXEL_4x8 = 5,
    PIXEL_4x4 = 6,
    PIXEL_4x16 = 7,
    PIXEL_4x2 = 8,
    PIXEL_2x8 = 9,
    PIXEL_2x4 = 10,
    PIXEL_2x2 = 11,
};

// Block comparison (sad, ssd, satd, sa8d): two blocks with their strides in
// samples, read exactly W x H samples of each. Symmetric in the blocks.
// Results fit 32 bits for both sample widths.
typedef int (YATZ_REGARGS *yatz_pixel_cmp_t)(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2);
// Three and four candidates against one source block of stride 16; the
// candidates share one stride. scores[k] belongs to candidate k.
typedef void (YATZ_REGARGS *yatz_pixel_cmp_x3_t)(pixel* fenc, pixel* pix0, pixel* pix1, pixel* pix2, intptr_t stride,
                                                 int scores[3]);
typedef void (YATZ_REGARGS *yatz_pixel_cmp_x4_t)(pixel* fenc, pixel* pix0, pixel* pix1, pixel* pix2, pixel* pix3,
                                                 intptr_t stride, int scores[4]);
// One block's statistic (var, hadamard_ac): two 32-bit halves of a 64-bit
// value.
typedef uint64_t (*yatz_pixel_stat_t)(pixel* pix, intptr_t stride);
// Residual variance of both chroma planes: source block of stride 16 (U in
// columns 0-7, V in 8-15) against the reconstruction of stride 32 (U in
// 0-7, V in 16-23); the per-plane SSD goes to ssd[0] and ssd[1].
typedef int (YATZ_REGARGS *yatz_pixel_var2_t)(pixel* fenc, pixel* fdec, int ssd[2]);
// Vertical SAD of a 16-wide column of height rows.
typedef int (*yatz_pixel_vsad_t)(pixel* src, intptr_t stride, int height);
// |sum of the signed differences| over 8 columns and height rows.
typedef int (*yatz_pixel_asd8_t)(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2, int height);
// Interleaved chroma SSD of width pairs by height rows; sets both sums.
typedef void (*yatz_pixel_ssd_nv12_core_t)(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2, int width,
                                           int height, uint64_t* ssd_u, uint64_t* ssd_v);
// The SSIM sums (s1, s2, ss, s12) of two horizontally adjacent 4x4 blocks:
// reads 4 rows of 8 samples of each plane.
typedef void (*yatz_pixel_ssim_core_t)(const pixel* pix1, intptr_t stride1, const pixel* pix2, intptr_t stride2,
                                       int sums[2][4]);
// The summed SSIM of count 8x8 windows from two rows of 4x4 sums (count
// + 1 entries each are read).
typedef float (*yatz_pixel_ssim_end_t)(int sum0[5][4], int sum1[5][4], int count);
// Successive elimination: appends to mvs, in increasing order, every
// candidate i < width whose sum distance plus cost[i] is below thresh, and
// returns the count. SIMD forms read sums and costs up to width rounded up
// to 16 and need room for width + 16 entries in mvs.
typedef int (*yatz_pixel_ads_t)(int enc_dc[4], uint16_t* sums, int delta, uint16_t* cost_mvx, int16_t* mvs,
                                int width, int thresh);
// Three intra modes of a block in mode order: the predictions are made in
// the reconstruction block fdec (stride 32) and measured against fenc
// (stride 16); the last prediction stays in fdec.
typedef void (YATZ_REGARGS *yatz_intra_x3_t)(pixel* fenc, pixel* fdec, int costs[3]);
// The same for 8x8 luma from the filtered edge array; writes nothing else.
typedef void (YATZ_REGARGS *yatz_intra_x3_8x8_t)(pixel* fenc, pixel edge[YATZ_PRED_EDGE_SIZE], int costs[3]);
// Nine-mode searches (SIMD only): cost in the low 16 bits, mode above.
typedef int (YATZ_REGARGS *yatz_intra_x9_4x4_t)(pixel* fenc, pixel* fdec, uint16_t* bitcosts);
typedef int (YATZ_REGARGS *yatz_intra_x9_8x8_t)(pixel* fenc, pixel* fdec, pixel edge[YATZ_PRED_EDGE_SIZE],
                                                uint16_t* bitcosts, uint16_t* satds);
// 16x16 SA8D and SATD at once; no kernel fills it.
typedef uint64_t (*yatz_pixel_sa8d_satd_t)(pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2);

// The pixel function table of an encoder context. Slots marked derived are
// filled by the encoder's comparison set-up, never by yatz_pixel_init.
struct yatz_pixel_functions
{
    yatz_pixel_cmp_t sad[8];
    yatz_pixel_cmp_t ssd[8];
    yatz_pixel_cmp_t satd[8];
    yatz_pixel_cmp_t sa8d[4];             // 16x16 and 8x8 only
    yatz_pixel_cmp_t mbcmp[8];            // derived
    yatz_pixel_cmp_t mbcmp_refplane[8];   // derived
    yatz_pixel_cmp_t fullpel_cmp[8];      // derived
    yatz_pixel_cmp_x3_t fullpel_cmp_x3[7]; // derived
    yatz_pixel_cmp_x4_t fullpel_cmp_x4[7]; // derived
    // Both blocks 16-byte aligned with strides that are multiples of 16.
    yatz_pixel_cmp_t sad_aligned[8];
    yatz_pixel_vsad_t vsad;
    yatz_pixel_asd8_t asd8;
    yatz_pixel_sa8d_satd_t sa8d_satd_16x16; // stays empty
    yatz_pixel_stat_t var[4];               // 16x16, 8x16, 8x8
    yatz_pixel_var2_t var2[4];              // 8x16, 8x8
    yatz_pixel_stat_t hadamard_ac[4];
    yatz_pixel_ssd_nv12_core_t ssd_nv12_core;
    yatz_pixel_ssim_core_t ssim_4x4x2_core;
    yatz_pixel_ssim_end_t ssim_end4;
    yatz_pixel_cmp_x3_t sad_x3[7];
    yatz_pixel_cmp_x4_t sad_x4[7];
    yatz_pixel_cmp_x3_t satd_x3[7];
    yatz_pixel_cmp_x4_t satd_x4[7];
    yatz_pixel_ads_t ads[7];

    // The intra slots; the *_chroma x3 kernel slots and intra_sa8d_x9_8x8
    // are never filled, the x9 slots only by SIMD steps.
    yatz_intra_x3_t intra_mbcmp_x3_16x16; // derived
    yatz_intra_x3_t intra_satd_x3_16x16;
    yatz_intra_x3_t intra_sad_x3_16x16;
    yatz_intra_x3_t intra_mbcmp_x3_4x4; // derived
    yatz_intra_x3_t intra_satd_x3_4x4;
    yatz_intra_x3_t intra_sad_x3_4x4;
    yatz_intra_x3_t intra_mbcmp_x3_chroma; // derived
    yatz_intra_x3_t intra_satd_x3_chroma;
    yatz_intra_x3_t intra_sad_x3_chroma;
    yatz_intra_x3_t intra_mbcmp_x3_8x16c; // derived
    yatz_intra_x3_t intra_satd_x3_8x16c;
    yatz_intra_x3_t intra_sad_x3_8x16c;
    yatz_intra_x3_t intra_mbcmp_x3_8x8c; // derived
    yatz_intra_x3_t intra_satd_x3_8x8c;
    yatz_intra_x3_t intra_sad_x3_8x8c;
    yatz_intra_x3_8x8_t intra_mbcmp_x3_8x8; // derived
    yatz_intra_x3_8x8_t intra_sa8d_x3_8x8;
    yatz_intra_x3_8x8_t intra_sad_x3_8x8;
    yatz_intra_x9_4x4_t intra_mbcmp_x9_4x4; // derived
    yatz_intra_x9_4x4_t intra_satd_x9_4x4;
    yatz_intra_x9_4x4_t intra_sad_x9_4x4;
    yatz_intra_x9_8x8_t intra_mbcmp_x9_8x8; // derived
    yatz_intra_x9_8x8_t intra_sa8d_x9_8x8;
    yatz_intra_x9_8x8_t intra_sad_x9_8x8;
};

// Size lists of the tables, in index order; each set is a prefix of the
// next (S2 = 16x16, 16x8; ... S8 = all eight).
#define YATZ_PIXEL_S2(X, fam, sfx) X(fam, 16x16, sfx) X(fam, 16x8, sfx)
#define YATZ_PIXEL_S4(X, fam, sfx) YATZ_PIXEL_S2(X, fam, sfx) X(fam, 8x16, sfx) X(fam, 8x8, sfx)
#define YATZ_PIXEL_S5(X, fam, sfx) YATZ_PIXEL_S4(X, fam, sfx) X(fam, 8x4, sfx)
#define YATZ_PIXEL_S6(X, fam, sfx) YATZ_PIXEL_S5(X, fam, sfx) X(fam, 4x8, sfx)
#define YATZ_PIXEL_S7(X, fam, sfx) YATZ_PIXEL_S6(X, fam, sfx) X(fam, 4x4, sfx)
#define YATZ_PIXEL_S8(X, fam, sfx) YATZ_PIXEL_S7(X, fam, sfx) X(fam, 4x16, sfx)

// Portable kernels.
#define YATZ_PIXEL_DECLARE_CMP(fam, size, sfx) \
    YATZ_REGARGS int yatz_pixel_##fam##_##size(pixel*, intptr_t, pixel*, intptr_t);
#define YATZ_PIXEL_DECLARE_X3(fam, size, sfx) \
    YATZ_REGARGS void yatz_pixel_##fam##_##size(pixel*, pixel*, pixel*, pixel*, intptr_t, int[3]);
#define YATZ_PIXEL_DECLARE_X4(fam, size, sfx) \
    YATZ_REGARGS void yatz_pixel_##fam##_##size(pixel*, pixel*, pixel*, pixel*, pixel*, intptr_t, int[4]);
YATZ_PIXEL_S8(YATZ_PIXEL_DECLARE_CMP, sad, )
YATZ_PIXEL_S8(YATZ_PIXEL_DECLARE_CMP, ssd, )
YATZ_PIXEL_S8(YATZ_PIXEL_DECLARE_CMP, satd, )
YATZ_REGARGS int yatz_pixel_sa8d_16x16(pixel*, intptr_t, pixel*, intptr_t);
YATZ_REGARGS int yatz_pixel_sa8d_8x8(pixel*, intptr_t, pixel*, intptr_t);
YATZ_PIXEL_S7(YATZ_PIXEL_DECLARE_X3, sad_x3, )
YATZ_PIXEL_S7(YATZ_PIXEL_DECLARE_X4, sad_x4, )
YATZ_PIXEL_S7(YATZ_PIXEL_DECLARE_X3, satd_x3, )
YATZ_PIXEL_S7(YATZ_PIXEL_DECLARE_X4, satd_x4, )
uint64_t yatz_pixel_var_16x16(pixel*, intptr_t);
uint64_t yatz_pixel_var_8x16(pixel*, intptr_t);
uint64_t yatz_pixel_var_8x8(pixel*, intptr_t);
YATZ_REGARGS int yatz_pixel_var2_8x16(pixel*, pixel*, int[2]);
YATZ_REGARGS int yatz_pixel_var2_8x8(pixel*, pixel*, int[2]);
uint64_t yatz_pixel_hadamard_ac_16x16(pixel*, intptr_t);
uint64_t yatz_pixel_hadamard_ac_16x8(pixel*, intptr_t);
uint64_t yatz_pixel_hadamard_ac_8x16(pixel*, intptr_t);
uint64_t yatz_pixel_hadamard_ac_8x8(pixel*, intptr_t);
void yatz_pixel_ssd_nv12_core(pixel*, intptr_t, pixel*, intptr_t, int, int, uint64_t*, uint64_t*);
int yatz_pixel_ads4(int[4], uint16_t*, int, uint16_t*, int16_t*, int, int);
int yatz_pixel_ads2(int[4], uint16_t*, int, uint16_t*, int16_t*, int, int);
int yatz_pixel_ads1(int[4], uint16_t*, int, uint16_t*, int16_t*, int, int);
void yatz_ssim_4x4x2_core(const pixel*, intptr_t, const pixel*, intptr_t, int[2][4]);
float yatz_ssim_end4(int[5][4], int[5][4], int);
int yatz_pixel_vsad(pixel*, intptr_t, int);
int yatz_pixel_asd8(pixel*, intptr_t, pixel*, intptr_t, int);
YATZ_REGARGS void yatz_intra_sad_x3_4x4(pixel*, pixel*, int[3]);
YATZ_REGARGS void yatz_intra_satd_x3_4x4(pixel*, pixel*, int[3]);
YATZ_REGARGS void yatz_intra_sad_x3_8x8(pixel*, pixel[YATZ_PRED_EDGE_SIZE], int[3]);
YATZ_REGARGS void yatz_intra_sa8d_x3_8x8(pixel*, pixel[YATZ_PRED_EDGE_SIZE], int[3]);
YATZ_REGARGS void yatz_intra_sad_x3_8x8c(pixel*, pixel*, int[3]);
YATZ_REGARGS void yatz_intra_satd_x3_8x8c(pixel*, pixel*, int[3]);
YATZ_REGARGS void yatz_intra_sad_x3_8x16c(pixel*, pixel*, int[3]);
YATZ_REGARGS void yatz_intra_satd_x3_8x16c(pixel*, pixel*, int[3]);
YATZ_REGARGS void yatz_intra_sad_x3_16x16(pixel*, pixel*, int[3]);
YATZ_REGARGS void yatz_intra_satd_x3_16x16(pixel*, pixel*, int[3]);

// Kernels composed from SIMD kernels (one SIMD call per candidate or per
// mode), carrying the suffix of what they call.
#define YATZ_PIXEL_DECLARE_X3_SFX(fam, size, sfx) \
    YATZ_REGARGS void yatz_pixel_##fam##_##size##_##sfx(pixel*, pixel*, pixel*, pixel*, intptr_t, int[3]);
#define YATZ_PIXEL_DECLARE_X4_SFX(fam, size, sfx) \
    YATZ_REGARGS void yatz_pixel_##fam##_##size##_##sfx(pixel*, pixel*, pixel*, pixel*, pixel*, intptr_t, int[4]);
#define YATZ_PIXEL_DECLARE_SATD_X34(sizes, sfx) \
    sizes(YATZ_PIXEL_DECLARE_X3_SFX, satd_x3, sfx) sizes(YATZ_PIXEL_DECLARE_X4_SFX, satd_x4, sfx)
#define YATZ_INTRA_DECLARE_X3_SFX(kind, sfx) YATZ_REGARGS void yatz_intra_##kind##_##sfx(pixel*, pixel*, int[3]);
#define YATZ_INTRA_DECLARE_X3_8x8_SFX(kind, sfx) \
    YATZ_REGARGS void yatz_intra_##kind##_##sfx(pixel*, pixel[YATZ_PRED_EDGE_SIZE], int[3]);
// The three- and four-candidate SATD kernels: (size list, suffix) per suffix.
#if YATZ_BIT_DEPTH == 8
#define YATZ_PIXEL_SATD_X34_COMPOSED(X) \
    X(YATZ_PIXEL_S7, mmx2) X(YATZ_PIXEL_S6, sse2) X(YATZ_PIXEL_S6, ssse3_atom) X(YATZ_PIXEL_S7, ssse3) \
    X(YATZ_PIXEL_S7, sse4) X(YATZ_PIXEL_S7, avx) X(YATZ_PIXEL_S7, xop)
#else
#define YATZ_PIXEL_SATD_X34_COMPOSED(X) X(YATZ_PIXEL_S7, mmx2)
#endif
YATZ_PIXEL_SATD_X34_COMPOSED(YATZ_PIXEL_DECLARE_SATD_X34)
#if YATZ_BIT_DEPTH == 8
#define YATZ_INTRA_COMPOSED(X) \
    X(sad_x3_8x16c, mmx2) X(sad_x3_8x16c, sse2) X(satd_x3_8x16c, mmx2) X(satd_x3_8x16c, sse2) \
    X(satd_x3_8x16c, ssse3) X(satd_x3_8x16c, sse4) X(satd_x3_8x16c, avx) X(satd_x3_8x16c, xop)
#define YATZ_INTRA_COMPOSED_8x8(X)
#else
#define YATZ_INTRA_COMPOSED(X) \
    X(sad_x3_4x4, mmx2) X(sad_x3_8x8c, mmx2) X(sad_x3_8x16c, mmx2) X(satd_x3_8x16c, mmx2) X(sad_x3_16x16, mmx2) \
    X(sad_x3_8x8c, sse2) X(sad_x3_8x16c, sse2) X(satd_x3_8x16c, sse2) X(sad_x3_16x16, sse2) \
    X(sad_x3_8x8c, ssse3) X(sad_x3_8x16c, ssse3) X(satd_x3_8x16c, ssse3) X(sad_x3_16x16, ssse3) \
    X(satd_x3_8x16c, sse4) X(satd_x3_8x16c, avx)
#define YATZ_INTRA_COMPOSED_8x8(X) X(sad_x3_8x8, mmx2)
#endif
YATZ_INTRA_COMPOSED(YATZ_INTRA_DECLARE_X3_SFX)
YATZ_INTRA_COMPOSED_8x8(YATZ_INTRA_DECLARE_X3_8x8_SFX)

// The SSD of a region of two planes, through the table's ssd kernels (16x16
// only when both planes and strides are 16-aligned), with the right and
// bottom remainders measured sample by sample.
uint64_t yatz_pixel_ssd_wxh(yatz_pixel_functions* pf, pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2,
                            int width, int height);
// The U and V SSD of interleaved chroma of width pairs: the table's core on
// the multiple-of-8 part of each row, the portable core on the rest.
void yatz_pixel_ssd_nv12(yatz_pixel_functions* pf, pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2,
                         int width, int height, uint64_t* ssd_u, uint64_t* ssd_v);
// The summed SSIM of all 8x8 windows (step 4) of a region; the window count
// goes to *count. buf holds two rows of width / 4 + 3 entries of 4 ints.
// With an odd width / 4 the planes are read 4 samples past width.
float yatz_pixel_ssim_wxh(yatz_pixel_functions* pf, pixel* pix1, intptr_t stride1, pixel* pix2, intptr_t stride2,
                          int width, int height, void* buf, int* count);

struct yatz_encoder;
// Whether the macroblock pair whose top macroblock is at (mb_x, mb_y) of the
// context's source frame is to be coded as fields (1) or as frames (0): the
// vertical SAD of the pair's rows inside the picture (at most 32) against
// that of its two fields, through the context's vsad slot, with the field
// measure leaning 512 towards the left and the upper neighbour's choice.
int yatz_field_vsad(yatz_encoder* h, int mb_x, int mb_y);

// Fills every kernel slot by the CPU capability mask (0: portable only);
// the derived slots are left empty.
void yatz_pixel_init(uint32_t cpu, yatz_pixel_functions* pixf);

#endif
