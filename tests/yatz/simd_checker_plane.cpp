// The checker's cases for the plane-copy, (de)interleave, RGB, v210 and
// aligned memcpy/memzero members: each member against a model made of the
// slot's portable kernel, run the way the member's wrapper splits the plane
// (the rows its core handles at the width rounded up to the granule, the
// row last in memory exactly, the interleave cores' row fill), sources at
// guard pages so that a read past what the model reads faults, and the
// whole destination memory, rows and the room around them, compared.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/predict.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace yatzcheck {

namespace {

// Strides and offsets in these checks count samples, or 32-bit words for a v210 source, while
// buffers are sized and compared in bytes; kElem converts between the two.
const int kElem = (int)sizeof(pixel);

// Indexed by the slot constants, so the order must follow theirs. planeSlotIndex hands out
// positions in this table as slot numbers, and planeSlotName and describe read it back by slot.
const char* const kPlaneSlots[kPlaneSlotCount] = {
    "store_interleave_chroma", "load_deinterleave_chroma_fenc", "load_deinterleave_chroma_fdec",
    "plane_copy",              "plane_copy_swap",               "plane_copy_interleave",
    "plane_copy_deinterleave", "plane_copy_deinterleave_yuyv",  "plane_copy_deinterleave_rgb",
    "plane_copy_deinterleave_v210", "memcpy_aligned",          "memzero_aligned"};

// The strict size test means a name that is nothing but the suffix does not match. modelOf puts an
// underscore before the suffix, which keeps near names apart: "_avx" does not match a name ending
// in "_avx2", nor "_sse" one ending in "_ssse3".
bool has(const std::string& name, const char* sfx)
{
    return name.size() > strlen(sfx) && !name.compare(name.size() - strlen(sfx), strlen(sfx), sfx);
}

// The members that write or read past the portable kernel's samples, one
// row each: the granule their rows are rounded up to (samples; pairs for
// the swap, pixels for RGB; for the vector-wide copies the vector's bytes),
// the interleave cores' fill group, and which difference that allows and
// why. Members without a row give exactly the portable kernel's samples.
struct PlaneModel
{
    int slot;
    const char* suffix;
    int granule;
    // True when granule counts bytes and granuleOf must still divide it by the size of one unit;
    // false when it already counts the slot's units.
    bool granuleInBytes;
    int fillGroup; // bytes of the interleaved group the row fill repeats
    const char* why;
};
const PlaneModel kPlaneModels[] = {
    {PlaneCopy, "sse", 16, true, 0, "rows but the one last in memory rounded up to the 16-byte non-temporal stores"},
    {PlaneCopy, "avx", 32, true, 0, "rows but the one last in memory rounded up to the 32-byte non-temporal stores"},
    {PlaneSwap, "ssse3", 16, true, 0, "rows but the one last in memory rounded up to one 16-byte shuffle"},
    {PlaneSwap, "avx2", 32, true, 0, "rows but the one last in memory rounded up to one 32-byte shuffle"},
    {PlaneInterleave, "mmx2", 16, false, 8,
     "core rows rounded up to 16 samples, then 32-byte runs of the last 8-byte group from 2 w on"},
    {PlaneInterleave, "sse2", 16, false, 16,
     "core rows rounded up to 16 samples, then 32-byte runs of the last 16-byte group from 2 w on"},
    {PlaneInterleave, "avx", 16, false, 16,
     "core rows rounded up to 16 samples, then 32-byte runs of the last 16-byte group from 2 w on"},
};

// The model row of a member: its slot's row whose suffix ends its name.
const PlaneModel* modelOf(const PlaneMember& m)
{
    // The suffixes within one slot differ and none ends another once the underscore is added, so
    // at most one row can match and the order of the table does not matter.
    for (const PlaneModel& r : kPlaneModels)
        if (r.slot == m.slot && has(m.name, (std::string("_") + r.suffix).c_str()))
            return &r;
    return nullptr;
}

// The granule in the slot's units (1: none).
int granuleOf(const PlaneMember& m)
{
    const PlaneModel* r = modelOf(m);
    if (!r)
        return 1;
    // A swap unit is a pair of samples, hence the extra factor of 2. With 1-byte samples the avx2
    // swap gives 32 / (1 * 2) = 16 pairs and the avx copy 32 / 1 = 32 samples; with 2-byte samples
    // these become 8 and 16.
    return r->granuleInBytes ? r->granule / (kElem * (m.slot == PlaneSwap ? 2 : 1)) : r->granule;
}

// Destination memory: `rows` rows `stride` elements apart (either sign)
// with 512 bytes of room on both sides, filled with a marker; two of the
// same shape compare byte for byte.
struct Dest
{
    std::vector<uint8_t> mem;
    // First 64-byte aligned address inside mem. Both base and origin point into the vector's
    // buffer, so they survive a move of the Dest but would still refer to the old object's memory
    // after a copy.
    uint8_t* base;
    size_t bytes;
    // Address of row 0, column 0, which is what a kernel receives as its destination pointer. With
    // a negative stride it lies in the highest row of the memory, not the lowest.
    pixel* origin;

