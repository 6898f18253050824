// Times every kernel family of the table per call: the median over repeated
// runs, in ns per call, for the portable kernels and for the table as the
// process fills it (SIMD kernels included once they exist), with the speed-up.
//
//   zorv_bench_kernels [--cpuid MASK] [substring ...]
//
// MASK defaults to the detected capabilities; substrings select families by name.
//
// Adding a family is one line in addFamilies(): PER_SHAPE / PER_SQUARE for a
// slot of partition[] / block[], PER_CHROMA_SHAPE / PER_CHROMA_SQUARE for the
// chroma groups, SINGLE for a single slot. The arguments are the call's
// arguments; the buffers of Buffers are random and large enough for any block
// with its interpolation margins. Null slots are skipped.
#include "zorv/common/cpu.h"
#include "zorv/common/primitives.h"
#include "zorv/zorv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace zorv;

namespace {

const int S = 256;      // row stride of every plane, in elements
const int MARGIN = 32;  // rows and columns readable around a plane's origin

template<typename T>
struct PlaneBuf
{
    std::vector<T> data;
    PlaneBuf() : data(S * (64 + 2 * MARGIN)) {}
    T* operator()() { return data.data() + MARGIN * S + MARGIN; }
};

// Inputs in realistic ranges: pixels 0..255, intermediates -8192..8128,
// residuals and coefficients -255..255, costs and sums small and positive.
struct Buffers
{
    PlaneBuf<pixel> src, ref[4], dst;
    PlaneBuf<int16_t> mid[2], res, dst16;
    PlaneBuf<uint32_t> sums;
    std::vector<pixel> fenc, line;        // 64x64 pitch 64; 4N + 1 reference samples of up to 64x64
    std::vector<int16_t> coef, coef2;     // packed 64x64 blocks
    std::vector<int32_t> i32a, i32b, i32c;
    std::vector<int32_t> intraCost, invQscale, saoStats, saoCount; // kept apart: other kernels write i32*
    std::vector<uint32_t> u32;
    std::vector<uint16_t> u16a, u16b, scan;
    std::vector<uint8_t> u8;
    std::vector<int8_t> i8a, i8b, i8c;
    std::vector<double> dbl;
    double fpsFactor = 1.25;
    int16_t mvs[4096];
    int32_t res4[4];
    int32_t ssimSums[2][5][4];
    std::vector<pixel> angs = std::vector<pixel>(33 * 32 * 32); // all_angs_pred output

