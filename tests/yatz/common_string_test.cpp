/*
 * Checks the text that yatz_param2string makes from a parameter record, item by item and in order.
 * Every test goes through options_text, which starts from the defaults, lets a lambda change some
 * fields and returns the text as a std::string. Expected strings are put together from shared
 * pieces, so a changed default in those pieces shows up in several tests at once. The tests cover
 * items that appear, vanish or change spelling with the rate control, VBV and B-frame settings,
 * and a text grown far past its usual length.
 */
#include "yatz/common/common.h"
#include "yatz/common/param.h"
#include "yatz/yatz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// The upper QP limit shows in the text as qpmax, so the expected strings splice it in and hold for
// either build.
const std::string QPMAX = YATZ_BIT_DEPTH == 8 ? "69" : "81";
// The items every record writes up to the slice counts, for a default record.
const std::string CORE = "cabac=1 ref=3 deblock=1:0:0 analyse=0x3:0x113 me=hex subme=7 psy=1 psy_rd=1.00:0.00 "
                         "mixed_ref=1 me_range=16 chroma_me=1 trellis=1 8x8dct=1 cqm=0 deadzone=21,11 fast_pskip=1 "
                         "chroma_qp_offset=0 threads=0 lookahead_threads=0 sliced_threads=0";
// Same as CORE except for psy: switched off, it is written as psy=0 and the psy_rd item is left
// out altogether.
const std::string CORE_NO_PSY = "cabac=1 ref=3 deblock=1:0:0 analyse=0x3:0x113 me=hex subme=7 psy=0 "
                                "mixed_ref=1 me_range=16 chroma_me=1 trellis=1 8x8dct=1 cqm=0 deadzone=21,11 "
                                "fast_pskip=1 chroma_qp_offset=0 threads=0 lookahead_threads=0 sliced_threads=0";
// Starts with a space because the piece before it ends without one. With no B-frames the whole
// group shrinks to bframes=0.
const std::string B_FRAMES = " bframes=3 b_pyramid=2 b_adapt=1 b_bias=0 direct=1 weightb=1 open_gop=0";

std::string options_text(const std::function<void(yatz_param&)>& change, int with_resolution = 0)
{
    yatz_param p;
    yatz_param_default(&p);
    change(p);
    char* text = yatz_param2string(&p, with_resolution);
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. A null text is reported
    // here and becomes an empty string, so the caller's comparison fails too instead of reading
    // through null.
    EXPECT_TRUE(text);
    std::string s = text ? text : "";
    yatz_free(text);
    return s;
}

TEST(OptionsText, DefaultRecord)
{
    std::string text = options_text([](yatz_param&) {});
    // Searching backwards from position 0 can match at position 0 alone, so this is a starts-with
    // test.
    EXPECT_EQ(text.rfind("cabac=1 ref=3 deblock=1:0:0 analyse=0x3:0x113 me=hex subme=7 psy=1 psy_rd=1.00:0.00 ", 0),
              0u)
        << text;
    EXPECT_EQ(text, CORE + " nr=0 decimate=1 interlaced=0 bluray_compat=0 constrained_intra=0" + B_FRAMES +
                        " weightp=2 keyint=250 keyint_min=0 scenecut=40 intra_refresh=0 rc_lookahead=40 rc=crf "
                        "mbtree=1 crf=23.0 qcomp=0.60 qpmin=0 qpmax=" +
                        QPMAX + " qpstep=4 ip_ratio=1.40 aq=1:1.00");
}

TEST(OptionsText, WithResolution)
{
    std::string text = options_text(
        [](yatz_param& p) {
            p.i_width = 1920;
            p.i_height = 1080;
            p.i_fps_num = 30000;
            p.i_fps_den = 1001;
            p.i_timebase_num = 1001;
            p.i_timebase_den = 30000;
        },
        1);
    std::string head = "1920x1080 fps=30000/1001 timebase=1001/30000 bitdepth=" + std::to_string(YATZ_BIT_DEPTH) + " ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(head.size()), options_text([](yatz_param&) {}));
}

