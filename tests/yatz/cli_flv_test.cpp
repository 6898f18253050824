// FLV output: the byte writers with their sticky error, and whole files
// written by the program over the encoder double, read back tag by tag and
// checked with flvmeta.
#include "tests/yatz/cli_run.h"
#include "yatz/output/flv_bytestream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// One 4:2:0 picture is 32 * 16 * 3 / 2 = 768 bytes. The flvmeta check below spells out the same 32
// and 16, so change them together.
const int W = 32, H = 16;

std::string write_y4m(const std::string& name, int frames, const std::string& tags = "F25:1")
{
    std::string s = "YUV4MPEG2 W" + std::to_string(W) + " H" + std::to_string(H) + " " + tags + "\n";
    for (int k = 0; k < frames; k++)
        s += "FRAME\n" + std::string((size_t)(W * H * 3 / 2), (char)(k * 9));
    std::string path = testsupport::tempPath(name);
    testsupport::writeFile(path, s);
    return path;
}

// Holds at most four bytes, and the caller keeps the range inside b. The cast to uint8_t matters
// where char is signed: a byte such as 0xab would otherwise extend to 0xffffffab and overwrite the
// bytes already gathered.
uint32_t be(const std::string& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = v << 8 | (uint8_t)b[at + (size_t)i];
    return v;
}

double be_double(const std::string& b, size_t at)
{
    // be() returns 32 bits, so the double is put together from two halves, high half first.
    uint64_t bits = (uint64_t)be(b, at, 4) << 32 | be(b, at + 4, 4);
    double d;
    memcpy(&d, &bits, sizeof(d));
    return d;
}

struct Tag
{
    int type;
    uint32_t timestamp; // with the extension byte on top
    std::string data;
};

// The tags after the file header; every PreviousTagSize must match.
std::vector<Tag> read_tags(const std::string& f)
{
    std::vector<Tag> tags;
    // Skips the 9-byte file header and the 4-byte zero size that stands before the first tag.
    size_t at = 13;
    // A tag header takes 11 bytes: type 1, data size 3, timestamp 3, timestamp extension 1, stream
    // ID 3. The data and a 4-byte size trailer follow.
    while (at + 11 <= f.size()) {
        Tag t;
        t.type = (uint8_t)f[at];
        uint32_t size = be(f, at + 1, 3);
        // The extension byte holds bits 24 to 31, although it is stored after the low three.
        // 17000000 ms is 0x01036640, stored as 03 66 40 and then 01.
        t.timestamp = be(f, at + 4, 3) | (uint32_t)(uint8_t)f[at + 7] << 24;
        EXPECT_EQ(be(f, at + 8, 3), 0u); // stream ID
        EXPECT_LE(at + 11 + size + 4, f.size());
        // The expectation above records a failure but does not stop, so the loop has to leave here
        // before the trailer is read from beyond the string.
        if (at + 11 + size + 4 > f.size())
            break;
        t.data = f.substr(at + 11, size);
        EXPECT_EQ(be(f, at + 11 + size, 4), size + 11) << "tag " << tags.size();
        tags.push_back(t);
        at += 11 + size + 4;
    }
    // Catches leftovers shorter than a tag header, which end the loop without being looked at.
    EXPECT_EQ(at, f.size());
    return tags;
}

// The units of a length-prefixed payload.
std::vector<std::string> length_units(const std::string& data)
{
    std::vector<std::string> units;
    size_t at = 0;
    // A prefix longer than the rest gives a clipped unit, since substr stops at the end. The
    // position still advances by the full length and so misses data.size() in the check below.
    while (at + 4 <= data.size()) {
        uint32_t n = be(data, at, 4);
        units.push_back(data.substr(at + 4, n));
        at += 4 + n;
    }
    EXPECT_EQ(at, data.size());
    return units;
}

// Bytes 2 to 4 of a video tag, after the flags and the packet type, hold a signed 24-bit offset.
// 0xfffffb has its top bit set, so it becomes 16777211 - 16777216 = -5.
int32_t composition_offset(const Tag& t)
{
    uint32_t v = be(t.data, 2, 3);
    return v & 0x800000 ? (int32_t)v - 0x1000000 : (int32_t)v;
}

