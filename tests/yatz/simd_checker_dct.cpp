// The kernel checker's transform and quantisation part: for each capability
// mask fresh tables from yatz_dct_init and yatz_quant_init, and every
// member they hold run,
// through the checked-call trampoline with its blocks against guard pages,
// against the portable kernel of its slot (or the member's model, below)
// on the same inputs; the installed member per mask against the list
// transcribed for each width; the self-test on planted faults.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/dct.h"
#include "yatz/common/quant.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/dct.h"
#include "yatz/common/x86/quant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>


namespace yatzcheck {

namespace {

const int kElem = (int)sizeof(pixel);
const int kMax = YATZ_PIXEL_MAX;

// How a slot's kernel is called and what it reads and writes.
enum class Shape { Sub, Add, InPlace, Dc2x4 };

struct DctSlot
{
    const char* name;
    size_t offset; // in yatz_dct_functions
    Shape shape;
    int w, h;      // the pixel block
    int coefs;     // coefficients written (Sub), read (Add), in place, or the DCs of Dc2x4
    bool consumes; // members may leave the coefficients of an Add slot overwritten
    int range;     // coefficients of Add and InPlace slots lie in -range ... range
};

#if YATZ_BIT_DEPTH == 8
// Inverse transforms compute in 16 bits: conforming coefficients keep every
// second-pass sum inside it (3.5 x 3.5 x 2048 + 32 < 32768). The forward DC
// Hadamard takes the DCs of 8-bit residuals (16 x 255); the inverse one and
// the DC-only reconstructions wrap like their portable kernels and take any
// value.
const int kIdctRange = 2048, kDcInRange = 4080, kAnyRange = 32767;
// The 8x8 inverse gains at most 7.375 per pass (and a few units of
// rounding): 7.375 x (7.375 x 512 + 4) + 32 + 4 < 32768 keeps its 16-bit
// sums exact.
const int kIdct8Range = 512;
#else
const int kIdctRange = 1 << 20, kDcInRange = 16 * 1023, kAnyRange = 1 << 24;
const int kIdct8Range = 1 << 20;
#endif

#define SLOT(name) #name, offsetof(yatz_dct_functions, name)
const DctSlot kSlots[] = {
    {SLOT(sub4x4_dct), Shape::Sub, 4, 4, 16, false, 0},
    {SLOT(sub8x8_dct), Shape::Sub, 8, 8, 64, false, 0},
    {SLOT(sub16x16_dct), Shape::Sub, 16, 16, 256, false, 0},
    {SLOT(sub8x8_dct_dc), Shape::Sub, 8, 8, 4, false, 0},
    {SLOT(sub8x16_dct_dc), Shape::Sub, 8, 16, 8, false, 0},
    {SLOT(add4x4_idct), Shape::Add, 4, 4, 16, false, kIdctRange},
    {SLOT(add8x8_idct), Shape::Add, 8, 8, 64, true, kIdctRange},
    {SLOT(add16x16_idct), Shape::Add, 16, 16, 256, true, kIdctRange},
    {SLOT(add8x8_idct_dc), Shape::Add, 8, 8, 4, false, kAnyRange},
    {SLOT(add16x16_idct_dc), Shape::Add, 16, 16, 16, false, kAnyRange},
    {SLOT(sub8x8_dct8), Shape::Sub, 8, 8, 64, false, 0},
    {SLOT(sub16x16_dct8), Shape::Sub, 16, 16, 256, false, 0},
    {SLOT(add8x8_idct8), Shape::Add, 8, 8, 64, true, kIdct8Range},
    {SLOT(add16x16_idct8), Shape::Add, 16, 16, 256, true, kIdct8Range},
    {SLOT(dct4x4dc), Shape::InPlace, 0, 0, 16, false, kDcInRange},
    {SLOT(idct4x4dc), Shape::InPlace, 0, 0, 16, false, kAnyRange},
    {SLOT(dct2x4dc), Shape::Dc2x4, 0, 0, 8, false, kAnyRange},
};
#undef SLOT

const DctSlot* slotNamed(const std::string& name)
{
    for (const DctSlot& s : kSlots)
        if (name == s.name)
            return &s;
    return nullptr;
}

const void* entry(const yatz_dct_functions& t, const DctSlot& s)
{
    const void* fn;
    memcpy(&fn, (const char*)&t + s.offset, sizeof(fn));
    return fn;
}

const yatz_dct_functions& portableDct()
{
    static const yatz_dct_functions t = [] {
        yatz_dct_functions f;
        yatz_dct_init(0, &f);
        return f;
    }();
    return t;
}

// --- Member models: where a member's result differs from its portable
// kernel for inputs the encoder may give, the model says how. ---

#if YATZ_BIT_DEPTH == 8
// The MMX2 and SSE2 DC-only reconstructions round dc + 32 in 16 bits: from
// dc = 32736 on the sum wraps and the block gets (dc + 32 - 65536) >> 6, a
// large negative value, where the portable kernel adds 512. The models
// stand in for the portable kernels and take their calling convention.
void addDcWrapped(pixel* p, const dctcoef* dc, int blocksWide, int count)
{
    for (int i = 0; i < count; i++) {
        const int a = (int16_t)(uint16_t)(dc[i] + 32) >> 6;
        pixel* b = p + (i / blocksWide) * 4 * YATZ_FDEC_STRIDE + (i % blocksWide) * 4;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                b[y * YATZ_FDEC_STRIDE + x] = yatz_clip_pixel(b[y * YATZ_FDEC_STRIDE + x] + a);
    }
}
YATZ_REGARGS void add8x8DcWrapped(pixel* p, dctcoef dc[4])
{
    addDcWrapped(p, dc, 2, 4);
}
YATZ_REGARGS void add16x16DcWrapped(pixel* p, dctcoef dc[16])
{
    addDcWrapped(p, dc, 4, 16);
}
#endif

struct Model
{
    const char* member;
    const void* fn;
    const char* why;
};
const Model kModels[] = {
#if YATZ_BIT_DEPTH == 8
    {"yatz_add8x8_idct_dc_mmx2", (const void*)add8x8DcWrapped, "dc + 32 wraps in 16 bits from dc = 32736"},
    {"yatz_add16x16_idct_dc_mmx2", (const void*)add16x16DcWrapped, "dc + 32 wraps in 16 bits from dc = 32736"},
    {"yatz_add16x16_idct_dc_sse2", (const void*)add16x16DcWrapped, "dc + 32 wraps in 16 bits from dc = 32736"},
#endif
    {nullptr, nullptr, nullptr},
};

const Model* modelFor(const std::string& member)
{
    for (const Model* m = kModels; m->member; m++)
        if (member == m->member)
            return m;
    return nullptr;
}

const void* referenceFor(const std::string& member, const DctSlot& slot)
{
    const Model* m = modelFor(member);
    return m ? m->fn : entry(portableDct(), slot);
}

// The transform and quantisation slots share the calling convention of
// their types; the members and the models standing in for them follow it.
constexpr yatztest::ArgPassing kArgPassing = yatztest::argPassingOf((yatz_sub4x4_dct_fn*)nullptr);
static_assert(yatztest::argPassingOf((yatz_quant_fn*)nullptr) == kArgPassing, "one convention");

struct DctMember
{
    std::string name;
    const void* fn;
    const DctSlot* slot;
    uint32_t needs;
    bool mmx;
    // Its SIMDe build (see runsAs), null for members of other sets.
    const void* simde = nullptr;
};

// The member itself where the processor has its sets, else its SIMDe build.
template<class Member>
bool processorRuns(const Member& m)
{
    return runsAs(m.needs, m.simde) != RunsAs::Nowhere;
}

template<class Member>
const void* runnable(const Member& m)
{
    return runnableOf(m.fn, m.needs, m.simde);
}

const std::vector<DctMember>& dctMembers()
{
    static const std::vector<DctMember> members = [] {
        std::vector<DctMember> v;
        auto add = [&](const char* slot, const char* sfx, const void* fn) {
            const std::string s = sfx;
            // sub4x4_dct_ssse3 runs its SSSE3 instructions on MMX registers.
            const bool mmx = s.compare(0, 3, "mmx") == 0 || (s == "ssse3" && !strcmp(slot, "sub4x4_dct"));
            const std::string name = std::string("yatz_") + slot + "_" + sfx;
            v.push_back({name, fn, slotNamed(slot), setsOf(s), mmx, simdeBuild(name)});
        };
#define DCT_MEMBER(slot, sfx) add(#slot, #sfx, (const void*)yatz_##slot##_##sfx);
        YATZ_X86_DCT_BUT_XOP(DCT_MEMBER)
        YATZ_X86_DCT_XOP(DCT_MEMBER)
#undef DCT_MEMBER
        return v;
    }();
    return members;
}

const DctMember* dctMemberAt(const void* fn)
{
    for (const DctMember& m : dctMembers())
        if (m.fn == fn)
            return &m;
    return nullptr;
}

enum class Input { Random, Zero, Max, MaxSwapped, Alternating, Extreme, Edge };
const char* inputName(Input in)
{
    switch (in) {
    case Input::Random: return "random";
    case Input::Zero: return "zero";
    case Input::Max: return "max-vs-0";
    case Input::MaxSwapped: return "0-vs-max";
    case Input::Alternating: return "alternating";
    case Input::Extreme: return "extreme-coefficients";
    case Input::Edge: return "edge-values";
    }
    return "?";
}

struct Case
{
    Input input;
    yatztest::Place place;
    int column; // samples past the block buffer's 64-byte boundary for Inside
    int misalign;
};

// Samples: random everywhere, then the input's values over the block.
void fillPixels(const yatztest::GuardedBlock& g, int w, int h, intptr_t stride, Input in, bool second,
                testsupport::Random& rnd)
{
    pixel* all = (pixel*)g.data();
    for (size_t i = 0; i < g.bytes() / sizeof(pixel); i++)
        all[i] = (pixel)rnd.range(0, kMax);
    pixel* o = (pixel*)g.origin();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int v = o[y * stride + x];
            switch (in) {
            case Input::Zero: v = 0; break;
            case Input::Max: v = second ? 0 : kMax; break;
            case Input::MaxSwapped: v = second ? kMax : 0; break;
            case Input::Alternating: v = ((x + y) & 1) != second ? kMax : 0; break;
            case Input::Extreme: v = second ? (x * 7 + y * 3) % 2 * kMax : v; break;
            case Input::Edge: v = second ? (y & 1 ? 3 : kMax - 5) : v; break;
            case Input::Random: break;
            }
            o[y * stride + x] = (pixel)v;
        }
}

// Coefficients of an Add or InPlace slot.
void fillCoefficients(dctcoef* c, int n, const DctSlot& s, Input in, testsupport::Random& rnd)
{
    const int r = s.range;
    const bool dcOnly = s.shape == Shape::Add && strstr(s.name, "idct_dc");
    for (int i = 0; i < n; i++) {
        int v = rnd.range(-r, r);
        switch (in) {
        case Input::Zero: v = 0; break;
        case Input::Max: v = r; break;
        case Input::MaxSwapped: v = -r; break;
        case Input::Alternating: v = (i ^ (i >> 2)) & 1 ? r : -r; break;
        case Input::Extreme: v = rnd.chance(50) ? r : -r; break;
        case Input::Edge:
            if (dcOnly) {
                // Around the rounding's 16-bit edge and the clipping ends.
                static const int edges[] = {32735, 32736, 32767, -32768, -32767, 0, 640, -640, 31, 32, -33, -32};
                v = std::max(-r - 1, std::min(r, edges[i % 12]));
            } else {
                v = (i & 15) == 1 ? 512 : 0; // one vertical AC coefficient
            }
            break;
        case Input::Random: break;
        }
        c[i] = (dctcoef)v;
    }
}

// Coefficient arrays inside markers, 64-byte aligned, compared whole.
struct CoefBuffer
{
    static const int kPad = 64, kMaxCoefs = 256;
    alignas(64) dctcoef all[kPad + kMaxCoefs + kPad];
    dctcoef* at() { return all + kPad; }
    void mark()
    {
        for (dctcoef& c : all)
            c = (dctcoef)0x5a5a;
    }
};

std::string describe(const DctMember& m, const std::string& mask, const Case& c)
{
    char text[256];
    snprintf(text, sizeof(text), "%s member %s mask %s input %s place %s column %d esp%%16=%d", m.slot->name,
             m.name.c_str(), mask.c_str(), inputName(c.input), yatztest::placeName(c.place), c.column, c.misalign);
    const Model* model = modelFor(m.name);
    return model ? std::string(text) + " (against its model: " + model->why + ")" : std::string(text);
}

// First difference of two byte ranges, as "what index got want".
template<typename T>
bool firstDifference(const char* what, const T* got, const T* want, size_t n, long base, std::string& out)
{
    for (size_t i = 0; i < n; i++)
        if (got[i] != want[i]) {
            out = std::string(what) + " " + std::to_string((long)i - base) + ": got " + std::to_string((long)got[i]) +
                  " want " + std::to_string((long)want[i]);
            return true;
        }
    return false;
}

void checkCase(const DctMember& m, const std::string& mask, const Case& c, testsupport::Random& rnd,
               std::vector<std::string>& failures)
{
    const DctSlot& s = *m.slot;
    const bool pixels = s.shape == Shape::Sub || s.shape == Shape::Add;
    const int w = pixels ? s.w : 4, h = pixels ? s.h : 1;
    // Source block buffer rows 16 samples apart, reconstruction rows 32; each
    // block pair once for the portable kernel and once for the member.
    yatztest::GuardedBlock encA(w, h, YATZ_FENC_STRIDE, kElem, c.place, c.column * kElem);
    yatztest::GuardedBlock encB(w, h, YATZ_FENC_STRIDE, kElem, c.place, c.column * kElem);
    yatztest::GuardedBlock decA(w, h, YATZ_FDEC_STRIDE, kElem, c.place, c.column * kElem);
    yatztest::GuardedBlock decB(w, h, YATZ_FDEC_STRIDE, kElem, c.place, c.column * kElem);
    fillPixels(encA, w, h, YATZ_FENC_STRIDE, c.input, false, rnd);
    // Predictions of an Add slot: random, or rows near both clipping ends.
    const Input pred = s.shape != Shape::Add || c.input == Input::Edge ? c.input : Input::Random;
    fillPixels(decA, w, h, YATZ_FDEC_STRIDE, pred, true, rnd);
    memcpy(encB.data(), encA.data(), encA.bytes());
    memcpy(decB.data(), decA.data(), decA.bytes());

    CoefBuffer want, got;
    want.mark();
    const int n = s.shape == Shape::Dc2x4 ? 128 : s.coefs;
    if (s.shape != Shape::Sub)
        fillCoefficients(want.at(), n, s, c.input, rnd);
    memcpy(got.all, want.all, sizeof(want.all));

    pixel* fencA = (pixel*)encA.origin();
    pixel* fdecA = (pixel*)decA.origin();
    const void* ref = referenceFor(m.name, s);
    uintptr_t args[3];
    int count = 0;
    switch (s.shape) {
    case Shape::Sub:
        ((void (YATZ_REGARGS*)(dctcoef*, pixel*, pixel*))ref)(want.at(), fencA, fdecA);
        args[0] = (uintptr_t)got.at(), args[1] = (uintptr_t)encB.origin(), args[2] = (uintptr_t)decB.origin();
        count = 3;
        break;
    case Shape::Add:
        ((void (YATZ_REGARGS*)(pixel*, dctcoef*))ref)(fdecA, want.at());
        args[0] = (uintptr_t)decB.origin(), args[1] = (uintptr_t)got.at();
        count = 2;
        break;
    case Shape::InPlace:
        ((void (YATZ_REGARGS*)(dctcoef*))ref)(want.at());
        args[0] = (uintptr_t)got.at();
        count = 1;
        break;
    case Shape::Dc2x4:
        ((void (YATZ_REGARGS*)(dctcoef*, dctcoef*))ref)(want.at() + 128, want.at());
        args[0] = (uintptr_t)(got.at() + 128), args[1] = (uintptr_t)got.at();
        count = 2;
        break;
    }
    yatztest::CheckedResult r =
        yatztest::checkedCallCatchingFaults(runnable(m), args, count, c.misalign, m.mmx, kArgPassing);
    if (!r.broken.empty()) {
        failures.push_back(describe(m, mask, c) + ": " + r.broken);
        return;
    }
    std::string diff;
    const bool coefsCompared = !(s.shape == Shape::Add && s.consumes);
    if ((coefsCompared && firstDifference("coefficient", got.all, want.all, sizeof(want.all) / sizeof(dctcoef),
                                          CoefBuffer::kPad, diff)) ||
        firstDifference("source byte", encB.data(), encA.data(), encA.bytes(), encA.origin() - encA.data(), diff) ||
        firstDifference("reconstruction byte", decB.data(), decA.data(), decA.bytes(), decA.origin() - decA.data(),
                        diff))
        failures.push_back(describe(m, mask, c) + ": " + diff);
}

// Checks one member on every input, at both guard edges and at every
// column of the block buffers a block of its width can start at.
std::vector<std::string> checkDctMember(const DctMember& m, const std::string& maskLabel, bool unalignedStack)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x121);
    const std::vector<int> misaligns = unalignedStack ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0};
    std::vector<Case> cases;
    const Input all[] = {Input::Zero,        Input::Max,     Input::MaxSwapped, Input::Alternating,
                         Input::Extreme,     Input::Edge, Input::Random};
    for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
        for (Input in : all)
            cases.push_back({in, place, 0, 0});
    for (int round = 0; round < 12; round++)
        cases.push_back({Input::Random, yatztest::Place::Back, 0, 0});
    const int w = m.slot->w ? m.slot->w : 4;
    for (int col = 0; col + w <= YATZ_FENC_STRIDE; col += 4)
        for (Input in : {Input::Random, Input::Edge})
            cases.push_back({in, yatztest::Place::Inside, col, 0});
    for (size_t i = 0; i < cases.size(); i++) {
        cases[i].misalign = misaligns[i % misaligns.size()];
        checkCase(m, maskLabel, cases[i], rnd, failures);
        if (failures.size() > 20)
            break;
    }
    return failures;
}


