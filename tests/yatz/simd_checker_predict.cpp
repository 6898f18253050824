// The kernel checker's intra prediction part: for each capability mask the
// five predictor arrays from their inits, and every member they hold
// run, through the checked-call trampoline in a reconstruction-buffer block
// flush against guard pages, against the portable predictor of its slot on
// the same neighbours; the installed member per mask and slot against the
// list transcribed for each width; the self-test on planted faults.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/cpu.h"
#include "yatz/common/macroblock.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/predict.h"
#include "yatz/yatz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace yatzcheck {

namespace {

const int kElem = (int)sizeof(pixel);
const int kMax = YATZ_PIXEL_MAX;

// A predictor of the 16x16, chroma or 4x4 arrays with its portable twin.
struct PredictMember
{
    std::string name;
    const void* fn;
    yatz_predict_t portable;
    int w, h;
    uint32_t needs;
    bool mmx; // uses the MMX registers: callers run EMMS after it
};

int blockWidth(const std::string& size) { return size == "16x16" ? 16 : size == "4x4" ? 4 : 8; }
int blockHeight(const std::string& size) { return size == "16x16" || size == "8x16c" ? 16 : size == "4x4" ? 4 : 8; }

const std::vector<PredictMember>& predictMembers()
{
    static const std::vector<PredictMember> members = [] {
        std::vector<PredictMember> v;
        auto add = [&](const std::string& size, const std::string& mode, const std::string& sfx, const void* fn,
                       yatz_predict_t portable) {
            // The SSSE3 4x4 and chroma H members shuffle in the MMX registers.
            const bool ssse3OnMmx = YATZ_BIT_DEPTH == 8 && sfx.find("ssse3") != std::string::npos &&
                                    (size == "4x4" || (mode == "h" && size != "16x16"));
            v.push_back({"yatz_predict_" + size + "_" + mode + "_" + sfx, fn, portable, blockWidth(size),
                         blockHeight(size), setsOf(sfx.compare(0, 8, "cache64_") ? sfx : sfx.substr(8)),
                         sfx.compare(0, 3, "mmx") == 0 || ssse3OnMmx});
        };
#define PM_MEMBER(size, mode, sfx) \
    add(#size, #mode, #sfx, (const void*)yatz_predict_##size##_##mode##_##sfx, yatz_predict_##size##_##mode##_c);
        YATZ_X86_PREDICT_BLOCK(PM_MEMBER)
#undef PM_MEMBER
        return v;
    }();
    return members;
}

// The member of a list at an address, or null.
template <class M>
const M* memberAt(const std::vector<M>& members, const void* fn)
{
    for (const M& m : members)
        if (m.fn == fn)
            return &m;
    return nullptr;
}

// Neighbour patterns: random samples, all 0, all max, 0 and max
// alternating, a top row rising from 0 to max over a left column falling
// from max to 0 (and the mirror), one random value everywhere.
enum class Input { Random, Zero, Max, Alternating, Ramps, RampsMirrored, Flat };
const Input kInputs[] = {Input::Random, Input::Zero, Input::Max, Input::Alternating,
                         Input::Ramps, Input::RampsMirrored, Input::Flat};
const char* inputName(Input in)
{
    switch (in) {
    case Input::Random: return "random";
    case Input::Zero: return "zero";
    case Input::Max: return "max";
    case Input::Alternating: return "alternating";
    case Input::Ramps: return "rising-top-falling-left";
    case Input::RampsMirrored: return "falling-top-rising-left";
    case Input::Flat: return "flat";
    }
    return "?";
}

// The block lies at column 16 of rows 32 samples apart below one row of
// neighbours: the row above spans columns -16 ... 15 of the block, the 16
// samples before each row are readable, and the memory ends (Back) right
// after the block's last row or starts (Front) at the row above's first
// sample, against an inaccessible page.
const int kBlockColumn = 16;

struct PredictCase
{
    Input input;
    yatztest::Place place;
    int misalign;
    int round;
};

void fillNeighbours(pixel* blk, const yatztest::GuardedBlock& g, int w, int h, Input in, testsupport::Random& rnd)
{
    pixel* all = (pixel*)g.data();
    for (size_t i = 0; i < g.bytes() / kElem; i++)
        all[i] = (pixel)rnd.range(0, kMax);
    const int flat = rnd.range(0, kMax);
    auto value = [&](int k, bool topRow) -> int {
        switch (in) {
        case Input::Random: return rnd.range(0, kMax);
        case Input::Zero: return 0;
        case Input::Max: return kMax;
        case Input::Alternating: return (k & 1) ? kMax : 0;
        case Input::Ramps: return topRow ? kMax * (k + 1) / 32 : kMax - kMax * (k + 1) / 32;
        case Input::RampsMirrored: return topRow ? kMax - kMax * (k + 1) / 32 : kMax * (k + 1) / 32;
        case Input::Flat: return flat;
        }
        return 0;
    };
    for (int x = -kBlockColumn; x < 2 * w && x < 32 - kBlockColumn; x++)
        blk[x - YATZ_FDEC_STRIDE] = (pixel)value(x + 1, true);
    for (int y = 0; y < h; y++)
        blk[y * YATZ_FDEC_STRIDE - 1] = (pixel)value(y + 1, false);
}

std::string describe(const std::string& member, const std::string& slot, const std::string& mask,
                     const PredictCase& c)
{
    std::ostringstream o;
    o << slot << " " << member << " under " << mask << ", input " << inputName(c.input) << " round " << c.round
      << ", " << yatztest::placeName(c.place) << ", esp%16=" << c.misalign;
    return o.str();
}

// Runs `fn` (or the member) and the portable predictor on the same
// neighbours; every accessible sample must come out the same.
void checkPredictCase(const void* fn, bool mmx, yatz_predict_t portable, int w, int h, const std::string& name,
                      const std::string& slot, const std::string& mask, const PredictCase& c,
                      testsupport::Random& rnd, std::vector<std::string>& failures)
{
    yatztest::GuardedBlock g(32, h + 1, YATZ_FDEC_STRIDE, kElem, c.place);
    pixel* blk = (pixel*)g.origin() + YATZ_FDEC_STRIDE + kBlockColumn;
    fillNeighbours(blk, g, w, h, c.input, rnd);
    const std::vector<uint8_t> before(g.data(), g.data() + g.bytes());
    portable(blk);
    const std::vector<uint8_t> want(g.data(), g.data() + g.bytes());
    memcpy(g.data(), before.data(), before.size());
    const uintptr_t args[1] = {(uintptr_t)blk};
    const yatztest::CheckedResult r =
        yatztest::checkedCallCatchingFaults(fn, args, 1, c.misalign, mmx, yatztest::ArgPassing::Stack);
    if (!r.broken.empty()) {
        failures.push_back(describe(name, slot, mask, c) + ": " + r.broken);
        return;
    }
    for (size_t i = 0; i < want.size(); i += kElem) {
        pixel got, exp;
        memcpy(&got, g.data() + i, kElem);
        memcpy(&exp, want.data() + i, kElem);
        if (got != exp) {
            const long at = (long)((pixel*)(g.data() + i) - blk);
            const long row = at >= 0 ? at / YATZ_FDEC_STRIDE : -((-at + YATZ_FDEC_STRIDE - 1) / YATZ_FDEC_STRIDE);
            std::ostringstream o;
            o << describe(name, slot, mask, c) << ": sample at row " << row << " column "
              << at - row * YATZ_FDEC_STRIDE << " got " << (int)got << " want " << (int)exp;
            failures.push_back(o.str());
            return;
        }
    }
}

std::vector<std::string> checkPredictor(const void* fn, bool mmx, yatz_predict_t portable, int w, int h,
                                        const std::string& name, const std::string& slot, const std::string& mask)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x50d);
    for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
        for (Input in : kInputs)
            for (int round = 0; round < (in == Input::Random || in == Input::Flat ? 3 : 1); round++)
                for (int misalign : {0, 4, 8, 12})
                    checkPredictCase(fn, mmx, portable, w, h, name, slot, mask, {in, place, misalign, round}, rnd,
                                     failures);
    return failures;
}

