// yatz's SIMD kernel checker: for each capability mask of
// tests/yatz/simd_masks.txt a fresh pixel table from yatz_pixel_init, and
// every member the table holds is run, through the checked-call
// trampoline and inside guard pages, against the portable kernel of its
// slot on the same inputs. A member of AVX-512, XOP or FMA4 runs through its
// SIMDe build where the processor lacks its set (runsAs); members the
// processor cannot run either way are skipped, and the coverage test counts
// them as not run.
#ifndef TESTS_YATZ_SIMD_CHECKER_H
#define TESTS_YATZ_SIMD_CHECKER_H

#include "tests/support/simde_members.h"
#include "tests/yatz/support/checkedcall.h"
#include "yatz/common/pixel.h"
#include "yatz/yatz.h"
#include "yatz/common/x86/pixel.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace yatzcheck {

// The program's path (argv[0]), for the tests that run it again.
extern const char* programPath;

// A file of the source tree by its path from the tree's root.
std::string sourcePath(const std::string& relative);

// Runs this program with the arguments, its output (stdout and stderr) in
// `out`; the exit status, or -1 when it did not exit.
int runProgram(const std::string& args, std::string& out);

// The slot families the checker knows.
// Sad members fill the sad and sad_aligned slots, SadAligned ones (which
// load both blocks aligned) only sad_aligned; Vsad is the single vsad slot.
// HadamardAc members return 64 bits (edx:eax), compared whole.
// SsdNv12 is the single ssd_nv12_core slot.
// SsimCore and SsimEnd are the single ssim_4x4x2_core and ssim_end4 slots,
// Asd8 the single asd8 slot.
// IntraX3 sizes index the three-mode intra slots (intraSlotName), IntraX9
// ones the nine-mode slots (0: intra_sad_x9_4x4, 1: intra_satd_x9_4x4,
// 2: intra_sad_x9_8x8).
// Ads members sit at the size of their kernel (0: four sums, 1: two, 3:
// one) and fill the entries the set-up copies them into as well.
enum class Kind { Satd, SadX3, SadX4, Sad, SadAligned, Vsad, Sa8d, HadamardAc, Ssd, SsdNv12, Var, Var2, SsimCore,
                  SsimEnd, IntraX3, IntraX9, Asd8, Ads };

// Size index of the pixel table (0: 16x16 ... 7: 4x16).
struct BlockSize
{
    int w, h;
    const char* name;
};
const BlockSize& blockSize(int index);

struct Member
{
    std::string name;
    const void* fn;
    Kind kind;
    int size;       // index into the slot array
    uint32_t needs; // the instruction sets it executes
    bool mmx;       // uses the MMX registers: callers run EMMS after it
    // The member's SIMDe build, which the checker calls where the processor
    // lacks the member's set (see runsAs); null for members of other sets.
    const void* simde = nullptr;
};

// The function to call for a member on this processor.
const void* runnable(const Member& m);
// How members of the kind take their arguments: the calling convention of
// the kind's slot type.
yatztest::ArgPassing argPassing(Kind kind);

// Every member this build has, from the lists of yatz/common/x86/pixel.h.
const std::vector<Member>& allMembers();
const Member* memberAt(const void* fn); // null for a function of no member list

// "satd[3]" and the like.
std::string slotName(Kind kind, int size);

// The entry of a slot by its family name ("satd", "sad_aligned", "vsad",
// "satd_x3", "intra_sad_x3_8x16c"...) and index; null for an unknown name
// or an index the family lacks.
const void* slotEntry(const yatz_pixel_functions& t, const std::string& family, int index);
// What an SA8D member returns for the blocks: the portable value, except
// where its lane layout saturates (8-bit 16x16 SSE-class members) or wraps
// (high-depth lanes), from the transform written from its definition.
int sa8dModel(const Member& m, const pixel* a, intptr_t sa, const pixel* b, intptr_t sb);
// What a Hadamard AC member returns for the block: the portable value,
// except the high half of the 8-bit SSE-class 16x16 members, whose lanes
// (one per transform row, or per row pair and column parity, by suffix)
// are capped at 65535 over the four tiles (halved lane by lane, or for the
// avx2 member shifted once as a sum), from the transforms written from
// their definitions.
uint64_t hadamardAcModel(const Member& m, const pixel* pix, intptr_t stride);
// Whether the table holds the member in a slot its kind may fill.
bool tableHolds(const yatz_pixel_functions& t, const Member& m);

