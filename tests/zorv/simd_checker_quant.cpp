// The checker's lines for quantisation, dequantisation and the non-zero
// count: the shifts, addends, multipliers and scales the quantiser passes
// (every QP, flat lists and scaling-list entries 1 to 255, the small entries
// whose products pass 2^31 among them), coefficients up to the transforms'
// +-32640, counts 8 to 1024. Inputs sit flush against an inaccessible page
// or one element past a 16-byte boundary (the multipliers, the
// dequant_normal output and the count block always 16-byte aligned); outputs go into marker-filled buffers compared
// whole, and the counts are compared.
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

// Both scale tables are indexed with qp % 6 and must stay in step: entries of the same index
// multiply to about 2^20, for example 26214 * 40 = 1048560 and 16384 * 64 = 1048576.
const int kQuantScales[6] = { 26214, 23302, 20560, 18396, 16384, 14564 };
// The quotient qp / 6 is applied as a shift: checkDequantNormal shifts the entry itself, so QP 51
// gives 57 << 8 = 14592, while checkDequantScaling hands qp / 6 to the kernel.
const int kDequantScales[6] = { 40, 45, 51, 57, 64, 72 };


// Output memory of `elements` T filled with a marker, at `offset` bytes past
// a 16-byte boundary.
template<typename T>
struct Out
{
    // The 64 spare bytes hold the margins on both sides. at() uses up to 16 of them in front plus
    // the offset, which is 12 at most here, so at least 36 marker bytes follow the array. That
    // covers the four extra elements compare() reads, 16 bytes at the widest type.
    Out(int elements, int offset) : data(elements * sizeof(T) + 64, 0xa5), offset(offset) {}
    // Adding 16 and then rounding down moves the start by 1 to 16 bytes, never 0, so at least one
    // marker byte always lies in front of the array and a write just before it shows up. The
    // offset must be a multiple of sizeof(T).
    T* at() { return (T*)((((uintptr_t)data.data() + 16) & ~(uintptr_t)15) + offset); }
    void reset() { std::fill(data.begin(), data.end(), 0xa5); }
    std::vector<uint8_t> data;
    int offset;
};

// Compares a member's output with the portable one in two steps: first element by element, so that
// a failure can give the index and both values, then the whole buffers with their margins. Only
// the first difference is reported, so one bad call adds at most one failure per output array.
template<typename T>
void compare(std::vector<std::string>& failures, const std::string& where, const char* what, Out<T>& portable,
             Out<T>& member, int elements)
{
    // The loop runs four elements past the array, where both buffers still hold the marker unless
    // a kernel wrote there. A short overrun is thus reported with its index, from `elements` up,
    // and its value.
    for (int i = 0; i < elements + 4; i++)
    {
        const T a = portable.at()[i], b = member.at()[i];
        if (memcmp(&a, &b, sizeof(T)))
        {
            report(failures, where + ": " + what + " " + std::to_string(i) + ": portable " + std::to_string((long long)a) +
                                 ", simd " + std::to_string((long long)b));
            return;
        }
    }
    // Reached only when the elements and the four after them agree, so a difference left over lies
    // in front of the array or further behind it.
    if (portable.data != member.data)
        report(failures, where + ": " + what + " written outside the array");
}

// A source array of n T: flush against its guard page after it (mode 0) or
// before it (mode 1), both 16-byte aligned, or (mode 2) one element past a
// 16-byte boundary.
template<typename T>
struct Source
{
    // Both memories are allocated whatever the mode, and at() picks one. The 32 spare bytes of the
    // plain one cover the rounding up (15 at most) and the shift by one element (4 at most for the
    // types used here).
    Source(int n, int mode) : block(n, 1, n, sizeof(T), mode == 1), plain(n * sizeof(T) + 32), mode(mode) {}
    T* at()
    {
        if (mode < 2)
            return (T*)block.origin();
        // Rounds up to a 16-byte boundary and then steps over one element, so int16_t data starts
        // at 16k + 2 and int32_t data at 16k + 4: aligned for the type but not for a 16-byte
        // aligned load.
        return (T*)((((uintptr_t)plain.data() + 15) & ~(uintptr_t)15) + sizeof(T));
    }
    GuardedBlock block;
    std::vector<uint8_t> plain;
    int mode;
};

