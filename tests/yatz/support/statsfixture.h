// A rate-control context for the multi-pass files: an 8x6-macroblock
// picture (128x96) coded at constant QP, a statistics text of a first pass
// with the same settings, and the damaged forms of such a text as edits
// (each replaces the first occurrence of a piece of text), shared by the
// reader's tests and its mutation driver.
#ifndef TESTS_YATZ_SUPPORT_STATSFIXTURE_H
#define TESTS_YATZ_SUPPORT_STATSFIXTURE_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/set.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/encoder/ratecontrol_stats.h"

#include "tests/yatz/support/encodercontext.h"

#include <cstring>
#include <string>
#include <vector>

namespace yatztest {

struct StatsFixture : EncoderContext
{
    StatsFixture()
    {
        yatz_param& p = h->param;
        p.i_threads = 1;
        p.i_width = 128;
        p.i_height = 96;
        p.i_fps_num = 25;
        p.i_fps_den = 1;
        p.i_timebase_num = 1;
        p.i_timebase_den = 25;
        p.i_bframes = 3;
        p.i_b_pyramid = 2;
        p.i_b_adapt = 2;
        p.analyse.i_weightp = 2;
        p.analyse.i_direct = YATZ_DIRECT_PRED_AUTO;
        p.i_keyint = 250;
        p.rc.i_method = YATZ_RC_CQP;
        p.rc.i_qp = 23;
        p.rc.i_qpmin = 0;
        p.rc.i_qpmax = 51;
        p.rc.b_mbtree = 0;
        p.rc.i_aq_mode = 0;
        p.rc.i_rc_lookahead = 0; // as validation leaves it for a reading pass
        h->mb.i_mb_width = 8;
        h->mb.i_mb_height = 6;
        h->mb.i_mb_stride = 8;
        h->mb.i_mb_count = 48;
        h->i_thread_frames = 1;
        h->pps->pic_init_qp = 26;
    }
    ~StatsFixture() { yatz_ratecontrol_delete(h); }

    // The record of rate control at constant QP, then the reading settings.
    bool open(bool mbtree = false)
    {
        if (yatz_ratecontrol_new(h) < 0)
            return false;
        h->param.rc.b_stat_read = 1;
        h->param.rc.b_mbtree = mbtree;
        log.clear();
        return true;
    }