struct Mask
{
    std::string label;
    uint32_t bits;
    bool detected = false; // this processor's mask, which no snapshot line can name
};
// The masks of the list file; an unknown name or a malformed line adds to
// `errors`.
std::vector<Mask> loadMasks(const std::string& path, std::vector<std::string>& errors);
std::vector<Mask> checkedInMasks(); // the list in tests/yatz, failing the test on errors

// ---- The masks a member walk visits ---------------------------------------------------

// The highest instruction-set bit of a mask or of a member's sets (0 for
// none); the bits rise with the sets, so ranges of sets are ranges of bits.
uint32_t highestSet(uint32_t bits);

// The masks whose highest set is at or above `from` and below `below` (0:
// no bound), or the whole list. Written "FROM:BELOW" with rows of
// yatz_cpu_names, either side left empty for no bound: ":SSE3" reaches up
// to SSE2 (LZCNT and the portable masks with flags among them),
// "SSE3:SSE4.1" SSE3 and SSSE3, "SSE4.2:" SSE4.2 and every set above.
struct MaskRange
{
    uint32_t from = 0, below = 0;
    bool whole = true;
};
// The range a text names; a text without the colon, a name that is no row
// of yatz_cpu_names or names only hints, or a range holding no set, sets
// `error` and gives the whole list.
MaskRange parseMaskRange(const std::string& text, std::string& error);
bool inRange(const MaskRange& range, uint32_t bits);
// The vector sets a processor must run for a walk of the range to check
// every member of its masks that executes no set above them: all below
// `below`, or with no upper bound those up to `from`; the names of those
// `usable` lacks, empty when it lacks none. The range's masks still reach
// sets above (an AVX2 mask in "SSE4.2:"): their members are left to runs on
// processors that have them.
std::vector<std::string> setsMissingFor(const MaskRange& range, uint32_t usable);

// The range of the environment variable YATZ_SIMD_CHECKER_MASKS, the whole
// list without it; a malformed one ends the program with status 2. The
// runs under the emulator give each processor model the masks it runs that
// the model below it does not, so that no model re-checks what a lower one
// has checked, and all of them together walk the whole list.
const MaskRange& walkedRange();
// The masks of the list in walkedRange(), for the walks that check the
// members of each mask's tables; a processor lacking a set the range needs
// (setsMissingFor) fails the test, as its members would go unchecked.
std::vector<Mask> walkedMasks();
// Whether the walks visit the whole list. Only such a walk can hold the list
// to installing every member this processor runs: a member of a low set
// may be installed only under masks of a higher range (SSE2 SSD members
// under the Atom mask alone, an SSSE3 one), which a higher model walks.
bool wholeWalk();

// One line of a snapshot file: the mask's label and bits, the slot and the
// member the slot must hold under the mask, and the line itself.
struct SnapshotLine
{
    std::string mask, slot, want, text;
    uint32_t bits;
};
// The lines of tests/yatz/simd_snapshot_<part>yatz.txt (yatz10 in the 10-bit
// build) but empty ones and comments; a missing file, a line of fewer than
// three fields or a mask the list does not name fails the test.
std::vector<SnapshotLine> snapshotLines(const std::string& part);
// The snapshot of `part` is complete: every slot `slotsOf` names for a mask
// of the list has a line under that mask, the detected one excepted (no
// line can name it); each missing line fails the test. Returns the number
// of lines required.
int requireSnapshotLines(const std::string& part, const std::function<std::vector<std::string>(const Mask&)>& slotsOf);

// The instruction sets a member of this suffix executes: its own and those
// below it.
uint32_t setsOf(const std::string& sfx);