// Coefficients: the transforms' extremes, zeros, small values (levels 0),
// -32768 (outside the transforms' range, the magnitude 32768), random.
std::vector<std::pair<std::string, std::function<int16_t(int)>>> coefficientInputs(Random& rnd, int rounds)
{
    // Each entry pairs a name for the failure text with a function from element index to value.
    // The named patterns depend on the index alone. -32768 stands apart because its magnitude does
    // not fit a positive int16_t.
    std::vector<std::pair<std::string, std::function<int16_t(int)>>> v = {
        { "zero", [](int) { return (int16_t)0; } },
        { "+-32640", [](int i) { return (int16_t)(i & 1 ? -32640 : 32640); } },
        { "-32768", [](int) { return (int16_t)-32768; } },
        { "small (empty unit)", [](int i) { return (int16_t)(i % 3 - 1); } },
    };
    for (int i = 0; i < rounds; i++)
    {
        // These functions hold a reference to the caller's generator and draw at every call, so
        // the generator must outlive the list, and asking twice for the same index gives two
        // different values.
        v.push_back({ "random", [&rnd](int) { return (int16_t)rnd.range(-32640, 32640); } });
        v.push_back({ "random sparse", [&rnd](int) { return (int16_t)(rnd.chance(70) ? 0 : rnd.range(-3000, 3000)); } });
    }
    return v;
}

// The unit sizes of a count: its side where it is square, else 8.
int sideOf(int n)
{
    // The counts 8 and 40 are not squares and take side 8; the side only serves to derive shifts,
    // the arrays keep their n elements.
    return n == 16 ? 4 : n == 64 ? 8 : n == 256 ? 16 : n == 1024 ? 32 : 8;
}

int log2Of(int side)
{
    // Everything other than 4, 8 and 16 yields 5, which is right for 32, the one other side
    // sideOf() returns.
    return side == 4 ? 2 : side == 8 ? 3 : side == 16 ? 4 : 5;
}

// Multipliers of one QP remainder: flat, a random scaling list, the list
// entries 1 to 6 (products above 2^31 at large coefficients).
std::vector<std::pair<std::string, std::function<int32_t(int)>>> multiplierLists(Random& rnd, int rem)
{
    // A list entry m turns the flat multiplier into flat * 16 / m, so entry 16 equals the flat
    // list and smaller entries give larger multipliers. At remainder 0, entry 6 gives 26214 * 16 /
    // 6 = 69904, and 69904 * 32640 = 2281666560 is already past 2^31 = 2147483648. Entry 1 gives
    // 419424, six times as much.
    const int flat = kQuantScales[rem];
    return {
        { "flat", [flat](int) { return flat; } },
        { "list 1..255", [flat, &rnd](int) { return flat * 16 / rnd.range(1, 255); } },
        { "list 1..6", [flat](int i) { return flat * 16 / (1 + i % 6); } },
    };
}

// Every count is a multiple of 8, so even an int16_t array fills whole 16-byte units. That is what
// lets Source place an array flush against the page behind it and still have its start 16-byte
// aligned; a count such as 12 would break this.
const int kCounts[] = { 8, 16, 40, 64, 256, 1024 };

} // namespace

