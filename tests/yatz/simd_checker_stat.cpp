// The checker's cases for the block statistics beside the comparisons:
// the interleaved chroma SSD cores, var and var2, the SSIM core and end
// step.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace yatzcheck {

namespace {

// Size of a sample in bytes. Guarded blocks take their offsets in bytes while strides and widths
// here count samples, so an offset that should land on a sample is a multiple of this.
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

// One call's geometry, shared by both planes: the same place, offset and stride serve the two
// blocks. A row holds 2 * width samples because width counts U/V pairs, so a width of 8 covers 16
// samples.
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
    // Random samples between and around the rows make a read beyond the region show up as a wrong
    // sum, where zeros on both sides would add nothing.
    for (const yatztest::GuardedBlock* g : {&a, &b}) {
        pixel* all = (pixel*)g->data();
        for (size_t i = 0; i < g->bytes() / sizeof(pixel); i++)
            all[i] = (pixel)rnd.range(0, max);
    }
    // The fill above runs over the storage from its lowest address, whereas rows are reached from
    // the origin by a stride that may be negative, so the two pointers must not be exchanged.
    pixel* p = (pixel*)a.origin();
    pixel* q = (pixel*)b.origin();
    for (int y = 0; y < c.height; y++)
        for (int x = 0; x < 2 * c.width; x++) {
            pixel& s = p[y * c.stride + x];
            pixel& t = q[y * c.stride + x];
            const bool v = x & 1;
            // Cases that leave a sample alone keep its random value from the fill. With VOnly the
            // U samples are copied across and the U sum must be 0 while V stays random, so a
            // member that swaps or mixes the two sums fails. UOnly is the mirror of it.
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

// Collects the cases first, then runs each through the member and through yatz_pixel_ssd_nv12_core
// on the same two blocks, and compares the two 64-bit sums exactly. An empty result means the
// member passed. The seed is fixed, so the same options repeat the same cases and samples.
std::vector<std::string> checkNv12Member(const Member& m, const std::string& maskLabel,
                                         const std::vector<int>& misaligns, const Options& options)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x12);
    // The sse2 and avx cores load 16-byte-aligned steps: their rows start on
    // 16-byte boundaries (every stride below is a multiple of 16 bytes).
    const bool aligned = m.name.size() < 5 || m.name.compare(m.name.size() - 5, 5, "_avx2") != 0;
    std::vector<Nv12Case> cases;
    // Pair counts are multiples of 8 here and in the cases added below, so no case asks a member
    // for a partial step of 8 pairs. Width 0 checks that a call with nothing to sum still writes
    // both results.
    const int widths[] = {0, 8, 16, 24, 40, 64};
    const int heights[] = {1, 2, 5, 8};
    for (int w : widths)
        for (int h : heights) {
            // Both strides leave a gap of at least 16 samples after a row, and the negative one
            // places later rows at lower addresses. For w = 8 they are 32 and -64. Since w is a
            // multiple of 8, both stay multiples of 16 samples, which the aligned members need on
            // every row.
            const intptr_t strides[] = {2 * w + 16, -(2 * w + 48)};
            for (intptr_t stride : strides)
                for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front}) {
                    for (Nv12Input in : {Nv12Input::ZeroVsMax, Nv12Input::VOnly, Nv12Input::UOnly, Nv12Input::Equal})
                        cases.push_back({in, w, h, place, 0, stride});
                    cases.push_back({Nv12Input::Random, w, h, place, 0, stride});
                }
        }
    // The widest random row is 8 * 12 = 96 pairs, or 192 samples, and the smallest stride is 208,
    // so rows never overlap whatever is drawn.
    for (int r = 0; r < options.randomRounds; r++)
        cases.push_back({Nv12Input::Random, 8 * rnd.range(1, 12), rnd.range(1, 9), yatztest::Place::Back, 0,
                         8 * 2 * 13 + 16 * rnd.range(0, 3)});
    // Members that need alignment cycle through byte offsets 0, 16, 32 and 48, while the others
    // start at 64 successive sample offsets. The widest row is 24 pairs, or 48 samples, which fits
    // the smaller stride of 64.
    for (int off = 0; off < 64; off++)
        cases.push_back({off & 1 ? Nv12Input::Random : Nv12Input::ZeroVsMax, 8 * (1 + off % 3), 3,
                         yatztest::Place::Inside, aligned ? (off * 16) & 63 : off * kElem, 64 + 16 * (off % 2)});
    // Past 2^32 at the largest difference (81920 squares of 255^2 in
    // 8-bit): the sums are exact 64-bit values.
    cases.push_back({Nv12Input::ZeroVsMax, 1024, 80, yatztest::Place::Back, 0, 2048});
    for (size_t i = 0; i < cases.size(); i++) {
        const Nv12Case& c = cases[i];
        // A case runs at one stack misalignment, taken in turn from the list, rather than at all
        // of them. The list must not be empty, since its size is the divisor.
        const int misalign = misaligns[i % misaligns.size()];
        const int samples = c.width ? 2 * c.width : 16; // a width of 0 reads nothing
        yatztest::GuardedBlock a(samples, c.height, c.stride, kElem, c.place, c.offset);
        yatztest::GuardedBlock b(samples, c.height, c.stride, kElem, c.place, c.offset);
        fillPair(a, b, c, rnd);
        uint64_t wantU, wantV;
        yatz_pixel_ssd_nv12_core((pixel*)a.origin(), c.stride, (pixel*)b.origin(), c.stride, c.width, c.height, &wantU,
                            &wantV);
        // Results between markers; the old contents are overwritten.
        uint64_t out[4] = {0x5a5a5a5a5a5a5a5aull, 0x1234567812345678ull, 0x8765432187654321ull,
                           0xa5a5a5a5a5a5a5a5ull};
        // Arguments travel as machine words in the order of the core's parameters. A negative
        // stride keeps its bit pattern through the unsigned conversion, so the member receives the
        // same signed value.
        const uintptr_t args[8] = {(uintptr_t)a.origin(), (uintptr_t)c.stride, (uintptr_t)b.origin(),
                                   (uintptr_t)c.stride, (uintptr_t)c.width,  (uintptr_t)c.height,
                                   (uintptr_t)&out[1],  (uintptr_t)&out[2]};
        const yatztest::CheckedResult r =
            yatztest::checkedCallCatchingFaults(runnable(m), args, 8, misalign, m.mmx, argPassing(m.kind));
        char text[320];
        snprintf(text, sizeof(text),
                 "ssd_nv12_core member %s mask %s input %s width %d height %d place %s offset %d stride %ld "
                 "esp%%16=%d",
                 m.name.c_str(), maskLabel.c_str(), nv12InputName(c.input), c.width, c.height,
                 yatztest::placeName(c.place), c.offset, (long)c.stride, misalign);
        // A broken call is reported alone because its sums mean nothing, and the markers are
        // looked at only once the sums agree. A case therefore adds at most one failure.
        if (!r.broken.empty())
            failures.push_back(std::string(text) + ": " + r.broken);
        else if (out[1] != wantU || out[2] != wantV)
            failures.push_back(std::string(text) + ": got U " + std::to_string(out[1]) + " V " +
                               std::to_string(out[2]) + " want U " + std::to_string(wantU) + " V " +
                               std::to_string(wantV));
        else if (out[0] != 0x5a5a5a5a5a5a5a5aull || out[3] != 0xa5a5a5a5a5a5a5a5ull)
            failures.push_back(std::string(text) + ": wrote beside its results");
        // Stops at the 21st failure, so a member that is wrong everywhere does not flood the
        // report. The other checks in this group use the same limit.
        if (failures.size() > 20)
            break;
    }
    return failures;
}

