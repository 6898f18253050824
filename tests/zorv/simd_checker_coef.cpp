// The checker's lines for the block moves between layouts: the packed
// transposes, the shift copies and counting copies between strided 16-bit
// blocks and packed coefficient arrays, and the depth-shift plane copy.
// Sources sit flush against an inaccessible page (at their exact read
// extent); outputs go into marker-filled buffers compared whole, so a byte
// written outside the block shows. Every call runs through the checked-call
// trampoline.
#include "tests/zorv/simd_checker.h"
#include "tests/zorv/simd_checker_lines.h"

#include "tests/zorv/support/checkedcall.h"
#include "tests/support/random.h"

#include <algorithm>
#include <cstring>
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

// Output memory filled with a marker, with room on both sides; at(k) is k
// bytes past a 16-byte boundary.
struct Marked
{
    static const int kMargin = 64;
    explicit Marked(size_t bytes) : data(bytes + 2 * kMargin + 16, 0xa5) {}
    uint8_t* at(int offset) { return (uint8_t*)((((uintptr_t)data.data() + kMargin) & ~(uintptr_t)15) + offset); }
    void reset() { std::fill(data.begin(), data.end(), 0xa5); }
    std::vector<uint8_t> data;
};

// Compares two marked buffers whole; the difference is reported as a byte
// offset from the output's origin.
void compare(std::vector<std::string>& failures, const std::string& where, Marked& expect, Marked& got,
             const uint8_t* expectOrigin, const char* expected = "portable")
{
    for (size_t i = 0; i < expect.data.size(); i++)
        if (expect.data[i] != got.data[i])
        {
            report(failures, where + ": first difference at byte offset " +
                                 std::to_string((long)(&expect.data[i] - expectOrigin)) + " from the origin: " + expected +
                                 " " + std::to_string(expect.data[i]) + ", simd " + std::to_string(got.data[i]));
            return;
        }
}


// A named fill of a block: value at row r, column c.
template<typename T>
struct Pattern
{
    std::string name;
    std::function<T(int r, int c)> value;
};

template<typename T>
void fillBlock(T* origin, int stride, int w, int h, const Pattern<T>& p)
{
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            origin[r * stride + c] = p.value(r, c);
}

} // namespace

// ---- Transposes -----------------------------------------------------------------------

std::vector<std::string> checkTranspose(transpose_fn* member, transpose_fn* reference, int n, const std::string& what,
                                        const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(n * 17 + 1);
    std::vector<Pattern<pixel>> inputs = {
        { "(y * N + x) mod 256", [n](int r, int c) { return (pixel)(r * n + c); } },
        { "row number", [](int r, int) { return (pixel)r; } },
        { "0/255 alternating", [](int r, int c) { return (pixel)((r + c) & 1 ? 255 : 0); } },
    };
    for (int i = 0; i < std::max(4, options.randomRounds / 5); i++)
        inputs.push_back({ "random", [&rnd](int, int) { return (pixel)rnd.range(0, 255); } });
    // Packed, odd, a picture row (1920 plus margins) and upward in memory.
    const int strides[] = { n, n + 3, 2048 + 1, -(n + 5) };
    int call = 0;
    for (int stride : strides)
        for (bool front : { false, true })
        {
            GuardedBlock src(n, n, stride, 1, front);
            for (const Pattern<pixel>& in : inputs)
            {
                fillBlock(src.origin(), stride, n, n, in);
                const int offset = call % 3 * 5; // 0, 5 and 10 bytes past a 16-byte boundary
                const std::string where = what + ", input " + in.name + ", stride " + std::to_string(stride) +
                                          (front ? ", flush before" : "") + ", destination at 16k + " +
                                          std::to_string(offset);
                setCheckerContext(where);
                Marked outRef(n * n), outNew(n * n);
                reference(outRef.at(offset), src.origin(), stride);
                const uintptr_t args[] = { (uintptr_t)outNew.at(offset), (uintptr_t)src.origin(), (uint32_t)stride };
                noteBroken(checkedCall((const void*)member, args, 3, kMisalign[call++ % 3]), where, failures);
                compare(failures, where, outRef, outNew, outRef.at(offset));
                if (failures.size() >= 40)
                    return failures;
            }
        }
    return failures;
}