// Whether a member's name ends in "_<suffix>": the member groups of the
// allowance tables (vsad, chroma and half-sample MC, 8x8 edge filters).
bool inMemberGroup(const std::string& name, const std::string& suffix);

// Whether the checker runs the member on this processor, natively or
// through its SIMDe build.
bool processorRuns(const Member& m);
// Whether this processor has every instruction set of `needs` (those of
// usableSets()).
bool processorRunsSets(uint32_t needs);

// ---- Where members run --------------------------------------------------------------

// The sets whose members the checker also builds against SIMDe
// (tests/support/simde_members.h), and the SIMDe build of a member by its
// name (null for a member of another set).
constexpr uint32_t kSimdeSets = YATZ_CPU_AVX512 | YATZ_CPU_XOP | YATZ_CPU_FMA4;
const void* simdeBuild(const std::string& name);
// The same typed as the member: YATZ_SIMDE_BUILD(yatz_pixel_ssd_16x16_xop).
#define YATZ_SIMDE_BUILD(member) ((decltype(&member))yatzcheck::simdeBuild(#member))

// The instruction sets the checker runs natively: this processor's, less
// the SIMDe sets the environment variable YATZ_SIMD_CHECKER_SIMDE names
// (avx512, xop, fma4, comma-separated), whose members then run through
// their SIMDe builds even where the processor has the set. Such a run
// checks the SIMDe builds alone: the members that would run natively are
// left to the plain run (runsAs without `usable`).
uint32_t usableSets();
bool simdeBuildsOnly();

// How a member that executes `needs` runs where `usable` are the native
// sets: natively where it has them all; through its SIMDe build `simde`
// (non-null) where it lacks only SIMDe sets (the builds take the sets below
// natively); else not at all.
enum class RunsAs { Native, Simde, Nowhere };
RunsAs runsAs(uint32_t needs, const void* simde, uint32_t usable);
// How the checks run a member here (Nowhere for the native ones where
// simdeBuildsOnly()).
RunsAs runsAs(uint32_t needs, const void* simde);
// The function to call for a member that runs: fn itself or `simde`.
const void* runnableOf(const void* fn, uint32_t needs, const void* simde);

// What ran, set by set (the highest set a member executes names it): each
// registry of the checker adds its members once by name.
struct SetCoverage
{
    std::string set;
    int native = 0, simde = 0, nowhere = 0;
    std::vector<std::string> unrun;
};
class Coverage
{
public:
    explicit Coverage(uint32_t usable) : usable_(usable) {}
    void add(const std::string& name, uint32_t needs, const void* simde);
    const std::vector<SetCoverage>& sets() const { return sets_; }
    // "avx512: 0 native, 66 through SIMDe, 0 not run", a line per set.
    std::string summary() const;

private:
    uint32_t usable_;
    std::vector<SetCoverage> sets_;
    std::vector<std::string> names_;
};
// The members of every registry (pixel, transform and quantisation, motion
// compensation, scan, deblocking, prediction, emulation prevention) for a
// processor with the native sets `usable`.
Coverage coverage(uint32_t usable);
void addPixelCoverage(Coverage& c);
void addResidualCoverage(Coverage& c);
void addMcCoverage(Coverage& c);
void addZigzagCoverage(Coverage& c);
void addDeblockCoverage(Coverage& c);
void addPredictCoverage(Coverage& c);
void addEscapeCoverage(Coverage& c);

// Checks one member against the portable kernel of its slot; with
// unalignedStack it is entered at every stack remainder modulo 16, else at
// the platform's 16-byte alignment. Returns one line per failure, naming
// slot, member, mask, input, placement, offsets and both values.
struct Options
{
    int randomRounds = 12;
};
std::vector<std::string> checkMember(const Member& m, const std::string& maskLabel, bool unalignedStack,
                                     const Options& options = Options());

