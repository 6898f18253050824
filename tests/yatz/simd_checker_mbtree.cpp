// The checker's cases for the lowres-plane members, the propagate-list
// members and the 8.8 fixed-point conversions.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace yatzcheck {

namespace {

const int kElem = (int)sizeof(pixel);
// A cell that still holds this value after a call counts as unwritten, so both lowres destinations
// start out filled with it.
const pixel kLowresMarker = (pixel)0xa5;

// Drops strlen(prefix) characters without checking that name starts with them. A name shorter than
// the prefix makes substr throw.
std::string suffixAfter(const std::string& name, const char* prefix)
{
    return name.substr(strlen(prefix));
}

// A buffer of `count` elements on a 64-byte boundary with `margin` marked
// elements on each side.
template<class T>
struct Marked
{
    // data points into this vector, so an instance has to stay where it was built: a copy's data
    // would still point into the original's storage.
    std::vector<T> store;
    T* data;
    // The extra 64 / sizeof(T) elements pay for rounding data up, which moves it by at most 63
    // bytes. So at least `margin` marked elements remain on both sides.
    Marked(size_t count, size_t margin, T marker) : store(count + 2 * margin + 64 / sizeof(T), marker)
    {
        T* p = store.data() + margin;
        data = (T*)(((uintptr_t)p + 63) & ~(uintptr_t)63);
    }
};

} // namespace

// Gives the half-open column range [from, to) that a member may touch in each output row, whole
// vector steps included. With one-byte pixels and width 9, the avx2 member works in steps of 32
// and gets {0, 32}. An mmx2 member works in steps of 8 and gets {-7, 9}, because its surplus lies
// left of column 0 rather than past the end.
LowresWrites lowresWrites(const std::string& member, int width)
{
    const std::string sfx = suffixAfter(member, "yatz_frame_init_lowres_core_");
    const bool mmx = sfx.find("mmx2") != std::string::npos;
    // The steps are 32, 8 or 16 bytes, and dividing by kElem turns them into columns, so two-byte
    // pixels halve them.
    const int step = (sfx == "avx2" ? 32 : mmx ? 8 : 16) / kElem;
    const int rounded = (width + step - 1) / step * step;
    return mmx ? LowresWrites{width - rounded, width} : LowresWrites{0, rounded};
}