// Computes, for each of two 8-wide planes, the sum of squared differences less the squared sum
// divided by the sample count, and returns the two added together. The plain sums of squares go to
// ssd, U first. The second plane starts at column 8 in the source but at column 16 in the
// reconstruction.
int var2Model(const Member& m, const pixel* fenc, const pixel* fdec, int ssd[2])
{
    // Size 2 has 16 rows and any other size is taken as 8. The shift is the base-2 logarithm of
    // the samples in a plane: 8 * 8 = 64 gives 6 and 8 * 16 = 128 gives 7.
    const int h = m.size == 2 ? 16 : 8, shift = h == 16 ? 7 : 6;
    int64_t sum[2] = {0, 0}, sqr[2] = {0, 0};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < 8; x++)
            for (int p = 0; p < 2; p++) {
                const int d = fenc[y * YATZ_FENC_STRIDE + 8 * p + x] - fdec[y * YATZ_FDEC_STRIDE + 16 * p + x];
                sum[p] += d;
                sqr[p] += d * d;
            }
    int64_t result = 0;
    for (int p = 0; p < 2; p++) {
        ssd[p] = (int)sqr[p];
        // In 8-bit the largest sum is 128 * 255 = 32640 and its square, 1065369600, fits in 32
        // bits. With deeper samples it may not: a maximum of 1023 gives 130944, whose square
        // exceeds 2^32. There the model keeps only the low 32 bits, and it does so before the
        // shift.
        const uint64_t square = (uint64_t)(sum[p] * sum[p]);
        result += sqr[p] - (int64_t)((YATZ_BIT_DEPTH == 8 ? square : (uint32_t)square) >> shift);
    }
    return (int)result;
}

