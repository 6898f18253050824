// Pictures coded by the real frame encoders, their rows on the pool's
// workers or on the frame thread: every stream decodes (hash SEI checked) to
// the frame encoders' reconstructions byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/frameencoder_run.h"
#include "tests/zorv/level_testutil.h"
#include "zorv/common/common.h"
#include "zorv/common/framedata.h"
#include "zorv/common/lowres.h"
#include "zorv/common/nalunittype.h"
#include "zorv/common/primitives.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/encoder/quant.h"

using namespace zorv;
using fetest::FrameEncoderRun;
using streamcheck::Picture;

namespace {

const int kWidth = 160, kHeight = 96;

// Five pictures of the dog clip, an I picture followed by P pictures.
const std::vector<Picture>& clip()
{
    static std::vector<Picture> pictures;
    if (pictures.empty())
    {
        EXPECT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 96, 80, kWidth, kHeight, { 0, 1, 2, 3, 4 }, pictures));
    }
    return pictures;
}

const std::vector<int> kIPPPP = { LOWRES_TYPE_IDR, LOWRES_TYPE_P, LOWRES_TYPE_P, LOWRES_TYPE_P, LOWRES_TYPE_P };

struct StreamCase
{
    const char* name;
    std::function<void(zorv_param&)> setup;
};

// Codes the clip and checks the stream against the reconstructions.
void expectDecodes(const StreamCase& c, FrameEncoderRun& run)
{
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run.ready) << run.log;
    ASSERT_EQ(clip().size(), kIPPPP.size());
    ASSERT_TRUE(run.encode(clip(), kIPPPP));
    ASSERT_EQ(run.units.size(), kIPPPP.size());
    for (const fetest::AccessUnit& au : run.units)
        EXPECT_FALSE(au.allocFailed) << "POC " << au.poc;
    const std::string path = run.save(std::string("frameencoder_") + c.name + ".hevc");
    EXPECT_TRUE(streamcheck::decodesTo(path, run.recons()));
    EXPECT_TRUE(streamcheck::secondDecoderDecodesTo(path, run.recons()));
}

void noFilters(zorv_param& p)
{
    p.deblock = 0;
    p.sao = 0;
}

} // namespace

// One slice without WPP: the frame thread codes every row itself, each
// picture's rows behind its reference's reconstructed rows.
TEST(FrameEncoderStream, OneSliceWithoutWavefrontDecodesToTheReconstruction)
{
    const std::vector<StreamCase> cases = {
        { "nowpp", [](zorv_param& p) { noFilters(p); p.wpp = 0; } },
        { "nowpp_ctu16_rd5", [](zorv_param& p) { noFilters(p); p.wpp = 0; p.ctu = 16; p.rd = 5; } },
        { "nowpp_crc", [](zorv_param& p) { noFilters(p); p.wpp = 0; p.hash = 2; } },
        { "nowpp_checksum", [](zorv_param& p) { noFilters(p); p.wpp = 0; p.hash = 3; } },
    };
    for (const StreamCase& c : cases)
    {
        FrameEncoderRun run(kWidth, kHeight, c.setup);
        expectDecodes(c, run);
    }
}

// WPP on the pool's workers: every row but a slice's last ends its
// substream, and each row starts from the contexts after the second CTU of
// the row above.
TEST(FrameEncoderStream, WavefrontRowsDecodeToTheReconstruction)
{
    const std::vector<StreamCase> cases = {
        { "wpp", [](zorv_param& p) { noFilters(p); p.wpp = 1; } },
        { "wpp_ctu16", [](zorv_param& p) { noFilters(p); p.wpp = 1; p.ctu = 16; } },
        { "wpp_two_frame_threads", [](zorv_param& p) { noFilters(p); p.wpp = 1; p.frameThreads = 2; } },
        { "wpp_slices3", [](zorv_param& p) { noFilters(p); p.wpp = 1; p.ctu = 16; p.slices = 3; } },
    };
    for (const StreamCase& c : cases)
    {
        FrameEncoderRun run(kWidth, kHeight, c.setup);
        expectDecodes(c, run);
    }
}