// --- Quantisation. ---

enum class QShape { Tables, Blocks4, OneFactor, Dequant, DequantDc, Dc2x4, Dc2x4Only, Last, LevelRun, ChromaDc, Denoise,
                     Decimate };

struct QuantSlot
{
    const char* name;
    size_t offset; // in yatz_quant_functions
    QShape shape;
    int coefs;
};

#define QSLOT(name) #name, offsetof(yatz_quant_functions, name)
const QuantSlot kQuantSlots[] = {
    {QSLOT(quant_8x8), QShape::Tables, 64},     {QSLOT(quant_4x4), QShape::Tables, 16},
    {QSLOT(quant_4x4x4), QShape::Blocks4, 64},  {QSLOT(quant_4x4_dc), QShape::OneFactor, 16},
    {QSLOT(quant_2x2_dc), QShape::OneFactor, 4},
    {QSLOT(dequant_4x4), QShape::Dequant, 16},  {QSLOT(dequant_8x8), QShape::Dequant, 64},
    {QSLOT(dequant_4x4_dc), QShape::DequantDc, 16}, {QSLOT(idct_dequant_2x4_dc), QShape::Dc2x4, 8},
    {QSLOT(idct_dequant_2x4_dconly), QShape::Dc2x4Only, 8},
    {QSLOT(coeff_last4), QShape::Last, 4},      {QSLOT(coeff_last8), QShape::Last, 8},
    {QSLOT(coeff_level_run4), QShape::LevelRun, 4}, {QSLOT(coeff_level_run8), QShape::LevelRun, 8},
    // Every category entry the set-up fills: its own member or the copy of
    // entry 1 (15 levels), 2 (16) or 5 (64).
    {QSLOT(coeff_last[0]), QShape::Last, 16},   {QSLOT(coeff_last[1]), QShape::Last, 15},
    {QSLOT(coeff_last[2]), QShape::Last, 16},   {QSLOT(coeff_last[4]), QShape::Last, 15},
    {QSLOT(coeff_last[5]), QShape::Last, 64},   {QSLOT(coeff_last[6]), QShape::Last, 16},
    {QSLOT(coeff_last[7]), QShape::Last, 15},   {QSLOT(coeff_last[8]), QShape::Last, 16},
    {QSLOT(coeff_last[9]), QShape::Last, 64},   {QSLOT(coeff_last[10]), QShape::Last, 16},
    {QSLOT(coeff_last[11]), QShape::Last, 15},  {QSLOT(coeff_last[12]), QShape::Last, 16},
    {QSLOT(coeff_last[13]), QShape::Last, 64},
    {QSLOT(coeff_level_run[0]), QShape::LevelRun, 16},  {QSLOT(coeff_level_run[1]), QShape::LevelRun, 15},
    {QSLOT(coeff_level_run[2]), QShape::LevelRun, 16},  {QSLOT(coeff_level_run[4]), QShape::LevelRun, 15},
    {QSLOT(coeff_level_run[6]), QShape::LevelRun, 16},  {QSLOT(coeff_level_run[7]), QShape::LevelRun, 15},
    {QSLOT(coeff_level_run[8]), QShape::LevelRun, 16},  {QSLOT(coeff_level_run[10]), QShape::LevelRun, 16},
    {QSLOT(coeff_level_run[11]), QShape::LevelRun, 15}, {QSLOT(coeff_level_run[12]), QShape::LevelRun, 16},
    // The denoise slot is checked at 16 and 64 coefficients, the callers' sizes.
    {QSLOT(optimize_chroma_2x2_dc), QShape::ChromaDc, 4}, {QSLOT(denoise_dct), QShape::Denoise, 64},
    {QSLOT(decimate_score15), QShape::Decimate, 15},     {QSLOT(decimate_score16), QShape::Decimate, 16},
    {QSLOT(decimate_score64), QShape::Decimate, 64},
};

