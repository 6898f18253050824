/*
 * Runs SIMD kernels and their portable counterparts on the same inputs and reports differences as
 * text, or times both when benchmarking is asked for. Function tables are built per capability
 * level, and a kernel is examined at the level where its slot differs from the table of the level
 * before. Checks place sources against guard pages and outputs in marker-filled buffers, so a read
 * or write outside the block shows up as well as a wrong value. Before a kernel runs, a shared
 * text buffer is set to describe the case, and the signal handler prints that buffer if the kernel
 * faults. The program must store its own path before symbol names are first looked up, and a
 * level's table must be installed process-wide while its kernels run.
 */
#include "tests/zorv/simd_checker.h"

#include "tests/zorv/primitives_support.h"
#include "tests/zorv/support/checkedcall.h"
#include "tests/support/random.h"
#include "tests/zorv/support/slotname.h"
#include "tests/support/benchtime.h"
#include "zorv/common/constants.h"
#include "zorv/common/ipfilter.h"
#include "zorv/common/cpu.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/common/x86/ipfilter-chroma.h"
#include "zorv/common/x86/ipfilter.h"
#include "zorv/common/x86/pixel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <functional>
#include <tuple>
#include <type_traits>
#include <unistd.h>

namespace simdcheck {

using testsupport::checkedCall;
using testsupport::checkedFloatCall;
using testsupport::GuardedBlock;
using testsupport::Random;
using namespace zorv;

// ---- Levels and tables --------------------------------------------------------

const char* programPath = "";

// The list is built on the first call and then shared. Its order matters: callers compare a
// level's table with that of the entry before it, so moving a name changes which kernels count as
// new at that level. Entry 0 has mask 0 and serves as the baseline.
const std::vector<Level>& levels()
{
    static const std::vector<Level> all = [] {
        std::vector<Level> v = { { "none", 0 } };
        // The outer loop fixes the order by name, whatever order cpu_names uses. A name with
        // several rows in cpu_names gives several levels, and a name without a row gives none. The
        // scan of cpu_names ends at its first entry whose flags are 0.
        for (const char* name : { "SSE2", "SSE3", "SSSE3", "SSE4.1", "AVX", "XOP" })
            for (int i = 0; cpu_names[i].flags; i++)
                if (!strcmp(cpu_names[i].name, name))
                    v.push_back({ name, cpu_names[i].flags });
        return v;
    }();
    return all;
}

// The match is exact and case-sensitive, and the first entry wins if a name occurs more than once.
// The pointer refers into the static list of levels(), so it stays valid for the rest of the
// program; an unknown name gives nullptr, which the caller has to test.
const Level* levelNamed(const std::string& name)
{
    for (const Level& l : levels())
        if (l.name == name)
            return &l;
    return nullptr;
}

bool processorHas(const Level& level)
{
    // Bits of the mask outside ZORV_CPU_INSTRUCTION_SETS are dropped before the comparison, so a
    // flag that is not an instruction set cannot rule a level out. The comparison with need
    // demands all remaining bits: need 6 against processor bits 2 gives 2, not 6, and fails. For
    // the level "none" need is 0 and the test holds on every processor.
    const uint32_t need = level.mask & ZORV_CPU_INSTRUCTION_SETS;
    return (cpu_instruction_sets() & need) == need;
}

// Builds the table for a mask without asking whether this processor can execute it. The result may
// therefore hold functions that would raise an illegal instruction here; checkedTable and runBench
// test processorHas for that reason.
EncoderPrimitives tableFor(uint32_t mask)
{
    EncoderPrimitives p;
    // Slots that setupPrimitives leaves alone become null instead of stack garbage. The
    // level-by-level comparison needs this: two tables must agree in a slot that neither of them
    // fills.
    memset(&p, 0, sizeof(p));
    setupPrimitives(p, mask);
    return p;
}

const testsupport::SymbolNames& symbolNames()
{
    // Constructed on the first call from the programPath of that moment, and kept from then on.
    // Setting programPath later has no effect, which is why main assigns it before it does
    // anything else.
    static const testsupport::SymbolNames names(programPath);
    return names;
}

// Tells whether the level can be exercised at all, natively or through SIMDe. The second way
// exists for masks with the XOP bit: the processor must then have everything else the mask asks
// for, because the SIMDe builds replace XOP alone.
bool processorRuns(const Level& level)
{
    if (processorHas(level))
        return true;
    // The cast makes the complement an unsigned 32-bit value, so clearing the XOP bit leaves the
    // other bits of the mask as they were. The temporary Level has an empty name because
    // processorHas looks at the mask only.
    return (level.mask & ZORV_CPU_XOP) && processorHas(Level{ "", level.mask & ~(uint32_t)ZORV_CPU_XOP });
}

// Goes from address to qualified symbol name to the function registered under that name. The link
// between a member and its SIMDe build is thus the name alone, and renaming one of them breaks it.
// Callers take null to mean that there is no such build.
const void* simdeBuildOf(const void* member)
{
    return simdemembers::function(symbolNames().qualified(member));
}

// The inverse of simdeBuildOf: a SIMDe build is mapped back to the member it was made from. Any
// other address, or a build whose name has no address in the symbol table, comes back unchanged,
// so callers can pass either kind of function without asking first.
const void* memberOfBuild(const void* fn)
{
    const simdemembers::Entry* e = simdemembers::entryAt(fn);
    const void* member = e ? symbolNames().address(e->name) : nullptr;
    return member ? member : fn;
}

// Produces a table that this processor can execute from one that it cannot. Slots inherited from
// the previous level stay as they are; a slot that is new at this level gets the SIMDe build of
// its member, and a missing build is recorded in failures.
EncoderPrimitives simdeTable(const EncoderPrimitives& level, const EncoderPrimitives& previous,
                             const std::string& levelName, std::vector<std::string>& failures)
{
    EncoderPrimitives built = level;
    forEachSlot(
        [&](const SlotId& id, auto, auto& member, auto before) {
            // An unchanged slot was already handled at an earlier level, so no SIMDe build is
            // looked for and none is demanded.
            if (member == before)
                return;
            const void* found = simdeBuildOf((const void*)member);
            if (!found)
                failures.push_back(testsupport::slotName(id) + " at " + levelName + ": " +
                                   symbolNames().qualified((const void*)member) + " has no SIMDe build");
            // The lambda receives this slot by reference, so the assignment edits the table being
            // built. Without a SIMDe build the slot falls back to the previous level's function;
            // checkLevel then sees no change there and does not call a function the processor
            // would reject.
            member = found ? (decltype(before))found : before;
        },
        built, previous);
    return built;
}

// Gives the table to run for a level: the native one where the processor has the whole level, else
// the one with SIMDe builds put in. Only the second path uses previous and can add to failures. It
// does not test whether the SIMDe builds themselves can run; processorRuns answers that.
EncoderPrimitives checkedTable(const Level& level, const EncoderPrimitives& previous,
                               std::vector<std::string>& failures)
{
    const EncoderPrimitives table = tableFor(level.mask);
    return processorHas(level) ? table : simdeTable(table, previous, level.name, failures);
}

// Counts, per level, the distinct functions that are new at it, sorted by how a processor with the
// given sets could run them. Nothing is executed, so cpuSets may describe a processor other than
// the present one.
std::vector<SetCoverage> coverage(uint32_t cpuSets)
{
    // The same test as processorHas, but against the cpuSets argument rather than the running
    // processor.
    const auto has = [&](uint32_t mask) {
        const uint32_t need = mask & ZORV_CPU_INSTRUCTION_SETS;
        return (cpuSets & need) == need;
    };
    std::vector<SetCoverage> sets;
    std::set<const void*> seen; // a member installed in several slots counts once
    // The baseline is the table for mask 0, so functions already installed without any instruction
    // set are not counted for the first real level.
    EncoderPrimitives previous = tableFor(0);
    for (const Level& level : levels())
    {
        if (!level.mask)
            continue;
        const EncoderPrimitives table = tableFor(level.mask);
        SetCoverage c;
        c.set = level.name;
        // The two flags hold for the whole level and exclude each other. With SSE2 to AVX present
        // and XOP absent, the XOP level has native false and simde true; an AVX level the
        // processor lacks has both false, so its members go to nowhere.
        const bool native = has(level.mask);
        const bool simde = !native && (level.mask & ZORV_CPU_XOP) && has(level.mask & ~(uint32_t)ZORV_CPU_XOP);
        forEachSlot(
            [&](const SlotId& id, auto, auto member, auto before) {
                // The order of the two tests matters: an inherited function returns before it is
                // put into the set. After that, insert reports false for an address met earlier,
                // at this or a lower level, so one function in three slots adds 1 to a single
                // counter and not 3.
                if (member == before || !seen.insert((const void*)member).second)
                    return;
                if (native)
                    c.native++;
                else if (simde && simdeBuildOf((const void*)member))
                    c.simde++;
                else
                {
                    c.nowhere++;
                    c.unrun.push_back(testsupport::slotName(id) + " " + symbolNames().qualified((const void*)member));
                }
            },
            table, previous);
        sets.push_back(c);
        // Each level is compared with its direct predecessor in levels(). Leaving previous at the
        // baseline would offer inherited functions again at every level and leave it to the set to
        // drop them.
        previous = table;
    }
    // Kernels from namedKernels() are not slots of the table, so the loop above cannot meet them.
    // They form one extra row, decided as a whole by the AVX2 bit: either all of them count as
    // native or all as nowhere.
    SetCoverage named;
    named.set = "AVX2 (run by name)";
    for (const NamedKernel& k : namedKernels())
    {
        if (cpuSets & ZORV_CPU_AVX2)
            named.native++;
        else
        {
            named.nowhere++;
            named.unrun.push_back(k.name);
        }
    }
    sets.push_back(named);
    return sets;
}

std::vector<SetCoverage> coverage()
{
    // Asks the question for the processor the program is running on.
    return coverage(cpu_instruction_sets());
}

// One line per set with the three counters. The names kept in unrun are not printed here; a caller
// that wants them reads the SetCoverage entries.
std::string coverageSummary(const std::vector<SetCoverage>& sets)
{
    std::string s;
    for (const SetCoverage& c : sets)
        s += c.set + ": " + std::to_string(c.native) + " native, " + std::to_string(c.simde) + " through SIMDe, " +
             std::to_string(c.nowhere) + " not run\n";
    return s;
}

const EncoderPrimitives& portableReference()
{
    // Built once and returned by reference, so all checks share a single table of expected
    // behaviour. It comes from the C and alias setup functions and takes no capability mask, so it
    // is the same whatever level is being checked.
    static const EncoderPrimitives table = [] {
        EncoderPrimitives p;
        // Slots that neither setup function fills are null rather than indeterminate.
        memset(&p, 0, sizeof(p));
        setupCPrimitives(p);
        setupAliasPrimitives(p);
        return p;
    }();
    return table;
}

// ---- Fault context --------------------------------------------------------------

namespace {

// What is being run, for the message of a fault inside a kernel.
char g_context[512];

void setContext(const std::string& what)
{
    // Copies at most 511 characters and a terminator; a longer description is cut, not overrun.
    // The text sits in a fixed array because the signal handler can read that without allocating.
    // Callers set it before entering a kernel, else a fault would be blamed on the case before.
    snprintf(g_context, sizeof(g_context), "%s", what.c_str());
}

} // namespace

// Ends every entry with a newline, the last one too. An empty list gives an empty string, so the
// result can be compared with "" to test for success.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// The entry point for checks in other translation units: setContext and the buffer have internal
// linkage and cannot be named from there.
void setCheckerContext(const std::string& what)
{
    setContext(what);
}

namespace {

// The process table as a level's table while its members run (the composed
// luma filter calls through it).
struct ProcessTable
{
    // A full copy of the process-wide table as it was on entry, kept so that the destructor can
    // put it back whichever way the scope is left.
    EncoderPrimitives saved;
    // The member initialiser runs before the constructor body, so saved takes the old table before
    // the assignment overwrites it. Doing both in the other order would save the new table and
    // lose the old one.
    explicit ProcessTable(const EncoderPrimitives& p) : saved(primitives) { primitives = p; }
    ~ProcessTable() { primitives = saved; }
};

// Stack positions modulo 16 at which kernels are entered. Checkers step through them with a call
// counter modulo 3, so successive inputs meet different ones. A kernel that keeps aligned data on
// the stack has to align it itself to pass.
const int kMisalign[] = { 4, 8, 12 };

// The last figure is portable time over SIMD time: 300 ns against 100 ns prints 3.00x, and a value
// below 1 means the SIMD member is slower. Text beyond 255 characters is cut by snprintf.
std::string benchLine(const std::string& what, double portableNs, double memberNs)
{
    char text[256];
    snprintf(text, sizeof(text), "%-36s portable %9.1f ns  simd %9.1f ns  speed-up %5.2fx", what.c_str(), portableNs,
             memberNs, portableNs / memberNs);
    return text;
}

// ---- SA8D model -------------------------------------------------------------------

int hadamardSign(int k, int n)
{
    // Entry (k, n) of a Hadamard matrix in natural order: the sign is negative when k and n share
    // an odd number of set bits. For k = 3, n = 1 the common bits are 1, one bit, giving -1; for k
    // = 3, n = 3 there are two, giving +1.
    return __builtin_popcount(k & n) & 1 ? -1 : 1;
}

} // namespace

// Computes the 8x8 Hadamard transform of a - b and adds the absolute coefficients in eight groups
// of eight. The grouping decides which coefficients share a group, and that decides where
// sa8dTileModel clamps; the total over the groups is the same for both groupings.
void sa8dGroupHalfSums(const pixel* a, int sa, const pixel* b, int sb, Grouping grouping, int (&groups)[8])
{
    int d[8][8], t[8][8];
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            d[r][c] = a[r * sa + c] - b[r * sb + c];
    for (int u = 0; u < 8; u++)
        for (int c = 0; c < 8; c++)
        {
            // First pass, along the columns: t[u][c] is the transform over the rows r for vertical
            // frequency u. The second pass below runs along c, so u remains the vertical and v the
            // horizontal index.
            t[u][c] = 0;
            for (int r = 0; r < 8; r++)
                t[u][c] += hadamardSign(u, r) * d[r][c];
        }
    int sums[8] = { 0 };
    for (int u = 0; u < 8; u++)
        for (int v = 0; v < 8; v++)
        {
            int coef = 0;
            for (int c = 0; c < 8; c++)
                coef += hadamardSign(v, c) * t[u][c];
            // Rows puts the eight coefficients of one u together. Split builds the index from bit
            // 2 of u, bit 0 of v and bit 2 of v: u = 5, v = 6 gives 1, 0 and 4, so group 5. Three
            // fixed bits of six leave eight coefficients per group here too.
            const int g = grouping == Grouping::Rows ? u : ((u >> 2) & 1) | ((v & 1) << 1) | (((v >> 2) & 1) << 2);
            sums[g] += abs(coef);
        }
    // Each coefficient is the same 64 differences added with different signs, and flipping a sign
    // changes the sum by an even amount. All 64 coefficients are therefore even or all are odd,
    // eight of them add up to an even number, and the halving loses nothing.
    for (int g = 0; g < 8; g++)
        groups[g] = sums[g] / 2; // every group holds eight coefficients of one parity
}

// The value expected from a member that collects a 16x16 tile in eight unsigned 16-bit lanes.
// Tiles are handled independently and added without a further limit. Both w and h must be
// multiples of 16, because the loops read whole tiles.
int sa8dTileModel(const pixel* a, int sa, const pixel* b, int sb, int w, int h, Grouping grouping)
{
    int total = 0;
    for (int y = 0; y < h; y += 16)
        for (int x = 0; x < w; x += 16)
        {
            int lanes[8] = { 0 };
            for (int q = 0; q < 4; q++)
            {
                // Bit 0 of q selects the right half and bit 1 the lower half, so q = 3 is the
                // quadrant at (8, 8).
                const int ox = x + (q & 1) * 8, oy = y + (q >> 1) * 8;
                int g[8];
                sa8dGroupHalfSums(a + oy * sa + ox, sa, b + oy * sb + ox, sb, grouping, g);
                // Group i of all four quadrants goes into the same lane before any limit is
                // applied. Clamping per quadrant instead would give larger totals than these
                // members return.
                for (int i = 0; i < 8; i++)
                    lanes[i] += g[i];
            }
            int s = 0;
            // A lane saturates at 65535 and does not wrap. With a constant difference of 255 only
            // the DC coefficient, 64 * 255 = 16320, is left: 8160 per quadrant after halving,
            // 32640 in lane 0, no clamp, and the tile adds (32640 + 1) >> 1 = 16320.
            for (int l : lanes)
                s += std::min(65535, l);
            total += (s + 1) >> 1;
        }
    return total;
}

namespace {

// Members specified to return less than the portable value when a lane group
// of a 16x16 tile passes 65535: one line each, with the grouping they use.
struct MemberModel
{
    // The native function. SIMDe builds are not entered here, since memberModel translates their
    // address first.
    pixelcmp_fn* member;
    Grouping grouping;
};

// A member listed here is compared with sa8dTileModel; any other pixelcmp member must equal the
// portable value exactly. The 16x16 members from ssse3 upwards use Split and the remaining entries
// Rows. A wrong grouping shows only on inputs that fill a lane, such as the stripe and row-sign
// patterns.
const MemberModel kMemberModels[] = {
    { zorv_pixel_sa8d_16x16_sse2, Grouping::Rows },  { zorv_pixel_sa8d_32x32_sse2, Grouping::Rows },
    { zorv_pixel_sa8d_64x64_sse2, Grouping::Rows },  { zorv_pixel_sa8d_16x32_sse2, Grouping::Rows },
    { zorv_pixel_sa8d_32x64_sse2, Grouping::Rows },  { zorv_pixel_sa8d_16x16_ssse3, Grouping::Split },
    { zorv_pixel_sa8d_32x32_ssse3, Grouping::Rows }, { zorv_pixel_sa8d_64x64_ssse3, Grouping::Rows },
    { zorv_pixel_sa8d_16x32_ssse3, Grouping::Rows }, { zorv_pixel_sa8d_32x64_ssse3, Grouping::Rows },
    { zorv_pixel_sa8d_16x16_sse4, Grouping::Split }, { zorv_pixel_sa8d_32x32_sse4, Grouping::Rows },
    { zorv_pixel_sa8d_64x64_sse4, Grouping::Rows },  { zorv_pixel_sa8d_16x32_sse4, Grouping::Rows },
    { zorv_pixel_sa8d_32x64_sse4, Grouping::Rows },
    { zorv_pixel_sa8d_16x16_avx, Grouping::Split },  { zorv_pixel_sa8d_32x32_avx, Grouping::Rows },
    { zorv_pixel_sa8d_64x64_avx, Grouping::Rows },   { zorv_pixel_sa8d_16x32_avx, Grouping::Rows },
    { zorv_pixel_sa8d_32x64_avx, Grouping::Rows },
    { zorv_pixel_sa8d_16x16_xop, Grouping::Split }, { zorv_pixel_sa8d_32x32_xop, Grouping::Rows },
    { zorv_pixel_sa8d_64x64_xop, Grouping::Rows },   { zorv_pixel_sa8d_16x32_xop, Grouping::Rows },
    { zorv_pixel_sa8d_32x64_xop, Grouping::Rows },
};

// A SIMDe build has its member's model.
const MemberModel* memberModel(pixelcmp_fn* member)
{
    // The address is mapped back to the native member first, so a SIMDe build finds the entry of
    // the function it stands in for. A null result is the usual case and means that the portable
    // value is expected.
    const void* of = memberOfBuild((const void*)member);
    for (const MemberModel& m : kMemberModels)
        if ((const void*)m.member == of)
            return &m;
    return nullptr;
}

// Members specified to leave the MMX state set.
const void* const kMmxStateMembers[] = {
#define ZORV_MEMBER(W, H)                                                                                        \
    (const void*)zorv_pixel_sad_##W##x##H##_mmx2, (const void*)zorv_pixel_sad_x3_##W##x##H##_mmx2, \
        (const void*)zorv_pixel_sad_x4_##W##x##H##_mmx2,
    ZORV_FOR_EACH_SAD_MMX2_SHAPE(ZORV_MEMBER)
#undef ZORV_MEMBER
};

// Members that read bytes right of the filter support of each row (or,
// for the conversion, of the block) that never reach a result: the
// byte-shuffle forms' 16-byte loads. How many bytes past, by member.
struct ReadPast
{
    // The member's own address; readPast compares it directly.
    const void* member;
    // Counted beyond the filter support, or beyond the block for the conversions. Checkers make
    // this many extra columns readable, and a read one byte further still hits the guard page when
    // the block lies flush with its end.
    int bytes;
};

// Example for the 8-tap entries: a 16-byte load that begins 3 columns before output x ends at
// column x + 12. At width 16 the last load has x = 8 and ends at column 20, while the support ends
// at 19, so 1 byte is extra. At width 12 it also ends at 20, but the support ends at 15, so 5 are.
const ReadPast kReadPast[] = {
#define ZORV_MEMBER(W, H)                                                                 \
    { (const void*)zorv_interp_8tap_horiz_pp_##W##x##H##_sse4, (W) % 8 ? 5 : 1 },         \
        { (const void*)zorv_interp_8tap_horiz_ps_##W##x##H##_sse4, (W) % 8 ? 5 : 1 },
    ZORV_FOR_EACH_SHAPE(ZORV_MEMBER)
#undef ZORV_MEMBER
    // The chroma forms: 16-byte loads per 8 outputs, 8-byte ones for a last
    // 2 or 4.
#define ZORV_MEMBER(W, H)                                                                 \
    { (const void*)zorv_interp_4tap_horiz_pp_##W##x##H##_sse4, ZORV_CHROMA_READ_PAST(W) }, \
        { (const void*)zorv_interp_4tap_horiz_ps_##W##x##H##_sse4, ZORV_CHROMA_READ_PAST(W) },
#define ZORV_CHROMA_READ_PAST(W) ((W) % 8 == 0 ? 5 : (W) == 2 ? 3 : (W) == 6 ? 7 : 1)
    ZORV_FOR_EACH_P2S_SIZE(ZORV_MEMBER)
#undef ZORV_CHROMA_READ_PAST
#undef ZORV_MEMBER
    { (const void*)zorv_interp_8tap_hv_pp_8x8_ssse3, 1 },
    { (const void*)zorv_filterPixelToShort_12x16_ssse3, 4 },
    { (const void*)zorv_filterPixelToShort_12x32_ssse3, 4 },
    { (const void*)zorv_filterPixelToShort_24x32_ssse3, 8 },
    { (const void*)zorv_filterPixelToShort_24x64_ssse3, 8 },
    { (const void*)zorv_filterPixelToShort_2x4_sse4, 2 },
    { (const void*)zorv_filterPixelToShort_2x8_sse4, 2 },
    { (const void*)zorv_filterPixelToShort_2x16_sse4, 2 },
    { (const void*)zorv_filterPixelToShort_6x8_sse4, 2 },
    { (const void*)zorv_filterPixelToShort_6x16_sse4, 2 },
};

// Looks the member up by exact address. An unlisted member gets 0, which is the strict case: its
// source ends right at the guard page.
int readPast(const void* member)
{
    for (const ReadPast& r : kReadPast)
        if (r.member == member)
            return r.bytes;
    return 0;
}

// A 2-D member of a partition slot that is not one of the named kernels is
// the composed filter: it reads what the horizontal slot of its shape in the
// process table reads.
int readPastHv(const SlotId& id, const void* member)
{
    // The two named 8x8 kernels read the source themselves, so their own entry applies, which is 0
    // for the sse3 one because it is not in the list.
    if (member == (const void*)zorv_interp_8tap_hv_pp_8x8_sse3 || member == (const void*)zorv_interp_8tap_hv_pp_8x8_ssse3)
        return readPast(member);
    // Reads the process-wide table, so the answer is right only while the level under test is
    // installed. checkLevel does that through ProcessTable before it visits any slot.
    return readPast((const void*)primitives.partition[id.size].interp_horiz_ps);
}

// Membership by address. The answer decides whether a checker accepts a non-empty MMX state after
// the call; for a member outside the list the same state is reported as a failure.
bool leavesMmxState(const void* member)
{
    for (const void* m : kMmxStateMembers)
        if (m == member)
            return true;
    return false;
}

// Takes out of a call's findings the MMX state a member is specified to
// leave set, then empties it as its caller does.
void acceptMmxState(testsupport::CallResult& got, std::vector<std::string>& failures, const std::string& where);

} // namespace

// Derives from the slot name, the function and the width what a member may demand of its caller.
// Slots other than "sad" keep the defaults of PixelcmpContract apart from the MMX flag, which goes
// by address and not by name.
PixelcmpContract pixelcmpContract(const std::string& member, pixelcmp_fn* kernel, int w)
{
    PixelcmpContract c;
    if (member == "sad")
    {
        c.firstAligned = w >= 16;
        // A 12-wide sad may touch the four bytes that complete a 16-byte load. The checker makes
        // them readable and fills them with random values, so a member that lets them into its sum
        // is caught.
        c.readRight = w == 12 ? 4 : 0;
        c.oddSecondStrides = true;
    }
    c.leavesMmxState = leavesMmxState((const void*)kernel);
    return c;
}

namespace {

// ---- Inputs -----------------------------------------------------------------------

// Strides of the two blocks of a case: equal to the width, odd, unequal,
// negative (rows going downward in memory). A first block that must be
// aligned keeps strides that are multiples of 16; a slot that allows it also
// gets second strides below the width and 0 (rows overlapping).
struct Strides
{
    // Goes into the failure message, so that the layout can be told from the report.
    const char* name;
    // Distances between rows counted in elements, not bytes. Checkers with a single source use a
    // and ignore b.
    int a, b;
};

// Gives the stride pairs for one width. Callers whose kernels read beyond the block pass the full
// extent of a row as w, so that the strides derived from it keep the rows apart.
std::vector<Strides> strideCases(int w, const PixelcmpContract& contract = PixelcmpContract())
{
    // The plain case has four layouts. For w = 16 they are (16, 16), (17, 19), (19, 37) and (-25,
    // -33): touching rows, odd strides, different strides, and rows running downwards in memory.
    if (!contract.firstAligned && !contract.oddSecondStrides)
        return { { "stride = width", w, w },
                 { "odd strides", w | 1, (w + 2) | 1 },
                 { "unequal strides", w + 3, 2 * w + 5 },
                 { "negative strides", -(w + 9), -(2 * w + 1) } };
    // Rounds the first stride up to a multiple of 16 when the first block must be aligned, and
    // moves it in steps of 16 after that. For w = 24 that gives a = 32 and the pairs (32, 24),
    // (48, 27), (64, 53), (-48, -49), (32, 13) and (32, 0). Without the demand, as at w = 12, a
    // stays 12 and the step is 1.
    const int a = contract.firstAligned ? (w + 15) & ~15 : w;
    const int step = contract.firstAligned ? 16 : 1;
    return { { "first stride = width", a, w },
             { "odd second stride", a + step, (w + 2) | 1 },
             { "unequal strides", a + 2 * step, 2 * w + 5 },
             { "negative strides", -(a + step), -(2 * w + 1) },
             { "second stride below the width", a, (w / 2) | 1 },
             { "second stride 0", a, 0 } };
}

// Sign patterns of the difference over a block: +1 where a is 255 and b 0,
// -1 the other way round.
typedef int (*SignPattern)(int r, int c);
// The differences are themselves the Hadamard matrix times 255, so all 64 coefficients have the
// magnitude 8 * 255 = 2040. Every group then has the half-sum 8160 under either grouping, which
// spreads the load evenly over the lanes and reaches no clamp.
int hadamardPattern(int r, int c) { return hadamardSign(r & 7, c & 7); }
// Drives the Rows grouping into its clamp. All rows are equal, so only u = 0 has coefficients;
// their magnitudes are 2040 times 2, 2, 2, 2, 2, 2, 2 and 6, with half-sum 20400. Four quadrants
// bring lane 0 to 81600, which is cut to 65535. Split spreads the same coefficients over four
// lanes, the fullest holding 32640.
int stripePattern(int, int c)
{
    static const int s[8] = { -1, 1, 1, -1, 1, -1, 1, 1 };
    return s[c & 7];
}
// The counterpart for the Split grouping. Coefficients appear only for u below 4 and v equal to 0
// or 2, all of which Split sends to group 0: half-sum 20400 per quadrant, 81600 over the tile, cut
// to 65535. Under Rows the fullest lane, u = 3, reaches 4 * 8160 = 32640 and stays exact.
int rowPattern(int r, int c)
{
    static const int rows[4][8] = { { 1, 1, -1, -1, 1, 1, -1, -1 },
                                    { -1, -1, 1, 1, -1, -1, 1, 1 },
                                    { -1, -1, 1, 1, -1, -1, 1, 1 },
                                    { 1, 1, 1, 1, 1, 1, 1, 1 } };
    return rows[r & 3][c & 7];
}

struct PixelInput
{
    // Text for the failure message; several random entries share one name.
    const char* name;
    // Sets one pixel of both blocks at a time. The checkers call it in row order, which matters
    // for the random inputs: they draw from a shared generator, so another visiting order gives
    // other blocks.
    std::function<void(int r, int c, pixel& a, pixel& b)> fill;
};

// Returns rounds + 8 inputs. The lambdas keep a reference to rnd, so the generator must outlive
// the vector, and the values depend on everything drawn from it before.
std::vector<PixelInput> pixelInputs(Random& rnd, int rounds)
{
    std::vector<PixelInput> inputs = {
        { "identical", [&rnd](int, int, pixel& a, pixel& b) { a = b = (pixel)rnd.range(0, 255); } },
        { "0 vs 255", [](int, int, pixel& a, pixel& b) { a = 0, b = 255; } },
        { "255 vs 0", [](int, int, pixel& a, pixel& b) { a = 255, b = 0; } },
        { "alternating", [](int r, int c, pixel& a, pixel& b) { a = (pixel)(((r + c) & 1) * 255), b = (pixel)(255 - a); } },
    };
    for (SignPattern p : { hadamardPattern, stripePattern, rowPattern })
        inputs.push_back({ p == hadamardPattern ? "255 h(r, c)" : p == stripePattern ? "255 stripes" : "255 row signs",
                           [p](int r, int c, pixel& a, pixel& b) {
                               // The two pixels are complementary, so the difference is +255 where
                               // the pattern is positive and -255 elsewhere. No position has a
                               // difference of 0.
                               a = p(r, c) > 0 ? 255 : 0;
                               b = (pixel)(255 - a);
                           } });
    for (int i = 0; i < rounds; i++)
        inputs.push_back({ "random", [&rnd](int, int, pixel& a, pixel& b) {
                              a = (pixel)rnd.range(0, 255);
                              b = (pixel)rnd.range(0, 255);
                          } });
    // One block stays within 0..3 and the other within 252..255, so the differences lie between
    // -255 and -249. That is close to the largest cost, but with low bits that vary, unlike the
    // constant extremes.
    inputs.push_back({ "near range", [&rnd](int, int, pixel& a, pixel& b) {
                          a = (pixel)rnd.range(0, 3);
                          b = (pixel)rnd.range(252, 255);
                      } });
    return inputs;
}

// Inputs of the timed calls, filled once; benchSink keeps results alive.
volatile int benchSink;
// 12800 bytes, shared by the bench calls of many families at different offsets and strides. Some
// calls view it as int16_t: a 64x64 block starting at element 2048 covers bytes 4096 to 12287 and
// still fits. Check such sums before adding a call or shrinking the array.
alignas(32) pixel benchPixels[2 * 80 * 80];
// Receives the three or four results of a multi-candidate SAD call.
int32_t benchSums[4];
// Room for the two records of four words that one ssim_4x4x2_core call writes.
int32_t benchSums8[8];
// Two arrays of five records each; the ssim_end4 bench call passes the start and the start plus 5,
// and width 4 reads records 0 to 4 of both.
alignas(16) int32_t benchRecords[10][4];
// benchOut is the common destination. At 8192 bytes it holds a 64x64 block of int16_t, and calls
// that write pixels use it through a cast.
alignas(16) int16_t benchCoefficients[32 * 32], benchResiduals[32 * 32], benchOut[64 * 64];
// Also lent to the CU-tree bench call, which uses the multipliers as inputs and the remainders as
// its destination.
alignas(16) int32_t benchMultipliers[32 * 32], benchRemainders[32 * 32];
alignas(16) double benchDoubles[480];
// One 32x32 block for each of the 33 angular modes, the largest output an intra_allangs call
// produces here.
alignas(32) pixel benchAllAngles[33 * 32 * 32];

// The SAO calls' sign rows and offset tables.
int8_t benchSigns[192], benchEdgeTable[16] = { -3, -1, 0, 1, 3 }, benchBandTable[32];

// Must run before the first timed call. The generator has a fixed seed, so the timings of two runs
// are taken on the same data.
void fillBenchInputs()
{
    Random rnd(9);
    for (pixel& p : benchPixels)
        p = (pixel)rnd.range(0, 255);
    for (int i = 0; i < 32 * 32; i++)
    {
        // Many coefficients are zero and the others small, so kernels whose running time depends
        // on the levels are timed on sparse blocks.
        benchCoefficients[i] = (int16_t)(rnd.chance(70) ? 0 : rnd.range(-300, 300));
        benchResiduals[i] = (int16_t)rnd.range(-255, 255);
        benchMultipliers[i] = 16384;
    }
    // Needs benchPixels filled already. Round k writes records 2k and 2k + 1 from an 8-pixel wide
    // strip, so five rounds fill all ten records, and ssim_end4 is timed on real sums, not
    // arbitrary words.
    for (int k = 0; k < 5; k++)
        portableReference().ssim_4x4x2_core(benchPixels + 8 * k, 64, benchPixels + 4096 + 8 * k, 64,
                                            (int32_t(*)[4])benchRecords[2 * k]);
    // The values are multiples of 1/256 within about 117.19 either side of zero, from 30000 / 256.
    for (int i = 0; i < 480; i++)
        benchDoubles[i] = rnd.range(-30000, 30000) / 256.0;
}

void report(std::vector<std::string>& failures, const std::string& what)
{
    // Keeps the first 40 messages and drops the rest, because a wrong kernel can fail on thousands
    // of inputs. The limit belongs to the vector passed in: where several slots share one vector,
    // they share its 40 places.
    if (failures.size() < 40)
        failures.push_back(what);
}

} // namespace

// ---- Family checkers ------------------------------------------------------------------

namespace {

// The two-block pixel costs (pixelcmp and pixel_sse slots): model null for
// the members held to the portable value.
std::vector<std::string> checkPixelPair(const void* member,
                                        const std::function<int(const pixel*, int, const pixel*, int)>& reference,
                                        const MemberModel* model, int w, int h, const std::string& what,
                                        const Options& options, const PixelcmpContract& contract)
{
    std::vector<std::string> failures;
    // The seed depends on the block size alone, so a failure repeats on the next run, and members
    // of different levels with the same shape see the same blocks as long as the layouts and round
    // counts agree.
    Random rnd(w * 64 + h);
    const int right = contract.readRight;
    int call = 0;
    for (const Strides& s : strideCases(w, contract))
        for (bool front : { false, true })
        {
            // An aligned first block flush at its end reads up to the next
            // multiple of 16 columns, so its origin stays aligned.
            const int rightA = contract.firstAligned && !front ? std::max(right, ((w + right + 15) & ~15) - w) : right;
            // The blocks lie at opposite ends of their pages: while one starts right after a guard
            // page, the other ends right before one. The loop over front swaps them, so each block
            // is watched on both sides.
            GuardedBlock ba(w, h, s.a, 1, front, 0, rightA), bb(w, h, s.b, 1, !front, 0, right);
            // Guards the checker itself. A first block off alignment would make a correct member
            // fault or report wrongly, and the message says that the setup and not the kernel is
            // to blame.
            if (contract.firstAligned && (uintptr_t)ba.origin() % 16)
                report(failures, what + ": the checker's first block is not 16-byte aligned");
            for (const PixelInput& in : pixelInputs(rnd, options.randomRounds))
            {
                // Bytes read past the block hold values that must not count.
                for (int r = 0; r < h; r++)
                    for (int c = w; c < w + right; c++)
                    {
                        // Both blocks get unrelated random bytes, so a member that counts them
                        // differs from the portable value on nearly every input.
                        ba.origin()[r * s.a + c] = (pixel)rnd.range(0, 255);
                        bb.origin()[r * s.b + c] = (pixel)rnd.range(0, 255);
                    }
                // Has to follow the loop over the extra columns. At width 12 with a first stride
                // of 12, column 12 of row 0 is the same byte as column 0 of row 1, so filling in
                // the other order would replace pixels of the pattern by random ones. Second
                // strides below the width overlap in the same way, which is harmless since both
                // kernels read the finished memory.
                for (int r = 0; r < h; r++)
                    for (int c = 0; c < w; c++)
                        in.fill(r, c, ba.origin()[r * s.a + c], bb.origin()[r * s.b + c]);
                const std::string where = what + ", input " + in.name + ", " + s.name + " (" +
                                          std::to_string(s.a) + ", " + std::to_string(s.b) + ")" +
                                          (front ? ", blocks flush against the page before" : "");
                setContext(where);
                // The portable value is computed even when a model sets the expectation: it
                // appears in the message and bounds the model below.
                const int portable = reference(ba.origin(), s.a, bb.origin(), s.b);
                const int expect = model ? sa8dTileModel(ba.origin(), s.a, bb.origin(), s.b, w, h, model->grouping)
                                         : portable;
                // Each entry is one 32-bit stack word. The cast keeps a negative stride in that
                // form: -25 is passed as 0xffffffe7.
                const uintptr_t args[] = { (uintptr_t)ba.origin(), (uint32_t)s.a,
                                          (uintptr_t)bb.origin(), (uint32_t)s.b };
                // The counter runs on across layouts and inputs, so the pairing of input and stack
                // position shifts whenever the number of inputs is not a multiple of 3.
                const int misalign = kMisalign[call++ % 3];
                testsupport::CallResult got = checkedCall(member, args, 4, misalign);
                // Comes before the test of got.broken; otherwise the MMX state these members may
                // leave would be reported as a failure.
                if (contract.leavesMmxState)
                    acceptMmxState(got, failures, where);
                if ((int)got.eax != expect)
                    report(failures, where + ": portable " + std::to_string(portable) +
                                         (model ? ", model " + std::to_string(expect) : std::string()) + ", simd " +
                                         std::to_string((int)got.eax));
                if (!got.broken.empty())
                    report(failures, where + ", entered at esp % 16 = " + std::to_string(misalign) + ": " + got.broken);
                // Clamping a lane can only lower a sum, so a model above the portable value means
                // that the model or its grouping is wrong, not the member.
                if (model && expect > portable)
                    report(failures, where + ": the model exceeds the portable value");
            }
        }
    return failures;
}

} // namespace

std::vector<std::string> checkPixelcmp(pixelcmp_fn* member, pixelcmp_fn* reference, int w, int h,
                                       const std::string& what, const Options& options,
                                       const PixelcmpContract& contract)
{
    // The model is chosen from the address of the member, so callers cannot ask for one: a
    // function outside kMemberModels is held to the portable value.
    return checkPixelPair((const void*)member, reference, memberModel(member), w, h, what, options, contract);
}

// Reuses the two-block check without a model and with the default contract, so no byte beyond the
// block may be read and the second stride is not taken below the width. The lambda only adapts the
// return type; the maximum in the comment below is 64 * 64 * 255 * 255.
std::vector<std::string> checkPixelSse(pixel_sse_fn* member, pixel_sse_fn* reference, int w, int h,
                                       const std::string& what, const Options& options)
{
    // Every result is below 2^31 (266,342,400 at most).
    return checkPixelPair(
        (const void*)member, [reference](const pixel* a, int sa, const pixel* b, int sb) { return (int)reference(a, sa, b, sb); },
        nullptr, w, h, what, options, PixelcmpContract());
}

namespace {

void acceptMmxState(testsupport::CallResult& got, std::vector<std::string>& failures, const std::string& where)
{
    // The compiler may keep an MMX2 member's work in SSE registers (it does
    // for the 8-wide ones in the sanitized build), so an empty state is
    // accepted too; SimdValues.SadTable shows the 4x4 member leaves it set.
    (void)failures, (void)where;
    // Must match the wording of checkedCall's finding to the character, trailing separator
    // included. If the wording there changes, find no longer hits and the permitted state shows up
    // as a failure.
    const std::string left = "x87 registers left in use (MMX state not emptied); ";
    const size_t at = got.broken.find(left);
    // Only this one finding is cut out. Others in the same string, such as a changed register,
    // stay and are reported by the caller.
    if (at != std::string::npos)
        got.broken.erase(at, left.size());
    // Needed whether or not the finding was present: MMX registers share storage with the x87
    // stack, and floating-point code run later in this process would otherwise find the stack
    // occupied.
    zorv_cpu_emms();
}

// An output area in which unwritten elements stay recognisable. Storage is filled with a marker, a
// kernel writes from origin() on, and the whole vector is compared afterwards, so a write before,
// after or between the rows is seen as well.
template<typename T>
struct MarkedBuffer
{
    // Counted in elements, on both sides of the payload. A write further out than this leaves the
    // vector and is not detected by the comparison.
    static const int kMargin = 64;
    std::vector<T> data;
    T marker;
    // The 8 additional elements make up for part of the shift that rounding to 16 bytes and the
    // offset cause; the end margin absorbs the rest. For one-byte elements the shift is at most 15
    // bytes plus the offset.
    MarkedBuffer(size_t elements, T m) : data(elements + 2 * kMargin + 8, m), marker(m) {}
    // Origin at `offsetBytes` past a 16-byte boundary.
    T* origin(int offsetBytes)
    {
        // Rounds the start of the payload up to 16 bytes and then adds the offset: an address
        // ending in 4 becomes one ending in 0x10, and with offset 4 in 0x14. The comparison goes
        // by vector index, so the origins of two compared buffers must fall on the same index.
        uintptr_t p = (uintptr_t)(data.data() + kMargin);
        p = ((p + 15) & ~(uintptr_t)15) + offsetBytes;
        return (T*)p;
    }
    // Refills without reallocating, so an origin keeps its address from one input to the next.
    void reset() { std::fill(data.begin(), data.end(), marker); }
};

// First differing element of two buffers, -1 when equal.
template<typename T>
long firstDifference(const std::vector<T>& a, const std::vector<T>& b)
{
    // Assumes that b has at least as many elements as a. The callers pass two buffers constructed
    // with the same size.
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i])
            return (long)i;
    return -1;
}

// Compares the complete storage of two buffers, margins and row gaps included, and reports the
// first difference only. A member that writes too much differs from the marker left in the
// portable buffer, even if its block is right.
template<typename T>
void compareBuffers(std::vector<std::string>& failures, const std::string& where, MarkedBuffer<T>& portable,
                    MarkedBuffer<T>& member, const T* portableOrigin)
{
    const long i = firstDifference(portable.data, member.data);
    if (i < 0)
        return;
    // The position is given relative to the origin and not to the vector. A negative number is a
    // write before the block; with stride 13 and width 8, offset 9 would be in the gap after row
    // 0.
    const long offset = (long)(&portable.data[i] - portableOrigin);
    report(failures, where + ": first difference at element offset " + std::to_string(offset) + " from the origin: portable " +
                         std::to_string((int)portable.data[i]) + ", simd " + std::to_string((int)member.data[i]));
}

// Inverse transforms: packed coefficients (16-byte aligned, the last flush
// against a guard page; idct32 and the 4x4 / 8x8 kernels also 2-byte
// aligned) into a strided residual block (idct16: 16-byte aligned, stride a
// multiple of 8; 4x4 and 8x8 also odd strides and 2-byte aligned rows).
void checkIdct(idct_fn* member, idct_fn* reference, int n, const std::string& what, const Options& options,
               std::vector<std::string>& failures)
{
    // One generator serves all layouts, so the random blocks of a layout depend on how many were
    // drawn before it.
    Random rnd(n);
    const int count = n * n;
    auto fillAll = [count](int16_t* c, const std::function<int16_t(int, int)>& f, int nn) {
        for (int i = 0; i < count; i++)
            c[i] = f(i / nn, i % nn);
    };
    // Eight blocks at the limits of the coefficient range. They aim at intermediate clamping and
    // at sums that leave 16 bits, where a SIMD form with narrow lanes departs first from 32-bit
    // arithmetic.
    std::vector<std::pair<std::string, std::function<int16_t(int, int)>>> fixed = {
        { "zero", [](int, int) { return (int16_t)0; } },
        { "DC 32767", [](int r, int c) { return (int16_t)(r || c ? 0 : 32767); } },
        { "DC -32768", [](int r, int c) { return (int16_t)(r || c ? 0 : -32768); } },
        { "column 0 at 32767 (first stage clamps)", [](int, int c) { return (int16_t)(c ? 0 : 32767); } },
        { "column 0 at -32768", [](int, int c) { return (int16_t)(c ? 0 : -32768); } },
        { "row 0 at 32767 (second stage clamps)", [](int r, int) { return (int16_t)(r ? 0 : 32767); } },
        { "all 32767", [](int, int) { return (int16_t)32767; } },
        { "alternating extremes", [](int r, int c) { return (int16_t)(((r + c) & 1) ? 32767 : -32768); } },
    };
    // A single row of n * n coefficients whose end touches the guard page, so a load beyond the
    // last coefficient faults.
    GuardedBlock src(count, 1, count, 2, false);
    int16_t* guarded = (int16_t*)src.origin();
    // Odd strides for every 4x4 and 8x8 member; 2-byte-aligned coefficients
    // also for the 4x4 members and zorv_idct8_ssse3 (the intrinsic 8x8
    // inverse reads them 16-byte aligned).
    const bool anyAlignment =
        n == 32 || n == 4 || symbolNames().qualified((const void*)member).find("zorv_idct8_") != std::string::npos;
    for (int dstStride : { n, n + 8, n + 1 })
        for (int align : { 0, 2 })
        {
            // Drops layouts the member does not have to support: the 2-byte offset where the flag
            // above is false, and the odd stride n + 1 for sizes above 8.
            if ((align && !anyAlignment) || (dstStride == n + 1 && n > 8))
                continue;
            MarkedBuffer<int16_t> outRef(n * dstStride, 0x5a5a), outNew(n * dstStride, 0x5a5a);
            MarkedBuffer<int16_t> unalignedSrc(count, 0);
            // The offset variant has to use ordinary memory, since a block that ends at a page
            // boundary has its start fixed by its size. Reads past the end are therefore caught in
            // the aligned variant only.
            int16_t* in = align ? unalignedSrc.origin(align) : guarded;
            const std::string strideText = ", dstStride " + std::to_string(dstStride) + (align ? ", 2-byte aligned" : "");
            // 10^5 random blocks in the plain layout, fewer in the others.
            const int rounds = options.bench ? 1 : dstStride == n && !align ? 100000 : 2000;
            // Blocks whose levels all lie in a top-left corner, as quantised
            // blocks' mostly do: every side from 1 to n, 10 blocks each.
            const size_t cornerCases = options.bench ? 0 : 10 * n;
            // One index runs through three ranges: the fixed blocks, then the corner blocks, then
            // the random ones. For n = 4 outside bench mode that is 0 to 7, 8 to 47, and 48
            // onwards.
            const size_t cases = fixed.size() + cornerCases + rounds;
            for (size_t i = 0; i < cases; i++)
            {
                std::string name;
                if (i < fixed.size())
                {
                    name = fixed[i].first;
                    fillAll(in, fixed[i].second, n);
                }
                else if (i < fixed.size() + cornerCases)
                {
                    // Cycles through the sides 1 to n: for n = 4, index 8 gives side 1, index 11
                    // side 4 and index 12 side 1 again. Inverse transforms that skip zero columns
                    // or rows take a different path for different sides.
                    const int side = 1 + (int)((i - fixed.size()) % n);
                    name = "random in the top-left corner of side " + std::to_string(side);
                    // Coefficients outside the corner are written as 0 and not skipped, because
                    // the buffer still holds the block of the case before.
                    for (int k = 0; k < count; k++)
                        in[k] = (int16_t)(k / n < side && k % n < side && rnd.chance(50) ? rnd.range(-32768, 32767) : 0);
                }
                else
                {
                    name = "random full range";
                    // Odd indices give mostly zero blocks, even ones dense blocks, so both kinds
                    // occur in each layout that has more than one random round.
                    const bool sparse = i & 1;
                    for (int k = 0; k < count; k++)
                        in[k] = (int16_t)(sparse && rnd.chance(80) ? 0 : rnd.range(-32768, 32767));
                }
                const std::string where = what + ", input " + name + strideText;
                setContext(where);
                // Without the reset, elements the member fails to write would keep the right
                // values of an earlier case, or differ for a reason that belongs to that case.
                outRef.reset();
                outNew.reset();
                int16_t* refOut = outRef.origin(align);
                reference(in, refOut, dstStride);
                // The member writes at the same offset from alignment as the portable kernel, so
                // the two outputs line up element by element.
                const uintptr_t args[] = { (uintptr_t)in, (uintptr_t)outNew.origin(align),
                                          (uint32_t)dstStride };
                const testsupport::CallResult got = checkedCall((const void*)member, args, 3, kMisalign[i % 3]);
                if (!got.broken.empty())
                    report(failures, where + ": " + got.broken);
                compareBuffers(failures, where, outRef, outNew, refOut);
                // Stops the slot once the list is full; further cases would run without being
                // reported.
                if (failures.size() >= 40)
                    return;
            }
        }
}

// Forward transforms: residuals in -255..255, rows srcStride (a multiple of
// 8) apart, 16-byte aligned, the last row flush against a guard page; for
// 4x4 and 8x8 also odd strides (rows only 2-byte aligned) and coefficients
// at 2 mod 16.
void checkDct(dct_fn* member, dct_fn* reference, int n, const std::string& what, const Options& options,
              std::vector<std::string>& failures)
{
    // Differs from the seed of the inverse check, so the two directions do not see the same
    // sequence.
    Random rnd(n + 1);
    for (int srcStride : { n, n + 8, n + 24, n + 1, n + 3 })
    {
        // Strides that are no multiple of 8 apply to 4x4 and 8x8 only: for n = 16 the values 17
        // and 19 are skipped and 16, 24 and 40 remain.
        if (srcStride % 8 && n > 8)
            continue;
        // Created per stride, since the position of the first row depends on it when the last row
        // must end at the guard page.
        GuardedBlock src(n, n, srcStride, 2, false);
        int16_t* in = (int16_t*)src.origin();
        MarkedBuffer<int16_t> outRef(n * n, 0x5a5a), outNew(n * n, 0x5a5a);
        std::vector<std::pair<std::string, std::function<int16_t(int, int)>>> inputs;
        // Constants 15, 16 and -16 (31, 32 and -32) bring the 32x32 (16x16)
        // first stage's DC to 1920, 2048 and -2048 (3968, 4096, -4096): the
        // second stage's butterfly sums of 16 (8) of them stay below 2^15,
        // reach 2^15, and reach -2^15.
        for (int v : { 255, -255, 1, 100, 0, 15, 16, -16, 31, 32, -32 })
            inputs.push_back({ "constant " + std::to_string(v), [v](int, int) { return (int16_t)v; } });
        // For each horizontal basis function k, four vertical ones m are tried: the two lowest,
        // the same index and the highest. That is 4n inputs, some of them repeated, since k = 0
        // names m = 0 twice.
        for (int k = 0; k < n; k++)
            for (int m : { 0, 1, k, n - 1 })
                inputs.push_back({ "basis signs " + std::to_string(k) + "," + std::to_string(m), [k, m, n](int r, int c) {
                                      // The n-point basis is taken from the 32-point table by
                                      // stepping 32 / n rows: for n = 8, m = 3 it is row 12. A
                                      // residual of 255 with the signs of a basis function makes
                                      // all products for that coefficient add up, the largest
                                      // value a residual block can give it.
                                      const int sr = zorv::g_t32[m * (32 / n)][r] < 0 ? -1 : 1;
                                      const int sc = zorv::g_t32[k * (32 / n)][c] < 0 ? -1 : 1;
                                      return (int16_t)(255 * sr * sc);
                                  } });
        const int rounds = options.bench ? 1 : 3000;
        for (int i = 0; i < rounds; i++)
            inputs.push_back({ "random", [&rnd](int, int) { return (int16_t)rnd.range(-255, 255); } });
        // Small residuals, the most common ones.
        for (int amplitude : { 15, 31, 63 })
            for (int i = 0; i < (options.bench ? 0 : 100); i++)
                inputs.push_back({ "random within " + std::to_string(amplitude),
                                   [&rnd, amplitude](int, int) { return (int16_t)rnd.range(-amplitude, amplitude); } });
        int call = 0;
        for (const auto& input : inputs)
        {
            // Between the rows, values the kernel must not read.
            for (int r = 0; r < n; r++)
                for (int c = 0; c < (r < n - 1 ? srcStride : n); c++)
                    in[r * srcStride + c] = c < n ? input.second(r, c) : (int16_t)rnd.range(-32768, 32767);
            const std::string where = what + ", input " + input.first + ", srcStride " + std::to_string(srcStride);
            setContext(where);
            outRef.reset();
            outNew.reset();
            // Small transforms write alternately to a 16-byte aligned place and one 2 bytes
            // further. Together with the counter modulo 3 used for the stack, six successive calls
            // go through all six combinations.
            const int outAlign = n <= 8 && (call & 1) ? 2 : 0;
            int16_t* refOut = outRef.origin(outAlign);
            // Both kernels read the same source block; only the outputs are separate.
            reference(in, refOut, srcStride);
            const uintptr_t args[] = { (uintptr_t)in, (uintptr_t)outNew.origin(outAlign), (uint32_t)srcStride };
            const testsupport::CallResult got = checkedCall((const void*)member, args, 3, kMisalign[call++ % 3]);
            if (!got.broken.empty())
                report(failures, where + ": " + got.broken);
            compareBuffers(failures, where, outRef, outNew, refOut);
            if (failures.size() >= 40)
                return;
        }
    }
}

// 2-D luma filters: the source flush against a guard page at its read extent
// (3 columns and rows before, 4 columns and rows after: H + 7 rows; `past`
// columns more for a member that reads them), all 16 phase pairs,
// marker-filled destination.
void checkHvPp(filter_hv_pp_fn* member, filter_hv_pp_fn* reference, int w, int h, int past, const std::string& what,
               std::vector<std::string>& failures)
{
    Random rnd(w * 100 + h);
    const int dstStride = w + 5;
    // The width passed on is the full extent of a row read, 3 columns before, 4 after and the
    // extra ones: for w = 8 with one extra byte that is 16. Strides derived from w alone would let
    // the rows of the source overlap.
    for (const Strides& s : strideCases(w + 7 + past))
        for (bool front : { false, true })
        {
            // The context is set before the source is even filled, so a fault caused by the
            // checker's own writes is not blamed on the preceding case.
            setContext(what + ", filling the source, " + s.name);
            GuardedBlock src(w, h, s.a, 1, front, 3, 4 + past, 3, 4);
            // Fills exactly the extent a member may read, mixing in 0 and 255 so that the clipping
            // at both ends of the pixel range is exercised. The source is filled once and serves
            // all 16 phase pairs.
            for (int r = -3; r < h + 4; r++)
                for (int c = -3; c < w + 4 + past; c++)
                    src.origin()[r * s.a + c] = (pixel)(rnd.chance(10) ? (rnd.chance(50) ? 0 : 255) : rnd.range(0, 255));
            MarkedBuffer<pixel> outRef(h * dstStride, 0xa5), outNew(h * dstStride, 0xa5);
            // Phase 0 is included in both directions, since the kernel receives it as an ordinary
            // argument and must handle the pass-through coefficients.
            for (int x = 0; x <= 3; x++)
                for (int y = 0; y <= 3; y++)
                {
                    const std::string where = what + ", phases " + std::to_string(x) + "," + std::to_string(y) + ", " +
                                              s.name + (front ? ", flush before" : "");
                    setContext(where);
                    outRef.reset();
                    outNew.reset();
                    pixel* refOut = outRef.origin(0);
                    reference(src.origin(), s.a, refOut, dstStride, x, y);
                    const uintptr_t args[] = { (uintptr_t)src.origin(), (uint32_t)s.a,
                                              (uintptr_t)outNew.origin(0), (uint32_t)dstStride, (uint32_t)x,
                                              (uint32_t)y };
                    // The phase sum takes the place of a call counter here: 0,0 enters at 4, 0,1
                    // and 1,0 at 8, and 0,2 at 12.
                    const testsupport::CallResult got = checkedCall((const void*)member, args, 6, kMisalign[(x + y) % 3]);
                    if (!got.broken.empty())
                        report(failures, where + ": " + got.broken);
                    compareBuffers(failures, where, outRef, outNew, refOut);
                }
        }
}

// One-dimensional filters (pixels or intermediates in, pixels or
// intermediates out) of N taps: the source flush against a guard page at the
// filter support (N/2 - 1 samples before, N/2 after, along the filter's
// direction, and the bytes a member reads past it; with row extension also
// those rows of a horizontal filter),
// every phase, marker-filled destination with an odd stride.
struct FilterCase
{
    // The block size in output samples, and the number of taps, which is 8 or 4 here.
    int w, h, taps;
    // Selects the axis along which the support is added around the block.
    bool vertical;
    bool rowExt; // a horizontal filter into intermediates: also with isRowExt 1
    int past;    // bytes read right of the support, never reaching a result
};

// Picks the coefficient row for a phase. Any tap count other than 8 selects the chroma table, so
// phase must lie in 0..3 for 8 taps and in 0..7 otherwise.
const int16_t* filterTaps(int taps, int phase)
{
    return taps == 8 ? g_lumaFilter[phase] : g_chromaFilter[phase];
}

// Source values of a filter input type: their range in the encoder and the
// values that make the extreme sums by tap sign.
template<typename In>
struct FilterInputRange;
// Pixel sources use the full 8-bit range.
template<>
struct FilterInputRange<pixel>
{
    static const int lo = 0, hi = 255;
};
// Random draws and extremes for intermediate sources stay within these limits, which are narrower
// than int16_t. A vertical member is thus not asked about sums that wider inputs could produce.
template<>
struct FilterInputRange<int16_t>
{
    static const int lo = -14312, hi = 14248; // the horizontal pass's outputs
};

// Runs one separable filter over all phases, layouts and inputs. In and Out are the sample types,
// and reference is called with six arguments whatever the slot takes, so callers wrap the portable
// function in a lambda that drops the last one where it does not apply.
template<typename In, typename Out, typename Reference>
void checkFilter(const void* member, Reference reference, const FilterCase& f, const std::string& what,
                 const Options& options, std::vector<std::string>& failures)
{
    typedef FilterInputRange<In> Range;
    Random rnd(f.w * 100 + f.h + f.taps);
    // For 8 taps the window of an output covers 3 samples before it and 4 after, for 4 taps 1
    // before and 2 after; the output's own sample makes up the rest.
    const int before = f.taps / 2 - 1, after = f.taps / 2;
    const int phases = f.taps == 8 ? 4 : 8;
    // At least four random blocks per phase, even when few rounds are asked for; the division by 5
    // offsets the number of phases and layouts.
    const int rounds = std::max(4, options.randomRounds / 5);
    // Filters with the row-extension argument are run with it off and on, the others once with 0.
    for (int rowExt = 0; rowExt <= (f.rowExt ? 1 : 0); rowExt++)
    {
        // Rows above and below are readable for a vertical filter, or for a horizontal one that
        // also produces the rows a later vertical pass needs. Otherwise top and bottom are 0, and
        // touching a neighbouring row can hit the guard page.
        const bool rowsToo = f.vertical || rowExt;
        const int top = rowsToo ? before : 0, bottom = rowsToo ? after : 0;
        // The extra bytes are added on the right in both directions, while the support itself is
        // added to the sides of a horizontal filter only.
        const int left = f.vertical ? 0 : before, right = (f.vertical ? 0 : after) + f.past;
        // An extended call writes taps - 1 more rows: with h = 8 and 8 taps the output has 15
        // rows, and the destination buffer must be sized for them.
        const int outRows = rowExt ? f.h + f.taps - 1 : f.h;
        const int dstStride = f.w + 5;
        for (const Strides& s : strideCases(f.w + left + right))
            for (bool front : { false, true })
            {
                setContext(what + ", filling the source, " + s.name);
                // Sides, strides and support are counted in samples; the element size turns them
                // into bytes, so the same call serves pixels and intermediates.
                GuardedBlock src(f.w, f.h, s.a, sizeof(In), front, left, right, top, bottom);
                In* origin = (In*)src.origin();
                MarkedBuffer<Out> outRef(outRows * dstStride, (Out)0x5a5a), outNew(outRows * dstStride, (Out)0x5a5a);
                // The destination and the source block are reused for all phases; what changes is
                // their contents.
                for (int phase = 0; phase < phases; phase++)
                {
                    const int16_t* c = filterTaps(f.taps, phase);
                    // The value under tap k of the outputs whose window starts
                    // at a multiple of N: hi under positive taps, lo under
                    // negative ones (or the other way round).
                    auto bySign = [&](int pos, bool positive) {
                        // Maps a sample position to a tap, also for positions before the block,
                        // where % alone would give a negative number. With 8 taps, position -3
                        // gives (0 % 8 + 8) % 8 = 0 and position 5 gives 0 again, so outputs 0, 8,
                        // 16 and so on have tap k over a value chosen for tap k.
                        const int k = ((pos + before) % f.taps + f.taps) % f.taps;
                        // A tap of 0 counts as not positive; the value under it does not change
                        // the sum.
                        return (In)((c[k] > 0) == positive ? Range::hi : Range::lo);
                    };
                    // Rebuilt for every phase, because two of the fills depend on the signs of
                    // that phase's taps. They hold references to locals of this iteration and must
                    // not be kept beyond it.
                    std::vector<std::pair<std::string, std::function<In(int, int)>>> inputs = {
                        { "all lowest", [](int, int) { return (In)Range::lo; } },
                        { "all highest", [](int, int) { return (In)Range::hi; } },
                        { "largest sums by tap sign",
                          [&](int r, int col) { return bySign(f.vertical ? r : col, true); } },
                        { "smallest sums by tap sign",
                          [&](int r, int col) { return bySign(f.vertical ? r : col, false); } },
                        { "extremes", [&](int, int) { return (In)(rnd.chance(50) ? Range::lo : Range::hi); } },
                    };
                    for (int i = 0; i < rounds; i++)
                        inputs.push_back({ "random", [&](int, int) { return (In)rnd.range(Range::lo, Range::hi); } });
                    int call = 0;
                    for (const auto& input : inputs)
                    {
                        // Writes the support and the extra columns too, so the samples a member
                        // reads beyond the support change with the input and would show if they
                        // reached a result.
                        for (int r = -top; r < f.h + bottom; r++)
                            for (int col = -left; col < f.w + right; col++)
                                origin[r * s.a + col] = input.second(r, col);
                        const std::string where = what + ", phase " + std::to_string(phase) + ", input " +
                                                  input.first + ", " + s.name + " (" + std::to_string(s.a) + ")" +
                                                  (rowExt ? ", rows extended" : "") + (front ? ", flush before" : "");
                        setContext(where);
                        outRef.reset();
                        outNew.reset();
                        Out* refOut = outRef.origin(0);
                        reference(origin, s.a, refOut, dstStride, phase, rowExt);
                        const uintptr_t args[] = { (uintptr_t)origin, (uint32_t)s.a, (uintptr_t)outNew.origin(0),
                                                  (uint32_t)dstStride, (uint32_t)phase, (uint32_t)rowExt };
                        // The sixth word is pushed only for slots whose function takes a
                        // row-extension argument. The choice rests on the slot and not on the loop
                        // value, so such a slot gets its 0 as well.
                        const int count = f.rowExt ? 6 : 5;
                        const testsupport::CallResult got = checkedCall(member, args, count, kMisalign[call++ % 3]);
                        if (!got.broken.empty())
                            report(failures, where + ": " + got.broken);
                        compareBuffers(failures, where, outRef, outNew, refOut);
                        if (failures.size() >= 40)
                            return;
                    }
                }
            }
    }
}

// The filter of a slot: luma 8 taps, chroma 4; the direction from the name.
FilterCase filterCase(const SlotId& id, bool rowExt, const void* member)
{
    // Collects what checkFilter needs from the slot: the block size, 8 taps where csp is negative
    // and 4 otherwise, the direction from the first 11 characters of the name, and the permitted
    // extra bytes from the member's address.
    const primtest::Block b = primtest::slotBlock(id);
    return { b.w, b.h, id.csp < 0 ? 8 : 4, strncmp(id.member, "interp_vert", 11) == 0, rowExt, readPast(member) };
}

// Pixel-to-intermediate conversion: exactly the block is read (flush against
// a guard page; a member reading past the row gets those bytes) and written
// (marker-filled destination, odd stride).
void checkPixelToShort(filter_p2s_fn* member, filter_p2s_fn* reference, int w, int h, const std::string& what,
                       const Options& options, std::vector<std::string>& failures)
{
    // Looked up once and used for both the strides and the guard block, so the rows stay apart
    // even with the extra bytes included.
    const int past = readPast((const void*)member);
    Random rnd(w * 64 + h + 7);
    const int dstStride = w + 5;
    std::vector<std::pair<std::string, std::function<pixel(int, int)>>> inputs = {
        { "all 0", [](int, int) { return (pixel)0; } },
        { "all 128", [](int, int) { return (pixel)128; } },
        { "all 255", [](int, int) { return (pixel)255; } },
    };
    for (int i = 0; i < std::max(4, options.randomRounds / 5); i++)
        inputs.push_back({ "random", [&rnd](int, int) { return (pixel)rnd.range(0, 255); } });
    // The destination layout does not depend on the source stride, so one pair of buffers serves
    // all layouts and is reset per input.
    MarkedBuffer<int16_t> outRef(h * dstStride, 0x5a5a), outNew(h * dstStride, 0x5a5a);
    int call = 0;
    for (const Strides& s : strideCases(w + past))
        for (bool front : { false, true })
        {
            GuardedBlock src(w, h, s.a, 1, front, 0, past);
            for (const auto& input : inputs)
            {
                // Writes the block alone; the extra columns only have to be readable and keep what
                // the guard block holds.
                for (int r = 0; r < h; r++)
                    for (int c = 0; c < w; c++)
                        src.origin()[r * s.a + c] = input.second(r, c);
                const std::string where = what + ", input " + input.first + ", " + s.name + " (" +
                                          std::to_string(s.a) + ")" + (front ? ", flush before" : "");
                setContext(where);
                outRef.reset();
                outNew.reset();
                int16_t* refOut = outRef.origin(0);
                reference(src.origin(), s.a, refOut, dstStride);
                const uintptr_t args[] = { (uintptr_t)src.origin(), (uint32_t)s.a, (uintptr_t)outNew.origin(0),
                                          (uint32_t)dstStride };
                const testsupport::CallResult got = checkedCall((const void*)member, args, 4, kMisalign[call++ % 3]);
                if (!got.broken.empty())
                    report(failures, where + ": " + got.broken);
                compareBuffers(failures, where, outRef, outNew, refOut);
                if (failures.size() >= 40)
                    return;
            }
        }
}

// Block variance sums: the block flush against a guard page (exactly it is
// read), the 64-bit result (sum, sum of squares) compared whole.
void checkVar(pixel_var_fn* member, pixel_var_fn* reference, int n, const std::string& what, const Options& options,
              std::vector<std::string>& failures)
{
    Random rnd(n * 7 + 1);
    // All 255 gives the largest sums; at n = 64 the sum of squares is 4096 * 65025 = 266342400,
    // which fits its 32-bit half.
    std::vector<std::pair<std::string, std::function<pixel(int, int)>>> inputs = {
        { "all 0", [](int, int) { return (pixel)0; } },
        { "all 255", [](int, int) { return (pixel)255; } },
        { "alternating", [](int r, int c) { return (pixel)(((r + c) & 1) * 255); } },
    };
    for (int i = 0; i < std::max(4, options.randomRounds / 5); i++)
        inputs.push_back({ "random", [&rnd](int, int) { return (pixel)rnd.range(0, 255); } });
    int call = 0;
    for (const Strides& s : strideCases(n))
        for (bool front : { false, true })
        {
            GuardedBlock src(n, n, s.a, 1, front);
            for (const auto& input : inputs)
            {
                for (int r = 0; r < n; r++)
                    for (int c = 0; c < n; c++)
                        src.origin()[r * s.a + c] = input.second(r, c);
                const std::string where = what + ", input " + input.first + ", " + s.name + " (" +
                                          std::to_string(s.a) + ")" + (front ? ", flush before" : "");
                setContext(where);
                const uint64_t want = reference(src.origin(), s.a);
                const uintptr_t args[] = { (uintptr_t)src.origin(), (uint32_t)s.a };
                const testsupport::CallResult got = checkedCall((const void*)member, args, 2, kMisalign[call++ % 3]);
                if (!got.broken.empty())
                    report(failures, where + ": " + got.broken);
                // A 64-bit integer is returned in edx:eax on 32-bit x86, so the two halves are
                // joined before comparing. Looking at eax alone would miss an error in the upper
                // half.
                const uint64_t value = ((uint64_t)got.edx << 32) | got.eax;
                if (value != want)
                    report(failures, where + ": portable " + std::to_string(want) + ", simd " + std::to_string(value));
            }
        }
}

// The differences of sse_ss wrap at 16 bits in every member; the portable
// kernel forms them at 32 bits. The two agree while every difference fits in
// 16 bits (checked below for every input that guarantees it); the members
// are held to this model on all inputs.
uint32_t sseSsModel(const int16_t* a, int sa, const int16_t* b, int sb, int n)
{
    // Unsigned, so that the total may wrap modulo 2^32 with defined behaviour. Sixteen squares of
    // -32768 are 16 * 2^30 = 2^34, which leaves 0.
    uint32_t sum = 0;
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++)
        {
            // The subtraction is done in int and then cut to 16 bits: 32767 - (-32768) = 65535
            // becomes -1 and contributes 1. The largest square is 2^30, from -32768, so d * d fits
            // an int.
            const int d = (int16_t)(uint16_t)(a[r * sa + c] - b[r * sb + c]);
            sum += (uint32_t)(d * d);
        }
    return sum;
}

// Sums of squares of 16-bit blocks: sse_ss (two blocks) or ssd_s (one, b
// null). Extremes of both signs, pairs whose true difference leaves 16 bits,
// random values over the whole range and over half of it; blocks flush
// against a guard page before or after, element strides as for the pixel
// costs.
void checkInt16Squares(const void* member, pixel_sse_ss_fn* sseReference, pixel_ssd_s_fn* ssdReference, int n,
                       const std::string& what, const Options& options, std::vector<std::string>& failures)
{
    // The presence of the two-block reference selects the mode. Exactly one of the two references
    // is given by the callers in LevelCheck.
    const bool pair = sseReference != nullptr;
    Random rnd(n * 13 + pair);
    typedef std::function<void(int r, int c, int16_t& a, int16_t& b)> Fill;
    // The flag in each entry says whether every difference of the input fits in 16 bits. Where it
    // is true, the wrapping model and the 32-bit portable kernel must agree; where it is false
    // they may differ.
    std::vector<std::tuple<std::string, Fill, bool>> inputs = {
        { "all 0", [](int, int, int16_t& a, int16_t& b) { a = b = 0; }, true },
        { "-32768 vs 0", [](int, int, int16_t& a, int16_t& b) { a = -32768, b = 0; }, true },
        { "32767 vs 0", [](int, int, int16_t& a, int16_t& b) { a = 32767, b = 0; }, true },
        { "32767 vs -32768", [](int, int, int16_t& a, int16_t& b) { a = 32767, b = -32768; }, false },
        { "first row 32767", [](int r, int, int16_t& a, int16_t& b) { a = r ? 0 : 32767, b = 0; }, true },
        { "alternating extremes", [](int r, int c, int16_t& a, int16_t& b) {
              a = (r + c) & 1 ? 32767 : -32768, b = (r + c) & 1 ? -32768 : 32767; }, false },
    };
    for (int i = 0; i < std::max(4, options.randomRounds / 5); i++)
    {
        inputs.push_back({ "random", [&rnd](int, int, int16_t& a, int16_t& b) {
                              a = (int16_t)rnd.range(-32768, 32767), b = (int16_t)rnd.range(-32768, 32767); }, false });
        // Differences of values in -16384..16383 lie in -32767..32767, so the flag is true for
        // this input and false for the full-range one.
        inputs.push_back({ "random within half range", [&rnd](int, int, int16_t& a, int16_t& b) {
                              a = (int16_t)rnd.range(-16384, 16383), b = (int16_t)rnd.range(-16384, 16383); }, true });
    }
    int call = 0;
    for (const Strides& s : strideCases(n))
        for (bool front : { false, true })
        {
            // The second block is created in the one-block mode too, but the member is not given
            // its address.
            GuardedBlock ba(n, n, s.a, 2, front), bb(n, n, s.b, 2, !front);
            int16_t* a = (int16_t*)ba.origin();
            int16_t* b = (int16_t*)bb.origin();
            for (const auto& input : inputs)
            {
                for (int r = 0; r < n; r++)
                    for (int c = 0; c < n; c++)
                        std::get<1>(input)(r, c, a[r * s.a + c], b[r * s.b + c]);
                const std::string where = what + ", input " + std::get<0>(input) + ", " + s.name +
                                          (front ? ", first flush before" : ", first flush after");
                setContext(where);
                // For two blocks the model sets the expectation, for one block the portable kernel
                // does directly.
                uint32_t want = pair ? sseSsModel(a, s.a, b, s.b, n) : ssdReference(a, s.a);
                // Checks the model, not the member: on inputs without wrapped differences it must
                // reproduce the portable result, which ties the expectation back to the reference.
                if (pair && std::get<2>(input) && want != sseReference(a, s.a, b, s.b))
                    report(failures, where + ": the 16-bit model differs from the portable kernel");
                // Four words are prepared in either mode; the count given to checkedCall decides
                // whether the last two are passed.
                const uintptr_t args[] = { (uintptr_t)a, (uint32_t)s.a, (uintptr_t)b, (uint32_t)s.b };
                const testsupport::CallResult got =
                    checkedCall(member, args, pair ? 4 : 2, kMisalign[call++ % 3]);
                if (!got.broken.empty())
                    report(failures, where + ": " + got.broken);
                if (got.eax != want)
                    report(failures, where + ": expected " + std::to_string(want) + ", simd " + std::to_string(got.eax));
            }
        }
}

// SSIM sums: both 8x4 blocks flush against guard pages (exactly 8 pixels
// of 4 rows read), the two records 4 bytes past a 16-byte boundary in a
// marker-filled buffer (exactly 32 bytes written).
void checkSsimCore(ssim_4x4x2_core_fn* member, ssim_4x4x2_core_fn* reference, const std::string& what,
                   const Options& options, std::vector<std::string>& failures)
{
    Random rnd(4402);
    int call = 0;
    for (const Strides& s : strideCases(8))
        for (bool front : { false, true })
        {
            // Blocks of 8 by 4 pixels with no extra bytes allowed: reading a fifth row or a ninth
            // column at the guarded side faults.
            GuardedBlock ba(8, 4, s.a, 1, front), bb(8, 4, s.b, 1, !front);
            for (const PixelInput& in : pixelInputs(rnd, options.randomRounds))
            {
                for (int r = 0; r < 4; r++)
                    for (int c = 0; c < 8; c++)
                        in.fill(r, c, ba.origin()[r * s.a + c], bb.origin()[r * s.b + c]);
                const std::string where = what + ", input " + in.name + ", " + s.name +
                                          (front ? ", first flush before" : ", first flush after");
                setContext(where);
                // Sized for the two records of four words; the marker around them reveals a member
                // that stores more than 32 bytes.
                MarkedBuffer<int32_t> outRef(8, 0x5a5a5a5a), outNew(8, 0x5a5a5a5a);
                // An offset of 4 bytes from a 16-byte boundary makes an aligned store in the
                // member fault, since the records carry no alignment guarantee here.
                int32_t* refOut = outRef.origin(4);
                reference(ba.origin(), s.a, bb.origin(), s.b, (int32_t(*)[4])refOut);
                const uintptr_t args[] = { (uintptr_t)ba.origin(), (uint32_t)s.a, (uintptr_t)bb.origin(),
                                          (uint32_t)s.b, (uintptr_t)outNew.origin(4) };
                const testsupport::CallResult got = checkedCall((const void*)member, args, 5, kMisalign[call++ % 3]);
                if (!got.broken.empty())
                    report(failures, where + ": " + got.broken);
                compareBuffers(failures, where, outRef, outNew, refOut);
            }
        }
}

} // namespace

// Lets a chroma filter be checked by slot name, outside the slot walk. The name selects the
// function type that reference is cast to, so the pointer passed in must really have the type of
// that slot.
std::vector<std::string> checkChromaFilter(const char* slot, const void* member, const void* reference, int w, int h,
                                           int past, const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    const std::string name = slot;
    // Four taps; the direction comes from the name's prefix, and only interp_horiz_ps is run with
    // row extension as well.
    const FilterCase f{ w, h, 4, name.compare(0, 11, "interp_vert") == 0, name == "interp_horiz_ps", past };
    if (name == "interp_horiz_pp")
        checkFilter<pixel, pixel>(
            member,
            [&](const pixel* src, int ss, pixel* dst, int ds, int phase, int) {
                ((filter_pp_fn*)reference)(src, ss, dst, ds, phase);
            },
            f, what, options, failures);
    else if (name == "interp_horiz_ps")
        checkFilter<pixel, int16_t>(
            member,
            [&](const pixel* src, int ss, int16_t* dst, int ds, int phase, int ext) {
                ((filter_hps_fn*)reference)(src, ss, dst, ds, phase, ext);
            },
            f, what, options, failures);
    else if (name == "interp_vert_sp")
        checkFilter<int16_t, pixel>(
            member,
            [&](const int16_t* src, int ss, pixel* dst, int ds, int phase, int) {
                ((filter_sp_fn*)reference)(src, ss, dst, ds, phase);
            },
            f, what, options, failures);
    else if (name == "interp_vert_ss")
        checkFilter<int16_t, int16_t>(
            member,
            [&](const int16_t* src, int ss, int16_t* dst, int ds, int phase, int) {
                ((filter_ss_fn*)reference)(src, ss, dst, ds, phase);
            },
            f, what, options, failures);
    else
        failures.push_back(what + ": no filter cases for this slot");
    // A slot name other than the four handled above arrives here with one failure message, not
    // with an empty list that would read as success.
    return failures;
}

// Repeats the calculation in the exact sequence that members are compared with bit for bit.
// Regrouping a sum or product can change the last bit of the result, so the order of the
// operations is part of the expectation.
float ssimEnd4Model(const int32_t sum0[5][4], const int32_t sum1[5][4], int width)
{
    // Entries from width on stay 0 and add nothing to the result, so the final sum has the same
    // shape for every width.
    float v[4] = { 0, 0, 0, 0 };
    // Window i uses records i and i + 1 of both arrays, so width windows read records 0 to width,
    // and width may be at most 4 with five records.
    for (int i = 0; i < width; i++)
    {
        uint32_t t[4];
        // Adds four neighbouring records word by word. The casts make the additions unsigned, so
        // that extreme words wrap instead of overflowing a signed type.
        for (int k = 0; k < 4; k++)
            t[k] = (uint32_t)sum0[i][k] + (uint32_t)sum0[i + 1][k] + (uint32_t)sum1[i][k] + (uint32_t)sum1[i + 1][k];
        // These products stay in 32-bit unsigned arithmetic and are converted to int32_t and then
        // to float below. Converting earlier would round in other places and give other bits.
        const uint32_t p = t[0] * t[1], q = t[0] * t[0] + t[1] * t[1];
        const float a = (float)(int32_t)(2 * p + 416), b = (float)(int32_t)(128 * t[3] - 2 * p + 235963);
        const float c = (float)(int32_t)(q + 416), d = (float)(int32_t)(64 * t[2] - q + 235963);
        const float ab = a * b, cd = c * d;
        v[i] = ab / cd;
    }
    // The lanes are added crosswise: 0 with 2 and 1 with 3, then the two halves. Adding them from
    // left to right can round differently.
    return (v[0] + v[2]) + (v[1] + v[3]);
}

namespace {

// ssim_end_4: records of real 4x4 block pairs (the portable core's), each
// width 1..4, the records no window of that width uses (and, at width 4,
// none) set to extreme or random words; both arrays of five records flush
// against a guard page before or after. Every member is held to the
// single-precision model bit for bit; the model is checked against the
// portable kernel within a few units of single precision.
void checkSsimEnd(ssim_end4_fn* member, ssim_end4_fn* reference, const std::string& what, const Options& options,
                  std::vector<std::string>& failures)
{
    Random rnd(4403);
    // The records are made by the portable core and not by the level's member, so a wrong member
    // of that slot does not disturb this check.
    ssim_4x4x2_core_fn* const core = portableReference().ssim_4x4x2_core;
    std::vector<PixelInput> inputs = pixelInputs(rnd, options.randomRounds);
    inputs.push_back({ "close", [&rnd](int, int, pixel& a, pixel& b) {
                          // a stays within 2..253, so adding up to 2 either way keeps b within
                          // 0..255 without wrapping.
                          a = (pixel)rnd.range(2, 253);
                          b = (pixel)(a + rnd.range(-2, 2));
                      } });
    int call = 0;
    for (bool front : { false, true })
    {
        // 80 bytes are five records of 16 bytes. One array starts right after a guard page while
        // the other ends right before one, and the loop swaps them.
        testsupport::GuardedBuffer b0(80, front), b1(80, !front);
        int32_t(*sum0)[4] = (int32_t(*)[4])b0.data();
        int32_t(*sum1)[4] = (int32_t(*)[4])b1.data();
        for (const PixelInput& in : inputs)
            for (int width = 1; width <= 4; width++)
            {
                // Four rows of 24 pixels, enough for three calls of the core that take 8 columns
                // each.
                pixel a[4 * 24], b[4 * 24];
                for (int r = 0; r < 4; r++)
                    for (int c = 0; c < 24; c++)
                        in.fill(r, c, a[r * 24 + c], b[r * 24 + c]);
                int32_t records[6][4];
                // Each call writes two records, so three calls fill all six.
                for (int k = 0; k < 3; k++)
                    core(a + 8 * k, 24, b + 8 * k, 24, (int32_t(*)[4])records[2 * k]);
                for (int k = 0; k < 5; k++)
                    for (int j = 0; j < 4; j++)
                    {
                        sum0[k][j] = records[k][j];
                        // The second array is the same sequence moved on by one: its records 0 to
                        // 4 are records 1 to 5. The two arrays thus differ while both hold sums
                        // that real pixels can produce.
                        sum1[k][j] = records[(k + 1) % 6][j];
                    }
                static const int32_t unusedWords[] = { INT32_MIN, INT32_MAX, -1, 0 };
                // Records beyond index width take no part in any window. They are overwritten so
                // that a member which lets them into its result differs from the model: width 1
                // spoils records 2 to 4, width 4 none.
                for (int k = width + 1; k < 5; k++)
                    for (int j = 0; j < 4; j++)
                    {
                        sum0[k][j] = unusedWords[(k + j) % 4];
                        sum1[k][j] = (int32_t)rnd.range(INT32_MIN, INT32_MAX);
                    }
                const std::string where = what + ", input " + in.name + ", width " + std::to_string(width) +
                                          (front ? ", first flush before" : ", first flush after");
                setContext(where);
                const float model = ssimEnd4Model(sum0, sum1, width);
                const float portable = reference(sum0, sum1, width);
                // Written as a negated comparison so that a NaN in either value counts as a
                // failure. The tolerance grows with the number of windows added up.
                if (!(std::fabs(model - portable) <= 4e-6f * width))
                    report(failures, where + ": the single-precision model strays from the portable kernel");
                const uintptr_t args[] = { (uintptr_t)sum0, (uintptr_t)sum1, (uint32_t)width };
                // The result is a floating-point value, so this call variant is used and the value
                // is read from got.real instead of eax.
                const testsupport::CallResult got = checkedFloatCall((const void*)member, args, 3, kMisalign[call++ % 3]);
                if (!got.broken.empty())
                    report(failures, where + ": " + got.broken);
                // Compares the bits and not the values: == would take 0 and -0 as equal and would
                // find a NaN different from itself.
                if (memcmp(&got.real, &model, sizeof(float)))
                {
                    char text[96];
                    // Nine significant digits tell any two different floats apart, so the message
                    // shows a difference in the last bit too.
                    snprintf(text, sizeof(text), ": model %.9g, portable %.9g, simd %.9g", model, portable, got.real);
                    report(failures, where + text);
                }
            }
    }
}

} // namespace

// Checks a luma pixel-to-pixel filter given directly, without a slot. No extra bytes are allowed,
// so a member that needs them does not pass here.
std::vector<std::string> checkLumaFilterPp(filter_pp_fn* member, filter_pp_fn* reference, int w, int h, bool vertical,
                                           const std::string& what, const Options& options)
{
    std::vector<std::string> failures;
    checkFilter<pixel, pixel>(
        (const void*)member,
        [&](const pixel* src, int ss, pixel* dst, int ds, int phase, int) { reference(src, ss, dst, ds, phase); },
        FilterCase{ w, h, 8, vertical, false, 0 }, what, options, failures);
    return failures;
}

namespace {

// Multi-candidate SAD: the source rows 64 bytes apart, 16-byte aligned;
// N candidates sharing one stride (odd, the width, 64, below the width, 0,
// negative), each flush against a guard page at its read extent, the source
// too; bytes read past the width hold values that must not count; the
// results in a marker-filled array aligned to 4 only, compared whole (no
// element after the N-th written). The last candidate equals the source.
void checkSadX(const void* member, const void* reference, int candidates, int w, int h, const std::string& what,
               const Options& options, std::vector<std::string>& failures)
{
    Random rnd(w * 16 + h + candidates);
    // The bytes a member may read beyond a row: 12 + 4 = 16 and 24 + 8 = 32 columns. The other
    // widths get none.
    const int right = w == 12 ? 4 : w == 24 ? 8 : 0;
    const bool mmx = leavesMmxState(member);
    int call = 0;
    // For w = 16 the strides are 16, 17, 64, 9, 0, -19 and -64. The source keeps its fixed stride
    // of 64 throughout; only the candidates change.
    for (int stride : { w, w | 1, 64, (w / 2) | 1, 0, -(w + 3), -64 })
        for (bool front : { false, true })
        {
            GuardedBlock src(w, h, 64, 1, front, 0, right);
            std::vector<GuardedBlock*> refs;
            // Neighbouring candidates lie at opposite ends of their pages, and front swaps them.
            // The blocks are allocated one by one and owned by this loop, which must reach the
            // deletes at its end.
            for (int k = 0; k < candidates; k++)
                refs.push_back(new GuardedBlock(w, h, stride, 1, (k & 1) != front, 0, right));
            const std::string strideText = ", refStride " + std::to_string(stride) + (front ? ", flush before" : "");
            if (w >= 12 && (uintptr_t)src.origin() % 16)
                report(failures, what + strideText + ": the checker's source block is not 16-byte aligned");
            for (const PixelInput& in : pixelInputs(rnd, options.randomRounds))
            {
                for (int r = 0; r < h; r++)
                    for (int c = 0; c < w + right; c++)
                    {
                        pixel a, b;
                        in.fill(r, c, a, b);
                        const bool past = c >= w;
                        src.origin()[r * 64 + c] = past ? (pixel)rnd.range(0, 255) : a;
                        for (int k = 0; k < candidates; k++)
                        {
                            pixel other = b;
                            // The candidates between the first and the last get values of their
                            // own, so a member that mixes up two result slots is noticed on the
                            // random inputs. The call overwrites a as well, which does no harm
                            // because the source pixel has been stored already.
                            if (k && k < candidates - 1)
                                in.fill(r, c, a, other);
                            // The last candidate copies the source pixel, so its SAD is 0 wherever
                            // the stride keeps its rows apart.
                            refs[k]->origin()[r * stride + c] =
                                past ? (pixel)rnd.range(0, 255) : k == candidates - 1 ? src.origin()[r * 64 + c] : other;
                        }
                    }
                const std::string where = what + ", input " + in.name + strideText;
                setContext(where);
                // Five elements for at most four results, so a store to the element after the last
                // result hits a marker.
                MarkedBuffer<int32_t> outRef(5, 0x5a5a5a5a), outNew(5, 0x5a5a5a5a);
                int32_t* refOut = outRef.origin(4);
                // The fourth pointer is null when there are three candidates; refs has only three
                // entries then, and the pointer is not used.
                const pixel* r[4] = { refs[0]->origin(), refs[1]->origin(), refs[2]->origin(),
                                      candidates > 3 ? refs[3]->origin() : nullptr };
                // The word count is 3 + candidates: the source, the candidates, the stride and the
                // result array. Four candidates make it 7, the size of this array.
                uintptr_t args[7];
                args[0] = (uintptr_t)src.origin();
                for (int k = 0; k < candidates; k++)
                    args[1 + k] = (uintptr_t)r[k];
                args[1 + candidates] = (uint32_t)stride;
                args[2 + candidates] = (uintptr_t)outNew.origin(4);
                if (candidates == 3)
                    ((pixelcmp_x3_fn*)reference)(src.origin(), r[0], r[1], r[2], stride, refOut);
                else
                    ((pixelcmp_x4_fn*)reference)(src.origin(), r[0], r[1], r[2], r[3], stride, refOut);
                testsupport::CallResult got = checkedCall(member, args, 3 + candidates, kMisalign[call++ % 3]);
                if (mmx)
                    acceptMmxState(got, failures, where);
                if (!got.broken.empty())
                    report(failures, where + ": " + got.broken);
                compareBuffers(failures, where, outRef, outNew, refOut);
                // Leaves only the loop over the inputs; a return here would skip the deletes
                // below.
                if (failures.size() >= 40)
                    break;
            }
            for (GuardedBlock* b : refs)
                delete b;
        }
}

// Block kernels with one destination and one or two sources (copies,
// residuals, reconstruction): every source flush against a guard page at its
// block, before or after; the destination in a marker-filled buffer whose
// stride leaves guard elements between the rows; the source strides of
// strideCases (getResidual: the first one, shared by all three buffers).
// Values come from the input's fill, per source, in the range the slot's
// callers pass.
template<typename S0, typename S1>
struct BlockInput
{
    std::string name;
    // Sets one element of both sources. Fills for one-source kernels leave b untouched, and
    // checkBlockKernel does not store it then.
    std::function<void(int r, int c, S0& a, S1& b)> fill;
};

// Common loop for kernels with one destination. The two callables hide the parameter order:
// reference calls the portable function, and args lists the same values in the order the member
// takes them. The two must agree, or the kernels are given different calls.
template<typename D, typename S0, typename S1>
void checkBlockKernel(const void* member,
                      const std::function<void(D*, int, const S0*, int, const S1*, int)>& reference,
                      const std::function<std::vector<uintptr_t>(D*, int, const S0*, int, const S1*, int)>& args,
                      int w, int h, bool twoSources, bool sharedStride, const std::vector<BlockInput<S0, S1>>& inputs,
                      const std::string& what, std::vector<std::string>& failures)
{
    int call = 0;
    for (const Strides& s : strideCases(w))
        for (bool front : { false, true })
        {
            // With a shared stride the destination follows the sources. Otherwise the parity of
            // the running counter chooses between rows that touch and rows with five guard
            // elements between them.
            const int dstStride = sharedStride ? s.a : call & 1 ? w : w + 5;
            if (sharedStride && s.a < 0)
                continue; // the shared stride also steps the destination; its buffer is laid out forwards
            GuardedBlock a(w, h, s.a, sizeof(S0), front);
            GuardedBlock b(w, h, sharedStride ? s.a : s.b, sizeof(S1), !front);
            const int dstRows = h * std::abs(dstStride);
            MarkedBuffer<D> outRef(dstRows, (D)0x5a5a), outNew(dstRows, (D)0x5a5a);
            for (const BlockInput<S0, S1>& in : inputs)
            {
                S0* pa = (S0*)a.origin();
                // Null for a kernel with one source, which also keeps the loop below from storing
                // a second value.
                S1* pb = twoSources ? (S1*)b.origin() : nullptr;
                for (int r = 0; r < h; r++)
                    for (int c = 0; c < w; c++)
                    {
                        S0 va;
                        S1 vb;
                        in.fill(r, c, va, vb);
                        pa[r * s.a + c] = va;
                        if (pb)
                            pb[r * (sharedStride ? s.a : s.b) + c] = vb;
                    }
                const int sb = sharedStride ? s.a : s.b;
                const std::string where = what + ", input " + in.name + ", " + s.name + " (" + std::to_string(s.a) +
                                          ", " + std::to_string(sb) + "), dstStride " + std::to_string(dstStride) +
                                          (front ? ", flush before" : "");
                setContext(where);
                outRef.reset();
                outNew.reset();
                // The offset is 0, 2 or 4 bytes from a 16-byte boundary. The same expression is
                // used for the member's buffer, and the counter advances only in the call further
                // down, so both outputs start at the same offset.
                D* refOut = outRef.origin(call % 3 * 2);
                reference(refOut, dstStride, pa, s.a, pb, sb);
                // Returned as a vector, since the number of words depends on the slot; its size is
                // the argument count of the call.
                const std::vector<uintptr_t> v = args(outNew.origin(call % 3 * 2), dstStride, pa, s.a, pb, sb);
                const testsupport::CallResult got = checkedCall(member, v.data(), (int)v.size(), kMisalign[call++ % 3]);
                if (!got.broken.empty())
                    report(failures, where + ": " + got.broken);
                compareBuffers(failures, where, outRef, outNew, refOut);
                if (failures.size() >= 40)
                    return;
            }
        }
}

// Pixel inputs of the residual and copy kernels.
std::vector<BlockInput<pixel, pixel>> pixelPairs(Random& rnd, int rounds)
{
    // The differences cover both limits, +255 and -255, alternating signs, and zero on blocks that
    // are not flat. The random entries refer to rnd, which must outlive the vector.
    std::vector<BlockInput<pixel, pixel>> v = {
        { "255 and 0", [](int, int, pixel& a, pixel& b) { a = 255, b = 0; } },
        { "0 and 255", [](int, int, pixel& a, pixel& b) { a = 0, b = 255; } },
        { "identical", [](int r, int c, pixel& a, pixel& b) { a = b = (pixel)(r * 37 + c * 11); } },
        { "alternating extremes", [](int r, int c, pixel& a, pixel& b) { a = (r + c) & 1 ? 255 : 0, b = 255 - a; } },
    };
    for (int i = 0; i < rounds; i++)
        v.push_back({ "random", [&rnd](int, int, pixel& a, pixel& b) { a = (pixel)rnd.range(0, 255), b = (pixel)rnd.range(0, 255); } });
    return v;
}

// Prediction and residual pairs whose sum stays in int16: the extremes of
// the clip and the residual range that is valid with every prediction.
std::vector<BlockInput<pixel, int16_t>> reconstructionInputs(Random& rnd, int rounds)
{
    // The limits follow from the sum: 255 + 32512 = 32767 is the largest that fits, so 32512 is
    // the highest residual valid for every prediction, while 0 - 32768 still fits at the lower
    // end.
    std::vector<BlockInput<pixel, int16_t>> v = {
        { "255 + 1", [](int, int, pixel& p, int16_t& r) { p = 255, r = 1; } },
        { "0 - 1", [](int, int, pixel& p, int16_t& r) { p = 0, r = -1; } },
        { "255 - 32768", [](int, int, pixel& p, int16_t& r) { p = 255, r = -32768; } },
        { "255 + 32512", [](int, int, pixel& p, int16_t& r) { p = 255, r = 32512; } },
        { "100 - 100 and 100 + 155", [](int r, int c, pixel& p, int16_t& s) { p = 100, s = (r + c) & 1 ? 155 : -100; } },
        { "zero residual", [](int r, int c, pixel& p, int16_t& s) { p = (pixel)(r * 29 + c * 7), s = 0; } },
    };
    for (int i = 0; i < rounds; i++)
        v.push_back({ i & 1 ? "random small" : "random any valid", [&rnd, i](int, int, pixel& p, int16_t& r) {
                         p = (pixel)rnd.range(0, 255);
                         // Odd rounds draw small residuals, where many sums stay within 0..255
                         // unclipped; even rounds draw the whole valid range, where nearly all are
                         // clipped.
                         r = (int16_t)(i & 1 ? rnd.range(-300, 300) : rnd.range(-32768, 32512));
                     } });
    return v;
}

// Pairs of intermediate samples: the values named for the average (both
// predictions at pixel 0 or 255, the rounding boundary, sums beyond 16 bits),
// then random ones over the whole 16-bit range and the filters' range.
std::vector<BlockInput<int16_t, int16_t>> intermediatePairs(Random& rnd, int rounds)
{
    // Builds a fill that gives every position the same pair, which puts the whole block on one
    // chosen sum.
    auto both = [](int a, int b) { return [a, b](int, int, int16_t& x, int16_t& y) { x = (int16_t)a, y = (int16_t)b; }; };
    std::vector<BlockInput<int16_t, int16_t>> v = {
        { "-8192 + -8192", both(-8192, -8192) }, { "8128 + 8128", both(8128, 8128) },
        { "sum -64", both(-32, -32) },           { "sum -65", both(-33, -32) },
        { "20000 + 20000", both(20000, 20000) }, { "-20000 + -20000", both(-20000, -20000) },
        { "32767 + 32767", both(32767, 32767) }, { "-32768 + -32768", both(-32768, -32768) },
    };
    for (int i = 0; i < rounds; i++)
        v.push_back({ i & 1 ? "random 16-bit" : "random filter range", [&rnd, i](int, int, int16_t& a, int16_t& b) {
                         // Odd rounds take the whole 16-bit range, so a member that adds without
                         // widening or saturating wraps on many of them; even rounds stay in the
                         // narrower range.
                         a = (int16_t)(i & 1 ? rnd.range(-32768, 32767) : rnd.range(-25022, 24958));
                         b = (int16_t)(i & 1 ? rnd.range(-32768, 32767) : rnd.range(-25022, 24958));
                     } });
    return v;
}

// One source of the copies, the second unused.
template<typename S>
std::vector<BlockInput<S, pixel>> copyInputs(Random& rnd, int rounds, int lo, int hi)
{
    // The limits come from the caller, since they depend on the slot: pixel values for copies that
    // narrow, the full 16 bits for copies between intermediates.
    std::vector<BlockInput<S, pixel>> v = {
        { "lowest", [lo](int, int, S& a, pixel&) { a = (S)lo; } },
        { "highest", [hi](int, int, S& a, pixel&) { a = (S)hi; } },
        { "alternating extremes", [lo, hi](int r, int c, S& a, pixel&) { a = (S)((r + c) & 1 ? hi : lo); } },
    };
    for (int i = 0; i < rounds; i++)
        v.push_back({ "random", [&rnd, lo, hi](int, int, S& a, pixel&) { a = (S)rnd.range(lo, hi); } });
    return v;
}

// Fits the four copy slots to checkBlockKernel: the second source and its stride are accepted and
// ignored, and the member gets four words. D and S must match the function type, because the
// reference is called through them.
template<typename D, typename S>
void checkCopy(const void* member, void (*reference)(D*, int, const S*, int), int w, int h, int lo, int hi,
               const std::string& what, const Options& options, std::vector<std::string>& failures)
{
    // The element sizes are part of the seed, so copies of one shape but different types do not
    // share a sequence.
    Random rnd(w * 65 + h + sizeof(D) * 7 + sizeof(S));
    checkBlockKernel<D, S, pixel>(
        member, [&](D* d, int ds, const S* s, int ss, const pixel*, int) { reference(d, ds, s, ss); },
        [](D* d, int ds, const S* s, int ss, const pixel*, int) {
            return std::vector<uintptr_t>{ (uintptr_t)d, (uint32_t)ds, (uintptr_t)s, (uint32_t)ss };
        },
        w, h, false, false, copyInputs<S>(rnd, std::max(4, options.randomRounds / 5), lo, hi), what, failures);
}

// The 16-bit fill: every value class, the high half of the argument word
// holding bits the kernel must ignore.
void checkFill(blockfill_s_fn* member, blockfill_s_fn* reference, int n, const std::string& what,
               std::vector<std::string>& failures)
{
    int call = 0;
    // Touching rows, a gap of 5 elements and a wide gap; the gap elements must keep the marker.
    for (int stride : { n, n + 5, 2 * n + 3 })
        for (int value : { 0, -1, 1, 32767, -32768, 0x1234 })
        {
            MarkedBuffer<int16_t> outRef(n * stride, 0x5a5a), outNew(n * stride, 0x5a5a);
            const std::string where = what + ", value " + std::to_string(value) + ", stride " + std::to_string(stride);
            setContext(where);
            int16_t* refOut = outRef.origin(call % 3 * 2);
            reference(refOut, stride, (int16_t)value);
            // The value takes the low half of its stack word, and the high half is filled with
            // other bits: -1 is passed as 0xabcdffff. A member that uses the whole word gives
            // wrong elements.
            const uintptr_t args[] = { (uintptr_t)outNew.origin(call % 3 * 2), (uint32_t)stride,
                                      0xabcd0000u | (uint16_t)value };
            const testsupport::CallResult got = checkedCall((const void*)member, args, 3, kMisalign[call++ % 3]);
            if (!got.broken.empty())
                report(failures, where + ": " + got.broken);
            compareBuffers(failures, where, outRef, outNew, refOut);
        }
}

// The side of the transform of a dct / idct slot (the single dst4 / idst4
// slots are 4x4).
int transformSide(const SlotId& id)
{
    // The shift turns the size index into a side: 0, 1, 2 and 3 give 4, 8, 16 and 32.
    return id.group == SingleSlots ? 4 : 4 << id.size;
}

// The visitor for the slots of a level. forEachSlot passes a family tag with each slot, and
// overload resolution on that tag picks the check and the bench call. In normal mode results
// collect in failures, in bench mode in lines, and checkLevel returns one of the two.
struct LevelCheck
{
    std::string level;
    Options options;
    // Shared by all slots of the level. Checkers that take it by reference count its present size
    // against the limit of 40, while those returning a vector of their own are appended in full.
    std::vector<std::string> failures;
    std::vector<std::string> lines; // bench output

