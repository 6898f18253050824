/*
 * Checks SIMD pixel kernels against portable kernels or exact models, and can time them instead. A
 * table of members is built once from the kernel lists. For a capability mask, checkMask fills a
 * function table, finds the member behind each slot, and hands it to checkMember, which builds
 * guarded blocks, works out the wanted result and makes a checked call. The masks come from a text
 * file, narrowed by an environment variable, while runsAs decides whether a member runs natively,
 * through its SIMDe build or not at all. Failures travel back as lines of text. main stores the
 * program path before anything that uses runProgram.
 */
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/pixel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>


namespace yatzcheck {

// Set at the start of main from argv[0]; runProgram builds its command line from it, so it must be
// set before that is called.
const char* programPath = "";

std::string sourcePath(const std::string& relative)
{
    return std::string(SUITE_SOURCE_DIR) + '/' + relative;
}

// Starts this same program again through the shell with args pasted in unquoted, so the shell
// splits and expands them. stderr is merged into stdout, and the output is appended to out, which
// keeps what it held. Returns the exit code, or -1 when the pipe cannot be opened or the status is
// not a normal exit.
int runProgram(const std::string& args, std::string& out)
{
    FILE* p = popen((std::string(programPath) + " " + args + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    // Reads until end of file before pclose: closing the pipe earlier could end a child that is
    // still writing with SIGPIPE, and its exit code would be lost.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The position in this array is the size index used all over the checker and in the function
// tables: 0 is 16x16, 3 is 8x8, 7 is 4x16. Range tests such as size < 7 in entryOf lean on this
// order, so it must match the order of the table's slots.
const BlockSize kSizes[8] = {{16, 16, "16x16"}, {16, 8, "16x8"}, {8, 16, "8x16"}, {8, 8, "8x8"},
                             {8, 4, "8x4"},     {4, 8, "4x8"},   {4, 4, "4x4"},   {4, 16, "4x16"}};

// Exact match on the text, so "8x16" gives 2. An unknown name gives -1, which must not be used as
// an index into kSizes.
int sizeIndex(const char* name)
{
    for (int i = 0; i < 8; i++)
        if (!strcmp(kSizes[i].name, name))
            return i;
    return -1;
}

const uint32_t kMmx2Sets = YATZ_CPU_MMX | YATZ_CPU_MMX2;
const uint32_t kSse2Sets = kMmx2Sets | YATZ_CPU_SSE | YATZ_CPU_SSE2;

} // namespace

// Turns a member's name suffix into every instruction set it needs. The special forms are peeled
// off first and recurse on what is left; a plain suffix walks the chain and collects each step up
// to its own. "ssse3_atom" is cut to "ssse3" and yields the mmx, mmx2, sse, sse2, sse3 and ssse3
// bits together.
uint32_t setsOf(const std::string& sfx)
{
    // The order matters, because each step's bits are added to those of the steps before it. A set
    // placed too early would be demanded by suffixes that do not need it.
    const std::pair<const char*, uint32_t> chain[] = {
        {"mmx", YATZ_CPU_MMX},     {"mmx2", kMmx2Sets | YATZ_CPU_SSE}, {"sse", YATZ_CPU_SSE},
        {"sse2", YATZ_CPU_SSE2},   {"sse3", YATZ_CPU_SSE3},            {"ssse3", YATZ_CPU_SSSE3},
        {"sse4", YATZ_CPU_SSE4},   {"avx", YATZ_CPU_AVX},
        {"avx2", YATZ_CPU_AVX2}, {"avx512", YATZ_CPU_AVX512}};
    // The LZCNT members run on SSE2 registers; x_lzcnt needs x and LZCNT.
    if (sfx == "lzcnt")
        return kSse2Sets | YATZ_CPU_LZCNT;
    // Tested before the cut at the first '_' below, which would drop the LZCNT requirement.
    // "avx2_lzcnt" becomes the sets of "avx2" plus LZCNT.
    const size_t lz = sfx.rfind("_lzcnt");
    // The npos test is needed: npos + 6 wraps round to 5, so a five-letter suffix such as "ssse3"
    // would otherwise pass as one ending in "_lzcnt".
    if (lz != std::string::npos && lz + 6 == sfx.size())
        return setsOf(sfx.substr(0, lz)) | YATZ_CPU_LZCNT;
    if (sfx == "sse2slow") // the SSE2 form for processors with slow SSE2
        return setsOf("sse2");
    if (sfx == "xop")
        return setsOf("avx") | YATZ_CPU_XOP;
    // cache32_mmx2 and the like run their set; the 8x16 multi-candidate
    // cache64_sse2 members also the MMX2 member they score with.
    if (!sfx.compare(0, 5, "cache"))
        return setsOf(sfx.substr(sfx.find('_') + 1));
    // ssse3_atom, sse2_aligned and the like run the set before the '_'.
    const std::string base = sfx.substr(0, sfx.find('_'));
    // Grows along the chain and is returned at the matching step; falling out of the loop means
    // that no step matched.
    uint32_t sets = 0;
    for (const auto& step : chain) {
        sets |= step.second;
        if (base == step.first)
            return sets;
    }
    ADD_FAILURE() << "no instruction sets known for the suffix " << sfx;
    // All bits set asks for more than the usable sets offer, so after the reported failure the
    // member is treated as one that cannot run natively.
    return ~0u;
}

namespace {

// The reference table, initialised with no capability flags. The function-local static is built on
// first use and shared from then on, so the wanted results and the benchmark's baseline come from
// the same entries.
const yatz_pixel_functions& portableTable()
{
    static const yatz_pixel_functions table = [] {
        yatz_pixel_functions t;
        yatz_pixel_init(0, &t);
        return t;
    }();
    return table;
}

// Maps a kind and size index to the pointer held in that slot, or null where the kind has no slot
// of that size. Satd, Sad, SadAligned and Ssd index their arrays unchecked, so size must be 0 to
// 7; checkMask and slotEntry keep to that range.
const void* entryOf(const yatz_pixel_functions& t, Kind kind, int size)
{
    switch (kind) {
    case Kind::Satd:
        return (const void*)t.satd[size];
    case Kind::SadX3:
        return size < 7 ? (const void*)t.sad_x3[size] : nullptr;
    case Kind::SadX4:
        return size < 7 ? (const void*)t.sad_x4[size] : nullptr;
    case Kind::Sad:
        return (const void*)t.sad[size];
    case Kind::SadAligned:
        return (const void*)t.sad_aligned[size];
    case Kind::Vsad:
        return size == 0 ? (const void*)t.vsad : nullptr;
    // Only 16x16 (0) and 8x8 (3) are looked up; other sizes count as having no slot.
    case Kind::Sa8d:
        return size == 0 || size == 3 ? (const void*)t.sa8d[size] : nullptr;
    case Kind::HadamardAc:
        return size < 4 ? (const void*)t.hadamard_ac[size] : nullptr;
    case Kind::Ssd:
        return (const void*)t.ssd[size];
    case Kind::SsdNv12:
        return size == 0 ? (const void*)t.ssd_nv12_core : nullptr;
    case Kind::Var:
        return size < 4 ? (const void*)t.var[size] : nullptr;
    case Kind::Var2:
        return size < 4 ? (const void*)t.var2[size] : nullptr;
    case Kind::SsimCore:
        return size == 0 ? (const void*)t.ssim_4x4x2_core : nullptr;
    case Kind::SsimEnd:
        return size == 0 ? (const void*)t.ssim_end4 : nullptr;
    // For the intra kinds size is an index into their own slot list, not into kSizes.
    case Kind::IntraX3:
        return intraSlotEntry(t, size);
    case Kind::IntraX9:
        return intraX9SlotEntry(t, size);
    case Kind::Asd8:
        return size == 0 ? (const void*)t.asd8 : nullptr;
    case Kind::Ads:
        return size < 7 ? (const void*)t.ads[size] : nullptr;
    }
    return nullptr;
}

// Whether a member of m's kind and size may fill the slot.
bool fills(const Member& m, Kind kind, int size)
{
    // The set-up copies the two-sum entry into 8x16, 8x4 and 4x8, the
    // one-sum entry into 4x4.
    static const int adsKernel[7] = {0, 1, 1, 3, 1, 1, 3};
    // One ads kernel serves several slots, so the slot's size is translated first: slot 2 (8x16)
    // wants the member of size 1, and slot 6 (4x4) the one of size 3. The exact size test below
    // would turn these down.
    if (kind == Kind::Ads && m.kind == Kind::Ads)
        return size < 7 && adsKernel[size] == m.size;
    if (m.size != size)
        return false;
    // A plain sad member may stand in an aligned slot, but not the other way round: an aligned
    // member in a plain slot is reported as belonging elsewhere.
    return m.kind == kind || (kind == Kind::SadAligned && m.kind == Kind::Sad);
}

// The kinds that checkMask, slotEntry and tableHolds walk. A new kind must be added here as well
// as to the switches, or its slots go unchecked without any message.
const Kind kKinds[] = {Kind::Satd, Kind::SadX3, Kind::SadX4, Kind::Sad, Kind::SadAligned, Kind::Vsad, Kind::Sa8d,
                       Kind::HadamardAc, Kind::Ssd, Kind::SsdNv12, Kind::Var, Kind::Var2,
                       Kind::SsimCore, Kind::SsimEnd, Kind::IntraX3, Kind::IntraX9, Kind::Asd8, Kind::Ads};

// The pixel value range of this build.
const int kMax = YATZ_PIXEL_MAX;
// Bytes per sample. Strides and columns count samples while the offsets given to GuardedBlock
// count bytes, so this factor appears wherever one becomes the other.
const int kElem = (int)sizeof(pixel);

// Sample patterns for a pair of operands. Max and MaxSwapped give the largest difference with
// either sign; Alternating and Hadamard flip the sign within the block. These extremes reach
// overflow and saturation in sums and transforms that random samples rarely touch.
enum class Input { Random, Zero, Max, MaxSwapped, Alternating, Hadamard };
const char* inputName(Input in)
{
    switch (in) {
    case Input::Random: return "random";
    case Input::Zero: return "zero";
    case Input::Max: return "max-vs-0";
    case Input::MaxSwapped: return "0-vs-max";
    case Input::Alternating: return "alternating";
    case Input::Hadamard: return "hadamard-tiles";
    }
    return "?";
}

// Sign of the 4x4 Hadamard pattern at (x, y): rows ++++, +-+-, ++--, +--+.
bool hadamardPlus(int x, int y)
{
    // Four rows of a 4x4 Hadamard matrix, repeated across the block by masking the coordinates
    // with 3. The models below hold the same rows.
    static const int rows[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};
    return rows[y & 3][x & 3] > 0;
}

// Random samples over the whole accessible memory, then the input's values
// over the block (`second` picks the second operand's side of a pair).
void fill(const yatztest::GuardedBlock& g, int w, int h, intptr_t stride, Input in, bool second,
          testsupport::Random& rnd)
{
    // Starts at the first accessible byte, not at the block, so the surroundings are random too. A
    // kernel that reads beside its block then picks up values that disturb the result.
    pixel* all = (pixel*)g.data();
    for (size_t i = 0; i < g.bytes() / sizeof(pixel); i++)
        all[i] = (pixel)rnd.range(0, kMax);
    if (in == Input::Random)
        return;
    // Written after the random pass, which would otherwise overwrite the pattern. Rows are reached
    // as y * stride from the origin, so a negative stride walks towards lower addresses.
    pixel* o = (pixel*)g.origin();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int v = 0;
            switch (in) {
            case Input::Zero: v = 0; break;
            case Input::Max: v = second ? 0 : kMax; break;
            case Input::MaxSwapped: v = second ? kMax : 0; break;
            // Comparing with second makes the two operands complements. At (0, 0) the first
            // operand gets 0 and the second kMax, at (1, 0) the reverse, so each difference is
            // plus or minus kMax.
            case Input::Alternating: v = ((x + y) & 1) != second ? kMax : 0; break;
            // Complementary like the checkerboard, with the sign taken from the pattern: at (0, 0)
            // the first operand holds kMax and the second 0.
            case Input::Hadamard: v = hadamardPlus(x, y) != second ? kMax : 0; break;
            case Input::Random: break;
            }
            o[y * stride + x] = (pixel)v;
        }
}

// The one place here where a member under check is entered. runnable picks the native function or
// its SIMDe build, so callers make sure beforehand that one of them can run; argPassing follows
// the kind's function type.
yatztest::CheckedResult call(const Member& m, const uintptr_t* args, int count, int misalign)
{
    return yatztest::checkedCallCatchingFaults(runnable(m), args, count, misalign, m.mmx, argPassing(m.kind));
}

// One call of a two-operand or multi-candidate kernel. Both share the struct, and checkMember
// builds the lists.
struct Case
{
    Input input;
    yatztest::Place place;
    // For the multi-candidate members checkMember stores a column in samples in offset0, and
    // checkSadCase multiplies it by kElem; checkSatdCase passes offset0 on as bytes. offset1 is in
    // bytes for both.
    int offset0, offset1; // bytes past a 64-byte boundary for Inside
    intptr_t stride0, stride1;
    // Makes every candidate pointer refer to the first block, so the sums must all be equal.
    bool sameCandidates = false;
};

std::string describe(const Member& m, const std::string& mask, const Case& c, int misalign)
{
    char text[256];
    snprintf(text, sizeof(text), "%s member %s mask %s input %s place %s offsets %d/%d strides %ld/%ld esp%%16=%d",
             slotName(m.kind, m.size).c_str(), m.name.c_str(), mask.c_str(), inputName(c.input),
             yatztest::placeName(c.place), c.offset0, c.offset1, (long)c.stride0, (long)c.stride1, misalign);
    return text;
}

} // namespace

// Works out what a sa8d member returns, including the effects of its 16-bit lanes, which the plain
// sum lacks. Each 8x8 tile of differences is transformed by brute force and the absolute
// coefficients are collected in eight lanes. If all differences of an 8x8 block are 1, only the
// first coefficient is non-zero: it is 64, its lane gets 32, and the result is (32 + 1) >> 1 = 16.
int sa8dModel(const Member& m, const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    static const int h4[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};
    // Builds the 8x8 matrix from the 4x4 one: the four quarters repeat h4, with the sign flipped
    // where both indices are 4 or more.
    auto h8 = [](int u, int i) { return h4[u & 3][i & 3] * (u >= 4 && i >= 4 ? -1 : 1); };
    // Searches for the '_' after the size, so "yatz_pixel_sa8d_8x8_ssse3_atom" gives "ssse3_atom"
    // whole. The name must begin with the prefix measured here.
    const std::string sfx = m.name.substr(m.name.find('_', strlen("yatz_pixel_sa8d_")) + 1);
    // Two lane layouts exist. Which coefficients share a lane changes the result only once a lane
    // saturates or wraps, so a wrong choice here shows up with the extreme inputs alone.
    const bool rows = sfx == "sse2" || sfx == "ssse3_atom";
    const bool sseClass = sfx != "mmx2";
    int64_t lanes[8] = {0};
    // A 16x16 block is four 8x8 tiles, whose lanes are added together; the other size is a single
    // tile.
    const int tiles = m.size == 0 ? 2 : 1;
    for (int ty = 0; ty < tiles; ty++)
        for (int tx = 0; tx < tiles; tx++) {
            int d[8][8];
            for (int i = 0; i < 8; i++)
                for (int j = 0; j < 8; j++)
                    d[i][j] = a[(8 * ty + i) * sa + 8 * tx + j] - b[(8 * ty + i) * sb + 8 * tx + j];
            int64_t tile[8] = {0}; // twice each lane's value
            for (int u = 0; u < 8; u++)
                for (int v = 0; v < 8; v++) {
                    int t = 0;
                    for (int i = 0; i < 8; i++)
                        for (int j = 0; j < 8; j++)
                            t += h8(u, i) * d[i][j] * h8(v, j);
                    // Rows: lane u. Groups: rows 0-3 or 4-7 by the column pair base 0, 1, 4, 5.
                    const int g = rows ? u : (u >> 2) + 2 * ((v & 1) + ((v >> 2) << 1));
                    // In the grouped layout u = 5, v = 6 lands in lane 1 + 2 * (0 + 2) = 5. The
                    // largest value is 1 + 2 * (1 + 2) = 7, so g stays inside the array.
                    tile[g] += std::abs(t);
                }
            // Outside 8-bit builds the SSE-class lanes wrap at 65536 within each tile, before the
            // tiles are added. In 8-bit builds the tiles add up first, and the cap is applied
            // below.
            for (int g = 0; g < 8; g++)
                lanes[g] += YATZ_BIT_DEPTH == 8 || !sseClass ? tile[g] / 2 : (tile[g] / 2) % 65536;
        }
    int64_t h = 0;
    // The cap belongs to the whole block's lane, not to a tile: two tiles of 40000 in one lane
    // count as 65535, not 80000.
    for (int64_t lane : lanes)
        h += YATZ_BIT_DEPTH == 8 && sseClass ? std::min<int64_t>(lane, 65535) : lane;
    // Halves with rounding up, so a lane sum of 33 gives 17.
    return (int)((h + 1) >> 1);
}

// Packs two sums without their DC terms: the 8x8 energy divided by 4 in the upper 32 bits and the
// 4x4 energy divided by 2 in the lower. An 8x8 block that is zero but for one sample of 1 has 63
// and 15 such coefficients of size 1, so the halves are 63 >> 2 = 15 and 15 >> 1 = 7.
uint64_t hadamardAcModel(const Member& m, const pixel* pix, intptr_t stride)
{
    static const int h4[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};
    auto h8 = [](int u, int i) { return h4[u & 3][i & 3] * (u >= 4 && i >= 4 ? -1 : 1); };
    const std::string sfx = m.name.substr(m.name.find('_', strlen("yatz_pixel_hadamard_ac_")) + 1);
    const bool rows = sfx == "sse2" || sfx == "ssse3_atom";
    // Saturation is modelled only for the 16x16 members of 8-bit builds other than mmx2; elsewhere
    // the lanes are added as they are.
    const bool capped = YATZ_BIT_DEPTH == 8 && sfx != "mmx2" && m.size == 0;
    const BlockSize& bs = kSizes[m.size];
    uint64_t sum4 = 0;
    int64_t lanes[8] = {0};
    for (int ty = 0; ty < bs.h; ty += 8)
        for (int tx = 0; tx < bs.w; tx += 8) {
            const pixel* p = pix + ty * stride + tx;
            // Bit 1 of q picks the lower half and bit 0 the right half of the 8x8 tile.
            for (int q = 0; q < 4; q++) // the 4x4 sub-blocks
                for (int u = 0; u < 4; u++)
                    for (int v = 0; v < 4; v++) {
                        int t = 0;
                        for (int i = 0; i < 4; i++)
                            for (int j = 0; j < 4; j++)
                                t += h4[u][i] * p[(4 * (q >> 1) + i) * stride + 4 * (q & 1) + j] * h4[v][j];
                        // Skips coefficient (0, 0), the plain sum of the samples, because only the
                        // variation within the block counts.
                        if (u || v)
                            sum4 += (uint64_t)std::abs(t);
                    }
            for (int u = 0; u < 8; u++)
                for (int v = 0; v < 8; v++) {
                    int t = 0;
                    for (int i = 0; i < 8; i++)
                        for (int j = 0; j < 8; j++)
                            t += h8(u, i) * p[i * stride + j] * h8(v, j);
                    // Drops the DC term again, then sorts the rest into lanes: in the grouped
                    // layout u = 5, v = 3 goes to lane 2 + 4 = 6.
                    if (u || v)
                        lanes[rows ? u : (u >> 1) + 4 * (v & 1)] += std::abs(t);
                }
        }
    // The 128-bit 16x16 entries halve each capped lane, then the sum; the
    // avx2 one shifts the sum of the capped lanes once.
    const bool halvesLanes = capped && sfx != "avx2";
    // Where the halving happens matters because the low bits are lost. Lanes of 3 and 1 halved one
    // by one give 1 + 0, and after the second halving 0; added first they give 4 >> 2 = 1.
    int64_t high = 0;
    for (int64_t lane : lanes)
        high += capped ? std::min<int64_t>(lane, 65535) >> (halvesLanes ? 1 : 0) : lane;
    high >>= halvesLanes ? 1 : 2;
    // The shift binds tighter than the |, so the upper half is in place before the lower one is
    // merged in.
    return (uint64_t)high << 32 | (sum4 >> 1);
}

namespace {

// Hadamard AC inputs: besides the shared ones, the blocks whose energy sits
// in a single lane of one layout or the other, and a flat quarter.
enum class AcInput { Shared, RowLane, GroupLane, Quarter };

// Overwrites the block alone with a pattern of 0 and kMax; the samples around it stay as fill left
// them. Shared has no pattern here and would fall into the last branch, so the caller leaves it
// out.
void fillAc(pixel* o, intptr_t stride, int w, int h, AcInput in)
{
    static const int rowA[8] = {1, 1, 1, 0, 0, 0, 0, 0}; // rows alternate with their complement
    static const int rowB[4][8] = {{1, 1, 1, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 1},
                                   {0, 0, 0, 0, 1, 1, 1, 1}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // For RowLane row 0 is on in columns 0 to 2 and row 1 in columns 3 to 7, and so on in
            // turn; GroupLane takes its row from rowB by y & 3, so it repeats every four rows.
            int on = 0;
            if (in == AcInput::RowLane)
                on = rowA[x & 7] != (y & 1);
            else if (in == AcInput::GroupLane)
                on = rowB[y & 3][x & 7];
            else
                on = (x & 7) < 4 && (y & 7) < 4;
            o[y * stride + x] = (pixel)(on ? kMax : 0);
        }
}

// One call of a single-block kernel. The offset is in bytes and the stride in samples; a special
// pattern other than Shared replaces whatever input put in the block.
struct AcCase
{
    Input input;
    AcInput special;
    yatztest::Place place;
    int offset;
    intptr_t stride;
};

std::string hex64(uint64_t v)
{
    char text[20];
    snprintf(text, sizeof(text), "%016llx", (unsigned long long)v);
    return text;
}

// Runs one hadamard_ac member over fixed extremes, lane-filling patterns and random blocks,
// comparing with hadamardAcModel, as the portable kernel has no lanes that saturate.
std::vector<std::string> checkHadamardAcMember(const Member& m, const std::string& maskLabel,
                                               const std::vector<int>& misaligns, const Options& options)
{
    std::vector<std::string> failures;
    // A fixed seed per size, so a failing case comes back with the same samples on the next run.
    testsupport::Random rnd(0x4ac + (uint32_t)m.size);
    const BlockSize& bs = kSizes[m.size];
    std::vector<AcCase> cases;
    // Covers the source block's stride, wider planes and, with -48, rows that run upwards in
    // memory.
    const intptr_t strides[] = {YATZ_FENC_STRIDE, 32, 64, -48, 416};
    for (intptr_t stride : strides) {
        for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front}) {
            for (Input in : {Input::Zero, Input::Max, Input::Alternating, Input::Hadamard})
                cases.push_back({in, AcInput::Shared, place, 0, stride});
            for (AcInput special : {AcInput::RowLane, AcInput::GroupLane, AcInput::Quarter})
                cases.push_back({Input::Random, special, place, 0, stride});
        }
        for (int r = 0; r < options.randomRounds; r++)
            cases.push_back({Input::Random, AcInput::Shared, yatztest::Place::Back, 0, stride});
    }
    // The avx2 members load 16-byte-aligned rows: their blocks start on a
    // 16-byte boundary (every stride above is a multiple of 16 bytes).
    const bool aligned = m.name.size() > 5 && !m.name.compare(m.name.size() - 5, 5, "_avx2");
    // For an aligned member off = 7 gives (7 * 16) & 63 = 48 bytes; for the others it gives 7
    // samples. The strides rotate through all five, and odd offsets get random input, even ones
    // the maximum.
    for (int off = 0; off < 64; off++)
        cases.push_back({off & 1 ? Input::Random : Input::Max, AcInput::Shared, yatztest::Place::Inside,
                         aligned ? (off * 16) & 63 : off * kElem, strides[off % 5]});
    for (size_t i = 0; i < cases.size(); i++) {
        const AcCase& c = cases[i];
        // Each case gets one stack offset in rotation instead of all of them, which keeps the run
        // short while every offset still meets many cases.
        const int misalign = misaligns[i % misaligns.size()];
        yatztest::GuardedBlock g(bs.w, bs.h, c.stride, kElem, c.place, c.offset);
        // Comes before fillAc, so that the pattern has random neighbours and is not itself
        // overwritten.
        fill(g, bs.w, bs.h, c.stride, c.input, false, rnd);
        pixel* pix = (pixel*)g.origin();
        if (c.special != AcInput::Shared)
            fillAc(pix, c.stride, bs.w, bs.h, c.special);
        // Computed before the member runs, so a member that wrote into the block could not change
        // the wanted value.
        const uint64_t want = hadamardAcModel(m, pix, c.stride);
        const uintptr_t args[2] = {(uintptr_t)pix, (uintptr_t)c.stride};
        const yatztest::CheckedResult r = call(m, args, 2, misalign);
        char text[320];
        const char* special[] = {"", " (row-lane pattern)", " (group-lane pattern)", " (flat quarter)"};
        snprintf(text, sizeof(text), "%s member %s mask %s input %s%s place %s offset %d stride %ld esp%%16=%d",
                 slotName(m.kind, m.size).c_str(), m.name.c_str(), maskLabel.c_str(), inputName(c.input),
                 special[(int)c.special], yatztest::placeName(c.place), c.offset, (long)c.stride, misalign);
        // A broken call is reported on its own, as the returned value says nothing once the
        // calling rules were violated.
        if (!r.broken.empty())
            failures.push_back(std::string(text) + ": " + r.broken);
        else if (r.wide() != want)
            failures.push_back(std::string(text) + ": got 0x" + hex64(r.wide()) + " want 0x" + hex64(want));
        // Stops after 21 lines; a wrong kernel tends to miss in case after case, and more lines
        // would add nothing.
        if (failures.size() > 20)
            break;
    }
    return failures;
}

// Compares one call of a satd, sa8d or ssd member. The two blocks have strides and offsets of
// their own, so a kernel that confuses its arguments is found out.
void checkSatdCase(const Member& m, const std::string& mask, const Case& c, int misalign, testsupport::Random& rnd,
                   std::vector<std::string>& failures)
{
    const BlockSize& bs = kSizes[m.size];
    yatztest::GuardedBlock a(bs.w, bs.h, c.stride0, kElem, c.place, c.offset0);
    yatztest::GuardedBlock b(bs.w, bs.h, c.stride1, kElem, c.place, c.offset1);
    fill(a, bs.w, bs.h, c.stride0, c.input, false, rnd);
    fill(b, bs.w, bs.h, c.stride1, c.input, true, rnd);
    // For sa8d this falls back to the satd entry, but it is then not called: the model supplies
    // the wanted value.
    const yatz_pixel_cmp_t portable = m.kind == Kind::Ssd ? portableTable().ssd[m.size] : portableTable().satd[m.size];
    const int want = m.kind == Kind::Sa8d
                         ? sa8dModel(m, (pixel*)a.origin(), c.stride0, (pixel*)b.origin(), c.stride1)
                         : portable((pixel*)a.origin(), c.stride0, (pixel*)b.origin(), c.stride1);
    // Argument order of the two-block kernels: first block, its stride, second block, its stride.
    // Negative strides pass through uintptr_t with their bit pattern unchanged.
    const uintptr_t args[4] = {(uintptr_t)a.origin(), (uintptr_t)c.stride0, (uintptr_t)b.origin(),
                               (uintptr_t)c.stride1};
    yatztest::CheckedResult r = call(m, args, 4, misalign);
    if (!r.broken.empty())
        failures.push_back(describe(m, mask, c, misalign) + ": " + r.broken);
    else if ((int)r.eax != want)
        failures.push_back(describe(m, mask, c, misalign) + ": got " + std::to_string((int)r.eax) + " want " +
                           std::to_string(want));
}

// Compares one call of a sad_x3 or sad_x4 member, which scores three or four candidates against
// one source block. The whole result array is compared, so stray writes close to it are caught
// along with wrong sums.
void checkSadCase(const Member& m, const std::string& mask, const Case& c, int misalign, testsupport::Random& rnd,
                  std::vector<std::string>& failures)
{
    const BlockSize& bs = kSizes[m.size];
    const int n = m.kind == Kind::SadX3 ? 3 : 4;
    // The source block sits in the source block buffer (rows 16 samples
    // apart, its 16x16 block on a 64-byte boundary): offset0 is its column.
    yatztest::GuardedBlock fenc(bs.w, bs.h, YATZ_FENC_STRIDE, kElem, c.place, c.offset0 * kElem);
    fill(fenc, bs.w, bs.h, YATZ_FENC_STRIDE, c.input, false, rnd);
    // Held by pointer because the vector may reallocate while it grows; the blocks themselves then
    // stay where they are.
    std::vector<std::unique_ptr<yatztest::GuardedBlock>> cands;
    for (int i = 0; i < n; i++) {
        // Candidates lie 5 samples apart, so they differ in alignment within one call: starting
        // from 62, the third sits at (62 + 10) & 63 = 8. Dividing by kElem and multiplying again
        // keeps the offset on a whole sample, so 3 bytes become 2 where a sample has two bytes.
        cands.emplace_back(new yatztest::GuardedBlock(bs.w, bs.h, c.stride1, kElem, c.place,
                                                      ((c.offset1 / kElem + 5 * i) & 63) * kElem));
        fill(*cands.back(), bs.w, bs.h, c.stride1, c.input, true, rnd);
    }
    pixel* p[4];
    // With three candidates the last pointer is null and is passed to neither kernel.
    for (int i = 0; i < 4; i++)
        p[i] = i < n ? (pixel*)cands[c.sameCandidates ? 0 : i]->origin() : nullptr;
    // Results inside markers, compared whole. The array starts 4 bytes past
    // a 16-byte boundary: callers promise an int array, not its alignment.
    const int at = 5;
    alignas(16) int32_t got[16], want[16];
    const int32_t marker = 0x5a5a5a5a;
    // Both arrays start out identical. The portable kernel writes into want and the member into
    // got, so any difference left is the member's doing, even outside the result slots.
    for (int i = 0; i < 16; i++)
        got[i] = want[i] = marker;
    if (n == 3)
        portableTable().sad_x3[m.size]((pixel*)fenc.origin(), p[0], p[1], p[2], c.stride1, want + at);
    else
        portableTable().sad_x4[m.size]((pixel*)fenc.origin(), p[0], p[1], p[2], p[3], c.stride1, want + at);
    uintptr_t args[7] = {(uintptr_t)fenc.origin(), (uintptr_t)p[0], (uintptr_t)p[1], (uintptr_t)p[2]};
    int count;
    // The two forms agree up to the third candidate only: sad_x4 has its fourth candidate where
    // sad_x3 has the stride, so the rest of the list shifts by one.
    if (n == 3) {
        args[4] = (uintptr_t)c.stride1;
        args[5] = (uintptr_t)(got + at);
        count = 6;
    } else {
        args[4] = (uintptr_t)p[3];
        args[5] = (uintptr_t)c.stride1;
        args[6] = (uintptr_t)(got + at);
        count = 7;
    }
    yatztest::CheckedResult r = call(m, args, count, misalign);
    if (!r.broken.empty()) {
        failures.push_back(describe(m, mask, c, misalign) + ": " + r.broken);
        return;
    }
    // Only the sums are results; an 8-bit sad_x3 member may also write the
    // fourth int, which callers reserve and never read. The high-depth ones
    // write exactly three.
    for (int i = 0; i < 16; i++) {
        if (n == 3 && i == at + 3 && YATZ_BIT_DEPTH == 8)
            continue;
        // Reports each differing int with its position relative to the results, so a write just in
        // front of them shows as int -1. One call can therefore add several lines.
        if (got[i] != want[i]) {
            char text[96];
            snprintf(text, sizeof(text), ": int %d of the result array: got %d want %d", i - at, got[i], want[i]);
            failures.push_back(describe(m, mask, c, misalign) + text);
        }
    }
}

// Block SAD: the first block in the source (rows 16 apart) or the
// reconstruction buffer (32 apart) at a column of its width, so 16-wide
// rows start on 16-byte boundaries; the second at any offset and stride, or
// for the _aligned members in an aligned buffer too. `wild` makes the
// columns right of a narrow block differ as much as they can while the
// block itself is equal in both: the sum must stay 0.
struct SadCase
{
    Input input;
    yatztest::Place place;
    int column, offset1; // first block's column; second block's bytes past 64
    intptr_t stride0, stride1;
    bool wild = false;
};

std::string describeSad(const Member& m, const std::string& mask, const SadCase& c, int misalign)
{
    char text[256];
    snprintf(text, sizeof(text), "%s member %s mask %s input %s%s place %s column %d offset %d strides %ld/%ld esp%%16=%d",
             slotName(m.kind, m.size).c_str(), m.name.c_str(), mask.c_str(), inputName(c.input),
             c.wild ? " with wild neighbour columns" : "", placeName(c.place), c.column, c.offset1,
             (long)c.stride0, (long)c.stride1, misalign);
    return text;
}

// The overload for one block against one other, chosen by the type of c. Here column counts
// samples and offset1 bytes.
void checkSadCase(const Member& m, const std::string& mask, const SadCase& c, int misalign, testsupport::Random& rnd,
                  std::vector<std::string>& failures)
{
    const BlockSize& bs = kSizes[m.size];
    yatztest::GuardedBlock a(bs.w, bs.h, c.stride0, kElem, c.place, c.column * kElem);
    yatztest::GuardedBlock b(bs.w, bs.h, c.stride1, kElem, c.place, c.offset1);
    fill(a, bs.w, bs.h, c.stride0, c.input, false, rnd);
    fill(b, bs.w, bs.h, c.stride1, c.input, true, rnd);
    pixel* pa = (pixel*)a.origin();
    pixel* pb = (pixel*)b.origin();
    if (c.wild)
        for (int y = 0; y < bs.h; y++)
            for (int x = 0; x < bs.w + 4; x++) {
                // The block becomes equal in both buffers, and the four columns to its right hold
                // 0 on one side and kMax on the other. Wild cases exist only for widths below 16,
                // so at most 8 + 4 = 12 samples are touched, less than the smallest stride, and
                // rows do not run into each other.
                pa[y * c.stride0 + x] = x < bs.w ? pb[y * c.stride1 + x] : 0;
                pb[y * c.stride1 + x] = x < bs.w ? pb[y * c.stride1 + x] : kMax;
            }
    // In a wild case this must be 0 as well; the test below checks it, so blocks that were set up
    // unequal are reported instead of passing.
    const int want = portableTable().sad[m.size](pa, c.stride0, pb, c.stride1);
    const uintptr_t args[4] = {(uintptr_t)pa, (uintptr_t)c.stride0, (uintptr_t)pb, (uintptr_t)c.stride1};
    yatztest::CheckedResult r = call(m, args, 4, misalign);
    if (!r.broken.empty())
        failures.push_back(describeSad(m, mask, c, misalign) + ": " + r.broken);
    else if ((int)r.eax != want || (c.wild && want != 0))
        failures.push_back(describeSad(m, mask, c, misalign) + ": got " + std::to_string((int)r.eax) + " want " +
                           std::to_string(want));
}

// Lists the cases of a sad or sad_aligned member. Aligned members get only strides and offsets
// that are multiples of 16, since their second block must lie in an aligned buffer too.
std::vector<SadCase> sadCases(const Member& m, const Options& options)
{
    const int w = kSizes[m.size].w;
    const bool aligned = m.kind == Kind::SadAligned;
    // Second strides of reference planes, or of the aligned buffers.
    const std::vector<intptr_t> seconds = aligned ? std::vector<intptr_t>{16, 32, 64} : std::vector<intptr_t>{64, 48, 416};
    const intptr_t firsts[2] = {YATZ_FENC_STRIDE, YATZ_FDEC_STRIDE};
    std::vector<SadCase> cases;
    const Input extremes[] = {Input::Zero, Input::Max, Input::MaxSwapped, Input::Alternating};
    for (size_t i = 0; i < seconds.size(); i++) {
        // The first stride alternates, so the source stride is paired with the first and third
        // second strides and the reconstruction stride with the middle one.
        const intptr_t first = firsts[i & 1];
        for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
            for (Input in : extremes)
                cases.push_back({in, place, 0, 0, first, seconds[i]});
        for (int r = 0; r < options.randomRounds; r++)
            cases.push_back({Input::Random, yatztest::Place::Back, 0, 0, first, seconds[i]});
    }
    // Every column of the first block, every second offset 0-63 samples (or
    // 16-byte steps), and the wild neighbour columns.
    for (int off = 0; off < 64; off++) {
        // Steps by the block's own width: 0, 4, 8, 12 for width 4, then 0 and 8 for width 8, and 0
        // throughout for width 16.
        const int column = (off * w) % 16;
        const int offset = aligned ? (off * 16) % 64 : off * kElem;
        cases.push_back({off & 1 ? Input::Random : Input::Max, yatztest::Place::Inside, column, offset,
                         firsts[off & 1], seconds[off % seconds.size()]});
    }
    // A 16-wide block has no narrow neighbour columns to read by mistake, so it gets no wild case.
    if (w < 16)
        for (intptr_t second : seconds) {
            SadCase c = {Input::Random, yatztest::Place::Inside, 0, aligned ? 0 : 5 * kElem, YATZ_FENC_STRIDE, second};
            c.wild = true;
            cases.push_back(c);
        }
    return cases;
}

// What a vsad member may return besides the portable sum, one row per
// member group (the members whose name ends in "_<suffix>"), and why. A
// member without a row must give the portable sum at every height.
struct VsadAllowance
{
    const char* suffix;
    const char* why;
};
#define VSAD_TWO_ROWS "two rows per step, the counter stopping at 0 or below: an odd height may add rows h - 1 and " \
                      "h, a height of 1 rows 0 to 3 (only the bottom pair of some interlaced pictures is odd, " \
                      "its rows below lie in the padding)"
const VsadAllowance kVsadAllowances[] = {
    {"mmx2", VSAD_TWO_ROWS}, {"sse2", VSAD_TWO_ROWS}, {"ssse3", VSAD_TWO_ROWS},
    {"xop", VSAD_TWO_ROWS},  {"avx2", VSAD_TWO_ROWS},
};
#undef VSAD_TWO_ROWS

// Finds the row that covers this member by its name ending. Null means that the member gets no
// leeway at odd heights.
const VsadAllowance* vsadAllowanceOf(const Member& m)
{
    for (const VsadAllowance& a : kVsadAllowances)
        if (inMemberGroup(m.name, a.suffix))
            return &a;
    return nullptr;
}

// vsad over a 16-wide column of a plane whose rows start on 16-byte
// boundaries. Even heights must give the portable sum; odd ones may give
// the sum over the rows the member's row of kVsadAllowances names, which
// the block holds (readable) for every member.
void checkVsadCase(const Member& m, const std::string& mask, Input in, yatztest::Place place, intptr_t stride,
                   int height, int misalign, testsupport::Random& rnd, std::vector<std::string>& failures)
{
    // Makes room for every row that a two-row step may read: height 1 gets 4 rows, 5 gets 6, and 8
    // stays at 8. The extra rows hold input samples and are readable, so the read itself does not
    // count as an overrun.
    const int rows = height & 1 ? std::max(height + 1, 4) : height;
    yatztest::GuardedBlock g(16, rows, stride, kElem, place, 0);
    fill(g, 16, rows, stride, in, false, rnd);
    pixel* p = (pixel*)g.origin();
    const int want = yatz_pixel_vsad(p, stride, height);
    const VsadAllowance* allowed = vsadAllowanceOf(m);
    // Equal to want at even heights and for members without a row, so the second comparison below
    // loosens nothing for them.
    const int extended = allowed && (height & 1) ? yatz_pixel_vsad(p, stride, rows) : want;
    const uintptr_t args[3] = {(uintptr_t)p, (uintptr_t)stride, (uintptr_t)height};
    yatztest::CheckedResult r = call(m, args, 3, misalign);
    char text[200];
    snprintf(text, sizeof(text), "vsad member %s mask %s input %s place %s stride %ld height %d esp%%16=%d",
             m.name.c_str(), mask.c_str(), inputName(in), placeName(place), (long)stride, height, misalign);
    if (!r.broken.empty())
        failures.push_back(std::string(text) + ": " + r.broken);
    else if ((int)r.eax != want && (int)r.eax != extended)
        failures.push_back(std::string(text) + ": got " + std::to_string((int)r.eax) + " want " +
                           std::to_string(want) +
                           (extended != want ? " or " + std::to_string(extended) : std::string()) +
                           (height & 1 ? std::string(", allowed at odd heights: ") +
                                             (allowed ? allowed->why : "nothing, no row")
                                       : std::string()));
}

// Checks the members that score one block against another, and vsad, which has its own loop
// because it takes a height. n runs across all cases to rotate the stack offsets.
std::vector<std::string> checkSadMember(const Member& m, const std::string& maskLabel,
                                        const std::vector<int>& misaligns, const Options& options)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x141 + (uint32_t)m.size);
    int n = 0;
    if (m.kind == Kind::Vsad) {
        const Input inputs[] = {Input::Random, Input::Zero, Input::Max, Input::Alternating};
        // Three strides, 32 heights, four inputs and two placements make 768 calls, with odd and
        // even heights alike.
        for (intptr_t stride : {16, 64, 416})
            for (int height = 1; height <= 32; height++)
                for (Input in : inputs)
                    for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front}) {
                        checkVsadCase(m, maskLabel, in, place, stride, height, misaligns[n++ % misaligns.size()],
                                      rnd, failures);
                        if (failures.size() > 20)
                            return failures;
                    }
        return failures;
    }
    for (const SadCase& c : sadCases(m, options)) {
        checkSadCase(m, maskLabel, c, misaligns[n++ % misaligns.size()], rnd, failures);
        if (failures.size() > 20)
            break;
    }
    return failures;
}

} // namespace