// Deblocking and SAO behind the rows: the row filters on the frame thread
// without WPP, bonded to pool workers with WPP, and a filter row delay of 2
// (SAO without deblocking).
TEST(FrameEncoderStream, FilteredRowsDecodeToTheReconstruction)
{
    const std::vector<StreamCase> cases = {
        { "nowpp_deblock_sao", [](zorv_param& p) { p.wpp = 0; p.deblock = 1; p.sao = 1; } },
        { "wpp_deblock", [](zorv_param& p) { p.wpp = 1; p.deblock = 1; p.sao = 0; } },
        { "wpp_deblock_sao", [](zorv_param& p) { p.wpp = 1; p.deblock = 1; p.sao = 1; } },
        { "wpp_sao_only", [](zorv_param& p) { p.wpp = 1; p.deblock = 0; p.sao = 1; } },
        { "wpp_slices3_filters", [](zorv_param& p) { p.wpp = 1; p.ctu = 16; p.slices = 3; p.deblock = 1; p.sao = 1; } },
        { "wpp_threads2_filters", [](zorv_param& p) { p.wpp = 1; p.frameThreads = 2; p.deblock = 1; p.sao = 1; } },
    };
    for (const StreamCase& c : cases)
    {
        FrameEncoderRun run(kWidth, kHeight, c.setup);
        expectDecodes(c, run);
    }
}

namespace {

// Bytes before a unit's header: a 3- or 4-byte start code, or a 4-byte
// length without start codes.
size_t prefixOf(const std::vector<uint8_t>& nal, bool annexB)
{
    if (!annexB)
        return 4;
    return nal.size() > 3 && nal[0] == 0 && nal[1] == 0 && nal[2] == 1 ? 3 : 4;
}

} // namespace

// The access unit's bits count every unit but the SEIs without its real
// prefix, with and without start codes; the decoded picture hash carries
// 1 + 16, 2 or 4 bytes per plane.
TEST(FrameEncoderStream, AccessUnitBitsAndHashSizes)
{
    struct Case
    {
        const char* name;
        int hash;
        int csp;
        bool annexB;
        uint32_t hashBytes;
    };
    const Case cases[] = {
        { "md5_420", 1, Chroma420, true, 49 },  { "crc_420", 2, Chroma420, true, 7 },
        { "sum_420", 3, Chroma420, true, 13 },  { "md5_400", 1, Chroma400, true, 17 },
        { "crc_400", 2, Chroma400, true, 3 },   { "sum_400", 3, Chroma400, true, 5 },
        { "lengths", 1, Chroma420, false, 49 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameEncoderRun run(kWidth, kHeight, [&](zorv_param& p) {
            p.hash = c.hash;
            p.inputCsp = c.csp;
            p.annexb = c.annexB;
            p.wpp = 1;
        });
        ASSERT_TRUE(run.ready) << run.log;
        std::vector<Picture> pictures;
        for (const Picture& pic : clip())
            pictures.push_back(harness::inChromaFormat(pic, c.csp));
        ASSERT_TRUE(run.encode(pictures, kIPPPP));
        for (const fetest::AccessUnit& au : run.units)
        {
            uint64_t bytes = 0;
            int hashes = 0;
            for (size_t i = 0; i < au.nals.size(); i++)
            {
                const uint32_t type = au.nalTypes[i];
                if (type == NAL_UNIT_SUFFIX_SEI)
                {
                    const std::vector<uint8_t> payload = fetest::payloadOf(au.nals[i], c.annexB);
                    ASSERT_GE(payload.size(), 2u);
                    EXPECT_EQ(payload[0], 132) << "decoded picture hash";
                    EXPECT_EQ(payload[1], c.hashBytes) << "POC " << au.poc;
                    hashes++;
                }
                if (type != NAL_UNIT_PREFIX_SEI && type != NAL_UNIT_SUFFIX_SEI)
                    bytes += au.nals[i].size() - prefixOf(au.nals[i], c.annexB);
            }
            EXPECT_EQ(hashes, 1) << "POC " << au.poc;
            EXPECT_EQ(au.accessUnitBits, bytes * 8) << "POC " << au.poc;
        }
        if (c.annexB)
        {
            const std::string path = run.save(std::string("frameencoder_hash_") + c.name + ".hevc");
            EXPECT_TRUE(streamcheck::decodesTo(path, run.recons()));
        }
    }
}

// An access unit delimiter opens every access unit, except the first one
// of a stream whose headers are not repeated.
TEST(FrameEncoderStream, AccessUnitDelimiters)
{
    for (int repeat : { 0, 1 })
    {
        SCOPED_TRACE(repeat ? "repeated headers" : "headers once");
        FrameEncoderRun run(kWidth, kHeight, [&](zorv_param& p) {
            p.aud = 1;
            p.repeatHeaders = repeat;
        });
        ASSERT_TRUE(run.ready) << run.log;
        ASSERT_TRUE(run.encode(clip(), kIPPPP));
        for (const fetest::AccessUnit& au : run.units)
        {
            int delimiters = 0;
            for (uint32_t type : au.nalTypes)
                delimiters += type == NAL_UNIT_ACCESS_UNIT_DELIMITER;
            const bool expected = au.poc || repeat;
            EXPECT_EQ(delimiters, expected ? 1 : 0) << "POC " << au.poc;
            if (expected)
            {
                EXPECT_EQ(au.nalTypes[0], (uint32_t)NAL_UNIT_ACCESS_UNIT_DELIMITER) << "POC " << au.poc;
            }
            if (repeat && !au.poc)
            {
                EXPECT_EQ(au.nalTypes[1], (uint32_t)NAL_UNIT_VPS);
            }
        }
        const std::string path = run.save(repeat ? "frameencoder_aud_repeat.hevc" : "frameencoder_aud.hevc");
        EXPECT_TRUE(streamcheck::decodesTo(path, run.recons()));
    }
}

// Ten CTU rows in three slices start at rows 0, 3 and 6.
TEST(FrameEncoderStream, SlicesStartAtRowsZeroThreeAndSix)
{
    std::vector<Picture> pictures;
    ASSERT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 96, 80, kWidth, 160, { 0, 1 }, pictures));
    FrameEncoderRun tall(kWidth, 160, [](zorv_param& p) {
        p.ctu = 16;
        p.slices = 3;
        p.wpp = 1;
    });
    ASSERT_TRUE(tall.ready) << tall.log;
    ASSERT_TRUE(tall.encode(pictures, { LOWRES_TYPE_IDR, LOWRES_TYPE_P }));
    const std::string path = tall.save("frameencoder_slices_0_3_6.hevc");
    EXPECT_TRUE(streamcheck::decodesTo(path, tall.recons()));
    streamcheck::Trace trace;
    ASSERT_TRUE(streamcheck::traceHeaders(path, trace));
    const long long columns = kWidth / 16;
    ASSERT_EQ(trace.count("slice_segment_address"), 4);
    for (int picture = 0; picture < 2; picture++)
    {
        EXPECT_EQ(trace.get("slice_segment_address", 2 * picture), 3 * columns);
        EXPECT_EQ(trace.get("slice_segment_address", 2 * picture + 1), 6 * columns);
    }
}

