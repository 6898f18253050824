/*
 * Checks yatz_param_parse, which sets one option by name from a text value. Tables of cases feed
 * run_cases, which parses into a fresh default record and compares the whole record with defaults
 * changed by hand. A result of 0 means accepted, -2 a bad value and -1 an unknown name. A bad
 * value may still have written something, so the failing cases state what is left behind too.
 * Other tests call the value readers directly, compare copies by address and check the warnings
 * for processor capabilities.
 */
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/param.h"
#include "yatz/yatz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Two results of this function have to be equal byte for byte, since run_cases compares with
// memcmp. That holds because yatz_param_default writes the whole record.
yatz_param defaults()
{
    yatz_param p;
    yatz_param_default(&p);
    return p;
}

// One setting by name: the result, and the record it leaves compared with
// the defaults changed by hand.
struct ParseCase
{
    // Null is allowed and is a case of its own: it counts as an unknown name.
    const char* name;
    // Null stands for an option given without a value, which is read as "true".
    const char* value;
    int result;
    // Runs for failing cases too, because a refused value can still leave its mark on the record.
    std::function<void(yatz_param&)> change;
};

// Runs each case on its own pair of records, so no case sees what an earlier one wrote. The checks
// are of the EXPECT kind, which lets the rest of the table run after a failure.
void run_cases(const std::vector<ParseCase>& cases)
{
    for (const ParseCase& c : cases)
    {
        yatz_param p = defaults(), expected = defaults();
        c.change(expected);
        // A std::string cannot be built from a null pointer, so missing names and values are
        // spelled out for the message.
        std::string what = std::string(c.name ? c.name : "(null)") + "=" + (c.value ? c.value : "(null)");
        EXPECT_EQ(yatz_param_parse(&p, c.name, c.value), c.result) << what;
        // Text options point to fresh copies, which the caller owns: compare
        // their texts, then the rest.
        yatz_param untouched = defaults();
        // The three arrays list the same fields in the same order, so that index i means one field
        // in all of them. A new text option has to be added to each array and to the loop bound,
        // or memcmp would compare the addresses of its copies and fail.
        char** texts_p[] = {&p.psz_cqmfile, &p.psz_dump_yuv, &p.rc.psz_zones, &p.psz_opencl_clbin,
                            &p.rc.psz_stat_out, &p.rc.psz_stat_in};
        char** texts_e[] = {&expected.psz_cqmfile, &expected.psz_dump_yuv, &expected.rc.psz_zones,
                            &expected.psz_opencl_clbin, &expected.rc.psz_stat_out, &expected.rc.psz_stat_in};
        // The default pointers tell which texts the parse has replaced. The statistics names are
        // not null by default, so a null check would not be enough to decide what may be freed.
        char** texts_d[] = {&untouched.psz_cqmfile, &untouched.psz_dump_yuv, &untouched.rc.psz_zones,
                            &untouched.psz_opencl_clbin, &untouched.rc.psz_stat_out, &untouched.rc.psz_stat_in};
        for (int i = 0; i < 6; i++)
        {
            EXPECT_STREQ(*texts_p[i], *texts_e[i]) << what;
            // Frees only a pointer that differs from the default, as that one is a copy made by
            // the parse. Both sides are then set to null, so that the memcmp after the loop
            // compares the remaining fields and not addresses.
            if (*texts_p[i] != *texts_d[i])
                free(*texts_p[i]);
            *texts_p[i] = *texts_e[i] = nullptr;
        }
        EXPECT_EQ(memcmp(&p, &expected, sizeof(p)), 0) << what;
    }
}

// Lets a string literal stand in a char pointer field of an expected record. This works because
// run_cases only reads those texts and clears the pointers; it frees texts of the parsed record
// alone.
char* text(const char* s)
{
    return const_cast<char*>(s);
}

// The plain cases use values other than the defaults, so that a name which is accepted but writes
// nothing fails. Aliases such as "merange" and "me-range" get different numbers for the same
// field. In the failing cases the field takes what could be read: 3 from "3x", 0 from text without
// a number, and the nearest int limit on overflow.
TEST(ParamParse, IntegerOptionsAndAliases)
{
    std::vector<ParseCase> cases = {
        {"ref", "5", 0, [](yatz_param& p) { p.i_ref = 5; }},
        {"frameref", "6", 0, [](yatz_param& p) { p.i_ref = 6; }},
        {"dpb-size", "4", 0, [](yatz_param& p) { p.i_dpb_size = 4; }},
        {"bframes", "7", 0, [](yatz_param& p) { p.i_bframes = 7; }},
        {"b-bias", "-20", 0, [](yatz_param& p) { p.i_b_bias = -20; }},
        {"slice-max-size", "1500", 0, [](yatz_param& p) { p.i_slice_max_size = 1500; }},
        {"slice-max-mbs", "99", 0, [](yatz_param& p) { p.i_slice_max_mbs = 99; }},
        {"slice-min-mbs", "9", 0, [](yatz_param& p) { p.i_slice_min_mbs = 9; }},
        {"slices", "4", 0, [](yatz_param& p) { p.i_slices = 4; }},
        {"slices-max", "8", 0, [](yatz_param& p) { p.i_slices_max = 8; }},
        {"cabac-idc", "2", 0, [](yatz_param& p) { p.i_cabac_idc = 2; }},
        {"avcintra-class", "100", 0, [](yatz_param& p) { p.i_avcintra_class = 100; }},
        {"log", "3", 0, [](yatz_param& p) { p.i_log = 3; }},
        {"weightp", "1", 0, [](yatz_param& p) { p.analyse.i_weightp = 1; }},
        {"chroma-qp-offset", "-3", 0, [](yatz_param& p) { p.analyse.i_chroma_qp_offset = -3; }},
        {"merange", "24", 0, [](yatz_param& p) { p.analyse.i_merange = 24; }},
        {"me-range", "32", 0, [](yatz_param& p) { p.analyse.i_merange = 32; }},
        {"mvrange", "511", 0, [](yatz_param& p) { p.analyse.i_mvrange = 511; }},
        {"mv-range", "255", 0, [](yatz_param& p) { p.analyse.i_mvrange = 255; }},
        {"mvrange-thread", "8", 0, [](yatz_param& p) { p.analyse.i_mvrange_thread = 8; }},
        {"mv-range-thread", "9", 0, [](yatz_param& p) { p.analyse.i_mvrange_thread = 9; }},
        {"subme", "9", 0, [](yatz_param& p) { p.analyse.i_subme = 9; }},
        {"subq", "10", 0, [](yatz_param& p) { p.analyse.i_subme = 10; }},
        {"trellis", "2", 0, [](yatz_param& p) { p.analyse.i_trellis = 2; }},
        {"deadzone-inter", "6", 0, [](yatz_param& p) { p.analyse.i_deadzone_inter = 6; }},
        {"deadzone-intra", "7", 0, [](yatz_param& p) { p.analyse.i_deadzone_intra = 7; }},
        {"nr", "250", 0, [](yatz_param& p) { p.analyse.i_nr = 250; }},
        {"rc-lookahead", "60", 0, [](yatz_param& p) { p.rc.i_rc_lookahead = 60; }},
        {"qpmin", "10", 0, [](yatz_param& p) { p.rc.i_qpmin = 10; }},
        {"qp-min", "11", 0, [](yatz_param& p) { p.rc.i_qpmin = 11; }},
        {"qpmax", "50", 0, [](yatz_param& p) { p.rc.i_qpmax = 50; }},
        {"qp-max", "51", 0, [](yatz_param& p) { p.rc.i_qpmax = 51; }},
        {"qpstep", "6", 0, [](yatz_param& p) { p.rc.i_qpstep = 6; }},
        {"qp-step", "8", 0, [](yatz_param& p) { p.rc.i_qpstep = 8; }},
        {"vbv-maxrate", "5000", 0, [](yatz_param& p) { p.rc.i_vbv_maxrate = 5000; }},
        {"vbv-bufsize", "8000", 0, [](yatz_param& p) { p.rc.i_vbv_bufsize = 8000; }},
        {"aq-mode", "3", 0, [](yatz_param& p) { p.rc.i_aq_mode = 3; }},
        {"sps-id", "31", 0, [](yatz_param& p) { p.i_sps_id = 31; }},
        {"frame-packing", "3", 0, [](yatz_param& p) { p.i_frame_packing = 3; }},
        {"opencl-device", "2", 0, [](yatz_param& p) { p.i_opencl_device = 2; }},
        // strtol with base 0: hexadecimal, octal, sign, leading blanks.
        {"ref", "0x10", 0, [](yatz_param& p) { p.i_ref = 16; }},
        {"ref", "010", 0, [](yatz_param& p) { p.i_ref = 8; }},
        {"ref", " -2", 0, [](yatz_param& p) { p.i_ref = -2; }},
        // Bad values write what was read and give -2.
        {"ref", "3x", -2, [](yatz_param& p) { p.i_ref = 3; }},
        {"ref", "", -2, [](yatz_param& p) { p.i_ref = 0; }},
        {"ref", "x", -2, [](yatz_param& p) { p.i_ref = 0; }},
        {"ref", "3 ", -2, [](yatz_param& p) { p.i_ref = 3; }},
        // 32-bit overflow is a bad value, not a silent saturation.
        {"ref", "2147483648", -2, [](yatz_param& p) { p.i_ref = 2147483647; }},
        {"bframes", "-2147483649", -2, [](yatz_param& p) { p.i_bframes = -2147483647 - 1; }},
        {"vbv-maxrate", "0x100000000", -2, [](yatz_param& p) { p.rc.i_vbv_maxrate = 2147483647; }},
        {"keyint", "99999999999", -2, [](yatz_param& p) { p.i_keyint = 2147483647; }},
        {"ref", "2147483647", 0, [](yatz_param& p) { p.i_ref = 2147483647; }},
        {"ref", "nan", -2, [](yatz_param& p) { p.i_ref = 0; }},
    };
    run_cases(cases);
}

