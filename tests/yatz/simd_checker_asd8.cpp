// The checker's cases for the asd8 members.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"

#include <cstdio>
#include <vector>

namespace yatzcheck {

// Runs one asd8 member against the portable kernel on 8-sample-wide block pairs, over each
// combination of height, first-block stride, input pattern and guard placement. Both kernels read
// the same two blocks, so the results must match exactly. A case adds at most one line to the
// returned list, and an empty list means agreement. The stack remainders in misaligns are cycled
// from case to case, so that list must not be empty.
std::vector<std::string> checkAsd8Member(const Member& m, const std::string& maskLabel,
                                         const std::vector<int>& misaligns)
{
    std::vector<std::string> failures;
    testsupport::Random rnd(0x145);
    yatz_pixel_functions portable;
    yatz_pixel_init(0, &portable);
    const int kMax = YATZ_PIXEL_MAX;
    const char* inputs[] = {"zero", "max", "max-vs-0", "0-vs-max", "random"};
    int round = 0;
    for (int height : {4, 8, 12, 16})
        for (intptr_t stride : {8, 16, 64, -48})
            for (int in = 0; in < 5; in++)
                for (yatztest::Place place : {yatztest::Place::Back, yatztest::Place::Front}) {
                    const int misalign = misaligns[round++ % misaligns.size()];
                    yatztest::GuardedBlock a(8, height, stride, (int)sizeof(pixel), place, 0);
                    yatztest::GuardedBlock b(8, height, 16, (int)sizeof(pixel), place, 0);
                    pixel* pa = (pixel*)a.origin();
                    pixel* pb = (pixel*)b.origin();
                    for (int y = 0; y < height; y++)
                        for (int x = 0; x < 8; x++) {
                            // Input 1 sets both blocks to the maximum, so the sums cancel to 0;
                            // inputs 2 and 3 set just one, giving the largest difference with
                            // either sign.
                            pa[y * stride + x] = (pixel)(in == 1 || in == 2 ? kMax : in == 4 ? rnd.range(0, kMax) : 0);
                            pb[y * 16 + x] = (pixel)(in == 1 || in == 3 ? kMax : in == 4 ? rnd.range(0, kMax) : 0);
                        }
                    const int want = portable.asd8(pa, stride, pb, 16, height);
                    const uintptr_t args[5] = {(uintptr_t)pa, (uintptr_t)stride, (uintptr_t)pb, 16, (uintptr_t)height};
                    const yatztest::CheckedResult r =
                        yatztest::checkedCallCatchingFaults(runnable(m), args, 5, misalign, m.mmx, argPassing(m.kind));
                    char where[200];
                    snprintf(where, sizeof(where), "asd8 member %s mask %s height %d stride %d input %s place %s esp%%16=%d",
                             m.name.c_str(), maskLabel.c_str(), height, (int)stride, inputs[in],
                             yatztest::placeName(place), misalign);
                    // A broken call is reported first, since its eax means nothing. The last
                    // branch checks the portable kernel itself: one block at maximum must give 8 *
                    // kMax * height, for example 8160 for 8-bit samples and height 4.
                    if (!r.broken.empty())
                        failures.push_back(std::string(where) + ": " + r.broken);
                    else if ((int)r.eax != want)
                        failures.push_back(std::string(where) + ": got " + std::to_string((int)r.eax) + " want " +
                                           std::to_string(want));
                    else if ((in == 2 || in == 3) && want != 16 * 8 * kMax * height / 16)
                        failures.push_back(std::string(where) + ": the portable kernel gives " + std::to_string(want));
                    // Stops at the 21st failure, so a wholly wrong member does not flood the
                    // report.
                    if (failures.size() > 20)
                        return failures;
                }
    return failures;
}

} // namespace yatzcheck
