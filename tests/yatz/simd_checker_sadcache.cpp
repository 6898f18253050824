// The checker's cases for the cache-line-split SAD members: the route test
// against its definition, every candidate offset within a line against the
// plain member and the portable kernel, multi-candidate calls in which one
// candidate or all split, strides that are not multiples of the line, a
// planted fault, and the timing over split candidates.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/cpu.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/pixel-sad-cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace yatzcheck {

namespace {

// Whether some 8-byte unit of a row of `width` bytes at `offset` in a line
// of `line` bytes crosses into the next line: the definition of a split.
bool crossesLine(int offset, int width, int line)
{
    for (int unit = offset; unit < offset + width; unit += 8)
        if (unit / line != (unit + 7) / line)
            return true;
    return false;
}

int lineOf(const Member& m)
{
    return m.name.find("_cache32_") != std::string::npos ? 32 : 64;
}

// The plain member a cache member continues into (the SSSE3 ones into the
// SSE2 members); null when this build lacks it.
const Member* plainOf(const Member& m)
{
    const size_t at = m.name.find("_cache");
    std::string sfx = m.name.substr(m.name.find('_', at + 1) + 1);
    if (sfx == "ssse3")
        sfx = "sse2";
    const std::string name = m.name.substr(0, at + 1) + sfx;
    for (const Member& p : allMembers())
        if (p.name == name)
            return &p;
    return nullptr;
}

enum class Fill { ZeroAgainstMax, MaxAgainstZero, Random };
const char* fillName(Fill f)
{
    return f == Fill::ZeroAgainstMax ? "0 against max" : f == Fill::MaxAgainstZero ? "max against 0" : "random";
}

// A block in guarded memory whose every other byte is random, so that the
// bytes beside the rows differ from the block.
struct Block
{
    Block(int w, int h, intptr_t stride, int offset, pixel value, bool random, testsupport::Random& rnd)
        : g(w, h, stride, (int)sizeof(pixel), yatztest::Place::Inside, offset)
    {
        for (size_t i = 0; i < g.bytes(); i++)
            g.data()[i] = (uint8_t)rnd.range(0, 255);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                at()[y * stride + x] = random ? (pixel)rnd.range(0, YATZ_PIXEL_MAX) : value;
    }
    pixel* at() const { return (pixel*)g.origin(); }
    yatztest::GuardedBlock g;
};

// One call of a member of any of the three kinds: scores[0] is the sad
// result.
std::string callSad(const Member& m, const Block& fenc, intptr_t fstride, const std::vector<Block*>& cands,
                    intptr_t stride, int misalign, int scores[4])
{
    uintptr_t args[7];
    int count;
    alignas(16) int out[4] = {-1, -1, -1, -1};
    if (m.kind == Kind::Sad) {
        const uintptr_t a[4] = {(uintptr_t)fenc.at(), (uintptr_t)fstride, (uintptr_t)cands[0]->at(),
                                (uintptr_t)stride};
        std::copy(a, a + 4, args);
        count = 4;
    } else {
        count = 0;
        args[count++] = (uintptr_t)fenc.at();
        for (const Block* c : cands)
            args[count++] = (uintptr_t)c->at();
        args[count++] = (uintptr_t)stride;
        args[count++] = (uintptr_t)out;
    }
    const yatztest::CheckedResult r =
        yatztest::checkedCallCatchingFaults(runnable(m), args, count, misalign, m.mmx, argPassing(m.kind));
    if (m.kind == Kind::Sad)
        out[0] = (int)r.eax;
    std::copy(out, out + 4, scores);
    return r.broken;
}

void portableScores(const Member& m, const Block& fenc, intptr_t fstride, const std::vector<Block*>& cands,
                    intptr_t stride, int scores[4])
{
    static const yatz_pixel_functions portable = [] {
        yatz_pixel_functions t;
        yatz_pixel_init(0, &t);
        return t;
    }();
    for (size_t i = 0; i < cands.size(); i++)
        scores[i] = portable.sad[m.size](fenc.at(), fstride, cands[i]->at(), stride);
}

// One case: candidate i at offsets[i] past a 64-byte boundary.
void checkCase(const Member& m, const Member& plain, const std::string& mask, Fill fill,
               const std::vector<int>& offsets, intptr_t fstride, intptr_t stride, int misalign,
               testsupport::Random& rnd, std::vector<std::string>& failures)
{
    const BlockSize& bs = blockSize(m.size);
    const Block fenc(bs.w, bs.h, fstride, 0, fill == Fill::MaxAgainstZero ? YATZ_PIXEL_MAX : 0, fill == Fill::Random,
                     rnd);
    std::vector<std::unique_ptr<Block>> owned;
    std::vector<Block*> cands;
    for (int offset : offsets) {
        owned.emplace_back(new Block(bs.w, bs.h, stride, offset, fill == Fill::ZeroAgainstMax ? YATZ_PIXEL_MAX : 0,
                                     fill == Fill::Random, rnd));
        cands.push_back(owned.back().get());
    }
    int got[4], plainGot[4], want[4];
    char text[320];
    std::string where;
    for (int offset : offsets)
        where += (where.empty() ? "" : "/") + std::to_string(offset);
    snprintf(text, sizeof(text), "%s member %s mask %s input %s offset %s strides %ld/%ld esp%%16=%d",
             slotName(m.kind, m.size).c_str(), m.name.c_str(), mask.c_str(), fillName(fill), where.c_str(),
             (long)fstride, (long)stride, misalign);
    std::string broken = callSad(m, fenc, fstride, cands, stride, misalign, got);
    if (broken.empty())
        broken = callSad(plain, fenc, fstride, cands, stride, misalign, plainGot);
    if (!broken.empty()) {
        failures.push_back(std::string(text) + ": " + broken);
        return;
    }
    portableScores(m, fenc, fstride, cands, stride, want);
    for (size_t i = 0; i < cands.size(); i++) {
        const int extreme = fill == Fill::Random ? want[i] : bs.w * bs.h * YATZ_PIXEL_MAX;
        if (got[i] != want[i] || got[i] != plainGot[i] || want[i] != extreme)
            failures.push_back(std::string(text) + ": score " + std::to_string(i) + " got " + std::to_string(got[i]) +
                               ", the plain member " + std::to_string(plainGot[i]) + ", portable " +
                               std::to_string(want[i]));
    }
}

} // namespace

