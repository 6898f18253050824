// A validated encoder context of a 352x288 picture (or of the settings
// given) with its parameter sets and output buffers, as the open leaves it,
// and reference frame records whose identity a test sets.
#ifndef TESTS_YATZ_SUPPORT_SLICECONTEXT_H
#define TESTS_YATZ_SUPPORT_SLICECONTEXT_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/encoder/set.h"
#include "yatz/encoder/sliceheader.h"
#include "yatz/encoder/validate.h"

#include "tests/yatz/support/encodercontext.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace yatztest {

typedef std::vector<std::pair<const char*, const char*>> Options;

struct SliceContext : yatztest::EncoderContext
{
    std::unique_ptr<yatz_frame[]> refs{ new yatz_frame[6]() };

    explicit SliceContext(const Options& options, int width = 352, int height = 288)
    {
        yatz_param& p = h->param;
        p.i_log = YATZ_LOG_NONE;
        p.i_width = width;
        p.i_height = height;
        p.i_fps_num = 25;
        p.i_fps_den = 1;
        p.i_threads = 1;
        p.rc.i_qp = 26;
        for (const auto& o : options)
            EXPECT_EQ(yatz_param_parse(&p, o.first, o.second), 0) << o.first;
        EXPECT_EQ(yatz_validate_parameters(h, 1), 0);
        yatz_sps_init(h->sps, p.i_sps_id, &p);
        yatz_pps_init(h->pps, p.i_sps_id, &p, h->sps);
        yatz_bitstream_init(0, &h->bsf);
        h->mb.i_mb_width = h->sps->mb_width;
        h->mb.i_mb_height = h->sps->mb_height;
        h->mb.i_mb_count = h->mb.i_mb_width * h->mb.i_mb_height;
        h->out.i_nals_allocated = 4;
        h->out.nal = (yatz_nal*)yatz_malloc(4 * sizeof(yatz_nal));
        h->out.i_bitstream = 1 << 20;
        h->out.p_bitstream = (uint8_t*)yatz_malloc(h->out.i_bitstream);
    }
    ~SliceContext()
    {
        yatz_free(h->out.nal);
        yatz_free(h->out.p_bitstream);
        yatz_free(h->nal_buffer);
    }

    // List `list` of references with these frame numbers and POCs.
    void setList(int list, const std::vector<std::pair<int, int>>& frameNumPoc)
    {
        h->i_ref[list] = (int)frameNumPoc.size();
        for (size_t i = 0; i < frameNumPoc.size(); i++)
        {
            yatz_frame* f = &refs[list * 2 + i];
            f->i_frame_num = frameNumPoc[i].first;
            f->i_poc = frameNumPoc[i].second;
            h->fref[list][i] = f;
        }
    }

    yatz_slice_header init(int type, int idr, int frame, int qp)
    {
        yatz_slice_header sh = {};
        sh.i_type = type;
        sh.b_direct_spatial_mv_pred = -7; // what an I or P slice must keep
        yatz_slice_header_init(h, &sh, h->sps, h->pps, idr, frame, qp);
        return sh;
    }
};

} // namespace yatztest

#endif