// Every hand-over is exact: the same options give the same access units
// run after run, whatever the number of pool workers (the stream headers
// differ: their information message names the pools).
TEST(FrameEncoderStream, AccessUnitsDoNotDependOnTheWorkerCount)
{
    const StreamCase cases[] = {
        { "wpp_slices2", [](zorv_param& p) { p.wpp = 1; p.slices = 2; p.deblock = 0; p.sao = 0; } },
        { "wpp_filters", [](zorv_param& p) { p.wpp = 1; p.deblock = 1; p.sao = 1; } },
        { "wpp_slices2_deblock", [](zorv_param& p) { p.wpp = 1; p.slices = 2; p.deblock = 1; p.sao = 0; } },
        { "nowpp_filters", [](zorv_param& p) { p.wpp = 0; p.deblock = 1; p.sao = 1; } },
        { "wpp_threads2", [](zorv_param& p) { p.wpp = 1; p.frameThreads = 2; p.deblock = 0; p.sao = 0; } },
        { "wpp_threads2_deblock", [](zorv_param& p) { p.wpp = 1; p.frameThreads = 2; p.deblock = 1; p.sao = 0; } },
    };
    for (const StreamCase& c : cases)
    {
        std::vector<std::vector<std::vector<uint8_t>>> first;
        for (const char* pools : { "1", "3", "8", "3" })
        {
            SCOPED_TRACE(std::string(c.name) + " pools " + pools);
            FrameEncoderRun run(kWidth, kHeight, [&](zorv_param& p) {
                c.setup(p);
                p.numaPools = strdup(pools);
            });
            ASSERT_TRUE(run.ready) << run.log;
            ASSERT_TRUE(run.encode(clip(), kIPPPP));
            std::vector<std::vector<std::vector<uint8_t>>> units;
            for (const fetest::AccessUnit& au : run.units)
                units.push_back(au.nals);
            if (first.empty())
            {
                first = units;
                const std::string path = run.save(std::string("frameencoder_workers_") + c.name + ".hevc");
                EXPECT_TRUE(streamcheck::decodesTo(path, run.recons()));
            }
            else
            {
                EXPECT_TRUE(units == first);
            }
        }
    }
}