// Runs the portable kernel and the member on the same source, then checks every cell of all four
// planes, borders included. The first mismatch or broken call adds one message and ends the whole
// check.
void checkLowresMember(const McCheckedMember& m, const void* portable, const std::string& maskLabel, int misalign,
                       std::vector<std::string>& failures)
{
    using Fn = void (*)(pixel*, pixel*, pixel*, pixel*, pixel*, intptr_t, intptr_t, int, int);
    testsupport::Random rnd(0x108);
    const char* inputs[] = {"random", "flat", "alternating 0/max", "max"};
    int round = 0;
    for (int width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 64, 65})
        for (int input = 0; input < 4; input++, round++) {
            const int height = 1 + round % 4;
            // Source: 32 samples left of column 0 (the MMX2 steps start up to 7
            // output columns left of it), room for the aligned vector past the
            // last step, the last row ending at a guard page.
            const int left = 32;
            // Room for 32 samples on the left, twice the width rounded up to 32, and 64 spare, all
            // rounded up to a multiple of 64. Width 33 gives 32 + 128 + 64 = 224, hence 256.
            const intptr_t ss = (left + 2 * ((width + 31) / 32 * 32) + 64 + 63) / 64 * 64;
            yatztest::GuardedBlock src(ss, 2 * height + 1, ss, kElem, yatztest::Place::Back);
            pixel* all = (pixel*)src.data();
            const int flat = rnd.range(0, YATZ_PIXEL_MAX);
            // Fills the padding too, so a vector that reads beyond the picture width sees defined
            // samples. ss is even, so the alternating input forms vertical stripes.
            for (size_t i = 0; i < src.bytes() / kElem; i++)
                all[i] = (pixel)(input == 0   ? rnd.range(0, YATZ_PIXEL_MAX)
                                 : input == 1 ? flat
                                 : input == 2 ? (i & 1) * YATZ_PIXEL_MAX
                                              : YATZ_PIXEL_MAX);
            pixel* s0 = (pixel*)src.origin() + left;
            // Each output row carries 32 border columns on the left and at least 32 on the right.
            // Together with the extra row above and below counted in `plane`, stray writes land on
            // marked cells instead of in the next plane.
            const intptr_t ds = (width + 31) / 32 * 32 + 64;
            const size_t plane = (size_t)ds * (height + 2);
            Marked<pixel> got(4 * plane, 0, kLowresMarker), want(4 * plane, 0, kLowresMarker);
            // The margin passed to Marked is 0 because the border is part of each plane. Skipping
            // one row and 32 columns reaches row 0, column 0, which keeps negative x and y = -1
            // inside the buffer.
            auto planeAt = [&](pixel* base, int p) { return base + p * plane + ds + 32; }; // row 0, column 0
            ((Fn)portable)(s0, planeAt(want.data, 0), planeAt(want.data, 1), planeAt(want.data, 2),
                           planeAt(want.data, 3), ss, ds, width, height);
            // The order must follow Fn exactly, since the member receives these as plain words and
            // no compiler checks them against its signature.
            const uintptr_t args[9] = {(uintptr_t)s0, (uintptr_t)planeAt(got.data, 0), (uintptr_t)planeAt(got.data, 1),
                                       (uintptr_t)planeAt(got.data, 2), (uintptr_t)planeAt(got.data, 3), (uintptr_t)ss,
                                       (uintptr_t)ds, (uintptr_t)width, (uintptr_t)height};
            const yatztest::CheckedResult r =
                yatztest::checkedCallCatchingFaults(m.fn, args, 9, misalign, m.mmx, yatztest::ArgPassing::Stack);
            char where[200];
            snprintf(where, sizeof(where), "mc.frame_init_lowres_core member %s mask %s width %d height %d input %s esp%%16=%d",
                     m.name.c_str(), maskLabel.c_str(), width, height, inputs[input], misalign);
            // Handled before the planes are compared, because a call that broke off may have left
            // them half written.
            if (!r.broken.empty()) {
                failures.push_back(std::string(where) + ": " + r.broken);
                return;
            }
            const LowresWrites w = lowresWrites(m.name, width);
            for (int p = 0; p < 4; p++)
                for (int y = -1; y <= height; y++)
                    for (intptr_t x = -32; x < ds - 32; x++) {
                        const pixel g = planeAt(got.data, p)[y * ds + x], e = planeAt(want.data, p)[y * ds + x];
                        const bool inRow = y >= 0 && y < height;
                        // Three zones follow from these flags. For avx2 with one-byte pixels at
                        // width 9, columns 0 to 8 must equal the portable result, columns 9 to 31
                        // may hold anything, and everything else must still hold the marker.
                        const bool value = inRow && x >= 0 && x < width;
                        const bool mayWrite = inRow && x >= w.from && x < w.to;
                        if ((value && g != e) || (!mayWrite && g != kLowresMarker)) {
                            failures.push_back(std::string(where) + ": plane " + "0HVC"[p] + " row " +
                                               std::to_string(y) + " column " + std::to_string(x) + " got " +
                                               std::to_string(g) + " want " +
                                               (value ? std::to_string(e) : std::string("unchanged")));
                            return;
                        }
                    }
        }
}

// The list contract from its definition, with the whole-block weight of a
// vector without fraction taken as 32767 / 32768 where `capped`.
void propagateListModel(bool capped, unsigned width, unsigned height, unsigned stride, uint16_t* ref_costs,
                        const int16_t (*mvs)[2], const int16_t* amounts, const uint16_t* lowres_costs,
                        int bipred_weight, int mb_y, int len, int list)
{
    // The sum is formed in int, so it cannot wrap before the clamp: 32000 + 1000 is stored as
    // 32767.
    auto add = [&](unsigned at, int v) { ref_costs[at] = (uint16_t)std::min(ref_costs[at] + v, 32767); };
    // Weights are in 1/1024. With the cap, a full weight loses one from amounts above 16384: 16384
    // stays 16384, while 16385 becomes 16384 and 20000 becomes 19999. Without it, a full weight
    // returns the amount unchanged.
    auto portion = [&](int w, int amount) {
        return capped && w == 1024 ? (amount * 32767 + 16384) >> 15 : (amount * w + 512) >> 10;
    };
    for (int i = 0; i < len; i++) {
        // The top two bits are a mask of the lists a block uses: 1 for list 0, 2 for list 1, 3 for
        // both. A block with 0 there contributes to neither.
        const int lists = lowres_costs[i] >> 14;
        if (!(lists & (1 << list)))
            continue;
        int amount = amounts[i];
        // Only blocks that use both lists are scaled, by weight / 64 with rounding: 1000 at weight
        // 20 gives 20032 >> 6 = 313.
        if (lists == 3)
            amount = (amount * bipred_weight + 32) >> 6;
        if (!mvs[i][0] && !mvs[i][1]) {
            add(mb_y * stride + i, portion(1024, amount));
            continue;
        }
        // Vectors are in 1/32 of a block. The shift rounds down and the mask keeps the rest, so -1
        // means one block to the left plus 31/32. Positions left of or above the grid become huge
        // unsigned values and fail the range tests below.
        const unsigned bx = (unsigned)(i + (mvs[i][0] >> 5)), by = (unsigned)(mb_y + (mvs[i][1] >> 5));
        const int fx = mvs[i][0] & 31, fy = mvs[i][1] & 31;
        // Weights of the top left, top right, bottom left and bottom right blocks, which add up to
        // 1024. For fx = 8 and fy = 16 they are 384, 128, 384 and 128.
        const int w[4] = {(32 - fx) * (32 - fy), fx * (32 - fy), (32 - fx) * fy, fx * fy};
        const bool inside = bx < width - 1 && by < height - 1;
        for (int k = 0; k < 4; k++) {
            // Unsigned wrap-around matters here: with bx at -1, bx + 1 is 0, so the half of a
            // block that reaches into the grid still gets its share while the other half is
            // dropped.
            const unsigned x = bx + (k & 1), y = by + (k >> 1);
            if (inside || (x < width && y < height))
                add(x + y * stride, portion(w[k], amount));
        }
    }
}

