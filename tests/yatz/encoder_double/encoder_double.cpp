/*
 * Stands in for the encoder behind the same flat calls and turns each picture into one NAL unit of
 * readable text. Opening copies and normalises the settings, and the returned handle is the start
 * of a larger object that the other calls cast back to. An encode call describes its picture,
 * queues it, and emits the oldest queued one once more than the configured delay are waiting;
 * calls without a picture drain the queue. Headers and pictures share one output buffer, so units
 * must be used before the next call that writes some.
 */
#include "tests/yatz/encoder_double/encoder_double.h"

#include "yatz/common/common.h"
#include "yatz/common/param.h"
#include "yatz/input/input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

struct Held
{
    std::string payload; // without the unit header
    int64_t pts;
    int type;
    int keyframe;
};

// The extern "C" functions cast between this and yatz_encoder, which works only while base stays
// at offset zero.
struct DoubleEncoder
{
    yatz_encoder base; // the parameter copy first, as in the library
    int delay;
    int received;
    // Counts encode calls with a picture, refused ones included, whereas received counts accepted
    // pictures only.
    int encode_calls;
    int64_t first_pts;
    int outputs;
    std::deque<Held> held;
    std::vector<int64_t> pts_seen; // of received pictures, for the dts
    std::vector<uint8_t> bytes;
    // Four is the largest set emit makes: SPS, PPS, SEI and the picture.
    yatz_nal nals[4];
};

// Reads the variable on every call, so a test can change it while an encoder is open. A bare name
// matches call 0, which open and headers pass. With "encode:2", the character after the six
// matched ones is ':' and atoi gives 2, so only the second encode call matches.
int fail_requested(const char* what, int call)
{
    const char* v = getenv(YATZ_ENCODER_DOUBLE_FAIL);
    if (!v)
        return 0;
    size_t len = strlen(what);
    if (strncmp(v, what, len))
        return 0;
    if (!v[len])
        return call == 0;
    return v[len] == ':' && atoi(v + len + 1) == call;
}

void add_unit(DoubleEncoder* e, int type, int ref_idc, const std::string& payload, yatz_nal* nal)
{
    const yatz_param& p = e->base.param;
    // Counts the unit header byte but not the four prefix bytes: "PPS" gives 4, hence the prefix
    // 0, 0, 0, 4 and a payload_size of 8.
    uint32_t size = (uint32_t)payload.size() + 1;
    size_t start = e->bytes.size();
    if (p.b_annexb)
        e->bytes.insert(e->bytes.end(), {0, 0, 0, 1});
    else
        e->bytes.insert(e->bytes.end(), {(uint8_t)(size >> 24), (uint8_t)(size >> 16), (uint8_t)(size >> 8), (uint8_t)size});
    e->bytes.push_back((uint8_t)(ref_idc << 5 | type));
    e->bytes.insert(e->bytes.end(), payload.begin(), payload.end());
    memset(nal, 0, sizeof(*nal));
    nal->ref_idc = ref_idc;
    nal->type = type;
    nal->long_startcode = 1;
    nal->payload_size = (int)(e->bytes.size() - start);
}

// Payload pointers are set once the buffer stops growing.
void point_units(DoubleEncoder* e, int count)
{
    // Taking addresses while units are still being added would leave them dangling whenever the
    // vector reallocates.
    uint8_t* p = e->bytes.data();
    for (int i = 0; i < count; i++) {
        e->nals[i].payload = p;
        p += e->nals[i].payload_size;
    }
}

std::string sps_payload(const yatz_param& p)
{
    int profile = YATZ_BIT_DEPTH > 8 ? 110 : 100;
    int level = p.i_level > 0 ? p.i_level : 40;
    // The braced list keeps the zero byte in the middle, where a C string would end.
    return std::string{(char)profile, (char)0, (char)level, 'S', 'P', 'S'};
}

// Must run before received is incremented, so numbering starts at 0. The type is printed as the
// caller gave it, before encode resolves automatic types.
std::string picture_payload(DoubleEncoder* e, const yatz_picture* pic)
{
    char head[96];
    snprintf(head, sizeof(head), "n=%d pts=%lld type=%d qp=%d crc=", e->received, (long long)pic->i_pts, pic->i_type,
             pic->i_qpplus1);
    std::string s = head;
    const yatz_param& p = e->base.param;
    const yatz_cli_csp* row = yatz_cli_get_csp(pic->img.i_csp);
    int depth_factor = yatz_cli_csp_depth_factor(pic->img.i_csp);
    // An unknown colour space has no row, so the text then ends at "crc=".
    for (int i = 0; row && i < pic->img.i_plane && i < row->planes; i++) {
        int rows = (int)(p.i_height * row->height[i]);
        size_t row_bytes = (size_t)(p.i_width * row->width[i]) * (size_t)depth_factor;
        uint32_t crc = 0;
        for (int y = 0; y < rows; y++)
            crc = yatz_double_crc32(crc, pic->img.plane[i] + (ptrdiff_t)y * pic->img.i_stride[i], row_bytes);
        char c[12];
        snprintf(c, sizeof(c), "%s%08x", i ? "," : "", crc);
        s += c;
    }
    return s;
}

