// Whole encoders driven through the flat interface at constant QP: the
// frame delay, flushing, intake after the flush, the frame lines, and the
// stream decoding in the reference decoder to the reconstruction dump.
#include "yatz/yatz.h"

#include "tests/yatz/support/clippicture.h"
#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_log;
void keep_log(void*, int level, const char* fmt, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, args);
    g_log.push_back(std::string(1, "EWID"[level & 3]) + ":" + text);
}

struct Row
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> options;
    int bframeDelay; // pictures the dts trails by
    int delay = -1;  // the frame delay these settings give; -1: at least one
    const char* tune = nullptr;
};

yatz_param rowParam(const Row& r, const std::string& dump)
{
    yatz_param p;
    yatz_param_default(&p);
    if (r.tune)
    {
        EXPECT_EQ(yatz_param_default_preset(&p, "medium", r.tune), 0) << r.tune;
    }
    p.cpu = 0;
    p.i_width = yatzlab::kClipWidth;
    p.i_height = yatzlab::kClipHeight;
    p.i_csp = YATZ_CSP_I420 | (YATZ_BIT_DEPTH > 8 ? YATZ_CSP_HIGH_DEPTH : 0);
    p.i_fps_num = 25;
    p.i_fps_den = 1;
    p.pf_log = keep_log;
    p.i_log = YATZ_LOG_DEBUG;
    for (const auto& o : std::vector<std::pair<const char*, const char*>>{
             { "qp", "26" }, { "b-adapt", "0" }, { "no-scenecut", "1" }, { "weightp", "0" }, { "threads", "1" } })
        EXPECT_EQ(yatz_param_parse(&p, o.first, o.second), 0) << o.first;
    for (const auto& o : r.options)
        EXPECT_EQ(yatz_param_parse(&p, o.first, o.second), 0) << o.first;
    p.psz_dump_yuv = (char*)dump.c_str();
    return p;
}

using Input = yatzlab::ClipPicture;
using yatzlab::readFileBytes;

const int kFrames = 7;

// Encodes kFrames clip pictures with the row's settings, flushes, checks
// the delay, the frame lines, the dts and that the stream decodes to the
// reconstruction dump; the stream (headers included) is left in *out.
void encodeAndCheck(const Row& r, std::vector<uint8_t>* out_stream)
{
    const int frames = kFrames;
    out_stream->clear();
    {
        const std::string dump = streamcheck::tempPath(std::string("yatz_encode_") + r.name + ".yuv");
        yatz_param p = rowParam(r, dump);
        g_log.clear();
        yatz_encoder* h = yatz_encoder_open_152(&p);
        ASSERT_TRUE(h);
        const int delay = yatz_encoder_maximum_delayed_frames(h);
        if (r.delay < 0)
        {
            EXPECT_GE(delay, 1); // so that the filling calls are seen
        }
        else
        {
            EXPECT_EQ(delay, r.delay);
        }
        yatz_nal* nals = nullptr;
        int count = 0;
        const int headerSize = yatz_encoder_headers(h, &nals, &count);
        ASSERT_GT(headerSize, 0);
        std::vector<uint8_t> stream(nals[0].payload, nals[0].payload + headerSize);

        std::vector<int64_t> dts;
        std::vector<std::string> lines;
        int out = 0, call = 0;
        auto collect = [&](int size, const yatz_picture& po) {
            ASSERT_GE(size, 0);
            if (!size)
            {
                EXPECT_EQ(po.i_type, YATZ_TYPE_AUTO);
                return;
            }
            int sum = 0;
            for (int i = 0; i < count; i++)
                sum += nals[i].payload_size;
            EXPECT_EQ(sum, size);
            for (const std::string& m : g_log)
                if (m.compare(0, 8, "D:frame=") == 0)
                    lines.push_back(m);
            g_log.clear();
            stream.insert(stream.end(), nals[0].payload, nals[0].payload + size);
            dts.push_back(po.i_dts);
            out++;
        };
        for (int n = 0; n < frames; n++, call++)
        {
            Input in(n);
            yatz_picture po;
            const int size = yatz_encoder_encode(h, &nals, &count, &in.pic, &po);
            // Delay D: the first D calls return nothing, every later one a
            // picture.
            EXPECT_EQ(size > 0, call >= delay) << "call " << call;
            // Without delay the call hands back the picture it was given.
            if (delay == 0 && size > 0)
            {
                EXPECT_EQ(po.i_pts, in.pic.i_pts) << "call " << call;
            }
            collect(size, po);
        }
        for (int guard = 0; yatz_encoder_delayed_frames(h) > 0 && guard < 50; guard++)
        {
            yatz_picture po;
            collect(yatz_encoder_encode(h, &nals, &count, nullptr, &po), po);
        }
        EXPECT_EQ(yatz_encoder_delayed_frames(h), 0);
        EXPECT_EQ(out, frames);
        {
            yatz_picture po;
            EXPECT_EQ(yatz_encoder_encode(h, &nals, &count, nullptr, &po), 0);
            EXPECT_EQ(po.i_type, YATZ_TYPE_AUTO);
            Input late(0);
            g_log.clear();
            EXPECT_EQ(yatz_encoder_encode(h, &nals, &count, &late.pic, &po), -1);
            EXPECT_EQ(g_log, (std::vector<std::string>{ "E:lookahead thread is already stopped\n" }));
        }
        yatz_encoder_close(h);

        // One frame line per picture: their sizes add up to the stream
        // after the headers, and the POCs are twice the display numbers.
        ASSERT_EQ(lines.size(), (size_t)frames);
        long long sizes = 0;
        std::vector<int> pocs;
        for (const std::string& l : lines)
        {
            int poc = -1, bytes = -1;
            ASSERT_EQ(sscanf(strstr(l.c_str(), "Poc:"), "Poc:%d", &poc), 1) << l;
            ASSERT_EQ(sscanf(strstr(l.c_str(), "size="), "size=%d", &bytes), 1) << l;
            sizes += bytes;
            pocs.push_back(poc);
        }
        EXPECT_EQ(sizes, (long long)stream.size() - headerSize);
        std::sort(pocs.begin(), pocs.end());
        for (int i = 0; i < frames; i++)
            EXPECT_EQ(pocs[i], 2 * i);

        // With pts 0, 1, 2, ... the dts of the coded pictures run from minus
        // the B-frame delay up by one.
        for (size_t i = 0; i < dts.size(); i++)
            EXPECT_EQ(dts[i], (int64_t)i - r.bframeDelay) << i;

        const std::string path = streamcheck::tempPath(std::string("yatz_encode_") + r.name + ".264");
        ASSERT_TRUE(streamcheck::writeFile(path, stream));
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(streamcheck::decodeRaw(path, decoded));
        const std::vector<uint8_t> reconstruction = readFileBytes(dump);
        const size_t picture = (size_t)yatzlab::kClipWidth * yatzlab::kClipHeight * 3 / 2 * (YATZ_BIT_DEPTH > 8 ? 2 : 1);
        ASSERT_EQ(reconstruction.size(), frames * picture);
        EXPECT_EQ(decoded.size(), reconstruction.size());
        EXPECT_TRUE(decoded == reconstruction) << "decoded pictures differ from the dump";
        *out_stream = stream;
    }
}

