// Host-side model of the lookahead's OpenCL kernels: one plain function per
// kernel taking that kernel's argument list (buffers as byte arrays, images
// as ImageView) and its global launch size. The stand-in runtime runs
// enqueued kernels through it and the pocl harness checks the real kernels
// against it bit for bit.
#ifndef TESTS_YATZ_OPENCL_MODEL_H
#define TESTS_YATZ_OPENCL_MODEL_H

#include <cstddef>
#include <cstdint>

namespace yatz_model {

enum class ImageFormat {
    rgba8,  // four unsigned 8-bit channels per texel
    r32ui,  // one unsigned 32-bit channel per texel
};

// A 2-D image: both formats take 4 bytes per texel; pitch is in bytes.
struct ImageView {
    int width = 0;
    int height = 0;
    std::size_t pitch = 0;
    ImageFormat format = ImageFormat::rgba8;
    std::uint8_t *data = nullptr;
};

struct Texel {
    std::uint32_t s[4];
};

// Read through the kernels' sampler: unnormalised coordinates, clamp to the
// nearest edge texel. Channels missing from the format read as 0 (alpha 1).
Texel readTexel(const ImageView &img, int x, int y);
// Write with the format's conversion: 8-bit channels saturate.
void writeTexel(ImageView &img, int x, int y, const Texel &t);

struct Launch {
    std::size_t x = 1;
    std::size_t y = 1;
};

void downscale_hpel(const std::uint8_t *luma, ImageView &level0, ImageView &hpel, int stride,
                    Launch global);
// downscale1 and downscale2 share their code.
void downscale1(const ImageView &higher, ImageView &lower, Launch global);
void downscale2(const ImageView &higher, ImageView &lower, Launch global);
void memset_int16(std::uint8_t *buf, std::int16_t value, Launch global);
void weightp_scaled_images(const ImageView &in, ImageView &out, std::uint32_t offset,
                           std::uint32_t scale, std::uint32_t denom, Launch global);
void weightp_hpel(const ImageView &in, ImageView &out, std::uint32_t offset, std::uint32_t scale,
                  std::uint32_t denom, Launch global);

// Frame-statistics slots and the packed block-cost layout.
constexpr int kCostEst = 0;
constexpr int kCostEstAq = 1;
constexpr int kIntraMbs = 2;
constexpr std::uint32_t kLowresCostMask = (1u << 14) - 1;
constexpr int kLowresCostShift = 14;
constexpr int kCostMax = 1 << 28;

// 8x8 SATD of a block against a prediction (row pitches in samples).
int satd8x8(const std::uint8_t *enc, int encPitch, const std::uint8_t *pred, int predPitch);

// Buffers of 16-bit costs and factors and 32-bit row costs and statistics
// are byte arrays in the device's (little-endian) order.
void mb_intra_cost_satd_8x8(const ImageView &level0, std::uint8_t *intraCost, std::uint8_t *frameStats,
                            int lambda, int columns, int slow, Launch global);
void sum_intra_cost(const std::uint8_t *intraCost, const std::uint8_t *aqFactors, std::uint8_t *rowCosts,
                    std::uint8_t *frameStats, int columns, Launch global);

// Lambda-free cost of a motion-vector difference per component magnitude.
int mvCost(int dx, int dy);

// Vectors are pairs of 16-bit components; the local areas are sized by the
// host and only their sizes are passed (the model keeps its own state).
void hierarchical_motion(const ImageView &current, const ImageView &reference, const std::uint8_t *inVectors,
                         std::uint8_t *outVectors, std::uint8_t *outCosts, std::uint8_t *predictors,
                         std::size_t localCosts, std::size_t localCandidates, int columns, int lambda, int range,
                         int level, int shiftIndex, int firstIteration, int reverse, Launch global);

// Sample of a packed half-sample image at quarter-sample position (qx, qy).
std::uint32_t quarterSample(const ImageView &hpel, int qx, int qy);
// 8x8 SATD as four cooperating items compute it: each item halves its own
// share (one column of every 4x4 transform) before the shares are added.
int cooperativeSatd8x8(const std::uint8_t enc[64], const std::uint8_t pred[64]);

void subpel_refine(const ImageView &level0, const ImageView &referenceHpel, const std::uint8_t *inVectors,
                   const std::uint8_t *inCosts, std::size_t localCosts, std::size_t localSatd,
                   std::size_t localCandidates, std::uint8_t *frameVectors, std::uint8_t *frameCosts, int columns,
                   int lambda, int b, int ref, int list1, Launch global);

void mode_selection(const ImageView &level0, const ImageView &list0Hpel, const ImageView &list1Hpel,
                    const std::uint8_t *list0Vectors, const std::uint8_t *list1Vectors,
                    const std::uint8_t *list1RefList0Vectors, const std::uint8_t *list0Costs,
                    const std::uint8_t *list1Costs, const std::uint8_t *intraCosts, std::uint8_t *blockCosts,
                    std::uint8_t *frameStats, std::size_t localCosts, std::size_t localSatd, int columns,
                    int bipredWeight, int distScaleFactor, int b, int p0, int p1, int lambda, Launch global);
void sum_inter_cost(const std::uint8_t *blockCosts, const std::uint8_t *aqFactors, std::uint8_t *rowCosts,
                    std::uint8_t *frameStats, int columns, int bBias, int b, int p0, int p1, Launch global);

}  // namespace yatz_model

#endif