TEST(OptionsText, LosslessCqpWithOpenClSlicesCropAndPacking)
{
    std::string text = options_text([](yatz_param& p) {
        p.b_opencl = 1;
        p.analyse.b_psy = 0;
        p.i_bframes = 0;
        p.b_interlaced = 1;
        p.b_tff = 1;
        p.rc.i_method = YATZ_RC_CQP;
        // CQP at QP 0 leaves out ip_ratio, aq and even the zones set below, while
        // ConstantQpAboveZeroWithZonesText gets all three at QP 18.
        p.rc.i_qp = 0;
        p.i_slices = 4;
        p.i_slices_max = 8;
        p.i_slice_max_size = 1500;
        p.i_slice_max_mbs = 100;
        p.i_slice_min_mbs = 10;
        p.b_stitchable = 1;
        // This limit is spelled infinite instead of as a number, and the negative weightp on the
        // next line comes out as 0.
        p.i_keyint = YATZ_KEYINT_MAX_INFINITE;
        p.analyse.i_weightp = -1;
        // With macroblock tree off and no VBV set, the rc_lookahead item is absent;
        // CbrWithVbvHrdAndZoneCount also has the tree off but sets a VBV and keeps the item.
        p.rc.b_mbtree = 0;
        p.crop_rect.i_left = 1;
        p.crop_rect.i_top = 2;
        p.crop_rect.i_right = 3;
        p.crop_rect.i_bottom = 4;
        p.i_frame_packing = 3;
        p.rc.psz_zones = const_cast<char*>("0,100,q=10");
    });
    EXPECT_EQ(text, "opencl=1 " + CORE_NO_PSY +
                        " slices=4 slices_max=8 slice_max_size=1500 slice_max_mbs=100 slice_min_mbs=10 nr=0 "
                        "decimate=1 interlaced=tff bluray_compat=0 stitchable=1 constrained_intra=0 bframes=0 "
                        "weightp=0 keyint=infinite keyint_min=0 scenecut=40 intra_refresh=0 rc=cqp mbtree=0 qp=0 "
                        "crop_rect=1,2,3,4 frame-packing=3");
}

TEST(OptionsText, ConstantQpAboveZeroWithZonesText)
{
    std::string text = options_text([](yatz_param& p) {
        p.rc.i_method = YATZ_RC_CQP;
        p.rc.i_qp = 18;
        // Zero is a value of its own here: it is written, while a default record has no
        // frame-packing item.
        p.i_frame_packing = 0;
        p.rc.psz_zones = const_cast<char*>("0,100,q=10");
    });
    EXPECT_EQ(text, CORE + " nr=0 decimate=1 interlaced=0 bluray_compat=0 constrained_intra=0" + B_FRAMES +
                        " weightp=2 keyint=250 keyint_min=0 scenecut=40 intra_refresh=0 rc_lookahead=40 rc=cqp "
                        "mbtree=1 qp=18 frame-packing=0 ip_ratio=1.40 aq=1:1.00 zones=0,100,q=10");
}

TEST(OptionsText, CbrWithVbvHrdAndZoneCount)
{
    std::string text = options_text([](yatz_param& p) {
        p.b_interlaced = 1;
        p.b_tff = 0;
        p.rc.i_method = YATZ_RC_ABR;
        p.rc.i_bitrate = 2000;
        // Equal bitrate and maxrate, 2000 each, turn the ABR method into rc=cbr; the first record
        // in AbrAndSecondPass sets no maxrate and gets rc=abr.
        p.rc.i_vbv_maxrate = 2000;
        p.rc.i_vbv_bufsize = 4000;
        p.rc.b_mbtree = 0;
        p.rc.i_aq_mode = 0;
        // A zone count without a zones text yields the bare word zones at the end.
        p.rc.i_zones = 2;
        p.i_nal_hrd = YATZ_NAL_HRD_CBR;
        p.rc.b_filler = 1;
    });
    EXPECT_EQ(text, CORE + " nr=0 decimate=1 interlaced=bff bluray_compat=0 constrained_intra=0" + B_FRAMES +
                        " weightp=2 keyint=250 keyint_min=0 scenecut=40 intra_refresh=0 rc_lookahead=40 rc=cbr "
                        "mbtree=0 bitrate=2000 ratetol=1.0 qcomp=0.60 qpmin=0 qpmax=" +
                        QPMAX +
                        " qpstep=4 vbv_maxrate=2000 vbv_bufsize=4000 nal_hrd=cbr filler=1 ip_ratio=1.40 "
                        "pb_ratio=1.30 aq=0 zones");
}

TEST(OptionsText, AbrAndSecondPass)
{
    std::string abr = options_text([](yatz_param& p) {
        p.b_fake_interlaced = 1;
        p.rc.i_method = YATZ_RC_ABR;
        p.rc.i_bitrate = 1000;
        // 2.25 is exact in binary and lies halfway between two one-decimal results; printing
        // rounds the tie to even, hence 2.2 and not 2.3.
        p.rc.f_ratetol = 2.25f;
    });
    EXPECT_EQ(abr, CORE + " nr=0 decimate=1 interlaced=fake bluray_compat=0 constrained_intra=0" + B_FRAMES +
                       " weightp=2 keyint=250 keyint_min=0 scenecut=40 intra_refresh=0 rc_lookahead=40 rc=abr "
                       "mbtree=1 bitrate=1000 ratetol=2.2 qcomp=0.60 qpmin=0 qpmax=" +
                       QPMAX + " qpstep=4 ip_ratio=1.40 aq=1:1.00");
    std::string second = options_text([](yatz_param& p) {
        p.rc.i_method = YATZ_RC_ABR;
        p.rc.i_bitrate = 1000;
        p.rc.i_vbv_maxrate = 1000; // a statistics read still says 2pass
        p.rc.i_vbv_bufsize = 2000;
        p.rc.b_stat_read = 1;
        p.rc.f_cplxblur = 12.5f;
    });
    EXPECT_EQ(second, CORE + " nr=0 decimate=1 interlaced=0 bluray_compat=0 constrained_intra=0" + B_FRAMES +
                          " weightp=2 keyint=250 keyint_min=0 scenecut=40 intra_refresh=0 rc_lookahead=40 rc=2pass "
                          "mbtree=1 bitrate=1000 ratetol=1.0 qcomp=0.60 qpmin=0 qpmax=" +
                          QPMAX +
                          " qpstep=4 cplxblur=12.5 qblur=0.5 vbv_maxrate=1000 vbv_bufsize=2000 nal_hrd=none "
                          "filler=0 ip_ratio=1.40 aq=1:1.00");
}