std::string firstLines(const std::vector<std::string>& lines)
{
    std::string s;
    for (size_t i = 0; i < lines.size() && i < 20; i++)
        s += lines[i] + "\n";
    if (lines.size() > 20)
        s += "... " + std::to_string(lines.size() - 20) + " more\n";
    return s;
}

struct Arrays
{
    yatz_predict_functions p;
};

Arrays arraysFor(uint32_t cpu)
{
    Arrays a;
    memset(&a, 0, sizeof(a));
    yatz_predict_16x16_init(cpu, a.p.predict_16x16);
    yatz_predict_8x8c_init(cpu, a.p.predict_8x8c);
    yatz_predict_8x16c_init(cpu, a.p.predict_8x16c);
    yatz_predict_8x8_init(cpu, a.p.predict_8x8, &a.p.predict_8x8_filter);
    yatz_predict_4x4_init(cpu, a.p.predict_4x4);
    return a;
}

// Every predictor of every mask's arrays that this processor runs
// agrees with the portable predictor of its slot.
TEST(SimdCheckerPredict, EveryMemberOfEveryMaskAgreesWithThePortablePredictor)
{
    std::vector<std::string> failures;
    std::map<std::string, int> checked;
    for (const Mask& mask : walkedMasks()) {
        const Arrays a = arraysFor(mask.bits);
        auto visit = [&](const char* array, const yatz_predict_t* pf, int n) {
            for (int i = 0; i < n; i++) {
                const PredictMember* m = memberAt(predictMembers(), (const void*)pf[i]);
                if (!m || !processorRunsSets(m->needs))
                    continue;
                const std::string slot = std::string(array) + "[" + std::to_string(i) + "]";
                const auto f = checkPredictor(m->fn, m->mmx, m->portable, m->w, m->h, m->name, slot, mask.label);
                failures.insert(failures.end(), f.begin(), f.end());
                checked[m->name]++;
            }
        };
        visit("16x16", a.p.predict_16x16, 7);
        visit("8x8c", a.p.predict_8x8c, 7);
        visit("8x16c", a.p.predict_8x16c, 7);
        visit("4x4", a.p.predict_4x4, 12);
    }
    EXPECT_TRUE(failures.empty()) << firstLines(failures);
    // Every member the processor runs is installed by some mask.
    for (const PredictMember& m : predictMembers()) {
        if (processorRunsSets(m.needs) && wholeWalk()) {
            EXPECT_GT(checked[m.name], 0) << m.name << " is installed under no checked mask";
        }
    }
}