    // Parses a copy of the text; its result.
    int parse(const std::string& text)
    {
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back(0);
        return yatz_ratecontrol_stats_parse(h, copy.data());
    }
};

// Line 1 of a first pass with the fixture's settings (at another size when
// asked), then these records.
inline std::string stats_text(const std::string& records, const std::string& size = "128x96")
{
    return "#options: " + size +
           " fps=25/1 timebase=1/25 bitdepth=" + std::to_string(YATZ_BIT_DEPTH) +
           " cabac=1 ref=3 interlaced=0 bluray_compat=0 bframes=3 b_pyramid=2 b_adapt=1 b_bias=0 direct=1 "
           "weightb=1 open_gop=0 weightp=2 keyint=250 keyint_min=25 scenecut=40 intra_refresh=0 rc_lookahead=40 "
           "rc=crf mbtree=1 crf=23.0 qcomp=0.60 qpmin=0 qpmax=69 qpstep=4 ip_ratio=1.40 aq=1:1.00\n" +
           records;
}

// Four frames: an IDR, a P with luma and chroma weights, a reference B
// and a B.
inline std::string stats_records()
{
    return "in:0 out:0 type:I dur:2 cpbdur:2 q:22.00 aq:21.50 tex:4000 mv:100 misc:50 imb:48 pmb:0 smb:0 d:- ref:;\n"
           "in:3 out:1 type:P dur:2 cpbdur:2 q:25.00 aq:24.60 tex:900 mv:300 misc:40 imb:4 pmb:30 smb:14 d:- ref:40 "
           "w:6,70,-3,5,60,1,66,-2 ;\n"
           "in:2 out:2 type:B dur:2 cpbdur:2 q:27.00 aq:26.70 tex:300 mv:200 misc:30 imb:1 pmb:20 smb:27 d:s ref:30 "
           "8 ;\n"
           "in:1 out:3 type:b dur:2 cpbdur:2 q:29.00 aq:28.90 tex:100 mv:90 misc:20 imb:0 pmb:10 smb:38 d:t ref:12 "
           "w:5,40,2 ;\n";
}

struct StatsEdit
{
    const char* name;
    const char* from; // first occurrence replaced
    const char* to;
    const char* message; // the error it gives with the fixture's settings
};

// Damaged forms of stats_text(stats_records()) with the fixture's settings.
inline const std::vector<StatsEdit>& stats_damage_edits()
{
    static const std::string depth = "different bitdepth setting than first pass (" + std::to_string(YATZ_BIT_DEPTH) +
                                     " vs 1" + std::to_string(YATZ_BIT_DEPTH) + ")\n";
    static const std::vector<StatsEdit> edits = {
        { "OptionsPrefix", "#options:", "#option:", "options list in stats file not valid\n" },
        { "ResolutionMissing", "x96 ", " ", "resolution specified in stats file not valid\n" },
        { "ResolutionZero", "x96 ", "x0 ", "resolution specified in stats file not valid\n" },
        { "ResolutionNegative", "x96 ", "x-96 ", "resolution specified in stats file not valid\n" },
        { "ResolutionHuge", "x96 ", "x100000 ", "resolution specified in stats file not valid\n" },
        { "TimebaseMissing", "timebase=", "timebaze=", "timebase specified in stats file not valid\n" },
        { "TimebaseMismatch", "timebase=1/25", "timebase=1/7", "timebase mismatch with 1st pass (1/25 vs 1/7)\n" },
        { "Bitdepth", "bitdepth=", "bitdepth=1", depth.c_str() },
        { "Weightp", "weightp=2", "weightp=1", "different weightp setting than first pass (2 vs 1)\n" },
        { "Bframes", "bframes=3", "bframes=2", "different bframes setting than first pass (3 vs 2)\n" },
        { "Pyramid", "b_pyramid=2", "b_pyramid=0", "different b_pyramid setting than first pass (2 vs 0)\n" },
        { "IntraRefresh", "intra_refresh=0", "intra_refresh=1",
          "different intra_refresh setting than first pass (0 vs 1)\n" },
        { "OpenGop", "open_gop=0", "open_gop=1", "different open_gop setting than first pass (0 vs 1)\n" },
        { "Bluray", "bluray_compat=0", "bluray_compat=1",
          "different bluray_compat setting than first pass (0 vs 1)\n" },
        { "Interlaced", "interlaced=0", "interlaced=tff", "different interlaced setting than first pass (0 vs tff)\n" },
        { "Keyint", "keyint=250", "keyint=infinite", "different keyint setting than first pass (250 vs infinite)\n" },
        { "BAdapt", "b_adapt=1", "b_adapt=3", "b_adapt method specified in stats file not valid\n" },
        { "Empty", "", "", "empty stats file\n" },
        { "FrameNumber", "in:0 out:0", "in:9 out:0", "bad frame number (9) at stats line 0\n" },
        { "OutputNumber", "in:0 out:0", "in:0 out:-2", "bad frame output number (-2) at stats line 0\n" },
        { "NoRef", "ref:;", "rf:;", "statistics are damaged at line 0, parser out=14\n" },
        { "UnknownType", "type:I", "type:X", "statistics are damaged at line 0, parser out=-1\n" },
        { "ThirteenItems", " d:-", " e:-", "statistics are damaged at line 0, parser out=13\n" },
        { "WeightDenominator", "w:6,70", "w:8,70", "statistics are damaged at line 1, parser out=14\n" },
        { "WeightScale", "w:6,70", "w:6,700", "statistics are damaged at line 1, parser out=14\n" },
        { "WeightOffset", "w:6,70,-3", "w:6,70,-300", "statistics are damaged at line 1, parser out=14\n" },
        { "ChromaDenominator", "-3,5,60", "-3,9,60", "statistics are damaged at line 1, parser out=14\n" },
        { "QNotANumber", "q:22.00", "q:nan", "statistics are damaged at line 0, parser out=14\n" },
        { "QNegative", "q:22.00", "q:-1.00", "statistics are damaged at line 0, parser out=14\n" },
        { "BitsNegative", "tex:4000", "tex:-4000", "statistics are damaged at line 0, parser out=14\n" },
        { "MbsAboveFirstPass", "imb:48", "imb:400", "statistics are damaged at line 0, parser out=14\n" },
    };
    return edits;
}

// The text with the first occurrence of `from` replaced; "Empty" keeps only
// line 1.
inline std::string apply_edit(const std::string& text, const StatsEdit& e)
{
    if (std::string(e.name) == "Empty")
        return text.substr(0, text.find('\n') + 1);
    std::string out = text;
    const size_t at = out.find(e.from);
    if (at != std::string::npos)
        out.replace(at, strlen(e.from), e.to);
    return out;
}

} // namespace yatztest

#endif
