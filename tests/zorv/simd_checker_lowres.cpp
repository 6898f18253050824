// The checker's line for the half-resolution plane kernels: widths 8 to 200
// in steps of 8 (so also 8 mod 16), heights 1 to 3 and 8, aligned source and
// planes; the source's last row read flush against an inaccessible page at
// column 2 * W16 + 15 (W16 the width rounded up to 16). A member may write
// its four planes up to W16: those columns are held to the portable kernel
// run at width W16, and every byte past W16 and below the planes must keep
// its marker.
#include "tests/zorv/simd_checker.h"
#include "tests/zorv/simd_checker_lines.h"

#include "tests/zorv/support/checkedcall.h"
#include "tests/support/random.h"

#include <cstring>

namespace simdcheck {

using testsupport::checkedCall;
using testsupport::GuardedBlock;
using testsupport::Random;
using namespace zorv;
using lines::kMisalign;
using lines::noteBroken;
using lines::report;

namespace {

// Four planes of `rows` rows, `stride` bytes apart, 16-byte aligned, with a
// marker-filled row of margin before and after.
struct Planes
{
    std::vector<pixel> data;
    int stride, rows;
    Planes(int s, int r) : data(4 * (r + 2) * s + 16, 0x5a), stride(s), rows(r) {}
    pixel* plane(int k)
    {
        uintptr_t p = ((uintptr_t)data.data() + 15) & ~(uintptr_t)15;
        return (pixel*)p + (k * (rows + 2) + 1) * stride;
    }
    void reset() { std::fill(data.begin(), data.end(), (pixel)0x5a); }
};

} // namespace

std::vector<std::string> checkLowres(downscale_fn* member, downscale_fn* reference, const std::string& what,
                                     const Options& options)
{
    std::vector<std::string> failures;
    Random rnd(103);
    int call = 0;
    const int heights[] = { 1, 2, 3, 8 };
    for (int width = 8; width <= 200; width += 8)
        for (int height : heights)
        {
            if (width > 72 && height != 8 && width % 64 != 8)
                continue;
            const int w16 = (width + 15) & ~15;
            const int srcStride = 2 * w16 + 16 + (width % 32 == 8 ? 32 : 0);
            GuardedBlock source(2 * w16 + 16, 2 * height + 1, srcStride, 1, false);
            pixel* src = source.origin();
            const int dstStride = w16 + 16;
            Planes expect(dstStride, height), got(dstStride, height);
            const int rounds = options.bench ? 1 : 3 + options.randomRounds / 8;
            for (int round = 0; round < rounds; round++)
            {
                const char* kind = round == 0 ? "alternating 0 / 255" : round == 1 ? "uniform 77" : "random";
                for (int r = 0; r <= 2 * height; r++)
                    for (int c = 0; c < (r < 2 * height ? srcStride : 2 * w16 + 16); c++)
                        src[r * srcStride + c] =
                            (pixel)(round == 0 ? (c & 1) * 255 : round == 1 ? 77 : rnd.range(0, 255));
                const std::string where = what + ", " + kind + ", width " + std::to_string(width) + ", height " +
                                          std::to_string(height);
                setCheckerContext(where);
                expect.reset();
                got.reset();
                reference(src, expect.plane(0), expect.plane(1), expect.plane(2), expect.plane(3), srcStride,
                          dstStride, w16, height);
                const uintptr_t args[] = { (uintptr_t)src,
                                          (uintptr_t)got.plane(0),
                                          (uintptr_t)got.plane(1),
                                          (uintptr_t)got.plane(2),
                                          (uintptr_t)got.plane(3),
                                          (uint32_t)srcStride,
                                          (uint32_t)dstStride,
                                          (uint32_t)width,
                                          (uint32_t)height };
                noteBroken(checkedCall((const void*)member, args, 9, kMisalign[call++ % 3]), where, failures);
                if (expect.data != got.data)
                    for (size_t i = 0; i < got.data.size(); i++)
                        if (expect.data[i] != got.data[i])
                        {
                            const long fromPlane0 = (long)(&got.data[i] - got.plane(0));
                            report(failures, where + ": first difference at byte " + std::to_string(fromPlane0) +
                                                 " from plane 0: portable " + std::to_string(expect.data[i]) +
                                                 ", simd " + std::to_string(got.data[i]));
                            break;
                        }
                if (failures.size() >= 40)
                    return failures;
            }
        }
    return failures;
}

} // namespace simdcheck