// Pairs each option with each value, so all the names have to go through the same boolean reading.
TEST(ParamParse, BooleanOptions)
{
    // "n-deterministic" looks odd but is needed: it is what remains of "non-deterministic" once
    // the leading "no" is taken off as a negation.
    struct
    {
        const char* name;
        // Returns a reference so that the test can assign through it. The lambdas therefore spell
        // out their int& return type; without it they would return a copy of the field.
        std::function<int&(yatz_param&)> field;
    } const options[] = {
        {"sliced-threads", [](yatz_param& p) -> int& { return p.b_sliced_threads; }},
        {"cpu-independent", [](yatz_param& p) -> int& { return p.b_cpu_independent; }},
        {"bluray-compat", [](yatz_param& p) -> int& { return p.b_bluray_compat; }},
        {"intra-refresh", [](yatz_param& p) -> int& { return p.b_intra_refresh; }},
        {"open-gop", [](yatz_param& p) -> int& { return p.b_open_gop; }},
        {"cabac", [](yatz_param& p) -> int& { return p.b_cabac; }},
        {"interlaced", [](yatz_param& p) -> int& { return p.b_interlaced; }},
        {"constrained-intra", [](yatz_param& p) -> int& { return p.b_constrained_intra; }},
        {"8x8dct", [](yatz_param& p) -> int& { return p.analyse.b_8x8dct; }},
        {"weightb", [](yatz_param& p) -> int& { return p.analyse.b_weightb; }},
        {"weight-b", [](yatz_param& p) -> int& { return p.analyse.b_weightb; }},
        {"psy", [](yatz_param& p) -> int& { return p.analyse.b_psy; }},
        {"chroma-me", [](yatz_param& p) -> int& { return p.analyse.b_chroma_me; }},
        {"mixed-refs", [](yatz_param& p) -> int& { return p.analyse.b_mixed_refs; }},
        {"fast-pskip", [](yatz_param& p) -> int& { return p.analyse.b_fast_pskip; }},
        {"dct-decimate", [](yatz_param& p) -> int& { return p.analyse.b_dct_decimate; }},
        {"mbtree", [](yatz_param& p) -> int& { return p.rc.b_mbtree; }},
        {"psnr", [](yatz_param& p) -> int& { return p.analyse.b_psnr; }},
        {"ssim", [](yatz_param& p) -> int& { return p.analyse.b_ssim; }},
        {"aud", [](yatz_param& p) -> int& { return p.b_aud; }},
        {"repeat-headers", [](yatz_param& p) -> int& { return p.b_repeat_headers; }},
        {"annexb", [](yatz_param& p) -> int& { return p.b_annexb; }},
        {"filler", [](yatz_param& p) -> int& { return p.rc.b_filler; }},
        {"pic-struct", [](yatz_param& p) -> int& { return p.b_pic_struct; }},
        {"fake-interlaced", [](yatz_param& p) -> int& { return p.b_fake_interlaced; }},
        {"stitchable", [](yatz_param& p) -> int& { return p.b_stitchable; }},
        {"opencl", [](yatz_param& p) -> int& { return p.b_opencl; }},
        {"deterministic", [](yatz_param& p) -> int& { return p.b_deterministic; }},
        {"n-deterministic", [](yatz_param& p) -> int& { return p.b_deterministic; }},
    };
    // A bad text stores 0 and gives -2, even for options that are on by default. Numbers other
    // than a bare 0 or 1 are bad, "01" included. A leading equals sign in the value is skipped,
    // and a null value reads as "true".
    const struct
    {
        const char* value;
        int stored, result;
    } values[] = {{"1", 1, 0},    {"true", 1, 0}, {"YES", 1, 0}, {"True", 1, 0}, {"0", 0, 0}, {"false", 0, 0},
                  {"No", 0, 0},   {"2", 0, -2},   {"on", 0, -2}, {"01", 0, -2},  {"", 0, -2}, {nullptr, 1, 0},
                  {"=yes", 1, 0}, {"=0", 0, 0}};
    for (const auto& o : options)
        for (const auto& v : values)
        {
            yatz_param p = defaults(), expected = defaults();
            // Some values store what the default already holds, which proves little alone. As each
            // option meets both a stored 0 and a stored 1, one of them has to change the field.
            o.field(expected) = v.stored;
            EXPECT_EQ(yatz_param_parse(&p, o.name, v.value), v.result) << o.name << "=" << (v.value ? v.value : "");
            EXPECT_EQ(memcmp(&p, &expected, sizeof(p)), 0) << o.name << "=" << (v.value ? v.value : "");
        }
}