namespace {

// Shared by the var and var2 checks. Zero, Max and Alternating describe a single block, while
// Equal and the values after it describe a source and reconstruction pair. Random serves both.
enum class VarInput { Random, Zero, Max, Alternating, Equal, MinusThree, SourceMax, ReconMax };

const char* varInputName(VarInput in)
{
    switch (in) {
    case VarInput::Random: return "random";
    case VarInput::Zero: return "zero";
    case VarInput::Max: return "max";
    case VarInput::Alternating: return "alternating";
    case VarInput::Equal: return "source = reconstruction";
    case VarInput::MinusThree: return "U differences -3";
    case VarInput::SourceMax: return "source max, reconstruction 0";
    case VarInput::ReconMax: return "source 0, reconstruction max";
    }
    return "?";
}

// Covers the whole storage, not just the rows, so samples beside the block are random too. Callers
// must run it before they write a fixed pattern, or the pattern is lost.
void fillRandom(const yatztest::GuardedBlock& g, testsupport::Random& rnd)
{
    pixel* all = (pixel*)g.data();
    for (size_t i = 0; i < g.bytes() / sizeof(pixel); i++)
        all[i] = (pixel)rnd.range(0, YATZ_PIXEL_MAX);
}

} // namespace

// Compares the member's 64-bit return value with that of the portable function for the same block
// size. The sample sum sits in the low 32 bits and the sum of squares in the high 32 bits, so one
// comparison covers both.
std::vector<std::string> checkVarMember(const Member& m, const std::string& maskLabel,
                                        const std::vector<int>& misaligns, const Options& options)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x7a + (uint32_t)m.size);
    const BlockSize& bs = blockSize(m.size);
    const yatz_pixel_stat_t portable = m.size == 0 ? yatz_pixel_var_16x16 : m.size == 2 ? yatz_pixel_var_8x16
                                                                                         : yatz_pixel_var_8x8;
    struct VarCase
    {
        VarInput input;
        yatztest::Place place;
        int offset;
        intptr_t stride;
    };
    std::vector<VarCase> cases;
    // Strides count samples and differ in size and sign. With -48 the second row lies 48 samples
    // below the first in memory, which catches a member that treats the stride as unsigned or cuts
    // it short.
    for (intptr_t stride : {(intptr_t)YATZ_FENC_STRIDE, (intptr_t)32, (intptr_t)-48, (intptr_t)416}) {
        for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
            for (VarInput in : {VarInput::Zero, VarInput::Max, VarInput::Alternating})
                cases.push_back({in, place, 0, stride});
        for (int r = 0; r < options.randomRounds; r++)
            cases.push_back({VarInput::Random, yatztest::Place::Back, 0, stride});
    }
    // Bit 0 of the offset picks the input and bit 1 the direction of the stride, so any four
    // successive offsets cover all four pairs. Offset 0, for example, is Max at -64 and offset 3
    // is Random at 64.
    for (int off = 0; off < 64; off++)
        cases.push_back({off & 1 ? VarInput::Random : VarInput::Max, yatztest::Place::Inside, off * kElem,
                         off & 2 ? 64 : -64});
    for (size_t i = 0; i < cases.size(); i++) {
        const VarCase& c = cases[i];
        const int misalign = misaligns[i % misaligns.size()];
        yatztest::GuardedBlock g(bs.w, bs.h, c.stride, kElem, c.place, c.offset);
        fillRandom(g, rnd);
        pixel* pix = (pixel*)g.origin();
        // Random blocks skip the loop and keep the fill. Alternating is a checkerboard with the
        // maximum where x + y is odd. A 16x16 block of Max gives in 8-bit a sum of 65280 and
        // squares of 16646400, the largest either can reach.
        for (int y = 0; y < bs.h && c.input != VarInput::Random; y++)
            for (int x = 0; x < bs.w; x++)
                pix[y * c.stride + x] = (pixel)(c.input == VarInput::Zero                  ? 0
                                                : c.input == VarInput::Max                 ? YATZ_PIXEL_MAX
                                                : ((x + y) & 1) ? YATZ_PIXEL_MAX : 0);
        const uint64_t want = portable(pix, c.stride);
        const uintptr_t args[2] = {(uintptr_t)pix, (uintptr_t)c.stride};
        const yatztest::CheckedResult r =
            yatztest::checkedCallCatchingFaults(runnable(m), args, 2, misalign, m.mmx, argPassing(m.kind));
        char text[320];
        snprintf(text, sizeof(text), "%s member %s mask %s input %s place %s offset %d stride %ld esp%%16=%d",
                 slotName(m.kind, m.size).c_str(), m.name.c_str(), maskLabel.c_str(), varInputName(c.input),
                 yatztest::placeName(c.place), c.offset, (long)c.stride, misalign);
        if (!r.broken.empty())
            failures.push_back(std::string(text) + ": " + r.broken);
        else if (r.wide() != want)
            failures.push_back(std::string(text) + ": got sum " + std::to_string((uint32_t)r.wide()) + " squares " +
                               std::to_string(r.wide() >> 32) + " want " + std::to_string((uint32_t)want) + " " +
                               std::to_string(want >> 32));
        if (failures.size() > 20)
            break;
    }
    return failures;
}

