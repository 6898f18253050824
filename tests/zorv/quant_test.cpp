// The quantiser's QP set-up, forward and inverse paths, noise reduction and
// SSIM distortion: worked cases, and the inverse path against the scaling
// and transformation processes of H.265 8.6.2 to 8.6.4 written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "zorv/common/constants.h"
#include "zorv/common/scalinglist.h"
#include "zorv/encoder/quant.h"
#include "tests/zorv/quant_testutil.h"
#include "tests/support/random.h"

using namespace zorv;
using quanttest::CuContext;
using testsupport::Random;

namespace {

struct Quantiser
{
    // quant is declared last because its init takes lists and entropy, and members are destroyed
    // in reverse order, so both outlive it. Tests go on using these two members directly: they
    // rewrite lists.matrix and fill entropy.estBits.
    ScalingList lists;
    Entropy entropy;
    Quant quant;

    explicit Quantiser(bool withLists = false, int csp = 1)
    {
        // An EXPECT rather than an ASSERT: googletest's fatal assertions return from the function,
        // which a constructor does not allow.
        EXPECT_TRUE(lists.init());
        lists.setDefaultScalingList();
        // modelResidual reads this same flag to choose between the flat factor 16 and the list
        // entries, so the quantiser and the model always agree on which one applies.
        lists.enabled = withLists;
        lists.setupQuantMatrices(csp);
        EXPECT_TRUE(quant.init(0.0, lists, entropy));
    }
};

// ---- Kernel-slot doubles: record what the quantiser passes on.
struct QuantCall
{
    // Holds the arguments of the latest call only. The -1 start values match no real argument, so
    // reading them before any call fails the comparison.
    int qBits = -1, add = -1, count = -1;
} g_quantCall;

uint32_t (*g_realQuant)(const int16_t*, const int32_t*, int32_t*, int16_t*, int, int, int);

uint32_t recordingQuant(const int16_t* coef, const int32_t* quantCoeff, int32_t* deltaU, int16_t* qCoef, int qBits,
                        int add, int count)
{
    g_quantCall.qBits = qBits;
    g_quantCall.add = add;
    g_quantCall.count = count;
    return g_realQuant(coef, quantCoeff, deltaU, qCoef, qBits, add, count);
}

// Call counters for the four 4x4 transforms. Each double adds one and forwards to the saved
// kernel, so results stay real while the choice between DST and DCT becomes visible.
int g_dstCalls, g_dct4Calls, g_idstCalls, g_idct4Calls;
dct_t g_realDst4, g_realDct4;
idct_t g_realIdst4, g_realIdct4;
void countingDst4(const int16_t* s, int16_t* d, int st) { g_dstCalls++; g_realDst4(s, d, st); }
void countingDct4(const int16_t* s, int16_t* d, int st) { g_dct4Calls++; g_realDct4(s, d, st); }
void countingIdst4(const int16_t* s, int16_t* d, int st) { g_idstCalls++; g_realIdst4(s, d, st); }
void countingIdct4(const int16_t* s, int16_t* d, int st) { g_idct4Calls++; g_realIdct4(s, d, st); }

// Installs the doubles for one test and restores the table afterwards.
struct SlotDoubles
{
    // A copy of the whole kernel table, so the destructor puts back every slot, including ones a
    // test changes itself.
    EncoderPrimitives saved;
    SlotDoubles()
    {
        // Has to come before the copy and the pointer reads below, because the doubles forward
        // through the pointers found in the table at this moment.
        quanttest::ensureKernels();
        saved = primitives;
        // Each real pointer is read before its slot is overwritten; the other way round a double
        // would call itself without end. For the same reason two SlotDoubles must not be alive at
        // once.
        g_realQuant = primitives.quant;
        primitives.quant = recordingQuant;
        g_realDst4 = primitives.dst4;
        g_realDct4 = primitives.block[0].dct;
        g_realIdst4 = primitives.idst4;
        g_realIdct4 = primitives.block[0].idct;
        primitives.dst4 = countingDst4;
        primitives.block[0].dct = countingDct4;
        primitives.idst4 = countingIdst4;
        primitives.block[0].idct = countingIdct4;
        g_dstCalls = g_dct4Calls = g_idstCalls = g_idct4Calls = 0;
    }
    // Running this in the destructor also covers a test body that leaves early through a failed
    // ASSERT.
    ~SlotDoubles() { primitives = saved; }
};

// ---- A forward transform whose output the test chooses, and a counting
// first quantisation of RDOQ.
std::vector<int16_t> g_chosenTransform;
// Ignores the residual and the stride and copies the whole chosen vector, so g_chosenTransform
// must hold exactly n * n values for the block size under test.
void chosenTransform(const int16_t*, int16_t* dst, int)
{
    std::copy(g_chosenTransform.begin(), g_chosenTransform.end(), dst);
}
int g_nquantCalls;
nquant_t g_realNquant;
uint32_t countingNquant(const int16_t* coef, const int32_t* quantCoeff, int16_t* qCoef, int qBits, int add, int count)
{
    g_nquantCalls++;
    return g_realNquant(coef, quantCoeff, qCoef, qBits, add, count);
}

// Fills n * n samples without gaps, so callers pass n as the stride. range must fit in int16_t for
// the cast to keep the value.
void randomResidual(int16_t* r, int n, Random& rng, int range)
{
    for (int i = 0; i < n * n; i++)
        r[i] = (int16_t)rng.range(-range, range);
}

// ---- H.265 8.6.2 to 8.6.4 for 8-bit samples.

// transMatrix of 8.6.4.2 from the 32-point coefficients: entry (k, n) of
// the N-point matrix is c(k * (2n + 1) * 32 / N mod 128), c the cosine
// table of the standard's matrix folded by symmetry.
int transMatrix(int N, int k, int n)
{
    // One quarter of a cosine period in 32 steps. Entry 0 is 64, not a value near 90, because only
    // row k = 0 ever reaches index 0, and that row is the constant 64.
    static const int c[33] = { 64, 90, 90, 90, 89, 88, 87, 85, 83, 82, 80, 78, 75, 73, 70, 67, 64,
                               61, 57, 54, 50, 46, 43, 38, 36, 31, 25, 22, 18, 13, 9,  4,  0 };
    // j is the angle in 128ths of a full turn, and the branches below fold it into the first
    // quarter. For N = 4 and k = 1, n = 0 to 3 gives j = 8, 24, 40, 56, hence c[8], c[24], -c[24],
    // -c[8], which is 83, 36, -36, -83.
    int j = (k * (2 * n + 1) * (32 / N)) % 128;
    if (j <= 32)
        return c[j];
    if (j <= 64)
        return -c[64 - j];
    if (j <= 96)
        return -c[j - 64];
    return c[128 - j];
}

// Row k is the basis function and column n the sample, the same index order as transMatrix, so the
// two can be swapped for each other in modelResidual.
const int s_dstMatrix[4][4] = { { 29, 55, 74, 84 }, { 74, 74, 0, -74 }, { 84, -29, -74, 55 }, { 55, -84, 74, -29 } };

// Takes the value as long long so that a product too big for int is clamped rather than wrapped;
// the result then lies between lo and hi and the cast is exact.
int clip3(int lo, int hi, long long v) { return (int)std::max<long long>(lo, std::min<long long>(hi, v)); }

// Residual r[y][x] of a transform block with levels c (raster order).
std::vector<int> modelResidual(const std::vector<int>& c, int log2, int qp, const ScalingList& lists, int listType,
                               bool dst, bool tskip)
{
    const int N = 1 << log2;
    static const int levelScale[6] = { 40, 45, 51, 57, 64, 72 };
    // Bit depth 8 plus log2 size minus 5. With m = 16, QP 4 and a 4x4 block, a level of 1 gives
    // (16 * 64 + 16) >> 5 = 32.
    const int bdShift = 8 + log2 - 5;
    std::vector<int> d(N * N);
    for (int y = 0; y < N; y++)
        for (int x = 0; x < N; x++)
        {
            // m: 16, or ScalingFactor upsampled from the coded list (7.4.5).
            int m = 16;
            if (lists.enabled)
            {
                // s is the size index. The 4x4 and 8x8 lists are used entry for entry, while 16x16
                // and 32x32 repeat an 8x8 list in squares of 2 or 4. In a 32x32 block, x = 13 and
                // y = 5 read entry 1 * 8 + 3 = 11.
                const int s = log2 - 2, ratio = s < 2 ? 1 : N / 8, row = s ? 8 : 4;
                // From 16x16 up the DC factor is a separate value and replaces entry 0 for
                // position (0, 0) only; the rest of that first square still reads entry 0.
                m = (s >= 2 && !x && !y) ? lists.dcValue[s][listType]
                                         : lists.matrix[s][listType][(y / ratio) * row + x / ratio];
            }
            // Needs 64 bits: level 32767 with factor 255 at QP 51 comes to about 1.2e11. The power
            // of two is multiplied in, not shifted, because the level may be negative.
            long long v = (long long)c[y * N + x] * m * levelScale[qp % 6] * (1LL << (qp / 6));
            d[y * N + x] = clip3(-32768, 32767, (v + (1LL << (bdShift - 1))) >> bdShift);
        }
    std::vector<int> r(N * N);
    if (tskip)
    {
        // Transform skip scales by 128 in place of the transform and then applies the second
        // stage's rounding shift of 12, so a coefficient of 32 becomes a residual of 1.
        for (int i = 0; i < N * N; i++)
            r[i] = (d[i] * 128 + 2048) >> 12;
        return r;
    }
    // The first index is the frequency. Both passes sum over k with the sample position fixed,
    // which applies the transposed matrix and so makes this the inverse.
    auto M = [&](int k, int n) { return dst ? s_dstMatrix[k][n] : transMatrix(N, k, n); };
    std::vector<int> g(N * N);
    for (int x = 0; x < N; x++)   // vertical: each column
        for (int y = 0; y < N; y++)
        {
            long long e = 0;
            for (int k = 0; k < N; k++)
                e += (long long)M(k, y) * d[k * N + x];
            // Rounding and clipping to 16 bits happen between the passes, so the result depends on
            // the columns going first; swapping the two loops could change samples.
            g[y * N + x] = clip3(-32768, 32767, (e + 64) >> 7);
        }
    for (int y = 0; y < N; y++)   // horizontal: each row
        for (int x = 0; x < N; x++)
        {
            long long e = 0;
            for (int k = 0; k < N; k++)
                e += (long long)M(k, x) * g[y * N + k];
            // The second shift is 20 minus the bit depth, 12 for 8-bit samples, with 2048 as its
            // rounding half.
            r[y * N + x] = (int)((e + 2048) >> 12);
        }
    return r;
}

} // namespace

