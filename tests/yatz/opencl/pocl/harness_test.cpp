// Runs the lookahead's OpenCL kernels on pocl's CPU device and checks each
// against the host model bit for bit, built without and with -DVECTORIZE=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "tests/yatz/opencl/model.h"
#include "tests/yatz/opencl/pocl/clruntime.h"

namespace {

using yatz_model::ImageFormat;
using yatz_model::ImageView;
using yatz_model::Launch;
using yatz_pocl::Arg;
using yatz_pocl::Mem;
using yatz_pocl::Runtime;

// The index is shared: kOptions[i] builds runtimes[i], and the test parameter i selects that
// runtime.
const char *const kOptions[] = {"", "-DVECTORIZE=1"};
// Filled by main before the tests start, so a test can dereference its entry without a check.
std::unique_ptr<Runtime> runtimes[2];

// The kernel file, below the source tree the build names.
const std::string kKernelFile = std::string(SUITE_SOURCE_DIR) + '/' + "yatz/common/opencl/lookahead.cl";

// A file that cannot be opened gives an empty string, which main takes as the error.
std::string kernelSource()
{
    std::ifstream in(kKernelFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sample contents of the frames the kernels run on.
enum class Fill { random, flat, maximum, zero, borders };

const char *fillName(Fill f)
{
    switch (f) {
    case Fill::random: return "random";
    case Fill::flat: return "flat";
    case Fill::maximum: return "maximum";
    case Fill::zero: return "zero";
    case Fill::borders: return "borders";
    }
    // Reached only by a value outside the enumerators; the cases above return.
    return "?";
}

// A byte plane of width x height (bytes per row = pitch) with the given
// contents; "borders" puts extreme values on the outer ring over a mid-grey
// inside and random bytes elsewhere in the padding.
std::vector<std::uint8_t> plane(Fill fill, int width, int height, std::size_t pitch, std::mt19937 &rng)
{
    // The generator is drawn from only for the random fill, one draw per byte, so the fill also
    // decides which random values later calls on the same generator receive.
    std::vector<std::uint8_t> p(pitch * std::size_t(height));
    for (int y = 0; y < height; y++)
        for (std::size_t x = 0; x < pitch; x++) {
            std::uint8_t &v = p[std::size_t(y) * pitch + x];
            switch (fill) {
            case Fill::random: v = std::uint8_t(rng()); break;
            case Fill::flat: v = 117; break;
            case Fill::maximum: v = 255; break;
            case Fill::zero: v = 0; break;
            case Fill::borders: {
                int col = int(x);
                // The last condition takes in the final column and whatever padding follows it, so
                // padding bytes alternate like the ring. With width 16, column 15 of row 0 gets
                // 255, column 16 gets 0, and column 5 of row 3 gets 128.
                bool ring = y == 0 || y == height - 1 || col == 0 || col >= width - 1;
                v = ring ? std::uint8_t((col + y) & 1 ? 255 : 0) : 128;
                break;
            }
            }
        }
    return p;
}

std::vector<std::uint8_t> randomBytes(std::size_t count, std::mt19937 &rng)
{
    std::vector<std::uint8_t> out(count);
    for (auto &v : out)
        v = std::uint8_t(rng());
    return out;
}

// view.data points into bytes. Moving a Picture keeps that pointer valid, as a moved vector keeps
// its storage, but the view of a copy would still point at the original's bytes.
struct Picture {
    std::vector<std::uint8_t> bytes;
    ImageView view;
};

Picture picture(ImageFormat format, int width, int height, Fill fill, std::mt19937 &rng)
{
    Picture p;
    // Either format has 4 bytes per texel and the rows carry no padding. The width given to plane
    // is in bytes too, so for the borders fill the side columns are the first and last byte of a
    // row, not whole texels: bytes 0 and 31 for a width of 8.
    std::size_t pitch = std::size_t(width) * 4;
    p.bytes = plane(fill, width * 4, height, pitch, rng);
    p.view = ImageView{width, height, pitch, format, nullptr};
    p.view.data = p.bytes.data();
    return p;
}

// The parameter selects the build, so a test body is written once and runs on both runtimes.
// Device memory is released in TearDown only, which means that the objects of a test's earlier
// loop rounds stay allocated until the test ends.
class PoclKernels : public ::testing::TestWithParam<int> {
protected:
    Runtime &rt() { return *runtimes[GetParam()]; }
    void TearDown() override { rt().releaseMemory(); }

    std::vector<std::uint8_t> deviceBuffer(Mem m, std::size_t bytes)
    {
        std::vector<std::uint8_t> out(bytes);
        rt().readBuffer(m, bytes, out.data());
        return out;
    }

    // Device result of an image the kernel wrote.
    std::vector<std::uint8_t> deviceImage(Mem m, const ImageView &shape)
    {
        std::vector<std::uint8_t> out(shape.pitch * std::size_t(shape.height));
        // The copy of the view keeps size, pitch and format but points at fresh storage, so
        // reading back does not overwrite the model's picture that the result is compared with.
        ImageView v = shape;
        v.data = out.data();
        rt().readImage(m, v);
        return out;
    }

    // One launch of a row-sum kernel on (block costs, AQ factors, row sums,
    // frame statistics, columns, then the further scalars given), one group
    // of 256 items per row, against the model on the same bytes. Row sums
    // and statistics start random: the kernels add onto what the slots
    // hold, and the spare row past the grid must stay as it was.
    template <class Model>
    void checkRowSums(const char *kernel, int columns, int rowCount, std::vector<std::uint8_t> cost,
                      std::vector<std::uint8_t> aq, const std::vector<Arg> &scalars, std::mt19937 &rng, Model model)
    {
        // Four bytes per row and one spare row: 3 rows make 16 bytes, of which the last 4 must
        // come back unchanged.
        std::vector<std::uint8_t> rows = randomBytes(std::size_t(4 * rowCount + 4), rng);
        std::vector<std::uint8_t> stats = randomBytes(16, rng);
        // The buffers take their own copies here. The model can therefore update rows and stats in
        // place below, starting from the same bytes as the device did.
        Mem dc = rt().buffer(cost.size(), cost.data());
        Mem da = rt().buffer(aq.size(), aq.data());
        Mem dr = rt().buffer(rows.size(), rows.data());
        Mem ds = rt().buffer(stats.size(), stats.data());
        // The four buffers and the column count come first in both row-sum kernels; the extra
        // scalars are appended, so their order in the caller's list is the kernel's parameter
        // order.
        std::vector<Arg> args = {dc, da, dr, ds, Arg::of<std::int32_t>(columns)};
        args.insert(args.end(), scalars.begin(), scalars.end());
        // The global width is 256 whatever the column count, so a row of 300 blocks has more
        // blocks than items and a row of 1 block leaves most items without one.
        std::size_t global[2] = {256, std::size_t(rowCount)};
        std::size_t local[2] = {256, 1};
        rt().run(kernel, args, global, local);
        model(cost.data(), aq.data(), rows.data(), stats.data(), yatz_model::Launch{global[0], global[1]});
        // Whole buffers are compared, so a write outside the expected slots fails as well as a
        // wrong sum.
        EXPECT_EQ(deviceBuffer(dr, rows.size()), rows);
        EXPECT_EQ(deviceBuffer(ds, stats.size()), stats);
    }
};

struct Size {
    int width;
    int height;
};

// Low-resolution sizes around 16 texels, odd and even, and a wider one.
const Size kSizes[] = {{16, 16}, {17, 15}, {15, 17}, {33, 18}, {8, 9}};
// Shared by the tests that try every kind of content; others pick a subset in their loops.
const Fill kFills[] = {Fill::random, Fill::flat, Fill::maximum, Fill::zero, Fill::borders};

TEST_P(PoclKernels, DownscaleHpelMatchesModel)
{
    // Each test seeds its own generator with a constant. The sequence of std::mt19937 is fixed by
    // the C++ standard, so both builds see the same input and a failure can be repeated. Adding a
    // case in the middle changes the random data of the cases after it.
    std::mt19937 rng(11);
    for (Size s : kSizes)
        for (Fill fill : kFills) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " " + fillName(fill));
            // The source rows carry padding past 2 x width: the half-sample
            // phases of the last column read one sample beyond.
            int stride = 2 * s.width + 7;
            // The luma plane has twice the width and height of the outputs: a 17x15 case reads
            // 34x30 samples in rows of 41 bytes.
            std::vector<std::uint8_t> luma = plane(fill, 2 * s.width, 2 * s.height, std::size_t(stride), rng);
            // The output pictures start with random bytes that go to device and model alike, so a
            // texel that only one side writes shows up as a difference.
            Picture level0 = picture(ImageFormat::rgba8, s.width, s.height, Fill::random, rng);
            Picture hpel = picture(ImageFormat::r32ui, s.width, s.height, Fill::random, rng);
            Mem dl = rt().buffer(luma.size(), luma.data());
            Mem d0 = rt().image(level0.view);
            Mem dh = rt().image(hpel.view);
            // One item per output texel. No local size is passed, so the result must not depend on
            // how the runtime groups the items.
            std::size_t global[2] = {std::size_t(s.width), std::size_t(s.height)};
            rt().run("downscale_hpel", {dl, d0, dh, Arg::of<std::int32_t>(stride)}, global);
            yatz_model::downscale_hpel(luma.data(), level0.view, hpel.view, stride, Launch{global[0], global[1]});
            EXPECT_EQ(deviceImage(d0, level0.view), level0.bytes);
            EXPECT_EQ(deviceImage(dh, hpel.view), hpel.bytes);
        }
}

TEST_P(PoclKernels, DownscaleLevelsMatchModel)
{
    std::mt19937 rng(12);
    const Size higher[] = {{32, 32}, {33, 35}, {35, 33}, {66, 36}, {17, 16}};
    for (const char *kernel : {"downscale1", "downscale2"})
        for (Size s : higher)
            for (Fill fill : kFills) {
                SCOPED_TRACE(std::string(kernel) + " " + std::to_string(s.width) + "x" +
                             std::to_string(s.height) + " " + fillName(fill));
                Picture hi = picture(ImageFormat::rgba8, s.width, s.height, fill, rng);
                // Halving rounds down, so an odd last column or row of the higher level has no
                // texel of its own below: 33x35 becomes 16x17.
                Picture lo = picture(ImageFormat::rgba8, s.width >> 1, s.height >> 1, Fill::random, rng);
                Mem dhi = rt().image(hi.view);
                Mem dlo = rt().image(lo.view);
                std::size_t global[2] = {std::size_t(lo.view.width), std::size_t(lo.view.height)};
                rt().run(kernel, {dhi, dlo}, global);
                // The name that chose the kernel also chooses the model function, so a kernel
                // added to the list above needs a branch here.
                if (std::string(kernel) == "downscale1")
                    yatz_model::downscale1(hi.view, lo.view, Launch{global[0], global[1]});
                else
                    yatz_model::downscale2(hi.view, lo.view, Launch{global[0], global[1]});
                EXPECT_EQ(deviceImage(dlo, lo.view), lo.bytes);
            }
}

TEST_P(PoclKernels, MemsetInt16MatchesModel)
{
    std::mt19937 rng(13);
    const std::int16_t values[] = {256, -1, 0x7FFF, 0};
    for (std::int16_t value : values) {
        // The values cover a plain number, all bits set, the largest positive one and zero.
        SCOPED_TRACE(value);
        // Elements past the launch size keep their contents.
        std::vector<std::uint8_t> buf = randomBytes(90, rng);
        // 90 bytes are 45 elements, and the launch covers 37 of them; the last 16 bytes must
        // survive.
        Mem d = rt().buffer(buf.size(), buf.data());
        std::size_t global[2] = {37, 1};
        // The argument's type is deduced as a 16-bit integer, so 2 bytes are passed. OpenCL
        // refuses a scalar whose size differs from the kernel's parameter.
        rt().run("memset_int16", {d, Arg::of(value)}, global);
        yatz_model::memset_int16(buf.data(), value, Launch{37, 1});
        EXPECT_EQ(deviceBuffer(d, buf.size()), buf);
    }
}

// The fields are unsigned 32-bit, so an offset of -20 is stored as 4294967276 and also appears
// that way in the trace text.
struct Weight {
    std::uint32_t offset;
    std::uint32_t scale;
    std::uint32_t denom;
};

// Neutral, brightening, a negative offset (wrapping in unsigned arithmetic),
// a saturating scale and a large denominator.
const Weight kWeights[] = {{0, 64, 6}, {10, 80, 6}, {std::uint32_t(-20), 32, 5}, {3, 255, 0}, {0, 127, 7}};

TEST_P(PoclKernels, WeightedReferencesMatchModel)
{
    std::mt19937 rng(14);
    for (Weight w : kWeights)
        for (Fill fill : {Fill::random, Fill::maximum, Fill::zero}) {
            SCOPED_TRACE(std::to_string(w.offset) + "+" + std::to_string(w.scale) + ">>" +
                         std::to_string(w.denom) + " " + fillName(fill));
            Size s{17, 15};
            std::size_t global[2] = {std::size_t(s.width), std::size_t(s.height)};
            // The type is deduced from the fields, giving three 4-byte scalars. They are appended
            // after the two images for both kernels.
            std::vector<Arg> weight = {Arg::of(w.offset), Arg::of(w.scale), Arg::of(w.denom)};

            Picture in = picture(ImageFormat::rgba8, s.width, s.height, fill, rng);
            Picture out = picture(ImageFormat::rgba8, s.width, s.height, Fill::random, rng);
            Mem din = rt().image(in.view);
            Mem dout = rt().image(out.view);
            std::vector<Arg> args = {din, dout};
            args.insert(args.end(), weight.begin(), weight.end());
            rt().run("weightp_scaled_images", args, global);
            yatz_model::weightp_scaled_images(in.view, out.view, w.offset, w.scale, w.denom,
                                              Launch{global[0], global[1]});
            EXPECT_EQ(deviceImage(dout, out.view), out.bytes);

            // The same weight and fill now go through the packed half-sample format, with new
            // random output contents.
            Picture pin = picture(ImageFormat::r32ui, s.width, s.height, fill, rng);
            Picture pout = picture(ImageFormat::r32ui, s.width, s.height, Fill::random, rng);
            Mem dpin = rt().image(pin.view);
            Mem dpout = rt().image(pout.view);
            // Assigning a new list drops the first kernel's images and weights; without that the
            // second kernel would receive too many arguments.
            args = {dpin, dpout};
            args.insert(args.end(), weight.begin(), weight.end());
            rt().run("weightp_hpel", args, global);
            yatz_model::weightp_hpel(pin.view, pout.view, w.offset, w.scale, w.denom,
                                     Launch{global[0], global[1]});
            EXPECT_EQ(deviceImage(dpout, pout.view), pout.bytes);
        }
}

// Counted in blocks, where a block is 8x8 texels of the low-resolution picture: a 33x3 grid needs
// a 264x24 picture.
struct Grid {
    int columns;
    int rows;
};

// Random 16-bit values below the limit, as device bytes.
std::vector<std::uint8_t> values16(std::size_t count, std::uint32_t limit, std::mt19937 &rng)
{
    std::vector<std::uint8_t> out(2 * count);
    for (std::size_t i = 0; i < count; i++) {
        // The limit itself is excluded and must not be 0. A limit of 65536 gives the full 16-bit
        // range, 16384 the values that fit in 14 bits.
        std::uint16_t v = std::uint16_t(rng() % limit);
        std::memcpy(&out[2 * i], &v, 2);
    }
    return out;
}

// 8.8 AQ factors: all neutral (256) or random up to 4.
std::vector<std::uint8_t> aqFactors(std::size_t blocks, bool neutral, std::mt19937 &rng)
{
    if (!neutral)
        return values16(blocks, 1024, rng);
    // The vector starts at zero, and setting the second byte of a pair to 1 makes the
    // little-endian value 0x0100, which is 256 or 1.0 in 8.8. The random branch stays below 1024,
    // so its largest factor is 1023 / 256, just under 4.
    std::vector<std::uint8_t> out(2 * blocks);
    for (std::size_t i = 0; i < blocks; i++)
        out[2 * i + 1] = 1;
    return out;
}

TEST_P(PoclKernels, IntraCostMatchesModel)
{
    std::mt19937 rng(15);
    // A single group, two groups with a partial one, and grids of 2 blocks.
    const Grid grids[] = {{2, 2}, {3, 2}, {4, 3}, {33, 3}, {2, 5}};
    for (Grid g : grids)
        for (Fill fill : kFills)
            for (int lambda : {1, 4})
                for (int slow : {0, 1}) {
                    SCOPED_TRACE(std::to_string(g.columns) + "x" + std::to_string(g.rows) + " " +
                                 fillName(fill) + " lambda " + std::to_string(lambda) + " slow " +
                                 std::to_string(slow));
                    Picture level0 = picture(ImageFormat::rgba8, 8 * g.columns, 8 * g.rows, fill, rng);
                    std::size_t blocks = std::size_t(g.columns * g.rows);
                    // One spare entry past the grid stays as it was.
                    std::vector<std::uint8_t> cost = randomBytes(2 * blocks + 2, rng);
                    std::vector<std::uint8_t> stats = randomBytes(16, rng);
                    Mem d0 = rt().image(level0.view);
                    Mem dc = rt().buffer(cost.size(), cost.data());
                    Mem ds = rt().buffer(stats.size(), stats.data());
                    // The width is rounded up to whole groups of 32, as the global size must be a
                    // multiple of the local one: 33 columns give (33 + 31) / 32 * 32 = 64, two
                    // groups across, and 4 columns give 32. Downwards there are 8 items per block
                    // row, so one group covers a single block row.
                    std::size_t global[2] = {std::size_t((g.columns + 31) / 32 * 32), std::size_t(8 * g.rows)};
                    std::size_t local[2] = {32, 8};
                    rt().run("mb_intra_cost_satd_8x8",
                             {d0, dc, ds, Arg::of<std::int32_t>(lambda), Arg::of<std::int32_t>(g.columns),
                              Arg::of<std::int32_t>(slow)},
                             global, local);
                    // The model receives the rounded launch size too, so it faces the same items
                    // beyond the last column as the kernel.
                    yatz_model::mb_intra_cost_satd_8x8(level0.view, cost.data(), stats.data(), lambda, g.columns,
                                                       slow, Launch{global[0], global[1]});
                    EXPECT_EQ(deviceBuffer(dc, cost.size()), cost);
                    EXPECT_EQ(deviceBuffer(ds, stats.size()), stats);
                }
}

TEST_P(PoclKernels, IntraSumsMatchModel)
{
    std::mt19937 rng(16);
    // Grids of one block, of at most 2 blocks across, and rows longer than
    // the 256 items of a group.
    const Grid grids[] = {{1, 1}, {2, 5}, {5, 2}, {3, 3}, {20, 4}, {300, 3}};
    for (Grid g : grids)
        for (bool neutral : {true, false}) {
            SCOPED_TRACE(std::to_string(g.columns) + "x" + std::to_string(g.rows) +
                         (neutral ? " neutral" : " weighted"));
            std::size_t blocks = std::size_t(g.columns * g.rows);
            // The costs stay below 16384, within 14 bits, while the factors are either neutral or
            // random, so the sums are checked with and without weighting.
            std::vector<std::uint8_t> cost = values16(blocks, 16384, rng);
            std::vector<std::uint8_t> aq = aqFactors(blocks, neutral, rng);
            // The inter sums test uses the same helper. This kernel takes no scalars beyond the
            // column count, hence the empty list, and the lambda hands that count to the model
            // from the captured grid.
            checkRowSums("sum_intra_cost", g.columns, g.rows, cost, aq, {}, rng,
                         [&](const std::uint8_t *cost, const std::uint8_t *aq, std::uint8_t *rows,
                             std::uint8_t *stats, Launch launch) {
                             yatz_model::sum_intra_cost(cost, aq, rows, stats, g.columns, launch);
                         });
        }
}

// A level pair for the searches: the reference is the current picture moved
// by (dx, dy) with some noise, so that the searches find a way.
struct LevelPair {
    Picture current;
    Picture reference;
};

LevelPair levelPair(int width, int height, Fill fill, int dx, int dy, std::mt19937 &rng)
{
    // Both pictures get their own fill first. A braced list is evaluated from left to right, so
    // the current picture always takes its random values before the reference. The loop then
    // replaces only the first byte of each reference texel; the other three keep unrelated
    // contents.
    LevelPair p{picture(ImageFormat::rgba8, width, height, fill, rng),
                picture(ImageFormat::rgba8, width, height, fill, rng)};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Clamping repeats the edge where the shift leaves the picture. With dx 3 and dy -2,
            // reference texel (10, 5) comes from current texel (7, 7), and reference texel (1, 5)
            // from (0, 7).
            int sx = std::clamp(x - dx, 0, width - 1), sy = std::clamp(y - dy, 0, height - 1);
            std::uint8_t v = p.current.bytes[std::size_t(sy) * p.current.view.pitch + 4 * std::size_t(sx)];
            // The noise lies in -3..3 and the sum is clamped to a byte. A draw is made for the
            // other fills as well, although the shifted value is then stored without noise.
            int noisy = std::clamp(int(v) + int(rng() % 7) - 3, 0, 255);
            p.reference.bytes[std::size_t(y) * p.reference.view.pitch + 4 * std::size_t(x)] =
                std::uint8_t(fill == Fill::random ? noisy : v);
        }
    return p;
}

