#include "tests/yatz/opencl/model.h"

#include <algorithm>
#include <cstring>

namespace yatz_model {
namespace {

std::uint32_t avg2(std::uint32_t a, std::uint32_t b) { return (a + b + 1) >> 1; }

std::uint32_t load32(const std::uint8_t *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store32(std::uint8_t *p, std::uint32_t v) { std::memcpy(p, &v, 4); }

std::uint32_t fullSample(const std::uint8_t *r0, const std::uint8_t *r1, int x)
{
    return avg2(avg2(r0[2 * x], r1[2 * x]), avg2(r0[2 * x + 1], r1[2 * x + 1]));
}

std::uint32_t pyramidSample(const ImageView &img, int x, int y) { return readTexel(img, x, y).s[0]; }

std::uint32_t levelSample(const ImageView &higher, int x, int y)
{
    std::uint32_t left = avg2(pyramidSample(higher, 2 * x, 2 * y), pyramidSample(higher, 2 * x, 2 * y + 1));
    std::uint32_t right =
        avg2(pyramidSample(higher, 2 * x + 1, 2 * y), pyramidSample(higher, 2 * x + 1, 2 * y + 1));
    return avg2(left, right);
}

void downscaleLevel(const ImageView &higher, ImageView &lower, Launch global)
{
    int lastX = lower.width - 1;
    for (std::size_t y = 0; y < global.y; y++)
        for (std::size_t x = 0; x < global.x; x++) {
            Texel t;
            for (int k = 0; k < 4; k++)
                t.s[k] = levelSample(higher, std::min(int(x) + k, lastX), int(y));
            writeTexel(lower, int(x), int(y), t);
        }
}

std::uint32_t weightSample(std::uint32_t s, std::uint32_t offset, std::uint32_t scale, std::uint32_t denom)
{
    return offset + ((scale * s) >> (denom & 31));
}

}  // namespace

Texel readTexel(const ImageView &img, int x, int y)
{
    x = std::clamp(x, 0, img.width - 1);
    y = std::clamp(y, 0, img.height - 1);
    const std::uint8_t *p = img.data + std::size_t(y) * img.pitch + std::size_t(x) * 4;
    if (img.format == ImageFormat::rgba8)
        return Texel{{p[0], p[1], p[2], p[3]}};
    return Texel{{load32(p), 0, 0, 1}};
}

void writeTexel(ImageView &img, int x, int y, const Texel &t)
{
    if (x < 0 || y < 0 || x >= img.width || y >= img.height)
        return;
    std::uint8_t *p = img.data + std::size_t(y) * img.pitch + std::size_t(x) * 4;
    if (img.format == ImageFormat::rgba8) {
        for (int k = 0; k < 4; k++)
            p[k] = std::uint8_t(std::min<std::uint32_t>(t.s[k], 255));
    } else {
        store32(p, t.s[0]);
    }
}

void downscale_hpel(const std::uint8_t *luma, ImageView &level0, ImageView &hpel, int stride,
                    Launch global)
{
    int lastX = int(global.x) - 1;
    for (std::size_t y = 0; y < global.y; y++) {
        const std::uint8_t *r0 = luma + 2 * std::ptrdiff_t(y) * stride;
        const std::uint8_t *r1 = r0 + stride;
        const std::uint8_t *r2 = y + 1 == global.y ? r1 : r1 + stride;
        for (std::size_t xs = 0; xs < global.x; xs++) {
            int x = int(xs);
            std::uint32_t f = fullSample(r0, r1, x);
            std::uint32_t h =
                avg2(avg2(r0[2 * x + 1], r1[2 * x + 1]), avg2(r0[2 * x + 2], r1[2 * x + 2]));
            std::uint32_t v = fullSample(r1, r2, x);
            std::uint32_t c =
                avg2(avg2(r1[2 * x + 1], r2[2 * x + 1]), avg2(r1[2 * x + 2], r2[2 * x + 2]));
            writeTexel(hpel, x, int(y), Texel{{f | h << 8 | v << 16 | c << 24, 0, 0, 1}});
            Texel t{{f, 0, 0, 0}};
            for (int k = 1; k < 4; k++)
                t.s[k] = fullSample(r0, r1, std::min(x + k, lastX));
            writeTexel(level0, x, int(y), t);
        }
    }
}

void downscale1(const ImageView &higher, ImageView &lower, Launch global)
{
    downscaleLevel(higher, lower, global);
}

void downscale2(const ImageView &higher, ImageView &lower, Launch global)
{
    downscaleLevel(higher, lower, global);
}

void memset_int16(std::uint8_t *buf, std::int16_t value, Launch global)
{
    for (std::size_t i = 0; i < global.x; i++)
        std::memcpy(buf + 2 * i, &value, 2);
}

void weightp_scaled_images(const ImageView &in, ImageView &out, std::uint32_t offset,
                           std::uint32_t scale, std::uint32_t denom, Launch global)
{
    for (std::size_t y = 0; y < global.y; y++)
        for (std::size_t x = 0; x < global.x; x++) {
            Texel t = readTexel(in, int(x), int(y));
            for (auto &s : t.s)
                s = weightSample(s, offset, scale, denom);
            writeTexel(out, int(x), int(y), t);
        }
}

void weightp_hpel(const ImageView &in, ImageView &out, std::uint32_t offset, std::uint32_t scale,
                  std::uint32_t denom, Launch global)
{
    for (std::size_t y = 0; y < global.y; y++)
        for (std::size_t x = 0; x < global.x; x++) {
            std::uint32_t packed = readTexel(in, int(x), int(y)).s[0];
            std::uint32_t w = 0;
            for (int k = 0; k < 4; k++)
                w |= weightSample((packed >> (8 * k)) & 0xff, offset, scale, denom) << (8 * k);
            writeTexel(out, int(x), int(y), Texel{{w, 0, 0, 1}});
        }
}

}  // namespace yatz_model
