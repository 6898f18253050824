// The SIMD kernel checker: per cumulative capability level a fresh table
// from the real fill; every pointer new at that level is run, through the
// checked-call trampoline, against the portable kernel of its slot on the
// same inputs, and the two results (whole output buffers, marker-filled
// around the block) must be equal, or equal to the member's model where a
// member is specified to differ. A slot of a family without a checker line
// below fails.
#ifndef TESTS_ZORV_SIMD_CHECKER_H
#define TESTS_ZORV_SIMD_CHECKER_H

#include "tests/support/simde_members.h"
#include "tests/zorv/support/symbolnames.h"
#include "zorv/common/primitives.h"
#include "zorv/common/x86/pixel.h"
#include "zorv/common/primitiveslots.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simdcheck {

using zorv::EncoderPrimitives;
using zorv::pixel;

// The program's own path (argv[0]): its symbol table names the kernels, and
// it is run again for the option tests, also under an emulator.
extern const char* programPath;

// A cumulative level: its name in cpu_names and its mask ("none" is 0).
struct Level
{
    std::string name;
    uint32_t mask;
};

// none, SSE2, SSE3, SSSE3, SSE4.1, AVX, XOP.
const std::vector<Level>& levels();
const Level* levelNamed(const std::string& name); // null for another name

// Whether this processor has every instruction set of the level's mask.
bool processorHas(const Level& level);

// A fresh table from the real fill for the mask.
EncoderPrimitives tableFor(uint32_t mask);

// The program's functions by address, from its symbol table.
const testsupport::SymbolNames& symbolNames();

// Whether this processor runs the level's members: it has every set of the
// level's mask, or, at the XOP level, every set below XOP, and the members'
// SIMDe builds run instead (see simdeTable).
bool processorRuns(const Level& level);

// The SIMDe build of a member (tests/support/simde_members.h): the function
// of the member's qualified name in the program's table of them; null for a
// function without one.
const void* simdeBuildOf(const void* member);
template<typename F>
F* simdeBuild(F* member)
{
    return (F*)simdeBuildOf((const void*)member);
}
// The member a SIMDe build was made from; `fn` itself for any other function.
const void* memberOfBuild(const void* fn);

// The level's table with every member new against `previous` replaced by its
// SIMDe build. A member without one adds a failure and gives way to the
// previous pointer.
EncoderPrimitives simdeTable(const EncoderPrimitives& level, const EncoderPrimitives& previous,
                             const std::string& levelName, std::vector<std::string>& failures);

// The table the level's members are checked in: its real fill, with the
// SIMDe builds where the processor lacks XOP.
EncoderPrimitives checkedTable(const Level& level, const EncoderPrimitives& previous,
                               std::vector<std::string>& failures);

// How the checker runs the members of each instruction set on a processor
// with the instruction sets `cpuSets` (ZORV_CPU_* bits; this one's by
// default): natively, through their SIMDe builds, or not at all. Every
// member of the levels' tables (in however many slots) and every kernel run
// by name counts once.
struct SetCoverage
{
    std::string set;
    int native = 0, simde = 0, nowhere = 0;
    std::vector<std::string> unrun; // the members run nowhere
};
std::vector<SetCoverage> coverage(uint32_t cpuSets);
std::vector<SetCoverage> coverage();
// The summary line by line ("XOP: 0 native, 26 through SIMDe, 0 not run").
std::string coverageSummary(const std::vector<SetCoverage>& sets);

// The reference: the portable set-ups and the alias pass, nothing nulled.
const EncoderPrimitives& portableReference();

// Checks (or, with bench set, times) every slot of `level` whose pointer
// differs from `previous`; returns one line per failure.
struct Options
{
    bool bench = false;
    int randomRounds = 40; // random inputs per slot and stride case
};
std::vector<std::string> checkLevel(const EncoderPrimitives& level, const EncoderPrimitives& previous,
                                    const std::string& levelName, const Options& options);

// What a slot of the pixelcmp family lets a member demand of its caller:
// the first block's rows 16-byte aligned, bytes read past the right edge of
// every row of both blocks (they must not count); and whether the member is
// specified to leave the MMX state set (the caller empties it).
struct PixelcmpContract
{
    bool firstAligned = false;
    int readRight = 0;
    bool leavesMmxState = false;
    bool oddSecondStrides = false; // also second strides below the width and 0
};

// The contract of the slot `member` (a member's name in the table, "sad",
// "satd", ...) for a kernel of a w-wide shape.
PixelcmpContract pixelcmpContract(const std::string& member, zorv::pixelcmp_fn* kernel, int w);

// One member against one reference on the checker's inputs for a w x h
// block; used by the self-tests with planted faults.
std::vector<std::string> checkPixelcmp(zorv::pixelcmp_fn* member, zorv::pixelcmp_fn* reference, int w, int h,
                                       const std::string& what, const Options& options,
                                       const PixelcmpContract& contract = PixelcmpContract());

