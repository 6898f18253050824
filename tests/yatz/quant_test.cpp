// Quantisation, dequantisation and the coefficient kernels against plain
// loops of their formulas and against the H.264 scaling equations.
#include "yatz/common/common.h"
#include "yatz/common/quant.h"

#include "tests/yatz/h264model.h"
#include "tests/support/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using testsupport::Random;

// Builds the kernel table every test here calls. The encoder serves only the yatz_quant_init call
// and is freed on return; the table goes back by value, so the tests hold no encoder.
yatz_quant_functions portable()
{
    std::unique_ptr<yatz_encoder> h(new yatz_encoder());
    yatz_quant_functions qf;
    yatz_quant_init(h.get(), 0, &qf);
    return qf;
}

// c' of the quantisation formula, as each build stores it.
int quantModel(int c, uint32_t m, uint32_t f)
{
#if YATZ_BIT_DEPTH == 8
    // The bias is added to the magnitude before the multiply and the sign is put back after the
    // shift, so rounding is symmetric about zero. With m = 13107 and f = 1, c = 100 gives 101 x
    // 13107 = 1323807, which shifted right by 16 is 20; c = -100 gives -20.
    int64_t mag = ((int64_t)f + (c > 0 ? c : -(int64_t)c)) * m;
    int32_t wrapped = (int32_t)(uint32_t)mag; // the 32-bit signed product
    int v = wrapped >> 16;
    return (int16_t)(c > 0 ? v : -v);
#else
    // Here the product is kept modulo 2^32 and shifted as unsigned, so a magnitude with the top
    // bit set stays positive until the sign is applied.
    uint32_t mag = (uint32_t)(((uint64_t)f + (uint64_t)(c > 0 ? c : -(int64_t)c)) * m);
    return (int32_t)(c > 0 ? (mag >> 16) : -(int64_t)(mag >> 16));
#endif
}

TEST(YatzQuant, QuantisationMatchesTheFormula)
{
    yatz_quant_functions qf = portable();
    Random rng(31);
    for (int round = 0; round < 200; round++) {
        udctcoef mf[64], bias[64];
        dctcoef c[64], before[64];
        for (int i = 0; i < 64; i++) {
            mf[i] = (udctcoef)rng.range(1, 65535);
            // Keeps bias x mf at 32768 or less. A zero coefficient therefore quantises to 0, and
            // the largest product, 32767 x 65535 + 32768, stays below 2^31, so the 32-bit signed
            // form does not wrap.
            bias[i] = (udctcoef)rng.range(0, 32768 / mf[i]);
            // The random right shift spreads the magnitudes: a shift of 14 leaves at most 2, so
            // inputs that quantise to 0 occur beside large ones.
            c[i] = before[i] = (dctcoef)(rng.chance(30) ? 0 : rng.range(-32767, 32767) >> rng.range(0, 14));
        }
        int nz = qf.quant_8x8(c, mf, bias);
        int any = 0;
        for (int i = 0; i < 64; i++) {
            ASSERT_EQ(c[i], quantModel(before[i], mf[i], bias[i])) << before[i] << " " << mf[i] << " " << bias[i];
            any |= c[i];
        }
        EXPECT_EQ(nz, !!any);
        // Symmetry: -c gives the negation of c.
        dctcoef neg[16];
        // The kernels overwrite their input, so c has to be refilled from before; by now it holds
        // the quantised 8x8 levels.
        for (int i = 0; i < 16; i++) {
            c[i] = before[i];
            neg[i] = (dctcoef)-before[i];
        }
        qf.quant_4x4(c, mf, bias);
        qf.quant_4x4(neg, mf, bias);
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(neg[i], -c[i]);
        // DC forms: one multiplier and bias for all.
        dctcoef dc[16];
        for (int i = 0; i < 16; i++)
            dc[i] = before[i];
        qf.quant_4x4_dc(dc, mf[0], bias[0]);
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(dc[i], quantModel(before[i], mf[0], bias[0]));
    }
}

