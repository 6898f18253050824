// The comparison choice, the distortion of the reconstruction with its
// psycho-visual term and caches, and the scratch copy of the coder.
#include "yatz/common/cabac.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/analyse/rdcost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

namespace {

// Distinct stand-ins for the nine-mode slots, which only SIMD steps fill.
YATZ_REGARGS int nine4x4a(pixel*, pixel*, uint16_t*)
{
    // The test below compares these stubs by address and does not call them. Different return
    // values keep the bodies distinct, so a linker that folds identical functions cannot give two
    // of them one address.
    return 1;
}
YATZ_REGARGS int nine4x4b(pixel*, pixel*, uint16_t*)
{
    return 2;
}
YATZ_REGARGS int nine8x8(pixel*, pixel*, pixel*, uint16_t*, uint16_t*)
{
    return 3;
}

// One row of settings with the outcome expected of them: satd for the block comparisons, fullSatd
// for the full-pel ones, and nine for whether the nine-mode slots may be filled.
struct CmpCase
{
    int subme, lossless, me, independent;
    bool satd, fullSatd, nine;
};

class MbcmpInit : public ::testing::TestWithParam<CmpCase>
{
};

TEST_P(MbcmpInit, ChoosesTheKernelsOfTheSettings)
{
    const CmpCase& c = GetParam();
    // The parentheses value-initialise the encoder, so slots that no set-up step writes can be
    // compared with nullptr below.
    std::unique_ptr<yatz_encoder> h(new yatz_encoder());
    yatz_pixel_functions& pf = h->pixf;
    yatz_pixel_init(0, &pf);
    // The stubs go in after yatz_pixel_init, which could overwrite them, and before
    // yatz_mbcmp_init, which has to find them when it fills the intra_mbcmp slots.
    pf.intra_satd_x9_4x4 = nine4x4a;
    pf.intra_sad_x9_4x4 = nine4x4b;
    pf.intra_sad_x9_8x8 = nine8x8;
    h->param.analyse.i_subme = c.subme;
    h->param.analyse.i_me = c.me;
    h->param.b_cpu_independent = c.independent;
    h->b_lossless = c.lossless;
    yatz_mbcmp_init(h.get());
    for (int i = 0; i < 8; i++)
    {
        // Without SATD the two tables differ: mbcmp takes the aligned SAD kernels, while
        // mbcmp_refplane takes the plain ones, which do not ask for an aligned block.
        EXPECT_EQ(pf.mbcmp[i], c.satd ? pf.satd[i] : pf.sad_aligned[i]) << i;
        EXPECT_EQ(pf.mbcmp_refplane[i], c.satd ? pf.satd[i] : pf.sad[i]) << i;
        EXPECT_EQ(pf.fullpel_cmp[i], c.fullSatd ? pf.satd[i] : pf.sad[i]) << i;
    }
    for (int i = 0; i < 7; i++)
    {
        EXPECT_EQ(pf.fullpel_cmp_x3[i], c.fullSatd ? pf.satd_x3[i] : pf.sad_x3[i]) << i;
        EXPECT_EQ(pf.fullpel_cmp_x4[i], c.fullSatd ? pf.satd_x4[i] : pf.sad_x4[i]) << i;
    }
    EXPECT_EQ(pf.intra_mbcmp_x3_16x16, c.satd ? pf.intra_satd_x3_16x16 : pf.intra_sad_x3_16x16);
    EXPECT_EQ(pf.intra_mbcmp_x3_8x16c, c.satd ? pf.intra_satd_x3_8x16c : pf.intra_sad_x3_8x16c);
    EXPECT_EQ(pf.intra_mbcmp_x3_8x8c, c.satd ? pf.intra_satd_x3_8x8c : pf.intra_sad_x3_8x8c);
    // Under SATD the 8x8 slot takes the SA8D kernel, unlike its neighbours, which take SATD ones.
    EXPECT_EQ(pf.intra_mbcmp_x3_8x8, c.satd ? pf.intra_sa8d_x3_8x8 : pf.intra_sad_x3_8x8);
    EXPECT_EQ(pf.intra_mbcmp_x3_4x4, c.satd ? pf.intra_satd_x3_4x4 : pf.intra_sad_x3_4x4);
    // Two null pointers would also compare equal, so this shows that the portable kernels were
    // really installed.
    EXPECT_NE(pf.intra_mbcmp_x3_16x16, nullptr);
    EXPECT_EQ(pf.intra_mbcmp_x9_4x4, !c.nine ? nullptr : c.satd ? nine4x4a : nine4x4b);
    // The SA8D nine-mode kernel does not exist: under SATD the 8x8 slot
    // stays empty.
    EXPECT_EQ(pf.intra_mbcmp_x9_8x8, c.nine && !c.satd ? nine8x8 : nullptr);
    EXPECT_EQ(pf.intra_mbcmp_x3_chroma, nullptr) << "the chroma slot is the open step's";
}

// The rows step over each switch. With subme 1 the comparison stays SAD even for TESA; with subme
// 2 it becomes SATD, and only TESA carries that to the full-pel search. Lossless forces SAD at
// subme 9, and the CPU-independent rows drop the nine-mode kernels but still choose SATD by subme.
INSTANTIATE_TEST_SUITE_P(Settings, MbcmpInit,
                         ::testing::Values(CmpCase{1, 0, YATZ_ME_HEX, 0, false, false, true},
                                           CmpCase{1, 0, YATZ_ME_TESA, 0, false, false, true},
                                           CmpCase{2, 0, YATZ_ME_HEX, 0, true, false, true},
                                           CmpCase{2, 0, YATZ_ME_TESA, 0, true, true, true},
                                           CmpCase{9, 1, YATZ_ME_TESA, 0, false, false, false},
                                           CmpCase{7, 0, YATZ_ME_UMH, 1, true, false, false},
                                           CmpCase{0, 0, YATZ_ME_DIA, 1, false, false, false}));

// ((d >> 1) x strength x lambda + 128) >> 8 without overflow, capped.
int64_t psyModel(int64_t d, int64_t strength, int64_t lambda)
{
    // A distortion of 800 with strength 2560 and lambda 724 gives 400 * 2560 * 724 = 741376000,
    // and after rounding and the division by 256 the result is 2896000. The cap is applied to the
    // wide value, before the conversion to an integer.
    const long double v = std::floor(((long double)(d >> 1) * strength * lambda + 128) / 256);
    return v > COST_MAX ? COST_MAX : (int64_t)v;
}

TEST(PsyTerm, ExtremeSettingsFollowTheWideModelAndSmallOnesThe32BitForm)
{
    const int lambdaMax = YATZ_BIT_DEPTH == 8 ? 724 : 2896;
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; i++)
    {
        const int64_t d = rng() % (1 << 22);
        // The modulus is one above the limit in both draws, so the largest strength and lambda can
        // come up too.
        const int strength = (int)(rng() % 2561), lambda = (int)(rng() % (lambdaMax + 1));
        EXPECT_EQ(yatz_psy_term(d, strength, lambda, 1), psyModel(d, strength, lambda))
            << d << " " << strength << " " << lambda;
        const int64_t dSmall = rng() % 4096;
        const int s = (int)(rng() % 600), l = (int)(rng() % 200);
        // These ranges keep the narrow form exact: at most 2047 * 599 * 199 = 244004447. The form
        // without halving reaches 4095 * 599 * 199 = 488128095, which still fits a signed 32-bit
        // integer.
        const int32_t narrow = ((int32_t)(dSmall >> 1) * s * l + 128) >> 8;
        EXPECT_EQ(yatz_psy_term(dSmall, s, l, 1), narrow);
        // With a last argument of 0 the distortion is not halved first, so the result is about
        // twice that of the line above.
        EXPECT_EQ(yatz_psy_term(dSmall, s, l, 0), ((int32_t)dSmall * s * l + 128) >> 8);
    }
    // Where the 32-bit product wraps: the largest strength and lambda.
    EXPECT_EQ(yatz_psy_term(1 << 21, 2560, lambdaMax, 1), COST_MAX);
    // With lambda 2896 the product is 400 * 2560 * 2896 = 2965504000, beyond a signed 32-bit
    // integer, yet the result of 11584000 is small. A wrapped product would therefore show here
    // without the cap hiding it.
    EXPECT_EQ(yatz_psy_term(800, 2560, lambdaMax, 1), psyModel(800, 2560, lambdaMax));
    EXPECT_EQ(yatz_psy_term(0, 2560, lambdaMax, 1), 0);
}