// Takes its expected values from var2Model and checks three results per call: the returned int and
// the two sums of squares. No stride is passed, because the source and reconstruction strides are
// fixed constants.
std::vector<std::string> checkVar2Member(const Member& m, const std::string& maskLabel,
                                         const std::vector<int>& misaligns, const Options& options)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x7b + (uint32_t)m.size);
    // Must agree with the row count that var2Model derives from the same size, or the model would
    // read rows that the blocks below do not have.
    const int h = m.size == 2 ? 16 : 8;
    struct Var2Case
    {
        VarInput input;
        yatztest::Place place;
        int offset; // both blocks, a multiple of 64 bytes for Inside
    };
    std::vector<Var2Case> cases;
    for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
        for (VarInput in : {VarInput::Equal, VarInput::MinusThree, VarInput::SourceMax, VarInput::ReconMax,
                            VarInput::Random})
            cases.push_back({in, place, 0});
    for (int r = 0; r < 4 * options.randomRounds; r++)
        cases.push_back({VarInput::Random, yatztest::Place::Inside, 0});
    for (size_t i = 0; i < cases.size(); i++) {
        const Var2Case& c = cases[i];
        const int misalign = misaligns[i % misaligns.size()];
        // Reconstruction rows are read whole (columns 8-15 and 24-31 random,
        // never counted).
        yatztest::GuardedBlock enc(YATZ_FENC_STRIDE, h, YATZ_FENC_STRIDE, kElem, c.place, c.offset);
        yatztest::GuardedBlock dec(YATZ_FDEC_STRIDE, h, YATZ_FDEC_STRIDE, kElem, c.place, c.offset);
        fillRandom(enc, rnd);
        fillRandom(dec, rnd);
        pixel* fenc = (pixel*)enc.origin();
        pixel* fdec = (pixel*)dec.origin();
        // Only the counted columns are overwritten, 8 for each plane in a row. Random cases leave
        // both blocks as filled.
        for (int y = 0; y < h && c.input != VarInput::Random; y++)
            for (int x = 0; x < 8; x++)
                for (int p = 0; p < 2; p++) {
                    pixel& s = fenc[y * YATZ_FENC_STRIDE + 8 * p + x];
                    pixel& r = fdec[y * YATZ_FDEC_STRIDE + 16 * p + x];
                    // MinusThree makes the U sum negative: 8 rows give -3 * 64 = -192 and squares
                    // of 576, and 192 * 192 >> 6 is 576 as well, so the result is 0 with ssd 576
                    // and 0. SourceMax and ReconMax also cancel to 0, but with the largest
                    // positive and negative sums, which exposes a wrong sign extension.
                    switch (c.input) {
                    case VarInput::Equal: r = s; break;
                    case VarInput::MinusThree: s = (pixel)(100 + x); r = (pixel)(p ? s : s + 3); break;
                    case VarInput::SourceMax: s = (pixel)YATZ_PIXEL_MAX; r = 0; break;
                    case VarInput::ReconMax: s = 0; r = (pixel)YATZ_PIXEL_MAX; break;
                    default: break;
                    }
                }
        int wantSsd[2];
        const int want = var2Model(m, fenc, fdec, wantSsd);
        // The two results lie between marker words and start as -1, a value no sum of squares
        // takes here, so a result the member never writes is seen as wrong.
        int ssd[4] = {0x5a5a5a5a, -1, -1, 0x5a5a5a5a};
        const uintptr_t args[3] = {(uintptr_t)fenc, (uintptr_t)fdec, (uintptr_t)&ssd[1]};
        const yatztest::CheckedResult r =
            yatztest::checkedCallCatchingFaults(runnable(m), args, 3, misalign, m.mmx, argPassing(m.kind));
        char text[320];
        snprintf(text, sizeof(text), "%s member %s mask %s input %s place %s esp%%16=%d",
                 slotName(m.kind, m.size).c_str(), m.name.c_str(), maskLabel.c_str(), varInputName(c.input),
                 yatztest::placeName(c.place), misalign);
        if (!r.broken.empty())
            failures.push_back(std::string(text) + ": " + r.broken);
        else if ((int)r.eax != want || ssd[1] != wantSsd[0] || ssd[2] != wantSsd[1])
            failures.push_back(std::string(text) + ": got " + std::to_string((int)r.eax) + " ssd " +
                               std::to_string(ssd[1]) + " " + std::to_string(ssd[2]) + " want " +
                               std::to_string(want) + " ssd " + std::to_string(wantSsd[0]) + " " +
                               std::to_string(wantSsd[1]));
        else if (ssd[0] != 0x5a5a5a5a || ssd[3] != 0x5a5a5a5a)
            failures.push_back(std::string(text) + ": wrote beside its two results");
        if (failures.size() > 20)
            break;
    }
    return failures;
}