    Buffers() : fenc(64 * 64), line(4 * 64 + 1 + 64), coef(64 * 64), coef2(64 * 64), i32a(64 * 64), i32b(64 * 64),
                i32c(64 * 64), intraCost(64 * 64), invQscale(64 * 64), saoStats(32), saoCount(32), u32(64 * 64),
                u16a(64 * 64), u16b(64 * 64), scan(64 * 64), u8(64 * 64),
                i8a(S * 2), i8b(S * 2), i8c(S * 2), dbl(64 * 64)
    {
        std::mt19937 gen(1);
        auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
        for (auto* p : { &src, &ref[0], &ref[1], &ref[2], &ref[3], &dst })
            for (auto& v : p->data)
                v = (pixel)r(0, 255);
        for (auto* p : { &mid[0], &mid[1] })
            for (auto& v : p->data)
                v = (int16_t)r(-8192, 8128);
        for (auto* p : { &res, &dst16 })
            for (auto& v : p->data)
                v = (int16_t)r(-255, 255);
        for (auto& v : sums.data)
            v = (uint32_t)r(0, 100000);
        for (auto& v : fenc)
            v = (pixel)r(0, 255);
        for (auto& v : line)
            v = (pixel)r(0, 255);
        for (auto* p : { &coef, &coef2 })
            for (auto& v : *p)
                v = (int16_t)r(-255, 255);
        for (auto* p : { &i32a, &i32b, &i32c, &intraCost })
            for (auto& v : *p)
                v = r(1, 1 << 14);
        for (auto& v : invQscale)
            v = r(64, 1024);
        for (auto& v : u32)
            v = (uint32_t)r(0, 1 << 16);
        for (auto* p : { &u16a, &u16b })
            for (auto& v : *p)
                v = (uint16_t)r(0, 1 << 14);
        for (size_t i = 0; i < scan.size(); i++)
            scan[i] = (uint16_t)(i % 1024);
        for (auto& v : u8)
            v = (uint8_t)r(0, 63);
        for (auto* p : { &i8a, &i8b, &i8c })
            for (auto& v : *p)
                v = (int8_t)r(-1, 1);
        for (auto& v : dbl)
            v = r(-2000, 2000) / 256.0;
        for (auto& z : ssimSums)
            for (auto& rec : z)
                for (auto& v : rec)
                    v = r(0, 4000);
    }
};

struct Family
{
    std::string name;
    std::function<bool(const EncoderPrimitives&)> present;
    std::function<void(const EncoderPrimitives&)> call;
};

const char* const shapeNames[NumPartitionShapes] = {
    "4x4", "8x8", "16x16", "32x32", "64x64", "8x4", "4x8", "16x8", "8x16", "32x16", "16x32", "64x32", "32x64",
    "16x12", "12x16", "16x4", "4x16", "32x24", "24x32", "32x8", "8x32", "64x48", "48x64", "64x16", "16x64",
};
const char* const squareNames[NumSquareSizes] = { "4x4", "8x8", "16x16", "32x32", "64x64" };
const char* const cspNames[NumChromaFormats] = { "i400", "i420", "i422", "i444" };

std::vector<Family> families;

#define PER_SHAPE(SLOT, ...)                                                                          \
    for (int i = 0; i < NumPartitionShapes; i++)                                                      \
        families.push_back({ std::string(#SLOT " ") + shapeNames[i],                                  \
                             [i](const EncoderPrimitives& p) { return p.partition[i].SLOT != nullptr; }, \
                             [i, &b](const EncoderPrimitives& p) { p.partition[i].SLOT(__VA_ARGS__); } });
#define PER_SQUARE(SLOT, ...)                                                                         \
    for (int i = 0; i < NumSquareSizes; i++)                                                          \
        families.push_back({ std::string(#SLOT " ") + squareNames[i],                                 \
                             [i](const EncoderPrimitives& p) { return p.block[i].SLOT != nullptr; },  \
                             [i, &b](const EncoderPrimitives& p) { p.block[i].SLOT(__VA_ARGS__); } });
#define PER_CHROMA_SHAPE(SLOT, ...)                                                                   \
    for (int c = Chroma420; c <= Chroma422; c++)                                                      \
        for (int i = 0; i < NumPartitionShapes; i++)                                                  \
            families.push_back({ std::string(#SLOT " ") + cspNames[c] + " of " + shapeNames[i],       \
                                 [c, i](const EncoderPrimitives& p) { return p.chromaFormat[c].partition[i].SLOT != nullptr; }, \
                                 [c, i, &b](const EncoderPrimitives& p) { p.chromaFormat[c].partition[i].SLOT(__VA_ARGS__); } });
#define PER_CHROMA_SQUARE(SLOT, ...)                                                                  \
    for (int c = Chroma420; c <= Chroma422; c++)                                                      \
        for (int i = 0; i < NumSquareSizes; i++)                                                      \
            families.push_back({ std::string(#SLOT " ") + cspNames[c] + " of " + squareNames[i],      \
                                 [c, i](const EncoderPrimitives& p) { return p.chromaFormat[c].block[i].SLOT != nullptr; }, \
                                 [c, i, &b](const EncoderPrimitives& p) { p.chromaFormat[c].block[i].SLOT(__VA_ARGS__); } });
#define SINGLE(SLOT, ...)                                                                             \
    families.push_back({ #SLOT, [](const EncoderPrimitives& p) { return p.SLOT != nullptr; },        \
                         [&b](const EncoderPrimitives& p) { p.SLOT(__VA_ARGS__); } });

// 4:4:4 entries are the luma kernels (alias pass), so the chroma loops cover
// 4:2:0 and 4:2:2 only.
void addFamilies(Buffers& b)
{
    PER_SHAPE(sad, b.src(), S, b.ref[0](), S)
    PER_SHAPE(sad_x3, b.fenc.data(), b.ref[0](), b.ref[1](), b.ref[2](), S, b.res4)
    PER_SHAPE(sad_x4, b.fenc.data(), b.ref[0](), b.ref[1](), b.ref[2](), b.ref[3](), S, b.res4)
    PER_SHAPE(ads, b.i32a.data(), b.sums(), S, b.u16a.data(), b.mvs, 1024, 1 << 20)
    PER_SHAPE(satd, b.src(), S, b.ref[0](), S)
    PER_SHAPE(interp_horiz_pp, b.src(), S, b.dst(), S, 2)
    PER_SHAPE(interp_horiz_ps, b.src(), S, b.dst16(), S, 2, 1)
    PER_SHAPE(interp_vert_pp, b.src(), S, b.dst(), S, 2)
    PER_SHAPE(interp_vert_ps, b.src(), S, b.dst16(), S, 2)
    PER_SHAPE(interp_vert_sp, b.mid[0](), S, b.dst(), S, 2)
    PER_SHAPE(interp_vert_ss, b.mid[0](), S, b.dst16(), S, 2)
    PER_SHAPE(interp_hv_pp, b.src(), S, b.dst(), S, 1, 3)
    PER_SHAPE(pixelavg_pp, b.dst(), S, b.src(), S, b.ref[0](), S, 32)
    PER_SHAPE(addAvg, b.mid[0](), b.mid[1](), b.dst(), S, S, S)
    PER_SHAPE(blockcopy_pp, b.dst(), S, b.src(), S)
    PER_SHAPE(filterPixelToShort, b.src(), S, b.dst16(), S)

    PER_SQUARE(getResidual, b.src(), b.ref[0](), b.dst16(), S)
    PER_SQUARE(sub_ps, b.dst16(), S, b.src(), b.ref[0](), S, S)
    PER_SQUARE(add_ps, b.dst(), S, b.src(), b.res(), S, S)
    PER_SQUARE(blockfill_s, b.dst16(), S, 7)
    PER_SQUARE(cpy2Dto1D_shl, b.coef2.data(), b.res(), S, 3)
    PER_SQUARE(cpy2Dto1D_shr, b.coef2.data(), b.res(), S, 3)
    PER_SQUARE(cpy1Dto2D_shl, b.dst16(), b.coef.data(), S, 3)
    PER_SQUARE(cpy1Dto2D_shr, b.dst16(), b.coef.data(), S, 3)
    PER_SQUARE(blockcopy_sp, b.dst(), S, b.res(), S)
    PER_SQUARE(blockcopy_ps, b.dst16(), S, b.src(), S)
    PER_SQUARE(blockcopy_ss, b.dst16(), S, b.res(), S)
    PER_SQUARE(var, b.src(), S)
    PER_SQUARE(sse_pp, b.src(), S, b.ref[0](), S)
    PER_SQUARE(sse_ss, b.res(), S, b.dst16(), S)
    PER_SQUARE(psyCost_pp, b.src(), S, b.ref[0](), S)
    PER_SQUARE(ssd_s, b.res(), S)
    PER_SQUARE(sa8d, b.src(), S, b.ref[0](), S)
    PER_SQUARE(transpose, b.dst(), b.src(), S)
    PER_SQUARE(dct, b.res(), b.coef2.data(), S)
    PER_SQUARE(idct, b.coef.data(), b.dst16(), S)
    PER_SQUARE(count_nonzero, b.coef.data())
    PER_SQUARE(copy_count, b.coef2.data(), b.res(), S)
    PER_SQUARE(intraFilter, b.line.data(), b.dst())
    PER_SQUARE(intra_pred[0], b.dst(), S, b.line.data(), 0, 0)
    PER_SQUARE(intra_pred[1], b.dst(), S, b.line.data(), 1, 1)
    PER_SQUARE(intra_pred[12], b.dst(), S, b.line.data(), 12, 1)
    PER_SQUARE(intra_pred[22], b.dst(), S, b.line.data(), 22, 1)
    PER_SQUARE(all_angs_pred, b.angs.data(), b.line.data(), b.line.data(), 1)

    PER_CHROMA_SHAPE(satd, b.src(), S, b.ref[0](), S)
    PER_CHROMA_SHAPE(interp_horiz_pp, b.src(), S, b.dst(), S, 3)
    PER_CHROMA_SHAPE(interp_horiz_ps, b.src(), S, b.dst16(), S, 3, 1)
    PER_CHROMA_SHAPE(interp_vert_pp, b.src(), S, b.dst(), S, 3)
    PER_CHROMA_SHAPE(interp_vert_ps, b.src(), S, b.dst16(), S, 3)
    PER_CHROMA_SHAPE(interp_vert_sp, b.mid[0](), S, b.dst(), S, 3)
    PER_CHROMA_SHAPE(interp_vert_ss, b.mid[0](), S, b.dst16(), S, 3)
    PER_CHROMA_SHAPE(addAvg, b.mid[0](), b.mid[1](), b.dst(), S, S, S)
    PER_CHROMA_SHAPE(blockcopy_pp, b.dst(), S, b.src(), S)
    PER_CHROMA_SHAPE(filterPixelToShort, b.src(), S, b.dst16(), S)
    PER_CHROMA_SQUARE(sa8d, b.src(), S, b.ref[0](), S)
    PER_CHROMA_SQUARE(sse_pp, b.src(), S, b.ref[0](), S)
    PER_CHROMA_SQUARE(sub_ps, b.dst16(), S, b.src(), b.ref[0](), S, S)
    PER_CHROMA_SQUARE(add_ps, b.dst(), S, b.src(), b.res(), S, S)

    SINGLE(scale1D_128to64, b.dst(), b.line.data())
    SINGLE(scale2D_64to32, b.dst(), b.src(), S)
    SINGLE(ssim_4x4x2_core, b.src(), S, b.ref[0](), S, b.ssimSums[0])
    SINGLE(ssim_end_4, b.ssimSums[0], b.ssimSums[1], 4)
    SINGLE(saoCuStatsBO, b.res(), b.src(), S, 64, 64, b.saoStats.data(), b.saoCount.data())
    SINGLE(saoCuStatsE0, b.res(), b.src(), S, 64, 64, b.saoStats.data(), b.saoCount.data())
    SINGLE(saoCuStatsE1, b.res(), b.src(), S, b.i8a.data() + 1, 64, 64, b.saoStats.data(), b.saoCount.data())
    SINGLE(saoCuStatsE2, b.res(), b.src(), S, b.i8a.data() + 1, b.i8b.data() + 1, 64, 64, b.saoStats.data(), b.saoCount.data())
    SINGLE(saoCuStatsE3, b.res(), b.src(), S, b.i8a.data() + 1, 64, 64, b.saoStats.data(), b.saoCount.data())
    SINGLE(frame_init_lowres_core, b.src(), b.dst(), b.ref[1](), b.ref[2](), b.ref[3](), S, S, 32, 16)
    SINGLE(estimateCUPropagateCost, b.i32c.data(), b.u16a.data(), b.intraCost.data(), b.u16b.data(), b.invQscale.data(), &b.fpsFactor, 120)
    SINGLE(cuTreeFix8Unpack, b.dbl.data(), b.u16a.data(), 1024)
    SINGLE(cuTreeFix8Pack, b.u16b.data(), b.dbl.data(), 1024)
    SINGLE(extendCURowColBorder, b.dst(), S, 64, 64, 32)
    SINGLE(planecopy_cp, b.src(), S, b.dst(), S, 64, 64, 0)
    SINGLE(planecopy_sp, b.u16a.data(), 64, b.dst(), S, 64, 64, 2, 0xff)
    SINGLE(planecopy_sp_shl, b.u16a.data(), 64, b.dst(), S, 64, 64, 2, 0xff)
    SINGLE(weight_sp, b.mid[0](), b.dst(), S, S, 64, 64, 45, 1 << 8, 9, 3)
    SINGLE(weight_pp, b.src(), b.dst(), S, 64, 64, 45, 1 << 14, 13, 3)
    SINGLE(dst4, b.res(), b.coef2.data(), S)
    SINGLE(idst4, b.coef.data(), b.dst16(), S)
    SINGLE(quant, b.coef.data(), b.i32a.data(), b.i32b.data(), b.coef2.data(), 19, 171 << 10, 1024)
    SINGLE(nquant, b.coef.data(), b.i32a.data(), b.coef2.data(), 19, 171 << 10, 1024)
    SINGLE(dequant_scaling, b.coef.data(), b.i32a.data(), b.coef2.data(), 1024, 3, 4)
    SINGLE(dequant_normal, b.coef.data(), b.coef2.data(), 1024, 45 << 3, 4)
    SINGLE(denoiseDct, b.coef2.data(), b.u32.data(), b.u16a.data(), 1024)
    // scanPosLast walks a raster-ordered 32x32 block to its true non-zero count.
    static const int coefNonZero = (int)std::count_if(b.coef.begin(), b.coef.begin() + 1024, [](int16_t v) { return v != 0; });
    SINGLE(scanPosLast, b.scan.data(), b.coef.data(), b.u16a.data(), b.u16b.data(), b.u8.data(), coefNonZero, b.scan.data(), 32)
    SINGLE(findPosFirstLast, b.coef.data(), 32, b.scan.data())
    SINGLE(costCoeffNxN, b.scan.data(), b.coef.data(), 32, b.u16a.data(), b.u8.data(), 0x5A5A, b.u8.data() + 1024, 0, 15, 16)
    SINGLE(costCoeffRemain, b.u16a.data(), 16, 0)
    SINGLE(costC1C2Flag, b.u16a.data(), 8, b.u8.data() + 2048, 4)
    SINGLE(calSign, b.i8a.data(), b.src(), b.ref[0](), 64)
    SINGLE(processSaoCUE0, b.dst(), b.i8c.data(), 64, b.i8b.data(), S)
    SINGLE(processSaoCUE1, b.dst(), b.i8a.data(), b.i8c.data(), S, 64)
    SINGLE(processSaoCUE1_2Rows, b.dst(), b.i8a.data(), b.i8c.data(), S, 64)
    SINGLE(processSaoCUE2[1], b.dst(), b.i8b.data(), b.i8a.data(), b.i8c.data(), 64, S)
    SINGLE(processSaoCUE3[1], b.dst(), b.i8a.data(), b.i8c.data(), S - 1, 0, 64)
    SINGLE(processSaoCUB0, b.dst(), b.i8c.data(), 64, 64, S)
    SINGLE(pelFilterLumaStrong[0], b.dst(), S, 1, 4, 4)
    SINGLE(pelFilterLumaStrong[1], b.dst(), 1, S, 4, 4)
    SINGLE(pelFilterChroma[0], b.dst(), S, 1, 3, -1, -1)
    SINGLE(pelFilterChroma[1], b.dst(), 1, S, 3, -1, -1)
    for (int k = 0; k < 6; k++)
    {
        families.push_back({ "integral_inith[" + std::to_string(k) + "]",
                             [k](const EncoderPrimitives& p) { return p.integral_inith[k] != nullptr; },
                             [k, &b](const EncoderPrimitives& p) { p.integral_inith[k](b.sums(), b.src(), S); } });
        families.push_back({ "integral_initv[" + std::to_string(k) + "]",
                             [k](const EncoderPrimitives& p) { return p.integral_initv[k] != nullptr; },
                             [k, &b](const EncoderPrimitives& p) { p.integral_initv[k](b.sums() - MARGIN * S, S); } });
    }
}

// Median ns per call over 15 samples, each long enough (>= 20 us) to time.
double timeCall(const std::function<void(const EncoderPrimitives&)>& call, const EncoderPrimitives& p)
{
    typedef std::chrono::steady_clock clock;
    int reps = 1;
    for (;;)
    {
        auto t0 = clock::now();
        for (int r = 0; r < reps; r++)
            call(p);
        if (clock::now() - t0 >= std::chrono::microseconds(20) || reps >= (1 << 20))
            break;
        reps *= 2;
    }
    std::vector<double> samples;
    for (int s = 0; s < 15; s++)
    {
        auto t0 = clock::now();
        for (int r = 0; r < reps; r++)
            call(p);
        samples.push_back(std::chrono::duration<double, std::nano>(clock::now() - t0).count() / reps);
    }
    std::nth_element(samples.begin(), samples.begin() + 7, samples.end());
    return samples[7];
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t cpuid = cpu_detect();
    std::vector<std::string> filters;
    for (int i = 1; i < argc; i++)
    {
        if (!strcmp(argv[i], "--cpuid") && i + 1 < argc)
            cpuid = (uint32_t)strtoul(argv[++i], nullptr, 0);
        else
            filters.push_back(argv[i]);
    }

    zorv_param param;
    memset(&param, 0, sizeof(param));
    param.cpuid = cpuid;
    param.logLevel = 2;
    zorv_setup_primitives(&param);

    static EncoderPrimitives portableTable;
    setupCPrimitives(portableTable);
    setupAliasPrimitives(portableTable);

    static Buffers buffers;
    addFamilies(buffers);

    printf("%-36s %12s %12s %8s\n", "kernel", "portable ns", "table ns", "speed-up");
    for (const Family& f : families)
    {
        if (!filters.empty() && std::none_of(filters.begin(), filters.end(),
                                             [&](const std::string& s) { return f.name.find(s) != std::string::npos; }))
            continue;
        bool inPortable = f.present(portableTable), inTable = f.present(primitives);
        if (!inPortable && !inTable)
            continue;
        double c = inPortable ? timeCall(f.call, portableTable) : 0;
        double t = inTable ? timeCall(f.call, primitives) : 0;
        if (inPortable && inTable)
            printf("%-36s %12.1f %12.1f %7.2fx\n", f.name.c_str(), c, t, c / t);
        else if (inTable)
            printf("%-36s %12s %12.1f %8s\n", f.name.c_str(), "-", t, "-");
        else
            printf("%-36s %12.1f %12s %8s\n", f.name.c_str(), c, "-", "-");
    }
    return 0;
}