    Dest(int rows, intptr_t stride, uint8_t marker)
    {
        // A height of 0 still reserves one row, so the span is not empty. The sign of the stride
        // does not change the size, only where origin is placed.
        const size_t span = (size_t)(rows ? rows : 1) * (size_t)(stride < 0 ? -stride : stride) * kElem;
        bytes = span + 1024;
        // The 64 extra bytes pay for rounding base up, which skips at most 63 of them.
        mem.assign(bytes + 64, marker);
        base = (uint8_t*)(((uintptr_t)mem.data() + 63) & ~(uintptr_t)63);
        // Row 0 of a negative stride needs the other rows below it. For 5 rows at stride -64,
        // origin sits 4 * 64 = 256 elements above the first row of memory, and row 4 ends up
        // exactly at base + 512. As 512 is a multiple of 64, origin is 64-byte aligned whenever
        // this offset in bytes is.
        const intptr_t up = stride < 0 ? (intptr_t)(rows - 1) * -stride : 0;
        origin = (pixel*)(base + 512) + up;
    }
    // Needs two objects built with the same rows and stride, since only this object's byte count
    // is used. The room on both sides is included, so a stray write there counts as a difference
    // too.
    bool same(const Dest& o) const { return !memcmp(base, o.base, bytes); }
    // Row and column (in elements, from the origin) of the first difference.
    std::string firstDifference(const Dest& o, intptr_t stride) const
    {
        for (size_t i = 0; i < bytes; i++)
            if (base[i] != o.base[i]) {
                // Offset from row 0 in elements; it is negative for the room in front of the plane
                // and for the later rows of a negative stride.
                const intptr_t e = ((intptr_t)i - ((uint8_t*)origin - base)) / kElem;
                const intptr_t a = stride < 0 ? -stride : stride;
                // Division rounded towards minus infinity, so that the column stays between 0 and
                // a - 1. With a = 64 and e = -1 the row is -((1 + 63) / 64) = -1 and the column -1
                // + 64 = 63.
                intptr_t row = e >= 0 ? e / a : -((-e + a - 1) / a);
                intptr_t col = e - row * a;
                // Rows of a negative stride go down in memory, so the memory row is negated to get
                // the row index the kernel counts. At stride -64, e = -64 is memory row -1 and
                // therefore row 1.
                if (stride < 0)
                    row = -row;
                char text[120];
                // This object is the expected side and o the result of the member, which is why
                // "got" prints o. Calling it the other way round would swap the two values in the
                // message.
                snprintf(text, sizeof(text), "byte %ld (row %ld, column %ld) got %d want %d", (long)i, (long)row,
                         (long)col, o.base[i], base[i]);
                return text;
            }
        return "";
    }
};

// Fills bytes and not samples, so with 2-byte samples any 16-bit value can occur. Model and member
// read the same block, so both see the same values, including those of any gap between rows that
// the block holds.
void fillRandom(const yatztest::GuardedBlock& g, testsupport::Random& rnd)
{
    for (size_t i = 0; i < g.bytes(); i++)
        g.data()[i] = (uint8_t)rnd.range(0, 255);
}

// The wrappers' split: every row at once when w is a multiple of g, else
// the rows but the one last in memory by the leading stride at w rounded
// up, and that row exactly.
void wholePlaneModel(intptr_t leadStride, int w, int h, int g, const std::function<void(int, int, int)>& core,
                     const std::function<void(int)>& exact)
{
    // Nothing has to be rounded here, so the core reads no further than the rows themselves and
    // may take the last row as well. A granule of 1 always ends here, which makes the model the
    // plain kernel over the whole plane.
    if (w % g == 0) {
        core(0, w, h);
        return;
    }
    // With a leading stride of zero or less, row 0 has the highest address, so it is the one to
    // leave out and the core starts at row 1. For w 17, g 16 and h 5 the core gets width 32 for
    // rows 1 to 4 and row 0 is done exactly; with a positive stride it gets rows 0 to 3 and row 4
    // is exact.
    const int first = leadStride <= 0 ? 1 : 0, wr = (w + g - 1) / g * g;
    // With one row nothing is left for the core: that row is also the last in memory, and rounding
    // its width could read past the end of the source.
    if (h > 1)
        core(first, wr, h - 1);
    if (h > 0)
        exact(first ? 0 : h - 1);
}

// What run and compare need to report on one call of a member. It holds pointers to the caller's
// failure list and member and owns neither, so it must not outlive the check that builds it.
struct Call
{
    // Text put in front of each failure of this call, made by describe: slot, member, mask, case
    // and stack misalignment.
    std::string where;
    std::vector<std::string>* failures;
    const PlaneMember* m;
    int misalign;
};

// Runs the member; false (with a failure) when the call broke.
bool run(const Call& c, const uintptr_t* args, int count, yatztest::CheckedResult* result = nullptr)
{
    // Each argument is one pointer-sized word in the order of the member's C prototype, and count
    // must match that prototype. Negative strides keep their bit pattern when cast to uintptr_t.
    const yatztest::CheckedResult r =
        yatztest::checkedCallCatchingFaults(c.m->fn, args, count, c.misalign, c.m->mmx, yatztest::ArgPassing::Stack);
    // Stored before the check for a broken call, so the caller gets the registers whatever the
    // outcome. checkMemory uses this to look at eax.
    if (result)
        *result = r;
    // After a broken call the destination may be half written, so false tells the caller to skip
    // the comparison and report just this one failure.
    if (!r.broken.empty()) {
        c.failures->push_back(c.where + ": " + r.broken);
        return false;
    }
    return true;
}

// Adds at most one failure per plane, with the first differing byte. The stride is needed only to
// turn that byte into a row and column and must be the one both Dests were built with.
void compare(const Call& c, const Dest& want, const Dest& got, intptr_t stride, const char* plane)
{
    if (!got.same(want))
        c.failures->push_back(c.where + ": " + plane + " " + want.firstDifference(got, stride));
}

// The text names everything that selects the case, so a failure can be traced to one call. The
// buffer is fixed and snprintf cuts longer text off.
std::string describe(const PlaneMember& m, const std::string& mask, const char* what, int misalign)
{
    char text[300];
    snprintf(text, sizeof(text), "mc.%s member %s mask %s %s esp%%16=%d", kPlaneSlots[m.slot], m.name.c_str(),
             mask.c_str(), what, misalign);
    return text;
}

using CopyFn = void (*)(pixel*, intptr_t, pixel*, intptr_t, int, int);
using InterleaveFn = void (*)(pixel*, intptr_t, pixel*, intptr_t, pixel*, intptr_t, int, int);
using DeinterleaveFn = void (*)(pixel*, intptr_t, pixel*, intptr_t, pixel*, intptr_t, int, int);

// plane_copy and plane_copy_swap: widths around the granules and the
// 256-sample threshold (255 portable, 257 with one row never reaching the
// core), strides of both signs for source and destination.
void checkCopyLike(const PlaneMember& m, const void* portable, const std::string& mask, int misalign,
                   std::vector<std::string>& failures)
{
    // A fixed seed for each slot, so the same cases get the same source data in every run.
    testsupport::Random rnd(0x106 + (uint32_t)m.slot);
    const bool swap = m.slot == PlaneSwap;
    // The swap counts its width in pairs, so per gives the samples in one unit; w, g and wr stay
    // in units and are multiplied by per only where memory is sized.
    const int g = granuleOf(m), per = swap ? 2 : 1;
    const std::vector<int> widths = swap ? std::vector<int>{1, 3, 4, 7, 8, 9, 16, 17, 33, 64, 100}
                                         : std::vector<int>{1, 16, 100, 255, 256, 257, 264, 288, 300, 511, 512};
    int round = 0;
    for (int w : widths)
        for (int h : {1, 2, 5})
            for (int signs = 0; signs < 4; signs++, round++) {
                const int wr = (w + g - 1) / g * g;
                // Room for the rounded-up width plus at least 64 elements. It is a multiple of 64,
                // so with an aligned origin each destination row is 64-byte aligned, as the 16-
                // and 32-byte non-temporal stores require. For w 257 and g 16, wr is 272, which
                // rounds to 320 and gives a stride of 384.
                const intptr_t room = (intptr_t)(per * wr + 63) / 64 * 64 + 64;
                // Bit 0 of signs turns the source upside down and bit 1 the destination. The
                // source stride is 16 elements longer, so a member that mixes up the two strides
                // gives a different picture.
                const intptr_t ss = signs & 1 ? -(room + 16) : room + 16, ds = signs & 2 ? -room : room;
                // signs takes an even number of values, so round and signs have the same parity:
                // Back goes with positive source strides and Front with negative ones. The later
                // checks that use round in this way have the same pairing.
                const yatztest::Place place = round % 2 ? yatztest::Place::Front : yatztest::Place::Back;
                // The block is declared at the exact width and not at wr. Rounded reads of the
                // inner rows fall into the gap before the next row, while the row last in memory
                // has no such gap behind it.
                yatztest::GuardedBlock src(per * w, h, ss, kElem, place);
                fillRandom(src, rnd);
                pixel* s = (pixel*)src.origin();
                Dest want(h, ds, 0xa5), got(h, ds, 0xa5);
                const CopyFn ref = (CopyFn)portable;
                // Runs the portable kernel from row y on. Offsets are multiplied by the signed
                // strides, so y counts picture rows whatever their order in memory.
                auto portableRows = [&](pixel* d, int y, int width, int rows) {
                    ref(d + y * ds, ds, s + y * ss, ss, width, rows);
                };
                // Below these widths the wrapper is expected to use the portable code for the
                // whole plane, so no row may be rounded. From there on, inner rows also carry the
                // source's gap samples up to wr, and the model copies the same ones.
                if ((!swap && w < 256) || (swap && w < g))
                    portableRows(want.origin, 0, w, h);
                else
                    wholePlaneModel(ss, w, h, g, [&](int y, int cw, int ch) { portableRows(want.origin, y, cw, ch); },
                                    [&](int y) { portableRows(want.origin, y, w, 1); });
                char what[120];
                snprintf(what, sizeof(what), "w %d h %d strides %ld/%ld place %s", w, h, (long)ds, (long)ss,
                         yatztest::placeName(place));
                const Call c{describe(m, mask, what, misalign), &failures, &m, misalign};
                const uintptr_t args[6] = {(uintptr_t)got.origin, (uintptr_t)ds, (uintptr_t)s, (uintptr_t)ss,
                                           (uintptr_t)w, (uintptr_t)h};
                if (run(c, args, 6))
                    compare(c, want, got, ds, "destination");
                // failures is the caller's list and may already hold entries from earlier checks,
                // so the limit is shared: with more than 10 in it, a check stops after its first
                // case.
                if (failures.size() > 10)
                    return;
            }
}

// plane_copy_interleave: widths around 16, U and V strides of the same and
// of different signs, destinations of both signs with room for the row
// fill (at least one 32-byte run past 2 w).
void checkInterleave(const PlaneMember& m, const void* portable, const std::string& mask, int misalign,
                     std::vector<std::string>& failures)
{
    testsupport::Random rnd(0x1060);
    const PlaneModel* model = modelOf(m);
    const int g = granuleOf(m), group = model ? model->fillGroup : 16;
    int round = 0;
    for (int w : {1, 15, 16, 17, 31, 32, 33, 48, 100})
        for (int h : {1, 2, 4})
            for (int signs = 0; signs < 8; signs++, round++) {
                const int wr = (w + g - 1) / g * g;
                // In bytes this is at least 2 * wr samples plus one 32-byte run, so the fill of
                // one row cannot reach the next. For 1-byte samples, w 17 and g 16, wr is 32, and
                // 64 + 95 = 159 rounds down to 128, which gives a stride of 160.
                const intptr_t room = ((intptr_t)2 * wr * kElem + 32 + 63) / 64 * 64 / kElem + 32;
                // U and V strides differ by 32 in length, so swapping them shows up. Bits 0 and 1
                // of signs choose their signs separately, which gives both equal and opposite
                // directions.
                const intptr_t su = signs & 1 ? -(wr + 16) : wr + 16, sv = signs & 2 ? -(wr + 48) : wr + 48;
                const intptr_t ds = signs & 4 ? -room : room;
                const yatztest::Place place = round % 2 ? yatztest::Place::Front : yatztest::Place::Back;
                yatztest::GuardedBlock u(w, h, su, kElem, place), v(w, h, sv, kElem, place);
                fillRandom(u, rnd);
                fillRandom(v, rnd);
                pixel* pu = (pixel*)u.origin();
                pixel* pv = (pixel*)v.origin();
                // A row of room past the plane for the last row's fill.
                Dest want(h + 1, ds, 0xa5), got(h + 1, ds, 0xa5);
                const InterleaveFn ref = (InterleaveFn)portable;
                auto rows = [&](int y, int cw, int ch) {
                    ref(want.origin + y * ds, ds, pu + y * su, su, pv + y * sv, sv, cw, ch);
                };
                // When U and V run in opposite directions, no single row is last in memory for
                // both planes of a taller picture, so the split does not apply and the portable
                // kernel is expected for all rows. The same holds for widths below one granule.
                if (w < g || (su > 0) != (sv > 0))
                    rows(0, w, h);
                else
                    wholePlaneModel(
                        su, w, h, g,
                        [&](int y, int cw, int ch) {
                            // The core's rows in order, each interleaved at the
                            // rounded width, then filled with runs of its last group.
                            for (int r = y; r < y + ch; r++) {
                                // Goes row by row and not over ch rows at once, because each row's
                                // fill follows its samples, as it does in the core.
                                rows(r, cw, 1);
                                uint8_t* row = (uint8_t*)(want.origin + r * ds);
                                // Byte just behind the interleaved samples at the rounded width:
                                // cw samples from each plane make 2 * cw. The group repeated below
                                // is the one ending here.
                                const intptr_t end = (intptr_t)2 * cw * kElem;
                                intptr_t at = end;
                                // The body runs once before the test, so a negative ds, for which
                                // the condition is false at once, still gets one 32-byte run. With
                                // 1-byte samples, cw 32 and ds 160, the runs start at 64, 96 and
                                // 128 and fill the row up to its stride; with ds -160 only bytes
                                // 64 to 95 are written.
                                do {
                                    // Builds one 32-byte run from copies of the same last group:
                                    // four copies for a group of 8 bytes, two for 16.
                                    for (int k = 0; k < 32; k += group)
                                        memmove(row + at + k, row + end - group, group);
                                    at += 32;
                                } while (at < ds * kElem);
                            }
                        },
                        [&](int y) { rows(y, w, 1); });
                char what[140];
                snprintf(what, sizeof(what), "w %d h %d strides dst %ld U %ld V %ld place %s", w, h, (long)ds,
                         (long)su, (long)sv, yatztest::placeName(place));
                const Call c{describe(m, mask, what, misalign), &failures, &m, misalign};
                const uintptr_t args[8] = {(uintptr_t)got.origin, (uintptr_t)ds, (uintptr_t)pu, (uintptr_t)su,
                                           (uintptr_t)pv,         (uintptr_t)sv, (uintptr_t)w,  (uintptr_t)h};
                if (run(c, args, 8))
                    compare(c, want, got, ds, "destination");
                if (failures.size() > 10)
                    return;
            }
}

// plane_copy_deinterleave and the yuyv wrappers, exactly the portable
// kernel's samples: widths around the steps, strides of both signs.
void checkDeinterleave(const PlaneMember& m, const void* portable, const std::string& mask, int misalign,
                       std::vector<std::string>& failures)
{
    testsupport::Random rnd(0x1061);
    // kPlaneModels has no row for either slot of this check, so g is 1 and wr equals w. The
    // branches below then all amount to the portable kernel over the whole plane; they would
    // differ only if such a row were added.
    const int g = granuleOf(m);
    const bool wrapper = m.slot == PlaneYuyv;
    int round = 0;
    for (int w : {1, 8, 15, 16, 17, 31, 32, 33, 64, 100})
        for (int h : {1, 3})
            for (int signs = 0; signs < 4; signs++, round++) {
                const int wr = (w + g - 1) / g * g;
                const intptr_t room = (wr + 31) / 32 * 32 + 32;
                // A source row holds two samples for each unit of width, hence twice the room of a
                // destination row.
                const intptr_t ss = signs & 1 ? -(2 * room) : 2 * room;
                // Plane A takes both directions while B keeps a positive and longer stride, so
                // exchanging the strides of the two planes changes the result.
                const intptr_t sa = signs & 2 ? -room : room, sb = room + 32;
                const yatztest::Place place = round % 2 ? yatztest::Place::Front : yatztest::Place::Back;
                yatztest::GuardedBlock src(2 * (wrapper ? w : wr), h, ss, kElem, place);
                fillRandom(src, rnd);
                pixel* s = (pixel*)src.origin();
                // The planes get different markers, so a sample left unwritten reads differently
                // in A and in B.
                Dest wantA(h, sa, 0xa5), gotA(h, sa, 0xa5), wantB(h, sb, 0x5a), gotB(h, sb, 0x5a);
                const DeinterleaveFn ref = (DeinterleaveFn)portable;
                auto rows = [&](int y, int cw, int ch) {
                    ref(wantA.origin + y * sa, sa, wantB.origin + y * sb, sb, s + y * ss, ss, cw, ch);
                };
                if (!wrapper)
                    rows(0, wr, h);
                else if (w < g)
                    rows(0, w, h);
                else
                    wholePlaneModel(ss, w, h, g, rows, [&](int y) { rows(y, w, 1); });
                char what[140];
                snprintf(what, sizeof(what), "w %d h %d strides %ld/%ld/%ld place %s", w, h, (long)sa, (long)sb,
                         (long)ss, yatztest::placeName(place));
                const Call c{describe(m, mask, what, misalign), &failures, &m, misalign};
                const uintptr_t args[8] = {(uintptr_t)gotA.origin, (uintptr_t)sa, (uintptr_t)gotB.origin,
                                           (uintptr_t)sb,          (uintptr_t)s,  (uintptr_t)ss,
                                           (uintptr_t)w,           (uintptr_t)h};
                if (run(c, args, 8)) {
                    compare(c, wantA, gotA, sa, "A");
                    compare(c, wantB, gotB, sb, "B");
                }
                if (failures.size() > 10)
                    return;
            }
}

using RgbFn = void (*)(pixel*, intptr_t, pixel*, intptr_t, pixel*, intptr_t, pixel*, intptr_t, int, int, int);
using V210Fn = void (*)(pixel*, intptr_t, pixel*, intptr_t, uint32_t*, intptr_t, int, int);

// plane_copy_deinterleave_rgb: 3- and 4-byte pixels, exactly the portable
// kernel's samples.
void checkRgb(const PlaneMember& m, const void* portable, const std::string& mask, int misalign,
              std::vector<std::string>& failures)
{
    testsupport::Random rnd(0x1062);
    int round = 0;
    for (int pw : {3, 4})
        for (int w : {1, 7, 8, 9, 16, 17, 40})
            for (int h : {1, 3})
                for (int signs = 0; signs < 2; signs++, round++) {
                    // A multiple of 32 and at least 32 samples more than w, which leaves space in
                    // each plane's rows behind the samples.
                    const intptr_t room = (w + 31) / 32 * 32 + 32;
                    // The source stride counts samples and not pixels, so it grows with pw. The 16
                    // added keep it from being a plain multiple of the plane stride: for pw 3 and
                    // w 7, room is 64 and the stride 208.
                    const intptr_t ss = (signs ? -1 : 1) * (pw * room + 16);
                    const yatztest::Place place = round % 2 ? yatztest::Place::Front : yatztest::Place::Back;
                    yatztest::GuardedBlock src(pw * w, h, ss, kElem, place);
                    fillRandom(src, rnd);
                    pixel* s = (pixel*)src.origin();
                    // The second plane is flipped together with the source and the third has a
                    // longer stride, so a member that uses one plane's stride for another is found
                    // out.
                    const intptr_t st[3] = {room, signs ? -room : room, room + 64};
                    Dest want[3] = {Dest(h, st[0], 1), Dest(h, st[1], 2), Dest(h, st[2], 3)};
                    Dest got[3] = {Dest(h, st[0], 1), Dest(h, st[1], 2), Dest(h, st[2], 3)};
                    ((RgbFn)portable)(want[0].origin, st[0], want[1].origin, st[1], want[2].origin, st[2], s, ss, pw,
                                      w, h);
                    char what[120];
                    snprintf(what, sizeof(what), "pw %d w %d h %d source stride %ld place %s", pw, w, h, (long)ss,
                             yatztest::placeName(place));
                    const Call c{describe(m, mask, what, misalign), &failures, &m, misalign};
                    const uintptr_t args[11] = {(uintptr_t)got[0].origin, (uintptr_t)st[0], (uintptr_t)got[1].origin,
                                                (uintptr_t)st[1],         (uintptr_t)got[2].origin, (uintptr_t)st[2],
                                                (uintptr_t)s,             (uintptr_t)ss,           (uintptr_t)pw,
                                                (uintptr_t)w,             (uintptr_t)h};
                    if (run(c, args, 11))
                        for (int p = 0; p < 3; p++)
                            compare(c, want[p], got[p], st[p], p == 0 ? "A" : p == 1 ? "B" : "C");
                    if (failures.size() > 10)
                        return;
                }
}

// plane_copy_deinterleave_v210: exactly the portable kernel's samples,
// (w + 2) / 3 word pairs per row read and nothing more, for widths around
// the members' two-, four- and eight-pair steps.
void checkV210(const PlaneMember& m, const void* portable, const std::string& mask, int misalign,
               std::vector<std::string>& failures)
{
    testsupport::Random rnd(0x1063);
    int round = 0;
    for (int w : {1, 2, 3, 4, 6, 7, 12, 13, 18, 24, 25, 30, 48, 49, 96, 100})
        for (int h : {1, 3})
            for (int signs = 0; signs < 2; signs++, round++) {
                // Two 32-bit words carry three luma and three chroma samples, so the pairs are w /
                // 3 rounded up: w 4 needs 2 pairs, that is 4 words, and yields 6 samples in each
                // plane.
                const int pairs = (w + 2) / 3;
                // The source stride counts 32-bit words, the other two count samples. Both planes
                // have room for the 3 * pairs samples written, even where that exceeds w, and
                // chroma is stored upside down. None is rounded to an alignment: w 13 gives 5
                // pairs, a luma stride of 31 and a chroma stride of -47.
                const intptr_t ss = (signs ? -1 : 1) * (2 * pairs + 8), sy = 3 * pairs + 16, sc = -(3 * pairs + 32);
                const yatztest::Place place = round % 2 ? yatztest::Place::Front : yatztest::Place::Back;
                yatztest::GuardedBlock src(2 * pairs, h, ss, 4, place);
                // The two bits of each v210 word that carry no sample are random too, so a member
                // has to treat them as the portable kernel does.
                fillRandom(src, rnd);
                uint32_t* s = (uint32_t*)src.origin();
                Dest wantY(h, sy, 0xa5), gotY(h, sy, 0xa5), wantC(h, sc, 0x5a), gotC(h, sc, 0x5a);
                ((V210Fn)portable)(wantY.origin, sy, wantC.origin, sc, s, ss, w, h);
                char what[100];
                snprintf(what, sizeof(what), "w %d h %d source stride %ld place %s", w, h, (long)ss,
                         yatztest::placeName(place));
                const Call c{describe(m, mask, what, misalign), &failures, &m, misalign};
                const uintptr_t args[8] = {(uintptr_t)gotY.origin, (uintptr_t)sy, (uintptr_t)gotC.origin,
                                           (uintptr_t)sc,          (uintptr_t)s,  (uintptr_t)ss,
                                           (uintptr_t)w,           (uintptr_t)h};
                if (run(c, args, 8)) {
                    compare(c, wantY, gotY, sy, "luma");
                    compare(c, wantC, gotC, sc, "chroma");
                }
                if (failures.size() > 10)
                    return;
            }
}

// The whole-plane slots on a caller's picture without any room: rows
// packed as tightly as the contract allows (and a few bytes apart), the end
// of the row last in memory at a page boundary with an inaccessible page
// after it. A member must not touch that page, and the samples the
// contract covers must be the portable kernel's.
void checkRowEndAtGuard(const PlaneMember& m, const void* portable, const std::string& mask, int misalign,
                        std::vector<std::string>& failures)
{
    testsupport::Random rnd(0x1066 + (uint32_t)m.slot);
    const std::vector<int> widths = {1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 47, 48, 63, 64, 65, 100, 255, 256, 257, 300};
    for (int pw : {3, 4})
        for (int w : widths)
            for (int h : {1, 2, 3})
                for (int gap : {0, 3})
                    for (int sign : {1, -1}) {
                        // The pixel width means something to the RGB slot alone; the other slots
                        // run their cases once, under pw 3.
                        if (pw == 4 && m.slot != PlaneRgb)
                            continue;
                        // The source rows' extent in elements, and their element size.
                        const int pairs = (w + 2) / 3;
                        int extent = w, elem = kElem;
                        if (m.slot == PlaneSwap || m.slot == PlaneDeinterleave || m.slot == PlaneYuyv)
                            extent = 2 * w;
                        else if (m.slot == PlaneRgb)
                            extent = pw * w;
                        else if (m.slot == PlaneV210)
                            extent = 2 * pairs, elem = 4;
                        // The gap is in source elements, so gap 3 means three samples, or three
                        // 32-bit words for v210. With gap 0 a read past one row already hits the
                        // next row's samples.
                        const intptr_t ss = sign * (intptr_t)(extent + gap);
                        yatztest::GuardedBlock a(extent, h, ss, elem, yatztest::Place::Back);
                        // Only the interleave reads this second plane. It shares the stride of the
                        // first, so both planes run in the same direction.
                        yatztest::GuardedBlock b(extent, h, ss, elem, yatztest::Place::Back);
                        fillRandom(a, rnd);
                        fillRandom(b, rnd);
                        // Destinations with room and aligned rows, of the
                        // contract's widths: 3 planes (RGB), 2 (the
                        // deinterleaves, v210) or 1.
                        const intptr_t ds = (2 * (intptr_t)(w + 32) + 63) / 64 * 64 + 64;
                        const int planes = m.slot == PlaneRgb ? 3 : m.slot == PlaneDeinterleave ||
                                                                        m.slot == PlaneYuyv || m.slot == PlaneV210
                                                                    ? 2
                                                                    : 1;
                        // Samples of each row that are compared. What a member writes behind them
                        // is ignored, which is why the plain kernel at the exact width serves as
                        // the model here and neither rounding nor fill has to be reproduced.
                        int destWidth = w;
                        if (m.slot == PlaneSwap || m.slot == PlaneInterleave)
                            destWidth = 2 * w;
                        else if (m.slot == PlaneV210)
                            destWidth = 3 * pairs;
                        // Reserving up front keeps emplace_back from relocating the elements,
                        // whose base and origin point into their own memory.
                        std::vector<Dest> want, got;
                        want.reserve(planes);
                        got.reserve(planes);
                        for (int p = 0; p < planes; p++) {
                            want.emplace_back(h + 1, ds, 0xa5);
                            got.emplace_back(h + 1, ds, 0xa5);
                        }
                        auto d = [&](std::vector<Dest>& v, int p) { return (uintptr_t)v[p].origin; };
                        const uintptr_t sa = (uintptr_t)a.origin(), sb = (uintptr_t)b.origin();
                        std::vector<uintptr_t> args;
                        // Each case runs the portable kernel into want, then lists the same
                        // arguments for the member with got in place of want. The default stands
                        // for v210, which holds because checkPlaneMember calls this function only
                        // for the slots from PlaneCopy to PlaneV210.
                        switch (m.slot) {
                        case PlaneCopy:
                        case PlaneSwap:
                            ((CopyFn)portable)(want[0].origin, ds, (pixel*)sa, ss, w, h);
                            args = {d(got, 0), (uintptr_t)ds, sa, (uintptr_t)ss, (uintptr_t)w, (uintptr_t)h};
                            break;
                        case PlaneInterleave:
                            ((InterleaveFn)portable)(want[0].origin, ds, (pixel*)sa, ss, (pixel*)sb, ss, w, h);
                            args = {d(got, 0), (uintptr_t)ds, sa, (uintptr_t)ss, sb, (uintptr_t)ss, (uintptr_t)w,
                                    (uintptr_t)h};
                            break;
                        case PlaneDeinterleave:
                        case PlaneYuyv:
                            ((DeinterleaveFn)portable)(want[0].origin, ds, want[1].origin, ds, (pixel*)sa, ss, w, h);
                            args = {d(got, 0), (uintptr_t)ds, d(got, 1), (uintptr_t)ds, sa, (uintptr_t)ss,
                                    (uintptr_t)w, (uintptr_t)h};
                            break;
                        case PlaneRgb:
                            ((RgbFn)portable)(want[0].origin, ds, want[1].origin, ds, want[2].origin, ds, (pixel*)sa, ss,
                                              pw, w, h);
                            args = {d(got, 0), (uintptr_t)ds, d(got, 1), (uintptr_t)ds, d(got, 2), (uintptr_t)ds,
                                    sa, (uintptr_t)ss, (uintptr_t)pw, (uintptr_t)w, (uintptr_t)h};
                            break;
                        default:
                            ((V210Fn)portable)(want[0].origin, ds, want[1].origin, ds, (uint32_t*)sa, ss, w, h);
                            args = {d(got, 0), (uintptr_t)ds, d(got, 1), (uintptr_t)ds, sa, (uintptr_t)ss,
                                    (uintptr_t)w, (uintptr_t)h};
                            break;
                        }
                        char what[160];
                        snprintf(what, sizeof(what), "row end at the guard page: %sw %d h %d source stride %ld",
                                 m.slot == PlaneRgb ? (pw == 3 ? "pw 3 " : "pw 4 ") : "", w, h, (long)ss);
                        const Call c{describe(m, mask, what, misalign), &failures, &m, misalign};
                        if (run(c, args.data(), (int)args.size()))
                            for (int p = 0; p < planes; p++)
                                for (int y = 0; y < h; y++)
                                    if (memcmp(want[p].origin + y * ds, got[p].origin + y * ds,
                                               (size_t)destWidth * kElem)) {
                                        // The break below leaves only the loop over rows, so each
                                        // plane reports its first differing row and the other
                                        // planes are still compared.
                                        failures.push_back(c.where + ": plane " + std::to_string(p) + " row " +
                                                           std::to_string(y) + " differs");
                                        break;
                                    }
                        if (failures.size() > 10)
                            return;
                    }
}

// The block-row slots: exactly the portable kernel's rows, every height
// the callers pass and odd ones, plane strides of both signs.
void checkBlockRows(const PlaneMember& m, const void* portable, const std::string& mask, int misalign,
                    std::vector<std::string>& failures)
{
    testsupport::Random rnd(0x1064 + (uint32_t)m.slot);
    // No height exceeds 16, the number of rows for which the blocks below have space.
    for (int h : {1, 2, 3, 4, 5, 7, 8, 16})
        for (intptr_t plane : {32, 48, -32, -64}) {
            char what[80];
            snprintf(what, sizeof(what), "height %d plane stride %ld", h, (long)plane);
            const Call c{describe(m, mask, what, misalign), &failures, &m, misalign};
            if (m.slot == PlaneStoreInterleave) {
                // The block has the layout of the decoder-side buffer: rows YATZ_FDEC_STRIDE
                // apart, U at the start of a row and V 16 samples further on. That row pitch is
                // not an argument, so the kernels must know it themselves.
                std::vector<pixel> block(YATZ_FDEC_STRIDE * 16 + 32);
                for (pixel& p : block)
                    p = (pixel)rnd.range(0, YATZ_PIXEL_MAX);
                Dest want(h, plane, 0xa5), got(h, plane, 0xa5);
                ((void (*)(pixel*, intptr_t, pixel*, pixel*, int))portable)(want.origin, plane, block.data(),
                                                                          block.data() + 16, h);
                const uintptr_t args[5] = {(uintptr_t)got.origin, (uintptr_t)plane, (uintptr_t)block.data(),
                                           (uintptr_t)(block.data() + 16), (uintptr_t)h};
                if (run(c, args, 5))
                    compare(c, want, got, plane, "plane");
            } else {
                // The two load slots share a prototype and differ in the fixed row pitch of their
                // destination, which is not passed in and therefore has to be chosen by slot here.
                const int pitch = m.slot == PlaneLoadFenc ? YATZ_FENC_STRIDE : YATZ_FDEC_STRIDE;
                yatztest::GuardedBlock src(16, h, plane, kElem, h % 2 ? yatztest::Place::Front : yatztest::Place::Back);
                fillRandom(src, rnd);
                // The block has 16 rows whatever h is, so for smaller heights the comparison also
                // shows that the rows below h keep their marker.
                Dest want(16, pitch, 0xa5), got(16, pitch, 0xa5);
                ((void (*)(pixel*, pixel*, intptr_t, int))portable)(want.origin, (pixel*)src.origin(), plane, h);
                const uintptr_t args[4] = {(uintptr_t)got.origin, (uintptr_t)src.origin(), (uintptr_t)plane,
                                           (uintptr_t)h};
                if (run(c, args, 4))
                    compare(c, want, got, pitch, "block");
            }
        }
}

// memcpy_aligned (multiples of 16 bytes, returning the destination) and
// memzero_aligned (multiples of 128): exactly n bytes, at 16-byte aligned
// addresses (64-byte aligned ones and 16 past them).
void checkMemory(const PlaneMember& m, const std::string& mask, int misalign, std::vector<std::string>& failures)
{
    testsupport::Random rnd(0x1065);
    const bool zero = m.slot == PlaneMemzero;
    const int step = zero ? 128 : 16;
    for (int k = 0; k <= 40; k++) {
        // For k up to 35 the sizes are 0 to 35 steps, which covers an empty call and each small
        // remainder of an unrolled loop. The last five are 64, 128, 256, 512 and 1024 steps, so
        // the largest is 16384 bytes for the copy and 131072 for the zeroing.
        const size_t n = (size_t)step * (k < 36 ? k : 64 << (k - 36));
        // The destination uses up to 63 bytes for alignment, 64 for the room in front, 16 for the
        // skew and 64 for the room behind, 207 in all, which fits in the 256 added to n.
        std::vector<uint8_t> srcMem(n + 128), wantMem(n + 256, 0xa5), gotMem(n + 256, 0xa5);
        // 64-byte aligned, and (odd k) 16 bytes past: the callers keep 16.
        const int skew = k % 2 ? 16 : 0;
        uint8_t* s = (uint8_t*)(((uintptr_t)srcMem.data() + 63) & ~(uintptr_t)63) + skew;
        for (size_t i = 0; i < n; i++)
            s[i] = (uint8_t)rnd.range(0, 255);
        // Model and result get the same skew and the same 64 bytes in front, so index i means the
        // same place in both, from -64 on.
        uint8_t* want = (uint8_t*)(((uintptr_t)wantMem.data() + 63) & ~(uintptr_t)63) + 64 + skew;
        uint8_t* got = (uint8_t*)(((uintptr_t)gotMem.data() + 63) & ~(uintptr_t)63) + 64 + skew;
        if (zero)
            memset(want, 0, n);
        else
            memcpy(want, s, n);
        char what[40];
        snprintf(what, sizeof(what), "n %zu at 64 + %d", n, skew);
        const Call c{describe(m, mask, what, misalign), &failures, &m, misalign};
        // memzero takes the destination and the size only. Its second word is therefore n, and the
        // third is left out by the count of 2 given to run.
        const uintptr_t args[3] = {(uintptr_t)got, zero ? (uintptr_t)n : (uintptr_t)s, (uintptr_t)n};
        yatztest::CheckedResult r;
        if (!run(c, args, zero ? 2 : 3, &r))
            continue;
        // The return value of a 32-bit call is in eax. memzero returns nothing, so its eax is not
        // looked at.
        if (!zero && r.eax != (uint32_t)(uintptr_t)got)
            failures.push_back(c.where + ": should return the destination");
        // The index is signed because the comparison starts 64 bytes before the destination; it
        // ends 64 bytes behind it. One byte written too far on either side is reported like a
        // wrong byte inside.
        for (intptr_t i = -64; i < (intptr_t)n + 64; i++)
            if (got[i] != want[i]) {
                failures.push_back(c.where + ": byte " + std::to_string(i) + " got " + std::to_string(got[i]) +
                                   " want " + std::to_string(want[i]));
                break;
            }
    }
}

} // namespace