// Scores one window of 64 samples from its four sums. If s1 equals s2 and ss is twice s12,
// numerator and denominator match and the score is 1. For 64 samples of 100 on both sides, n1 and
// d1 are 81920416 and n2 and d2 are 235963. An all-zero window also gives 1, since c1 and c2 keep
// the divisor from being 0.
float ssimWindowModel(const int s[4])
{
#if YATZ_BIT_DEPTH == 8
    // The 8-bit terms are computed exactly as integers and rounded once on conversion to float.
    // Converting earlier could change the last bits, and the end-step check compares bits.
    const int64_t s1 = s[0], s2 = s[1], ss = s[2], s12 = s[3], c1 = 416, c2 = 235963;
    const float n1 = (float)(2 * s1 * s2 + c1), n2 = (float)(2 * (64 * s12 - s1 * s2) + c2);
    const float d1 = (float)(s1 * s1 + s2 * s2 + c1), d2 = (float)(64 * ss - s1 * s1 - s2 * s2 + c2);
#else
    // Here the sums become floats first, so each operation rounds. The grouping, such as the
    // shared sq and the doubling after the product, is part of the expected result and must not be
    // rearranged.
    const float c1 = 6697.7856f, c2 = 3797644.5f;
    const float s1 = (float)s[0], s2 = (float)s[1], ss = (float)s[2], s12 = (float)s[3];
    const float sq = s1 * s1 + s2 * s2;
    const float n1 = 2 * (s1 * s2) + c1, n2 = 2 * (64 * s12 - s1 * s2) + c2;
    const float d1 = sq + c1, d2 = (64 * ss - sq) + c2;
#endif
    return n1 * n2 / (d1 * d2);
}