// --- Self-test: planted faults must fail. ---

// Off by one where the top row is at its maximum only.
void plantedPlaneOffByOneAtMax(pixel* src)
{
    yatz_predict_8x8c_p_c(src);
    if (src[-YATZ_FDEC_STRIDE] == kMax && src[-YATZ_FDEC_STRIDE + 7] == kMax)
        src[7 * YATZ_FDEC_STRIDE + 7] = (pixel)(src[7 * YATZ_FDEC_STRIDE + 7] ^ 1);
}
// Reads the sample below the block's last row.
void plantedPlaneReadsBelow(pixel* src)
{
    volatile pixel below = src[8 * YATZ_FDEC_STRIDE];
    (void)below;
    yatz_predict_8x8c_p_c(src);
}
// Writes the sample right of the block's first row.
void plantedPlaneWritesRight(pixel* src)
{
    yatz_predict_8x8c_p_c(src);
    src[8] = (pixel)(src[8] + 1);
}

TEST(SimdCheckerPredictSelfTest, PlantedFaultsFail)
{
    struct Planted
    {
        yatz_predict_t fn;
        const char* what;
    };
    for (const Planted& p : {Planted{plantedPlaneOffByOneAtMax, "sample at row 7 column 7"},
                             Planted{plantedPlaneReadsBelow, "end-at-guard"},
                             Planted{plantedPlaneWritesRight, "sample at row 0 column 8"}}) {
        const auto f = checkPredictor((const void*)p.fn, false, yatz_predict_8x8c_p_c, 8, 8, "planted", "8x8c[3]",
                                      "none");
        ASSERT_FALSE(f.empty()) << p.what;
        EXPECT_NE(firstLines(f).find(p.what), std::string::npos) << firstLines(f);
        EXPECT_NE(f[0].find("8x8c[3] planted under none"), std::string::npos) << f[0];
    }
}

// The plane edge cases: equal neighbours give a flat block of their value,
// through every plane member this processor runs.
TEST(SimdCheckerPredict, EqualNeighboursGiveAFlatPlane)
{
    for (const PredictMember& m : predictMembers()) {
        if (!processorRunsSets(m.needs) || m.name.find("_p_") == std::string::npos)
            continue;
        for (int v : {0, 1, kMax / 2, kMax}) {
            alignas(64) pixel buf[17 * YATZ_FDEC_STRIDE];
            for (pixel& p : buf)
                p = (pixel)v;
            pixel* blk = buf + YATZ_FDEC_STRIDE + kBlockColumn;
            for (int y = 0; y < m.h; y++)
                for (int x = 0; x < m.w; x++)
                    blk[y * YATZ_FDEC_STRIDE + x] = (pixel)(v ^ 5);
            const uintptr_t args[1] = {(uintptr_t)blk};
            ASSERT_TRUE(yatztest::checkedCallCatchingFaults(m.fn, args, 1, 0, m.mmx, yatztest::ArgPassing::Stack)
                            .broken.empty())
                << m.name;
            for (int y = 0; y < m.h; y++)
                for (int x = 0; x < m.w; x++)
                    ASSERT_EQ(blk[y * YATZ_FDEC_STRIDE + x], v) << m.name << " v " << v << " at " << x << "," << y;
        }
    }
}

