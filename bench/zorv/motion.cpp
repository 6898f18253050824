// Times the motion search on natural content: motionEstimate per method and
// refinement level for the lookahead's 8x8 half-resolution blocks and for
// 16x16 and 64x64 prediction units, the first setQP, and the cost-table
// memory per QP.
//
//   zorv_bench_motion [clip.y4m]
//
// The clip defaults to pan_1280x720_60f.y4m of the clips folder; two
// consecutive pictures are searched against each other.
#include "tests/zorv/motion_testutil.h"
#include "zorv/common/primitives.h"
#include "zorv/encoder/bitcost.h"
#include "zorv/encoder/motion.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace zorv;
using namespace motiontest;

namespace {

typedef std::chrono::steady_clock Clock;

double nsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// Luma planes of pictures first and first + 1 of a 4:2:0 Y4M file.
bool readLuma(const std::string& path, int first, int& w, int& h, std::vector<uint8_t> luma[2])
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char header[256];
    if (!fgets(header, sizeof(header), f) || strncmp(header, "YUV4MPEG2", 9))
    {
        fclose(f);
        return false;
    }
    w = h = 0;
    // strtok cuts the header in place. The signature token starts with Y, so it passes both tests,
    // and a header without W or H leaves that size at 0.
    for (char* p = strtok(header, " \n"); p; p = strtok(nullptr, " \n"))
    {
        if (p[0] == 'W')
            w = atoi(p + 1);
        else if (p[0] == 'H')
            h = atoi(p + 1);
    }
    // One 8-bit 4:2:0 picture is a full luma plane and two quarter-size chroma planes: 1280x720
    // gives 1382400 bytes.
    const size_t frameBytes = (size_t)w * h * 3 / 2;
    std::vector<uint8_t> frame(frameBytes);
    bool ok = w > 0 && h > 0;
    // Pictures are read in order from the start, since a Y4M FRAME line may carry parameters and
    // so has no fixed length. With first = 20 the loop reads pictures 0 to 21 and keeps the last
    // two.
    for (int n = 0; ok && n <= first + 1; n++)
    {
        char tag[64];
        // A missing tag or a short read clears ok, which ends the loop and makes the function fail
        // even if the first of the two pictures was already stored.
        ok = fgets(tag, sizeof(tag), f) && !strncmp(tag, "FRAME", 5) && fread(frame.data(), 1, frameBytes, f) == frameBytes;
        if (ok && n >= first)
            luma[n - first].assign(frame.begin(), frame.begin() + (size_t)w * h);
    }
    fclose(f);
    return ok;
}

// Coordinates are clamped to the picture, so the margin repeats the nearest edge sample: x = -5
// reads column 0 and x = w + 3 reads column w - 1. Vectors that point outside the picture then
// still find defined samples.
void fillPadded(TestPlane& plane, const uint8_t* luma, int w, int h)
{
    plane.fill([&](int x, int y) {
        return luma[std::min(std::max(y, 0), h - 1) * w + std::min(std::max(x, 0), w - 1)];
    });
}

struct BlockKind
{
    const char* name;
    int size;
    bool lowres;
    int blocks;   // searched per measurement at most, spread over the picture
};

// A measurement stops early after this long (the whole-window methods on the
// lookahead's window take milliseconds per block).
const double MEASURE_NS = 150e6;

} // anonymous namespace