const QuantSlot* quantSlotNamed(const std::string& name);

// The slot a member is named after: the size-named scans fill the entry of
// their size, the DC and flat-matrix dequantisers their slot.
const QuantSlot* homeSlot(const std::string& name)
{
    static const std::pair<const char*, const char*> renamed[] = {
        {"coeff_last15", "coeff_last[1]"},           {"coeff_last16", "coeff_last[2]"},
        {"coeff_last64", "coeff_last[5]"},           {"coeff_level_run15", "coeff_level_run[1]"},
        {"coeff_level_run16", "coeff_level_run[2]"}, {"dequant_4x4dc", "dequant_4x4_dc"},
        {"dequant_4x4_flat16", "dequant_4x4"},       {"dequant_8x8_flat16", "dequant_8x8"}};
    for (const auto& r : renamed)
        if (name == r.first)
            return quantSlotNamed(r.second);
    return quantSlotNamed(name);
}
#undef QSLOT

const QuantSlot* quantSlotNamed(const std::string& name)
{
    for (const QuantSlot& s : kQuantSlots)
        if (name == s.name)
            return &s;
    return nullptr;
}

const void* quantEntry(const yatz_quant_functions& t, const QuantSlot& s)
{
    const void* fn;
    memcpy(&fn, (const char*)&t + s.offset, sizeof(fn));
    return fn;
}

// The table of a mask for the flat matrix preset (the default) or another.
yatz_quant_functions quantTable(uint32_t cpu, int cqm = YATZ_CQM_FLAT)
{
    std::unique_ptr<yatz_encoder> h(new yatz_encoder());
    h->param.i_cqm = cqm;
    yatz_quant_functions t = {};
    yatz_quant_init(h.get(), cpu, &t);
    return t;
}

const yatz_quant_functions& portableQuant()
{
    static const yatz_quant_functions t = quantTable(0);
    return t;
}

struct QuantMember
{
    std::string name;
    const void* fn;
    const QuantSlot* slot;
    uint32_t needs;
    bool mmx;
    // Its SIMDe build (see runsAs), null for members of other sets.
    const void* simde = nullptr;
};

const std::vector<QuantMember>& quantMembers()
{
    static const std::vector<QuantMember> members = [] {
        std::vector<QuantMember> v;
        auto add = [&](const char* name, const char* sfx, const void* fn) {
            const std::string s = sfx;
            // The yatz quant_2x2_dc_ssse3 works on the MMX registers.
            const bool mmx = s == "mmx" || s == "mmx2" || (YATZ_BIT_DEPTH == 8 && s == "ssse3" && !strcmp(name, "quant_2x2_dc"));
            const std::string member = std::string("yatz_") + name + "_" + sfx;
            v.push_back({member, fn, homeSlot(name), setsOf(s), mmx, simdeBuild(member)});
        };
#define QUANT_MEMBER(type, name, sfx) add(#name, #sfx, (const void*)yatz_##name##_##sfx);
        YATZ_X86_QUANT_ALL(QUANT_MEMBER)
        YATZ_X86_DEQUANT_BUT_XOP(QUANT_MEMBER)
        YATZ_X86_COEFF_ALL(QUANT_MEMBER)
        YATZ_X86_NOISE_ALL(QUANT_MEMBER)
        YATZ_X86_DEQUANT_XOP(QUANT_MEMBER)
#undef QUANT_MEMBER
        return v;
    }();
    return members;
}

const QuantMember* quantMemberAt(const void* fn)
{
    for (const QuantMember& m : quantMembers())
        if (m.fn == fn)
            return &m;
    return nullptr;
}

// Coefficients callers give: yatz keeps |c| + bias <= 65535 (|c| <= 32767,
// bias <= 32768); yatz10 computes in 32 bits with wrap-around like its
// portable kernel, so any value.
#if YATZ_BIT_DEPTH == 8
const int kCoefMax = 32767;
#else
const int kCoefMax = 0x7fffffff;
#endif

// A multiplier as the matrix set-up makes them (1 ... 65535) and a bias with
// bias x mf <= 32768.
void pickFactors(testsupport::Random& rnd, Input in, int& mf, int& bias)
{
    mf = rnd.range(1, (1 << rnd.range(1, 16)) - 1);
    bias = rnd.range(0, 32768 / mf);
    if (in == Input::Max || in == Input::MaxSwapped)
        mf = 65535, bias = 0;
    if (in == Input::Edge)
        mf = 32768, bias = rnd.range(0, 1);
    if (in == Input::Alternating)
        bias = 32768 / mf; // the largest bias: zero coefficients stay zero
}

int pickCoefficient(testsupport::Random& rnd, Input in, int i)
{
    switch (in) {
    case Input::Zero: return 0;
    case Input::Max: return kCoefMax;
    case Input::MaxSwapped: return -kCoefMax;
    case Input::Alternating: return i & 1 ? 0 : (i & 2 ? 1 : -1) * rnd.range(1, kCoefMax);
    case Input::Extreme: return rnd.chance(50) ? kCoefMax : -kCoefMax;
    case Input::Edge: return (i % 3) - 1; // -1, 0, 1 around the rounding edge of mf 32768
    case Input::Random: break;
    }
    // Mostly small levels as the encoder's, sometimes any value.
    return rnd.chance(80) ? rnd.range(-2048, 2048) : rnd.range(-kCoefMax, kCoefMax);
}

std::string describeQuant(const QuantMember& m, const std::string& mask, Input in, yatztest::Place place,
                          int misalign, int block)
{
    char text[256];
    snprintf(text, sizeof(text), "%s member %s mask %s input %s place %s empty-block %d esp%%16=%d", m.slot->name,
             m.name.c_str(), mask.c_str(), inputName(in), yatztest::placeName(place), block, misalign);
    return text;
}

void checkQuantCase(const QuantMember& m, const std::string& mask, Input in, yatztest::Place place, int misalign,
                    int emptyBlock, testsupport::Random& rnd, std::vector<std::string>& failures)
{
    const QuantSlot& s = *m.slot;
    const int cs = (int)sizeof(dctcoef);
    const int n = s.coefs, tables = s.shape == QShape::Blocks4 ? 16 : n;
    yatztest::GuardedBlock want(n, 1, n, cs, place), got(n, 1, n, cs, place);
    yatztest::GuardedBlock mfBlock(tables, 1, tables, cs, place), biasBlock(tables, 1, tables, cs, place);
    for (const yatztest::GuardedBlock* g : {&want, &mfBlock, &biasBlock})
        for (size_t i = 0; i < g->bytes(); i++)
            g->data()[i] = (uint8_t)rnd.range(0, 255);
    dctcoef* c = (dctcoef*)want.origin();
    udctcoef* mf = (udctcoef*)mfBlock.origin();
    udctcoef* bias = (udctcoef*)biasBlock.origin();
    int oneMf = 0, oneBias = 0;
    pickFactors(rnd, in, oneMf, oneBias);
    for (int i = 0; i < tables; i++) {
        int f, b;
        pickFactors(rnd, in, f, b);
        mf[i] = (udctcoef)f;
        bias[i] = (udctcoef)b;
    }
    for (int i = 0; i < n; i++)
        c[i] = (dctcoef)(i / 16 == emptyBlock ? 0 : pickCoefficient(rnd, in, i));
    memcpy(got.data(), want.data(), want.bytes());
    std::vector<uint8_t> mfBefore(mfBlock.data(), mfBlock.data() + mfBlock.bytes());
    std::vector<uint8_t> biasBefore(biasBlock.data(), biasBlock.data() + biasBlock.bytes());

    const void* ref = quantEntry(portableQuant(), s);
    int expect;
    uintptr_t args[3] = {(uintptr_t)got.origin(), 0, 0};
    if (s.shape == QShape::OneFactor) {
        expect = ((int (YATZ_REGARGS*)(dctcoef*, int, int))ref)(c, oneMf, oneBias);
        args[1] = (uintptr_t)oneMf, args[2] = (uintptr_t)oneBias;
    } else {
        expect = ((int (YATZ_REGARGS*)(dctcoef*, udctcoef*, udctcoef*))ref)(c, mf, bias);
        args[1] = (uintptr_t)mf, args[2] = (uintptr_t)bias;
    }
    const yatztest::CheckedResult r =
        yatztest::checkedCallCatchingFaults(runnable(m), args, 3, misalign, m.mmx, kArgPassing);
    const std::string where = describeQuant(m, mask, in, place, misalign, emptyBlock);
    std::string diff;
    if (!r.broken.empty())
        failures.push_back(where + ": " + r.broken);
    else if ((int)r.eax != expect)
        failures.push_back(where + ": result got " + std::to_string((int)r.eax) + " want " + std::to_string(expect));
    else if (firstDifference("level byte", got.data(), want.data(), want.bytes(), want.origin() - want.data(), diff) ||
             firstDifference("multiplier byte", mfBlock.data(), mfBefore.data(), mfBefore.size(), 0, diff) ||
             firstDifference("bias byte", biasBlock.data(), biasBefore.data(), biasBefore.size(), 0, diff))
        failures.push_back(where + ": " + diff);
}

void checkDequantMember(const QuantMember& m, const std::string& maskLabel, bool unalignedStack,
                        std::vector<std::string>& failures);
void checkScanMember(const QuantMember& m, const std::string& maskLabel, bool unalignedStack,
                     std::vector<std::string>& failures);
void checkNoiseMember(const QuantMember& m, const std::string& maskLabel, bool unalignedStack,
                      std::vector<std::string>& failures);

std::vector<std::string> checkQuantMember(const QuantMember& m, const std::string& maskLabel, bool unalignedStack)
{
    std::vector<std::string> failures;
    if (m.slot->shape >= QShape::ChromaDc) {
        checkNoiseMember(m, maskLabel, unalignedStack, failures);
        return failures;
    }
    if (m.slot->shape >= QShape::Last) {
        checkScanMember(m, maskLabel, unalignedStack, failures);
        return failures;
    }
    if (m.slot->shape >= QShape::Dequant) {
        checkDequantMember(m, maskLabel, unalignedStack, failures);
        return failures;
    }
    testsupport::Random rnd(0x131);
    const std::vector<int> misaligns = unalignedStack ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0};
    int k = 0;
    const Input all[] = {Input::Zero,    Input::Max,     Input::MaxSwapped, Input::Alternating,
                         Input::Extreme, Input::Edge, Input::Random};
    const int blocks = m.slot->coefs / 16;
    for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
        for (Input in : all)
            for (int round = 0; round < (in == Input::Random ? 24 : 2); round++) {
                // Every block of a 4x4x4 group empty in turn, and none.
                const int empty = blocks == 4 ? round % 5 : -1;
                checkQuantCase(m, maskLabel, in, place, misaligns[k++ % misaligns.size()], empty < 4 ? empty : -1,
                               rnd, failures);
                if (failures.size() > 20)
                    return failures;
            }
    return failures;
}

// --- Dequantisation. ---