// A bare context with the portable kernels and the macroblock buffers.
class SsdMb : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        const int chroma = GetParam();
        h.reset(new yatz_encoder());
        h->sps->chroma_format_idc = chroma;
        yatz_pixel_init(0, &h->pixf);
        yatz_mc_init(0, &h->mc, 0);
        // Each row belongs to one chroma format and maps a luma partition index to the chroma one:
        // in 4:2:0 index 0 becomes 3, while the row for 4:4:4 is the identity. Row 0 only keeps
        // the index equal to the format.
        static const uint8_t luma2chroma[4][7] = {
            {0, 0, 0, 0, 0, 0, 0}, {3, 4, 5, 6, 8, 10, 11}, {2, 3, 7, 5, 6, 9, 10}, {0, 1, 2, 3, 4, 5, 6}};
        memcpy(h->luma2chroma_pixel, luma2chroma[chroma], 7);
        yatz_macroblock_thread_init(h.get());
        // The chroma weight is a fixed-point number with eight fraction bits, so 256 means one and
        // leaves the chroma distortion as it is.
        h->mb.i_chroma_lambda2_offset = 256;
        cw = chroma == 3 ? 16 : 8;
        ch = chroma == 1 ? 8 : 16;
    }

    // Noise is added to the source and subtracted from the reconstruction, so with equal bases a
    // draw of 3 makes a difference of 6, unless clamping cuts it. Noise 0 draws nothing and gives
    // flat planes.
    void fill(int src, int rec, int noise)
    {
        yatz_macroblock_state& mb = h->mb;
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < (p ? ch : 16); y++)
                for (int x = 0; x < (p ? cw : 16); x++)
                {
                    const int n = noise ? (int)(rng() % (2 * noise + 1)) - noise : 0;
                    mb.pic.p_fenc[p][x + y * YATZ_FENC_STRIDE] = (pixel)std::clamp(src + n, 0, (int)YATZ_PIXEL_MAX);
                    mb.pic.p_fdec[p][x + y * YATZ_FDEC_STRIDE] = (pixel)std::clamp(rec - n, 0, (int)YATZ_PIXEL_MAX);
                }
    }

    // The reference distortion, summed pixel by pixel in 64 bits. Plane 0 is 16x16 and the others
    // are cw by ch; source and reconstruction each have their own stride.
    int64_t planeSsd(int p) const
    {
        const yatz_macroblock_state& mb = h->mb;
        int64_t s = 0;
        for (int y = 0; y < (p ? ch : 16); y++)
            for (int x = 0; x < (p ? cw : 16); x++)
            {
                const int64_t d = (int64_t)mb.pic.p_fenc[p][x + y * YATZ_FENC_STRIDE] -
                                  mb.pic.p_fdec[p][x + y * YATZ_FDEC_STRIDE];
                s += d * d;
            }
        return s;
    }

    std::unique_ptr<yatz_encoder> h;
    std::mt19937 rng{11};
    int cw = 8, ch = 8;
};