// Trailing text keeps the number read before it, so "0.7x" stores 0.7, while a value that is not
// finite or does not fit a float stores 0; both give -2. For "ratetol" the exact lower-case words
// "inf" and "infinite" are settings that store 1e9. "INF" is not one of them, so it goes to the
// number reader and is refused.
TEST(ParamParse, FloatOptions)
{
    std::vector<ParseCase> cases = {
        {"crf-max", "30.5", 0, [](yatz_param& p) { p.rc.f_crf_max = 30.5f; }},
        {"vbv-init", "0.5", 0, [](yatz_param& p) { p.rc.f_vbv_init = 0.5f; }},
        {"ipratio", "1.2", 0, [](yatz_param& p) { p.rc.f_ipratio = 1.2f; }},
        {"ip-factor", "1.25", 0, [](yatz_param& p) { p.rc.f_ipratio = 1.25f; }},
        {"pbratio", "1.1", 0, [](yatz_param& p) { p.rc.f_pbratio = 1.1f; }},
        {"pb-factor", "1.15", 0, [](yatz_param& p) { p.rc.f_pbratio = 1.15f; }},
        {"aq-strength", "0.8", 0, [](yatz_param& p) { p.rc.f_aq_strength = 0.8f; }},
        {"qcomp", "0.7", 0, [](yatz_param& p) { p.rc.f_qcomp = 0.7f; }},
        {"qblur", "0.25", 0, [](yatz_param& p) { p.rc.f_qblur = 0.25f; }},
        {"cplxblur", "15", 0, [](yatz_param& p) { p.rc.f_cplxblur = 15.0f; }},
        {"cplx-blur", "1e1", 0, [](yatz_param& p) { p.rc.f_cplxblur = 10.0f; }},
        {"qcomp", "0.7x", -2, [](yatz_param& p) { p.rc.f_qcomp = 0.7f; }},
        {"qcomp", "", -2, [](yatz_param& p) { p.rc.f_qcomp = 0.0f; }},
        // Values no range check could catch afterwards are bad values.
        {"qcomp", "nan", -2, [](yatz_param& p) { p.rc.f_qcomp = 0.0f; }},
        {"aq-strength", "inf", -2, [](yatz_param& p) { p.rc.f_aq_strength = 0.0f; }},
        {"aq-strength", "-INFINITY", -2, [](yatz_param& p) { p.rc.f_aq_strength = 0.0f; }},
        {"ipratio", "1e39", -2, [](yatz_param& p) { p.rc.f_ipratio = 0.0f; }}, // above FLT_MAX
        {"ipratio", "3e38", 0, [](yatz_param& p) { p.rc.f_ipratio = 3e38f; }},
        {"crf", "18.5", 0, [](yatz_param& p) { p.rc.f_crf = 18.5f; }},
        {"crf", "nan", -2, [](yatz_param& p) { p.rc.f_crf = 0.0f; }},
        {"ratetol", "2.5", 0, [](yatz_param& p) { p.rc.f_ratetol = 2.5f; }},
        {"ratetol", "inf", 0, [](yatz_param& p) { p.rc.f_ratetol = 1e9f; }},
        {"ratetol", "infinite", 0, [](yatz_param& p) { p.rc.f_ratetol = 1e9f; }},
        {"ratetol", "INF", -2, [](yatz_param& p) { p.rc.f_ratetol = 0.0f; }},
        {"ratetol", "nan", -2, [](yatz_param& p) { p.rc.f_ratetol = 0.0f; }},
    };
    run_cases(cases);
}

// "stats" sets the output and the input name together. Without a value it stores the text "true"
// in both and still gives -2, so the caller has copies to free even after that failure.
TEST(ParamParse, TextOptionsTakeFreshCopies)
{
    std::vector<ParseCase> cases = {
        {"cqmfile", "m.cfg", 0, [](yatz_param& p) { p.psz_cqmfile = text("m.cfg"); }},
        {"dump-yuv", "r.yuv", 0, [](yatz_param& p) { p.psz_dump_yuv = text("r.yuv"); }},
        {"zones", "0,10,q=20", 0, [](yatz_param& p) { p.rc.psz_zones = text("0,10,q=20"); }},
        {"opencl-clbin", "k.bin", 0, [](yatz_param& p) { p.psz_opencl_clbin = text("k.bin"); }},
        {"stats", "s.log", 0,
         [](yatz_param& p) {
             p.rc.psz_stat_out = text("s.log");
             p.rc.psz_stat_in = text("s.log");
         }},
        {"stats", nullptr, -2,
         [](yatz_param& p) {
             p.rc.psz_stat_out = text("true");
             p.rc.psz_stat_in = text("true");
         }},
        {"dump_yuv", "=x.yuv", 0, [](yatz_param& p) { p.psz_dump_yuv = text("x.yuv"); }},
    };
    run_cases(cases);
    // run_cases compares only texts, so whether a copy was made has to be checked here by address.
    char value[] = "mine.cfg";
    yatz_param p = defaults();
    ASSERT_EQ(yatz_param_parse(&p, "cqmfile", value), 0);
    // The record must not point into the caller's buffer, which may change or vanish while the
    // record is still in use.
    EXPECT_NE(p.psz_cqmfile, value);
    yatz_param_parse(&p, "stats", value);
    // Each of the two names has a copy of its own. If they shared one, the two calls of free below
    // would release the same block twice.
    EXPECT_NE(p.rc.psz_stat_out, p.rc.psz_stat_in);
    free(p.psz_cqmfile);
    free(p.rc.psz_stat_out);
    free(p.rc.psz_stat_in);
}

