// The checker's cases for the block statistics beside the comparisons:
// the interleaved chroma SSD cores.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/zorv/support/random.h"

#include <cstdio>
#include <cstring>

namespace yatzcheck {

namespace {

const int kElem = (int)sizeof(pixel);

// U (even) and V (odd) samples of both plane pairs.
enum class Nv12Input { Random, ZeroVsMax, VOnly, UOnly, Equal };

const char* nv12InputName(Nv12Input in)
{
    switch (in) {
    case Nv12Input::Random: return "random";
    case Nv12Input::ZeroVsMax: return "0-vs-max";
    case Nv12Input::VOnly: return "V differs, U equal";
    case Nv12Input::UOnly: return "U differs, V equal";
    case Nv12Input::Equal: return "identical";
    }
    return "?";
}

struct Nv12Case
{
    Nv12Input input;
    int width, height; // pairs, rows
    yatztest::Place place;
    int offset;      // bytes past a 64-byte boundary for Inside
    intptr_t stride; // samples
};

// The memory around both regions random, then the region's samples.
void fillPair(const yatztest::GuardedBlock& a, const yatztest::GuardedBlock& b, const Nv12Case& c,
              testsupport::Random& rnd)
{
    const int max = YATZ_PIXEL_MAX;
    for (const yatztest::GuardedBlock* g : {&a, &b}) {
        pixel* all = (pixel*)g->data();
        for (size_t i = 0; i < g->bytes() / sizeof(pixel); i++)
            all[i] = (pixel)rnd.range(0, max);
    }
    pixel* p = (pixel*)a.origin();
    pixel* q = (pixel*)b.origin();
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < 2 * c.width; x++) {
            pixel& s = p[y * c.stride + x];
            pixel& t = q[y * c.stride + x];
            const bool v = x & 1;
            switch (c.input) {
            case Nv12Input::Random: break;
            case Nv12Input::ZeroVsMax: s = 0; t = (pixel)max; break;
            case Nv12Input::VOnly: t = v ? t : s; break;
            case Nv12Input::UOnly: t = v ? s : t; break;
            case Nv12Input::Equal: t = s; break;
            }
        }
}

} // namespace

std::vector<std::string> checkNv12Member(const Member& m, const std::string& maskLabel,
                                         const std::vector<int>& misaligns, const Options& options)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x12);
    // The sse2 and avx cores load 16-byte-aligned steps: their rows start on
    // 16-byte boundaries (every stride below is a multiple of 16 bytes).
    const bool aligned = m.name.size() < 5 || m.name.compare(m.name.size() - 5, 5, "_avx2") != 0;
    std::vector<Nv12Case> cases;
    const int widths[] = {0, 8, 16, 24, 40, 64};
    const int heights[] = {1, 2, 5, 8};
    for (int w : widths)
        for (int h : heights) {
            const intptr_t strides[] = {2 * w + 16, -(2 * w + 48)};
            for (intptr_t stride : strides)
                for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front}) {
                    for (Nv12Input in : {Nv12Input::ZeroVsMax, Nv12Input::VOnly, Nv12Input::UOnly, Nv12Input::Equal})
                        cases.push_back({in, w, h, place, 0, stride});
                    cases.push_back({Nv12Input::Random, w, h, place, 0, stride});
                }
        }
    for (int r = 0; r < options.randomRounds; r++)
        cases.push_back({Nv12Input::Random, 8 * rnd.range(1, 12), rnd.range(1, 9), yatztest::Place::Back, 0,
                         8 * 2 * 13 + 16 * rnd.range(0, 3)});
    for (int off = 0; off < 64; off++)
        cases.push_back({off & 1 ? Nv12Input::Random : Nv12Input::ZeroVsMax, 8 * (1 + off % 3), 3,
                         yatztest::Place::Inside, aligned ? (off * 16) & 63 : off * kElem, 64 + 16 * (off % 2)});
    // Past 2^32 at the largest difference (81920 squares of 255^2 in
    // 8-bit): the sums are exact 64-bit values.
    cases.push_back({Nv12Input::ZeroVsMax, 1024, 80, yatztest::Place::Back, 0, 2048});
    for (size_t i = 0; i < cases.size(); i++) {
        const Nv12Case& c = cases[i];
        const int misalign = misaligns[i % misaligns.size()];
        const int samples = c.width ? 2 * c.width : 16; // a width of 0 reads nothing
        yatztest::GuardedBlock a(samples, c.height, c.stride, kElem, c.place, c.offset);
        yatztest::GuardedBlock b(samples, c.height, c.stride, kElem, c.place, c.offset);
        fillPair(a, b, c, rnd);
        uint64_t wantU, wantV;
        pixel_ssd_nv12_core((pixel*)a.origin(), c.stride, (pixel*)b.origin(), c.stride, c.width, c.height, &wantU,
                            &wantV);
        // Results between markers; the old contents are overwritten.
        uint64_t out[4] = {0x5a5a5a5a5a5a5a5aull, 0x1234567812345678ull, 0x8765432187654321ull,
                           0xa5a5a5a5a5a5a5a5ull};
        const uintptr_t args[8] = {(uintptr_t)a.origin(), (uintptr_t)c.stride, (uintptr_t)b.origin(),
                                   (uintptr_t)c.stride, (uintptr_t)c.width,  (uintptr_t)c.height,
                                   (uintptr_t)&out[1],  (uintptr_t)&out[2]};
        const yatztest::CheckedResult r = yatztest::checkedCallCatchingFaults(m.fn, args, 8, misalign, m.mmx);
        char text[320];
        snprintf(text, sizeof(text),
                 "ssd_nv12_core member %s mask %s input %s width %d height %d place %s offset %d stride %ld "
                 "esp%%16=%d",
                 m.name.c_str(), maskLabel.c_str(), nv12InputName(c.input), c.width, c.height,
                 yatztest::placeName(c.place), c.offset, (long)c.stride, misalign);
        if (!r.broken.empty())
            failures.push_back(std::string(text) + ": " + r.broken);
        else if (out[1] != wantU || out[2] != wantV)
            failures.push_back(std::string(text) + ": got U " + std::to_string(out[1]) + " V " +
                               std::to_string(out[2]) + " want U " + std::to_string(wantU) + " V " +
                               std::to_string(wantV));
        else if (out[0] != 0x5a5a5a5a5a5a5a5aull || out[3] != 0xa5a5a5a5a5a5a5a5ull)
            failures.push_back(std::string(text) + ": wrote beside its results");
        if (failures.size() > 20)
            break;
    }
    return failures;
}

} // namespace yatzcheck
