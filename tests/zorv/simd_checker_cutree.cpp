// The checker's lines for the CU-tree kernels: propagate amounts over every
// length 1 to 9 and 17 (exactly that many outputs, the arrays flush against
// an inaccessible page), the costs, scales and frame-rate factors the
// lookahead passes, list-usage flags in the inter costs; the fix8 pack held
// to its model (groups of eight saturate, the rest keep the low 16 bits),
// which is the portable kernel below 128 in magnitude; the unpack over every
// word.
#include "tests/zorv/simd_checker.h"
#include "tests/zorv/simd_checker_lines.h"

#include "tests/zorv/support/checkedcall.h"
#include "tests/support/random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace simdcheck {

using testsupport::checkedCall;
using testsupport::GuardedBlock;
using testsupport::Random;
using namespace zorv;
using lines::kMisalign;
using lines::noteBroken;
using lines::report;

namespace {

// Lengths on both sides of the groups of four and eight: 17 is two groups of eight and one left
// over, 120 is fifteen groups with no remainder.
const int kLengths[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 120 };

// T has to match the element size the block was built with: 2 bytes for uint16_t, 4 for int32_t, 8
// for double. The cast itself checks nothing.
template<typename T>
T* arrayOf(GuardedBlock& b)
{
    return (T*)b.origin();
}

} // namespace

// Runs the reference and the member on the same inputs and compares the integers exactly, with no
// tolerance. An empty result means that they agreed everywhere.
std::vector<std::string> checkPropagate(cutree_propagate_cost_fn* member, cutree_propagate_cost_fn* reference,
                                        const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(31);
    const double factors[] = { 1.0, 0.01, 100.0, 0.5, 1.001, 2.0 / 3 };
    int call = 0;
    for (int n : kLengths)
        for (bool front : { false, true })
        {
            // The 2-byte inputs lie against one page and the 4-byte inputs against the opposite
            // one; the outer loop then swaps them, so each input is tried at both ends. The blocks
            // are reused for every factor and round of this length.
            GuardedBlock in(n, 1, n, 2, front), intra(n, 1, n, 4, !front), inter(n, 1, n, 2, front),
                scale(n, 1, n, 4, !front), out(n + 8, 1, n + 8, 4, false);
            for (double fps : factors)
                for (int round = 0; round < std::max(3, options.randomRounds / 4); round++)
                {
                    for (int i = 0; i < n; i++)
                    {
                        // Round 0 is a plain fixed case. Later, odd rounds keep intra costs within
                        // 300 and even ones go up to 400000; the lower bound of 1 keeps a zero
                        // intra cost from both kernels.
                        arrayOf<int32_t>(intra)[i] = round == 0 ? 1000 : rnd.range(1, round & 1 ? 300 : 400000);
                        // The cost stays within 14 bits, because the top two bits of the word
                        // carry the flags. It may reach twice the intra cost, so an intra cost of
                        // 300 meets inter costs from 0 to 600, on both sides of it.
                        const int cost = round == 0 ? 500 : rnd.range(0, std::min(0x3fff, arrayOf<int32_t>(intra)[i] * 2));
                        // Rounds 0 and 1 set no flag, 2 and 3 set both, 4 and 5 set only 0x4000.
                        arrayOf<uint16_t>(inter)[i] = (uint16_t)(cost | (round & 2 ? 0xc000 : round & 4 ? 0x4000 : 0));
                        arrayOf<int32_t>(scale)[i] = round == 0 ? 256 : rnd.range(40, 2000);
                        // Rounds 4, 9 and so on hold every incoming amount at the largest 16-bit
                        // value.
                        arrayOf<uint16_t>(in)[i] = (uint16_t)(round == 0 ? 0 : round % 5 == 4 ? 65535 : rnd.range(0, 65535));
                    }
                    const std::string where = what + ", length " + std::to_string(n) + ", fps factor " +
                                              std::to_string(fps) + ", round " + std::to_string(round);
                    setCheckerContext(where);
                    // The output row ends where its page ends; the 8 words
                    // before it hold a marker.
                    int32_t* dst = arrayOf<int32_t>(out) + 8;
                    std::vector<int32_t> expect(n);
                    reference(expect.data(), arrayOf<uint16_t>(in), arrayOf<int32_t>(intra), arrayOf<uint16_t>(inter),
                              arrayOf<int32_t>(scale), &fps, n);
                    // Refilled before each call, so that an element the member skips shows the
                    // marker and not a result left from the round before.
                    for (int i = -8; i < n; i++)
                        dst[i] = 0x5a5a5a5a;
                    const uintptr_t args[] = { (uintptr_t)dst, (uintptr_t)arrayOf<uint16_t>(in),
                                               (uintptr_t)arrayOf<int32_t>(intra), (uintptr_t)arrayOf<uint16_t>(inter),
                                               (uintptr_t)arrayOf<int32_t>(scale), (uintptr_t)&fps, (uint32_t)n };
                    const testsupport::CallResult got = checkedCall((const void*)member, args, 7, kMisalign[call++ % 3]);
                    if (!got.broken.empty())
                        report(failures, where + ": " + got.broken);
                    // Negative indexes are the words ahead of the row and must still hold the
                    // marker. Only the first difference of a call is reported, so one bad call
                    // can't fill the list.
                    for (int i = -8; i < n; i++)
                        if (dst[i] != (i < 0 ? 0x5a5a5a5a : expect[i]))
                        {
                            report(failures, where + ": element " + std::to_string(i) + ": portable " +
                                                 (i < 0 ? std::string("untouched") : std::to_string(expect[i])) +
                                                 ", simd " + std::to_string(dst[i]));
                            break;
                        }
                    if (failures.size() >= 40)
                        return failures;
                }
        }
    return failures;
}

