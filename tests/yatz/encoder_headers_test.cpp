// The stream headers of a validated encoder: three NAL units (SPS, PPS,
// version SEI) that the reference decoder parses with the expected fields,
// followed by an I_PCM picture of the stream lab that decodes to its source
// under them.
#include "yatz/common/cabac.h"
#include "yatz/common/common.h"
#include "yatz/encoder/encoder.h"
#include "yatz/encoder/set.h"
#include "yatz/encoder/validate.h"

#include "tests/yatz/streamlab.h"
#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A context set up as the open leaves it for the headers call: validated
// settings, parameter sets, the escaping kernel and its output buffers.
struct HeaderContext
{
    yatz_encoder* h;

    explicit HeaderContext(const std::vector<std::pair<const char*, const char*>>& options, int width, int height)
    {
        h = (yatz_encoder*)yatz_malloc(sizeof(yatz_encoder));
        memset((void*)h, 0, sizeof(yatz_encoder));
        h->thread[0] = h;
        yatz_param& p = h->param;
        yatz_param_default(&p);
        p.i_log = YATZ_LOG_NONE;
        p.i_width = width;
        p.i_height = height;
        p.i_csp = YATZ_CSP_I420;
        p.i_fps_num = 25;
        p.i_fps_den = 1;
        p.i_threads = 1;
        for (const auto& o : options)
            EXPECT_EQ(yatz_param_parse(&p, o.first, o.second), 0) << o.first;
        EXPECT_EQ(yatz_validate_parameters(h, 1), 0);
        yatz_sps_init(h->sps, p.i_sps_id, &p);
        yatz_pps_init(h->pps, p.i_sps_id, &p, h->sps);
        yatz_bitstream_init(0, &h->bsf);
        h->out.i_nals_allocated = 4;
        h->out.nal = (yatz_nal*)yatz_malloc(4 * sizeof(yatz_nal));
        h->out.i_bitstream = 1000000;
        h->out.p_bitstream = (uint8_t*)yatz_malloc(h->out.i_bitstream);
    }
    ~HeaderContext()
    {
        yatz_free(h->out.nal);
        yatz_free(h->out.p_bitstream);
        yatz_free(h->nal_buffer);
        yatz_free(h);
    }
    HeaderContext(const HeaderContext&) = delete;
    HeaderContext& operator=(const HeaderContext&) = delete;
};

TEST(EncoderHeaders, DecoderReadsTheSettings)
{
    const struct
    {
        std::vector<std::pair<const char*, const char*>> options;
        int width, height;
        int profile, level, entropy, transform8x8;
    } rows[] = {
        { { { "qp", "26" }, { "level", "3" } }, 352, 288, YATZ_BIT_DEPTH == 8 ? 100 : 110, 30, 1, 1 },
        { { { "qp", "20" }, { "no-cabac", "1" }, { "8x8dct", "0" }, { "bframes", "0" }, { "level", "3.1" } },
          1280, 720, YATZ_BIT_DEPTH == 8 ? 77 : 110, 31, 0, 0 },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.width);
        HeaderContext c(r.options, r.width, r.height);
        yatz_nal* nals = nullptr;
        int count = 0;
        const int size = yatz_encoder_headers(c.h, &nals, &count);
        ASSERT_GT(size, 0);
        ASSERT_EQ(count, 3);
        const int types[3] = { 7, 8, 6 }, priorities[3] = { 3, 3, 0 };
        int total = 0;
        for (int i = 0; i < 3; i++)
        {
            EXPECT_EQ(nals[i].type, types[i]);
            EXPECT_EQ(nals[i].ref_idc, priorities[i]);
            EXPECT_EQ(nals[i].payload + nals[i].payload_size, i < 2 ? nals[i + 1].payload : nals[0].payload + size);
            total += nals[i].payload_size;
        }
        EXPECT_EQ(total, size);

        const std::vector<uint8_t> bytes(nals[0].payload, nals[0].payload + size);
        yatz_cabac_init(); // the tables of the lab's CABAC picture
        yatzlab::Lab lab(c.h->param);
        const yatzlab::Picture coded =
            lab.codedFrom(yatzlab::Picture::random(r.width, r.height, lab.sps().chroma_format_idc, 7));
        lab.writePcmPicture(coded, yatzlab::SliceHeader());
        std::vector<uint8_t> stream = bytes;
        const yatzlab::Bytes picture = lab.pack();
        stream.insert(stream.end(), picture.begin(), picture.end());
        const std::string path = streamcheck::tempPath("yatz_headers_" + std::to_string(n++) + ".264");
        ASSERT_TRUE(streamcheck::writeFile(path, stream));
        EXPECT_TRUE(yatzlab::decodesTo(path, { lab.visible(coded) }));
        streamcheck::Trace trace;
        ASSERT_TRUE(streamcheck::traceHeaders(path, trace));
        EXPECT_EQ(trace.get("profile_idc"), r.profile);
        EXPECT_EQ(trace.get("level_idc"), r.level);
        EXPECT_EQ(trace.get("pic_width_in_mbs_minus1"), r.width / 16 - 1);
        EXPECT_EQ(trace.get("pic_height_in_map_units_minus1"), (r.height + 15) / 16 - 1);
        EXPECT_EQ(trace.get("entropy_coding_mode_flag"), r.entropy);
        // Without the PPS extension the flag is absent and means 0.
        EXPECT_EQ(trace.has("transform_8x8_mode_flag") ? trace.get("transform_8x8_mode_flag") : 0, r.transform8x8);
        if (r.profile >= 100)
        {
            EXPECT_EQ(trace.get("bit_depth_luma_minus8"), YATZ_BIT_DEPTH - 8);
        }
        EXPECT_EQ(trace.get("last_payload_type_byte"), 5); // the version message, unregistered user data
        EXPECT_TRUE(trace.has("user_data_payload_byte[0]"));

        // A second call gives the same bytes.
        yatz_nal* again = nullptr;
        EXPECT_EQ(yatz_encoder_headers(c.h, &again, &count), size);
        EXPECT_EQ(std::vector<uint8_t>(again[0].payload, again[0].payload + size), bytes);
    }
}

} // namespace