// Takes the full slot name as it stands in kPlaneSlots and returns -1 for a name that is not
// there, so the result must be tested before it is used as a slot.
int planeSlotIndex(const std::string& name)
{
    for (int i = 0; i < kPlaneSlotCount; i++)
        if (name == kPlaneSlots[i])
            return i;
    return -1;
}

// The slot is used as an index without a range check, so it must be at least 0 and below
// kPlaneSlotCount; the -1 of planeSlotIndex must not be passed on.
const char* planeSlotName(int slot)
{
    return kPlaneSlots[slot];
}

// Picks the check by slot and appends what it finds to failures, leaving entries already there
// alone. portable must have the prototype of the member's slot, since the checks cast it to that
// type; the two memory slots do not use it.
void checkPlaneMember(const PlaneMember& m, const void* portable, const std::string& maskLabel, int misalign,
                      std::vector<std::string>& failures)
{
    switch (m.slot) {
    case PlaneStoreInterleave:
    case PlaneLoadFenc:
    case PlaneLoadFdec: checkBlockRows(m, portable, maskLabel, misalign, failures); break;
    case PlaneCopy:
    case PlaneSwap: checkCopyLike(m, portable, maskLabel, misalign, failures); break;
    case PlaneInterleave: checkInterleave(m, portable, maskLabel, misalign, failures); break;
    case PlaneDeinterleave:
    case PlaneYuyv: checkDeinterleave(m, portable, maskLabel, misalign, failures); break;
    case PlaneRgb: checkRgb(m, portable, maskLabel, misalign, failures); break;
    case PlaneV210: checkV210(m, portable, maskLabel, misalign, failures); break;
    // The memory slots are compared with memcpy and memset, and they have no rows, so they return
    // before the row-end check.
    default: checkMemory(m, maskLabel, misalign, failures); return;
    }
    // The whole-plane slots get a second pass on tightly packed sources. The range test relies on
    // their constants lying next to each other, from PlaneCopy to PlaneV210.
    if (m.slot >= PlaneCopy && m.slot <= PlaneV210)
        checkRowEndAtGuard(m, portable, maskLabel, misalign, failures);
}