TEST(Quant, WorkedCases)
{
    struct Case
    {
        const char* name;
        // A failed ASSERT inside a case returns from that lambda alone, so the cases after it
        // still run.
        std::function<void()> run;
    } cases[] = {
        { "luma 51 with Cb +12 maps to 51 in every format",
          [] {
              for (int csp = 1; csp <= 3; csp++)
              {
                  CuContext c(csp);
                  // The offset must be in place before setQPforQuant reads it. 51 + 12 = 63 is
                  // clipped to 57; 4:2:0 then takes off 6 and the other formats cap at 51, so all
                  // give 51. Cr, at 51 without offset, drops to 45 in 4:2:0.
                  c.pps.cbQpOffset = 12;
                  Quantiser q;
                  q.quant.setQPforQuant(c.cu, 51);
                  EXPECT_EQ(q.quant.quantQp[1].qp, 51) << csp;
                  EXPECT_EQ(q.quant.quantQp[2].qp, csp == 1 ? 45 : 51) << csp;   // Cr without offset
              }
          } },
        { "qpi -3 maps to 0, 40 to 40 (4:2:2, 4:4:4) and 36 (4:2:0)",
          [] {
              Quantiser q;
              for (int csp = 1; csp <= 3; csp++)
              {
                  q.quant.setChromaQP(-3, TEXT_CHROMA_U, csp);
                  EXPECT_EQ(q.quant.quantQp[1].qp, 0);
                  // The V calls alternate between 40 and 1000, so the expected QP differs from the
                  // one left by the previous V call and a call without effect would show up.
                  q.quant.setChromaQP(40, TEXT_CHROMA_V, csp);
                  EXPECT_EQ(q.quant.quantQp[2].qp, csp == 1 ? 36 : 40);
                  q.quant.setChromaQP(1000, TEXT_CHROMA_V, csp);
                  EXPECT_EQ(q.quant.quantQp[2].qp, 51);
              }
          } },
        { "a QP record holds rem, per and both lambdas in 8.8 fixed point",
          [] {
              CuContext c(1);
              Quantiser q;
              q.quant.setQPforQuant(c.cu, 37);
              const QuantQp& r = q.quant.quantQp[0];
              // 37 = 6 * 6 + 1.
              EXPECT_EQ(r.rem, 1);
              EXPECT_EQ(r.per, 6);
              // The added 0.5 rounds the scaled table value to nearest before the cast cuts off
              // the fraction.
              EXPECT_EQ(r.lambda, (int32_t)(zorv_lambda_tab[37] * 256 + 0.5));
              EXPECT_EQ(r.lambda2, (int64_t)(zorv_lambda2_tab[37] * 256 + 0.5));
          } },
        { "an unchanged QP changes no record; 4:0:0 leaves chroma alone",
          [] {
              for (int csp = 0; csp <= 1; csp++)
              {
                  CuContext c(csp);
                  Quantiser q;
                  q.quant.setQPforQuant(c.cu, 30);
                  for (QuantQp& r : q.quant.quantQp)
                      r.lambda = -7;   // marks what a refresh would overwrite
                  q.quant.setQPforQuant(c.cu, 30);
                  for (const QuantQp& r : q.quant.quantQp)
                      EXPECT_EQ(r.lambda, -7);
                  // 31 is a step that also moves the 4:2:0 chroma QP, from 29 to 30 with no
                  // offset. A step from 34 to 35 would map to 33 both times and leave chroma
                  // unchanged.
                  q.quant.setQPforQuant(c.cu, 31);
                  EXPECT_NE(q.quant.quantQp[0].lambda, -7);
                  EXPECT_EQ(q.quant.quantQp[1].lambda != -7, csp != 0);
                  if (!csp)
                  {
                      // With 4:0:0 the chroma record still holds the value it had before any
                      // set-up, even after three calls.
                      EXPECT_EQ(q.quant.quantQp[1].qp, INT_MAX);
                  }
              }
          } },
        { "I slice QP 22 8x8: qbits 21, add 171 << 12; P slice add 85 << 12",
          [] {
              SlotDoubles doubles;
              for (int type : { I_SLICE, P_SLICE })
              {
                  CuContext c(1, true, type);
                  Quantiser q;
                  q.quant.setQPforQuant(c.cu, 22);
                  int16_t res[64], coeff[64];
                  Random rng(3);
                  randomResidual(res, 8, rng, 60);
                  q.quant.transformNxN(c.cu, nullptr, 0, res, 8, coeff, 3, TEXT_LUMA, 0, false);
                  // 21 + 22 / 6 - 3 = 21, and the rounding term is shifted by 21 - 9 = 12. 171 and
                  // 85 out of 512 are about a third and a sixth of a step.
                  EXPECT_EQ(g_quantCall.qBits, 21);
                  EXPECT_EQ(g_quantCall.add, (type == I_SLICE ? 171 : 85) << 12);
                  EXPECT_EQ(g_quantCall.count, 64);
              }
          } },
        { "the DST serves only 4x4 intra luma, forward and inverse",
          [] {
              SlotDoubles doubles;
              struct T
              {
                  // The three rows change one condition at a time: intra luma takes the DST, and
                  // then either a chroma plane or inter prediction alone is enough to select the
                  // DCT.
                  bool intra;
                  TextType plane;
                  bool dst;
              } t[] = { { true, TEXT_LUMA, true }, { true, TEXT_CHROMA_U, false }, { false, TEXT_LUMA, false } };
              for (const T& x : t)
              {
                  CuContext c(3, x.intra, x.intra ? I_SLICE : P_SLICE);
                  Quantiser q;
                  q.quant.setQPforQuant(c.cu, 10);
                  int16_t res[16], coeff[16];
                  Random rng(5);
                  randomResidual(res, 4, rng, 50);
                  // The doubles live for the whole case, so the counts are cleared per row to make
                  // the expected values 0 or 1.
                  g_dstCalls = g_dct4Calls = g_idstCalls = g_idct4Calls = 0;
                  uint32_t n = q.quant.transformNxN(c.cu, nullptr, 0, res, 4, coeff, 2, x.plane, 0, false);
                  // A block with a single DC level may be filled without calling an inverse
                  // kernel, so the inverse counts below mean something only with at least two
                  // levels.
                  ASSERT_GT(n, 1u);
                  q.quant.invtransformNxN(c.cu, res, 4, coeff, 2, x.plane, x.intra, false, n);
                  EXPECT_EQ(g_dstCalls, x.dst ? 1 : 0);
                  EXPECT_EQ(g_dct4Calls, x.dst ? 0 : 1);
                  EXPECT_EQ(g_idstCalls, x.dst ? 1 : 0);
                  EXPECT_EQ(g_idct4Calls, x.dst ? 0 : 1);
              }
          } },
        { "a lone DC fills the block with one value; one AC level takes the full inverse",
          [] {
              for (uint32_t log2 = 3; log2 <= 5; log2++)
              {
                  CuContext c(1, false, P_SLICE);
                  Quantiser q;
                  q.quant.setQPforQuant(c.cu, 27);
                  const int n = 1 << log2;
                  for (int pos : { 0, 1 })
                  {
                      // The output starts at 99 so that a sample the inverse path fails to write
                      // differs from the model.
                      std::vector<int16_t> coeff(n * n, 0), res(n * n, 99);
                      // For 8x8 and position 0: -37 * 16 * 57 * 16 = -539904, scaled by >> 6 to
                      // -8436, then -4218 after the columns and -66 after the rows, the same in
                      // every sample.
                      coeff[pos] = -37;
                      q.quant.invtransformNxN(c.cu, res.data(), n, coeff.data(), log2, TEXT_LUMA, false, false, 1);
                      std::vector<int> want = modelResidual(std::vector<int>(coeff.begin(), coeff.end()), log2, 27,
                                                            q.lists, 3, false, false);
                      for (int i = 0; i < n * n; i++)
                          ASSERT_EQ(res[i], want[i]) << log2 << " " << pos << " " << i;
                      const bool flat = std::all_of(res.begin(), res.end(), [&](int16_t v) { return v == res[0]; });
                      // Only the DC position has to be flat; for position 1 the comparison with
                      // the model is the whole check.
                      EXPECT_TRUE(flat || pos);
                  }
              }
          } },
        { "transquant bypass copies the residual at any QP",
          [] {
              for (int qp : { 0, 22, 51 })
              {
                  CuContext c(1);
                  c.lossless[0] = 1;
                  Quantiser q;
                  q.quant.setQPforQuant(c.cu, qp);
                  int16_t res[256], coeff[256], back[256];
                  Random rng((uint32_t)qp + 1);
                  randomResidual(res, 16, rng, 255);
                  // Forces zeros into the residual so that the returned count is the number of
                  // nonzero samples and clearly not the block size.
                  for (int i = 0; i < 256; i += 3)
                      res[i] = 0;
                  const uint32_t n = q.quant.transformNxN(c.cu, nullptr, 0, res, 16, coeff, 4, TEXT_LUMA, 0, false);
                  EXPECT_EQ(n, (uint32_t)std::count_if(res, res + 256, [](int16_t v) { return v != 0; }));
                  EXPECT_TRUE(std::equal(res, res + 256, coeff));
                  q.quant.invtransformNxN(c.cu, back, 16, coeff, 4, TEXT_LUMA, true, false, n);
                  EXPECT_TRUE(std::equal(res, res + 256, back));
              }
          } },
        { "ssimDistortion: 0 for an exact reconstruction; a 4x4 block has one grid sample",
          [] {
              CuContext c(1);
              Quantiser q;
              uint8_t src[16 * 16], rec[16 * 16];
              for (int i = 0; i < 256; i++)
                  src[i] = rec[i] = (uint8_t)(i * 7);
              // The norms are nonzero so that the result of 0 can come only from the equal
              // pictures.
              c.cu.ssimAcNorm[0] = c.cu.ssimDcNorm[0] = 1000;
              EXPECT_EQ(q.quant.ssimDistortion(c.cu, src, 16, rec, 16, 4, TEXT_LUMA, 0), 0u);
              // 4x4 of 100s, the grid sample off by 2, one other sample by 3:
              // ssDc 4, ssAc 9; dc 10000, ac 150000; at QP 20 acNum =
              // 150000 * 1.1 + 150000 + 235963 and dcNum = 20000 + 16 * 416.
              for (int i = 0; i < 16; i++)
                  src[i] = rec[i] = 100;
              // Sample 0 lies on the grid and gives 2 * 2 = 4 to the DC sum; sample 5, at x = 1
              // and y = 1, lies off it and gives 3 * 3 = 9 to the AC sum.
              rec[0] = 98;
              rec[5] = 103;
              c.qp[0] = 20;
              // The norms are set to 3 and 5 times the numerators worked out above, so the weights
              // are exactly 3 and 5 and the total is 27 + 20 = 47. Swapped weights would give 57.
              c.cu.ssimAcNorm[1] = 550963ull * 3;
              c.cu.ssimDcNorm[1] = 26656ull * 5;
              EXPECT_EQ(q.quant.ssimDistortion(c.cu, src, 4, rec, 4, 2, TEXT_CHROMA_U, 0), 9u * 3 + 4u * 5);
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// A flat list's level is (|c| m + add) >> qbits with m the scale of qp % 6
// and qbits = 21 + qp / 6 - log2 size; add is 171 (intra) or 85 (inter)
// sixths of the step for plain quantisation and half the step for RDOQ's
// first quantisation. Every coefficient one below the first magnitude that
// gives level 1 leaves the block empty; one coefficient at it, in any lane,
// gives that level (plain) or goes on to RDOQ's decisions.
TEST(Quant, ABlockIsEmptyExactlyWhenEveryMagnitudeIsBelowTheFirstLevel)
{
    quanttest::ensureKernels();
    // This test restores the table by hand on its last line, so the loop body keeps to EXPECT; an
    // ASSERT that fails would return with the doubles still installed.
    const EncoderPrimitives saved = primitives;
    g_realNquant = primitives.nquant;
    primitives.nquant = countingNquant;
    primitives.dst4 = chosenTransform;
    for (int s = 0; s < 4; s++)
        primitives.block[s].dct = chosenTransform;
    for (int rdoq : { 0, 2 })
        for (int type : { I_SLICE, P_SLICE })
            for (int qp : { 0, 27, 51 })
                for (uint32_t log2 = 2; log2 <= 5; log2++)
                    for (TextType plane : { TEXT_LUMA, TEXT_CHROMA_V })
                    {
                        CuContext c(1, type == I_SLICE, type);
                        c.param.rdoqLevel = rdoq;
                        c.pps.signDataHidingEnabled = true;
                        Quantiser q;
                        q.quant.setQPforQuant(c.cu, qp);
                        // RDOQ weighs levels by their bit cost, so the contexts are reset for this
                        // slice type and QP and the estimates filled for this block size and plane
                        // before the transform call.
                        q.entropy.resetEntropy(type, qp);
                        q.entropy.estBit(q.entropy.estBits, log2, plane == TEXT_LUMA);
                        // The threshold is worked out from the mapped QP of the plane, which for
                        // chroma can differ from the luma QP set above.
                        const int qpPlane = q.quant.quantQp[plane].qp;
                        const int64_t m = ScalingList::s_quantScales[qpPlane % 6];
                        const int qbits = 21 + qpPlane / 6 - (int)log2;
                        const int64_t add = rdoq ? 1 << (qbits - 1) : (type == I_SLICE ? 171 : 85) << (qbits - 9);
                        const int first = (int)((((int64_t)1 << qbits) - add + m - 1) / m);
                        const int n = 1 << log2;
                        // -1 stands for a block with no coefficient at the threshold; the others
                        // are the DC, one inside the block and the last.
                        for (int at : { -1, 0, 9, n * n - 1 })
                            for (int sign : { 1, -1 })
                            {
                                SCOPED_TRACE(::testing::Message() << "rdoq " << rdoq << " type " << type << " qp " << qp
                                                                  << " log2 " << log2 << " plane " << plane << " at "
                                                                  << at << " sign " << sign);
                                g_chosenTransform.assign(n * n, 0);
                                // Neighbouring signs alternate, and the outer loop flips them all,
                                // so each position is tried just below the threshold with both
                                // signs.
                                for (int i = 0; i < n * n; i++)
                                    g_chosenTransform[i] = (int16_t)((i & 1 ? -sign : sign) * (first - 1));
                                if (at >= 0)
                                    g_chosenTransform[at] = (int16_t)(sign * first);
                                // The residual can stay zero because chosenTransform ignores it.
                                // The output starts nonzero so that an empty block has to be
                                // written as zeros, not just reported as empty.
                                std::vector<int16_t> res(n * n, 0), out(n * n, 0x5555);
                                // Under RDOQ the check for a reached threshold is this count and
                                // not the level, since the decisions that follow may still drop a
                                // lone coefficient.
                                g_nquantCalls = 0;
                                const uint32_t numSig = q.quant.transformNxN(c.cu, nullptr, 0, res.data(), n,
                                                                             out.data(), log2, plane, 0, false);
                                if (at < 0)
                                {
                                    EXPECT_EQ(numSig, 0u);
                                    EXPECT_EQ(std::count(out.begin(), out.end(), 0), n * n);
                                }
                                else if (rdoq)
                                    EXPECT_EQ(g_nquantCalls, 1);
                                else
                                {
                                    EXPECT_EQ(numSig, 1u);
                                    EXPECT_EQ(out[at], sign);
                                }
                            }
                    }
    primitives = saved;
}

TEST(Quant, NoiseReductionDenoisesAndCountsByCategory)
{
    struct Case
    {
        bool intra;
        TextType plane;
        uint32_t log2;
        bool tskip, bypass, off;
        // The expected numbers follow log2 - 2, plus 4 for chroma, plus 8 for inter: a 16x16 inter
        // chroma block is 2 + 4 + 8 = 14.
        int category;   // -1: nothing recorded
    } cases[] = {
        { true, TEXT_LUMA, 2, false, false, false, 0 },      { true, TEXT_LUMA, 5, false, false, false, 3 },
        { true, TEXT_CHROMA_V, 3, false, false, false, 5 },  { false, TEXT_LUMA, 4, false, false, false, 10 },
        { false, TEXT_CHROMA_U, 4, false, false, false, 14 }, { true, TEXT_LUMA, 2, true, false, false, -1 },
        { false, TEXT_LUMA, 3, false, true, false, -1 },     { false, TEXT_LUMA, 3, false, false, true, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "category " << c.category << " log2 " << c.log2);
        CuContext ctx(1, c.intra, c.intra ? I_SLICE : P_SLICE);
        ctx.lossless[0] = c.bypass;
        Quantiser q;
        // The records must exist before setQPforQuant, which points quant.nr at the one for the
        // frame encoder.
        ASSERT_TRUE(q.quant.allocNoiseReduction(ctx.param));
        NoiseReduction& nr = q.quant.frameNr[0];
        for (int cat = 0; cat < 16; cat++)
            for (int i = 0; i < 1024; i++)
                nr.denoiseOffsets[cat][i] = (uint16_t)(i % 40);
        // Null offsets turn noise reduction off. The sums and counts stay connected, so the case
        // shows that nothing is added to them either.
        nr.offsetsInUse = c.off ? nullptr : nr.denoiseOffsets;
        nr.sumsInUse = nr.coeffSums;
        nr.countsInUse = nr.blockCounts;
        q.quant.setQPforQuant(ctx.cu, 20);
        EXPECT_EQ(q.quant.nr, &nr);

        const int n = 1 << c.log2;
        std::vector<int16_t> res(n * n), coeff(n * n), dct(n * n);
        Random rng(c.log2 * 7 + (uint32_t)c.plane);
        randomResidual(res.data(), n, rng, 120);
        // Runs the same kernel the quantiser should choose, DST for 4x4 intra luma and DCT
        // otherwise, to get the coefficients as they were before denoising.
        if (c.intra && c.plane == TEXT_LUMA && c.log2 == 2)
            primitives.dst4(res.data(), dct.data(), n);
        else
            primitives.block[c.log2 - 2].dct(res.data(), dct.data(), n);
        q.quant.transformNxN(ctx.cu, nullptr, 0, res.data(), n, coeff.data(), c.log2, c.plane, 0, c.tskip);

        for (int cat = 0; cat < 16; cat++)
        {
            EXPECT_EQ(nr.blockCounts[cat], cat == c.category ? 1u : 0u) << cat;
            if (cat != c.category)
            {
                for (int i = 0; i < 1024; i++)
                    ASSERT_EQ(nr.coeffSums[cat][i], 0u);
            }
        }
        if (c.category < 0)
            continue;
        for (int i = 0; i < n * n; i++)
        {
            // The sums add up magnitudes from before the offset is taken off; with one block in a
            // zeroed record each sum is simply that magnitude.
            ASSERT_EQ(nr.coeffSums[c.category][i], (uint32_t)abs(dct[i])) << i;
            // The offset shrinks the magnitude towards zero and never past it, and the sign is
            // kept. At index 15 a coefficient of -50 becomes -35, and one of -10 becomes 0.
            const int mag = std::max(abs(dct[i]) - i % 40, 0);
            ASSERT_EQ(q.quant.resiDctCoeff[i], dct[i] < 0 ? -mag : mag) << i;
        }
    }
}

TEST(Quant, NoiseReductionRecordFollowsTheFrameEncoder)
{
    CuContext ctx(1);
    // Set before the allocation so that there is a record for encoder 2, the last of three.
    ctx.param.frameThreads = 3;
    Quantiser q;
    ASSERT_TRUE(q.quant.allocNoiseReduction(ctx.param));
    ctx.fd.frameEncoderId = 2;
    q.quant.setQPforQuant(ctx.cu, 20);
    EXPECT_EQ(q.quant.nr, &q.quant.frameNr[2]);
    EXPECT_EQ(q.quant.frameNr[2].blockCounts[5], 0u);   // zero-filled
    // Without an allocation there is no record to point at, so nr has to stay null.
    Quantiser none;
    none.quant.setQPforQuant(ctx.cu, 20);
    EXPECT_EQ(none.quant.nr, nullptr);
}

TEST(Quant, InversePathFollowsTheScalingAndTransformProcesses)
{
    Random rng(77);
    for (int csp = 1; csp <= 3; csp += 2)
        for (bool withLists : { false, true })
            for (int qp : { 0, 4, 22, 37, 51 })
            {
                Quantiser q(withLists, csp);
                if (withLists)
                {
                    // Non-symmetric lists with the extreme values, then the
                    // multipliers for this format.
                    for (int s = 0; s < 4; s++)
                        for (int l = 0; l < 6; l++)
                        {
                            // The test for 5 comes first, so index 35 gets 1 and not 255. The list
                            // number l shifts the ordinary entries, which makes a wrong list
                            // visible.
                            for (int i = 0; i < (s ? 64 : 16); i++)
                                q.lists.matrix[s][l][i] = i % 5 == 0 ? 1 : i % 7 == 0 ? 255 : 1 + (i * 13 + l) % 60;
                            // The 16x16 and 32x32 DC factors are chosen apart from entry 0, which
                            // is 1: size index 2 with list 0 gets 81. The smaller sizes have no DC
                            // factor of their own and repeat entry 0.
                            q.lists.dcValue[s][l] = s >= 2 ? 1 + (s * 40 + l * 17) % 255 : q.lists.matrix[s][l][0];
                        }
                    // The constructor derived the multipliers from the default lists, so they have
                    // to be derived again after the entries change.
                    q.lists.setupQuantMatrices(csp);
                }
                for (bool intra : { true, false })
                {
                    CuContext c(csp, intra, intra ? I_SLICE : P_SLICE);
                    // Different offsets for Cb and Cr separate the planes' QPs, so scaling with
                    // another plane's record would generally show.
                    c.pps.cbQpOffset = 5;
                    c.pps.crQpOffset = -4;
                    q.quant.setQPforQuant(c.cu, qp);
                    for (int plane = 0; plane < 3; plane++)
                        for (uint32_t log2 = 2; log2 <= 5; log2++)
                            for (bool tskip : { false, true })
                            {
                                // Transform skip is tried on 4x4 blocks only, the size for which
                                // modelResidual's skip scaling is written.
                                if (tskip && log2 > 2)
                                    continue;
                                SCOPED_TRACE(::testing::Message() << "csp " << csp << " lists " << withLists << " qp "
                                                                  << qp << " intra " << intra << " plane " << plane
                                                                  << " log2 " << log2 << " tskip " << tskip);
                                const int n = 1 << log2;
                                std::vector<int16_t> coeff(n * n, 0), res(n * n);
                                // Sparse levels, large ones where the QP is low.
                                const int big = qp < 10 ? 3000 : 40;
                                uint32_t numSig = 0;
                                for (int i = 0; i < n * n; i++)
                                    if (rng.range(0, 3) == 0)
                                    {
                                        coeff[i] = (int16_t)rng.range(-big, big);
                                        numSig += coeff[i] != 0;
                                    }
                                if (rng.range(0, 4) == 0)
                                    coeff[0] = 32767;   // saturates the scaling
                                // Counted after coeff[0] may have been overwritten, because the
                                // inverse path is told this number and it has to agree with the
                                // block.
                                numSig = (uint32_t)std::count_if(coeff.begin(), coeff.end(), [](int16_t v) { return v; });
                                const TextType tt = (TextType)plane;
                                q.quant.invtransformNxN(c.cu, res.data(), n, coeff.data(), log2, tt, intra, tskip, numSig);
                                // The model takes the plane's QP from the quantiser's own record,
                                // so this test covers scaling and transform; the chroma mapping
                                // itself is checked in WorkedCases.
                                const int qpx = q.quant.quantQp[plane].qp;
                                // Lists 0 to 2 are intra Y, Cb and Cr, and 3 to 5 the same planes
                                // for inter, so inter Cr reads list 5.
                                const int list = plane + (intra ? 0 : 3);
                                std::vector<int> want = modelResidual(std::vector<int>(coeff.begin(), coeff.end()), log2,
                                                                      qpx, q.lists, list,
                                                                      log2 == 2 && intra && !plane && !tskip, tskip);
                                for (int i = 0; i < n * n; i++)
                                    ASSERT_EQ(res[i], want[i]) << i;
                            }
                }
            }
}