TEST(EncodeCall, ConstantQpStreamsDecodeToTheDump)
{
    const Row rows[] = {
        { "cavlc_no_bframes", { { "no-cabac", "1" }, { "bframes", "0" } }, 0 },
        { "cabac_bframes", { { "bframes", "2" }, { "b-pyramid", "none" } }, 1 },
        { "pyramid_slices", { { "bframes", "3" }, { "b-pyramid", "normal" }, { "slices", "3" } }, 2 },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> stream;
        encodeAndCheck(r, &stream);
    }
}

// Frame threads and sliced threads: every stream decodes to its dump (with
// the delay and flush checks above) and the same settings give the same
// bytes twice. (Frame contexts keep their own per-macroblock arrays and
// the vertical vector reach follows the rows finished in the references,
// so the bytes are not those of one thread.)
TEST(EncodeCall, ThreadedStreamsDecodeToTheDumpAndRepeat)
{
    const Row rows[] = {
        { "frame_threads_p", { { "threads", "4" }, { "bframes", "0" } }, 0 },
        { "frame_threads_pyramid", { { "threads", "4" }, { "bframes", "2" }, { "b-pyramid", "normal" } }, 2 },
        { "frame_threads_cavlc_reach", { { "threads", "3" }, { "no-cabac", "1" }, { "bframes", "1" },
                                          { "mvrange-thread", "16" } }, 1 },
        { "sliced_threads", { { "threads", "4" }, { "sliced-threads", "1" }, { "slices", "4" }, { "bframes", "0" } }, 0 },
        { "sliced_threads_cabac_b", { { "threads", "4" }, { "sliced-threads", "1" }, { "slices", "4" }, { "bframes", "2" } }, 2 },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> first, second;
        encodeAndCheck(r, &first);
        encodeAndCheck(r, &second);
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(first == second) << "two runs of the same settings differ";
    }
}

// Zero delay: with no B-frames, lookahead, sync lookahead or variable
// frame rate and one frame context (the zero-latency tune codes on slice
// threads instead), every call returns the access unit of its own picture.
TEST(EncodeCall, ZeroDelayHandsBackEveryPictureInItsOwnCall)
{
    const Row rows[] = {
        { "zerolatency_tune", { { "threads", "4" } }, 0, 0, "zerolatency" },
        { "no_lookahead", { { "bframes", "0" }, { "rc-lookahead", "0" }, { "sync-lookahead", "0" },
                            { "force-cfr", "1" } }, 0, 0 },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> stream;
        encodeAndCheck(r, &stream);
    }
}

// Closing with pictures still being coded on the pool and in the
// lookahead releases everything (the sanitizer build sees any leak or a
// job left writing into freed contexts).
TEST(EncodeCall, CloseWithPicturesInFlight)
{
    const Row rows[] = {
        { "frame_threads", { { "threads", "4" }, { "bframes", "2" } }, 0 },
        { "sliced_threads", { { "threads", "4" }, { "sliced-threads", "1" }, { "slices", "4" } }, 0 },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        const std::string dump = streamcheck::tempPath(std::string("yatz_inflight_") + r.name + ".yuv");
        yatz_param p = rowParam(r, dump);
        yatz_encoder* h = yatz_encoder_open_152(&p);
        ASSERT_TRUE(h);
        yatz_nal* nals = nullptr;
        int count = 0, got = 0;
        const int fed = yatz_encoder_maximum_delayed_frames(h) + 2;
        for (int n = 0; n < fed; n++)
        {
            Input in(n);
            yatz_picture po;
            const int size = yatz_encoder_encode(h, &nals, &count, &in.pic, &po);
            ASSERT_GE(size, 0);
            got += size > 0;
        }
        EXPECT_EQ(got, 2);
        EXPECT_EQ(yatz_encoder_delayed_frames(h), fed - got);
        yatz_encoder_close(h);
    }
}

} // namespace
