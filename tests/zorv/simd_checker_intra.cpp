// The checker's lines for the intra families: prediction, reference
// smoothing and the 64-to-32 halving. A reference array sits in a guarded
// buffer with exactly the readable margins its callers keep (7 samples before
// index 0, 8 after index 4N), flush against an inaccessible page on one side,
// the margins holding arbitrary bytes, and the buffer is read-only while the
// member runs; outputs go into marker-filled buffers compared whole.
#include "tests/zorv/simd_checker.h"

#include "tests/zorv/support/checkedcall.h"
#include "tests/support/random.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace simdcheck {

using testsupport::checkedCall;
using testsupport::GuardedBlock;
using testsupport::GuardedBuffer;
using testsupport::Random;
using namespace zorv;

namespace {

// The stack positions modulo 16 at which members are entered. None is 0, so a member can't rely on
// finding the stack 16-byte aligned.
const int kMisalign[] = { 4, 8, 12 };

// Keeps the first 40 messages and drops later ones; the checks in this file run on to their end
// regardless.
void report(std::vector<std::string>& failures, const std::string& what)
{
    if (failures.size() < 40)
        failures.push_back(what);
}

// Adds a message only if the call broke a rule, and names the stack position, since a fault may
// show at just one of them.
void noteBroken(const testsupport::CallResult& got, int misalign, const std::string& where,
                std::vector<std::string>& failures)
{
    if (!got.broken.empty())
        report(failures, where + ", entered at esp % 16 = " + std::to_string(misalign) + ": " + got.broken);
}

// The pages holding [p, p + bytes) to `prot`.
void protect(const uint8_t* p, size_t bytes, int prot)
{
    // Protection works on whole pages, so the range is widened both ways: with 4096-byte pages,
    // 0x20 bytes at 0x1ff0 cover 0x1000 to 0x3000. Whatever else lies in those pages changes with
    // them.
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t lo = (uintptr_t)p & ~(page - 1);
    const uintptr_t hi = ((uintptr_t)p + bytes + page - 1) & ~(page - 1);
    mprotect((void*)lo, hi - lo, prot);
}

// A reference array of n samples with the callers' margins, flush against
// the page after its last readable byte (front false) or before its first.
struct GuardedArray
{
    // For a 4x4 block n is 17 and the buffer 32 bytes, with no slack, so a read one byte past the
    // margin on the flush side hits the inaccessible page.
    GuardedArray(int n, bool front) : buffer(kBefore + n + kAfter, front), n(n) {}
    // Indexes -7 to n + 7 of the returned pointer can be read.
    uint8_t* array() const { return buffer.data() + kBefore; }
    // Arbitrary bytes in the margins; the array from `fill`.
    template<typename Fill> void set(Random& rnd, Fill&& fill)
    {
        // The whole buffer is filled first and the samples are written over it, so the margins get
        // new bytes with every input. In the reverse order the random bytes would destroy the
        // samples.
        for (size_t i = 0; i < buffer.size(); i++)
            buffer.data()[i] = (uint8_t)rnd.range(0, 255);
        for (int i = 0; i < n; i++)
            array()[i] = fill(i);
    }
    // Has to be switched off again before the next set(), which writes to the buffer and would
    // fault.
    void readOnly(bool on) { protect(buffer.data(), buffer.size(), on ? PROT_READ : PROT_READ | PROT_WRITE); }

    static const int kBefore = 7, kAfter = 8;
    GuardedBuffer buffer;
    int n;
};

// Output memory filled with a marker, with room on both sides.
struct Marked
{
    static const int kMargin = 48;
    // The 16 extra bytes make up for the rounding in at(), so markers remain on both sides of the
    // output wherever the vector's storage begins.
    explicit Marked(size_t bytes) : data(bytes + 2 * kMargin + 16, 0xa5) {}
    // Rounding down costs at most 15 bytes, so at least 33 marker bytes precede at(0). at(0) is
    // 16-byte aligned, and at(1) gives an odd address that an aligned store can't use.
    uint8_t* at(int offset) { return (uint8_t*)((((uintptr_t)data.data() + kMargin) & ~(uintptr_t)15) + offset); }
    void reset() { std::fill(data.begin(), data.end(), 0xa5); }
    std::vector<uint8_t> data;
};

// The first differing byte of two equal-sized buffers, or -1.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i])
            return (long)i;
    return -1;
}