// A flat matrix's dequantisation table: 16 x the standard's scale of the
// position's class, per QP remainder. 4x4 classes: both coordinates even,
// both odd, else; 8x8: both multiples of 4, both odd, both 2 mod 4, one a
// multiple of 4 and the other odd, one a multiple of 4 and the other
// 2 mod 4, else.
int flatDequantEntry(int rowLen, int r, int i)
{
    static const int v4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    static const int v8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                                 {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
    if (rowLen == 16) {
        const int x = i % 4, y = i / 4;
        return 16 * v4[r][x % 2 == 0 && y % 2 == 0 ? 0 : x % 2 && y % 2 ? 1 : 2];
    }
    const int x = i % 8, y = i / 8;
    int k = 5;
    if (x % 4 == 0 && y % 4 == 0)
        k = 0;
    else if (x % 2 && y % 2)
        k = 1;
    else if (x % 4 == 2 && y % 4 == 2)
        k = 2;
    else if ((x % 4 == 0 && y % 2) || (y % 4 == 0 && x % 2))
        k = 3;
    else if (x % 4 == 0 || y % 4 == 0)
        k = 4;
    return 16 * v8[r][k];
}

// Tables the matrix set-up makes: entries below 32768.
enum class DqTable { Flat, Random, Sixteen, Largest };
const char* dqTableName(DqTable t)
{
    return t == DqTable::Flat ? "flat" : t == DqTable::Random ? "random" : t == DqTable::Sixteen ? "all-16" : "32767";
}

void fillDequantTable(int* t, int rowLen, DqTable kind, testsupport::Random& rnd)
{
    for (int r = 0; r < 6; r++)
        for (int i = 0; i < rowLen; i++)
            t[r * rowLen + i] = kind == DqTable::Flat      ? flatDequantEntry(rowLen, r, i)
                                : kind == DqTable::Sixteen ? 16
                                : kind == DqTable::Largest ? 32767
                                                           : rnd.range(1, (1 << rnd.range(1, 15)) - 1);
}

dctcoef pickDequantInput(testsupport::Random& rnd, Input in, int i)
{
    switch (in) {
    case Input::Zero: return 0;
    case Input::Edge: return (dctcoef)(i % 2 ? -1 : 1); // the rounding of -1 x 16 at QP 0: -1
    case Input::Extreme: return (dctcoef)(rnd.chance(50) ? kCoefMax : -kCoefMax);
    default: break;
    }
    return (dctcoef)(rnd.chance(70) ? rnd.range(-255, 255) : rnd.range(-kCoefMax, kCoefMax));
}

void checkDequantMember(const QuantMember& m, const std::string& maskLabel, bool unalignedStack,
                        std::vector<std::string>& failures)
{
    const QuantSlot& s = *m.slot;
    testsupport::Random rnd(0x132);
    const int cs = (int)sizeof(dctcoef);
    const int rowLen = s.shape == QShape::Dequant ? s.coefs : 16;
    const bool twoByFour = s.shape == QShape::Dc2x4 || s.shape == QShape::Dc2x4Only;
    // The flat members read the built-in scales: only a flat table is theirs.
    const std::vector<DqTable> tables = m.name.find("flat16") != std::string::npos
                                            ? std::vector<DqTable>{DqTable::Flat}
                                            : std::vector<DqTable>{DqTable::Flat, DqTable::Random, DqTable::Sixteen,
                                                                   DqTable::Largest};
    const std::vector<int> misaligns = unalignedStack ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0};
    const void* ref = quantEntry(portableQuant(), s);
    int k = 0;
    for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front}) {
        yatztest::GuardedBlock want(s.coefs, 1, s.coefs, cs, place), got(s.coefs, 1, s.coefs, cs, place);
        yatztest::GuardedBlock wantBlocks(128, 1, 128, cs, place), gotBlocks(128, 1, 128, cs, place);
        yatztest::GuardedBlock table(rowLen * 6, 1, rowLen * 6, 4, place);
        for (DqTable kind : tables) {
            fillDequantTable((int*)table.origin(), rowLen, kind, rnd);
            const std::vector<uint8_t> tableBefore(table.data(), table.data() + table.bytes());
            for (int qp = 0; qp <= YATZ_QP_MAX; qp++)
                for (Input in : {Input::Random, Input::Extreme, Input::Zero, Input::Edge}) {
                    for (size_t i = 0; i < want.bytes(); i++)
                        want.data()[i] = (uint8_t)rnd.range(0, 255);
                    for (size_t i = 0; i < wantBlocks.bytes(); i++)
                        wantBlocks.data()[i] = (uint8_t)rnd.range(0, 255);
                    dctcoef* c = (dctcoef*)want.origin();
                    for (int i = 0; i < s.coefs; i++) {
                        c[i] = pickDequantInput(rnd, in, i);
                        // yatz10 DC sums of eight stay within 32 bits (the
                        // portable transform sums in int).
                        if (twoByFour && YATZ_BIT_DEPTH != 8)
                            c[i] = (dctcoef)(c[i] / 16);
                    }
                    memcpy(got.data(), want.data(), want.bytes());
                    memcpy(gotBlocks.data(), wantBlocks.data(), wantBlocks.bytes());
                    int(*t)[16] = (int(*)[16])table.origin();
                    uintptr_t args[4] = {(uintptr_t)got.origin(), (uintptr_t)t, (uintptr_t)qp, 0};
                    int count = 3;
                    if (s.shape == QShape::Dc2x4) {
                        ((yatz_idct_dequant_2x4_dc_fn*)ref)(c, (dctcoef(*)[16])wantBlocks.origin(), t, qp);
                        args[1] = (uintptr_t)gotBlocks.origin(), args[2] = (uintptr_t)t, args[3] = (uintptr_t)qp;
                        count = 4;
                    } else if (s.shape == QShape::Dequant && rowLen == 64) {
                        ((yatz_dequant_8x8_fn*)ref)(c, (int(*)[64])t, qp);
                    } else if (twoByFour) {
                        ((yatz_idct_dequant_2x4_dconly_fn*)ref)(c, t, qp);
                    } else {
                        ((yatz_dequant_4x4_fn*)ref)(c, t, qp);
                    }
                    const yatztest::CheckedResult r = yatztest::checkedCallCatchingFaults(
                        runnable(m), args, count, misaligns[k++ % misaligns.size()], m.mmx, kArgPassing);
                    char where[256];
                    snprintf(where, sizeof(where), "%s member %s mask %s table %s qp %d input %s place %s", s.name,
                             m.name.c_str(), maskLabel.c_str(), dqTableName(kind), qp, inputName(in),
                             yatztest::placeName(place));
                    std::string diff;
                    if (!r.broken.empty())
                        failures.push_back(std::string(where) + ": " + r.broken);
                    else if (firstDifference("coefficient byte", got.data(), want.data(), want.bytes(),
                                             want.origin() - want.data(), diff) ||
                             firstDifference("block byte", gotBlocks.data(), wantBlocks.data(), wantBlocks.bytes(),
                                             wantBlocks.origin() - wantBlocks.data(), diff) ||
                             firstDifference("table byte", table.data(), tableBefore.data(), tableBefore.size(), 0,
                                             diff))
                        failures.push_back(std::string(where) + ": " + diff);
                    if (failures.size() > 20)
                        return;
                }
        }
    }
}

// --- Last-position and level/run scans. ---

// Blocks with a non-zero level (the callers' precondition), by pattern.
enum class ScanInput { Single, All, DcAndLast, Large, Pair, Sparse, Dense };
const char* scanInputName(ScanInput in)
{
    switch (in) {
    case ScanInput::Single: return "one-level";
    case ScanInput::All: return "all-levels";
    case ScanInput::DcAndLast: return "dc-set-and-last-level";
    case ScanInput::Large: return "magnitudes-128-and-more";
    case ScanInput::Pair: return "two-levels";
    case ScanInput::Sparse: return "sparse";
    case ScanInput::Dense: return "dense";
    }
    return "?";
}

dctcoef pickLevel(testsupport::Random& rnd, bool large)
{
    static const int big[] = {128, -128, 256, -300, 32767, -32768};
    int v = large ? big[rnd.range(0, 5)] : rnd.range(-3, 3);
#if YATZ_BIT_DEPTH != 8
    if (large && rnd.chance(50))
        v = rnd.chance(50) ? 65536 : -0x7fffffff; // non-zero once packed with saturation
#endif
    return (dctcoef)(v ? v : 1);
}

// The levels of a block of n (15: the array of 16 holds the DC position
// first); `at` and `at2` pick positions for the one- and two-level inputs.
void fillScanBlock(dctcoef* a, int n, ScanInput in, int at, int at2, testsupport::Random& rnd)
{
    const int offset = n == 15 ? 1 : 0, total = n + offset;
    for (int i = 0; i < total; i++)
        a[i] = 0;
    dctcoef* b = a + offset;
    switch (in) {
    case ScanInput::Single: b[at] = pickLevel(rnd, false); break;
    case ScanInput::All:
        for (int i = 0; i < n; i++)
            b[i] = pickLevel(rnd, false);
        break;
    case ScanInput::DcAndLast:
        a[0] = 5; // the DC position of a 15-level block: never counted
        b[n - 1] = pickLevel(rnd, false);
        break;
    case ScanInput::Large:
        for (int i = 0; i < n; i++)
            if (rnd.chance(40))
                b[i] = pickLevel(rnd, true);
        b[at] = pickLevel(rnd, true);
        break;
    case ScanInput::Pair: b[at] = pickLevel(rnd, false), b[at2] = pickLevel(rnd, false); break;
    case ScanInput::Sparse:
    case ScanInput::Dense:
        for (int i = 0; i < n; i++)
            if (rnd.chance(in == ScanInput::Sparse ? 10 : 70))
                b[i] = pickLevel(rnd, rnd.chance(10));
        b[at] = pickLevel(rnd, false);
        break;
    }
    if (offset && in != ScanInput::DcAndLast && rnd.chance(50))
        a[0] = pickLevel(rnd, false);
}