// --- 8x8 luma predictors and edge filters. ---

// An 8x8 luma predictor or edge filter with its portable twin.
struct Member8x8
{
    std::string name;
    const void* fn;
    const void* portable;
    bool filter;
    uint32_t needs;
    bool mmx; // the mmx* members work in the MMX registers
};

const std::vector<Member8x8>& members8x8()
{
    static const std::vector<Member8x8> members = [] {
        std::vector<Member8x8> v;
        auto add = [&](const std::string& name, const std::string& sfx, const void* fn, const void* portable,
                       bool filter) {
            v.push_back({name, fn, portable, filter, setsOf(sfx.compare(0, 8, "cache64_") ? sfx : sfx.substr(8)),
                         sfx.compare(0, 3, "mmx") == 0});
        };
#define PM_8x8_MEMBER(mode, sfx)                                                                              \
    add("yatz_predict_8x8_" #mode "_" #sfx, #sfx, (const void*)yatz_predict_8x8_##mode##_##sfx,              \
        (const void*)yatz_predict_8x8_##mode##_c, false);
#define PM_FILTER_MEMBER(sfx) \
    add("yatz_predict_8x8_filter_" #sfx, #sfx, (const void*)yatz_predict_8x8_filter_##sfx, \
        (const void*)yatz_predict_8x8_filter_c, true);
        YATZ_X86_PREDICT_8x8(PM_8x8_MEMBER)
        YATZ_X86_PREDICT_FILTER(PM_FILTER_MEMBER)
#undef PM_8x8_MEMBER
#undef PM_FILTER_MEMBER
        return v;
    }();
    return members;
}

// Which edge-array entries an 8x8 edge filter may fill other than its
// portable twin, one row per member group (the members whose name ends in
// "_<suffix>"), and why; a difference in the edge array names its row.
// These members keep to the twin's entries: they take the corner from q only
// with the top-left available, store nothing past E[32], and take the top
// and top-right steps only on their flags, so no row allows a difference.
struct FilterAllowance
{
    const char* suffix;
    const char* why;
};
#define FILTER_EXACT "no entry: the twin's E[6..32] under every flag and neighbour set, E[0..5] and E[33..35] kept"
const FilterAllowance kFilterAllowances[] = {
    {"mmx2", FILTER_EXACT}, {"sse2", FILTER_EXACT}, {"ssse3", FILTER_EXACT}, {"avx", FILTER_EXACT},
};
#undef FILTER_EXACT

std::string filterAllowanceOf(const Member8x8& m)
{
    for (const FilterAllowance& a : kFilterAllowances)
        if (inMemberGroup(m.name, a.suffix))
            return a.why;
    return "nothing, no row";
}

// A call of an 8x8 member: predictors take (block, edge array); filters
// also the neighbour-availability and filter flags.
struct Case8x8
{
    PredictCase base;
    int neighbours, filters;
};

// The edge array as a predictor finds it: every entry from the pattern
// (index k of the array as sample k of the line), with the two copies the
// filter always makes (E[6] = E[7], E[32] = E[31]).
void fillEdge(pixel* edge, Input in, testsupport::Random& rnd)
{
    const int flat = rnd.range(0, kMax);
    for (int k = 0; k < YATZ_PRED_EDGE_SIZE; k++) {
        int v = 0;
        switch (in) {
        case Input::Random: v = rnd.range(0, kMax); break;
        case Input::Zero: v = 0; break;
        case Input::Max: v = kMax; break;
        case Input::Alternating: v = (k & 1) ? kMax : 0; break;
        case Input::Ramps: v = kMax * k / (YATZ_PRED_EDGE_SIZE - 1); break;
        case Input::RampsMirrored: v = kMax - kMax * k / (YATZ_PRED_EDGE_SIZE - 1); break;
        case Input::Flat: v = flat; break;
        }
        edge[k] = (pixel)v;
    }
    edge[6] = edge[7];
    edge[32] = edge[31];
}

std::string describe8x8(const Member8x8& m, const std::string& slot, const std::string& mask, const Case8x8& c)
{
    std::string d = describe(m.name, slot, mask, c.base);
    if (m.filter)
        d += ", neighbours " + std::to_string(c.neighbours) + " filters " + std::to_string(c.filters);
    return d;
}

// The first differing sample of two copies of one guarded memory, as
// "<what> <position> got <g> want <w>", or "" when they agree.
std::string firstDifference(const yatztest::GuardedBlock& g, const std::vector<uint8_t>& want, const pixel* base,
                            bool rows)
{
    for (size_t i = 0; i < want.size(); i += kElem) {
        pixel got, exp;
        memcpy(&got, g.data() + i, kElem);
        memcpy(&exp, want.data() + i, kElem);
        if (got == exp)
            continue;
        const long at = (long)((const pixel*)(g.data() + i) - base);
        std::ostringstream o;
        if (rows) {
            const long row = at >= 0 ? at / YATZ_FDEC_STRIDE : -((-at + YATZ_FDEC_STRIDE - 1) / YATZ_FDEC_STRIDE);
            o << "sample at row " << row << " column " << at - row * YATZ_FDEC_STRIDE;
        } else {
            o << "edge entry " << at;
        }
        o << " got " << (int)got << " want " << (int)exp;
        return o.str();
    }
    return "";
}

// Runs the member and the portable twin on the same block memory and edge
// array (each flush against its own guard page as the case places it);
// both memories must come out the same, sample for sample.
void check8x8Case(const Member8x8& m, const std::string& slot, const std::string& mask, const Case8x8& c,
                  testsupport::Random& rnd, std::vector<std::string>& failures)
{
    yatztest::GuardedBlock g(32, 9, YATZ_FDEC_STRIDE, kElem, c.base.place);
    yatztest::GuardedBlock ge(YATZ_PRED_EDGE_SIZE, 1, YATZ_PRED_EDGE_SIZE, kElem, c.base.place);
    pixel* blk = (pixel*)g.origin() + YATZ_FDEC_STRIDE + kBlockColumn;
    pixel* edge = (pixel*)ge.origin();
    fillNeighbours(blk, g, 8, 8, c.base.input, rnd);
    if (m.filter) {
        for (int k = 0; k < YATZ_PRED_EDGE_SIZE; k++)
            edge[k] = (pixel)rnd.range(0, kMax);
    } else {
        fillEdge(edge, c.base.input, rnd);
    }
    const std::vector<uint8_t> before(g.data(), g.data() + g.bytes()), edgeBefore(ge.data(), ge.data() + ge.bytes());
    if (m.filter)
        ((yatz_predict_8x8_filter_t)m.portable)(blk, edge, c.neighbours, c.filters);
    else
        ((yatz_predict8x8_t)m.portable)(blk, edge);
    const std::vector<uint8_t> want(g.data(), g.data() + g.bytes()), edgeWant(ge.data(), ge.data() + ge.bytes());
    memcpy(g.data(), before.data(), before.size());
    memcpy(ge.data(), edgeBefore.data(), edgeBefore.size());
    const uintptr_t args[4] = {(uintptr_t)blk, (uintptr_t)edge, (uintptr_t)c.neighbours, (uintptr_t)c.filters};
    const yatztest::CheckedResult r = yatztest::checkedCallCatchingFaults(m.fn, args, m.filter ? 4 : 2, c.base.misalign,
                                                                          m.mmx, yatztest::ArgPassing::Stack);
    if (!r.broken.empty()) {
        failures.push_back(describe8x8(m, slot, mask, c) + ": " + r.broken);
        return;
    }
    std::string diff = firstDifference(g, want, blk, true);
    if (diff.empty()) {
        diff = firstDifference(ge, edgeWant, edge, false);
        if (!diff.empty() && m.filter)
            diff += ", allowed: " + filterAllowanceOf(m);
    }
    if (!diff.empty())
        failures.push_back(describe8x8(m, slot, mask, c) + ": " + diff);
}

// Predictors: every input on the edge array; filters: every input on the
// raw neighbours under every availability of the top-left and top-right
// blocks (with and without unrelated bits) and every filter-flag set.
std::vector<std::string> check8x8(const Member8x8& m, const std::string& slot, const std::string& mask)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x51f);
    const std::vector<int> neighbourSets = m.filter ? std::vector<int>{0, 4, 8, 12, 0xf3, 0xff} : std::vector<int>{0};
    const std::vector<int> filterSets = m.filter ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0xf8, 0xff}
                                                 : std::vector<int>{0};
    for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
        for (Input in : kInputs)
            for (int round = 0; round < (in == Input::Random || in == Input::Flat ? 3 : 1); round++)
                for (int misalign : {0, 4, 8, 12})
                    for (int nb : neighbourSets)
                        for (int fl : filterSets)
                            check8x8Case(m, slot, mask, {{in, place, misalign, round}, nb, fl}, rnd, failures);
    return failures;
}