TEST(FlvWriter, BigEndianWritersAndGrowth)
{
    std::string path = testsupport::tempPath("w.bin");
    flv_writer* c = yatz_flv_create_writer(path.c_str());
    ASSERT_NE(c, nullptr);
    yatz_flv_put_byte(c, 0xab);
    yatz_flv_put_be16(c, 0x1234);
    yatz_flv_put_be24(c, (uint32_t)-5); // a negative offset: two's complement
    yatz_flv_put_be32(c, 0xdeadbeef);
    yatz_flv_put_tag(c, "FLV");
    yatz_flv_put_amf_string(c, "ab");
    yatz_flv_put_amf_double(c, 1.5);
    std::string big(1000, 'x');
    EXPECT_EQ(yatz_flv_append_data(c, (const uint8_t*)big.data(), (uint32_t)big.size()), 0);
    // The small writes above come to 26 bytes, and 26 + 1000 = 1026 just misses 1024.
    EXPECT_EQ(c->d_max, 2048u); // 16 doubled until the bytes fit
    // Overwrites bytes 1 to 3 in place: both bytes of the be16 and the first of the be24. That is
    // why 0x1234 is absent from the expected file and only ff fb remains of the -5.
    yatz_flv_rewrite_amf_be24(c, 0x010203, 1);
    EXPECT_EQ(yatz_flv_flush_data(c), 0);
    EXPECT_EQ(c->d_cur, 0u);
    EXPECT_EQ(yatz_flv_flush_data(c), 0); // nothing to write
    // Flushing empties the buffer but keeps a running total of the bytes written. The AMF string
    // counts 2 length bytes + 2 characters, the AMF double a type byte + 8.
    EXPECT_EQ(c->d_total, 1u + 2 + 3 + 4 + 3 + 4 + 9 + 1000);
    EXPECT_EQ(yatz_flv_dbl2int(1.5), 0x3ff8000000000000ull);
    // The file, the buffer and the struct are three separate resources. Closing comes before the
    // read back, so that whatever stdio still holds reaches the file.
    fclose(c->fp);
    free(c->data);
    free(c);
    std::string f = testsupport::readFile(path);
    // The explicit length keeps the embedded zero bytes. The literal is split because F, a and b
    // are hex digits and would be swallowed by the \x escape before them.
    std::string want("\xab\x01\x02\x03\xff\xfb\xde\xad\xbe\xef"
                     "FLV\x00\x02"
                     "ab\x00\x3f\xf8\x00\x00\x00\x00\x00\x00",
                     26);
    EXPECT_EQ(f, want + big);
    EXPECT_EQ(yatz_flv_create_writer(testsupport::tempPath("no/such/dir").c_str()), nullptr);
}

// A buffer that cannot grow drops every later write, and the next flush
// (and any after it) fails without writing the damaged tag.
TEST(FlvWriter, FailedGrowthIsReportedByTheNextFlush)
{
    std::string path = testsupport::tempPath("sticky.bin");
    flv_writer* c = yatz_flv_create_writer(path.c_str());
    ASSERT_NE(c, nullptr);
    yatz_flv_put_tag(c, "ok");
    ASSERT_EQ(yatz_flv_flush_data(c), 0);
    yatz_flv_put_tag(c, "tag");
    uint8_t byte = 0;
    // Three bytes are pending, and 3 + 0xfffffffe wraps to 1 in 32 bits. The refusal must come
    // before any copying, as the source is a single byte.
    EXPECT_EQ(yatz_flv_append_data(c, &byte, 0xfffffffeu), -1); // past 32-bit counts
    EXPECT_EQ(c->error, 1);
    yatz_flv_put_be32(c, 7);
    EXPECT_EQ(yatz_flv_append_data(c, &byte, 1), -1);
    EXPECT_EQ(yatz_flv_flush_data(c), -1);
    // A failed flush does not clear the error, so a caller that misses the first failure still
    // meets it later.
    EXPECT_EQ(yatz_flv_flush_data(c), -1);
    fclose(c->fp);
    free(c->data);
    free(c);
    // Only the bytes flushed before the failure are there. The pending "tag" is dropped even
    // though it was buffered before the error.
    EXPECT_EQ(testsupport::readFile(path), "ok");
}

