// What the encoder does beside coding pictures, in real encodes through the
// flat interface: the CSV frame lines, the statistics and the summary agree;
// a reconfiguration takes effect on a later picture; caller-supplied CTU
// information is used. Every stream decodes with the reference decoder to
// exactly its reconstruction.
#include "tests/zorv/support/apiencode.h"
#include "tests/support/cli_run.h"
#include "tests/support/clips.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

using namespace zorv_test;

namespace {

// The summary check below looks for the literal text "encoded 8 frames in ", so a change of this
// count must be made there too. The reconfiguration test needs more than four pictures, since its
// change is handed in after the fourth.
const int kPictures = 8;

// Loads the clip once, on the first call, into function-local statics that the tests of this
// program share. A failed load is reported again on every call but does not stop the caller, so
// each test asserts the picture count before it uses the clip.
const Clip& dog()
{
    static Clip clip;
    static std::string error;
    static bool loaded = loadClip("dog_352x288_41f.y4m", 0, kPictures, clip, error);
    EXPECT_TRUE(loaded) << error;
    return clip;
}

// The options are applied in list order on top of the "fast" preset. A rejected option fails the
// test without ending it. The caller owns the result and releases it with zorv_param_free.
zorv_param* paramFor(const Clip& clip, const std::vector<std::pair<const char*, std::string>>& options)
{
    zorv_param* p = clipParam(clip, "fast");
    for (const auto& o : options)
        EXPECT_EQ(zorv_param_parse(p, o.first, o.second.c_str()), 0) << o.first;
    return p;
}

// Cuts at every comma, with no regard for quotes, and strips spaces only: " a, ,b " gives "a", ""
// and "b". Blank fields in the middle stay in the list, so header and data positions keep
// matching.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, ','))
    {
        const size_t a = field.find_first_not_of(' '), b = field.find_last_not_of(' ');
        // A field of nothing but spaces has no first character to start from, and substr would
        // throw on npos.
        out.push_back(a == std::string::npos ? "" : field.substr(a, b - a + 1));
    }
    return out;
}

std::string format(const char* f, double v)
{
    char buffer[64];
    snprintf(buffer, sizeof(buffer), f, v);
    return buffer;
}

} // namespace

