// The checker's lines for the rounding averages (below) and for explicit
// weighted prediction: the weights,
// denominators, roundings and offsets the weight analyses and prediction
// pass (and the members' stated limits), the widths of their callers, sources
// flush against an inaccessible page at their read extent (weight_sp: each
// row up to its width rounded up to 8), destinations in marker-filled
// buffers whose rows leave guard bytes (weight_pp shares one stride, so its
// rows are also run as one contiguous run).
#include "tests/zorv/simd_checker.h"
#include "tests/zorv/simd_checker_lines.h"

#include "tests/zorv/support/checkedcall.h"
#include "tests/support/random.h"

#include <algorithm>
#include <functional>

namespace simdcheck {

using testsupport::checkedCall;
using testsupport::GuardedBlock;
using testsupport::Random;
using namespace zorv;
using lines::kMisalign;
using lines::noteBroken;
using lines::report;

namespace {

// One parameter set for a weighted prediction call. The shift handed to the members is d + 6, and
// roundOf derives the rounding from d, so neither is stored.
struct Weight
{
    int w, d, offset;
    bool noRound; // round 0 (weight_pp callers with d = 0)
};

// Half of the divisor 1 << (d + 6), which makes the shift round to nearest: d = 5 gives 1024 with
// a shift of 11, and d = 0 gives 32 with a shift of 6. With noRound set it is 0, and the shift
// floors.
int roundOf(const Weight& p)
{
    return p.noRound ? 0 : 1 << (p.d + 5);
}

std::string text(const Weight& p)
{
    return "w " + std::to_string(p.w) + ", d " + std::to_string(p.d) + ", round " + std::to_string(roundOf(p)) +
           ", offset " + std::to_string(p.offset);
}

// Eight fixed edge cases come first, then `rounds` random ones. lo and hi bound the random weights
// and the last two fixed entries; the other six stay the same for both callers. Since the
// generators have constant seeds, a failing set comes back on the next run with the same options.
std::vector<Weight> weights(Random& rnd, int lo, int hi, int rounds)
{
    std::vector<Weight> v = { { 40, 5, 3, false }, { 64, 6, 0, false }, { 0, 0, -5, true },  { 127, 0, 127, true },
                              { 0, 3, -128, false }, { 1, 7, 127, false }, { hi, 0, -128, true }, { lo, 7, 0, false } };
    for (int i = 0; i < rounds; i++)
    {
        const int d = rnd.range(0, 7);
        // Braced initializers are evaluated left to right, so the order of the draws is fixed. The
        // chance draw is consumed just when d is 0, the one denominator for which a zero rounding
        // is tried.
        v.push_back({ rnd.range(lo, hi), d, rnd.range(-128, 127), d == 0 && rnd.chance(50) });
    }
    return v;
}

// Compares whole buffers, markers included, so a stray write into a row gap or guard area counts
// as a difference too. `got` must be at least as long as `expect`; the callers pass buffers made
// as copies of each other. The index counts from the buffer start: in the weight checks byte 16 is
// the first sample, and with a stride of 21 byte 37 is column 0 of row 1.
void compareRows(std::vector<std::string>& failures, const std::string& where, const std::vector<uint8_t>& expect,
                 const std::vector<uint8_t>& got)
{
    for (size_t i = 0; i < expect.size(); i++)
        if (expect[i] != got[i])
        {
            report(failures, where + ": first difference at byte " + std::to_string(i) + ": portable " +
                                 std::to_string(expect[i]) + ", simd " + std::to_string(got[i]));
            // Stopping at the first difference keeps one bad call from flooding the list.
            return;
        }
}

} // namespace

std::vector<std::string> checkWeightPp(weightp_pp_fn* member, weightp_pp_fn* reference, const std::string& what,
                                       const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(21);
    std::vector<Weight> params = weights(rnd, 0, 127, std::max(8, options.randomRounds));
    // Added by hand because weights() draws no weight above 127 here. Together the two entries
    // take the limit through the largest and the smallest shift, 13 and 6.
    params.push_back({ 511, 7, 0, false }); // the member's weight limit
    params.push_back({ 511, 0, -1, true });
    int call = 0;
    for (int width : { 16, 32, 48, 96 })
        for (int extra : { 0, 16, 5 })
        {
            // With extra 0 the stride equals the width and the two rows form one run without gaps.
            // The extras 16 and 5 leave marker bytes between three rows, for example strides of 32
            // and 21 at width 16.
            const int stride = width + extra, height = extra ? 3 : 2;
            for (bool front : { false, true })
            {
                GuardedBlock src(width, height, stride, 1, front);
                for (const Weight& p : params)
                {
                    // Even calls get a checkerboard of 0 and 255, odd calls random samples. The
                    // block is refilled before each call, and both functions then read the same
                    // source.
                    for (int r = 0; r < height; r++)
                        for (int c = 0; c < width; c++)
                            src.origin()[r * stride + c] = (pixel)(call & 1 ? rnd.range(0, 255) : (r + c) & 1 ? 255 : 0);
                    const std::string where = what + ", " + std::to_string(width) + "x" + std::to_string(height) +
                                              ", stride " + std::to_string(stride) + ", " + text(p);
                    setCheckerContext(where);
                    // The 32 extra bytes become 16 guard bytes before the first row and at least
                    // 16 after the last. outNew is copied while outRef still holds just markers,
                    // so it has to be made before the reference runs.
                    std::vector<uint8_t> outRef(height * stride + 32, 0xa5), outNew(outRef);
                    reference(src.origin(), outRef.data() + 16, stride, width, height, p.w, roundOf(p), p.d + 6, p.offset);
                    // Going through uint32_t clears the upper half of each 64-bit slot: an offset
                    // of -5 arrives as 0xfffffffb, not sign-extended. A member that used the full
                    // register without extending it would compute with a large positive number.
                    // The order must follow the reference call above, and the count given to
                    // checkedCall must match the array.
                    const uintptr_t args[] = { (uintptr_t)src.origin(), (uintptr_t)(outNew.data() + 16),
                                               (uint32_t)stride, (uint32_t)width, (uint32_t)height, (uint32_t)p.w,
                                               (uint32_t)roundOf(p), (uint32_t)(p.d + 6), (uint32_t)p.offset };
                    const testsupport::CallResult got = checkedCall((const void*)member, args, 9, kMisalign[call++ % 3]);
                    if (!got.broken.empty())
                        report(failures, where + ": " + got.broken);
                    compareRows(failures, where, outRef, outNew);
                    // Tested after both reports of a call, so a broken call still gets its output
                    // compared.
                    if (failures.size() >= 40)
                        return failures;
                }
            }
        }
    return failures;
}

std::vector<std::string> checkWeightSp(weightp_sp_fn* member, weightp_sp_fn* reference, const std::string& what,
                                       const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(22);
    // Unlike the pixel form, this range includes negative weights, and the last fixed entry
    // becomes -128 with d = 7.
    const std::vector<Weight> params = weights(rnd, -128, 255, std::max(8, options.randomRounds / 2));
    int call = 0;
    for (int width : { 2, 4, 6, 8, 12, 16, 24, 32, 48, 64 })
        for (int height : { 1, 2, 4 })
        {
            // Samples from the width up to the next multiple of 8, which the member may read but
            // not turn into output: 6 for width 2, 4 for width 12, 0 for width 24.
            const int right = ((width + 7) & ~7) - width;
            const int srcStride = call & 1 ? width + right : 64 + 8;
            // Three marker bytes follow each row, so a store wider than the row shows up in the
            // comparison.
            const int dstStride = width + 3;
            for (bool front : { false, true })
            {
                // The readable extent includes the `right` samples; without them a permitted
                // 8-sample load at width 2 would fault on the guard page.
                GuardedBlock src(width, height, srcStride, 2, front, 0, right);
                int16_t* s = (int16_t*)src.origin();
                // Kind 0 spans -8192 (sample 0) to 8128 (sample 255). The limits of kinds 1 and 2
                // come from two passes of the 8-tap half-sample filter, whose positive taps sum to
                // 88 and negative ones to -24: the first pass yields 14248 to -14312, and (88 *
                // 14248 + 24 * 14312) >> 6 = 24958. The samples right of the width are filled as
                // well.
                for (const Weight& p : params)
                    for (int kind = 0; kind < 3; kind++)
                    {
                        // Full-sample values, the 2-D filters' extremes, random in their range.
                        for (int r = 0; r < height; r++)
                            for (int c = 0; c < width + right; c++)
                                s[r * srcStride + c] =
                                    (int16_t)(kind == 0 ? (rnd.range(0, 255) << 6) - 8192
                                              : kind == 1 ? ((r + c) & 1 ? 24958 : -25022)
                                                          : rnd.range(-25022, 24958));
                        const std::string where = what + ", " + std::to_string(width) + "x" + std::to_string(height) +
                                                  ", " + text(p) + ", input kind " + std::to_string(kind) +
                                                  (front ? ", flush before" : "");
                        setCheckerContext(where);
                        std::vector<uint8_t> outRef(height * dstStride + 32, 0xa5), outNew(outRef);
                        reference(s, outRef.data() + 16, srcStride, dstStride, width, height, p.w, roundOf(p), p.d + 6,
                                  p.offset);
                        const uintptr_t args[] = { (uintptr_t)s,          (uintptr_t)(outNew.data() + 16),
                                                   (uint32_t)srcStride,   (uint32_t)dstStride,
                                                   (uint32_t)width,       (uint32_t)height,
                                                   (uint32_t)p.w,         (uint32_t)roundOf(p),
                                                   (uint32_t)(p.d + 6),   (uint32_t)p.offset };
                        const testsupport::CallResult got =
                            checkedCall((const void*)member, args, 10, kMisalign[call++ % 3]);
                        if (!got.broken.empty())
                            report(failures, where + ": " + got.broken);
                        compareRows(failures, where, outRef, outNew);
                        if (failures.size() >= 40)
                            return failures;
                    }
            }
        }
    return failures;
}

// Rounding averages: src0 at odd strides and positions; src1 either with
// 16-byte aligned rows and a 16-byte aligned destination (the widths 16 to 64
// then take their 16-byte loop) or at a misaligned start with odd strides
// and an odd destination (the 8-byte loops); every source flush against its
// guard page.
std::vector<std::string> checkPixelAvg(pixelavg_pp_fn* member, pixelavg_pp_fn* reference, int w, int h,
                                       const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(w * 67 + h);
    // The widths that have a 16-byte loop; 24 is left out, as it is not a multiple of 16.
    const bool alignedLoop = w >= 16 && w != 24;
    // The fixed pairs expose wrong rounding or a lost carry: 255 and 0 average to 128, 0 and 1 to
    // 1, 255 and 254 to 255, where truncation would give 127, 0 and 254. Equal samples must come
    // back unchanged.
    std::vector<std::pair<std::string, std::function<void(int, int, pixel&, pixel&)>>> inputs = {
        { "255 and 0", [](int, int, pixel& a, pixel& b) { a = 255, b = 0; } },
        { "0 and 1", [](int, int, pixel& a, pixel& b) { a = 0, b = 1; } },
        { "255 and 254", [](int, int, pixel& a, pixel& b) { a = 255, b = 254; } },
        { "equal", [](int r, int c, pixel& a, pixel& b) { a = b = (pixel)(r * 31 + c * 7); } },
    };
    // The lambdas hold rnd by reference and draw while the blocks are filled, so a random entry
    // yields new data for each layout. rnd must outlive the list.
    for (int i = 0; i < std::max(4, options.randomRounds / 5); i++)
        inputs.push_back({ "random", [&rnd](int, int, pixel& a, pixel& b) {
                              a = (pixel)rnd.range(0, 255), b = (pixel)rnd.range(0, 255);
                          } });
    struct Layout
    {
        const char* name;
        int s0, s1, ds, dstOffset;
        bool src1Front;
    };
    // At least 16 more than the width: 32 for w = 16, 48 for w = 24, 80 for w = 64.
    const int a16 = (w + 31) & ~15; // a multiple of 16 above the width
    const std::vector<Layout> layouts = {
        { "src1 and dst aligned rows", w | 1, a16, a16, 0, true },
        { "src1 and dst aligned rows, src1 flush after", w + 3, a16 + 16, a16, 0, false },
        { "src1 misaligned, odd strides", w + 5, w | 1, w + 3, 5, false },
        { "unrelated strides", 2 * w + 1, w + 7, w + 9, 3, false },
    };
    int call = 0;
    for (const Layout& l : layouts)
    {
        GuardedBlock a(w, h, l.s0, 1, call & 1);
        GuardedBlock b(w, h, l.s1, 1, l.src1Front);
        // Measured on the real pointer, since the start of a block flush against its end depends
        // on its size and stride.
        const bool src1Aligned = ((uintptr_t)b.origin() & 15) == 0;
        if (alignedLoop && src1Aligned && (l.s1 % 16 || l.ds % 16 || l.dstOffset))
            continue; // outside the contract: an aligned src1 start promises aligned rows
        for (const auto& in : inputs)
        {
            for (int r = 0; r < h; r++)
                for (int c = 0; c < w; c++)
                    in.second(r, c, a.origin()[r * l.s0 + c], b.origin()[r * l.s1 + c]);
            const std::string where = what + ", input " + in.first + ", " + l.name +
                                      (src1Aligned ? " (src1 aligned)" : " (src1 misaligned)");
            setCheckerContext(where);
            std::vector<uint8_t> outRef(h * l.ds + 64, 0xa5), outNew(outRef);
            // Rounds up to a 16-byte boundary, then adds the layout's offset. That uses at most 15
            // + 5 of the 64 spare bytes, so at least 44 remain behind the rows.
            pixel* refOut = (pixel*)((((uintptr_t)outRef.data() + 15) & ~(uintptr_t)15) + l.dstOffset);
            // The same index in both buffers, which compareRows relies on. The two outputs share
            // their alignment as long as both vectors' storage starts at the same address modulo
            // 16.
            pixel* newOut = outNew.data() + (refOut - outRef.data());
            reference(refOut, l.ds, a.origin(), l.s0, b.origin(), l.s1, 32);
            const uintptr_t args[] = { (uintptr_t)newOut, (uint32_t)l.ds, (uintptr_t)a.origin(), (uint32_t)l.s0,
                                       (uintptr_t)b.origin(), (uint32_t)l.s1, 32u };
            const testsupport::CallResult got = checkedCall((const void*)member, args, 7, kMisalign[call++ % 3]);
            if (!got.broken.empty())
                report(failures, where + ": " + got.broken);
            compareRows(failures, where, outRef, outNew);
            if (failures.size() >= 40)
                return failures;
        }
    }
    return failures;
}

} // namespace simdcheck