void checkScanMember(const QuantMember& m, const std::string& maskLabel, bool unalignedStack,
                     std::vector<std::string>& failures)
{
    const QuantSlot& s = *m.slot;
    testsupport::Random rnd(0x134);
    const int n = s.coefs, total = n == 15 ? 16 : n, offset = total - n;
    const bool levelRun = s.shape == QShape::LevelRun;
    // The table-form members store whole vectors into the record's level
    // array: entries from the count up to 15 may change.
    const bool wholeVectors = m.name.find("ssse3") != std::string::npos || m.name.find("avx2") != std::string::npos;
    const std::vector<int> misaligns = unalignedStack ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0};
    const void* ref = quantEntry(portableQuant(), s);
    int k = 0;
    for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front}) {
        yatztest::GuardedBlock block(total, 1, total, (int)sizeof(dctcoef), place);
        yatztest::GuardedBlock wantRec((int)sizeof(yatz_run_level), 1, (int)sizeof(yatz_run_level), 1, place);
        yatztest::GuardedBlock gotRec((int)sizeof(yatz_run_level), 1, (int)sizeof(yatz_run_level), 1, place);
        for (ScanInput in : {ScanInput::Single, ScanInput::All, ScanInput::DcAndLast, ScanInput::Large,
                             ScanInput::Pair, ScanInput::Sparse, ScanInput::Dense}) {
            // One level at every position, level pairs (the 64-level 31/32
            // switch, 15 and 0), the random patterns many times.
            std::vector<std::pair<int, int>> places;
            if (in == ScanInput::Single)
                for (int i = 0; i < n; i++)
                    places.push_back({i, i});
            else if (in == ScanInput::Pair) {
                places = {{0, n - 1}, {n / 2 - 1, n / 2}};
                for (int r = 0; r < 16; r++)
                    places.push_back({rnd.range(0, n - 1), rnd.range(0, n - 1)});
            } else
                for (int r = 0; r < (in == ScanInput::All || in == ScanInput::DcAndLast ? 4 : 40); r++)
                    places.push_back({rnd.range(0, n - 1), 0});
            for (const auto& at : places) {
                for (size_t i = 0; i < block.bytes(); i++)
                    block.data()[i] = (uint8_t)rnd.range(0, 255);
                for (size_t i = 0; i < wantRec.bytes(); i++)
                    wantRec.data()[i] = gotRec.data()[i] = (uint8_t)rnd.range(0, 255);
                dctcoef* a = (dctcoef*)block.origin();
                fillScanBlock(a, n, in, at.first, at.second, rnd);
                const std::vector<uint8_t> blockBefore(block.data(), block.data() + block.bytes());
                yatz_run_level* want = (yatz_run_level*)wantRec.origin();
                int expect;
                uintptr_t args[2] = {(uintptr_t)(a + offset), (uintptr_t)gotRec.origin()};
                if (levelRun)
                    expect = ((yatz_coeff_level_run_fn*)ref)(a + offset, want);
                else
                    expect = ((yatz_coeff_last_fn*)ref)(a + offset);
                const yatztest::CheckedResult r = yatztest::checkedCallCatchingFaults(
                    runnable(m), args, levelRun ? 2 : 1, misaligns[k++ % misaligns.size()], m.mmx, kArgPassing);
                char where[256];
                snprintf(where, sizeof(where), "%s member %s mask %s input %s at %d/%d place %s", s.name,
                         m.name.c_str(), maskLabel.c_str(), scanInputName(in), at.first, at.second,
                         yatztest::placeName(place));
                std::string diff;
                if (!r.broken.empty()) {
                    failures.push_back(std::string(where) + ": " + r.broken);
                } else if ((int)r.eax != expect) {
                    failures.push_back(std::string(where) + ": result got " + std::to_string((int)r.eax) +
                                       " want " + std::to_string(expect));
                } else if (firstDifference("level byte", block.data(), blockBefore.data(), blockBefore.size(),
                                           (uint8_t*)a - block.data(), diff)) {
                    failures.push_back(std::string(where) + ": " + diff);
                } else if (levelRun) {
                    yatz_run_level* got = (yatz_run_level*)gotRec.origin();
                    if (wholeVectors)
                        for (int i = expect; i < 16; i++)
                            got->level[i] = want->level[i];
                    if (firstDifference("record byte", gotRec.data(), wantRec.data(), wantRec.bytes(),
                                        gotRec.origin() - gotRec.data(), diff))
                        failures.push_back(std::string(where) + ": " + diff);
                }
                if (failures.size() > 20)
                    return;
            }
        }
    }
}


// --- Chroma DC optimisation, noise reduction and decimation. ---

// Levels as the quantisers give them: |level| <= 32767 in yatz; in yatz10
// short of the 32-bit extremes, whose negation the portable kernels'
// arithmetic does not hold.
#if YATZ_BIT_DEPTH == 8
const int kLevelMax = 32767;
#else
const int kLevelMax = 0x7ffffffe;
#endif

// What a decimation member returns: the portable score, except 9 from the
// 64-level members for every sum of 6 or more (users only compare a block's
// score with 4 and a macroblock's sum with 6: the same decisions), and 9
// from the 15-level members when element 0, which the portable kernel
// skips, has magnitude 2 or more (the AVX-512 member only when one of
// elements 1 to 15 is non-zero). Callers clear element 0.
int decimateModel(const QuantMember& m, dctcoef* levels)
{
    const int portable = ((yatz_decimate_fn*)quantEntry(portableQuant(), *m.slot))(levels);
    if (m.slot->coefs == 64)
        return portable >= 6 ? 9 : portable;
    if (m.slot->coefs == 15 && (levels[0] >= 2 || levels[0] <= -2)) {
        bool rest = false;
        for (int i = 1; i < 16; i++)
            rest |= levels[i] != 0;
        if (rest || m.name.find("avx512") == std::string::npos)
            return 9;
    }
    return portable;
}

// The largest level magnitude of a 2x2 DC block for the multiplier: the
// encoder's levels keep every reconstructed value, (x dmf >> 5) + 32 for
// a sum x of the four levels, within 16 bits, where the portable kernel
// (which compares in 16 bits) and the members (32-bit lanes) agree.
int chromaDcLevelLimit(int dmf)
{
    return std::max(0, ((1 << 18) - 256) / dmf - 1);
}

const char* const kNoiseInputs[] = {"zero", "one-level", "small", "large", "extreme", "element0"};

// Level (or coefficient) i of input `in`: `at` places the lone level,
// `round` picks the density of the small levels (mostly 1 and -1, runs long
// enough for the scores below 6).
int pickNoiseValue(testsupport::Random& rnd, int in, int i, int at, int round, int limit)
{
    const int zeros[] = {50, 70, 85, 93, 97};
    const int small = std::min(limit, 3);
    switch (in) {
    case 0: return 0;
    case 1: return i == at ? (rnd.chance(50) ? 1 : -1) * rnd.range(1, small) : 0;
    case 2:
        if (rnd.chance(zeros[round % 5]))
            return 0;
        return (rnd.chance(50) ? 1 : -1) * (rnd.chance(85) ? 1 : rnd.range(1, small));
    case 3: return rnd.range(-limit, limit);
    case 4: return rnd.chance(50) ? limit : -limit;
    default: return i == 0 ? (rnd.chance(50) ? 1 : -1) * rnd.range(0, limit) : (rnd.chance(80) ? 0 : rnd.range(-1, 1));
    }
}

void checkNoiseMember(const QuantMember& m, const std::string& maskLabel, bool unalignedStack,
                      std::vector<std::string>& failures)
{
    const QuantSlot& s = *m.slot;
    testsupport::Random rnd(0x133);
    const std::vector<int> misaligns = unalignedStack ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0};
    const void* ref = quantEntry(portableQuant(), s);
    const int cs = (int)sizeof(dctcoef);
    int k = 0;
    for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front})
        for (int size : s.shape == QShape::Denoise ? std::vector<int>{16, 64} : std::vector<int>{s.coefs})
            for (int in = 0; in < 6; in++)
                for (int round = 0; round < (s.shape == QShape::Decimate ? 3 * size : 24); round++) {
                    const int n = size == 15 ? 16 : size;
                    // The input's parameter: the multiplier of a 2x2 block (the
                    // QP-scaled table entries and every value up to 2048), the
                    // position of a lone level, the offsets of a denoise.
                    const int dmfs[] = {1, 16, 160, 288, 640, 1024, 1152, 2048};
                    const int param = s.shape == QShape::ChromaDc ? (round < 8 ? dmfs[round] : rnd.range(1, 2048))
                                                                  : round % n;
                    const int limit = s.shape == QShape::ChromaDc ? chromaDcLevelLimit(param)
                                      : s.shape == QShape::Denoise ? kCoefMax
                                                                   : kLevelMax;
                    if (in == 5 && s.coefs != 15 && s.shape != QShape::Denoise)
                        continue; // the element-0 rows are the 15-level slot's
                    yatztest::GuardedBlock got(n, 1, n, cs, place), sums(n, 1, n, 4, place),
                        offsets(n, 1, n, (int)sizeof(udctcoef), place);
                    for (const yatztest::GuardedBlock* g : {&got, &sums, &offsets})
                        for (size_t i = 0; i < g->bytes(); i++)
                            g->data()[i] = (uint8_t)rnd.range(0, 255);
                    dctcoef* c = (dctcoef*)got.origin();
                    udctcoef* o = (udctcoef*)offsets.origin();
                    for (int i = 0; i < n; i++) {
                        c[i] = (dctcoef)pickNoiseValue(rnd, in, i, round % n, round, limit);
#if YATZ_BIT_DEPTH == 8
                        if (s.shape == QShape::Denoise && in == 4 && c[i] < 0)
                            c[i] = -32768; // its magnitude, 32768, fills the 16 bits unsigned
#endif
                        // Offsets: random small, none, above every magnitude
                        // (16-bit limit in yatz), any value.
                        const int kind = (round + i) % 4;
                        o[i] = (udctcoef)(kind == 0 ? rnd.range(0, 300) : kind == 1 ? 0
                                          : kind == 2                ? 65535
                                                                     : (udctcoef)(uint32_t)rnd.range(INT32_MIN, INT32_MAX));
                    }
                    std::vector<uint8_t> want(got.data(), got.data() + got.bytes());
                    std::vector<uint8_t> wantSums(sums.data(), sums.data() + sums.bytes());
                    const std::vector<uint8_t> offsetsBefore(offsets.data(), offsets.data() + offsets.bytes());
                    dctcoef* wc = (dctcoef*)(want.data() + (got.origin() - got.data()));
                    uintptr_t args[4] = {(uintptr_t)c, 0, 0, 0};
                    int nargs = 1, expect = 0;
                    if (s.shape == QShape::ChromaDc) {
                        expect = ((yatz_optimize_chroma_dc_fn*)ref)(wc, param);
                        args[1] = (uintptr_t)param, nargs = 2;
                    } else if (s.shape == QShape::Denoise) {
                        uint32_t* ws = (uint32_t*)(wantSums.data() + (sums.origin() - sums.data()));
                        ((yatz_denoise_dct_fn*)ref)(wc, ws, o, size);
                        args[1] = (uintptr_t)sums.origin(), args[2] = (uintptr_t)o, args[3] = (uintptr_t)size, nargs = 4;
                    } else {
                        expect = decimateModel(m, wc);
                    }
                    const int misalign = misaligns[k++ % misaligns.size()];
                    const yatztest::CheckedResult r =
                        yatztest::checkedCallCatchingFaults(runnable(m), args, nargs, misalign, m.mmx, kArgPassing);
                    char where[256];
                    snprintf(where, sizeof(where), "%s member %s mask %s size %d input %s parameter %d place %s esp%%16=%d",
                             s.name, m.name.c_str(), maskLabel.c_str(), size, kNoiseInputs[in], param,
                             yatztest::placeName(place), misalign);
                    std::string diff;
                    if (!r.broken.empty())
                        failures.push_back(std::string(where) + ": " + r.broken);
                    else if (s.shape != QShape::Denoise && (int)r.eax != expect)
                        failures.push_back(std::string(where) + ": result got " + std::to_string((int)r.eax) +
                                           " want " + std::to_string(expect));
                    else if (firstDifference("level byte", got.data(), want.data(), want.size(),
                                             got.origin() - got.data(), diff) ||
                             firstDifference("sum byte", sums.data(), wantSums.data(), wantSums.size(),
                                             sums.origin() - sums.data(), diff) ||
                             firstDifference("offset byte", offsets.data(), offsetsBefore.data(), offsetsBefore.size(),
                                             offsets.origin() - offsets.data(), diff))
                        failures.push_back(std::string(where) + ": " + diff);
                    if (failures.size() > 20)
                        return;
                }
}

} // namespace