// A substream or the header stream that lost bytes fails the access unit
// (and, as such streams stay failed, every later one).
TEST(FrameEncoderStream, LostBytesFailTheAccessUnit)
{
    for (bool header : { false, true })
    {
        SCOPED_TRACE(header ? "header stream" : "substream");
        FrameEncoderRun run(kWidth, kHeight, [](zorv_param& p) { p.wpp = 1; });
        ASSERT_TRUE(run.ready) << run.log;
        FrameEncoder* fe = run.enc->frameEncoders[0];
        run.beforeStart = [&](Frame& f) {
            if (f.poc != 3)
                return;
            if (header)
                fe->bs.allocFailed = true;
            else
                fe->outStreams[1].allocFailed = true;
        };
        ASSERT_TRUE(run.encode(clip(), kIPPPP));
        ASSERT_EQ(run.units.size(), 5u);
        for (const fetest::AccessUnit& au : run.units)
            EXPECT_EQ(au.allocFailed, au.poc >= 3) << "POC " << au.poc;
    }
}

// Successive elimination over the pictures' integral planes decodes; a
// reference whose planes are missing fails the pictures that search it, and
// the encode still ends.
TEST(FrameEncoderStream, MissingIntegralPlanesFailThePicture)
{
    for (bool drop : { false, true })
    {
        SCOPED_TRACE(drop ? "POC 2 loses a plane" : "all planes");
        FrameEncoderRun run(kWidth, kHeight, [](zorv_param& p) {
            p.me = ZORV_SEA_SEARCH;
            p.wpp = 1;
        });
        ASSERT_TRUE(run.ready) << run.log;
        run.beforeStart = [&](Frame& f) {
            if (drop && f.poc == 2)
            {
                zorv_free(f.encData->meBuffer[5]);
                f.encData->meBuffer[5] = nullptr;
                f.encData->meIntegral[5] = nullptr;
            }
        };
        testing::internal::CaptureStderr();
        const bool encoded = run.encode(clip(), kIPPPP);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(encoded);
        ASSERT_EQ(run.units.size(), 5u);
        for (const fetest::AccessUnit& au : run.units)
            EXPECT_EQ(au.allocFailed, drop && au.poc >= 2) << "POC " << au.poc;   // POC 3 and 4 refer to 2
        if (drop)
        {
            EXPECT_NE(log.find("SEA motion search: POC 2 lacks integral planes, picture failed"), std::string::npos)
                << log;
        }
        else
        {
            const std::string path = run.save("frameencoder_sea.hevc");
            EXPECT_TRUE(streamcheck::decodesTo(path, run.recons()));
        }
    }
}

// A frame encoder that was never started has nothing to hand back and does
// not wait.
TEST(FrameEncoderUnit, NeverStartedHandsBackNothing)
{
    FrameEncoder fe;
    NALList out;
    EXPECT_EQ(fe.getEncodedPicture(out), nullptr);
    EXPECT_EQ(out.numNal, 0u);
    fe.destroy();
}