TEST(YatzQuant, QuantOf4x4x4ReportsEachBlock)
{
    yatz_quant_functions qf = portable();
    udctcoef mf[64], bias[64];
    for (int i = 0; i < 64; i++) {
        mf[i] = 13107;
        bias[i] = 1;
    }
    dctcoef c[4][16] = {};
    c[0][3] = 100;
    c[2][15] = -100;
    c[1][0] = 3; // quantises to 0
    // Bit i of the result stands for block i. Blocks 0 and 2 hold +-100, which becomes +-20,
    // giving bits 0 and 2. In block 1, (3 + 1) x 13107 = 52428 is below 65536, so its level drops
    // to 0 and its bit stays clear.
    EXPECT_EQ(qf.quant_4x4x4(c, mf, bias), 0b0101);
    EXPECT_EQ(c[1][0], 0);
    dctcoef zero[64] = {};
    EXPECT_EQ(qf.quant_8x8(zero, mf, bias), 0);
}

// Dequantisation against the scaling equations of H.264, with LevelScale
// from a random matrix, at every QP of this build.
TEST(YatzQuant, DequantisationMatchesTheStandard)
{
    yatz_quant_functions qf = portable();
    Random rng(37);
    uint8_t w4[16], w8[64];
    for (auto& w : w4)
        w = (uint8_t)rng.range(1, 255);
    for (auto& w : w8)
        w = (uint8_t)rng.range(1, 255);
    // The tables as the kernels take them: [QP mod 6][4 x + y] from
    // weightScale (raster [y][x]) times normAdjust.
    int scale4[6][16], scale8[6][64];
    // The tables are transposed against the raster weights: entry 4 (x = 1, y = 0) comes from
    // w4[1], not w4[4]. A kernel or table using the other order would fail, since the weights are
    // random and not symmetric.
    for (int m = 0; m < 6; m++) {
        for (int x = 0; x < 4; x++)
            for (int y = 0; y < 4; y++)
                scale4[m][4 * x + y] = w4[4 * y + x] * h264::normAdjust4x4(m, y, x);
        for (int x = 0; x < 8; x++)
            for (int y = 0; y < 8; y++)
                scale8[m][8 * x + y] = w8[8 * y + x] * h264::normAdjust8x8(m, y, x);
    }
    for (int qp = 0; qp <= YATZ_QP_MAX_CODED; qp++) {
        dctcoef c4[16], c8[64], dc[16];
        // The levels are kept apart as int because the kernels scale in place and the model needs
        // the unscaled values afterwards.
        int l4[16], l8[64];
        for (int i = 0; i < 64; i++) {
            l8[i] = rng.range(-60, 60);
            c8[i] = (dctcoef)l8[i];
            if (i < 16) {
                l4[i] = rng.range(-60, 60);
                c4[i] = dc[i] = (dctcoef)l4[i];
            }
        }
        qf.dequant_4x4(c4, scale4, qp);
        qf.dequant_8x8(c8, scale8, qp);
        qf.dequant_4x4_dc(dc, scale4, qp);
        for (int k = 0; k < 16; k++) {
            // A level of 60 times a weight of 255 already gives 15300 before normAdjust, so
            // results can exceed 16 bits. The model is narrowed to dctcoef so that both sides are
            // compared as stored.
            ASSERT_EQ(c4[k], (dctcoef)h264::scale4x4(l4[k], scale4[qp % 6][k], qp)) << qp;
            // The DC form scales all 16 levels by entry 0 of the row, whatever their position.
            ASSERT_EQ(dc[k], (dctcoef)h264::scaleDc(l4[k], scale4[qp % 6][0], qp)) << qp;
        }
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(c8[k], (dctcoef)h264::scale8x8(l8[k], scale8[qp % 6][k], qp)) << qp;
    }
}

TEST(YatzQuant, DequantisationRoundsBelowQp24)
{
    yatz_quant_functions qf = portable();
    int scale[6][16];
    for (int m = 0; m < 6; m++)
        for (int k = 0; k < 16; k++)
            scale[m][k] = 3;
    dctcoef at24[16], at23[16];
    for (int k = 0; k < 16; k++)
        at24[k] = at23[k] = (dctcoef)(k - 8);
    qf.dequant_4x4(at24, scale, 24); // s = 4: c x 3 exactly
    qf.dequant_4x4(at23, scale, 23); // s = 3: (c x 3 + 1) >> 1
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(at24[k], (k - 8) * 3);
        // Halves round upwards, not away from zero: level 1 gives (3 + 1) >> 1 = 2, while level -1
        // gives (-3 + 1) >> 1 = -1.
        EXPECT_EQ(at23[k], ((k - 8) * 3 + 1) >> 1);
    }
}