// Every 8x8 predictor and edge filter of every mask's arrays that
// this processor runs agrees with the portable one of its slot.
TEST(SimdCheckerPredict, Every8x8MemberOfEveryMaskAgreesWithThePortableOne)
{
    std::vector<std::string> failures;
    std::map<std::string, int> checked;
    for (const Mask& mask : walkedMasks()) {
        const Arrays a = arraysFor(mask.bits);
        auto visit = [&](const void* fn, const std::string& slot) {
            const Member8x8* m = memberAt(members8x8(), fn);
            if (!m || !processorRunsSets(m->needs) || checked[m->name + " " + slot] > 0)
                return;
            const auto f = check8x8(*m, slot, mask.label);
            failures.insert(failures.end(), f.begin(), f.end());
            checked[m->name + " " + slot]++;
            checked[m->name]++;
        };
        for (int i = 0; i < 12; i++)
            visit((const void*)a.p.predict_8x8[i], "8x8[" + std::to_string(i) + "]");
        visit((const void*)a.p.predict_8x8_filter, "8x8[filter]");
    }
    EXPECT_TRUE(failures.empty()) << firstLines(failures);
    for (const Member8x8& m : members8x8()) {
        if (processorRunsSets(m.needs) && wholeWalk()) {
            EXPECT_GT(checked[m.name], 0) << m.name << " is installed under no checked mask";
        }
    }
}

