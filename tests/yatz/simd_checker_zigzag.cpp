// The kernel checker's scan part: for each capability mask the frame and
// field tables of yatz_zigzag_init, every scan, subtract-and-scan and
// CAVLC interleave member they hold run through the checked-call
// trampoline with its arrays and blocks against guard pages, against the
// portable kernel of its slot on the same inputs; the worked blocks; the
// self-test on planted faults; the --bench figures.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/cpu.h"
#include "yatz/common/dct.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/dct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace yatzcheck {

namespace {

// Picks the call signature, and through it the guarded areas, the inputs and the expected result.
// Sub and SubAc return an int that is compared, while Scan and Interleave return nothing. SubAc
// takes one more argument than Sub, the place for the dc.
enum class ZShape { Scan, Sub, SubAc, Interleave };

// One row per tested table slot. Members point at these rows and the tests compare the pointers,
// so code must pass on references into kZSlots and not copies of a row.
struct ZSlot
{
    const char* name;
    // Lets one routine read any slot of either table without naming the struct field.
    size_t offset; // in yatz_zigzag_functions
    ZShape shape;
    // Sizes the arrays of a scan and sets how many positions the one-coefficient input walks.
    int n; // coefficients
};

// Gives two initialisers from one token, so the text of a slot's name and its offset cannot drift
// apart.
#define ZSLOT(name) #name, offsetof(yatz_zigzag_functions, name)
// The sub_8x8 slot has no row here, so the snapshot tests below add it by hand.
const ZSlot kZSlots[] = {
    {ZSLOT(scan_4x4), ZShape::Scan, 16},      {ZSLOT(scan_8x8), ZShape::Scan, 64},
    {ZSLOT(sub_4x4), ZShape::Sub, 16},        {ZSLOT(sub_4x4ac), ZShape::SubAc, 16},
    {ZSLOT(interleave_8x8_cavlc), ZShape::Interleave, 64},
};

// An unknown name records a test failure but does not stop the test, because ADD_FAILURE does not
// return. The first row is then handed back so that the caller still holds a valid reference.
const ZSlot& zslotNamed(const std::string& name)
{
    for (const ZSlot& s : kZSlots)
        if (name == s.name)
            return s;
    ADD_FAILURE() << "no scan slot " << name;
    return kZSlots[0];
}

// Reads the function pointer at the slot's offset as an untyped pointer. The caller must cast it
// back to the type that fits the slot's shape before calling it.
const void* zentry(const yatz_zigzag_functions& t, const ZSlot& s)
{
    return *(const void* const*)((const char*)&t + s.offset);
}

// The zigzag slots share one calling convention, that of their types.
constexpr yatztest::ArgPassing kArgPassing = yatztest::argPassingOf((yatz_zigzag_scan_fn*)nullptr);

// A member as registered from the header lists: its printed name, its address, its slot and what
// it needs to run. The slot pointer refers to a row of kZSlots, which lives as long as the
// program.
struct ZMember
{
    std::string name;
    const void* fn;
    const ZSlot* slot;
    bool field; // a field-table member (the interleave serves both)
    uint32_t needs;
    // Tells the checked call, and the worked-block test, that the kernel may leave the MMX state
    // in use.
    bool mmx;
    // Its SIMDe build (see runsAs), null for members of other sets.
    const void* simde = nullptr;
};

// The member itself where the processor has its sets, else its SIMDe build.
bool processorRuns(const ZMember& m)
{
    return runsAs(m.needs, m.simde) != RunsAs::Nowhere;
}

// The member walk and the worked-block test ask processorRuns first, so they do not call this for
// a member that can run nowhere.
const void* runnable(const ZMember& m)
{
    return runnableOf(m.fn, m.needs, m.simde);
}

// Compares the whole suffix, so "sse" counts as MMX code while a longer suffix such as "sse2" does
// not.
bool usesMmx(const std::string& sfx)
{
    return sfx == "mmx" || sfx == "mmx2" || sfx == "sse";
}

// Built once, on first use, and never changed afterwards, so the element addresses that zmemberAt
// returns stay valid for the whole run.
const std::vector<ZMember>& zigzagMembers()
{
    static const std::vector<ZMember> members = [] {
        std::vector<ZMember> v;
// Makes a row from three tokens. For scan_8x8, frame and xop it gives the name
// yatz_zigzag_scan_8x8_frame_xop, the function of that name, the scan_8x8 slot and field false.
// The same spelling is used to look up the SIMDe build, so the names must match exactly.
#define Z_MEMBER(slot, order, sfx)                                                                          \
    v.push_back({"yatz_zigzag_" #slot "_" #order "_" #sfx, (const void*)yatz_zigzag_##slot##_##order##_##sfx, \
                 &zslotNamed(#slot), !strcmp(#order, "field"), setsOf(#sfx), usesMmx(#sfx),                \
                 simdeBuild("yatz_zigzag_" #slot "_" #order "_" #sfx)});
// The interleave name has no frame or field part. Its field flag is set to false as a filler, and
// the tests that compare the flag make an exception for this shape.
#define Z_INTERLEAVE(sfx)                                                                     \
    v.push_back({"yatz_zigzag_interleave_8x8_cavlc_" #sfx,                                    \
                 (const void*)yatz_zigzag_interleave_8x8_cavlc_##sfx,                         \
                 &zslotNamed("interleave_8x8_cavlc"), false, setsOf(#sfx), usesMmx(#sfx),     \
                 simdeBuild("yatz_zigzag_interleave_8x8_cavlc_" #sfx)});
        YATZ_X86_ZIGZAG_BUT_XOP(Z_MEMBER)
        YATZ_X86_INTERLEAVE(Z_INTERLEAVE)
        YATZ_X86_ZIGZAG_XOP(Z_MEMBER)
#undef Z_MEMBER
#undef Z_INTERLEAVE
        return v;
    }();
    return members;
}

// Returns null when the address is not in the member list, as for a slot that still holds a
// portable kernel. The mask walk takes null as nothing to check.
const ZMember* zmemberAt(const void* fn)
{
    for (const ZMember& m : zigzagMembers())
        if (m.fn == fn)
            return &m;
    return nullptr;
}

// A capability mask of 0 makes the set-up choose no SIMD member, which yields the reference
// kernels. The first table of the pair is the frame one and the second the field one, in the order
// yatz_zigzag_init takes them.
const yatz_zigzag_functions& portableZigzag(bool field)
{
    static const std::pair<yatz_zigzag_functions, yatz_zigzag_functions> t = [] {
        std::pair<yatz_zigzag_functions, yatz_zigzag_functions> p;
        yatz_zigzag_init(0, &p.first, &p.second);
        return p;
    }();
    return field ? t.second : t.first;
}

// Coefficient inputs: a ramp (every position its own value), random over
// the whole type, all zero, one non-zero at `at`, extremes of both signs.
// Block inputs: random, source equal to prediction, 0 against the maximum
// and back, only the top-left sample differing.
enum class ZInput { Ramp, Random, Zero, One, Extreme, Equal, MinMax, MaxMin, TopLeft };

const char* zinputName(ZInput in)
{
    switch (in) {
    case ZInput::Ramp: return "ramp";
    case ZInput::Random: return "random";
    case ZInput::Zero: return "zero";
    case ZInput::One: return "one-coefficient";
    case ZInput::Extreme: return "extremes";
    case ZInput::Equal: return "source-equals-prediction";
    case ZInput::MinMax: return "0-against-max";
    case ZInput::MaxMin: return "max-against-0";
    case ZInput::TopLeft: return "top-left-differs";
    }
    // Reached only by a value outside the enumeration, since the switch returns for every named
    // input.
    return "?";
}

// The bounds come from the type, so the range follows whatever width dctcoef has in this build.
dctcoef randomCoefficient(testsupport::Random& rnd)
{
    return (dctcoef)rnd.range(std::numeric_limits<dctcoef>::min(), std::numeric_limits<dctcoef>::max());
}

// The meaning of `at` depends on the input: the position of the single coefficient for One, a
// rotation of the pattern for Extreme, and nothing for the others.
void fillCoefs(dctcoef* c, int n, ZInput in, int at, testsupport::Random& rnd)
{
    const dctcoef big = std::numeric_limits<dctcoef>::max(), small = std::numeric_limits<dctcoef>::min();
    for (int i = 0; i < n; i++) {
        switch (in) {
        // Even positions give i + 1 and odd ones -(i + 1), so the array starts 1, -2, 3, -4. No
        // two values are equal and none is zero, so a misplaced coefficient shows up, as does a
        // lost sign.
        case ZInput::Ramp: c[i] = (dctcoef)(i + 1 - 2 * (i & 1) * (i + 1)); break;
        case ZInput::Random: c[i] = randomCoefficient(rnd); break;
        // The sign is drawn at random, so that both 1 and -1 turn up over the positions.
        case ZInput::One: c[i] = i == at ? (dctcoef)(rnd.chance(50) ? 1 : -1) : 0; break;
        // As 7 leaves remainder 1 on division by 3, this is (i + at) % 3. With at 0 the array runs
        // big, small, 0, big; over at 0, 1 and 2 every position gets each of the three values
        // once.
        case ZInput::Extreme: c[i] = (i * 7 + at) % 3 == 0 ? big : (i * 7 + at) % 3 == 1 ? small : 0; break;
        default: c[i] = 0; break;
        }
    }
}

// Writes just the 4x4 samples, each block with its own stride. Bytes between the rows keep the
// pattern laid down before, so a kernel that writes there is noticed.
void fillBlocks(pixel* src, pixel* pred, ZInput in, testsupport::Random& rnd)
{
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            pixel& s = src[y * YATZ_FENC_STRIDE + x];
            pixel& p = pred[y * YATZ_FDEC_STRIDE + x];
            switch (in) {
            // One draw serves both samples, so every difference is zero while the samples
            // themselves still vary.
            case ZInput::Equal: s = p = (pixel)rnd.range(0, YATZ_PIXEL_MAX); break;
            // This and the next case give the most negative and the most positive difference a
            // sample pair can have, which shows up wrapping or wrong sign extension in the
            // subtraction.
            case ZInput::MinMax: s = 0, p = YATZ_PIXEL_MAX; break;
            case ZInput::MaxMin: s = YATZ_PIXEL_MAX, p = 0; break;
            case ZInput::TopLeft:
                // The difference is 101 - 100 = 1 at the top left and 0 elsewhere. That separates
                // the two shapes: only the dc is non-zero, which SubAc must leave out of its
                // result.
                p = 100;
                s = (pixel)(x == 0 && y == 0 ? 101 : 100);
                break;
            default:
                s = (pixel)rnd.range(0, YATZ_PIXEL_MAX);
                p = (pixel)rnd.range(0, YATZ_PIXEL_MAX);
                break;
            }
        }
}

// One guarded area per argument, its accessible bytes filled with a pattern
// that the kernel must leave outside what it writes.
struct Area
{
    // Held by pointer, so an Area can move inside a growing vector while the guarded memory, and
    // any address taken from it, stays where it is.
    std::unique_ptr<yatztest::GuardedBlock> g;
    // The address handed to the kernel. It need not be the first accessible byte, which is data().
    uint8_t* at() const { return g->origin(); }
    void pattern(uint8_t seed) const
    {
        // Since 37 is odd, the values run through all 256 bytes before they repeat. With seed 3
        // the area starts 3, 40, 77, so neighbouring bytes differ and a shifted copy is seen.
        for (size_t i = 0; i < g->bytes(); i++)
            g->data()[i] = (uint8_t)(seed + 37 * i);
    }
};

// Width and stride count elements of `elem` bytes, not bytes: a scan passes its coefficient count
// and a block passes its stride in pixels.
Area area(int width, int rows, intptr_t stride, int elem, yatztest::Place place)
{
    Area a;
    a.g = std::make_unique<yatztest::GuardedBlock>(width, rows, stride, elem, place, 0);
    return a;
}

// An empty string means the ranges are equal. Only the first difference is reported, and the casts
// to int make the bytes print as numbers, not characters.
std::string firstByteDifference(const char* what, const uint8_t* got, const uint8_t* want, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (got[i] != want[i]) {
            std::ostringstream o;
            o << what << " byte " << i << ": got " << (int)got[i] << ", want " << (int)want[i];
            return o.str();
        }
    return "";
}

// Runs the kernel and the reference on copies of the same areas (each area
// against a guard page at `place`) and returns what differs, empty when
// nothing: result, every accessible byte of every area.
std::string runZCase(const void* fn, const void* ref, const ZSlot& s, bool mmx, ZInput in, int at,
                     yatztest::Place place, int misalign, testsupport::Random& rnd)
{
    const int ce = (int)sizeof(dctcoef), pe = (int)sizeof(pixel);
    // The order of the areas is the order of the kernel's arguments; the reference call, the
    // argument array and the labels in the messages all index by it.
    std::vector<Area> areas;
    switch (s.shape) {
    case ZShape::Scan:
        areas.push_back(area(s.n, 1, s.n, ce, place)); // level
        areas.push_back(area(s.n, 1, s.n, ce, place)); // dct
        break;
    case ZShape::Sub:
    case ZShape::SubAc:
        areas.push_back(area(16, 1, 16, ce, place));
        areas.push_back(area(4, 4, YATZ_FENC_STRIDE, pe, place));
        areas.push_back(area(4, 4, YATZ_FDEC_STRIDE, pe, place));
        // The fourth area is a single coefficient, so with the guard page next to it a wider store
        // to the dc can fault.
        if (s.shape == ZShape::SubAc)
            areas.push_back(area(1, 1, 1, ce, place));
        break;
    case ZShape::Interleave:
        areas.push_back(area(64, 1, 64, ce, place)); // dst
        areas.push_back(area(64, 1, 64, ce, place)); // src
        // Two rows of two bytes with stride 8. Any accessible bytes between the rows belong to the
        // area too, which is how a stray write to flag 2 is found.
        areas.push_back(area(2, 2, 8, 1, place));    // the flags at 0, 1, 8, 9
        break;
    }
    // The seeds are 3, 20, 37 and 54, so the areas differ from one another. In the third area byte
    // i is 37 * (i + 1) modulo 256, which is not zero before i = 255, so a stray zero flag cannot
    // hide in the pattern.
    for (size_t k = 0; k < areas.size(); k++)
        areas[k].pattern((uint8_t)(17 * k + 3));
    // Must come after the pattern, which would overwrite the input. In both coefficient shapes
    // area 1 is the source; in the block shapes areas 1 and 2 are source and prediction.
    if (s.shape == ZShape::Scan || s.shape == ZShape::Interleave)
        fillCoefs((dctcoef*)areas[1].at(), s.n, in, at, rnd);
    else
        fillBlocks((pixel*)areas[1].at(), (pixel*)areas[2].at(), in, rnd);

    // The reference runs on plain copies of every area.
    std::vector<std::vector<uint8_t>> copies;
    // Taken once the inputs are in place and before any kernel runs, so both sides start from
    // identical bytes, pattern included.
    for (const Area& a : areas)
        copies.emplace_back(a.g->data(), a.g->data() + a.g->bytes());
    // Finds the same argument address inside the copy, by carrying over its distance from the
    // first accessible byte.
    auto origin = [&](size_t k) { return copies[k].data() + (areas[k].at() - areas[k].g->data()); };
    // Stays 0 for the shapes without a result, and is not looked at for them.
    int want = 0;
    switch (s.shape) {
    case ZShape::Scan: ((yatz_zigzag_scan_fn*)ref)((dctcoef*)origin(0), (dctcoef*)origin(1)); break;
    case ZShape::Sub: want = ((yatz_zigzag_sub_fn*)ref)((dctcoef*)origin(0), (pixel*)origin(1), (pixel*)origin(2)); break;
    case ZShape::SubAc:
        want = ((yatz_zigzag_sub_ac_fn*)ref)((dctcoef*)origin(0), (pixel*)origin(1), (pixel*)origin(2),
                                             (dctcoef*)origin(3));
        break;
    case ZShape::Interleave:
        ((yatz_zigzag_interleave_fn*)ref)((dctcoef(*)[16])origin(0), (dctcoef*)origin(1), origin(2));
        break;
    }

    // Four is the largest number of areas, reached by SubAc.
    uintptr_t args[4];
    for (size_t k = 0; k < areas.size(); k++)
        args[k] = (uintptr_t)areas[k].at();
    // The kernel under test works on the guarded areas themselves. A bad access comes back as text
    // in `broken` instead of ending the test program.
    const yatztest::CheckedResult r =
        yatztest::checkedCallCatchingFaults(fn, args, (int)areas.size(), misalign, mmx, kArgPassing);
    std::ostringstream o;
    o << zinputName(in) << " at " << at << ", " << yatztest::placeName(place) << ", stack remainder " << misalign
      << ": ";
    // Comes before the comparisons, because after a fault or a broken call neither the result nor
    // the memory says anything useful.
    if (!r.broken.empty())
        return o.str() + r.broken;
    if ((s.shape == ZShape::Sub || s.shape == ZShape::SubAc) && (int)r.eax != want) {
        o << "result " << (int)r.eax << ", want " << want;
        return o.str();
    }
    // Inputs are compared as well as outputs, so a kernel that changes its source where the
    // reference does not is caught. The self-tests look for these labels in the messages, so a
    // changed label must be changed there too.
    for (size_t k = 0; k < areas.size(); k++) {
        const std::string d = firstByteDifference(k == 0 ? "first array" : k == 1 ? "second area"
                                                  : k == 2               ? "third area"
                                                                         : "dc",
                                                  areas[k].g->data(), copies[k].data(), copies[k].size());
        if (!d.empty())
            return o.str() + d;
    }
    return "";
}

// Block shapes get sample inputs and the others get coefficient inputs. fillCoefs turns a block
// input into zeros and fillBlocks turns a coefficient input into random samples, so a wrong mix
// would weaken the check without failing.
std::vector<ZInput> inputsOf(const ZSlot& s)
{
    if (s.shape == ZShape::Sub || s.shape == ZShape::SubAc)
        return {ZInput::Random, ZInput::Equal, ZInput::MinMax, ZInput::MaxMin, ZInput::TopLeft};
    return {ZInput::Ramp, ZInput::Random, ZInput::Zero, ZInput::One, ZInput::Extreme};
}

// Every input at every placement (each coefficient position for the one
// coefficient input), cycling the stack remainders; one line per failure.
std::vector<std::string> checkZigzag(const std::string& name, const void* fn, const void* ref, const ZSlot& s,
                                     bool mmx, const std::string& mask)
{
    std::vector<std::string> fails;
    // The seed depends on the slot's size alone, so every member of a slot sees the same inputs
    // and a failure can be repeated.
    testsupport::Random rnd(0x51e0 + s.n);
    const yatztest::Place places[] = {yatztest::Place::Back, yatztest::Place::Front, yatztest::Place::Inside};
    int call = 0;
    for (ZInput in : inputsOf(s))
        for (yatztest::Place place : places) {
            // For scan_8x8 this makes 1 + 8 + 1 + 64 + 3 = 77 calls per placement, or 231 in all;
            // for a block shape it makes 12 per placement, or 36.
            const int positions = in == ZInput::One ? s.n : in == ZInput::Random ? 8 : in == ZInput::Extreme ? 3 : 1;
            for (int at = 0; at < positions; at++) {
                // The remainder goes 0, 4, 8, 12 and round again. The counter is not reset between
                // inputs or placements, so the single-call inputs do not all run at the same
                // remainder.
                const std::string f = runZCase(fn, ref, s, mmx, in, at, place, 4 * (call++ % 4), rnd);
                if (!f.empty())
                    fails.push_back(std::string(s.name) + " " + name + " mask " + mask + ": " + f);
                // Ends the check at the ninth failure, so a thoroughly broken kernel does not
                // flood the log.
                if (fails.size() > 8)
                    return fails;
            }
        }
    return fails;
}

TEST(SimdCheckerZigzag, EveryMemberOfEveryMaskAgreesWithThePortableKernel)
{
    // Keyed by address, so a member that many masks install is run once, under the label of the
    // first such mask. The slot and table checks are still made for every mask.
    std::set<const void*> done;
    std::set<std::string> reached;
    for (const Mask& mask : walkedMasks()) {
        yatz_zigzag_functions tables[2];
        yatz_zigzag_init(mask.bits, &tables[0], &tables[1]);
        for (int field = 0; field < 2; field++)
            for (const ZSlot& s : kZSlots) {
                // Null here means a portable kernel or an unregistered function; both are skipped,
                // along with members this processor cannot run in any form.
                const ZMember* m = zmemberAt(zentry(tables[field], s));
                if (!m || !processorRuns(*m))
                    continue;
                EXPECT_EQ(m->slot, &s) << s.name << " mask " << mask.label << " holds " << m->name;
                // The interleave is exempt because one function sits in both tables and is
                // registered with field false.
                if (s.shape != ZShape::Interleave) {
                    EXPECT_EQ(m->field, field == 1) << m->name << " in the wrong table under " << mask.label;
                }
                reached.insert(m->name);
                if (done.insert(m->fn).second) {
                    // The reference comes from the same table as the member, since frame and field
                    // scans order the coefficients differently.
                    const std::vector<std::string> f =
                        checkZigzag(m->name, runnable(*m), zentry(portableZigzag(field), s), s, m->mmx, mask.label);
                    EXPECT_TRUE(f.empty()) << joined(f);
                }
            }
    }
    bool anyRuns = false;
    for (const ZMember& m : zigzagMembers())
        if (processorRuns(m)) {
            anyRuns = true;
            // A registered member that no mask installs would otherwise go untested unnoticed.
            // When the walk is not whole, a missing member proves nothing, so it is let through.
            EXPECT_TRUE(reached.count(m.name) || !wholeWalk()) << m.name << " is installed by no mask of the list";
        }
    // A processor reporting no set a member needs (an emulated Core Duo
    // reports MMX2 alone) reaches none.
    EXPECT_EQ(anyRuns, !reached.empty());
}

// The worked blocks, written out by hand: what every member of the slot
// (and its portable kernel) must give.
TEST(SimdCheckerZigzag, TheWorkedBlocksGiveTheirLevels)
{
    // Entry i is the position in the coefficient block that lands at level i: here level 1 comes
    // from position 4 and level 2 from position 1.
    const int frame4[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
    const int field4[16] = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Just the start of the 8x8 orders is written out, 10 entries for frame and 20 for field; the
    // comparison with the portable kernel covers the rest.
    const int frame8[10] = {0, 8, 1, 2, 9, 16, 24, 17, 10, 3};
    const int field8[20] = {0, 1, 2, 8, 9, 3, 4, 10, 16, 11, 5, 6, 7, 12, 17, 24, 18, 13, 14, 15};
    struct Run
    {
        const void* fn;
        std::string name;
        bool mmx;
    };
    for (int field = 0; field < 2; field++)
        for (const ZSlot& s : kZSlots) {
            // The portable kernel goes first and is held to the same hand-written values, so an
            // error shared by it and the members would still show here.
            std::vector<Run> runs = {{zentry(portableZigzag(field), s), "portable", false}};
            for (const ZMember& m : zigzagMembers())
                if (m.slot == &s && (m.field == (field == 1) || s.shape == ZShape::Interleave) &&
                    processorRuns(m))
                    runs.push_back({runnable(m), m.name, m.mmx});
            for (const Run& r : runs) {
                SCOPED_TRACE(r.name + (field ? " (field table)" : " (frame table)"));
                // These calls do not go through the trampoline, so the arrays carry the alignment
                // themselves.
                alignas(64) dctcoef a[64], b[64];
                alignas(16) pixel src[4 * YATZ_FENC_STRIDE], dst[4 * YATZ_FDEC_STRIDE];
                // Neither of the expected values 0 and 1, so a member that never stores the dc
                // fails in the first round.
                dctcoef dc = -7;
                uint8_t nnz[16];
                int result = -1;
                switch (s.shape) {
                case ZShape::Scan: {
                    // With each coefficient equal to its own position, the levels read back as the
                    // scan order itself.
                    for (int i = 0; i < 64; i++)
                        b[i] = (dctcoef)i;
                    ((yatz_zigzag_scan_fn*)r.fn)(a, b);
                    const int* want = s.n == 16 ? (field ? field4 : frame4) : (field ? field8 : frame8);
                    const int count = s.n == 16 ? 16 : field ? 20 : 10;
                    for (int i = 0; i < count; i++)
                        EXPECT_EQ(a[i], want[i]) << "scan index " << i;
                    break;
                }
                case ZShape::Sub:
                case ZShape::SubAc:
                    // The first round has the source one greater at the top left, the second has
                    // equal blocks. The dc must go from 1 to 0, so a value left from the first
                    // round is noticed.
                    for (int equal = 0; equal < 2; equal++) {
                        for (int i = 0; i < 4 * YATZ_FENC_STRIDE; i++)
                            src[i] = (pixel)(40 + i);
                        for (int y = 0; y < 4; y++)
                            for (int x = 0; x < 4; x++)
                                dst[y * YATZ_FDEC_STRIDE + x] = src[y * YATZ_FENC_STRIDE + x];
                        // The source is now 41 against a prediction of 40, so the one residual is
                        // 1.
                        if (!equal)
                            src[0]++;
                        // A level the kernel fails to write stays 9, which is never expected.
                        std::fill(a, a + 16, (dctcoef)9);
                        if (s.shape == ZShape::Sub)
                            result = ((yatz_zigzag_sub_fn*)r.fn)(a, src, dst);
                        else
                            result = ((yatz_zigzag_sub_ac_fn*)r.fn)(a, src, dst, &dc);
                        const bool ac = s.shape == ZShape::SubAc;
                        // Just Sub in the unequal round reports a non-zero block; SubAc sees no
                        // coefficient other than the dc and gives 0.
                        EXPECT_EQ(result, equal || ac ? 0 : 1) << (equal ? "equal" : "top-left one greater");
                        for (int i = 0; i < 16; i++)
                            EXPECT_EQ(a[i], i == 0 && !equal && !ac ? 1 : 0) << "level " << i;
                        if (ac) {
                            EXPECT_EQ(dc, equal ? 0 : 1);
                        }
                        // The kernel must also have copied the source into the prediction block;
                        // in the unequal round the top-left sample has to change from 40 to 41.
                        for (int y = 0; y < 4; y++)
                            for (int x = 0; x < 4; x++)
                                EXPECT_EQ(dst[y * YATZ_FDEC_STRIDE + x], src[y * YATZ_FENC_STRIDE + x]);
                    }
                    break;
                case ZShape::Interleave:
                    std::fill(b, b + 64, (dctcoef)0);
                    // Position 5 is 4 * 1 + 1, so it goes to block 1 at index 1, which is element
                    // 16 + 1 = 17 of the output. Flag 1 alone becomes 1.
                    b[5] = 3;
                    // The value 7 marks flags that must not be touched: 0, 1, 8 and 9 are
                    // rewritten and the other twelve have to stay 7.
                    std::fill(nnz, nnz + 16, (uint8_t)7);
                    ((yatz_zigzag_interleave_fn*)r.fn)((dctcoef(*)[16])a, b, nnz);
                    for (int i = 0; i < 64; i++)
                        EXPECT_EQ(a[i], i == 16 + 1 ? 3 : 0) << "dst " << i;
                    for (int i = 0; i < 16; i++)
                        EXPECT_EQ(nnz[i], i == 1 ? 1 : i == 0 || i == 8 || i == 9 ? 0 : 7) << "flag " << i;
                    break;
                }
                // MMX registers share storage with the x87 stack, so the state must be cleared
                // before later floating-point code uses it.
                if (r.mmx)
                    yatz_cpu_emms();
            }
        }
}

// Planted faults the check must catch: an interleave that writes a fifth
// flag, a scan that swaps two levels, a subtract-and-scan that leaves the
// reconstruction alone; in the slots' calling convention.
YATZ_REGARGS void plantedInterleaveExtraFlag(dctcoef dst[4][16], dctcoef src[64], uint8_t* nnz)
{
    // The output and the four real flags are right; the only wrong byte lies between the two flag
    // rows.
    yatz_zigzag_interleave_8x8_cavlc(dst, src, nnz);
    nnz[2] = 0;
}
YATZ_REGARGS void plantedScanSwap(dctcoef level[], dctcoef dct[])
{
    yatz_zigzag_scan_8x8_frame(level, dct);
    // Swaps the last two levels, beyond the part of the order that the worked block lists. The
    // ramp shows it because its values are all distinct; an all-zero block could not.
    std::swap(level[62], level[63]);
}
YATZ_REGARGS int plantedSubWithoutCopy(dctcoef level[], const pixel* src, pixel* dst)
{
    // Keeps the prediction rows so they can be put back after the real kernel has run. Levels and
    // result stay correct, which leaves the third area as the one thing to differ.
    pixel before[4][4];
    for (int y = 0; y < 4; y++)
        std::memcpy(before[y], dst + y * YATZ_FDEC_STRIDE, sizeof(before[y]));
    const int nz = yatz_zigzag_sub_4x4_frame(level, src, dst);
    for (int y = 0; y < 4; y++)
        std::memcpy(dst + y * YATZ_FDEC_STRIDE, before[y], sizeof(before[y]));
    return nz;
}

TEST(SimdCheckerZigzagSelfTest, PlantedFaultsFail)
{
    const struct
    {
        const char* name;
        const void* fn;
        const char* slot;
        // The label of the area that must be named in the first failure, so a planted fault caught
        // for some other reason does not count.
        const char* expect;
    } planted[] = {
        {"planted_interleave", (const void*)plantedInterleaveExtraFlag, "interleave_8x8_cavlc", "third area"},
        {"planted_scan_8x8", (const void*)plantedScanSwap, "scan_8x8", "first array"},
        {"planted_sub_4x4", (const void*)plantedSubWithoutCopy, "sub_4x4", "third area"},
    };
    for (const auto& p : planted) {
        const ZSlot& s = zslotNamed(p.slot);
        // The planted kernels wrap the portable frame ones, hence the frame table as reference and
        // no MMX. The text "none" is just the mask label in the messages.
        const std::vector<std::string> f = checkZigzag(p.name, p.fn, zentry(portableZigzag(false), s), s, false, "none");
        ASSERT_FALSE(f.empty()) << p.name;
        EXPECT_NE(f[0].find(p.expect), std::string::npos) << f[0];
    }
}

#if YATZ_BIT_DEPTH == 8
// Where the processor lacks XOP an XOP member is checked through its SIMDe
// build: one swapping two scan entries fails, the unit's own SIMDe build
// passes.
TEST(SimdCheckerZigzagSelfTest, AnXopMemberIsCheckedThroughItsSimdeBuild)
{
    // On such a processor the member itself would be chosen, and the planted SIMDe build would
    // never be called.
    if (processorRunsSets(setsOf("xop")))
        GTEST_SKIP() << "this processor runs the XOP members themselves";
    const ZSlot& s = zslotNamed("scan_8x8");
    ZMember m = {"yatz_zigzag_scan_8x8_frame_xop", (const void*)yatz_zigzag_scan_8x8_frame_xop, &s, false,
                 setsOf("xop"), false, (const void*)plantedScanSwap};
    const std::vector<std::string> f = checkZigzag(m.name, runnable(m), zentry(portableZigzag(false), s), s, false, "XOP");
    ASSERT_FALSE(f.empty());
    EXPECT_NE(f[0].find("first array"), std::string::npos) << f[0];
    // Changes just the build behind the same member, so the two outcomes together show that the
    // SIMDe pointer is what gets run.
    m.simde = simdeBuild(m.name);
    ASSERT_NE(m.simde, nullptr);
    EXPECT_TRUE(checkZigzag(m.name, runnable(m), zentry(portableZigzag(false), s), s, false, "XOP").empty());
}
#endif

// --- Snapshot: slot -> member per mask against the transcribed list. ---

std::string zigzagEntryName(const void* fn)
{
    // Maps addresses back to names for both SIMD and portable kernels, since a mask may leave a
    // slot portable. An unlisted address gives "?", which then fails the comparison with the
    // listed name.
    static const std::map<const void*, std::string> names = [] {
        std::map<const void*, std::string> n;
#define Z_NAME(slot, order, sfx) \
    n[(const void*)yatz_zigzag_##slot##_##order##_##sfx] = "yatz_zigzag_" #slot "_" #order "_" #sfx;
#define Z_INTERLEAVE_NAME(sfx) \
    n[(const void*)yatz_zigzag_interleave_8x8_cavlc_##sfx] = "yatz_zigzag_interleave_8x8_cavlc_" #sfx;
        YATZ_X86_ZIGZAG(Z_NAME)
        YATZ_X86_INTERLEAVE(Z_INTERLEAVE_NAME)
#undef Z_NAME
#undef Z_INTERLEAVE_NAME
#define P_NAME(f) n[(const void*)f] = #f;
        P_NAME(yatz_zigzag_scan_8x8_frame) P_NAME(yatz_zigzag_scan_4x4_frame) P_NAME(yatz_zigzag_scan_8x8_field)
        P_NAME(yatz_zigzag_scan_4x4_field) P_NAME(yatz_zigzag_sub_8x8_frame) P_NAME(yatz_zigzag_sub_4x4_frame)
        P_NAME(yatz_zigzag_sub_8x8_field) P_NAME(yatz_zigzag_sub_4x4_field) P_NAME(yatz_zigzag_sub_4x4ac_frame)
        P_NAME(yatz_zigzag_sub_4x4ac_field) P_NAME(yatz_zigzag_interleave_8x8_cavlc)
#undef P_NAME
        return n;
    }();
    const auto it = names.find(fn);
    return it == names.end() ? "?" : it->second;
}

TEST(SimdSnapshotZigzag, TheSetUpInstallsTheListedMemberPerMaskAndSlot)
{
    int lines = 0;
    for (const SnapshotLine& l : snapshotLines("zigzag_")) {
        const std::string &mask = l.mask, &slot = l.slot, &want = l.want, &line = l.text;
        // Slot names in the list have the form table.slot, for example frame.scan_4x4.
        const size_t dot = slot.find('.');
        ASSERT_NE(dot, std::string::npos) << line;
        const std::string table = slot.substr(0, dot);
        ASSERT_TRUE(table == "frame" || table == "field") << line;
        size_t offset = 0;
        if (slot.substr(dot + 1) == "sub_8x8")
            offset = offsetof(yatz_zigzag_functions, sub_8x8);
        else
            offset = zslotNamed(slot.substr(dot + 1)).offset;
        yatz_zigzag_functions t[2];
        // Sets the tables for masks this processor may not support. That is fine because the
        // pointers are only named and no kernel is called.
        yatz_zigzag_init(l.bits, &t[0], &t[1]);
        // The comparison serves as the index: false picks the frame table at 0, true the field
        // table at 1.
        const void* fn = *(const void* const*)((const char*)&t[table == "field"] + offset);
        EXPECT_EQ(zigzagEntryName(fn), want) << mask << " " << slot;
        lines++;
    }
    // Keeps the test from passing on an empty or cut-off list, where the loop would compare little
    // or nothing.
    EXPECT_GT(lines, 150);
}

// The snapshot is complete: both tables' slots, sub_8x8 included, have a
// line for every mask of the list but this processor's own.
TEST(SimdSnapshotZigzag, EverySlotHasALineForEveryMask)
{
    // Two tables of six slots make twelve names, and the same twelve are asked for under every
    // mask.
    std::vector<std::string> slots;
    for (const char* table : {"frame.", "field."}) {
        slots.push_back(std::string(table) + "sub_8x8");
        for (const ZSlot& s : kZSlots)
            slots.push_back(table + std::string(s.name));
    }
    EXPECT_GT(requireSnapshotLines("zigzag_", [&](const Mask&) { return slots; }), 300);
}

} // namespace

// Prints the time per call of each member this processor runs natively, next to the portable
// kernel of the same slot and table.
void benchZigzag()
{
    const uint32_t here = yatz_cpu_detect();
    yatz_zigzag_functions tables[2];
    yatz_zigzag_init(here, &tables[0], &tables[1]);
    alignas(64) dctcoef a[64], b[64];
    alignas(16) pixel src[4 * YATZ_FENC_STRIDE], dst[4 * YATZ_FDEC_STRIDE];
    uint8_t nnz[16];
    std::memset(dst, 0, sizeof(dst));
    testsupport::Random rnd(7);
    for (dctcoef& c : b)
        c = (dctcoef)rnd.range(0, 63);
    for (pixel& p : src)
        p = (pixel)rnd.range(0, 255);
    // Times five batches of 20000 calls and returns the median in nanoseconds per call. The figure
    // includes the loop and the switch, equally for member and reference.
    auto time = [&](const void* fn, const ZSlot& s) {
        const int reps = 20000;
        std::vector<double> runs;
        for (int k = 0; k < 5; k++) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < reps; i++) {
                switch (s.shape) {
                case ZShape::Scan: ((yatz_zigzag_scan_fn*)fn)(a, b); break;
                case ZShape::Sub: ((yatz_zigzag_sub_fn*)fn)(a, src, dst); break;
                case ZShape::SubAc: ((yatz_zigzag_sub_ac_fn*)fn)(a, src, dst, b); break;
                case ZShape::Interleave: ((yatz_zigzag_interleave_fn*)fn)((dctcoef(*)[16])a, b, nnz); break;
                }
                // An empty statement that claims to touch memory, so the compiler must treat the
                // arrays as used and changed between calls.
                asm volatile("" ::: "memory");
            }
            yatz_cpu_emms(); // the MMX members leave the MMX state in use
            runs.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                           reps);
        }
        std::sort(runs.begin(), runs.end());
        // The middle of the five sorted figures, so one batch disturbed by other work does not set
        // the result.
        return runs[2];
    };
    for (const ZMember& m : zigzagMembers()) {
        // Asks for the processor's own sets and not processorRuns, because the time of a SIMDe
        // build would say nothing about the member.
        if (!processorRunsSets(m.needs))
            continue;
        const double t = time(m.fn, *m.slot), ref = time(zentry(portableZigzag(m.field), *m.slot), *m.slot);
        // The last column is portable time over member time, so 2.00x means the member takes half
        // as long.
        printf("%-44s %8.2f ns  portable %8.2f ns  %5.2fx\n", m.name.c_str(), t, ref, ref / t);
    }
}

// Hands over every registered member, including those this processor cannot run, with its needs
// and SIMDe build so that the coverage count can tell them apart.
void addZigzagCoverage(Coverage& c)
{
    for (const ZMember& m : zigzagMembers())
        c.add(m.name, m.needs, m.simde);
}

} // namespace yatzcheck