// Window i adds records i and i + 1 of both rows, so count windows use count + 1 records from each
// row. With five records in a row, count must not exceed 4. Windows from count on score 0, and a
// count of 0 returns 0.
float ssimEnd4Model(int sum0[5][4], int sum1[5][4], int count)
{
    float q[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; i++) {
        int s[4];
        for (int k = 0; k < 4; k++)
            s[k] = (int)((uint32_t)sum0[i][k] + (uint32_t)sum0[i + 1][k] + (uint32_t)sum1[i][k] +
                         (uint32_t)sum1[i + 1][k]); // wraps as the members' lanes do
        q[i] = ssimWindowModel(s);
    }
    // Float addition depends on its order, so the scores are added as 0 with 2 and 1 with 3, then
    // together. A plain left-to-right sum may differ in the last bit and would fail members that
    // match this order.
    return (q[0] + q[2]) + (q[1] + q[3]);
}

namespace {

enum class SsimInput { Random, MaxVsZero, Identical, Flat };

const char* ssimInputName(SsimInput in)
{
    switch (in) {
    case SsimInput::Random: return "random";
    case SsimInput::MaxVsZero: return "max-vs-0";
    case SsimInput::Identical: return "identical";
    case SsimInput::Flat: return "flat";
    }
    return "?";
}

// The two blocks may have different strides. Both are filled with random samples first, then the w
// by h region is overwritten unless the input is Random. Flat gives both blocks one common value,
// drawn anew per call.
void fillSsim(const yatztest::GuardedBlock& a, const yatztest::GuardedBlock& b, int w, int h, intptr_t sa,
              intptr_t sb, SsimInput in, testsupport::Random& rnd)
{
    fillRandom(a, rnd);
    fillRandom(b, rnd);
    pixel* p = (pixel*)a.origin();
    pixel* q = (pixel*)b.origin();
    const int flat = rnd.range(0, YATZ_PIXEL_MAX);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            pixel& s = p[y * sa + x];
            pixel& t = q[y * sb + x];
            switch (in) {
            case SsimInput::Random: break;
            case SsimInput::MaxVsZero: s = (pixel)YATZ_PIXEL_MAX; t = 0; break;
            case SsimInput::Identical: t = s; break;
            case SsimInput::Flat: s = t = (pixel)flat; break;
            }
        }
}

// Nine significant digits tell any two different finite floats apart, and the hexadecimal bits
// also show differences such as the sign of a zero.
std::string floatText(float f)
{
    char text[48];
    uint32_t bits;
    memcpy(&bits, &f, 4);
    snprintf(text, sizeof(text), "%.9g (0x%08x)", f, bits);
    return text;
}

} // namespace