// Vectors of random components in [-limit, limit].
std::vector<std::uint8_t> vectors(std::size_t count, int limit, std::mt19937 &rng)
{
    std::vector<std::uint8_t> out(4 * count);
    for (std::size_t i = 0; i < 2 * count; i++) {
        // The remainder runs over 2 x limit + 1 values: limit 24 gives 0..48 and so -24..24. Limit
        // 0 gives a remainder by 1, so both components are zero.
        std::int16_t c = std::int16_t(int(rng() % std::uint32_t(2 * limit + 1)) - limit);
        std::memcpy(&out[2 * i], &c, 2);
    }
    return out;
}

// One launch of the search. The numbers are handed to kernel and model unchanged, so a new case
// needs only a new row in the table.
struct SearchCase {
    Grid grid;
    int level;
    int range;
    int lambda;
    int shiftIndex;
    int firstIteration;
    int reverse;
    // Items per group along a row. Four items belong to one block, so this must be a multiple of
    // 4; 16 means groups of 4 blocks.
    std::size_t localX;
};

TEST_P(PoclKernels, HierarchicalMotionMatchesModel)
{
    std::mt19937 rng(17);
    const SearchCase cases[] = {
        {{2, 2}, 3, 2, 1, 1, 1, 1, 8},   {{3, 5}, 2, 4, 1, 1, 1, 1, 16}, {{3, 5}, 2, 4, 4, 0, 0, 1, 16},
        {{5, 3}, 1, 8, 1, 1, 0, 1, 4},   {{5, 3}, 1, 8, 4, 0, 0, 0, 32}, {{9, 4}, 0, 16, 1, 0, 0, 0, 16},
        {{9, 4}, 0, 16, 4, 1, 0, 0, 8},  {{7, 7}, 0, 1, 1, 0, 0, 1, 4},  {{7, 7}, 0, 0, 4, 0, 0, 0, 64},
        {{4, 6}, 2, 3, 1, 0, 0, 0, 16},
    };
    for (const SearchCase &c : cases)
        for (Fill fill : {Fill::random, Fill::flat, Fill::borders}) {
            SCOPED_TRACE(std::to_string(c.grid.columns) + "x" + std::to_string(c.grid.rows) + " level " +
                         std::to_string(c.level) + " range " + std::to_string(c.range) + " lambda " +
                         std::to_string(c.lambda) + " shift " + std::to_string(c.shiftIndex) + " first " +
                         std::to_string(c.firstIteration) + " reverse " + std::to_string(c.reverse) + " " +
                         fillName(fill));
            Grid g = c.grid;
            // The reference is the current picture moved by 3 and -2 texels, so on random content
            // there is a real match for the search to approach.
            LevelPair pair = levelPair(8 * g.columns, 8 * g.rows, fill, 3, -2, rng);
            std::size_t blocks = std::size_t(g.columns * g.rows);
            // Far-off vectors on the flat picture put predictors outside the
            // range, where diamond moves tie and the lower offset must win.
            std::vector<std::uint8_t> in = vectors(blocks, fill == Fill::flat ? 400 : 24, rng);
            std::vector<std::uint8_t> out = vectors(blocks, 24, rng);
            // Output vectors and costs start with random contents too, so a block that is skipped
            // by one side only is noticed.
            std::vector<std::uint8_t> costs = values16(blocks, 65536, rng);
            std::vector<std::uint8_t> preds = vectors(blocks, 2, rng);
            Mem dcur = rt().image(pair.current.view);
            Mem dref = rt().image(pair.reference.view);
            Mem din = rt().buffer(in.size(), in.data());
            Mem dout = rt().buffer(out.size(), out.data());
            Mem dcost = rt().buffer(costs.size(), costs.data());
            Mem dpred = rt().buffer(preds.size(), preds.data());
            // Four items per block, rounded up to whole groups. With 9 columns and groups of 16
            // that is (36 + 15) / 16 * 16 = 48, so the last group has 4 items for a real block and
            // 12 past the end of the row.
            std::size_t global[2] = {(4 * std::size_t(g.columns) + c.localX - 1) / c.localX * c.localX,
                                     std::size_t(g.rows)};
            std::size_t local[2] = {c.localX, 1};
            std::size_t groupBlocks = c.localX / 4;
            // A second run with the same input finds every predictor stored
            // and copies the input vectors (without shifted indices).
            for (int run = 0; run < 2; run++) {
                // No buffer is refilled between the runs. The device keeps its first results and
                // the model's vectors hold theirs, so the second comparison also depends on the
                // state the first run left.
                SCOPED_TRACE(run);
                rt().run("hierarchical_motion",
                         {dcur, dref, din, dout, dcost, dpred, Arg::localBytes(8 * groupBlocks),
                          Arg::localBytes(16 * groupBlocks), Arg::of<std::int32_t>(g.columns),
                          Arg::of<std::int32_t>(c.lambda), Arg::of<std::int32_t>(c.range),
                          Arg::of<std::int32_t>(c.level), Arg::of<std::int32_t>(c.shiftIndex),
                          Arg::of<std::int32_t>(c.firstIteration), Arg::of<std::int32_t>(c.reverse)},
                         global, local);
                yatz_model::hierarchical_motion(pair.current.view, pair.reference.view, in.data(), out.data(),
                                                costs.data(), preds.data(), 8 * groupBlocks, 16 * groupBlocks,
                                                g.columns, c.lambda, c.range, c.level, c.shiftIndex,
                                                c.firstIteration, c.reverse, Launch{global[0], global[1]});
                EXPECT_EQ(deviceBuffer(dout, out.size()), out);
                EXPECT_EQ(deviceBuffer(dcost, costs.size()), costs);
                // The stored predictors are compared as well, since they decide what the next run
                // does with a block.
                EXPECT_EQ(deviceBuffer(dpred, preds.size()), preds);
            }
        }
}

