// The portable quantisation and coefficient kernels and the set-up of the
// quantisation table.
#include "yatz/common/quant.h"

#include "yatz/common/common.h"
#include "yatz/common/x86/quant.h"

#include <cstdlib>
#include <initializer_list>

namespace {

// a x b in 32-bit two's-complement arithmetic (wrapping as the SIMD kernels
// do), without the undefined behaviour of a signed overflow.
inline int32_t mul32(int64_t a, int64_t b)
{
    // Multiplying in 64 bits cannot overflow for 32-bit inputs, and the casts then keep only the
    // low 32 bits. For example 65536 x 65536 gives 2^32 and returns 0. A factor that arrives
    // zero-extended from uint32_t gives the same low half as a sign-extended one, so callers may
    // pass either.
    return (int32_t)(uint32_t)(uint64_t)(a * b);
}

// One coefficient: the product is signed with an arithmetic shift and the
// result truncated to 16 bits in yatz, unsigned with a logical shift in
// yatz10.
inline dctcoef quant_one(int coef, uint32_t mf, uint32_t f)
{
#if YATZ_BIT_DEPTH == 8
    // Both branches quantise the magnitude plus the bias and then restore the sign, so rounding is
    // symmetric about zero. With f = 4 and mf = 8192, a coefficient of 100 gives 104 x 8192 >> 16
    // = 13 and -100 gives -13. Shifting a negative product directly would round towards minus
    // infinity instead.
    if (coef > 0)
        return (dctcoef)(mul32((int32_t)(f + coef), mf) >> 16);
    // Zero also takes this path and yields -(f x mf >> 16), so it stays zero only while f x mf is
    // below 65536.
    return (dctcoef)(-(mul32((int32_t)(f - coef), mf) >> 16));
#else
    // The unsigned product may use all 32 bits: 0x80000000 shifts down to 32768 here, where an
    // arithmetic shift would give -32768.
    if (coef > 0)
        return (dctcoef)(((f + (uint32_t)coef) * mf) >> 16);
    return (dctcoef)(-(int32_t)(((f - (uint32_t)coef) * mf) >> 16));
#endif
}

// Quantises in place, with a factor and bias per position. The return value is 1 if any level
// survived and 0 if the block is now all zero.
template<int N>
int quant_block(dctcoef* dct, const udctcoef* mf, const udctcoef* bias)
{
    int nz = 0;
    for (int i = 0; i < N; i++) {
        dct[i] = quant_one(dct[i], mf[i], bias[i]);
        // ORing the stored value, after the narrowing to dctcoef, makes the flag agree with what
        // is really left in the block.
        nz |= dct[i];
    }
    return !!nz;
}

// Variant for DC blocks: one factor and one bias serve every position, because all the values are
// DCs of equally treated blocks.
template<int N>
int quant_dc_block(dctcoef* dct, int mf, int bias)
{
    int nz = 0;
    for (int i = 0; i < N; i++) {
        dct[i] = quant_one(dct[i], (uint32_t)mf, (uint32_t)bias);
        nz |= dct[i];
    }
    return !!nz;
}

// Scales by mf x 2^(i_qp / 6) / 2^SHIFT in place. The caller has already picked the table row for
// i_qp % 6, so only the power of two is left to apply here.
template<int N, int SHIFT>
void dequant_block(dctcoef* dct, const int* mf, int i_qp)
{
    const int s = i_qp / 6;
    // From this point the net shift is to the left or zero, so nothing is rounded. The cases must
    // stay apart, since the other branch would shift by a negative count, already at s == SHIFT
    // when forming f.
    if (s >= SHIFT) {
        for (int i = 0; i < N; i++)
            dct[i] = (dctcoef)mul32(mul32(dct[i], mf[i]), 1 << (s - SHIFT));
    } else {
        // Half of the divisor, for rounding to nearest. With SHIFT = 4 and i_qp = 10, s is 1, f is
        // 4 and the shift is 3, so a product of 13 becomes 17 >> 3 = 2. The sum is formed unsigned
        // so that it may wrap, then cast back so that the shift keeps the sign.
        const int f = 1 << (SHIFT - 1 - s);
        for (int i = 0; i < N; i++)
            dct[i] = (dctcoef)((int32_t)((uint32_t)mul32(dct[i], mf[i]) + f) >> (SHIFT - s));
    }
}

// The 2x4 inverse Hadamard of eight DC values: out[b] by the sign patterns
// over the row sums (even b) and row differences (odd b).
void idct2x4(int out[8], const dctcoef dct[8])
{
    // All inputs are read into s and t before any output is written. A lone dct[0] = 1 gives eight
    // outputs of 1, while a lone dct[1] = 1 gives 1 at even and -1 at odd indices.
    int s[4], t[4];
    for (int k = 0; k < 4; k++) {
        s[k] = dct[2 * k] + dct[2 * k + 1];
        t[k] = dct[2 * k] - dct[2 * k + 1];
    }
    const int* in[2] = { s, t };
    for (int j = 0; j < 2; j++) {
        const int* a = in[j];
        out[0 + j] = a[0] + a[1] + a[2] + a[3];
        out[2 + j] = a[0] + a[1] - a[2] - a[3];
        out[4 + j] = a[0] - a[1] - a[2] + a[3];
        out[6 + j] = a[0] - a[1] + a[2] - a[3];
    }
}

} // namespace

