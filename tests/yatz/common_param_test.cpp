/*
 * Checks how yatz fills and alters its parameter record: the defaults, the presets and tunes laid
 * over them, the reduced first pass and the profile restrictions. The preset and tune tests build
 * the expected record by hand and compare it with the library's by memcmp, so a field changed by
 * mistake fails as surely as one that was forgotten. Such a comparison needs a record in which
 * each byte, padding included, is written by yatz_param_default, and one test checks just that.
 * Text sent to stderr is captured and compared with the expected messages. Values that depend on
 * the bit depth are chosen from YATZ_BIT_DEPTH, so the same source serves 8-bit and deeper builds.
 */
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/yatz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Gives 0 at 8 bits and 6 * (10 - 8) = 12 at 10 bits. The profile cases subtract it from the CRF
// so that the lossless border is probed at the matching place in either build.
const int DEPTH_OFFSET = 6 * (YATZ_BIT_DEPTH - 8); // yatz10's quantisers are 12 higher

// Fills the record with 0x77 before the call, so that a field which yatz_param_default skipped
// would hold an absurd value instead of a believable zero.
yatz_param defaults()
{
    yatz_param p;
    memset(&p, 0x77, sizeof(p));
    yatz_param_default(&p);
    return p;
}

// Checks the defaults field by field, so that a failure names the field, which a memcmp could not
// do. Many enumerated values are written as plain numbers, so renumbering such a constant is
// noticed too.
TEST(ParamDefaults, EveryField)
{
    yatz_param p = defaults();
    // This default depends on the machine, so it is compared with a fresh detection and not with a
    // number.
    EXPECT_EQ(p.cpu, yatz_cpu_detect());
    EXPECT_EQ(p.i_threads, 0);
    EXPECT_EQ(p.i_lookahead_threads, 0);
    EXPECT_EQ(p.b_sliced_threads, 0);
    EXPECT_EQ(p.b_deterministic, 1);
    EXPECT_EQ(p.b_cpu_independent, 0);
    EXPECT_EQ(p.i_sync_lookahead, -1);
    EXPECT_EQ(p.i_width, 0);
    EXPECT_EQ(p.i_height, 0);
    EXPECT_EQ(p.i_csp, YATZ_CSP_I420);
    EXPECT_EQ(p.i_level, -1);
    EXPECT_EQ(p.i_frame_total, 0);
    EXPECT_EQ(p.i_nal_hrd, 0);
    EXPECT_EQ(p.vui.i_sar_height, 0);
    EXPECT_EQ(p.vui.i_sar_width, 0);
    EXPECT_EQ(p.vui.i_overscan, 0);
    EXPECT_EQ(p.vui.i_videoformat, 5);
    EXPECT_EQ(p.vui.i_fullrange, -1);
    EXPECT_EQ(p.vui.i_colorprim, 2);
    EXPECT_EQ(p.vui.i_transfer, 2);
    EXPECT_EQ(p.vui.i_colormatrix, -1);
    EXPECT_EQ(p.vui.i_chromaloc, 0);
    EXPECT_EQ(p.i_ref, 3);
    EXPECT_EQ(p.i_dpb_size, 0);
    EXPECT_EQ(p.i_keyint, 250);
    EXPECT_EQ(p.i_min_keyint, 0);
    EXPECT_EQ(p.i_scenecut, 40);
    EXPECT_EQ(p.b_intra_refresh, 0);
    EXPECT_EQ(p.i_bframes, 3);
    EXPECT_EQ(p.i_b_adapt, 1);
    EXPECT_EQ(p.i_b_bias, 0);
    EXPECT_EQ(p.i_b_pyramid, 2);
    EXPECT_EQ(p.b_open_gop, 0);
    EXPECT_EQ(p.b_bluray_compat, 0);
    EXPECT_EQ(p.i_avcintra_class, 0);
    EXPECT_EQ(p.b_deblock, 1);
    EXPECT_EQ(p.i_deblock_alpha, 0);
    EXPECT_EQ(p.i_deblock_beta, 0);
    EXPECT_EQ(p.b_cabac, 1);
    EXPECT_EQ(p.i_cabac_idc, 0);
    EXPECT_EQ(p.b_interlaced, 0);
    EXPECT_EQ(p.b_constrained_intra, 0);
    EXPECT_EQ(p.i_cqm, 0);
    EXPECT_EQ(p.psz_cqmfile, nullptr);
    // The lists are arrays inside the record and decay to pointers in the braces, so a direct
    // comparison would look at addresses. Copying them into vectors compares the contents and
    // prints them on failure.
    for (const uint8_t* list : {p.cqm_4iy, p.cqm_4py, p.cqm_4ic, p.cqm_4pc})
        EXPECT_EQ(std::vector<uint8_t>(list, list + 16), std::vector<uint8_t>(16, 16));
    for (const uint8_t* list : {p.cqm_8iy, p.cqm_8py, p.cqm_8ic, p.cqm_8pc})
        EXPECT_EQ(std::vector<uint8_t>(list, list + 64), std::vector<uint8_t>(64, 16));
    EXPECT_EQ(p.pf_log, yatz_log_default);
    EXPECT_EQ(p.p_log_private, nullptr);
    EXPECT_EQ(p.i_log, 2);
    EXPECT_EQ(p.b_full_recon, 0);
    EXPECT_EQ(p.psz_dump_yuv, nullptr);
    EXPECT_EQ(p.analyse.intra, 0x3u);
    // The inter partition mask: 0x100 | 0x10 | 0x03. The slower presets add 0x20 to it, which
    // makes 0x133.
    EXPECT_EQ(p.analyse.inter, 0x113u);
    EXPECT_EQ(p.analyse.b_8x8dct, 1);
    EXPECT_EQ(p.analyse.i_weightp, 2);
    EXPECT_EQ(p.analyse.b_weightb, 1);
    EXPECT_EQ(p.analyse.i_direct, 1);
    EXPECT_EQ(p.analyse.i_chroma_qp_offset, 0);
    EXPECT_EQ(p.analyse.i_me, 1);
    EXPECT_EQ(p.analyse.i_merange, 16);
    EXPECT_EQ(p.analyse.i_mvrange, -1);
    EXPECT_EQ(p.analyse.i_mvrange_thread, -1);
    EXPECT_EQ(p.analyse.i_subme, 7);
    EXPECT_EQ(p.analyse.b_chroma_me, 1);
    EXPECT_EQ(p.analyse.b_mixed_refs, 1);
    EXPECT_EQ(p.analyse.i_trellis, 1);
    EXPECT_EQ(p.analyse.b_fast_pskip, 1);
    EXPECT_EQ(p.analyse.b_dct_decimate, 1);
    EXPECT_EQ(p.analyse.i_nr, 0);
    EXPECT_EQ(p.analyse.f_psy_rd, 1.0f);
    EXPECT_EQ(p.analyse.f_psy_trellis, 0.0f);
    EXPECT_EQ(p.analyse.b_psy, 1);
    EXPECT_EQ(p.analyse.b_mb_info, 0);
    EXPECT_EQ(p.analyse.b_mb_info_update, 0);
    EXPECT_EQ(p.analyse.i_deadzone_inter, 21);
    EXPECT_EQ(p.analyse.i_deadzone_intra, 11);
    EXPECT_EQ(p.analyse.b_psnr, 0);
    EXPECT_EQ(p.analyse.b_ssim, 0);
    EXPECT_EQ(p.rc.i_method, YATZ_RC_CRF);
    // The quantiser fields move with the bit depth: 23 + 12 = 35 here and 69 + 12 = 81 for i_qpmax
    // at 10 bits. f_crf stays at 23 in both builds.
    EXPECT_EQ(p.rc.i_qp, YATZ_BIT_DEPTH == 8 ? 23 : 35);
    EXPECT_EQ(p.rc.i_qpmin, 0);
    EXPECT_EQ(p.rc.i_qpmax, YATZ_BIT_DEPTH == 8 ? 69 : 81);
    EXPECT_EQ(p.rc.i_qpstep, 4);
    EXPECT_EQ(p.rc.i_bitrate, 0);
    EXPECT_EQ(p.rc.f_crf, 23.0f);
    EXPECT_EQ(p.rc.f_crf_max, 0.0f);
    EXPECT_EQ(p.rc.f_ratetol, 1.0f);
    EXPECT_EQ(p.rc.i_vbv_maxrate, 0);
    EXPECT_EQ(p.rc.i_vbv_bufsize, 0);
    // The f suffix is needed. 0.9f and 0.9 are different numbers once both are widened to double,
    // so a plain 0.9 would fail against a correct float field.
    EXPECT_EQ(p.rc.f_vbv_init, 0.9f);
    EXPECT_EQ(p.rc.f_ipratio, 1.4f);
    EXPECT_EQ(p.rc.f_pbratio, 1.3f);
    EXPECT_EQ(p.rc.b_filler, 0);
    EXPECT_EQ(p.rc.i_aq_mode, 1);
    EXPECT_EQ(p.rc.f_aq_strength, 1.0f);
    EXPECT_EQ(p.rc.b_mbtree, 1);
    EXPECT_EQ(p.rc.i_rc_lookahead, 40);
    EXPECT_EQ(p.rc.b_stat_write, 0);
    EXPECT_STREQ(p.rc.psz_stat_out, "yatz_2pass.log");
    EXPECT_EQ(p.rc.b_stat_read, 0);
    EXPECT_STREQ(p.rc.psz_stat_in, "yatz_2pass.log");
    EXPECT_EQ(p.rc.f_qcomp, 0.6f);
    EXPECT_EQ(p.rc.f_qblur, 0.5f);
    EXPECT_EQ(p.rc.f_cplxblur, 20.0f);
    EXPECT_EQ(p.rc.zones, nullptr);
    EXPECT_EQ(p.rc.i_zones, 0);
    EXPECT_EQ(p.rc.psz_zones, nullptr);
    // The OR of the four unsigned sides is 0 only if each of them is 0.
    EXPECT_EQ(p.crop_rect.i_left | p.crop_rect.i_top | p.crop_rect.i_right | p.crop_rect.i_bottom, 0u);
    EXPECT_EQ(p.i_frame_packing, -1);
    EXPECT_EQ(p.b_aud, 0);
    EXPECT_EQ(p.b_repeat_headers, 1);
    EXPECT_EQ(p.b_annexb, 1);
    EXPECT_EQ(p.i_sps_id, 0);
    EXPECT_EQ(p.b_vfr_input, 1);
    EXPECT_EQ(p.b_pulldown, 0);
    EXPECT_EQ(p.i_fps_num, 25u);
    EXPECT_EQ(p.i_fps_den, 1u);
    EXPECT_EQ(p.i_timebase_num, 0u);
    EXPECT_EQ(p.i_timebase_den, 0u);
    EXPECT_EQ(p.b_tff, 1);
    EXPECT_EQ(p.b_pic_struct, 0);
    EXPECT_EQ(p.b_fake_interlaced, 0);
    EXPECT_EQ(p.b_stitchable, 0);
    EXPECT_EQ(p.b_opencl, 0);
    EXPECT_EQ(p.i_opencl_device, 0);
    EXPECT_EQ(p.opencl_device_id, nullptr);
    EXPECT_EQ(p.psz_opencl_clbin, nullptr);
    EXPECT_EQ(p.i_slice_max_size, 0);
    EXPECT_EQ(p.i_slice_max_mbs, 0);
    EXPECT_EQ(p.i_slice_min_mbs, 0);
    EXPECT_EQ(p.i_slices, 0);
    EXPECT_EQ(p.i_slices_max, 0);
    EXPECT_EQ(p.pf_release, nullptr);
    EXPECT_EQ(p.pf_nal_ready, nullptr);
}