// The cost tables are timed first, while none exist yet. Then the full and half-resolution planes
// are built once and shared by all searches, and the nested loops run every method and level over
// the same sequence of blocks, though a slow combination may stop earlier in it.
int main(int argc, char** argv)
{
    const std::string clip = argc > 1 ? argv[1] : std::string(SUITE_CLIPS_DIR) + "/pan_1280x720_60f.y4m";
    int w, h;
    std::vector<uint8_t> luma[2];
    if (!readLuma(clip, 20, w, h, luma))
    {
        fprintf(stderr, "cannot read two pictures of %s (run scripts/setup.sh for the clips)\n", clip.c_str());
        return 1;
    }
    setupKernels();
    MotionEstimate::initScales();

    // The first setQP of the process builds the bit-size table too.
    BitCost::destroy();
    {
        BitCost bc;
        Clock::time_point t0 = Clock::now();
        bc.setQP(12);
        const double first = nsSince(t0);
        t0 = Clock::now();
        bc.setQP(32);
        const double another = nsSince(t0);
        t0 = Clock::now();
        // QP 32 was bound just before, so this call finds its tables built, unlike the two timed
        // above.
        bc.setQP(32);
        const double again = nsSince(t0);
        printf("first setQP (with the bit-size table) %.0f us, first of another QP %.0f us, bound again %.0f ns\n",
               first / 1000, another / 1000, again);
        // A table spans the deltas from -max to +max, hence 2 * max + 1 entries. With the entry
        // counts named in the message below, this is (131073 + 4 * 32769) * 2 = 524298 bytes.
        const size_t perQp = (2 * BitCost::COST_MAX_DELTA + 1 + 4 * (2 * BitCost::FPEL_MAX_DELTA + 1)) * sizeof(uint16_t);
        printf("cost tables: %zu bytes per QP (one of 131073 and four of 32769 entries), bit sizes %zu bytes once\n",
               perQp, (size_t)(2 * BitCost::COST_MAX_DELTA + 1) * sizeof(float));
    }

    const int margin = 96;
    TestPlane cur(w, h, margin, margin), ref(w, h, margin, margin);
    // The later picture is the one being coded and the earlier one is its reference.
    fillPadded(cur, luma[1].data(), w, h);
    fillPadded(ref, luma[0].data(), w, h);
    IntegralPlanes integral(ref);

    // Half-resolution pictures, as the lookahead builds them.
    const int lw = w / 2, lh = h / 2, lm = 48;
    std::unique_ptr<TestPlane> lowCur[4], lowRef[4];
    for (int k = 0; k < 4; k++)
    {
        lowCur[k].reset(new TestPlane(lw, lh, lm, lm));
        lowRef[k].reset(new TestPlane(lw, lh, lm, lm));
    }
    primitives.frame_init_lowres_core(cur.origin(), lowCur[0]->origin(), lowCur[1]->origin(), lowCur[2]->origin(),
                                      lowCur[3]->origin(), cur.stride(), lowCur[0]->stride(), lw, lh);
    primitives.frame_init_lowres_core(ref.origin(), lowRef[0]->origin(), lowRef[1]->origin(), lowRef[2]->origin(),
                                      lowRef[3]->origin(), ref.stride(), lowRef[0]->stride(), lw, lh);
    // The kernel was given only the lw x lh area, so the margins are filled here. Working in place
    // is sound: samples inside the picture are rewritten with their own value, and margin samples
    // read only from inside.
    for (int k = 0; k < 4; k++)
        for (TestPlane* p : { lowCur[k].get(), lowRef[k].get() })
            p->fill([p, lw, lh](int x, int y) {
                return p->at(std::min(std::max(x, 0), lw - 1), std::min(std::max(y, 0), lh - 1));
            });

    ReferencePlanes full = lumaReference(ref);
    ReferencePlanes half;
    for (int k = 0; k < 4; k++)
        half.lowresPlane[k] = lowRef[k]->origin();
    half.fpelPlane[0] = half.lowresPlane[0];
    // One stride serves all four planes because they were created with the same size and margins.
    half.lumaStride = lowRef[0]->stride();
    half.isLowres = true;

    MotionEstimate me;
    if (!me.init(Chroma400) || !me.setQP(12))
        return 1;

    const BlockKind kinds[] = { { "8x8 half-resolution", 8, true, 1200 },
                                { "16x16", 16, false, 600 },
                                { "64x64", 64, false, 48 } };
    const char* const methods[6] = { "dia", "hex", "umh", "star", "sea", "full" };
    printf("%-20s %-5s %5s %9s %12s %10s\n", "blocks", "me", "subme", "searches", "ns/search", "mean cost");
    for (const BlockKind& kind : kinds)
    {
        const int pw = kind.lowres ? lw : w, ph = kind.lowres ? lh : h;
        // Partial blocks at the right and bottom are left out: 64x64 blocks in 1280x720 give 20
        // columns and 11 rows, and the last 16 lines are not searched.
        const int cols = pw / kind.size, rows = ph / kind.size;
        const TestPlane& src = kind.lowres ? *lowCur[0] : cur;
        for (int method = 0; method < 6; method++)
            for (int level = 0; level < 8; level++)
            {
                long long costSum = 0;
                const Clock::time_point t0 = Clock::now();
                int searches = 0;
                // At least 8 blocks are searched however slow the method is; after that the time
                // limit applies. The searches column therefore shows how many blocks a mean rests
                // on.
                for (int i = 0; i < kind.blocks && (i < 8 || nsSince(t0) < MEASURE_NS); i++, searches++)
                {
                    // A stride coprime with the count visits blocks all over the picture.
                    const int b = (int)((long long)i * 7919 % (cols * rows));
                    // For 64x64 blocks at 1280x720, i = 1 gives b = 7919 % 220 = 219, which is
                    // column 19 and row 10, so the block lies at (1216, 640).
                    const int bx = b % cols * kind.size, by = b / cols * kind.size;
                    me.setSourcePU(src.origin(), src.stride(), (intptr_t)by * src.stride() + bx, kind.size,
                                   kind.size, method, level);
                    // The integral planes are addressed from the block's position, so they must be
                    // set again whenever the block changes.
                    for (int k = 0; k < YUV_INTEGRAL_PLANES; k++)
                        me.integralPlanes[k] = integral.at(k, bx, by);
                    // The lookahead's window reaches one block beyond the grid;
                    // full-resolution windows stay in the picture.
                    MV mvmin, mvmax;
                    if (kind.lowres)
                    {
                        // With lw = 640, a block at bx = 16 gets horizontal vectors from -24 to
                        // 624, which place it anywhere from x = -8 to x = 640. The window thus
                        // grows with the picture, not with the search range.
                        mvmin = MV((int16_t)(-bx - 8), (int16_t)(-by - 8));
                        mvmax = MV((int16_t)(pw - bx), (int16_t)(ph - by));
                    }
                    else
                    {
                        // The range of 16 shrinks at the borders: a 64x64 block at bx = 1216 in a
                        // picture 1280 wide cannot move right at all, and one at bx = 0 cannot
                        // move left.
                        mvmin = MV((int16_t)std::max(-16, -bx), (int16_t)std::max(-16, -by));
                        mvmax = MV((int16_t)std::min(16, pw - kind.size - bx), (int16_t)std::min(16, ph - kind.size - by));
                    }
                    MV out;
                    // The summed cost is printed as a mean beside the time, so that a fast method
                    // can be judged by the match it found as well.
                    costSum += me.motionEstimate(kind.lowres ? &half : &full, mvmin, mvmax, MV(), 0, nullptr, 16,
                                                 out, 1);
                }
                // The time includes setting up the block, its window and the clock checks, not the
                // search alone.
                printf("%-20s %-5s %5d %9d %12.0f %10.1f\n", kind.name, methods[method], level, searches,
                       nsSince(t0) / searches, (double)costSum / searches);
            }
    }
    return 0;
}