// One pixel block SSD member against its reference (exact, no MMX state
// may be left behind); used by the self-tests.
std::vector<std::string> checkPixelSse(zorv::pixel_sse_fn* member, zorv::pixel_sse_fn* reference, int w, int h,
                                       const std::string& what, const Options& options);

// ssim_end_4 as the members form it: the integer window terms, then single
// precision, windows from `width` on +0.0, (0 + 2) + (1 + 3).
float ssimEnd4Model(const int32_t sum0[5][4], const int32_t sum1[5][4], int width);

// One 8-tap luma filter from pixels to pixels against its reference for a
// w x h block, horizontal or vertical; used by the self-tests.
std::vector<std::string> checkLumaFilterPp(zorv::filter_pp_fn* member, zorv::filter_pp_fn* reference, int w, int h,
                                           bool vertical, const std::string& what, const Options& options);

// The intra lines: one member against the portable kernel of its slot, an
// N x N prediction of intra mode `mode` (0 planar, 1 DC, 2..34 angular) with
// the dirMode and bFilter values its callers pass, the smoothing of a 4N + 1
// sample array, the two halving kernels. Reference arrays keep exactly the
// callers' margins against guard pages and are read-only during the call.
std::vector<std::string> checkIntraPred(zorv::intra_pred_fn* member, zorv::intra_pred_fn* reference, int n, int mode,
                                        const std::string& what, const Options& options);
std::vector<std::string> checkAllAngles(zorv::intra_allangs_fn* member, zorv::intra_allangs_fn* reference, int n,
                                        const std::string& what, const Options& options);
std::vector<std::string> checkIntraFilter(zorv::intra_filter_fn* member, zorv::intra_filter_fn* reference, int n,
                                          const std::string& what, const Options& options);
std::vector<std::string> checkScale1D(zorv::scale1D_fn* member, zorv::scale1D_fn* reference, const std::string& what,
                                      const Options& options);
std::vector<std::string> checkScale2D(zorv::scale2D_fn* member, zorv::scale2D_fn* reference, const std::string& what,
                                      const Options& options);

// The lines of the block moves between layouts (simd_checker_coef.cpp): the
// packed transpose of an N x N block; a shift copy into the packed array
// (toPacked) or out of it, shifting left or with the rounded right shift,
// over every shift of the slot's range and the strides of its contract; the
// counting copy; the depth-shift plane copy, held to its model
// (min(s >> shift, 255), rows but the last written up to the width rounded
// up to 16), which equals the portable kernel for samples of the declared
// depth.
std::vector<std::string> checkTranspose(zorv::transpose_fn* member, zorv::transpose_fn* reference, int n,
                                        const std::string& what, const Options& options);
std::vector<std::string> checkShiftCopy(const void* member, const void* reference, int n, bool toPacked, bool right,
                                        const std::string& what, const Options& options);
std::vector<std::string> checkCopyCount(zorv::copy_count_fn* member, zorv::copy_count_fn* reference, int n,
                                        const std::string& what, const Options& options);
std::vector<std::string> checkPlaneCopySp(zorv::planecopy_sp_fn* member, zorv::planecopy_sp_fn* reference,
                                          const std::string& what, const Options& options);
void downShiftModel(const uint16_t* src, int srcStride, pixel* dst, int dstStride, int width, int height, int shift);

// The quantisation lines (simd_checker_quant.cpp): quant (withRemainders) or
// nquant, the two dequantisations, the non-zero count of a side x side
// block and the denoise, over the values the quantiser passes; the group
// scan and remaining-level cost of residual coding.
std::vector<std::string> checkQuant(const void* member, const void* reference, bool withRemainders,
                                    const std::string& what, const Options& options);
std::vector<std::string> checkDequantNormal(zorv::dequant_normal_fn* member, zorv::dequant_normal_fn* reference,
                                            const std::string& what, const Options& options);
std::vector<std::string> checkDequantScaling(zorv::dequant_scaling_fn* member, zorv::dequant_scaling_fn* reference,
                                             const std::string& what, const Options& options);
std::vector<std::string> checkCountNonzero(zorv::count_nonzero_fn* member, zorv::count_nonzero_fn* reference,
                                           int side, const std::string& what, const Options& options);
std::vector<std::string> checkDenoise(zorv::denoiseDct_fn* member, zorv::denoiseDct_fn* reference,
                                      const std::string& what, const Options& options);
std::vector<std::string> checkFindPosFirstLast(zorv::findPosFirstLast_fn* member, zorv::findPosFirstLast_fn* reference,
                                               const std::string& what, const Options& options);
std::vector<std::string> checkCostCoeffRemain(zorv::costCoeffRemain_fn* member, zorv::costCoeffRemain_fn* reference,
                                              const std::string& what, const Options& options);

