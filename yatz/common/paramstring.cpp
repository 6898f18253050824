// The options text: the settings that shape a stream as key=value items.
#include "yatz/common/common.h"
#include "yatz/common/param.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The text grows to whatever the values need; nothing is cut.
struct Text
{
    std::string s;

    // The format positions are 2 and 3 because the hidden this argument of a member function
    // counts as 1.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char small[256];
        va_list args, again;
        va_start(args, fmt);
        // vsnprintf uses up its argument list, so a second pass over the arguments needs a copy
        // taken beforehand.
        va_copy(again, args);
        int n = vsnprintf(small, sizeof(small), fmt, args);
        va_end(args);
        // n is the length without the terminator, so 255 characters still fit the buffer and 256
        // do not.
        if (n >= (int)sizeof(small))
        {
            size_t at = s.size();
            // The string briefly holds one extra byte for the terminator vsnprintf writes, and the
            // second resize removes it.
            s.resize(at + n + 1);
            vsnprintf(&s[at], n + 1, fmt, again);
            s.resize(at + n);
        }
        else if (n > 0)
            s.append(small, n);
        va_end(again);
    }
};

// The name of an enumerated value; a value outside the table is written as
// its number.
std::string name_of(const char* const* names, int value)
{
    // Walking up to the null entry instead of indexing keeps a negative or too large value from
    // reading outside the table; -1 comes back as "-1".
    for (int i = 0; names[i]; i++)
        if (i == value)
            return names[i];
    return std::to_string(value);
}

} // namespace