    // Slot and level together, since the same slot can be checked at several levels with a
    // different member each time.
    std::string name(const SlotId& id) const { return testsupport::slotName(id) + " at " + level; }

    // Every slot goes through here with two ways to handle it: check runs the comparison, call
    // performs one representative invocation of whichever function it is given. The same call is
    // used for both functions, so their times are comparable.
    template<typename F, typename Run>
    void benchOrCheck(const SlotId& id, F* member, F* reference, Run&& check, const std::function<void(F*)>& call)
    {
        // The portable function is timed before the member, in the order in which benchLine
        // expects the two figures.
        if (options.bench)
            lines.push_back(benchLine(name(id), testsupport::timeCall([&] { call(reference); }), testsupport::timeCall([&] { call(member); })));
        else
            check();
    }

    // The contract is derived from the slot name as well as the function, so that sad members get
    // the aligned or padded blocks they may demand.
    void operator()(const SlotId& id, slotfamily::pixelcmp, pixelcmp_fn* member, pixelcmp_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<pixelcmp_fn>(
            id, member, reference,
            [&] {
                for (const std::string& f : checkPixelcmp(member, reference, b.w, b.h, name(id), options,
                                                          pixelcmpContract(id.member, member, b.w)))
                    failures.push_back(f);
            },
            [&](pixelcmp_fn* f) {
                // Adding the result to a volatile variable keeps the compiler from dropping a call
                // whose value is otherwise unused.
                benchSink += f(benchPixels, 64, benchPixels + 64 * 64, 64);
                // Some members leave MMX state behind, and the timing code works with
                // floating-point values. Clearing it belongs to the timed call for both functions,
                // so neither gains from it.
                zorv_cpu_emms();
            });
    }

