// The kernel checker at every capability level this processor has, its
// self-test, the installation's snapshot and store counts, the value tables
// of the SIMD members and the processor helpers' stack alignment.
#include "tests/zorv/simd_checker.h"

#include "tests/zorv/primitives_support.h"
#include "tests/zorv/support/checkedcall.h"
#include "zorv/common/cpu.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/common/x86/ipfilter.h"
#include "zorv/common/x86/pixel.h"

#include <tmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace simdcheck;
using namespace zorv;

namespace {

// ---- Every level ---------------------------------------------------------------------

class SimdLevel : public testing::TestWithParam<int>
{
};

// The parameter indexes levels(), and each level is checked against the table of the level just
// below it, so a run covers what that level adds. A processor without the set skips, because
// running its members would stop on an illegal instruction instead of giving a comparison.
TEST_P(SimdLevel, NewMembersMatchTheirPortableKernels)
{
    const Level& level = levels()[GetParam()];
    if (!processorRuns(level))
        GTEST_SKIP() << "this processor lacks " << level.name;
    // Index GetParam() - 1 is why the parameters start at 1: level 0 has nothing below it and
    // serves only as the previous table of level 1.
    const EncoderPrimitives previous = tableFor(levels()[GetParam() - 1].mask);
    std::vector<std::string> failures;
    // checkedTable appends to the same list that later receives the results of checkLevel, so
    // problems met while building the table are reported together with wrong kernel results.
    const EncoderPrimitives table = checkedTable(level, previous, failures);
    for (const std::string& f : checkLevel(table, previous, level.name, Options()))
        failures.push_back(f);
    EXPECT_TRUE(failures.empty()) << joined(failures);
}

// testing::Range leaves out its end, so this runs levels 1 to 6. Test name suffixes may hold only
// letters, digits and underscores, so the dots are erased: "SSE4.1" becomes "SSE41".
INSTANTIATE_TEST_SUITE_P(Levels, SimdLevel, testing::Range(1, 7), [](const testing::TestParamInfo<int>& info) {
    std::string name = levels()[info.param].name;
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return name;
});

// ---- Self-test: planted faults fail --------------------------------------------------------

pixelcmp_fn* portableSatd8x8()
{
    return portableReference().partition[Shape8x8].satd;
}

// The planted kernels run at any stack alignment, like real members; the
// portable kernels they wrap may assume the platform's 16 bytes.
__attribute__((force_align_arg_pointer)) int offByOne(const pixel* a, int sa, const pixel* b, int sb)
{
    // The result is wrong by one only when the first pixels are 0 and 255, and exact on all other
    // inputs. The checker therefore has to try that extreme pair and report it by name, which the
    // test below looks for.
    return portableSatd8x8()(a, sa, b, sb) + (a[0] == 0 && b[0] == 255);
}

__attribute__((force_align_arg_pointer)) int overRead(const pixel* a, int sa, const pixel* b, int sb)
{
    // Row 7 is the last row and its columns end at 7, so index 7 * sa + 8 is the first pixel past
    // the block. The volatile object keeps the compiler from dropping a read whose value is not
    // used. The result stays correct, so only the memory guard can reveal the fault.
    volatile pixel beyond = a[7 * sa + 8];
    (void)beyond;
    return portableSatd8x8()(a, sa, b, sb);
}

Options quick()
{
    Options o;
    // The planted faults show on fixed patterns or on guarded memory, so two random rounds are
    // enough and the self-tests stay short.
    o.randomRounds = 2;
    return o;
}

TEST(SimdCheckerSelfTest, AnOffByOneResultFails)
{
    const std::vector<std::string> failures = checkPixelcmp(offByOne, portableSatd8x8(), 8, 8, "planted", quick());
    // The assertion must come before failures[0] is read: with an empty list that access would be
    // undefined. Checking the text of the first entry also proves that the failure came from the
    // planted input and not from something unrelated.
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(std::string::npos, failures[0].find("input 0 vs 255")) << failures[0];
    EXPECT_NE(std::string::npos, failures[0].find("portable")) << failures[0];
}

__attribute__((force_align_arg_pointer)) uint32_t sseOffByOne(const pixel* a, int sa, const pixel* b, int sb)
{
    // The fault depends on the last pixel of the block, row 7 and column 7, each block indexed
    // with its own stride. Together with offByOne, which looks at the first pixel, both ends of a
    // block are covered by the self-test.
    return portableReference().block[Square8x8].sse_pp(a, sa, b, sb) + (a[7 * sa + 7] == 0 && b[7 * sb + 7] == 255);
}

TEST(SimdCheckerSelfTest, AnOffByOnePixelSsdFails)
{
    const std::vector<std::string> failures =
        checkPixelSse(sseOffByOne, portableReference().block[Square8x8].sse_pp, 8, 8, "planted", quick());
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(std::string::npos, failures[0].find("input 0 vs 255")) << failures[0];
}

TEST(SimdCheckerSelfTest, AOneByteOverReadFaults)
{
    // In the threadsafe style the child process starts the test program anew instead of only
    // forking. EXPECT_EXIT then passes only if that child ends with code 3 and prints the message
    // that names the running kernel, so the fault does not end the whole test run.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(checkPixelcmp(overRead, portableSatd8x8(), 8, 8, "planted over-read", quick()),
                testing::ExitedWithCode(3), "fault \\(SIGSEGV\\) while running planted over-read");
}

filter_pp_fn* portableHorizPp8x8()
{
    return portableReference().partition[Shape8x8].interp_horiz_pp;
}

__attribute__((force_align_arg_pointer)) void filterOffByOne(const pixel* src, int ss, pixel* dst, int ds, int phase)
{
    portableHorizPp8x8()(src, ss, dst, ds, phase);
    // The error is limited to phase 2, so the test can demand that the report names the phase. The
    // bound of 255 keeps the change at exactly one, since an increment of 255 would wrap the pixel
    // to 0.
    if (phase == 2 && dst[0] < 255)
        dst[0]++;
}

// One byte beyond the filter support of the last row.
__attribute__((force_align_arg_pointer)) void filterOverRead(const pixel* src, int ss, pixel* dst, int ds, int phase)
{
    // The eight taps reach from 3 samples left of an output to 4 right of it. The last output of
    // the row is column 7, so the support ends at column 11, and 7 * ss + 8 + 4 is column 12 of
    // the last row.
    volatile pixel beyond = src[7 * ss + 8 + 4];
    (void)beyond;
    portableHorizPp8x8()(src, ss, dst, ds, phase);
}

// One sample right of the block.
__attribute__((force_align_arg_pointer)) void filterOverWrite(const pixel* src, int ss, pixel* dst, int ds, int phase)
{
    portableHorizPp8x8()(src, ss, dst, ds, phase);
    // This hits column 8 of the first row only, and it runs after the portable kernel so the block
    // itself is right. The comparison has to look outside the 8x8 output to see it.
    dst[8] = dst[7];
}

TEST(SimdCheckerSelfTest, FilterFaultsFail)
{
    // Three claims share this test: a wrong value is reported with its phase, a store outside the
    // block is reported with its offset, and a correct kernel gives no report. The last one uses
    // the portable kernel on both sides, so a failure there would come from the checker's own
    // limits on reads and writes.
    std::vector<std::string> failures = checkLumaFilterPp(filterOffByOne, portableHorizPp8x8(), 8, 8, false, "planted", quick());
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(std::string::npos, failures[0].find("phase 2")) << failures[0];
    failures = checkLumaFilterPp(filterOverWrite, portableHorizPp8x8(), 8, 8, false, "planted", quick());
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(std::string::npos, failures[0].find("element offset 8 from the origin")) << failures[0];
    // The portable kernel itself reads exactly the support, the vertical one too.
    EXPECT_TRUE(checkLumaFilterPp(portableHorizPp8x8(), portableHorizPp8x8(), 8, 8, false, "portable", quick()).empty());
    filter_pp_fn* vertical = portableReference().partition[Shape8x8].interp_vert_pp;
    EXPECT_TRUE(checkLumaFilterPp(vertical, vertical, 8, 8, true, "portable", quick()).empty());
}

// A variance member whose sum of squares (the high half of its 64-bit
// result) is one too large.
uint64_t varHighHalfOffByOne(const pixel* p, int stride)
{
    // Adding 1 << 32 raises the upper 32 bits by one and leaves the pixel sum in the lower 32 bits
    // as it was. A comparison that looked only at a 32-bit return register would accept this
    // kernel.
    return portableReference().block[Square8x8].var(p, stride) + (1ull << 32);
}

TEST(SimdCheckerSelfTest, AWrongHighHalfOfAVarianceResultFails)
{
    EncoderPrimitives table = portableReference();
    // Just this slot differs from the portable table that is passed as the previous level, so the
    // first failure has to be about the 8x8 variance.
    table.block[Square8x8].var = varHighHalfOffByOne;
    const std::vector<std::string> failures = checkLevel(table, portableReference(), "planted", quick());
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(std::string::npos, failures[0].find("var 8x8")) << failures[0];
}

TEST(SimdCheckerSelfTest, AFilterReadingPastItsSupportFaults)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(checkLumaFilterPp(filterOverRead, portableHorizPp8x8(), 8, 8, false, "planted over-read", quick()),
                testing::ExitedWithCode(3), "fault \\(SIGSEGV\\) while running planted over-read");
}

// The byte-shuffle horizontal form reads one byte past the support, which
// the guard at the support alone catches: the line of the installed member
// must widen it.
TEST(SimdCheckerSelfTest, TheWideLoadOfTheByteShuffleFormIsCaughtAtTheSupport)
{
    // Without the instruction set the child would stop on an illegal instruction, and the expected
    // text about SIGSEGV would not match, so the test would fail for the wrong reason.
    if (!processorHas(*levelNamed("SSE4.1")))
        GTEST_SKIP() << "no SSE4.1";
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(checkLumaFilterPp(zorv_interp_8tap_horiz_pp_8x8_sse4, portableHorizPp8x8(), 8, 8, false,
                                  "the wide load", quick()),
                testing::ExitedWithCode(3), "fault \\(SIGSEGV\\) while running the wide load");
}

#if defined(__i386__)
extern "C" {
// C linkage gives the assembly a plain symbol to jump to, and hidden visibility lets the jump go
// there directly. A jump through the linkage table could need ebx, which the first planted kernel
// has just overwritten. The jump leaves the arguments and the return address on the stack
// untouched, so this function returns straight to the checker.
__attribute__((visibility("hidden"), force_align_arg_pointer)) int zorv_planted_portable(const pixel* a, int sa,
                                                                                          const pixel* b, int sb)
{
    return portableSatd8x8()(a, sa, b, sb);
}
int zorv_planted_ebx_clobber(const pixel*, int, const pixel*, int);
int zorv_planted_mmx_left(const pixel*, int, const pixel*, int);
}
// Both end in the portable kernel, so only the planted fault differs.
__asm__(".text\n"
        "zorv_planted_ebx_clobber:\n"
        "    movl $0x12345678, %ebx\n"
        "    jmp zorv_planted_portable\n"
        "zorv_planted_mmx_left:\n"
        "    pxor %mm0, %mm0\n"
        "    jmp zorv_planted_portable\n");

TEST(SimdCheckerSelfTest, AClobberedEbxFails)
{
    const std::vector<std::string> failures =
        checkPixelcmp(zorv_planted_ebx_clobber, portableSatd8x8(), 8, 8, "planted", quick());
    ASSERT_FALSE(failures.empty());
    // The portable kernel saves and restores ebx like any i386 function, so the planted 0x12345678
    // survives until the return. The message must give both the value set before the call and the
    // one found after it.
    EXPECT_NE(std::string::npos, failures[0].find("ebx changed from 0xb0b0b0b1 to 0x12345678")) << failures[0];
}

TEST(SimdCheckerSelfTest, MmxStateLeftBehindFails)
{
    const std::vector<std::string> failures =
        checkPixelcmp(zorv_planted_mmx_left, portableSatd8x8(), 8, 8, "planted", quick());
    // The planted kernel leaves the x87 registers marked as in use. They are emptied before the
    // assertions, because a failing ASSERT returns at once and later floating point code would
    // then load into a full register stack.
    zorv_cpu_emms();
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(std::string::npos, failures[0].find("MMX state")) << failures[0];
}
#endif

// ---- Snapshot: slot -> kernel name from the symbol table --------------------------------