// Compares the whole suffix, so "avx2" is not taken for "avx" and keeps the exact whole-block
// weight.
bool propagateListCapped(const std::string& member)
{
    const std::string sfx = suffixAfter(member, "yatz_mbtree_propagate_list_");
    return sfx == "ssse3" || sfx == "avx";
}

// Compares the member with propagateListModel rather than with the portable kernel, because capped
// members differ from the plain arithmetic by one on large whole-block amounts. The portable costs
// appear only in the failure message.
void checkMbtreeListMember(const McCheckedMember& m, const void* portable, const std::string& maskLabel, int misalign,
                           std::vector<std::string>& failures)
{
    using Fn = void (*)(yatz_encoder*, uint16_t*, int16_t (*)[2], int16_t*, uint16_t*, int, int, int, int);
    // One encoder serves all calls and is kept between them, so each case has to set the grid
    // fields again before a kernel runs.
    static yatz_encoder* h = new yatz_encoder();
    testsupport::Random rnd(0x109a);
    const bool capped = propagateListCapped(m.name);
    const char* inputs[] = {"random", "zero vectors", "whole-block vectors", "outside left and above",
                            "outside right and below", "amounts near the limits"};
    int round = 0;
    const struct
    {
        int width, height, stride;
    } grids[] = {{1, 1, 1}, {3, 2, 5}, {8, 3, 8}, {9, 4, 12}, {17, 2, 17}, {33, 5, 40}};
    const int weights[] = {32, 1, 63, 0, 20, 47};
    for (const auto& grid : grids)
        for (int input = 0; input < 6; input++, round++) {
            const int width = grid.width, height = grid.height, stride = grid.stride;
            h->mb.i_mb_width = width;
            h->mb.i_mb_height = height;
            h->mb.i_mb_stride = stride;
            // Entries come in groups of eight: width 9 gives 2 groups and 16 entries in each
            // array, while len stays 9.
            const int groups = (width + 7) / 8, len = width;
            const int mb_y = round % height, list = round & 1;
            const int weight = weights[round % 6];
            // Row arrays end at guard pages after their whole groups.
            yatztest::GuardedBlock mvBlock(16 * groups, 1, 16 * groups, 2, yatztest::Place::Back);
            yatztest::GuardedBlock amountBlock(8 * groups, 1, 8 * groups, 2, yatztest::Place::Back);
            yatztest::GuardedBlock costBlock(8 * groups, 1, 8 * groups, 2, yatztest::Place::Back);
            int16_t (*mvs)[2] = (int16_t (*)[2])mvBlock.origin();
            int16_t* amounts = (int16_t*)amountBlock.origin();
            uint16_t* lowres = (uint16_t*)costBlock.origin();
            // Fills the entries past len as well. The model stops at len, so a member that lets
            // those surplus entries reach the costs is caught.
            for (int i = 0; i < 8 * groups; i++) {
                // 16384 and 16385 sit on either side of the point where the capped weight starts
                // to lose one.
                const int spike[] = {20000, 16384, 16385, 32767, 0, 1};
                amounts[i] = (int16_t)(input == 5 || input == 2 ? spike[rnd.range(0, 5)] : rnd.range(0, 32767));
                lowres[i] = (uint16_t)(rnd.range(0, 0x3fff) | rnd.range(0, 3) << 14);
                int x = rnd.range(-300, 300), y = rnd.range(-300, 300);
                if (input == 1 || (input == 5 && i % 2))
                    x = y = 0;
                else if (input == 2)
                    x = 32 * rnd.range(-2, 2), y = 32 * rnd.range(-1, 1);
                else if (input == 3)
                    x = rnd.range(-32 * (i + 2), -1), y = rnd.range(-32 * (mb_y + 2), 31);
                else if (input == 4)
                    x = rnd.range(0, 32 * (width - i + 1)), y = rnd.range(0, 32 * (height - mb_y + 1));
                // The ranges for inputs 3 and 4 reach as far as column -2 and column width + 1, so
                // they cover targets that straddle an edge as well as targets wholly outside.
                mvs[i][0] = (int16_t)x;
                mvs[i][1] = (int16_t)y;
            }
            const size_t cells = (size_t)stride * height;
            std::vector<uint16_t> got(cells), want(cells);
            // Every fifth cell starts close to 32767 so that additions run into the clamp. The
            // cells between width and stride are filled and compared too, which exposes writes
            // into the row padding.
            for (size_t c = 0; c < cells; c++)
                got[c] = want[c] = (uint16_t)(c % 5 == 0 ? rnd.range(32000, 32767) : rnd.range(0, 32767));
            // Has to be copied before the model runs, as the model updates want in place.
            std::vector<uint16_t> portableCosts(want);
            propagateListModel(capped, width, height, stride, want.data(), mvs, amounts, lowres, weight, mb_y, len,
                               list);
            ((Fn)portable)(h, portableCosts.data(), mvs, amounts, lowres, weight, mb_y, len, list);
            // The scratch records: whole groups, nothing after them.
            Marked<int16_t> scratch(48 * groups, 64, (int16_t)0x5a5a);
            h->scratch_buffer2 = scratch.data;
            const uintptr_t args[9] = {(uintptr_t)h,     (uintptr_t)got.data(), (uintptr_t)mvs,
                                       (uintptr_t)amounts, (uintptr_t)lowres,   (uintptr_t)weight,
                                       (uintptr_t)mb_y,  (uintptr_t)len,        (uintptr_t)list};
            const yatztest::CheckedResult r =
                yatztest::checkedCallCatchingFaults(m.fn, args, 9, misalign, m.mmx, yatztest::ArgPassing::Stack);
            // The encoder outlives scratch, so the pointer is cleared before that buffer goes out
            // of scope.
            h->scratch_buffer2 = nullptr;
            char where[220];
            snprintf(where, sizeof(where),
                     "mc.mbtree_propagate_list member %s mask %s grid %dx%d stride %d row %d list %d weight %d input %s esp%%16=%d",
                     m.name.c_str(), maskLabel.c_str(), width, height, stride, mb_y, list, weight, inputs[input],
                     misalign);
            if (!r.broken.empty()) {
                failures.push_back(std::string(where) + ": " + r.broken);
                return;
            }
            for (size_t c = 0; c < cells; c++)
                if (got[c] != want[c]) {
                    failures.push_back(std::string(where) + ": cost " + std::to_string(c) + " got " +
                                       std::to_string(got[c]) + " want " + std::to_string(want[c]) +
                                       (capped ? " (whole-block weight 32767)" : "") + ", portable " +
                                       std::to_string(portableCosts[c]));
                    return;
                }
            for (int k = 48 * groups; k < 48 * groups + 64; k++)
                if (scratch.data[k] != (int16_t)0x5a5a) {
                    failures.push_back(std::string(where) + ": scratch value " + std::to_string(k) +
                                       " written past the row's groups");
                    return;
                }
        }
}