// Starts two records from opposite bytes, 0x00 and 0xff. A byte that the function left alone, even
// one of padding, would differ between them. The memcmp checks in the other tests depend on this
// property.
TEST(ParamDefaults, EveryByteIsWrittenWhateverWasThere)
{
    yatz_param a, b;
    memset(&a, 0x00, sizeof(a));
    memset(&b, 0xff, sizeof(b));
    yatz_param_default(&a);
    yatz_param_default(&b);
    EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
}

// The fields a preset or tune may change, as one comparable text.
std::string shape(const yatz_param& p)
{
    // snprintf cuts a text that does not fit, so a longer one would lose its tail and not overrun
    // the buffer. The text serves failure messages only; the verdict comes from memcmp, so a field
    // missing here gives a less helpful message, not a missed failure.
    char text[512];
    // The arguments follow the order of the names in the format, so a new field has to be added at
    // the same position in both. Floats are rounded to two decimals, and two records that differ
    // by less print alike.
    snprintf(text, sizeof(text),
             "ref=%d scenecut=%d deblock=%d:%d:%d cabac=%d bframes=%d intra=%#x inter=%#x 8x8dct=%d me=%d subme=%d "
             "aq=%d:%.2f mixed=%d trellis=%d badapt=%d mbtree=%d weightp=%d weightb=%d lookahead=%d direct=%d "
             "merange=%d fastpskip=%d psyrd=%.2f:%.2f decimate=%d ipratio=%.2f pbratio=%.2f dz=%d,%d qcomp=%.2f "
             "psy=%d sync=%d sliced=%d vfr=%d",
             p.i_ref, p.i_scenecut, p.b_deblock, p.i_deblock_alpha, p.i_deblock_beta, p.b_cabac, p.i_bframes,
             p.analyse.intra, p.analyse.inter, p.analyse.b_8x8dct, p.analyse.i_me, p.analyse.i_subme, p.rc.i_aq_mode,
             p.rc.f_aq_strength, p.analyse.b_mixed_refs, p.analyse.i_trellis, p.i_b_adapt, p.rc.b_mbtree,
             p.analyse.i_weightp, p.analyse.b_weightb, p.rc.i_rc_lookahead, p.analyse.i_direct, p.analyse.i_merange,
             p.analyse.b_fast_pskip, p.analyse.f_psy_rd, p.analyse.f_psy_trellis, p.analyse.b_dct_decimate,
             p.rc.f_ipratio, p.rc.f_pbratio, p.analyse.i_deadzone_inter, p.analyse.i_deadzone_intra, p.rc.f_qcomp,
             p.analyse.b_psy, p.i_sync_lookahead, p.b_sliced_threads, p.b_vfr_input);
    return text;
}