// The stored number is the position of the name in its table, matched whatever its case: "crop" is
// at position 2 of the overscan names. Text that matches no name gives -2 and leaves the field.
// "b-pyramid" behaves differently: it also accepts "0", and the unknown "x" stores 0 along with
// the -2.
TEST(ParamParse, EnumeratedOptions)
{
    std::vector<ParseCase> cases = {
        {"overscan", "crop", 0, [](yatz_param& p) { p.vui.i_overscan = 2; }},
        {"videoformat", "NTSC", 0, [](yatz_param& p) { p.vui.i_videoformat = 2; }},
        {"fullrange", "on", 0, [](yatz_param& p) { p.vui.i_fullrange = 1; }},
        {"colorprim", "bt709", 0, [](yatz_param& p) { p.vui.i_colorprim = 1; }},
        {"colorprim", "smpte432", 0, [](yatz_param& p) { p.vui.i_colorprim = 12; }},
        {"colorprim", "", 0, [](yatz_param& p) { p.vui.i_colorprim = 0; }},
        {"transfer", "iec61966-2-1", 0, [](yatz_param& p) { p.vui.i_transfer = 13; }},
        {"transfer", "smpte428", 0, [](yatz_param& p) { p.vui.i_transfer = 17; }},
        {"colormatrix", "ycgco", 0, [](yatz_param& p) { p.vui.i_colormatrix = 8; }},
        {"colormatrix", "GBR", 0, [](yatz_param& p) { p.vui.i_colormatrix = 0; }},
        {"colormatrix", "", 0, [](yatz_param& p) { p.vui.i_colormatrix = 3; }},
        {"direct", "auto", 0, [](yatz_param& p) { p.analyse.i_direct = 3; }},
        {"direct-pred", "temporal", 0, [](yatz_param& p) { p.analyse.i_direct = 2; }},
        {"me", "tesa", 0, [](yatz_param& p) { p.analyse.i_me = 4; }},
        {"me", "UMH", 0, [](yatz_param& p) { p.analyse.i_me = 2; }},
        {"nal-hrd", "cbr", 0, [](yatz_param& p) { p.i_nal_hrd = 2; }},
        // A name that matches none leaves the field.
        {"me", "star", -2, [](yatz_param&) {}},
        {"overscan", "1", -2, [](yatz_param&) {}},
        {"nal-hrd", nullptr, -2, [](yatz_param&) {}},
        {"b-pyramid", "strict", 0, [](yatz_param& p) { p.i_b_pyramid = 1; }},
        {"b-pyramid", "0", 0, [](yatz_param& p) { p.i_b_pyramid = 0; }},
        {"b-pyramid", "x", -2, [](yatz_param& p) { p.i_b_pyramid = 0; }},
    };
    run_cases(cases);
    const char* const* tables[] = {yatz_overscan_names, yatz_vidformat_names, yatz_fullrange_names,
                                   yatz_colorprim_names, yatz_transfer_names, yatz_colmatrix_names,
                                   yatz_b_pyramid_names, yatz_direct_pred_names, yatz_motion_est_names,
                                   yatz_nal_hrd_names};
    // The lengths stand in the order of the tables above. Since positions are the stored values, a
    // name inserted in the middle would shift the numbers of those after it.
    const int lengths[] = {3, 6, 2, 13, 18, 12, 3, 4, 5, 3};
    for (int t = 0; t < 10; t++)
    {
        int n = 0;
        // Each table ends in a null pointer, and this loop relies on it to stop.
        while (tables[t][n])
            n++;
        EXPECT_EQ(n, lengths[t]) << "table " << t;
    }
}