// tags is filled only when the program exits with 0, while file holds whatever was left at the
// output path.
struct FlvRun
{
    CliRun run;
    std::string file;
    std::vector<Tag> tags;
};

// The options come by value so that the common arguments can be appended. Each call writes the
// same out.flv, so a second run in one test replaces the first file.
FlvRun encode_flv(std::vector<std::string> options, const std::string& in)
{
    FlvRun r;
    std::string out = testsupport::tempPath("out.flv");
    for (const std::string& a : {std::string("--no-progress"), std::string("-o"), out, in})
        options.push_back(a);
    r.run = run_cli(options);
    r.file = testsupport::readFile(out);
    // read_tags() carries its own expectations, which a file cut short by a failed run would break
    // and so bury the real error.
    if (r.run.status == 0)
        r.tags = read_tags(r.file);
    return r;
}

TEST(FlvOutput, LayoutMetadataAndTags)
{
    std::string in = write_y4m("in.y4m", 6, "F24000:1001");
    FlvRun r = encode_flv({}, in);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.file.substr(0, 13), std::string("FLV\x01\x01\x00\x00\x00\x09\x00\x00\x00\x00", 13));
    // One metadata tag, one sequence header and six pictures.
    ASSERT_EQ(r.tags.size(), 8u);
    EXPECT_EQ(r.tags[0].type, 0x12);
    EXPECT_EQ(r.tags[0].data.size(), 159u);
    // The metadata data starts at 13 + 11 = 24 and ends at 24 + 159 = 183, where its trailer says
    // 159 + 11 = 170.
    EXPECT_EQ(be(r.file, 183, 4), 170u);
    // An AMF string marker, the 16-bit length 10, then the ten characters of the name.
    EXPECT_EQ(r.tags[0].data.substr(0, 13), std::string("\x02\x00\x0aonMetaData", 13));

    // Constant rate: the frame rate is written once; the others at close.
    double duration = 6 * 1001 / 24000.0;
    // These positions count from the start of the file and point past each number's type byte.
    // They hold only while the metadata keeps its order and its names, so a new field ahead of
    // them moves them all.
    EXPECT_DOUBLE_EQ(be_double(r.file, 87), 24000 / 1001.0);
    EXPECT_DOUBLE_EQ(be_double(r.file, 129), duration);
    EXPECT_DOUBLE_EQ(be_double(r.file, 148), (double)r.file.size());
    // Bits over milliseconds gives kilobits per second. The file size includes headers and
    // metadata, not just the pictures.
    EXPECT_DOUBLE_EQ(be_double(r.file, 172), r.file.size() * 8 / (duration * 1000));

    int status = -1;
    std::string check = cli_command_output("flvmeta -C '" + testsupport::tempPath("out.flv") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("0 error(s)"), std::string::npos) << check;
    std::string json = cli_command_output("flvmeta -D -j '" + testsupport::tempPath("out.flv") + "'", &status);
    for (const char* field : {"\"width\":32", "\"height\":16", "\"videocodecid\":7", "\"framerate\":23.976"})
        EXPECT_NE(json.find(field), std::string::npos) << json;

    // The sequence header holds the configuration record of the SPS and PPS.
    const Tag& seq = r.tags[1];
    EXPECT_EQ(seq.type, 9);
    // 0x17 joins frame type 1 (key) with codec 7 (AVC). Packet type 0 marks a sequence header, and
    // its composition offset is zero.
    EXPECT_EQ(seq.data.substr(0, 5), std::string("\x17\x00\x00\x00\x00", 5));
    std::string sps, pps;
    // A second run on the same input writes a raw stream, which gives the parameter sets to
    // compare with. The payloads come without their NAL header byte, so 0x67 and 0x68 are put back
    // in front.
    CliRun raw = run_cli({"--no-progress", "-o", testsupport::tempPath("out.264"), in});
    for (const CliUnit& u : raw.units) {
        if (u.type == 7)
            sps = std::string(1, '\x67') + u.payload;
        if (u.type == 8)
            pps = std::string(1, '\x68') + u.payload;
    }
    ASSERT_FALSE(sps.empty());
    std::string record = seq.data.substr(5);
    // The SPS follows 5 fixed bytes, a count and a 16-bit length, 8 in all. Another count and
    // length, 3 bytes, separate it from the PPS, which must run to the end of the record.
    EXPECT_EQ(record.substr(8, sps.size()), sps);
    EXPECT_EQ(record.substr(11 + sps.size()), pps);

    // Pictures: flags, the SEI in the first only, DTS from 0 after the delay.
    EXPECT_TRUE(r.run.has("flv [info]: initial delay 83 ms\n")) << r.run.err;
    for (size_t k = 2; k < r.tags.size(); k++) {
        const Tag& t = r.tags[k];
        std::vector<std::string> units = length_units(t.data.substr(5));
        ASSERT_EQ(units.size(), k == 2 ? 2u : 1u);
        // The low five bits are the NAL unit type, and 5 is an IDR slice. The slice is taken from
        // the back because the first picture has its SEI in front.
        bool key = (units.back()[0] & 0x1f) == 5;
        EXPECT_EQ((uint8_t)t.data[0], key ? 0x17 : 0x27);
        EXPECT_EQ(t.data[1], 1);
        if (k == 2) {
            EXPECT_EQ(units[0][0] & 0x1f, 6);
        }
        int64_t dts = (int64_t)((k - 2) * 1001 / 24.0 + 0.5);
        EXPECT_EQ(t.timestamp, (uint32_t)dts) << k;
        // Both times are rounded before they are subtracted, so the offset is not constant: 83 - 0
        // = 83 and 125 - 42 = 83, but 167 - 83 = 84 for the third picture.
        EXPECT_EQ(composition_offset(t), (int)(((k - 2) + 2) * 1001 / 24.0 + 0.5) - (int)dts) << k;
    }
}