// Sample patterns of a reference array (index i of an array of n).
struct ArrayInput
{
    // The name is more than a label for messages: for Flat inputs flatValue() derives the sample
    // from it.
    const char* name;
    int kind;
};
enum { Random255, Flat, ZeroMaxMix, Alternating, NearRange };
std::vector<ArrayInput> arrayInputs(int rounds)
{
    // The fixed patterns come first, then two random ones per round, so 3 rounds give 12 inputs.
    // Callers add 1 to their share of the rounds, so that a small setting still leaves a random
    // pair.
    std::vector<ArrayInput> v = { { "all 0", Flat }, { "all 255", Flat }, { "all 128", Flat }, { "all 37", Flat },
                                  { "0/255 alternating", Alternating }, { "near range", NearRange } };
    for (int i = 0; i < rounds; i++)
    {
        v.push_back({ "random", Random255 });
        v.push_back({ "random 0/255 mix", ZeroMaxMix });
    }
    return v;
}

// Any name not listed here yields 37, so a new flat pattern needs its own branch as well as its
// entry in arrayInputs().
int flatValue(const char* name)
{
    return !strcmp(name, "all 0") ? 0 : !strcmp(name, "all 255") ? 255 : !strcmp(name, "all 128") ? 128 : 37;
}

// Only Alternating looks at the index. The random kinds draw from rnd on each call, so the order
// of calls decides the samples a seed produces.
uint8_t sampleOf(const ArrayInput& in, Random& rnd, int i)
{
    switch (in.kind)
    {
    case Flat: return (uint8_t)flatValue(in.name);
    case ZeroMaxMix: return rnd.chance(50) ? 255 : 0;
    case Alternating: return (uint8_t)(i & 1 ? 255 : 0);
    // Values lie within 2 of either end of the range, where sums and differences come close to
    // overflowing or clipping.
    case NearRange: return (uint8_t)(rnd.chance(50) ? rnd.range(0, 2) : rnd.range(253, 255));
    default: return (uint8_t)rnd.range(0, 255);
    }
}

} // namespace

