// The deblocking side of yatz's SIMD kernel checker: for each capability
// mask a fresh deblocking table from yatz_deblock_init, and every
// edge filter it holds is run, through the checked-call trampoline and
// inside guard pages, against the portable kernel of its slot on copies of
// the same edge. The whole guarded memory must come back as the portable
// kernel leaves it: a member may read and rewrite only the samples of its
// edge, and writes nothing else.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/deblock.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/deblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace yatzcheck {

namespace {

const int kMax = YATZ_PIXEL_MAX;
const int kShift = YATZ_BIT_DEPTH - 8; // thresholds and clipping values scale with the depth
const int kElem = (int)sizeof(pixel);

// The geometry of a slot: a horizontal edge ("v", lines are columns) or a
// vertical one ("h", lines are rows); the reach of its filter on each side
// of the edge, the lines, the lines per tc entry, and whether it is an
// interleaved chroma edge (two samples per line across a vertical edge).
struct Slot
{
    const char* name;
    size_t offset; // of the entry in yatz_deblock_functions
    bool inter, vertical, chroma;
    int reach, lines, group;
};

#define SLOT(field, name, inter, vertical, chroma, reach, lines, group) \
    {name, offsetof(yatz_deblock_functions, field), inter, vertical, chroma, reach, lines, group}
const Slot kSlots[] = {
    SLOT(deblock_luma[0], "deblock_luma[0]", true, true, false, 4, 16, 4),
    SLOT(deblock_luma[1], "deblock_luma[1]", true, false, false, 3, 16, 4),
    SLOT(deblock_chroma[1], "deblock_chroma[1]", true, false, true, 2, 16, 4),
    SLOT(deblock_h_chroma_420, "deblock_h_chroma_420", true, true, true, 4, 8, 2),
    SLOT(deblock_h_chroma_422, "deblock_h_chroma_422", true, true, true, 4, 16, 4),
    SLOT(deblock_luma_intra[0], "deblock_luma_intra[0]", false, true, false, 4, 16, 4),
    SLOT(deblock_luma_intra[1], "deblock_luma_intra[1]", false, false, false, 4, 16, 4),
    SLOT(deblock_chroma_intra[1], "deblock_chroma_intra[1]", false, false, true, 2, 16, 4),
    SLOT(deblock_h_chroma_420_intra, "deblock_h_chroma_420_intra", false, true, true, 4, 8, 2),
    SLOT(deblock_h_chroma_422_intra, "deblock_h_chroma_422_intra", false, true, true, 4, 16, 4),
    SLOT(deblock_luma_mbaff, "deblock_luma_mbaff", true, true, false, 4, 8, 2),
    SLOT(deblock_chroma_420_mbaff, "deblock_chroma_420_mbaff", true, true, true, 4, 4, 1),
    SLOT(deblock_chroma_422_mbaff, "deblock_chroma_422_mbaff", true, true, true, 4, 8, 2),
    SLOT(deblock_luma_intra_mbaff, "deblock_luma_intra_mbaff", false, true, false, 4, 8, 2),
    SLOT(deblock_chroma_420_intra_mbaff, "deblock_chroma_420_intra_mbaff", false, true, true, 4, 4, 1),
    SLOT(deblock_chroma_422_intra_mbaff, "deblock_chroma_422_intra_mbaff", false, true, true, 4, 8, 2),
};
#undef SLOT

const void* entry(const yatz_deblock_functions& t, const Slot& s)
{
    return *(const void* const*)((const char*)&t + s.offset);
}

struct DeblockMember
{
    std::string name;
    const void* fn;
    uint32_t needs;
    bool mmx;
    const void* simde = nullptr; // its SIMDe build (see runsAs), or null
};

// The edge filters, and in the 8-bit build the paired MMX2 luma
// kernels of the horizontal-edge slots (which run the 8-column members).
const std::vector<DeblockMember>& deblockMembers()
{
    static const std::vector<DeblockMember> members = [] {
        std::vector<DeblockMember> v;
#define DEBLOCK_ENTRY(type, name, sfx) \
    v.push_back({"yatz_" #name "_" #sfx, (const void*)yatz_##name##_##sfx, setsOf(#sfx), !strcmp(#sfx, "mmx2")});
        YATZ_X86_DEBLOCK_FILTERS(DEBLOCK_ENTRY) YATZ_X86_DEBLOCK_STRENGTH(DEBLOCK_ENTRY)
#undef DEBLOCK_ENTRY
#if YATZ_BIT_DEPTH == 8
        v.push_back({"yatz_deblock_v_luma_mmx2", (const void*)yatz_deblock_v_luma_mmx2, setsOf("mmx2"), true});
        v.push_back({"yatz_deblock_v_luma_intra_mmx2", (const void*)yatz_deblock_v_luma_intra_mmx2,
                     setsOf("mmx2"), true});
#endif
        for (DeblockMember& m : v)
            m.simde = simdeBuild(m.name);
        return v;
    }();
    return members;
}

const DeblockMember* deblockMemberAt(const void* fn)
{
    for (const DeblockMember& m : deblockMembers())
        if (m.fn == fn)
            return &m;
    return nullptr;
}

// Whether the checker runs the member here, and what it calls: the member
// or its SIMDe build.
bool runs(const DeblockMember& m)
{
    return runsAs(m.needs, m.simde) != RunsAs::Nowhere;
}

const void* callee(const DeblockMember& m)
{
    return runnableOf(m.fn, m.needs, m.simde);
}

const yatz_deblock_functions& portableTable()
{
    static const yatz_deblock_functions table = [] {
        yatz_deblock_functions t;
        yatz_deblock_init(0, &t);
        return t;
    }();
    return table;
}

// How the samples of each line are chosen.
enum class Pattern {
    Random,    // any values
    Smooth,    // one level and noise below beta: most lines filtered
    Step,      // p and q sides a step of about alpha apart
    AlphaEdge, // |p0 - q0| = alpha - 1 on even lines, alpha on odd ones
    Strong,    // |p0 - q0| = (alpha >> 2) + 1 or + 2, flat sides
    Clipping,  // p side at 0, q side just below alpha, or at the top
    ChromaSplit, // Cb lines fail the thresholds, Cr lines pass
};
const char* patternName(Pattern p)
{
    switch (p) {
    case Pattern::Random: return "random";
    case Pattern::Smooth: return "smooth";
    case Pattern::Step: return "step";
    case Pattern::AlphaEdge: return "alpha-1/alpha";
    case Pattern::Strong: return "strong/weak threshold";
    case Pattern::Clipping: return "clipping";
    case Pattern::ChromaSplit: return "Cb fails, Cr passes";
    }
    return "?";
}

struct Edge
{
    Pattern pattern;
    int alpha, beta;
    int8_t tc[4];
    intptr_t stride;
    yatztest::Place place;
};

int clipPixel(int v)
{
    return std::min(std::max(v, 0), kMax);
}

// The samples of one line, index k = -4..3 (p3..q3).
void makeLine(const Edge& e, int line, bool cr, testsupport::Random& rnd, int out[8])
{
    const int level = rnd.range(0, kMax);
    const int noise = std::max(1, e.beta / 2);
    auto around = [&](int base) { return clipPixel(base + rnd.range(-noise + 1, noise - 1)); };
    switch (e.pattern) {
    case Pattern::Random:
        for (int k = 0; k < 8; k++)
            out[k] = rnd.range(0, kMax);
        return;
    case Pattern::Smooth:
        for (int k = 0; k < 8; k++)
            out[k] = around(level);
        return;
    case Pattern::Step: {
        const int q = clipPixel(level + (rnd.range(0, 1) ? 1 : -1) * rnd.range(0, e.alpha + 1));
        for (int k = 0; k < 8; k++)
            out[k] = around(k < 4 ? level : q);
        return;
    }
    case Pattern::AlphaEdge:
    case Pattern::Strong: {
        int gap = e.pattern == Pattern::AlphaEdge ? e.alpha - 1 + (line & 1) : (e.alpha >> 2) + 1 + (line & 1);
        const int p = rnd.range(0, std::max(0, kMax - gap));
        for (int k = 0; k < 8; k++)
            out[k] = k < 4 ? p : std::min(p + gap, kMax);
        return;
    }
    case Pattern::Clipping: {
        const bool top = line & 1;
        const int gap = std::min(e.alpha - 1, kMax);
        for (int k = 0; k < 8; k++)
            out[k] = top ? (k < 4 ? kMax - gap : kMax) : (k < 4 ? 0 : gap);
        return;
    }
    case Pattern::ChromaSplit:
        for (int k = 0; k < 8; k++)
            out[k] = clipPixel(level + (cr ? 0 : (k & 1) * e.beta * 3));
        return;
    }
}

// The guarded memory of an edge and its q0 pointer.
struct EdgeMemory
{
    std::unique_ptr<yatztest::GuardedBlock> block;
    pixel* q0;
};

EdgeMemory layOut(const Slot& s, const Edge& e)
{
    // Horizontal edges: rows -reach..reach-1 of 16 samples (the columns);
    // vertical ones: columns -4..3 of each row.
    EdgeMemory m;
    if (s.vertical) {
        m.block.reset(new yatztest::GuardedBlock(8, s.lines, e.stride, kElem, e.place, 64 - 4 * kElem));
        m.q0 = (pixel*)m.block->origin() + 4;
    } else {
        m.block.reset(new yatztest::GuardedBlock(16, 2 * s.reach, e.stride, kElem, e.place, 0));
        m.q0 = (pixel*)m.block->origin() + s.reach * e.stride;
    }
    return m;
}

void fillEdge(const Slot& s, const Edge& e, const EdgeMemory& m, testsupport::Random& rnd)
{
    pixel* all = (pixel*)m.block->data();
    for (size_t i = 0; i < m.block->bytes() / sizeof(pixel); i++)
        all[i] = (pixel)rnd.range(0, kMax);
    // A horizontal chroma edge holds Cb and Cr in alternate columns; a
    // vertical one has both in each row, the samples of a component two
    // apart.
    const int lines = s.vertical ? s.lines : 16;
    for (int line = 0; line < lines; line++) {
        if (s.vertical && s.chroma) {
            for (int comp = 0; comp < 2; comp++) {
                int v[8];
                makeLine(e, line, comp == 1, rnd, v);
                // Only p1, p0, q0, q1 (v[2..5]) fit in columns -4..3.
                for (int k = 0; k < 4; k++)
                    m.q0[line * e.stride + 2 * (k - 2) + comp] = (pixel)v[k + 2];
            }
            continue;
        }
        int v[8];
        makeLine(e, line, s.chroma && (line & 1), rnd, v);
        for (int k = -s.reach; k < s.reach; k++) {
            pixel& p = s.vertical ? m.q0[line * e.stride + k] : m.q0[k * e.stride + line];
            p = (pixel)v[k + 4];
        }
    }
}

std::string describe(const std::string& slot, const std::string& member, const std::string& mask, const Edge& e,
                     int misalign)
{
    char text[320];
    snprintf(text, sizeof(text),
             "%s member %s mask %s pattern %s alpha %d beta %d tc {%d, %d, %d, %d} stride %ld place %s esp%%16=%d",
             slot.c_str(), member.c_str(), mask.c_str(), patternName(e.pattern), e.alpha, e.beta, e.tc[0], e.tc[1],
             e.tc[2], e.tc[3], (long)e.stride,
             e.place == yatztest::Place::Back ? "end-at-guard" : e.place == yatztest::Place::Front ? "start-at-guard" : "inside",
             misalign);
    return text;
}

void checkEdge(const Slot& s, const DeblockMember& m, const std::string& mask, const Edge& e, int misalign,
               testsupport::Random& rnd, std::vector<std::string>& failures)
{
    EdgeMemory want = layOut(s, e), got = layOut(s, e);
    fillEdge(s, e, want, rnd);
    memcpy(got.block->data(), want.block->data(), want.block->bytes());
    // The tc array with 3 readable bytes past its 4 entries.
    int8_t tcWant[8] = {e.tc[0], e.tc[1], e.tc[2], e.tc[3], 0x55, 0x55, 0x55, 0x55};
    int8_t tcGot[8];
    memcpy(tcGot, tcWant, sizeof(tcGot));
    const void* portable = entry(portableTable(), s);
    if (s.inter)
        ((yatz_deblock_inter_fn*)portable)(want.q0, e.stride, e.alpha, e.beta, tcWant);
    else
        ((yatz_deblock_intra_fn*)portable)(want.q0, e.stride, e.alpha, e.beta);
    const uintptr_t args[5] = {(uintptr_t)got.q0, (uintptr_t)e.stride, (uintptr_t)e.alpha, (uintptr_t)e.beta,
                               (uintptr_t)tcGot};
    yatztest::CheckedResult r = yatztest::checkedCallCatchingFaults(callee(m), args, s.inter ? 5 : 4, misalign, m.mmx,
                                                                    yatztest::ArgPassing::Stack);
    if (!r.broken.empty()) {
        failures.push_back(describe(s.name, m.name, mask, e, misalign) + ": " + r.broken);
        return;
    }
    if (memcmp(tcGot, tcWant, sizeof(tcGot)))
        failures.push_back(describe(s.name, m.name, mask, e, misalign) + ": wrote the tc array");
    const pixel* a = (const pixel*)got.block->data();
    const pixel* b = (const pixel*)want.block->data();
    for (size_t i = 0; i < want.block->bytes() / sizeof(pixel); i++)
        if (a[i] != b[i]) {
            // Offset from q0 as a row and a column between -8 and stride - 9.
            const long at = (long)((const pixel*)got.block->data() + i - got.q0);
            const long row = (at + 8 + 64 * (long)e.stride) / (long)e.stride - 64;
            char text[128];
            snprintf(text, sizeof(text), ": sample %ld from q0 (line %ld, %+ld): got %d want %d", at, row,
                     at - row * (long)e.stride, a[i], b[i]);
            failures.push_back(describe(s.name, m.name, mask, e, misalign) + text);
            return;
        }
}

int8_t drawTc(bool inter, bool chroma, testsupport::Random& rnd)
{
    if (!inter)
        return 0;
    const int kind = rnd.range(0, 5);
    if (chroma) // tc0 + 1 of the luma tables, scaled: bS 0 gives 0 (8-bit) or -3 (yatz10)
        return (int8_t)(kind == 0 ? -(1 << kShift) + 1 : kind == 1 ? 1 : rnd.range(0, (25 << kShift) + 1));
    return (int8_t)(kind == 0 ? -(1 << kShift) : kind == 1 ? 0 : rnd.range(0, 25 << kShift));
}

std::vector<Edge> edgesFor(const Slot& s, int rounds, testsupport::Random& rnd)
{
    std::vector<Edge> edges;
    const intptr_t strides[] = {32, 64, 416};
    const yatztest::Place places[] = {yatztest::Place::Back, yatztest::Place::Front, yatztest::Place::Inside};
    const Pattern patterns[] = {Pattern::Random, Pattern::Smooth, Pattern::Step, Pattern::AlphaEdge,
                                Pattern::Strong, Pattern::Clipping, Pattern::ChromaSplit};
    int n = 0;
    for (int r = 0; r < rounds; r++)
        for (Pattern p : patterns) {
            Edge e;
            e.pattern = p;
            e.alpha = r == 0 ? 255 << kShift : rnd.range(1, 255 << kShift);
            e.beta = r == 1 ? 1 : rnd.range(1, 18 << kShift);
            for (int8_t& t : e.tc)
                t = drawTc(s.inter, s.chroma, rnd);
            e.stride = strides[n % 3];
            e.place = places[(n / 3) % 3];
            n++;
            edges.push_back(e);
        }
    // The edge cases: luma groups off, at 0, at 5 and off; chroma tc all 0
    // and one group alone (rows 4..7 of a 4:2:2 edge, 2..3 of a 4:2:0 one).
    const int8_t tcs[3][4] = {{(int8_t)-(1 << kShift), 0, (int8_t)(5 << kShift), (int8_t)-(1 << kShift)},
                              {0, 0, 0, 0},
                              {0, (int8_t)(5 << kShift), 0, 0}};
    for (const auto& tc : tcs)
        for (Pattern p : {Pattern::Smooth, Pattern::Clipping, Pattern::ChromaSplit}) {
            Edge e = {p, 40 << kShift, 9 << kShift, {tc[0], tc[1], tc[2], tc[3]}, 64, yatztest::Place::Inside};
            edges.push_back(e);
        }
    return edges;
}

std::vector<std::string> checkDeblockMember(const Slot& s, const DeblockMember& m, const std::string& mask,
                                            bool unalignedStack)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x115);
    const std::vector<int> misaligns = unalignedStack ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0};
    const std::vector<Edge> edges = edgesFor(s, 12, rnd);
    for (size_t i = 0; i < edges.size() && failures.size() < 20; i++)
        checkEdge(s, m, mask, edges[i], misaligns[i % misaligns.size()], rnd, failures);
    return failures;
}