// Builds an expected record from fresh defaults. As the result is compared byte for byte, the
// change has to set each field that the preset alters and no other.
yatz_param changed(const std::function<void(yatz_param&)>& change)
{
    yatz_param p = defaults();
    change(p);
    return p;
}

// One preset and its effect, written as a change to the default record. The effect of "medium" is
// empty because that preset equals the defaults.
struct PresetCase
{
    const char* name;
    std::function<void(yatz_param&)> change;
};

// The order of the table matters: position i is also the preset's numeric name and its place in
// yatz_preset_names. A new preset therefore has to go in at the right position, and the loop bound
// and the check of the closing null move with it.
TEST(ParamPresets, EachPresetChangesItsFields)
{
    const PresetCase cases[] = {
        {"ultrafast",
         [](yatz_param& p) {
             p.i_ref = 1;
             p.i_scenecut = 0;
             p.b_deblock = 0;
             p.b_cabac = 0;
             p.i_bframes = 0;
             p.analyse.intra = 0;
             p.analyse.inter = 0;
             p.analyse.b_8x8dct = 0;
             p.analyse.i_me = 0;
             p.analyse.i_subme = 0;
             p.rc.i_aq_mode = 0;
             p.analyse.b_mixed_refs = 0;
             p.analyse.i_trellis = 0;
             p.i_b_adapt = 0;
             p.rc.b_mbtree = 0;
             p.analyse.i_weightp = 0;
             p.analyse.b_weightb = 0;
             p.rc.i_rc_lookahead = 0;
         }},
        {"superfast",
         [](yatz_param& p) {
             // An assignment, not an OR: the default mask 0x113 loses its 0x110 and keeps the low
             // two bits.
             p.analyse.inter = 0x3;
             p.analyse.i_me = 0;
             p.analyse.i_subme = 1;
             p.i_ref = 1;
             p.analyse.b_mixed_refs = 0;
             p.analyse.i_trellis = 0;
             p.rc.b_mbtree = 0;
             p.analyse.i_weightp = 1;
             p.rc.i_rc_lookahead = 0;
         }},
        {"veryfast",
         [](yatz_param& p) {
             p.analyse.i_subme = 2;
             p.i_ref = 1;
             p.analyse.b_mixed_refs = 0;
             p.analyse.i_trellis = 0;
             p.analyse.i_weightp = 1;
             p.rc.i_rc_lookahead = 10;
         }},
        {"faster",
         [](yatz_param& p) {
             p.analyse.b_mixed_refs = 0;
             p.i_ref = 2;
             p.analyse.i_subme = 4;
             p.analyse.i_weightp = 1;
             p.rc.i_rc_lookahead = 20;
         }},
        {"fast",
         [](yatz_param& p) {
             p.i_ref = 2;
             p.analyse.i_subme = 6;
             p.analyse.i_weightp = 1;
             p.rc.i_rc_lookahead = 30;
         }},
        {"medium", [](yatz_param&) {}},
        {"slow",
         [](yatz_param& p) {
             p.i_ref = 5;
             p.analyse.i_subme = 8;
             p.analyse.i_direct = 3;
             p.analyse.i_trellis = 2;
             p.rc.i_rc_lookahead = 50;
         }},
        {"slower",
         [](yatz_param& p) {
             p.i_ref = 8;
             p.i_b_adapt = 2;
             p.analyse.i_direct = 3;
             p.analyse.i_subme = 9;
             p.analyse.i_me = 2;
             // Adds one partition type to the default: 0x113 | 0x20 = 0x133. The other default
             // bits have to survive.
             p.analyse.inter |= 0x20;
             p.analyse.i_trellis = 2;
             p.rc.i_rc_lookahead = 60;
         }},
        {"veryslow",
         [](yatz_param& p) {
             p.analyse.i_me = 2;
             p.analyse.i_subme = 10;
             p.analyse.i_merange = 24;
             p.analyse.inter |= 0x20;
             p.i_ref = 16;
             p.i_b_adapt = 2;
             p.analyse.i_direct = 3;
             p.analyse.i_trellis = 2;
             p.i_bframes = 8;
             p.rc.i_rc_lookahead = 60;
         }},
        {"placebo",
         [](yatz_param& p) {
             p.analyse.i_me = 4;
             p.analyse.i_subme = 11;
             p.analyse.i_merange = 24;
             p.analyse.inter |= 0x20;
             p.i_ref = 16;
             p.i_b_adapt = 2;
             p.analyse.i_direct = 3;
             p.analyse.b_fast_pskip = 0;
             p.analyse.i_trellis = 2;
             p.i_bframes = 16;
             p.rc.i_rc_lookahead = 60;
         }},
    };
    for (int i = 0; i < 10; i++)
    {
        const PresetCase& c = cases[i];
        yatz_param expected = changed(c.change);
        // Each preset is requested by name and by position, for example "slow" and "6", and both
        // must give the same record.
        for (std::string name : {std::string(c.name), std::to_string(i)})
        {
            // Left uninitialised: the call has to write the defaults itself before it applies the
            // preset, or leftover stack bytes would show up in the comparison.
            yatz_param p;
            ASSERT_EQ(yatz_param_default_preset(&p, name.c_str(), nullptr), 0) << name;
            EXPECT_EQ(memcmp(&p, &expected, sizeof(p)), 0) << name << ": " << shape(p) << " vs " << shape(expected);
        }
        EXPECT_STREQ(yatz_preset_names[i], c.name);
    }
    // The null after the tenth name ends the list for callers that walk it without knowing its
    // length.
    EXPECT_EQ(yatz_preset_names[10], nullptr);
}