// Compares the predicted block, the gaps between its rows and the memory around it with what the
// reference leaves, for each combination of array side, stride, address, input, filter flag and
// mode.
std::vector<std::string> checkIntraPred(intra_pred_fn* member, intra_pred_fn* reference, int n, int mode,
                                        const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    // Each size and mode gets its own repeatable sequence, as long as modes stay below 64.
    Random rnd(n * 64 + mode);
    // The corner sample and 2n neighbours along each of the two sides: 17 for n = 4, 129 for n =
    // 32.
    const int count = 4 * n + 1;
    // The values the callers pass: luma below 32x32 filters, chroma and every
    // 32x32 block do not; DC is called with mode 0 or 1, planar with 0.
    std::vector<int> filters = n <= 16 ? std::vector<int>{ 1, 0 } : std::vector<int>{ 0 };
    std::vector<int> modes = mode == 1 ? std::vector<int>{ 1, 0 } : std::vector<int>{ mode };
    // For n = 4 these are 4, 7 and 13. The first leaves no gap between rows; the odd ones move
    // each row to another alignment and leave marker bytes between rows that must survive.
    const int strides[] = { n, n + 3, 2 * n + 5 };
    int call = 0;
    for (bool front : { false, true })
    {
        GuardedArray ref(count, front);
        for (int stride : strides)
            for (int offset : { 0, 1 })
            {
                Marked got((size_t)stride * n), want((size_t)stride * n);
                for (const ArrayInput& in : arrayInputs(options.randomRounds / 4 + 1))
                    for (int bFilter : filters)
                        for (int dirMode : modes)
                        {
                            ref.set(rnd, [&](int i) { return sampleOf(in, rnd, i); });
                            // Copied before either kernel runs, margins included, so the
                            // comparison at the end of the loop covers writes by the reference
                            // too.
                            const std::vector<uint8_t> before(ref.buffer.data(), ref.buffer.data() + ref.buffer.size());
                            got.reset();
                            want.reset();
                            reference(want.at(offset), stride, ref.array(), dirMode, bFilter);
                            const std::string where = what + ", input " + in.name + ", stride " +
                                                      std::to_string(stride) + (offset ? ", odd address" : "") +
                                                      ", dirMode " + std::to_string(dirMode) + ", bFilter " +
                                                      std::to_string(bFilter) +
                                                      (front ? ", array against the page before" : ", array against the page after");
                            setCheckerContext(where);
                            const uintptr_t args[] = { (uintptr_t)got.at(offset), (uint32_t)stride,
                                                       (uintptr_t)ref.array(), (uint32_t)dirMode, (uint32_t)bFilter };
                            const int misalign = kMisalign[call++ % 3];
                            // Only the member's call runs with the array protected, so a stray
                            // write faults at once, even one that would store the value already
                            // there.
                            ref.readOnly(true);
                            const testsupport::CallResult r = checkedCall((const void*)member, args, 5, misalign);
                            ref.readOnly(false);
                            noteBroken(r, misalign, where, failures);
                            const long at = firstDifference(got.data, want.data);
                            if (at >= 0)
                            {
                                // The difference is an index into the whole buffer, so the start
                                // of the block is subtracted. With stride 7 a relative byte of 16
                                // is row 2, column 2; a column of n or more lies in the gap, and a
                                // byte before the block is shown as row and column -1.
                                const long pos = (long)(got.at(offset) - got.data.data());
                                const long rel = at - pos;
                                report(failures, where + ": byte " + std::to_string(rel) + " (row " +
                                                     std::to_string(rel >= 0 ? rel / stride : -1) + ", column " +
                                                     std::to_string(rel >= 0 ? rel % stride : -1) + ") portable " +
                                                     std::to_string(want.data[at]) + ", simd " +
                                                     std::to_string(got.data[at]));
                            }
                            if (!std::equal(before.begin(), before.end(), ref.buffer.data()))
                                report(failures, where + ": the reference array changed");
                        }
            }
    }
    return failures;
}

std::vector<std::string> checkAllAngles(intra_allangs_fn* member, intra_allangs_fn* reference, int n,
                                        const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(n * 33);
    // The output is 33 angular predictions of n * n bytes, one after another with no gaps: 528
    // bytes for n = 4.
    const int count = 4 * n + 1, bytes = 33 * n * n;
    // The callers pass bLuma 1 below 32x32 and 0 at 32x32.
    const int bLuma = n <= 16;
    int call = 0;
    for (bool front : { false, true })
    {
        // The two arrays lie against opposite pages, and the outer loop swaps them, so both are
        // tested for reads past either end.
        GuardedArray ref(count, front), filt(count, !front);
        Marked got(bytes), want(bytes);
        for (const ArrayInput& in : arrayInputs(options.randomRounds / 8 + 1))
        {
            ref.set(rnd, [&](int i) { return sampleOf(in, rnd, i); });
            // Drawn separately from the unfiltered array, so with random inputs a member that
            // reads the wrong one of the two gives a different result. Flat and alternating inputs
            // make both the same and can't show this.
            filt.set(rnd, [&](int i) { return sampleOf(in, rnd, i); });
            got.reset();
            want.reset();
            reference(want.at(1), ref.array(), filt.array(), bLuma);
            const std::string where = what + ", input " + in.name +
                                      (front ? ", unfiltered array against the page before"
                                             : ", unfiltered array against the page after");
            setCheckerContext(where);
            const uintptr_t args[] = { (uintptr_t)got.at(1), (uintptr_t)ref.array(), (uintptr_t)filt.array(),
                                       (uint32_t)bLuma };
            const int misalign = kMisalign[call++ % 3];
            ref.readOnly(true);
            filt.readOnly(true);
            noteBroken(checkedCall((const void*)member, args, 4, misalign), misalign, where, failures);
            ref.readOnly(false);
            filt.readOnly(false);
            const long at = firstDifference(got.data, want.data);
            if (at >= 0)
            {
                const long rel = at - (long)(got.at(1) - got.data.data());
                // The first block is mode 2. For n = 4 byte 50 falls in block 3, so it is reported
                // as mode 5, byte 2.
                const std::string mode = rel >= 0 && rel < bytes ? "mode " + std::to_string(2 + rel / (n * n)) +
                                                                       ", byte " + std::to_string(rel % (n * n))
                                                                 : "byte " + std::to_string(rel) + " outside the buffer";
                report(failures, where + ": " + mode + " portable " + std::to_string(want.data[at]) + ", simd " +
                                     std::to_string(got.data[at]));
            }
        }
    }
    return failures;
}