// The ads cases (simd_checker_ads.cpp): widths 0 to 68 (multiples of 4
// and others), thresholds 0, 1, 65535 and outside 0 ... 65535, candidates
// across group boundaries, against the portable kernel; entries past the
// count, below the width, may change (the members store whole groups).
std::vector<std::string> checkAdsMember(const Member& m, const std::string& maskLabel,
                                        const std::vector<int>& misaligns);

// The ssd_nv12_core cases (simd_checker_stat.cpp): widths 0 to 64 pairs,
// U and V apart, sums past 2^32, against the portable core.
std::vector<std::string> checkNv12Member(const Member& m, const std::string& maskLabel,
                                         const std::vector<int>& misaligns, const Options& options);
// The var cases (Zero, max, alternating, random; strides and offsets) against
// the portable kernel, and the var2 cases against var2Model.
std::vector<std::string> checkVarMember(const Member& m, const std::string& maskLabel,
                                        const std::vector<int>& misaligns, const Options& options);
std::vector<std::string> checkVar2Member(const Member& m, const std::string& maskLabel,
                                         const std::vector<int>& misaligns, const Options& options);
// What a var2 member returns and stores, from the definition: 8-bit the
// portable values; high depth each plane's difference sum squared in its
// low 32 bits (the portable kernel squares in 64).
int var2Model(const Member& m, const pixel* fenc, const pixel* fdec, int ssd[2]);
// The SSIM cases (simd_checker_stat.cpp): the core against the portable
// one; the end step against ssimEnd4Model, bit for bit, with every count
// and garbage in the records it must not use.
std::vector<std::string> checkSsimCoreMember(const Member& m, const std::string& maskLabel,
                                             const std::vector<int>& misaligns, const Options& options);
std::vector<std::string> checkSsimEndMember(const Member& m, const std::string& maskLabel,
                                            const std::vector<int>& misaligns, const Options& options);
// What an ssim_end4 member returns, from the definition: the windows'
// values (high depth: the variance term as 64 ss - (s1^2 + s2^2) in
// single precision), those from count on cleared, added (q0 + q2) + (q1 + q3).
float ssimWindowModel(const int sums[4]);
float ssimEnd4Model(int sum0[5][4], int sum1[5][4], int count);

// The three-mode intra slots (simd_checker_intra.cpp), 0 to 7:
// intra_sad_x3_4x4, intra_satd_x3_4x4, intra_sad_x3_8x8c,
// intra_satd_x3_8x8c, intra_sad_x3_16x16, intra_satd_x3_16x16,
// intra_sad_x3_8x8, intra_sa8d_x3_8x8; the index of a slot name, -1 for
// others. The cases hold a member to the portable kernel and to leaving the
// reconstruction block, the edge array and the memory beside its results
// untouched.
const void* intraSlotEntry(const yatz_pixel_functions& t, int index);
const char* intraSlotName(int index);
int intraSlotIndex(const std::string& name);
std::vector<std::string> checkIntraX3Member(const Member& m, const std::string& maskLabel,
                                            const std::vector<int>& misaligns, const Options& options);
// The nine-mode 4x4 slots: the entry, and the cases against x9Model with
// every cost below `limit` (8192 for the SSSE3 members, 32768 for the
// others); nothing but the block may change.
const void* intraX9SlotEntry(const yatz_pixel_functions& t, int index);
std::vector<std::string> checkIntraX9Member(const Member& m, const std::string& maskLabel,
                                            const std::vector<int>& misaligns, const Options& options);
// What a nine-mode 4x4 member returns, from the portable predictors and
// metric: the cheapest distortion + bit cost, the lowest mode on ties, as
// (mode << 16) | cost; `block` receives that mode's prediction (16 samples).
int x9Model(bool satd, const pixel* fenc, const pixel* fdec, const uint16_t* bitcosts, pixel block[16]);
// x9Model (x9Model8x8 for index 2) as a nine-mode kernel writing the
// block (for the benchmark).
const void* intraX9Loop(int index);
const char* intraX9SlotName(int index);
int intraX9SlotIndex(const std::string& name);
// What the nine-mode 8x8 SAD member returns, from the portable 8x8
// predictors on the edge array and the 8x8 SAD: `costs` receives SAD +
// bit cost of each mode, `block` the prediction of the cheapest (lowest
// mode on ties), the result (mode << 16) | cost.
int x9Model8x8(const pixel* fenc, const pixel* edge, const uint16_t* bitcosts, pixel block[64], uint16_t costs[9]);