// The 4:2:2 chroma DC: inverse 2x4 transform of H.264 with the DC scaling at
// QP'c + 3.
TEST(YatzQuant, ChromaDc2x4MatchesTheStandard)
{
    yatz_quant_functions qf = portable();
    Random rng(41);
    int scale[6][16];
    for (int m = 0; m < 6; m++)
        for (int k = 0; k < 16; k++)
            scale[m][k] = 16 * h264::normAdjust4x4(m, k % 4, k / 4);
    static const int A[4][4] = { { 1, 1, 1, 1 }, { 1, 1, -1, -1 }, { 1, -1, -1, 1 }, { 1, -1, 1, -1 } };
    for (int qpc = 0; qpc + 3 <= YATZ_QP_MAX_CODED + 3; qpc++) {
        const int qpdc = qpc + 3;
        dctcoef dc[8], dc2[8];
        int c[4][2];
        for (int i = 0; i < 8; i++) {
            c[i / 2][i % 2] = rng.range(-40, 40);
            dc[i] = dc2[i] = (dctcoef)c[i / 2][i % 2];
        }
        alignas(64) dctcoef blocks[8][16];
        // Fills the blocks with known values, so the check at the end of the round shows that the
        // kernel writes entry 0 of each block and leaves entries 1 to 15 alone.
        for (int b = 0; b < 8; b++)
            for (int k = 0; k < 16; k++)
                blocks[b][k] = (dctcoef)(100 + k);
        qf.idct_dequant_2x4_dc(dc, blocks, scale, qpdc);
        qf.idct_dequant_2x4_dconly(dc2, scale, qpdc);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 2; j++) {
                int f = 0;
                // Column j = 0 takes the sum of each row's pair and j = 1 the difference; row i of
                // A then combines the four rows.
                for (int r = 0; r < 4; r++)
                    f += A[i][r] * (c[r][0] + (j ? -c[r][1] : c[r][1]));
                int expect = h264::scaleDc(f, scale[qpdc % 6][0], qpdc);
                ASSERT_EQ(blocks[2 * i + j][0], (dctcoef)expect) << qpc;
                ASSERT_EQ(dc2[2 * i + j], (dctcoef)expect) << qpc;
            }
        for (int b = 0; b < 8; b++)
            for (int k = 1; k < 16; k++)
                ASSERT_EQ(blocks[b][k], 100 + k);
    }
    // Only dc[0] = 1: every block gets (d + 32) >> 6.
    dctcoef one[8] = { 1 };
    // A lone dc[0] makes every transform output 1. QP 30 selects row 0 and a shift of 5, so with
    // normAdjust 10 the scale is 160, d is 5120 and each block gets 5152 >> 6 = 80.
    qf.idct_dequant_2x4_dconly(one, scale, 30);
    const int d = scale[0][0] << 5;
    for (int b = 0; b < 8; b++)
        EXPECT_EQ(one[b], (d + 32) >> 6);
}

// The reconstructed DC added to each chroma block's samples, per H.264.
std::vector<int> chromaDcRecon(const dctcoef* dc, int n, int ls, int qp)
{
    // n = 4 is the 2x2 transform of 4:2:0 at qp itself; n = 8 is the 2x4 transform of 4:2:2, where
    // the 3 is added to qp here. Callers pass the plain qp, but ls must already come from the row
    // of the raised one. The final (x + 32) >> 6 is the rounding of the inverse transform for a
    // block with DC alone.
    std::vector<int> out(n);
    if (n == 4) {
        int c[2][2] = { { dc[0], dc[1] }, { dc[2], dc[3] } };
        int f[2][2] = { { c[0][0] + c[0][1] + c[1][0] + c[1][1], c[0][0] - c[0][1] + c[1][0] - c[1][1] },
                        { c[0][0] + c[0][1] - c[1][0] - c[1][1], c[0][0] - c[0][1] - c[1][0] + c[1][1] } };
        for (int i = 0; i < 4; i++)
            out[i] = (h264::scaleDc420(f[i / 2][i % 2], ls, qp) + 32) >> 6;
    } else {
        static const int A[4][4] = { { 1, 1, 1, 1 }, { 1, 1, -1, -1 }, { 1, -1, -1, 1 }, { 1, -1, 1, -1 } };
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 2; j++) {
                int f = 0;
                for (int r = 0; r < 4; r++)
                    f += A[i][r] * (dc[2 * r] + (j ? -dc[2 * r + 1] : dc[2 * r + 1]));
                out[2 * i + j] = (h264::scaleDc(f, ls, qp + 3) + 32) >> 6;
            }
    }
    return out;
}

