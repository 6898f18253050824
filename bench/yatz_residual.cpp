// Times every slot of the transform, scan, quantisation and deblocking
// tables, in ns per call (the median of repeated runs).
//
//   yatz_bench_residual [--cpu MASK] [substring ...]
//
// MASK (default 0, the portable kernels) is handed to the set-ups, which
// install the SIMD members of that capability mask. Substrings select slots
// by name. Empty slots are skipped.
#include "yatz/common/common.h"

#include "tests/zorv/support/benchtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times transform, scan, quantisation and deblocking kernels in that order, each through one
// method that skips null slots and unselected names. The groups before deblocking share one block
// of coefficients, and many kernels change it in place, so it is refilled between groups to stop
// one group's results from becoming the next one's input. Deblocking then works on its own plane
// of nearly flat noise. Random data comes from a fixed seed, and the draws do not depend on the
// filters, so a slot's starting data is repeatable.
struct Bench
{
    std::vector<std::string> filters;
    // The slot pointer is used only for the null test and is never called; the closure makes the
    // call. Passing it as const void* lets kernels of different signatures share this method.
    void run(const std::string& name, const void* slot, const std::function<void()>& call)
    {
        if (!slot)
            return;
        bool chosen = filters.empty();
        for (const std::string& f : filters)
            chosen |= name.find(f) != std::string::npos;
        // The timing is an argument of printf, so an unselected slot costs nothing beyond the name
        // search.
        if (chosen)
            printf("%-32s %10.1f ns\n", name.c_str(), testsupport::timeCall(call));
    }
};

} // namespace

