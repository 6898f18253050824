// Times every slot of the pixel table and of the intra predictor arrays,
// in ns per call (the median of repeated runs).
//
//   yatz_bench_pixel [--cpu MASK] [substring ...]
//
// MASK (default 0, the portable kernels) is handed to the set-ups, which
// install the SIMD members of that capability mask. Substrings select slots
// by name. Empty slots are skipped.
#include "yatz/common/common.h"
#include "yatz/common/pixel.h"
#include "yatz/common/predict.h"

#include "tests/zorv/support/benchtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Sends kernels one by one through a single method that drops empty slots, applies the name
// filters, then times and prints. The arguments are read first because the mask decides what the
// set-up calls install; the buffers then get fixed arithmetic patterns, so the input is the same
// from run to run. A closure is used before the method returns, which is why the closures may
// refer to loop variables and temporaries. Kernels share their output buffers, so a slot can meet
// what an earlier one left there.
struct Bench
{
    std::vector<std::string> filters;
    // Callers pass the function pointer itself as filled, and it converts to false when null. The
    // closure is built even for an empty slot, which is harmless as long as nothing calls it.
    void run(const std::string& name, bool filled, const std::function<void()>& call)
    {
        // Has to come before the timing, since the closure would call through the null pointer.
        if (!filled)
            return;
        // An empty filter list selects everything; otherwise any one substring will do. "sad_x3"
        // selects sad_x3_16x16 and also intra_sad_x3_4x4.
        bool chosen = filters.empty();
        for (const std::string& f : filters)
            chosen |= name.find(f) != std::string::npos;
        if (chosen)
            printf("%-28s %10.1f ns\n", name.c_str(), testsupport::timeCall(call));
    }
};

} // namespace

