// The checker's cases for the three-mode intra cost members: against the
// portable kernel of the slot (which predicts each mode in the
// reconstruction block and measures it), with the reconstruction block,
// the edge array and the memory beside the results unchanged by the member.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/dct.h"
#include "yatz/common/predict.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace yatzcheck {

namespace {

// Checks intra cost members by calling them on guarded memory and comparing their results with a
// portable reference for the same input. Three-mode members are held against the kernels that
// yatz_pixel_init gives for mask 0, nine-mode members against x9Model and x9Model8x8, which try
// the modes one after another. The check functions share one path: list the cases, fill the
// blocks, shape the source or the bit costs, work out the expected values and snapshot the memory,
// call the member, then compare. Member::size is the slot index throughout, so the name and entry
// lists must keep the same order.
const int kElem = (int)sizeof(pixel);
const int kMax = YATZ_PIXEL_MAX;

// One three-mode slot: block size, whether it takes the 8x8 edge array,
// the portable predictors of its three results in result order.
struct IntraSlot
{
    const char* name;
    int w, h;
    // When set, predict8x8 holds the predictors and predict stays null, and both the kernel and
    // the member get the edge array in place of the reconstruction block.
    bool edge;
    yatz_predict_t predict[3];
    yatz_predict8x8_t predict8x8[3];
};

// Runs parallel to the entries in intraSlotEntry. The predictors must stand in the order in which
// the kernel stores its results, because a Mode input expects a zero at the same index: the 8x8c
// slots go DC, H, V and the others V, H, DC.
const IntraSlot kSlots[8] = {
    {"intra_sad_x3_4x4", 4, 4, false, {yatz_predict_4x4_v_c, yatz_predict_4x4_h_c, yatz_predict_4x4_dc_c}, {}},
    {"intra_satd_x3_4x4", 4, 4, false, {yatz_predict_4x4_v_c, yatz_predict_4x4_h_c, yatz_predict_4x4_dc_c}, {}},
    {"intra_sad_x3_8x8c", 8, 8, false, {yatz_predict_8x8c_dc_c, yatz_predict_8x8c_h_c, yatz_predict_8x8c_v_c}, {}},
    {"intra_satd_x3_8x8c", 8, 8, false, {yatz_predict_8x8c_dc_c, yatz_predict_8x8c_h_c, yatz_predict_8x8c_v_c}, {}},
    {"intra_sad_x3_16x16", 16, 16, false,
     {yatz_predict_16x16_v_c, yatz_predict_16x16_h_c, yatz_predict_16x16_dc_c}, {}},
    {"intra_satd_x3_16x16", 16, 16, false,
     {yatz_predict_16x16_v_c, yatz_predict_16x16_h_c, yatz_predict_16x16_dc_c}, {}},
    {"intra_sad_x3_8x8", 8, 8, true, {}, {yatz_predict_8x8_v_c, yatz_predict_8x8_h_c, yatz_predict_8x8_dc_c}},
    {"intra_sa8d_x3_8x8", 8, 8, true, {}, {yatz_predict_8x8_v_c, yatz_predict_8x8_h_c, yatz_predict_8x8_dc_c}},
};

// Random: all samples random. Flat: neighbours and source one value.
// MaxVsZero: source at the maximum, neighbours 0. Mode0..Mode2: the source
// is the prediction of the result of that index (its result is 0).
enum class IntraInput { Random, Flat, MaxVsZero, Mode0, Mode1, Mode2 };

const char* intraInputName(IntraInput in)
{
    switch (in) {
    case IntraInput::Random: return "random";
    case IntraInput::Flat: return "flat";
    case IntraInput::MaxVsZero: return "max-vs-0-neighbours";
    case IntraInput::Mode0: return "source-is-first-mode";
    case IntraInput::Mode1: return "source-is-second-mode";
    case IntraInput::Mode2: return "source-is-third-mode";
    }
    return "?";
}

struct IntraCase
{
    IntraInput input;
    yatztest::Place place;
    int offset; // bytes past a 64-byte boundary for Inside
};

// Covers the whole block, including the samples between the rows, so a member that depends on
// samples outside its input sees varying values. With lo equal to hi it becomes a constant fill,
// which the callers use for flat and zero neighbours.
void fillRandom(const yatztest::GuardedBlock& g, testsupport::Random& rnd, int lo, int hi)
{
    pixel* all = (pixel*)g.data();
    for (size_t i = 0; i < g.bytes() / sizeof(pixel); i++)
        all[i] = (pixel)rnd.range(lo, hi);
}

// The length is compared first because s.size() - n would wrap round for a name shorter than the
// tail.
bool endsWith(const std::string& s, const char* tail)
{
    const size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

// The eight members have different function types, so they are handed out as untyped pointers, and
// the caller has to cast back to the type of the slot. An index outside 0 to 7 gives null.
const void* intraSlotEntry(const yatz_pixel_functions& t, int index)
{
    const void* entries[8] = {(const void*)t.intra_sad_x3_4x4,   (const void*)t.intra_satd_x3_4x4,
                              (const void*)t.intra_sad_x3_8x8c,  (const void*)t.intra_satd_x3_8x8c,
                              (const void*)t.intra_sad_x3_16x16, (const void*)t.intra_satd_x3_16x16,
                              (const void*)t.intra_sad_x3_8x8,   (const void*)t.intra_sa8d_x3_8x8};
    return index >= 0 && index < 8 ? entries[index] : nullptr;
}

const char* intraSlotName(int index)
{
    return index >= 0 && index < 8 ? kSlots[index].name : "?";
}

// Gives the index that intraSlotName and intraSlotEntry accept, or -1 for a name that is not a
// three-mode slot.
int intraSlotIndex(const std::string& name)
{
    for (int i = 0; i < 8; i++)
        if (name == kSlots[i].name)
            return i;
    return -1;
}

// Each case yields at most one message, and an empty list means the member passed. m.size must be
// a valid slot index and misaligns must not be empty, since both are used here without a check.
std::vector<std::string> checkIntraX3Member(const Member& m, const std::string& maskLabel,
                                            const std::vector<int>& misaligns, const Options& options)
{
    std::vector<std::string> failures;
    const IntraSlot& slot = kSlots[m.size];
    yatz_pixel_functions table;
    yatz_pixel_init(0, &table);
    const void* portable = intraSlotEntry(table, m.size);
    testsupport::Random rnd(0x73 + (uint32_t)m.size);
    // The 8-bit SSE2 and SSSE3 16x16 SAD members load the source rows and
    // the row above aligned on 16 bytes.
    const bool aligned = YATZ_BIT_DEPTH == 8 && slot.w == 16 && (endsWith(m.name, "_sse2") || endsWith(m.name, "_ssse3"));
    // The AVX2 8x8 chroma member reads 16 samples of each source row.
    const int sourceWidth = endsWith(m.name, "8x8c_avx2") ? 16 : slot.w;
    // The fixed part has 6 inputs at 3 places, 18 cases, or 6 cases for an aligned member, which
    // is tried at Inside alone. The random part steps through the offsets: an aligned member gets
    // 0, 16, 32 and 48, and another one at 8-bit depth gets 0, 3, 6 and so on up to 63.
    std::vector<IntraCase> cases;
    for (IntraInput in : {IntraInput::Flat, IntraInput::MaxVsZero, IntraInput::Mode0, IntraInput::Mode1,
                          IntraInput::Mode2, IntraInput::Random})
        for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front, yatztest::Place::Inside})
            if (!aligned || place == yatztest::Place::Inside)
                cases.push_back({in, place, 0});
    // Random blocks at every offset the member may meet (the aligned ones at
    // 16-byte steps; high depth at whole samples).
    for (int r = 0; r < options.randomRounds; r++)
        for (int off = 0; off < 64; off += aligned ? 16 : 3 * kElem)
            cases.push_back({IntraInput::Random, yatztest::Place::Inside, off});
    for (size_t i = 0; i < cases.size(); i++) {
        const IntraCase& c = cases[i];
        // The stack misalignments are dealt out by case number instead of multiplying the cases.
        // With two of them, even cases use the first and odd cases the second.
        const int misalign = misaligns[i % misaligns.size()];
        // The source: rows of 16 samples.
        yatztest::GuardedBlock src(sourceWidth, slot.h, YATZ_FENC_STRIDE, kElem, c.place, c.offset);
        // The reconstruction side: row -1 to h - 1, columns -8 to w - 1, so
        // the block pointer is 8 samples into the second row; aligned
        // members get the row above on 16 bytes.
        yatztest::GuardedBlock rec(slot.w + 8, slot.h + 1, YATZ_FDEC_STRIDE, kElem, c.place,
                                   aligned ? (c.offset + 8) & 63 : c.offset);
        yatztest::GuardedBlock edge(YATZ_PRED_EDGE_SIZE, 1, YATZ_PRED_EDGE_SIZE, kElem, c.place, c.offset);
        const int flat = rnd.range(0, kMax);
        const bool zeroNeighbours = c.input == IntraInput::MaxVsZero;
        fillRandom(src, rnd, 0, kMax);
        // Equal bounds make the neighbours constant: 0 to 0 for MaxVsZero and flat to flat for
        // Flat. The other inputs use the full sample range.
        fillRandom(rec, rnd, zeroNeighbours ? 0 : c.input == IntraInput::Flat ? flat : 0,
                   zeroNeighbours ? 0 : c.input == IntraInput::Flat ? flat : kMax);
        fillRandom(edge, rnd, zeroNeighbours ? 0 : c.input == IntraInput::Flat ? flat : 0,
                   zeroNeighbours ? 0 : c.input == IntraInput::Flat ? flat : kMax);
        pixel* fenc = (pixel*)src.origin();
        // Skips the row above and the 8 columns to the left. For an aligned member at offset 16
        // the block begins at 24, so the row above the predicted block starts at 24 + 8 = 32, a
        // multiple of 16.
        pixel* fdec = (pixel*)rec.origin() + YATZ_FDEC_STRIDE + 8;
        pixel* e = (pixel*)edge.origin();
        // Sets just the slot.w columns that count. Where the source was made 16 wide for an 8-wide
        // slot, the other columns stay random, so a result that depended on them would differ from
        // the portable one.
        if (c.input == IntraInput::Flat || c.input == IntraInput::MaxVsZero)
            for (int y = 0; y < slot.h; y++)
                for (int x = 0; x < slot.w; x++)
                    fenc[y * YATZ_FENC_STRIDE + x] = (pixel)(c.input == IntraInput::Flat ? flat : kMax);
        // Means something for the three Mode inputs alone; the rest also end up with 2, so both
        // uses are guarded by modeInput.
        const int mode = c.input == IntraInput::Mode0 ? 0 : c.input == IntraInput::Mode1 ? 1 : 2;
        const bool modeInput =
            c.input == IntraInput::Mode0 || c.input == IntraInput::Mode1 || c.input == IntraInput::Mode2;
        // Makes the source equal to one prediction. The predictor writes its block next to the
        // neighbours it reads, so it runs on a copy, and the reconstruction memory passed to the
        // member keeps its first contents.
        if (modeInput) {
            std::vector<pixel> scratch(rec.bytes() / sizeof(pixel) + 8 * YATZ_FDEC_STRIDE);
            memcpy(scratch.data(), rec.data(), rec.bytes());
            // The same sample offset as fdec has in its own block, so the predictor finds the
            // copied neighbours around p.
            pixel* p = scratch.data() + (fdec - (pixel*)rec.data());
            alignas(16) pixel block[8 * YATZ_FDEC_STRIDE];
            // The edge predictors read their neighbours from e and need no reconstruction memory,
            // so they write to a block of their own, and p is redirected to it.
            if (slot.edge) {
                slot.predict8x8[mode](block, e);
                p = block;
            } else
                slot.predict[mode](p);
            // Goes row by row because the prediction lies at YATZ_FDEC_STRIDE and the source at
            // YATZ_FENC_STRIDE.
            for (int y = 0; y < slot.h; y++)
                memcpy(fenc + y * YATZ_FENC_STRIDE, p + y * YATZ_FDEC_STRIDE, slot.w * sizeof(pixel));
        }
        // The portable kernel on a copy of the reconstruction side (it
        // leaves a prediction in the block).
        std::vector<uint8_t> recBefore(rec.data(), rec.data() + rec.bytes());
        std::vector<uint8_t> edgeBefore(edge.data(), edge.data() + edge.bytes());
        std::vector<uint8_t> recCopy = recBefore;
        int want[3];
        // Points into the copy at the byte offset of fdec, so the portable kernel sees the same
        // neighbours while the original stays as recBefore recorded it.
        pixel* fdecCopy = (pixel*)(recCopy.data() + ((uint8_t*)fdec - rec.data()));
        if (slot.edge)
            ((yatz_intra_x3_8x8_t)portable)(fenc, e, want);
        else
            ((yatz_intra_x3_t)portable)(fenc, fdecCopy, want);
        // The three results lie between two marker words that show writes beside them. They start
        // at -1, which no cost can be, so a result the member leaves out is noticed as well.
        int out[5] = {0x5a5a5a5a, -1, -1, -1, 0x3c3c3c3c};
        const uintptr_t args[3] = {(uintptr_t)fenc, slot.edge ? (uintptr_t)e : (uintptr_t)fdec, (uintptr_t)&out[1]};
        const yatztest::CheckedResult r =
            yatztest::checkedCallCatchingFaults(runnable(m), args, 3, misalign, m.mmx, argPassing(m.kind));
        char text[320];
        snprintf(text, sizeof(text), "%s member %s mask %s input %s place %s offset %d esp%%16=%d", slot.name,
                 m.name.c_str(), maskLabel.c_str(), intraInputName(c.input), yatztest::placeName(c.place), c.offset,
                 misalign);
        const std::string what = text;
        // The order of the tests decides which message a case gives. A broken call comes first,
        // because its results mean nothing. By the time the last two tests run, the member agrees
        // with the portable kernel, so they check that the shared answer is the zero which the
        // input was built to give.
        if (!r.broken.empty())
            failures.push_back(what + ": " + r.broken);
        else if (memcmp(&out[1], want, sizeof(want)))
            failures.push_back(what + ": got " + std::to_string(out[1]) + " " + std::to_string(out[2]) + " " +
                               std::to_string(out[3]) + " want " + std::to_string(want[0]) + " " +
                               std::to_string(want[1]) + " " + std::to_string(want[2]));
        else if (out[0] != 0x5a5a5a5a || out[4] != 0x3c3c3c3c)
            failures.push_back(what + ": wrote beside its results");
        else if (memcmp(recBefore.data(), rec.data(), rec.bytes()))
            failures.push_back(what + ": changed the reconstruction block or its neighbours");
        else if (memcmp(edgeBefore.data(), edge.data(), edge.bytes()))
            failures.push_back(what + ": changed the edge array");
        else if (modeInput && out[1 + mode] != 0)
            failures.push_back(what + ": the source equals the prediction, its result is " +
                               std::to_string(out[1 + mode]));
        else if (c.input == IntraInput::Flat && (out[1] || out[2] || out[3]))
            failures.push_back(what + ": flat block and neighbours give non-zero results");
        // Stops after the 21st message, so a member that fails everywhere does not flood the
        // report.
        if (failures.size() > 20)
            break;
    }
    return failures;
}