// The quantisers differ in block size only; mf and bias must hold as many entries as the block has
// coefficients.
int yatz_quant_8x8(dctcoef dct[], udctcoef mf[], udctcoef bias[])
{
    return quant_block<64>(dct, mf, bias);
}

int yatz_quant_4x4(dctcoef dct[], udctcoef mf[], udctcoef bias[])
{
    return quant_block<16>(dct, mf, bias);
}

// Quantises four blocks with the same tables and returns one bit per block: if only blocks 0 and 2
// keep non-zero levels, the result is 1 | 4 = 5.
int yatz_quant_4x4x4(dctcoef dct[4][16], udctcoef mf[16], udctcoef bias[16])
{
    int mask = 0;
    for (int b = 0; b < 4; b++)
        mask |= quant_block<16>(dct[b], mf, bias) << b;
    return mask;
}

int yatz_quant_4x4_dc(dctcoef dct[], int mf, int bias)
{
    return quant_dc_block<16>(dct, mf, bias);
}

int yatz_quant_2x2_dc(dctcoef dct[], int mf, int bias)
{
    return quant_dc_block<4>(dct, mf, bias);
}

// i_qp must not be negative, since i_qp % 6 selects the table row. The SHIFT of 4 means rounding
// applies below QP 24; the 8x8 version uses 6 and rounds below QP 36.
void yatz_dequant_4x4(dctcoef dct[16], int dequant_mf[6][16], int i_qp)
{
    dequant_block<16, 4>(dct, dequant_mf[i_qp % 6], i_qp);
}

void yatz_dequant_8x8(dctcoef dct[64], int dequant_mf[6][64], int i_qp)
{
    dequant_block<64, 6>(dct, dequant_mf[i_qp % 6], i_qp);
}

// Uses only entry 0 of the table row, the DC position, for all 16 values. The divisor is 2^6,
// against 2^4 in yatz_dequant_4x4.
void yatz_dequant_4x4_dc(dctcoef dct[16], int dequant_mf[6][16], int i_qp)
{
    const int s = i_qp / 6;
    if (s >= 6) {
        // The power of two is folded into the factor once, which leaves a single multiplication
        // per coefficient.
        const int mf = dequant_mf[i_qp % 6][0] << (s - 6);
        for (int i = 0; i < 16; i++)
            dct[i] = (dctcoef)mul32(dct[i], mf);
    } else {
        const int mf = dequant_mf[i_qp % 6][0];
        // s is at most 5 here, so the rounding term runs from 32 at s = 0 down to 1 at s = 5,
        // always half of 2^(6 - s).
        const int f = 1 << (5 - s);
        for (int i = 0; i < 16; i++)
            dct[i] = (dctcoef)((int32_t)((uint32_t)mul32(dct[i], mf) + f) >> (6 - s));
    }
}