int main(int argc, char** argv)
{
    uint32_t cpu = 0;
    Bench bench;
    for (int i = 1; i < argc; i++) {
        // The mask is consumed by ++i, so it is not taken for a filter. Base 0 accepts decimal,
        // octal and hex, so 0x10 and 16 mean the same. With no value after it, --cpu fails the
        // second test and is stored as a filter.
        if (!strcmp(argv[i], "--cpu") && i + 1 < argc)
            cpu = (uint32_t)strtoul(argv[++i], nullptr, 0);
        else
            bench.filters.push_back(argv[i]);
    }
    // The tables start uninitialised, so the null tests in run rely on the set-ups writing every
    // slot used here, with null for an empty one.
    yatz_pixel_functions pf;
    yatz_pixel_init(cpu, &pf);
    yatz_predict_functions pr;
    yatz_predict_16x16_init(cpu, pr.predict_16x16);
    yatz_predict_8x8c_init(cpu, pr.predict_8x8c);
    yatz_predict_8x16c_init(cpu, pr.predict_8x16c);
    yatz_predict_8x8_init(cpu, pr.predict_8x8, &pr.predict_8x8_filter);
    yatz_predict_4x4_init(cpu, pr.predict_4x4);

    const int stride = 64;
    static pixel plane1[stride * 80], plane2[stride * 80];
    alignas(16) static pixel fenc[16 * 16], recon[32 * 20];
    // Leaves two rows above and eight columns to the left for the neighbours that intra prediction
    // reads. A 16x16 block from here covers columns 8..23 of 32 and rows 2..17 of 20.
    pixel* fdec = recon + 2 * 32 + 8;
    pixel edge[YATZ_PRED_EDGE_SIZE];
    // The mask acts as a modulo because the pixel maximum is one less than a power of two. With
    // 8-bit pixels, i = 1 gives 7919 & 255 = 239 in the first plane and 104746 & 255 = 42 in the
    // second. The largest product, 5119 * 104729, still fits in an int.
    for (int i = 0; i < stride * 80; i++) {
        plane1[i] = (pixel)((i * 7919) & YATZ_PIXEL_MAX);
        plane2[i] = (pixel)((i * 104729 + 17) & YATZ_PIXEL_MAX);
    }
    for (int i = 0; i < 16 * 16; i++)
        fenc[i] = (pixel)((i * 31) & YATZ_PIXEL_MAX);
    for (int i = 0; i < 32 * 20; i++)
        recon[i] = (pixel)((i * 13) & YATZ_PIXEL_MAX);
    for (int i = 0; i < YATZ_PRED_EDGE_SIZE; i++)
        edge[i] = (pixel)((i * 5) & YATZ_PIXEL_MAX);
    pixel* p1 = plane1 + 16;
    pixel* p2 = plane2 + 16;

    // The position of a name is the slot index in the tables below, so the order must follow
    // theirs. The tests on i mark where the shorter groups stop: four sizes for sa8d and the
    // variances, seven for the multi-candidate and ads slots.
    const char* sizes[] = {"16x16", "16x8", "8x16", "8x8", "8x4", "4x8", "4x4", "4x16"};
    int scores[4], ssd2[2];
    for (int i = 0; i < 8; i++) {
        std::string s = sizes[i];
        auto cmp = [&](const char* slot, yatz_pixel_cmp_t f) {
            bench.run(std::string(slot) + "_" + s, f, [&] { f(p1, stride, p2, stride); });
        };
        cmp("sad", pf.sad[i]);
        cmp("sad_aligned", pf.sad_aligned[i]);
        cmp("ssd", pf.ssd[i]);
        cmp("satd", pf.satd[i]);
        if (i < 4) {
            cmp("sa8d", pf.sa8d[i]);
            bench.run("var_" + s, pf.var[i], [&] { pf.var[i](p1, stride); });
            bench.run("var2_" + s, pf.var2[i], [&] { pf.var2[i](fenc, recon, ssd2); });
            bench.run("hadamard_ac_" + s, pf.hadamard_ac[i], [&] { pf.hadamard_ac[i](p1, stride); });
        }
        if (i < 7) {
            // The candidates lie one pixel apart and share one stride, so at most one of them can
            // be aligned. No stride is passed for fenc, whose rows are 16 pixels apart.
            bench.run("sad_x3_" + s, pf.sad_x3[i], [&] { pf.sad_x3[i](fenc, p1, p1 + 1, p1 + 2, stride, scores); });
            bench.run("sad_x4_" + s, pf.sad_x4[i],
                      [&] { pf.sad_x4[i](fenc, p1, p1 + 1, p1 + 2, p1 + 3, stride, scores); });
            bench.run("satd_x3_" + s, pf.satd_x3[i], [&] { pf.satd_x3[i](fenc, p1, p1 + 1, p1 + 2, stride, scores); });
            bench.run("satd_x4_" + s, pf.satd_x4[i],
                      [&] { pf.satd_x4[i](fenc, p1, p1 + 1, p1 + 2, p1 + 3, stride, scores); });
            static uint16_t sums[256], costs[256];
            static int16_t mvs[256 + 16];
            int dc[4] = {100, 200, 300, 400};
            bench.run("ads_" + s, pf.ads[i], [&] { pf.ads[i](dc, sums, 64, costs, mvs, 192, 1000); });
        }
    }
    uint64_t u, v;
    bench.run("vsad", pf.vsad, [&] { pf.vsad(p1, stride, 32); });
    bench.run("asd8", pf.asd8, [&] { pf.asd8(p1, stride, p2, stride, 16); });
    bench.run("ssd_nv12_core", pf.ssd_nv12_core, [&] { pf.ssd_nv12_core(p1, stride, p2, stride, 16, 16, &u, &v); });
    int sums2[2][4], sum0[5][4] = {}, sum1[5][4] = {};
    bench.run("ssim_4x4x2_core", pf.ssim_4x4x2_core, [&] { pf.ssim_4x4x2_core(p1, stride, p2, stride, sums2); });
    bench.run("ssim_end4", pf.ssim_end4, [&] { pf.ssim_end4(sum0, sum1, 4); });
    struct Intra
    {
        const char* name;
        yatz_intra_x3_t f;
    } intra[] = {{"intra_satd_x3_16x16", pf.intra_satd_x3_16x16}, {"intra_sad_x3_16x16", pf.intra_sad_x3_16x16},
                 {"intra_satd_x3_4x4", pf.intra_satd_x3_4x4},     {"intra_sad_x3_4x4", pf.intra_sad_x3_4x4},
                 {"intra_satd_x3_8x16c", pf.intra_satd_x3_8x16c}, {"intra_sad_x3_8x16c", pf.intra_sad_x3_8x16c},
                 {"intra_satd_x3_8x8c", pf.intra_satd_x3_8x8c},   {"intra_sad_x3_8x8c", pf.intra_sad_x3_8x8c}};
    // These slots share one signature, which lets a loop serve them. The 8x8 forms after it take
    // the edge array instead of fdec and need their own calls.
    for (const Intra& k : intra)
        bench.run(k.name, k.f, [&] { k.f(fenc, fdec, scores); });
    bench.run("intra_sa8d_x3_8x8", pf.intra_sa8d_x3_8x8, [&] { pf.intra_sa8d_x3_8x8(fenc, edge, scores); });
    bench.run("intra_sad_x3_8x8", pf.intra_sad_x3_8x8, [&] { pf.intra_sad_x3_8x8(fenc, edge, scores); });
    static uint16_t bitcosts[9], satds[9];
    bench.run("intra_satd_x9_4x4", pf.intra_satd_x9_4x4, [&] { pf.intra_satd_x9_4x4(fenc, fdec, bitcosts); });
    bench.run("intra_sad_x9_4x4", pf.intra_sad_x9_4x4, [&] { pf.intra_sad_x9_4x4(fenc, fdec, bitcosts); });
    bench.run("intra_sad_x9_8x8", pf.intra_sad_x9_8x8,
              [&] { pf.intra_sad_x9_8x8(fenc, fdec, edge, bitcosts, satds); });
    // Full planes through the table.
    static int ssimBuf[2 * 4 * (64 / 4 + 3)];
    int count;
    // These are plain functions, not slots, so the flag is simply true. They receive the table, so
    // the chosen mask can still affect their times.
    bench.run("ssd_wxh_64x64", true, [&] { yatz_pixel_ssd_wxh(&pf, plane1, stride, plane2, stride, 64, 64); });
    bench.run("ssim_wxh_64x64", true,
              [&] { yatz_pixel_ssim_wxh(&pf, plane1, stride, plane2, stride, 60, 64, ssimBuf, &count); });

    // The orders follow H.264 mode numbers, which differ: luma 16x16 starts with vertical, chroma
    // with DC. Sharing one list would mislabel the slots.
    const char* modes16[] = {"v", "h", "dc", "p", "dc_left", "dc_top", "dc_128"};
    const char* modesC[] = {"dc", "h", "v", "p", "dc_left", "dc_top", "dc_128"};
    const char* modes4[] = {"v", "h", "dc", "ddl", "ddr", "vr", "hd", "vl", "hu", "dc_left", "dc_top", "dc_128"};
    for (int m = 0; m < 7; m++) {
        bench.run(std::string("predict_16x16_") + modes16[m], pr.predict_16x16[m], [&] { pr.predict_16x16[m](fdec); });
        bench.run(std::string("predict_8x8c_") + modesC[m], pr.predict_8x8c[m], [&] { pr.predict_8x8c[m](fdec); });
        bench.run(std::string("predict_8x16c_") + modesC[m], pr.predict_8x16c[m], [&] { pr.predict_8x16c[m](fdec); });
    }
    // The 4x4 and 8x8 arrays use the same mode order, so one list labels both; the 8x8 predictors
    // also take their neighbours from edge.
    for (int m = 0; m < 12; m++) {
        bench.run(std::string("predict_4x4_") + modes4[m], pr.predict_4x4[m], [&] { pr.predict_4x4[m](fdec); });
        bench.run(std::string("predict_8x8_") + modes4[m], pr.predict_8x8[m], [&] { pr.predict_8x8[m](fdec, edge); });
    }
    // Runs last, so whatever it does to edge cannot reach the 8x8 predictors timed above, which
    // work from the fixed pattern.
    bench.run("predict_8x8_filter", pr.predict_8x8_filter, [&] { pr.predict_8x8_filter(fdec, edge, 15, 7); });
    return 0;
}