// Tests two layouts: source and destination in separate buffers, then the destination directly
// behind the source, where a store that reaches too low would damage the source.
std::vector<std::string> checkIntraFilter(intra_filter_fn* member, intra_filter_fn* reference, int n,
                                          const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(n * 7 + 1);
    const int count = 4 * n + 1;
    int call = 0;
    for (bool front : { false, true })
    {
        // Separate buffers: the source guarded and read-only.
        GuardedArray src(count, front);
        for (int offset : { 0, 1 })
            for (const ArrayInput& in : arrayInputs(options.randomRounds / 4 + 1))
            {
                src.set(rnd, [&](int i) { return sampleOf(in, rnd, i); });
                // Built anew for each input, so no reset is needed. The size is exactly the
                // filtered array, and any store beyond it changes a marker.
                Marked got(count), want(count);
                reference(src.array(), want.at(offset));
                const std::string where = what + ", input " + in.name + (offset ? ", odd destination" : "") +
                                          (front ? ", source against the page before" : ", source against the page after");
                setCheckerContext(where);
                // Taken after the reference has run, so a later difference can only come from the
                // member.
                const std::vector<uint8_t> before(src.buffer.data(), src.buffer.data() + src.buffer.size());
                const uintptr_t args[] = { (uintptr_t)src.array(), (uintptr_t)got.at(offset) };
                const int misalign = kMisalign[call++ % 3];
                src.readOnly(true);
                const testsupport::CallResult r = checkedCall((const void*)member, args, 2, misalign);
                src.readOnly(false);
                noteBroken(r, misalign, where, failures);
                const long at = firstDifference(got.data, want.data);
                if (at >= 0)
                    report(failures, where + ": byte " + std::to_string(at - (long)(got.at(offset) - got.data.data())) +
                                         " portable " + std::to_string(want.data[at]) + ", simd " +
                                         std::to_string(got.data[at]));
                if (!std::equal(before.begin(), before.end(), src.buffer.data()))
                    report(failures, where + ": the source array changed");
            }
    }
    // The lookahead's layout: the filtered array right after the unfiltered
    // one, the pair flush against the page after the margin.
    for (const ArrayInput& in : arrayInputs(options.randomRounds / 4 + 1))
    {
        // One buffer holds both arrays, and it stays writable during the call because the
        // destination shares pages with the source.
        GuardedArray pair(2 * count, false);
        pair.set(rnd, [&](int i) { return sampleOf(in, rnd, i); });
        // The reference works in a copy of the whole buffer at the same offsets, for n = 4 source
        // at 7 and destination at 24. The final comparison thus covers the margins and the source
        // as well as the filtered samples.
        std::vector<uint8_t> want(pair.buffer.data(), pair.buffer.data() + pair.buffer.size());
        reference(want.data() + GuardedArray::kBefore, want.data() + GuardedArray::kBefore + count);
        const std::string where = what + ", input " + in.name + ", filtered array right after the source";
        setCheckerContext(where);
        const uintptr_t args[] = { (uintptr_t)pair.array(), (uintptr_t)(pair.array() + count) };
        const int misalign = kMisalign[call++ % 3];
        noteBroken(checkedCall((const void*)member, args, 2, misalign), misalign, where, failures);
        if (!std::equal(want.begin(), want.end(), pair.buffer.data()))
            report(failures, where + ": differs from the portable kernel");
    }
    return failures;
}

