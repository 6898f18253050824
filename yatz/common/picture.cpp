// The interface picture record: initialisation and planes in one block.
#include "yatz/common/common.h"

#include <climits>
#include <cstring>

namespace {

// Per colour-space code: plane count, then each plane's width and height as
// multiples of the picture's, in 1/256 units.
struct PlaneLayout
{
    int planes;
    int width[3];
    int height[3];
};

const PlaneLayout plane_layouts[YATZ_CSP_MAX] = {
    {0, {0}, {0}},                           // none
    {3, {256, 128, 128}, {256, 128, 128}},   // i420
    {3, {256, 128, 128}, {256, 128, 128}},   // yv12
    {2, {256, 256}, {256, 128}},             // nv12
    {2, {256, 256}, {256, 128}},             // nv21
    {3, {256, 128, 128}, {256, 256, 256}},   // i422
    {3, {256, 128, 128}, {256, 256, 256}},   // yv16
    {2, {256, 256}, {256, 256}},             // nv16
    {1, {512}, {256}},                       // yuyv
    {1, {512}, {256}},                       // uyvy
    {0, {0}, {0}},                           // v210
    {3, {256, 256, 256}, {256, 256, 256}},   // i444
    {3, {256, 256, 256}, {256, 256, 256}},   // yv24
    {1, {768}, {256}},                       // bgr
    {1, {1024}, {256}},                      // bgra
    {1, {768}, {256}},                       // rgb
};

} // namespace

extern "C" {

void yatz_picture_init(yatz_picture* pic)
{
    memset(pic, 0, sizeof(*pic));
}

int yatz_picture_alloc(yatz_picture* pic, int csp, int width, int height)
{
    int code = csp & YATZ_CSP_MASK;
    if (code >= YATZ_CSP_MAX || !plane_layouts[code].planes)
        return -1;
    const PlaneLayout& layout = plane_layouts[code];
    // Sizes are computed in 64 bits: a picture whose block does not fit one
    // allocation is refused, never given a short block.
    if (width <= 0 || height <= 0)
        return -1;
    int depth_factor = (csp & YATZ_CSP_HIGH_DEPTH) ? 2 : 1;
    int64_t stride[3], offset[3], total = 0;
    for (int i = 0; i < layout.planes; i++)
    {
        stride[i] = (int64_t)width * layout.width[i] / 256 * depth_factor;
        int64_t size = (int64_t)height * layout.height[i] / 256 * stride[i];
        offset[i] = total;
        total += size;
        if (stride[i] > INT_MAX || total > INT_MAX)
            return -1;
    }
    yatz_picture_init(pic);
    pic->img.i_csp = csp;
    pic->img.i_plane = layout.planes;
    uint8_t* block = (uint8_t*)yatz_malloc((int)total);
    if (!block)
        return -1;
    for (int i = 0; i < layout.planes; i++)
    {
        pic->img.i_stride[i] = (int)stride[i];
        pic->img.plane[i] = block + offset[i];
    }
    return 0;
}

void yatz_picture_clean(yatz_picture* pic)
{
    yatz_free(pic->img.plane[0]);
    memset(pic, 0, sizeof(*pic));
}

} // extern "C"