TEST_P(SsdMb, WithoutPsyLumaPlusWeightedChromaAndTheCacheUntouched)
{
    // The weights lie at, below and above one. For a chroma SSD of 1000 and weight 181, (181000 +
    // 128) >> 8 gives 707.
    for (int w : {256, 181, 300, 1024})
    {
        // The shift scales the noise with the bit depth, so deeper builds see differences of the
        // same relative size.
        fill(YATZ_PIXEL_MAX / 2, YATZ_PIXEL_MAX / 2, 40 << (YATZ_BIT_DEPTH - 8));
        h->mb.i_chroma_lambda2_offset = w;
        // Nine distinct marks show a write to any single cache entry; the loop at the end expects
        // each of them back.
        for (int i = 0; i < 9; i++)
            h->mb.fenc_hadamard_cache[i] = 1000 + i;
        const int64_t chroma = planeSsd(1) + planeSsd(2);
        const int64_t expected = planeSsd(0) + ((chroma * w + 128) >> 8);
        EXPECT_EQ(yatz_ssd_mb(h.get()), std::min<int64_t>(expected, COST_MAX)) << w;
        if (w == 256)
        {
            EXPECT_EQ(yatz_ssd_mb(h.get()) - planeSsd(0), chroma) << "weight 256 adds the chroma SSD exactly";
        }
        for (int i = 0; i < 9; i++)
            EXPECT_EQ(h->mb.fenc_hadamard_cache[i], (uint64_t)(1000 + i));
    }
}

