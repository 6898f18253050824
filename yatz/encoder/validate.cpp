// Parameter validation: fatal faults refuse the record, out-of-range values
// are clamped silently and conflicting combinations are resolved with a
// warning. The rules run in a fixed order; later ones see what earlier ones
// left.
#include "yatz/encoder/validate.h"

#include "yatz/common/cpu.h"
#include "yatz/common/quant.h"
#include "yatz/common/set.h"
#include "yatz/encoder/set.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// 6 x (bit depth - 8): the QP offset of the high-depth build.
constexpr int kBdOffset = 6 * (YATZ_BIT_DEPTH - 8);

// All three arguments share one type T, so callers must match them exactly, which is why float
// limits carry an f suffix or a cast. The low bound is tested first: with lo above hi, a value
// under lo comes back as lo.
template <typename T>
T clip3(T v, T lo, T hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

#if YATZ_BIT_DEPTH > 8
// AVC-Intra matrices in raster order.
const uint8_t cqm_avci50_4ic[16] = { 16, 22, 28, 40, 22, 28, 40, 44, 28, 40, 44, 48, 40, 44, 48, 60 };
// Used by the 720-line rows of both class 100 and class 200.
const uint8_t cqm_avci100_720p_4ic[16] = { 16, 21, 27, 34, 21, 27, 34, 41, 27, 34, 41, 46, 34, 41, 46, 54 };
const uint8_t cqm_avci100_1080_4ic[16] = { 16, 20, 26, 32, 20, 26, 32, 38, 26, 32, 38, 44, 32, 38, 44, 50 };
// The value depends only on row plus column, so the matrix is symmetric. It serves 720 lines and
// progressive 1080 lines of class 50.
const uint8_t cqm_avci50_p_8iy[64] = {
    16, 18, 19, 21, 24, 27, 30, 33, 18, 19, 21, 24, 27, 30, 33, 78, 19, 21, 24, 27, 30, 33, 78, 81,
    21, 24, 27, 30, 33, 78, 81, 84, 24, 27, 30, 33, 78, 81, 84, 87, 27, 30, 33, 78, 81, 84, 87, 90,
    30, 33, 78, 81, 84, 87, 90, 93, 33, 78, 81, 84, 87, 90, 93, 96,
};
// Not symmetric: the first row climbs to 87 while the first column ends at 30, so transposing it
// on the way to raster order would change the quantiser.
const uint8_t cqm_avci50_1080i_8iy[64] = {
    16, 18, 19, 21, 27, 33, 81, 87, 18, 19, 21, 24, 30, 33, 81, 87, 19, 21, 24, 27, 30, 78, 84, 90,
    21, 24, 27, 30, 33, 78, 84, 90, 24, 27, 30, 33, 78, 81, 84, 90, 24, 27, 30, 33, 78, 81, 84, 93,
    27, 30, 33, 78, 78, 81, 87, 93, 30, 33, 33, 78, 81, 84, 87, 96,
};
const uint8_t cqm_avci100_720p_8iy[64] = {
    16, 18, 19, 21, 22, 24, 26, 32, 18, 19, 19, 21, 22, 24, 26, 32, 19, 19, 21, 22, 22, 24, 26, 32,
    21, 21, 22, 22, 23, 24, 26, 34, 22, 22, 22, 23, 24, 25, 26, 34, 24, 24, 24, 24, 25, 26, 34, 36,
    26, 26, 26, 26, 26, 34, 36, 38, 32, 32, 32, 34, 34, 36, 38, 42,
};
// Also asymmetric, and picked by the interlaced 1080 rows alone; progressive rows take the
// symmetric table after it.
const uint8_t cqm_avci100_1080i_8iy[64] = {
    16, 19, 20, 23, 24, 26, 32, 42, 18, 19, 22, 24, 26, 32, 36, 42, 18, 20, 23, 24, 26, 32, 36, 63,
    19, 20, 23, 26, 32, 36, 42, 63, 20, 22, 24, 26, 32, 36, 59, 63, 22, 23, 24, 26, 32, 36, 59, 68,
    22, 23, 24, 26, 32, 42, 59, 68, 22, 23, 24, 26, 36, 42, 59, 72,
};
const uint8_t cqm_avci100_1080p_8iy[64] = {
    16, 18, 19, 20, 22, 23, 24, 26, 18, 19, 20, 22, 23, 24, 26, 32, 19, 20, 22, 23, 24, 26, 32, 36,
    20, 22, 23, 24, 26, 32, 36, 42, 22, 23, 24, 26, 32, 36, 42, 59, 23, 24, 26, 32, 36, 42, 59, 63,
    24, 26, 32, 36, 42, 59, 63, 68, 26, 32, 36, 42, 59, 63, 68, 72,
};

// One permitted frame rate of a class and resolution, with its frame size.
struct AvciRow
{
    // Compared directly with i_avcintra_class, not with the 0..2 type index used inside the
    // validator.
    int      cls;        // 50, 100, 200
    int      resolution; // 1 for 1080 lines, 0 for 720
    // Numerator and denominator must be stored in lowest terms, because the lookup compares them
    // with an already reduced rate.
    uint32_t fps_num;
    uint32_t fps_den;
    int      interlaced;
    // Size of a whole frame even in interlaced rows: it becomes the VBV buffer size and,
    // multiplied by the frame rate, the bitrate.
    int      frame_size; // kbit
    const uint8_t* cqm_4ic;
    const uint8_t* cqm_8iy;
};

// Each combination of class, resolution, rate and scan occurs once, so row order does not affect
// the lookup. The 50 and 25 fps rows carry larger frames than the 1001-denominator ones, which
// keeps bitrates close: 2196 x 25 is 54900 and 1820 x 30000 / 1001 is 54545. Class 200 at 720
// lines accepts only 60000/1001 and 50.
const AvciRow avci_rows[] = {
    { 50, 0, 60000, 1001, 0, 912, cqm_avci50_4ic, cqm_avci50_p_8iy },
    { 50, 0, 50, 1, 0, 1100, cqm_avci50_4ic, cqm_avci50_p_8iy },
    { 50, 0, 30000, 1001, 0, 912, cqm_avci50_4ic, cqm_avci50_p_8iy },
    { 50, 0, 25, 1, 0, 1100, cqm_avci50_4ic, cqm_avci50_p_8iy },
    { 50, 0, 24000, 1001, 0, 912, cqm_avci50_4ic, cqm_avci50_p_8iy },
    { 50, 1, 30000, 1001, 1, 1820, cqm_avci50_4ic, cqm_avci50_1080i_8iy },
    { 50, 1, 25, 1, 1, 2196, cqm_avci50_4ic, cqm_avci50_1080i_8iy },
    { 50, 1, 60000, 1001, 0, 1820, cqm_avci50_4ic, cqm_avci50_p_8iy },
    { 50, 1, 30000, 1001, 0, 1820, cqm_avci50_4ic, cqm_avci50_p_8iy },
    { 50, 1, 50, 1, 0, 2196, cqm_avci50_4ic, cqm_avci50_p_8iy },
    { 50, 1, 25, 1, 0, 2196, cqm_avci50_4ic, cqm_avci50_p_8iy },
    { 50, 1, 24000, 1001, 0, 1820, cqm_avci50_4ic, cqm_avci50_p_8iy },
    { 100, 0, 60000, 1001, 0, 1848, cqm_avci100_720p_4ic, cqm_avci100_720p_8iy },
    { 100, 0, 50, 1, 0, 2224, cqm_avci100_720p_4ic, cqm_avci100_720p_8iy },
    { 100, 0, 30000, 1001, 0, 1848, cqm_avci100_720p_4ic, cqm_avci100_720p_8iy },
    { 100, 0, 25, 1, 0, 2224, cqm_avci100_720p_4ic, cqm_avci100_720p_8iy },
    { 100, 0, 24000, 1001, 0, 1848, cqm_avci100_720p_4ic, cqm_avci100_720p_8iy },
    { 100, 1, 30000, 1001, 1, 3692, cqm_avci100_1080_4ic, cqm_avci100_1080i_8iy },
    { 100, 1, 25, 1, 1, 4444, cqm_avci100_1080_4ic, cqm_avci100_1080i_8iy },
    { 100, 1, 60000, 1001, 0, 3692, cqm_avci100_1080_4ic, cqm_avci100_1080p_8iy },
    { 100, 1, 30000, 1001, 0, 3692, cqm_avci100_1080_4ic, cqm_avci100_1080p_8iy },
    { 100, 1, 50, 1, 0, 4444, cqm_avci100_1080_4ic, cqm_avci100_1080p_8iy },
    { 100, 1, 25, 1, 0, 4444, cqm_avci100_1080_4ic, cqm_avci100_1080p_8iy },
    { 100, 1, 24000, 1001, 0, 3692, cqm_avci100_1080_4ic, cqm_avci100_1080p_8iy },
    { 200, 0, 60000, 1001, 0, 3724, cqm_avci100_720p_4ic, cqm_avci100_720p_8iy },
    { 200, 0, 50, 1, 0, 4472, cqm_avci100_720p_4ic, cqm_avci100_720p_8iy },
    { 200, 1, 30000, 1001, 1, 7444, cqm_avci100_1080_4ic, cqm_avci100_1080i_8iy },
    { 200, 1, 25, 1, 1, 8940, cqm_avci100_1080_4ic, cqm_avci100_1080i_8iy },
    { 200, 1, 60000, 1001, 0, 7444, cqm_avci100_1080_4ic, cqm_avci100_1080p_8iy },
    { 200, 1, 30000, 1001, 0, 7444, cqm_avci100_1080_4ic, cqm_avci100_1080p_8iy },
    { 200, 1, 50, 1, 0, 8940, cqm_avci100_1080_4ic, cqm_avci100_1080p_8iy },
    { 200, 1, 25, 1, 0, 8940, cqm_avci100_1080_4ic, cqm_avci100_1080p_8iy },
    { 200, 1, 24000, 1001, 0, 7444, cqm_avci100_1080_4ic, cqm_avci100_1080p_8iy },
};

// The AVC-Intra rules of the high-depth build; 0 or -1 after the message.
int validate_avcintra(yatz_encoder* h, int csp)
{
    // An alias of the encoder's own parameters, so everything forced below takes effect in place.
    // The caller has already normalised b_interlaced and settled the thread model, and it runs its
    // general clamps afterwards over the values set here.
    yatz_param& p = h->param;
    int type;
    if (p.i_avcintra_class == 50)
        type = 0;
    else if (p.i_avcintra_class == 100)
        type = 1;
    else if (p.i_avcintra_class == 200)
        type = 2;
    else
    {
        yatz_log(h, YATZ_LOG_ERROR, "Invalid AVC-Intra class\n");
        return -1;
    }

    // Both the colour space tests and the sizes depend on the class: class 50 takes the 4:2:0
    // formats at three quarters of full width, the others take the 4:2:2 formats at full width.
    // The range tests rely on the order of the colour space constants.
    int res;
    if (type == 0 && csp >= YATZ_CSP_I420 && csp <= YATZ_CSP_NV21)
    {
        if (p.i_width == 1440 && p.i_height == 1080)
            res = 1;
        else if (p.i_width == 960 && p.i_height == 720)
            res = 0;
        else
        {
            yatz_log(h, YATZ_LOG_ERROR, "Resolution %dx%d invalid for AVC-Intra %d\n", p.i_width, p.i_height,
                     p.i_avcintra_class);
            return -1;
        }
    }
    else if (type > 0 && csp >= YATZ_CSP_I422 && csp <= YATZ_CSP_V210)
    {
        if (p.i_width == 1920 && p.i_height == 1080)
            res = 1;
        else if (p.i_width == 1280 && p.i_height == 720)
            res = 0;
        else
        {
            yatz_log(h, YATZ_LOG_ERROR, "Resolution %dx%d invalid for AVC-Intra %d\n", p.i_width, p.i_height,
                     p.i_avcintra_class);
            return -1;
        }
    }
    else
    {
        yatz_log(h, YATZ_LOG_ERROR, "Invalid colorspace for AVC-Intra %d\n", p.i_avcintra_class);
        return -1;
    }

    // The caller drops the callback when it uses several frame threads, so this refusal is reached
    // only when one picture is encoded at a time.
    if (p.pf_nal_ready)
    {
        yatz_log(h, YATZ_LOG_ERROR, "nalu_process is not supported in AVC-Intra mode\n");
        return -1;
    }
    if (!p.b_repeat_headers)
    {
        yatz_log(h, YATZ_LOG_ERROR, "Separate headers not supported in AVC-Intra mode\n");
        return -1;
    }

    // Reduced copies are used so that 50/2 matches the 25/1 row while the caller's own numbers
    // stay untouched for the error message.
    uint32_t fps_num = p.i_fps_num, fps_den = p.i_fps_den;
    yatz_reduce_fraction(&fps_num, &fps_den);
    const AvciRow* row = nullptr;
    for (const AvciRow& r : avci_rows)
        if (r.cls == p.i_avcintra_class && r.resolution == res && r.fps_num == fps_num && r.fps_den == fps_den &&
            r.interlaced == (p.b_interlaced ? 1 : 0))
        {
            row = &r;
            break;
        }
    if (!row)
    {
        yatz_log(h, YATZ_LOG_ERROR, "FPS %d/%d%c not compatible with AVC-Intra\n", (int)p.i_fps_num,
                 (int)p.i_fps_den, p.b_interlaced ? 'i' : 'p');
        return -1;
    }

    // The caller's handling of a keyframe interval of 1 has already run by now, so its
    // consequences for references, weighted prediction and intra refresh have to be repeated here.
    p.i_keyint = 1;
    p.b_intra_refresh = 0;
    p.analyse.i_weightp = 0;
    p.i_ref = 1;
    p.i_dpb_size = 1;
    p.b_bluray_compat = 0;
    p.b_vfr_input = 0;
    p.b_aud = 1;
    p.vui.i_chromaloc = 0;
    p.i_nal_hrd = YATZ_NAL_HRD_NONE;
    p.b_deblock = 0;
    p.b_stitchable = 1;
    // The caller set this to 1 for interlaced input just before the call; clearing it has to come
    // after that.
    p.b_pic_struct = 0;
    p.analyse.b_8x8dct = 1;
    p.analyse.intra = YATZ_ANALYSE_I8x8;
    // Gives 3 for 1080 lines in classes 100 and 200, and 4 otherwise. The psy adjustments the
    // caller makes to this offset later are skipped for AVC-Intra, so the value survives.
    p.analyse.i_chroma_qp_offset = res && type ? 3 : 4;
    p.b_cabac = !type;
    p.rc.f_vbv_init = 1.0f;
    // The buffer holds exactly one frame, and bitrate equals maximum rate, so the caller's VBV
    // rules find nothing to correct.
    p.rc.i_vbv_bufsize = row->frame_size;
    // Truncated to whole kbit/s: 60000 x 912 / 1001 gives 54665. The largest result in the table,
    // 8940 x 50 = 447000, stays well below the 2000000 cap applied later.
    p.rc.i_vbv_maxrate = p.rc.i_bitrate = (int)((uint64_t)fps_num * (uint32_t)row->frame_size / fps_den);
    p.rc.i_method = YATZ_RC_ABR;
    p.rc.b_filler = 1;
    p.i_cqm = YATZ_CQM_CUSTOM;
    memcpy(p.cqm_4iy, yatz_cqm_jvt4i, sizeof(p.cqm_4iy));   // the default intra matrix
    memcpy(p.cqm_4ic, row->cqm_4ic, sizeof(p.cqm_4ic));
    memcpy(p.cqm_8iy, row->cqm_8iy, sizeof(p.cqm_8iy));
    p.i_slice_max_size = 0;
    // A tenth of the picture's macroblocks: 1920x1080 has 120 x 68 = 8160 and gets 816, while
    // 1280x720 has 80 x 45 = 3600 and gets 360.
    p.i_slice_max_mbs = (((p.i_width + 15) / 16) * ((p.i_height + 15) / 16)) / 10;
    // At 1080 lines the count is cut to two; at 720 lines it is five or one, so 8 becomes 5 and 4
    // becomes 1. The number of frame threads is already fixed at 1 for sliced threading, so it
    // does not go stale.
    if (p.b_sliced_threads)
    {
        if (res)
            p.i_threads = std::min(p.i_threads, 2);
        else
            p.i_threads = p.i_threads > 4 ? 5 : 1;
    }
    // The class 50 widths are three quarters of the displayed ones: 1440 x 4/3 is 1920 and 960 x
    // 4/3 is 1280. The other classes have square samples.
    if (type == 0)
    {
        p.vui.i_sar_width = 4;
        p.vui.i_sar_height = 3;
    }
    else
        p.vui.i_sar_width = p.vui.i_sar_height = 1;
    // Raises the floor only. The caller still clips the minimum to i_qpmax afterwards, so a
    // maximum under 13 pulls it down again.
    p.rc.i_qpmin = std::max(p.rc.i_qpmin, 13);
    return 0;
}
#endif

// The divisor of the automatic lookahead thread count by [b-adapt 2][subme
// class][bframes class].
const int lookahead_thread_div[2][5][4] = {
    { { 6, 6, 6, 6 }, { 3, 3, 3, 3 }, { 4, 4, 4, 4 }, { 6, 6, 6, 6 }, { 12, 12, 12, 12 } },
    { { 3, 2, 1, 1 }, { 2, 1, 1, 1 }, { 4, 3, 2, 1 }, { 6, 4, 3, 2 }, { 12, 9, 6, 4 } },
};

} // namespace