// Names match whatever their case, and numbers count only when the whole text is one from 0 to 9.
// "10" and "-1" lie just outside that range, "5x" has text after the digit and " medium" has a
// blank in front. A refused name still leaves a usable record, since the defaults are written
// before the name is looked up.
TEST(ParamPresets, NamesInAnyCaseAndInvalidOnes)
{
    yatz_param p, slow;
    yatz_param_default_preset(&slow, "slow", nullptr);
    ASSERT_EQ(yatz_param_default_preset(&p, "Slow", nullptr), 0);
    EXPECT_EQ(memcmp(&p, &slow, sizeof(p)), 0);
    ASSERT_EQ(yatz_param_default_preset(&p, "PLACEBO", nullptr), 0);
    EXPECT_EQ(p.analyse.i_subme, 11);

    yatz_param plain = defaults();
    for (const char* bad : {"10", "-1", "fastest", "", "5x", " medium"})
    {
        // googletest allows one stderr capture at a time, so each round has to close its own with
        // GetCapturedStderr before the next one begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(yatz_param_default_preset(&p, bad, nullptr), -1) << bad;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("yatz [error]: invalid preset '") + bad + "'\n");
        EXPECT_EQ(memcmp(&p, &plain, sizeof(p)), 0) << "the record stays at its defaults after " << bad;
    }
}