// The order must match kX9Slots: 0 and 1 are the 4x4 members by SAD and SATD, 2 is the 8x8 member.
// An index outside 0 to 2 gives null.
const void* intraX9SlotEntry(const yatz_pixel_functions& t, int index)
{
    const void* entries[3] = {(const void*)t.intra_sad_x9_4x4, (const void*)t.intra_satd_x9_4x4,
                              (const void*)t.intra_sad_x9_8x8};
    return index >= 0 && index < 3 ? entries[index] : nullptr;
}

namespace {

const char* const kX9Slots[3] = {"intra_sad_x9_4x4", "intra_satd_x9_4x4", "intra_sad_x9_8x8"};

} // namespace

const char* intraX9SlotName(int index)
{
    return index >= 0 && index < 3 ? kX9Slots[index] : "?";
}

int intraX9SlotIndex(const std::string& name)
{
    for (int i = 0; i < 3; i++)
        if (name == kX9Slots[i])
            return i;
    return -1;
}

// Declared ahead because checkIntraX9Member passes slot 2 on to it, while its definition follows
// further down with the 8x8 model.
std::vector<std::string> checkIntraX9Member8x8(const Member& m, const std::string& maskLabel,
                                               const std::vector<int>& misaligns, const Options& options);
const void* intraX9Loop8x8();