std::vector<std::string> checkSadCacheMember(const Member& m, const std::string& maskLabel,
                                             const std::vector<int>& misaligns)
{
    std::vector<std::string> failures;
    const Member* plain = plainOf(m);
    if (!plain) {
        failures.push_back(m.name + ": no plain member to compare with");
        return failures;
    }
    testsupport::Random rnd(0x136 + (uint32_t)m.size);
    const int line = lineOf(m), w = blockSize(m.size).w;
    const int n = m.kind == Kind::Sad ? 1 : m.kind == Kind::SadX3 ? 3 : 4;
    // Reference strides: a multiple of both lines, multiples of 16 that are
    // none of 32 or 64, and one of 8 only.
    const intptr_t strides[] = {64, 48, 80, 40};
    int round = 0;
    auto misalign = [&] { return misaligns[round++ % misaligns.size()]; };
    // Every offset within the line for every candidate (the others 5
    // samples on each), each stride, the extremes and random blocks; the
    // single-candidate members also from a reconstruction block.
    for (int offset = 0; offset < line; offset++)
        for (intptr_t stride : strides)
            for (Fill fill : {Fill::ZeroAgainstMax, Fill::MaxAgainstZero, Fill::Random}) {
                if (fill == Fill::MaxAgainstZero && stride != 64)
                    continue;
                std::vector<int> offsets;
                for (int i = 0; i < n; i++)
                    offsets.push_back((offset + 5 * i) % line);
                const intptr_t fstride = n == 1 && (offset & 1) ? YATZ_FDEC_STRIDE : YATZ_FENC_STRIDE;
                checkCase(m, *plain, maskLabel, fill, offsets, fstride, stride, misalign(), rnd, failures);
                if (failures.size() > 20)
                    return failures;
            }
    // Multi-candidate calls with no split candidate, one (each in turn, the
    // last among them) or all: the others at multiples of 8.
    if (n > 1) {
        std::vector<int> splitOffsets;
        for (int offset = 0; offset < line; offset++)
            if (crossesLine(offset, w, line))
                splitOffsets.push_back(offset);
        for (int splitting = -1; splitting <= n; splitting++)
            for (size_t k = 0; k < splitOffsets.size(); k += 3) {
                std::vector<int> offsets;
                for (int i = 0; i < n; i++)
                    offsets.push_back(splitting == n || i == splitting ? splitOffsets[(k + i) % splitOffsets.size()]
                                                                       : (8 * (i + (int)k)) % line);
                checkCase(m, *plain, maskLabel, Fill::Random, offsets, YATZ_FENC_STRIDE, strides[k % 4], misalign(),
                          rnd, failures);
                if (failures.size() > 20)
                    return failures;
            }
    }
    return failures;
}