// Packed half-sample image made from a level-0 picture the way the
// downscale makes it, so the phases are coherent.
Picture hpelOf(const Picture &lumaSource, int width, int height, std::mt19937 &rng)
{
    // Only needed because the model writes two outputs; this picture is dropped on return, and the
    // random contents of both are overwritten or compared by nobody.
    Picture level0 = picture(ImageFormat::rgba8, width, height, Fill::random, rng);
    Picture hpel = picture(ImageFormat::r32ui, width, height, Fill::random, rng);
    int stride = 2 * width + 3;
    std::vector<std::uint8_t> luma(std::size_t(stride) * std::size_t(2 * height));
    for (int y = 0; y < 2 * height; y++)
        for (int x = 0; x < stride; x++)
            luma[std::size_t(y * stride + x)] =
                lumaSource.bytes[std::size_t(std::min(y / 2, height - 1)) * lumaSource.view.pitch +
                                 4 * std::size_t(std::min(x / 2, width - 1))] ^ std::uint8_t(rng() & 3);
    // The model makes the image rather than the device, so the tests that use it do not depend on
    // the downscale kernel's result.
    yatz_model::downscale_hpel(luma.data(), level0.view, hpel.view, stride, Launch{std::size_t(width), std::size_t(height)});
    return hpel;
}