void benchResidual()
{
    const int kTimes = 2000, kRuns = 15;
    alignas(64) pixel fenc[16 * YATZ_FENC_STRIDE], fdec[16 * YATZ_FDEC_STRIDE];
    alignas(64) dctcoef coefs[256 + 128];
    testsupport::Random rnd(11);
    for (pixel& p : fenc)
        p = (pixel)rnd.range(0, kMax);
    for (const DctMember& m : dctMembers()) {
        if (!processorRunsSets(m.needs))
            continue;
        const DctSlot& s = *m.slot;
        auto time = [&](const void* f) {
            std::vector<double> v;
            for (int r = 0; r < kRuns; r++) {
                for (pixel& p : fdec)
                    p = (pixel)rnd.range(0, kMax);
                for (dctcoef& c : coefs)
                    c = (dctcoef)rnd.range(-64, 64);
                const std::vector<dctcoef> start(coefs, coefs + 256);
                auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < kTimes; i++) {
                    switch (s.shape) {
                    case Shape::Sub: ((void (YATZ_REGARGS*)(dctcoef*, pixel*, pixel*))f)(coefs, fenc, fdec); break;
                    case Shape::Add:
                        // Kernels that may overwrite their coefficients (the
                        // portable 8x8 inverse does) start from the same ones.
                        if (s.consumes)
                            memcpy(coefs, start.data(), s.coefs * sizeof(dctcoef));
                        ((void (YATZ_REGARGS*)(pixel*, dctcoef*))f)(fdec, coefs);
                        break;
                    // The in-place transforms start from the same values each
                    // time (a 16-coefficient copy; without it they grow).
                    case Shape::InPlace:
                        memcpy(coefs, start.data(), 16 * sizeof(dctcoef));
                        ((void (YATZ_REGARGS*)(dctcoef*))f)(coefs);
                        break;
                    case Shape::Dc2x4: ((void (YATZ_REGARGS*)(dctcoef*, dctcoef*))f)(coefs + 256, coefs); break;
                    }
                }
                auto t1 = std::chrono::steady_clock::now();
                yatz_cpu_emms();
                v.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimes);
            }
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double ns = time(m.fn), portable = time(entry(portableDct(), s));
        printf("%-16s %-28s %10.1f %12.1f %7.2fx\n", s.name, m.name.c_str(), ns, portable, portable / ns);
    }
    alignas(64) udctcoef mf[64], bias[64];
    alignas(64) dctcoef source[64];
    alignas(64) int dqRows[6][64];
    fillDequantTable(&dqRows[0][0], 64, DqTable::Flat, rnd);
    int(*dqTable)[16] = (int(*)[16])dqRows;
    yatz_run_level runLevel;
    // A block as the scans meet them: a few small levels (from 16 on, so
    // that a 15-level block has its DC position before it).
    alignas(64) dctcoef sparse[16 + 64] = {};
    for (int i : {16, 17, 19, 22, 26, 33, 40})
        sparse[i] = (dctcoef)(i % 3 - 1 ? 1 : -2); // 4x4 members read rows of 16, 8x8 members rows of 64
    // Decimation: a few lone levels of 1 (sums below 6 for the 64-level
    // slot); denoising: offsets and sums as the noise reduction keeps them.
    alignas(64) dctcoef ones[64] = {};
    for (int i : {3, 20, 52})
        ones[i] = (dctcoef)(i & 1 ? 1 : -1);
    alignas(64) udctcoef noiseOffsets[64];
    alignas(64) uint32_t noiseSums[64] = {};
    for (udctcoef& o : noiseOffsets)
        o = (udctcoef)rnd.range(0, 200);
    for (int i = 0; i < 64; i++) {
        mf[i] = (udctcoef)rnd.range(1000, 20000), bias[i] = (udctcoef)(32768 / mf[i] / 2);
        source[i] = (dctcoef)rnd.range(-2000, 2000);
    }
    for (const QuantMember& m : quantMembers()) {
        if (!processorRunsSets(m.needs))
            continue;
        const QuantSlot& s = *m.slot;
        auto time = [&](const void* f) {
            std::vector<double> v;
            volatile int sink = 0;
            for (int r = 0; r < kRuns; r++) {
                auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < kTimes; i++) {
                    memcpy(coefs, source, s.coefs * sizeof(dctcoef));
                    if (s.shape == QShape::OneFactor)
                        sink = sink + ((int (YATZ_REGARGS*)(dctcoef*, int, int))f)(coefs, 9000, 3);
                    else if (s.shape == QShape::ChromaDc) {
                        for (int j = 0; j < 4; j++)
                            coefs[j] = (dctcoef)(source[j] / 64);
                        sink = sink + ((yatz_optimize_chroma_dc_fn*)f)(coefs, 1024);
                    } else if (s.shape == QShape::Denoise)
                        ((yatz_denoise_dct_fn*)f)(coefs, noiseSums, noiseOffsets, 64);
                    else if (s.shape == QShape::Decimate)
                        sink = sink + ((yatz_decimate_fn*)f)(ones);
                    else if (s.shape == QShape::Last)
                        sink = sink + ((yatz_coeff_last_fn*)f)(sparse + 16);
                    else if (s.shape == QShape::LevelRun)
                        sink = sink + ((yatz_coeff_level_run_fn*)f)(sparse + 16, &runLevel);
                    else if (s.shape == QShape::Dc2x4)
                        ((yatz_idct_dequant_2x4_dc_fn*)f)(coefs, (dctcoef(*)[16])(coefs + 64), dqTable, 26);
                    else if (s.shape >= QShape::Dequant)
                        ((yatz_dequant_4x4_fn*)f)(coefs, dqTable, 26); // the 8x8 row: 64 entries
                    else
                        sink = sink + ((int (YATZ_REGARGS*)(dctcoef*, udctcoef*, udctcoef*))f)(coefs, mf, bias);
                }
                auto t1 = std::chrono::steady_clock::now();
                yatz_cpu_emms();
                v.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimes);
            }
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double ns = time(m.fn), portable = time(quantEntry(portableQuant(), s));
        printf("%-16s %-28s %10.1f %12.1f %7.2fx (each with a refill copy)\n", s.name, m.name.c_str(), ns, portable,
               portable / ns);
    }
}

void addResidualCoverage(Coverage& c)
{
    for (const DctMember& m : dctMembers())
        c.add(m.name, m.needs, m.simde);
    for (const QuantMember& m : quantMembers())
        c.add(m.name, m.needs, m.simde);
}

} // namespace yatzcheck

using namespace yatzcheck;

namespace {

// Every mask of the list: each transform member its table holds agrees with
// its reference, once per member and stack rule; every member this
// processor runs is reached by some mask.
TEST(SimdCheckerDct, EveryMemberOfEveryMaskAgreesWithItsReference)
{
    std::set<std::pair<const void*, bool>> done;
    std::set<std::string> reached;
    for (const Mask& mask : walkedMasks()) {
        yatz_dct_functions t;
        yatz_dct_init(mask.bits, &t);
        const bool unaligned = mask.bits & YATZ_CPU_STACK_MOD4;
        for (const DctSlot& s : kSlots) {
            const DctMember* m = dctMemberAt(entry(t, s));
            if (!m || !processorRuns(*m))
                continue;
            EXPECT_EQ(m->slot, &s) << s.name << " mask " << mask.label << " holds " << m->name;
            reached.insert(m->name);
            if (done.insert({m->fn, unaligned}).second) {
                std::vector<std::string> f = checkDctMember(*m, mask.label, unaligned);
                EXPECT_TRUE(f.empty()) << joined(f);
            }
        }
    }
    for (const DctMember& m : dctMembers())
        if (processorRuns(m) && wholeWalk()) {
            EXPECT_TRUE(reached.count(m.name)) << m.name << " is installed by no mask of the list";
        }
    // A run of the SIMDe builds alone may reach none (no 10-bit transform has one).
    EXPECT_TRUE(simdeBuildsOnly() || !reached.empty());
}

// The 8x8 transforms on two worked blocks: a constant residual of 3 gives
// the DC 64 x 3 = 192 and nothing else; a lone DC of 640 over a flat
// prediction of 100 adds (640 + 32) >> 6 = 10 to every sample.
TEST(SimdCheckerDct, The8x8TransformsReproduceTheWorkedBlocks)
{
    int checked = 0;
    for (const DctMember& m : dctMembers()) {
        if (!processorRunsSets(m.needs) || !strstr(m.slot->name, "dct8"))
            continue;
        const int n = m.slot->w;
        alignas(64) pixel fenc[16 * YATZ_FENC_STRIDE], fdec[16 * YATZ_FDEC_STRIDE];
        alignas(64) dctcoef coefs[256];
        if (m.slot->shape == Shape::Sub) {
            for (int i = 0; i < 16 * YATZ_FENC_STRIDE; i++)
                fenc[i] = (pixel)103;
            for (int i = 0; i < 16 * YATZ_FDEC_STRIDE; i++)
                fdec[i] = (pixel)100;
            memset(coefs, 0x5a, sizeof(coefs));
            ((void (YATZ_REGARGS*)(dctcoef*, pixel*, pixel*))m.fn)(coefs, fenc, fdec);
            for (int i = 0; i < n * n; i++)
                EXPECT_EQ(coefs[i], i % 64 == 0 ? 192 : 0) << m.name << " coefficient " << i;
        } else {
            for (int i = 0; i < 16 * YATZ_FDEC_STRIDE; i++)
                fdec[i] = (pixel)100;
            for (int i = 0; i < n * n; i++)
                coefs[i] = (dctcoef)(i % 64 == 0 ? 640 : 0);
            ((void (YATZ_REGARGS*)(pixel*, dctcoef*))m.fn)(fdec, coefs);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < YATZ_FDEC_STRIDE; x++)
                    EXPECT_EQ(fdec[y * YATZ_FDEC_STRIDE + x], y < n && x < n ? 110 : 100)
                        << m.name << " sample " << x << "," << y;
        }
        if (m.mmx)
            yatz_cpu_emms();
        checked++;
    }
    EXPECT_GT(checked, 0);
}