TEST_P(SsdMb, PsyTermFromTheCachedSourceMeasure)
{
    fill(YATZ_PIXEL_MAX / 2, YATZ_PIXEL_MAX / 2, 30 << (YATZ_BIT_DEPTH - 8));
    yatz_macroblock_state& mb = h->mb;
    mb.i_psy_rd = 256;
    mb.i_psy_rd_lambda = 40;
    yatz_mb_init_fenc_cache(h.get(), 1);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(mb.fenc_hadamard_cache[i], 0u);
    const uint64_t s = h->pixf.hadamard_ac[PIXEL_16x16](mb.pic.p_fenc[0], YATZ_FENC_STRIDE);
    const uint64_t r = h->pixf.hadamard_ac[PIXEL_16x16](mb.pic.p_fdec[0], YATZ_FDEC_STRIDE);
    // The weight is still the 256 from SetUp, so the plain sum of the three plane distortions is
    // the exact base.
    const int64_t base = planeSsd(0) + planeSsd(1) + planeSsd(2);
    auto expect = [&](uint64_t src) {
        // The measure packs two sums into one 64-bit word. Each half is compared on its own, as
        // one subtraction over the whole word would let a borrow from the low half disturb the
        // high one.
        const int64_t d = std::abs((int64_t)(uint32_t)r - (int64_t)(uint32_t)src) +
                          std::abs((int64_t)(r >> 32) - (int64_t)(src >> 32));
        return base + psyModel(d, 256, 40);
    };
    EXPECT_EQ(yatz_ssd_mb(h.get()), expect(s));
    // The added one keeps 0 free to mean an empty entry, even when the measure itself is 0.
    EXPECT_EQ(mb.fenc_hadamard_cache[0], s + 1) << "the source measure is stored plus one";
    // Later calls take the cached measure, whatever the source holds now.
    const uint64_t crafted = (uint64_t)7 << 32 | 9;
    mb.fenc_hadamard_cache[0] = crafted + 1;
    EXPECT_EQ(yatz_ssd_mb(h.get()), expect(crafted));
    // Strength 0 leaves the caches as they are.
    mb.i_psy_rd = 0;
    mb.fenc_satd_cache[3] = 5;
    yatz_mb_init_fenc_cache(h.get(), 1);
    EXPECT_EQ(mb.fenc_hadamard_cache[0], crafted + 1);
    EXPECT_EQ(mb.fenc_satd_cache[3], 5);
    // The strength must be back above zero before the next call, because at 0 the reset leaves the
    // caches alone.
    mb.i_psy_rd = 256;
    yatz_mb_init_fenc_cache(h.get(), 0);
    EXPECT_EQ(mb.fenc_hadamard_cache[0], 0u);
    EXPECT_EQ(mb.fenc_satd_cache[3], 5) << "the SATD cache is cleared only when asked";
}