TEST(YatzQuant, ChromaDcOptimisationKeepsTheReconstruction)
{
    yatz_quant_functions qf = portable();
    Random rng(43);
    for (int n : { 4, 8 }) {
        int kept = 0, zeroRecon = 0;
        for (int round = 0; round < 400; round++) {
            const int qp = rng.range(0, 30);
            const int ls = 16 * h264::normAdjust4x4((qp + (n == 8 ? 3 : 0)) % 6, 0, 0);
            const int qpk = qp + (n == 8 ? 3 : 0);
            const int d = ls << (qpk / 6);
            // Leaves out the coarse steps. The scale at QP 22 is 256 << 3 = 2048 and still runs;
            // QP 23 gives 288 << 3 = 2304 and is skipped. For n = 8 these are values of qpk, so qp
            // ends at 19.
            if (d > 2048)
                continue;
            dctcoef dc[8], before[8];
            for (int i = 0; i < n; i++)
                dc[i] = before[i] = (dctcoef)(rng.chance(40) ? 0 : rng.range(-3, 3));
            std::vector<int> ref = chromaDcRecon(before, n, ls, qp);
            int nz = (n == 4 ? qf.optimize_chroma_2x2_dc : qf.optimize_chroma_2x4_dc)(dc, d);
            bool allZeroRecon = true;
            for (int v : ref)
                allZeroRecon &= v == 0;
            // When the levels reconstruct to nothing, the kernel returns 0 but leaves them in
            // place. The return value, not the array, tells whether there is anything to code.
            if (allZeroRecon) {
                zeroRecon++;
                EXPECT_EQ(nz, 0);
                EXPECT_EQ(0, memcmp(dc, before, n * sizeof(dctcoef))) << "already zero: unchanged";
                continue;
            }
            EXPECT_EQ(chromaDcRecon(dc, n, ls, qp), ref);
            int any = 0;
            for (int i = 0; i < n; i++) {
                // Levels may shrink towards zero but not grow or change sign.
                ASSERT_LE(abs(dc[i]), abs(before[i]));
                ASSERT_TRUE(dc[i] == 0 || (dc[i] > 0) == (before[i] > 0));
                any |= dc[i];
            }
            EXPECT_EQ(nz, !!any);
            kept += nz;
        }
        // Both outcomes must have occurred for this n, otherwise the checks above could pass
        // without having run.
        EXPECT_GT(kept, 0) << n;
        EXPECT_GT(zeroRecon, 0) << n;
    }
}

TEST(YatzQuant, DenoiseShrinksAndSums)
{
    yatz_quant_functions qf = portable();
    dctcoef c[16] = { 10, -10, 3, -3, 0, 7, -7, 100 };
    uint32_t sum[16] = { 1 };
    udctcoef offset[16] = { 4, 4, 5, 5, 1, 7, 7, 0 };
    // The sum gains the magnitude before shrinking: it starts at 1 and 10 makes it 11. The offset
    // then comes off the magnitude and stops at 0, so -3 with offset 5 becomes 0 and not 2.
    qf.denoise_dct(c, sum, offset, 16);
    const int expect[8] = { 6, -6, 0, 0, 0, 0, 0, 100 };
    const uint32_t sums[8] = { 11, 10, 3, 3, 0, 7, 7, 100 };
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(c[i], expect[i]) << i;
        EXPECT_EQ(sum[i], sums[i]) << i;
    }
}

