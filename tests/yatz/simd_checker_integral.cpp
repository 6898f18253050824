// The checker's cases for the integral-image row members.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace yatzcheck {

namespace {

// Runs one integral-row member and the portable kernel of its slot on equal input and reports the
// first difference as text. integralSlotIndex turns a slot name into the index by which
// checkIntegralMember picks the function type, the arguments and the number of values compared.
// For each stride, input and place the portable kernel works on byte copies and the member in
// guarded blocks; then the written row is compared first and its surroundings after. The order of
// kIntegralSlots matters: 0 and 1 are the horizontal members, 2 and 3 the vertical ones.
const char* const kIntegralSlots[4] = {"integral_init4h", "integral_init8h", "integral_init4v", "integral_init8v"};

// Max sets the samples to YATZ_PIXEL_MAX and the sums to 0xffff, so the horizontal additions have
// to wrap in 16 bits: at 8-bit depth 65535 + 4 * 255 = 66555 is stored as 1019.
enum class IntegralInput { Zero, Max, Random };

const char* integralInputName(IntegralInput in)
{
    return in == IntegralInput::Zero ? "zero" : in == IntegralInput::Max ? "max" : "random";
}

} // namespace

// An unknown name gives -1, which must not reach checkIntegralMember, because the slot indexes
// kIntegralSlots there.
int integralSlotIndex(const std::string& name)
{
    for (int i = 0; i < 4; i++)
        if (name == kIntegralSlots[i])
            return i;
    return -1;
}

void checkIntegralMember(const IntegralMember& m, const void* portable, const std::string& maskLabel, int misalign,
                         std::vector<std::string>& failures)
{
    using HFn = void (*)(uint16_t*, pixel*, intptr_t);
    using V4Fn = void (*)(uint16_t*, uint16_t*, intptr_t);
    using V8Fn = void (*)(uint16_t*, intptr_t);
    // The seed depends on the slot alone, so a failing random case comes back on the next run.
    testsupport::Random rnd(0x107 + (uint32_t)m.slot);
    const bool horizontal = m.slot < 2;
    const int sumRows = horizontal ? 2 : m.slot == 2 ? 10 : 9;
    for (int stride : {16, 32, 48, 64, 96, 176, 1024})
        for (IntegralInput in : {IntegralInput::Zero, IntegralInput::Max, IntegralInput::Random})
            for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front}) {
                // Horizontal: the row above (row 0) and the row (row 1); the
                // sample row with the 16 samples after it. Vertical: the
                // 8-wide rows from the one written, and the 4-wide row.
                yatztest::GuardedBlock sums(stride, sumRows, stride, 2, place);
                yatztest::GuardedBlock pix(stride + 16, 1, stride + 16, (int)sizeof(pixel), place);
                yatztest::GuardedBlock four(stride, 1, stride, 2, place);
                const int maxSum = in == IntegralInput::Max ? 0xffff : 0;
                uint16_t* s = (uint16_t*)sums.data();
                for (size_t i = 0; i < sums.bytes() / 2; i++)
                    s[i] = (uint16_t)(in == IntegralInput::Random ? rnd.range(0, 0xffff) : maxSum);
                pixel* p = (pixel*)pix.data();
                for (size_t i = 0; i < pix.bytes() / sizeof(pixel); i++)
                    p[i] = (pixel)(in == IntegralInput::Random ? rnd.range(0, YATZ_PIXEL_MAX)
                                                               : in == IntegralInput::Max ? YATZ_PIXEL_MAX : 0);
                memset(four.data(), 0x5a, four.bytes());
                // The horizontal members add the sum one stride above the value they write, so
                // their row is the second one; the vertical members start at the first and read
                // downwards.
                uint16_t* row = (uint16_t*)sums.origin() + (horizontal ? stride : 0);
                // The copies are taken before either call. The portable kernel then writes into
                // them at the same byte offsets, and the member still finds its input untouched in
                // the guarded blocks.
                std::vector<uint8_t> wantSums(sums.data(), sums.data() + sums.bytes());
                std::vector<uint8_t> wantFour(four.data(), four.data() + four.bytes());
                uint16_t* wantRow = (uint16_t*)(wantSums.data() + ((uint8_t*)row - sums.data()));
                uint16_t* wantFourRow = (uint16_t*)(wantFour.data() + (four.origin() - four.data()));
                if (horizontal)
                    ((HFn)portable)(wantRow, (pixel*)pix.origin(), stride);
                else if (m.slot == 2)
                    ((V4Fn)portable)(wantRow, wantFourRow, stride);
                else
                    ((V8Fn)portable)(wantRow, stride);
                const uintptr_t args[3] = {(uintptr_t)row,
                                           horizontal ? (uintptr_t)pix.origin()
                                                      : m.slot == 2 ? (uintptr_t)four.origin() : (uintptr_t)stride,
                                           (uintptr_t)stride};
                // Slot 3 takes the sums and the stride alone, so the count of 2 leaves the third
                // entry of args unused.
                const yatztest::CheckedResult r = yatztest::checkedCallCatchingFaults(
                    m.fn, args, m.slot == 3 ? 2 : 3, misalign, m.mmx, yatztest::ArgPassing::Stack);
                char where[200];
                snprintf(where, sizeof(where), "mc.%s member %s mask %s stride %d input %s place %s esp%%16=%d",
                         kIntegralSlots[m.slot], m.name.c_str(), maskLabel.c_str(), stride, integralInputName(in),
                         yatztest::placeName(place), misalign);
                const std::string what = where;
                if (!r.broken.empty()) {
                    failures.push_back(what + ": " + r.broken);
                    return;
                }
                // The values the contract leaves open may differ.
                const int covered = stride - (m.slot == 0 ? 4 : 8);
                std::vector<uint8_t> gotSums(sums.data(), sums.data() + sums.bytes());
                std::vector<uint8_t> gotFour(four.data(), four.data() + four.bytes());
                const size_t rowAt = (uint8_t*)row - sums.data(), fourAt = four.origin() - four.data();
                // The open tail of the member's copy is overwritten with the expected values, so
                // the comparisons below cannot fail on it. At stride 16 this leaves 12 values to
                // compare for slot 0 and 8 for the other slots.
                for (int x = covered; x < stride; x++) {
                    memcpy(&gotSums[rowAt + 2 * x], &wantSums[rowAt + 2 * x], 2);
                    if (m.slot == 2)
                        memcpy(&gotFour[fourAt + 2 * x], &wantFour[fourAt + 2 * x], 2);
                }
                for (int x = 0; x < stride; x++) {
                    uint16_t got, want;
                    memcpy(&got, &gotSums[rowAt + 2 * x], 2);
                    memcpy(&want, &wantSums[rowAt + 2 * x], 2);
                    if (got != want) {
                        failures.push_back(what + ": value " + std::to_string(x) + " got " + std::to_string(got) +
                                           " want " + std::to_string(want));
                        return;
                    }
                }
                // The written row is known to be equal by now, so a difference here lies in
                // another part of the block.
                if (gotSums != wantSums) {
                    failures.push_back(what + ": changed another row or a value past the row");
                    return;
                }
                // Slots other than 2 never receive this row, and both copies still hold the 0x5a
                // fill.
                if (gotFour != wantFour) {
                    failures.push_back(what + ": the 4-wide row differs from the portable kernel's");
                    return;
                }
            }
}

} // namespace yatzcheck