// Runs both quantiser forms through one set of loops: withRemainders selects the signature with a
// remainder output (seven arguments) or the one without (six). As member and reference come in as
// untyped pointers, the flag has to match their real signature. For each case the portable kernel
// runs first, then the member on the same inputs into its own buffers, and the count, levels and
// remainders are compared.
std::vector<std::string> checkQuant(const void* member, const void* reference, bool withRemainders,
                                    const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(withRemainders ? 11 : 12);
    int call = 0;
    for (int n : kCounts)
    {
        const int side = sideOf(n);
        for (int mode : { 0, 1, 2 })
        {
            Source<int16_t> coef(n, mode);
            // The bool becomes the mode: 1 when the coefficients are in mode 0, otherwise 0. Mode
            // 2 never occurs, which keeps the multipliers aligned, and the two arrays never have
            // their guard page on the same side.
            Source<int32_t> mult(n, mode == 0); // 16-byte aligned
            for (int qp = 0; qp <= 51; qp++)
            {
                // Ranges from 16 (QP 0, side 32: 14 + 0 + 7 - 5) to 27 (QP 51, side 4: 14 + 8 + 7
                // - 2), so the shifts by qBits - 9 below stay between 7 and 18 and nothing
                // overflows an int.
                const int qBits = 14 + qp / 6 + 7 - log2Of(side);
                // As fractions of 1 << qBits these are 171/512, about a third, and 85/512, about a
                // sixth; at qBits 16 they are 21888 and 10880. The form without remainders uses
                // one half instead, 1 << (qBits - 1).
                const int adds[] = { 171 << (qBits - 9), 85 << (qBits - 9) };
                for (const auto& list : multiplierLists(rnd, qp % 6))
                {
                    // The multipliers are drawn once per list and then stay fixed for all
                    // coefficient inputs, so a random list is shared by every case of the loop
                    // below.
                    for (int i = 0; i < n; i++)
                        mult.at()[i] = list.second(i);
                    // QPs divisible by 8 get two rounds of random inputs, the others one.
                    for (const auto& in : coefficientInputs(rnd, qp % 8 == 0 ? 2 : 1))
                        for (int a = 0; a < (withRemainders ? 2 : 1); a++)
                        {
                            const int add = withRemainders ? adds[a] : 1 << (qBits - 1);
                            for (int i = 0; i < n; i++)
                                coef.at()[i] = in.second(i);
                            // Takes the values 0, 4 and 8. The counter moves on only at the
                            // checked call below, so the portable and the member buffers of one
                            // case share the same offset.
                            const int offset = call % 3 * 4; // whole int32 elements
                            const std::string where = what + ", n " + std::to_string(n) + ", QP " +
                                                      std::to_string(qp) + ", " + list.first + ", input " + in.first +
                                                      ", source mode " + std::to_string(mode) +
                                                      ", add " + std::to_string(add) +
                                                      ", outputs at 16k + " + std::to_string(offset);
                            // Set before either kernel runs, so that the context already names
                            // this case if a read runs into the inaccessible page.
                            setCheckerContext(where);
                            // Built anew for every case: the comparison of whole buffers needs
                            // both to start out filled with the marker.
                            Out<int32_t> remRef(n, offset), remNew(n, offset);
                            Out<int16_t> levRef(n, offset), levNew(n, offset);
                            uint32_t expect;
                            testsupport::CallResult got;
                            if (withRemainders)
                            {
                                expect = ((quant_fn*)reference)(coef.at(), mult.at(), remRef.at(), levRef.at(), qBits,
                                                                add, n);
                                const uintptr_t args[] = { (uintptr_t)coef.at(),  (uintptr_t)mult.at(),
                                                           (uintptr_t)remNew.at(), (uintptr_t)levNew.at(),
                                                           (uint32_t)qBits,        (uint32_t)add,
                                                           (uint32_t)n };
                                got = checkedCall(member, args, 7, kMisalign[call++ % 3]);
                            }
                            else
                            {
                                expect = ((nquant_fn*)reference)(coef.at(), mult.at(), levRef.at(), qBits, add, n);
                                const uintptr_t args[] = { (uintptr_t)coef.at(), (uintptr_t)mult.at(),
                                                           (uintptr_t)levNew.at(), (uint32_t)qBits, (uint32_t)add,
                                                           (uint32_t)n };
                                got = checkedCall(member, args, 6, kMisalign[call++ % 3]);
                            }
                            if (!got.broken.empty())
                                report(failures, where + ": " + got.broken);
                            if (got.eax != expect)
                                report(failures, where + ": portable count " + std::to_string(expect) + ", simd " +
                                                     std::to_string(got.eax));
                            compare(failures, where, "level", levRef, levNew, n);
                            if (withRemainders)
                                compare(failures, where, "remainder", remRef, remNew, n);
                            if (failures.size() >= 40)
                                return failures;
                        }
                }
            }
        }
    }
    return failures;
}