// One call of yatz_param_default_preset with a tune. A null preset passes no preset name, and
// messages holds the whole expected stderr text, empty when the call has to stay silent.
struct TuneCase
{
    const char* preset;
    const char* tune;
    std::function<void(yatz_param&)> change; // over the preset
    std::string messages;
};

// The expected record starts from the same preset without a tune, so each case shows just what the
// tune adds. The tunes used in several cases are named lambdas, which lets combined cases call
// them one after the other.
TEST(ParamTunes, TokensCounterAndSettings)
{
    auto film = [](yatz_param& p) {
        p.i_deblock_alpha = p.i_deblock_beta = -1;
        p.analyse.f_psy_trellis = 0.15f;
    };
    auto grain = [](yatz_param& p) {
        p.i_deblock_alpha = p.i_deblock_beta = -2;
        p.analyse.b_dct_decimate = 0;
        p.analyse.f_psy_trellis = 0.25f;
        p.rc.f_ipratio = 1.1f;
        p.rc.f_pbratio = 1.1f;
        p.rc.f_aq_strength = 0.5f;
        p.analyse.i_deadzone_inter = 6;
        p.analyse.i_deadzone_intra = 6;
        p.rc.f_qcomp = 0.8f;
    };
    auto psnr = [](yatz_param& p) {
        p.rc.i_aq_mode = 0;
        p.analyse.b_psy = 0;
    };
    auto fastdecode = [](yatz_param& p) {
        p.b_deblock = 0;
        p.b_cabac = 0;
        p.analyse.b_weightb = 0;
        p.analyse.i_weightp = 0;
    };
    auto zerolatency = [](yatz_param& p) {
        p.rc.i_rc_lookahead = 0;
        p.i_sync_lookahead = 0;
        p.i_bframes = 0;
        p.b_sliced_threads = 1;
        p.b_vfr_input = 0;
        p.rc.b_mbtree = 0;
    };
    // "animation" and "touhou" over the preset's "ref" and partitions.
    auto animation = [](int ref, int bframes) {
        // Captures by value, because ref and bframes are parameters of the outer lambda and are
        // gone by the time the change runs. The values passed are results, not factors: from the
        // defaults, 3 references become 6 and 3 B-frames become 5; from ultrafast, 1 reference
        // stays 1 and 0 B-frames become 2.
        return [=](yatz_param& p) {
            p.i_ref = ref;
            p.i_deblock_alpha = p.i_deblock_beta = 1;
            p.analyse.f_psy_rd = 0.4f;
            p.rc.f_aq_strength = 0.6f;
            p.i_bframes = bframes;
        };
    };
    // The reference count again depends on the preset: 3 becomes 6, slower's 8 becomes 16 and
    // ultrafast's 1 stays 1. The added bit is 0x20 over the default mask. It is 0 for slower,
    // whose mask already has that bit, and for ultrafast, whose mask of 0 stays empty.
    auto touhou = [](int ref, uint32_t added) {
        return [=](yatz_param& p) {
            p.i_ref = ref;
            p.i_deblock_alpha = p.i_deblock_beta = -1;
            p.analyse.f_psy_trellis = 0.2f;
            p.rc.f_aq_strength = 1.3f;
            p.analyse.inter |= added;
        };
    };
    // The first psy tune in the list wins, and each later one is skipped with one warning line
    // while the call still succeeds. psnr and ssim count as psy tunes, so "psnr.ssim-film" warns
    // twice. fastdecode and zerolatency do not count and combine with film. The cases also run
    // through the accepted separators: comma, slash, plus, dot and dash.
    const char* ignoring = "yatz [warning]: only 1 psy tuning can be used: ignoring tune ";
    const TuneCase cases[] = {
        {nullptr, "film", film, ""},
        {nullptr, "animation", animation(6, 5), ""},
        {"ultrafast", "animation", animation(1, 2), ""},
        {nullptr, "grain", grain, ""},
        {nullptr, "stillimage",
         [](yatz_param& p) {
             p.i_deblock_alpha = p.i_deblock_beta = -3;
             p.analyse.f_psy_rd = 2.0f;
             p.analyse.f_psy_trellis = 0.7f;
             p.rc.f_aq_strength = 1.2f;
         },
         ""},
        {nullptr, "psnr", psnr, ""},
        {nullptr, "ssim",
         [](yatz_param& p) {
             p.rc.i_aq_mode = 2;
             p.analyse.b_psy = 0;
         },
         ""},
        {nullptr, "fastdecode", fastdecode, ""},
        {nullptr, "zerolatency", zerolatency, ""},
        {nullptr, "touhou", touhou(6, 0x20), ""},
        {"slower", "touhou", touhou(16, 0), ""},
        {"ultrafast", "touhou", touhou(1, 0), ""},
        // Deblocking offsets are set even while deblocking is off.
        {nullptr, "fastdecode,film",
         [=](yatz_param& p) {
             fastdecode(p);
             film(p);
         },
         ""},
        {nullptr, "film,zerolatency",
         [=](yatz_param& p) {
             film(p);
             zerolatency(p);
         },
         ""},
        {nullptr, "film/grain", film, (std::string(ignoring) + "grain\n")},
        {nullptr, "grain+psnr", grain, (std::string(ignoring) + "psnr\n")},
        {nullptr, "psnr.ssim-film", psnr, (std::string(ignoring) + "ssim\n" + ignoring + "film\n")},
        // Case-insensitive, over the tune name's length; empty tokens skipped.
        {nullptr, ",,FILM,,", film, ""},
        {nullptr, "zerolatencyplus", zerolatency, ""},
        {nullptr, "", [](yatz_param&) {}, ""},
    };
    for (const TuneCase& c : cases)
    {
        yatz_param expected;
        yatz_param_default_preset(&expected, c.preset, nullptr);
        // Applied after the preset, as the tune is in the library. In the other order the preset
        // call would overwrite the change with its own defaults.
        c.change(expected);
        yatz_param p;
        testing::internal::CaptureStderr();
        ASSERT_EQ(yatz_param_default_preset(&p, c.preset, c.tune), 0) << c.tune;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.tune;
        EXPECT_EQ(memcmp(&p, &expected, sizeof(p)), 0) << c.tune << ": " << shape(p) << " vs " << shape(expected);
    }
}