// Items are appended in a fixed order, and several appear only when another setting makes them
// meaningful. The resolution items end with a space and those after cabac start with one, so cabac
// itself has neither.
char* yatz_param2string(const yatz_param* p, int with_resolution)
{
    Text t;
    if (with_resolution)
    {
        t.add("%dx%d ", p->i_width, p->i_height);
        t.add("fps=%u/%u ", p->i_fps_num, p->i_fps_den);
        t.add("timebase=%u/%u ", p->i_timebase_num, p->i_timebase_den);
        t.add("bitdepth=%d ", YATZ_BIT_DEPTH);
    }
    if (p->b_opencl)
        t.add("opencl=%d ", p->b_opencl);
    t.add("cabac=%d", p->b_cabac);
    t.add(" ref=%d", p->i_ref);
    t.add(" deblock=%d:%d:%d", p->b_deblock, p->i_deblock_alpha, p->i_deblock_beta);
    t.add(" analyse=%#x:%#x", p->analyse.intra, p->analyse.inter);
    t.add(" me=%s", name_of(yatz_motion_est_names, p->analyse.i_me).c_str());
    t.add(" subme=%d", p->analyse.i_subme);
    t.add(" psy=%d", p->analyse.b_psy);
    if (p->analyse.b_psy)
        t.add(" psy_rd=%.2f:%.2f", p->analyse.f_psy_rd, p->analyse.f_psy_trellis);
    t.add(" mixed_ref=%d", p->analyse.b_mixed_refs);
    t.add(" me_range=%d", p->analyse.i_merange);
    t.add(" chroma_me=%d", p->analyse.b_chroma_me);
    t.add(" trellis=%d", p->analyse.i_trellis);
    t.add(" 8x8dct=%d", p->analyse.b_8x8dct);
    t.add(" cqm=%d", p->i_cqm);
    t.add(" deadzone=%d,%d", p->analyse.i_deadzone_inter, p->analyse.i_deadzone_intra);
    t.add(" fast_pskip=%d", p->analyse.b_fast_pskip);
    t.add(" chroma_qp_offset=%d", p->analyse.i_chroma_qp_offset);
    t.add(" threads=%d", p->i_threads);
    t.add(" lookahead_threads=%d", p->i_lookahead_threads);
    t.add(" sliced_threads=%d", p->b_sliced_threads);
    // These slice limits are written only when nonzero.
    if (p->i_slices)
        t.add(" slices=%d", p->i_slices);
    if (p->i_slices_max)
        t.add(" slices_max=%d", p->i_slices_max);
    if (p->i_slice_max_size)
        t.add(" slice_max_size=%d", p->i_slice_max_size);
    if (p->i_slice_max_mbs)
        t.add(" slice_max_mbs=%d", p->i_slice_max_mbs);
    if (p->i_slice_min_mbs)
        t.add(" slice_min_mbs=%d", p->i_slice_min_mbs);
    t.add(" nr=%d", p->analyse.i_nr);
    t.add(" decimate=%d", p->analyse.b_dct_decimate);
    // Real interlacing takes precedence over the fake flag, and the field order is given only for
    // the former.
    t.add(" interlaced=%s", p->b_interlaced ? (p->b_tff ? "tff" : "bff") : p->b_fake_interlaced ? "fake" : "0");
    t.add(" bluray_compat=%d", p->b_bluray_compat);
    if (p->b_stitchable)
        t.add(" stitchable=%d", p->b_stitchable);
    t.add(" constrained_intra=%d", p->b_constrained_intra);
    t.add(" bframes=%d", p->i_bframes);
    if (p->i_bframes)
        t.add(" b_pyramid=%d b_adapt=%d b_bias=%d direct=%d weightb=%d open_gop=%d", p->i_b_pyramid, p->i_b_adapt,
              p->i_b_bias, p->analyse.i_direct, p->analyse.b_weightb, p->b_open_gop);
    // A negative weightp is written as 0.
    t.add(" weightp=%d", p->analyse.i_weightp > 0 ? p->analyse.i_weightp : 0);
    if (p->i_keyint == YATZ_KEYINT_MAX_INFINITE)
        t.add(" keyint=infinite");
    else
        t.add(" keyint=%d", p->i_keyint);
    t.add(" keyint_min=%d scenecut=%d intra_refresh=%d", p->i_min_keyint, p->i_scenecut, p->b_intra_refresh);
    // The lookahead length is written only when mbtree or a VBV buffer is in use.
    if (p->rc.b_mbtree || p->rc.i_vbv_bufsize)
        t.add(" rc_lookahead=%d", p->rc.i_rc_lookahead);

    // Reading statistics is tested first, so a second pass is called "2pass" even when the maximum
    // rate equals the bitrate, which otherwise gives "cbr".
    const char* method = p->rc.i_method == YATZ_RC_ABR
                             ? (p->rc.b_stat_read ? "2pass" : p->rc.i_vbv_maxrate == p->rc.i_bitrate ? "cbr" : "abr")
                             : p->rc.i_method == YATZ_RC_CRF ? "crf" : "cqp";
    t.add(" rc=%s mbtree=%d", method, p->rc.b_mbtree);
    if (p->rc.i_method == YATZ_RC_ABR || p->rc.i_method == YATZ_RC_CRF)
    {
        if (p->rc.i_method == YATZ_RC_CRF)
            t.add(" crf=%.1f", p->rc.f_crf);
        else
            t.add(" bitrate=%d ratetol=%.1f", p->rc.i_bitrate, p->rc.f_ratetol);
        t.add(" qcomp=%.2f qpmin=%d qpmax=%d qpstep=%d", p->rc.f_qcomp, p->rc.i_qpmin, p->rc.i_qpmax, p->rc.i_qpstep);
        if (p->rc.b_stat_read)
            t.add(" cplxblur=%.1f qblur=%.1f", p->rc.f_cplxblur, p->rc.f_qblur);
        if (p->rc.i_vbv_bufsize)
        {
            t.add(" vbv_maxrate=%d vbv_bufsize=%d", p->rc.i_vbv_maxrate, p->rc.i_vbv_bufsize);
            if (p->rc.i_method == YATZ_RC_CRF)
                t.add(" crf_max=%.1f", p->rc.f_crf_max);
        }
    }
    else if (p->rc.i_method == YATZ_RC_CQP)
        t.add(" qp=%d", p->rc.i_qp);
    if (p->rc.i_vbv_bufsize)
        t.add(" nal_hrd=%s filler=%d", name_of(yatz_nal_hrd_names, p->i_nal_hrd).c_str(), p->rc.b_filler);
    // Combining the four edges with a bitwise or is nonzero as soon as one of them is.
    if (p->crop_rect.i_left | p->crop_rect.i_top | p->crop_rect.i_right | p->crop_rect.i_bottom)
        t.add(" crop_rect=%u,%u,%u,%u", p->crop_rect.i_left, p->crop_rect.i_top, p->crop_rect.i_right,
              p->crop_rect.i_bottom);
    if (p->i_frame_packing >= 0)
        t.add(" frame-packing=%d", p->i_frame_packing);

    // Constant QP 0 is lossless, so the ratio, adaptive quantisation and zone items are left out.
    if (!(p->rc.i_method == YATZ_RC_CQP && p->rc.i_qp == 0))
    {
        t.add(" ip_ratio=%.2f", p->rc.f_ipratio);
        if (p->i_bframes && !p->rc.b_mbtree)
            t.add(" pb_ratio=%.2f", p->rc.f_pbratio);
        t.add(" aq=%d", p->rc.i_aq_mode);
        // There is no leading space because the strength continues the previous item, as in
        // "aq=1:1.00".
        if (p->rc.i_aq_mode)
            t.add(":%.2f", p->rc.f_aq_strength);
        // The zone text is preferred; when there is only a zone count, the bare word records that
        // zones were used.
        if (p->rc.psz_zones)
            t.add(" zones=%s", p->rc.psz_zones);
        else if (p->rc.i_zones)
            t.add(" zones");
    }

    // The limit keeps the size plus its terminator within the int passed to yatz_malloc.
    if (t.s.size() >= (size_t)INT32_MAX)
        return nullptr;
    char* text = (char*)yatz_malloc((int)t.s.size() + 1);
    // The extra byte copies the terminator. If the allocation failed, the null pointer is passed
    // on to the caller.
    if (text)
        memcpy(text, t.s.c_str(), t.s.size() + 1);
    return text;
}