// --- The strength kernel. ---

// The cache arrays in guarded memory as the macroblock cache lays them out:
// entry 8 of nnz on a 16-byte boundary with 8 bytes before nnz and 24 after
// its 40 entries readable, the two motion-vector lists (list 1 directly
// after list 0) on a 16-byte boundary, 24 bytes readable after the
// reference lists.
struct StrengthCache
{
    yatztest::GuardedBlock nnzMem{80, 1, 80, 1, yatztest::Place::Back};
    yatztest::GuardedBlock refMem{104, 1, 104, 1, yatztest::Place::Back};
    yatztest::GuardedBlock mvMem{320, 1, 320, 1, yatztest::Place::Back};
    uint8_t* nnz() const { return nnzMem.origin() + 8; }
    int8_t (*ref() const)[40] { return (int8_t(*)[40])refMem.origin(); }
    int16_t (*mv() const)[40][2] { return (int16_t(*)[40][2])mvMem.origin(); }
};

// One cache: random references, vectors and flags, or equal ones
// everywhere but for the case's difference at one block (inner or
// neighbour).
enum class Tweak { Random, MvyTwo, MvxThree, MvxFour, Mvx300, ListOneOnly, NeighbourCoded };
const char* tweakName(Tweak t)
{
    switch (t) {
    case Tweak::Random: return "random";
    case Tweak::MvyTwo: return "y difference 2";
    case Tweak::MvxThree: return "x difference 3";
    case Tweak::MvxFour: return "x difference 4";
    case Tweak::Mvx300: return "x difference 300";
    case Tweak::ListOneOnly: return "list 1 differs";
    case Tweak::NeighbourCoded: return "neighbour coded";
    }
    return "?";
}