// --- Self-test of the 8x8 checks: planted faults must fail. ---

// Off by one in the last sample when the filtered top-right is at its
// maximum only.
void plantedDdlOffByOneAtMax(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])
{
    yatz_predict_8x8_ddl_c(src, edge);
    if (edge[31] == kMax)
        src[7 * YATZ_FDEC_STRIDE + 7] = (pixel)(src[7 * YATZ_FDEC_STRIDE + 7] ^ 1);
}
// Reads one entry past the edge array.
void plantedDdlReadsPastTheEdge(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])
{
    volatile pixel past = edge[YATZ_PRED_EDGE_SIZE];
    (void)past;
    yatz_predict_8x8_ddl_c(src, edge);
}
// Writes the edge array while predicting.
void plantedDdlWritesTheEdge(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])
{
    yatz_predict_8x8_ddl_c(src, edge);
    edge[20] = (pixel)(edge[20] + 1);
}
// A filter that also stores E[33] when filtering the top-right.
void plantedFilterWritesPast32(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE], int neighbours, int filters)
{
    yatz_predict_8x8_filter_c(src, edge, neighbours, filters);
    if ((filters & YATZ_PRED_FILTER_TOP) && (filters & YATZ_PRED_FILTER_TOPRIGHT))
        edge[33] = 0;
}
// A filter that ignores the top-left availability.
void plantedFilterAlwaysUsesTheCorner(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE], int, int filters)
{
    yatz_predict_8x8_filter_c(src, edge, YATZ_MB_TOPLEFT | YATZ_MB_TOPRIGHT, filters);
}

TEST(SimdCheckerPredictSelfTest, Planted8x8FaultsFail)
{
    struct Planted
    {
        const void* fn;
        const void* portable;
        bool filter;
        const char* what;
    };
    const void* ddl = (const void*)yatz_predict_8x8_ddl_c;
    const void* filt = (const void*)yatz_predict_8x8_filter_c;
    for (const Planted& p : {Planted{(const void*)plantedDdlOffByOneAtMax, ddl, false, "sample at row 7 column 7"},
                             Planted{(const void*)plantedDdlReadsPastTheEdge, ddl, false, "end-at-guard"},
                             Planted{(const void*)plantedDdlWritesTheEdge, ddl, false, "edge entry 20"},
                             Planted{(const void*)plantedFilterWritesPast32, filt, true, "edge entry 33"},
                             Planted{(const void*)plantedFilterAlwaysUsesTheCorner, filt, true, "neighbours 0 "}}) {
        const Member8x8 m{"planted", p.fn, p.portable, p.filter, 0, false};
        const auto f = check8x8(m, "8x8[x]", "none");
        ASSERT_FALSE(f.empty()) << p.what;
        EXPECT_NE(firstLines(f).find(p.what), std::string::npos) << firstLines(f);
        EXPECT_NE(f[0].find("8x8[x] planted under none"), std::string::npos) << f[0];
    }
}

// A filter storing past E[32] (as one 16-byte store over the top-right
// would), under a member group's name and under none: no row allows that
// entry, and the failure names what was allowed.
TEST(SimdCheckerPredictSelfTest, AFilterEntryNoRowAllowsFails)
{
    const struct
    {
        const char* name;
        const char* allowed;
    } cases[] = {{"planted_filter_ssse3", ", allowed: no entry: the twin's E[6..32]"},
                 {"planted_filter", ", allowed: nothing, no row"}};
    for (const auto& c : cases) {
        const Member8x8 m{c.name, (const void*)plantedFilterWritesPast32, (const void*)yatz_predict_8x8_filter_c,
                          true, 0, false};
        const auto f = check8x8(m, "8x8[filter]", "none");
        ASSERT_FALSE(f.empty()) << c.name;
        EXPECT_NE(f[0].find("edge entry 33 got 0 want "), std::string::npos) << f[0];
        EXPECT_NE(f[0].find(c.allowed), std::string::npos) << f[0];
    }
}