// Checks dequantisation with a single scale. Unlike the quantiser check it does not tie the shift
// to the count: every (scale, shift) pair runs at every count and source mode, since the kernel
// receives both as plain arguments.
std::vector<std::string> checkDequantNormal(dequant_normal_fn* member, dequant_normal_fn* reference,
                                            const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(13);
    // (scale, shift): every QP's scale at every unit size, and the limits.
    std::vector<std::pair<int, int>> params;
    // The shift k is log2(side) - 1, so 1 to 4 stand for sides 4 to 32. With 52 QPs this makes 208
    // pairs.
    for (int qp = 0; qp <= 51; qp++)
        for (int k = 1; k <= 4; k++)
            params.push_back({ kDequantScales[qp % 6] << (qp / 6), k });
    // Adds the ends of the scale range, 0 and the largest int16_t, at a small, a middle and a
    // large shift.
    for (int k : { 1, 8, 15 })
    {
        params.push_back({ 0, k });
        params.push_back({ 32767, k });
    }
    int call = 0;
    for (int n : kCounts)
        for (int mode : { 0, 1, 2 })
        {
            Source<int16_t> levels(n, mode);
            for (const auto& p : params)
            {
                // 14592 is the scale of QP 51 (57 << 8), the largest the QP loop produces; it and
                // the limit 32767 get three random rounds instead of one.
                const int rounds = p.first == 14592 || p.first == 32767 ? 3 : 1;
                std::vector<std::pair<std::string, std::function<int16_t(int)>>> inputs = {
                    { "extremes", [](int i) { return (int16_t)(i & 1 ? -32768 : 32767); } },
                    { "1, -1, 0", [](int i) { return (int16_t)(i % 3 - 1); } },
                };
                for (int r = 0; r < rounds; r++)
                    inputs.push_back({ "random", [&rnd](int) { return (int16_t)rnd.range(-32768, 32767); } });
                for (const auto& in : inputs)
                {
                    for (int i = 0; i < n; i++)
                        levels.at()[i] = in.second(i);
                    const std::string where = what + ", n " + std::to_string(n) + ", scale " + std::to_string(p.first) +
                                              ", shift " + std::to_string(p.second) + ", input " + in.first +
                                              ", source mode " + std::to_string(mode);
                    setCheckerContext(where);
                    Out<int16_t> outRef(n, 0), outNew(n, 0); // the output 16-byte aligned
                    reference(levels.at(), outRef.at(), n, p.first, p.second);
                    const uintptr_t args[] = { (uintptr_t)levels.at(), (uintptr_t)outNew.at(), (uint32_t)n,
                                               (uint32_t)p.first, (uint32_t)p.second };
                    const testsupport::CallResult got = checkedCall((const void*)member, args, 5, kMisalign[call++ % 3]);
                    if (!got.broken.empty())
                        report(failures, where + ": " + got.broken);
                    compare(failures, where, "coefficient", outRef, outNew, n);
                    if (failures.size() >= 40)
                        return failures;
                }
            }
            (void)options;
        }
    return failures;
}