// Describes one refinement launch. b and ref differ by 1 to 3 in the table, which keeps to the
// four slices allocated in the test.
struct RefineCase {
    Grid grid;
    int lambda;
    int b;
    int ref;
    int list1;
    std::size_t localX;
};

TEST_P(PoclKernels, SubpelRefineMatchesModel)
{
    std::mt19937 rng(18);
    // Every distance of both lists up to 3, lambdas 1 and 4, partial groups.
    const RefineCase cases[] = {
        {{2, 2}, 1, 1, 0, 0, 8}, {{3, 5}, 4, 3, 1, 0, 16}, {{5, 3}, 1, 4, 1, 0, 4},  {{9, 4}, 4, 0, 1, 1, 16},
        {{7, 7}, 1, 1, 3, 1, 32}, {{4, 6}, 4, 2, 5, 1, 8}, {{17, 2}, 1, 2, 0, 0, 64},
    };
    for (const RefineCase &c : cases)
        for (Fill fill : {Fill::random, Fill::flat, Fill::borders}) {
            SCOPED_TRACE(std::to_string(c.grid.columns) + "x" + std::to_string(c.grid.rows) + " lambda " +
                         std::to_string(c.lambda) + " b " + std::to_string(c.b) + " ref " + std::to_string(c.ref) +
                         " " + fillName(fill));
            Grid g = c.grid;
            LevelPair pair = levelPair(8 * g.columns, 8 * g.rows, fill, -5, 2, rng);
            // The half-sample image is built from the reference picture, not the current one, so
            // the refinement compares the current picture with shifted content.
            Picture hpel = hpelOf(pair.reference, 8 * g.columns, 8 * g.rows, rng);
            std::size_t blocks = std::size_t(g.columns * g.rows);
            // The frame buffers hold four slices of one entry per block. The whole buffers are
            // compared afterwards, so a result written to the wrong slice fails even if its value
            // is right.
            std::size_t slices = 4;
            std::vector<std::uint8_t> in = vectors(blocks, 12, rng);
            std::vector<std::uint8_t> inCosts = values16(blocks, 16384, rng);
            std::vector<std::uint8_t> frameVectors = vectors(blocks * slices, 100, rng);
            std::vector<std::uint8_t> frameCosts = values16(blocks * slices, 65536, rng);
            Mem d0 = rt().image(pair.current.view);
            Mem dh = rt().image(hpel.view);
            Mem din = rt().buffer(in.size(), in.data());
            Mem dic = rt().buffer(inCosts.size(), inCosts.data());
            Mem dfv = rt().buffer(frameVectors.size(), frameVectors.data());
            Mem dfc = rt().buffer(frameCosts.size(), frameCosts.data());
            // The same rounding as in the hierarchical search. The 17-column case with groups of
            // 64 items gives 128, so the second group has a single real block out of 16.
            std::size_t global[2] = {(4 * std::size_t(g.columns) + c.localX - 1) / c.localX * c.localX,
                                     std::size_t(g.rows)};
            std::size_t local[2] = {c.localX, 1};
            std::size_t groupBlocks = c.localX / 4;
            rt().run("subpel_refine",
                     {d0, dh, din, dic, Arg::localBytes(8 * groupBlocks), Arg::localBytes(64 * groupBlocks),
                      Arg::localBytes(16 * groupBlocks), dfv, dfc, Arg::of<std::int32_t>(g.columns),
                      Arg::of<std::int32_t>(c.lambda), Arg::of<std::int32_t>(c.b), Arg::of<std::int32_t>(c.ref),
                      Arg::of<std::int32_t>(c.list1)},
                     global, local);
            yatz_model::subpel_refine(pair.current.view, hpel.view, in.data(), inCosts.data(), 8 * groupBlocks,
                                      64 * groupBlocks, 16 * groupBlocks, frameVectors.data(), frameCosts.data(),
                                      g.columns, c.lambda, c.b, c.ref, c.list1, Launch{global[0], global[1]});
            EXPECT_EQ(deviceBuffer(dfv, frameVectors.size()), frameVectors);
            EXPECT_EQ(deviceBuffer(dfc, frameCosts.size()), frameCosts);
        }
}