    void operator()(const SlotId& id, slotfamily::pixelcmp_x3, pixelcmp_x3_fn* member, pixelcmp_x3_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<pixelcmp_x3_fn>(
            id, member, reference,
            [&] { checkSadX((const void*)member, (const void*)reference, 3, b.w, b.h, name(id), options, failures); },
            [&](pixelcmp_x3_fn* f) {
                // The candidates start at odd offsets with a stride of 80, so the timing covers
                // unaligned loads as in a motion search.
                f(benchPixels, benchPixels + 4096 + 1, benchPixels + 4096 + 3, benchPixels + 4096 + 5, 80, benchSums);
                zorv_cpu_emms();
            });
    }

    void operator()(const SlotId& id, slotfamily::pixelcmp_x4, pixelcmp_x4_fn* member, pixelcmp_x4_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<pixelcmp_x4_fn>(
            id, member, reference,
            [&] { checkSadX((const void*)member, (const void*)reference, 4, b.w, b.h, name(id), options, failures); },
            [&](pixelcmp_x4_fn* f) {
                f(benchPixels, benchPixels + 4096 + 1, benchPixels + 4096 + 3, benchPixels + 4096 + 5,
                  benchPixels + 4096 + 7, 80, benchSums);
                zorv_cpu_emms();
            });
    }