// Tokens are applied from left to right, and the walk stops at the first unknown one. So film
// stays in the record, psnr after "cartoon" is not reached, and the result equals a call with film
// alone.
TEST(ParamTunes, AnUnknownTokenFailsKeepingEarlierTunes)
{
    yatz_param p, film;
    yatz_param_default_preset(&film, nullptr, "film");
    testing::internal::CaptureStderr();
    EXPECT_EQ(yatz_param_default_preset(&p, nullptr, "film,cartoon,psnr"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "yatz [error]: invalid tune 'cartoon'\n");
    EXPECT_EQ(memcmp(&p, &film, sizeof(p)), 0);

    // A failed preset ends the call before the tune is read, so the trellis strength is the
    // default 0 and not film's 0.15.
    testing::internal::CaptureStderr();
    EXPECT_EQ(yatz_param_default_preset(&p, "nonsense", "film"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "yatz [error]: invalid preset 'nonsense'\n");
    EXPECT_EQ(p.analyse.f_psy_trellis, 0.0f) << "no tune after a failed preset";
}

// The reduction applies only when statistics are written and not read. It lowers i_subme to at
// most 2 and does not raise it: 9 becomes 2, while the 1 of the second record stays 1.
TEST(ParamFastFirstPass, OnlyAStatisticsWritingPass)
{
    yatz_param p = defaults();
    p.rc.b_stat_write = 1;
    p.analyse.i_subme = 9;
    yatz_param_apply_fastfirstpass(&p);
    EXPECT_EQ(p.analyse.b_8x8dct, 0);
    EXPECT_EQ(p.analyse.i_me, YATZ_ME_DIA);
    EXPECT_EQ(p.analyse.inter, 0u);
    EXPECT_EQ(p.i_ref, 1);
    EXPECT_EQ(p.analyse.i_subme, 2);
    EXPECT_EQ(p.analyse.i_trellis, 0);
    EXPECT_EQ(p.analyse.b_fast_pskip, 1);

    yatz_param low = defaults();
    low.rc.b_stat_write = 1;
    low.analyse.i_subme = 1;
    // Off here, because the default is already 1 and could not show that the call switches the
    // field on.
    low.analyse.b_fast_pskip = 0;
    yatz_param_apply_fastfirstpass(&low);
    EXPECT_EQ(low.analyse.i_subme, 1);
    EXPECT_EQ(low.analyse.b_fast_pskip, 1);

    // The number is a pair of bits: bit 0 writes statistics and bit 1 reads them. 0 does neither,
    // 2 only reads and 3 does both, and in each of these cases the record has to stay as it was.
    for (int pass : {0, 2, 3})
    {
        yatz_param q = defaults(), before;
        q.rc.b_stat_write = pass & 1;
        q.rc.b_stat_read = pass >> 1;
        // Copied after the pass flags are set, so that the comparison covers the effect of the
        // call alone.
        before = q;
        yatz_param_apply_fastfirstpass(&q);
        EXPECT_EQ(memcmp(&q, &before, sizeof(q)), 0) << "pass " << pass;
    }
}

// One profile request: setup alters the defaults, then the result and the stderr text are
// compared. An empty message stands for a silent call.
struct ProfileCase
{
    const char* profile;
    std::function<void(yatz_param&)> setup;
    int result;
    const char* message; // printf form with the profile name
};

TEST(ParamProfiles, ChecksAndMessages)
{
    auto none = [](yatz_param&) {};
    // A constant quantiser of 0 means lossless coding. abr_qp0 below sets the same 0 under ABR,
    // where it does not count as lossless, so the check has to look at the method as well as the
    // number.
    auto cqp0 = [](yatz_param& p) {
        p.rc.i_method = YATZ_RC_CQP;
        p.rc.i_qp = 0;
    };
    // Just below the lossless border, with crf_above just on its other side. At 8 bits they are
    // 0.9 and 1.0; at 10 bits, after subtracting 12, about -11.1 and -11.
    auto crf_lossless = [](yatz_param& p) { p.rc.f_crf = 0.9f - DEPTH_OFFSET; };
    auto crf_above = [](yatz_param& p) { p.rc.f_crf = 1.0f - DEPTH_OFFSET; };
    auto abr_qp0 = [](yatz_param& p) {
        p.rc.i_method = YATZ_RC_ABR;
        p.rc.i_qp = 0;
    };
    auto csp = [](int code) { return [code](yatz_param& p) { p.i_csp = code; }; };
    const bool high = YATZ_BIT_DEPTH > 8;
    const char* depth_message = "yatz [error]: %s profile doesn't support a bit depth of 10\n";
    // The lossless and chroma cases for baseline and main expect the same message at either bit
    // depth, so those checks have to come before the one for depth. RGB orders are refused with
    // the 4:4:4 text, and the high-depth flag on a colour space does not disturb its
    // classification, as the NV21 case shows.
    const ProfileCase cases[] = {
        {"high444", cqp0, 0, ""},
        {"high444", csp(YATZ_CSP_RGB), 0, ""},
        {"High444", csp(YATZ_CSP_I422), 0, ""},
        {"high422", cqp0, -1, "yatz [error]: %s profile doesn't support lossless\n"},
        {"high422", crf_lossless, -1, "yatz [error]: %s profile doesn't support lossless\n"},
        {"high422", crf_above, 0, ""},
        {"high422", abr_qp0, 0, ""},
        {"high422", csp(YATZ_CSP_I444), -1, "yatz [error]: %s profile doesn't support 4:4:4\n"},
        {"high422", csp(YATZ_CSP_BGR), -1, "yatz [error]: %s profile doesn't support 4:4:4\n"},
        {"high422", csp(YATZ_CSP_NV16), 0, ""},
        {"main", csp(YATZ_CSP_I422), -1, "yatz [error]: %s profile doesn't support 4:2:2\n"},
        {"high10", csp(YATZ_CSP_YUYV), -1, "yatz [error]: %s profile doesn't support 4:2:2\n"},
        {"high10", csp(YATZ_CSP_NV21 | YATZ_CSP_HIGH_DEPTH), 0, ""},
        {"baseline", cqp0, -1, "yatz [error]: %s profile doesn't support lossless\n"},
        {"high", none, high ? -1 : 0, high ? depth_message : ""},
        {"main", none, high ? -1 : 0, high ? depth_message : ""},
        {"baseline", none, high ? -1 : 0, high ? depth_message : ""},
        {"high10", none, 0, ""},
        {"HIGH10", none, 0, ""},
        {"extended", none, -1, "yatz [error]: invalid profile: %s\n"},
        {"", none, -1, "yatz [error]: invalid profile: %s\n"},
    };
    for (const ProfileCase& c : cases)
    {
        yatz_param p = defaults();
        c.setup(p);
        testing::internal::CaptureStderr();
        EXPECT_EQ(yatz_param_apply_profile(&p, c.profile), c.result) << c.profile;
        char message[256];
        // The message is itself the format. An empty one gives an empty string, since printf
        // functions ignore surplus arguments.
        snprintf(message, sizeof(message), c.message, c.profile);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), message) << c.profile;
    }
    // A null profile means no restriction: the call succeeds and leaves each byte as it was.
    yatz_param p = defaults(), before = p;
    EXPECT_EQ(yatz_param_apply_profile(&p, nullptr), 0);
    EXPECT_EQ(memcmp(&p, &before, sizeof(p)), 0);
}