// True when the name ends in '_' and the suffix with something in front. The underscore matters:
// without it a name ending in "_ssse3" would also count as a member of "sse3".
bool inMemberGroup(const std::string& name, const std::string& suffix)
{
    const std::string tail = "_" + suffix;
    return name.size() > tail.size() && !name.compare(name.size() - tail.size(), tail.size(), tail);
}

// Returns a reference into the static array, valid for the whole run. The index is not checked and
// must be 0 to 7.
const BlockSize& blockSize(int index)
{
    return kSizes[index];
}

namespace {

// The family names that slotName prints and slotEntry accepts; changing one changes both, along
// with any text file that names its slots this way.
const char* familyName(Kind kind)
{
    switch (kind) {
    case Kind::Satd: return "satd";
    case Kind::SadX3: return "sad_x3";
    case Kind::SadX4: return "sad_x4";
    case Kind::Sad: return "sad";
    case Kind::SadAligned: return "sad_aligned";
    case Kind::Vsad: return "vsad";
    case Kind::Sa8d: return "sa8d";
    case Kind::HadamardAc: return "hadamard_ac";
    case Kind::Ssd: return "ssd";
    case Kind::SsdNv12: return "ssd_nv12_core";
    case Kind::Var: return "var";
    case Kind::Var2: return "var2";
    case Kind::SsimCore: return "ssim_4x4x2_core";
    case Kind::SsimEnd: return "ssim_end4";
    case Kind::IntraX3: return "intra_x3";
    case Kind::IntraX9: return "intra_x9";
    case Kind::Asd8: return "asd8";
    case Kind::Ads: return "ads";
    }
    return "?";
}

} // namespace