// Checks dequantisation with one scale per element. Here the shift follows from the count, and the
// QP reaches the kernel in two parts: qp % 6 is folded into the scales and qp / 6 is passed
// separately.
std::vector<std::string> checkDequantScaling(dequant_scaling_fn* member, dequant_scaling_fn* reference,
                                             const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(14);
    int call = 0;
    for (int n : kCounts)
        for (int mode : { 0, 1, 2 })
        {
            Source<int16_t> levels(n, mode);
            // The modes run against each other: levels in mode 0 meet scales in mode 2, both are
            // in mode 1 together, and levels in mode 2 meet scales in mode 0. Each array thus goes
            // through all three placements, including the one off a 16-byte boundary.
            Source<int32_t> scales(n, 2 - mode);
            const int k = log2Of(sideOf(n)) - 1;
            for (int qp = 0; qp <= 51; qp++)
                for (int listKind = 0; listKind < 3; listKind++)
                {
                    const int base = kDequantScales[qp % 6];
                    // Kind 0 is a flat list of 16, kind 1 the largest entry, kind 2 random
                    // entries. The largest scale is 72 * 255 = 18360.
                    for (int i = 0; i < n; i++)
                        scales.at()[i] = base * (listKind == 0 ? 16 : listKind == 1 ? 255 : rnd.range(1, 255));
                    const std::vector<std::pair<std::string, std::function<int16_t(int)>>> inputs = {
                        { "extremes", [](int i) { return (int16_t)(i & 1 ? -32768 : 32767); } },
                        { "1, -1, 0", [](int i) { return (int16_t)(i % 3 - 1); } },
                        { "random", [&rnd](int) { return (int16_t)rnd.range(-32768, 32767); } },
                        { "random small", [&rnd](int) { return (int16_t)rnd.range(-300, 300); } },
                    };
                    for (const auto& in : inputs)
                    {
                        for (int i = 0; i < n; i++)
                            levels.at()[i] = in.second(i);
                        // Gives 0, 6 or 12 bytes, that is 0, 3 or 6 whole int16_t elements past
                        // the boundary.
                        const int offset = call % 3 * 6;
                        const std::string where = what + ", n " + std::to_string(n) + ", QP " + std::to_string(qp) +
                                                  ", list " + std::to_string(listKind) + ", input " + in.first +
                                                  ", source mode " + std::to_string(mode);
                        setCheckerContext(where);
                        Out<int16_t> outRef(n, offset), outNew(n, offset);
                        reference(levels.at(), scales.at(), outRef.at(), n, qp / 6, k);
                        const uintptr_t args[] = { (uintptr_t)levels.at(), (uintptr_t)scales.at(),
                                                   (uintptr_t)outNew.at(), (uint32_t)n, (uint32_t)(qp / 6),
                                                   (uint32_t)k };
                        const testsupport::CallResult got =
                            checkedCall((const void*)member, args, 6, kMisalign[call++ % 3]);
                        if (!got.broken.empty())
                            report(failures, where + ": " + got.broken);
                        compare(failures, where, "coefficient", outRef, outNew, n);
                        if (failures.size() >= 40)
                            return failures;
                    }
                }
            (void)options;
        }
    return failures;
}