// Three B-frames with a pyramid: DTS 0, d/3, 2d/3, then the pictures' own.
TEST(FlvOutput, DtsCompression)
{
    std::string in = write_y4m("in.y4m", 6);
    FlvRun r = encode_flv({"--bframes", "3", "--b-pyramid", "normal", "--dts-compress"}, in);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_FALSE(r.run.has("initial delay")) << r.run.err;
    ASSERT_EQ(r.tags.size(), 8u);
    // At 25 fps d is 40 ms, and two thirds of it appear as 26, not 27. The offsets grow 0, 27, 54
    // and then stay at 80, so display times remain 40 ms apart and no initial delay is needed.
    const uint32_t dts[] = {0, 13, 26, 40, 80, 120};
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(r.tags[(size_t)k + 2].timestamp, dts[k]) << k;
        EXPECT_EQ(composition_offset(r.tags[(size_t)k + 2]), 40 * k - (int)dts[k]) << k;
    }
}

// Timecode input: frame rate rewritten as frames / duration; DTS past 24
// bits carries its top byte in the extension; timestamps rounding to one
// millisecond warn without stopping the encode.
TEST(FlvOutput, VariableRateLongAndDenseTimestamps)
{
    std::string in = write_y4m("in.y4m", 18), tc = testsupport::tempPath("tc.txt");
    testsupport::writeFile(tc, "# timecode format v1\nassume 0.001\n");
    FlvRun r = encode_flv({"--bframes", "0", "--tcfile-in", tc}, in);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_EQ(r.tags.size(), 20u);
    // At 0.001 fps each frame lasts 1000 s, so frame 17 starts at 17000 s. That is 17000000 ms,
    // more than the 16777216 values that 24 bits can tell apart.
    EXPECT_EQ(r.tags[19].timestamp, 17000000u);
    // Steps back from the end of the file over the trailer, the data and the header of the last
    // tag, then on to the extension byte at offset 7.
    EXPECT_EQ((uint8_t)r.file[r.file.size() - 4 - r.tags[19].data.size() - 11 + 7], 0x01);
    EXPECT_DOUBLE_EQ(be_double(r.file, 129), 18000.0);
    EXPECT_DOUBLE_EQ(be_double(r.file, 87), 18 / 18000.0);

    testsupport::writeFile(tc, "# timecode format v2\n0\n0.2\n0.4\n0.6\n");
    // The 0.1 ms timebase keeps the four frames apart inside the encoder, at ticks 0, 2, 4 and 6.
    // Only rounding to FLV milliseconds makes 0, 0.2 and 0.4 meet at 0. The timecode file lists
    // four times, hence the frame limit.
    r = encode_flv({"--bframes", "0", "--tcfile-in", tc, "--timebase", "1/10000", "--frames", "4"}, in);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_TRUE(r.run.has("flv [warning]: duplicate DTS 0 generated by rounding\n"
                          "               decoding framerate cannot exceed 1000fps\n"))
        << r.run.err;
    EXPECT_TRUE(r.run.has("flv [warning]: duplicate CTS 0 generated by rounding\n"
                          "               composition framerate cannot exceed 1000fps\n"))
        << r.run.err;
    EXPECT_EQ(r.tags.size(), 6u);
}