void fillCache(const StrengthCache& c, Tweak t, testsupport::Random& rnd)
{
    for (size_t i = 0; i < c.nnzMem.bytes(); i++)
        c.nnzMem.data()[i] = (uint8_t)rnd.range(0, 255);
    for (size_t i = 0; i < c.refMem.bytes(); i++)
        c.refMem.data()[i] = (uint8_t)rnd.range(0, 255);
    const bool random = t == Tweak::Random;
    for (int i = 0; i < 40; i++) {
        c.nnz()[i] = random && rnd.range(0, 5) == 0 ? (uint8_t)rnd.range(1, 16) : 0;
        for (int l = 0; l < 2; l++) {
            c.ref()[l][i] = random ? (int8_t)rnd.range(-1, 1) : 0;
            c.mv()[l][i][0] = random ? (int16_t)rnd.range(-6, 6) : 5;
            c.mv()[l][i][1] = random ? (int16_t)rnd.range(-6, 6) : -3;
        }
    }
    const int at = rnd.range(4, 39);
    switch (t) {
    case Tweak::Random: break;
    case Tweak::MvyTwo: c.mv()[0][at][1] += 2; break;
    case Tweak::MvxThree: c.mv()[0][at][0] += 3; break;
    case Tweak::MvxFour: c.mv()[0][at][0] -= 4; break;
    case Tweak::Mvx300: c.mv()[0][at][0] += 300; break;
    case Tweak::ListOneOnly:
        c.ref()[1][at] = 1;
        c.mv()[1][at][1] += 40;
        break;
    case Tweak::NeighbourCoded: c.nnz()[at] = 1; break;
    }
}

