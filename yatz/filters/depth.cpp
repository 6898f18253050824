// Bit-depth conversion to the build's sample depth: 16-bit frames are
// dithered down by error diffusion; in yatz10 8-bit frames are scaled up.
#include "yatz/cli.h"
#include "yatz/common/common.h"
#include "yatz/filters/filters.h"
#include "yatz/filters/video.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* const optlist[] = {"bit_depth", nullptr};

// The error row lies behind the struct in one allocation, so freeing the handle frees both; the
// planes of buffer are allocated separately.
struct depth_hnd
{
    hnd_t               prev_hnd;
    yatz_cli_vid_filter prev_filter;
    int                 bit_depth;
    int                 dst_csp;
    yatz_cli_pic        buffer;
    int16_t*            error_buf; // width + 1 entries, in the same block
};

// Admits layouts whose components lie at a constant step within each plane, which is what the
// pitch of dither_plane relies on.
int depth_filter_csp_is_supported(int csp)
{
    int csp_mask = csp & YATZ_CSP_MASK;
    return csp_mask == YATZ_CSP_I420 || csp_mask == YATZ_CSP_I422 || csp_mask == YATZ_CSP_I444 ||
           csp_mask == YATZ_CSP_YV12 || csp_mask == YATZ_CSP_YV16 || csp_mask == YATZ_CSP_YV24 ||
           csp_mask == YATZ_CSP_NV12 || csp_mask == YATZ_CSP_NV21 || csp_mask == YATZ_CSP_NV16 ||
           csp_mask == YATZ_CSP_BGR || csp_mask == YATZ_CSP_RGB || csp_mask == YATZ_CSP_BGRA;
}

// Gives the number of components sharing a row, used both as the step between samples and as the
// divisor of the row's sample count. In the NV layouts only plane 1 is interleaved.
int csp_num_interleaved(int csp, int plane)
{
    int csp_mask = csp & YATZ_CSP_MASK;
    return (csp_mask == YATZ_CSP_NV12 || csp_mask == YATZ_CSP_NV21 || csp_mask == YATZ_CSP_NV16) && plane == 1 ? 2
           : csp_mask == YATZ_CSP_BGR || csp_mask == YATZ_CSP_RGB                                              ? 3
           : csp_mask == YATZ_CSP_BGRA                                                                         ? 4
                                                                                                               : 1;
}

// Error diffusion (weights 2/4 right, 1/4 below-left, 1/4 below) from
// 16-bit samples to YATZ_BIT_DEPTH bits; `pitch` steps over the other
// interleaved components.
//
// A row whose samples all have zero low bits, under a row that left no
// error, diffuses nothing: every sample rounds to itself shifted down and
// leaves no error. Readers that widen deeper samples to 16 bits give such
// rows throughout, so those rows are shifted in a loop without the serial
// error chain, which also finds whether the row has low bits (the output
// is another picture's: a row that has them is then written again).
void dither_plane(pixel* dst, int dst_stride, const uint16_t* src, int src_stride, int width, int height,
                  int16_t* errors, int pitch)
{
    // The sum is kept in quarters, so down is two more than up, and half is half of 1 << down. An
    // 8-bit build has up 8, down 10, half 512: sample 1000 without carried error gives (4000 +
    // 512) >> 10 = 4 and leaves 1000 - 1024 = -24.
    const int half = 1 << (16 - YATZ_BIT_DEPTH + 1);
    const int down = 16 - YATZ_BIT_DEPTH + 2;
    const int up = 16 - YATZ_BIT_DEPTH;
    const int max = (1 << YATZ_BIT_DEPTH) - 1;
    const int low = (1 << up) - 1;
    // The buffer is reused for each plane and component, so it has to start clear. The extra entry
    // is read as errors[x + 1] at the last sample and stays 0.
    memset(errors, 0, (size_t)(width + 1) * sizeof(int16_t));
    bool errorsClear = true; // errors[] holds only zeros
    for (int y = 0; y < height; y++, src += src_stride, dst += dst_stride) {
        if (errorsClear) {
            uint16_t lowBits = 0; // 16 bits as the samples: the loop keeps 16-bit lanes
            for (int x = 0; x < width; x++) {
                lowBits |= (uint16_t)(src[x * pitch] & low);
                dst[x * pitch] = (pixel)(src[x * pitch] >> up);
            }
            // The row is finished: in an 8-bit build 0x1200 became 0x12, as the loop below would
            // give without carried error.
            if (!lowBits)
                continue;
        }
        int err = 0, anyError = 0;
        for (int x = 0; x < width; x++) {
            // Both entries still belong to the row above; errors[x] is replaced only after this
            // read, so the order of the steps matters.
            err = err * 2 + errors[x] + errors[x + 1];
            int v = (4 * src[x * pitch] + err + half) >> down;
            // In an 8-bit build 65535 would round to 256, one above the largest sample.
            v = v > max ? max : v < 0 ? 0 : v;
            dst[x * pitch] = (pixel)v;
            // Measured against the source sample alone, without the carried error, so it cannot
            // pile up along a clamped run: 65535 in an 8-bit build leaves 65535 - 65280 = 255.
            err = src[x * pitch] - (v << up);
            errors[x] = (int16_t)err;
            anyError |= errors[x];
        }
        errorsClear = !anyError;
    }
}