// What the SIMD pack stores: groups of eight saturated to int16, the count
// mod 8 left keeping the low 16 bits of the truncated integer.
uint16_t fix8PackModel(double v, bool inGroup)
{
    // Truncation goes toward zero: -3.001 gives -768.256 and then -768, where rounding down would
    // give -769.
    const double x = std::trunc(v * 256.0);
    // With 200.5 the scaled value is 51328: inside a group it is stored as 32767, in the remainder
    // as 0xc880. The conversion to int32_t needs a value that fits 32 bits, which holds for the
    // inputs used here.
    if (inGroup)
        return (uint16_t)(int16_t)std::min(32767.0, std::max(-32768.0, x));
    return (uint16_t)(int32_t)x;
}

// Both kernels arrive untyped, and pack alone decides which signature they are called with, so it
// has to match the pointers.
std::vector<std::string> checkFix8(const void* member, const void* reference, bool pack, const std::string& what,
                                   const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(pack ? 32 : 33);
    int call = 0;
    for (int n : kLengths)
        for (int round = 0; round < std::max(4, options.randomRounds / 4); round++)
        {
            // 16-byte aligned arrays, each flush against its guard page.
            GuardedBlock words(n, 1, n, 2, (n * 2) % 16 != 0), doubles(n, 1, n, 8, (n * 8) % 16 != 0);
            // A block whose size is a multiple of 16 bytes starts aligned even when it ends at its
            // page's end, as with 8 words. Others, such as 9 words or 18 bytes, are put at the
            // start of a page instead.
            uint16_t* w = arrayOf<uint16_t>(words);
            double* d = arrayOf<double>(doubles);
            const bool model = round == 1; // +-128 and beyond: the model only
            for (int i = 0; i < n; i++)
            {
                // Random values are a multiple of 1/256 plus a smaller part of either sign, which
                // exercises the truncation. The scaled magnitude stays below 32768, so saturating
                // and keeping the low bits give the same word.
                if (pack)
                    d[i] = round == 0   ? (i & 1 ? -1.5 : 1.5) + (i % 3 == 2 ? -0.001 - 1.5 : 0)
                           : model      ? (i & 1 ? -128.0 : 200.5) + i
                                        : rnd.range(-32767, 32767) / 256.0 + rnd.range(-255, 255) / 65536.0;
                else
                    w[i] = (uint16_t)(round == 0 ? (i & 1 ? 0xff80 : 0x7fff) : rnd.range(0, 65535));
            }
            const std::string where = what + ", count " + std::to_string(n) + ", round " + std::to_string(round);
            setCheckerContext(where);
            if (pack)
            {
                std::vector<uint16_t> expect(n), portable(n);
                ((cutree_fix8_pack_fn*)reference)(portable.data(), d, n);
                for (int i = 0; i < n; i++)
                {
                    // With n = 17 indexes 0 to 15 are in groups and 16 is left over; with n = 7
                    // every element is left over.
                    expect[i] = fix8PackModel(d[i], i < n - n % 8);
                    // The model is itself held to the portable kernel wherever the two should
                    // agree, so a mistake in it is reported apart from one in the member.
                    if (!model && expect[i] != portable[i])
                        report(failures, where + ": the model differs from the portable kernel at " + std::to_string(i));
                }
                const uintptr_t args[] = { (uintptr_t)w, (uintptr_t)d, (uint32_t)n };
                const testsupport::CallResult got = checkedCall(member, args, 3, kMisalign[call++ % 3]);
                if (!got.broken.empty())
                    report(failures, where + ": " + got.broken);
                for (int i = 0; i < n; i++)
                    if (w[i] != expect[i])
                    {
                        report(failures, where + ": element " + std::to_string(i) + ": model " +
                                             std::to_string(expect[i]) + ", simd " + std::to_string(w[i]));
                        break;
                    }
            }
            else
            {
                std::vector<double> expect(n);
                ((cutree_fix8_unpack_fn*)reference)(expect.data(), w, n);
                const uintptr_t args[] = { (uintptr_t)d, (uintptr_t)w, (uint32_t)n };
                const testsupport::CallResult got = checkedCall(member, args, 3, kMisalign[call++ % 3]);
                if (!got.broken.empty())
                    report(failures, where + ": " + got.broken);
                // Comparing bytes is stricter than comparing doubles: 0.0 and -0.0 count as
                // different.
                if (memcmp(expect.data(), d, n * sizeof(double)))
                    report(failures, where + ": the doubles differ from the portable kernel's");
            }
            if (failures.size() >= 40)
                return failures;
        }
    return failures;
}

} // namespace simdcheck