// In the table distScaleFactor is 256 * (b - p0) / (p1 - p0) to the nearest whole number: b 2, p0
// 0 and p1 3 give 171. When b equals p1 it is 256.
struct ModeCase {
    Grid grid;
    int b;
    int p0;
    int p1;
    int lambda;
    int distScaleFactor;
    int bipredWeight;
    int temporalLimit;  // 0: the list-1 reference's vectors are all zero
    // Must be a multiple of 4 where b is below p1. The cases with b equal to p1 hold 0, as no
    // local size is passed for them.
    std::size_t localX;
};

TEST_P(PoclKernels, ModeSelectionMatchesModel)
{
    std::mt19937 rng(19);
    const ModeCase cases[] = {
        // P costs: one item per block, intra against list 0.
        {{3, 2}, 1, 0, 1, 1, 256, 32, 40, 0},
        {{9, 4}, 3, 1, 3, 4, 256, 32, 40, 0},
        // B costs of several distances, weights and lambdas.
        {{2, 2}, 1, 0, 2, 1, 128, 32, 40, 8},
        {{5, 3}, 2, 0, 3, 4, 171, 22, 40, 16},
        {{7, 5}, 1, 0, 4, 1, 64, 48, 40, 4},
        {{4, 6}, 3, 1, 4, 4, 171, 32, 0, 32},
        {{17, 2}, 2, 1, 4, 1, 85, 43, 300, 64},
    };
    for (const ModeCase &c : cases)
        for (Fill fill : {Fill::random, Fill::flat}) {
            SCOPED_TRACE("b " + std::to_string(c.b) + " p0 " + std::to_string(c.p0) + " p1 " + std::to_string(c.p1) +
                         " " + std::to_string(c.grid.columns) + "x" + std::to_string(c.grid.rows) + " " +
                         fillName(fill));
            Grid g = c.grid;
            // This one comparison decides the launch shape: four items per block in fixed groups
            // when true, one item per block in groups of the runtime's choice when false.
            bool bidir = c.b < c.p1;
            LevelPair pair = levelPair(8 * g.columns, 8 * g.rows, fill, 2, 1, rng);
            // The two half-sample images come from different pictures, the shifted reference and
            // the current one, so mixing up the lists changes the costs on random content.
            Picture hpel0 = hpelOf(pair.reference, 8 * g.columns, 8 * g.rows, rng);
            Picture hpel1 = hpelOf(pair.current, 8 * g.columns, 8 * g.rows, rng);
            std::size_t blocks = std::size_t(g.columns * g.rows), slices = 4;
            std::vector<std::uint8_t> v0 = vectors(blocks * slices, 40, rng);
            std::vector<std::uint8_t> v1 = vectors(blocks * slices, 40, rng);
            std::vector<std::uint8_t> vr = vectors(blocks, c.temporalLimit, rng);
            std::vector<std::uint8_t> c0 = values16(blocks * slices, 16384, rng);
            std::vector<std::uint8_t> c1 = values16(blocks * slices, 16384, rng);
            // Intra costs above the 14-bit limit, and every third block with
            // a list-0 cost equal to its intra cost (intra must stay).
            std::vector<std::uint8_t> intra = values16(blocks, 20000, rng);
            // The list-0 costs are stored in slices by distance, the first one for distance 1.
            // With b 3 and p0 1 the offset is (3 - 1 - 1) * blocks, the second slice. p0 must be
            // below b, or the unsigned result would wrap.
            std::size_t slice0 = std::size_t(c.b - c.p0 - 1) * blocks;
            for (std::size_t i = 0; i < blocks; i += 3)
                std::memcpy(&c0[2 * (slice0 + i)], &intra[2 * i], 2);
            // One more entry than there are blocks; it starts random and must match afterwards
            // like the rest.
            std::vector<std::uint8_t> out = values16(blocks + 1, 65536, rng);
            std::vector<std::uint8_t> stats = randomBytes(16, rng);
            Mem d0 = rt().image(pair.current.view);
            Mem dh0 = rt().image(hpel0.view);
            Mem dh1 = rt().image(hpel1.view);
            Mem dv0 = rt().buffer(v0.size(), v0.data());
            Mem dv1 = rt().buffer(v1.size(), v1.data());
            Mem dvr = rt().buffer(vr.size(), vr.data());
            Mem dc0 = rt().buffer(c0.size(), c0.data());
            Mem dc1 = rt().buffer(c1.size(), c1.data());
            Mem di = rt().buffer(intra.size(), intra.data());
            Mem dout = rt().buffer(out.size(), out.data());
            Mem ds = rt().buffer(stats.size(), stats.data());
            std::size_t global[2] = {std::size_t(g.columns), std::size_t(g.rows)};
            std::size_t local[2] = {c.localX, 1};
            // The local areas get 4 bytes even when the launch has no fixed groups, since OpenCL
            // rejects a local argument of size 0.
            std::size_t groupBlocks = 1, costBytes = 4, satdBytes = 4;
            if (bidir) {
                // Replaces the one-item-per-block width by four items per block, rounded up to
                // whole groups: 5 columns with groups of 16 give (20 + 15) / 16 * 16 = 32, and 7
                // columns with groups of 4 give 28.
                global[0] = (4 * std::size_t(g.columns) + c.localX - 1) / c.localX * c.localX;
                groupBlocks = c.localX / 4;
                costBytes = 8 * groupBlocks;
                satdBytes = 64 * groupBlocks;
            }
            rt().run("mode_selection",
                     {d0, dh0, dh1, dv0, dv1, dvr, dc0, dc1, di, dout, ds, Arg::localBytes(costBytes),
                      Arg::localBytes(satdBytes), Arg::of<std::int32_t>(g.columns),
                      Arg::of<std::int32_t>(c.bipredWeight), Arg::of<std::int32_t>(c.distScaleFactor),
                      Arg::of<std::int32_t>(c.b), Arg::of<std::int32_t>(c.p0), Arg::of<std::int32_t>(c.p1),
                      Arg::of<std::int32_t>(c.lambda)},
                     global, bidir ? local : nullptr);
            yatz_model::mode_selection(pair.current.view, hpel0.view, hpel1.view, v0.data(), v1.data(), vr.data(),
                                       c0.data(), c1.data(), intra.data(), out.data(), stats.data(), costBytes,
                                       satdBytes, g.columns, c.bipredWeight, c.distScaleFactor, c.b, c.p0, c.p1,
                                       c.lambda, Launch{global[0], global[1]});
            EXPECT_EQ(deviceBuffer(dout, out.size()), out);
            EXPECT_EQ(deviceBuffer(ds, stats.size()), stats);
        }
}