// Median ns per call of each cache-line-split member and of the portable
// kernel over candidates at every split offset of a line, and the speed-up.
void benchSadCache()
{
    const int kTimes = 2000, kRuns = 15;
    yatz_pixel_functions portable;
    yatz_pixel_init(0, &portable);
    printf("\nCache-line-split SAD over split candidates:\n");
    printf("%-10s %-34s %10s %12s %8s\n", "slot", "member", "ns/call", "portable ns", "speed-up");
    for (const Member& m : allMembers()) {
        if (m.name.find("_cache") == std::string::npos || !processorRunsSets(m.needs))
            continue;
        const int line = lineOf(m), w = blockSize(m.size).w;
        std::vector<int> splitOffsets;
        for (int offset = 0; offset < line; offset++)
            if (crossesLine(offset, w, line))
                splitOffsets.push_back(offset);
        alignas(64) static pixel plane[64 * 24 + 128];
        testsupport::Random rnd(0x136);
        for (pixel& p : plane)
            p = (pixel)rnd.range(0, YATZ_PIXEL_MAX);
        alignas(64) pixel fenc[16 * 16];
        memcpy(fenc, plane + 64, sizeof(fenc));
        pixel* const base = plane + 64;
        volatile unsigned sink = 0;
        auto time = [&](const void* f) {
            std::vector<double> runs;
            for (int r = 0; r < kRuns; r++) {
                auto t0 = std::chrono::steady_clock::now();
                alignas(16) int scores[4] = {0, 0, 0, 0};
                for (int i = 0; i < kTimes; i++) {
                    pixel* p = base + splitOffsets[i % splitOffsets.size()];
                    if (m.kind == Kind::Sad)
                        scores[0] = ((yatz_pixel_cmp_t)f)(fenc, 16, p, 64);
                    else if (m.kind == Kind::SadX3)
                        ((yatz_pixel_cmp_x3_t)f)(fenc, p, p + 64, p + 128, 64, scores);
                    else
                        ((yatz_pixel_cmp_x4_t)f)(fenc, p, p + 64, p + 128, p + 192, 64, scores);
                    sink = sink + (unsigned)scores[0];
                }
                auto t1 = std::chrono::steady_clock::now();
                yatz_cpu_emms();
                runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimes);
            }
            std::sort(runs.begin(), runs.end());
            return runs[runs.size() / 2];
        };
        const void* portableFn = m.kind == Kind::Sad     ? (const void*)portable.sad[m.size]
                                 : m.kind == Kind::SadX3 ? (const void*)portable.sad_x3[m.size]
                                                         : (const void*)portable.sad_x4[m.size];
        const double ns = time(m.fn), portableNs = time(portableFn);
        printf("%-10s %-34s %10.1f %12.1f %7.2fx\n", slotName(m.kind, m.size).c_str(), m.name.c_str(), ns, portableNs,
               portableNs / ns);
    }
}