// Denoising offsets from the gathered sums: strength x blocks over the
// coefficient's mean magnitude, rounded, DC never denoised, and categories
// past their block limit halved first.
TEST(FrameEncoderUnit, NoiseReductionOffsets)
{
    zorv_param p = zorv_test::validParam(64, 64);
    p.nrIntra = 300;
    p.nrInter = 120;
    FrameEncoder fe;
    fe.param = &p;
    fe.nr = (NoiseReduction*)zorv_malloc(sizeof(NoiseReduction));
    ASSERT_NE(fe.nr, nullptr);
    memset(fe.nr, 0, sizeof(NoiseReduction));
    struct Case
    {
        int category;
        uint32_t blocks;
        uint32_t strength;
        uint32_t limit;   // blocks above this are halved
    };
    const Case cases[] = {
        { 0, 1000, 300, 1u << 18 },       // intra 4x4
        { 3, (1u << 12) + 7, 300, 1u << 12 }, // intra 32x32, over its limit
        { 9, 5000, 120, 1u << 16 },       // inter 8x8
        { 14, 0, 120, 1u << 14 },         // inter chroma 16x16, nothing gathered
    };
    for (const Case& c : cases)
    {
        fe.nr->blockCounts[c.category] = c.blocks;
        for (int i = 0; i < NoiseReduction::MAX_COEFFS; i++)
            fe.nr->coeffSums[c.category][i] = (uint32_t)(i * 37 + 3) * 1000u;
    }
    fe.noiseReductionUpdate();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.category);
        const uint64_t blocks = c.blocks > c.limit ? c.blocks / 2 : c.blocks;
        EXPECT_EQ(fe.nr->blockCounts[c.category], blocks);
        const int coeffs = 16 << (2 * (c.category % 4));
        EXPECT_EQ(fe.nr->denoiseOffsets[c.category][0], 0);
        for (int i = 1; i < coeffs; i++)
        {
            uint64_t sum = (uint64_t)(i * 37 + 3) * 1000u;
            if (c.blocks > c.limit)
                sum /= 2;
            const uint64_t expected = (c.strength * blocks + sum / 2) / (sum + 1);
            ASSERT_EQ(fe.nr->denoiseOffsets[c.category][i], (uint16_t)expected) << i;
        }
    }
    fe.destroy();
}

namespace {

// Encodes the pictures through the flat interface and returns the stream and
// the reconstructions in output order (and, in the first form, what the
// encoder logged).
// beforeClose, when given, looks at the encoder after the last picture.
bool encodeThroughTheInterface(zorv_param p, const std::vector<Picture>& pictures, std::vector<uint8_t>& stream,
                               std::vector<Picture>& recons,
                               const std::function<void(Encoder&)>& beforeClose = nullptr);

bool encodeThroughTheInterface(zorv_param p, const std::vector<Picture>& pictures, std::vector<uint8_t>& stream,
                               std::vector<Picture>& recons, std::string& log)
{
    testing::internal::CaptureStderr();
    const bool ok = encodeThroughTheInterface(p, pictures, stream, recons);
    log = testing::internal::GetCapturedStderr();
    return ok;
}

bool encodeThroughTheInterface(zorv_param p, const std::vector<Picture>& pictures, std::vector<uint8_t>& stream,
                               std::vector<Picture>& recons, const std::function<void(Encoder&)>& beforeClose)
{
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    EXPECT_NE(enc, nullptr);
    if (!enc)
        return false;
    auto append = [&](zorv_nal* nal, uint32_t count) {
        for (uint32_t i = 0; i < count; i++)
            stream.insert(stream.end(), nal[i].payload, nal[i].payload + nal[i].size);
    };
    zorv_nal* nal = nullptr;
    uint32_t count = 0;
    EXPECT_GE(zorv_encoder_headers(enc, &nal, &count), 0);
    append(nal, count);
    std::vector<std::pair<int, Picture>> byPoc;
    bool ok = true;
    for (size_t n = 0; n <= pictures.size() + 16 && ok; n++)
    {
        zorv_picture in, out;
        zorv_picture_init(&p, &in);
        zorv_picture_init(&p, &out);
        const bool feeding = n < pictures.size();
        if (feeding)
        {
            const Picture& src = pictures[n];
            in.bitDepth = 8;
            in.colorSpace = src.csp;
            for (int i = 0; i < src.numPlanes(); i++)
            {
                in.planes[i] = (void*)src.plane[i].data();
                in.stride[i] = src.planeWidth(i);
            }
        }
        const int got = zorv_encoder_encode(enc, &nal, &count, feeding ? &in : nullptr, &out);
        if (got < 0)
        {
            ADD_FAILURE() << "encode failed at call " << n;
            ok = false;
            break;
        }
        append(nal, count);
        if (got > 0)
        {
            Picture rec(p.inputWidth, p.inputHeight, p.inputCsp);
            for (int i = 0; i < rec.numPlanes(); i++)
                for (int y = 0; y < rec.planeHeight(i); y++)
                    memcpy(&rec.at(i, 0, y), (const uint8_t*)out.planes[i] + (size_t)y * out.stride[i],
                           (size_t)rec.planeWidth(i));
            byPoc.emplace_back(out.poc, rec);
        }
        else if (!feeding)
            break;
    }
    if (beforeClose)
        beforeClose(*reinterpret_cast<Encoder*>(enc));
    zorv_encoder_close(enc);
    std::sort(byPoc.begin(), byPoc.end(), [](const std::pair<int, Picture>& a, const std::pair<int, Picture>& b) {
        return a.first < b.first;
    });
    for (auto& e : byPoc)
        recons.push_back(e.second);
    EXPECT_EQ(recons.size(), pictures.size());
    return ok && recons.size() == pictures.size();
}

} // namespace