    void operator()(const SlotId& id, slotfamily::idct, idct_fn* member, idct_fn* reference)
    {
        // The side comes from the slot, because the single 4x4 slots carry no size index.
        const int n = transformSide(id);
        benchOrCheck<idct_fn>(
            id, member, reference, [&] { checkIdct(member, reference, n, name(id), options, failures); },
            [&](idct_fn* f) {
                // The stride equals the side, so the residual block is packed in benchOut.
                f(benchCoefficients, benchOut, n);
            });
    }

    void operator()(const SlotId& id, slotfamily::dct, dct_fn* member, dct_fn* reference)
    {
        const int n = transformSide(id);
        benchOrCheck<dct_fn>(
            id, member, reference, [&] { checkDct(member, reference, n, name(id), options, failures); },
            [&](dct_fn* f) {
                f(benchResiduals, benchOut, n);
            });
    }

    void operator()(const SlotId& id, slotfamily::filter_hv_pp, filter_hv_pp_fn* member, filter_hv_pp_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<filter_hv_pp_fn>(
            id, member, reference,
            [&] { checkHvPp(member, reference, b.w, b.h, readPastHv(id, (const void*)member), name(id), failures); },
            [&](filter_hv_pp_fn* f) {
                // Starting 3 rows and 3 columns into the array leaves room for the filter support
                // before the block. Both phases are fractional, so both passes do real work.
                f(benchPixels + 3 * 80 + 3, 80, (pixel*)benchOut, 64, 1, 3);
            });
    }

