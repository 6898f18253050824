/*
 * Tests the player that streams pictures to a viewer command, mostly with cat as the viewer, so
 * that the stream lands in a file that can be compared byte by byte. FlatPicture supplies pictures
 * of one constant value, which makes any picture in the stream easy to recognise. Streaming goes
 * on after writePicture returns, so the tests that read the file call waitForSize before the
 * player is destroyed and read the file afterwards. The remaining tests cover a viewer that exits,
 * settings that are refused and pictures that can't be sent.
 */
#include "tests/zorv/io_testutil.h"
#include "zorv/output/reconplay.h"
#include "zorv/zorv.h"

#include <csignal>

using namespace zorv;
using namespace iotest;

namespace {

zorv_param playerParam(int w, int h, int csp, int bitdepth = 8)
{
    zorv_param p;
    memset(&p, 0, sizeof(p));
    p.logLevel = ZORV_LOG_INFO;
    p.inputWidth = w;
    p.inputHeight = h;
    p.inputCsp = csp;
    p.bitdepth = bitdepth;
    p.fpsNum = 25;
    p.fpsDenom = 1;
    return p;
}

// A tightly packed picture whose every sample is value, one or two bytes.
struct FlatPicture
{
    // The planes point into store, so the picture is valid only as long as this object and must
    // not be copied out of it.
    zorv_picture pic;
    std::vector<uint8_t> store;

