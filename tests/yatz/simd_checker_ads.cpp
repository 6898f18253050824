// The checker's cases for the successive-elimination (ads) members.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace yatzcheck {

namespace {

// How a case fills the sums and costs: random block sums and costs; every
// candidate at the source's sums with cost 0 (all pass a threshold of 1);
// costs of 65535; the sums at 0 against the largest source sums (totals past
// 65535); every third candidate at the source's sums, the others far (the
// survivors straddle every group boundary).
enum class AdsInput { Random, AllEqual, MaxCost, Extreme, EveryThird };
// The switch has no default case, so a compiler that warns about unhandled enumerators points here
// when a new input kind is added. The returned text goes into the failure line only and steers no
// case.
const char* adsInputName(AdsInput in)
{
    switch (in) {
    case AdsInput::Random: return "random";
    case AdsInput::AllEqual: return "all-equal";
    case AdsInput::MaxCost: return "cost-65535";
    case AdsInput::Extreme: return "extreme";
    case AdsInput::EveryThird: return "every-third";
    }
    return "?";
}

} // namespace

// Each case runs the portable kernel first, into `want`, then the member on the same sums and
// costs with its output in the guarded list, and compares the count, the inputs and the list bytes
// in that order. An empty result means no difference was found. `misaligns` must hold at least one
// value, since its size is used as a divisor.
std::vector<std::string> checkAdsMember(const Member& m, const std::string& maskLabel,
                                        const std::vector<int>& misaligns)
{
    std::vector<std::string> failures;
    // The constant seed repeats the same inputs on each call with the same member and
    // misalignments, so a reported case can be reached again.
    testsupport::Random rnd(0x145a);
    yatz_pixel_functions portable;
    // Capability mask 0 selects no instruction set, which leaves the portable kernels in this
    // table to serve as the reference.
    yatz_pixel_init(0, &portable);
    const yatz_pixel_ads_t ref = portable.ads[m.size];
    // A block sum of 64 samples at most.
    const int kSumMax = 64 * YATZ_PIXEL_MAX;
    const int widths[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 44, 48, 60, 64, 68, 1, 2, 3, 5, 7, 13, 31, 33};
    const int thresholds[] = {0, 1, 700, 20000, 65535, 65536, 70000, 1 << 24, -1};
    // Values that do not fit 16 bits catch a member that cuts the threshold: 65536 would become 0,
    // 70000 would become 4464 and -1 would become 65535, each giving a different set of survivors.
    const AdsInput inputs[] = {AdsInput::Random, AdsInput::AllEqual, AdsInput::MaxCost, AdsInput::Extreme,
                               AdsInput::EveryThird};
    int round = 0;
    for (int width : widths)
        for (int delta : {8, 24, 8 * 40})
            for (int thresh : thresholds)
                for (AdsInput in : inputs)
                    for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front}) {
                        if (in != AdsInput::Random && delta == 24)
                            continue;
                        // The misalignments rotate from case to case instead of adding another
                        // loop level. Skipped cases do not advance the rotation, as the `continue`
                        // comes first.
                        const int misalign = misaligns[round++ % misaligns.size()];
                        // The reference sums a kernel may read: i + delta + 8 for
                        // the last candidate; costs and the list: width entries.
                        const int nsums = width + delta + 8;
                        // Width 0 still gets one entry, so the blocks are never empty and the
                        // spare list entry shows a write by a member that should store nothing.
                        yatztest::GuardedBlock sums(nsums, 1, nsums, 2, place), costs(std::max(width, 1), 1,
                                                                                      std::max(width, 1), 2, place);
                        yatztest::GuardedBlock list(std::max(width, 1), 1, std::max(width, 1), 2, place);
                        uint16_t* s = (uint16_t*)sums.origin();
                        uint16_t* c = (uint16_t*)costs.origin();
                        int16_t* got = (int16_t*)list.origin();
                        alignas(16) int dc[4];
                        for (int& d : dc)
                            d = in == AdsInput::Extreme ? kSumMax : rnd.range(0, kSumMax);
                        for (int i = 0; i < nsums; i++) {
                            // Staying within 300 of a source sum makes small differences common,
                            // so low thresholds separate candidates too. The value can leave the
                            // range, such as 100 - 300 = -200, and is clamped before the cast,
                            // which would otherwise wrap it to 65336.
                            const int near = dc[rnd.range(0, 3)] + rnd.range(-300, 300);
                            s[i] = (uint16_t)(in == AdsInput::Extreme ? 0
                                              : in == AdsInput::Random ? (rnd.chance(50) ? rnd.range(0, kSumMax)
                                                                                         : std::min(std::max(near, 0), kSumMax))
                                                                       : 0);
                        }
                        // The equal sums: every term 0 for the candidates chosen.
                        auto equalAt = [&](int i) {
                            s[i] = (uint16_t)dc[0];
                            if (m.size == 0) {
                                s[i + 8] = (uint16_t)dc[1], s[i + delta] = (uint16_t)dc[2];
                                s[i + delta + 8] = (uint16_t)dc[3];
                            } else if (m.size == 1) {
                                s[i + delta] = (uint16_t)dc[1];
                            }
                        };
                        for (int i = 0; i < width; i++) {
                            // Nine random costs in ten stay at or below 600, so the sums still
                            // decide many candidates; the rest may take any 16-bit value. At
                            // 65535, a sum difference of just 1 brings the total to 65536, past 16
                            // bits.
                            c[i] = (uint16_t)(in == AdsInput::MaxCost ? 65535
                                              : in == AdsInput::Random ? rnd.range(0, rnd.chance(90) ? 600 : 65535)
                                                                       : 0);
                            if (in == AdsInput::AllEqual || (in == AdsInput::EveryThird && i % 3 == 0))
                                equalAt(i);
                        }
                        // Random old contents make a result that was never stored stand out, which
                        // a zeroed list could hide behind index 0.
                        for (int i = 0; i < std::max(width, 1); i++)
                            got[i] = (int16_t)rnd.range(-32768, 32767);
                        // Copied before either kernel runs, so both start from the same list
                        // contents.
                        std::vector<int16_t> want(got, got + std::max(width, 1));
                        // The snapshots span the whole of each block's bytes, not just the entries
                        // in use, so stray writes around the row are found as well.
                        const std::vector<uint8_t> sumsBefore(sums.data(), sums.data() + sums.bytes());
                        const std::vector<uint8_t> costsBefore(costs.data(), costs.data() + costs.bytes());
                        const std::vector<uint8_t> listBefore(list.data(), list.data() + list.bytes());
                        const int expect = ref(dc, s, delta, c, want.data(), width, thresh);
                        // A threshold of -1 widens to all ones, and its low 32 bits still read as
                        // -1 in the callee.
                        const uintptr_t args[7] = {(uintptr_t)dc,     (uintptr_t)s,     (uintptr_t)delta,
                                                   (uintptr_t)c,      (uintptr_t)got,   (uintptr_t)width,
                                                   (uintptr_t)thresh};
                        const yatztest::CheckedResult r = yatztest::checkedCallCatchingFaults(
                            runnable(m), args, 7, misalign, m.mmx, argPassing(m.kind));
                        char where[240];
                        snprintf(where, sizeof(where),
                                 "%s member %s mask %s width %d delta %d threshold %d input %s place %s esp%%16=%d",
                                 slotName(Kind::Ads, m.size).c_str(), m.name.c_str(), maskLabel.c_str(), width, delta,
                                 thresh, adsInputName(in), yatztest::placeName(place), misalign);
                        // Only the first difference of a case is kept. A problem reported by the
                        // call itself comes first, because the count and list mean little after
                        // it.
                        std::string what;
                        if (!r.broken.empty())
                            what = r.broken;
                        else if ((int)r.eax != expect)
                            what = "count got " + std::to_string((int)r.eax) + " want " + std::to_string(expect);
                        else if (memcmp(sums.data(), sumsBefore.data(), sumsBefore.size()) ||
                                 memcmp(costs.data(), costsBefore.data(), costsBefore.size()))
                            what = "the sums or costs changed";
                        else {
                            // Entries 0 ... count-1 as the portable kernel's; the
                            // members write whole groups of indices, so the others
                            // below the width may change; nothing else of the
                            // list's pages.
                            const size_t from = (uint8_t*)got - list.data();
                            for (size_t b = 0; b < list.bytes() && what.empty(); b++) {
                                // Division truncates toward zero, so the byte just before the list
                                // would give -1 / 2 = 0 and pass for entry 0; subtracting 1 keeps
                                // all bytes before the list negative.
                                const long entry = ((long)b - (long)from) / 2 - ((long)b < (long)from);
                                const bool result = entry >= 0 && entry < expect;
                                // With a count of 5 and width 8, entries 0 to 4 must match the
                                // portable list, 5 to 7 are ignored, and everything else must keep
                                // its old bytes.
                                const bool free = entry >= expect && entry < width;
                                const uint8_t wantByte = result ? ((uint8_t*)want.data())[b - from] : listBefore[b];
                                if (!free && list.data()[b] != wantByte)
                                    what = "list entry " + std::to_string(entry) + " byte " + std::to_string(b % 2) +
                                           " got " + std::to_string(list.data()[b]) + " want " +
                                           std::to_string(wantByte);
                            }
                        }
                        if (!what.empty())
                            failures.push_back(std::string(where) + ": " + what);
                        // Stops at the 21st failure, so a badly broken member does not flood the
                        // report; the cases after it are then not run.
                        if (failures.size() > 20)
                            return failures;
                    }
    return failures;
}

} // namespace yatzcheck