int main(int argc, char** argv)
{
    uint32_t cpu = 0;
    Bench b;
    for (int i = 1; i < argc; i++) {
        // The mask has to be known before the set-ups below. Base 0 lets it be written as 0x10 or
        // as 16.
        if (!strcmp(argv[i], "--cpu") && i + 1 < argc)
            cpu = (uint32_t)strtoul(argv[++i], nullptr, 0);
        else
            b.filters.push_back(argv[i]);
    }

    // The context is here only for yatz_quant_init, which takes it as an argument; no kernel below
    // receives it.
    std::unique_ptr<yatz_encoder> h(new yatz_encoder());
    yatz_dct_functions dctf;
    yatz_zigzag_functions zf, zi;
    yatz_quant_functions qf;
    // Starts with null pointers, so a deblocking slot that the set-up leaves alone is skipped by
    // run.
    yatz_deblock_functions df = {};
    yatz_dct_init(cpu, &dctf);
    yatz_zigzag_init(cpu, &zf, &zi);
    yatz_quant_init(h.get(), cpu, &qf);
    yatz_deblock_init(cpu, &df);

    alignas(64) pixel fenc[16 * YATZ_FENC_STRIDE];
    alignas(64) pixel fdec[16 * YATZ_FDEC_STRIDE];
    alignas(64) dctcoef dct[16][64] = {};
    alignas(64) dctcoef level[64];
    srand(1);
    for (auto& p : fenc)
        p = (pixel)(rand() % (YATZ_PIXEL_MAX + 1));
    for (auto& p : fdec)
        p = (pixel)(rand() % (YATZ_PIXEL_MAX + 1));
    // Sparse small coefficients, as quantised blocks carry.
    auto refill = [&] {
        // One draw in five yields a value in -4..4, and zero is among the nine, so about 8 in 45
        // coefficients are nonzero. The index splits into block and position: i = 130 lands in
        // dct[2][2].
        for (int i = 0; i < 16 * 64; i++)
            dct[i / 64][i % 64] = (dctcoef)(rand() % 5 == 0 ? rand() % 9 - 4 : 0);
    };
    refill();
    // Both names view the same 1024 coefficients, as 64 blocks of 16 or 16 blocks of 64. They
    // overlap: c16[4] starts where c64[1] does, and a kernel writing c16[0] changes c64[0].
    dctcoef (*c16)[16] = (dctcoef(*)[16])dct;
    dctcoef (*c64)[64] = dct;

// The slot name serves as printed label, null test and call, so they cannot drift apart. The
// expansion ends in its own semicolon, so the uses carry none, and it expects the local b.
#define T(table, slot, ...) b.run(#slot, (const void*)table.slot, [&] { table.slot(__VA_ARGS__); });
    T(dctf, sub4x4_dct, c16[0], fenc, fdec)
    T(dctf, add4x4_idct, fdec, c16[0])
    T(dctf, sub8x8_dct, c16, fenc, fdec)
    T(dctf, sub8x8_dct_dc, c16[0], fenc, fdec)
    T(dctf, add8x8_idct, fdec, c16)
    T(dctf, add8x8_idct_dc, fdec, c16[0])
    T(dctf, sub8x16_dct_dc, c16[0], fenc, fdec)
    T(dctf, sub16x16_dct, c16, fenc, fdec)
    T(dctf, add16x16_idct, fdec, c16)
    T(dctf, add16x16_idct_dc, fdec, c16[0])
    T(dctf, sub8x8_dct8, c64[0], fenc, fdec)
    T(dctf, add8x8_idct8, fdec, c64[0])
    T(dctf, sub16x16_dct8, c64, fenc, fdec)
    T(dctf, add16x16_idct8, fdec, c64)
    T(dctf, dct4x4dc, c16[0])
    T(dctf, idct4x4dc, c16[0])
    T(dctf, dct2x4dc, c16[0], c16)
    refill();
    // The refill above matters because the transforms ran many times over the same blocks and left
    // values unlike quantised ones.
    T(zf, scan_8x8, level, c64[0])
    T(zf, scan_4x4, level, c16[0])
    T(zf, sub_8x8, level, fenc, fdec)
    T(zf, sub_4x4, level, fenc, fdec)
    T(zf, interleave_8x8_cavlc, c16, level, (uint8_t*)fdec)
    b.run("field scan_8x8", (const void*)zi.scan_8x8, [&] { zi.scan_8x8(level, c64[0]); });
    // The label has a prefix because the macro would print the same name for both tables. A filter
    // of "scan_4x4" still selects the two of them.
    b.run("field scan_4x4", (const void*)zi.scan_4x4, [&] { zi.scan_4x4(level, c16[0]); });
    dctcoef dcv = 0;
    T(zf, sub_4x4ac, level, fenc, fdec, &dcv)

    udctcoef mf[64], bias[64], nr[64];
    uint32_t sum[64] = {};
    int scale4[6][16], scale8[6][64];
    for (int i = 0; i < 64; i++) {
        mf[i] = 13107;
        bias[i] = 1;
        nr[i] = 2;
    }
    // All six rows are alike, so the scale does not depend on which row the parameter 20 selects.
    // The inner loop visits each of the 16 entries of a scale4 row four times with the same value.
    for (int m = 0; m < 6; m++)
        for (int k = 0; k < 64; k++) {
            scale8[m][k] = 20 * 16;
            scale4[m][k % 16] = 10 * 16;
        }
    // The block is both input and output here, so repeated calls work on the result of the
    // previous one. The DC forms take a single multiplier and bias instead of arrays.
    T(qf, quant_8x8, c64[0], mf, bias)
    T(qf, quant_4x4, c16[0], mf, bias)
    T(qf, quant_4x4x4, c16, mf, bias)
    T(qf, quant_4x4_dc, c16[0], 13107, 1)
    T(qf, quant_2x2_dc, c16[0], 13107, 1)
    T(qf, dequant_8x8, c64[0], scale8, 20)
    T(qf, dequant_4x4, c16[0], scale4, 20)
    T(qf, dequant_4x4_dc, c16[0], scale4, 20)
    T(qf, idct_dequant_2x4_dc, c16[0], c16, scale4, 20)
    T(qf, idct_dequant_2x4_dconly, c16[0], scale4, 20)
    refill();
    T(qf, optimize_chroma_2x2_dc, c16[0], 1024)
    T(qf, optimize_chroma_2x4_dc, c16[1], 1024)
    T(qf, denoise_dct, c64[0], sum, nr, 64)
    refill();
    T(qf, decimate_score15, c16[0])
    T(qf, decimate_score16, c16[0])
    T(qf, decimate_score64, c64[0])
    T(qf, coeff_last4, c16[0])
    T(qf, coeff_last8, c16[0])
    c64[2][0] = 1;
    // The 1 stored just above guarantees a nonzero coefficient for the level-run slots. Chance
    // alone would leave the first four positions all zero about 46% of the time, (37 / 45)^4.
    yatz_run_level rl;
    T(qf, coeff_level_run4, c64[2], &rl)
    T(qf, coeff_level_run8, c64[2], &rl)
    b.run("coeff_last[15]", (const void*)qf.coeff_last[DCT_LUMA_AC], [&] { qf.coeff_last[DCT_LUMA_AC](c16[1] + 1); });
    // This reads the whole block, while the 15-coefficient call above starts one element in, past
    // the DC position.
    b.run("coeff_last[16]", (const void*)qf.coeff_last[DCT_LUMA_4x4], [&] { qf.coeff_last[DCT_LUMA_4x4](c16[1]); });
    b.run("coeff_last[64]", (const void*)qf.coeff_last[DCT_LUMA_8x8], [&] { qf.coeff_last[DCT_LUMA_8x8](c64[1]); });
    b.run("coeff_level_run[15]", (const void*)qf.coeff_level_run[DCT_LUMA_AC],
          [&] { qf.coeff_level_run[DCT_LUMA_AC](c64[2], &rl); });
    b.run("coeff_level_run[16]", (const void*)qf.coeff_level_run[DCT_LUMA_4x4],
          [&] { qf.coeff_level_run[DCT_LUMA_4x4](c64[2], &rl); });

    // Deblocking on a noisy plane at a middle threshold, every group on.
    std::vector<pixel> plane(64 * 64);
    // With 8-bit pixels the values are 127..131, so neighbours differ by at most 4. That is below
    // both thresholds, 40 and 8, so the filter's edge tests pass on the initial plane instead of
    // ending early.
    for (auto& p : plane)
        p = (pixel)((YATZ_PIXEL_MAX / 2) + rand() % 5);
    // Row 16, column 16 of the 64x64 plane, so the filters find pixels on both sides of the edge
    // in either direction.
    pixel* pix = &plane[16 * 64 + 16];
    const int alpha = 40 << (YATZ_BIT_DEPTH - 8), beta = 8 << (YATZ_BIT_DEPTH - 8);
    int8_t tc[4] = { 2, 2, 2, 2 };
    // The loops index this list by fixed offsets: 0 for inter, 6 for intra, 12 and 16 for the two
    // mbaff groups and 20 for strength. Inserting a name means moving the offsets after it.
    const char* names[21] = { "deblock_luma[0]", "deblock_luma[1]", "deblock_chroma[0]", "deblock_chroma[1]",
                              "deblock_h_chroma_420", "deblock_h_chroma_422", "deblock_luma_intra[0]",
                              "deblock_luma_intra[1]", "deblock_chroma_intra[0]", "deblock_chroma_intra[1]",
                              "deblock_h_chroma_420_intra", "deblock_h_chroma_422_intra", "deblock_luma_mbaff",
                              "deblock_chroma_mbaff", "deblock_chroma_420_mbaff", "deblock_chroma_422_mbaff",
                              "deblock_luma_intra_mbaff", "deblock_chroma_intra_mbaff",
                              "deblock_chroma_420_intra_mbaff", "deblock_chroma_422_intra_mbaff", "deblock_strength" };
    yatz_deblock_inter_fn* const inter[] = { df.deblock_luma[0], df.deblock_luma[1], df.deblock_chroma[0],
                                             df.deblock_chroma[1], df.deblock_h_chroma_420, df.deblock_h_chroma_422 };
    for (int i = 0; i < 6; i++)
        b.run(names[i], (const void*)inter[i], [&] { inter[i](pix, 64, alpha, beta, tc); });
    // Kept apart from the inter list because these functions take no tc argument.
    yatz_deblock_intra_fn* const intra[] = { df.deblock_luma_intra[0], df.deblock_luma_intra[1],
                                             df.deblock_chroma_intra[0], df.deblock_chroma_intra[1],
                                             df.deblock_h_chroma_420_intra, df.deblock_h_chroma_422_intra };
    for (int i = 0; i < 6; i++)
        b.run(names[6 + i], (const void*)intra[i], [&] { intra[i](pix, 64, alpha, beta); });
    yatz_deblock_inter_fn* const mbaff[] = { df.deblock_luma_mbaff, df.deblock_chroma_mbaff,
                                             df.deblock_chroma_420_mbaff, df.deblock_chroma_422_mbaff };
    for (int i = 0; i < 4; i++)
        b.run(names[12 + i], (const void*)mbaff[i], [&] { mbaff[i](pix, 64, alpha, beta, tc); });
    yatz_deblock_intra_fn* const mbaffIntra[] = { df.deblock_luma_intra_mbaff, df.deblock_chroma_intra_mbaff,
                                                  df.deblock_chroma_420_intra_mbaff,
                                                  df.deblock_chroma_422_intra_mbaff };
    for (int i = 0; i < 4; i++)
        b.run(names[16 + i], (const void*)mbaffIntra[i], [&] { mbaffIntra[i](pix, 64, alpha, beta); });
    uint8_t nnz[40] = {};
    int8_t ref[2][40] = {};
    int16_t mv[2][40][2] = {};
    uint8_t bs[2][8][4];
    // References are all 0 and only the horizontal vectors of list 0 vary. They lie in -4..4, so
    // neighbours differ by 0..8, on both sides of the H.264 limit of 4 quarter samples. With a
    // third of the nnz entries set, the strengths are mixed.
    for (int i = 0; i < 40; i++) {
        nnz[i] = (uint8_t)(rand() % 3 == 0);
        mv[0][i][0] = (int16_t)(rand() % 9 - 4);
    }
    b.run(names[20], (const void*)df.deblock_strength, [&] { df.deblock_strength(nnz, ref, mv, bs, 4, 1); });
    return 0;
}
