// The macroblock analysis reads only what it set for the macroblock at
// hand. Each decision runs on a stack whose bytes a poison word has just
// filled, so a field of the analysis record that no path of this
// macroblock wrote holds the poison: a pointer read from it faults, a
// half code read from it says "bi-predicted" (poison 11) or "list 0"
// (poison 3), a cost read from it is tiny. Whole encodes through the flat
// interface must give the same stream under both poisons and without, and
// decode to their reconstruction.
#include "yatz/yatz.h"

#include "tests/yatz/support/clippicture.h"
#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct yatz_encoder;

namespace {

uint32_t g_poison = 0; // 0: the stack is left as it is

// Fills the stack below the caller's frame, where the analysis's own frame
// is laid out next; far more than its record and locals take.
__attribute__((noinline)) void poisonStack()
{
    const int words = 32 * 1024;
    uint32_t area[words];
    volatile uint32_t* w = area;
    for (int i = 0; i < words; i++)
        w[i] = g_poison;
}

} // namespace

extern "C" {
YATZ_REGARGS void __real__Z23yatz_macroblock_analyseP12yatz_encoder(yatz_encoder* h);
YATZ_REGARGS void __wrap__Z23yatz_macroblock_analyseP12yatz_encoder(yatz_encoder* h)
{
    if (g_poison)
        poisonStack();
    __real__Z23yatz_macroblock_analyseP12yatz_encoder(h);
}
}

namespace {

using Options = std::vector<std::pair<const char*, const char*>>;

struct Row
{
    const char* name;
    Options options;
};

void quiet(void*, int, const char*, va_list) {}

// The stream of `frames` clip pictures at constant QP with the row's
// settings; checks that it decodes to the reconstruction dump.
std::vector<uint8_t> encode(const Row& r, int frames)
{
    const std::string dump = streamcheck::tempPath(std::string("yatz_carried_") + r.name + ".yuv");
    yatz_param p;
    yatz_param_default(&p);
    p.cpu = 0;
    p.i_width = yatzlab::kClipWidth;
    p.i_height = yatzlab::kClipHeight;
    p.i_csp = YATZ_CSP_I420 | (YATZ_BIT_DEPTH > 8 ? YATZ_CSP_HIGH_DEPTH : 0);
    p.i_fps_num = 25;
    p.i_fps_den = 1;
    p.pf_log = quiet;
    Options all = {{"qp", "24"}, {"b-adapt", "0"}, {"no-scenecut", "1"}, {"threads", "1"}, {"bframes", "3"}};
    all.insert(all.end(), r.options.begin(), r.options.end());
    for (const auto& o : all)
        EXPECT_EQ(yatz_param_parse(&p, o.first, o.second), 0) << o.first;
    p.psz_dump_yuv = (char*)dump.c_str();
    yatz_encoder* h = yatz_encoder_open_152(&p);
    EXPECT_TRUE(h);
    if (!h)
        return {};
    yatz_nal* nals = nullptr;
    int count = 0;
    const int headers = yatz_encoder_headers(h, &nals, &count);
    std::vector<uint8_t> stream(nals[0].payload, nals[0].payload + headers);
    auto keep = [&](int size) {
        EXPECT_GE(size, 0);
        if (size > 0)
            stream.insert(stream.end(), nals[0].payload, nals[0].payload + size);
    };
    for (int n = 0; n < frames; n++)
    {
        yatzlab::ClipPicture in(n);
        yatz_picture out;
        keep(yatz_encoder_encode(h, &nals, &count, &in.pic, &out));
    }
    for (int guard = 0; yatz_encoder_delayed_frames(h) > 0 && guard < 64; guard++)
    {
        yatz_picture out;
        keep(yatz_encoder_encode(h, &nals, &count, nullptr, &out));
    }
    yatz_encoder_close(h);

    const std::string path = streamcheck::tempPath(std::string("yatz_carried_") + r.name + ".264");
    EXPECT_TRUE(streamcheck::writeFile(path, stream));
    std::vector<uint8_t> decoded;
    EXPECT_TRUE(streamcheck::decodeRaw(path, decoded));
    EXPECT_TRUE(decoded == yatzlab::readFileBytes(dump)) << "decoded pictures differ from the dump";
    remove(path.c_str());
    remove(dump.c_str());
    return stream;
}

class CarriedState : public ::testing::TestWithParam<Row>
{
};

// Direct and skipped macroblocks take the co-located partitioning (16x8,
// 8x16 or 8x8) while the record's half codes and 8x8 blocks stay unset for
// them; the bidirectional refinement once took them for bi-predicted
// halves and refined blocks it never searched.
TEST_P(CarriedState, UnsetRecordFieldsDecideNothing)
{
    const int frames = 12;
    g_poison = 0;
    const std::vector<uint8_t> plain = encode(GetParam(), frames);
    for (uint32_t poison : {11u, 3u})
    {
        SCOPED_TRACE("poison " + std::to_string(poison));
        g_poison = poison;
        const std::vector<uint8_t> poisoned = encode(GetParam(), frames);
        g_poison = 0;
        EXPECT_TRUE(poisoned == plain) << "the stream depends on what the stack held";
    }
}

const Row kRows[] = {
    {"progressive_spatial", {}},
    {"progressive_temporal_rd2", {{"direct", "temporal"}, {"subme", "9"}, {"b-pyramid", "normal"}}},
    {"progressive_auto_weightb", {{"direct", "auto"}, {"weightb", "1"}, {"ref", "3"}}},
    {"no_b8x8", {{"partitions", "p8x8,i4x4,i8x8"}, {"subme", "8"}}},
    {"subme11_no_early_termination", {{"subme", "11"}, {"trellis", "2"}}},
    {"all_partitions_cavlc", {{"partitions", "all"}, {"cabac", "0"}, {"subme", "10"}, {"mixed-refs", "1"}}},
    {"intra_refresh", {{"intra-refresh", "1"}, {"keyint", "6"}, {"bframes", "0"}}},
    {"mbaff", {{"interlaced", "1"}}},
    {"mbaff_temporal", {{"interlaced", "1"}, {"direct", "temporal"}, {"subme", "9"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, CarriedState, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