// Returns the elements per vector step, read from the last four characters of the name, which must
// therefore have at least four.
int fix8Step(const std::string& member)
{
    return member.compare(member.size() - 4, 4, "avx2") == 0 ? 16 : 8;
}

// Converts to 8.8 fixed point, truncating toward zero, then swaps the bytes. 1.5 gives 384 =
// 0x0180, stored as 0x8001. For 200.5 the product is 51328: saturated it is 0x7fff, stored as
// 0xff7f, and wrapped it is 0xc880, stored as 0x80c8.
uint16_t fix8PackModel(float v, bool saturate)
{
    const int32_t q = (int32_t)(v * 256.0f);
    const uint16_t u = (uint16_t)(saturate ? std::min(32767, std::max(-32768, q)) : q);
    return (uint16_t)(u << 8 | u >> 8);
}

// Checks packing against fix8PackModel and unpacking against the portable kernel, with the marked
// margins compared in both directions.
void checkFix8Member(const McCheckedMember& m, bool pack, const void* portable, const std::string& maskLabel,
                     int misalign, std::vector<std::string>& failures)
{
    testsupport::Random rnd(0x1098);
    const int step = fix8Step(m.name);
    const char* inputs[] = {"random", "limits", "past +-128"};
    for (int count : {1, 7, 8, 9, 15, 16, 17, 24, 31, 33, 64, 100})
        for (int input = 0; input < 3; input++) {
            const int margin = 32;
            Marked<float> floats(count, margin, -7.0f), floatsGot(count, margin, -7.0f);
            Marked<uint16_t> fixed(count, margin, 0x5a5a), fixedGot(count, margin, 0x5a5a);
            for (int i = 0; i < count; i++) {
                const float limits[] = {1.5f, -1.5f, 0.0f, 127.99f, -128.0f, 0.00390625f, -0.00390625f, 100.25f};
                // The added 0 to 0.003 is less than 1/256, so it exercises the truncation. The
                // last input goes up to 300.5 either way, beyond what 8.8 can hold.
                floats.data[i] = input == 0   ? (float)rnd.range(-32767, 32767) / 256.0f + 0.001f * rnd.range(0, 3)
                                 : input == 1 ? limits[rnd.range(0, 7)]
                                              : (float)rnd.range(-300, 300) + 0.5f;
                fixed.data[i] = fixedGot.data[i] = (uint16_t)rnd.range(0, 65535);
            }
            uintptr_t args[3];
            if (pack) {
                args[0] = (uintptr_t)fixedGot.data;
                args[1] = (uintptr_t)floats.data;
            } else {
                args[0] = (uintptr_t)floatsGot.data;
                args[1] = (uintptr_t)fixed.data;
            }
            args[2] = (uintptr_t)count;
            const yatztest::CheckedResult r =
                yatztest::checkedCallCatchingFaults(m.fn, args, 3, misalign, m.mmx, yatztest::ArgPassing::Stack);
            char where[200];
            snprintf(where, sizeof(where), "mc.mbtree_fix8_%s member %s mask %s count %d input %s esp%%16=%d",
                     pack ? "pack" : "unpack", m.name.c_str(), maskLabel.c_str(), count, inputs[input], misalign);
            if (!r.broken.empty()) {
                failures.push_back(std::string(where) + ": " + r.broken);
                return;
            }
            std::vector<float> wantFloats(count);
            if (!pack)
                ((void (*)(float*, uint16_t*, int))portable)(wantFloats.data(), fixed.data, count);
            // Elements handled in whole steps: count 33 with step 8 gives 32, leaving element 32
            // to the tail, and a count below the step leaves everything to it.
            const int vectorPart = count / step * step;
            for (int i = -margin; i < count + margin; i++) {
                std::string what;
                if (pack) {
                    const uint16_t want = i < 0 || i >= count ? 0x5a5a : fix8PackModel(floats.data[i], i < vectorPart);
                    if (fixedGot.data[i] != want)
                        what = "got " + std::to_string(fixedGot.data[i]) + " want " + std::to_string(want) +
                               (i >= 0 && i < vectorPart ? " (saturating part)" : "");
                } else {
                    const float want = i < 0 || i >= count ? -7.0f : wantFloats[i];
                    // Compares the bits, so 0.0 and -0.0 count as different.
                    if (memcmp(&floatsGot.data[i], &want, sizeof(float)))
                        what = "got " + std::to_string(floatsGot.data[i]) + " want " + std::to_string(want);
                }
                if (!what.empty()) {
                    failures.push_back(std::string(where) + ": element " + std::to_string(i) + " " + what);
                    return;
                }
            }
            if (pack) { // the tail and the portable kernel wrap where the vector part saturates
                std::vector<uint16_t> portableOut(count);
                ((void (*)(uint16_t*, float*, int))portable)(portableOut.data(), floats.data, count);
                // Starts at vectorPart because earlier elements may saturate and so rightly differ
                // from the portable result.
                for (int i = vectorPart; i < count; i++)
                    if (portableOut[i] != fixedGot.data[i]) {
                        failures.push_back(std::string(where) + ": tail element " + std::to_string(i) +
                                           " differs from the portable kernel");
                        return;
                    }
            }
        }
}

} // namespace yatzcheck