TEST(YatzQuant, DecimationScores)
{
    yatz_quant_functions qf = portable();
    EXPECT_EQ(yatz_decimate_table4[5], 1);
    EXPECT_EQ(yatz_decimate_table8[23], 1);
    EXPECT_EQ(yatz_decimate_table8[24], 0);
    struct Case
    {
        std::vector<int> at; // position:value pairs
        // Expected scores without and with position 0. Both kernels get the same 16-entry block,
        // so a lone 1 at position 0 scores 0 in s15 and 3 in s16. A magnitude above 1 gives 9 at
        // once.
        int s15, s16;
    };
    const Case cases[] = {
        { {}, 0, 0 },
        { { 0, 1 }, 0, 3 },
        { { 5, 1 }, 1, 1 },
        { { 5, -1 }, 1, 1 },
        { { 3, 2 }, 9, 9 },
        { { 0, 1, 1, -1 }, 3, 6 },
        { { 15, 1, 0, -1 }, 0, 3 },
    };
    for (const Case& c : cases) {
        dctcoef b[16] = {};
        for (size_t i = 0; i < c.at.size(); i += 2)
            b[c.at[i]] = (dctcoef)c.at[i + 1];
        EXPECT_EQ(qf.decimate_score15(b), c.s15);
        EXPECT_EQ(qf.decimate_score16(b), c.s16);
    }
    dctcoef ones[16];
    for (auto& v : ones)
        v = 1;
    // No zeros lie between the ones, so each scores 3: 16 x 3 = 48.
    EXPECT_EQ(qf.decimate_score16(ones), 48);
    dctcoef b64[64] = {};
    b64[63] = 1;
    b64[30] = -1; // run of 32 zeros above it, 30 below
    EXPECT_EQ(qf.decimate_score64(b64), 0);
    b64[0] = 1;   // the run below position 30 is now 29
    EXPECT_EQ(qf.decimate_score64(b64), 3);
    b64[1] = 1;
    EXPECT_EQ(qf.decimate_score64(b64), 6);
    b64[40] = 2;
    // The 2 at position 40 makes the result 9 outright; it is not added to the 6 from positions 0
    // and 1.
    EXPECT_EQ(qf.decimate_score64(b64), 9);
}

TEST(YatzQuant, LastAndRunLevel)
{
    yatz_quant_functions qf = portable();
    dctcoef b[64] = { 0, 3, 0, -1 };
    yatz_run_level rl;
    // Levels are listed from the last coefficient down, so level[0] belongs to position 3 and
    // level[1] to position 1. The mask has one bit per nonzero position, and the return value is
    // their count.
    EXPECT_EQ(qf.coeff_level_run4(b, &rl), 2);
    EXPECT_EQ(rl.last, 3);
    EXPECT_EQ(rl.level[0], -1);
    EXPECT_EQ(rl.level[1], 3);
    EXPECT_EQ(rl.mask, 0b1010u);
    EXPECT_EQ(qf.coeff_last4(b), 3);
    dctcoef zero[64] = {};
    EXPECT_EQ(qf.coeff_last8(zero), -1);
    for (int cat = 0; cat < 14; cat++) {
        if (cat == DCT_CHROMA_DC)
            continue;
        // Asserted before the call, since calling through a null entry would crash the test
        // program.
        ASSERT_NE(qf.coeff_last[cat], nullptr) << cat;
        EXPECT_EQ(qf.coeff_last[cat](zero), -1) << cat;
    }
    // Lengths: 15 from the address given, 16, 64.
    dctcoef row[64] = {};
    row[14] = 5;
    row[15] = 6;
    row[63] = 7;
    EXPECT_EQ(qf.coeff_last[DCT_LUMA_AC](row), 14);
    EXPECT_EQ(qf.coeff_last[DCT_LUMA_4x4](row), 15);
    EXPECT_EQ(qf.coeff_last[DCT_CHROMAV_8x8](row), 63);
    // The AC form stops after 15 entries, so row[15] is not counted; the 16-entry DC form below
    // sees both but not row[63].
    EXPECT_EQ(qf.coeff_level_run[DCT_CHROMAU_AC](row, &rl), 1);
    EXPECT_EQ(rl.last, 14);
    EXPECT_EQ(qf.coeff_level_run[DCT_LUMA_DC](row, &rl), 2);
    EXPECT_EQ(rl.mask, (1u << 14) | (1u << 15));
}

} // namespace