// "slot: kernel" for every slot that differs from the portable fill; the
// kernel with its template arguments, so that each instance of a template
// has a name of its own.
std::string snapshot(uint32_t mask)
{
    // Both tables are walked together and a slot is written only where the pointers differ. The
    // lines come in the order of forEachSlot, so the stored files depend on that order as well as
    // on the names, and mask 0 gives an empty text.
    const EncoderPrimitives table = tableFor(mask), portable = tableFor(0);
    std::string text;
    forEachSlot(
        [&](const SlotId& id, auto, auto now, auto base) {
            if (now != base)
                text += testsupport::slotName(id) + ": " + symbolNames().instance((const void*)now) + "\n";
        },
        table, portable);
    return text;
}

struct SnapshotCase
{
    const char* file;
    uint32_t mask;
};

std::vector<SnapshotCase> snapshotCases()
{
    std::vector<SnapshotCase> cases;
    for (const char* name : { "SSE2", "SSE3", "SSSE3", "SSE4.1", "AVX", "XOP" })
        cases.push_back({ name, levelNamed(name)->mask });
    // These two masks hold a single set's bit without the bits of the sets below it. Their files
    // record what such a block installs when nothing was installed before it.
    cases.push_back({ "lone-0x80", ZORV_CPU_SSE4 });
    cases.push_back({ "lone-0x20", ZORV_CPU_SSE3 });
    return cases;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string and no error. The caller relies on this
    // and treats an empty text as a missing file.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The snapshot files, in the source tree.
std::string snapshotDir()
{
    std::string dir = SUITE_SOURCE_DIR;
    dir += '/';
    return dir + "tests/zorv/data/simd-snapshot/";
}

TEST(SimdSnapshot, EachMaskInstallsTheKernelsOfItsFile)
{
    // The kernel names in the files come from the symbol table, so without symbols no comparison
    // below would mean anything and the test stops here.
    ASSERT_FALSE(symbolNames().empty()) << "nm gave no symbols";
    EXPECT_EQ("", snapshot(0));
    for (const SnapshotCase& c : snapshotCases())
    {
        const std::string path = snapshotDir() + c.file + ".txt";
        const std::string expect = readFile(path);
        // Stopping on an empty expectation names the missing path, where the comparison after it
        // would only show a long difference from nothing.
        ASSERT_FALSE(expect.empty()) << "missing " << path;
        EXPECT_EQ(expect, snapshot(c.mask)) << c.file;
    }
}

// A name in the snapshot stands for one kernel: two installed kernels never
// share one, so exchanging them changes the snapshot.
TEST(SimdSnapshot, EachNameStandsForOneKernel)
{
    // The map lives across all masks, so a name that stands for one kernel at one level and for
    // another kernel at a different level is caught too.
    std::map<std::string, const void*> kernelOf;
    for (const SnapshotCase& c : snapshotCases())
    {
        const EncoderPrimitives table = tableFor(c.mask), portable = tableFor(0);
        forEachSlot(
            [&](const SlotId& id, auto, auto now, auto base) {
                if (now == base)
                    return;
                const std::string name = symbolNames().instance((const void*)now);
                // emplace does not replace an existing entry and returns the entry already there.
                // The first kernel seen under a name therefore stays, and each later slot with
                // that name is compared with it.
                auto it = kernelOf.emplace(name, (const void*)now).first;
                EXPECT_EQ(it->second, (const void*)now) << c.file << ", " << testsupport::slotName(id) << ": "
                                                        << name << " also names another kernel";
            },
            table, portable);
    }
}

TEST(SimdSnapshot, UntestedBitsChangeNothing)
{
    const uint32_t untested[] = { ZORV_CPU_AVX2, ZORV_CPU_FMA3, ZORV_CPU_FMA4, ZORV_CPU_BMI1, ZORV_CPU_BMI2,
                                  ZORV_CPU_LZCNT, ZORV_CPU_SSE42, ZORV_CPU_CACHELINE_32, ZORV_CPU_CACHELINE_64,
                                  ZORV_CPU_SSE2_IS_SLOW, ZORV_CPU_SSE2_IS_FAST, ZORV_CPU_SLOW_SHUFFLE,
                                  ZORV_CPU_STACK_MOD4, ZORV_CPU_SLOW_CTZ, ZORV_CPU_SLOW_ATOM,
                                  ZORV_CPU_SLOW_PSHUFB, ZORV_CPU_SLOW_PALIGNR, ZORV_CPU_CMOV, ZORV_CPU_MMX,
                                  ZORV_CPU_MMX2, ZORV_CPU_SSE };
    for (const SnapshotCase& c : snapshotCases())
    {
        // A level's mask may already contain some of the untested bits, and setting those again
        // would prove nothing. The base table is built without these five, while the other side
        // keeps the full mask and adds one bit, so both removing and adding them must leave the
        // table as it is.
        const EncoderPrimitives base = tableFor(c.mask & ~(ZORV_CPU_SSE42 | ZORV_CPU_CMOV | ZORV_CPU_MMX |
                                                           ZORV_CPU_MMX2 | ZORV_CPU_SSE));
        for (uint32_t bit : untested)
        {
            const EncoderPrimitives with = tableFor(c.mask | bit);
            // Comparing the raw bytes covers the whole structure, including anything forEachSlot
            // might not visit.
            EXPECT_EQ(0, memcmp(&base, &with, sizeof(base))) << c.file << " with 0x" << std::hex << bit;
        }
    }
}

// ---- Store counts: one bit at a time into a marker-filled table -----------------------------

// One row of a block's installation table: the slot (group and member) and
// how many entries the row lists; a row naming several slots is one row per
// slot here. leftToAlias counts the row's chroma entries that the set-up does
// not store: the alias pass overwrites each of them with the luma entry of
// the same block size in any case.
struct TableRow
{
    SlotGroup group;
    const char* member;
    int entries;
    int leftToAlias = 0;
};

const SlotGroup P = PartitionSlots, B = BlockSlots, S = SingleSlots, CP = ChromaPartitionSlots,
                CB = ChromaBlockSlots;

// The blocks' tables of the installation, row by row, with each block's
// stated total of stores. Chroma counts are 4:2:0 + 4:2:2 (+ 4:4:4).
struct BlockTable
{
    uint32_t bit;
    // The total of all entries in the rows, including those left to the alias pass. The number of
    // slots actually written by the block alone is smaller by the sum of leftToAlias.
    int stores;
    std::vector<TableRow> rows;
};

const std::vector<BlockTable>& installationTables()
{
    // Each sum keeps the groups of a row apart so that it can be checked by hand. For XOP the rows
    // give 24 + 4 + 2 + 4 + 1 + 3 = 38. For the SSE2 filterPixelToShort row of the chroma
    // partitions, 24 + 24 + 25 = 73 entries are listed, 25 of them are left to the alias pass, and
    // 48 changed slots are expected. Adding or removing a member means changing both its row and
    // the block's total.
    static const std::vector<BlockTable> tables = {
        { ZORV_CPU_SSE2, 584, {
            { P, "sad", 6 + 19 }, { P, "sad_x3", 6 + 2 }, { P, "sad_x4", 6 + 2 }, { P, "satd", 1 + 24 },
            { P, "interp_horiz_pp", 25 }, { P, "interp_horiz_ps", 25 }, { P, "interp_vert_ss", 25 },
            { P, "interp_hv_pp", 1 }, { P, "pixelavg_pp", 3 + 22 }, { P, "blockcopy_pp", 25 },
            { P, "filterPixelToShort", 24 }, { B, "dct", 2 }, { B, "idct", 1 }, { B, "getResidual", 2 },
            { B, "blockfill_s", 4 }, { B, "count_nonzero", 4 }, { B, "cpy2Dto1D_shl", 4 }, { B, "cpy2Dto1D_shr", 4 },
            { B, "cpy1Dto2D_shl", 4 }, { B, "cpy1Dto2D_shr", 4 }, { B, "blockcopy_sp", 5 }, { B, "blockcopy_ss", 5 },
            { B, "var", 4 }, { B, "sse_pp", 1 + 3 }, { B, "sse_ss", 5 }, { B, "ssd_s", 4 }, { B, "sa8d", 1 + 4 },
            { B, "transpose", 5 }, { B, "all_angs_pred", 1 }, { B, "intra_pred", 4 + 4 + 32 }, { S, "dst4", 1 },
            { S, "idst4", 1 }, { S, "planecopy_sp", 1 }, { S, "frame_init_lowres_core", 1 },
            { S, "estimateCUPropagateCost", 1 }, { S, "ssim_4x4x2_core", 1 }, { S, "ssim_end_4", 1 },
            { CP, "interp_vert_pp", 6 + 5 + 3 }, { CP, "interp_vert_ps", 5 + 5 + 3 }, { CP, "interp_vert_sp", 6 + 6 + 4 },
            { CP, "interp_vert_ss", 21 + 21 + 25 }, { CP, "blockcopy_pp", 24 + 24 },
            { CP, "filterPixelToShort", 24 + 24 + 25, 25 /* 4:4:4 */ }, { CB, "sa8d", 3 }, { CB, "sse_pp", 1 + 3 },
            { CB, "blockcopy_sp", 4 + 4 }, { CB, "blockcopy_ss", 4 + 4 },
        } },
        { ZORV_CPU_SSE3, 146, { { CP, "interp_horiz_pp", 24 + 24 + 25 }, { CP, "interp_horiz_ps", 24 + 24 + 25 } } },
        { ZORV_CPU_SSSE3, 177, {
            { P, "sad_x3", 19 }, { P, "sad_x4", 21 }, { P, "satd", 25 }, { P, "interp_hv_pp", 1 },
            { P, "pixelavg_pp", 25 }, { P, "filterPixelToShort", 22 }, { B, "idct", 1 }, { B, "sse_pp", 4 },
            { B, "sa8d", 1 + 4 }, { B, "intra_pred", 2 * 4 }, { S, "dst4", 1 }, { S, "frame_init_lowres_core", 1 },
            { S, "scale1D_128to64", 1 }, { S, "scale2D_64to32", 1 }, { S, "findPosFirstLast", 1 },
            { S, "cuTreeFix8Pack", 1 }, { S, "cuTreeFix8Unpack", 1 }, { CP, "filterPixelToShort", 15 + 17 },
            { CB, "sa8d", 3 }, { CB, "sse_pp", 4 },
        } },
        { ZORV_CPU_SSE4, 838, {
            { P, "satd", 25 }, { P, "interp_horiz_pp", 25 }, { P, "interp_horiz_ps", 25 }, { P, "interp_vert_pp", 25 },
            { P, "interp_vert_ps", 25 }, { P, "interp_vert_sp", 25 }, { P, "interp_hv_pp", 24 + 1 }, { P, "addAvg", 25 },
            { P, "filterPixelToShort", 3 }, { B, "dct", 1 }, { B, "getResidual", 2 }, { B, "sub_ps", 5 },
            { B, "add_ps", 5 }, { B, "copy_count", 4 }, { B, "blockcopy_ps", 5 }, { B, "sse_pp", 1 }, { B, "sse_ss", 5 },
            { B, "psyCost_pp", 1 }, { B, "sa8d", 1 + 4 }, { B, "all_angs_pred", 4 }, { B, "intraFilter", 4 },
            { B, "intra_pred", 4 + 4 + 4 * 31 }, { S, "quant", 1 }, { S, "nquant", 1 }, { S, "dequant_normal", 1 },
            { S, "dequant_scaling", 1 }, { S, "denoiseDct", 1 }, { S, "weight_pp", 1 }, { S, "weight_sp", 1 },
            { S, "costCoeffRemain", 1 }, { S, "calSign", 1 }, { S, "processSaoCUE0", 1 }, { S, "processSaoCUE1", 1 },
            { S, "processSaoCUE1_2Rows", 1 }, { S, "processSaoCUB0", 1 }, { S, "processSaoCUE2", 2 },
            { S, "processSaoCUE3", 2 }, { CP, "interp_horiz_pp", 24 + 24 + 25 }, { CP, "interp_horiz_ps", 24 + 24 + 25 },
            { CP, "interp_vert_pp", 24 + 24 + 25 }, { CP, "interp_vert_ps", 24 + 24 + 25 },
            { CP, "interp_vert_sp", 18 + 18 + 21 }, { CP, "interp_vert_ss", 3 + 3 }, { CP, "addAvg", 24 + 24 },
            { CP, "filterPixelToShort", 7 + 7 }, { CB, "sa8d", 3 }, { CB, "sub_ps", 4 + 4 }, { CB, "add_ps", 4 + 4 },
            { CB, "blockcopy_ps", 4 + 4 },
        } },
        { ZORV_CPU_AVX, 157, {
            { P, "sad_x3", 18 }, { P, "sad_x4", 18 }, { P, "satd", 25 }, { P, "blockcopy_pp", 10 },
            { B, "blockcopy_ss", 3 }, { B, "var", 4 }, { B, "sse_pp", 3 }, { B, "sse_ss", 5 }, { B, "sa8d", 1 + 4 },
            { S, "frame_init_lowres_core", 1 }, { S, "estimateCUPropagateCost", 1 }, { S, "ssim_4x4x2_core", 1 },
            { S, "ssim_end_4", 1 }, { CP, "blockcopy_pp", 4 + 4 }, { CB, "blockcopy_ss", 2 + 2 },
            // All but the seven 4:2:2 blocks that are no luma shape; the 4:2:0 squares.
            { CP, "satd", 18 + 21, 18 + 14 }, { CB, "sa8d", 1 + 3 + 3, 1 + 3 }, { CB, "sse_pp", 1 + 3, 1 },
        } },
        { ZORV_CPU_XOP, 38, {
            { P, "satd", 24 }, { B, "var", 4 }, { B, "sse_pp", 2 }, { B, "sa8d", 4 }, { S, "frame_init_lowres_core", 1 },
            { CB, "sa8d", 3 },
        } },
    };
    return tables;
}

// The prefix becomes part of the map keys below. It keeps members of the same name apart, such as
// sa8d in the luma blocks and sa8d in the chroma blocks, which have separate rows and counts.
const char* groupName(SlotGroup g)
{
    switch (g)
    {
    case PartitionSlots: return "partition[].";
    case BlockSlots: return "block[].";
    case SingleSlots: return "";
    case ChromaPartitionSlots: return "chroma partition[].";
    case ChromaBlockSlots: return "chroma block[].";
    }
    return "?";
}

// The slots one block alone writes into a marker-filled table, by slot.
std::map<std::string, int> storesBySlot(int mask, int& nulls)
{
    EncoderPrimitives marker;
    // Filling the table with a repeated byte gives each slot a value that is neither null nor
    // expected to be a kernel address. Any slot that differs afterwards was stored by the set-up.
    // Only the state before and after is compared, so a slot stored twice by the same block counts
    // once.
    memset(&marker, 0xa5, sizeof(marker));
    EncoderPrimitives table = marker;
    setupAssemblyPrimitives(table, mask);
    std::map<std::string, int> stores;
    nulls = 0;
    forEachSlot(
        [&](const SlotId& id, auto, auto now, auto before) {
            if (now != before)
                stores[std::string(groupName(id.group)) + id.member]++;
            // The marker is not null, so a null found here must have been stored by the set-up.
            // The count is reset inside the function, and the caller need not clear it between
            // calls.
            nulls += !now;
        },
        table, marker);
    return stores;
}

// The same marker method as storesBySlot, reduced to one total. The set-up function is a parameter
// so that the assembly kernels and the intrinsic transforms can be counted in the same way.
int changedSlots(void (*setup)(EncoderPrimitives&, int), int mask, int& nulls)
{
    EncoderPrimitives marker;
    memset(&marker, 0xa5, sizeof(marker));
    EncoderPrimitives table = marker;
    setup(table, mask);
    int changed = 0;
    nulls = 0;
    forEachSlot(
        [&](const SlotId&, auto, auto now, auto before) {
            changed += now != before;
            nulls += !now;
        },
        table, marker);
    return changed;
}

// What runs here, set by set: every member of every level and every kernel
// run by name, natively or (XOP, without the processor's XOP) through its
// SIMDe build. A member that runs nowhere fails.
TEST(SimdCoverage, AllMembersRunNativelyOrThroughTheirSimdeBuilds)
{
    const std::vector<SetCoverage> sets = coverage();
    printf("%s", coverageSummary(sets).c_str());
    ASSERT_EQ(levels().size(), sets.size()); // the levels but none, and the named kernels
    for (const SetCoverage& c : sets)
    {
        // A set without any members would have an empty list of unrun kernels and pass the loop
        // below unnoticed, so each set must count at least one.
        EXPECT_GT(c.native + c.simde + c.nowhere, 0) << c.set;
        for (const std::string& m : c.unrun)
            ADD_FAILURE() << c.set << ": " << m << " runs nowhere";
    }
}

// On a processor without AVX the XOP members' SIMDe builds cannot run
// either, nor the named AVX2 kernels: the summary counts them as not run.
TEST(SimdCoverage, MembersOfSetsTheProcessorCannotRunAreCountedAsNotRun)
{
    // coverage takes the instruction sets to assume, so one machine can work out the counts of a
    // lesser one. The level masks can hold other flags as well, and the AND keeps only the bits
    // that name instruction sets.
    const uint32_t sse41 = levelNamed("SSE4.1")->mask & ZORV_CPU_INSTRUCTION_SETS;
    const std::vector<SetCoverage> withAvx = coverage(levelNamed("AVX")->mask & ZORV_CPU_INSTRUCTION_SETS);
    const std::vector<SetCoverage> without = coverage(sse41);
    ASSERT_EQ(withAvx.size(), without.size());
    for (size_t i = 0; i < without.size(); i++)
    {
        const SetCoverage &a = withAvx[i], &b = without[i];
        const int members = a.native + a.simde + a.nowhere;
        EXPECT_EQ(members, b.native + b.simde + b.nowhere) << a.set;
        // The XOP members move from the SIMDe count to the unrun count when AVX is taken away,
        // while the total stays the same. Sets whose name is AVX or begins with AVX2 also become
        // unrun, and the remaining sets must stay native.
        if (a.set == "XOP")
        {
            EXPECT_EQ(members, a.simde) << "with AVX the XOP members run through SIMDe";
            EXPECT_EQ(members, b.nowhere);
        }
        else if (a.set == "AVX" || a.set.compare(0, 4, "AVX2") == 0)
            EXPECT_EQ(members, b.nowhere) << a.set;
        else
            EXPECT_EQ(members, b.native) << a.set;
        // The count and the list of names are kept separately in the result, so they are checked
        // against each other.
        EXPECT_EQ(b.nowhere, (int)b.unrun.size()) << a.set;
    }
    EXPECT_NE(std::string::npos, coverageSummary(without).find("XOP: 0 native, 0 through SIMDe, "));
}

// Each block writes exactly the entries its table lists, slot by slot, and
// no null; the rows add up to the block's stated total.
TEST(SimdInstallation, EachBlockStoresTheEntriesOfItsTable)
{
    int all = 0;
    for (const BlockTable& t : installationTables())
    {
        SCOPED_TRACE(testing::Message() << "block 0x" << std::hex << t.bit);
        std::map<std::string, int> expect;
        int total = 0;
        for (const TableRow& r : t.rows)
        {
            // Slots are summed by name, so a slot may appear in more than one row of a block. The
            // entries left to the alias pass are subtracted here but not from the total below,
            // because the block's stated total includes them.
            expect[std::string(groupName(r.group)) + r.member] += r.entries - r.leftToAlias;
            total += r.entries;
        }
        EXPECT_EQ(t.stores, total) << "the rows do not add up to the block's total";
        all += total;
        int nulls = 0;
        const std::map<std::string, int> got = storesBySlot((int)t.bit, nulls);
        EXPECT_EQ(0, nulls);
        // Two passes are needed. This one finds listed slots that are missing or have the wrong
        // count, with an absent slot read as 0, and the next one finds stores that no row
        // mentions.
        for (const auto& e : expect)
        {
            auto it = got.find(e.first);
            EXPECT_EQ(e.second, it == got.end() ? 0 : it->second) << e.first;
        }
        for (const auto& g : got)
            EXPECT_TRUE(expect.count(g.first)) << g.first << ": " << g.second << " stores no row lists";
    }
    // The six totals are 584 + 146 + 177 + 838 + 157 + 38 = 1940. With mask 0 the set-up must not
    // touch the marker table at all.
    EXPECT_EQ(1940, all);
    int nulls = 0;
    EXPECT_EQ(0, changedSlots(setupAssemblyPrimitives, 0, nulls));
}

// All six blocks together reach 1,340 distinct slots, less those left to
// the alias pass (no other block writes them).
TEST(SimdInstallation, AllBlocksReachTheirDistinctSlots)
{
    int left = 0;
    for (const BlockTable& t : installationTables())
        for (const TableRow& r : t.rows)
            left += r.leftToAlias;
    int nulls = 0;
    // The 1940 stores reach fewer slots because several blocks write the same one: the luma satd
    // slots, for example, appear in the SSE2, SSSE3, SSE4, AVX and XOP rows. The rows leave 25 +
    // 32 + 4 + 1 = 62 entries to the alias pass, so 1340 - 62 = 1278 slots must change.
    EXPECT_EQ(1340 - left, changedSlots(setupAssemblyPrimitives,
                                 ZORV_CPU_SSE2 | ZORV_CPU_SSE3 | ZORV_CPU_SSSE3 | ZORV_CPU_SSE4 | ZORV_CPU_AVX |
                                     ZORV_CPU_XOP,
                                 nulls));
    EXPECT_EQ(0, nulls);
}

// The intrinsic transforms: SSE3 three slots, SSSE3 two, nothing else.
TEST(SimdInstallation, TheIntrinsicTransformsStoreTheirSlots)
{
    const struct { uint32_t bit; int stores; } blocks[] = {
        { ZORV_CPU_SSE2, 0 }, { ZORV_CPU_SSE3, 3 }, { ZORV_CPU_SSSE3, 2 },
        { ZORV_CPU_SSE4, 0 }, { ZORV_CPU_AVX, 0 },  { ZORV_CPU_XOP, 0 },
    };
    for (const auto& b : blocks)
    {
        int nulls = 0;
        EXPECT_EQ(b.stores, changedSlots(setupInstrinsicPrimitives, (int)b.bit, nulls)) << std::hex << b.bit;
        EXPECT_EQ(0, nulls);
    }
    int nulls = 0;
    // The inverted mask sets every bit except the two that install something, so no other flag,
    // known or not, may cause a store.
    EXPECT_EQ(0, changedSlots(setupInstrinsicPrimitives, ~(ZORV_CPU_SSE3 | ZORV_CPU_SSSE3), nulls));
}

// ---- Value tables of the members ------------------------------------------------------------

struct Member
{
    const char* name;
    pixelcmp_fn* fn;
    int w, h;
    // The level that the processor must have for this entry, which need not match the suffix of
    // the kernel: the mmx2 kernels are listed under SSE2 and the SIMDe builds of the XOP kernels
    // under AVX.
    const char* set;
};

std::vector<Member> satdMembers()
{
    // The 4x4 MMX2 member is added by hand because the SSE2 list leaves out that shape.
    // ZORV_MEMBER is then defined anew for each suffix and handed to the shape lists, and the AVX
    // form also covers the sizes found only in 4:2:2 chroma.
    std::vector<Member> m = { { "satd 4x4 mmx2", zorv_pixel_satd_4x4_mmx2, 4, 4, "SSE2" } };
#define ZORV_MEMBER(W, H) m.push_back({ "satd " #W "x" #H " sse2", zorv_pixel_satd_##W##x##H##_sse2, W, H, "SSE2" });
    ZORV_FOR_EACH_SHAPE_BUT_4x4(ZORV_MEMBER)
#undef ZORV_MEMBER
#define ZORV_MEMBER(W, H) m.push_back({ "satd " #W "x" #H " ssse3", zorv_pixel_satd_##W##x##H##_ssse3, W, H, "SSSE3" });
    ZORV_FOR_EACH_SHAPE(ZORV_MEMBER)
#undef ZORV_MEMBER
#define ZORV_MEMBER(W, H) m.push_back({ "satd " #W "x" #H " sse4", zorv_pixel_satd_##W##x##H##_sse4, W, H, "SSE4.1" });
    ZORV_FOR_EACH_SHAPE(ZORV_MEMBER)
#undef ZORV_MEMBER
#define ZORV_MEMBER(W, H) m.push_back({ "satd " #W "x" #H " avx", zorv_pixel_satd_##W##x##H##_avx, W, H, "AVX" });
    ZORV_FOR_EACH_SHAPE(ZORV_MEMBER)
    ZORV_FOR_EACH_CHROMA422_ONLY_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    // The XOP members' SIMDe builds run where AVX does.
#define ZORV_MEMBER(W, H) m.push_back({ "satd " #W "x" #H " xop simde", simdeBuild(zorv_pixel_satd_##W##x##H##_xop), W, H, "AVX" });
    ZORV_FOR_EACH_SHAPE_BUT_4x4(ZORV_MEMBER)
#undef ZORV_MEMBER
    return m;
}

std::vector<Member> sa8dMembers()
{
    std::vector<Member> m;
// The names built here are the keys that Sa8dTable looks up with patterns.at, which throws for an
// unknown key. A new size or suffix therefore needs a row in that map, with exactly the same
// spelling and spaces.
#define ZORV_MEMBER(W, H)                                                                     \
    m.push_back({ "sa8d " #W "x" #H " sse2", zorv_pixel_sa8d_##W##x##H##_sse2, W, H, "SSE2" }); \
    m.push_back({ "sa8d " #W "x" #H " ssse3", zorv_pixel_sa8d_##W##x##H##_ssse3, W, H, "SSSE3" });  \
    m.push_back({ "sa8d " #W "x" #H " sse4", zorv_pixel_sa8d_##W##x##H##_sse4, W, H, "SSE4.1" });   \
    m.push_back({ "sa8d " #W "x" #H " avx", zorv_pixel_sa8d_##W##x##H##_avx, W, H, "AVX" });        \
    m.push_back({ "sa8d " #W "x" #H " xop simde", simdeBuild(zorv_pixel_sa8d_##W##x##H##_xop), W, H, "AVX" });
    ZORV_FOR_EACH_SA8D_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    return m;
}

// Two 64x64 blocks whose difference is d(r, c) (a - b), stride 64.
struct BlockPair
{
    // The alignment matters for the first block of the wide SAD members, which are run only on
    // aligned rows here; a stride of 64 keeps each row aligned like the first.
    alignas(16) pixel a[64 * 64];
    alignas(16) pixel b[64 * 64];
    template<typename F>
    explicit BlockPair(F d)
    {
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < 64; c++)
            {
                // Pixels cannot be negative, so the sign decides which block holds the value and
                // the other one holds 0: a difference of -3 becomes a = 0 and b = 3. The function
                // d must stay within -255 to 255, or the cast to a pixel would change the
                // difference.
                const int v = d(r, c);
                a[r * 64 + c] = (pixel)(v > 0 ? v : 0);
                b[r * 64 + c] = (pixel)(v > 0 ? 0 : -v);
            }
    }
    // Members smaller than 64x64 see the top left corner of the blocks, so patterns have to repeat
    // or be placed with that in mind.
    int run(pixelcmp_fn* f) const { return f(a, 64, b, 64); }
};

int hadamard(int r, int c)
{
    // The sign is the parity of the bits that r and c share, as in a Hadamard matrix. For r = 3
    // and c = 1 one bit is shared, giving -1; for r = 3 and c = 3 two bits are shared, giving 1.
    // Each aligned 4x4 part of the 8x8 pattern is again such a matrix, up to its sign, so the same
    // pattern serves the 4x4 and the 8x8 transforms.
    return __builtin_popcount(r & c & 7) & 1 ? -1 : 1;
}

__attribute__((noinline)) float halfOf(float x)
{
    // With noinline the call really happens. On i386 the float result comes back on the x87 stack,
    // and loading it while the MMX state is still set would give a NaN instead of the product.
    return x * 0.5f;
}

TEST(SimdValues, SatdTable)
{
    for (const Member& m : satdMembers())
    {
        if (!processorHas(*levelNamed(m.set)))
            continue;
        // A larger SATD is the sum over its 4x4 tiles, so the expectations are per tile. The
        // Hadamard pattern at 255 gives 16 coefficients of size 4 * 255 = 1020, and half their sum
        // is 8160.
        const int tiles = m.w * m.h / 16;
        EXPECT_EQ(0, BlockPair([](int r, int c) { return 0 * r * c; }).run(m.fn)) << m.name;
        EXPECT_EQ(8160 * tiles, BlockPair([](int r, int c) { return 255 * hadamard(r, c); }).run(m.fn)) << m.name;
        // A single difference of 1 gives 16 coefficients of size 1, half of which sum to 8. It
        // lies in one tile only, so the value does not grow with the block size.
        EXPECT_EQ(8, BlockPair([](int r, int c) { return r == 1 && c == 2 ? 1 : 0; }).run(m.fn)) << m.name;
        // 255 u(r) u(c), u = (1, 1, 1, -1) per tile: every coefficient 1020.
        auto u = [](int k) { return k % 4 == 3 ? -1 : 1; };
        EXPECT_EQ(8160 * tiles, BlockPair([&](int r, int c) { return 255 * u(r) * u(c); }).run(m.fn)) << m.name;
        // A flat difference d has one coefficient that is not zero, 16 * |d|, so each tile gives 8
        // * |d|: for 17 that is 136. Using both signs checks that the absolute value is taken.
        for (int d : { 1, -1, 17, 255, -255 })
            EXPECT_EQ(8 * abs(d) * tiles, BlockPair([d](int, int) { return d; }).run(m.fn)) << m.name << " d " << d;
    }
    if (processorHas(*levelNamed("SSE2")))
    {
        BlockPair p([](int r, int c) { return 255 * hadamard(r, c); });
        // This kernel is expected to empty the MMX state by itself, so no zorv_cpu_emms call
        // stands between it and the two checks after it.
        EXPECT_EQ(8160, p.run(zorv_pixel_satd_4x4_mmx2));
        EXPECT_TRUE(testsupport::x87StackEmpty());
        EXPECT_EQ(0.75f, halfOf(1.5f)) << "a float returned through x87 right after the MMX kernel";
    }
}

// The psycho-visual cost of 4x4 blocks: |energy(a) - energy(b)|, energy the
// half absolute sum of the Hadamard coefficients of the pixels less a
// quarter of their sum.
TEST(SimdValues, PsychoVisualCostTable)
{
    if (!processorHas(*levelNamed("SSE4.1")))
        GTEST_SKIP() << "no SSE4.1";
    auto flat = [](int v) { return [v](int, int) { return v; }; };
    auto checker = [](int r, int c) { return (r + c) % 2 ? 0 : 255; };
    // The flat case can be followed by hand: 16 pixels of 255 sum to 4080, half of that is 2040,
    // less a quarter of the sum, 1020, leaves an energy of 1020. A single 255 has 16 coefficients
    // of 255, so 2040 less 255 / 4 = 63 gives 1977.
    const struct { const char* name; std::function<int(int, int)> a, b; int expect; } cases[] = {
        { "flat 255 vs 0", flat(255), flat(0), 1020 },
        { "flat 100 vs 37", flat(100), flat(37), 252 },
        { "checkerboard vs 0", checker, flat(0), 1530 },
        { "checkerboard vs 128", checker, flat(128), 1018 },
        { "checkerboard vs inverted", checker, [&](int r, int c) { return 255 - checker(r, c); }, 0 },
        { "single 255 vs 0", [](int r, int c) { return r == 2 && c == 1 ? 255 : 0; }, flat(0), 1977 },
        { "column 3 vs 0", [](int, int c) { return c == 3 ? 255 : 0; }, flat(0), 1785 },
    };
    for (const auto& c : cases)
    {
        // Strides of 7 and 5 differ from each other and from the width, so a kernel that mixes
        // them up or assumes packed rows gives a wrong cost. The columns past the fourth are left
        // unset because no result may depend on them.
        pixel a[4 * 7], b[4 * 5];
        for (int r = 0; r < 4; r++)
            for (int x = 0; x < 4; x++)
                a[r * 7 + x] = (pixel)c.a(r, x), b[r * 5 + x] = (pixel)c.b(r, x);
        EXPECT_EQ(c.expect, zorv_psyCost_pp_4x4_sse4(a, 7, b, 5)) << c.name;
        EXPECT_EQ(c.expect, zorv_psyCost_pp_4x4_sse4(b, 5, a, 7)) << c.name << " swapped";
        EXPECT_EQ(c.expect, portableReference().block[Square4x4].psyCost_pp(a, 7, b, 5)) << c.name << " portable";
    }
}

TEST(SimdValues, VarianceSumsTable)
{
    struct Var { const char* name; pixel_var_fn* fn; int n; const char* level; };
    std::vector<Var> members;
#define ZORV_MEMBER(N)                                                                            \
    members.push_back({ #N "x" #N " sse2", zorv_pixel_var_##N##x##N##_sse2, N, "SSE2" });         \
    members.push_back({ #N "x" #N " avx", zorv_pixel_var_##N##x##N##_avx, N, "AVX" });            \
    members.push_back({ #N "x" #N " xop simde", simdeBuild(zorv_pixel_var_##N##x##N##_xop), N, "AVX" });
    ZORV_MEMBER(8) ZORV_MEMBER(16) ZORV_MEMBER(32) ZORV_MEMBER(64)
#undef ZORV_MEMBER
    // Flat blocks: n^2 p and n^2 p^2; a 64x64 block of 255 gives 1,044,480
    // and 266,342,400, the largest values of the family.
    std::vector<pixel> block(64 * 67);
    for (const Var& m : members)
    {
        if (!processorHas(*levelNamed(m.level)))
            continue;
        for (int p : { 0, 1, 255 })
        {
            std::fill(block.begin(), block.end(), (pixel)p);
            const uint64_t v = m.fn(block.data(), 67);
            // The pixel sum sits in the low 32 bits and the sum of squares in the high 32 bits.
            // For an 8x8 block of 255 they are 64 * 255 = 16320 and 64 * 65025 = 4161600. The
            // stride of 67 puts the rows at varying alignments.
            EXPECT_EQ((uint32_t)(m.n * m.n * p), (uint32_t)v) << m.name << " pixel " << p;
            EXPECT_EQ((uint32_t)(m.n * m.n * p * p), (uint32_t)(v >> 32)) << m.name << " pixel " << p;
        }
    }
    std::fill(block.begin(), block.end(), (pixel)255);
    EXPECT_EQ((1044480ull | 266342400ull << 32), portableReference().block[Square64x64].var(block.data(), 67));
}

// Differences wrap at 16 bits; squares and sums modulo 2^32.
TEST(SimdValues, Int16BlockDifferenceTable)
{
    struct SseSs { const char* name; pixel_sse_ss_fn* fn; int n; const char* level; };
    std::vector<SseSs> members;
#define ZORV_MEMBER(N)                                                                              \
    members.push_back({ #N " sse2", zorv_pixel_ssd_ss_##N##x##N##_sse2, N, "SSE2" });               \
    members.push_back({ #N " sse4", zorv_pixel_ssd_ss_##N##x##N##_sse4, N, "SSE4.1" });             \
    members.push_back({ #N " avx", zorv_pixel_ssd_ss_##N##x##N##_avx, N, "AVX" });
    ZORV_FOR_EACH_SSE_SS_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    // a, b everywhere; the sum per element (before the wrap modulo 2^32).
    const struct { int16_t a, b; uint64_t perElement; } cases[] = {
        { 0, 0, 0 }, { -32768, 0, 1073741824 }, { 32767, 0, 1073676289 }, { 32767, -32768, 1 }, { 5, 7, 4 },
    };
    std::vector<int16_t> a(64 * 67), b(64 * 65);
    for (const auto& m : members)
    {
        if (!processorHas(*levelNamed(m.level)))
            continue;
        for (const auto& c : cases)
        {
            std::fill(a.begin(), a.end(), c.a);
            std::fill(b.begin(), b.end(), c.b);
            // The product is formed in 64 bits and then cut to 32, which models the wrap. With
            // -32768 against 0 each element gives 2^30, so at 64x64 the sum is 2^42 and the
            // expected result is 0. For 32767 against -32768 the difference 65535 wraps to -1,
            // which is why one element counts only 1.
            const uint32_t want = (uint32_t)(c.perElement * (uint64_t)(m.n * m.n));
            EXPECT_EQ(want, m.fn(a.data(), 67, b.data(), 65)) << m.name << " " << c.a << " vs " << c.b;
        }
    }
    // 4096 times 32767 squared, wrapped.
    if (processorHas(*levelNamed("SSE2")))
    {
        std::fill(a.begin(), a.end(), (int16_t)32767);
        std::fill(b.begin(), b.end(), (int16_t)0);
        // The square of 32767 is 2^30 - 2^16 + 1. Times 4096 this is 2^42 - 2^28 + 4096, and
        // modulo 2^32 there remains 4026535936.
        EXPECT_EQ(4026535936u, zorv_pixel_ssd_ss_64x64_sse2(a.data(), 64, b.data(), 64));
    }
}

TEST(SimdValues, Int16BlockEnergyTable)
{
    if (!processorHas(*levelNamed("SSE2")))
        GTEST_SKIP() << "no SSE2";
    const struct { const char* name; pixel_ssd_s_fn* fn; int n; } members[] = {
        { "4", zorv_pixel_ssd_s_4_sse2, 4 }, { "8", zorv_pixel_ssd_s_8_sse2, 8 },
        { "16", zorv_pixel_ssd_s_16_sse2, 16 }, { "32", zorv_pixel_ssd_s_32_sse2, 32 },
    };
    std::vector<int16_t> block(32 * 35);
    for (const auto& m : members)
    {
        std::fill(block.begin(), block.end(), (int16_t)0);
        EXPECT_EQ(0u, m.fn(block.data(), 35)) << m.name;
        // The first row at 32767: n squares, just below 2^32 at 4x4.
        std::fill(block.begin(), block.begin() + m.n, (int16_t)32767);
        // At 4x4 the four squares still fit: 4 * 1073676289 = 4294705156. From 8x8 on the sum
        // passes 2^32, and the cast of the 64-bit product gives the wrapped value that the kernel
        // must return.
        EXPECT_EQ(m.n == 4 ? 4294705156u : (uint32_t)(1073676289ull * m.n), m.fn(block.data(), 35)) << m.name;
        // n * n times 2^30 wraps to 0.
        std::fill(block.begin(), block.end(), (int16_t)-32768);
        EXPECT_EQ(0u, m.fn(block.data(), 35)) << m.name;
        // The second row only: the stride counts elements.
        std::fill(block.begin(), block.end(), (int16_t)0);
        std::fill(block.begin() + 35, block.begin() + 35 + m.n, (int16_t)-3);
        EXPECT_EQ((uint32_t)(9 * m.n), m.fn(block.data(), 35)) << m.name;
    }
}

// Pixel block SSDs: 255 squared per pixel, no wrap at 64x64; each taller
// member is the sum of its halves; the MMX members empty the MMX state
// whatever it held before.
TEST(SimdValues, PixelBlockSsdTable)
{
    struct SsePp { const char* name; pixel_sse_fn* fn; int w, h; const char* level; };
    std::vector<SsePp> members = {
        { "4x4 mmx", zorv_pixel_ssd_4x4_mmx, 4, 4, "SSE2" },       { "4x8 mmx", zorv_pixel_ssd_4x8_mmx, 4, 8, "SSE2" },
        { "4x4 ssse3", zorv_pixel_ssd_4x4_ssse3, 4, 4, "SSSE3" },  { "4x8 ssse3", zorv_pixel_ssd_4x8_ssse3, 4, 8, "SSSE3" },
        { "64x64 sse4", zorv_pixel_ssd_64x64_sse4, 64, 64, "SSE4.1" },
        { "8x8 xop simde", simdeBuild(zorv_pixel_ssd_8x8_xop), 8, 8, "AVX" },
        { "16x16 xop simde", simdeBuild(zorv_pixel_ssd_16x16_xop), 16, 16, "AVX" },
    };
#define ZORV_MEMBER(W, H)                                                                                 \
    members.push_back({ #W "x" #H " sse2", zorv_pixel_ssd_##W##x##H##_sse2, W, H, "SSE2" });              \
    members.push_back({ #W "x" #H " ssse3", zorv_pixel_ssd_##W##x##H##_ssse3, W, H, "SSSE3" });           \
    members.push_back({ #W "x" #H " avx", zorv_pixel_ssd_##W##x##H##_avx, W, H, "AVX" });
    ZORV_FOR_EACH_SSD_PP_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    const BlockPair extreme([](int, int) { return -255; });
    // The formula runs through values from -255 to 255 that vary by row and column, so an error in
    // one half or one column cannot cancel as it might on flat blocks.
    BlockPair mixed([](int r, int c) { return (r * 37 + c * 11) % 511 - 255; });
    pixel_sse_fn* const portable[] = { portableReference().block[Square4x4].sse_pp,
                                       portableReference().block[Square8x8].sse_pp,
                                       portableReference().block[Square16x16].sse_pp,
                                       portableReference().block[Square32x32].sse_pp };
    for (const SsePp& m : members)
    {
        if (!processorHas(*levelNamed(m.level)))
            continue;
        EXPECT_EQ(65025u * m.w * m.h, m.fn(extreme.a, 64, extreme.b, 64)) << m.name;
        EXPECT_EQ(65025u * m.w * m.h, m.fn(extreme.b, 64, extreme.a, 64)) << m.name << ", swapped";
        EXPECT_EQ(0u, m.fn(mixed.a, 64, mixed.a, 64)) << m.name;
        EXPECT_TRUE(testsupport::x87StackEmpty()) << m.name;
        if (m.h == 2 * m.w)
        {
            // The portable kernels used here exist for the square sizes 4, 8, 16 and 32, and the
            // number of trailing zero bits less 2 turns a width into an index: 4 gives 0 and 32
            // gives 3. The second half begins m.w rows lower, at offset m.w * 64.
            pixel_sse_fn* half = portable[__builtin_ctz(m.w) - 2];
            EXPECT_EQ(half(mixed.a, 64, mixed.b, 64) + half(mixed.a + m.w * 64, 64, mixed.b + m.w * 64, 64),
                      m.fn(mixed.a, 64, mixed.b, 64))
                << m.name;
        }
    }
    if (processorHas(*levelNamed("SSE4.1")))
    {
        EXPECT_EQ(266342400u, zorv_pixel_ssd_64x64_sse4(extreme.b, 64, extreme.a, 64));
    }
    // An MMX SAD leaves the state set; the SSD after it still gives the
    // exact sum and leaves the state empty.
    for (pixel_sse_fn* fn : { zorv_pixel_ssd_4x4_mmx, zorv_pixel_ssd_4x4_ssse3 })
    {
        if (fn == zorv_pixel_ssd_4x4_ssse3 && !processorHas(*levelNamed("SSSE3")))
            continue;
        EXPECT_EQ(4080, extreme.run(zorv_pixel_sad_4x4_mmx2));
        // The SAD must really have left the state set, or the SSD after it would not be tested
        // from a dirty state. The closing zorv_cpu_emms restores the state for the next round even
        // if the check just before it failed.
        EXPECT_FALSE(testsupport::x87StackEmpty());
        EXPECT_EQ(16u * 65025u, fn(extreme.a, 64, extreme.b, 64));
        EXPECT_TRUE(testsupport::x87StackEmpty());
        zorv_cpu_emms();
    }
}

// SSIM: the records of a flat 255 block against a flat 0 block; identical
// pictures give exactly 1 per window, whatever the unused records hold.
TEST(SimdValues, SsimTable)
{
    const struct { const char* name; ssim_4x4x2_core_fn* core; ssim_end4_fn* end; const char* level; } members[] = {
        { "sse2", zorv_pixel_ssim_4x4x2_core_sse2, zorv_pixel_ssim_end4_sse2, "SSE2" },
        { "avx", zorv_pixel_ssim_4x4x2_core_avx, zorv_pixel_ssim_end4_avx, "AVX" },
    };
    pixel white[4 * 9], black[4 * 11];
    std::fill(std::begin(white), std::end(white), (pixel)255);
    std::fill(std::begin(black), std::end(black), (pixel)0);
    for (const auto& m : members)
    {
        if (!processorHas(*levelNamed(m.level)))
            continue;
        int32_t sums[2][4];
        // The core fills one record for each of two neighbouring 4x4 blocks. With 16 pixels of 255
        // against 0 a record holds the first sum 16 * 255 = 4080, the second sum 0, the sum of all
        // squares 16 * 65025 = 1040400, and the sum of products 0.
        m.core(white, 9, black, 11, sums);
        for (int z = 0; z < 2; z++)
        {
            EXPECT_EQ(4080, sums[z][0]) << m.name;
            EXPECT_EQ(0, sums[z][1]) << m.name;
            EXPECT_EQ(1040400, sums[z][2]) << m.name;
            EXPECT_EQ(0, sums[z][3]) << m.name;
        }
        // Identical 4x4 blocks of 200 and 17: s1 = s2, ss = 2 s12.
        alignas(16) int32_t row0[5][4], row1[5][4];
        // Each window combines records k and k + 1 of both rows, so a width of w uses records 0 to
        // w. The ones after that in the first row are overwritten with extreme integers, and any
        // use of them would disturb the sum. At width 4 all five records are in use and none is
        // overwritten.
        for (int width = 1; width <= 4; width++)
        {
            for (int k = 0; k < 5; k++)
            {
                const int32_t v = k & 1 ? 17 : 200;
                const int32_t rec[4] = { 16 * v, 16 * v, 32 * v * v, 16 * v * v };
                std::copy(rec, rec + 4, row0[k]);
                std::copy(rec, rec + 4, row1[k]);
            }
            for (int k = width + 1; k < 5; k++)
                for (int j = 0; j < 4; j++)
                    row0[k][j] = j & 1 ? INT32_MIN : INT32_MAX;
            // The float comparison is exact on purpose: with equal pictures numerator and
            // denominator are the same, so each window gives precisely 1. The second comparison
            // checks the same records against the model.
            EXPECT_EQ((float)width, m.end(row0, row1, width)) << m.name << " width " << width;
            EXPECT_EQ(ssimEnd4Model(row0, row1, width), m.end(row0, row1, width)) << m.name << " width " << width;
        }
    }
}

std::vector<Member> sadMembers()
{
    std::vector<Member> m;
#define ZORV_MEMBER(W, H) m.push_back({ "sad " #W "x" #H " mmx2", zorv_pixel_sad_##W##x##H##_mmx2, W, H, "SSE2" });
    ZORV_FOR_EACH_SAD_MMX2_SHAPE(ZORV_MEMBER)
#undef ZORV_MEMBER
#define ZORV_MEMBER(W, H) m.push_back({ "sad " #W "x" #H " sse2", zorv_pixel_sad_##W##x##H##_sse2, W, H, "SSE2" });
    ZORV_FOR_EACH_SAD_SSE2_SHAPE(ZORV_MEMBER)
#undef ZORV_MEMBER
    return m;
}

TEST(SimdValues, SadTable)
{
    if (!processorHas(*levelNamed("SSE2")))
        GTEST_SKIP() << "no SSE2";
    const BlockPair extreme([](int, int) { return -255; }), same([](int, int) { return 0; });
    // The differences are -1, 0 and 1, so the expected sum, built by the loops below, counts the
    // pixels that differ. This also covers cases where the larger pixel changes sides within one
    // row.
    BlockPair ones([](int r, int c) { return (r + c) % 3 - 1; });
    for (const Member& m : sadMembers())
    {
        EXPECT_EQ(255 * m.w * m.h, extreme.run(m.fn)) << m.name;
        EXPECT_EQ(255 * m.w * m.h, m.fn(extreme.b, 64, extreme.a, 64)) << m.name << ", blocks swapped";
        EXPECT_EQ(0, same.run(m.fn)) << m.name;
        int expect = 0;
        for (int r = 0; r < m.h; r++)
            for (int c = 0; c < m.w; c++)
                expect += abs((r + c) % 3 - 1);
        EXPECT_EQ(expect, ones.run(m.fn)) << m.name;
        // The members that need no alignment: the first block at an odd
        // address with an odd stride.
        if (m.w < 16)
        {
            // Moving the start and changing the strides leaves the expected sum alone because each
            // block holds one constant value. Only narrow members are called this way, so their
            // loads must accept any address.
            EXPECT_EQ(255 * m.w * m.h, m.fn(extreme.b + 1, 63, extreme.a + 3, 65)) << m.name << ", odd addresses";
        }
    }
    // The MMX2 members of the loop may have left the state set. It is emptied first, so that the
    // check after the next SAD shows what that single call leaves behind.
    zorv_cpu_emms();
    EXPECT_TRUE(testsupport::x87StackEmpty());
    EXPECT_EQ(4080, extreme.run(zorv_pixel_sad_4x4_mmx2));
    EXPECT_FALSE(testsupport::x87StackEmpty()) << "the MMX2 SADs leave the MMX state for the caller to empty";
    zorv_cpu_emms();
    EXPECT_EQ(32640, extreme.run(zorv_pixel_sad_8x16_mmx2));
    EXPECT_EQ(65280, extreme.run(zorv_pixel_sad_16x16_sse2));
    EXPECT_EQ(1044480, extreme.run(zorv_pixel_sad_64x64_sse2));
    zorv_cpu_emms();
}

TEST(SimdValues, Sa8dTable)
{
    // An 8x8 difference whose raw absolute sum is 4k + 2, found by search.
    int raw = 0, found[8][8] = {};
    // The fixed seed makes the search find the same block in each run, so the value of raw in a
    // failure message can be reproduced. The loop is entered because raw starts at 0.
    testsupport::Random rnd(5);
    while (raw % 4 != 2)
    {
        for (auto& row : found)
            for (int& v : row)
                v = rnd.chance(85) ? 0 : rnd.range(-3, 3);
        BlockPair p([&](int r, int c) { return found[r & 7][c & 7]; });
        int groups[8];
        // The helper returns half sums, so each group is doubled to get back the raw absolute sum.
        // Only a raw sum of 4k + 2 is useful, since it lies exactly between two results when it is
        // divided by 4.
        sa8dGroupHalfSums(p.a, 64, p.b, 64, Grouping::Rows, groups);
        raw = 0;
        for (int g : groups)
            raw += 2 * g;
    }
    const int k = raw / 4;
    BlockPair odd([&](int r, int c) { return found[r & 7][c & 7]; });

    // Differences by column sign, by row and column signs, and 255 but -255
    // in column 7 (the rows of widening members put it all in one lane).
    struct Expect { int stripes, rowSigns, column7; };
    // These are the results each member is expected to give, which may be lower than the exact
    // value for such patterns. An 8x8 block of them is worth 10200, so 16x16 is exactly 40800, yet
    // some rows list 32768. The value differs by member and pattern, so a changed kernel may need
    // a new row even if it still matches on ordinary pixels.
    const std::map<std::string, Expect> patterns = {
        { "sa8d 8x8 sse2", { 10200, 10200, 10200 } },     { "sa8d 8x8 ssse3", { 10200, 10200, 10200 } },
        { "sa8d 8x16 sse2", { 20400, 20400, 20400 } },    { "sa8d 8x16 ssse3", { 20400, 20400, 20400 } },
        { "sa8d 16x16 sse2", { 32768, 40800, 32768 } },   { "sa8d 16x16 ssse3", { 40800, 32768, 40800 } },
        { "sa8d 16x32 sse2", { 65536, 81600, 65536 } },   { "sa8d 16x32 ssse3", { 65536, 81600, 65536 } },
        { "sa8d 32x32 sse2", { 131072, 163200, 131072 } }, { "sa8d 32x32 ssse3", { 131072, 163200, 131072 } },
        { "sa8d 32x64 sse2", { 262144, 326400, 262144 } }, { "sa8d 32x64 ssse3", { 262144, 326400, 262144 } },
        { "sa8d 64x64 sse2", { 524288, 652800, 524288 } }, { "sa8d 64x64 ssse3", { 524288, 652800, 524288 } },
        { "sa8d 8x8 sse4", { 10200, 10200, 10200 } },     { "sa8d 8x16 sse4", { 20400, 20400, 20400 } },
        { "sa8d 16x16 sse4", { 40800, 32768, 40800 } },   { "sa8d 16x32 sse4", { 65536, 81600, 65536 } },
        { "sa8d 32x32 sse4", { 131072, 163200, 131072 } }, { "sa8d 32x64 sse4", { 262144, 326400, 262144 } },
        { "sa8d 64x64 sse4", { 524288, 652800, 524288 } },
        { "sa8d 8x8 avx", { 10200, 10200, 10200 } },     { "sa8d 8x16 avx", { 20400, 20400, 20400 } },
        { "sa8d 16x16 avx", { 40800, 32768, 40800 } },   { "sa8d 16x32 avx", { 65536, 81600, 65536 } },
        { "sa8d 32x32 avx", { 131072, 163200, 131072 } }, { "sa8d 32x64 avx", { 262144, 326400, 262144 } },
        { "sa8d 64x64 avx", { 524288, 652800, 524288 } },
        { "sa8d 8x8 xop simde", { 10200, 10200, 10200 } },     { "sa8d 8x16 xop simde", { 20400, 20400, 20400 } },
        { "sa8d 16x16 xop simde", { 40800, 32768, 40800 } },   { "sa8d 16x32 xop simde", { 65536, 81600, 65536 } },
        { "sa8d 32x32 xop simde", { 131072, 163200, 131072 } }, { "sa8d 32x64 xop simde", { 262144, 326400, 262144 } },
        { "sa8d 64x64 xop simde", { 524288, 652800, 524288 } },
    };
    static const int stripes[8] = { -1, 1, 1, -1, 1, -1, 1, 1 };
    static const int rowSigns[4][8] = { { 1, 1, -1, -1, 1, 1, -1, -1 }, { -1, -1, 1, 1, -1, -1, 1, 1 },
                                        { -1, -1, 1, 1, -1, -1, 1, 1 }, { 1, 1, 1, 1, 1, 1, 1, 1 } };
    for (const Member& m : sa8dMembers())
    {
        if (!processorHas(*levelNamed(m.set)))
            continue;
        const int tiles8 = m.w * m.h / 64;
        EXPECT_EQ(0, BlockPair([](int r, int c) { return 0 * r * c; }).run(m.fn)) << m.name;
        // With this pattern the 64 coefficients are each 8 * 255 = 2040 in size, and a quarter of
        // their sum is 32640. A flat 255 has only the coefficient 64 * 255 = 16320, which gives
        // 4080.
        EXPECT_EQ(32640 * tiles8, BlockPair([](int r, int c) { return 255 * hadamard(r, c); }).run(m.fn)) << m.name;
        EXPECT_EQ(4080 * tiles8, BlockPair([](int, int) { return 255; }).run(m.fn)) << m.name;
        if (m.w == 8)
        {
            EXPECT_EQ(16 * tiles8, BlockPair([](int, int) { return 1; }).run(m.fn)) << m.name;
            EXPECT_EQ(16, BlockPair([](int r, int c) { return r == 3 && c == 5; }).run(m.fn)) << m.name;
            // Eight-wide members round each 8x8 block on its own: (4k + 2 + 2) / 4 = k + 1. Wider
            // members add four raw sums before they round, which gives 4k + 2 for each 16x16
            // block. With a raw sum of 10, for instance, four separate blocks would give 12, while
            // one 16x16 block gives 10.
            EXPECT_EQ(tiles8 * (k + 1), odd.run(m.fn)) << m.name << " raw " << raw;
        }
        else
            EXPECT_EQ(tiles8 / 4 * (4 * k + 2), odd.run(m.fn)) << m.name << " raw " << raw;
        const Expect& e = patterns.at(m.name);
        EXPECT_EQ(e.stripes, BlockPair([](int, int c) { return 255 * stripes[c & 7]; }).run(m.fn)) << m.name;
        EXPECT_EQ(e.rowSigns, BlockPair([](int r, int c) { return 255 * rowSigns[r & 3][c & 7]; }).run(m.fn)) << m.name;
        EXPECT_EQ(e.column7, BlockPair([](int, int c) { return (c & 7) == 7 ? -255 : 255; }).run(m.fn)) << m.name;
    }
    // The portable kernel gives the exact value of both patterns.
    pixelcmp_fn* portable16 = portableReference().block[Square16x16].sa8d;
    EXPECT_EQ(40800, BlockPair([](int, int c) { return 255 * stripes[c & 7]; }).run(portable16));
    EXPECT_EQ(40800, BlockPair([](int r, int c) { return 255 * rowSigns[r & 3][c & 7]; }).run(portable16));
}

TEST(SimdValues, InverseTransformsOfADcCoefficient)
{
    if (!processorHas(*levelNamed("SSE3")))
        GTEST_SKIP() << "this processor lacks SSE3";
    const EncoderPrimitives table = tableFor(levelNamed("SSE3")->mask);
    // The values follow the two rounded stages of the H.265 inverse transform for 8-bit video. For
    // 63 the first stage gives (64 * 63 + 64) >> 7 = 32 and the second (64 * 32 + 2048) >> 12 = 1.
    // For -64 they give -32 and then 0, so rounding is not symmetric around zero.
    const struct { int dc, value; } cases[] = { { 64, 1 }, { 63, 1 }, { 1, 0 }, { -64, 0 }, { 32767, 256 }, { -32768, -256 } };
    for (int q : { Square8x8, Square16x16, Square32x32 })
    {
        const int n = 4 << q;
        // If the slot still held the portable kernel, the loop below would pass without running
        // any SIMD code, so the test insists that the two pointers differ.
        ASSERT_NE(table.block[q].idct, portableReference().block[q].idct);
        for (const auto& c : cases)
        {
            alignas(16) int16_t coef[32 * 32] = {};
            alignas(16) int16_t out[32 * 40];
            std::fill(std::begin(out), std::end(out), (int16_t)0x5a5a);
            coef[0] = (int16_t)c.dc;
            // The output stride is eight elements wider than the block. Those extra columns keep
            // the 0x5a5a filling, and the comparison below covers them as well, so a row written
            // too far to the right fails.
            table.block[q].idct(coef, out, n + 8);
            for (int r = 0; r < n; r++)
                for (int x = 0; x < n + 8; x++)
                    ASSERT_EQ(x < n ? c.value : 0x5a5a, out[r * (n + 8) + x]) << n << " dc " << c.dc << " at " << r << "," << x;
        }
    }
}

TEST(SimdValues, ForwardTransformsOfAConstantResidual)
{
    if (!processorHas(*levelNamed("SSSE3")))
        GTEST_SKIP() << "this processor lacks SSSE3";
    const EncoderPrimitives table = tableFor(levelNamed("SSSE3")->mask);
    // A constant residual must give only the first coefficient, 128 times the value at both sizes,
    // and zeros elsewhere. The largest case, 128 * 255 = 32640, still fits in 16 bits.
    const struct { int v, dc; } cases[] = { { 255, 32640 }, { -255, -32640 }, { 1, 128 }, { 100, 12800 } };
    for (int q : { Square16x16, Square32x32 })
    {
        const int n = 4 << q;
        ASSERT_NE(table.block[q].dct, portableReference().block[q].dct);
        for (const auto& c : cases)
        {
            alignas(16) int16_t res[32 * 32];
            int16_t coef[32 * 32];
            std::fill(std::begin(res), std::end(res), (int16_t)c.v);
            table.block[q].dct(res, coef, n);
            for (int i = 0; i < n * n; i++)
                ASSERT_EQ(i ? 0 : c.dc, coef[i]) << n << " v " << c.v << " at " << i;
        }
    }
}

// ---- Composed luma filter ------------------------------------------------------------------

struct FilterCalls
{
    const int16_t* horizontalDst = nullptr;
    // The -1 in the two phase fields is not a valid phase, so a pass that was not called cannot be
    // taken for one that was.
    int horizontalStride = 0, rowExt = 0, idxX = -1;
    const int16_t* verticalSrc = nullptr;
    int verticalStride = 0, idxY = -1;
} g_calls;

void recordHorizontal(const pixel*, int, int16_t* dst, int dstStride, int coeffIdx, int isRowExt)
{
    // The recorder stands in for the horizontal pass and stores only its arguments. It touches no
    // samples, and so the test can pass source and destination arrays far smaller than the block.
    g_calls.horizontalDst = dst, g_calls.horizontalStride = dstStride, g_calls.idxX = coeffIdx, g_calls.rowExt = isRowExt;
}

void recordVertical(const int16_t* src, int srcStride, pixel*, int, int coeffIdx)
{
    g_calls.verticalSrc = src, g_calls.verticalStride = srcStride, g_calls.idxY = coeffIdx;
}

// The two passes go through the process table at call time: the horizontal
// one into a 32-byte aligned buffer of 64 columns with the row extension,
// the vertical one from that buffer's fourth row.
// ---- Luma filter values ------------------------------------------------------------------

// The H.265 luma interpolation taps, phase 0..3.
const int kLumaTaps[4][8] = { { 0, 0, 0, 64, 0, 0, 0, 0 },
                              { -1, 4, -10, 58, 17, -5, 1, 0 },
                              { -1, 4, -11, 40, 40, -11, 4, -1 },
                              { 0, 1, -5, 17, 58, -10, 4, -1 } };

// The one-dimensional luma members of one shape and form; a form lacks the
// families it has no member of.
struct LumaFilterMembers
{
    int w, h;
    const char* level;
    filter_pp_fn* horizPp;
    // Both forms have the two horizontal members, so the horizontal tests call them without a
    // check. The vertical pointers are null in the form that lacks them, and each vertical test
    // has to skip those entries.
    filter_hps_fn* horizPs;
    filter_ss_fn* vertSs;
    filter_pp_fn* vertPp;
    filter_ps_fn* vertPs;
    filter_sp_fn* vertSp;
};

// The members of every form this processor runs.
std::vector<LumaFilterMembers> lumaFilterMembers()
{
    std::vector<LumaFilterMembers> m;
#define ZORV_MEMBER(W, H)                                                                                       \
    m.push_back({ W, H, "SSE2", zorv_interp_8tap_horiz_pp_##W##x##H##_sse2, zorv_interp_8tap_horiz_ps_##W##x##H##_sse2, \
                  zorv_interp_8tap_vert_ss_##W##x##H##_sse2, nullptr, nullptr, nullptr });                       \
    m.push_back({ W, H, "SSE4.1", zorv_interp_8tap_horiz_pp_##W##x##H##_sse4,                                  \
                  zorv_interp_8tap_horiz_ps_##W##x##H##_sse4, nullptr, zorv_interp_8tap_vert_pp_##W##x##H##_sse4,  \
                  zorv_interp_8tap_vert_ps_##W##x##H##_sse4, zorv_interp_8tap_vert_sp_##W##x##H##_sse4 });
    // Entries for levels this processor lacks are removed afterwards, so the tests that loop over
    // the list need no check for each member. On a processor without any of them the list is empty
    // and a loop would pass silently, which is why the tests skip explicitly.
    ZORV_FOR_EACH_SHAPE(ZORV_MEMBER)
#undef ZORV_MEMBER
    m.erase(std::remove_if(m.begin(), m.end(), [](const LumaFilterMembers& f) { return !processorHas(*levelNamed(f.level)); }),
            m.end());
    return m;
}

std::string memberName(const LumaFilterMembers& m)
{
    return std::to_string(m.w) + "x" + std::to_string(m.h) + " " + m.level;
}

// A source whose sample at position q (column or row, from -3) is hi under
// the positive taps and lo under the others of the window of output 0,
// repeating every 8 samples: outputs 0, 8, 16, ... see the extreme sum.
template<typename T>
T bySign(int phase, int q, int hi, int lo)
{
    // Adding 3 lines the window up with tap 0, and the 64 keeps the left side of % from being
    // negative for positions left of the block. At phase 2, q = -3 reaches tap -1 and takes lo,
    // while q = 0 reaches tap 40 and takes hi. Zero taps count as lo too.
    return (T)(kLumaTaps[phase][(q + 3 + 64) % 8] > 0 ? hi : lo);
}

TEST(SimdValues, LumaHorizontalFiltersAtTheSignPatternExtremes)
{
    if (!processorHas(*levelNamed("SSE2")))
        GTEST_SKIP() << "no SSE2";
    // phase, pixel under positive / other taps, pixel result, intermediate result.
    const struct { int phase, hi, lo, pp, ps; } cases[] = {
        { 2, 255, 0, 255, 14248 }, { 2, 0, 255, 0, -14312 }, { 1, 255, 0, 255, 12208 },
        { 1, 0, 255, 0, -12272 },  { 3, 255, 0, 255, 12208 }, { 3, 0, 255, 0, -12272 },
        { 0, 255, 0, 255, 8128 },  { 0, 0, 255, 0, -8192 },
    };
    const int stride = 80;
    std::vector<pixel> src(stride * 72);
    std::vector<pixel> pp(64 * 64);
    std::vector<int16_t> ps(64 * 71);
    for (const LumaFilterMembers& m : lumaFilterMembers())
        for (const auto& c : cases)
        {
            // Subtracting 8 makes the position relative to the origin, which lies at column 8 and
            // row 4 of the buffer. At phase 2 the positive taps sum to 88 and the negative ones to
            // -24, so pixels 255 and 0 give 88 * 255 - 8192 = 14248, and swapped ones give -24 *
            // 255 - 8192 = -14312.
            for (int r = 0; r < 72; r++)
                for (int col = 0; col < stride; col++)
                    src[r * stride + col] = bySign<pixel>(c.phase, col - 8, c.hi, c.lo);
            const pixel* origin = &src[4 * stride + 8];
            m.horizPp(origin, stride, pp.data(), 64, c.phase);
            m.horizPs(origin, stride, ps.data(), 64, c.phase, 0);
            // Only each eighth column is compared, because the pattern repeats with that period
            // and the outputs between see the taps shifted against it.
            for (int r = 0; r < m.h; r++)
                for (int x = 0; x < m.w; x += 8)
                {
                    ASSERT_EQ(c.pp, pp[r * 64 + x]) << memberName(m) << " phase " << c.phase << " hi " << c.hi;
                    ASSERT_EQ(c.ps, ps[r * 64 + x]) << memberName(m) << " phase " << c.phase << " hi " << c.hi;
                }
        }
}

TEST(SimdValues, LumaHorizontalIntermediatesWithRowExtension)
{
    if (!processorHas(*levelNamed("SSE2")))
        GTEST_SKIP() << "no SSE2";
    testsupport::Random rnd(47);
    const int stride = 77;
    std::vector<pixel> src(stride * 76);
    for (pixel& p : src)
        p = (pixel)rnd.range(0, 255);
    // The origin leaves three rows above and several columns at the side. With the row extension
    // the filter starts three rows higher and covers H + 7 rows, so 71 output rows are needed for
    // the tallest shape.
    const pixel* origin = &src[3 * stride + 4];
    for (const LumaFilterMembers& m : lumaFilterMembers())
        for (int phase = 0; phase < 4; phase++)
        {
            std::vector<int16_t> plain(64 * 71, 0x5a5a), extended(64 * 71, 0x5a5a);
            m.horizPs(origin, stride, plain.data(), 64, phase, 0);
            m.horizPs(origin, stride, extended.data(), 64, phase, 1);
            for (int r = 0; r < 71; r++)
                for (int x = 0; x < 64; x++)
                {
                    // Rows 3 .. H + 2 are the plain rows; H + 7 rows of W written.
                    const bool written = x < m.w && r < m.h + 7;
                    // The extended output is the plain one moved down by three rows, so row r must
                    // equal plain row r - 3. The marker value then shows that nothing was written
                    // to the right of column W or below row H + 6.
                    if (written && r >= 3 && r < m.h + 3)
                    {
                        ASSERT_EQ(plain[(r - 3) * 64 + x], extended[r * 64 + x]) << memberName(m) << " row " << r;
                    }
                    if (!written)
                    {
                        ASSERT_EQ(0x5a5a, extended[r * 64 + x]) << memberName(m) << " row " << r << " col " << x;
                    }
                }
            // The first row is source row -3, the filter of those pixels.
            int sum = 0;
            for (int k = 0; k < 8; k++)
                sum += kLumaTaps[phase][k] * origin[-3 * stride - 3 + k];
            EXPECT_EQ(sum - 8192, extended[0]) << memberName(m);
        }
}

// The vertical intermediate filter saturates its 16-bit result where the
// portable kernel keeps the low 16 bits: the model of the member.
int16_t vertSsModel(const int16_t* src, int stride, int phase)
{
    int sum = 0;
    for (int k = 0; k < 8; k++)
        sum += kLumaTaps[phase][k] * src[(k - 3) * stride];
    // The shift comes first and the clamp after it. At phase 2 with 32767 and -32768 the sum is 88
    // * 32767 + 24 * 32768 = 3669928, shifted it is 57342, and the clamp gives 32767. Keeping only
    // the low 16 bits would give a negative number instead.
    return (int16_t)std::min(32767, std::max(-32768, sum >> 6));
}

TEST(SimdValues, LumaVerticalIntermediateFilterAtTheExtremes)
{
    if (!processorHas(*levelNamed("SSE2")))
        GTEST_SKIP() << "no SSE2";
    // Extremes of the horizontal pass placed by tap sign, then the
    // out-of-range values where the member saturates.
    const struct { int phase, hi, lo, expect; } cases[] = {
        { 2, 14248, -14312, 24958 },  { 2, -14312, 14248, -25022 }, { 1, 14248, -14312, 21388 },
        { 1, -14312, 14248, -21452 }, { 3, 14248, -14312, 21388 },  { 3, -14312, 14248, -21452 },
        { 0, 8128, -8192, 8128 },     { 2, 32767, -32768, 32767 },  { 2, -32768, 32767, -32768 },
        { 1, 32767, -32768, 32767 },
    };
    const int stride = 67;
    std::vector<int16_t> src(stride * 72), out(64 * 64);
    for (const LumaFilterMembers& m : lumaFilterMembers())
        for (const auto& c : cases)
        {
            if (!m.vertSs)
                continue;
            for (int r = 0; r < 72; r++)
                for (int col = 0; col < stride; col++)
                    src[r * stride + col] = bySign<int16_t>(c.phase, r - 4, c.hi, c.lo);
            const int16_t* origin = &src[4 * stride + 1];
            m.vertSs(origin, stride, out.data(), 64, c.phase);
            for (int r = 0; r < m.h; r++)
                for (int x = 0; x < m.w; x++)
                {
                    // All rows and columns are compared with the model, while the literal from the
                    // table applies only to rows 0, 8, 16 and so on, where the sign pattern lines
                    // up with the taps. The literal guards against an error in the model itself.
                    ASSERT_EQ(vertSsModel(origin + r * stride + x, stride, c.phase), out[r * 64 + x])
                        << m.w << "x" << m.h << " phase " << c.phase << " row " << r;
                    if (r % 8 == 0)
                    {
                        ASSERT_EQ(c.expect, out[r * 64 + x]) << m.w << "x" << m.h << " phase " << c.phase;
                    }
                }
        }
}

TEST(SimdValues, LumaVerticalPixelFiltersAtTheSignPatternExtremes)
{
    if (!processorHas(*levelNamed("SSE4.1")))
        GTEST_SKIP() << "no SSE4.1";
    // phase, pixel under positive / other taps, pixel result, intermediate result.
    const struct { int phase, hi, lo, pp, ps; } cases[] = {
        { 2, 255, 0, 255, 14248 }, { 2, 0, 255, 0, -14312 }, { 1, 255, 0, 255, 12208 },
        { 1, 0, 255, 0, -12272 },  { 3, 255, 0, 255, 12208 }, { 3, 0, 255, 0, -12272 },
        { 0, 255, 0, 255, 8128 },  { 0, 0, 255, 0, -8192 },
    };
    const int stride = 71;
    std::vector<pixel> src(stride * 72), pp(64 * 64);
    std::vector<int16_t> ps(64 * 64);
    for (const LumaFilterMembers& m : lumaFilterMembers())
        for (const auto& c : cases)
        {
            if (!m.vertPp)
                continue;
            for (int r = 0; r < 72; r++)
                for (int col = 0; col < stride; col++)
                    src[r * stride + col] = bySign<pixel>(c.phase, r - 4, c.hi, c.lo);
            const pixel* origin = &src[4 * stride + 3];
            m.vertPp(origin, stride, pp.data(), 64, c.phase);
            m.vertPs(origin, stride, ps.data(), 64, c.phase);
            // Here the pattern runs down the rows, so each eighth row carries the extreme sums and
            // all its columns must agree. Clipping decides the pixel result: (22440 + 32) >> 6 =
            // 351 becomes 255, and negative sums become 0.
            for (int r = 0; r < m.h; r += 8)
                for (int x = 0; x < m.w; x++)
                {
                    ASSERT_EQ(c.pp, pp[r * 64 + x]) << memberName(m) << " phase " << c.phase << " hi " << c.hi;
                    ASSERT_EQ(c.ps, ps[r * 64 + x]) << memberName(m) << " phase " << c.phase << " hi " << c.hi;
                }
        }
}

// The vertical filter from intermediates into pixels: the sum of the taps
// times the samples, + 526336, >> 12, clipped to 0..255.
int vertSpModel(const int16_t* src, int stride, int phase)
{
    int sum = 0;
    for (int k = 0; k < 8; k++)
        sum += kLumaTaps[phase][k] * src[(k - 3) * stride];
    // The constant 526336 is 2048 + 64 * 8192: half of the divisor 4096 for rounding, and the 8192
    // that the first pass subtracted, scaled by the taps. When all samples equal s, this reduces
    // to (s + 8224) >> 6, so 8128 gives 255. The result is returned before the clip so that the
    // caller can check the unclipped value.
    return (sum + 526336) >> 12;
}

TEST(SimdValues, LumaVerticalIntermediateToPixelFilter)
{
    if (!processorHas(*levelNamed("SSE4.1")))
        GTEST_SKIP() << "no SSE4.1";
    // phase, sample under positive / other taps, value before the clip.
    const struct { int phase, hi, lo, before; } cases[] = {
        { 2, 32767, -32768, 1024 }, { 2, -32768, 32767, -768 }, { 1, 32767, 32767, 640 },
        { 3, -32768, -32768, -384 }, { 2, 14248, -14312, 518 },  { 2, -14312, 14248, -263 },
        { 0, 8128, 8128, 255 },      { 0, -8192, -8192, 0 },      { 0, 1000, 1000, (1000 + 8224) >> 6 },
        { 0, -8000, -8000, (-8000 + 8224) >> 6 },
    };
    const int stride = 69;
    std::vector<int16_t> src(stride * 72);
    std::vector<pixel> out(64 * 64);
    for (const LumaFilterMembers& m : lumaFilterMembers())
        for (const auto& c : cases)
        {
            if (!m.vertSp)
                continue;
            for (int r = 0; r < 72; r++)
                for (int col = 0; col < stride; col++)
                    src[r * stride + col] = bySign<int16_t>(c.phase, r - 4, c.hi, c.lo);
            const int16_t* origin = &src[4 * stride + 2];
            m.vertSp(origin, stride, out.data(), 64, c.phase);
            for (int r = 0; r < m.h; r++)
                for (int x = 0; x < m.w; x++)
                {
                    const int model = vertSpModel(origin + r * stride + x, stride, c.phase);
                    if (r % 8 == 0)
                    {
                        // The table value is compared with the model before clipping, such as 1024
                        // or -768, so the cases are known to go well beyond both ends. The kernel
                        // itself is then compared with the clipped model on each row.
                        ASSERT_EQ(c.before, model) << "phase " << c.phase;
                    }
                    ASSERT_EQ(std::min(255, std::max(0, model)), out[r * 64 + x])
                        << memberName(m) << " phase " << c.phase << " row " << r;
                }
        }
}

// The rounding of the byte-shuffle pixel filters: a rounding high multiply by
// 512 is (x + 32) >> 6 on every int16.
__attribute__((target("ssse3"))) int16_t roundedHighMultiplyBy512(int16_t x)
{
    // The instruction computes (x * 512 + 16384) >> 15, which equals (x + 32) >> 6. The extracted
    // word arrives without a sign, so the cast is needed to turn 65535 back into -1. The target
    // attribute allows the intrinsic in this one function, and callers must therefore check for
    // SSSE3 first.
    return (int16_t)_mm_extract_epi16(_mm_mulhrs_epi16(_mm_set1_epi16(x), _mm_set1_epi16(512)), 0);
}

TEST(SimdValues, RoundingHighMultiplyBy512IsTheRoundedShiftBy6)
{
    if (!processorHas(*levelNamed("SSSE3")))
        GTEST_SKIP() << "no SSSE3";
    const struct { int x, expect; } cases[] = {
        { -32768, -512 }, { -33, -1 }, { -32, 0 }, { 31, 0 }, { 32, 1 }, { 32767, 512 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expect, roundedHighMultiplyBy512((int16_t)c.x)) << c.x;
    // All 65536 inputs are tried, so the equality is shown for the whole int16 range and the
    // filters may rely on it without a range condition.
    for (int x = -32768; x <= 32767; x++)
        ASSERT_EQ((x + 32) >> 6, roundedHighMultiplyBy512((int16_t)x)) << x;
}

// The 8x8 two-dimensional filter from the two passes' equations.
int hvModel(const pixel* src, int stride, int x, int y, int idxX, int idxY)
{
    int sum = 0;
    for (int j = 0; j < 8; j++)
    {
        int h = 0;
        for (int i = 0; i < 8; i++)
            h += kLumaTaps[idxX][i] * src[(y - 3 + j) * stride + x - 3 + i];
        // The horizontal pass runs on the eight rows from y - 3 to y + 4, and its results enter
        // the vertical sum without any shift in between, only with 8192 subtracted. With both
        // phases at 0 the total is (4096 * p + 2048) >> 12, which is the pixel p again.
        sum += kLumaTaps[idxY][j] * (h - 8192);
    }
    return std::min(255, std::max(0, (sum + 526336) >> 12));
}

TEST(SimdValues, TwoDimensional8x8FilterAtEveryPhasePair)
{
    // The first kernel has an sse3 suffix but is run under the SSE2 level, so the level column,
    // not the name, decides whether it may be called.
    const struct { const char* level; filter_hv_pp_fn* fn; } members[] = {
        { "SSE2", zorv_interp_8tap_hv_pp_8x8_sse3 }, { "SSSE3", zorv_interp_8tap_hv_pp_8x8_ssse3 },
    };
    testsupport::Random rnd(8);
    const int stride = 21;
    std::vector<pixel> src(stride * 16);
    const pixel* origin = &src[3 * stride + 3];
    for (const auto& m : members)
    {
        if (!processorHas(*levelNamed(m.level)))
            continue;
        for (int input = 0; input < 3; input++)
            for (int idxX = 0; idxX < 4; idxX++)
                for (int idxY = 0; idxY < 4; idxY++)
                {
                    // Random pixels, then 255 / 0 by the sign of the products.
                    for (int r = 0; r < 16; r++)
                        for (int c = 0; c < stride; c++)
                        {
                            // The origin lies at row 3 and column 3, so source row r and column c
                            // meet taps r and c for the output at 0, 0. Input 1 puts 255 where the
                            // product of both taps is positive, input 2 where it is not, which
                            // drives that output to its largest and smallest sums.
                            const bool positive = kLumaTaps[idxX][(c + 8) % 8] * kLumaTaps[idxY][(r + 8) % 8] > 0;
                            src[r * stride + c] = (pixel)(input == 0 ? rnd.range(0, 255) : positive == (input == 1) ? 255 : 0);
                        }
                    pixel out[8 * 8];
                    m.fn(origin, stride, out, 8, idxX, idxY);
                    for (int y = 0; y < 8; y++)
                        for (int x = 0; x < 8; x++)
                        {
                            const int expect = idxX == 0 && idxY == 0 ? origin[y * stride + x]
                                                                      : hvModel(origin, stride, x, y, idxX, idxY);
                            ASSERT_EQ(expect, out[y * 8 + x]) << m.level << " phases " << idxX << "," << idxY
                                                              << " input " << input << " at " << x << "," << y;
                        }
                }
    }
}

TEST(SimdValues, PixelToIntermediateConversion)
{
    if (!processorHas(*levelNamed("SSE2")))
        GTEST_SKIP() << "no SSE2";
    const struct { int w, h; filter_p2s_fn* fn; const char* level; } members[] = {
#define ZORV_MEMBER(W, H) { W, H, zorv_filterPixelToShort_##W##x##H##_sse2, "SSE2" },
        ZORV_FOR_EACH_P2S_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
#define ZORV_MEMBER(W, H) { W, H, zorv_filterPixelToShort_##W##x##H##_ssse3, "SSSE3" },
        ZORV_FOR_EACH_P2S_SSSE3_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
#define ZORV_MEMBER(W, H) { W, H, zorv_filterPixelToShort_##W##x##H##_sse4, "SSE4.1" },
        ZORV_FOR_EACH_P2S_SSE4_SIZE(ZORV_MEMBER)
#undef ZORV_MEMBER
    };
    // The conversion is p * 64 - 8192, which centres pixels on 128: 1 gives -8128, 128 gives 0,
    // and 255 gives 8128.
    const struct { int p, expect; } cases[] = { { 0, -8192 }, { 128, 0 }, { 255, 8128 }, { 1, -8128 } };
    std::vector<pixel> src(64 * 64);
    std::vector<int16_t> out(64 * 64);
    for (const auto& m : members)
        for (const auto& c : cases)
        {
            if (!processorHas(*levelNamed(m.level)))
                continue;
            std::fill(src.begin(), src.end(), (pixel)c.p);
            m.fn(src.data(), 64, out.data(), 64);
            for (int r = 0; r < m.h; r++)
                for (int x = 0; x < m.w; x++)
                    ASSERT_EQ(c.expect, out[r * 64 + x]) << m.w << "x" << m.h << " " << m.level << " pixel " << c.p;
        }
}

TEST(ComposedLumaFilter, CallsTheTablesPassesThroughOneStackBuffer)
{
    EncoderPrimitives table = tableFor(ZORV_CPU_SSE4);
    for (int s : { Shape4x4, Shape64x64, Shape12x16 })
    {
        table.partition[s].interp_horiz_ps = recordHorizontal;
        table.partition[s].interp_vert_sp = recordVertical;
        // The composed filter finds its passes in the global table when it is called, so the
        // recorders must be installed there and not only in the local copy. The old table is put
        // back before the checks, so that other tests do not run with the recorders.
        const EncoderPrimitives saved = primitives;
        primitives = table;
        pixel src[16], dst[16];
        g_calls = FilterCalls();
        table.partition[s].interp_hv_pp(src, 4, dst, 4, 2, 3);
        primitives = saved;
        EXPECT_EQ(64, g_calls.horizontalStride);
        EXPECT_EQ(1, g_calls.rowExt);
        EXPECT_EQ(2, g_calls.idxX);
        EXPECT_EQ(0u, (uintptr_t)g_calls.horizontalDst % 32);
        // The offset 192 is three rows of 64 columns: the row extension starts three rows above
        // the block, and the vertical pass must begin at the block's own first row.
        EXPECT_EQ(g_calls.horizontalDst + 192, g_calls.verticalSrc);
        EXPECT_EQ(64, g_calls.verticalStride);
        EXPECT_EQ(3, g_calls.idxY);
    }
}

// ---- Processor helpers --------------------------------------------------------------------

uintptr_t g_argumentAddress;

intptr_t alignedCallee(intptr_t a, intptr_t b, intptr_t c)
{
    // On i386 the arguments lie on the stack, so the address of the first one shows where the
    // stack stood at the call. The result packs 7, 5 and 3 into 7005003, so a lost or exchanged
    // argument changes a recognisable group of digits.
    g_argumentAddress = (uintptr_t)&a;
    return a * 1000000 + b * 1000 + c;
}

TEST(ProcessorHelpers, StackAlignCallsOnA32ByteBoundaryAndKeepsTheResult)
{
    for (int misalign : { 4, 8, 12 })
    {
        const uintptr_t args[] = { (uintptr_t)alignedCallee, 7, 5, 3 };
        // The starting value 1 is not a multiple of 32, so the alignment check below also fails if
        // the callee never ran.
        g_argumentAddress = 1;
        const testsupport::CallResult r = testsupport::checkedCall((const void*)zorv_stack_align, args, 4, misalign);
        EXPECT_EQ(7005003u, r.eax) << misalign;
        EXPECT_EQ("", r.broken) << misalign;
#if defined(__i386__)
        EXPECT_EQ(0u, g_argumentAddress % 32) << misalign;
#endif
    }
}

TEST(ProcessorHelpers, EmmsEmptiesTheMmxState)
{
#if defined(__i386__)
    // Any MMX instruction of this kind marks the x87 registers as in use, and the check after it
    // confirms that, so the helper has something to clear. On other targets only the empty state
    // after the call is tested.
    __asm__ volatile("pxor %%mm0, %%mm0" ::: "mm0");
    EXPECT_FALSE(testsupport::x87StackEmpty());
#endif
    zorv_cpu_emms();
    EXPECT_TRUE(testsupport::x87StackEmpty());
}

// The lowest instruction set this processor (or emulated model) lacks is
// refused: one instruction of it ends the program with the checker's signal
// message. Shows that an emulated model below a level really lacks it.
TEST(ProcessorModel, RefusesAnInstructionOfTheFirstSetItLacks)
{
#if defined(__i386__)
    // The branches go from the lowest set to the highest and only the first missing one is probed.
    // Each probe is a single instruction of that set, and the child must end with code 3 and the
    // checker's message, so an instruction that ran without a fault would fail the test.
    const uint32_t sets = cpu_instruction_sets();
    // Forked, not run again: an emulator does not follow a new program.
    testing::FLAGS_gtest_death_test_style = "fast";
    if (!(sets & ZORV_CPU_SSE3))
        EXPECT_EXIT(__asm__ volatile("haddps %%xmm0, %%xmm0" ::: "xmm0"), testing::ExitedWithCode(3), "kernel checker: ");
    else if (!(sets & ZORV_CPU_SSSE3))
        EXPECT_EXIT(__asm__ volatile("pabsw %%xmm0, %%xmm0" ::: "xmm0"), testing::ExitedWithCode(3), "kernel checker: ");
    else if (!(sets & ZORV_CPU_SSE4))
        EXPECT_EXIT(__asm__ volatile("pminsd %%xmm0, %%xmm0" ::: "xmm0"), testing::ExitedWithCode(3), "kernel checker: ");
    else if (!(sets & ZORV_CPU_AVX))
        EXPECT_EXIT(__asm__ volatile("vpxor %%xmm0, %%xmm0, %%xmm0" ::: "xmm0"), testing::ExitedWithCode(3), "kernel checker: ");
    else if (!(sets & ZORV_CPU_XOP))
        EXPECT_EXIT(__asm__ volatile("vprotd $1, %%xmm0, %%xmm0" ::: "xmm0"), testing::ExitedWithCode(3), "kernel checker: ");
    else
        GTEST_SKIP() << "this processor has every set up to XOP";
#else
    GTEST_SKIP() << "the probes are i386 code";
#endif
}

TEST(SimdCheckerProgram, BadOptionsGiveTheUsageAndExit2)
{
    // The test program runs itself with an option it does not know. The quotes allow spaces in its
    // path, and the redirection brings the error output into the pipe, where the usage text is
    // looked for in the first 511 bytes.
    const std::string command = std::string("'") + programPath + "' --frobnicate 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char buf[512] = {};
    const size_t n = fread(buf, 1, sizeof(buf) - 1, pipe);
    // pclose waits for the child and returns its wait status, from which WEXITSTATUS takes the
    // exit code. The output has to be read before this call, since the pipe is closed by it.
    const int status = pclose(pipe);
    EXPECT_EQ(2, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, std::string(buf, n).find("usage:"));
}

} // namespace