// Every member the installers may place, by address.
std::string predictMemberName(const void* fn)
{
    struct Entry
    {
        const void* fn;
        const char* name;
    };
#define PM_BLOCK(size, mode, sfx) {(const void*)yatz_predict_##size##_##mode##_##sfx, "yatz_predict_" #size "_" #mode "_" #sfx},
#define PM_8x8(mode, sfx) {(const void*)yatz_predict_8x8_##mode##_##sfx, "yatz_predict_8x8_" #mode "_" #sfx},
#define PM_FILTER(sfx) {(const void*)yatz_predict_8x8_filter_##sfx, "yatz_predict_8x8_filter_" #sfx},
    static const Entry entries[] = {
        YATZ_X86_PREDICT_BLOCK(PM_BLOCK) YATZ_X86_PREDICT_8x8(PM_8x8)
        YATZ_X86_PREDICT_FILTER(PM_FILTER)};
#undef PM_BLOCK
#undef PM_8x8
#undef PM_FILTER
    for (const Entry& e : entries)
        if (e.fn == fn)
            return e.name;
    return "?";
}

const char* const k16Slots[] = {"V", "H", "DC", "P", "DC_LEFT", "DC_TOP", "DC_128"};
const char* const kChromaSlots[] = {"DC", "H", "V", "P", "DC_LEFT", "DC_TOP", "DC_128"};
const char* const kLumaSlots[] = {"V", "H", "DC", "DDL", "DDR", "VR", "HD", "VL", "HU", "DC_LEFT", "DC_TOP", "DC_128"};

// "16x16[V]" -> installed entry name, for the tables the five inits fill
// from the mask; the portable predictor of a slot is "portable".
std::map<std::string, std::string> installedNames(uint32_t cpu)
{
    yatz_predict_functions p, c;
    yatz_predict_16x16_init(cpu, p.predict_16x16);
    yatz_predict_8x8c_init(cpu, p.predict_8x8c);
    yatz_predict_8x16c_init(cpu, p.predict_8x16c);
    yatz_predict_8x8_init(cpu, p.predict_8x8, &p.predict_8x8_filter);
    yatz_predict_4x4_init(cpu, p.predict_4x4);
    yatz_predict_16x16_init(0, c.predict_16x16);
    yatz_predict_8x8c_init(0, c.predict_8x8c);
    yatz_predict_8x16c_init(0, c.predict_8x16c);
    yatz_predict_8x8_init(0, c.predict_8x8, &c.predict_8x8_filter);
    yatz_predict_4x4_init(0, c.predict_4x4);
    std::map<std::string, std::string> names;
    auto put = [&](const std::string& slot, const void* got, const void* portable) {
        names[slot] = got == portable ? "portable" : predictMemberName(got);
    };
    for (int i = 0; i < 7; i++) {
        put(std::string("16x16[") + k16Slots[i] + "]", (const void*)p.predict_16x16[i], (const void*)c.predict_16x16[i]);
        put(std::string("8x8c[") + kChromaSlots[i] + "]", (const void*)p.predict_8x8c[i], (const void*)c.predict_8x8c[i]);
        put(std::string("8x16c[") + kChromaSlots[i] + "]", (const void*)p.predict_8x16c[i],
            (const void*)c.predict_8x16c[i]);
    }
    for (int i = 0; i < 12; i++) {
        put(std::string("8x8[") + kLumaSlots[i] + "]", (const void*)p.predict_8x8[i], (const void*)c.predict_8x8[i]);
        put(std::string("4x4[") + kLumaSlots[i] + "]", (const void*)p.predict_4x4[i], (const void*)c.predict_4x4[i]);
    }
    put("8x8[filter]", (const void*)p.predict_8x8_filter, (const void*)c.predict_8x8_filter);
    return names;
}