void checkStrength(const DeblockMember& m, const std::string& mask, int misalign, std::vector<std::string>& failures)
{
    testsupport::Random rnd(0x117);
    const Tweak tweaks[] = {Tweak::Random, Tweak::MvyTwo, Tweak::MvxThree, Tweak::MvxFour, Tweak::Mvx300,
                            Tweak::ListOneOnly, Tweak::NeighbourCoded};
    for (int round = 0; round < 30 && failures.size() < 20; round++)
        for (Tweak t : tweaks)
            for (int limit : {2, 4})
                for (int bframe : {0, 1}) {
                    StrengthCache c;
                    fillCache(c, t, rnd);
                    alignas(16) uint8_t got[2][8][4], want[2][8][4];
                    memset(got, 0x77, sizeof(got));
                    memset(want, 0x77, sizeof(want));
                    yatz_deblock_strength_c(c.nnz(), c.ref(), c.mv(), want, limit, bframe);
                    const uintptr_t args[6] = {(uintptr_t)c.nnz(), (uintptr_t)c.ref(), (uintptr_t)c.mv(),
                                               (uintptr_t)got,     (uintptr_t)limit,   (uintptr_t)bframe};
                    yatztest::CheckedResult r = yatztest::checkedCallCatchingFaults(callee(m), args, 6, misalign, m.mmx,
                                                                                    yatztest::ArgPassing::Stack);
                    char text[200];
                    snprintf(text, sizeof(text),
                             "deblock_strength member %s mask %s cache %s mvy_limit %d bframe %d esp%%16=%d",
                             m.name.c_str(), mask.c_str(), tweakName(t), limit, bframe, misalign);
                    if (!r.broken.empty()) {
                        failures.push_back(std::string(text) + ": " + r.broken);
                        continue;
                    }
                    const uint8_t* g = &got[0][0][0];
                    const uint8_t* w = &want[0][0][0];
                    for (int i = 0; i < 64; i++)
                        if (g[i] != w[i]) {
                            failures.push_back(std::string(text) + ": bs[" + std::to_string(i / 32) + "][" +
                                               std::to_string(i / 4 % 8) + "][" + std::to_string(i % 4) +
                                               "] got " + std::to_string(g[i]) + " want " + std::to_string(w[i]));
                            break;
                        }
                }
}