    // The filters: a bench call filters a 64x64 source of 80-sample rows.
    template<typename In, typename Out, typename Fn>
    void checkOneDimensional(const SlotId& id, Fn* member, Fn* reference, bool rowExt)
    {
        // The case is derived once per slot; rowExt tells whether its function has the additional
        // argument.
        const FilterCase f = filterCase(id, rowExt, (const void*)member);
        auto call = [&](Fn* fn, const In* src, int srcStride, Out* dst, int dstStride, int phase, int ext) {
            // Only filter_hps_fn takes the sixth argument. The choice has to be made at compile
            // time, since a call with the wrong number of arguments would not compile for the
            // other types.
            if constexpr (std::is_same<Fn, filter_hps_fn>::value)
                fn(src, srcStride, dst, dstStride, phase, ext);
            else
                fn(src, srcStride, dst, dstStride, phase);
        };
        benchOrCheck<Fn>(
            id, member, reference,
            [&] {
                checkFilter<In, Out>(
                    (const void*)member,
                    [&](const In* src, int ss, Out* dst, int ds, int phase, int ext) {
                        call(reference, src, ss, dst, ds, phase, ext);
                    },
                    f, name(id), options, failures);
            },
            [&](Fn* fn) {
                // The cast binds before the addition, so the offset of 4 rows and 4 columns counts
                // samples of the input type, not bytes.
                call(fn, (const In*)benchPixels + 4 * 80 + 4, 80, (Out*)benchOut, 64, 2, 0);
            });
    }