// Rewrites h->param in place and returns 0, or -1 at the first fatal fault, when the rules before
// it have already changed the record. It also sets h->i_thread_frames, h->b_lossless and the
// fixed-point psy strengths in h->mb. Steps under b_open belong to the first call only: lossless
// detection, level choice, and offsets that are relative to the caller's value and would add up if
// repeated.
int yatz_validate_parameters(yatz_encoder* h, int b_open)
{
    yatz_param& p = h->param;
    // The encoder's own log callback is what is missing, so the message is sent with a null
    // encoder.
    if (!p.pf_log)
    {
        yatz_log(nullptr, YATZ_LOG_ERROR, "pf_log not set! did you forget to call yatz_param_default?\n");
        return -1;
    }

    if (b_open && !(yatz_cpu_detect() & YATZ_CPU_SSE))
    {
        yatz_log(h, YATZ_LOG_ERROR, "your cpu does not support SSE1, but yatz was compiled with asm\n");
        yatz_log(h, YATZ_LOG_ERROR, "to run yatz, recompile without asm (configure --disable-asm)\n");
        return -1;
    }

    // Must be exactly 0 or 1 from here on, because it is used as a shift count for the height
    // modulus, the slice unit and the vector range. The general flag normalisation at the end
    // comes too late for that.
    p.b_interlaced = !!p.b_interlaced;
    if (p.i_width <= 0 || p.i_height <= 0)
    {
        yatz_log(h, YATZ_LOG_ERROR, "invalid width x height (%dx%d)\n", p.i_width, p.i_height);
        return -1;
    }

    // Bits outside the mask are dropped first; the comparisons below work on the bare format and
    // depend on the order of the constants.
    const int csp = p.i_csp & YATZ_CSP_MASK;
    if (csp <= YATZ_CSP_NONE || csp >= YATZ_CSP_MAX)
    {
        yatz_log(h, YATZ_LOG_ERROR,
                 "invalid CSP (only I420/YV12/NV12/NV21/I422/YV16/NV16/YUYV/UYVY/I444/YV24/BGR/BGRA/RGB supported)\n");
        return -1;
    }

    // Subsampled chroma needs even widths, and 4:2:0 needs even heights. Interlacing doubles the
    // height rule because each field must satisfy it: interlaced 4:2:0 needs a multiple of 4, so
    // 1080 passes and 1082 is refused.
    const int w_mod = csp < YATZ_CSP_I444 ? 2 : 1;
    const int h_mod = (csp < YATZ_CSP_I422 ? 2 : 1) << p.b_interlaced;
    if (p.i_width % w_mod)
    {
        yatz_log(h, YATZ_LOG_ERROR, "width not divisible by %d (%dx%d)\n", w_mod, p.i_width, p.i_height);
        return -1;
    }
    if (p.i_height % h_mod)
    {
        yatz_log(h, YATZ_LOG_ERROR, "height not divisible by %d (%dx%d)\n", h_mod, p.i_width, p.i_height);
        return -1;
    }

    const uint32_t width = (uint32_t)p.i_width, height = (uint32_t)p.i_height;
    const auto& cr = p.crop_rect;
    // Each edge is checked alone before the sums. With every edge below a size that fits in int,
    // the unsigned sums cannot wrap to a small number and slip through. At least one column and
    // one row remain after cropping.
    if (cr.i_left >= width || cr.i_right >= width || cr.i_top >= height || cr.i_bottom >= height ||
        cr.i_left + cr.i_right >= width || cr.i_top + cr.i_bottom >= height)
    {
        yatz_log(h, YATZ_LOG_ERROR, "invalid crop-rect %u,%u,%u,%u\n", cr.i_left, cr.i_top, cr.i_right, cr.i_bottom);
        return -1;
    }
    // Crop offsets follow the same modulus as the picture size, so an edge never splits a chroma
    // sample.
    if (cr.i_left % w_mod || cr.i_right % w_mod || cr.i_top % h_mod || cr.i_bottom % h_mod)
    {
        yatz_log(h, YATZ_LOG_ERROR, "crop-rect %u,%u,%u,%u not divisible by %dx%d\n", cr.i_left, cr.i_top, cr.i_right,
                 cr.i_bottom, w_mod, h_mod);
        return -1;
    }

    // The pair is either fully positive or both 0; half a ratio is never kept.
    if (p.vui.i_sar_width <= 0 || p.vui.i_sar_height <= 0)
        p.vui.i_sar_width = p.vui.i_sar_height = 0;

    const int mb_rows = (p.i_height + 15) / 16;
    if (p.i_threads == 0)
    {
        // One thread per processor for sliced threading and one and a half for frame threading: 8
        // processors give 8 or 12. Multiplying before halving keeps the odd half, so 5 processors
        // give 7. The next line caps this at half the macroblock rows, 22 for 720 lines.
        p.i_threads = yatz_cpu_num_processors() * (p.b_sliced_threads ? 2 : 3) / 2;
        p.i_threads = std::min(p.i_threads, std::max(1, mb_rows / 2));
    }
    // Leaves at least four macroblock rows per slice thread, so 1080 lines allow 68 / 4 = 17. The
    // same limit later bounds the lookahead threads.
    const int max_sliced_threads = std::max(1, mb_rows / 4);
    if (p.b_sliced_threads && p.i_threads > 1)
        p.i_threads = std::min(p.i_threads, max_sliced_threads);
    p.i_threads = clip3(p.i_threads, 1, YATZ_THREAD_MAX);
    // Tested after the clamp, so negative counts and requests cut down to one thread end up here
    // too.
    if (p.i_threads == 1)
    {
        p.b_sliced_threads = 0;
        p.i_lookahead_threads = 1;
    }
    // Sliced threads share a single picture; otherwise every thread holds a picture of its own.
    // Later rules on sync lookahead and the per-thread vector range depend on this count.
    h->i_thread_frames = p.b_sliced_threads ? 1 : p.i_threads;
    if (h->i_thread_frames > 1)
        p.pf_nal_ready = nullptr;

    if (p.b_opencl)
    {
#if YATZ_BIT_DEPTH > 8
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: not compiled with OpenCL support, disabling\n");
        p.b_opencl = 0;
#endif
        if (p.b_opencl && (p.i_width < 32 || p.i_height < 32))
        {
            yatz_log(h, YATZ_LOG_WARNING, "OpenCL: frame size is too small, disabling opencl\n");
            p.b_opencl = 0;
        }
        // When both ways of choosing a device are given, the explicit id wins over the skip count.
        if (p.opencl_device_id && p.i_opencl_device)
        {
            yatz_log(h, YATZ_LOG_WARNING, "OpenCL: device id and device skip count configured; dropping skip\n");
            p.i_opencl_device = 0;
        }
    }

    p.i_keyint = clip3(p.i_keyint, 1, YATZ_KEYINT_MAX_INFINITE);
    // With only keyframes nothing is predicted from another picture, so references shrink to one
    // and the related tools go off. B-frames follow further down, where they are limited to
    // i_keyint - 1, here 0.
    if (p.i_keyint == 1)
    {
        p.b_intra_refresh = 0;
        p.analyse.i_weightp = 0;
        p.i_ref = 1;
        p.i_dpb_size = 1;
    }

    if (p.i_frame_packing < -1 || p.i_frame_packing > 7)
    {
        yatz_log(h, YATZ_LOG_WARNING, "ignoring unknown frame packing value\n");
        p.i_frame_packing = -1;
    }
    // Packing 7 splits the cropped picture into thirds both ways: 1920x1080 divides evenly,
    // 1280x720 does not because 1280 leaves 2. The crop sums were checked above, so both
    // differences are positive.
    if (p.i_frame_packing == 7)
    {
        const int cw = p.i_width - (int)(cr.i_left + cr.i_right);
        const int ch = p.i_height - (int)(cr.i_top + cr.i_bottom);
        if (cw % 3 || ch % 3)
        {
            yatz_log(h, YATZ_LOG_ERROR, "cropped resolution %dx%d not compatible with tile format frame packing\n", cw,
                     ch);
            return -1;
        }
    }

    if (b_open)
    {
        // Nine signs are counted and five are needed to refuse, so a few coincidental matches do
        // no harm. This has to precede the clamps below: a search range of 0, one of the signs,
        // would already have become 4.
        const int score = (fabsf(p.rc.f_pbratio - 1.25f) < 0.01f) + (p.analyse.i_merange == 0) +
                          (p.rc.i_qpstep == 3) + (p.i_keyint == 12) + (p.rc.i_qpmin == 2) + (p.rc.i_qpmax == 31) +
                          (p.rc.f_qcomp == 0.5f) + (fabsf(p.rc.f_ipratio - 1.25f) < 0.01f) +
                          (p.analyse.inter == 0 && p.analyse.i_subme == 8);
        if (score > 4)
        {
            yatz_log(h, YATZ_LOG_ERROR, "broken ffmpeg default settings detected\n");
            yatz_log(h, YATZ_LOG_ERROR, "use an encoding preset (e.g. -vpre medium)\n");
            yatz_log(h, YATZ_LOG_ERROR, "preset usage: -vpre <speed> -vpre <profile>\n");
            yatz_log(h, YATZ_LOG_ERROR, "speed presets are listed in yatz --help\n");
            yatz_log(h, YATZ_LOG_ERROR, "profile is optional; yatz defaults to high\n");
            return -1;
        }
    }

    if (p.rc.i_method < YATZ_RC_CQP || p.rc.i_method > YATZ_RC_ABR)
    {
        yatz_log(h, YATZ_LOG_ERROR, "no ratecontrol method specified\n");
        return -1;
    }

    if (p.b_interlaced)
        p.b_pic_struct = 1;

    // Runs after the interlace and thread rules whose results it reads, and before the rate
    // control and slice rules, so the values it forces pass through the same checks as the
    // caller's.
    if (p.i_avcintra_class)
    {
#if YATZ_BIT_DEPTH == 8
        yatz_log(h, YATZ_LOG_ERROR, "%2d-bit AVC-Intra is not widely compatible\n", YATZ_BIT_DEPTH);
        yatz_log(h, YATZ_LOG_ERROR, "10-bit yatz is required to encode AVC-Intra\n");
        return -1;
#else
        if (validate_avcintra(h, csp) < 0)
            return -1;
#endif
    }

    // High-depth builds extend the scale downwards: at 10 bits the offset is 12 and the range is
    // -12 to 51.
    p.rc.f_crf = clip3(p.rc.f_crf, (float)-kBdOffset, 51.0f);
    p.rc.f_crf_max = clip3(p.rc.f_crf_max, (float)-kBdOffset, 51.0f);
    p.rc.i_qp = clip3(p.rc.i_qp, 0, YATZ_QP_MAX);
    p.analyse.i_subme = clip3(p.analyse.i_subme, 0, 11);
    // Both ratios go through log2f in the constant QP rule, so they must stay above zero.
    p.rc.f_ipratio = std::max(p.rc.f_ipratio, 0.01f);
    p.rc.f_pbratio = std::max(p.rc.f_pbratio, 0.01f);
    if (p.rc.i_method == YATZ_RC_CRF)
    {
        // Shifts the rate factor to the internal QP scale and truncates: 23 becomes 35 at 10 bits.
        // At 8 bits a factor below 1 becomes 0, which the next rule takes as lossless on opening.
        p.rc.i_qp = (int)(p.rc.f_crf + kBdOffset);
        p.rc.i_bitrate = 0;
    }

    // Lossless turns off whatever trades quality for bits, along with B-frames and the quality
    // metrics. Switching the method to constant QP with both ratios at 1 lets the CQP rule below
    // finish the job: it derives 0 for both QP limits and clears adaptive quantisation, mb-tree
    // and bitrate.
    if (b_open && (p.rc.i_method == YATZ_RC_CQP || p.rc.i_method == YATZ_RC_CRF) && p.rc.i_qp == 0)
    {
        h->b_lossless = 1;
        p.i_cqm = YATZ_CQM_FLAT;
        p.psz_cqmfile = nullptr;
        p.rc.i_method = YATZ_RC_CQP;
        p.rc.f_ipratio = 1;
        p.rc.f_pbratio = 1;
        p.analyse.b_psnr = 0;
        p.analyse.b_ssim = 0;
        p.analyse.i_chroma_qp_offset = 0;
        p.analyse.i_trellis = 0;
        p.analyse.b_fast_pskip = 0;
        p.analyse.i_nr = 0;
        p.analyse.b_psy = 0;
        p.i_bframes = 0;
        if (!p.b_cabac && p.analyse.i_subme < 6)
            p.analyse.b_8x8dct = 0;
        p.analyse.inter &= ~YATZ_ANALYSE_I8x8;
        p.analyse.intra &= ~YATZ_ANALYSE_I8x8;
    }
    if (csp >= YATZ_CSP_I444 && p.b_cabac)
        p.analyse.b_8x8dct = 0;

    if (p.rc.i_method == YATZ_RC_CQP)
    {
        // Six QP steps double the quantiser step, hence 6 x log2 of the ratio. With QP 23, ipratio
        // 1.4 and pbratio 1.3, I-frames get about 20.1 and B-frames about 25.3. The minimum
        // truncates to 20 and the maximum, with .999 added, rounds up to 26, so the limits enclose
        // all three.
        const float qp_p = (float)p.rc.i_qp;
        const float qp_i = qp_p - 6 * log2f(p.rc.f_ipratio);
        const float qp_b = qp_p + 6 * log2f(p.rc.f_pbratio);
        p.rc.i_qpmin = clip3((int)std::min(qp_p, std::min(qp_i, qp_b)), 0, YATZ_QP_MAX);
        p.rc.i_qpmax = clip3((int)(std::max(qp_p, std::max(qp_i, qp_b)) + .999f), 0, YATZ_QP_MAX);
        p.rc.i_aq_mode = 0;
        p.rc.b_mbtree = 0;
        p.rc.i_bitrate = 0;
    }
    // The maximum is settled first because the minimum is clipped to it: a minimum of 30 with a
    // maximum of 20 ends as 20 for both.
    p.rc.i_qpmax = clip3(p.rc.i_qpmax, 0, YATZ_QP_MAX);
    p.rc.i_qpmin = clip3(p.rc.i_qpmin, 0, p.rc.i_qpmax);
    p.rc.i_qpstep = clip3(p.rc.i_qpstep, 2, YATZ_QP_MAX);
    p.rc.i_bitrate = clip3(p.rc.i_bitrate, 0, 2000000);
    // Checked after the clamp, so a negative bitrate counts as unspecified.
    if (p.rc.i_method == YATZ_RC_ABR && !p.rc.i_bitrate)
    {
        yatz_log(h, YATZ_LOG_ERROR, "bitrate not specified\n");
        return -1;
    }
    p.rc.i_vbv_bufsize = clip3(p.rc.i_vbv_bufsize, 0, 2000000);
    p.rc.i_vbv_maxrate = clip3(p.rc.i_vbv_maxrate, 0, 2000000);
    p.rc.f_vbv_init = clip3(p.rc.f_vbv_init, 0.0f, 2000000.0f);
    // On leaving this chain the buffer size and the maximum rate are either both non-zero or both
    // 0, and later rules test only one of them. A missing rate is filled in from the bitrate for
    // ABR, which is known to be non-zero here, while CRF has no rate to borrow and loses the
    // buffer.
    if (p.rc.i_vbv_bufsize)
    {
        if (p.rc.i_method == YATZ_RC_CQP)
        {
            yatz_log(h, YATZ_LOG_WARNING, "VBV is incompatible with constant QP, ignored.\n");
            p.rc.i_vbv_maxrate = 0;
            p.rc.i_vbv_bufsize = 0;
        }
        else if (!p.rc.i_vbv_maxrate)
        {
            if (p.rc.i_method == YATZ_RC_ABR)
            {
                yatz_log(h, YATZ_LOG_WARNING, "VBV maxrate unspecified, assuming CBR\n");
                p.rc.i_vbv_maxrate = p.rc.i_bitrate;
            }
            else
            {
                yatz_log(h, YATZ_LOG_WARNING, "VBV bufsize set but maxrate unspecified, ignored\n");
                p.rc.i_vbv_bufsize = 0;
            }
        }
        else if (p.rc.i_vbv_maxrate < p.rc.i_bitrate && p.rc.i_method == YATZ_RC_ABR)
        {
            yatz_log(h, YATZ_LOG_WARNING, "max bitrate less than average bitrate, assuming CBR\n");
            p.rc.i_bitrate = p.rc.i_vbv_maxrate;
        }
    }
    else if (p.rc.i_vbv_maxrate)
    {
        yatz_log(h, YATZ_LOG_WARNING, "VBV maxrate specified, but no bufsize, ignored\n");
        p.rc.i_vbv_maxrate = 0;
    }

    p.i_slice_max_size = std::max(p.i_slice_max_size, 0);
    // A limit of at least every macroblock of a picture (counted as an
    // interlaced picture's, the larger) is one slice; clipped to it, the
    // slice ends computed as first + limit - 1 stay within int.
    const int64_t mbs_max = (int64_t)((p.i_width + 15) / 16) * (((p.i_height + 31) / 32) * 2);
    // A value of 0 means no limit and passes through unchanged. For 1280x720 the cap is 80 x 46 =
    // 3680, since 45 rows are rounded up to whole pairs.
    p.i_slice_max_mbs = (int)std::min<int64_t>(std::max(p.i_slice_max_mbs, 0), std::max<int64_t>(mbs_max, 1));
    p.i_slice_min_mbs = std::max(p.i_slice_min_mbs, 0);
    // The minimum may be at most half the maximum: with a maximum of 100, a minimum of 80 becomes
    // 50. With neither a macroblock nor a byte limit the minimum is dropped.
    if (p.i_slice_max_mbs)
        p.i_slice_min_mbs = std::min(p.i_slice_min_mbs, p.i_slice_max_mbs / 2);
    else if (!p.i_slice_max_size)
        p.i_slice_min_mbs = 0;
    if (p.b_interlaced && p.i_slice_min_mbs)
    {
        yatz_log(h, YATZ_LOG_WARNING, "interlace + slice-min-mbs is not implemented\n");
        p.i_slice_min_mbs = 0;
    }
    const int mb_width = (p.i_width + 15) / 16;
    if (p.i_slice_min_mbs > mb_width)
    {
        yatz_log(h, YATZ_LOG_WARNING, "slice-min-mbs > row mb size (%d) not implemented\n", mb_width);
        p.i_slice_min_mbs = mb_width;
    }
    // Interlaced slices are made of macroblock pairs, 32 lines high, so 1080 lines allow 34 slices
    // instead of 68.
    const int slice_unit = 16 << p.b_interlaced;
    const int max_slices = (p.i_height + slice_unit - 1) / slice_unit;
    // Sliced threading means one slice per thread, overriding the requested count. Without it, a
    // macroblock or byte limit decides where slices end, so a fixed count is given up.
    if (p.b_sliced_threads)
        p.i_slices = clip3(p.i_threads, 0, max_slices);
    else
    {
        p.i_slices = clip3(p.i_slices, 0, max_slices);
        if (p.i_slice_max_mbs || p.i_slice_max_size)
            p.i_slices = 0;
    }
    if (p.i_slices_max > 0)
        p.i_slices_max = std::max(p.i_slices, p.i_slices_max);

    // Mostly lowers values to the format's limits and leaves stricter choices alone. The HRD mode
    // is the exception, raised to at least VBR; the HRD rules near the end still remove it when
    // there is no VBV buffer.
    if (p.b_bluray_compat)
    {
        p.i_b_pyramid = std::min(p.i_b_pyramid, (int)YATZ_B_PYRAMID_STRICT);
        p.i_bframes = std::min(p.i_bframes, 3);
        p.b_aud = 1;
        p.i_nal_hrd = std::max(p.i_nal_hrd, (int)YATZ_NAL_HRD_VBR);
        p.i_slice_max_size = 0;
        p.i_slice_max_mbs = 0;
        p.b_intra_refresh = 0;
        p.i_ref = std::min(p.i_ref, 6);
        p.i_dpb_size = std::min(p.i_dpb_size, 6);
        p.i_min_keyint = 1;
        p.analyse.i_weightp = std::min(p.analyse.i_weightp, 1);
        if (p.b_fake_interlaced)
            p.b_pic_struct = 1;
    }

    p.i_ref = clip3(p.i_ref, 1, 16);
    p.i_dpb_size = clip3(p.i_dpb_size, 1, 16);
    if (p.i_scenecut < 0)
        p.i_scenecut = 0;
    p.analyse.i_direct = clip3(p.analyse.i_direct, 0, 3);
    if (p.analyse.i_subme == 0 && p.analyse.i_direct > YATZ_DIRECT_PRED_SPATIAL)
    {
        yatz_log(h, YATZ_LOG_WARNING, "subme=0 + direct=temporal is not supported\n");
        p.analyse.i_direct = YATZ_DIRECT_PRED_SPATIAL;
    }
    // A group of i_keyint pictures holds at most i_keyint - 1 B-frames, which also yields 0 for
    // all-intra coding. The pyramid below needs at least two in a row, one to serve as reference
    // for the other.
    p.i_bframes = clip3(p.i_bframes, 0, std::min(16, p.i_keyint - 1));
    p.i_b_bias = clip3(p.i_b_bias, -90, 100);
    if (p.i_bframes <= 1)
        p.i_b_pyramid = YATZ_B_PYRAMID_NONE;
    p.i_b_pyramid = clip3(p.i_b_pyramid, 0, 2);
    p.i_b_adapt = clip3(p.i_b_adapt, 0, 2);
    if (!p.i_bframes)
    {
        p.i_b_adapt = 0;
        p.analyse.i_direct = 0;
        p.analyse.b_weightb = 0;
        p.b_open_gop = 0;
    }
    // Here and in the next two rules intra refresh is kept and the conflicting feature gives way.
    if (p.b_intra_refresh && p.i_b_pyramid == YATZ_B_PYRAMID_NORMAL)
    {
        yatz_log(h, YATZ_LOG_WARNING, "b-pyramid normal + intra-refresh is not supported\n");
        p.i_b_pyramid = YATZ_B_PYRAMID_STRICT;
    }
    if (p.b_intra_refresh && (p.i_ref > 1 || p.i_dpb_size > 1))
    {
        yatz_log(h, YATZ_LOG_WARNING, "ref > 1 + intra-refresh is not supported\n");
        p.i_ref = 1;
        p.i_dpb_size = 1;
    }
    if (p.b_intra_refresh && p.b_open_gop)
    {
        yatz_log(h, YATZ_LOG_WARNING, "intra-refresh is not compatible with open-gop\n");
        p.b_open_gop = 0;
    }
    // Also protects the division just below from a zero denominator.
    if (!p.i_fps_num || !p.i_fps_den)
    {
        p.i_fps_num = 25;
        p.i_fps_den = 1;
    }
    const float fps = (float)p.i_fps_num / p.i_fps_den;
    // Zero asks for an automatic value: a maximum of 250 at 25 fps gives 25, the smaller of a
    // tenth of the maximum and one second. The clip then keeps it between 1 and just over half the
    // maximum, 126 here.
    if (p.i_min_keyint == 0)
        p.i_min_keyint = std::min(p.i_keyint / 10, (int)fps);
    p.i_min_keyint = clip3(p.i_min_keyint, 1, p.i_keyint / 2 + 1);
    p.rc.i_rc_lookahead = clip3(p.rc.i_rc_lookahead, 0, 250);
    {
        // Looking further than the longer of the keyframe interval and the buffer's duration is
        // cut off. A buffer of 4000 at a rate of 2000 lasts 2 seconds, or 50 frames at 25 fps, so
        // with an interval of 30 a lookahead of 60 becomes 50. A rate of 0 skips the division.
        const int rate = std::max(p.rc.i_vbv_maxrate, p.rc.i_bitrate);
        const float buffer_rate = rate ? (float)p.rc.i_vbv_bufsize / rate : 0;
        p.rc.i_rc_lookahead = std::min(p.rc.i_rc_lookahead, std::max(p.i_keyint, (int)(buffer_rate * fps)));
    }
    // Without variable frame rate or pulldown one tick lasts one frame, so the timebase is simply
    // the inverse of the frame rate.
    if (!p.i_timebase_num || !p.i_timebase_den || !(p.b_vfr_input || p.b_pulldown))
    {
        p.i_timebase_num = p.i_fps_den;
        p.i_timebase_den = p.i_fps_num;
    }

    p.rc.f_qcomp = clip3(p.rc.f_qcomp, 0.0f, 1.0f);
    if (p.i_keyint == 1 || p.rc.f_qcomp == 1)
        p.rc.b_mbtree = 0;
    if (!p.b_intra_refresh && p.i_keyint != YATZ_KEYINT_MAX_INFINITE && !p.rc.i_rc_lookahead && p.rc.b_mbtree)
    {
        yatz_log(h, YATZ_LOG_WARNING, "lookaheadless mb-tree requires intra refresh or infinite keyint\n");
        p.rc.b_mbtree = 0;
    }
    // Placed after the mb-tree test above, so that opening with stored statistics does not count
    // as running mb-tree without a lookahead.
    if (b_open && p.rc.b_stat_read)
        p.rc.i_rc_lookahead = 0;
    // Negative asks for the automatic length. Whatever the request, it ends at 0 when statistics
    // are read or only one picture is encoded at a time.
    if (p.i_sync_lookahead < 0)
        p.i_sync_lookahead = p.i_bframes + 1;
    p.i_sync_lookahead = std::min(p.i_sync_lookahead, 250);
    if (p.rc.b_stat_read || h->i_thread_frames == 1)
        p.i_sync_lookahead = 0;

    p.i_deblock_alpha = clip3(p.i_deblock_alpha, -6, 6);
    p.i_deblock_beta = clip3(p.i_deblock_beta, -6, 6);
    p.analyse.i_deadzone_inter = clip3(p.analyse.i_deadzone_inter, 0, 32);
    p.analyse.i_deadzone_intra = clip3(p.analyse.i_deadzone_intra, 0, 32);
    p.i_cabac_idc = clip3(p.i_cabac_idc, 0, 2);
    if (p.i_cqm < YATZ_CQM_FLAT || p.i_cqm > YATZ_CQM_CUSTOM)
        p.i_cqm = YATZ_CQM_FLAT;

    if (p.analyse.i_me < YATZ_ME_DIA || p.analyse.i_me > YATZ_ME_TESA)
        p.analyse.i_me = YATZ_ME_HEX;
    p.analyse.i_merange = clip3(p.analyse.i_merange, 4, 1024);
    if (p.analyse.i_me == YATZ_ME_DIA || p.analyse.i_me == YATZ_ME_HEX)
        p.analyse.i_merange = std::min(p.analyse.i_merange, 16);
    // Depends on h->b_lossless from the lossless rule and on the clamped subme; unknown search
    // methods have already become hexagon above.
    if (p.analyse.i_me == YATZ_ME_TESA && (h->b_lossless || p.analyse.i_subme < 2))
        p.analyse.i_me = YATZ_ME_ESA;

    // Uses the final reference count, after the all-intra, Blu-ray and intra refresh rules have
    // lowered it.
    p.analyse.b_mixed_refs = p.analyse.b_mixed_refs && p.i_ref > 1;
    p.analyse.inter &= YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8 | YATZ_ANALYSE_PSUB16x16 | YATZ_ANALYSE_PSUB8x8 |
                       YATZ_ANALYSE_BSUB16x16;
    if (!(p.analyse.inter & YATZ_ANALYSE_PSUB16x16))
        p.analyse.inter &= ~YATZ_ANALYSE_PSUB8x8;
    p.analyse.intra &= YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8;
    // Intra 8x8 blocks need the 8x8 transform, so every earlier rule that cleared the transform
    // takes effect on the partition sets here.
    if (!p.analyse.b_8x8dct)
    {
        p.analyse.inter &= ~YATZ_ANALYSE_I8x8;
        p.analyse.intra &= ~YATZ_ANALYSE_I8x8;
    }

    p.analyse.i_trellis = clip3(p.analyse.i_trellis, 0, 2);
    p.rc.i_aq_mode = clip3(p.rc.i_aq_mode, 0, 3);
    p.rc.f_aq_strength = clip3(p.rc.f_aq_strength, 0.0f, 3.0f);
    if (p.rc.f_aq_strength == 0)
        p.rc.i_aq_mode = 0;

    if (p.i_log < YATZ_LOG_INFO)
    {
        p.analyse.b_psnr = 0;
        p.analyse.b_ssim = 0;
    }
    // Only warns and changes nothing. The first matching case is reported, and with psy on PSNR is
    // named ahead of SSIM. It reads the adaptive quantisation mode before mb-tree may switch it on
    // below.
    if (b_open && (p.analyse.b_psnr || p.analyse.b_ssim))
    {
        const char* metric = nullptr;
        if (p.analyse.b_psy)
        {
            metric = p.analyse.b_psnr ? "psnr" : "ssim";
            yatz_log(h, YATZ_LOG_WARNING, "--%s used with psy on: results will be invalid!\n", metric);
        }
        else if (!p.rc.i_aq_mode && p.analyse.b_ssim)
        {
            metric = "ssim";
            yatz_log(h, YATZ_LOG_WARNING, "--ssim used with AQ off: results will be invalid!\n");
        }
        else if (p.rc.i_aq_mode && p.analyse.b_psnr)
        {
            metric = "psnr";
            yatz_log(h, YATZ_LOG_WARNING, "--psnr used with AQ on: results will be invalid!\n");
        }
        if (metric)
            yatz_log(h, YATZ_LOG_WARNING, "--tune %s should be used if attempting to benchmark %s!\n", metric,
                     metric);
    }

    if (!p.analyse.b_psy)
    {
        p.analyse.f_psy_rd = 0;
        p.analyse.f_psy_trellis = 0;
    }
    p.analyse.f_psy_rd = clip3(p.analyse.f_psy_rd, 0.0f, 10.0f);
    p.analyse.f_psy_trellis = clip3(p.analyse.f_psy_trellis, 0.0f, 10.0f);
    // Fixed point with 256 for a strength of 1.0, while the trellis strength below uses 64. Either
    // is 0 when the tool that would use it is off, and the chroma offset rule below tests these
    // values rather than the float ones.
    h->mb.i_psy_rd = p.analyse.i_subme >= 6 ? (int)(p.analyse.f_psy_rd * 256 + 0.5f) : 0;
    h->mb.i_psy_trellis = p.analyse.i_trellis ? (int)(p.analyse.f_psy_trellis * 64 + 0.5f) : 0;
    p.analyse.i_chroma_qp_offset = clip3(p.analyse.i_chroma_qp_offset, -32, 32);
    // These shifts are relative to the stored offset, so they are applied only on opening;
    // repeating them would move it every time. From 0, a psy-rd of 1.0 and a psy-trellis of 0.2
    // give -2 - 1 = -3. The final clip to -12..12 follows.
    if (b_open)
    {
        if (csp >= YATZ_CSP_I444 && csp < YATZ_CSP_BGR && p.analyse.b_psy)
            p.analyse.i_chroma_qp_offset += 6;
        if (h->mb.i_psy_rd && !p.i_avcintra_class)
            p.analyse.i_chroma_qp_offset -= p.analyse.f_psy_rd < 0.25f ? 1 : 2;
        if (h->mb.i_psy_trellis && !p.i_avcintra_class)
            p.analyse.i_chroma_qp_offset -= p.analyse.f_psy_trellis < 0.25f ? 1 : 2;
    }
    p.analyse.i_chroma_qp_offset = clip3(p.analyse.i_chroma_qp_offset, -12, 12);
    // mb-tree needs adaptive quantisation enabled, so mode 1 is set with no strength of its own.
    // It must follow the rule that turns the mode off at zero strength, or it would be undone.
    if (!p.rc.i_aq_mode && p.rc.b_mbtree)
    {
        p.rc.i_aq_mode = 1;
        p.rc.f_aq_strength = 0;
    }
    p.analyse.i_nr = clip3(p.analyse.i_nr, 0, 1 << 16);
    // Read after the mb-tree rule above, so a mode enabled only for mb-tree is enough to keep
    // subme 10 or 11.
    if (p.analyse.i_subme >= 10 && (p.analyse.i_trellis != 2 || !p.rc.i_aq_mode))
        p.analyse.i_subme = 9;

    // A negative level asks for the lowest one that fits. The table is climbed from its first row
    // until validation reports no violation; if none fits, the last row before the zero terminator
    // stays.
    if (b_open && p.i_level < 0)
    {
        // For ABR without a VBV, twice the bitrate stands in as the peak rate during the search.
        // It is restored afterwards, as leaving it would break the rule that rate and buffer are
        // set together.
        const int maxrate_saved = p.rc.i_vbv_maxrate;
        if (p.rc.i_method == YATZ_RC_ABR && p.rc.i_vbv_bufsize <= 0)
            p.rc.i_vbv_maxrate = p.rc.i_bitrate * 2;
        yatz_sps_init(h->sps, p.i_sps_id, &p);
        const yatz_level* l = yatz_levels;
        p.i_level = l->level_idc;
        while (l[1].level_idc && yatz_validate_levels(h, 0))
            p.i_level = (++l)->level_idc;
        p.rc.i_vbv_maxrate = maxrate_saved;
    }
    // An unknown level leaves the pointer on the terminating row, whose level_idc of 0 is what the
    // check on opening detects.
    const yatz_level* level = yatz_levels;
    while (level->level_idc && level->level_idc != p.i_level)
        level++;
    if (b_open && !level->level_idc)
    {
        yatz_log(h, YATZ_LOG_ERROR, "invalid level_idc: %d\n", p.i_level);
        return -1;
    }
    if (b_open)
    {
        // Zero or less takes the level's own limit. Either way the range is halved for interlaced
        // coding, where vectors count field lines.
        if (p.analyse.i_mvrange <= 0)
            p.analyse.i_mvrange = level->mv_range >> p.b_interlaced;
        else
            p.analyse.i_mvrange = clip3(p.analyse.i_mvrange, 32, 8192 >> p.b_interlaced);
    }

    p.analyse.i_weightp = clip3(p.analyse.i_weightp, 0, 2);
    if (p.i_lookahead_threads == 0)
    {
        if (p.b_sliced_threads)
            p.i_lookahead_threads = p.i_threads;
        else
        {
            // The subme classes are 0-1, 2, 3-5, 6-8 and 9 or more. With b-adapt 2, subme 7 and 3
            // B-frames the divisor is 6, so 12 threads give 2 for the lookahead, provided the
            // height allows one per 128 lines.
            const int subme_class = std::min(p.analyse.i_subme / 3, 3) + (p.analyse.i_subme > 1);
            const int bframe_class = std::min((p.i_bframes - 1) / 3, 3); // 0 B-frames: class 0
            const int div = lookahead_thread_div[p.i_b_adapt == 2][subme_class][bframe_class];
            p.i_lookahead_threads = std::min(p.i_threads / div, p.i_height / 128);
        }
    }
    p.i_lookahead_threads = clip3(p.i_lookahead_threads, 1, std::min(max_sliced_threads, 16));

    if (p.b_interlaced)
    {
        // Covers both exhaustive searches, since TESA may or may not have been lowered to ESA
        // above.
        if (p.analyse.i_me >= YATZ_ME_ESA)
        {
            yatz_log(h, YATZ_LOG_WARNING, "interlace + me=esa is not implemented\n");
            p.analyse.i_me = YATZ_ME_UMH;
        }
        if (p.analyse.i_weightp)
        {
            yatz_log(h, YATZ_LOG_WARNING, "interlace + weightp is not implemented\n");
            p.analyse.i_weightp = 0;
        }
    }
    // Must follow both the clip to 0..2, which would erase -1, and the interlace rule, which can
    // itself bring the value to 0 and so lead here.
    if (!p.analyse.i_weightp && p.rc.b_mbtree && p.analyse.b_psy)
        p.analyse.i_weightp = -1;

    if (h->i_thread_frames > 1)
    {
        int r = p.analyse.i_mvrange_thread;
        // Automatic range from the picture height shared among the frame threads: 1080 lines and 4
        // threads give (1104 / 4 - 24) / 2 = 126. The search range is a lower bound, but the
        // overall vector range wins if the two conflict.
        if (r <= 0)
            r = ((p.i_height + 24) / h->i_thread_frames - 24) / 2;
        r = std::min(std::max(r, p.analyse.i_merange), p.analyse.i_mvrange);
        // Rounds up to the next value of the form 16n + 8: 126 first gives 120, which is too
        // small, and so becomes 136, while 120 itself stays 120.
        int r2 = (r & ~15) + 8;
        if (r2 < r)
            r2 += 16;
        yatz_log(h, YATZ_LOG_DEBUG, "using mv_range_thread = %d\n", r2);
        p.analyse.i_mvrange_thread = r2;
    }

    p.rc.f_ratetol = std::max(p.rc.f_ratetol, 0.0f);
    p.rc.f_qblur = std::max(p.rc.f_qblur, 0.0f);
    p.rc.f_cplxblur = std::max(p.rc.f_cplxblur, 0.0f);
    // Keeps the id within 0..31 by wrapping rather than clamping, so 33 becomes 1.
    p.i_sps_id &= 31;
    p.i_nal_hrd = clip3(p.i_nal_hrd, 0, 2);
    // The order forms a chain: without a VBV the mode drops to none, CBR with unequal rates drops
    // to VBR, and only a CBR that survives both turns on filler.
    if (p.i_nal_hrd && !p.rc.i_vbv_bufsize)
    {
        yatz_log(h, YATZ_LOG_WARNING, "NAL HRD parameters require VBV parameters\n");
        p.i_nal_hrd = YATZ_NAL_HRD_NONE;
    }
    if (p.i_nal_hrd == YATZ_NAL_HRD_CBR && (p.rc.i_bitrate != p.rc.i_vbv_maxrate || !p.rc.i_vbv_maxrate))
    {
        yatz_log(h, YATZ_LOG_WARNING, "CBR HRD requires constant bitrate\n");
        p.i_nal_hrd = YATZ_NAL_HRD_VBR;
    }
    if (p.i_nal_hrd == YATZ_NAL_HRD_CBR)
        p.rc.b_filler = 1;

    // Runs last so that flags set by any rule above are covered; afterwards each listed field is
    // exactly 0 or 1, whatever non-zero value the caller passed.
    int* const flags[] = {
        &p.b_cabac,          &p.b_constrained_intra,  &p.b_deblock,          &p.b_deterministic,
        &p.b_sliced_threads, &p.b_interlaced,         &p.b_intra_refresh,    &p.b_aud,
        &p.b_repeat_headers, &p.b_annexb,             &p.b_vfr_input,        &p.b_pulldown,
        &p.b_tff,            &p.b_pic_struct,         &p.b_fake_interlaced,  &p.b_open_gop,
        &p.b_bluray_compat,  &p.b_stitchable,         &p.b_full_recon,       &p.b_opencl,
        &p.analyse.b_8x8dct, &p.analyse.b_weightb,    &p.analyse.b_chroma_me, &p.analyse.b_mixed_refs,
        &p.analyse.b_fast_pskip, &p.analyse.b_dct_decimate, &p.analyse.b_psy, &p.analyse.b_psnr,
        &p.analyse.b_ssim,   &p.rc.b_stat_write,      &p.rc.b_stat_read,     &p.rc.b_mbtree,
        &p.rc.b_filler,
    };
    for (int* f : flags)
        *f = !!*f;
    return 0;
}