std::vector<std::string> checkDeblockMask(const Mask& mask, std::set<std::string>& reached)
{
    std::vector<std::string> failures;
    yatz_deblock_functions table;
    yatz_deblock_init(mask.bits, &table);
    const bool unaligned = mask.bits & YATZ_CPU_STACK_MOD4;
    static std::set<std::tuple<const void*, std::string, bool>> done;
    for (const Slot& s : kSlots) {
        const DeblockMember* m = deblockMemberAt(entry(table, s));
        if (!m || !runs(*m))
            continue;
        reached.insert(m->name);
        // A member fills more than one slot only as the 4:2:2 mixed-edge
        // copy of the 4:2:0 one, the same edge: one check per slot
        // geometry and stack rule.
        if (!done.insert(std::make_tuple(m->fn, std::string(s.name), unaligned)).second)
            continue;
        std::vector<std::string> f = checkDeblockMember(s, *m, mask.label, unaligned);
        failures.insert(failures.end(), f.begin(), f.end());
    }
    if (const DeblockMember* m = deblockMemberAt((const void*)table.deblock_strength))
        if (runs(*m)) {
            reached.insert(m->name);
            if (done.insert(std::make_tuple(m->fn, std::string("deblock_strength"), unaligned)).second)
                for (int misalign : unaligned ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0})
                    checkStrength(*m, mask.label, misalign, failures);
        }
    return failures;
}

} // namespace