// Each interleaved component is diffused by itself, starting k samples in: a plane with 1920
// samples per row and 2 components takes two passes of 960 at pitch 2. Strides come in bytes and
// are turned into samples.
void dither_image(yatz_cli_pic* out, yatz_cli_pic* img, int16_t* error_buf)
{
    const yatz_cli_csp* row = yatz_cli_get_csp(img->csp);
    for (int i = 0; i < img->planes; i++) {
        int num_interleaved = csp_num_interleaved(img->csp, i);
        int height = (int)(row->height[i] * img->height);
        int width = (int)(row->width[i] * img->width / num_interleaved);
        for (int k = 0; k < num_interleaved; k++)
            dither_plane((pixel*)out->plane[i] + k, out->stride[i] / (int)sizeof(pixel),
                         (const uint16_t*)img->plane[i] + k, img->stride[i] / 2, width, height, error_buf,
                         num_interleaved);
    }
}

#if YATZ_BIT_DEPTH > 8
// Interleaving does not matter here, since each sample is shifted by itself; in a 10-bit build 255
// becomes 1020.
void scale_image(yatz_cli_pic* output, yatz_cli_pic* img)
{
    const yatz_cli_csp* row = yatz_cli_get_csp(img->csp);
    for (int i = 0; i < img->planes; i++) {
        const uint8_t* src = img->plane[i];
        uint16_t* dst = (uint16_t*)output->plane[i];
        int height = (int)(row->height[i] * img->height);
        int width = (int)(row->width[i] * img->width);
        for (int y = 0; y < height; y++, src += img->stride[i], dst += output->stride[i] / 2)
            for (int x = 0; x < width; x++)
                dst[x] = (uint16_t)(src[x] << (YATZ_BIT_DEPTH - 8));
    }
}
#endif

int get_frame(hnd_t handle, yatz_cli_pic* output, int frame)
{
    depth_hnd* h = (depth_hnd*)handle;
    if (int ret = h->prev_filter.get_frame(h->prev_hnd, output, frame))
        return ret;
    int converted = 0;
    // The choice follows the flag of the frame just fetched, so in an 8-bit build an 8-bit frame
    // passes through untouched.
    if (h->bit_depth < 16 && (output->csp & YATZ_CSP_HIGH_DEPTH)) {
        dither_image(&h->buffer, output, h->error_buf);
        converted = 1;
    }
#if YATZ_BIT_DEPTH > 8
    else if (h->bit_depth > 8 && !(output->csp & YATZ_CSP_HIGH_DEPTH)) {
        scale_image(&h->buffer, output);
        converted = 1;
    }
#endif
    // The output now points into the filter's single buffer, so a converted picture lasts only
    // until the next conversion. Fields not set here keep the upstream values.
    if (converted) {
        output->csp = h->buffer.csp;
        output->width = h->buffer.width;
        output->height = h->buffer.height;
        output->planes = h->buffer.planes;
        memcpy(output->plane, h->buffer.plane, sizeof(output->plane));
        memcpy(output->stride, h->buffer.stride, sizeof(output->stride));
    }
    return 0;
}