// Checks the non-zero count of a side x side block, where the return value is the only result
// compared. There is no early return: all inputs run, and report() drops whatever comes after the
// fortieth failure.
std::vector<std::string> checkCountNonzero(count_nonzero_fn* member, count_nonzero_fn* reference, int side,
                                           const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(side + 15);
    const int n = side * side;
    // The values 256, 512 and -32768 have a zero low byte, so a member that looks at only the low
    // half of a coefficient miscounts them. "no zero" holds as long as i + 1 does not wrap to 0 in
    // 16 bits, which would take 65536 elements.
    std::vector<std::pair<std::string, std::function<int16_t(int)>>> inputs = {
        { "zero", [](int) { return (int16_t)0; } },
        { "no zero", [](int i) { return (int16_t)(i + 1); } },
        { "1, -1, 256, -32768 among zeros",
          [](int i) { return (int16_t)(i % 5 == 0 ? 1 : i % 5 == 1 ? -1 : i % 5 == 2 ? 256 : i % 5 == 3 ? -32768 : 0); } },
        { "the last one only", [n](int i) { return (int16_t)(i == n - 1 ? 512 : 0); } },
    };
    for (int i = 0; i < std::max(4, options.randomRounds / 5); i++)
        inputs.push_back({ i & 1 ? "random" : "random sparse", [&rnd, i](int) {
                              // Odd rounds draw every element; even rounds draw one only where
                              // chance(15) hits and leave 0 elsewhere. The index is captured by
                              // value because the loop variable is gone when the function runs.
                              return (int16_t)(i & 1 || rnd.chance(15) ? rnd.range(-32768, 32767) : 0);
                          } });
    int call = 0;
    for (bool front : { false, true })
    {
        // The bool serves as the mode, false for the guard page behind the block and true for the
        // page in front; the unaligned mode 2 is left out.
        Source<int16_t> block(n, front); // 16-byte aligned
        for (const auto& in : inputs)
        {
            for (int i = 0; i < n; i++)
                block.at()[i] = in.second(i);
            const std::string where = what + ", input " + in.first + (front ? ", flush before" : "");
            setCheckerContext(where);
            const int expect = reference(block.at());
            const uintptr_t args[] = { (uintptr_t)block.at() };
            const testsupport::CallResult got = checkedCall((const void*)member, args, 1, kMisalign[call++ % 3]);
            if (!got.broken.empty())
                report(failures, where + ": " + got.broken);
            if ((int)got.eax != expect)
                report(failures, where + ": portable " + std::to_string(expect) + ", simd " + std::to_string((int)got.eax));
        }
    }
    return failures;
}