TEST_P(SsdMb, WorstCaseDistortionStaysWideUntilTheCap)
{
    fill(YATZ_PIXEL_MAX, 0, 0);
    const int64_t chroma = planeSsd(1) + planeSsd(2);
    // For 8-bit 4:2:0 the chroma SSD is 2 * 64 * 255 * 255 = 8323200. Times 256 that is
    // 2130739200, which just fits a signed 32-bit integer; from weight 2048 on the product needs
    // 64 bits.
    for (int w : {256, 2048, 8192, 65535})
    {
        h->mb.i_chroma_lambda2_offset = w;
        const int64_t wide = planeSsd(0) + ((chroma * w + 128) >> 8);
        EXPECT_EQ(yatz_ssd_mb(h.get()), std::min<int64_t>(wide, COST_MAX)) << w;
    }
    // Only chroma differs: the weighted term alone decides.
    fill(0, 0, 0);
    for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++)
            h->mb.pic.p_fenc[1][x + y * YATZ_FENC_STRIDE] = YATZ_PIXEL_MAX;
    h->mb.i_chroma_lambda2_offset = 65535;
    const int64_t weighted = (planeSsd(1) * 65535 + 128) >> 8;
    EXPECT_EQ(yatz_ssd_mb(h.get()), std::min<int64_t>(weighted, COST_MAX));
    // A small weight checks the rounding far below the cap: for 8-bit 4:2:0, 4161600 * 3 / 256 is
    // 48768.75 and the result is 48769.
    h->mb.i_chroma_lambda2_offset = 3;
    EXPECT_EQ(yatz_ssd_mb(h.get()), (planeSsd(1) * 3 + 128) >> 8);
}

INSTANTIATE_TEST_SUITE_P(Formats, SsdMb, ::testing::Values(1, 2, 3));

TEST(RdCopyCoder, CopiesTheCountAndTheLiveStatesOnly)
{
    for (int chroma : {1, 2, 3})
    {
        std::unique_ptr<yatz_encoder> h(new yatz_encoder());
        h->sps->chroma_format_idc = chroma;
        yatz_mc_init(0, &h->mc, 0);
        alignas(16) yatz_cabac live, copy;
        EXPECT_EQ((uintptr_t)&live.bit_cost % 16, 0u);
        // The states begin right after the four bytes of the count, so one block copy starting at
        // the aligned bit_cost can take both.
        EXPECT_EQ((char*)live.state - (char*)&live.bit_cost, 4);
        memset(&live, 0, sizeof(live));
        live.bit_cost = 12345; // whatever the slice's coder holds, the count starts at 0
        for (int i = 0; i < 1024; i++)
            live.state[i] = (uint8_t)(i * 7 + 1);
        // The fill marks what the copy leaves alone, both the fields before bit_cost and the
        // states past the live ones.
        memset(&copy, 0xA5, sizeof(copy));
        h->cabac = &live;
        yatz_rd_copy_coder(h.get(), &copy);
        EXPECT_EQ(copy.bit_cost, 0);
        // Only 4:4:4 uses the states from 460 on, so for the other formats the rest must still
        // hold the fill.
        const int copied = chroma == 3 ? 1024 : 460;
        for (int i = 0; i < 1024; i++)
            EXPECT_EQ(copy.state[i], i < copied ? live.state[i] : 0xA5) << "format " << chroma << " state " << i;
        EXPECT_EQ(copy.low, (int32_t)0xA5A5A5A5) << "the fields before bit_cost are not copied";
    }
}

} // namespace