// Checks the kernel that turns 256 samples into 128, for a source against either page and for
// aligned and odd destinations.
std::vector<std::string> checkScale1D(scale1D_fn* member, scale1D_fn* reference, const std::string& what,
                                      const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(128);
    int call = 0;
    for (bool front : { false, true })
    {
        // The source has no readable margin here, unlike the reference arrays: exactly 256 bytes,
        // so one byte read too far on the flush side faults.
        GuardedBuffer src(256, front);
        for (int offset : { 0, 1 })
            for (const ArrayInput& in : arrayInputs(options.randomRounds / 4 + 1))
            {
                for (int i = 0; i < 256; i++)
                    src.data()[i] = sampleOf(in, rnd, i);
                Marked got(128), want(128);
                reference(want.at(offset), src.data());
                const std::string where = what + ", input " + in.name + (offset ? ", odd destination" : "") +
                                          (front ? ", source against the page before" : ", source against the page after");
                setCheckerContext(where);
                const uintptr_t args[] = { (uintptr_t)got.at(offset), (uintptr_t)src.data() };
                const int misalign = kMisalign[call++ % 3];
                // The source is a plain GuardedBuffer, so its pages are protected directly. They
                // must be writable again before the next input is filled in.
                protect(src.data(), 256, PROT_READ);
                noteBroken(checkedCall((const void*)member, args, 2, misalign), misalign, where, failures);
                protect(src.data(), 256, PROT_READ | PROT_WRITE);
                if (got.data != want.data)
                    report(failures, where + ": differs from the portable kernel");
            }
    }
    return failures;
}

std::vector<std::string> checkScale2D(scale2D_fn* member, scale2D_fn* reference, const std::string& what,
                                      const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(6432);
    int call = 0;
    // No gap, an odd gap, a wide gap and rows that run backwards through memory: at stride -69 row
    // 63 starts 4347 bytes before the origin.
    for (int stride : { 64, 67, 96, -64 - 5 })
        for (bool front : { false, true })
        {
            GuardedBlock src(64, 64, stride, 1, front);
            for (const ArrayInput& in : arrayInputs(options.randomRounds / 8 + 1))
            {
                // Passing r + c makes the alternating pattern a checkerboard, so neighbours differ
                // both along rows and down columns.
                for (int r = 0; r < 64; r++)
                    for (int c = 0; c < 64; c++)
                        src.origin()[r * stride + c] = sampleOf(in, rnd, r + c);
                // The result is 32 rows of 32 samples, packed without a stride.
                Marked got(1024), want(1024);
                reference(want.at(1), src.origin(), stride);
                const std::string where = what + ", input " + in.name + ", stride " + std::to_string(stride) +
                                          (front ? ", block against the page before" : ", block against the page after");
                setCheckerContext(where);
                // A negative stride is passed as its 32-bit pattern: -69 becomes 0xffffffbb, which
                // the member reads back as -69.
                const uintptr_t args[] = { (uintptr_t)got.at(1), (uintptr_t)src.origin(), (uint32_t)stride };
                const int misalign = kMisalign[call++ % 3];
                noteBroken(checkedCall((const void*)member, args, 3, misalign), misalign, where, failures);
                // The comparison takes in the markers around the 1024 bytes, so a store outside
                // the result fails it too.
                if (got.data != want.data)
                    report(failures, where + ": differs from the portable kernel");
            }
        }
    return failures;
}

} // namespace simdcheck