// ---- Shift copies ---------------------------------------------------------------------

namespace {

// Values of a shift copy for one shift: the slot's named edge values, then
// random ones; right shifts keep v + 2^(shift - 1) within int16.
std::vector<Pattern<int16_t>> shiftInputs(Random& rnd, int rounds, bool right, int shift)
{
    const int hi = right ? 32767 - (1 << (shift - 1)) : 32767;
    auto all = [](int v) { return [v](int, int) { return (int16_t)v; }; };
    std::vector<Pattern<int16_t>> v = {
        { "lowest", all(-32768) }, { "highest", all(hi) }, { "-1", all(-1) }, { "1", all(1) },
        { "1024", all(1024) }, { "2048", all(2048) },
        { "extremes alternating", [hi](int r, int c) { return (int16_t)((r + c) & 1 ? hi : -32768); } },
    };
    if (right)
    {
        const int half = 1 << (shift - 1);
        v.push_back({ "+half", all(std::min(half, hi)) });
        v.push_back({ "-half", all(-half) });
        v.push_back({ "-half - 1", all(-half - 1) });
        v.push_back({ "-2, -3, 2", [](int r, int c) { return (int16_t)((r * 3 + c) % 3 == 0 ? -2 : (r + c) & 1 ? -3 : 2); } });
    }
    for (int i = 0; i < rounds; i++)
        v.push_back({ i & 1 ? "random small" : "random", [&rnd, hi, i](int, int) {
                         return (int16_t)(i & 1 ? rnd.range(-1100, 1100) : rnd.range(-32768, hi));
                     } });
    return v;
}

// The strided side's strides, in elements: any for 4x4 (rows are 8-byte
// pieces; stride 8 puts a source flush after at 8 mod 16 bytes), multiples
// of 8 from 8x8 on (16-byte aligned rows).
std::vector<int> shiftStrides(int n, bool upward)
{
    std::vector<int> s = n == 4 ? std::vector<int>{ 4, 5, 7, 8, 12 } : std::vector<int>{ n, n + 8, 2 * n + 8 };
    if (upward)
        s.push_back(n == 4 ? -9 : -(n + 8));
    return s;
}

} // namespace

std::vector<std::string> checkShiftCopy(const void* member, const void* reference, int n, bool toPacked, bool right,
                                        const std::string& what, const Options& options)
{
    typedef void shift_fn(int16_t*, const int16_t*, int, int);
    shift_fn* ref = (shift_fn*)reference;
    std::vector<std::string> failures;
    Random rnd(n * 31 + toPacked * 2 + right);
    const int count = n * n;
    int call = 0;
    for (int shift = right ? 1 : 0; shift <= 15; shift++)
    {
        const std::vector<Pattern<int16_t>> inputs = shiftInputs(rnd, std::max(2, options.randomRounds / 10), right, shift);
        for (int stride : shiftStrides(n, toPacked))
            for (bool front : { false, true })
            {
                // The source: the strided block, or the packed array, each
                // flush against its guard page; a 4x4 strided block at 8 mod
                // 16 bytes when it ends on the page boundary.
                GuardedBlock src(toPacked ? n : count, toPacked ? n : 1, toPacked ? stride : count, 2, front);
                const int dstBytes = toPacked ? 2 * count : 2 * n * stride;
                // A 4x4 strided destination also at 8 and 2 bytes past a boundary.
                const int offset = toPacked || n != 4 ? 0 : call % 3 == 0 ? 0 : call % 3 == 1 ? 8 : 2;
                Marked outRef(dstBytes), outNew(dstBytes);
                for (const Pattern<int16_t>& in : inputs)
                {
                    int16_t* s = (int16_t*)src.origin();
                    if (toPacked)
                        fillBlock(s, stride, n, n, in);
                    else
                        for (int k = 0; k < count; k++)
                            s[k] = in.value(k / n, k % n);
                    const std::string where = what + ", shift " + std::to_string(shift) + ", input " + in.name +
                                              ", stride " + std::to_string(stride) + (front ? ", flush before" : "") +
                                              (offset ? ", destination at 16k + " + std::to_string(offset) : "");
                    setCheckerContext(where);
                    outRef.reset();
                    outNew.reset();
                    ref((int16_t*)outRef.at(offset), s, stride, shift);
                    const uintptr_t args[] = { (uintptr_t)outNew.at(offset), (uintptr_t)s, (uint32_t)stride,
                                               (uint32_t)shift };
                    noteBroken(checkedCall(member, args, 4, kMisalign[call++ % 3]), where, failures);
                    compare(failures, where, outRef, outNew, outRef.at(offset));
                    if (failures.size() >= 40)
                        return failures;
                }
            }
    }
    return failures;
}