// Covers options that combine several fields, accept special words or read numbers in a form of
// their own. "pass" is read as bits: bit 0 writes statistics and bit 1 reads them, so 7 switches
// both on. -1 is accepted and changes nothing.
TEST(ParamParse, OptionsWithTheirOwnRules)
{
    // A level may be given as a decimal or as ten times that: "5.2" stores 52, "3" stores 30 and
    // "31" stays 31. "1b" is a special name stored as 9 and matched exactly, so "1B" reads the
    // number 1, stores 10 and gives -2. Values that are not finite or lie far out of range are
    // refused with a small fixed number in the field.
    std::vector<ParseCase> cases = {
        {"threads", "auto", 0, [](yatz_param& p) { p.i_threads = 0; }},
        {"threads", "6", 0, [](yatz_param& p) { p.i_threads = 6; }},
        {"lookahead-threads", "AUTO", 0, [](yatz_param& p) { p.i_lookahead_threads = 0; }},
        {"lookahead-threads", "3", 0, [](yatz_param& p) { p.i_lookahead_threads = 3; }},
        {"sync-lookahead", "Auto", 0, [](yatz_param& p) { p.i_sync_lookahead = -1; }},
        {"sync-lookahead", "5", 0, [](yatz_param& p) { p.i_sync_lookahead = 5; }},
        {"level", "1b", 0, [](yatz_param& p) { p.i_level = 9; }},
        {"level", "3", 0, [](yatz_param& p) { p.i_level = 30; }},
        {"level", "31", 0, [](yatz_param& p) { p.i_level = 31; }},
        {"level", "5.2", 0, [](yatz_param& p) { p.i_level = 52; }},
        {"level-idc", "4.1", 0, [](yatz_param& p) { p.i_level = 41; }},
        {"level", "1B", -2, [](yatz_param& p) { p.i_level = 10; }},
        {"level", "nan", -2, [](yatz_param& p) { p.i_level = 0; }},
        {"level", "inf", -2, [](yatz_param& p) { p.i_level = 0; }},
        {"level", "-1e30", -2, [](yatz_param& p) { p.i_level = 0; }},
        {"level", "1e10", -2, [](yatz_param& p) { p.i_level = 1; }},
        {"sar", "16:11", 0,
         [](yatz_param& p) {
             // The two numbers may be separated by a colon or by a slash. A single number gives -2
             // and leaves both fields alone.
             p.vui.i_sar_width = 16;
             p.vui.i_sar_height = 11;
         }},
        {"sar", "4/3", 0,
         [](yatz_param& p) {
             p.vui.i_sar_width = 4;
             p.vui.i_sar_height = 3;
         }},
        {"sar", "4", -2, [](yatz_param&) {}},
        {"sar", "99999999999:1", -2,
         [](yatz_param& p) {
             // The first number does not fit an int and is cut to its maximum. The second is still
             // read and stored, although the result is -2.
             p.vui.i_sar_width = 2147483647;
             p.vui.i_sar_height = 1;
         }},
        {"chromaloc", "5", 0, [](yatz_param& p) { p.vui.i_chromaloc = 5; }},
        {"chromaloc", "6", -2, [](yatz_param& p) { p.vui.i_chromaloc = 6; }},
        {"chromaloc", "-1", -2, [](yatz_param& p) { p.vui.i_chromaloc = -1; }},
        {"fps", "30000/1001", 0,
         [](yatz_param& p) {
             p.i_fps_num = 30000;
             p.i_fps_den = 1001;
         }},
        {"fps", "29.97", 0,
         [](yatz_param& p) {
             // A fractional rate becomes a fraction over 1000, rounded to the nearest whole
             // number: 29.97 * 1000 + 0.5 is cut to 29970. The expression starts from the float
             // 29.97f, so it includes the small error of that type.
             p.i_fps_num = (uint32_t)(29.97f * 1000.0 + 0.5);
             p.i_fps_den = 1000;
         }},
        {"fps", "0", 0,
         [](yatz_param& p) {
             p.i_fps_num = 0;
             p.i_fps_den = 1;
         }},
        {"fps", "3000000", 0,
         [](yatz_param& p) {
             // A whole rate keeps the denominator 1. Scaled by 1000 this one would be 3000000000,
             // more than a signed 32-bit integer holds.
             p.i_fps_num = 3000000;
             p.i_fps_den = 1;
         }},
        {"fps", "nan", -2,
         [](yatz_param& p) {
             // With no usable number the rate is stored as 0/1, so the denominator does not become
             // 0 even on failure.
             p.i_fps_num = 0;
             p.i_fps_den = 1;
         }},
        {"fps", "inf", -2,
         [](yatz_param& p) {
             p.i_fps_num = 0;
             p.i_fps_den = 1;
         }},
        {"fps", "4294967296/1", -2,
         [](yatz_param& p) {
             // 4294967296 is 2^32, one more than the unsigned field holds. It is stored as the
             // maximum 4294967295 and reported as bad.
             p.i_fps_num = 4294967295u;
             p.i_fps_den = 1;
         }},
        {"keyint", "infinite", 0, [](yatz_param& p) { p.i_keyint = 1 << 30; }},
        {"keyint", "100", 0, [](yatz_param& p) { p.i_keyint = 100; }},
        {"min-keyint", "25", 0, [](yatz_param& p) { p.i_min_keyint = 25; }},
        {"keyint-min", "300", 0,
         [](yatz_param& p) {
             // A minimum above the current maximum raises the maximum with it: 300 exceeds the
             // default 250, so both become 300. The 25 of the case before leaves the maximum
             // alone.
             p.i_min_keyint = 300;
             p.i_keyint = 300;
         }},
        {"scenecut", "false", 0, [](yatz_param& p) { p.i_scenecut = 0; }},
        {"scenecut", "0", 0, [](yatz_param& p) { p.i_scenecut = 0; }},
        {"scenecut", "1", 0, [](yatz_param& p) { p.i_scenecut = 1; }},
        {"scenecut", "60", 0, [](yatz_param& p) { p.i_scenecut = 60; }},
        {"scenecut", "true", -2, [](yatz_param& p) { p.i_scenecut = 0; }},
        {"b-adapt", "2", 0, [](yatz_param& p) { p.i_b_adapt = 2; }},
        {"b-adapt", "true", 0, [](yatz_param& p) { p.i_b_adapt = 1; }},
        {"b-adapt", "no", 0, [](yatz_param& p) { p.i_b_adapt = 0; }},
        {"b-adapt", nullptr, 0, [](yatz_param& p) { p.i_b_adapt = 1; }},
        {"nf", "1", 0, [](yatz_param& p) { p.b_deblock = 0; }},
        {"deblock", "-2:-1", 0,
         [](yatz_param& p) {
             // The two offsets may be separated by a colon or a comma, and a single number sets
             // both. The deblocking switch itself keeps its default here; it changes only when the
             // text is read as a boolean, as in the "false" case.
             p.i_deblock_alpha = -2;
             p.i_deblock_beta = -1;
         }},
        {"filter", "-2,-1", 0,
         [](yatz_param& p) {
             p.i_deblock_alpha = -2;
             p.i_deblock_beta = -1;
         }},
        {"deblock", "-2", 0, [](yatz_param& p) { p.i_deblock_alpha = p.i_deblock_beta = -2; }},
        {"deblock", "false", 0, [](yatz_param& p) { p.b_deblock = 0; }},
        {"deblock", "maybe", -2, [](yatz_param& p) { p.b_deblock = 0; }},
        {"tff", "1", 0, [](yatz_param& p) { p.b_interlaced = p.b_tff = 1; }},
        {"tff", "0", 0, [](yatz_param& p) { p.b_interlaced = p.b_tff = 0; }},
        {"bff", "1", 0,
         [](yatz_param& p) {
             // "bff" writes the same two fields as "tff" with the field order reversed. Both
             // options therefore set b_interlaced, and a value of 0 switches interlacing off and
             // also stores a field order.
             p.b_interlaced = 1;
             p.b_tff = 0;
         }},
        {"bff", "0", 0,
         [](yatz_param& p) {
             p.b_interlaced = 0;
             p.b_tff = 1;
         }},
        {"cqm", "flat", 0, [](yatz_param& p) { p.i_cqm = 0; }},
        {"cqm", "jvt", 0, [](yatz_param& p) { p.i_cqm = 1; }},
        {"cqm", "my.cfg", 0, [](yatz_param& p) { p.psz_cqmfile = text("my.cfg"); }},
        {"analyse", "none", 0, [](yatz_param& p) { p.analyse.inter = 0; }},
        {"partitions", "all", 0, [](yatz_param& p) { p.analyse.inter = ~0u; }},
        {"partitions", "p8x8,b8x8", 0, [](yatz_param& p) { p.analyse.inter = 0x110; }},
        {"analyse", "i4x4i8x8p4x4", 0, [](yatz_param& p) { p.analyse.inter = 0x23; }},
        {"psy-rd", "0.5", 0,
         [](yatz_param& p) {
             p.analyse.f_psy_rd = 0.5f;
             p.analyse.f_psy_trellis = 0;
         }},
        {"psy-rd", "1.2:0.3", 0,
         [](yatz_param& p) {
             // The second strength may follow a colon, a comma or a vertical bar, as this case and
             // the next two show.
             p.analyse.f_psy_rd = 1.2f;
             p.analyse.f_psy_trellis = 0.3f;
         }},
        {"psy-rd", "1.2,0.3", 0,
         [](yatz_param& p) {
             p.analyse.f_psy_rd = 1.2f;
             p.analyse.f_psy_trellis = 0.3f;
         }},
        {"psy-rd", "1.2|0.3", 0,
         [](yatz_param& p) {
             p.analyse.f_psy_rd = 1.2f;
             p.analyse.f_psy_trellis = 0.3f;
         }},
        {"psy-rd", "0:0", 0,
         [](yatz_param& p) {
             p.analyse.f_psy_rd = 0;
             p.analyse.f_psy_trellis = 0;
         }},
        {"psy-rd", "nan:0.1", -2,
         [](yatz_param& p) {
             // A strength that is not a number is stored as 0, while the valid second one is still
             // stored. The -2 thus comes with a changed record, unlike the malformed texts of the
             // next test, which change nothing.
             p.analyse.f_psy_rd = 0;
             p.analyse.f_psy_trellis = 0.1f;
         }},
        {"psy-rd", "inf", -2,
         [](yatz_param& p) {
             p.analyse.f_psy_rd = 0;
             p.analyse.f_psy_trellis = 0;
         }},
        {"bitrate", "1000", 0,
         [](yatz_param& p) {
             // "bitrate", "qp" and "crf" each select the rate control method along with their own
             // number. When several are given, the one parsed last decides the method.
             p.rc.i_bitrate = 1000;
             p.rc.i_method = YATZ_RC_ABR;
         }},
        {"qp", "20", 0,
         [](yatz_param& p) {
             p.rc.i_qp = 20;
             p.rc.i_method = YATZ_RC_CQP;
         }},
        {"qp_constant", "0", 0,
         [](yatz_param& p) {
             p.rc.i_qp = 0;
             p.rc.i_method = YATZ_RC_CQP;
         }},
        {"qp-constant", "30", 0,
         [](yatz_param& p) {
             p.rc.i_qp = 30;
             p.rc.i_method = YATZ_RC_CQP;
         }},
        {"crf", "20", 0,
         [](yatz_param& p) {
             // CRF is already the default method, so in this case only the number differs from the
             // default record.
             p.rc.f_crf = 20;
             p.rc.i_method = YATZ_RC_CRF;
         }},
        {"pass", "1", 0, [](yatz_param& p) { p.rc.b_stat_write = 1; }},
        {"pass", "2", 0, [](yatz_param& p) { p.rc.b_stat_read = 1; }},
        {"pass", "7", 0, [](yatz_param& p) { p.rc.b_stat_write = p.rc.b_stat_read = 1; }},
        {"pass", "-1", 0, [](yatz_param&) {}},
        {"crop-rect", "1,2,3,4", 0,
         [](yatz_param& p) {
             // The order is left, top, right, bottom. With fewer than four numbers nothing is
             // stored.
             p.crop_rect.i_left = 1;
             p.crop_rect.i_top = 2;
             p.crop_rect.i_right = 3;
             p.crop_rect.i_bottom = 4;
         }},
        {"crop-rect", "1,2,3", -2, [](yatz_param&) {}},
        {"crop-rect", "1,2,3,4294967296", -2,
         [](yatz_param& p) {
             // All four numbers are present, so all are stored, the last one cut to the unsigned
             // maximum. The overflow alone makes the result -2.
             p.crop_rect.i_left = 1;
             p.crop_rect.i_top = 2;
             p.crop_rect.i_right = 3;
             p.crop_rect.i_bottom = 4294967295u;
         }},
        {"global-header", "1", 0, [](yatz_param& p) { p.b_repeat_headers = 0; }},
        {"force-cfr", "true", 0, [](yatz_param& p) { p.b_vfr_input = 0; }},
    };
    run_cases(cases);
}