TEST(OptionsText, CrfWithVbvWritesItsLimit)
{
    std::string text = options_text([](yatz_param& p) {
        p.rc.i_vbv_maxrate = 3000;
        p.rc.i_vbv_bufsize = 6000;
        p.rc.f_crf_max = 30.0f;
        p.rc.f_crf = 20.5f;
    });
    EXPECT_EQ(text, CORE + " nr=0 decimate=1 interlaced=0 bluray_compat=0 constrained_intra=0" + B_FRAMES +
                        " weightp=2 keyint=250 keyint_min=0 scenecut=40 intra_refresh=0 rc_lookahead=40 rc=crf "
                        "mbtree=1 crf=20.5 qcomp=0.60 qpmin=0 qpmax=" +
                        QPMAX +
                        " qpstep=4 vbv_maxrate=3000 vbv_bufsize=6000 crf_max=30.0 nal_hrd=none filler=0 "
                        "ip_ratio=1.40 aq=1:1.00");
}

TEST(OptionsText, GrowsToWhatTheValuesNeed)
{
    // Values far beyond any real setting make the text longer than 1000
    // bytes before the zones text; the text holds all of it.
    const int MIN = -2147483647 - 1;
    // An int at the minimum prints as 11 characters and a float near -3e38 as a sign, 39 digits
    // and its decimals, which is what carries the text past 1000 bytes.
    auto extreme = [&](yatz_param& p) {
        for (int* f : {&p.i_ref, &p.i_deblock_alpha, &p.i_deblock_beta, &p.analyse.i_subme, &p.analyse.i_merange,
                       &p.analyse.i_trellis, &p.analyse.i_deadzone_inter, &p.analyse.i_deadzone_intra,
                       &p.analyse.i_chroma_qp_offset, &p.i_threads, &p.i_lookahead_threads, &p.i_slices,
                       &p.i_slices_max, &p.i_slice_max_size, &p.i_slice_max_mbs, &p.i_slice_min_mbs, &p.analyse.i_nr,
                       &p.i_bframes, &p.i_b_pyramid, &p.i_b_adapt, &p.i_b_bias, &p.i_keyint, &p.i_min_keyint,
                       &p.i_scenecut, &p.rc.i_rc_lookahead, &p.rc.i_qpmin, &p.rc.i_qpmax, &p.rc.i_qpstep,
                       &p.rc.i_vbv_maxrate, &p.rc.i_vbv_bufsize, &p.rc.i_aq_mode})
            *f = MIN;
        for (float* f : {&p.rc.f_crf, &p.rc.f_qcomp, &p.rc.f_crf_max, &p.analyse.f_psy_rd, &p.analyse.f_psy_trellis,
                         &p.rc.f_ipratio, &p.rc.f_pbratio, &p.rc.f_aq_strength})
            *f = -3e38f;
        p.rc.b_mbtree = 0;
        p.analyse.i_me = 99;
        p.i_frame_packing = 2147483647;
    };
    std::string text = options_text(extreme);
    EXPECT_GT(text.size(), 1000u);
    char crf[64];
    // The same format and value give the expected digits without spelling them out. The longer of
    // the two pieces, the aq one below, takes 59 characters plus the terminator, so 64 bytes are
    // enough.
    snprintf(crf, sizeof(crf), " crf=%.1f ", -3e38f);
    EXPECT_NE(text.find(crf), std::string::npos);
    EXPECT_NE(text.find(" ref=-2147483648 "), std::string::npos);
    EXPECT_NE(text.find(" me=99 "), std::string::npos);
    char aq[64];
    snprintf(aq, sizeof(aq), " aq=-2147483648:%.2f", -3e38f);
    // ASSERT stops the test here, because the unsigned subtraction below would wrap if the text
    // were shorter than its expected tail.
    ASSERT_GT(text.size(), strlen(aq));
    EXPECT_EQ(text.substr(text.size() - strlen(aq)), aq) << "nothing is cut";

    std::string zones(5000, 'z');
    // The record borrows the string's buffer, so zones has to outlive this call.
    std::string with_zones = options_text([&](yatz_param& p) {
        extreme(p);
        p.rc.psz_zones = &zones[0];
    });
    EXPECT_EQ(with_zones, text + " zones=" + zones);
}

} // namespace