// Times the member and the portable kernel on the same buffers and prints a line with nanoseconds
// per call for both and their ratio. It checks no output; that is left to checkPlaneMember.
void benchPlaneMember(const PlaneMember& m, const void* portable)
{
    const int kTimes = 200, kRuns = 9;
    // Planes of 1024 x 16 samples (rows 2048 apart), 64-byte aligned.
    static std::vector<uint8_t> mem(4 * 2048 * 17 * sizeof(pixel) + 256);
    uint8_t* base = (uint8_t*)(((uintptr_t)mem.data() + 63) & ~(uintptr_t)63);
    // The buffer is static and the previous benchmark has written to it, so it is filled again to
    // give each member the same input.
    for (size_t i = 0; i < 4 * 2048 * 17 * sizeof(pixel); i++)
        base[i] = (uint8_t)(i * 13 + 5);
    pixel* p[4];
    // The planes lie 17 rows apart while the calls below cover at most 16, which leaves a spare
    // row behind each for members that write past their last samples.
    for (int i = 0; i < 4; i++)
        p[i] = (pixel*)base + i * 2048 * 17;
    const intptr_t st = 2048;
    const char* label = "";
    // Calls f through the prototype of the slot and sets label on the way, so label is empty until
    // the first call has been made.
    auto call = [&](const void* f) {
        switch (m.slot) {
        case PlaneStoreInterleave:
            label = "8 rows";
            ((void (*)(pixel*, intptr_t, pixel*, pixel*, int))f)(p[0], st, p[1], p[1] + 16, 8);
            break;
        case PlaneLoadFenc:
        case PlaneLoadFdec:
            label = "8 rows";
            ((void (*)(pixel*, pixel*, intptr_t, int))f)(p[0], p[1], st, 8);
            break;
        case PlaneCopy: label = "1000x16"; ((CopyFn)f)(p[0], st, p[1], st, 1000, 16); break;
        case PlaneSwap: label = "500 pairs x16"; ((CopyFn)f)(p[0], st, p[1], st, 500, 16); break;
        case PlaneInterleave: label = "500x16"; ((InterleaveFn)f)(p[0], st, p[1], st, p[2], st, 500, 16); break;
        case PlaneDeinterleave:
        case PlaneYuyv: label = "500x16"; ((DeinterleaveFn)f)(p[0], st, p[1], st, p[2], st, 500, 16); break;
        case PlaneRgb:
            label = "500x16 pw 3";
            ((void (*)(pixel*, intptr_t, pixel*, intptr_t, pixel*, intptr_t, pixel*, intptr_t, int, int, int))f)(
                p[0], st, p[1], st, p[2], st, p[3], st, 3, 500, 16);
            break;
        // The source stride is in 32-bit words: st / 2 = 1024 words are 4096 bytes, the same
        // distance as 2048 samples of 2 bytes.
        case PlaneV210:
            label = "750x16";
            ((void (*)(pixel*, intptr_t, pixel*, intptr_t, uint32_t*, intptr_t, int, int))f)(
                p[0], st, p[1], st, (uint32_t*)p[2], st / 2, 750, 16);
            break;
        case PlaneMemcpy: label = "16384 bytes"; ((void* (*)(void*, const void*, size_t))f)(p[0], p[1], 16384); break;
        default: label = "16384 bytes"; ((void (*)(void*, size_t))f)(p[0], 16384); break;
        }
    };
    auto time = [&](const void* f) {
        std::vector<double> runs;
        for (int r = 0; r < kRuns; r++) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kTimes; i++)
                call(f);
            auto t1 = std::chrono::steady_clock::now();
            // MMX code leaves the x87 register stack marked as in use, which would spoil x87
            // floating-point arithmetic such as the division below. It comes after t1 so that it
            // is not part of the measured time.
            __asm__ volatile("emms");
            runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimes);
        }
        std::sort(runs.begin(), runs.end());
        // The median of the 9 runs, element 4 after sorting, so a few runs disturbed by other work
        // on the machine do not shift the result.
        return runs[runs.size() / 2];
    };
    // Both timings must be taken before the line is printed, because they are what sets label. A
    // ratio pns / ns above 1 means the member is faster than the portable kernel.
    const double ns = time(m.fn), pns = time(portable);
    printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", "plane", (m.name + " " + label).c_str(), ns, pns, pns / ns);
    if (m.slot != PlaneCopy)
        return;
    // The size the encoder copies, a 720p luma plane into a padded frame
    // plane: the members' non-temporal stores are made for planes that do
    // not stay in the cache, which the 16 KB copy above favours.
    const int w = 1280, h = 720;
    // The destination stride of 1344 samples is a multiple of 64, so each row stays 64-byte
    // aligned once d is. The source rows are packed without a gap, and 1280 is a multiple of both
    // copy granules, so no row has to be rounded.
    const intptr_t dstStride = 1280 + 64, srcStride = 1280;
    static std::vector<pixel> src((size_t)srcStride * h), dst((size_t)dstStride * h + 64);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (pixel)(i * 7 + 1);
    pixel* d = (pixel*)(((uintptr_t)dst.data() + 63) & ~(uintptr_t)63);
    // Same scheme as time, but with 10 calls per run instead of 200, as each call copies 921600
    // samples.
    auto frame = [&](const void* f) {
        std::vector<double> runs;
        for (int r = 0; r < kRuns; r++) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 10; i++)
                ((CopyFn)f)(d, dstStride, src.data(), srcStride, w, h);
            auto t1 = std::chrono::steady_clock::now();
            runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / 10);
        }
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    };
    const double fns = frame(m.fn), fpns = frame(portable);
    printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", "plane", (m.name + " 1280x720").c_str(), fns, fpns, fpns / fns);
}

} // namespace yatzcheck