// Values that the readers once took for another setting: a QP outside
// 0..YATZ_QP_MAX (-1 became lossless coding at open), strengths and
// partition lists that are no such thing (read as 0 or as no partitions).
// Each is refused and leaves the record as it was.
TEST(ParamParse, ValuesThatWouldMeanAnotherSettingAreRefused)
{
    // These strings have to live until run_cases has finished, because a ParseCase holds only the
    // pointer that c_str() gives.
    const std::string top = std::to_string(YATZ_QP_MAX), above = std::to_string(YATZ_QP_MAX + 1);
    // One unknown name spoils a whole partition list: "p8x8,i4x3" leaves the default mask although
    // its first name is known. The names are matched with their case, so "P8X8" is refused. Plus
    // signs and blanks separate names as well as commas do, and each name adds its bit: p8x8 and
    // b8x8 make 0x110, and i4x4 adds 0x001 to give 0x111.
    std::vector<ParseCase> cases = {
        {"qp", "-1", -2, [](yatz_param&) {}},
        {"qp", above.c_str(), -2, [](yatz_param&) {}},
        {"qp", "-2147483648", -2, [](yatz_param&) {}},
        {"psy-rd", "abc", -2, [](yatz_param&) {}},
        {"psy-rd", "1.0:x", -2, [](yatz_param&) {}},
        {"psy-rd", "1.0:", -2, [](yatz_param&) {}},
        {"psy-rd", "1.0;0.5", -2, [](yatz_param&) {}},
        {"partitions", "xyz", -2, [](yatz_param&) {}},
        {"partitions", "p8x8,i4x3", -2, [](yatz_param&) {}},
        {"analyse", "P8X8", -2, [](yatz_param&) {}},
        // The accepted forms around them.
        {"qp", top.c_str(), 0,
         [](yatz_param& p) {
             p.rc.i_qp = YATZ_QP_MAX;
             p.rc.i_method = YATZ_RC_CQP;
         }},
        {"partitions", "p8x8+b8x8 i4x4", 0, [](yatz_param& p) { p.analyse.inter = 0x111; }},
        {"partitions", "none", 0, [](yatz_param& p) { p.analyse.inter = 0; }},
    };
    run_cases(cases);
}

// Gives each list the values 1, 2, 3 and so on, which differ from the flat default of 16 in all
// but one entry. This shows both that the selected lists were filled in order and that the others
// were left alone.
TEST(ParamParse, QuantisationMatrixLists)
{
    std::string list16, list64;
    for (int i = 1; i <= 64; i++)
        (i <= 16 ? list16 : list64) += std::to_string(i) + ",";
    // The loop put 1 to 16 into list16 and 17 to 64 into list64. Joining them makes list64 run
    // from 1 to 64. Both texts end in a comma, which the parser has to accept.
    list64 = list16 + list64;
    struct
    {
        const char* name;
        int lists; // bits: 4iy 4py 4ic 4pc 8iy 8py 8ic 8pc
    } const options[] = {{"cqm4", 0x0f},  {"cqm8", 0xf0},   {"cqm4i", 0x05},  {"cqm4p", 0x0a},
                         {"cqm4iy", 0x01}, {"cqm4ic", 0x04}, {"cqm4py", 0x02}, {"cqm4pc", 0x08},
                         {"cqm8i", 0x50},  {"cqm8p", 0xa0}};
    for (const auto& o : options)
    {
        yatz_param p = defaults();
        // The upper four bits stand for the 8x8 lists, which take 64 numbers. No option mixes the
        // two sizes, so one test of the mask picks the right text.
        const std::string& value = o.lists & 0xf0 ? list64 : list16;
        ASSERT_EQ(yatz_param_parse(&p, o.name, value.c_str()), 0) << o.name;
        EXPECT_EQ(p.i_cqm, YATZ_CQM_CUSTOM);
        // The pointers stand in the order of the mask bits, so list l answers to bit l. For
        // "cqm4i", 0x05 has bits 0 and 2 set, which are 4iy and 4ic.
        const uint8_t* lists[] = {p.cqm_4iy, p.cqm_4py, p.cqm_4ic, p.cqm_4pc,
                                  p.cqm_8iy, p.cqm_8py, p.cqm_8ic, p.cqm_8pc};
        for (int l = 0; l < 8; l++)
        {
            int n = l < 4 ? 16 : 64;
            // A selected list holds i + 1 at entry i, while one that is not selected still holds
            // 16 throughout.
            for (int i = 0; i < n; i++)
                EXPECT_EQ(lists[l][i], (o.lists >> l) & 1 ? i + 1 : 16) << o.name << " list " << l << " entry " << i;
        }
    }
    yatz_param p = defaults();
    // Three numbers are too few for a list of 16, so the call gives -2. What was read by then
    // remains: the custom mode is set, entries 0 to 2 hold 1 to 3, and entry 3 still has its
    // default.
    EXPECT_EQ(yatz_param_parse(&p, "cqm4", "1,2,3"), -2);
    EXPECT_EQ(p.i_cqm, YATZ_CQM_CUSTOM);
    EXPECT_EQ(p.cqm_4iy[2], 3);
    EXPECT_EQ(p.cqm_4iy[3], 16);
}