int release_frame(hnd_t handle, yatz_cli_pic* pic, int frame)
{
    depth_hnd* h = (depth_hnd*)handle;
    return h->prev_filter.release_frame(h->prev_hnd, pic, frame);
}

void free_filter(hnd_t handle)
{
    depth_hnd* h = (depth_hnd*)handle;
    h->prev_filter.free(h->prev_hnd);
    yatz_cli_pic_clean(&h->buffer);
    yatz_free(h);
}

int init(hnd_t* handle, yatz_cli_vid_filter* filter, yatz_cli_stream_info* info, yatz_param* param, char* opt_string)
{
    int change_fmt = (info->csp ^ param->i_csp) & YATZ_CSP_HIGH_DEPTH;
    // Equals info->csp ^ change_fmt: the input layout with the high-depth flag of param->i_csp.
    int csp = ~(~info->csp ^ change_fmt);
    // Without options this is 8 or 16, so a build of another depth needs an explicit bit_depth to
    // pass the check below.
    int bit_depth = 8 * yatz_cli_csp_depth_factor(csp);
    int ret = 0;

    if (opt_string) {
        char** opts = yatz_split_options(opt_string, optlist);
        if (opts) {
            char* str_bit_depth = yatz_get_option("bit_depth", opts);
            bit_depth = yatz_otoi(str_bit_depth, -1);
            ret = bit_depth < 8 || bit_depth > 16;
            csp = bit_depth > 8 ? csp | YATZ_CSP_HIGH_DEPTH : csp & ~YATZ_CSP_HIGH_DEPTH;
            change_fmt = (info->csp ^ csp) & YATZ_CSP_HIGH_DEPTH;
            free(opts);
        } else
            ret = 1;
    }

    if (bit_depth != YATZ_BIT_DEPTH) {
        yatz_cli_log("depth", YATZ_LOG_ERROR, "this build supports only bit depth %d\n", YATZ_BIT_DEPTH);
        return -1;
    }
    // An out-of-range depth has already failed the build check, so this catches an option string
    // that could not be split.
    if (ret) {
        yatz_cli_log("depth", YATZ_LOG_ERROR, "unsupported bit depth conversion.\n");
        return -1;
    }

    // Installs the filter only when there is work. A 10-bit build gets it for high-depth input
    // too: 10 differs from 16, so those samples are still dithered.
    if (change_fmt || bit_depth != 8 * yatz_cli_csp_depth_factor(csp)) {
        if (!depth_filter_csp_is_supported(csp)) {
            yatz_cli_log("depth", YATZ_LOG_ERROR, "unsupported colorspace.\n");
            return -1;
        }
        // yatz_malloc is given an int, so the size is formed in 64 bits and one too large fails
        // instead of wrapping.
        int64_t block = (int64_t)sizeof(depth_hnd) + (int64_t)(info->width + 1) * (int64_t)sizeof(int16_t);
        depth_hnd* h = block <= INT32_MAX ? (depth_hnd*)yatz_malloc((int)block) : nullptr;
        if (!h)
            return -1;
        // Only the struct is zeroed; dither_plane clears the error row itself.
        memset(h, 0, sizeof(depth_hnd));
        h->error_buf = (int16_t*)(h + 1);
        h->dst_csp = csp;
        h->bit_depth = bit_depth;
        h->prev_hnd = *handle;
        h->prev_filter = *filter;
        // *handle and *filter are still unchanged here, so a failure leaves the chain as it was.
        if (yatz_cli_pic_alloc(&h->buffer, h->dst_csp, info->width, info->height)) {
            yatz_cli_pic_clean(&h->buffer);
            yatz_free(h);
            return -1;
        }
        *handle = h;
        *filter = yatz_depth_filter;
        // Filters set up later have to see the new depth flag; the frame size does not change.
        info->csp = h->dst_csp;
    }
    return 0;
}

} // namespace

yatz_cli_vid_filter yatz_depth_filter = {"depth", nullptr, init, get_frame, release_frame, free_filter, nullptr};