const void* deblockSlotEntry(uint32_t mask, const std::string& slot)
{
    yatz_deblock_functions t;
    yatz_deblock_init(mask, &t);
    for (const Slot& s : kSlots)
        if (slot == s.name)
            return entry(t, s);
    return slot == "deblock_strength" ? (const void*)t.deblock_strength : nullptr;
}

std::string deblockEntryName(const void* fn)
{
    if (const DeblockMember* m = deblockMemberAt(fn))
        return m->name;
    static const std::map<const void*, std::string> portable = {
#define PORTABLE(name) {(const void*)name, #name},
        PORTABLE(yatz_deblock_h_luma_c) PORTABLE(yatz_deblock_v_luma_c) PORTABLE(yatz_deblock_h_luma_mbaff_c)
        PORTABLE(yatz_deblock_h_luma_intra_c) PORTABLE(yatz_deblock_v_luma_intra_c) PORTABLE(yatz_deblock_h_luma_intra_mbaff_c)
        PORTABLE(yatz_deblock_h_chroma_c) PORTABLE(yatz_deblock_h_chroma_422_c) PORTABLE(yatz_deblock_v_chroma_c)
        PORTABLE(yatz_deblock_h_chroma_mbaff_c) PORTABLE(yatz_deblock_h_chroma_intra_c) PORTABLE(yatz_deblock_h_chroma_422_intra_c)
        PORTABLE(yatz_deblock_v_chroma_intra_c) PORTABLE(yatz_deblock_h_chroma_intra_mbaff_c) PORTABLE(yatz_deblock_strength_c)
#undef PORTABLE
    };
    auto it = portable.find(fn);
    return it == portable.end() ? std::string() : it->second;
}

// The first slot the member fills under the sets it needs.
const Slot* slotOf(const DeblockMember& m)
{
    yatz_deblock_functions own;
    yatz_deblock_init(m.needs, &own);
    for (const Slot& s : kSlots)
        if (entry(own, s) == m.fn)
            return &s;
    return nullptr;
}