// Transforms first and scales second, then stores each result as coefficient 0 of its own 4x4
// block; the other 15 coefficients of the blocks are not touched. With mf = 160 and i_qp = 12, d
// is 640, and a transformed value of 3 becomes (1920 + 32) >> 6 = 30.
void yatz_idct_dequant_2x4_dc(dctcoef dct[8], dctcoef dct4x4[8][16], int dequant_mf[6][16], int i_qp)
{
    const int d = dequant_mf[i_qp % 6][0] << (i_qp / 6);
    int out[8];
    idct2x4(out, dct);
    for (int b = 0; b < 8; b++)
        dct4x4[b][0] = (dctcoef)((int32_t)((uint32_t)mul32(out[b], d) + 32) >> 6);
}

// Same arithmetic as yatz_idct_dequant_2x4_dc, but the results replace the input. That works
// because the transform has put everything into out before the first write to dct.
void yatz_idct_dequant_2x4_dconly(dctcoef dct[8], int dequant_mf[6][16], int i_qp)
{
    const int d = dequant_mf[i_qp % 6][0] << (i_qp / 6);
    int out[8];
    idct2x4(out, dct);
    for (int b = 0; b < 8; b++)
        dct[b] = (dctcoef)((int32_t)((uint32_t)mul32(out[b], d) + 32) >> 6);
}