// The CSV frame lines, zorv_encoder_get_stats and the summary at close tell
// the same: pictures per type, bits, PSNR, rate and average QP.
TEST(PeripheryEndToEnd, CsvStatisticsAndSummaryAgree)
{
    const Clip& clip = dog();
    ASSERT_EQ(clip.pictures.size(), (size_t)kPictures);
    const std::string csv = testsupport::tempPath("frames.csv");
    // Lines surviving from an earlier run would upset the picture count and the sums below.
    std::remove(csv.c_str());
    zorv_param* p = paramFor(clip, { { "qp", "30" }, { "psnr", "1" }, { "csv", csv }, { "csv-log-level", "1" } });
    EXPECT_EQ(zorv_param_parse(p, "log-level", "info"), 0);
    zorv_stats stats = {};
    // Encoded here rather than through the helper: the statistics are read
    // between the flush and the close, whose summary is captured.
    testing::internal::CaptureStderr();
    zorv_encoder* enc = zorv_encoder_open_134(p);
    ASSERT_NE(enc, nullptr);
    zorv_nal* nal = nullptr;
    uint32_t count = 0;
    ASSERT_GE(zorv_encoder_headers(enc, &nal, &count), 0);
    int got = 0;
    // The 64 extra rounds leave room for the flush and bound the loop, so an encoder that never
    // reports the end fails the count below instead of hanging the test.
    for (size_t n = 0; n < clip.pictures.size() + 64; n++)
    {
        const bool feeding = n < clip.pictures.size();
        zorv_picture in, out;
        zorv_picture_init(p, &in);
        zorv_picture_init(p, &out);
        size_t at = 0;
        // With feeding false the loop body is skipped, as a flush call passes no input picture.
        for (int i = 0; feeding && i < clip.numPlanes(); i++)
        {
            // The planes of a picture lie one after another in a single buffer; at is the byte
            // offset of the current one. The cast is needed because the interface takes a
            // non-const pointer.
            in.planes[i] = const_cast<uint8_t*>(clip.pictures[n].data()) + at;
            in.stride[i] = clip.planeWidth(i);
            at += clip.planeBytes(i);
        }
        const int r = zorv_encoder_encode(enc, &nal, &count, feeding ? &in : nullptr, &out);
        ASSERT_GE(r, 0);
        // One is added per call with a positive return, whatever its value, so the later
        // comparison with kPictures expects one picture per such call.
        got += r > 0;
        if (!r && !feeding)
            break;
    }
    zorv_encoder_get_stats(enc, &stats, sizeof(stats));
    zorv_encoder_close(enc);
    // The capture ends only after the close, because the summary is written there.
    const std::string summary = testing::internal::GetCapturedStderr();
    zorv_param_free(p);
    ASSERT_EQ(got, kPictures);

    // The CSV: a header, then one line per picture.
    std::stringstream lines(testsupport::readFile(csv));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<std::string> header = split(line);
    // Columns are found by name, so their order in the file may change. A missing one is reported
    // and mapped to 0, which keeps the later indexing in range.
    auto column = [&](const char* name) {
        for (size_t i = 0; i < header.size(); i++)
            if (header[i] == name)
                return (int)i;
        ADD_FAILURE() << "no CSV column " << name << " in " << line;
        return 0;
    };
    const int typeAt = column("Type"), bitsAt = column("Bits"), psnrAt = column("Y PSNR"), qpAt = column("QP");
    int pictures = 0, perType[3] = {};
    uint64_t bits = 0;
    double psnrY = 0, qp[3] = {};
    while (std::getline(lines, line))
    {
        if (line.empty())
            continue;
        const std::vector<std::string> f = split(line);
        // One check against the largest of the four positions covers every field access below.
        ASSERT_GT(f.size(), (size_t)std::max(std::max(typeAt, bitsAt), std::max(psnrAt, qpAt))) << line;
        const char type = f[typeAt][0];
        const int t = type == 'I' || type == 'i' ? 0 : type == 'P' ? 1 : 2;
        pictures++;
        perType[t]++;
        bits += std::strtoull(f[bitsAt].c_str(), nullptr, 10);
        psnrY += std::atof(f[psnrAt].c_str());
        qp[t] += std::atof(f[qpAt].c_str());
    }
    EXPECT_EQ(pictures, kPictures);
    EXPECT_EQ(stats.encodedPictureCount, (uint32_t)kPictures);
    EXPECT_EQ(stats.accBits, bits);
    // globalPsnrY is compared with the sum over the pictures, not their mean. The tolerance grants
    // 0.001 per picture, 0.008 in all, for values rounded in the CSV.
    EXPECT_NEAR(stats.globalPsnrY, psnrY, 0.001 * kPictures);
    const zorv_sliceType_stats* types[3] = { &stats.statsI, &stats.statsP, &stats.statsB };
    const char* names[3] = { "frame I: ", "frame P: ", "frame B: " };
    for (int t = 0; t < 3; t++)
    {
        SCOPED_TRACE(names[t]);
        EXPECT_EQ(types[t]->numPics, perType[t]);
        // A type that did not occur must have no summary line, and leaving here also avoids
        // dividing by its zero count.
        if (!perType[t])
        {
            EXPECT_EQ(summary.find(names[t]), std::string::npos) << summary;
            continue;
        }
        EXPECT_NEAR(types[t]->avgQp, qp[t] / perType[t], 0.01);
        char want[64];
        snprintf(want, sizeof(want), "%s%6d, Avg QP:%2.2lf", names[t], perType[t], types[t]->avgQp);
        EXPECT_NE(summary.find(want), std::string::npos) << want << "\n" << summary;
    }
    // Without an inter picture the comparison would have covered intra statistics alone.
    EXPECT_GT(perType[1] + perType[2], 0);
    EXPECT_NE(summary.find("\nencoded 8 frames in "), std::string::npos) << summary;
    EXPECT_NE(summary.find(format("%.2f kb/s", stats.bitrate)), std::string::npos)
        << format("%.2f kb/s", stats.bitrate) << "\n" << summary;
    // Bits per picture times pictures per second, in thousands: 80000 bits over 8 pictures at 25/1
    // would give 250 kb/s.
    EXPECT_NEAR(stats.bitrate, 0.001 * (double)bits * clip.fpsNum / clip.fpsDen / kPictures, 1e-9);
}