// Group scan: the group inside units of every side (rows flush against a
// guard page), each of the three scans (16-byte aligned copies), groups with
// one non-zero coefficient at each position, the named values and random
// groups, every group holding a non-zero coefficient.
std::vector<std::string> checkFindPosFirstLast(findPosFirstLast_fn* member, findPosFirstLast_fn* reference,
                                               const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(17);
    // Each entry is a raster position, row * 4 + column, listed in scan order. A row of the table
    // takes 32 bytes, so aligning the table aligns all three scans.
    alignas(16) static const uint16_t scans[3][16] = {
        { 0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15 },
        { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
        { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 },
    };
    std::vector<std::pair<std::string, std::function<int16_t(int)>>> groups;
    for (int at = 0; at < 16; at++)
        for (int v : { 1, -1, 256, -32768 })
            groups.push_back({ "only raster " + std::to_string(at) + " at " + std::to_string(v),
                               [at, v](int r) { return (int16_t)(r == at ? v : 0); } });
    // Raster 2 and 9 swap order between scans: in scan 0 they sit at places 5 and 7, in scan 2 at
    // places 8 and 6, so which of them comes first depends on the table passed.
    groups.push_back({ "3 and -1", [](int r) { return (int16_t)(r == 2 ? 3 : r == 9 ? -1 : 0); } });
    groups.push_back({ "3 and 2", [](int r) { return (int16_t)(r == 2 ? 3 : r == 9 ? 2 : 0); } });
    groups.push_back({ "all 32767", [](int) { return (int16_t)32767; } });
    for (int i = 0; i < std::max(20, options.randomRounds); i++)
    {
        // The forced position is fixed when the list is built, while the values are drawn at each
        // fill. If the draw for that position is 0 it becomes 7, so no random group can end up all
        // zero, a case without a first or last coefficient.
        const int forced = rnd.range(0, 15);
        groups.push_back({ "random", [&rnd, forced, i](int r) {
                              const int v = i & 1 ? rnd.range(-32768, 32767) : rnd.chance(70) ? 0 : rnd.range(-40, 40);
                              return (int16_t)(r == forced && v == 0 ? 7 : v);
                          } });
    }
    int call = 0;
    for (int side : { 4, 8, 16, 32 })
        for (bool front : { false, true })
        {
            // Only the 4x4 group is requested, with the unit's side as row stride, so the guard
            // page borders the group itself and not the whole unit.
            GuardedBlock block(4, 4, side, 2, front);
            int16_t* c = (int16_t*)block.origin();
            for (const auto& g : groups)
            {
                // Raster r goes to row r >> 2 and column r & 3: with side 16, r = 9 lands at c[2 *
                // 16 + 1] = c[33]. The group is filled once, so the three scans see the same
                // values.
                for (int r = 0; r < 16; r++)
                    c[(r >> 2) * side + (r & 3)] = g.second(r);
                for (int s = 0; s < 3; s++)
                {
                    const std::string where = what + ", side " + std::to_string(side) + ", scan " + std::to_string(s) +
                                              ", group " + g.first + (front ? ", flush before" : "");
                    setCheckerContext(where);
                    const uint32_t expect = reference(c, side, scans[s]);
                    const uintptr_t args[] = { (uintptr_t)c, (uint32_t)side, (uintptr_t)scans[s] };
                    const testsupport::CallResult got = checkedCall((const void*)member, args, 3, kMisalign[call++ % 3]);
                    noteBroken(got, where, failures);
                    if (got.eax != expect)
                        report(failures, where + ": portable " + std::to_string(expect) + ", simd " +
                                             std::to_string(got.eax));
                }
                if (failures.size() >= 40)
                    return failures;
            }
        }
    return failures;
}

// Remaining-level costs: every count 1 to 16 and first index below it, the
// levels flush against a guard page, small, escape-length and extreme
// levels (32768 included).
std::vector<std::string> checkCostCoeffRemain(costCoeffRemain_fn* member, costCoeffRemain_fn* reference,
                                              const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(18);
    // All kinds yield levels of at least 1. The upper limit 32768 is the magnitude of -32768,
    // which is why the levels are unsigned.
    const std::vector<std::pair<std::string, std::function<uint16_t()>>> kinds = {
        { "small", [&rnd]() { return (uint16_t)rnd.range(1, 5); } },
        { "medium", [&rnd]() { return (uint16_t)rnd.range(1, 120); } },
        { "large", [&rnd]() { return (uint16_t)rnd.range(1, 32768); } },
        { "mixed", [&rnd]() { return (uint16_t)(rnd.chance(70) ? rnd.range(1, 3) : rnd.range(4, 5000)); } },
        { "40", []() { return (uint16_t)40; } },
    };
    int call = 0;
    for (int count = 1; count <= 16; count++)
    {
        // Allocated per count so that the last level always ends at the page: with count 3 the
        // array starts 6 bytes before it, and a full 16-byte load from its start would fault.
        GuardedBlock levels(count, 1, count, 2, false);
        uint16_t* a = (uint16_t*)levels.origin();
        for (int first = 0; first < count; first++)
            for (const auto& kind : kinds)
                for (int round = 0; round < std::max(2, options.randomRounds / 10); round++)
                {
                    // Every round refills all levels, those before the first index included. The
                    // constant kind "40" repeats the same data, so between its rounds only the
                    // stack misalignment changes.
                    for (int i = 0; i < count; i++)
                        a[i] = kind.second();
                    const std::string where = what + ", count " + std::to_string(count) + ", first index " +
                                              std::to_string(first) + ", levels " + kind.first;
                    setCheckerContext(where);
                    const uint32_t expect = reference(a, count, first);
                    const uintptr_t args[] = { (uintptr_t)a, (uint32_t)count, (uint32_t)first };
                    const testsupport::CallResult got = checkedCall((const void*)member, args, 3, kMisalign[call++ % 3]);
                    noteBroken(got, where, failures);
                    if (got.eax != expect)
                        report(failures, where + ": portable " + std::to_string(expect) + ", simd " +
                                             std::to_string(got.eax));
                    if (failures.size() >= 40)
                        return failures;
                }
    }
    return failures;
}

// Checks a kernel that works in place: coefficients and sums are input and output at once, so both
// copies must start with identical contents, and both are compared afterwards. Only the offsets
// are a separate source array.
std::vector<std::string> checkDenoise(denoiseDct_fn* member, denoiseDct_fn* reference, const std::string& what,
                                      const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(16);
    // Coefficients in -32767..32767 (the forward transforms' range), sums
    // near the wrap, offsets from 0 to 65535.
    const std::vector<std::pair<std::string, std::function<int16_t(int)>>> coefficients = {
        { "zero", [](int) { return (int16_t)0; } },
        { "+-32767", [](int i) { return (int16_t)(i & 1 ? -32767 : 32767); } },
        { "magnitudes around 100", [](int i) { return (int16_t)((i & 1 ? -1 : 1) * (99 + i % 3)); } },
        { "random", [&rnd](int) { return (int16_t)rnd.range(-32767, 32767); } },
        { "random small", [&rnd](int) { return (int16_t)rnd.range(-300, 300); } },
    };
    // The constant 100 meets the coefficient magnitudes 99, 100 and 101 from the list above,
    // covering just below, equal and just above. 65535 exceeds every magnitude in use.
    const std::vector<std::pair<std::string, std::function<uint16_t(int)>>> offsets = {
        { "0", [](int) { return (uint16_t)0; } },
        { "100", [](int) { return (uint16_t)100; } },
        { "65535", [](int) { return (uint16_t)65535; } },
        { "random", [&rnd](int) { return (uint16_t)rnd.range(0, 65535); } },
        { "random small", [&rnd](int) { return (uint16_t)rnd.range(0, 400); } },
    };
    int call = 0;
    for (int n : kCounts)
        for (int mode : { 0, 1, 2 })
        {
            Source<uint16_t> off(n, mode);
            for (const auto& o : offsets)
                for (const auto& in : coefficients)
                    for (int round = 0; round < std::max(1, options.randomRounds / 20); round++)
                    {
                        for (int i = 0; i < n; i++)
                            off.at()[i] = o.second(i);
                        // The mode also sets the output placement: coefficients at 16k + 0, 2 or 4
                        // and sums at 16k + 0, 4 or 8, so only layout 0 has everything 16-byte
                        // aligned.
                        Out<int16_t> coefRef(n, mode * 2), coefNew(n, mode * 2);
                        Out<uint32_t> sumRef(n, mode * 4), sumNew(n, mode * 4);
                        for (int i = 0; i < n; i++)
                        {
                            // The chained assignment calls the function once and stores the value
                            // twice. Two separate calls would draw different random numbers, and
                            // the two copies would no longer match.
                            coefRef.at()[i] = coefNew.at()[i] = in.second(i);
                            // Odd elements start at most 40000 below 2^32 - 1, so adding more than
                            // the drawn distance wraps: with a draw of 100, adding 32767 leaves
                            // 32666. Even elements start at 2^30 or less, far from the wrap.
                            sumRef.at()[i] = sumNew.at()[i] = (uint32_t)(i & 1 ? 0xffffffffu - rnd.range(0, 40000)
                                                                              : rnd.range(0, 1 << 30));
                        }
                        const std::string where = what + ", n " + std::to_string(n) + ", offsets " + o.first +
                                                  ", coefficients " + in.first + ", layout " + std::to_string(mode);
                        setCheckerContext(where);
                        reference(coefRef.at(), sumRef.at(), off.at(), n);
                        const uintptr_t args[] = { (uintptr_t)coefNew.at(), (uintptr_t)sumNew.at(),
                                                   (uintptr_t)off.at(), (uint32_t)n };
                        const testsupport::CallResult got =
                            checkedCall((const void*)member, args, 4, kMisalign[call++ % 3]);
                        if (!got.broken.empty())
                            report(failures, where + ": " + got.broken);
                        compare(failures, where, "coefficient", coefRef, coefNew, n);
                        compare(failures, where, "sum", sumRef, sumNew, n);
                        if (failures.size() >= 40)
                            return failures;
                    }
        }
    return failures;
}

} // namespace simdcheck