// The same for the quantisation members.
TEST(SimdCheckerQuant, EveryMemberOfEveryMaskAgreesWithThePortableKernel)
{
    std::set<std::pair<const void*, bool>> done;
    std::set<std::string> reached;
    for (const Mask& mask : walkedMasks())
        for (int cqm : {YATZ_CQM_FLAT, YATZ_CQM_JVT}) {
        const yatz_quant_functions t = quantTable(mask.bits, cqm);
        const bool unaligned = mask.bits & YATZ_CPU_STACK_MOD4;
        for (const QuantSlot& s : kQuantSlots) {
            const QuantMember* m = quantMemberAt(quantEntry(t, s));
            if (!m || !processorRuns(*m))
                continue;
            EXPECT_TRUE(m->slot->shape == s.shape && m->slot->coefs == s.coefs)
                << s.name << " mask " << mask.label << " holds " << m->name;
            reached.insert(m->name);
            if (done.insert({m->fn, unaligned}).second) {
                std::vector<std::string> f = checkQuantMember(*m, mask.label, unaligned);
                EXPECT_TRUE(f.empty()) << joined(f);
            }
        }
        }
    for (const QuantMember& m : quantMembers())
        if (processorRuns(m) && wholeWalk()) {
            EXPECT_TRUE(reached.count(m.name)) << m.name << " is installed by no mask of the list";
        }
    EXPECT_FALSE(reached.empty());
}

#if YATZ_BIT_DEPTH == 8
// The model differs from the portable kernel exactly where the member's
// 16-bit rounding wraps, and the other DC-only members follow the portable
// kernel there.
TEST(SimdCheckerDct, TheWrappedDcModelDiffersOnlyFromDc32736On)
{
    for (int dc : {32735, 32736, 32767}) {
        alignas(16) pixel a[8 * YATZ_FDEC_STRIDE], b[8 * YATZ_FDEC_STRIDE];
        for (int i = 0; i < 8 * YATZ_FDEC_STRIDE; i++)
            a[i] = b[i] = (pixel)(i * 7);
        dctcoef d1[4] = {(dctcoef)dc, 0, 0, 0}, d2[4] = {(dctcoef)dc, 0, 0, 0};
        yatz_add8x8_idct_dc(a, d1);
        add8x8DcWrapped(b, d2);
        EXPECT_EQ(a[0], 255) << dc;
        EXPECT_EQ(b[0], dc >= 32736 ? 0 : 255) << dc;
        EXPECT_EQ(a[4], b[4]) << dc; // the neighbouring block: dc 0 in both
    }
}
#endif

// --- Self-test: planted transform faults each fail. ---

YATZ_REGARGS void plantedAddOffByOne(pixel* p, dctcoef d[16])
{
    yatz_add4x4_idct(p, d);
    if (d[0] == kIdctRange) // only the extreme coefficients reach it
        p[3 * YATZ_FDEC_STRIDE + 3] ^= 1;
}

YATZ_REGARGS void plantedSubOverRead(dctcoef d[4][16], pixel* a, pixel* b)
{
    volatile pixel past = b[7 * YATZ_FDEC_STRIDE + 8]; // one sample after the block's last row
    (void)past;
    yatz_sub8x8_dct(d, a, b);
}

YATZ_REGARGS void plantedRowWrite(pixel* p, dctcoef d[16])
{
    yatz_add4x4_idct(p, d);
    p[-1] ^= 0x10; // the left neighbour of the block's first row
}

TEST(SimdCheckerDctSelfTest, AnOffByOneAtExtremeCoefficientsFails)
{
    const DctMember m = {"planted_add4x4_off_by_one", (const void*)plantedAddOffByOne, slotNamed("add4x4_idct"),
                         setsOf("sse2"), false};
    const std::string text = joined(checkDctMember(m, "SSE2", false));
    EXPECT_NE(text.find("add4x4_idct member planted_add4x4_off_by_one mask SSE2 input max-vs-0"), std::string::npos)
        << text;
    EXPECT_NE(text.find("reconstruction byte"), std::string::npos) << text;
    EXPECT_EQ(text.find("input random"), std::string::npos) << text;
}

TEST(SimdCheckerDctSelfTest, AReadPastTheBlockFailsAtTheGuard)
{
    const DctMember m = {"planted_sub8x8_over_read", (const void*)plantedSubOverRead, slotNamed("sub8x8_dct"),
                         setsOf("sse2"), false};
    const std::string text = joined(checkDctMember(m, "SSE2", false));
    EXPECT_NE(text.find("place end-at-guard"), std::string::npos) << text;
    EXPECT_NE(text.find("outside what it may touch"), std::string::npos) << text;
    EXPECT_EQ(text.find("place inside"), std::string::npos) << text;
}

TEST(SimdCheckerDctSelfTest, AWriteOutsideTheBlockFails)
{
    const DctMember m = {"planted_add4x4_row_write", (const void*)plantedRowWrite, slotNamed("add4x4_idct"),
                         setsOf("sse2"), false};
    const std::string text = joined(checkDctMember(m, "SSE2", false));
    EXPECT_NE(text.find("reconstruction byte -" + std::to_string(kElem)), std::string::npos) << text;
}

YATZ_REGARGS int plantedQuantMissesTheLastBlock(dctcoef (*d)[16], udctcoef* mf, udctcoef* bias)
{
    return yatz_quant_4x4x4(d, mf, bias) & 7;
}

// A dequantiser that truncates instead of rounding below QP 24, a 15-level
// scan that counts the DC position before the block, and a level/run scan
// writing one entry past its count.
YATZ_REGARGS void plantedDequantWithoutRounding(dctcoef* d, int (*t)[16], int qp)
{
    for (int i = 0; i < 16; i++)
        d[i] = (dctcoef)(qp >= 24 ? (int64_t)d[i] * t[qp % 6][i] * (1 << (qp / 6 - 4))
                                  : ((int64_t)d[i] * t[qp % 6][i]) >> (4 - qp / 6));
}

YATZ_REGARGS int plantedRunCountingDc(dctcoef* d, yatz_run_level* r)
{
    const int n = yatz_coeff_level_run16(d - 1, r);
    r->last -= 1;
    r->mask >>= 1;
    return n;
}

YATZ_REGARGS int plantedRunWritingPastCount(dctcoef* d, yatz_run_level* r)
{
    const int n = yatz_coeff_level_run16(d, r);
    r->level[n] = 7;
    return n;
}

// Planted faults of the chroma DC, denoise and decimation slots: a 64-level
// score exact above 6, a 15-level score that skips element 0, a denoise
// that stops after the first 16 coefficients, a chroma DC optimisation that
// never lowers level 0.
YATZ_REGARGS int plantedScore15SkippingElement0(dctcoef* d)
{
    return yatz_decimate_score15(d);
}

YATZ_REGARGS void plantedDenoiseFirst16(dctcoef* d, uint32_t* s, udctcoef* o, int n)
{
    yatz_denoise_dct(d, s, o, std::min(n, 16));
}

YATZ_REGARGS int plantedChromaDcKeepingLevel0(dctcoef* d, int dmf)
{
    const dctcoef first = d[0];
    const int nz = yatz_optimize_chroma_2x2_dc(d, dmf);
    d[0] = first;
    return nz;
}

TEST(SimdCheckerDctSelfTest, ScanDequantNoiseAndDecimationFaultsFail)
{
    const struct
    {
        const char* name;
        const void* fn;
        const char* slot;
        const char* wantText;
    } cases[] = {
        {"planted_dequant_4x4", (const void*)plantedDequantWithoutRounding, "dequant_4x4", "coefficient byte"},
        {"planted_coeff_level_run15", (const void*)plantedRunCountingDc, "coeff_level_run[1]", "dc-set-and-last-level"},
        {"planted_coeff_level_run16", (const void*)plantedRunWritingPastCount, "coeff_level_run[2]", "record byte"},
        {"planted_decimate_score64", (const void*)yatz_decimate_score64, "decimate_score64", "want 9"},
        {"planted_decimate_score15", (const void*)plantedScore15SkippingElement0, "decimate_score15", "input element0"},
        {"planted_denoise_dct", (const void*)plantedDenoiseFirst16, "denoise_dct", "size 64"},
        {"planted_optimize_chroma_2x2_dc", (const void*)plantedChromaDcKeepingLevel0, "optimize_chroma_2x2_dc",
         "level byte"},
    };
    for (const auto& c : cases) {
        const QuantMember m = {c.name, c.fn, quantSlotNamed(c.slot), setsOf("sse2"), false};
        const std::string text = joined(checkQuantMember(m, "SSE2", false));
        EXPECT_NE(text.find(std::string(c.slot) + " member " + c.name + " mask SSE2"), std::string::npos) << text;
        EXPECT_NE(text.find(c.wantText), std::string::npos) << text;
    }
}

// Where the processor lacks XOP the checker calls an XOP member's SIMDe
// build: one that drops the rounding constant of the fused multiply-add
// fails, the unit's own SIMDe build passes.
#if YATZ_BIT_DEPTH == 8
// A forward transform whose vertical-frequency-1 term of the first block's
// first column misses one doubling (d03 + d12 for 2 d03 + d12).
YATZ_REGARGS void plantedSubOneDoublingShort(dctcoef d[4][16], pixel* a, pixel* b)
{
    yatz_sub8x8_dct(d, a, b);
    int d03 = 0;
    for (int x = 0; x < 4; x++)
        d03 += (a[x] - b[x]) - (a[3 * YATZ_FENC_STRIDE + x] - b[3 * YATZ_FDEC_STRIDE + x]);
    d[0][1] = (dctcoef)(d[0][1] - d03);
}

// The same through the transforms' SIMDe builds: one short of one
// doubling fails, the unit's own SIMDe build passes.
TEST(SimdCheckerDctSelfTest, AnXopTransformIsCheckedThroughItsSimdeBuild)
{
    if (processorRunsSets(setsOf("xop")))
        GTEST_SKIP() << "this processor runs the XOP members themselves";
    DctMember m = {"yatz_sub8x8_dct_xop", (const void*)yatz_sub8x8_dct_xop, slotNamed("sub8x8_dct"), setsOf("xop"),
                   false, (const void*)plantedSubOneDoublingShort};
    const std::string text = joined(checkDctMember(m, "XOP", false));
    EXPECT_NE(text.find("sub8x8_dct member yatz_sub8x8_dct_xop mask XOP"), std::string::npos) << text;
    EXPECT_NE(text.find("coefficient"), std::string::npos) << text;
    m.simde = simdeBuild(m.name);
    ASSERT_NE(m.simde, nullptr);
    EXPECT_TRUE(checkDctMember(m, "XOP", false).empty());
}
#endif

TEST(SimdCheckerDctSelfTest, AnXopMemberIsCheckedThroughItsSimdeBuild)
{
    if (processorRunsSets(setsOf("xop")))
        GTEST_SKIP() << "this processor runs the XOP members themselves";
    QuantMember m = {"yatz_dequant_4x4_xop", (const void*)yatz_dequant_4x4_xop, quantSlotNamed("dequant_4x4"),
                     setsOf("xop"), false, (const void*)plantedDequantWithoutRounding};
    const std::string text = joined(checkQuantMember(m, "XOP", false));
    EXPECT_NE(text.find("dequant_4x4 member yatz_dequant_4x4_xop mask XOP"), std::string::npos) << text;
    EXPECT_NE(text.find("coefficient byte"), std::string::npos) << text;
    m.simde = simdeBuild(m.name);
    ASSERT_NE(m.simde, nullptr);
    EXPECT_TRUE(checkQuantMember(m, "XOP", false).empty());
}

