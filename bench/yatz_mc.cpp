// Times every slot of the motion-compensation table per call (median of
// repeated runs, ns per call) on a padded random frame.
//
//   yatz_bench_mc [substring ...]   (substrings select slots by name)
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/mc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a list of named closures over one set of buffers, then times the chosen ones and prints a
// line for each. The function table is set up first, then the random planes, the weights and the
// propagation arrays, then the list; nothing is timed until the list is complete. The closures
// refer to locals of main, so those buffers have to live until the final loop ends. Destinations
// are shared, so a slot may find there what an earlier one wrote, while the random planes are
// passed only as sources.
struct Bench
{
    // Only the pointer is kept, so the text must outlive the list: a literal or an entry of a
    // static table.
    const char* name;
    std::function<void()> call;
};

// Divides the time of each batch by its number of calls and returns the median batch, so a few
// batches slowed by an interrupt do not move the result. The figure includes the std::function
// call itself, which weighs most on the shortest kernels.
double nsPerCall(const std::function<void()>& call)
{
    const int inner = 200;
    std::vector<double> runs;
    for (int r = 0; r < 15; r++)
    {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < inner; i++)
            call();
        auto t1 = std::chrono::steady_clock::now();
        runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / inner);
    }
    // The median needs sorted runs. With 15 of them the index is 15 / 2 = 7, leaving seven on
    // either side, so no two middle values need averaging.
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    yatz_mc_functions mc;
    // Clearing first leaves null any slot the set-up does not fill. The list below calls its slots
    // without a null test, so an entry added there needs a slot that yatz_mc_init installs.
    memset((void*)&mc, 0, sizeof(mc));
    yatz_mc_init(0, &mc, 0);

    // S is 256 + 2 * 64 = 384, so a padded plane holds 384 * 256 = 98304 pixels. The border gives
    // interpolation room to read outside the block it predicts.
    const int W = 256, H = 128, PAD = 64, S = W + 2 * PAD;
    std::mt19937 rng(1);
    std::vector<pixel> planes[4];
    for (auto& p : planes)
    {
        p.resize(S * (H + 2 * PAD));
        for (pixel& v : p)
            v = (pixel)(rng() % (YATZ_PIXEL_MAX + 1));
    }
    pixel* ref[4];
    // Points at the first pixel inside the border, 64 * 384 + 64 = 24640 pixels into the plane;
    // negative offsets up to the padding stay in the buffer.
    for (int k = 0; k < 4; k++)
        ref[k] = planes[k].data() + PAD * S + PAD;
    std::vector<pixel> dst(S * (H + 2 * PAD)), dst2(S * (H + 2 * PAD)), dst3(S * (H + 2 * PAD));
    pixel* d = dst.data() + PAD * S + PAD;
    pixel* d2 = dst2.data() + PAD * S + PAD;
    pixel* d3 = dst3.data() + PAD * S + PAD;
    std::vector<int16_t> scratch(S + 64);
    std::vector<uint16_t> sums(S * 24, 1);
    std::vector<uint32_t> words(S * H);
    // The mask clears the top two bits, leaving three 10-bit samples per word, as the v210 format
    // packs them.
    for (uint32_t& w : words)
        w = rng() & 0x3fffffff;
    // In H.264 weighting these values scale by 40 / 32 = 1.25 and add 3: an 8-bit sample of 100
    // gives ((100 * 40 + 16) >> 5) + 3 = 128.
    yatz_weight weight = {};
    weight.log2_denom = 5;
    weight.scale = 40;
    weight.offset = 3;
    weight.weight_kernels = mc.weight;
    yatz_weight none = {};
    const int N = 256;
    std::vector<uint16_t> costs(N), intra(N), inter(N), qscale(N), acc(N * 4);
    std::vector<int16_t> prop(N), out(N), mvs(2 * N);
    std::vector<float> floats(N);
    for (int i = 0; i < N; i++)
    {
        intra[i] = (uint16_t)(rng() % 5000 + 1);
        // Two fields share the 16 bits: 0..2 in the top two and a cost below 5000 in the low 14,
        // which it cannot overflow. For example, 2 and 4999 give 32768 + 4999 = 37767.
        inter[i] = (uint16_t)((rng() % 3) << 14 | (rng() % 5000));
        qscale[i] = 256;
        prop[i] = (int16_t)(rng() % 2000);
        mvs[2 * i] = (int16_t)(rng() % 64 - 32);
        mvs[2 * i + 1] = (int16_t)(rng() % 64 - 32);
        floats[i] = (float)(rng() % 1000) / 100.0f - 5.0f;
    }
    float fps = 0.04f;
    yatz_encoder ctx;
    memset((void*)&ctx, 0, sizeof(ctx));
    // The dimensions match the accumulator: 256 * 4 = 1024 entries, the size of acc. Raising
    // either one means enlarging acc too.
    ctx.mb.i_mb_width = N;
    ctx.mb.i_mb_height = 4;
    ctx.mb.i_mb_stride = N;
    ctx.mc = mc;

    // In quarter samples the vector 5,7 has a fraction in both directions, while the weighted
    // entry's 4,8 is a whole-sample position, so the two mc_luma figures differ in more than the
    // weighting.
    std::vector<Bench> benches = {
        {"mc_luma 16x16 qpel", [&] { mc.mc_luma(d, S, ref, S, 5, 7, 16, 16, &none); }},
        {"mc_luma 16x16 weighted", [&] { mc.mc_luma(d, S, ref, S, 4, 8, 16, 16, &weight); }},
        {"get_ref 16x16 qpel", [&] { intptr_t s = S; mc.get_ref(d, &s, ref, S, 5, 7, 16, 16, &none); }},
        {"mc_chroma 8x8", [&] { mc.mc_chroma(d, d2, S, ref[0], S, 3, 5, 8, 8); }},
        {"copy_16x16_unaligned", [&] { mc.copy_16x16_unaligned(d, S, ref[0], S, 16); }},
        {"store_interleave_chroma", [&] { mc.store_interleave_chroma(d, S, ref[0], ref[1], 8); }},
        {"load_deinterleave_chroma_fenc", [&] { mc.load_deinterleave_chroma_fenc(d, ref[0], S, 8); }},
        {"load_deinterleave_chroma_fdec", [&] { mc.load_deinterleave_chroma_fdec(d, ref[0], S, 8); }},
        {"plane_copy 256x128", [&] { mc.plane_copy(d, S, ref[0], S, W, H); }},
        {"plane_copy_swap 128x128", [&] { mc.plane_copy_swap(d, S, ref[0], S, W / 2, H); }},
        {"plane_copy_interleave 128x128", [&] { mc.plane_copy_interleave(d, S, ref[0], S, ref[1], S, W / 2, H); }},
        {"plane_copy_deinterleave 128x128", [&] { mc.plane_copy_deinterleave(d, S, d2, S, ref[0], S, W / 2, H); }},
        {"plane_copy_deinterleave_yuyv 128x128",
         [&] { mc.plane_copy_deinterleave_yuyv(d, S, d2, S, ref[0], S, W / 2, H); }},
        {"plane_copy_deinterleave_rgb 64x128",
         [&] { mc.plane_copy_deinterleave_rgb(d, S, d2, S, d3, S, ref[0], S, 4, W / 4, H); }},
        {"plane_copy_deinterleave_v210 192x64",
         [&] { mc.plane_copy_deinterleave_v210(d, S, d2, S, words.data(), S, 192, 64); }},
        {"hpel_filter 256x16", [&] { mc.hpel_filter(d, d2, d3, ref[0], S, W, 16, scratch.data()); }},
        {"prefetch_fenc_420", [&] { mc.prefetch_fenc_420(ref[0], S, ref[1], S, 1); }},
        {"prefetch_fenc_422", [&] { mc.prefetch_fenc_422(ref[0], S, ref[1], S, 1); }},
        {"prefetch_ref", [&] { mc.prefetch_ref(ref[0], S, 0); }},
        {"memcpy_aligned 16384", [&] { mc.memcpy_aligned(d, ref[0], 16384); }},
        {"memzero_aligned 16384", [&] { mc.memzero_aligned(d, 16384); }},
        {"integral_init4h", [&] { mc.integral_init4h(sums.data() + S, ref[0], S); }},
        {"integral_init8h", [&] { mc.integral_init8h(sums.data() + S, ref[0], S); }},
        {"integral_init4v", [&] { mc.integral_init4v(sums.data(), sums.data() + 12 * S, S); }},
        {"integral_init8v", [&] { mc.integral_init8v(sums.data(), S); }},
        {"frame_init_lowres_core 128x64",
         [&] { mc.frame_init_lowres_core(ref[0], d, d + 32 * S, d2, d3, S, S, W / 2, H / 2); }},
        {"weight_cache", [&] { mc.weight_cache(&ctx, &weight); }},
        {"mbtree_propagate_cost 256",
         [&] { mc.mbtree_propagate_cost(out.data(), costs.data(), intra.data(), inter.data(), qscale.data(), &fps, N); }},
        {"mbtree_propagate_list 256",
         [&] {
             // The cast views the flat array as x,y pairs: pair i is mvs[2 * i] and mvs[2 * i +
             // 1], which is why mvs has 2 * N elements.
             mc.mbtree_propagate_list(&ctx, acc.data(), (int16_t(*)[2])mvs.data(), prop.data(), inter.data(), 32, 1,
                                      N, 0);
         }},
        {"mbtree_fix8_pack 256", [&] { mc.mbtree_fix8_pack(costs.data(), floats.data(), N); }},
        {"mbtree_fix8_unpack 256", [&] { mc.mbtree_fix8_unpack(floats.data(), costs.data(), N); }},
    };
    static const char* avg_names[12] = {"avg 16x16", "avg 16x8", "avg 8x16", "avg 8x8", "avg 8x4", "avg 4x8",
                                        "avg 4x4",   "avg 4x16", "avg 4x2",  "avg 2x8", "avg 2x4", "avg 2x2"};
    // The index is captured by value because the closure runs after this loop has ended; a
    // reference to i would dangle.
    for (int i = 0; i < 12; i++)
        benches.push_back({avg_names[i], [&, i] { mc.avg[i](d, S, ref[0], S, ref[1], S, 20); }});
    static const char* copy_names[7] = {"copy 16x16", "", "", "copy 8x8", "", "", "copy 4x4"};
    // The same index picks the label and the slot, so a size added here needs its name at that
    // position in copy_names.
    for (int i : {0, 3, 6})
        benches.push_back({copy_names[i], [&, i] { mc.copy[i](d, S, ref[0], S, 16); }});
    static const char* weight_names[3][6] = {
        {"weight w2", "weight w4", "weight w8", "weight w12", "weight w16", "weight w20"},
        {"offsetadd w2", "offsetadd w4", "offsetadd w8", "offsetadd w12", "offsetadd w16", "offsetadd w20"},
        {"offsetsub w2", "offsetsub w4", "offsetsub w8", "offsetsub w12", "offsetsub w16", "offsetsub w20"}};
    // The closures below reach this array by reference and copy only t and i, so it must stay in
    // scope until the timing loop is done.
    yatz_weight_fn* weight_tables[3] = {mc.weight, mc.offsetadd, mc.offsetsub};
    for (int t = 0; t < 3; t++)
        for (int i = 0; i < 6; i++)
            benches.push_back(
                {weight_names[t][i], [&, t, i] { weight_tables[t][i](d, S, ref[0], S, &weight, 16); }});

    printf("%-40s %12s\n", "slot", "ns/call");
    for (const Bench& b : benches)
    {
        // Without arguments everything runs; otherwise one matching substring is enough. Matching
        // is case-sensitive and ignores word limits: "weight" also picks "mc_luma 16x16 weighted"
        // and "weight_cache".
        bool chosen = argc < 2;
        for (int a = 1; a < argc; a++)
            chosen |= strstr(b.name, argv[a]) != nullptr;
        if (chosen)
            printf("%-40s %12.1f\n", b.name, nsPerCall(b.call));
    }
    return 0;
}