    void operator()(const SlotId& id, slotfamily::filter_pp, filter_pp_fn* member, filter_pp_fn* reference)
    {
        checkOneDimensional<pixel, pixel>(id, member, reference, false);
    }

    void operator()(const SlotId& id, slotfamily::filter_hps, filter_hps_fn* member, filter_hps_fn* reference)
    {
        // The one filter family that is run with row extension.
        checkOneDimensional<pixel, int16_t>(id, member, reference, true);
    }

    void operator()(const SlotId& id, slotfamily::filter_ps, filter_ps_fn* member, filter_ps_fn* reference)
    {
        checkOneDimensional<pixel, int16_t>(id, member, reference, false);
    }

    void operator()(const SlotId& id, slotfamily::filter_sp, filter_sp_fn* member, filter_sp_fn* reference)
    {
        checkOneDimensional<int16_t, pixel>(id, member, reference, false);
    }

    void operator()(const SlotId& id, slotfamily::filter_ss, filter_ss_fn* member, filter_ss_fn* reference)
    {
        checkOneDimensional<int16_t, int16_t>(id, member, reference, false);
    }

    void operator()(const SlotId& id, slotfamily::filter_p2s, filter_p2s_fn* member, filter_p2s_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<filter_p2s_fn>(
            id, member, reference, [&] { checkPixelToShort(member, reference, b.w, b.h, name(id), options, failures); },
            [&](filter_p2s_fn* f) {
                f(benchPixels, 80, benchOut, 64);
            });
    }

