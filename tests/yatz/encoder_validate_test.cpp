// Parameter validation: every rule's clamp, repair, refusal and message,
// with the record read back through yatz_encoder_parameters.
#include "yatz/common/common.h"
#include "yatz/encoder/set.h"
#include "yatz/encoder/validate.h"

#include "tests/yatz/support/encodercontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Options = std::vector<std::pair<const char*, const char*>>;

// One validation run on a context of its own; errors and warnings are
// compared as "E:text" and "W:text".
struct Validation : yatztest::EncoderContext
{
    // Filled after validation, so it holds the repaired values and not the ones the caller asked
    // for.
    yatz_param out{};
    int        ret = 0;

    // The order is base picture, options, edit, validation, read-back. The edit comes after the
    // options so that it can override them and can set values the option parser refuses, such as
    // QP 200. It is called inside the constructor, so a lambda may capture the caller's locals by
    // reference.
    Validation(const Options& options, int b_open, const std::function<void(yatz_param&)>& edit = nullptr)
    {
        yatz_param& p = h->param;
        // 352x288 is 22 by 18 macroblocks. Expected values further down rest on this size: the
        // slice-min-mbs limit of 22, the 18 slices, and the "352x288" in several messages. A case
        // that needs another size sets it in its edit.
        p.i_width = 352;
        p.i_height = 288;
        p.i_csp = YATZ_CSP_I420;
        // The rate enters some results as well. A VBV buffer of 4000 at 1000 a second lasts 4 s,
        // which is 100 frames at 25 a second, the lookahead expected of the case limited by the
        // buffer.
        p.i_fps_num = 25;
        p.i_fps_den = 1;
        // One thread unless a case asks for more, so that the results do not depend on the
        // processors of the machine running the test.
        p.i_threads = 1;
        // Options are applied in the order listed. One that the parser rejects fails the test
        // here, with its name and value, before validation has a chance to obscure the cause.
        for (const auto& o : options)
            EXPECT_EQ(yatz_param_parse(&p, o.first, o.second), 0) << o.first << "=" << o.second;
        if (edit)
            edit(p);
        // b_open is 1 for a run as at encoder open and 0 for one as at reconfiguration, where some
        // of the rules are skipped.
        ret = yatz_validate_parameters(h, b_open);
        // Read back even when validation has failed; the checks of a refused case are null, so out
        // is not looked at there.
        yatz_encoder_parameters(h, &out);
    }
    // Only errors and warnings count. Debug and info messages are left out, so a case that expects
    // an empty list may still log those.
    std::vector<std::string> shown() const { return messages("EW"); }
};

// One row of the table below. The messages must match completely and in order, so an extra warning
// fails a case as much as a missing one does. An empty edit or check is simply not called.
struct Case
{
    const char*                                            name;
    Options                                                options;
    std::function<void(yatz_param&)>                       edit;
    int                                                    ret;
    std::vector<std::string>                               messages;
    // Receives the parameters as read back and the encoder itself, for results kept outside the
    // parameters such as b_lossless, i_thread_frames and the scaled psy strengths.
    std::function<void(const yatz_param&, const yatz_encoder&)> check;
};

// Upper QP limit of the build, to which the clipping case brings 200. The two values are 12 apart,
// which is the 6 QP steps H.264 adds for each extra bit of depth, taken for ten bits.
const int kQpMax = YATZ_BIT_DEPTH == 8 ? 69 : 81;