// Returns the winning mode in the upper 16 bits and its cost in the lower 16, so mode 3 at cost
// 120 gives 3 * 65536 + 120 = 196728. The cost has to stay below 65536 or it would run into the
// mode. The winning prediction is left in block as four packed rows of four samples.
int x9Model(bool satd, const pixel* fenc, const pixel* fdec, const uint16_t* bitcosts, pixel block[16])
{
    const yatz_predict_t predict[9] = {yatz_predict_4x4_v_c,  yatz_predict_4x4_h_c,  yatz_predict_4x4_dc_c,
                                       yatz_predict_4x4_ddl_c, yatz_predict_4x4_ddr_c, yatz_predict_4x4_vr_c,
                                       yatz_predict_4x4_hd_c,  yatz_predict_4x4_vl_c,  yatz_predict_4x4_hu_c};
    // The block with its neighbours (row -1 from column -1 to 7, column -1).
    alignas(16) pixel area[5 * YATZ_FDEC_STRIDE];
    // One row down and 8 columns in, so that row -1 and column -1 of the block fall inside area.
    pixel* b = area + YATZ_FDEC_STRIDE + 8;
    for (int y = -1; y < 4; y++)
        for (int x = -1; x < 8; x++)
            b[y * YATZ_FDEC_STRIDE + x] = fdec[y * YATZ_FDEC_STRIDE + x];
    int best = -1, mode = 0;
    for (int m = 0; m < 9; m++) {
        // Each prediction overwrites the 4x4 block of the one before, while the copied neighbours
        // around it stay valid for all nine modes.
        predict[m](b);
        const int d = satd ? yatz_pixel_satd_4x4(b, YATZ_FDEC_STRIDE, (pixel*)fenc, YATZ_FENC_STRIDE)
                           : yatz_pixel_sad_4x4(b, YATZ_FDEC_STRIDE, (pixel*)fenc, YATZ_FENC_STRIDE);
        const int cost = d + bitcosts[m];
        // The strict comparison keeps the earlier mode when two cost the same, and that is the
        // answer a member must give for a tie. A best of -1 marks that no mode has been taken yet.
        if (best < 0 || cost < best) {
            best = cost;
            mode = m;
            // Saved now, because the next pass of the loop predicts over b.
            for (int y = 0; y < 4; y++)
                memcpy(block + 4 * y, b + y * YATZ_FDEC_STRIDE, 4 * sizeof(pixel));
        }
    }
    return mode << 16 | best;
}