    FlatPicture(int w, int h, int csp, int poc, int value, int depth = 8)
    {
        pic = blankPicture();
        pic.poc = poc;
        pic.bitDepth = depth;
        pic.colorSpace = csp;
        const CspInfo& c = zorv_cli_csps[csp];
        int bytes = depth > 8 ? 2 : 1;
        // The planes fill this size exactly, as there is no padding. For 64x64 4:2:0 at 8 bits the
        // strides are 64, 32 and 32, the offsets 0, 4096 and 5120, and the total is 6144.
        size_t total = frameBytesOf(csp, w, h, depth);
        store.assign(total, 0);
        size_t off = 0;
        for (int p = 0; p < c.planes; p++)
        {
            pic.planes[p] = store.data() + off;
            pic.stride[p] = (w >> c.width[p]) * bytes;
            off += (size_t)pic.stride[p] * (h >> c.height[p]);
        }
        for (size_t i = 0; i < total / bytes; i++)
        {
            if (bytes == 2)
            {
                uint16_t v = (uint16_t)value;
                memcpy(&store[2 * i], &v, 2);
            }
            else
                store[i] = (uint8_t)value;
        }
    }
};

// Waits until the file has reached size bytes (the viewer writes as it reads).
bool waitForSize(const std::string& path, size_t size)
{
    // Gives up after 1000 waits of 10 ms, about ten seconds. A file that doesn't exist yet counts
    // as too short. Reaching the size doesn't rule out further bytes, so callers compare the exact
    // size later.
    for (int i = 0; i < 1000; i++)
    {
        struct stat st;
        if (!stat(path.c_str(), &st) && (size_t)st.st_size >= size)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(ReconPlay, StreamsPicturesInDisplayOrder)
{
    TempDir dir;
    std::string path = dir.path("played.y4m");
    std::string command = "cat > '" + path + "'";
    zorv_param param = playerParam(64, 64, ZORV_CSP_I420);
    // POC 8 arrives second but has to leave last: it can't go before 7, the final picture handed
    // in. POC 4 likewise waits for 1, 2 and 3.
    const int order[] = { 0, 8, 4, 2, 1, 3, 6, 5, 7 };
    const std::string header = "YUV4MPEG2 W64 H64 F25:1 Ip C420\n";
    const size_t fs = 6144;
    {
        ReconPlay player(command.c_str(), param);
        for (int poc : order)
        {
            // The picture is destroyed at the end of the pass, often before its turn to be sent,
            // so the player needs its own copy of the samples. The value 10 + poc identifies it in
            // the file.
            FlatPicture f(64, 64, ZORV_CSP_I420, poc, 10 + poc);
            EXPECT_TRUE(player.writePicture(f.pic));
        }
        // Pictures still queued at destruction are dropped: wait for all.
        ASSERT_TRUE(waitForSize(path, header.size() + 9 * (fs + 6)));
    }
    Bytes file = readFile(path);
    ASSERT_EQ(header.size() + 9 * (fs + 6), file.size());
    EXPECT_EQ(header, std::string(file.begin(), file.begin() + header.size()));
    for (int poc = 0; poc < 9; poc++)
    {
        // Picture 2, for example, starts at 32 + 2 * 6150 = 12332, with its samples 6 bytes
        // further on.
        size_t at = header.size() + poc * (fs + 6);
        EXPECT_EQ("FRAME\n", std::string(file.begin() + at, file.begin() + at + 6));
        EXPECT_TRUE(Bytes(file.begin() + at + 6, file.begin() + at + 6 + fs) == Bytes(fs, (uint8_t)(10 + poc)))
            << "poc " << poc;
    }
}

TEST(ReconPlay, HeaderDescribesTheStreamedSamples)
{
    TempDir dir;
    // bitdepth is the setting given to the player, pictureDepth that of the samples handed in.
    // Where they differ, the samples are shifted: 0xabc at 12 bits goes out as 0xabc >> 4 = 0xab
    // at 8 bits.
    struct Case { int csp, bitdepth, pictureDepth, value; const char* header; int bytes; int streamed; };
    const Case cases[] = {
        { ZORV_CSP_I420, 8, 8, 77, "YUV4MPEG2 W64 H32 F25:1 Ip C420\n", 1, 77 },
        { ZORV_CSP_I400, 8, 8, 77, "YUV4MPEG2 W64 H32 F25:1 Ip Cmono\n", 1, 77 },
        { ZORV_CSP_I444, 8, 8, 77, "YUV4MPEG2 W64 H32 F25:1 Ip C444\n", 1, 77 },
        { ZORV_CSP_I422, 8, 12, 0xabc, "YUV4MPEG2 W64 H32 F25:1 Ip C422\n", 1, 0xab },
        { ZORV_CSP_I420, 10, 10, 0x2ff, "YUV4MPEG2 W64 H32 F25:1 Ip C420p10\n", 2, 0x2ff },
        // "mono" takes no depth suffix: 4:0:0 goes out as 8 bits (0x2ff >> 2).
        { ZORV_CSP_I400, 10, 10, 0x2ff, "YUV4MPEG2 W64 H32 F25:1 Ip Cmono\n", 1, 0xbf },
    };
    // Numbers the files. With a reused name, waitForSize could be satisfied by the file of the
    // previous case.
    int n = 0;
    for (const Case& c : cases)
    {
        // A fresh name each time: the viewer creates it after popen returns.
        std::string path = dir.path("p" + std::to_string(n++) + ".y4m");
        std::string command = "cat > '" + path + "'";
        zorv_param param = playerParam(64, 32, c.csp, c.bitdepth);
        size_t fs = frameBytesOf(c.csp, 64, 32, c.bytes == 2 ? 10 : 8);
        std::string header = c.header;
        {
            ReconPlay player(command.c_str(), param);
            FlatPicture f(64, 32, c.csp, 0, c.value, c.pictureDepth);
            EXPECT_TRUE(player.writePicture(f.pic));
            ASSERT_TRUE(waitForSize(path, header.size() + 6 + fs));
        }
        Bytes file = readFile(path);
        ASSERT_EQ(header.size() + 6 + fs, file.size()) << c.header;
        EXPECT_EQ(header, std::string(file.begin(), file.begin() + header.size()));
        const uint8_t* s = file.data() + header.size() + 6;
        for (size_t i = 0; i < fs / c.bytes; i++)
        {
            // Two-byte samples are read low byte first: 0xff, 0x02 gives 0x2ff.
            int v = c.bytes == 2 ? s[2 * i] | (s[2 * i + 1] << 8) : s[i];
            ASSERT_EQ(c.streamed, v) << c.header << " sample " << i;
        }
    }
}

TEST(ReconPlay, AViewerThatQuitsEndsStreamingOnce)
{
    zorv_param param = playerParam(64, 64, ZORV_CSP_I420);
    testing::internal::CaptureStderr();
    {
        // The shell starts and exits: the first writes meet a closed pipe.
        ReconPlay player("exec /nonexistent/viewer 2>/dev/null", param);
        bool refused = false;
        // The closed pipe shows only once the shell has exited, so early pictures may still be
        // accepted. The 5 ms pause after every 50 pictures gives it time, 40 pauses or 200 ms at
        // most.
        for (int poc = 0; poc < 2000 && !refused; poc++)
        {
            FlatPicture f(64, 64, ZORV_CSP_I420, poc, 1);
            refused = !player.writePicture(f.pic);
            if (!refused && poc % 50 == 49)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(refused);
        // The state is static, not tied to one player. A player created afterwards must be able to
        // stream again, as the last test does.
        EXPECT_FALSE(ReconPlay::isPipeValid());
    }
    // Taken after the player is destroyed, so a second message from its destructor would show up
    // as well.
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ("exec [error]: pipe closed\n", log);
}

TEST(ReconPlay, RefusedSettingsTurnStreamingOff)
{
    TempDir dir;
    std::string command = "cat > '" + dir.path("never.y4m") + "'";
    zorv_param param = playerParam(64, 64, 9);
    testing::internal::CaptureStderr();
    ReconPlay* player = new ReconPlay(command.c_str(), param);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ("zorv [error]: malloc of size -1 failed\n", log);
    // The picture itself is an ordinary 4:2:0 one, so the refusal comes from the state the
    // constructor left behind. Deleting such a player must still work.
    FlatPicture f(64, 64, ZORV_CSP_I420, 0, 1);
    EXPECT_FALSE(player->writePicture(f.pic));
    delete player;
}

TEST(ReconPlay, PicturesThatCanNeverBeSentAreRefused)
{
    TempDir dir;
    std::string path = dir.path("gap.y4m");
    std::string command = "cat > '" + path + "'";
    zorv_param param = playerParam(64, 64, ZORV_CSP_I420);
    ReconPlay player(command.c_str(), param);
    FlatPicture first(64, 64, ZORV_CSP_I420, 0, 1);
    EXPECT_TRUE(player.writePicture(first.pic));
    // Waits for header, marker and samples, 6182 bytes, so that POC 0 has really been sent before
    // it is offered again.
    ASSERT_TRUE(waitForSize(path, 32 + 6 + 6144));
    // POC 0 is gone; a negative POC has no slot.
    EXPECT_FALSE(player.writePicture(first.pic));
    FlatPicture negative(64, 64, ZORV_CSP_I420, -1, 1);
    EXPECT_FALSE(player.writePicture(negative.pic));
}