namespace {

// The reconstructed DCs plus 32, kept as the kernels compare them (16-bit in
// yatz).
#if YATZ_BIT_DEPTH == 8
typedef int16_t recon_t;
#else
// Here the casts in the recon functions keep the whole int result, where the 16-bit type would
// wrap it.
typedef int32_t recon_t;
#endif

// Gives the four dequantised DCs with the rounding term of the later shift by 6 already added. The
// order of the outputs does not matter to the caller, which compares entry by entry against a
// result of this same function.
void recon_2x2(recon_t out[4], const dctcoef dct[4], int d)
{
    int s01 = dct[0] + dct[1], t01 = dct[0] - dct[1];
    int s23 = dct[2] + dct[3], t23 = dct[2] - dct[3];
    out[0] = (recon_t)((((s01 + s23) * d) >> 5) + 32);
    out[1] = (recon_t)((((s01 - s23) * d) >> 5) + 32);
    out[2] = (recon_t)((((t01 + t23) * d) >> 5) + 32);
    out[3] = (recon_t)((((t01 - t23) * d) >> 5) + 32);
}

// The constant is 32 + 32 x 64: the first 32 rounds the shift by 6 and the rest comes out of that
// shift as the added 32. Each entry is thus the value yatz_idct_dequant_2x4_dc would compute, plus
// 32, before any narrowing.
void recon_2x4(recon_t out[8], const dctcoef dct[8], int d)
{
    int v[8];
    idct2x4(v, dct);
    for (int b = 0; b < 8; b++)
        out[b] = (recon_t)((v[b] * d + 2080) >> 6);
}

// Lowers each level towards zero for as long as the reconstruction, taken after the shift by 6,
// stays the same in every block. With N = 4, levels {2, 0, 0, 0} and a factor of 1024, level 2
// gives 96 and level 1 gives 64, both 1 after the shift, while level 0 gives 32 and so 0. The
// result is {1, 0, 0, 0} and a return of 1.
template<int N, void (*RECON)(recon_t*, const dctcoef*, int)>
int optimize_chroma_dc(dctcoef* dct, int dequant_mf)
{
    recon_t ref[N];
    RECON(ref, dct, dequant_mf);
    int any = 0;
    for (int b = 0; b < N; b++)
        any |= ref[b];
    // True only if every entry lies in 0 ... 63, so that all the DCs reconstruct to zero; a
    // negative entry keeps its high bits set. The levels are not cleared on this path, so the
    // caller has to go by the return value.
    if (!(any >> 6))
        return 0;

    int nz = 0;
    // Starts at the last coefficient, so later ones are lowered or removed before earlier ones are
    // tried. Every trial is compared with the reconstruction of the original levels, so small
    // changes cannot add up over the steps.
    for (int k = N - 1; k >= 0; k--) {
        int level = dct[k];
        if (!level)
            continue;
        const int sign = level > 0 ? 1 : -1;
        while (level) {
            dct[k] = (dctcoef)(level - sign);
            recon_t now[N];
            RECON(now, dct, dequant_mf);
            int differs = 0;
            for (int b = 0; b < N; b++)
                differs |= (now[b] ^ ref[b]) >> 6;
            // Only bits 6 and up count, as the lower ones vanish in the final shift. On a
            // difference the last accepted level is put back and the search moves on; a level that
            // reaches zero leaves the loop without setting nz.
            if (differs) {
                dct[k] = (dctcoef)level;
                nz = 1;
                break;
            }
            level -= sign;
        }
    }
    return nz;
}

// The last non-zero position of count coefficients, or -1.
inline int last_nonzero(const dctcoef* dct, int count)
{
    int i = count - 1;
    while (i >= 0 && !dct[i])
        i--;
    return i;
}

// Levels are stored from the highest position down, and mask has bit i set for each non-zero
// position i. For {5, 0, -1, 0} this gives last = 2, level = {-1, 5}, mask = 5 and a return of 2.
// An all-zero block gives last = -1, mask = 0, a return of 0 and no write to level.
template<int N>
int level_run(dctcoef* dct, yatz_run_level* runlevel)
{
    int i = last_nonzero(dct, N);
    runlevel->last = i;
    runlevel->mask = 0;
    int count = 0;
    for (; i >= 0; i--) {
        if (dct[i]) {
            runlevel->level[count++] = dct[i];
            runlevel->mask |= 1u << i;
        }
    }
    return count;
}

// Rates how little a block holds: each level of +1 or -1 adds a cost from the table by the number
// of zeros just below it, and an empty block scores 0. With the 4x4 table, 1 at position 0 and -1
// at position 4 score 1 for the run of three plus 3 for the run of none, in total 4.
int decimate_score(const dctcoef* dct, int count, const uint8_t* table)
{
    int i = last_nonzero(dct, count);
    int score = 0;
    while (i >= 0) {
        // Adding 1 maps -1, 0 and 1 to 0, 1 and 2, so one unsigned comparison finds any larger
        // magnitude. The 9 is no upper limit: four adjacent levels of 1 already score 12.
        if ((unsigned)(dct[i] + 1) > 2u)
            return 9;
        int run = 0;
        i--;
        while (i >= 0 && !dct[i]) {
            i--;
            run++;
        }
        score += table[run];
    }
    return score;
}

} // namespace

int yatz_optimize_chroma_2x2_dc(dctcoef dct[], int dequant_mf)
{
    return optimize_chroma_dc<4, recon_2x2>(dct, dequant_mf);
}

int yatz_optimize_chroma_2x4_dc(dctcoef dct[], int dequant_mf)
{
    return optimize_chroma_dc<8, recon_2x4>(dct, dequant_mf);
}

// Shrinks each magnitude by its offset, stopping at zero, and adds the magnitude before shrinking
// to sum. The sums are never reset here. With an offset of 2, -5 adds 5 to the sum and becomes -3;
// with an offset of 7 it becomes 0.
void yatz_denoise_dct(dctcoef* dct, uint32_t* sum, udctcoef* offset, int size)
{
    for (int i = 0; i < size; i++) {
        int level = dct[i];
        // sign is 0 or -1, and adding then XORing it negates a negative level without a branch;
        // the last line undoes this by XORing and then subtracting.
        int sign = level >> 31;
        level = (level + sign) ^ sign;
        sum[i] += level;
        level -= offset[i];
        dct[i] = (dctcoef)(level < 0 ? 0 : (level ^ sign) - sign);
    }
}