namespace {

// Gives the model the signature of a nine-mode member, so it can be called through the same kind
// of pointer. The model works on its own copy of the neighbours, and fdec changes only in the 4x4
// block, after the choice is made.
template<bool SATD>
YATZ_REGARGS int x9Loop(pixel* fenc, pixel* fdec, uint16_t* bitcosts)
{
    pixel block[16];
    const int r = x9Model(SATD, fenc, fdec, bitcosts, block);
    for (int y = 0; y < 4; y++)
        memcpy(fdec + y * YATZ_FDEC_STRIDE, block + 4 * y, 4 * sizeof(pixel));
    return r;
}

// Flat: neighbours and source one value, equal bit costs (every cost
// equal: V). Random: random samples and bit costs. Tie: bit costs making
// the two cheapest modes cost the same.
enum class X9Input { Flat, Random, Tie, MaxVsZero };

const char* x9InputName(X9Input in)
{
    switch (in) {
    case X9Input::Flat: return "flat";
    case X9Input::Random: return "random";
    case X9Input::Tie: return "tie";
    case X9Input::MaxVsZero: return "max-vs-0-neighbours";
    }
    return "?";
}

} // namespace

// Index 2 gives the 8x8 loop, 0 the SAD loop, and any other index the SATD loop.
const void* intraX9Loop(int index)
{
    return index == 2 ? intraX9Loop8x8() : index ? (const void*)x9Loop<true> : (const void*)x9Loop<false>;
}