// Stores the ratio in lowest terms with both sides at most 65535. A non-positive argument leaves
// the current ratio alone, whereas one that cannot be represented resets it to 0.
void yatz_encoder_set_sar(yatz_encoder* h, int width, int height, int b_reconfig)
{
    yatz_param& p = h->param;
    if (width <= 0 || height <= 0)
        return;
    uint32_t w = (uint32_t)width, hgt = (uint32_t)height;
    yatz_reduce_fraction(&w, &hgt);
    // Halving both sides loses precision but keeps the ratio close, and it can create a new common
    // factor, hence the second reduction: 65541:5 becomes 32770:2 and then 16385:1.
    while (w > 65535 || hgt > 65535)
    {
        w /= 2;
        hgt /= 2;
    }
    yatz_reduce_fraction(&w, &hgt);
    // Compared after reduction, so 8:6 counts as unchanged when 4:3 is stored.
    if (b_reconfig && w == (uint32_t)p.vui.i_sar_width && hgt == (uint32_t)p.vui.i_sar_height)
        return;
    p.vui.i_sar_width = 0;
    p.vui.i_sar_height = 0;
    // A very lopsided ratio can lose its smaller side in the halving: 100000:1 becomes 50000:0,
    // and the stored ratio then stays at 0.
    if (!w || !hgt)
        yatz_log(h, YATZ_LOG_WARNING, "cannot create valid sample aspect ratio\n");
    else
    {
        yatz_log(h, b_reconfig ? YATZ_LOG_DEBUG : YATZ_LOG_INFO, "using SAR=%d/%d\n", (int)w, (int)hgt);
        p.vui.i_sar_width = (int)w;
        p.vui.i_sar_height = (int)hgt;
    }
}