void benchDeblock()
{
    const int kTimes = 2000, kRuns = 15;
    testsupport::Random rnd(7);
    printf("%-30s %-38s %8s %12s %8s\n", "slot", "member", "ns/call", "portable ns", "speed-up");
    for (const DeblockMember& m : deblockMembers()) {
        const Slot* s = slotOf(m);
        if (processorRunsSets(m.needs) && !s && m.name.find("strength") != std::string::npos) {
            StrengthCache c;
            fillCache(c, Tweak::Random, rnd);
            alignas(16) uint8_t bs[2][8][4];
            auto time = [&](yatz_deblock_strength_fn* f) {
                std::vector<double> runs;
                for (int r = 0; r < kRuns; r++) {
                    auto t0 = std::chrono::steady_clock::now();
                    for (int i = 0; i < kTimes; i++)
                        f(c.nnz(), c.ref(), c.mv(), bs, 4, i & 1);
                    auto t1 = std::chrono::steady_clock::now();
                    runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimes);
                }
                std::sort(runs.begin(), runs.end());
                return runs[runs.size() / 2];
            };
            const double ns = time((yatz_deblock_strength_fn*)m.fn), portable = time(yatz_deblock_strength_c);
            printf("%-30s %-38s %8.1f %12.1f %7.2fx\n", "deblock_strength", m.name.c_str(), ns, portable, portable / ns);
            continue;
        }
        if (!processorRunsSets(m.needs) || !s)
            continue;
        // Distinct unfiltered edges for every call of a run (filtering one
        // edge again and again would smooth it, and the portable kernel
        // skips smooth lines early), restored between runs.
        const int kEdges = 32;
        Edge e = {Pattern::Smooth, 40 << kShift, 9 << kShift, {(int8_t)(2 << kShift), (int8_t)(3 << kShift), 0, 1}, 64,
                  yatztest::Place::Inside};
        std::vector<EdgeMemory> mems;
        std::vector<std::vector<uint8_t>> saved;
        for (int i = 0; i < kEdges; i++) {
            mems.push_back(layOut(*s, e));
            fillEdge(*s, e, mems.back(), rnd);
            saved.emplace_back(mems.back().block->data(), mems.back().block->data() + mems.back().block->bytes());
        }
        int8_t tc[8] = {e.tc[0], e.tc[1], e.tc[2], e.tc[3]};
        auto time = [&](const void* f) {
            std::vector<double> runs;
            for (int r = 0; r < kRuns * 20; r++) {
                for (int i = 0; i < kEdges; i++)
                    memcpy(mems[i].block->data(), saved[i].data(), saved[i].size());
                auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < kEdges; i++) {
                    if (s->inter)
                        ((yatz_deblock_inter_fn*)f)(mems[i].q0, e.stride, e.alpha, e.beta, tc);
                    else
                        ((yatz_deblock_intra_fn*)f)(mems[i].q0, e.stride, e.alpha, e.beta);
                }
                auto t1 = std::chrono::steady_clock::now();
                yatz_cpu_emms();
                runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kEdges);
            }
            std::sort(runs.begin(), runs.end());
            return runs[runs.size() / 2];
        };
        const double ns = time(m.fn), portable = time(entry(portableTable(), *s));
        printf("%-30s %-38s %8.1f %12.1f %7.2fx\n", s->name, m.name.c_str(), ns, portable, portable / ns);
    }
}

void addDeblockCoverage(Coverage& c)
{
    for (const DeblockMember& m : deblockMembers())
        c.add(m.name, m.needs, m.simde);
}

} // namespace yatzcheck