    void operator()(const SlotId& id, slotfamily::pixel_var, pixel_var_fn* member, pixel_var_fn* reference)
    {
        // The blocks are square, so the width alone is passed on.
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<pixel_var_fn>(
            id, member, reference, [&] { checkVar(member, reference, b.w, name(id), options, failures); },
            [&](pixel_var_fn* f) {
                benchSink += (int)f(benchPixels, 64);
            });
    }

    void operator()(const SlotId& id, slotfamily::ssim_4x4x2_core, ssim_4x4x2_core_fn* member,
                    ssim_4x4x2_core_fn* reference)
    {
        benchOrCheck<ssim_4x4x2_core_fn>(
            id, member, reference, [&] { checkSsimCore(member, reference, name(id), options, failures); },
            [&](ssim_4x4x2_core_fn* f) { f(benchPixels, 64, benchPixels + 64 * 64, 64, (int32_t(*)[4])benchSums8); });
    }

    void operator()(const SlotId& id, slotfamily::ssim_end4, ssim_end4_fn* member, ssim_end4_fn* reference)
    {
        benchOrCheck<ssim_end4_fn>(
            id, member, reference, [&] { checkSsimEnd(member, reference, name(id), options, failures); },
            [&](ssim_end4_fn* f) { benchSink += (int)f(benchRecords, benchRecords + 5, 4); });
    }

    // The MMX members of this family must leave the MMX state empty.
    void operator()(const SlotId& id, slotfamily::pixel_sse, pixel_sse_fn* member, pixel_sse_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<pixel_sse_fn>(
            id, member, reference,
            [&] {
                for (const std::string& f : checkPixelSse(member, reference, b.w, b.h, name(id), options))
                    failures.push_back(f);
            },
            [&](pixel_sse_fn* f) { benchSink += (int)f(benchPixels, 64, benchPixels + 64 * 64, 64); });
    }

    void operator()(const SlotId& id, slotfamily::pixel_sse_ss, pixel_sse_ss_fn* member, pixel_sse_ss_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<pixel_sse_ss_fn>(
            id, member, reference,
            [&] { checkInt16Squares((const void*)member, reference, nullptr, b.w, name(id), options, failures); },
            [&](pixel_sse_ss_fn* f) {
                // The second operand starts at element 2048, byte 4096, where the second pixel
                // block of the other bench calls also begins.
                benchSink += (int)f((const int16_t*)benchPixels, 64, (const int16_t*)benchPixels + 2048, 64);
            });
    }

    void operator()(const SlotId& id, slotfamily::pixel_ssd_s, pixel_ssd_s_fn* member, pixel_ssd_s_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<pixel_ssd_s_fn>(
            id, member, reference,
            [&] { checkInt16Squares((const void*)member, nullptr, reference, b.w, name(id), options, failures); },
            [&](pixel_ssd_s_fn* f) { benchSink += (int)f((const int16_t*)benchPixels, 64); });
    }

    // Intra: a bench call predicts from (or smooths, or halves) random samples.
    void operator()(const SlotId& id, slotfamily::intra_pred, intra_pred_fn* member, intra_pred_fn* reference)
    {
        // The size index gives the side, and element is the prediction mode. The bench call
        // switches the edge filter on up to 16x16 only.
        const int n = 4 << id.size;
        const int bFilter = n <= 16;
        benchOrCheck<intra_pred_fn>(
            id, member, reference,
            [&] {
                for (const std::string& f : checkIntraPred(member, reference, n, id.element, name(id), options))
                    failures.push_back(f);
            },
            [&](intra_pred_fn* f) {
                f((pixel*)benchOut, 64, benchPixels + 8, id.element, bFilter);
            });
    }

    void operator()(const SlotId& id, slotfamily::intra_allangs, intra_allangs_fn* member, intra_allangs_fn* reference)
    {
        const int n = 4 << id.size;
        benchOrCheck<intra_allangs_fn>(
            id, member, reference,
            [&] {
                for (const std::string& f : checkAllAngles(member, reference, n, name(id), options))
                    failures.push_back(f);
            },
            [&](intra_allangs_fn* f) {
                // Two separate stretches of benchPixels play the two reference arrays.
                f(benchAllAngles, benchPixels + 8, benchPixels + 512, n <= 16);
            });
        // What follows is an extra timing line; in normal mode the slot is finished at this point.
        if (!options.bench)
            return;
        // The same work as 33 portable single-mode calls, each from the array its mode uses.
        const BlockPrimitives& single = portableReference().block[id.size];
        const double calls = testsupport::timeCall([&] {
            // Modes 2 to 34 are the 33 angular ones, each written to its own block of n * n
            // pixels: for n = 8, mode 10 starts at (10 - 2) * 64 = 512. The flag word of the mode
            // is tested with n itself as the bit, which selects between the two reference arrays.
            for (int m = 2; m <= 34; m++)
                single.intra_pred[m](benchAllAngles + (m - 2) * n * n, n,
                                     (g_intraFilterFlags[m] & n) ? benchPixels + 512 : benchPixels + 8, m, n <= 16);
        });
        // Compares the one combined member with the sum of the 33 portable calls, so the ratio
        // includes what is gained by predicting all modes together.
        lines.push_back(benchLine(name(id) + " vs 33 calls", calls,
                                  testsupport::timeCall([&] { member(benchAllAngles, benchPixels + 8, benchPixels + 512, n <= 16); })));
    }

    void operator()(const SlotId& id, slotfamily::intra_filter, intra_filter_fn* member, intra_filter_fn* reference)
    {
        benchOrCheck<intra_filter_fn>(
            id, member, reference,
            [&] {
                for (const std::string& f : checkIntraFilter(member, reference, 4 << id.size, name(id), options))
                    failures.push_back(f);
            },
            [&](intra_filter_fn* f) {
                f(benchPixels + 8, (pixel*)benchOut);
            });
    }

    void operator()(const SlotId& id, slotfamily::scale1D, scale1D_fn* member, scale1D_fn* reference)
    {
        benchOrCheck<scale1D_fn>(
            id, member, reference,
            [&] {
                for (const std::string& f : checkScale1D(member, reference, name(id), options))
                    failures.push_back(f);
            },
            [&](scale1D_fn* f) {
                f((pixel*)benchOut, benchPixels + 1);
            });
    }

    void operator()(const SlotId& id, slotfamily::scale2D, scale2D_fn* member, scale2D_fn* reference)
    {
        benchOrCheck<scale2D_fn>(
            id, member, reference,
            [&] {
                for (const std::string& f : checkScale2D(member, reference, name(id), options))
                    failures.push_back(f);
            },
            [&](scale2D_fn* f) {
                f((pixel*)benchOut, benchPixels, 80);
            });
    }

    // Residual path: copies, fill, residuals, reconstruction. A bench call
    // works on a 32x32 corner of 80-wide rows.
    void operator()(const SlotId& id, slotfamily::copy_pp, copy_pp_fn* member, copy_pp_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<copy_pp_fn>(
            id, member, reference,
            [&] { checkCopy<pixel, pixel>((const void*)member, reference, b.w, b.h, 0, 255, name(id), options, failures); },
            [&](copy_pp_fn* f) { f((pixel*)benchOut, 64, benchPixels, 80); });
    }

    void operator()(const SlotId& id, slotfamily::copy_ps, copy_ps_fn* member, copy_ps_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<copy_ps_fn>(
            id, member, reference,
            [&] { checkCopy<int16_t, pixel>((const void*)member, reference, b.w, b.h, 0, 255, name(id), options, failures); },
            [&](copy_ps_fn* f) { f(benchOut, 64, benchPixels, 80); });
    }

    // Only pixel values reach the narrowing copy.
    void operator()(const SlotId& id, slotfamily::copy_sp, copy_sp_fn* member, copy_sp_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<copy_sp_fn>(
            id, member, reference,
            [&] { checkCopy<pixel, int16_t>((const void*)member, reference, b.w, b.h, 0, 255, name(id), options, failures); },
            [&](copy_sp_fn* f) { f((pixel*)benchOut, 64, (const int16_t*)benchPixels, 64); });
    }

    void operator()(const SlotId& id, slotfamily::copy_ss, copy_ss_fn* member, copy_ss_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<copy_ss_fn>(
            id, member, reference,
            [&] {
                // Intermediates are copied without conversion, so the full 16-bit range has to
                // survive.
                checkCopy<int16_t, int16_t>((const void*)member, reference, b.w, b.h, -32768, 32767, name(id), options,
                                            failures);
            },
            [&](copy_ss_fn* f) { f(benchOut, 64, (const int16_t*)benchPixels, 64); });
    }

    void operator()(const SlotId& id, slotfamily::blockfill_s, blockfill_s_fn* member, blockfill_s_fn* reference)
    {
        const int n = 4 << id.size;
        benchOrCheck<blockfill_s_fn>(
            id, member, reference, [&] { checkFill(member, reference, n, name(id), failures); },
            [&](blockfill_s_fn* f) { f(benchOut, 64, 7); });
    }

    void operator()(const SlotId& id, slotfamily::calcresidual, calcresidual_fn* member, calcresidual_fn* reference)
    {
        const int n = 4 << id.size;
        benchOrCheck<calcresidual_fn>(
            id, member, reference,
            [&] {
                Random rnd(n + 3);
                // The two flags say that there are two sources and that one stride serves all
                // three buffers. The function takes that stride once, after the residual pointer,
                // so the wrappers pass sa and drop the other two.
                checkBlockKernel<int16_t, pixel, pixel>(
                    (const void*)member,
                    [&](int16_t* d, int, const pixel* a, int sa, const pixel* b, int) { reference(a, b, d, sa); },
                    [](int16_t* d, int, const pixel* a, int sa, const pixel* b, int) {
                        return std::vector<uintptr_t>{ (uintptr_t)a, (uintptr_t)b, (uintptr_t)d, (uint32_t)sa };
                    },
                    n, n, true, true, pixelPairs(rnd, std::max(4, options.randomRounds / 5)), name(id), failures);
            },
            [&](calcresidual_fn* f) { f(benchPixels, benchPixels + 4096, benchOut, 64); });
    }

    void operator()(const SlotId& id, slotfamily::pixel_sub_ps, pixel_sub_ps_fn* member, pixel_sub_ps_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<pixel_sub_ps_fn>(
            id, member, reference,
            [&] {
                Random rnd(b.w * 7 + b.h);
                checkBlockKernel<int16_t, pixel, pixel>(
                    (const void*)member,
                    [&](int16_t* d, int ds, const pixel* a, int sa, const pixel* s, int sb) { reference(d, ds, a, s, sa, sb); },
                    [](int16_t* d, int ds, const pixel* a, int sa, const pixel* s, int sb) {
                        return std::vector<uintptr_t>{ (uintptr_t)d, (uint32_t)ds, (uintptr_t)a,
                                                       (uintptr_t)s, (uint32_t)sa, (uint32_t)sb };
                    },
                    b.w, b.h, true, false, pixelPairs(rnd, std::max(4, options.randomRounds / 5)), name(id), failures);
            },
            [&](pixel_sub_ps_fn* f) { f(benchOut, 64, benchPixels, benchPixels + 4096, 80, 80); });
    }

    void operator()(const SlotId& id, slotfamily::pixel_add_ps, pixel_add_ps_fn* member, pixel_add_ps_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<pixel_add_ps_fn>(
            id, member, reference,
            [&] {
                Random rnd(b.w * 9 + b.h);
                // Prediction pixels and residuals have different element types, and the inputs
                // keep their sum within 16 bits.
                checkBlockKernel<pixel, pixel, int16_t>(
                    (const void*)member,
                    [&](pixel* d, int ds, const pixel* p, int sp, const int16_t* r, int sr) { reference(d, ds, p, r, sp, sr); },
                    [](pixel* d, int ds, const pixel* p, int sp, const int16_t* r, int sr) {
                        return std::vector<uintptr_t>{ (uintptr_t)d, (uint32_t)ds, (uintptr_t)p,
                                                       (uintptr_t)r, (uint32_t)sp, (uint32_t)sr };
                    },
                    b.w, b.h, true, false, reconstructionInputs(rnd, std::max(4, options.randomRounds / 5)), name(id),
                    failures);
            },
            [&](pixel_add_ps_fn* f) { f((pixel*)benchOut, 64, benchPixels, (const int16_t*)benchPixels + 2048, 80, 64); });
    }

    void operator()(const SlotId& id, slotfamily::addAvg, addAvg_fn* member, addAvg_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<addAvg_fn>(
            id, member, reference,
            [&] {
                Random rnd(b.w * 11 + b.h);
                checkBlockKernel<pixel, int16_t, int16_t>(
                    (const void*)member,
                    [&](pixel* d, int ds, const int16_t* a, int sa, const int16_t* s1, int sb) { reference(a, s1, d, sa, sb, ds); },
                    [](pixel* d, int ds, const int16_t* a, int sa, const int16_t* s1, int sb) {
                        return std::vector<uintptr_t>{ (uintptr_t)a, (uintptr_t)s1, (uintptr_t)d,
                                                       (uint32_t)sa, (uint32_t)sb, (uint32_t)ds };
                    },
                    b.w, b.h, true, false, intermediatePairs(rnd, std::max(4, options.randomRounds / 5)), name(id),
                    failures);
            },
            [&](addAvg_fn* f) { f((const int16_t*)benchPixels, (const int16_t*)benchPixels + 2048, (pixel*)benchOut, 64, 64, 64); });
    }

    // Block moves between layouts: a bench call works on a block of 64-wide
    // (or 64-element) rows.
    void addFailures(const std::vector<std::string>& found)
    {
        // Takes over complete lists from checks that return their own vector; the limit of 40 is
        // not applied again.
        failures.insert(failures.end(), found.begin(), found.end());
    }

    void operator()(const SlotId& id, slotfamily::transpose, transpose_fn* member, transpose_fn* reference)
    {
        const int n = 4 << id.size;
        benchOrCheck<transpose_fn>(
            id, member, reference, [&] { addFailures(checkTranspose(member, reference, n, name(id), options)); },
            [&](transpose_fn* f) { f((pixel*)benchOut, benchPixels, 80); });
    }

    // Shared by the copies in both directions. The slot's name tells a right shift from a left one
    // through "_shr", and toPacked tells which side has the stride.
    template<typename F>
    void shiftCopy(const SlotId& id, F* member, F* reference, bool toPacked)
    {
        const int n = 4 << id.size;
        const bool right = strstr(id.member, "_shr") != nullptr;
        benchOrCheck<F>(
            id, member, reference,
            [&] {
                addFailures(checkShiftCopy((const void*)member, (const void*)reference, n, toPacked, right, name(id),
                                           options));
            },
            [&](F* f) { f(benchOut, benchCoefficients, 32, 3); });
    }
    void operator()(const SlotId& id, slotfamily::cpy2Dto1D_shift, cpy2Dto1D_shift_fn* member,
                    cpy2Dto1D_shift_fn* reference)
    {
        shiftCopy(id, member, reference, true);
    }
    void operator()(const SlotId& id, slotfamily::cpy1Dto2D_shift, cpy1Dto2D_shift_fn* member,
                    cpy1Dto2D_shift_fn* reference)
    {
        shiftCopy(id, member, reference, false);
    }

