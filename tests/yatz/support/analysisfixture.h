// An encoder context ready for the lookahead's analysis: the portable pixel,
// prediction and motion-compensation tables, the comparison choice, the
// lookahead QP's vector costs, both scratch buffers, and source frames with
// lowres planes made from a sample function.
#ifndef TESTS_YATZ_SUPPORT_ANALYSISFIXTURE_H
#define TESTS_YATZ_SUPPORT_ANALYSISFIXTURE_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/lowrescost.h"

#include "tests/yatz/support/mcfixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace yatztest {

class AnalysisContext
{
public:
    // settings runs on the parameters before anything is built from them.
    AnalysisContext(int width, int height, const std::function<void(yatz_param&)>& settings = nullptr)
        : mc(width, height)
    {
        yatz_param& p = mc.h.param;
        p.i_bframes = 3;
        p.analyse.i_mvrange = 512;
        p.analyse.i_subme = 7;
        p.analyse.i_me = YATZ_ME_HEX;
        p.rc.i_qpmin = p.rc.i_qpmax = YATZ_LOOKAHEAD_QP;
        p.rc.i_aq_mode = 1;
        p.rc.f_aq_strength = 1.0f;
        p.i_lookahead_threads = 1;
        if (settings)
            settings(p);
        yatz_encoder& h = mc.h;
        h.mb.chroma_h_shift = 1;
        h.mb.chroma_v_shift = 1;
        h.frames.b_have_lowres = 1;
        h.thread[0] = &h;
        yatz_pixel_init(0, &h.pixf);
        yatz_predict_8x8c_init(0, h.predictf.predict_8x8c);
        yatz_predict_8x8_init(0, h.predictf.predict_8x8, &h.predictf.predict_8x8_filter);
        yatz_mbcmp_init(&h);
        if (yatz_analyse_init_costs(&h))
            abort();
        scratch2_.assign(2 * (h.mb.i_mb_height + 36 * 16 + 64), 0);
        h.scratch_buffer2 = scratch2_.data();
        // Weight buffer 0: room for a padded full-resolution plane of
        // interleaved 4:2:2 chroma, the largest use.
        int stride, stride_lowres;
        yatz_frame_strides(&h, &stride, &stride_lowres);
        weightbuf_.assign((size_t)stride * (32 * h.mb.i_mb_height + 2 * 64), 0);
        h.mb.p_weight_buf[0] = weightbuf_.data();
        yatz_lowres_context_setup(&h, &a);
    }
    ~AnalysisContext()
    {
        for (yatz_frame* f : frames_)
            yatz_frame_delete(f);
        yatz_analyse_free_costs(&mc.h);
    }
    AnalysisContext(const AnalysisContext&) = delete;
    AnalysisContext& operator=(const AnalysisContext&) = delete;

    // A source frame whose luma is sample(x, y) and chroma chroma(x, y, plane)
    // (interleaved U, V), lowres planes built, owned by the context.
    yatz_frame* frame(const std::function<int(int, int)>& sample, int type = YATZ_TYPE_P,
                      const std::function<int(int, int, int)>& chroma = nullptr)
    {
        yatz_frame* f = yatz_frame_new(&mc.h, 0);
        if (!f)
            abort();
        frames_.push_back(f);
        f->i_frame = (int)frames_.size() - 1; // input order = creation order
        for (int y = 0; y < f->i_lines[0]; y++)
            for (int x = 0; x < f->i_width[0]; x++)
                f->plane[0][y * f->i_stride[0] + x] = (pixel)sample(x, y);
        for (int y = 0; y < f->i_lines[1]; y++)
            for (int x = 0; x < f->i_width[1]; x++) // pairs of U and V
                for (int c = 0; c < 2; c++)
                    f->plane[1][y * f->i_stride[1] + 2 * x + c] = (pixel)(chroma ? chroma(x, y, c) : 128);
        yatz_frame_init_lowres(&mc.h, f);
        f->i_type = type;
        f->f_duration = 0.04f;
        for (int i = 0; i < mc.h.mb.i_mb_count; i++)
        {
            if (f->i_inv_qscale_factor)
                f->i_inv_qscale_factor[i] = 256;
            if (f->f_qp_offset)
                f->f_qp_offset[i] = f->f_qp_offset_aq[i] = 0.f;
        }
        return f;
    }

    McContext        mc;
    yatz_mb_analysis a{};

private:
    std::vector<yatz_frame*> frames_;
    std::vector<int>         scratch2_;
    std::vector<pixel>       weightbuf_;
};

// A smooth texture without repeats, in this build's sample range: blocks of
// it are easy to tell apart, and a motion search slides down to the place
// a block came from.
inline int texture(int x, int y)
{
    const double v = 128 + 50 * std::sin(x / 7.3 + y / 11.1) + 40 * std::cos(x / 5.1 - y / 6.7) +
                     20 * std::sin(x * (double)y / 300.0);
    return std::min(std::max((int)v, 0), 255) * (YATZ_PIXEL_MAX / 255);
}

} // namespace yatztest

#endif