// FLV by extension in any case, by a bare name "flv", or by the muxer.
TEST(FlvOutput, NamesThatSelectIt)
{
    std::string in = write_y4m("in.y4m", 2), dir = testsupport::tempPath("flvdir");
    mkdir(dir.c_str(), 0700);
    struct Case
    {
        std::vector<std::string> args;
        std::string file;
    } cases[] = {
        {{"-o", dir + "/x.FLV"}, dir + "/x.FLV"},
        {{"-o", "flv"}, dir + "/flv"},
        {{"--muxer", "flv", "-o", dir + "/out.264"}, dir + "/out.264"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--no-progress");
        args.push_back(in);
        CliRunOptions o;
        // The bare name "flv" is relative, so the working directory decides where that file lands.
        o.cwd = dir;
        CliRun r = run_cli(args, o);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string f = testsupport::readFile(c.file);
        EXPECT_EQ(f.substr(0, 4), std::string("FLV\x01", 4)) << c.file;
        EXPECT_EQ(read_tags(f).size(), 4u) << c.file;
        // rmdir() below only removes an empty directory.
        unlink(c.file.c_str());
    }
    rmdir(dir.c_str());
}

// Standard output on a pipe keeps the zero placeholders; a full device
// fails the run.
TEST(FlvOutput, PipesAndFailedWrites)
{
    std::string in = write_y4m("in.y4m", 3), fifo = testsupport::tempPath("fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    // Opening a FIFO for writing waits until a reader has it open, so the reader must be running
    // before the program starts. It stops when read() returns 0, once the last writer has closed.
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[4096];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0)
            got.append(buf, (size_t)n);
        if (fd >= 0)
            close(fd);
    });
    CliRunOptions o;
    o.stdoutPath = fifo;
    CliRun r = run_cli({"--no-progress", "--muxer", "flv", "-o", "-", in}, o);
    // got is filled by the thread without a lock, so it may be looked at only after the join.
    reader.join();
    unlink(fifo.c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    // The last number read below occupies bytes 172 to 179.
    ASSERT_GT(got.size(), 180u);
    EXPECT_DOUBLE_EQ(be_double(got, 87), 25.0);
    for (size_t at : {129u, 148u, 172u})
        EXPECT_EQ(be_double(got, at), 0.0) << at;
    EXPECT_EQ(read_tags(got).size(), 5u);

    // On Linux each write to /dev/full fails with ENOSPC. 255 is what an exit code of -1 becomes
    // in eight bits.
    CliRun full = run_cli({"--no-progress", "--muxer", "flv", "-o", "/dev/full", in});
    EXPECT_EQ(full.status, 255) << full.err;
}

} // namespace