// Calls the readers behind the options directly. Each one returns a value even when it raises the
// error flag, and these tables state that value, since the options store it.
TEST(ParamParse, ValueReaders)
{
    // The base follows the prefix: "0x1f" is 31 and "017" is octal 15. Leading blanks are accepted
    // and trailing ones are an error. Overflow gives the nearer int limit together with the error.
    // The lower limit is written as -2147483647 - 1 because 2147483648 on its own is not an int
    // literal.
    const struct
    {
        const char* text;
        int value;
        bool error;
    } ints[] = {{"42", 42, false},         {"-7", -7, false},         {"0x1f", 31, false},
                {"017", 15, false},        {"  9", 9, false},         {"9 ", 9, true},
                {"", 0, true},             {"abc", 0, true},          {"12abc", 12, true},
                {"2147483647", 2147483647, false}, {"-2147483648", -2147483647 - 1, false},
                {"2147483648", 2147483647, true},  {"-2147483649", -2147483647 - 1, true}};
    for (const auto& c : ints)
    {
        // Cleared for each text, so that an error raised by an earlier one cannot carry over into
        // this check.
        bool error = false;
        EXPECT_EQ(yatz_atoi(c.text, &error), c.value) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // The whole text has to match, whatever its case. Unlike the integer reader, this one does not
    // skip a leading blank, so " 1" is an error. Bad texts read as 0.
    const struct
    {
        const char* text;
        int value;
        bool error;
    } bools[] = {{"1", 1, false},   {"true", 1, false}, {"YES", 1, false},  {"0", 0, false},
                 {"FALSE", 0, false}, {"no", 0, false},  {"yes!", 0, true}, {"2", 0, true},
                 {"", 0, true},     {" 1", 0, true}};
    for (const auto& c : bools)
    {
        bool error = false;
        EXPECT_EQ(yatz_atobool(c.text, &error), c.value) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // Hexadecimal is accepted here as well. Infinities, values beyond the float range and "nan"
    // come back as 0 with the error set. For "nan" this also makes the equality check possible,
    // because a real NaN equals nothing, not even itself.
    const struct
    {
        const char* text;
        float value;
        bool error;
    } floats[] = {{"1.5", 1.5f, false}, {"-2e2", -200.0f, false}, {"0x10", 16.0f, false}, {"1.5x", 1.5f, true},
                  {"", 0.0f, true},     {"nan", 0.0f, true},      {"-inf", 0.0f, true},   {"1e40", 0.0f, true}};
    for (const auto& c : floats)
    {
        bool error = false;
        EXPECT_EQ(yatz_atof(c.text, &error), c.value) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }

    // Starts at a value that is no table position, so that a successful lookup visibly writes the
    // field.
    int field = -5;
    EXPECT_EQ(yatz_parse_enum("SPATIAL", yatz_direct_pred_names, &field), 0);
    EXPECT_EQ(field, 1);
    // A mere beginning of a name does not match. The field has to keep the 1 from the lookup
    // before.
    EXPECT_EQ(yatz_parse_enum("spat", yatz_direct_pred_names, &field), -1);
    EXPECT_EQ(field, 1);
    EXPECT_EQ(yatz_parse_enum("", yatz_transfer_names, &field), 0);
    EXPECT_EQ(field, 0) << "the empty text selects the first empty position";

    uint8_t cqm[16];
    memset(cqm, 0, sizeof(cqm));
    // Eighteen numbers for sixteen entries: the surplus is ignored and the call succeeds, with the
    // sixteenth number in the last entry.
    EXPECT_EQ(yatz_parse_cqm("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18", cqm, 16), 0);
    EXPECT_EQ(cqm[15], 16);
    // Text between a number and the next comma is skipped, so "5 junk" counts as 5 and the entry
    // after it is 6.
    EXPECT_EQ(yatz_parse_cqm("5 junk,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20", cqm, 16), 0);
    EXPECT_EQ(cqm[0], 5);
    EXPECT_EQ(cqm[1], 6);
    memset(cqm, 0, sizeof(cqm));
    // Too few numbers are an error, but the three that were read have already been written to the
    // caller's array.
    EXPECT_EQ(yatz_parse_cqm("1,2,3", cqm, 16), -1);
    EXPECT_EQ(cqm[2], 3) << "entries stored stay stored";
    EXPECT_EQ(yatz_parse_cqm("1,0,3", cqm, 16), -1);
    EXPECT_EQ(yatz_parse_cqm("1,256", cqm, 16), -1);
    EXPECT_EQ(yatz_parse_cqm("1,,2", cqm, 16), -1);
    EXPECT_EQ(yatz_parse_cqm("1,99999999999", cqm, 16), -1);
}

// A name goes through three steps before the lookup: underscores become dashes, a leading "no"
// comes off together with a dash after it, and the rest has to match exactly. That is why
// "no_cabac" with the value "0" is a double negation that leaves CABAC on, and why "no-unknown" is
// still an unknown name.
TEST(ParamParse, NamesAreNormalised)
{
    std::vector<ParseCase> cases = {
        // Underscores read as dashes.
        {"rc_lookahead", "20", 0, [](yatz_param& p) { p.rc.i_rc_lookahead = 20; }},
        {"deadzone_inter", "5", 0, [](yatz_param& p) { p.analyse.i_deadzone_inter = 5; }},
        // "no" inverts a boolean value and drops a dash after it.
        {"no-cabac", nullptr, 0, [](yatz_param& p) { p.b_cabac = 0; }},
        {"nocabac", nullptr, 0, [](yatz_param& p) { p.b_cabac = 0; }},
        {"no_cabac", "0", 0, [](yatz_param&) {}},
        {"no-deterministic", nullptr, 0, [](yatz_param& p) { p.b_deterministic = 0; }},
        {"non-deterministic", nullptr, 0, [](yatz_param& p) { p.b_deterministic = 0; }},
        {"non-deterministic", "false", 0, [](yatz_param&) {}},
        {"no-nf", nullptr, 0, [](yatz_param&) {}},
        {"no-mbtree", "1", 0, [](yatz_param& p) { p.rc.b_mbtree = 0; }},
        {"no-cabac", "maybe", -2, [](yatz_param&) {}},
        {"no-ref", nullptr, -2, [](yatz_param& p) { p.i_ref = 0; }},
        // Comparisons are exact and case-sensitive.
        {"Cabac", "0", -1, [](yatz_param&) {}},
        {"cabac ", "0", -1, [](yatz_param&) {}},
        {"unknown", "1", -1, [](yatz_param&) {}},
        {"no-unknown", "1", -1, [](yatz_param&) {}},
        {"", "1", -1, [](yatz_param&) {}},
        {nullptr, "1", -1, [](yatz_param&) {}},
        {"qp_constant", nullptr, -2,
         [](yatz_param& p) {
             // The value is missing and the result is -2, yet the method has moved to CQP with a
             // quantiser of 0. A caller that ignores the result is left with that setting.
             p.rc.i_qp = 0;
             p.rc.i_method = YATZ_RC_CQP;
         }},
    };
    run_cases(cases);

    // The no-nf case switches deblocking on from off.
    yatz_param p = defaults();
    // Deblocking is on by default, so the case in the table above cannot show a change. Starting
    // from off makes the effect of the negated option visible.
    p.b_deblock = 0;
    EXPECT_EQ(yatz_param_parse(&p, "no-nf", nullptr), 0);
    EXPECT_EQ(p.b_deblock, 1);
}

// A missing value is read as the text "true", and the outcome depends on the option. Booleans and
// options that also accept a boolean succeed. Numbers fail and store 0, name lookups fail and
// leave the field, and "zones" stores the word itself while still giving -2. Cases with an empty
// change and the result 0, such as "cabac", set what is already the default.
TEST(ParamParse, MissingValuesAreBadExceptForBooleanReadings)
{
    std::vector<ParseCase> cases = {
        {"cabac", nullptr, 0, [](yatz_param&) {}},
        {"psnr", nullptr, 0, [](yatz_param& p) { p.analyse.b_psnr = 1; }},
        {"ref", nullptr, -2, [](yatz_param& p) { p.i_ref = 0; }},
        {"crf", nullptr, -2, [](yatz_param& p) { p.rc.f_crf = 0; }},
        {"deblock", nullptr, 0, [](yatz_param&) {}},
        {"tff", nullptr, 0, [](yatz_param& p) { p.b_interlaced = p.b_tff = 1; }},
        {"global-header", nullptr, 0, [](yatz_param& p) { p.b_repeat_headers = 0; }},
        {"scenecut", nullptr, -2, [](yatz_param& p) { p.i_scenecut = 0; }},
        // "true" is neither partitions nor strengths: nothing changes.
        {"analyse", nullptr, -2, [](yatz_param&) {}},
        {"psy-rd", nullptr, -2, [](yatz_param&) {}},
        {"threads", nullptr, -2, [](yatz_param&) {}},
        {"zones", nullptr, -2, [](yatz_param& p) { p.rc.psz_zones = text("true"); }},
        {"me", nullptr, -2, [](yatz_param&) {}},
    };
    run_cases(cases);
}

TEST(ParamParse, AsmMaskForms)
{
    // The cases for "auto" and its equivalents are compared with a fresh detection, because their
    // mask differs from one machine to another.
    const uint32_t here = yatz_cpu_detect();
    // Each mask includes the bits of the lower sets, so 0xF | 0x6F is just 0x6F. Both are
    // constants known at compile time, which is why the "sse2" case below can use one without
    // capturing it.
    const uint32_t SSE2 = 0xF, SSSE3 = 0x6F;
    // A list of names ORs their masks. A set above SSE2 also brings YATZ_CPU_SSE2_IS_FAST, as
    // "SSE2,SSSE3" shows, whereas "sse2" alone does not; "SSE2Slow" in the list puts the slow flag
    // in its place. After an unknown name the bits gathered so far stay in the record with the -2,
    // while a malformed number such as "3x" leaves 0.
    std::vector<ParseCase> cases = {
        {"asm", "0", 0, [](yatz_param& p) { p.cpu = 0; }},
        {"asm", "0x7", 0, [](yatz_param& p) { p.cpu = 7; }},
        {"asm", "auto", 0, [here](yatz_param& p) { p.cpu = here; }},
        {"asm", "AUTO", 0, [here](yatz_param& p) { p.cpu = here; }},
        {"asm", "true", 0, [here](yatz_param& p) { p.cpu = here; }},
        {"asm", nullptr, 0, [here](yatz_param& p) { p.cpu = here; }},
        {"asm", "no", 0, [](yatz_param& p) { p.cpu = 0; }},
        {"no-asm", nullptr, 0, [](yatz_param& p) { p.cpu = 0; }},
        {"asm", "sse2", 0, [](yatz_param& p) { p.cpu = SSE2; }},
        {"asm", "SSE2,SSSE3", 0, [=](yatz_param& p) { p.cpu = SSE2 | SSSE3 | YATZ_CPU_SSE2_IS_FAST; }},
        {"asm", "SSE2Slow,SSSE3", 0, [=](yatz_param& p) { p.cpu = SSSE3 | YATZ_CPU_SSE2_IS_SLOW; }},
        {"asm", ",mmx2,,", 0, [](yatz_param& p) { p.cpu = 3; }},
        {"asm", "Cache64", 0, [](yatz_param& p) { p.cpu = YATZ_CPU_CACHELINE_64; }},
        {"asm", "3x", -2, [](yatz_param& p) { p.cpu = 0; }},
        {"asm", "99999999999", -2, [](yatz_param& p) { p.cpu = 0; }},
        {"asm", "AVX,turbo", -2, [](yatz_param& p) { p.cpu = 0x3EF | YATZ_CPU_SSE2_IS_FAST; }},
        {"asm", "SSE,SSE2", 0, [](yatz_param& p) { p.cpu = 0xF; }},
    };
    // Some of these masks may name sets that the processor lacks, which prints warnings on some
    // machines and not on others. The text is captured and dropped here; the next test compares
    // it.
    testing::internal::CaptureStderr();
    run_cases(cases);
    testing::internal::GetCapturedStderr();
}

// A mask that asks for more than the processor reports is stored unchanged, and the parse only
// warns. The reduction to what is really there is left to yatz_cpu_restrict.
TEST(ParamParse, AsmWarnsAboutCapabilitiesTheProcessorLacks)
{
    const uint32_t here = yatz_cpu_detect();
    yatz_param p = defaults();
    testing::internal::CaptureStderr();
    ASSERT_EQ(yatz_param_parse(&p, "asm", "auto"), 0);
    // Replaces the mask from "auto" with three flags that are hints and not instruction sets. They
    // must not cause a warning, even if the processor does not report them.
    ASSERT_EQ(yatz_param_parse(&p, "asm", "Cache32,SlowAtom,UnalignedStack"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "hints are no capabilities";

    // Every instruction set in the mask, whatever the processor: the mask is
    // stored as given and the missing sets are named.
    testing::internal::CaptureStderr();
    // 0x1ffff sets the lowest 17 bits. The parse succeeds whatever the processor, so the result
    // does not depend on the machine; only the warning does.
    ASSERT_EQ(yatz_param_parse(&p, "asm", "0x1ffff"), 0);
    EXPECT_EQ(p.cpu, 0x1ffffu);
    std::string err = testing::internal::GetCapturedStderr();
    // The requested bits that detection did not report. On a processor that reports all of them
    // this is 0, expected stays empty, and the test then requires silence.
    uint32_t missing = 0x1ffff & ~here;
    char expected[200] = "";
    if (missing)
        snprintf(expected, sizeof(expected),
                 "yatz [warning]: asm: capabilities 0x%x are not reported by this processor; their kernels will not "
                 "be used\n",
                 missing);
    EXPECT_EQ(err, expected);
    // The restricted mask is the intersection of what was asked for and what was detected. Masking
    // here with 0x1ffff keeps detected bits outside the request out of the expected value.
    EXPECT_EQ(yatz_cpu_restrict(p.cpu), here & 0x1ffff);
}

} // namespace
