// Test support of the motion search: planes with exact margins (guarded
// under AddressSanitizer), textures, the H.265 sample interpolation written
// from the standard's equations, integral planes and a searcher bound to a
// raw plane block.
#ifndef TESTS_ZORV_MOTION_TESTUTIL_H
#define TESTS_ZORV_MOTION_TESTUTIL_H

#include <cstdint>
#include <vector>

#include "zorv/common/mv.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/reference.h"
#include "zorv/zorv.h"

namespace motiontest {

using zorv::MV;
using zorv::pixel;

// Fills the kernel table once (portable kernels).
void setupKernels();

// A w x h plane with marginX columns and marginY rows readable around it and
// nothing else: with AddressSanitizer every byte outside those rows (the gap
// between rows and the rows beyond the margins) is poisoned.
class TestPlane
{
public:
    TestPlane(int w, int h, int marginX, int marginY);
    ~TestPlane();

    pixel* origin() const { return origin_; }
    int stride() const { return stride_; }
    int width() const { return w_; }
    int height() const { return h_; }
    int marginX() const { return mx_; }
    int marginY() const { return my_; }
    pixel& at(int x, int y) const { return origin_[y * stride_ + x]; }

    // Every readable sample from f(x, y), margins included.
    template<typename F>
    void fill(F f)
    {
        for (int y = -my_; y < h_ + my_; y++)
            for (int x = -mx_; x < w_ + mx_; x++)
                at(x, y) = (pixel)f(x, y);
    }

    TestPlane(const TestPlane&) = delete;
    TestPlane& operator=(const TestPlane&) = delete;

private:
    int w_, h_, mx_, my_, stride_;
    pixel* base_;
    pixel* origin_;
    size_t bytes_;
};

// Smooth texture: slow two-dimensional waves on a ramp, gradients everywhere.
int smoothTexture(int x, int y);
// Uniform random samples from a seed.
int randomTexture(uint32_t seed, int x, int y);

// Luma prediction samples of a w x h block at (x0, y0) displaced by the
// quarter-sample vector qmv (H.265 8.5.3.3.3.1 with the 8-bit uni-prediction
// rounding of 8.5.3.3.4.2).
void interpolateLuma(const TestPlane& ref, int x0, int y0, MV qmv, int w, int h, pixel* dst, int dstStride);
void interpolateLuma(const pixel* ref, int refStride, int x0, int y0, MV qmv, int w, int h, pixel* dst,
                     int dstStride);
// Chroma prediction (8.5.3.3.3.2): fractions in eighths of a sample.
void interpolateChroma(const pixel* ref, int refStride, int xInt, int yInt, int xFrac, int yFrac, int w, int h,
                       pixel* dst, int dstStride);

// The twelve box-sum planes of a plane's readable area, addressed with the
// plane's stride: plane k at (x, y) is the sum of the block of size k (32x32,
// 32x24, 32x8, 24x32, 16x16, 16x12, 16x4, 12x16, 8x32, 8x8, 4x16, 4x4)
// whose top-left sample is (x, y). Built with the integral kernels.
class IntegralPlanes
{
public:
    explicit IntegralPlanes(const TestPlane& plane);
    // The same of a plane with margins (a picture's luma).
    IntegralPlanes(const pixel* origin, int stride, int width, int height, int marginX, int marginY);
    uint32_t* at(int k, int x, int y) { return planes_[k].data() + origin_ + y * stride_ + x; }
    // The same sum computed directly.
    static uint32_t boxSum(const TestPlane& plane, int k, int x, int y);

private:
    int stride_;
    int origin_;
    std::vector<uint32_t> planes_[12];
};

extern const int integralBlockW[12];
extern const int integralBlockH[12];

// A reconstructed picture with its offset tables, every sample (margins
// included) from sample(plane, x, y).
struct ReconPicture
{
    zorv_param param;
    zorv::PicYuv pic;

    ReconPicture(int w, int h, int csp, uint32_t ctu, int (*sample)(int plane, int x, int y));
    ~ReconPicture();
    int planeWidth(int c) const { return c ? (int)(pic.width >> pic.chromaShiftH) : (int)pic.width; }
    int planeHeight(int c) const { return c ? (int)(pic.height >> pic.chromaShiftV) : (int)pic.height; }
    int stride(int c) const { return c ? pic.strideC : pic.stride; }
    int marginX(int c) const { return (int)(c ? pic.chromaMarginX : pic.lumaMarginX); }
    int marginY(int c) const { return (int)(c ? pic.chromaMarginY : pic.lumaMarginY); }
    pixel& at(int c, int x, int y) const { return pic.planeOrigin[c][y * stride(c) + x]; }
};

// A full-resolution reference made of one luma plane (no reconstruction).
zorv::ReferencePlanes lumaReference(const TestPlane& plane);

} // namespace motiontest

#endif
