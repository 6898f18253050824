// Rate-control zones with settings of their own through the test program:
// each zone's settings reconfigure the encoder while its frames are coded,
// and the stream decodes in the reference decoder to the reconstruction
// dump.
#include "tests/yatz/cli_run.h"
#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Encodes eight frames per table row, counts slices per picture from the units the run reports,
// then compares the decoder's output with the dumped reconstruction. The slice counts show that a
// zone took effect on the right frames, since matching pictures alone would not reveal a zone that
// was ignored. The clip and the expected dump size both follow the bit depth of the build.
std::string clip()
{
    return std::string(SUITE_CLIPS_DIR) + (YATZ_BIT_DEPTH > 8 ? "/dog_352x288_41f_10bit.y4m" : "/dog_352x288_41f.y4m");
}

TEST(CliZones, ZonesWithSettingsDecodeToTheDump)
{
    const struct
    {
        const char* name;
        std::vector<std::string> args;
        const char* zones;
        // In the first row only frames 3 to 5 lie in the zone with slices=4, which gives 1, 1, 1,
        // 4, 4, 4, 1, 1.
        std::vector<int> slices; // slices of each picture in coding order
    } rows[] = {
        { "constant_qp", { "--qp", "26", "--bframes", "0" },
          "0,2,subme=7,trellis=2,deblock=1:1/3,5,q=30,me=umh,no-8x8dct,slices=4/6,7,b=0.5,ref=1",
          { 1, 1, 1, 4, 4, 4, 1, 1 } },
        { "crf_bframes", { "--crf", "24", "--bframes", "2", "--ref", "3" },
          "0,3,crf=30,direct=temporal,nr=100,slices=2/4,7,subme=2,partitions=none",
          { 2, 2, 2, 2, 1, 1, 1, 1 } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        const std::string out = testsupport::tempPath(std::string("zones_") + r.name + ".264");
        const std::string dump = testsupport::tempPath(std::string("zones_") + r.name + ".yuv");
        std::vector<std::string> args = { "--threads", "1", "--b-adapt", "0", "--weightp", "0",
                                          "--frames", "8", "--aud", "--zones", r.zones };
        args.insert(args.end(), r.args.begin(), r.args.end());
        args.insert(args.end(), { "--dump-yuv", dump, "-o", out, clip() });
        const CliRun run = run_cli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<int> slices;
        // Unit type 9 is the access unit delimiter that --aud puts before each picture, so it
        // opens a new count. Types 1 and 5 are slices of non-IDR and IDR pictures.
        for (const CliUnit& u : run.units)
            if (u.type == 9)
                slices.push_back(0);
            else if ((u.type == 1 || u.type == 5) && !slices.empty())
                slices.back()++;
        EXPECT_EQ(slices, r.slices);
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(streamcheck::decodeRaw(out, decoded));
        const std::string reconstruction = testsupport::readFile(dump);
        // One 4:2:0 frame has 352 * 288 * 3 / 2 = 152064 samples, so eight take 1216512 bytes, or
        // twice that at two bytes per sample.
        EXPECT_EQ(reconstruction.size(), (size_t)352 * 288 * 3 / 2 * 8 * (YATZ_BIT_DEPTH > 8 ? 2 : 1));
        EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == reconstruction)
            << "decoded pictures differ from the dump";
        unlink(out.c_str());
        unlink(dump.c_str());
    }
}

} // namespace