TEST(SimdCheckerDctSelfTest, TheDenoiseStoppingAfter16PassesAtSize16)
{
    // The planted denoise is the portable one at 16 coefficients.
    const QuantMember m = {"planted_denoise_dct", (const void*)plantedDenoiseFirst16, quantSlotNamed("denoise_dct"),
                           setsOf("sse2"), false};
    EXPECT_EQ(joined(checkQuantMember(m, "SSE2", false)).find("size 16 "), std::string::npos);
}

// The worked blocks of the three kernels, for the portable kernel and every
// member this processor runs: levels (position, value) and multiplier, the
// result of the portable kernel and of the members, the levels after.
TEST(SimdCheckerQuant, NoiseAndDecimationMembersReproduceTheWorkedBlocks)
{
    struct Case
    {
        const char* slot;
        std::vector<std::pair<int, int>> levels;
        int dmf;
        int portable, member, memberAvx512; // results
        std::vector<std::pair<int, int>> after; // chroma DC: the levels left
    };
    const Case cases[] = {
        // One level of 1, DC 0 at multiplier 16: nothing to do; DC 1 at 2048,
        // and 0 without the level: it stays. Level 2 at 1024: DC 1 with 2 or
        // 1, 0 without: lowered to 1.
        {"optimize_chroma_2x2_dc", {{0, 1}}, 16, 0, 0, 0, {{0, 1}}},
        {"optimize_chroma_2x2_dc", {{0, 1}}, 2048, 1, 1, 1, {{0, 1}}},
        {"optimize_chroma_2x2_dc", {{0, 2}}, 1024, 1, 1, 1, {{0, 1}}},
        {"optimize_chroma_2x2_dc", {{3, -2}, {1, 1}}, 16, 0, 0, 0, {{3, -2}, {1, 1}}},
        {"decimate_score16", {{0, 1}}, 0, 3, 3, 3, {}},
        {"decimate_score16", {{5, 1}}, 0, 1, 1, 1, {}},
        {"decimate_score16", {{6, -1}}, 0, 0, 0, 0, {}},
        {"decimate_score16", {{0, 1}, {1, 1}}, 0, 6, 6, 6, {}},
        {"decimate_score16", {{11, -2}}, 0, 9, 9, 9, {}},
        {"decimate_score16", {}, 0, 0, 0, 0, {}},
        {"decimate_score64", {{0, 1}, {1, 1}}, 0, 6, 9, 9, {}},
        {"decimate_score64", {{0, 1}, {40, 1}}, 0, 3, 3, 3, {}},
        {"decimate_score64", {{63, -1}}, 0, 0, 0, 0, {}},
        {"decimate_score64", {{2, 1}, {20, 1}, {40, -1}}, 0, 5, 5, 5, {}},
        {"decimate_score15", {{1, 1}}, 0, 3, 3, 3, {}},
        {"decimate_score15", {{0, 1}, {1, 1}}, 0, 3, 3, 3, {}},
        {"decimate_score15", {{0, -5}, {1, 1}}, 0, 3, 9, 9, {}},
        {"decimate_score15", {{0, 5}}, 0, 0, 9, 0, {}},
    };
    int checked = 0;
    for (const Case& c : cases) {
        const QuantSlot* s = quantSlotNamed(c.slot);
        ASSERT_TRUE(s) << c.slot;
        std::vector<std::pair<std::string, const void*>> runs = {{"portable", quantEntry(portableQuant(), *s)}};
        for (const QuantMember& m : quantMembers())
            if (m.slot == s && processorRuns(m))
                runs.push_back({m.name, runnable(m)});
        for (const auto& run : runs) {
            alignas(64) dctcoef d[64] = {};
            for (const auto& l : c.levels)
                d[l.first] = (dctcoef)l.second;
            const int got = s->shape == QShape::ChromaDc ? ((yatz_optimize_chroma_dc_fn*)run.second)(d, c.dmf)
                                                         : ((yatz_decimate_fn*)run.second)(d);
            const int want = run.first == "portable"                        ? c.portable
                             : run.first.find("avx512") != std::string::npos ? c.memberAvx512
                                                                             : c.member;
            EXPECT_EQ(got, want) << run.first << " " << c.slot << " case " << (&c - cases);
            if (s->shape == QShape::ChromaDc) {
                dctcoef after[4] = {};
                for (const auto& l : c.after)
                    after[l.first] = (dctcoef)l.second;
                EXPECT_TRUE(std::equal(after, after + 4, d)) << run.first << " case " << (&c - cases);
            }
            checked++;
        }
    }
    EXPECT_GT(checked, (int)(sizeof(cases) / sizeof(cases[0])));
}

// Denoising with offsets above every magnitude clears the block and still
// adds every magnitude to the sums; -32768 adds 32768; sums wrap.
TEST(SimdCheckerQuant, DenoiseClearsUnderLargeOffsetsAndStillCountsEveryMagnitude)
{
    int checked = 0;
    const void* portable = quantEntry(portableQuant(), *quantSlotNamed("denoise_dct"));
    std::vector<std::pair<std::string, const void*>> runs = {{"portable", portable}};
    for (const QuantMember& m : quantMembers())
        if (m.slot->shape == QShape::Denoise && processorRuns(m))
            runs.push_back({m.name, runnable(m)});
    for (const auto& run : runs)
        for (int size : {16, 64}) {
            alignas(64) dctcoef d[64];
            alignas(64) uint32_t sums[64];
            alignas(64) udctcoef offsets[64];
            for (int i = 0; i < 64; i++) {
                d[i] = (dctcoef)(i == 0 ? -32768 : i % 3 == 0 ? -(i * 100) : i * 101);
                sums[i] = i == 1 ? 0xffffff00u : (uint32_t)i;
                offsets[i] = (udctcoef)40000;
            }
            ((yatz_denoise_dct_fn*)run.second)(d, sums, offsets, size);
            yatz_cpu_emms();
            for (int i = 0; i < 64; i++) {
                const uint32_t magnitude = i == 0 ? 32768u : (uint32_t)(i % 3 == 0 ? i * 100 : i * 101);
                EXPECT_EQ(d[i], i < size ? 0 : (dctcoef)(i % 3 == 0 ? -(i * 100) : i * 101)) << run.first << " " << i;
                EXPECT_EQ(sums[i], i >= size ? (i == 1 ? 0xffffff00u : (uint32_t)i)
                                             : (i == 1 ? 0xffffff00u : (uint32_t)i) + magnitude)
                    << run.first << " " << i;
            }
            checked++;
        }
    EXPECT_GT(checked, 2);
}

TEST(SimdCheckerDctSelfTest, AQuantResultMissingABlockFails)
{
    const QuantMember m = {"planted_quant_4x4x4", (const void*)plantedQuantMissesTheLastBlock,
                           quantSlotNamed("quant_4x4x4"), setsOf("sse2"), false};
    const std::string text = joined(checkQuantMember(m, "SSE2", false));
    EXPECT_NE(text.find("quant_4x4x4 member planted_quant_4x4x4 mask SSE2 input"), std::string::npos) << text;
    EXPECT_NE(text.find("result got 7 want 15"), std::string::npos) << text;
    EXPECT_EQ(text.find("empty-block 3"), std::string::npos) << text;
}

TEST(SimdCheckerDctProgram, BenchListsEveryTransformAndQuantisationMember)
{
    std::string out;
    ASSERT_EQ(runProgram("--bench", out), 0) << out;
    for (const DctMember& m : dctMembers())
        if (processorRunsSets(m.needs)) { // the bench times native members only
            EXPECT_NE(out.find(m.name + " "), std::string::npos) << m.name;
        }
    for (const QuantMember& m : quantMembers())
        if (processorRunsSets(m.needs)) { // the bench times native members only
            EXPECT_NE(out.find(m.name + " "), std::string::npos) << m.name;
        }
}

// --- Snapshot: slot -> member per mask against the transcribed list. ---

std::string dctEntryName(const void* fn)
{
    if (const DctMember* m = dctMemberAt(fn))
        return m->name;
    for (const DctSlot& s : kSlots)
        if (entry(portableDct(), s) == fn)
            return s.name;
    return "?";
}

TEST(SimdSnapshotDct, TheSetUpInstallsTheListedMemberPerMaskAndSlot)
{
    int lines = 0;
    for (const SnapshotLine& l : snapshotLines("residual_")) {
        const std::string &mask = l.mask, &slot = l.slot, &want = l.want, &line = l.text;
        // "slot@jvt": the table for a matrix preset other than flat.
        const size_t at = slot.find("@jvt");
        const int cqm = at == std::string::npos ? YATZ_CQM_FLAT : YATZ_CQM_JVT;
        if (const QuantSlot* q = quantSlotNamed(slot.substr(0, at))) {
            const void* fn = quantEntry(quantTable(l.bits, cqm), *q);
            const QuantMember* m = quantMemberAt(fn);
            EXPECT_EQ(m ? m->name : fn == quantEntry(portableQuant(), *q) ? q->name : "?", want) << mask << " " << slot;
        } else {
            const DctSlot* s = slotNamed(slot);
            ASSERT_TRUE(s) << line;
            yatz_dct_functions t;
            yatz_dct_init(l.bits, &t);
            EXPECT_EQ(dctEntryName(entry(t, *s)), want) << mask << " " << slot;
        }
        lines++;
    }
    EXPECT_GT(lines, 50);
}

// The snapshot is complete: every transform and quantisation slot the
// set-ups fill with a member or the portable kernel, and the
// dequantisers of the other matrix preset, have a line for every mask of the
// list but this processor's own.
TEST(SimdSnapshotDct, EverySlotHasALineForEveryMask)
{
    const int required = requireSnapshotLines("residual_", [](const Mask& mask) {
        std::vector<std::string> slots;
        yatz_dct_functions t;
        yatz_dct_init(mask.bits, &t);
        for (const DctSlot& s : kSlots)
            if (dctEntryName(entry(t, s)) != "?")
                slots.push_back(s.name);
        for (const int cqm : {YATZ_CQM_FLAT, YATZ_CQM_JVT}) {
            const yatz_quant_functions q = quantTable(mask.bits, cqm);
            for (const QuantSlot& s : kQuantSlots) {
                if (cqm == YATZ_CQM_JVT && s.shape != QShape::Dequant)
                    continue; // the preset changes only the dequantisers
                const void* fn = quantEntry(q, s);
                if (quantMemberAt(fn) || fn == quantEntry(portableQuant(), s))
                    slots.push_back(std::string(s.name) + (cqm == YATZ_CQM_JVT ? "@jvt" : ""));
            }
        }
        return slots;
    });
    EXPECT_GT(required, 2400);
}

} // namespace