// Kinds with one slot give the bare family name, the others add the size index: Sad with size 3
// gives "sad[3]".
std::string slotName(Kind kind, int size)
{
    if (kind == Kind::IntraX3)
        return intraSlotName(size);
    if (kind == Kind::IntraX9)
        return intraX9SlotName(size);
    if (kind == Kind::Vsad || kind == Kind::SsdNv12 || kind == Kind::SsimCore || kind == Kind::SsimEnd ||
        kind == Kind::Asd8)
        return familyName(kind);
    return std::string(familyName(kind)) + "[" + std::to_string(size) + "]";
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

// The reverse of slotName, with family and index apart. Slots that belong to no Kind, such as
// satd_x3 and the 8x16c intra pair, are tried first. An unknown family or an index out of range
// gives null.
const void* slotEntry(const yatz_pixel_functions& t, const std::string& family, int index)
{
    if (family == "satd_x3" || family == "satd_x4")
        return index >= 0 && index < 7 ? (family == "satd_x3" ? (const void*)t.satd_x3[index]
                                                               : (const void*)t.satd_x4[index])
                                       : nullptr;
    if (family == "intra_sad_x3_8x16c" || family == "intra_satd_x3_8x16c")
        return index == 0 ? (family == "intra_sad_x3_8x16c" ? (const void*)t.intra_sad_x3_8x16c
                                                             : (const void*)t.intra_satd_x3_8x16c)
                          : nullptr;
    if (intraSlotIndex(family) >= 0)
        return index == 0 ? intraSlotEntry(t, intraSlotIndex(family)) : nullptr;
    if (intraX9SlotIndex(family) >= 0)
        return index == 0 ? intraX9SlotEntry(t, intraX9SlotIndex(family)) : nullptr;
    // The index is limited to 0 to 7 before entryOf sees it, since several of its arrays are read
    // unchecked.
    for (Kind kind : kKinds)
        if (family == familyName(kind))
            return index >= 0 && index < 8 ? entryOf(t, kind, index) : nullptr;
    return nullptr;
}

// Tells whether a set-up put this member into a slot of its own size. All kinds are tried because
// a plain sad member may be installed in the sad_aligned slot alone.
bool tableHolds(const yatz_pixel_functions& t, const Member& m)
{
    for (Kind kind : kKinds)
        if (fills(m, kind, m.size) && entryOf(t, kind, m.size) == m.fn)
            return true;
    return false;
}

// Lists all checked kernels with their kind, size, needed sets and SIMDe build. It is built on the
// first call and then stays put, so pointers from memberAt remain valid.
const std::vector<Member>& allMembers()
{
    static const std::vector<Member> members = [] {
        std::vector<Member> v;
        // Works out the derived fields from the size and suffix text. The names must keep their
        // form, as setsOf, simdeBuild and the models all read them.
        auto add = [&](const char* name, const void* fn, Kind kind, const char* size, const char* sfx) {
            // Some cache members use MMX registers although their suffix names a later set: the
            // multi-candidate 8x16 ones count, while a plain sad of that size counts only if its
            // suffix says mmx2.
            const bool cacheMmx = !strncmp(sfx, "cache", 5) && (strstr(sfx, "_mmx2") ||
                                                                 (kind != Kind::Sad && !strcmp(size, "8x16")));
            const bool mmx = !strcmp(sfx, "mmx2") || !strcmp(sfx, "mmx") || cacheMmx;
            v.push_back({name, fn, kind, sizeIndex(size), setsOf(sfx), mmx, simdeBuild(name)});
        };
// The same tokens are pasted into the function's name and turned into the text, so the name in a
// report cannot drift from the function that was called.
#define SATD_ENTRY(fam, size, sfx) \
    add("yatz_pixel_satd_" #size "_" #sfx, (const void*)yatz_pixel_satd_##size##_##sfx, Kind::Satd, #size, #sfx);
#define X3_ENTRY(fam, size, sfx) \
    add("yatz_pixel_sad_x3_" #size "_" #sfx, (const void*)yatz_pixel_sad_x3_##size##_##sfx, Kind::SadX3, #size, #sfx);
#define X4_ENTRY(fam, size, sfx) \
    add("yatz_pixel_sad_x4_" #size "_" #sfx, (const void*)yatz_pixel_sad_x4_##size##_##sfx, Kind::SadX4, #size, #sfx);
        // Each list calls the macro once per kernel. Intra entries pass "16x16" as a filler and
        // then overwrite the size of v.back(), so nothing may be added between those two steps.
        // The ads entries map ads4, ads2 and the remaining one to sizes 0, 1 and 3, the values
        // that fills expects.
        YATZ_X86_PIXEL_SATD_BUT_XOP(SATD_ENTRY)
        YATZ_X86_PIXEL_SAD_X3_MMX2(X3_ENTRY) YATZ_X86_PIXEL_SAD_X3_SSE2(X3_ENTRY)
        YATZ_X86_PIXEL_SAD_X4_MMX2(X4_ENTRY) YATZ_X86_PIXEL_SAD_X4_SSE2(X4_ENTRY)
        YATZ_X86_PIXEL_SAD_X3_AVX2(X3_ENTRY) YATZ_X86_PIXEL_SAD_X4_AVX2(X4_ENTRY)
        YATZ_X86_PIXEL_SAD_X3_SSE3(X3_ENTRY) YATZ_X86_PIXEL_SAD_X4_SSE3(X4_ENTRY)
        YATZ_X86_PIXEL_SAD_X3_SSSE3(X3_ENTRY) YATZ_X86_PIXEL_SAD_X4_SSSE3(X4_ENTRY)
        YATZ_X86_PIXEL_SAD_X3_AVX(X3_ENTRY) YATZ_X86_PIXEL_SAD_X4_AVX(X4_ENTRY)
        YATZ_X86_PIXEL_SAD_X3_AVX512(X3_ENTRY) YATZ_X86_PIXEL_SAD_X4_AVX512(X4_ENTRY)
        YATZ_X86_PIXEL_SAD_X3_CACHE(X3_ENTRY) YATZ_X86_PIXEL_SAD_X4_CACHE(X4_ENTRY)
        // The XOP members.
#define SATD_XOP_ENTRY(fam, size, sfx) \
    add("yatz_pixel_satd_" #size "_xop", (const void*)yatz_pixel_satd_##size##_xop, Kind::Satd, #size, "xop");
#define X3_XOP_ENTRY(fam, size, sfx) \
    add("yatz_pixel_sad_x3_" #size "_xop", (const void*)yatz_pixel_sad_x3_##size##_xop, Kind::SadX3, #size, "xop");
#define X4_XOP_ENTRY(fam, size, sfx) \
    add("yatz_pixel_sad_x4_" #size "_xop", (const void*)yatz_pixel_sad_x4_##size##_xop, Kind::SadX4, #size, "xop");
        YATZ_X86_PIXEL_SATD_XOP(SATD_XOP_ENTRY)
#define CMP_XOP_ENTRY(fam, size, sfx, kind) \
    add("yatz_pixel_" #fam "_" #size "_xop", (const void*)yatz_pixel_##fam##_##size##_xop, kind, #size, "xop");
#define SSD_XOP_ENTRY(fam, size, sfx) CMP_XOP_ENTRY(fam, size, sfx, Kind::Ssd)
#define SA8D_XOP_ENTRY(fam, size, sfx) CMP_XOP_ENTRY(fam, size, sfx, Kind::Sa8d)
#define HADAMARD_AC_XOP_ENTRY(fam, size, sfx) CMP_XOP_ENTRY(fam, size, sfx, Kind::HadamardAc)
        YATZ_X86_PIXEL_SSD_XOP(SSD_XOP_ENTRY) YATZ_X86_PIXEL_SA8D_XOP(SA8D_XOP_ENTRY)
        YATZ_X86_PIXEL_HADAMARD_AC_XOP(HADAMARD_AC_XOP_ENTRY)
#define NV12_XOP_ENTRY(name, sfx) \
    add("yatz_pixel_" #name "_xop", (const void*)yatz_pixel_##name##_xop, Kind::SsdNv12, "16x16", "xop");
        YATZ_X86_PIXEL_NV12_XOP(NV12_XOP_ENTRY)
#define ASD8_XOP_ENTRY(name, sfx) \
    add("yatz_pixel_" #name "_xop", (const void*)yatz_pixel_##name##_xop, Kind::Asd8, "16x16", "xop");
        YATZ_X86_PIXEL_ASD8_XOP(ASD8_XOP_ENTRY)
#define INTRA_X9_XOP_ENTRY(kind, sfx)                                                                   \
    add("yatz_intra_" #kind "_xop", (const void*)yatz_intra_##kind##_xop, Kind::IntraX9, "16x16", "xop"); \
    v.back().size = intraX9SlotIndex("intra_" #kind);
        YATZ_X86_INTRA_X9_4x4_XOP(INTRA_X9_XOP_ENTRY)
        YATZ_X86_PIXEL_SAD_X3_XOP(X3_XOP_ENTRY) YATZ_X86_PIXEL_SAD_X4_XOP(X4_XOP_ENTRY)
#define VSAD_XOP_ENTRY(name, sfx) \
    add("yatz_pixel_vsad_xop", (const void*)yatz_pixel_vsad_xop, Kind::Vsad, "16x16", "xop");
        YATZ_X86_PIXEL_VSAD_XOP(VSAD_XOP_ENTRY)
#define SAD_ENTRY(fam, size, sfx)                                                                               \
    add("yatz_pixel_sad_" #size "_" #sfx, (const void*)yatz_pixel_sad_##size##_##sfx,                          \
        strstr(#sfx, "_aligned") ? Kind::SadAligned : Kind::Sad, #size, #sfx);
#define VSAD_ENTRY(name, sfx) add("yatz_pixel_vsad_" #sfx, (const void*)yatz_pixel_vsad_##sfx, Kind::Vsad, "16x16", #sfx);
        YATZ_X86_PIXEL_SAD_ALL(SAD_ENTRY) YATZ_X86_PIXEL_SAD_CACHE(SAD_ENTRY)
#define SA8D_ENTRY(fam, size, sfx) \
    add("yatz_pixel_sa8d_" #size "_" #sfx, (const void*)yatz_pixel_sa8d_##size##_##sfx, Kind::Sa8d, #size, #sfx);
        YATZ_X86_PIXEL_SA8D_BUT_XOP(SA8D_ENTRY)
#define HADAMARD_AC_ENTRY(fam, size, sfx)                                                                    \
    add("yatz_pixel_hadamard_ac_" #size "_" #sfx, (const void*)yatz_pixel_hadamard_ac_##size##_##sfx,      \
        Kind::HadamardAc, #size, #sfx);
        YATZ_X86_PIXEL_HADAMARD_AC_BUT_XOP(HADAMARD_AC_ENTRY)
#define SSD_ENTRY(fam, size, sfx) \
    add("yatz_pixel_ssd_" #size "_" #sfx, (const void*)yatz_pixel_ssd_##size##_##sfx, Kind::Ssd, #size, #sfx);
        YATZ_X86_PIXEL_SSD_BUT_XOP(SSD_ENTRY)
        YATZ_X86_PIXEL_VSAD_BUT_XOP(VSAD_ENTRY)
#define NV12_ENTRY(name, sfx) \
    add("yatz_pixel_" #name "_" #sfx, (const void*)yatz_pixel_##name##_##sfx, Kind::SsdNv12, "16x16", #sfx);
        YATZ_X86_PIXEL_NV12_BUT_XOP(NV12_ENTRY)
#define ASD8_ENTRY(name, sfx) \
    add("yatz_pixel_" #name "_" #sfx, (const void*)yatz_pixel_##name##_##sfx, Kind::Asd8, "16x16", #sfx);
        YATZ_X86_PIXEL_ASD8_BUT_XOP(ASD8_ENTRY)
#define ADS_ENTRY(name, sfx)                                                                \
    add("yatz_pixel_" #name "_" #sfx, (const void*)yatz_pixel_##name##_##sfx, Kind::Ads,    \
        !strcmp(#name, "ads4") ? "16x16" : !strcmp(#name, "ads2") ? "16x8" : "8x8", #sfx);
        YATZ_X86_PIXEL_ADS_ALL(ADS_ENTRY)
#define VAR_ENTRY(fam, size, sfx)                                                                              \
    add("yatz_pixel_" #fam "_" #size "_" #sfx, (const void*)yatz_pixel_##fam##_##size##_##sfx,                \
        !strcmp(#fam, "var") ? Kind::Var : Kind::Var2, #size, #sfx);
        YATZ_X86_PIXEL_VAR_ALL(VAR_ENTRY) YATZ_X86_PIXEL_VAR2_ALL(VAR_ENTRY)
#define SSIM_ENTRY(name, sfx)                                                                             \
    add("yatz_pixel_" #name "_" #sfx, (const void*)yatz_pixel_##name##_##sfx,                             \
        !strcmp(#name, "ssim_end4") ? Kind::SsimEnd : Kind::SsimCore, "16x16", #sfx);
        YATZ_X86_PIXEL_SSIM_CORE_ALL(SSIM_ENTRY) YATZ_X86_PIXEL_SSIM_END_ALL(SSIM_ENTRY)
#define INTRA_X3_ENTRY(kind, sfx)                                                                       \
    add("yatz_intra_" #kind "_" #sfx, (const void*)yatz_intra_##kind##_##sfx, Kind::IntraX3, "16x16", #sfx); \
    v.back().size = intraSlotIndex("intra_" #kind);
        YATZ_X86_INTRA_X3_ALL(INTRA_X3_ENTRY) YATZ_X86_INTRA_X3_8x8_ALL(INTRA_X3_ENTRY)
#define INTRA_X9_ENTRY(kind, sfx)                                                                       \
    add("yatz_intra_" #kind "_" #sfx, (const void*)yatz_intra_##kind##_##sfx, Kind::IntraX9, "16x16", #sfx); \
    v.back().size = intraX9SlotIndex("intra_" #kind);
        YATZ_X86_INTRA_X9_4x4_BUT_XOP(INTRA_X9_ENTRY) YATZ_X86_INTRA_X9_8x8_ALL(INTRA_X9_ENTRY)
        return v;
    }();
    return members;
}

// Linear search by address; the first match wins if two entries share one. Null for an empty slot
// or for a function that is not listed, which is how checkMask passes over portable entries.
const Member* memberAt(const void* fn)
{
    for (const Member& m : allMembers())
        if (m.fn == fn)
            return &m;
    return nullptr;
}

// Reads one mask per line: a label, then "detected", a hexadecimal number or capability names
// joined by '+'. Problems are added to errors with file and line, and reading goes on, so one run
// shows them all.
std::vector<Mask> loadMasks(const std::string& path, std::vector<std::string>& errors)
{
    std::vector<Mask> masks;
    std::ifstream in(path);
    if (!in) {
        errors.push_back("cannot read " + path);
        return masks;
    }
    std::string line;
    // Counts blank and comment lines too, so the reported number matches the file.
    for (int number = 1; std::getline(in, line); number++) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string label, spec, extra;
        // Exactly two fields are accepted; a third, for instance from spaces around a '+', makes
        // the line an error instead of being ignored.
        if (!(fields >> label >> spec) || (fields >> extra)) {
            errors.push_back(path + ":" + std::to_string(number) + ": want a label and a mask");
            continue;
        }
        uint32_t bits = 0;
        if (spec == "detected")
            bits = yatz_cpu_detect();
        else if (spec.compare(0, 2, "0x") == 0)
            bits = (uint32_t)strtoul(spec.c_str(), nullptr, 16);
        else {
            std::istringstream names(spec);
            std::string name;
            while (std::getline(names, name, '+')) {
                // The table ends with a row whose flags are 0. An unknown name stops there, is
                // reported and adds no bits, while the mask is still kept.
                const yatz_cpu_name* row = yatz_cpu_names;
                while (row->flags && name != row->name)
                    row++;
                if (!row->flags)
                    errors.push_back(path + ":" + std::to_string(number) + ": unknown capability " + name);
                bits |= row->flags;
            }
        }
        Mask mask;
        mask.label = label;
        mask.bits = bits;
        // Remembered because the bits of such a mask depend on the machine; requireSnapshotLines
        // skips it for that reason.
        mask.detected = spec == "detected";
        masks.push_back(mask);
    }
    return masks;
}

// Reads the file afresh on every call and turns its errors into test failures, so it belongs
// inside a running test.
std::vector<Mask> checkedInMasks()
{
    std::vector<std::string> errors;
    std::vector<Mask> masks = loadMasks(sourcePath("tests/yatz/simd_masks.txt"), errors);
    for (const std::string& e : errors)
        ADD_FAILURE() << e;
    return masks;
}

uint32_t highestSet(uint32_t bits)
{
    // Drops flags that describe a processor's habits instead of an instruction set, as they would
    // otherwise win over the real sets.
    bits &= YATZ_CPU_INSTRUCTION_SETS;
    uint32_t top = 0;
    // The test of bit itself ends the loop once the shift has pushed the bit out of 32 bits.
    // Without it a mask with its top bit set would loop for ever, as 0 <= bits stays true.
    for (uint32_t bit = 1; bit && bit <= bits; bit <<= 1)
        if (bits & bit)
            top = bit;
    return top;
}

// Parses FROM:BELOW, where FROM is included and BELOW is not. On a problem it fills error and
// returns a default range, so callers must look at error and not at the range.
MaskRange parseMaskRange(const std::string& text, std::string& error)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "\"" + text + "\" is not FROM:BELOW";
        return MaskRange();
    }
    // An omitted side succeeds and leaves its bound as it was, which makes the range open there. A
    // name without any instruction set bit is refused, because masks are ranked by their highest
    // set alone.
    auto setNamed = [&](const std::string& name, uint32_t& set) {
        if (name.empty())
            return true;
        for (const yatz_cpu_name* row = yatz_cpu_names; row->flags; row++)
            if (name == row->name && highestSet(row->flags)) {
                set = highestSet(row->flags);
                return true;
            }
        error = name + " names no instruction set";
        return false;
    };
    MaskRange range;
    if (!setNamed(text.substr(0, colon), range.from) || !setNamed(text.substr(colon + 1), range.below))
        return MaskRange();
    // Equal bounds hold nothing, since BELOW is excluded: "sse2:sse2" is an error instead of a
    // walk over no masks that would pass unnoticed.
    if (range.below && range.below <= range.from) {
        error = "\"" + text + "\" holds no set";
        return MaskRange();
    }
    range.whole = false;
    return range;
}

// Judges a mask by its highest set alone. With bounds SSE2 and SSSE3, a mask whose top is SSE3 is
// in and one whose top is SSSE3 is out.
bool inRange(const MaskRange& range, uint32_t bits)
{
    const uint32_t top = highestSet(bits);
    return range.whole || (top >= range.from && (!range.below || top < range.below));
}

// Names the sets a processor must have for the range's members to run. The unrestricted walk asks
// for nothing, as it skips what cannot run.
std::vector<std::string> setsMissingFor(const MaskRange& range, uint32_t usable)
{
    // LZCNT is no link of the chain: its members need a processor that has it.
    static const std::pair<uint32_t, const char*> chain[] = {
        {YATZ_CPU_MMX, "MMX"},     {YATZ_CPU_MMX2, "MMX2"},    {YATZ_CPU_SSE, "SSE"},      {YATZ_CPU_SSE2, "SSE2"},
        {YATZ_CPU_SSE3, "SSE3"},   {YATZ_CPU_SSSE3, "SSSE3"},  {YATZ_CPU_SSE4, "SSE4.1"}, {YATZ_CPU_SSE42, "SSE4.2"},
        {YATZ_CPU_AVX, "AVX"},     {YATZ_CPU_AVX2, "AVX2"},    {YATZ_CPU_AVX512, "AVX512"}};
    std::vector<std::string> missing;
    if (range.whole)
        return missing;
    // With an upper bound every set under it is needed; an open range needs only the sets up to
    // its start, since nothing says how far it reaches.
    for (const auto& [set, name] : chain)
        if ((range.below ? set < range.below : set <= range.from) && !(usable & set))
            missing.push_back(name);
    return missing;
}

// Parsed once from YATZ_SIMD_CHECKER_MASKS; if that is unset the default range is used.
const MaskRange& walkedRange()
{
    static const MaskRange range = [] {
        const char* env = getenv("YATZ_SIMD_CHECKER_MASKS");
        if (!env)
            return MaskRange();
        std::string error;
        const MaskRange r = parseMaskRange(env, error);
        if (!error.empty()) {
            fprintf(stderr, "YATZ_SIMD_CHECKER_MASKS: %s\n", error.c_str());
            // Ends the program, because going on with another range would report success for a
            // walk that was not asked for.
            exit(2);
        }
        return r;
    }();
    return range;
}

// The masks to check in this run. A set that the range needs and the processor lacks becomes a
// test failure, since its members would otherwise be skipped in silence.
std::vector<Mask> walkedMasks()
{
    for (const std::string& set : setsMissingFor(walkedRange(), usableSets()))
        ADD_FAILURE() << "this processor lacks " << set << ", which the masks of YATZ_SIMD_CHECKER_MASKS="
                      << getenv("YATZ_SIMD_CHECKER_MASKS") << " need";
    std::vector<Mask> masks;
    for (const Mask& m : checkedInMasks())
        if (inRange(walkedRange(), m.bits))
            masks.push_back(m);
    return masks;
}

bool wholeWalk()
{
    return walkedRange().whole;
}

// Reads the expected slot contents for one part, from the file that fits the build's bit depth.
// The part is joined to the rest of the name without a separator, so it has to bring its own.
std::vector<SnapshotLine> snapshotLines(const std::string& part)
{
    // Lines name masks by label, so the bits come from the mask file. If a label occurs twice
    // there, the last one counts.
    std::map<std::string, uint32_t> byLabel;
    for (const Mask& m : checkedInMasks())
        byLabel[m.label] = m.bits;
    const std::string path = sourcePath("tests/yatz/simd_snapshot_" + part + (YATZ_BIT_DEPTH == 8 ? "yatz" : "yatz10") +
                                        ".txt");
    std::vector<SnapshotLine> lines;
    std::ifstream in(path);
    if (!in)
        ADD_FAILURE() << "cannot read " << path;
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream f(text);
        SnapshotLine l;
        // Needs three fields and a known label; other lines fail the test and are left out, while
        // reading goes on. Anything after the third field stays available in text only.
        if (!(f >> l.mask >> l.slot >> l.want) || !byLabel.count(l.mask)) {
            ADD_FAILURE() << path << ": " << text;
            continue;
        }
        l.bits = byLabel[l.mask];
        l.text = text;
        lines.push_back(l);
    }
    return lines;
}

// Makes sure the snapshot has a line for each slot that slotsOf names under each fixed mask, so a
// missing line cannot pass as a checked one. Returns how many were required, whether found or not.
int requireSnapshotLines(const std::string& part, const std::function<std::vector<std::string>(const Mask&)>& slotsOf)
{
    // A set of pairs, so the order of the lines and repeated lines make no difference.
    std::set<std::pair<std::string, std::string>> named;
    for (const SnapshotLine& l : snapshotLines(part))
        named.insert({l.mask, l.slot});
    int required = 0;
    for (const Mask& mask : checkedInMasks()) {
        if (mask.detected)
            continue;
        for (const std::string& slot : slotsOf(mask)) {
            EXPECT_TRUE(named.count({mask.label, slot})) << "no line for " << mask.label << " " << slot;
            required++;
        }
    }
    return required;
}

const void* simdeBuild(const std::string& name)
{
    return simdemembers::function(name);
}

// True as soon as YATZ_SIMD_CHECKER_SIMDE is set, whatever it holds; the answer is kept for the
// whole run.
bool simdeBuildsOnly()
{
    static const bool only = getenv("YATZ_SIMD_CHECKER_SIMDE") != nullptr;
    return only;
}

// The sets this run may use natively: those detected, minus the ones named in
// YATZ_SIMD_CHECKER_SIMDE. Taking a set away sends its members to their SIMDe builds even on a
// processor that has it.
uint32_t usableSets()
{
    static const uint32_t usable = [] {
        uint32_t sets = yatz_cpu_restrict_to(YATZ_CPU_INSTRUCTION_SETS, yatz_cpu_detect());
        const char* env = getenv("YATZ_SIMD_CHECKER_SIMDE");
        std::stringstream names(env ? env : "");
        std::string name;
        while (std::getline(names, name, ',')) {
            const std::pair<const char*, uint32_t> known[] = {
                {"avx512", YATZ_CPU_AVX512}, {"xop", YATZ_CPU_XOP}, {"fma4", YATZ_CPU_FMA4}};
            bool found = false;
            for (const auto& k : known)
                if (name == k.first)
                    sets &= ~k.second, found = true;
            // A misspelt name, or nothing between two commas, stops the program; skipping it would
            // leave those members running natively against the request.
            if (!found) {
                fprintf(stderr, "YATZ_SIMD_CHECKER_SIMDE: %s is not a set with SIMDe builds\n", name.c_str());
                exit(2);
            }
        }
        return sets;
    }();
    return usable;
}

bool processorRunsSets(uint32_t needs)
{
    return (needs & ~usableSets()) == 0;
}

// Native wins whenever all needed sets are usable. SIMDe stands in only for the sets in
// kSimdeSets: a member needing SSE2 and XOP runs that way if SSE2 is usable, and nowhere if SSE2
// is missing too.
RunsAs runsAs(uint32_t needs, const void* simde, uint32_t usable)
{
    if ((needs & ~usable) == 0)
        return RunsAs::Native;
    if (simde && (needs & kSimdeSets) && (needs & ~kSimdeSets & ~usable) == 0)
        return RunsAs::Simde;
    return RunsAs::Nowhere;
}

// Applies this run's settings. When only SIMDe builds are wanted, members that could run natively
// are reported as running nowhere, so they are skipped.
RunsAs runsAs(uint32_t needs, const void* simde)
{
    const RunsAs how = runsAs(needs, simde, usableSets());
    return simdeBuildsOnly() && how == RunsAs::Native ? RunsAs::Nowhere : how;
}

// Returns the native function for Nowhere as well, so processorRuns has to be asked before the
// result is called.
const void* runnableOf(const void* fn, uint32_t needs, const void* simde)
{
    return runsAs(needs, simde) == RunsAs::Simde ? simde : fn;
}

bool processorRuns(const Member& m)
{
    return runsAs(m.needs, m.simde) != RunsAs::Nowhere;
}

const void* runnable(const Member& m)
{
    return runnableOf(m.fn, m.needs, m.simde);
}

// Takes the convention from the slot's function type, so it follows a change of signature. Types
// with different conventions must not share a case.
yatztest::ArgPassing argPassing(Kind kind)
{
    using yatztest::argPassingOf;
    // One type stands for each intra kind in the switch below; this stops the build if the 4x4 and
    // 8x8 forms ever differ in how they pass arguments.
    static_assert(argPassingOf(yatz_intra_x3_t()) == argPassingOf(yatz_intra_x3_8x8_t()) &&
                      argPassingOf(yatz_intra_x9_4x4_t()) == argPassingOf(yatz_intra_x9_8x8_t()),
                  "the intra kinds' slot types share a convention");
    switch (kind) {
    case Kind::Satd:
    case Kind::Sad:
    case Kind::SadAligned:
    case Kind::Sa8d:
    case Kind::Ssd: return argPassingOf(yatz_pixel_cmp_t());
    case Kind::SadX3: return argPassingOf(yatz_pixel_cmp_x3_t());
    case Kind::SadX4: return argPassingOf(yatz_pixel_cmp_x4_t());
    case Kind::Vsad: return argPassingOf(yatz_pixel_vsad_t());
    case Kind::HadamardAc:
    case Kind::Var: return argPassingOf(yatz_pixel_stat_t());
    case Kind::SsdNv12: return argPassingOf(yatz_pixel_ssd_nv12_core_t());
    case Kind::Var2: return argPassingOf(yatz_pixel_var2_t());
    case Kind::SsimCore: return argPassingOf(yatz_pixel_ssim_core_t());
    case Kind::SsimEnd: return argPassingOf(yatz_pixel_ssim_end_t());
    case Kind::IntraX3: return argPassingOf(yatz_intra_x3_t());
    case Kind::IntraX9: return argPassingOf(yatz_intra_x9_4x4_t());
    case Kind::Asd8: return argPassingOf(yatz_pixel_asd8_t());
    case Kind::Ads: return argPassingOf(yatz_pixel_ads_t());
    }
    return yatztest::ArgPassing::Stack;
}

namespace {

// The sets in the order of the summary, each named by the highest bit a
// member's mask has (the MMX2 and SSE members execute the same sets).
const std::pair<uint32_t, const char*> kSetOrder[] = {
    {YATZ_CPU_MMX, "mmx"},       {YATZ_CPU_SSE, "mmx2, sse"}, {YATZ_CPU_SSE2, "sse2"},  {YATZ_CPU_LZCNT, "lzcnt"},
    {YATZ_CPU_SSE3, "sse3"},     {YATZ_CPU_SSSE3, "ssse3"},   {YATZ_CPU_SSE4, "sse4"},  {YATZ_CPU_AVX, "avx"},
    {YATZ_CPU_AVX2, "avx2"},     {YATZ_CPU_FMA3, "fma3"},     {YATZ_CPU_XOP, "xop"},    {YATZ_CPU_FMA4, "fma4"},
    {YATZ_CPU_AVX512, "avx512"}};

// Searches from the end, so the latest matching group wins: a member needing AVX and XOP ranks as
// xop. The lzcnt group comes right after sse2, so an AVX2 member that also uses LZCNT still counts
// as avx2. Gives -1 when no group matches.
int setRank(uint32_t needs)
{
    for (int i = (int)(sizeof(kSetOrder) / sizeof(kSetOrder[0])) - 1; i >= 0; i--)
        if (needs & kSetOrder[i].first)
            return i;
    return -1;
}

} // namespace

// Files one member under its highest set and counts how it would run. A name seen before is
// ignored, so overlapping lists do not count twice.
void Coverage::add(const std::string& name, uint32_t needs, const void* simde)
{
    if (std::find(names_.begin(), names_.end(), name) != names_.end())
        return;
    names_.push_back(name);
    const int rank = setRank(needs);
    const std::string set = rank < 0 ? "none" : kSetOrder[rank].second;
    auto it = std::find_if(sets_.begin(), sets_.end(), [&](const SetCoverage& c) { return c.set == set; });
    if (it == sets_.end()) {
        // Kept in the summary's order.
        auto at = std::find_if(sets_.begin(), sets_.end(), [&](const SetCoverage& c) {
            // Passes over groups that rank at or before the new one and stops at the first later
            // one, so the list stays sorted whatever order members arrive in. With rank -1 nothing
            // is passed over, and "none" goes to the front.
            for (int i = 0; i <= rank; i++)
                if (c.set == kSetOrder[i].second)
                    return false;
            return true;
        });
        // insert may move the elements, so the iterator it returns replaces the old one.
        it = sets_.insert(at, SetCoverage());
        it->set = set;
    }
    // Uses the sets given to this object, not those of the machine, and leaves out the SIMDe-only
    // setting, so coverage can be worked out for another processor.
    switch (runsAs(needs, simde, usable_)) {
    case RunsAs::Native: it->native++; break;
    case RunsAs::Simde: it->simde++; break;
    case RunsAs::Nowhere: it->nowhere++, it->unrun.push_back(name); break;
    }
}

// One line per set, in the form "sse2: 12 native, 0 through SIMDe, 3 not run".
std::string Coverage::summary() const
{
    std::string s;
    for (const SetCoverage& c : sets_)
        // The FMA4 members' SIMDe builds take their FMA4 operations from
        // the checker's own layer (tests/support/simde_missing.h).
        s += c.set + ": " + std::to_string(c.native) + " native, " + std::to_string(c.simde) +
             (c.set == "fma4" ? " through SIMDe and the FMA4 layer, " : " through SIMDe, ") +
             std::to_string(c.nowhere) + " not run\n";
    return s;
}

// Gathers the members of each kernel family for a processor with the given sets. Nothing is
// executed; only the needs are compared.
Coverage coverage(uint32_t usable)
{
    Coverage c(usable);
    addPixelCoverage(c);
    addResidualCoverage(c);
    addMcCoverage(c);
    addZigzagCoverage(c);
    addDeblockCoverage(c);
    addPredictCoverage(c);
    addEscapeCoverage(c);
    return c;
}

void addPixelCoverage(Coverage& c)
{
    for (const Member& m : allMembers())
        c.add(m.name, m.needs, m.simde);
}

// Picks the check that fits the member's kind. What falls through to the general part is satd,
// sa8d, ssd, sad_x3 and sad_x4. An empty result means that the member passed.
std::vector<std::string> checkMember(const Member& m, const std::string& maskLabel, bool unalignedStack,
                                     const Options& options)
{
    // A mask that promises only 4-byte stack alignment has the member entered at all four offsets
    // within 16 bytes; the others use an aligned stack.
    const std::vector<int> misaligns = unalignedStack ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0};
    // Cache members go through their own check and then, if that passes, through the ordinary one
    // for their kind as well.
    if (m.name.find("_cache") != std::string::npos) {
        std::vector<std::string> failures = checkSadCacheMember(m, maskLabel, misaligns);
        if (!failures.empty())
            return failures;
    }
    if (m.kind == Kind::Sad || m.kind == Kind::SadAligned || m.kind == Kind::Vsad)
        return checkSadMember(m, maskLabel, misaligns, options);
    if (m.kind == Kind::HadamardAc)
        return checkHadamardAcMember(m, maskLabel, misaligns, options);
    if (m.kind == Kind::Asd8)
        return checkAsd8Member(m, maskLabel, misaligns);
    if (m.kind == Kind::Ads)
        return checkAdsMember(m, maskLabel, misaligns);
    if (m.kind == Kind::SsdNv12)
        return checkNv12Member(m, maskLabel, misaligns, options);
    if (m.kind == Kind::Var)
        return checkVarMember(m, maskLabel, misaligns, options);
    if (m.kind == Kind::Var2)
        return checkVar2Member(m, maskLabel, misaligns, options);
    if (m.kind == Kind::SsimCore)
        return checkSsimCoreMember(m, maskLabel, misaligns, options);
    if (m.kind == Kind::SsimEnd)
        return checkSsimEndMember(m, maskLabel, misaligns, options);
    if (m.kind == Kind::IntraX3)
        return checkIntraX3Member(m, maskLabel, misaligns, options);
    if (m.kind == Kind::IntraX9)
        return checkIntraX9Member(m, maskLabel, misaligns, options);
    std::vector<std::string> failures;
    testsupport::Random rnd(0x50 + (uint32_t)m.size);
    // At this point true means sad_x3 or sad_x4, whose source block has a fixed stride, so the
    // strides differ only on the candidates' side.
    const bool sad = m.kind != Kind::Satd && m.kind != Kind::Sa8d && m.kind != Kind::Ssd;
    const int w = kSizes[m.size].w;
    std::vector<Case> cases;
    const std::vector<std::pair<intptr_t, intptr_t>> strides =
        sad ? std::vector<std::pair<intptr_t, intptr_t>>{{YATZ_FENC_STRIDE, 64}, {YATZ_FENC_STRIDE, 48},
                                                         {YATZ_FENC_STRIDE, 416}}
            : std::vector<std::pair<intptr_t, intptr_t>>{{YATZ_FENC_STRIDE, 32}, {64, 80}, {-48, 416}};
    // Source columns the source block buffer gives blocks of this width.
    std::vector<int> columns = {0};
    // Width 16 leaves only column 0, width 8 adds 8, and width 4 gives 0, 4, 8 and 12.
    for (int col = w; col < YATZ_FENC_STRIDE; col += w)
        columns.push_back(col);
    const Input extremes[] = {Input::Zero, Input::Max, Input::MaxSwapped, Input::Alternating, Input::Hadamard};
    for (const auto& s : strides) {
        for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
            for (Input in : extremes)
                cases.push_back({in, place, 0, 0, s.first, s.second});
        for (int r = 0; r < options.randomRounds; r++)
            cases.push_back({Input::Random, yatztest::Place::Back, 0, 0, s.first, s.second});
    }
    // Every reference offset 0-63 (in samples), and the source offsets.
    for (int off = 0; off < 64; off++) {
        // Multiplying by 7, which shares no factor with 64, visits each of the 64 first offsets
        // once while pairing them with different second ones: off = 10 gives 70 & 63 = 6.
        const int first = sad ? columns[off % columns.size()] : ((off * 7) & 63) * kElem;
        cases.push_back({off & 1 ? Input::Random : Input::Max, yatztest::Place::Inside, first, off * kElem,
                         strides[off % 3].first, strides[off % 3].second});
    }
    if (sad) {
        // All candidates are the same block here, which an encoder may well pass and which the
        // spread-out offsets above do not produce.
        Case same = {Input::Random, yatztest::Place::Inside, 0, 3, YATZ_FENC_STRIDE, 64};
        same.sameCandidates = true;
        cases.push_back(same);
    }
    for (size_t i = 0; i < cases.size(); i++) {
        const int misalign = misaligns[i % misaligns.size()];
        if (sad)
            checkSadCase(m, maskLabel, cases[i], misalign, rnd, failures);
        else
            checkSatdCase(m, maskLabel, cases[i], misalign, rnd, failures);
        if (failures.size() > 20)
            break;
    }
    return failures;
}

// Checks every slot that a mask fills with a listed member this run can execute. checked, if
// given, receives the number of such slots, including those whose member was checked under an
// earlier mask.
std::vector<std::string> checkMask(const Mask& mask, const Options& options, int* checked)
{
    std::vector<std::string> failures;
    yatz_pixel_functions table;
    yatz_pixel_init(mask.bits, &table);
    // Part of the key below: a member that passed on an aligned stack still has to prove itself on
    // a misaligned one.
    const bool unaligned = mask.bits & YATZ_CPU_STACK_MOD4;
    // A member's result does not depend on the mask that installed it, only
    // on the stack it is entered with: one check per member and stack rule.
    static std::set<std::pair<const void*, bool>> done;
    int count = 0;
    for (Kind kind : kKinds)
        for (int size = 0; size < 8; size++) {
            // Null for empty slots and for portable kernels, neither of which needs a check.
            const Member* m = memberAt(entryOf(table, kind, size));
            if (!m || !processorRuns(*m))
                continue;
            // A kernel in the wrong slot is reported and not run, since its arguments or block
            // size might not fit.
            if (!fills(*m, kind, size)) {
                failures.push_back(slotName(kind, size) + " mask " + mask.label + " holds " + m->name +
                                   ", a member of another slot");
                continue;
            }
            count++;
            // Marked as done before the check runs, so a failing member is reported once, under
            // the label of the first mask that installed it.
            if (!done.insert({m->fn, unaligned}).second)
                continue;
            std::vector<std::string> f = checkMember(*m, mask.label, unaligned, options);
            failures.insert(failures.end(), f.begin(), f.end());
        }
    if (checked)
        *checked = count;
    return failures;
}

// Times the members whose name contains `only` (every member when empty).
void bench(const std::string& only)
{
    const int kTimes = 2000, kRuns = 15;
    printf("%-10s %-28s %10s %12s %8s\n", "slot", "member", "ns/call", "portable ns", "speed-up");
    for (const Member& member : allMembers()) {
        // Only members the processor runs natively are timed; a SIMDe build's time would say
        // nothing about the kernel.
        if (!processorRunsSets(member.needs) || member.name.find(only) == std::string::npos)
            continue;
        const Member* m = &member;
        const Kind kind = m->kind;
        const int size = m->size;
        const void* fn = m->fn;
        std::vector<pixel> buf(64 * 64 * 4 + 64);
        testsupport::Random rnd(9);
        for (pixel& p : buf)
            p = (pixel)rnd.range(0, kMax);
        alignas(64) pixel fenc[16 * 16];
        memcpy(fenc, buf.data(), sizeof(fenc));
        // Three samples past a row start, so the reference is unaligned like most motion search
        // positions; the lambdas below vary it by up to seven more.
        pixel* ref = buf.data() + 64 * 20 + 3;
        // A 16-byte-aligned block for the aligned members and vsad.
        pixel* aligned = (pixel*)(((uintptr_t)buf.data() + 64 * 20 * kElem + 63) & ~(uintptr_t)63);
        alignas(16) int scores[4];
        // Two rows of SSIM records of the buffer's first 8x8 block pairs.
        alignas(16) int ssimRows[2][6][4];
        // Each call makes two records, for a pair of neighbouring 4x4 blocks, so three calls fill
        // the six records of a row.
        for (int r = 0; r < 2; r++)
            for (int x = 0; x < 3; x++)
                yatz_ssim_4x4x2_core(fenc + 4 * r * 16, 16, ref + 4 * r * 64 + 8 * x, 64,
                                     (int(*)[4])ssimRows[r][2 * x]);
        alignas(16) int adsDc[4] = {4000, 4100, 3900, 4050};
        alignas(16) uint16_t adsSums[72 * 9 + 80], adsCosts[64];
        alignas(16) int16_t adsList[64];
        for (uint16_t& v : adsSums)
            v = (uint16_t)rnd.range(3800, 4200);
        for (uint16_t& v : adsCosts)
            v = (uint16_t)rnd.range(0, 200);
        // Volatile, so the summed results count as used and cannot be optimised away.
        volatile unsigned sink = 0;
        // The time per call of one run of call(i), each kernel call straight
        // from its kind's lambda: the kind is chosen once, outside the timed
        // loop, and the results are summed in a register, stored once per
        // run. medianPair alternates member and portable runs.
        auto median = [&](auto&& call) {
            unsigned total = 0;
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kTimes; i++)
                total += call(i);
            auto t1 = std::chrono::steady_clock::now();
            // Clears the MMX state that some kernels leave behind before the floating-point
            // division below; it stands after the second clock reading, so it is not timed.
            yatz_cpu_emms();
            sink = sink + total;
            return std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimes;
        };
        // Casts the pointer to its kind's type and calls it with fitting arguments. The same code
        // times the member and its portable counterpart, so the overhead of the loop falls on both
        // alike.
        auto time = [&](const void* f) -> double {
            if (kind == Kind::HadamardAc) // 16-byte-aligned rows for the avx2 members
                return median([&](int i) {
                    return (unsigned)(((yatz_pixel_stat_t)f)(aligned + (i & 3) * 16, 64) >> 7);
                });
            if (kind == Kind::Var)
                return median([&](int i) { return (unsigned)(((yatz_pixel_stat_t)f)(ref + (i & 7), 64) >> 7); });
            // Masking i with 7 moves the reference over eight neighbouring samples, so the time is
            // an average over alignments.
            if (kind == Kind::Satd || kind == Kind::Sad || kind == Kind::Sa8d || kind == Kind::Ssd)
                return median([&](int i) { return (unsigned)((yatz_pixel_cmp_t)f)(fenc, 16, ref + (i & 7), 64); });
            if (kind == Kind::SadAligned)
                return median(
                    [&](int i) { return (unsigned)((yatz_pixel_cmp_t)f)(fenc, 16, aligned + (i & 3) * 16, 64); });
            if (kind == Kind::Vsad)
                return median([&](int) { return (unsigned)((yatz_pixel_vsad_t)f)(aligned, 64, 32); });
            if (kind == Kind::SsimCore)
                return median([&](int i) {
                    alignas(16) int sums[2][4];
                    ((yatz_pixel_ssim_core_t)f)(fenc, 16, ref + (i & 7), 64, sums);
                    return (unsigned)sums[1][3];
                });
            if (kind == Kind::SsimEnd)
                return median([&](int) {
                    return (unsigned)(((yatz_pixel_ssim_end_t)f)(ssimRows[0], ssimRows[1], 4) * 1000.0f);
                });
            if (kind == Kind::Var2)
                return median([&](int) {
                    int ssd[2]; // a 64-byte-aligned reconstruction block
                    return (unsigned)((yatz_pixel_var2_t)f)(fenc, aligned, ssd) + (unsigned)ssd[0];
                });
            if (kind == Kind::Asd8)
                return median([&](int i) { return (unsigned)((yatz_pixel_asd8_t)f)(fenc, 16, ref + (i & 7), 64, 8); });
            if (kind == Kind::Ads)
                return median([&](int) {
                    // A 64-candidate row of the search window, about a third
                    // of them passing.
                    return (unsigned)((yatz_pixel_ads_t)f)(adsDc, adsSums, 8 * 72, adsCosts, adsList, 64, 900);
                });
            if (kind == Kind::SsdNv12)
                return median([&](int) {
                    uint64_t u, v; // 32 pairs by 8 rows of the plane pair
                    ((yatz_pixel_ssd_nv12_core_t)f)(aligned, 64, aligned + 64 * 9, 64, 32, 8, &u, &v);
                    return (unsigned)(u + v);
                });
            if (kind == Kind::IntraX3) {
                // A 16-byte-aligned reconstruction block (row above aligned
                // too); the 8x8 luma slots take an edge array.
                if (intraSlotName(size)[strlen(intraSlotName(size)) - 1] == '8')
                    return median([&](int i) {
                        ((yatz_intra_x3_8x8_t)f)(fenc, ref + (i & 7), scores);
                        return (unsigned)scores[0];
                    });
                return median([&](int) {
                    ((yatz_intra_x3_t)f)(fenc, aligned + 2 * YATZ_FDEC_STRIDE, scores);
                    return (unsigned)scores[0];
                });
            }
            // Slot 2 of this kind is the 8x8 form, which has a different signature; it must be
            // caught before the 4x4 call below.
            if (kind == Kind::IntraX9 && size == 2)
                return median([&](int) {
                    // A 16-byte-aligned edge array and cost array.
                    alignas(16) uint16_t bits[9] = {3, 5, 5, 7, 7, 7, 7, 7, 7}, costs[16];
                    return (unsigned)((yatz_intra_x9_8x8_t)f)(fenc, aligned + 2 * YATZ_FDEC_STRIDE,
                                                              aligned + 12 * YATZ_FDEC_STRIDE, bits, costs);
                });
            if (kind == Kind::IntraX9)
                return median([&](int) {
                    alignas(16) uint16_t bits[9] = {3, 5, 5, 7, 7, 7, 7, 7, 7};
                    return (unsigned)((yatz_intra_x9_4x4_t)f)(fenc, aligned + 2 * YATZ_FDEC_STRIDE, bits);
                });
            // The three sums go to scores, so the lambda has nothing to add and returns 0.
            if (kind == Kind::SadX3)
                return median([&](int i) {
                    ((yatz_pixel_cmp_x3_t)f)(fenc, ref + (i & 7), ref + 1, ref + 65, 64, scores);
                    return 0u;
                });
            // What remains after all the tests above is sad_x4; a new kind without a branch of its
            // own would be called with this signature.
            return median([&](int i) {
                ((yatz_pixel_cmp_x4_t)f)(fenc, ref + (i & 7), ref + 1, ref + 65, ref + 130, 64, scores);
                return 0u;
            });
        };
        // The nine-mode slots have no portable kernel: the predictor loop
        // analysis runs instead.
        const auto [ns, portable] =
            medianPair([&](const void* f) { return time(f); }, fn,
                       kind == Kind::IntraX9 ? intraX9Loop(size) : entryOf(portableTable(), kind, size), kRuns);
        printf("%-10s %-28s %10.1f %12.1f %7.2fx\n", slotName(kind, size).c_str(), m->name.c_str(), ns,
               portable, portable / ns);
    }
    // A name filter applies to the members listed here, so the other families are timed only
    // without one.
    if (!only.empty())
        return;
    benchSadCache();
    benchResidual();
    benchZigzag();
    benchPredict();
    benchBitstream();
}

} // namespace yatzcheck

namespace {

// Returns 2 so that main can pass it on as the exit code.
int usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--bench [NAME]] [gtest options]\n"
            "  Checks yatz's SIMD kernels against the portable ones under the capability masks\n"
            "  of tests/yatz/simd_masks.txt; --bench prints the median time per call and the\n"
            "  speed-up over the portable kernel instead (with NAME: only the block-metric\n"
            "  members whose name contains it).\n",
            program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    yatzcheck::programPath = argv[0];
    bool bench = false;
    std::string only;
    // The arguments meant for GoogleTest, with the program name in front as it expects.
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--bench")) {
            bench = true;
            // The next argument is taken as the name unless it starts with "--", so "--bench sad"
            // filters while "--bench --gtest_color=no" does not.
            if (i + 1 < argc && strncmp(argv[i + 1], "--", 2))
                only = argv[++i];
        }
        else if (!strncmp(argv[i], "--gtest_", 8))
            rest.push_back(argv[i]);
        else
            return usage(argv[0]);
    }
    if (bench) {
        yatzcheck::bench(only);
        if (!only.empty())
            return 0;
        yatzcheck::benchMc();
        yatzcheck::benchDeblock();
        return 0;
    }
    // Counted before the null is added, as argc leaves out the terminator.
    int n = (int)rest.size();
    rest.push_back(nullptr); // argv[argc] is null
    testing::InitGoogleTest(&n, rest.data());
    return RUN_ALL_TESTS();
}