namespace {

using namespace yatzcheck;

// Every mask of the list: each edge filter its table holds agrees with the
// portable kernel; every member this processor runs is reached.
TEST(SimdDeblockChecker, EveryMemberOfEveryMaskAgreesWithThePortableKernel)
{
    std::set<std::string> reached;
    for (const Mask& mask : walkedMasks()) {
        std::vector<std::string> failures = checkDeblockMask(mask, reached);
        EXPECT_TRUE(failures.empty()) << joined(failures);
    }
    for (const DeblockMember& m : deblockMembers())
        if (runs(m) && wholeWalk()) {
            EXPECT_TRUE(reached.count(m.name) || m.name.find("v8_luma") != std::string::npos)
                << m.name << " is installed by no mask of the list";
        }
}

// The intra chroma example: p1 10, p0 4, q0 6, q1 12 with alpha = beta = 10
// give p0 9 and q0 10 on every line, Cb and Cr alike, in every member.
TEST(SimdDeblockChecker, TheIntraChromaExampleGivesNineAndTen)
{
    int checked = 0;
    for (const Slot& s : kSlots) {
        if (!s.chroma || s.inter)
            continue;
        for (const DeblockMember& m : deblockMembers()) {
            if (!runs(m) || slotOf(m) == nullptr)
                continue;
            yatz_deblock_functions own;
            yatz_deblock_init(m.needs, &own);
            if (entry(own, s) != m.fn)
                continue;
            Edge e = {Pattern::Random, 10, 10, {0, 0, 0, 0}, 64, yatztest::Place::Inside};
            EdgeMemory mem = layOut(s, e);
            const int line[4] = {10, 4, 6, 12};
            for (int l = 0; l < s.lines; l++)
                for (int k = 0; k < 4; k++) {
                    if (s.vertical)
                        for (int comp = 0; comp < 2; comp++)
                            mem.q0[l * e.stride + 2 * (k - 2) + comp] = (pixel)line[k];
                    else
                        mem.q0[(k - 2) * e.stride + l] = (pixel)line[k];
                }
            const uintptr_t args[4] = {(uintptr_t)mem.q0, (uintptr_t)e.stride, 10, 10};
            ASSERT_TRUE(yatztest::checkedCallCatchingFaults(callee(m), args, 4, 0, m.mmx, yatztest::ArgPassing::Stack)
                            .broken.empty())
                << m.name;
            for (int l = 0; l < s.lines; l++)
                for (int comp = 0; comp < (s.vertical ? 2 : 1); comp++) {
                    const pixel* p = s.vertical ? mem.q0 + l * e.stride + comp : mem.q0 + l;
                    const intptr_t step = s.vertical ? 2 : e.stride;
                    EXPECT_EQ(p[-step], 9) << m.name << " " << s.name << " line " << l;
                    EXPECT_EQ(p[0], 10) << m.name << " " << s.name << " line " << l;
                }
            checked++;
        }
    }
    EXPECT_GT(checked, 0);
}

// The deblocking lines of the width's snapshot are complete: every slot
// and the strength kernel have a line for every mask of the list but this
// processor's own.
TEST(SimdSnapshotDeblock, EverySlotHasALineForEveryMask)
{
    std::vector<std::string> all = {"deblock_strength"};
    for (const Slot& s : kSlots)
        all.push_back(s.name);
    const int required = requireSnapshotLines("", [&](const Mask& mask) {
        std::vector<std::string> slots;
        for (const std::string& slot : all)
            if (!deblockEntryName(deblockSlotEntry(mask.bits, slot)).empty())
                slots.push_back(slot);
        return slots;
    });
    EXPECT_GT(required, 600);
}

// The checker finds a filter that is wrong on one group of lines only.
void plantedSkipsGroupTwo(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0)
{
    int8_t tc[4] = {tc0[0], tc0[1], (int8_t)-1, tc0[3]};
    yatz_deblock_h_luma_c(pix, stride, alpha, beta, tc);
}

// ... and one that writes a sample outside what it may change.
void plantedWritesP3(pixel* pix, intptr_t stride, int alpha, int beta, int8_t* tc0)
{
    yatz_deblock_h_luma_c(pix, stride, alpha, beta, tc0);
    pix[-4] = (pixel)(pix[-4] ^ 1);
}

// A strength kernel that ignores list 1 in B slices fails.
void plantedIgnoresListOne(uint8_t* nnz, int8_t (*ref)[40], int16_t (*mv)[40][2], uint8_t (*bs)[8][4], int mvy_limit,
                           int bframe)
{
    yatz_deblock_strength_c(nnz, ref, mv, bs, mvy_limit, 0);
}

TEST(SimdDeblockCheckerSelfTest, AStrengthKernelIgnoringListOneFails)
{
    const DeblockMember m = {"planted_ignores_list_one", (const void*)plantedIgnoresListOne, 0, false};
    std::vector<std::string> failures;
    checkStrength(m, "SSE2", 0, failures);
    const std::string text = joined(failures);
    EXPECT_NE(text.find("cache list 1 differs mvy_limit 2 bframe 1"), std::string::npos) << text;
    EXPECT_EQ(text.find("bframe 0"), std::string::npos) << text;
}

TEST(SimdDeblockCheckerSelfTest, AWrongGroupAndAStrayWriteFail)
{
    const Slot& s = kSlots[0];
    const DeblockMember skip = {"planted_skips_group_two", (const void*)plantedSkipsGroupTwo, 0, false};
    std::string text = joined(checkDeblockMember(s, skip, "SSE2", false));
    EXPECT_NE(text.find("deblock_luma[0] member planted_skips_group_two"), std::string::npos) << text;
    EXPECT_NE(text.find("(line 8,"), std::string::npos) << text;
    for (const char* other : {"(line 0,", "(line 3,", "(line 7,", "(line 12,", "(line 15,"})
        EXPECT_EQ(text.find(other), std::string::npos) << other << "\n" << text;
    const DeblockMember stray = {"planted_writes_p3", (const void*)plantedWritesP3, 0, false};
    text = joined(checkDeblockMember(s, stray, "SSE2", false));
    EXPECT_NE(text.find(", -4)"), std::string::npos) << text;
}

} // namespace