// The asd8 cases against the portable kernel: heights 4-16, zero, max,
// max against 0 both ways (32640 in 8-bit at 16 rows) and random blocks at
// several strides inside guard pages.
std::vector<std::string> checkAsd8Member(const Member& m, const std::string& maskLabel,
                                         const std::vector<int>& misaligns);

// The cache-line-split SAD cases (simd_checker_sadcache.cpp): every
// candidate offset within the member's line, strides that are not
// multiples of it, multi-candidate calls with one or all candidates split;
// scores equal to the plain member's and the portable kernel's.
std::vector<std::string> checkSadCacheMember(const Member& m, const std::string& maskLabel,
                                             const std::vector<int>& misaligns);

// An integral-row member of slot 0 integral_init4h, 1 integral_init8h,
// 2 integral_init4v or 3 integral_init8v (integralSlotIndex of the bare
// slot name).
struct IntegralMember
{
    std::string name;
    const void* fn;
    bool mmx;
    int slot;
};
int integralSlotIndex(const std::string& name);
// Against the slot's portable kernel at strides of 16 to 1024, inside
// guard pages: the values the contract covers (x < stride - 8, the 4-wide
// horizontal pass x < stride - 4) equal, the other rows unchanged,
// nothing written past the row.
void checkIntegralMember(const IntegralMember& m, const void* portable, const std::string& maskLabel, int misalign,
                         std::vector<std::string>& failures);

// A plane-copy member (simd_checker_plane.cpp) of one of the slots below
// (planeSlotIndex of the bare slot name): store_interleave_chroma, the two
// block-row deinterleaves, plane_copy, plane_copy_swap, the interleave and
// deinterleave planes (plain and packed 4:2:2), RGB, v210, memcpy_aligned
// and memzero_aligned.
enum PlaneSlot { PlaneStoreInterleave, PlaneLoadFenc, PlaneLoadFdec, PlaneCopy, PlaneSwap, PlaneInterleave,
                 PlaneDeinterleave, PlaneYuyv, PlaneRgb, PlaneV210, PlaneMemcpy, PlaneMemzero, kPlaneSlotCount };
struct PlaneMember
{
    std::string name;
    const void* fn;
    bool mmx;
    int slot;
};
int planeSlotIndex(const std::string& name);
const char* planeSlotName(int slot);
// Against a model from the slot's portable kernel: the whole-plane
// wrappers' split (core rows rounded up to the granule, the row last in
// memory exact, the interleave cores' row fill), the others exact; strides
// of both signs, sources at guard pages, every destination byte and the
// room around compared. The whole-plane slots then run on sources with no
// room at all: rows packed tightly, the end of the row last in memory at
// an inaccessible page.
void checkPlaneMember(const PlaneMember& m, const void* portable, const std::string& maskLabel, int misalign,
                      std::vector<std::string>& failures);
// Prints the member's and the portable kernel's time per call on a 16-row
// plane (block rows: 8 rows; memcpy/memzero: 16 KiB).
void benchPlaneMember(const PlaneMember& m, const void* portable);

// A lowres-plane or macroblock-tree member for the checks of
// simd_checker_mbtree.cpp: its name, the function to call (its SIMDe build
// where the processor lacks its set) and whether it leaves the MMX state in
// use.
struct McCheckedMember
{
    std::string name;
    const void* fn;
    bool mmx;
};
// The columns a lowres member writes in each row for a width: its steps
// from the right end of the width (MMX2 members, up to a step less one
// column left of column 0) or from 0 to the width rounded up to its step.
struct LowresWrites
{
    int from, to;
};
LowresWrites lowresWrites(const std::string& member, int width);
// Against the portable kernel at widths 1 to 65 and heights 1 to 4, the
// source's last row at a guard page: the four planes equal within the
// width, columns outside the member's writes and other rows unchanged.
void checkLowresMember(const McCheckedMember& m, const void* portable, const std::string& maskLabel, int misalign,
                       std::vector<std::string>& failures);