    void operator()(const SlotId& id, slotfamily::copy_count, copy_count_fn* member, copy_count_fn* reference)
    {
        const int n = 4 << id.size;
        benchOrCheck<copy_count_fn>(
            id, member, reference, [&] { addFailures(checkCopyCount(member, reference, n, name(id), options)); },
            [&](copy_count_fn* f) { benchSink += (int)f(benchOut, benchCoefficients, 32); });
    }

    // Only the right-shift slot has a SIMD member; a 64x16 plane of 10-bit
    // samples per bench call.
    void operator()(const SlotId& id, slotfamily::planecopy_sp, planecopy_sp_fn* member, planecopy_sp_fn* reference)
    {
        // Several slots can belong to this family, and the check below is written for one of them.
        // A member that appears in another slot is reported instead of being run with the wrong
        // expectations.
        if (strcmp(id.member, "planecopy_sp"))
        {
            failures.push_back(name(id) + ": the checker has no line for this slot");
            return;
        }
        benchOrCheck<planecopy_sp_fn>(
            id, member, reference, [&] { addFailures(checkPlaneCopySp(member, reference, name(id), options)); },
            [&](planecopy_sp_fn* f) { f((const uint16_t*)benchCoefficients, 64, (pixel*)benchOut, 80, 64, 16, 2, 0xff); });
    }

    // Quantisation: a bench call works on a 32x32 unit at QP 30.
    void operator()(const SlotId& id, slotfamily::quant, quant_fn* member, quant_fn* reference)
    {
        // quant and nquant share checkQuant; the boolean says which signature the two untyped
        // pointers have, so it must match the family.
        benchOrCheck<quant_fn>(
            id, member, reference,
            [&] { addFailures(checkQuant((const void*)member, (const void*)reference, true, name(id), options)); },
            [&](quant_fn* f) {
                benchSink += (int)f(benchCoefficients, benchMultipliers, benchRemainders, benchOut, 21, 171 << 12, 1024);
            });
    }

    // Passes false, for the signature without the remainder array.
    void operator()(const SlotId& id, slotfamily::nquant, nquant_fn* member, nquant_fn* reference)
    {
        benchOrCheck<nquant_fn>(
            id, member, reference,
            [&] { addFailures(checkQuant((const void*)member, (const void*)reference, false, name(id), options)); },
            [&](nquant_fn* f) { benchSink += (int)f(benchCoefficients, benchMultipliers, benchOut, 21, 1 << 20, 1024); });
    }

    void operator()(const SlotId& id, slotfamily::dequant_normal, dequant_normal_fn* member,
                    dequant_normal_fn* reference)
    {
        benchOrCheck<dequant_normal_fn>(
            id, member, reference, [&] { addFailures(checkDequantNormal(member, reference, name(id), options)); },
            [&](dequant_normal_fn* f) { f(benchCoefficients, benchOut, 1024, 72 << 5, 4); });
    }

    void operator()(const SlotId& id, slotfamily::dequant_scaling, dequant_scaling_fn* member,
                    dequant_scaling_fn* reference)
    {
        benchOrCheck<dequant_scaling_fn>(
            id, member, reference, [&] { addFailures(checkDequantScaling(member, reference, name(id), options)); },
            [&](dequant_scaling_fn* f) { f(benchCoefficients, benchMultipliers, benchOut, 1024, 5, 4); });
    }

    void operator()(const SlotId& id, slotfamily::count_nonzero, count_nonzero_fn* member, count_nonzero_fn* reference)
    {
        const int side = 4 << id.size;
        benchOrCheck<count_nonzero_fn>(
            id, member, reference, [&] { addFailures(checkCountNonzero(member, reference, side, name(id), options)); },
            [&](count_nonzero_fn* f) { benchSink += f(benchCoefficients); });
    }

    void operator()(const SlotId& id, slotfamily::denoiseDct, denoiseDct_fn* member, denoiseDct_fn* reference)
    {
        benchOrCheck<denoiseDct_fn>(
            id, member, reference, [&] { addFailures(checkDenoise(member, reference, name(id), options)); },
            [&](denoiseDct_fn* f) { f(benchOut, (uint32_t*)benchRemainders, (const uint16_t*)benchResiduals, 1024); });
    }

    // Coefficient-group helpers: a bench call on one group of a 32x32 unit.
    void operator()(const SlotId& id, slotfamily::findPosFirstLast, findPosFirstLast_fn* member,
                    findPosFirstLast_fn* reference)
    {
        // Aligned to 16 bytes and static, so the timed call sees the same scan order at the same
        // place each time.
        alignas(16) static const uint16_t diagonal[16] = { 0, 4, 1, 8, 5, 2, 12, 9, 6, 3, 13, 10, 7, 14, 11, 15 };
        benchOrCheck<findPosFirstLast_fn>(
            id, member, reference, [&] { addFailures(checkFindPosFirstLast(member, reference, name(id), options)); },
            [&](findPosFirstLast_fn* f) { benchSink += (int)f(benchResiduals, 32, diagonal); });
    }

    void operator()(const SlotId& id, slotfamily::costCoeffRemain, costCoeffRemain_fn* member,
                    costCoeffRemain_fn* reference)
    {
        static const uint16_t levels[16] = { 40, 3, 9, 1, 2, 17, 5, 300, 1, 1, 4, 2, 1, 60, 2, 1 };
        benchOrCheck<costCoeffRemain_fn>(
            id, member, reference, [&] { addFailures(checkCostCoeffRemain(member, reference, name(id), options)); },
            [&](costCoeffRemain_fn* f) { benchSink += (int)f(levels, 16, 0); });
    }

    // CU-tree: a bench call works on a row of 120 blocks.
    void operator()(const SlotId& id, slotfamily::cutree_propagate_cost, cutree_propagate_cost_fn* member,
                    cutree_propagate_cost_fn* reference)
    {
        // Static because the kernel takes this value by address.
        static const double fps = 1.0;
        benchOrCheck<cutree_propagate_cost_fn>(
            id, member, reference, [&] { addFailures(checkPropagate(member, reference, name(id), options)); },
            [&](cutree_propagate_cost_fn* f) {
                f(benchRemainders, (const uint16_t*)benchResiduals, benchMultipliers, (const uint16_t*)benchCoefficients,
                  benchMultipliers + 256, &fps, 120);
            });
    }

    void operator()(const SlotId& id, slotfamily::cutree_fix8_pack, cutree_fix8_pack_fn* member,
                    cutree_fix8_pack_fn* reference)
    {
        // The boolean tells checkFix8 the direction, packing here and unpacking in the overload
        // below; it has to match, since the pointers are passed untyped.
        benchOrCheck<cutree_fix8_pack_fn>(
            id, member, reference,
            [&] { addFailures(checkFix8((const void*)member, (const void*)reference, true, name(id), options)); },
            [&](cutree_fix8_pack_fn* f) { f((uint16_t*)benchOut, benchDoubles, 480); });
    }

    void operator()(const SlotId& id, slotfamily::cutree_fix8_unpack, cutree_fix8_unpack_fn* member,
                    cutree_fix8_unpack_fn* reference)
    {
        benchOrCheck<cutree_fix8_unpack_fn>(
            id, member, reference,
            [&] { addFailures(checkFix8((const void*)member, (const void*)reference, false, name(id), options)); },
            [&](cutree_fix8_unpack_fn* f) { f(benchDoubles, (const uint16_t*)benchCoefficients, 480); });
    }

    // Half-resolution planes: a bench call makes 64x32 from benchPixels.
    void operator()(const SlotId& id, slotfamily::downscale, downscale_fn* member, downscale_fn* reference)
    {
        benchOrCheck<downscale_fn>(
            id, member, reference, [&] { addFailures(checkLowres(member, reference, name(id), options)); },
            [&](downscale_fn* f) {
                // Four output planes share rows of 256 bytes, starting 64 apart. Thirty-two rows
                // of 256 are 8192 bytes, exactly the size of benchOut, so neither a larger plane
                // nor a wider stride fits.
                pixel* out = (pixel*)benchOut;
                f(benchPixels, out, out + 64, out + 128, out + 192, 144, 256, 64, 32);
                zorv_cpu_emms();
            });
    }

    // Rounding averages: src1 aligned, the destination rows too.
    void operator()(const SlotId& id, slotfamily::pixelavg_pp, pixelavg_pp_fn* member, pixelavg_pp_fn* reference)
    {
        const primtest::Block b = primtest::slotBlock(id);
        benchOrCheck<pixelavg_pp_fn>(
            id, member, reference, [&] { addFailures(checkPixelAvg(member, reference, b.w, b.h, name(id), options)); },
            [&](pixelavg_pp_fn* f) { f((pixel*)benchOut, 64, benchPixels + 1, 80, benchPixels + 4096, 80, 32); });
    }

    // Weighted prediction: a bench call weights a 64x16 block of 80-wide rows.
    void operator()(const SlotId& id, slotfamily::weightp_pp, weightp_pp_fn* member, weightp_pp_fn* reference)
    {
        benchOrCheck<weightp_pp_fn>(
            id, member, reference, [&] { addFailures(checkWeightPp(member, reference, name(id), options)); },
            [&](weightp_pp_fn* f) { f(benchPixels, (pixel*)benchOut, 80, 64, 16, 40, 1024, 11, 3); });
    }

    void operator()(const SlotId& id, slotfamily::weightp_sp, weightp_sp_fn* member, weightp_sp_fn* reference)
    {
        benchOrCheck<weightp_sp_fn>(
            id, member, reference, [&] { addFailures(checkWeightSp(member, reference, name(id), options)); },
            [&](weightp_sp_fn* f) { f(benchCoefficients, (pixel*)benchOut, 64, 80, 64, 16, 40, 1024, 11, 3); });
    }

    // SAO: a bench call filters (or signs) 64-wide rows of 80-sample rows in
    // place; the band offset a 64x64 block.
    template<typename Fn>
    void sao(const SlotId& id, Fn* member, Fn* reference, const std::function<void(Fn*)>& call)
    {
        // The SAO slots have different signatures but one checker, which tells them apart by the
        // slot name; only the bench call is supplied by each overload.
        benchOrCheck<Fn>(
            id, member, reference,
            [&] {
                for (const std::string& f : checkSao(id.member, (const void*)member, (const void*)reference, name(id),
                                                     options))
                    failures.push_back(f);
            },
            call);
    }

    void operator()(const SlotId& id, slotfamily::sign, sign_fn* member, sign_fn* reference)
    {
        sao<sign_fn>(id, member, reference, [&](sign_fn* f) { f(benchSigns, benchPixels, benchPixels + 80, 64); });
    }

    void operator()(const SlotId& id, slotfamily::saoCuOrgE0, saoCuOrgE0_fn* member, saoCuOrgE0_fn* reference)
    {
        // These bench calls filter benchPixels in place, so later calls and slots see changed
        // pixels.
        sao<saoCuOrgE0_fn>(id, member, reference,
                           [&](saoCuOrgE0_fn* f) { f(benchPixels, benchEdgeTable, 64, benchSigns, 80); });
    }

    void operator()(const SlotId& id, slotfamily::saoCuOrgE1, saoCuOrgE1_fn* member, saoCuOrgE1_fn* reference)
    {
        sao<saoCuOrgE1_fn>(id, member, reference,
                           [&](saoCuOrgE1_fn* f) { f(benchPixels, benchSigns, benchEdgeTable, 80, 64); });
    }

    void operator()(const SlotId& id, slotfamily::saoCuOrgE2, saoCuOrgE2_fn* member, saoCuOrgE2_fn* reference)
    {
        sao<saoCuOrgE2_fn>(id, member, reference, [&](saoCuOrgE2_fn* f) {
            // The sign array is used in two halves, 96 entries for each of the two rows the
            // function takes.
            f(benchPixels, benchSigns, benchSigns + 96, benchEdgeTable, 64, 80);
        });
    }

    void operator()(const SlotId& id, slotfamily::saoCuOrgE3, saoCuOrgE3_fn* member, saoCuOrgE3_fn* reference)
    {
        sao<saoCuOrgE3_fn>(id, member, reference,
                           [&](saoCuOrgE3_fn* f) { f(benchPixels, benchSigns, benchEdgeTable, 79, 0, 64); });
    }

    void operator()(const SlotId& id, slotfamily::saoCuOrgB0, saoCuOrgB0_fn* member, saoCuOrgB0_fn* reference)
    {
        sao<saoCuOrgB0_fn>(id, member, reference,
                           [&](saoCuOrgB0_fn* f) { f(benchPixels, benchBandTable, 64, 64, 80); });
    }

    // A new member of a family the checker has no line for.
    template<typename Family, typename Fn>
    void operator()(const SlotId& id, Family, Fn*, Fn*)
    {
        // A non-template overload wins over this template for a known family, so it is reached
        // only by families without one. A new slot family therefore compiles but turns into a
        // failure until an overload is written for it.
        failures.push_back(name(id) + ": the checker has no line for this slot's family");
    }
};

} // namespace

// Walks the three tables in step and hands every slot that changed since the previous level to
// LevelCheck, together with the portable function. Returns the bench lines or the failures,
// depending on the mode; an empty list in normal mode means agreement.
std::vector<std::string> checkLevel(const EncoderPrimitives& level, const EncoderPrimitives& previous,
                                    const std::string& levelName, const Options& options)
{
    // Has to stand before the walk: the composed 2-D filter and readPastHv both read the
    // process-wide table. The destructor restores the old table when the function returns, so
    // checks of different levels do not affect each other.
    ProcessTable installed(level);
    if (options.bench)
        fillBenchInputs();
    LevelCheck check{ levelName, options, {}, {} };
    forEachSlot(
        [&](const SlotId& id, auto family, auto now, auto before, auto reference) {
            // Skips inherited functions, which were checked at the level that brought them in, and
            // empty slots, which cannot be called.
            if (now != before && now)
                check(id, family, now, reference);
        },
        level, previous, portableReference());
    return options.bench ? check.lines : check.failures;
}

} // namespace simdcheck

// ---- The program ----------------------------------------------------------------------

namespace {

// Runs after a kernel has faulted, so the state of the process is unknown. It restricts itself to
// write, strlen and _exit: printf or std::string could block on a lock or a heap the fault left
// half changed.
void onFault(int sig)
{
    const char* head = sig == SIGSEGV ? "kernel checker: fault (SIGSEGV) while running " : "kernel checker: signal while running ";
    ssize_t unused = write(2, head, strlen(head));
    unused = write(2, simdcheck::g_context, strlen(simdcheck::g_context));
    unused = write(2, "\n", 1);
    (void)unused;
    // Ends the process without flushing streams or running destructors. Returning would execute
    // the faulting instruction again. The status 3 differs from the 2 of a usage error.
    _exit(3);
}

// Returns the exit status instead of leaving the program, so main can pass it straight on.
int usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--bench] [gtest options]\n"
            "  checks every SIMD kernel against its portable kernel at each capability level this\n"
            "  processor has; --bench prints the median time per call and the speed-up instead.\n",
            program);
    return 2;
}

int runBench()
{
    simdcheck::Options options;
    options.bench = true;
    const std::vector<simdcheck::Level>& levels = simdcheck::levels();
    zorv::EncoderPrimitives previous = simdcheck::tableFor(0);
    // Starts at 1, because entry 0 is the baseline already held in previous.
    for (size_t i = 1; i < levels.size(); i++)
    {
        // Levels are timed natively only, so the loop ends at the first one the processor lacks
        // and later entries are not tried; SIMDe builds are not timed.
        if (!simdcheck::processorHas(levels[i]))
            break;
        const zorv::EncoderPrimitives table = simdcheck::tableFor(levels[i].mask);
        for (const std::string& line : simdcheck::checkLevel(table, previous, levels[i].name, options))
            printf("%s\n", line.c_str());
        // Makes the next round time only what its level adds.
        previous = table;
    }
    // Kernels outside the table come last, after the levels.
    for (const std::string& line : simdcheck::benchNamed())
        printf("%s\n", line.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool bench = false;
    // Must come before the first use of symbolNames(), which reads the path once and keeps the
    // result.
    simdcheck::programPath = argv[0];
    // Collects the arguments for the test framework, beginning with the program name as argv does.
    std::vector<char*> gtestArgs = { argv[0] };
    for (int i = 1; i < argc; i++)
    {
        // --bench is consumed here. Options that begin with --gtest_ are collected for the
        // framework, and anything else, a plain --help included, prints the usage text and ends
        // with status 2.
        if (!strcmp(argv[i], "--bench"))
            bench = true;
        else if (!strncmp(argv[i], "--gtest_", 8))
            gtestArgs.push_back(argv[i]);
        else
            return usage(argv[0]);
    }
    struct sigaction sa;
    // Zeroing gives an empty signal mask and no flags, so the structure holds no indeterminate
    // fields when it is passed on.
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onFault;
    // The handlers are in place before either mode starts, so a fault in a timed call is reported
    // in the same way as one in a test. SIGILL covers an instruction the processor does not have.
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
    sigaction(SIGILL, &sa, nullptr);
    if (bench)
        return runBench();
    // Taken before the null is appended, so the count excludes it, as argc does.
    int count = (int)gtestArgs.size();
    gtestArgs.push_back(nullptr); // argv[argc] is null
    // Receives the address of the count and the array and may remove the options it recognises
    // from both; the vector must not be resized while the framework uses it.
    testing::InitGoogleTest(&count, gtestArgs.data());
    return RUN_ALL_TESTS();
}
