// The host model of the lookahead's OpenCL kernels against the CPU lowres
// analysis where the two agree: the downscaled planes, and the intra cost of
// a block (the OpenCL cost lacks the CPU's constant 4).
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/lowrescost.h"

#include "tests/yatz/opencl/model.h"
#include "tests/yatz/support/analysisfixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using yatz_model::ImageFormat;
using yatz_model::ImageView;
using yatz_model::Launch;
using yatztest::AnalysisContext;
using yatztest::texture;

// The pyramid level 0 and the packed half-sample image of a frame, made by
// the model from the frame's luma.
struct ModelPlanes {
    int width, height;
    std::vector<std::uint8_t> level0Bytes, hpelBytes;
    ImageView level0, hpel;

    ModelPlanes(const yatz_encoder &h, const yatz_frame *f)
        : width(8 * h.mb.i_mb_width), height(8 * h.mb.i_mb_height),
          level0Bytes(std::size_t(width) * height * 4), hpelBytes(level0Bytes.size()),
          level0{width, height, std::size_t(width) * 4, ImageFormat::rgba8, level0Bytes.data()},
          hpel{width, height, std::size_t(width) * 4, ImageFormat::r32ui, hpelBytes.data()}
    {
        yatz_model::downscale_hpel(f->plane[0], level0, hpel, f->i_stride[0],
                                   Launch{std::size_t(width), std::size_t(height)});
    }
};

TEST(OpenclModel, DownscaledPlanesEqualTheLowresPlanes)
{
    const int sizes[][2] = {{128, 96}, {160, 64}};
    for (const auto &size : sizes) {
        AnalysisContext c(size[0], size[1]);
        yatz_frame *f = c.frame([](int x, int y) { return texture(3 * x + 11, 2 * y + 5); });
        ModelPlanes m(c.mc.h, f);
        ASSERT_EQ(m.width, f->i_width_lowres);
        ASSERT_EQ(m.height, f->i_lines_lowres);
        for (int y = 0; y < m.height; y++)
            for (int x = 0; x < m.width; x++) {
                const int at = y * f->i_stride_lowres;
                yatz_model::Texel packed = yatz_model::readTexel(m.hpel, x, y);
                yatz_model::Texel pyramid = yatz_model::readTexel(m.level0, x, y);
                for (int k = 0; k < 4; k++)
                    EXPECT_EQ((packed.s[0] >> (8 * k)) & 0xff, f->lowres[k][at + x])
                        << "phase " << k << " at " << x << "," << y;
                for (int k = 0; k < 4; k++)
                    EXPECT_EQ(pyramid.s[k], f->lowres[0][at + std::min(x + k, m.width - 1)])
                        << "texel sample " << k << " at " << x << "," << y;
            }
    }
}

TEST(OpenclModel, IntraCostIsTheCpuCostLessFour)
{
    // Above sub-sample level 7 both sides try the same ten predictors.
    AnalysisContext c(128, 96, [](yatz_param &p) { p.analyse.i_subme = 8; });
    yatz_encoder &h = c.mc.h;
    yatz_frame *f0 = c.frame([](int x, int y) { return texture(x + 40, y + 40); }, YATZ_TYPE_I);
    yatz_frame *f1 = c.frame([](int x, int y) { return texture(x + 44, y + 38) ^ ((x * y) & 15); });
    yatz_frame *frames[2] = {f0, f1};
    yatz_slicetype_frame_cost(&h, &c.a, frames, 0, 1, 1);

    ModelPlanes m(h, f1);
    const int columns = h.mb.i_mb_width, rows = h.mb.i_mb_height;
    std::vector<std::uint8_t> cost(2 * std::size_t(columns * rows)), stats(16);
    yatz_model::mb_intra_cost_satd_8x8(m.level0, cost.data(), stats.data(), 1, columns, 1,
                                       Launch{std::size_t((columns + 31) / 32 * 32), std::size_t(8 * rows)});
    // Interior blocks: the CPU estimates border blocks only when their
    // costs are used.
    for (int y = 1; y < rows - 1; y++)
        for (int x = 1; x < columns - 1; x++) {
            std::uint16_t model;
            std::memcpy(&model, &cost[2 * std::size_t(y * columns + x)], 2);
            EXPECT_EQ(model + 4, f1->i_intra_cost[x + y * h.mb.i_mb_stride]) << x << "," << y;
        }
}

}  // namespace