// The list contract written from its definition: where `capped` (the
// SSSE3 and AVX members, propagateListCapped) the whole-block weight of a
// vector without fraction is 32767 / 32768, so an amount above 16384 adds
// one less.
void propagateListModel(bool capped, unsigned width, unsigned height, unsigned stride, uint16_t* ref_costs,
                        const int16_t (*mvs)[2], const int16_t* amounts, const uint16_t* lowres_costs,
                        int bipred_weight, int mb_y, int len, int list);
bool propagateListCapped(const std::string& member);
// Against propagateListModel on grids of 1x1 to 33x5 with their strides:
// zero, whole-block, outside and random vectors, amounts at the limits,
// costs near saturation; the row arrays end at guard pages after their
// whole groups of 8, the scratch records end with the last group.
void checkMbtreeListMember(const McCheckedMember& m, const void* portable, const std::string& maskLabel, int misalign,
                           std::vector<std::string>& failures);
// What fix8 pack stores for a value: its low 16 bits x 256 truncated, the
// bytes swapped; saturated to the int16 range where `saturate` (the vector
// part of the SIMD members: counts up to a multiple of their step).
uint16_t fix8PackModel(float v, bool saturate);
// Pack against fix8PackModel (vector part) and the portable kernel (tail),
// unpack against the portable kernel bit for bit; nothing past the count.
void checkFix8Member(const McCheckedMember& m, bool pack, const void* portable, const std::string& maskLabel,
                     int misalign, std::vector<std::string>& failures);

// The members of a motion-compensation slot ("mc.mbtree_fix8_pack")
// that this processor runs, and the slot's portable kernel (null for an
// unknown slot).
std::vector<McCheckedMember> mcMembersOfSlot(const std::string& slot);
const void* mcPortableEntry(const std::string& slot);

// Checks every member in the mask's table that the processor runs;
// `checked` counts them.
std::vector<std::string> checkMask(const Mask& mask, const Options& options, int* checked = nullptr);

// The lines of failures, each ending in a newline, for a test's message.
std::string joined(const std::vector<std::string>& lines);

// The deblocking side (simd_checker_deblock.cpp): the entry of a deblocking
// table slot ("deblock_luma[1]", "deblock_strength"...) under a mask, null
// for an unknown slot, and the name of a deblocking member or portable
// kernel, empty for any other function.
const void* deblockSlotEntry(uint32_t mask, const std::string& slot);
std::string deblockEntryName(const void* fn);
void benchDeblock();

// The median time per call of a member and of its portable kernel: run(f)
// times one run of calls of f and gives its ns per call. The runs of the
// two alternate, so both meet the same load of the machine (a load that
// changes between two series of runs would skew the speed-up).
template <class Run>
std::pair<double, double> medianPair(const Run& run, const void* member, const void* portable, int runs)
{
    std::vector<double> a, b;
    for (int r = 0; r < runs; r++) {
        a.push_back(run(member));
        b.push_back(run(portable));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

// Prints, for the table of this processor's mask, the median time per call
// of each member and of its portable kernel and the speed-up.
void bench();
// The same for the cache-line-split SAD members over candidates at split
// offsets (bench() runs it after the table's members).
void benchSadCache();
// The same for the motion-compensation members (yatz/common/x86/mc.h).
void benchMc();

// The same for the transform and quantisation members
// (simd_checker_dct.cpp); bench() ends with it.
void benchResidual();
// The same for the scan members (simd_checker_zigzag.cpp).
void benchZigzag();
// The same for the intra predictors (simd_checker_predict.cpp).
void benchPredict();
// The same for the emulation-prevention members (simd_checker_bitstream.cpp).
void benchBitstream();

} // namespace yatzcheck

#endif