// Runs the member on a pair of 8x4 regions, two 4x4 blocks side by side, and compares its two
// records of four ints with those of yatz_ssim_4x4x2_core.
std::vector<std::string> checkSsimCoreMember(const Member& m, const std::string& maskLabel,
                                             const std::vector<int>& misaligns, const Options& options)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x551);
    struct CoreCase
    {
        SsimInput input;
        yatztest::Place place;
        int offset;
        intptr_t stride0, stride1;
    };
    std::vector<CoreCase> cases;
    // Equal strides of 8 leave no gap between rows. The other pairs differ within themselves, so a
    // member that uses one stride for both blocks or swaps them is found, and the last pair walks
    // the two blocks in opposite directions.
    const std::pair<intptr_t, intptr_t> strides[] = {{8, 8}, {64, 40}, {-48, 416}};
    for (const auto& st : strides) {
        for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
            for (SsimInput in : {SsimInput::MaxVsZero, SsimInput::Identical, SsimInput::Flat, SsimInput::Random})
                cases.push_back({in, place, 0, st.first, st.second});
        for (int r = 0; r < options.randomRounds; r++)
            cases.push_back({SsimInput::Random, yatztest::Place::Back, 0, st.first, st.second});
    }
    for (int off = 0; off < 64; off++)
        cases.push_back({off & 1 ? SsimInput::Random : SsimInput::MaxVsZero, yatztest::Place::Inside, off * kElem,
                         strides[off % 3].first, strides[off % 3].second});
    for (size_t i = 0; i < cases.size(); i++) {
        const CoreCase& c = cases[i];
        const int misalign = misaligns[i % misaligns.size()];
        yatztest::GuardedBlock a(8, 4, c.stride0, kElem, c.place, c.offset);
        // The second block gets another alignment than the first for most offsets: byte offset 5
        // pairs with 15, and 30 with 90 & 63 = 26. The last mask rounds down to a whole sample.
        yatztest::GuardedBlock b(8, 4, c.stride1, kElem, c.place, (c.offset * 3) & 63 & -kElem);
        fillSsim(a, b, 8, 4, c.stride0, c.stride1, c.input, rnd);
        int want[2][4];
        yatz_ssim_4x4x2_core((pixel*)a.origin(), c.stride0, (pixel*)b.origin(), c.stride1, want);
        // The two records 16-byte aligned between markers.
        alignas(16) int out[16];
        // Words 4 to 11 take the records and the four words on either side are markers. Four ints
        // are 16 bytes, so out + 4 keeps the alignment of the array.
        for (int k = 0; k < 16; k++)
            out[k] = 0x5a5a5a5a;
        const uintptr_t args[5] = {(uintptr_t)a.origin(), (uintptr_t)c.stride0, (uintptr_t)b.origin(),
                                   (uintptr_t)c.stride1, (uintptr_t)(out + 4)};
        const yatztest::CheckedResult r =
            yatztest::checkedCallCatchingFaults(runnable(m), args, 5, misalign, m.mmx, argPassing(m.kind));
        char text[320];
        snprintf(text, sizeof(text), "ssim_4x4x2_core member %s mask %s input %s place %s offset %d strides %ld %ld "
                 "esp%%16=%d", m.name.c_str(), maskLabel.c_str(), ssimInputName(c.input),
                 yatztest::placeName(c.place), c.offset, (long)c.stride0, (long)c.stride1, misalign);
        if (!r.broken.empty()) {
            failures.push_back(std::string(text) + ": " + r.broken);
        } else if (memcmp(out + 4, want, sizeof(want))) {
            std::string got, exp;
            for (int k = 0; k < 8; k++) {
                got += " " + std::to_string(out[4 + k]);
                exp += " " + std::to_string(want[k / 4][k % 4]);
            }
            failures.push_back(std::string(text) + ": got" + got + " want" + exp);
        } else {
            for (int k : {0, 1, 2, 3, 12, 13, 14, 15})
                if (out[k] != 0x5a5a5a5a) {
                    failures.push_back(std::string(text) + ": wrote beside its records");
                    break;
                }
        }
        if (failures.size() > 20)
            break;
    }
    return failures;
}