// Whole encodes through the per-picture step and the lookahead: B-frames,
// frame threads, VBV with its row control.
TEST(FrameEncoderStream, InterfaceEncodesDecodeToTheReconstruction)
{
    const StreamCase cases[] = {
        { "defaults", [](zorv_param&) {} },
        { "bframes_threads2", [](zorv_param& p) { p.bframes = 3; p.frameThreads = 2; } },
        { "vbv", [](zorv_param& p) { p.rc = ZORV_RC_ABR; p.bitrate = 300; p.vbvMaxrate = 300; p.vbvBufsize = 150; } },
        // Buffers too small for the pictures, a low QP ceiling.
        { "vbv_tight_wpp", [](zorv_param& p) { p.rc = ZORV_RC_ABR; p.bitrate = 40; p.vbvMaxrate = 40; p.vbvBufsize = 8; p.qpmax = 30; p.ctu = 16; p.qgSize = 16; } },
        { "vbv_tight_nowpp", [](zorv_param& p) {
              p.rc = ZORV_RC_ABR; p.bitrate = 40; p.vbvMaxrate = 40; p.vbvBufsize = 8; p.qpmax = 30; p.ctu = 16; p.qgSize = 16; p.wpp = 0; } },
        { "wpp_slices2", [](zorv_param& p) { p.slices = 2; } },
    };
    for (const StreamCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        zorv_param p = zorv_test::validParam(kWidth, kHeight);
        p.hash = 1;
        c.setup(p);
        std::vector<uint8_t> stream;
        std::vector<Picture> recons;
        std::string log;
        ASSERT_TRUE(encodeThroughTheInterface(p, clip(), stream, recons, log));
        const std::string path = streamcheck::tempPath(std::string("frameencoder_interface_") + c.name + ".hevc");
        ASSERT_TRUE(streamcheck::writeFile(path, stream));
        EXPECT_TRUE(streamcheck::decodesTo(path, recons));
    }
}

// A buffer far too small for the pictures: rate control asks for QPs above
// 51, the slices are coded at 51 and every worker's quantiser denoises with
// the emergency offsets, adding into its own record's emergency sums, which
// the frame encoder takes in after each picture (the adaptive sums stay
// empty). The streams and the blocks counted are the same whatever the
// number of workers.
TEST(FrameEncoderStream, EmergencyDenoisingDoesNotDependOnTheWorkerCount)
{
    std::vector<uint8_t> first;
    uint64_t firstBlocks = 0;
    for (const char* pools : { "1", "3", "8" })
    {
        SCOPED_TRACE(std::string("pools ") + pools);
        zorv_param p = zorv_test::validParam(kWidth, kHeight);
        p.hash = 1;
        p.info = 0;           // names the pools
        p.frameThreads = 1;   // else chosen by the worker count
        p.wpp = 1;
        p.rc = ZORV_RC_ABR;
        p.bitrate = 2;
        p.vbvMaxrate = 2;
        p.vbvBufsize = 2;
        p.numaPools = strdup(pools);
        uint64_t blocks = 0, sums = 0, adaptive = 0;
        std::vector<uint8_t> stream;
        std::vector<Picture> recons;
        ASSERT_TRUE(encodeThroughTheInterface(p, clip(), stream, recons, [&](Encoder& enc) {
            for (int i = 0; i < enc.param->frameThreads; i++)
            {
                const NoiseReduction* nr = enc.frameEncoders[i]->nr;
                ASSERT_NE(nr, nullptr);
                for (int c = 0; c < NoiseReduction::NUM_CATEGORIES; c++)
                {
                    blocks += nr->emergencyCounts[c];
                    adaptive += nr->blockCounts[c];
                    for (int k = 0; k < NoiseReduction::MAX_COEFFS; k++)
                        sums += nr->emergencySums[c][k];
                }
            }
        }));
        EXPECT_GT(blocks, 0u);
        EXPECT_GT(sums, 0u);
        EXPECT_EQ(adaptive, 0u);
        if (first.empty())
        {
            first = stream;
            firstBlocks = blocks;
            const std::string path = streamcheck::tempPath("frameencoder_emergency.hevc");
            ASSERT_TRUE(streamcheck::writeFile(path, stream));
            EXPECT_TRUE(streamcheck::decodesTo(path, recons));
        }
        else
        {
            EXPECT_TRUE(stream == first);
            EXPECT_EQ(blocks, firstBlocks);
        }
    }
}