// A change handed in after the fourth picture was given codes the pictures
// the encoder starts afterwards with it (a higher CRF: fewer bits), every
// picture decoding to its reconstruction.
TEST(PeripheryEndToEnd, ReconfigurationTakesEffectOnALaterPicture)
{
    const Clip& clip = dog();
    ASSERT_EQ(clip.pictures.size(), (size_t)kPictures);
    const struct
    {
        const char* name;
        const char* option;
        const char* before;
        const char* after;
        bool fewerBits;
    } cases[] = { { "crf 20 to 40", "crf", "20", "40", true },
                  { "ref 3 to 1", "ref", "3", "1", false },
                  { "max-merge 4 to 1", "max-merge", "4", "1", false } };
    // Only the CRF case promises a smaller stream. For the other two the size may move either way,
    // so just a difference is required.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<std::pair<const char*, std::string>> options = { { "crf", "20" },
                                                                            { c.option, c.before } };
        ApiEncoded plain, changed;
        zorv_param* p = paramFor(clip, options);
        ASSERT_TRUE(encodeThroughInterface(p, clip, plain));
        zorv_param_free(p);

        p = paramFor(clip, options);
        ApiHooks hooks;
        // Stays at -2 if the hook never reaches the fourth picture, which the check for 0 then
        // catches.
        int answer = -2;
        hooks.after = [&](zorv_encoder* enc, size_t n) {
            if (n != 3)
                return;
            // The change starts from the encoder's current parameters, so the one option parsed
            // next is all that differs.
            zorv_param* change = zorv_param_alloc();
            zorv_encoder_parameters(enc, change);
            EXPECT_EQ(zorv_param_parse(change, c.option, c.after), 0);
            answer = zorv_encoder_reconfig(enc, change);
            zorv_param_free(change);
        };
        ASSERT_TRUE(encodeThroughInterface(p, clip, changed, hooks));
        zorv_param_free(p);
        EXPECT_EQ(answer, 0);
        EXPECT_TRUE(decodesToRecon(changed, clip, "changed"));
        EXPECT_FALSE(changed.stream == plain.stream) << "the change had no effect";
        if (c.fewerBits)
        {
            EXPECT_LT(changed.stream.size(), plain.stream.size());
        }
    }
}

// With ctu-info the frame encoder waits for each picture's information;
// handed in through zorv_encoder_ctu_info it decides the CU sizes the
// information gives.
TEST(PeripheryEndToEnd, CtuInformationIsUsed)
{
    const Clip& clip = dog();
    ASSERT_EQ(clip.pictures.size(), (size_t)kPictures);
    // Partial CTUs at the right and bottom edges count as whole ones: 352x288 gives 6 x 5 = 30.
    const int ctus = ((clip.width + 63) / 64) * ((clip.height + 63) / 64);
    const std::vector<std::pair<const char*, std::string>> options = { { "qp", "30" } };
    ApiEncoded plain, informed;
    zorv_param* p = paramFor(clip, options);
    ASSERT_TRUE(encodeThroughInterface(p, clip, plain));
    zorv_param_free(p);

    // Every CTU as four 32x32 CUs; the content marks alternate between
    // pictures so that the change map has something to follow.
    std::vector<zorv_ctu_info_t> infos(ctus);
    // These arrays live outside the hook, so the pointers handed to the encoder stay valid after
    // it returns. Each call rewrites the same storage.
    std::vector<std::vector<int32_t>> content(ctus, std::vector<int32_t>(64, 0));
    std::vector<zorv_ctu_info_t*> pointers(ctus);
    p = paramFor(clip, options);
    EXPECT_EQ(zorv_param_parse(p, "ctu-info", "1"), 0);
    ApiHooks hooks;
    std::vector<int> answers;
    hooks.after = [&](zorv_encoder* enc, size_t n) {
        for (int i = 0; i < ctus; i++)
        {
            zorv_ctu_info_t& info = infos[i];
            info = zorv_ctu_info_t();
            info.ctuAddress = i;
            for (int k = 0; k < 4; k++)
            {
                info.ctuPartitions[k] = 1;
                // The marks cycle through 0, 1 and 2: the first block of CTU 0 gets 0, 1, 2, 0 for
                // pictures 0 to 3. The other 60 entries stay 0.
                content[i][k] = (int32_t)((i + k + n) % 3);
            }
            info.ctuInfo = content[i].data();
            pointers[i] = &info;
        }
        answers.push_back(zorv_encoder_ctu_info(enc, (int)n, pointers.data()));
    };
    ASSERT_TRUE(encodeThroughInterface(p, clip, informed, hooks));
    zorv_param_free(p);
    // Comparing whole vectors checks both that the hook ran once per picture and that every call
    // was accepted.
    EXPECT_EQ(answers, std::vector<int>(kPictures, 0));
    EXPECT_TRUE(decodesToRecon(informed, clip, "informed"));
    EXPECT_FALSE(informed.stream == plain.stream) << "the information changed nothing";
}