TEST(ParamProfiles, BaselineAndMainRestrictTheRecord)
{
    // A writable array, because the field is a plain char pointer. It lives on the stack, so the
    // profile call may only clear the pointer and must not free it.
    char file[] = "matrix.cfg";
    if (YATZ_BIT_DEPTH > 8)
    {
        // Neither holds a 10-bit stream: refused before anything is restricted.
        for (const char* profile : {"baseline", "main"})
        {
            yatz_param p = defaults();
            p.psz_cqmfile = file;
            yatz_param before = p;
            testing::internal::CaptureStderr();
            EXPECT_EQ(yatz_param_apply_profile(&p, profile), -1);
            // The text is dropped here because ChecksAndMessages already compares it, but the
            // capture still has to be closed before the next round opens one.
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(memcmp(&p, &before, sizeof(p)), 0) << profile;
        }
        // The remaining checks expect baseline, main and high to be accepted, which needs an 8-bit
        // build.
        return;
    }
    yatz_param p = defaults();
    p.i_cqm = YATZ_CQM_JVT;
    p.psz_cqmfile = file;
    ASSERT_EQ(yatz_param_apply_profile(&p, "main"), 0);
    EXPECT_EQ(p.analyse.b_8x8dct, 0);
    EXPECT_EQ(p.i_cqm, YATZ_CQM_FLAT);
    EXPECT_EQ(p.psz_cqmfile, nullptr);
    // Main gives up the 8x8 transform and custom matrices but keeps CABAC and B-frames, which
    // baseline below also loses.
    EXPECT_EQ(p.b_cabac, 1);
    EXPECT_EQ(p.i_bframes, 3);

    p = defaults();
    p.psz_cqmfile = file;
    ASSERT_EQ(yatz_param_apply_profile(&p, "Baseline"), 0);
    EXPECT_EQ(p.analyse.b_8x8dct, 0);
    EXPECT_EQ(p.b_cabac, 0);
    EXPECT_EQ(p.i_cqm, YATZ_CQM_FLAT);
    EXPECT_EQ(p.psz_cqmfile, nullptr);
    EXPECT_EQ(p.i_bframes, 0);
    EXPECT_EQ(p.analyse.i_weightp, 0);

    for (bool fake : {false, true})
    {
        // Starts afresh each round, because a refused call leaves its restrictions and the flag
        // set before it. Without this the second round would carry both interlacing flags.
        p = defaults();
        (fake ? p.b_fake_interlaced : p.b_interlaced) = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(yatz_param_apply_profile(&p, "baseline"), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  fake ? "yatz [error]: baseline profile doesn't support fake interlacing\n"
                       : "yatz [error]: baseline profile doesn't support interlacing\n");
        // The restrictions stay written.
        EXPECT_EQ(p.b_cabac, 0);
        EXPECT_EQ(p.i_bframes, 0);
        EXPECT_EQ(p.analyse.b_8x8dct, 0);
        EXPECT_EQ(p.analyse.i_weightp, 0);
    }

    // high and high10 restrict nothing in a default record, so both can run on the same one before
    // a single comparison.
    yatz_param high = defaults(), before = high;
    ASSERT_EQ(yatz_param_apply_profile(&high, "high"), 0);
    ASSERT_EQ(yatz_param_apply_profile(&high, "high10"), 0);
    EXPECT_EQ(memcmp(&high, &before, sizeof(high)), 0);
}

} // namespace
