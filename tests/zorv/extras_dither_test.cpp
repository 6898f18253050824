#include "tests/zorv/io_testutil.h"
#include "zorv/zorv-extras.h"

#include <functional>
#include <random>

using namespace zorv;
using namespace iotest;

namespace {

zorv_api pictureApi()
{
    zorv_api api;
    memset(&api, 0, sizeof(api));
    api.picture_size = sizeof(zorv_picture);
    return api;
}

// A picture of 16-bit samples in one buffer, rows padded by pad samples.
struct DeepPicture
{
    zorv_picture pic;
    std::vector<uint16_t> store;
    size_t offsets[3];

    DeepPicture(int w, int h, int csp, int depth, int pad, std::function<int(int, int, int)> sample)
    {
        pic = blankPicture();
        pic.bitDepth = depth;
        pic.colorSpace = csp;
        const CspInfo& c = zorv_cli_csps[csp];
        size_t total = 0;
        for (int p = 0; p < c.planes; p++)
        {
            offsets[p] = total;
            pic.stride[p] = ((w >> c.width[p]) + pad) * 2;
            total += (size_t)((w >> c.width[p]) + pad) * (h >> c.height[p]);
        }
        store.assign(total, 0x5555);
        for (int p = 0; p < c.planes; p++)
        {
            pic.planes[p] = store.data() + offsets[p];
            for (int y = 0; y < (h >> c.height[p]); y++)
                for (int x = 0; x < (w >> c.width[p]); x++)
                    store[offsets[p] + (size_t)y * (pic.stride[p] / 2) + x] = (uint16_t)sample(p, x, y);
        }
    }

    int out(int p, int x, int y, int targetDepth) const
    {
        const uint8_t* row = (const uint8_t*)pic.planes[p] + (size_t)y * pic.stride[p];
        if (targetDepth == 8)
            return row[x];
        return ((const uint16_t*)row)[x];
    }
};

// The error-diffusion rule, written out plainly: each output sample is
// (2 x left error + error above + error above-right + 4 x sample + rounding)
// >> (18 - t) on 16-bit scaled samples, clipped; its error feeds the next.
std::vector<int> modelPlane(const std::vector<int>& in, int w, int h, int depth, int t)
{
    std::vector<int> out(in.size());
    std::vector<int16_t> above(w + 1, 0);
    for (int y = 0; y < h; y++)
    {
        int16_t left = 0;
        for (int x = 0; x < w; x++)
        {
            int u = in[(size_t)y * w + x] << (16 - depth);
            int16_t sum = (int16_t)(above[x] + above[x + 1] + 2 * left);
            int v = (sum + 4 * u + (1 << (17 - t))) >> (18 - t);
            v = std::min(std::max(v, 0), (1 << t) - 1);
            left = (int16_t)(u - (v << (16 - t)));
            above[x] = left;
            out[(size_t)y * w + x] = v;
        }
    }
    return out;
}

} // namespace

TEST(Dither, FlatTenBitAreaAveragesBetweenTheTwoNearestLevels)
{
    const int w = 64, h = 64;
    DeepPicture d(w, h, ZORV_CSP_I400, 10, 0, [](int, int, int) { return 514; });
    std::vector<int16_t> err(w + 1);
    ASSERT_TRUE(zorv_dither_image(pictureApi(), d.pic, w, h, err.data(), 8));
    EXPECT_EQ(10, d.pic.bitDepth);   // relabelling is the caller's, on success
    long sum = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            int v = d.out(0, x, y, 8);
            ASSERT_TRUE(v == 128 || v == 129) << v;
            sum += v;
        }
    EXPECT_NEAR(128.5, (double)sum / (w * h), 0.01);
}