// The weighted-prediction and rounding-average lines (simd_checker_weight.cpp).
std::vector<std::string> checkWeightPp(zorv::weightp_pp_fn* member, zorv::weightp_pp_fn* reference,
                                       const std::string& what, const Options& options);
std::vector<std::string> checkWeightSp(zorv::weightp_sp_fn* member, zorv::weightp_sp_fn* reference,
                                       const std::string& what, const Options& options);
std::vector<std::string> checkPixelAvg(zorv::pixelavg_pp_fn* member, zorv::pixelavg_pp_fn* reference, int w, int h,
                                       const std::string& what, const Options& options);

// The CU-tree lines (simd_checker_cutree.cpp): the propagate amounts, and the
// fix8 pack (held to fix8PackModel) or unpack.
std::vector<std::string> checkPropagate(zorv::cutree_propagate_cost_fn* member,
                                        zorv::cutree_propagate_cost_fn* reference, const std::string& what,
                                        const Options& options);
std::vector<std::string> checkFix8(const void* member, const void* reference, bool pack, const std::string& what,
                                   const Options& options);
uint16_t fix8PackModel(double v, bool inGroup);

// The SAO lines: one member against the portable kernel of its slot (named
// as in the table: "calSign", "processSaoCUE0", ...) on exactly the spans the
// SAO stage passes, each written span flush against a page that is read-only
// during the call.
std::vector<std::string> checkSao(const char* slot, const void* member, const void* reference,
                                  const std::string& what, const Options& options);

// The spans of a SAO line: widths (the CTU widths W from which the class 2
// and class 3 spans are formed as the stage forms them, W - 2 to W columns;
// the span itself for the other slots) and the band offset's heights.
struct SaoSpans
{
    std::vector<int> widths;
    std::vector<int> heights;
};
// What the SAO stage passes to the slot.
SaoSpans stageSpans(const char* slot);
std::vector<std::string> checkSao(const char* slot, const void* member, const void* reference,
                                  const std::string& what, const Options& options, const SaoSpans& spans);

// One 4-tap chroma filter against a reference of its slot's signature (slot
// "interp_horiz_pp", "interp_horiz_ps" (also with the row extension),
// "interp_vert_sp" or "interp_vert_ss") for a w x h block: the source flush
// against guard pages at the filter support plus `past` bytes right of it,
// every phase, extreme and random inputs, marker-filled destination.
std::vector<std::string> checkChromaFilter(const char* slot, const void* member, const void* reference, int w, int h,
                                           int past, const std::string& what, const Options& options);

// The half-resolution planes (simd_checker_lowres.cpp): columns up to the
// width rounded up to 16 held to the portable kernel at that width.
std::vector<std::string> checkLowres(zorv::downscale_fn* member, zorv::downscale_fn* reference,
                                     const std::string& what, const Options& options);

// Kernels of no slot (the set-up has no block for their instruction set),
// run by name: each with the signature of a slot, the portable kernel of
// that slot for the same block that it must equal, the SSE4.1 member of the
// same slot and block (for the bench), and its precondition: the block and
// the bytes it reads right of the filter support (filters), or the spans
// and heights it accepts (SAO). The checker runs them on the slot lines'
// buffers, guard pages and trampoline.
struct NamedKernel
{
    std::string name;
    const char* slot;      // as named in the table: "calSign", "interp_horiz_pp", ...
    const void* member;
    const void* reference; // null where the portable table has no slot of this block
    const void* sse4;
    int w = 0, h = 0;      // filters: the block
    int past = 0;          // filters: bytes read right of the support
    SaoSpans spans;        // SAO
};

// The AVX2 kernels; they run only where cpu_detect() reports AVX2.
const std::vector<NamedKernel>& namedKernels();
bool processorRunsNamedKernels();
std::vector<std::string> checkNamed(const NamedKernel& kernel, const Options& options);
// One line per named kernel: time, speed-up over the portable and over the
// SSE4.1 member.
std::vector<std::string> benchNamed();

// Failure lines as one text, a line each.
std::string joined(const std::vector<std::string>& lines);

// What is being run, for the message of a fault inside a kernel.
void setCheckerContext(const std::string& what);

// The model of a saturating SA8D member: per 16x16 tile, the sum over the
// eight lane groups of min(65535, the group's half-sums of the four 8x8
// quarters), plus 1, shifted right by 1. Split grouping puts coefficient
// (u, v) in group (bit 2 of u, bit 0 of v, bit 2 of v), row grouping in
// group u.
enum class Grouping { Rows, Split };
int sa8dTileModel(const pixel* a, int sa, const pixel* b, int sb, int w, int h, Grouping grouping);

// Half the absolute sum of the 8x8 Hadamard coefficients of each group.
void sa8dGroupHalfSums(const pixel* a, int sa, const pixel* b, int sb, Grouping grouping, int (&groups)[8]);

} // namespace simdcheck

#endif