// The table mixes cases where b equals p1, with a bias of 0, and cases where b is below p1, with
// biases of 0, 25, -10 and 100.
struct InterSumCase {
    Grid grid;
    int bBias;
    int b;
    int p0;
    int p1;
};

TEST_P(PoclKernels, InterSumsMatchModel)
{
    std::mt19937 rng(20);
    const InterSumCase cases[] = {
        {{1, 1}, 0, 1, 0, 1},  {{2, 5}, 0, 2, 0, 2},  {{3, 3}, 0, 1, 0, 2},    {{20, 4}, 25, 2, 1, 4},
        {{300, 3}, -10, 1, 0, 3}, {{300, 3}, 0, 3, 0, 3}, {{6, 6}, 100, 1, 0, 2},
    };
    for (const InterSumCase &c : cases)
        for (bool neutral : {true, false}) {
            SCOPED_TRACE(std::to_string(c.grid.columns) + "x" + std::to_string(c.grid.rows) + " bias " +
                         std::to_string(c.bBias) + " b " + std::to_string(c.b) + " p1 " + std::to_string(c.p1) +
                         (neutral ? " neutral" : " weighted"));
            Grid g = c.grid;
            std::size_t blocks = std::size_t(g.columns * g.rows);
            // Packed costs with every list value, intra included.
            std::vector<std::uint8_t> cost = values16(blocks, 65536, rng);
            std::vector<std::uint8_t> aq = aqFactors(blocks, neutral, rng);
            checkRowSums("sum_inter_cost", g.columns, g.rows, cost, aq,
                         {Arg::of<std::int32_t>(c.bBias), Arg::of<std::int32_t>(c.b), Arg::of<std::int32_t>(c.p0),
                          Arg::of<std::int32_t>(c.p1)},
                         rng,
                         [&](const std::uint8_t *cost, const std::uint8_t *aq, std::uint8_t *rows,
                             std::uint8_t *stats, Launch launch) {
                             yatz_model::sum_inter_cost(cost, aq, rows, stats, g.columns, c.bBias, c.b, c.p0, c.p1,
                                                        launch);
                         });
        }
}