// Compares the packed return value, the chosen prediction left in the block, and the untouched
// state of the remaining memory with what x9Model gives for the same input. As in the three-mode
// check, misaligns must not be empty.
std::vector<std::string> checkIntraX9Member(const Member& m, const std::string& maskLabel,
                                            const std::vector<int>& misaligns, const Options& options)
{
    // The 8x8 member takes five arguments, an edge array and a cost array among them, so it has a
    // check of its own.
    if (m.size == 2)
        return checkIntraX9Member8x8(m, maskLabel, misaligns, options);
    std::vector<std::string> failures;
    testsupport::Random rnd(0x99 + (uint32_t)m.size);
    const bool satd = m.size == 1;
    // The SSSE3 members order the costs below 8192, the others below 32768.
    const int limit = endsWith(m.name, "_ssse3") ? 8192 : 32768;
    struct X9Case
    {
        X9Input input;
        yatztest::Place place;
        int offset;
    };
    std::vector<X9Case> cases;
    for (X9Input in : {X9Input::Flat, X9Input::MaxVsZero, X9Input::Tie, X9Input::Random})
        for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front, yatztest::Place::Inside})
            cases.push_back({in, place, 0});
    // Even rounds are random and odd ones ties. The offsets move in steps of 5 samples and wrap at
    // 64 bytes: at 8-bit depth round 12 uses 60 and round 13 uses 65 & 63 = 1.
    for (int r = 0; r < 4 * options.randomRounds; r++)
        cases.push_back({r & 1 ? X9Input::Tie : X9Input::Random, yatztest::Place::Inside, (r * 5 * kElem) & 63});
    for (size_t i = 0; i < cases.size(); i++) {
        const X9Case& c = cases[i];
        const int misalign = misaligns[i % misaligns.size()];
        // The reconstruction side: row -1 from column -8 to 7 (the row
        // above is read as 16 samples from column -8), rows 0-3 from
        // column -4 to 3.
        yatztest::GuardedBlock src(4, 4, YATZ_FENC_STRIDE, kElem, c.place, c.offset);
        yatztest::GuardedBlock rec(16, 5, YATZ_FDEC_STRIDE, kElem, c.place, c.offset);
        // Clearing the lowest bit keeps the 16-bit bit costs on an even address, so offset 5
        // becomes 4.
        yatztest::GuardedBlock bits(9, 1, 9, 2, c.place, c.offset & ~1);
        const int flat = rnd.range(0, kMax);
        const bool fixed = c.input == X9Input::Flat || c.input == X9Input::MaxVsZero;
        fillRandom(src, rnd, 0, kMax);
        fillRandom(rec, rnd, fixed ? (c.input == X9Input::Flat ? flat : 0) : 0,
                   fixed ? (c.input == X9Input::Flat ? flat : 0) : kMax);
        pixel* fenc = (pixel*)src.origin();
        pixel* fdec = (pixel*)rec.origin() + YATZ_FDEC_STRIDE + 8;
        uint16_t* bitcosts = (uint16_t*)bits.origin();
        // The largest bit cost that keeps a sum under the limit. For SAD at 8-bit depth with limit
        // 8192 it is 8191 - 16 * 255 = 4111, so the worst sum is 4080 + 4111 = 8191. For SATD 8160
        // is set aside in the same way, which leaves 31.
        const int bitTop = limit - 1 - (satd ? 8160 : 16 * kMax);
        const int same = rnd.range(0, bitTop);
        // Flat and MaxVsZero give all modes the same bit cost, so the distances alone decide
        // between them. The values drawn here for Tie are replaced below.
        for (int k = 0; k < 9; k++)
            bitcosts[k] = (uint16_t)(c.input == X9Input::Random || c.input == X9Input::Tie ? rnd.range(0, bitTop) : same);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                if (fixed)
                    fenc[y * YATZ_FENC_STRIDE + x] = (pixel)(c.input == X9Input::Flat ? flat : kMax);
        pixel want[16];
        if (c.input == X9Input::Tie) {
            // The costs without bit costs, then bit costs that bring a
            // random pair of modes to the same lowest cost.
            int d[9];
            for (int k = 0; k < 9; k++) {
                // With 0 for mode k and 30000 for the rest, the model picks k, and the low 16 bits
                // of its result are the bare distance. want serves as scratch space here and is
                // filled again by the final model call.
                uint16_t only[9]; // every other mode priced out
                for (int j = 0; j < 9; j++)
                    only[j] = j == k ? 0 : 30000;
                d[k] = x9Model(satd, fenc, fdec, only, want) & 0xffff;
            }
            // lo is at most 7 and hi starts at lo + 1, so the pair is always two different modes.
            const int lo = rnd.range(0, 7), hi = rnd.range(lo + 1, 8);
            // One above the larger distance, so both modes of the pair get a bit cost of at least
            // 1. Distances 300 and 500 give top 501 and bit costs 201 and 1.
            const int top = std::max(d[lo], d[hi]) + 1;
            for (int k = 0; k < 9; k++)
                bitcosts[k] = (uint16_t)(k == lo || k == hi ? top - d[k] : top - d[k] + 1 + rnd.range(0, 50));
            // A mode whose distance lies well above top gets a negative value, which wraps to a
            // large one. With top 501, distance 1000 and a random part of 0, -498 is stored as
            // 65038. Setting it to 0 leaves the cost at 1000, still above the tied pair and within
            // the limit.
            for (int k = 0; k < 9; k++)
                if (d[k] + bitcosts[k] >= limit)
                    bitcosts[k] = 0;
        }
        // Has to follow every change to the source and the bit costs. It also refills want with
        // the prediction that the block must hold after the call.
        const int expect = x9Model(satd, fenc, fdec, bitcosts, want);
        std::vector<uint8_t> recBefore(rec.data(), rec.data() + rec.bytes());
        std::vector<uint8_t> srcBefore(src.data(), src.data() + src.bytes());
        std::vector<uint8_t> bitsBefore(bits.data(), bits.data() + bits.bytes());
        const uintptr_t args[3] = {(uintptr_t)fenc, (uintptr_t)fdec, (uintptr_t)bitcosts};
        const yatztest::CheckedResult r =
            yatztest::checkedCallCatchingFaults(runnable(m), args, 3, misalign, m.mmx, argPassing(m.kind));
        char text[320];
        snprintf(text, sizeof(text), "%s member %s mask %s input %s place %s offset %d esp%%16=%d",
                 satd ? "intra_satd_x9_4x4" : "intra_sad_x9_4x4", m.name.c_str(), maskLabel.c_str(),
                 x9InputName(c.input), yatztest::placeName(c.place), c.offset, misalign);
        const std::string what = text;
        // The memory of the reconstruction side with the block replaced by
        // the expected prediction.
        std::vector<uint8_t> recWant = recBefore;
        for (int y = 0; y < 4; y++)
            memcpy(recWant.data() + ((uint8_t*)(fdec + y * YATZ_FDEC_STRIDE) - rec.data()), want + 4 * y,
                   4 * sizeof(pixel));
        // The return value is compared whole, mode and cost together. In the last test mode 0 adds
        // nothing to the upper bits and the distance is 0, so with equal bit costs of 57 the
        // expected value is simply 57.
        if (!r.broken.empty())
            failures.push_back(what + ": " + r.broken);
        else if ((int)r.eax != expect)
            failures.push_back(what + ": got mode " + std::to_string(r.eax >> 16) + " cost " +
                               std::to_string(r.eax & 0xffff) + " want mode " + std::to_string(expect >> 16) +
                               " cost " + std::to_string(expect & 0xffff));
        else if (memcmp(recWant.data(), rec.data(), rec.bytes()))
            failures.push_back(what + ": the block does not hold the chosen prediction alone");
        else if (memcmp(srcBefore.data(), src.data(), src.bytes()) || memcmp(bitsBefore.data(), bits.data(), bits.bytes()))
            failures.push_back(what + ": changed the source or the bit costs");
        else if (c.input == X9Input::Flat && expect != (int)bitcosts[0])
            failures.push_back(what + ": equal costs must give V at the bit cost");
        if (failures.size() > 20)
            break;
    }
    return failures;
}

} // namespace yatzcheck