// ---- Counting copies ------------------------------------------------------------------

std::vector<std::string> checkCopyCount(copy_count_fn* member, copy_count_fn* reference, int n, const std::string& what,
                                        const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(n * 13 + 5);
    auto all = [](int v) { return [v](int, int) { return (int16_t)v; }; };
    std::vector<Pattern<int16_t>> inputs = {
        { "zero", all(0) },       { "1", all(1) },          { "-1", all(-1) },
        { "256", all(256) },      { "-32768", all(-32768) }, { "32767", all(32767) },
        { "0 and 256 alternating", [](int r, int c) { return (int16_t)((r + c) & 1 ? 256 : 0); } },
        { "one non-zero at the end", [n](int r, int c) { return (int16_t)(r == n - 1 && c == n - 1 ? -512 : 0); } },
    };
    for (int i = 0; i < std::max(4, options.randomRounds / 5); i++)
        inputs.push_back({ i & 1 ? "random sparse" : "random", [&rnd, i](int, int) {
                              return (int16_t)(i & 1 && rnd.chance(85) ? 0 : rnd.range(-32768, 32767));
                          } });
    // Any source alignment and stride; the packed destination any alignment
    // from 8x8 on.
    const int strides[] = { n, n + 1, n + 3, -(n + 5) };
    int call = 0;
    for (int stride : strides)
        for (bool front : { false, true })
        {
            GuardedBlock src(n, n, stride, 2, front);
            const int offset = n == 4 ? 0 : call % 3 * 6;
            Marked outRef(2 * n * n), outNew(2 * n * n);
            for (const Pattern<int16_t>& in : inputs)
            {
                int16_t* s = (int16_t*)src.origin();
                fillBlock(s, stride, n, n, in);
                const std::string where = what + ", input " + in.name + ", stride " + std::to_string(stride) +
                                          (front ? ", flush before" : "") + ", destination at 16k + " +
                                          std::to_string(offset);
                setCheckerContext(where);
                outRef.reset();
                outNew.reset();
                const uint32_t expect = reference((int16_t*)outRef.at(offset), s, stride);
                const uintptr_t args[] = { (uintptr_t)outNew.at(offset), (uintptr_t)s, (uint32_t)stride };
                const testsupport::CallResult got = checkedCall((const void*)member, args, 3, kMisalign[call++ % 3]);
                noteBroken(got, where, failures);
                if (got.eax != expect)
                    report(failures, where + ": portable count " + std::to_string(expect) + ", simd " +
                                         std::to_string(got.eax));
                compare(failures, where, outRef, outNew, outRef.at(offset));
                if (failures.size() >= 40)
                    return failures;
            }
        }
    return failures;
}

// ---- Depth-shift plane copy -----------------------------------------------------------

// What the SIMD plane copy writes: min(s >> shift, 255), every row but the
// last up to its width rounded up to 16, the last row to its width.
void downShiftModel(const uint16_t* src, int srcStride, pixel* dst, int dstStride, int width, int height, int shift)
{
    for (int y = 0; y < height; y++)
    {
        const int end = y < height - 1 ? (width + 15) & ~15 : width;
        for (int x = 0; x < end; x++)
            dst[y * dstStride + x] = (pixel)std::min(src[y * srcStride + x] >> shift, 255);
    }
}