// Every slot of every listed mask is a line of the file, and the inits
// install exactly the member it names: the chains, their early ends and the
// flags that hold members back (SSE2Slow, SlowPshufb, SlowPalignr, Cache64).
TEST(SimdSnapshotPredict, TheInstallersPlaceTheListedMemberPerMaskAndSlot)
{
    std::map<std::string, std::map<std::string, std::string>> tables;
    std::map<std::string, int> linesPerMask;
    for (const SnapshotLine& l : snapshotLines("predict_")) {
        const std::string &mask = l.mask, &slot = l.slot, &want = l.want, &line = l.text;
        if (!tables.count(mask))
            tables[mask] = installedNames(l.bits);
        ASSERT_TRUE(tables[mask].count(slot)) << line;
        EXPECT_EQ(tables[mask][slot], want) << mask << " " << slot;
        linesPerMask[mask]++;
    }
    // The edge cases' masks are all there, each with all 46 entries.
    for (const char* m : {"none", "MMX2", "SSE2Slow", "SlowPshufb", "SlowPalignr", "SSSE3Cache64", "AVX2Slow",
                          "AVX2NoSSSE3", "MMX2SSENoMMX", "AVX2"})
        EXPECT_EQ(linesPerMask[m], 46) << m;
    for (const auto& [mask, n] : linesPerMask)
        EXPECT_EQ(n, 46) << mask;
}

// The snapshot is complete: every entry the inits fill with a member
// or the portable predictor has a line for every mask of the list but this
// processor's own.
TEST(SimdSnapshotPredict, EverySlotHasALineForEveryMask)
{
    const int required = requireSnapshotLines("predict_", [](const Mask& mask) {
        std::vector<std::string> slots;
        for (const auto& [slot, name] : installedNames(mask.bits))
            if (name != "?")
                slots.push_back(slot);
        return slots;
    });
    EXPECT_GT(required, 1800);
}

// Mask 0 leaves every entry portable, and so does any mask without the
// first link of a chain.
TEST(SimdSnapshotPredict, MasksWithoutTheFirstLinkLeaveEveryEntryPortable)
{
    for (uint32_t cpu : {0u, (uint32_t)YATZ_CPU_CACHELINE_64, (uint32_t)(YATZ_CPU_AVX2 | YATZ_CPU_SSSE3 | YATZ_CPU_SSE2)})
        for (const auto& [slot, name] : installedNames(cpu))
            EXPECT_EQ(name, "portable") << slot << " under " << std::hex << cpu;
}

} // namespace

namespace {

// The median time of one call of `call` over kRuns runs of kTimes calls.
template <class F>
double nsPerCall(F call)
{
    const int kTimes = 4000, kRuns = 15;
    std::vector<double> v;
    for (int r = 0; r < kRuns; r++) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kTimes; i++)
            call();
        auto t1 = std::chrono::steady_clock::now();
        yatz_cpu_emms();
        v.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimes);
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

void benchPredict()
{
    alignas(64) pixel buf[17 * YATZ_FDEC_STRIDE];
    testsupport::Random rnd(12);
    for (pixel& p : buf)
        p = (pixel)rnd.range(0, kMax);
    pixel* blk = buf + YATZ_FDEC_STRIDE + kBlockColumn;
    auto report = [](const std::string& name, double ns, double portable) {
        printf("%-10s %-32s %10.1f %12.1f %7.2fx\n", "predict", name.c_str(), ns, portable, portable / ns);
    };
    for (const PredictMember& m : predictMembers()) {
        if (!processorRunsSets(m.needs))
            continue;
        const auto member = (yatz_predict_t)m.fn;
        report(m.name, nsPerCall([&] { member(blk); }), nsPerCall([&] { m.portable(blk); }));
    }
    const int all = YATZ_PRED_FILTER_LEFT | YATZ_PRED_FILTER_TOP | YATZ_PRED_FILTER_TOPRIGHT;
    const int neighbours = YATZ_MB_TOPLEFT | YATZ_MB_TOPRIGHT;
    alignas(16) pixel edge[YATZ_PRED_EDGE_SIZE];
    yatz_predict_8x8_filter_c(blk, edge, neighbours, all);
    for (const Member8x8& m : members8x8()) {
        if (!processorRunsSets(m.needs))
            continue;
        if (m.filter) {
            const auto member = (yatz_predict_8x8_filter_t)m.fn, portable = (yatz_predict_8x8_filter_t)m.portable;
            report(m.name, nsPerCall([&] { member(blk, edge, neighbours, all); }),
                   nsPerCall([&] { portable(blk, edge, neighbours, all); }));
        } else {
            const auto member = (yatz_predict8x8_t)m.fn, portable = (yatz_predict8x8_t)m.portable;
            report(m.name, nsPerCall([&] { member(blk, edge); }), nsPerCall([&] { portable(blk, edge); }));
        }
    }
}

// No predictor belongs to a set with SIMDe builds.
void addPredictCoverage(Coverage& c)
{
    for (const PredictMember& m : predictMembers())
        c.add(m.name, m.needs, nullptr);
    for (const Member8x8& m : members8x8())
        c.add(m.name, m.needs, nullptr);
}

} // namespace yatzcheck