TEST(Dither, SmallPicturesGiveTheValuesWorkedOutByHand)
{
    // 2x2 luma, errors worked through by hand. 10 to 8 bits: u = 64 x sample,
    // v = (sum + 4u + 512) >> 10, e = u - 256 v. 12 to 10 bits: u = 16 x
    // sample, v = (sum + 4u + 128) >> 8, e = u - 64 v.
    struct Case { int depth, target; int in[4]; int out[4]; };
    const Case cases[] = {
        // 514: u 32896. Row 0: v 129 (e -128), then sum -256 gives 128 (e 128);
        // row 1 reads -128 + 128 above the first sample: 129, then sum -128: 128.
        { 10, 8, { 514, 514, 514, 514 }, { 129, 128, 129, 128 } },
        // 1023: 4u + 512 = 262400 >> 10 = 256, limited to 255 (e 192 each).
        { 10, 8, { 1023, 1023, 0, 0 }, { 255, 255, 0, 0 } },
        // 2050: u 32800, 131328 >> 8 = 513 (e -32), then sum -64: 512 (e 32);
        // row 1: sum -32 + 32 = 0 gives 513, then 32 - 64 = -32 gives 512.
        { 12, 10, { 2050, 2050, 2050, 2050 }, { 513, 512, 513, 512 } },
    };
    for (const Case& c : cases)
    {
        DeepPicture d(2, 2, ZORV_CSP_I400, c.depth, 0, [&](int, int x, int y) { return c.in[y * 2 + x]; });
        std::vector<int16_t> err(3, 999);
        ASSERT_TRUE(zorv_dither_image(pictureApi(), d.pic, 2, 2, err.data(), c.target));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(c.out[i], d.out(0, i % 2, i / 2, c.target)) << c.depth << " sample " << i;
        EXPECT_EQ(0, err[2]);   // the entry past the row is never written
    }
}

TEST(Dither, EveryPlaneFollowsTheDiffusionRule)
{
    struct Case { int csp, w, h, depth, target, pad; };
    const Case cases[] = {
        { ZORV_CSP_I420, 33, 17, 10, 8, 0 },
        { ZORV_CSP_I420, 1921, 4, 10, 8, 0 },    // chroma 960 wide
        { ZORV_CSP_I422, 24, 8, 12, 8, 3 },      // padded rows
        { ZORV_CSP_I444, 16, 8, 16, 8, 0 },      // 16-bit input is not scaled
        { ZORV_CSP_I420, 32, 8, 12, 10, 1 },     // to a 16-bit target
        { ZORV_CSP_NV12, 16, 8, 10, 8, 0 },
    };
    std::mt19937 rng(7);
    for (const Case& c : cases)
    {
        const int maxIn = (1 << c.depth) - 1;
        std::vector<std::vector<int>> input(3);
        DeepPicture d(c.w, c.h, c.csp, c.depth, c.pad, [&](int p, int, int) {
            int v = (int)(rng() % (maxIn + 1));
            input[p].push_back(v);
            return v;
        });
        std::vector<int16_t> err(c.w + 1, 1234);
        ASSERT_TRUE(zorv_dither_image(pictureApi(), d.pic, c.w, c.h, err.data(), c.target));
        const CspInfo& csp = zorv_cli_csps[c.csp];
        for (int p = 0; p < csp.planes; p++)
        {
            int pw = c.w >> csp.width[p], ph = c.h >> csp.height[p];
            std::vector<int> expect = modelPlane(input[p], pw, ph, c.depth, c.target);
            for (int y = 0; y < ph; y++)
                for (int x = 0; x < pw; x++)
                    ASSERT_EQ(expect[(size_t)y * pw + x], d.out(p, x, y, c.target))
                        << "csp " << c.csp << " plane " << p << " at " << x << "," << y;
        }
    }
}

TEST(Dither, RefusalsLeaveThePictureAsItWas)
{
    struct Case { int apiSize, depth, target; const char* message; };
    const Case cases[] = {
        { 1000, 10, 8, "extras [error]: structure size skew, unable to dither\n" },
        { 1000, 8, 8, "extras [error]: structure size skew, unable to dither\n" },   // size first
        { (int)sizeof(zorv_picture), 8, 8, "extras [error]: dither support enabled only for input bitdepth > 8\n" },
        { (int)sizeof(zorv_picture), 10, 10,
          "extras[error]: dither support enabled only if encoder depth is different from picture depth\n" },
        { (int)sizeof(zorv_picture), 10, 4, "extras [error]: unsupported picture format, unable to dither\n" },
    };
    for (const Case& c : cases)
    {
        DeepPicture d(16, 8, ZORV_CSP_I420, c.depth, 0, [](int p, int x, int y) { return p + x + y; });
        std::vector<uint16_t> before = d.store;
        zorv_api api = pictureApi();
        api.picture_size = c.apiSize;
        std::vector<int16_t> err(17);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(zorv_dither_image(api, d.pic, 16, 8, err.data(), c.target));
        EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
        EXPECT_TRUE(before == d.store);
        EXPECT_EQ(c.depth, d.pic.bitDepth);
    }
}