std::vector<std::string> checkPlaneCopySp(planecopy_sp_fn* member, planecopy_sp_fn* reference, const std::string& what,
                                          const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(77);
    int call = 0;
    for (int width : { 8, 12, 16, 17, 31, 32, 100 })
        for (int height : { 2, 3 })
            for (int shift = 1; shift <= 8; shift++)
            {
                const int top = (1 << (shift + 8)) - 1; // the largest sample of the declared depth
                // In-depth patterns hold for the portable kernel too; the
                // others only for the model.
                std::vector<std::pair<Pattern<uint16_t>, bool>> inputs = {
                    { { "depth maximum", [top](int, int) { return (uint16_t)top; } }, true },
                    { { "depth half", [top](int, int) { return (uint16_t)((top + 1) / 2); } }, true },
                    { { "3", [](int, int) { return (uint16_t)3; } }, true },
                    { { "above the depth", [top](int r, int c) { return (uint16_t)(top + 1 + r + c); } }, false },
                    { { "65535", [](int, int) { return (uint16_t)65535; } }, false },
                };
                for (int i = 0; i < std::max(2, options.randomRounds / 10); i++)
                {
                    inputs.push_back({ { "random in depth", [&rnd, top](int, int) { return (uint16_t)rnd.range(0, top); } }, true });
                    inputs.push_back({ { "random 16-bit", [&rnd](int, int) { return (uint16_t)rnd.range(0, 65535); } }, false });
                }
                for (int srcStride : { width, width + 3, width + 40 })
                {
                    // The guard page right after the last row's width: only
                    // the earlier rows may read past theirs.
                    GuardedBlock src(width, height, srcStride, 2, false);
                    uint16_t* s = (uint16_t*)src.origin();
                    const int dstStride = ((width + 15) & ~15) + (call & 1 ? 16 : 5);
                    const int offset = call % 3 * 3;
                    Marked outRef(dstStride * height), outNew(dstStride * height), outModel(dstStride * height);
                    for (const auto& in : inputs)
                    {
                        // Samples past the width of the earlier rows are read
                        // too: they hold the pattern's values.
                        for (int r = 0; r < height; r++)
                            for (int c = 0; c < (r < height - 1 ? std::min(srcStride, (width + 15) & ~15) : width); c++)
                                s[r * srcStride + c] = in.first.value(r, c);
                        const std::string where = what + ", " + std::to_string(width) + "x" + std::to_string(height) +
                                                  ", shift " + std::to_string(shift) + ", input " + in.first.name +
                                                  ", source stride " + std::to_string(srcStride);
                        setCheckerContext(where);
                        outRef.reset();
                        outNew.reset();
                        outModel.reset();
                        downShiftModel(s, srcStride, outModel.at(offset), dstStride, width, height, shift);
                        const uintptr_t args[] = { (uintptr_t)s,     (uint32_t)srcStride, (uintptr_t)outNew.at(offset),
                                                   (uint32_t)dstStride, (uint32_t)width, (uint32_t)height,
                                                   (uint32_t)shift, 0xffu };
                        noteBroken(checkedCall((const void*)member, args, 8, kMisalign[call++ % 3]), where, failures);
                        compare(failures, where, outModel, outNew, outModel.at(offset), "model");
                        if (in.second)
                        {
                            // Inside the depth the model is the portable kernel
                            // over the plane's width.
                            reference(s, srcStride, outRef.at(offset), dstStride, width, height, shift, 0xff);
                            for (int r = 0; r < height; r++)
                                if (memcmp(outRef.at(offset) + r * dstStride, outModel.at(offset) + r * dstStride, width))
                                    report(failures, where + ": the model differs from the portable kernel in row " +
                                                         std::to_string(r));
                        }
                        if (failures.size() >= 40)
                            return failures;
                    }
                }
            }
    return failures;
}

} // namespace simdcheck