// Needs a non-empty queue; encode checks that before calling.
int emit(DoubleEncoder* e, yatz_nal** pp_nal, int* pi_nal, yatz_picture* pic_out)
{
    Held h = e->held.front();
    e->held.pop_front();
    const yatz_param& p = e->base.param;
    e->bytes.clear();
    int count = 0;
    if (h.keyframe && p.b_repeat_headers) {
        add_unit(e, 7, 3, sps_payload(p), &e->nals[count++]);
        add_unit(e, 8, 3, "PPS", &e->nals[count++]);
        // outputs is incremented further down, so it is still 0 while the first picture is
        // written.
        if (!e->outputs) {
            char* options = yatz_param2string(&p, 0);
            if (!options)
                return -1;
            add_unit(e, 6, 0, std::string("options: ") + options, &e->nals[count++]);
            yatz_free(options);
        }
    }
    add_unit(e, h.keyframe ? 5 : 1, h.keyframe ? 3 : 2, h.payload, &e->nals[count++]);
    point_units(e, count);
    *pp_nal = e->nals;
    *pi_nal = count;
    int k = e->outputs++;
    yatz_picture_init(pic_out);
    pic_out->i_pts = h.pts;
    // With delay 2 and pts 10, 11, 13, the dts values are 8, 9, 10: the first two count up to
    // first_pts, then the received pts follow two outputs late.
    pic_out->i_dts = k >= e->delay ? e->pts_seen[(size_t)(k - e->delay)] : e->first_pts - (e->delay - k);
    pic_out->i_type = h.type;
    pic_out->b_keyframe = h.keyframe;
    return (int)e->bytes.size();
}

} // namespace

uint32_t yatz_double_crc32(uint32_t crc, const uint8_t* data, size_t size)
{
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

extern "C" {

yatz_encoder* yatz_encoder_open_152(yatz_param* param)
{
    yatz_param copy = *param;
    // Runs after the copy, as the callback may change the record, and before the checks, so a
    // refused open releases it too.
    if (param->pf_release)
        param->pf_release(param);
    if (fail_requested("open", 0) || copy.i_width <= 0 || copy.i_height <= 0)
        return nullptr;
    if (!copy.i_fps_num || !copy.i_fps_den) {
        copy.i_fps_num = 25;
        copy.i_fps_den = 1;
    }
    // A caller's time base survives only if it is complete and the input is variable-rate or
    // pulldown; otherwise 25/1 frames a second gives 1/25.
    if (!copy.i_timebase_num || !copy.i_timebase_den || !(copy.b_vfr_input || copy.b_pulldown)) {
        copy.i_timebase_num = copy.i_fps_den;
        copy.i_timebase_den = copy.i_fps_num;
    }
    DoubleEncoder* e = new DoubleEncoder();
    e->base.param = copy;
    e->delay = copy.i_bframes ? 1 + (copy.i_b_pyramid != 0) : 0;
    return &e->base;
}

void yatz_encoder_parameters(yatz_encoder* h, yatz_param* param)
{
    *param = h->param;
}

int yatz_encoder_headers(yatz_encoder* h, yatz_nal** pp_nal, int* pi_nal)
{
    DoubleEncoder* e = (DoubleEncoder*)h;
    if (fail_requested("headers", 0))
        return -1;
    // Built before the buffer is cleared, so a failure here leaves the previous units intact.
    char* options = yatz_param2string(&h->param, 0);
    if (!options)
        return -1;
    e->bytes.clear();
    add_unit(e, 7, 3, sps_payload(h->param), &e->nals[0]);
    add_unit(e, 8, 3, "PPS", &e->nals[1]);
    add_unit(e, 6, 0, std::string("options: ") + options, &e->nals[2]);
    yatz_free(options);
    point_units(e, 3);
    *pp_nal = e->nals;
    *pi_nal = 3;
    return (int)e->bytes.size();
}

int yatz_encoder_encode(yatz_encoder* h, yatz_nal** pp_nal, int* pi_nal, yatz_picture* pic_in, yatz_picture* pic_out)
{
    DoubleEncoder* e = (DoubleEncoder*)h;
    *pi_nal = 0;
    if (pic_in) {
        // The counter moves even when the call is refused, but nothing is queued or numbered, so
        // the next picture takes the number this one would have had.
        if (fail_requested("encode", ++e->encode_calls))
            return -1;
        if (YATZ_BIT_DEPTH > 8 && !(pic_in->img.i_csp & YATZ_CSP_HIGH_DEPTH))
            return -1;
        Held held;
        held.payload = picture_payload(e, pic_in);
        held.pts = pic_in->i_pts;
        // Automatic type means IDR for the first accepted picture and P for the others.
        held.type = pic_in->i_type == YATZ_TYPE_AUTO ? (e->received ? YATZ_TYPE_P : YATZ_TYPE_IDR) : pic_in->i_type;
        held.keyframe = held.type == YATZ_TYPE_IDR || held.type == YATZ_TYPE_KEYFRAME;
        if (held.type == YATZ_TYPE_KEYFRAME)
            held.type = YATZ_TYPE_IDR;
        if (!e->received)
            e->first_pts = pic_in->i_pts;
        e->pts_seen.push_back(pic_in->i_pts);
        e->received++;
        e->held.push_back(held);
        // With delay 2, the first two pictures return 0 here and the third releases the first.
        // pic_out is left unwritten until then.
        if ((int)e->held.size() <= e->delay)
            return 0;
    } else if (e->held.empty())
        return 0;
    return emit(e, pp_nal, pi_nal, pic_out);
}

int yatz_encoder_delayed_frames(yatz_encoder* h)
{
    return (int)((DoubleEncoder*)h)->held.size();
}

void yatz_encoder_close(yatz_encoder* h)
{
    delete (DoubleEncoder*)h;
}

} // extern "C"