// Feeds the member two rows of records made by yatz_ssim_4x4x2_core and compares its float result
// with ssimEnd4Model. The calls are made directly in nested loops instead of from a list, so k
// counts them to step through the misalignments.
std::vector<std::string> checkSsimEndMember(const Member& m, const std::string& maskLabel,
                                            const std::vector<int>& misaligns, const Options& options)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x552);
    int k = 0;
    const SsimInput inputs[] = {SsimInput::Identical, SsimInput::MaxVsZero, SsimInput::Flat, SsimInput::Random};
    for (int round = 0; round < 4 + options.randomRounds; round++) {
        // Rounds 0 to 2 use the three fixed inputs and round 3 onwards is Random, so one random
        // round runs even when no extra rounds are asked for.
        const SsimInput in = inputs[std::min(round, 3)];
        for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
            for (int count = 0; count <= 4; count++) {
                // Two rows of five records of a 24x8 region pair; records past
                // count may hold anything.
                yatztest::GuardedBlock pa(24, 8, 24, kElem, yatztest::Place::Back);
                yatztest::GuardedBlock pb(24, 8, 24, kElem, yatztest::Place::Back);
                fillSsim(pa, pb, 24, 8, 24, 24, in, rnd);
                // The record rows are blocks of single bytes, five records of 16 bytes each, so
                // their ends fall exactly at the ends of the last record.
                yatztest::GuardedBlock rowA(5 * 16, 1, 5 * 16, 1, place);
                yatztest::GuardedBlock rowB(5 * 16, 1, 5 * 16, 1, place);
                int(*a)[4] = (int(*)[4])rowA.origin();
                int(*b)[4] = (int(*)[4])rowB.origin();
                // Indexed by row, core call, record within the call and value. Three calls 8
                // samples apart yield six records per row, of which the last is never copied.
                int sums[2][3][2][4];
                for (int r = 0; r < 2; r++)
                    for (int x = 0; x < 3; x++)
                        yatz_ssim_4x4x2_core((pixel*)pa.origin() + 4 * r * 24 + 8 * x, 24,
                                             (pixel*)pb.origin() + 4 * r * 24 + 8 * x, 24, sums[r][x]);
                for (int j = 0; j < 5; j++)
                    for (int c = 0; c < 4; c++) {
                        // Records 0 to count feed the windows, so later ones get random values of
                        // up to 2^30 in size that would spoil the score if used. With a count of
                        // 2, records 0, 1 and 2 are real and 3 and 4 are noise.
                        const bool unused = j > count;
                        // Record j comes from call j / 2, half j % 2: record 3 is the second
                        // record of the second call.
                        a[j][c] = unused ? rnd.range(-(1 << 30), 1 << 30) : sums[0][j / 2][j % 2][c];
                        b[j][c] = unused ? rnd.range(-(1 << 30), 1 << 30) : sums[1][j / 2][j % 2][c];
                    }
                const float want = ssimEnd4Model(a, b, count);
                const uintptr_t args[3] = {(uintptr_t)a, (uintptr_t)b, (uintptr_t)count};
                const int misalign = misaligns[k++ % misaligns.size()];
                const yatztest::CheckedResult r = yatztest::checkedFloatCallCatchingFaults(runnable(m), args, 3, misalign);
                char text[240];
                snprintf(text, sizeof(text), "ssim_end4 member %s mask %s input %s count %d place %s esp%%16=%d",
                         m.name.c_str(), maskLabel.c_str(), ssimInputName(in), count, yatztest::placeName(place),
                         misalign);
                // The scores are compared as bits, with no tolerance, so a difference in the last
                // place fails, and so does a negative zero where the model gives 0.
                if (!r.broken.empty())
                    failures.push_back(std::string(text) + ": " + r.broken);
                else if (memcmp(&r.st0, &want, sizeof(float)))
                    failures.push_back(std::string(text) + ": got " + floatText(r.st0) + " want " +
                                       floatText(want));
                if (failures.size() > 20)
                    return failures;
            }
    }
    return failures;
}

} // namespace yatzcheck