// Indexed by zero run, so a block of 16 needs entries up to run 15. Runs of 6 or more cost
// nothing.
const uint8_t yatz_decimate_table4[16] = { 3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
// The 4x4 table with each entry repeated four times, so here the cost ends at a run of 24.
const uint8_t yatz_decimate_table8[64] = {
    3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Takes the pointer to the full 16-coefficient block and skips the DC itself.
int yatz_decimate_score15(dctcoef* dct)
{
    return decimate_score(dct + 1, 15, yatz_decimate_table4);
}
int yatz_decimate_score16(dctcoef* dct)
{
    return decimate_score(dct, 16, yatz_decimate_table4);
}
int yatz_decimate_score64(dctcoef* dct)
{
    return decimate_score(dct, 64, yatz_decimate_table8);
}

int yatz_coeff_last4(dctcoef* dct)
{
    return last_nonzero(dct, 4);
}
int yatz_coeff_last8(dctcoef* dct)
{
    return last_nonzero(dct, 8);
}
// Reads from dct[0], so unlike yatz_decimate_score15 it expects a pointer to the first of the 15
// coefficients, and the position returned counts from there. yatz_coeff_level_run15 does the same.
int yatz_coeff_last15(dctcoef* dct)
{
    return last_nonzero(dct, 15);
}
int yatz_coeff_last16(dctcoef* dct)
{
    return last_nonzero(dct, 16);
}
int yatz_coeff_last64(dctcoef* dct)
{
    return last_nonzero(dct, 64);
}

int yatz_coeff_level_run4(dctcoef* dct, yatz_run_level* runlevel)
{
    return level_run<4>(dct, runlevel);
}
int yatz_coeff_level_run8(dctcoef* dct, yatz_run_level* runlevel)
{
    return level_run<8>(dct, runlevel);
}
int yatz_coeff_level_run15(dctcoef* dct, yatz_run_level* runlevel)
{
    return level_run<15>(dct, runlevel);
}
int yatz_coeff_level_run16(dctcoef* dct, yatz_run_level* runlevel)
{
    return level_run<16>(dct, runlevel);
}

// Fills the table with the portable kernels, then lets each CPU block overwrite what it has a
// kernel for. The order of the blocks is the priority: the last matching one wins, and a slot it
// does not name keeps its earlier kernel. h is read only for the kind of quantisation matrix.
void yatz_quant_init(yatz_encoder* h, uint32_t cpu, yatz_quant_functions* pf)
{
    pf->quant_8x8 = yatz_quant_8x8;
    pf->quant_4x4 = yatz_quant_4x4;
    pf->quant_4x4x4 = yatz_quant_4x4x4;
    pf->quant_4x4_dc = yatz_quant_4x4_dc;
    pf->quant_2x2_dc = yatz_quant_2x2_dc;
    pf->dequant_8x8 = yatz_dequant_8x8;
    pf->dequant_4x4 = yatz_dequant_4x4;
    pf->dequant_4x4_dc = yatz_dequant_4x4_dc;
    pf->idct_dequant_2x4_dc = yatz_idct_dequant_2x4_dc;
    pf->idct_dequant_2x4_dconly = yatz_idct_dequant_2x4_dconly;
    pf->optimize_chroma_2x2_dc = yatz_optimize_chroma_2x2_dc;
    pf->optimize_chroma_2x4_dc = yatz_optimize_chroma_2x4_dc;
    pf->denoise_dct = yatz_denoise_dct;
    pf->decimate_score15 = yatz_decimate_score15;
    pf->decimate_score16 = yatz_decimate_score16;
    pf->decimate_score64 = yatz_decimate_score64;
    pf->coeff_last4 = yatz_coeff_last4;
    pf->coeff_last8 = yatz_coeff_last8;
    pf->coeff_last[DCT_LUMA_AC] = yatz_coeff_last15;
    pf->coeff_last[DCT_LUMA_4x4] = yatz_coeff_last16;
    pf->coeff_last[DCT_LUMA_8x8] = yatz_coeff_last64;
    pf->coeff_level_run4 = yatz_coeff_level_run4;
    pf->coeff_level_run8 = yatz_coeff_level_run8;
    pf->coeff_level_run[DCT_LUMA_AC] = yatz_coeff_level_run15;
    pf->coeff_level_run[DCT_LUMA_4x4] = yatz_coeff_level_run16;

// The slot and the kernel name are separate arguments because they can differ, as with the flat16
// kernels. The semicolon is part of the macro, so calls can follow each other on a line; the
// groups below expand to several statements and need braces under an if.
#define SET(slot, name, sfx) pf->slot = yatz_##name##_##sfx;
#define SET_LAST(sfx) \
    pf->coeff_last[DCT_LUMA_AC] = yatz_coeff_last15_##sfx; \
    pf->coeff_last[DCT_LUMA_4x4] = yatz_coeff_last16_##sfx; \
    pf->coeff_last[DCT_LUMA_8x8] = yatz_coeff_last64_##sfx;
#define SET_RUN(sfx) \
    pf->coeff_level_run[DCT_LUMA_AC] = yatz_coeff_level_run15_##sfx; \
    pf->coeff_level_run[DCT_LUMA_4x4] = yatz_coeff_level_run16_##sfx;
#define SET_LAST_RUN(sfx) \
    SET_LAST(sfx) SET(coeff_last4, coeff_last4, sfx) SET(coeff_last8, coeff_last8, sfx) \
    SET_RUN(sfx) SET(coeff_level_run4, coeff_level_run4, sfx) SET(coeff_level_run8, coeff_level_run8, sfx)
// Leaves out quant_2x2_dc, which has to be set separately wherever a kernel for it exists.
#define SET_QUANT4(sfx) \
    SET(quant_8x8, quant_8x8, sfx) SET(quant_4x4, quant_4x4, sfx) SET(quant_4x4x4, quant_4x4x4, sfx) \
    SET(quant_4x4_dc, quant_4x4_dc, sfx)
#define SET_DECIMATE(sfx) \
    SET(decimate_score15, decimate_score15, sfx) SET(decimate_score16, decimate_score16, sfx) \
    SET(decimate_score64, decimate_score64, sfx)
#define SET_RUN4(sfx) \
    SET_RUN(sfx) SET(coeff_level_run4, coeff_level_run4, sfx) SET(coeff_level_run8, coeff_level_run8, sfx)

#if YATZ_BIT_DEPTH == 8
    // The flat16 kernels are chosen only for the flat matrix; any other matrix needs the kernels
    // that apply the table per position.
    const bool flat = h->param.i_cqm == YATZ_CQM_FLAT;
    if (cpu & YATZ_CPU_MMX) {
        if (flat) {
            SET(dequant_4x4, dequant_4x4_flat16, mmx) SET(dequant_8x8, dequant_8x8_flat16, mmx)
        } else {
            SET(dequant_4x4, dequant_4x4, mmx) SET(dequant_8x8, dequant_8x8, mmx)
        }
        SET(dequant_4x4_dc, dequant_4x4dc, mmx2)
        SET(denoise_dct, denoise_dct, mmx)
    }
    if (cpu & YATZ_CPU_MMX2) {
        SET(quant_8x8, quant_8x8, mmx2) SET(quant_4x4, quant_4x4, mmx2) SET(quant_4x4_dc, quant_4x4_dc, mmx2)
        SET(quant_2x2_dc, quant_2x2_dc, mmx2)
        SET_LAST_RUN(mmx2)
    }
    if (cpu & YATZ_CPU_SSE2) {
        SET_QUANT4(sse2)
        if (flat) {
            SET(dequant_4x4, dequant_4x4_flat16, sse2) SET(dequant_8x8, dequant_8x8_flat16, sse2)
        } else {
            SET(dequant_4x4, dequant_4x4, sse2) SET(dequant_8x8, dequant_8x8, sse2)
        }
        SET(dequant_4x4_dc, dequant_4x4dc, sse2)
        SET(idct_dequant_2x4_dc, idct_dequant_2x4_dc, sse2) SET(idct_dequant_2x4_dconly, idct_dequant_2x4_dconly, sse2)
        SET(optimize_chroma_2x2_dc, optimize_chroma_2x2_dc, sse2)
        SET(denoise_dct, denoise_dct, sse2)
        SET_DECIMATE(sse2)
        SET_LAST(sse2)
        SET_RUN(sse2)
    }
    if (cpu & YATZ_CPU_LZCNT) {
        SET_LAST_RUN(lzcnt)
    }
    if (cpu & YATZ_CPU_SSSE3) {
        SET_QUANT4(ssse3) SET(quant_2x2_dc, quant_2x2_dc, ssse3)
        SET(optimize_chroma_2x2_dc, optimize_chroma_2x2_dc, ssse3)
        SET(denoise_dct, denoise_dct, ssse3)
        SET_DECIMATE(ssse3)
        if (cpu & YATZ_CPU_LZCNT) {
            SET_RUN4(ssse3_lzcnt)
        } else {
            SET_RUN4(ssse3)
        }
    }
    if (cpu & YATZ_CPU_SSE4) {
        SET(quant_8x8, quant_8x8, sse4) SET(quant_4x4, quant_4x4, sse4) SET(quant_4x4_dc, quant_4x4_dc, sse4)
        SET(optimize_chroma_2x2_dc, optimize_chroma_2x2_dc, sse4)
    }
    if (cpu & YATZ_CPU_AVX) {
        SET(dequant_4x4_dc, dequant_4x4dc, avx)
        if (!flat) {
            SET(dequant_4x4, dequant_4x4, avx) SET(dequant_8x8, dequant_8x8, avx)
        }
        SET(idct_dequant_2x4_dc, idct_dequant_2x4_dc, avx) SET(idct_dequant_2x4_dconly, idct_dequant_2x4_dconly, avx)
        SET(optimize_chroma_2x2_dc, optimize_chroma_2x2_dc, avx)
        SET(denoise_dct, denoise_dct, avx)
    }
    if (cpu & YATZ_CPU_XOP) {
        if (!flat) {
            SET(dequant_4x4, dequant_4x4, xop) SET(dequant_8x8, dequant_8x8, xop)
        }
    }
    if (cpu & YATZ_CPU_AVX2) {
        SET_QUANT4(avx2)
        if (flat) {
            SET(dequant_4x4, dequant_4x4_flat16, avx2) SET(dequant_8x8, dequant_8x8_flat16, avx2)
        } else {
            SET(dequant_4x4, dequant_4x4, avx2) SET(dequant_8x8, dequant_8x8, avx2)
        }
        SET(dequant_4x4_dc, dequant_4x4dc, avx2)
        SET(denoise_dct, denoise_dct, avx2)
        SET(decimate_score64, decimate_score64, avx2)
        pf->coeff_last[DCT_LUMA_8x8] = yatz_coeff_last64_avx2;
        SET_RUN(avx2)
    }
    if (cpu & YATZ_CPU_AVX512) {
        if (flat) {
            SET(dequant_8x8, dequant_8x8_flat16, avx512)
        } else {
            SET(dequant_4x4, dequant_4x4, avx512) SET(dequant_8x8, dequant_8x8, avx512)
        }
        SET_DECIMATE(avx512)
        SET_LAST(avx512)
        SET(coeff_last8, coeff_last8, avx512)
    }
#else
    // In this build only the XOP block looks at the matrix kind; the other blocks install the same
    // dequantisers for both.
    const bool flat = h->param.i_cqm == YATZ_CQM_FLAT;
    if (cpu & YATZ_CPU_MMX2) {
        SET(denoise_dct, denoise_dct, mmx)
        SET_LAST_RUN(mmx2)
    }
    if (cpu & YATZ_CPU_SSE2) {
        SET_QUANT4(sse2) SET(quant_2x2_dc, quant_2x2_dc, sse2)
        SET(dequant_4x4, dequant_4x4, sse2) SET(dequant_8x8, dequant_8x8, sse2)
        SET(dequant_4x4_dc, dequant_4x4dc, sse2)
        SET(idct_dequant_2x4_dc, idct_dequant_2x4_dc, sse2) SET(idct_dequant_2x4_dconly, idct_dequant_2x4_dconly, sse2)
        SET(denoise_dct, denoise_dct, sse2)
        SET_DECIMATE(sse2)
        SET_LAST(sse2) SET(coeff_last8, coeff_last8, sse2)
        SET_RUN(sse2) SET(coeff_level_run8, coeff_level_run8, sse2)
    }
    if (cpu & YATZ_CPU_LZCNT) {
        SET_LAST_RUN(lzcnt)
    }
    if (cpu & YATZ_CPU_SSSE3) {
        SET_QUANT4(ssse3) SET(quant_2x2_dc, quant_2x2_dc, ssse3)
        SET(denoise_dct, denoise_dct, ssse3)
        SET_DECIMATE(ssse3)
    }
    if (cpu & YATZ_CPU_SSE4) {
        SET_QUANT4(sse4) SET(quant_2x2_dc, quant_2x2_dc, sse4)
    }
    if (cpu & YATZ_CPU_AVX) {
        SET(idct_dequant_2x4_dc, idct_dequant_2x4_dc, avx) SET(idct_dequant_2x4_dconly, idct_dequant_2x4_dconly, avx)
        SET(denoise_dct, denoise_dct, avx)
    }
    if (cpu & YATZ_CPU_XOP) {
        SET(dequant_4x4_dc, dequant_4x4dc, xop)
        if (!flat) {
            SET(dequant_4x4, dequant_4x4, xop) SET(dequant_8x8, dequant_8x8, xop)
        }
    }
    if (cpu & YATZ_CPU_AVX2) {
        SET_QUANT4(avx2)
        SET(dequant_4x4, dequant_4x4, avx2) SET(dequant_8x8, dequant_8x8, avx2)
        SET(dequant_4x4_dc, dequant_4x4dc, avx2)
        SET(denoise_dct, denoise_dct, avx2)
        pf->coeff_last[DCT_LUMA_8x8] = yatz_coeff_last64_avx2;
    }
    if (cpu & YATZ_CPU_AVX512) {
        SET(dequant_4x4, dequant_4x4, avx512) SET(dequant_8x8, dequant_8x8, avx512)
        SET_DECIMATE(avx512)
        SET_LAST(avx512) SET(coeff_last4, coeff_last4, avx512) SET(coeff_last8, coeff_last8, avx512)
    }
#endif
#undef SET
#undef SET_LAST
#undef SET_RUN
#undef SET_LAST_RUN
#undef SET_QUANT4
#undef SET_DECIMATE
#undef SET_RUN4

    // Every category of one length shares the kernel of its first category.
    for (int cat : { DCT_LUMA_DC, DCT_CHROMAU_DC, DCT_CHROMAU_4x4, DCT_CHROMAV_DC, DCT_CHROMAV_4x4 }) {
        // Copies the pointers as they stand, so this must follow all the CPU blocks; done earlier,
        // these categories would keep slower kernels than the ones they share.
        pf->coeff_last[cat] = pf->coeff_last[DCT_LUMA_4x4];
        pf->coeff_level_run[cat] = pf->coeff_level_run[DCT_LUMA_4x4];
    }
    for (int cat : { DCT_CHROMA_AC, DCT_CHROMAU_AC, DCT_CHROMAV_AC }) {
        pf->coeff_last[cat] = pf->coeff_last[DCT_LUMA_AC];
        pf->coeff_level_run[cat] = pf->coeff_level_run[DCT_LUMA_AC];
    }
    // The 8x8 categories share only coeff_last, as no level-run kernel for 64 coefficients is
    // installed here.
    pf->coeff_last[DCT_CHROMAU_8x8] = pf->coeff_last[DCT_LUMA_8x8];
    pf->coeff_last[DCT_CHROMAV_8x8] = pf->coeff_last[DCT_LUMA_8x8];
}