// Each row is meant to trip one rule, so its options also switch off whatever else would speak up.
// Interlaced rows set weightp to 0, for example, because interlacing with weighted prediction has
// a warning of its own.
std::vector<Case> cases()
{
    using P = yatz_param;
    using H = yatz_encoder;
    // Tile packing needs a size that divides by three: 352 does not, but cropping 4 columns on the
    // right leaves 348 = 3 * 116, and 288 = 3 * 96. Crop rectangles are given as left, top, right,
    // bottom. The row with five points of the foreign defaults is refused, while the one with
    // four, lacking only qpmin, opens without a message.
    std::vector<Case> c = {
        { "width not a multiple of 2 in 4:2:0", {}, [](P& p) { p.i_width = 1919; }, -1,
          { "E:width not divisible by 2 (1919x288)\n" }, nullptr },
        { "odd width in 4:4:4", {}, [](P& p) { p.i_width = 1919; p.i_csp = YATZ_CSP_I444; }, 0, {}, nullptr },
        { "interlaced 4:2:0 height", { { "interlaced", "1" } }, [](P& p) { p.i_height = 290; }, -1,
          { "E:height not divisible by 4 (352x290)\n" }, nullptr },
        { "zero width", {}, [](P& p) { p.i_width = 0; }, -1, { "E:invalid width x height (0x288)\n" }, nullptr },
        { "unknown colour space", {}, [](P& p) { p.i_csp = 16 | YATZ_CSP_HIGH_DEPTH; }, -1,
          { "E:invalid CSP (only I420/YV12/NV12/NV21/I422/YV16/NV16/YUYV/UYVY/I444/YV24/BGR/BGRA/RGB supported)\n" },
          nullptr },
        { "crop as wide as the picture", {}, [](P& p) { p.crop_rect.i_left = 176; p.crop_rect.i_right = 176; }, -1,
          { "E:invalid crop-rect 176,0,176,0\n" }, nullptr },
        { "odd crop in 4:2:0", { { "crop-rect", "0,3,0,0" } }, nullptr, -1,
          { "E:crop-rect 0,3,0,0 not divisible by 2x2\n" }, nullptr },
        { "negative sample aspect ratio", {}, [](P& p) { p.vui.i_sar_width = -4; p.vui.i_sar_height = 3; }, 0, {},
          [](const P& p, const H&) {
              // One negative half spoils the ratio, so both are cleared, the valid 3 included; 0:0
              // leaves it unspecified.
              EXPECT_EQ(p.vui.i_sar_width, 0);
              EXPECT_EQ(p.vui.i_sar_height, 0);
          } },
        { "automatic threads on one macroblock row", { { "threads", "auto" } }, [](P& p) { p.i_height = 16; }, 0, {},
          [](const P& p, const H& h) {
              // A picture 16 lines high has a single macroblock row and nothing to split, so the
              // automatic count has to come out as 1 however many processors there are.
              EXPECT_EQ(p.i_threads, 1);
              EXPECT_EQ(p.b_sliced_threads, 0);
              EXPECT_EQ(p.i_lookahead_threads, 1);
              EXPECT_EQ(h.i_thread_frames, 1);
          } },
        { "too many frame threads", { { "threads", "200" } },
          [](P& p) { p.pf_nal_ready = [](yatz_encoder*, yatz_nal*, void*) {}; }, 0, {},
          [](const P& p, const H& h) {
              EXPECT_EQ(p.i_threads, 128);
              EXPECT_EQ(h.i_thread_frames, 128);
              // The callback that the edit installs is dropped once several frames are encoded at
              // the same time.
              EXPECT_EQ(p.pf_nal_ready, nullptr);
          } },
        { "sliced threads limited by the picture height", { { "threads", "8" }, { "sliced-threads", "1" } }, nullptr,
          0, {},
          [](const P& p, const H& h) {
              // Sliced threads share one picture, so its height limits them: 288 lines are 18
              // macroblock rows, and the 8 threads asked for become 4, each with at least four
              // rows. The slice count follows the threads, and only one frame is in work at a
              // time.
              EXPECT_EQ(p.i_threads, 4);
              EXPECT_EQ(h.i_thread_frames, 1);
              EXPECT_EQ(p.i_slices, 4);
              EXPECT_EQ(p.i_lookahead_threads, 4);
          } },
        { "keyint 1", { { "crf", "20" }, { "keyint", "1" }, { "ref", "4" }, { "weightp", "2" } }, nullptr, 0, {},
          [](const P& p, const H&) {
              // With every frame a keyframe nothing refers to another frame, so each tool that
              // needs a reference falls back: 4 references become 1, and weighted prediction, MB
              // tree and B-frames go off.
              EXPECT_EQ(p.i_ref, 1);
              EXPECT_EQ(p.i_dpb_size, 1);
              EXPECT_EQ(p.analyse.i_weightp, 0);
              EXPECT_EQ(p.rc.b_mbtree, 0);
              EXPECT_EQ(p.i_bframes, 0);
          } },
        { "unknown frame packing", { { "frame-packing", "9" } }, nullptr, 0,
          { "W:ignoring unknown frame packing value\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.i_frame_packing, -1); } },
        { "tile frame packing needs thirds", { { "frame-packing", "7" } }, nullptr, -1,
          { "E:cropped resolution 352x288 not compatible with tile format frame packing\n" }, nullptr },
        { "tile frame packing on a cropped picture", { { "frame-packing", "7" }, { "crop-rect", "0,0,4,0" } },
          nullptr, 0, {}, nullptr },
        { "broken defaults of another program",
          { { "pbratio", "1.25" }, { "merange", "0" }, { "qpstep", "3" }, { "keyint", "12" }, { "qpmin", "2" } },
          nullptr, -1,
          { "E:broken ffmpeg default settings detected\n", "E:use an encoding preset (e.g. -vpre medium)\n",
            "E:preset usage: -vpre <speed> -vpre <profile>\n", "E:speed presets are listed in yatz --help\n",
            "E:profile is optional; yatz defaults to high\n" },
          nullptr },
        { "four points of those defaults",
          { { "pbratio", "1.25" }, { "merange", "0" }, { "qpstep", "3" }, { "keyint", "12" } }, nullptr, 0, {},
          nullptr },
        { "unknown rate-control method", {}, [](P& p) { p.rc.i_method = 3; }, -1,
          { "E:no ratecontrol method specified\n" }, nullptr },
        { "interlaced implies picture structure", {}, [](P& p) { p.b_interlaced = 7; p.analyse.i_weightp = 0; }, 0, {},
          [](const P& p, const H&) {
              // Any nonzero value stands for on and is stored as 1. Weighted prediction is cleared
              // in the edit to keep the message list empty.
              EXPECT_EQ(p.b_interlaced, 1);
              EXPECT_EQ(p.b_pic_struct, 1);
          } },
        { "lossless", { { "qp", "0" }, { "bframes", "3" }, { "trellis", "2" }, { "psnr", "1" }, { "cqm", "jvt" } },
          nullptr, 0, {},
          [](const P& p, const H& h) {
              // QP 0 at open selects lossless coding, which overrides the options given here: 3
              // B-frames, trellis 2, PSNR and the jvt matrices are all taken back, without a
              // warning.
              EXPECT_EQ(h.b_lossless, 1);
              EXPECT_EQ(p.i_cqm, YATZ_CQM_FLAT);
              EXPECT_EQ(p.i_bframes, 0);
              EXPECT_EQ(p.analyse.i_trellis, 0);
              EXPECT_EQ(p.analyse.b_psnr, 0);
              EXPECT_EQ(p.analyse.b_psy, 0);
              // With both ratios at 1.0 every frame type gets the same QP, so the lower and upper
              // bounds checked below meet at 0.
              EXPECT_EQ(p.rc.f_ipratio, 1.0f);
              EXPECT_EQ(p.rc.f_pbratio, 1.0f);
              EXPECT_EQ(p.analyse.intra & YATZ_ANALYSE_I8x8, 0u);
              EXPECT_EQ(p.rc.i_qpmin, 0);
              EXPECT_EQ(p.rc.i_qpmax, 0);
          } },
        { "constant quality below 1 is lossless", { { "crf", "0.5" } }, nullptr, 0, {},
          [](const P& p, const H& h) {
              // The result depends on the build. At 8 bits a quality of 0.5 turns into constant QP
              // 0 and so into lossless; at higher depth the method stays as asked and QP 12 is not
              // lossless. That 12 equals the distance between the two values of kQpMax.
              EXPECT_EQ(h.b_lossless, YATZ_BIT_DEPTH == 8 ? 1 : 0);
              EXPECT_EQ(p.rc.i_method, YATZ_BIT_DEPTH == 8 ? YATZ_RC_CQP : YATZ_RC_CRF);
              EXPECT_EQ(p.rc.i_qp, YATZ_BIT_DEPTH == 8 ? 0 : 12);
          } },
        { "constant QP bounds", { { "qp", "23" }, { "ipratio", "1.4" }, { "pbratio", "1.3" }, { "aq-mode", "2" } },
          nullptr, 0, {},
          [](const P& p, const H&) {
              EXPECT_EQ(p.rc.i_qpmin, 20);
              EXPECT_EQ(p.rc.i_qpmax, 26);
              // Constant QP leaves nothing for adaptive quantisation or MB tree to steer, so the
              // mode 2 asked for is dropped.
              EXPECT_EQ(p.rc.i_aq_mode, 0);
              EXPECT_EQ(p.rc.b_mbtree, 0);
          } },
        // The option parser refuses such a QP; a caller may still set it.
        { "QP clipped", {}, [](P& p) { p.rc.i_qp = 200; p.rc.i_method = YATZ_RC_CQP; }, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.rc.i_qp, kQpMax); } },
        { "4:4:4 with CABAC drops the 8x8 transform", { { "8x8dct", "1" } },
          [](P& p) { p.i_csp = YATZ_CSP_I444; }, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.analyse.b_8x8dct, 0); } },
        { "average bitrate without a bitrate", {}, [](P& p) { p.rc.i_method = YATZ_RC_ABR; }, -1,
          { "E:bitrate not specified\n" }, nullptr },
        { "VBV with constant QP", { { "qp", "30" }, { "vbv-bufsize", "1000" }, { "vbv-maxrate", "900" } }, nullptr,
          0, { "W:VBV is incompatible with constant QP, ignored.\n" },
          [](const P& p, const H&) {
              // Both values are cleared together, so later rules see no VBV at all and only the
              // one warning appears.
              EXPECT_EQ(p.rc.i_vbv_bufsize, 0);
              EXPECT_EQ(p.rc.i_vbv_maxrate, 0);
          } },
        { "VBV buffer without maxrate at average bitrate", { { "bitrate", "500" }, { "vbv-bufsize", "1000" } },
          nullptr, 0, { "W:VBV maxrate unspecified, assuming CBR\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.rc.i_vbv_maxrate, 500); } },
        { "VBV buffer without maxrate at constant quality", { { "crf", "20" }, { "vbv-bufsize", "1000" } }, nullptr,
          0, { "W:VBV bufsize set but maxrate unspecified, ignored\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.rc.i_vbv_bufsize, 0); } },
        { "maxrate below the bitrate",
          { { "bitrate", "1000" }, { "vbv-bufsize", "1000" }, { "vbv-maxrate", "600" } }, nullptr, 0,
          { "W:max bitrate less than average bitrate, assuming CBR\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.rc.i_bitrate, 600); } },
        { "maxrate without buffer", { { "crf", "20" }, { "vbv-maxrate", "600" } }, nullptr, 0,
          { "W:VBV maxrate specified, but no bufsize, ignored\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.rc.i_vbv_maxrate, 0); } },
        { "slice-min-mbs at most half of slice-max-mbs", { { "slice-max-mbs", "100" }, { "slice-min-mbs", "80" } },
          [](P& p) { p.i_width = 1280; }, 0, {},
          [](const P& p, const H&) {
              // Half of 100, not the 80 asked for. The edit widens the picture to 80 macroblocks a
              // row; at the base width of 22 the row limit would act instead and hide this rule.
              EXPECT_EQ(p.i_slice_min_mbs, 50);
              EXPECT_EQ(p.i_slices, 0);
          } },
        { "slice-min-mbs without a limit", { { "slice-min-mbs", "8" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.i_slice_min_mbs, 0); } },
        { "interlaced slice-min-mbs",
          { { "interlaced", "1" }, { "weightp", "0" }, { "slice-max-size", "1500" }, { "slice-min-mbs", "8" } },
          nullptr, 0, { "W:interlace + slice-min-mbs is not implemented\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.i_slice_min_mbs, 0); } },
        { "slice-min-mbs above a row", { { "slice-max-size", "1500" }, { "slice-min-mbs", "30" } }, nullptr, 0,
          { "W:slice-min-mbs > row mb size (22) not implemented\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.i_slice_min_mbs, 22); } },
        { "slices limited by rows", { { "slices", "100" }, { "slices-max", "3" } }, nullptr, 0, {},
          [](const P& p, const H&) {
              // A slice needs at least one macroblock row, so 100 becomes the 18 rows of the
              // picture. The maximum of 3 is then below the slice count and is raised to it.
              // Interlaced pictures count pairs of rows, which halves the limit to 9 in the next
              // case.
              EXPECT_EQ(p.i_slices, 18);
              EXPECT_EQ(p.i_slices_max, 18);
          } },
        { "interlaced slices count pairs of rows", { { "slices", "100" }, { "interlaced", "1" }, { "weightp", "0" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.i_slices, 9); } },
        { "Blu-ray compatibility",
          { { "bluray-compat", "1" }, { "bframes", "6" }, { "b-pyramid", "normal" }, { "ref", "9" },
            { "slice-max-size", "900" }, { "weightp", "2" } },
          nullptr, 0, { "W:NAL HRD parameters require VBV parameters\n" },
          [](const P& p, const H&) {
              // Limits that the compatibility mode puts in place of the options: 6 B-frames become
              // 3, 9 references become 6, and the slice size limit is dropped. The HRD warning
              // appears although no HRD option is given, because the mode asks for HRD itself and
              // there is no VBV here.
              EXPECT_EQ(p.i_bframes, 3);
              EXPECT_EQ(p.i_b_pyramid, YATZ_B_PYRAMID_STRICT);
              EXPECT_EQ(p.b_aud, 1);
              EXPECT_EQ(p.i_ref, 6);
              EXPECT_EQ(p.i_slice_max_size, 0);
              EXPECT_EQ(p.analyse.i_weightp, 1);
              EXPECT_EQ(p.i_min_keyint, 1);
          } },
        { "temporal direct at subme 0", { { "subme", "0" }, { "direct", "temporal" } }, nullptr, 0,
          { "W:subme=0 + direct=temporal is not supported\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.analyse.i_direct, YATZ_DIRECT_PRED_SPATIAL); } },
        { "B-frames beyond the keyframe interval", { { "bframes", "9" }, { "keyint", "4" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.i_bframes, 3); } },
        { "no B-frames", { { "bframes", "1" }, { "b-pyramid", "normal" }, { "open-gop", "1" } },
          [](P& p) { p.i_bframes = 0; }, 0, {},
          [](const P& p, const H&) {
              // The option has to name a B-frame before the edit takes it away again. What only
              // matters with B-frames must then be off: the pyramid, adaptive placement, the
              // direct mode and open GOP.
              EXPECT_EQ(p.i_b_pyramid, 0);
              EXPECT_EQ(p.i_b_adapt, 0);
              EXPECT_EQ(p.analyse.i_direct, 0);
              EXPECT_EQ(p.b_open_gop, 0);
          } },
        { "intra refresh conflicts",
          { { "intra-refresh", "1" }, { "bframes", "3" }, { "b-pyramid", "normal" }, { "ref", "3" },
            { "open-gop", "1" } },
          nullptr, 0,
          { "W:b-pyramid normal + intra-refresh is not supported\n", "W:ref > 1 + intra-refresh is not supported\n",
            "W:intra-refresh is not compatible with open-gop\n" },
          [](const P& p, const H&) {
              // The pyramid is weakened to strict and not switched off, since B-frames themselves
              // remain allowed. The other two conflicts are settled in favour of intra refresh,
              // each with its own warning.
              EXPECT_EQ(p.i_b_pyramid, YATZ_B_PYRAMID_STRICT);
              EXPECT_EQ(p.i_ref, 1);
              EXPECT_EQ(p.i_dpb_size, 1);
              EXPECT_EQ(p.b_open_gop, 0);
          } },
        { "no frame rate", { { "keyint", "250" } }, [](P& p) { p.i_fps_den = 0; p.i_min_keyint = 0; }, 0, {},
          [](const P& p, const H&) {
              // A zero denominator makes the rate unusable, so 25/1 takes its place, and the
              // values below are derived from the repaired rate.
              EXPECT_EQ(p.i_fps_num, 25u);
              EXPECT_EQ(p.i_fps_den, 1u);
              // An unset minimum is filled in. One that is given is capped at half the interval
              // plus one, so 9 with an interval of 10 becomes 10 / 2 + 1 = 6 in the next case.
              EXPECT_EQ(p.i_min_keyint, 25);
              // At constant frame rate the time base is the inverse of the rate, 1/25. Variable
              // rate input depends on the caller's own time base, so a later case expects its
              // 1/1000 to survive.
              EXPECT_EQ(p.i_timebase_num, 1u);
              EXPECT_EQ(p.i_timebase_den, 25u);
          } },
        { "minimum keyint at most half the interval", { { "keyint", "10" }, { "min-keyint", "9" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.i_min_keyint, 6); } },
        { "variable frame rate keeps its time base", { { "crf", "20" } },
          [](P& p) { p.b_vfr_input = 1; p.i_timebase_num = 1; p.i_timebase_den = 1000; }, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.i_timebase_den, 1000u); } },
        { "lookahead limited by the keyframe interval", { { "crf", "20" }, { "rc-lookahead", "300" }, { "keyint", "30" } },
          nullptr, 0, {}, [](const P& p, const H&) { EXPECT_EQ(p.rc.i_rc_lookahead, 30); } },
        { "lookahead limited by the VBV buffer",
          { { "bitrate", "1000" }, { "vbv-maxrate", "1000" }, { "vbv-bufsize", "4000" }, { "rc-lookahead", "200" },
            { "keyint", "50" } },
          nullptr, 0, {}, [](const P& p, const H&) { EXPECT_EQ(p.rc.i_rc_lookahead, 100); } },
        { "lookaheadless MB tree", { { "crf", "20" }, { "rc-lookahead", "0" }, { "keyint", "250" } }, nullptr, 0,
          { "W:lookaheadless mb-tree requires intra refresh or infinite keyint\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.rc.b_mbtree, 0); } },
        { "automatic sync lookahead with frame threads", { { "threads", "4" }, { "bframes", "3" } },
          [](P& p) { p.i_sync_lookahead = -1; }, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.i_sync_lookahead, 4); } },
        { "sync lookahead with one frame thread", { { "sync-lookahead", "10" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.i_sync_lookahead, 0); } },
        { "deblocking, dead zones and matrices clamped",
          { { "deblock", "-9:9" }, { "deadzone-inter", "40" }, { "deadzone-intra", "-1" } },
          [](P& p) { p.i_cqm = 5; p.i_cabac_idc = 7; }, 0, {},
          [](const P& p, const H&) {
              // The bounds are those of the H.264 syntax where it has one: deblocking offsets from
              // -6 to 6 and a CABAC table index from 0 to 2. An unknown matrix preset becomes
              // flat, and the dead zones are held between 0 and 32.
              EXPECT_EQ(p.i_deblock_alpha, -6);
              EXPECT_EQ(p.i_deblock_beta, 6);
              EXPECT_EQ(p.analyse.i_deadzone_inter, 32);
              EXPECT_EQ(p.analyse.i_deadzone_intra, 0);
              EXPECT_EQ(p.i_cqm, YATZ_CQM_FLAT);
              EXPECT_EQ(p.i_cabac_idc, 2);
          } },
        { "unknown search and hexagon range", { { "merange", "64" } }, [](P& p) { p.analyse.i_me = 9; }, 0, {},
          [](const P& p, const H&) {
              // Two rules in a row: the unknown method is first replaced by the hexagon search,
              // and that search then limits the range of 64 to 16. In the other order the range
              // would pass unclamped.
              EXPECT_EQ(p.analyse.i_me, YATZ_ME_HEX);
              EXPECT_EQ(p.analyse.i_merange, 16);
          } },
        { "transformed exhaustive search at subme 1", { { "me", "tesa" }, { "subme", "1" }, { "merange", "2000" } },
          nullptr, 0, {},
          [](const P& p, const H&) {
              // The transformed variant is given up for the plain exhaustive search at this subme,
              // and an exhaustive search may range as far as 1024 where the hexagon stops at 16.
              EXPECT_EQ(p.analyse.i_me, YATZ_ME_ESA);
              EXPECT_EQ(p.analyse.i_merange, 1024);
          } },
        { "partitions without p8x8 and 8x8 transform", { { "8x8dct", "0" }, { "mixed-refs", "1" }, { "ref", "1" } },
          [](P& p) { p.analyse.inter = 0xffff & ~YATZ_ANALYSE_PSUB16x16; p.analyse.intra = 0xffff; }, 0, {},
          [](const P& p, const H&) {
              // The masks start with every bit set, so this also shows that unknown bits are
              // removed. Leaving out the 16x16 P split takes the finer P split with it, and
              // without the 8x8 transform the 8x8 intra mode goes from both masks.
              EXPECT_EQ(p.analyse.inter, (uint32_t)(YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_BSUB16x16));
              EXPECT_EQ(p.analyse.intra, (uint32_t)YATZ_ANALYSE_I4x4);
              // With a single reference there is nothing to mix.
              EXPECT_EQ(p.analyse.b_mixed_refs, 0);
          } },
        { "AQ strength 0", { { "crf", "20" }, { "no-mbtree", "1" }, { "aq-mode", "2" }, { "aq-strength", "0" } },
          nullptr, 0, {}, [](const P& p, const H&) { EXPECT_EQ(p.rc.i_aq_mode, 0); } },
        { "MB tree turns AQ on at strength 0", { { "crf", "20" }, { "aq-mode", "0" } }, nullptr, 0, {},
          [](const P& p, const H&) {
              // Constant quality keeps MB tree on, and the tree needs the AQ mode enabled.
              // Strength 0 lets the mode run without an effect of its own. In the case before this
              // one, where the tree is off, strength 0 turns the mode off instead.
              EXPECT_EQ(p.rc.i_aq_mode, 1);
              EXPECT_EQ(p.rc.f_aq_strength, 0.0f);
          } },
        { "metrics off below info level", { { "psnr", "1" }, { "ssim", "1" } },
          [](P& p) { p.i_log = YATZ_LOG_WARNING; }, 0, {},
          [](const P& p, const H&) {
              // The report prints its figures at info level, so at a lower level they would be
              // computed and not shown.
              EXPECT_EQ(p.analyse.b_psnr, 0);
              EXPECT_EQ(p.analyse.b_ssim, 0);
          } },
        { "PSNR with psy", { { "psnr", "1" }, { "ssim", "1" } }, nullptr, 0,
          { "W:--psnr used with psy on: results will be invalid!\n",
            "W:--tune psnr should be used if attempting to benchmark psnr!\n" },
          nullptr },
        { "SSIM with AQ off", { { "ssim", "1" }, { "psy", "0" }, { "aq-mode", "0" }, { "crf", "20" }, { "no-mbtree", "1" } },
          nullptr, 0,
          { "W:--ssim used with AQ off: results will be invalid!\n",
            "W:--tune ssim should be used if attempting to benchmark ssim!\n" },
          nullptr },
        { "PSNR with AQ on", { { "psnr", "1" }, { "psy", "0" }, { "aq-mode", "1" }, { "crf", "20" } }, nullptr, 0,
          { "W:--psnr used with AQ on: results will be invalid!\n",
            "W:--tune psnr should be used if attempting to benchmark psnr!\n" },
          nullptr },
        { "psy strengths and the chroma offset they take",
          { { "psy-rd", "1.0:0.2" }, { "subme", "7" }, { "trellis", "1" }, { "chroma-qp-offset", "0" } }, nullptr, 0,
          {},
          [](const P& p, const H& h) {
              // Strengths are kept as fixed point in 1/256: 1.0 becomes 256, while the trellis
              // strength is divided by four first, 0.2 / 4 * 256 = 12.8, rounded to 13.
              EXPECT_EQ(h.mb.i_psy_rd, 256);
              EXPECT_EQ(h.mb.i_psy_trellis, 13);
              // Both psy tools together lower the chroma offset from 0 to -3. In 4:4:4 the offset
              // is raised instead, and a later case ends at 5.
              EXPECT_EQ(p.analyse.i_chroma_qp_offset, -3);
          } },
        { "psy strengths off below subme 6 and without trellis",
          { { "psy-rd", "20:20" }, { "subme", "5" }, { "trellis", "0" }, { "chroma-qp-offset", "40" } }, nullptr, 0,
          {},
          [](const P& p, const H& h) {
              // The parameters are clamped from 20 to 10 but kept, while the working copies in
              // h->mb become 0, as subme 5 and trellis 0 give them nothing to act on. The chroma
              // offset is then not lowered and only meets its limit, from 40 to 12.
              EXPECT_EQ(p.analyse.f_psy_rd, 10.0f);
              EXPECT_EQ(p.analyse.f_psy_trellis, 10.0f);
              EXPECT_EQ(h.mb.i_psy_rd, 0);
              EXPECT_EQ(h.mb.i_psy_trellis, 0);
              EXPECT_EQ(p.analyse.i_chroma_qp_offset, 12);
          } },
        { "4:4:4 with psy raises the chroma offset",
          { { "psy-rd", "0.1:0" }, { "subme", "7" }, { "chroma-qp-offset", "0" } },
          [](P& p) { p.i_csp = YATZ_CSP_I444; }, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.analyse.i_chroma_qp_offset, 5); } },
        { "subme 10 needs trellis 2", { { "subme", "10" }, { "trellis", "1" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.analyse.i_subme, 9); } },
        { "noise reduction clamped", { { "nr", "100000" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.analyse.i_nr, 65536); } },
        { "unknown level", { { "level", "14" } }, nullptr, -1, { "E:invalid level_idc: 14\n" }, nullptr },
        { "motion vector range from the level", { { "level", "3" }, { "interlaced", "1" }, { "weightp", "0" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.analyse.i_mvrange, 128); } },
        { "motion vector range clamped", { { "mvrange", "10" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.analyse.i_mvrange, 32); } },
        { "weighted prediction clamped", { { "weightp", "7" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.analyse.i_weightp, 2); } },
        { "automatic lookahead threads",
          { { "threads", "12" }, { "b-adapt", "2" }, { "subme", "7" }, { "bframes", "3" }, { "lookahead-threads", "auto" } },
          nullptr, 0, {}, [](const P& p, const H&) { EXPECT_EQ(p.i_lookahead_threads, 2); } },
        { "automatic lookahead threads without B-frames",
          { { "threads", "12" }, { "b-adapt", "0" }, { "subme", "0" }, { "bframes", "0" }, { "lookahead-threads", "auto" } },
          [](P& p) { p.i_height = 1080; }, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.i_lookahead_threads, 2); } },
        { "interlaced exhaustive search and weights", { { "qp", "20" }, { "interlaced", "1" }, { "me", "esa" }, { "weightp", "2" } },
          nullptr, 0,
          { "W:interlace + me=esa is not implemented\n", "W:interlace + weightp is not implemented\n" },
          [](const P& p, const H&) {
              // Interlacing swaps the exhaustive search for the nearest method it supports and
              // drops the weights, with one warning for each.
              EXPECT_EQ(p.analyse.i_me, YATZ_ME_UMH);
              EXPECT_EQ(p.analyse.i_weightp, 0);
          } },
        { "fake weights with MB tree and psy", { { "crf", "20" }, { "weightp", "0" } }, nullptr, 0, {},
          [](const P& p, const H&) { EXPECT_EQ(p.analyse.i_weightp, -1); } },
        { "blurs, rate tolerance and SPS id", { { "ratetol", "-1" }, { "qblur", "-1" }, { "cplxblur", "-2" } },
          [](P& p) { p.i_sps_id = 37; }, 0, {},
          [](const P& p, const H&) {
              // Negative values make no sense for these three, so each is raised to zero and not
              // refused.
              EXPECT_EQ(p.rc.f_ratetol, 0.0f);
              EXPECT_EQ(p.rc.f_qblur, 0.0f);
              EXPECT_EQ(p.rc.f_cplxblur, 0.0f);
              // Ids wrap into the range 0 to 31 that H.264 allows: 37 - 32 = 5.
              EXPECT_EQ(p.i_sps_id, 5);
          } },
        { "HRD without VBV", { { "nal-hrd", "vbr" } }, nullptr, 0, { "W:NAL HRD parameters require VBV parameters\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.i_nal_hrd, 0); } },
        { "CBR HRD at variable rate",
          { { "nal-hrd", "cbr" }, { "bitrate", "1000" }, { "vbv-maxrate", "1500" }, { "vbv-bufsize", "1000" } },
          nullptr, 0, { "W:CBR HRD requires constant bitrate\n" },
          [](const P& p, const H&) {
              // A constant bitrate needs the maxrate to equal the bitrate. With 1500 against 1000
              // the HRD is only lowered to variable rate, and filler, which pads the stream to a
              // constant rate, stays off.
              EXPECT_EQ(p.i_nal_hrd, YATZ_NAL_HRD_VBR);
              EXPECT_EQ(p.rc.b_filler, 0);
          } },
        { "CBR HRD fills",
          { { "nal-hrd", "cbr" }, { "bitrate", "1000" }, { "vbv-maxrate", "1000" }, { "vbv-bufsize", "1000" } },
          nullptr, 0, {},
          [](const P& p, const H&) {
              // With equal rates the request stands and brings filler with it, although no option
              // asks for that.
              EXPECT_EQ(p.i_nal_hrd, YATZ_NAL_HRD_CBR);
              EXPECT_EQ(p.rc.b_filler, 1);
          } },
        { "switches become 0 or 1", {},
          [](P& p) { p.b_cabac = 5; p.b_aud = -3; p.analyse.b_fast_pskip = 9; p.rc.b_filler = 2; p.b_annexb = 4; }, 0,
          {},
          [](const P& p, const H&) {
              // Anything nonzero counts as on, the negative value included, so later code can rely
              // on exactly 0 or 1.
              EXPECT_EQ(p.b_cabac, 1);
              EXPECT_EQ(p.b_aud, 1);
              EXPECT_EQ(p.analyse.b_fast_pskip, 1);
              EXPECT_EQ(p.rc.b_filler, 1);
              EXPECT_EQ(p.b_annexb, 1);
          } },
#if YATZ_BIT_DEPTH == 8
        { "OpenCL on a tiny picture", { { "opencl", "1" } },
          [](P& p) { p.i_width = 16; p.i_height = 16; p.opencl_device_id = &p; p.i_opencl_device = 2; }, 0,
          { "W:OpenCL: frame size is too small, disabling opencl\n",
            "W:OpenCL: device id and device skip count configured; dropping skip\n" },
          [](const P& p, const H&) {
              EXPECT_EQ(p.b_opencl, 0);
              // The skip count is dropped in favour of the device id even though OpenCL has just
              // been disabled, so both warnings appear. The id only has to be non-null; any
              // address serves.
              EXPECT_EQ(p.i_opencl_device, 0);
          } },
        { "AVC-Intra in the 8-bit build", { { "avcintra-class", "100" } }, nullptr, -1,
          { "E: 8-bit AVC-Intra is not widely compatible\n", "E:10-bit yatz is required to encode AVC-Intra\n" },
          nullptr },
#else
        { "OpenCL in the high-depth build", { { "opencl", "1" } }, nullptr, 0,
          { "W:OpenCL: not compiled with OpenCL support, disabling\n" },
          [](const P& p, const H&) { EXPECT_EQ(p.b_opencl, 0); } },
        { "AVC-Intra 100 at 1080p25", { { "avcintra-class", "100" }, { "repeat-headers", "1" } },
          [](P& p) { p.i_width = 1920; p.i_height = 1080; p.i_csp = YATZ_CSP_I422; }, 0, {},
          [](const P& p, const H&) {
              // The class fixes nearly the whole configuration, so none of these values come from
              // the options above.
              EXPECT_EQ(p.i_keyint, 1);
              EXPECT_EQ(p.b_cabac, 0);
              EXPECT_EQ(p.rc.i_method, YATZ_RC_ABR);
              EXPECT_EQ(p.rc.i_vbv_bufsize, 4444);
              // The buffer holds exactly one frame: 4444 * 25 frames a second = 111100. The 720p50
              // case works the same way, 1100 * 50 = 55000.
              EXPECT_EQ(p.rc.i_bitrate, 111100);
              EXPECT_EQ(p.rc.i_vbv_maxrate, 111100);
              EXPECT_EQ(p.analyse.i_chroma_qp_offset, 3);
              EXPECT_EQ(p.analyse.intra, (uint32_t)YATZ_ANALYSE_I8x8);
              EXPECT_EQ(p.i_cqm, YATZ_CQM_CUSTOM);
              // Single entries stand for whole matrices here, among them the last of a 4x4 and the
              // last of an 8x8 table, which shows that the tables were copied to their ends.
              EXPECT_EQ(p.cqm_4iy[1], 13);
              EXPECT_EQ(p.cqm_4ic[15], 50);
              EXPECT_EQ(p.cqm_8iy[63], 72);
              // Ten slices a picture: 1920x1080 is 120 by 68 macroblocks once the height is
              // rounded up, and 8160 / 10 = 816.
              EXPECT_EQ(p.i_slice_max_mbs, 816);
              EXPECT_EQ(p.vui.i_sar_width, 1);
              EXPECT_GE(p.rc.i_qpmin, 13);
              EXPECT_EQ(p.b_aud, 1);
          } },
        { "AVC-Intra 50 at 720p50", { { "avcintra-class", "50" }, { "repeat-headers", "1" }, { "fps", "50" } },
          [](P& p) { p.i_width = 960; p.i_height = 720; }, 0, {},
          [](const P& p, const H&) {
              // Class 50 uses CABAC, whereas class 100 in the case above has it off.
              EXPECT_EQ(p.b_cabac, 1);
              EXPECT_EQ(p.rc.i_vbv_bufsize, 1100);
              EXPECT_EQ(p.rc.i_bitrate, 55000);
              EXPECT_EQ(p.analyse.i_chroma_qp_offset, 4);
              // The picture is stored narrow. Pixels of 4:3 stretch 960 columns to 1280 and so
              // restore 16:9 at 720 lines.
              EXPECT_EQ(p.vui.i_sar_width, 4);
              EXPECT_EQ(p.vui.i_sar_height, 3);
              EXPECT_EQ(p.cqm_8iy[7], 33);
          } },
        { "AVC-Intra unknown class", { { "avcintra-class", "75" } }, nullptr, -1, { "E:Invalid AVC-Intra class\n" },
          nullptr },
        { "AVC-Intra size", { { "avcintra-class", "50" } }, nullptr, -1,
          { "E:Resolution 352x288 invalid for AVC-Intra 50\n" }, nullptr },
        { "AVC-Intra colour space", { { "avcintra-class", "100" } }, nullptr, -1,
          { "E:Invalid colorspace for AVC-Intra 100\n" }, nullptr },
        { "AVC-Intra separate headers", { { "avcintra-class", "50" }, { "repeat-headers", "0" } },
          [](P& p) { p.i_width = 960; p.i_height = 720; }, -1,
          { "E:Separate headers not supported in AVC-Intra mode\n" }, nullptr },
        { "AVC-Intra per-NAL callback", { { "avcintra-class", "50" }, { "repeat-headers", "1" } },
          [](P& p) { p.i_width = 960; p.i_height = 720; p.pf_nal_ready = [](yatz_encoder*, yatz_nal*, void*) {}; },
          -1, { "E:nalu_process is not supported in AVC-Intra mode\n" }, nullptr },
        { "AVC-Intra frame rate", { { "avcintra-class", "50" }, { "repeat-headers", "1" }, { "fps", "30" } },
          [](P& p) { p.i_width = 960; p.i_height = 720; p.b_interlaced = 1; }, -1,
          { "E:FPS 30000/1000i not compatible with AVC-Intra\n" }, nullptr },
#endif
    };
    return c;
}

TEST(EncoderValidate, EveryRuleAtOpen)
{
    for (const Case& c : cases())
    {
        // Names the failing row. Only EXPECT is used in the loop, so one bad rule does not keep
        // the rows after it from running.
        SCOPED_TRACE(c.name);
        // Every row gets a context of its own, so neither repaired parameters nor logged messages
        // carry over to the next.
        Validation run(c.options, 1, c.edit);
        EXPECT_EQ(run.ret, c.ret);
        EXPECT_EQ(run.shown(), c.messages);
        if (c.check)
            c.check(run.out, *run.h);
    }
}

// Rules skipped at reconfiguration: the refused defaults, lossless, the
// level and the metrics warnings.
TEST(EncoderValidate, ReconfigurationSkipsOpeningRules)
{
    // All five points of the refused defaults are here. At open this set would fail for them, and
    // level 14 and QP 0 would also set off rules of their own.
    const Options options = { { "pbratio", "1.25" }, { "merange", "0" }, { "qpstep", "3" }, { "keyint", "12" },
                              { "qpmin", "2" },      { "qp", "0" },      { "level", "14" }, { "psnr", "1" },
                              { "mvrange", "10" } };
    Validation run(options, 0);
    EXPECT_EQ(run.ret, 0);
    EXPECT_TRUE(run.shown().empty());
    EXPECT_EQ(run.h->b_lossless, 0);
    // The unknown level and the range of 10 come back as given; at open the first is an error and
    // the second is raised to 32.
    EXPECT_EQ(run.out.i_level, 14);
    EXPECT_EQ(run.out.analyse.i_mvrange, 10);
}

TEST(EncoderValidate, MissingLogCallbackGoesToStandardError)
{
    // The capture must start before the constructor, as validation runs inside it, and must be
    // collected before the comparisons so that their own output is not mixed in.
    testing::internal::CaptureStderr();
    // The edit is the only place to remove the callback, since the context has to be set up first
    // and validation follows at once. With no callback the run stops with an error and nothing
    // arrives in the context's message list.
    Validation run({}, 1, [](yatz_param& p) { p.pf_log = nullptr; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.ret, -1);
    EXPECT_EQ(err, "yatz [error]: pf_log not set! did you forget to call yatz_param_default?\n");
}

// Three frame threads on 1080 rows: r = (1104 / 3 - 24) / 2 = 172, and
// 160 + 8 = 168 is below it, so the range becomes 184.
TEST(EncoderValidate, FrameThreadVectorRange)
{
    // mvrange-thread 0 asks for the automatic value. The vector range of 512 is far above the
    // result and does not cut it short.
    Validation run({ { "threads", "3" }, { "merange", "16" }, { "mvrange", "512" }, { "mvrange-thread", "0" } }, 1,
            [](yatz_param& p) { p.i_height = 1080; p.i_width = 1920; });
    EXPECT_EQ(run.ret, 0);
    EXPECT_EQ(run.out.analyse.i_mvrange_thread, 184);
    // The automatic choice is logged at debug level, which shown() leaves out, so it is fetched
    // here by letter and without a prefix.
    EXPECT_EQ(run.messages("D", false), std::vector<std::string>{ "using mv_range_thread = 184\n" });

    // A value given by the caller is adjusted to the same grid, 8 above a multiple of 16: 41 is
    // just past 40 and moves up to 56, as 184 = 11 * 16 + 8 does above.
    Validation given({ { "threads", "2" }, { "merange", "16" }, { "mvrange-thread", "41" } }, 1);
    EXPECT_EQ(given.out.analyse.i_mvrange_thread, 56); // 32 + 8 below 41: + 16
}

// The automatic level is the first of the table the settings meet.
TEST(EncoderValidate, AutomaticLevelIsTheFirstThatFits)
{
    const struct
    {
        int width, height, ref;
    } sizes[] = { { 176, 144, 1 }, { 352, 288, 3 }, { 1280, 720, 4 }, { 1920, 1080, 4 }, { 3840, 2160, 5 } };
    for (const auto& s : sizes)
    {
        SCOPED_TRACE(s.width);
        // Level -1 asks validation to choose. The lambda runs within the constructor, so capturing
        // s by reference is sound.
        Validation run({}, 1, [&](yatz_param& p) {
            p.i_level = -1;
            p.i_width = s.width;
            p.i_height = s.height;
            p.i_ref = s.ref;
        });
        // Fatal, because without a chosen level the search below would have nothing to stop at.
        ASSERT_EQ(run.ret, 0);
        yatz_encoder* h = run.h;
        // The SPS is rebuilt from the parameters before each level check so that it carries the
        // level being tried. This first check shows that the chosen level fits; validation has
        // already stored it in h->param.
        yatz_sps_init(h->sps, h->param.i_sps_id, &h->param);
        EXPECT_EQ(yatz_validate_levels(h, 0), 0);
        // Walks the table from its start up to the chosen level, and each entry passed on the way
        // must fail. The loop ends because the choice is itself an entry of the table. It compares
        // with run.out, a copy, so overwriting h->param.i_level inside the loop does not move the
        // goal.
        const yatz_level* l = yatz_levels;
        while (l->level_idc != run.out.i_level)
        {
            h->param.i_level = l->level_idc;
            yatz_sps_init(h->sps, h->param.i_sps_id, &h->param);
            EXPECT_EQ(yatz_validate_levels(h, 0), 1) << "level " << (int)l->level_idc << " also fits";
            l++;
        }
    }
}

// Every setting of these rows opens: validation refuses none of them and
// keeps the OpenCL lookahead on for a picture it can work on (whether the
// runtime is there is found at open).
TEST(EncoderValidate, BuiltFeaturesPassValidationUntouched)
{
    // The expected opencl value equals what the row asked for. The constant bitrate row has
    // bitrate, maxrate and buffer all at 900, so none of the VBV or HRD repairs applies.
    const struct
    {
        Options options;
        int     opencl;
    } rows[] = {
        { { { "qp", "20" } }, 0 },
        { { { "crf", "20" } }, 0 },
        { { { "bitrate", "900" } }, 0 },
        { { { "bitrate", "900" }, { "vbv-maxrate", "900" }, { "vbv-bufsize", "900" }, { "nal-hrd", "cbr" } }, 0 },
        { { { "qp", "20" }, { "pass", "1" } }, 0 },
        { { { "qp", "20" }, { "pass", "2" } }, 0 },
#if YATZ_BIT_DEPTH == 8
        { { { "qp", "20" }, { "opencl", "1" } }, 1 },
        { { { "crf", "20" }, { "opencl", "1" }, { "bframes", "3" } }, 1 },
#endif
    };
    for (const auto& r : rows)
    {
        Validation run(r.options, 1);
        EXPECT_EQ(run.ret, 0);
        // No warning at all may appear, which is stricter than the return value: a setting that is
        // repaired with a warning still returns 0.
        EXPECT_EQ(run.shown(), std::vector<std::string>{});
        // The base picture is large enough for the OpenCL lookahead, unlike the 16x16 one that has
        // it disabled in the table above.
        EXPECT_EQ(run.out.b_opencl, r.opencl);
    }
}

} // namespace
