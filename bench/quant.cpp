// Times the quantiser per transform size: the forward path with plain
// quantisation and with RDOQ, and the inverse path, on random residuals at
// QP 27 in an intra luma block, in ns per call.
//
//   zorv_bench_quant [--cpuid MASK]
#include "zorv/common/cpu.h"
#include "zorv/common/primitives.h"
#include "zorv/common/scalinglist.h"
#include "zorv/encoder/quant.h"
#include "zorv/zorv.h"

#include "tests/zorv/quant_testutil.h"
#include "tests/support/benchtime.h"
#include "tests/support/random.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace zorv;

// Prepares one intra luma CU, flat buffers of random samples and a quantiser, then measures each
// transform size from 4x4 to 32x32. The primitives are set up before any transform runs, and the
// entropy coder is reset before its bit estimates are made. Each size uses the first n * n entries
// of the buffers with a stride of n, and the levels left by the forward path feed the inverse
// path.
int main(int argc, char** argv)
{
    uint32_t cpuid = cpu_detect();
    // The bound leaves room for the value, so a trailing --cpuid without a mask is ignored. Base 0
    // lets the mask be decimal or, with 0x, hexadecimal.
    for (int i = 1; i + 1 < argc; i++)
        if (!strcmp(argv[i], "--cpuid"))
            cpuid = (uint32_t)strtoul(argv[++i], nullptr, 0);

    zorv_param param;
    memset(&param, 0, sizeof(param));
    param.cpuid = cpuid;
    param.logLevel = 2;
    zorv_setup_primitives(&param);

    quanttest::CuContext ctx(1, true);
    ScalingList lists;
    if (!lists.init())
        return 1;
    lists.enabled = false;
    lists.setupQuantMatrices(1);
    Entropy entropy;
    Quant quant;
    if (!quant.init(1.0, lists, entropy))
        return 1;
    ctx.pps.signDataHidingEnabled = true;
    entropy.resetEntropy(I_SLICE, 27);

    testsupport::Random rng(7);
    std::vector<int16_t> residual(1024), coeff(1024), out(1024);
    std::vector<uint8_t> fenc(1024);
    for (int i = 0; i < 1024; i++)
    {
        // The divisor cycles through 1 to 7, so amplitudes fall from 80 to 11 within every seven
        // samples.
        residual[i] = (int16_t)(rng.range(-80, 80) / (1 + i % 7));
        fenc[i] = (uint8_t)rng.range(0, 255);
    }

    printf("%-6s %14s %14s %14s\n", "size", "forward ns", "rdoq ns", "inverse ns");
    for (uint32_t log2 = 2; log2 <= 5; log2++)
    {
        const uint32_t n = 1u << log2;
        // The bit estimates depend on the transform size, so they are refreshed before the calls
        // of that size.
        entropy.estBit(entropy.estBits, log2, true);
        double t[3];
        for (int rdoq = 0; rdoq < 2; rdoq++)
        {
            // Round 0 fills t[0] with plain quantisation and round 1 fills t[1] with RDOQ at level
            // 2, which stays set afterwards.
            ctx.param.rdoqLevel = rdoq ? 2 : 0;
            quant.setQPforQuant(ctx.cu, 27);
            t[rdoq] = testsupport::timeCall([&] {
                quant.transformNxN(ctx.cu, fenc.data(), n, residual.data(), n, coeff.data(), log2, TEXT_LUMA, 0, false);
            });
        }
        // An untimed call to get the count of significant coefficients that belongs to the levels
        // now in coeff. The inverse path takes both, so they must come from the same call.
        const uint32_t numSig =
            quant.transformNxN(ctx.cu, fenc.data(), n, residual.data(), n, coeff.data(), log2, TEXT_LUMA, 0, false);
        t[2] = testsupport::timeCall([&] {
            quant.invtransformNxN(ctx.cu, out.data(), n, coeff.data(), log2, TEXT_LUMA, true, false, numSig);
        });
        printf("%2ux%-3u %14.1f %14.1f %14.1f\n", n, n, t[0], t[1], t[2]);
    }
    return 0;
}