#if YATZ_BIT_DEPTH == 8
namespace {

// The route test of every line size and width against the definition, at
// every offset of two lines.
TEST(SimdCheckerSadCache, TheRouteTestHoldsExactlyWhenAUnitOfTheFirstRowCrossesALine)
{
    const struct
    {
        int width, line;
        bool (*test)(const pixel*);
    } rows[] = {{16, 32, splits<16, 32>}, {8, 32, splits<8, 32>}, {16, 64, splits<16, 64>}, {8, 64, splits<8, 64>}};
    alignas(128) static pixel plane[256];
    for (const auto& row : rows)
        for (int offset = 0; offset < 128; offset++) {
            EXPECT_EQ(row.test(plane + offset), crossesLine(offset % row.line, row.width, row.line))
                << "width " << row.width << " line " << row.line << " offset " << offset;
        }
    // The listed plain-route offsets: multiples of 8 near the line's end.
    EXPECT_FALSE((splits<16, 64>(plane + 56)));
    EXPECT_FALSE((splits<16, 32>(plane + 24)));
    EXPECT_TRUE((splits<16, 64>(plane + 57)));
    EXPECT_TRUE((splits<8, 32>(plane + 25)));
}

// Every single-candidate 16x16 member: a block of 0 against one of the
// maximum gives 65280 at every offset of its line.
TEST(SimdCheckerSadCache, SixteenBySixteenExtremesGive65280AtEveryOffsetOfTheLine)
{
    alignas(64) static pixel zero[16 * 16], plane[64 * 17];
    memset(plane, YATZ_PIXEL_MAX, sizeof(plane));
    int checked = 0;
    for (const Member& m : allMembers()) {
        if (m.name.find("_cache") == std::string::npos || m.kind != Kind::Sad || m.size != 0 || !processorRuns(m))
            continue;
        for (int offset = 0; offset < lineOf(m); offset++) {
            const uintptr_t args[4] = {(uintptr_t)zero, 16, (uintptr_t)(plane + offset), 64};
            const yatztest::CheckedResult r =
                yatztest::checkedCallCatchingFaults(runnable(m), args, 4, 0, m.mmx, argPassing(m.kind));
            EXPECT_EQ(r.broken, "") << m.name << " offset " << offset;
            EXPECT_EQ((int)r.eax, 16 * 16 * YATZ_PIXEL_MAX) << m.name << " offset " << offset;
        }
        checked++;
    }
    EXPECT_EQ(checked, 4);
}

// A member that is wrong only at one split offset, or only for the last of
// four candidates when it splits, is reported there.
YATZ_REGARGS int plantedSadOffBy(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
    const int sad = yatz_pixel_sad_16x16(a, sa, b, sb);
    return ((uintptr_t)b & 63) == 61 ? sad + 1 : sad;
}

YATZ_REGARGS void plantedLastScore(pixel* fenc, pixel* p0, pixel* p1, pixel* p2, pixel* p3, intptr_t stride,
                                   int scores[4])
{
    pixel* const cands[4] = {p0, p1, p2, p3};
    for (int i = 0; i < 4; i++)
        scores[i] = yatz_pixel_sad_8x8(fenc, YATZ_FENC_STRIDE, cands[i], stride);
    if (crossesLine((int)((uintptr_t)p3 & 63), 8, 64))
        scores[3] = scores[2];
}

TEST(SimdCheckerSadCache, PlantedFaultsAtSplitRoutesAreReported)
{
    const Member sad = {"yatz_pixel_sad_16x16_cache64_mmx2", (const void*)plantedSadOffBy, Kind::Sad, 0, 0, false};
    std::string text = joined(checkSadCacheMember(sad, "MMX2Cache64", {0}));
    EXPECT_NE(text.find("offset 61 "), std::string::npos) << text;
    EXPECT_EQ(text.find("offset 60 "), std::string::npos) << text;
    const Member x4 = {"yatz_pixel_sad_x4_8x8_cache64_mmx2", (const void*)plantedLastScore, Kind::SadX4, 3, 0, false};
    text = joined(checkSadCacheMember(x4, "MMX2Cache64", {0}));
    EXPECT_NE(text.find("score 3 got"), std::string::npos) << text;
    EXPECT_EQ(text.find("score 2 got"), std::string::npos) << text;
}

} // namespace
#endif

} // namespace yatzcheck