// Strict constant bit rate pads the access units with filler data, which
// the decoders skip. The rate brings in several times what these small
// pictures take, beyond the stream headers the buffer holds first.
TEST(FrameEncoderStream, StrictCbrWritesFillerData)
{
    zorv_param p = zorv_test::validParam(kWidth, kHeight);
    p.hash = 1;
    p.rc = ZORV_RC_ABR;
    p.bitrate = 4000;
    p.vbvMaxrate = 4000;
    p.vbvBufsize = 2000;
    p.strictCbr = 1;
    std::vector<uint8_t> stream;
    std::vector<Picture> recons;
    std::string log;
    ASSERT_TRUE(encodeThroughTheInterface(p, clip(), stream, recons, log)) << log;
    int fillers = 0;
    for (size_t i = 0; i + 3 < stream.size(); i++)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && ((stream[i + 3] >> 1) & 63) == 38)
            fillers++;
    EXPECT_GT(fillers, 0);
    const std::string path = streamcheck::tempPath("frameencoder_filler.hevc");
    ASSERT_TRUE(streamcheck::writeFile(path, stream));
    EXPECT_TRUE(streamcheck::decodesTo(path, recons));
}

// With dhdr10-opt a registered payload is written again only when it
// changed or at an IDR picture; without, every picture carries it.
TEST(FrameEncoderStream, RegisteredPayloadRepeatsOnlyWhenChanged)
{
    // A country code the decoders do not interpret (0xB5 and 0x26 carry
    // metadata they parse).
    static uint8_t first[] = { 0x0E, 0x00, 0x3C, 0x00, 0x01, 0x04, 0x01, 0x40 };
    static uint8_t second[] = { 0x0E, 0x00, 0x3C, 0x00, 0x01, 0x04, 0x01, 0x41 };
    for (int opt : { 0, 1 })
    {
        SCOPED_TRACE(opt ? "dhdr10-opt" : "every picture");
        FrameEncoderRun run(kWidth, kHeight, [](zorv_param&) {});
        ASSERT_TRUE(run.ready) << run.log;
        // This build refuses dhdr10-opt without the dynamic-metadata file
        // reader; the frame encoders read it from the active parameters.
        run.enc->param->dhdr10Opt = opt;
        run.beforeStart = [&](Frame& f) {
            zorv_user_sei_payload payload;
            payload.payloadType = USER_DATA_REGISTERED_ITU_T_T35;
            payload.payloadSize = (int)sizeof(first);
            payload.payload = f.poc >= 2 ? second : first;
            ASSERT_TRUE(f.copyUserSei(1, &payload));
        };
        ASSERT_TRUE(run.encode(clip(), kIPPPP));
        for (const fetest::AccessUnit& au : run.units)
        {
            int registered = 0;
            for (size_t i = 0; i < au.nals.size(); i++)
                if (au.nalTypes[i] == NAL_UNIT_PREFIX_SEI && fetest::payloadOf(au.nals[i], true)[0] == 4)
                    registered++;
            const bool expected = !opt || au.poc == 0 || au.poc == 2;
            EXPECT_EQ(registered, expected ? 1 : 0) << "POC " << au.poc;
        }
        const std::string path = run.save(opt ? "frameencoder_dhdr10_opt.hevc" : "frameencoder_dhdr10.hevc");
        EXPECT_TRUE(streamcheck::decodesTo(path, run.recons()));
    }
}