namespace yatzcheck {

// Works like x9Model, but predicts from the edge array instead of the reconstruction block and
// also stores the cost of each mode in costs. block receives the winner as eight packed rows of
// eight samples, and equal costs again go to the lower mode.
int x9Model8x8(const pixel* fenc, const pixel* edge, const uint16_t* bitcosts, pixel block[64], uint16_t costs[9])
{
    const yatz_predict8x8_t predict[9] = {yatz_predict_8x8_v_c,   yatz_predict_8x8_h_c,  yatz_predict_8x8_dc_c,
                                          yatz_predict_8x8_ddl_c, yatz_predict_8x8_ddr_c, yatz_predict_8x8_vr_c,
                                          yatz_predict_8x8_hd_c,  yatz_predict_8x8_vl_c,  yatz_predict_8x8_hu_c};
    // The caller's edge array may lie at any offset, so the predictors get a copy on a 16-byte
    // boundary, and the caller's array is never written.
    alignas(16) pixel e[YATZ_PRED_EDGE_SIZE];
    memcpy(e, edge, sizeof(e));
    alignas(16) pixel b[8 * YATZ_FDEC_STRIDE];
    int best = -1, mode = 0;
    for (int m = 0; m < 9; m++) {
        predict[m](b, e);
        const int cost = yatz_pixel_sad_8x8(b, YATZ_FDEC_STRIDE, (pixel*)fenc, YATZ_FENC_STRIDE) + bitcosts[m];
        // Stored in 16 bits, while the choice below compares the full int. The two agree as long
        // as the cost is below 65536.
        costs[m] = (uint16_t)cost;
        if (best < 0 || cost < best) {
            best = cost;
            mode = m;
            for (int y = 0; y < 8; y++)
                memcpy(block + 8 * y, b + y * YATZ_FDEC_STRIDE, 8 * sizeof(pixel));
        }
    }
    return mode << 16 | best;
}

namespace {

// Offers the 8x8 model under the member's own signature of five arguments. It fills costs and
// writes the chosen prediction to the 8x8 block at fdec.
YATZ_REGARGS int x9Loop8x8(pixel* fenc, pixel* fdec, pixel edge[YATZ_PRED_EDGE_SIZE], uint16_t* bitcosts,
                           uint16_t* costs)
{
    pixel block[64];
    const int r = x9Model8x8(fenc, edge, bitcosts, block, costs);
    for (int y = 0; y < 8; y++)
        memcpy(fdec + y * YATZ_FDEC_STRIDE, block + 8 * y, 8 * sizeof(pixel));
    return r;
}

// Flat: edge and source one value, equal bit costs. Mode: the source is
// one mode's prediction, equal bit costs. Tie: bit costs bringing two
// modes (mode 8 among them in every other case) to the same lowest cost.
enum class X9Input8x8 { Flat, MaxVsZero, Mode, Tie, Random };

const char* x9InputName8x8(X9Input8x8 in)
{
    switch (in) {
    case X9Input8x8::Flat: return "flat";
    case X9Input8x8::MaxVsZero: return "max-vs-0-edge";
    case X9Input8x8::Mode: return "source-is-a-mode";
    case X9Input8x8::Tie: return "tie";
    case X9Input8x8::Random: return "random";
    }
    return "?";
}

} // namespace

const void* intraX9Loop8x8()
{
    return (const void*)x9Loop8x8;
}

// Goes beyond the 4x4 check by comparing all nine costs with the model and by watching the words
// around the cost array. Edge, bit costs and source must come back unchanged.
std::vector<std::string> checkIntraX9Member8x8(const Member& m, const std::string& maskLabel,
                                               const std::vector<int>& misaligns, const Options& options)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x98);
    // The SSSE3 member orders costs below 16384, the others below 32768;
    // all but the AVX2 member take the edge array on 16 bytes.
    const int limit = endsWith(m.name, "_ssse3") ? 16384 : 32768;
    // Decides whether the Back place is tried and whether the offsets may leave the 16-byte steps.
    const bool anyEdge = endsWith(m.name, "_avx2");
    struct X9Case
    {
        X9Input8x8 input;
        yatztest::Place place;
        int offset;
        int mode; // Mode: the source's mode; Tie: the higher mode of the pair
    };
    std::vector<X9Case> cases;
    std::vector<yatztest::Place> places = {yatztest::Place::Front, yatztest::Place::Inside};
    if (anyEdge)
        places.push_back(yatztest::Place::Back);
    for (X9Input8x8 in : {X9Input8x8::Flat, X9Input8x8::MaxVsZero, X9Input8x8::Random})
        for (yatztest::Place place : places)
            cases.push_back({in, place, 0, 0});
    // One case for each mode. The multiplication binds before the mask, so the offsets run 0, 16,
    // 32, 48 and then start again at 0.
    for (int k = 0; k < 9; k++)
        cases.push_back({X9Input8x8::Mode, yatztest::Place::Inside, 16 * k & 63, k});
    for (int r = 0; r < 4 * options.randomRounds; r++) {
        const int offset = anyEdge ? r * 5 & 63 : r * 16 & 63;
        // The higher mode is at least 1, which leaves room for a lower partner when the pair is
        // drawn.
        cases.push_back({X9Input8x8::Tie, yatztest::Place::Inside, offset, r & 1 ? 8 : rnd.range(1, 8)});
        cases.push_back({X9Input8x8::Random, yatztest::Place::Inside, offset, 0});
    }
    for (size_t i = 0; i < cases.size(); i++) {
        const X9Case& c = cases[i];
        const int misalign = misaligns[i % misaligns.size()];
        yatztest::GuardedBlock src(8, 8, YATZ_FENC_STRIDE, kElem, c.place, c.offset);
        // The block with four columns either side, all of which but the
        // block must stay.
        yatztest::GuardedBlock rec(16, 8, YATZ_FDEC_STRIDE, kElem, c.place, c.offset);
        yatztest::GuardedBlock edgeMem(YATZ_PRED_EDGE_SIZE, 1, YATZ_PRED_EDGE_SIZE, kElem, c.place, c.offset);
        yatztest::GuardedBlock bits(9, 1, 9, 2, c.place, c.offset & ~1);
        // The cost array on 16 bytes between marker words.
        alignas(16) uint16_t costMem[32];
        // Each word gets a different marker, so values moved from one place to another show up as
        // well as plain overwrites.
        for (int k = 0; k < 32; k++)
            costMem[k] = (uint16_t)(0xa5a5 + k);
        // Eight 16-bit words in, which keeps the 16-byte alignment. The nine costs take words 8 to
        // 16, with 8 markers before them and 15 after.
        uint16_t* costs = costMem + 8;
        const bool fixed = c.input == X9Input8x8::Flat || c.input == X9Input8x8::MaxVsZero;
        const int flat = rnd.range(0, kMax);
        fillRandom(src, rnd, 0, kMax);
        fillRandom(rec, rnd, 0, kMax);
        fillRandom(edgeMem, rnd, 0, kMax);
        pixel* fenc = (pixel*)src.origin();
        pixel* fdec = (pixel*)rec.origin() + 4;
        pixel* edge = (pixel*)edgeMem.origin();
        uint16_t* bitcosts = (uint16_t*)bits.origin();
        // E[0..5] and E[33..35] stay random; the filter's E[6] = E[7] and
        // E[32] = E[31].
        for (int k = 6; k <= 32 && fixed; k++)
            edge[k] = (pixel)(c.input == X9Input8x8::Flat ? flat : 0);
        edge[6] = edge[7];
        edge[32] = edge[31];
        // Leaves room for the largest 8x8 SAD. At 8-bit depth that is 64 * 255 = 16320, so limit
        // 16384 allows bit costs up to 63 and limit 32768 up to 16447.
        const int bitTop = limit - 1 - 64 * kMax;
        const int same = rnd.range(0, bitTop);
        for (int k = 0; k < 9; k++)
            bitcosts[k] = (uint16_t)(c.input == X9Input8x8::Random || c.input == X9Input8x8::Tie ? rnd.range(0, bitTop)
                                                                                              : same);
        pixel want[64];
        uint16_t wantCosts[9];
        if (fixed)
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    fenc[y * YATZ_FENC_STRIDE + x] = (pixel)(c.input == X9Input8x8::Flat ? flat : kMax);
        // Prices out the other modes so that the model returns the prediction of c.mode, then
        // makes it the source. The random source used for that call does not matter, since a
        // prediction depends on the edge alone. Afterwards this mode has distance 0.
        if (c.input == X9Input8x8::Mode) {
            uint16_t only[9];
            for (int j = 0; j < 9; j++)
                only[j] = j == c.mode ? 0 : 30000;
            x9Model8x8(fenc, edge, only, want, wantCosts);
            for (int y = 0; y < 8; y++)
                memcpy(fenc + y * YATZ_FENC_STRIDE, want + 8 * y, 8 * sizeof(pixel));
        }
        if (c.input == X9Input8x8::Tie) {
            // Bit costs bringing a pair of modes to the same lowest cost.
            const uint16_t zero[9] = {};
            // With no bit costs the nine stored costs are the bare distances, so one call is
            // enough here, where the 4x4 check needs nine.
            x9Model8x8(fenc, edge, zero, want, wantCosts);
            // hi is 1 to 8 and lo lies below it, so the model settles the tie in favour of lo.
            const int hi = c.mode, lo = rnd.range(0, hi - 1);
            const int top = std::max(wantCosts[lo], wantCosts[hi]) + 1;
            for (int k = 0; k < 9; k++)
                bitcosts[k] = (uint16_t)(k == lo || k == hi ? top - wantCosts[k]
                                                            : top - wantCosts[k] + 1 + rnd.range(0, 50));
        }
        // Replaces the want and wantCosts left by the steps above with the values for the final
        // source and bit costs.
        const int expect = x9Model8x8(fenc, edge, bitcosts, want, wantCosts);
        std::vector<uint8_t> recBefore(rec.data(), rec.data() + rec.bytes());
        std::vector<uint8_t> srcBefore(src.data(), src.data() + src.bytes());
        std::vector<uint8_t> edgeBefore(edgeMem.data(), edgeMem.data() + edgeMem.bytes());
        std::vector<uint8_t> bitsBefore(bits.data(), bits.data() + bits.bytes());
        const uintptr_t args[5] = {(uintptr_t)fenc, (uintptr_t)fdec, (uintptr_t)edge, (uintptr_t)bitcosts,
                                   (uintptr_t)costs};
        const yatztest::CheckedResult r =
            yatztest::checkedCallCatchingFaults(runnable(m), args, 5, misalign, m.mmx, argPassing(m.kind));
        char text[320];
        snprintf(text, sizeof(text), "intra_sad_x9_8x8 member %s mask %s input %s mode %d place %s offset %d esp%%16=%d",
                 m.name.c_str(), maskLabel.c_str(), x9InputName8x8(c.input), c.mode, yatztest::placeName(c.place),
                 c.offset, misalign);
        const std::string what = text;
        std::vector<uint8_t> recWant = recBefore;
        // Puts the expected prediction into the snapshot, so one comparison covers both the block
        // and the samples that must not change around it.
        for (int y = 0; y < 8; y++)
            memcpy(recWant.data() + ((uint8_t*)(fdec + y * YATZ_FDEC_STRIDE) - rec.data()), want + 8 * y,
                   8 * sizeof(pixel));
        // Words 8 to 16 belong to the nine costs and are left out; every other word must still
        // hold its marker.
        bool markers = true;
        for (int k = 0; k < 32; k++)
            if ((k < 8 || k >= 17) && costMem[k] != (uint16_t)(0xa5a5 + k))
                markers = false;
        // The first test that fails gives the one message of the case. The costs are compared
        // before the markers, so a marker message means the nine values themselves were right. For
        // Flat each distance is 0, so all nine entries must equal the shared bit cost and mode 0
        // must win.
        if (!r.broken.empty())
            failures.push_back(what + ": " + r.broken);
        else if ((int)r.eax != expect)
            failures.push_back(what + ": got mode " + std::to_string(r.eax >> 16) + " cost " +
                               std::to_string(r.eax & 0xffff) + " want mode " + std::to_string(expect >> 16) +
                               " cost " + std::to_string(expect & 0xffff));
        else if (memcmp(costs, wantCosts, sizeof(wantCosts)))
            failures.push_back(what + ": the cost array differs from the nine costs");
        else if (!markers)
            failures.push_back(what + ": wrote beside the cost array");
        else if (memcmp(recWant.data(), rec.data(), rec.bytes()))
            failures.push_back(what + ": the block does not hold the chosen prediction alone");
        else if (memcmp(srcBefore.data(), src.data(), src.bytes()) ||
                 memcmp(bitsBefore.data(), bits.data(), bits.bytes()) ||
                 memcmp(edgeBefore.data(), edgeMem.data(), edgeMem.bytes()))
            failures.push_back(what + ": changed the source, the edge or the bit costs");
        else if (c.input == X9Input8x8::Flat && (expect != (int)bitcosts[0] ||
                                                 std::count(costs, costs + 9, costs[0]) != 9))
            failures.push_back(what + ": equal costs must give V and nine equal entries");
        if (failures.size() > 20)
            break;
    }
    return failures;
}

} // namespace yatzcheck