// The values are indices into kOptions and runtimes, and the name shown for each must match: 0 is
// built without options, 1 with the vector option. GoogleTest needs these names to be unique and
// free of punctuation.
INSTANTIATE_TEST_SUITE_P(BuildOptions, PoclKernels, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param ? std::string("Vectorized") : std::string("Scalar");
                         });

}  // namespace

// Without a pocl CPU device the run fails: scripts/setup.sh installs one on
// every host the harness is built for, so a missing device is a broken set-up.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Read once and used for both builds, so the two differ only in their options.
    std::string source = kernelSource();
    if (source.empty()) {
        std::fprintf(stderr, "the kernel source %s could not be read\n", kKernelFile.c_str());
        return 1;
    }
    // Both runtimes are opened and built before the first test and stay alive together, each with
    // its own context, queue and program.
    for (int i = 0; i < 2; i++) {
        runtimes[i] = std::make_unique<Runtime>();
        // Returning here skips the tests, and the non-zero exit code makes the run count as
        // failed. The runtimes created so far are cleaned up by their destructors at exit.
        if (!runtimes[i]->open()) {
            std::fprintf(stderr,
                         "%s; the OpenCL kernels were not run (scripts/setup.sh installs the Debian packages "
                         "pocl-opencl-icd and ocl-icd-libopencl1)\n",
                         runtimes[i]->reason().c_str());
            return 1;
        }
        std::string log;
        // The log is filled for a successful build too, but is printed only when the build fails,
        // together with the options and the device name.
        if (!runtimes[i]->build(source, kOptions[i], log)) {
            std::fprintf(stderr, "the kernels failed to build with options \"%s\" on %s:\n%s\n", kOptions[i],
                         runtimes[i]->deviceName().c_str(), log.c_str());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
