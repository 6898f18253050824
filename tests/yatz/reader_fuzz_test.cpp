// Mutation drivers for the readers of the files a yatz run is given: the
// YUV4MPEG2 and raw readers (regular files and pipes), the timecode reader,
// the CQM file and the zones text. Each case is a valid text changed a few
// times by the shared engine; every case ends in success with a result the
// reader's contract allows, or in a refusal with its reason logged. The
// sanitized build checks memory, arithmetic and leaks on the way.
#include "yatz/cli.h"
#include "yatz/common/common.h"
#include "yatz/encoder/ratecontrol.h"
#include "yatz/input/input.h"

#include "tests/support/mutate.h"
#include "tests/yatz/support/encodercontext.h"
#include "tests/yatz/support/fuzzcases.h"
#include "tests/yatz/support/statsfixture.h"
#include "tests/support/fifo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::Fifo;

namespace {

using Random = testsupport::MutationRandom;
using testsupport::MutationAlphabet;

std::string temp_path(const std::string& name)
{
    // The bit depth and the process id in the name keep test programs that run side by side from
    // overwriting each other's files.
    return ::testing::TempDir() + "yatz" + std::to_string(YATZ_BIT_DEPTH) + "_fuzz_" + std::to_string(getpid()) +
           "_" + name;
}

void write_file(const std::string& path, const std::string& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement, so a reader opened
    // next finds all the bytes. Binary mode keeps them unchanged.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One input module opened on a file, with what it logged on the way.
struct OpenInput
{
    const yatz_cli_input& module;
    hnd_t handle = nullptr;
    yatz_cli_stream_info info{};
    yatz_cli_pic pic{};
    // Starts as a failure, and a nonzero value means that there is no open handle. The destructor
    // relies on this.
    int result = -1;
    bool have_pic = false;
    std::string log;

    OpenInput(const yatz_cli_input& m, const std::string& path, yatz_cli_input_options opt) : module(m)
    {
        // The rate is set before the open so that a stream that names none still has a valid one.
        info.fps_num = 25;
        info.fps_den = 1;
        ::testing::internal::CaptureStderr();
        // The options are the constructor's own copy, but the strings they point to are not copied
        // and must outlive this call. The picture is allocated only after a successful open, from
        // the format and size that the open reported.
        result = module.open_file((char*)path.c_str(), &handle, &info, &opt);
        if (!result)
            have_pic = module.picture_alloc(&pic, handle, info.csp, info.width, info.height) == 0;
        log = ::testing::internal::GetCapturedStderr();
    }
    // The picture is cleaned first because picture_clean still takes the open handle. After a
    // refused open neither call is made, so the module has to release what it took by itself.
    ~OpenInput()
    {
        if (have_pic)
            module.picture_clean(&pic, handle);
        if (!result)
            module.close_file(handle);
    }

    // Reads frames from 0 until one is not returned (at most `limit`): the
    // count read, the result that stopped it and what the reads logged.
    int read_all(int limit, int* stop, std::string* messages)
    {
        *stop = 0;
        int n = 0;
        ::testing::internal::CaptureStderr();
        // Frames are asked for in rising order, which a pipe needs. The frame that stops the loop
        // is neither counted nor released. Reaching the limit leaves the stop result at 0, which
        // the callers do not accept as an end.
        for (; n < limit; n++) {
            *stop = module.read_frame(&pic, handle, n);
            if (*stop)
                break;
            module.release_frame(&pic, handle);
        }
        *messages = ::testing::internal::GetCapturedStderr();
        return n;
    }
};

bool has_error(const std::string& log, const char* module)
{
    // The module name is part of the match, so an error logged by another module does not count as
    // this reader's reason.
    return log.find(std::string(module) + " [error]: ") != std::string::npos;
}

// ---- YUV4MPEG2 ----

std::string y4m_stream(const std::string& header, int frames, size_t frame_bytes, bool frame_parameters)
{
    std::string s = header;
    // A fixed seed gives the same payload on each run. The bytes take any value, newlines
    // included, so a reader can find the next frame header only by the frame size.
    Random r{ 77 };
    for (int f = 0; f < frames; f++) {
        // With parameters on, odd frames get the longer header and even ones the bare word, so one
        // stream holds both forms.
        s += frame_parameters && f % 2 ? "FRAME Ip XFRAME=" + std::to_string(f) + "\n" : "FRAME\n";
        for (size_t i = 0; i < frame_bytes; i++)
            s += (char)(r.next() & 0xff);
    }
    return s;
}

TEST(ReaderFuzz, Y4mStreamsAreReadOrRefusedWithTheirReason)
{
    // The frame sizes follow the headers: 16x8 in 4:2:0 takes 192 bytes, the same size at 10 bits
    // takes 384 because each sample fills two bytes, 8x4 in 4:2:2 takes 64 and 4x4 in 4:4:4 takes
    // 48.
    const std::vector<std::string> seeds = {
        y4m_stream("YUV4MPEG2 W16 H8 F25:1 It A1:1 C420jpeg\n", 3, 16 * 8 * 3 / 2, false),
        y4m_stream("YUV4MPEG2 W16 H8 F30000:1001 Ip A10:11 C420p10 XYSCSS=420P10\n", 2, 16 * 8 * 3, true),
        y4m_stream("YUV4MPEG2 W8 H4 C422 XCOLORRANGE=FULL\n", 3, 8 * 4 * 2, true),
        y4m_stream("YUV4MPEG2 W4 H4 C444 Im F1:1\n", 4, 4 * 4 * 3, false),
    };
    // Characters from the header grammar and extreme numbers keep many of the mutants close enough
    // to a valid stream to get past the first check.
    const MutationAlphabet alphabet = { "YUV4MPEG2 WHCIFAX0123456789:-pPtbm\nFRAME ", testsupport::extreme_numbers() };
    Random r{ 0x79346d32u };
    // The three outcomes are counted because the checks in the loop would also hold if each case
    // were refused at once; the minimum counts at the end rule that out.
    int refused = 0, whole = 0, damaged = 0;
    const int cases = yatztest::fuzz_cases(400);
    for (int iteration = 0; iteration < cases; iteration++) {
        SCOPED_TRACE("case " + std::to_string(iteration));
        const std::string text = testsupport::mutate(seeds[r.below(seeds.size())], r, alphabet);
        // One case in four goes through a pipe, where the reader can neither seek nor learn the
        // length beforehand.
        const bool piped = iteration % 4 == 3;
        const std::string path = temp_path("case.y4m");
        // Declared outside the inner block, so the pipe outlives the input that reads from it.
        std::unique_ptr<Fifo> fifo;
        if (piped)
            fifo.reset(new Fifo(temp_path("case.fifo"), text));
        else
            write_file(path, text);
        yatz_cli_input_options opt{};
        opt.bit_depth = 8;
        opt.output_range = opt.input_range = -1;
        int stop;
        std::string messages;
        {
            OpenInput in(yatz_y4m_input, piped ? fifo->path() : path, opt);
            if (in.result) {
                ASSERT_TRUE(has_error(in.log, "y4m")) << in.log;
                refused++;
                continue;
            }
            ASSERT_TRUE(in.have_pic);
            const yatz_cli_csp* row = yatz_cli_get_csp(in.info.csp);
            ASSERT_NE(row, nullptr);
            ASSERT_GE(in.info.width, 1);
            ASSERT_GE(in.info.height, 1);
            // Subsampled formats need sizes that divide evenly, so an accepted stream must respect
            // the steps of its colour space.
            ASSERT_EQ(in.info.width % row->mod_width, 0);
            ASSERT_EQ(in.info.height % row->mod_height, 0);
            // A pipe reports 0 frames because its length is unknown; a regular file that opens
            // must hold at least one.
            ASSERT_TRUE(piped ? in.info.num_frames == 0 : in.info.num_frames >= 1);
            // The limit lies two above the count, so a file is read past its last frame and has to
            // report its end. A pipe has no count and gets a fixed limit.
            const int read = in.read_all(piped ? 8 : in.info.num_frames + 2, &stop, &messages);
            ASSERT_TRUE(stop == YATZ_CLI_INPUT_END || stop == YATZ_CLI_INPUT_ERROR) << stop;
            // The end of the input says nothing; a frame it cannot read
            // says why. A regular file's count holds a damaged frame last.
            ASSERT_EQ(has_error(messages, "y4m"), stop == YATZ_CLI_INPUT_ERROR) << messages;
            if (!piped) {
                // For a count of 3, a whole file gives 3 reads and the end, while a damaged last
                // frame gives 2 reads and the error, which again make 3.
                ASSERT_EQ(read + (stop == YATZ_CLI_INPUT_ERROR), in.info.num_frames);
            }
            (stop == YATZ_CLI_INPUT_END ? whole : damaged)++;
        }
        unlink(path.c_str());
    }
    // The driver reaches every end.
    EXPECT_GT(refused, cases / 20);
    EXPECT_GT(whole, cases / 20);
    EXPECT_GT(damaged, cases / 20);
}

// ---- raw ----

// Bytes per picture of each colour space name per pixel, times 4: the
// plane shapes of the colour-space table, written out.
int quarter_bytes_per_pixel(const std::string& csp)
{
    // The factor of four keeps 4:2:0 in whole numbers: 1.5 bytes per pixel become 6, so a 16x8
    // picture takes 128 * 6 / 4 = 192 bytes.
    if (csp == "i420" || csp == "yv12" || csp == "nv12" || csp == "nv21")
        return 6;
    if (csp == "i422" || csp == "yv16" || csp == "nv16" || csp == "yuyv" || csp == "uyvy")
        return 8;
    if (csp == "i444" || csp == "yv24" || csp == "bgr" || csp == "rgb")
        return 12;
    if (csp == "bgra")
        return 16;
    // An unlisted name gives 0, and the caller's check for a nonzero frame size then fails if the
    // reader opened a file under that name.
    return 0;
}

TEST(ReaderFuzz, RawFilesAreReadByTheirSizeOrRefused)
{
    const char* const csps[] = { "i420", "nv12", "yv16", "yuyv", "i444", "bgr", "bgra", "rgb", "v210", "none" };
    // Depth 8 is listed twice, so a third of the regular files use it. The last two values lie
    // just outside the range from 8 to 16.
    const int depths[] = { 8, 8, 10, 16, 7, 17 };
    const MutationAlphabet alphabet = { "0123456789x-+ ", testsupport::extreme_numbers() };
    Random r{ 0x7261770au };
    int refused = 0, whole = 0, truncated = 0;
    const int cases = yatztest::fuzz_cases(400);
    for (int iteration = 0; iteration < cases; iteration++) {
        SCOPED_TRACE("case " + std::to_string(iteration));
        const bool piped = iteration % 4 == 3;
        // Pipes are given sizes that always open: they test the reading.
        const std::string resolution = piped || r.below(2) ? std::string(r.below(2) ? "16x8" : "8x2")
                                                           : testsupport::mutate("16x8", r, alphabet);
        const std::string csp = piped ? "i420" : csps[r.below(sizeof(csps) / sizeof(csps[0]))];
        const int depth = piped ? 8 : depths[r.below(sizeof(depths) / sizeof(depths[0]))];
        // Half the files hold whole frames of every colour space at 16x8
        // (3072 bytes is a multiple of each frame size), half any size.
        std::string data((size_t)(r.below(2) ? 3072 * r.below(3) : r.below(4000)), '\x55');
        const std::string path = temp_path("case.yuv");
        std::unique_ptr<Fifo> fifo;
        if (piped)
            fifo.reset(new Fifo(temp_path("case.fifo"), data));
        else
            write_file(path, data);
        yatz_cli_input_options opt{};
        // The options hold bare pointers into these strings, which live until the end of the case
        // and so outlast the input.
        opt.resolution = (char*)resolution.c_str();
        opt.colorspace = (char*)csp.c_str();
        opt.bit_depth = depth;
        opt.output_range = opt.input_range = -1;
        int stop;
        std::string messages;
        {
            OpenInput in(yatz_raw_input, piped ? fifo->path() : path, opt);
            if (in.result) {
                ASSERT_TRUE(has_error(in.log, "raw")) << resolution << " " << csp << " " << depth << ": " << in.log;
                refused++;
                continue;
            }
            ASSERT_TRUE(in.have_pic);
            // The first factor is widened so that the whole product is computed in 64 bits, even
            // for large mutated sizes. Samples deeper than 8 bits take two bytes, so 16x8 i420
            // needs 192 bytes at depth 8 and 384 at depth 10.
            const uint64_t frame = (uint64_t)in.info.width * in.info.height * quarter_bytes_per_pixel(csp) / 4 *
                                   (depth > 8 ? 2 : 1);
            ASSERT_GT(frame, 0u) << csp;
            // For 500 bytes and frames of 192 there are 2 whole frames and 116 bytes left over.
            // The file then reports 3 frames, two reads succeed, and the third fails with "is
            // truncated: 116 of 192".
            const uint64_t frames = data.size() / frame, rest = data.size() % frame;
            if (!piped) {
                ASSERT_GE(frames, 1u) << "a file without a whole frame opens";
                ASSERT_EQ(in.info.num_frames, (int)(frames + (rest != 0)));
            }
            const int read = in.read_all((int)frames + 2, &stop, &messages);
            ASSERT_EQ(read, (int)frames);
            ASSERT_EQ(stop, rest ? YATZ_CLI_INPUT_ERROR : YATZ_CLI_INPUT_END) << messages;
            if (rest) {
                ASSERT_NE(messages.find("is truncated: " + std::to_string(rest) + " of " + std::to_string(frame)),
                          std::string::npos)
                    << messages;
            } else {
                // Data that ends on a frame boundary is a normal end, so the reader must log
                // nothing at all.
                ASSERT_EQ(messages, "");
            }
            (rest ? truncated : whole)++;
        }
        unlink(path.c_str());
    }
    EXPECT_GT(refused, cases / 20);
    EXPECT_GT(whole, cases / 50);
    EXPECT_GT(truncated, cases / 20);
}

// ---- timecode files ----

// The module the timecode reader wraps: every frame is there.
int stub_read(yatz_cli_pic*, hnd_t, int)
{
    // Success for any frame number, with the picture left untouched, so the timestamps checked
    // below come from the timecode reader alone.
    return 0;
}
int stub_close(hnd_t)
{
    return 0;
}
// The values are matched to the members by position, so this line must follow the order of the
// struct. The null members must not be called through this stub.
const yatz_cli_input stub_input = { nullptr, nullptr, stub_read, nullptr, nullptr, stub_close };

TEST(ReaderFuzz, TimecodeFilesGiveRisingTimestampsOrAreRefused)
{
    // The seeds cover both formats: version 1 gives a default rate and rates for ranges of frames,
    // version 2 one timestamp in milliseconds per line, so steps of 40 mean 25 frames per second.
    const std::vector<std::string> seeds = {
        "# timecode format v1\nassume 23.976\n",
        "# timecode format v1\nAssume 30\n100,199,24\n",
        "# timecode format v1\n# TDecimate Mode 3:  Last Frame = 9\nassume 25\n0,4,50\n6,7,12.5\n",
        "# timecode format v2\n0\n40\n80\n120\n",
        "# timecode format v2\n# a comment\n0\n33.367\n66.733\n100.1\n\n133.467\n",
    };
    // Two of the seven entries leave the option out. The last two sit at the 32-bit limit:
    // 4294967296 is one too large for an unsigned value, 4294967295 is the largest that fits.
    const char* const timebases[] = { nullptr, nullptr, "1/1000", "1000", "0", "4294967296/1", "1/4294967295" };
    const MutationAlphabet alphabet = { "0123456789.,#-+ \nassumeAv:", testsupport::extreme_numbers() };
    Random r{ 0x74630a31u };
    int accepted = 0, refused = 0;
    const int cases = yatztest::fuzz_cases(300);
    const std::string path = temp_path("case.tc");
    for (int iteration = 0; iteration < cases; iteration++) {
        SCOPED_TRACE("case " + std::to_string(iteration));
        const std::string text = testsupport::mutate(seeds[r.below(seeds.size())], r, alphabet);
        write_file(path, text);
        yatz_cli_input_options opt{};
        opt.timebase = (char*)timebases[r.below(sizeof(timebases) / sizeof(timebases[0]))];
        yatz_cli_stream_info info{};
        info.fps_num = r.below(2) ? 25 : 24000;
        info.fps_den = info.fps_num == 25 ? 1 : 1001;
        // This variable is shared by the whole process, so it is set before each open to make
        // every case wrap the stub.
        yatz_cli_active_input = stub_input;
        hnd_t handle = nullptr;
        ::testing::internal::CaptureStderr();
        const int ret = yatz_timecode_input.open_file((char*)path.c_str(), &handle, &info, &opt);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // After a refusal close_file is not called, so whatever the open had taken must already be
        // released by then.
        if (ret) {
            ASSERT_TRUE(has_error(log, "timecode")) << text << log;
            refused++;
            continue;
        }
        accepted++;
        ASSERT_GE(info.timebase_num, 1u) << text;
        ASSERT_GE(info.timebase_den, 1u) << text;
        ASSERT_EQ(info.vfr, 1);
        // Past the file the last rate goes on: time never runs backwards.
        yatz_cli_pic pic{};
        int64_t last = INT64_MIN;
        ::testing::internal::CaptureStderr();
        // Forty frames run well past the four or five timestamps of the version 2 seeds, so the
        // continued rate is tested as well.
        for (int n = 0; n < 40; n++) {
            ASSERT_EQ(yatz_timecode_input.read_frame(&pic, handle, n), 0);
            // Equal timestamps pass; only a step backwards fails. The first frame has no
            // predecessor and may start anywhere.
            ASSERT_TRUE(n == 0 || pic.pts >= last) << text << " frame " << n << ": " << pic.pts << " after " << last;
            ASSERT_GE(pic.duration, 0) << text << " frame " << n;
            last = pic.pts;
        }
        ::testing::internal::GetCapturedStderr();
        yatz_timecode_input.close_file(handle);
    }
    unlink(path.c_str());
    EXPECT_GT(accepted, cases / 20);
    EXPECT_GT(refused, cases / 20);
}

// ---- CQM files ----

std::string cqm_list(const char* name, int n, Random& r)
{
    std::string s = std::string(name) + " =\n";
    // The values run from 1 to 255, the valid range of a matrix entry. Each eighth one ends its
    // line, so 16 values make two rows and 64 make eight.
    for (int i = 0; i < n; i++)
        s += std::to_string(1 + r.below(255)) + (i % 8 == 7 ? "\n" : ", ");
    return s;
}

// Every matrix list's bytes and the preset.
std::string cqm_snapshot(const yatz_param& p)
{
    // The range runs from the first list to the end of the last, which relies on the eight lists
    // lying back to back in the parameters: 4 * 16 + 4 * 64 = 320 bytes. A member put between them
    // would become part of the snapshot.
    return std::string((const char*)p.cqm_4iy, (const char*)p.cqm_8pc + 64) + std::to_string(p.i_cqm);
}

TEST(ReaderFuzz, CqmFilesGiveMatricesOfOneTo255OrAreRefused)
{
    Random g{ 5 };
    const char* const names4[] = { "INTRA4X4_LUMA", "INTER4X4_LUMA", "INTRA4X4_CHROMA", "INTER4X4_CHROMA" };
    const char* const names8[] = { "INTRA8X8_LUMA", "INTER8X8_LUMA", "INTRA8X8_CHROMA", "INTER8X8_CHROMA" };
    std::string all = "# every list\n";
    for (const char* n : names4)
        all += cqm_list(n, 16, g);
    for (const char* n : names8)
        all += cqm_list(n, 64, g);
    // The second and third seeds name only some of the lists, and a single 0 in place of the
    // values stands for the default matrix.
    const std::vector<std::string> seeds = {
        all,
        cqm_list("INTRA4X4_LUMA", 16, g) + "INTER4X4_LUMA\n0\n" + cqm_list("INTRA4X4_CHROMAU", 16, g),
        "# only 8x8\n" + cqm_list("INTER8X8_LUMA", 64, g) + "INTRA8X8_LUMA 0 # the default\n",
    };
    const MutationAlphabet alphabet = { "0123456789, \n\t#INTRAEX48_LUMCHOUV", testsupport::extreme_numbers() };
    Random r{ 0x63716d0au };
    int accepted = 0, refused = 0;
    const int cases = yatztest::fuzz_cases(400);
    const std::string path = temp_path("case.cfg");
    for (int iteration = 0; iteration < cases; iteration++) {
        SCOPED_TRACE("case " + std::to_string(iteration));
        const std::string text = testsupport::mutate(seeds[r.below(seeds.size())], r, alphabet);
        write_file(path, text);
        yatztest::EncoderContext c;
        // The format alternates because H.264 has 8x8 chroma matrices only in 4:4:4, so the same
        // names can matter in one case and not in the next.
        c.h->param.i_csp = iteration & 1 ? YATZ_CSP_I444 : YATZ_CSP_I420;
        // Taken before the parse, so that a file refused halfway through can be shown to have left
        // no list or preset changed.
        const std::string before = cqm_snapshot(c.h->param);
        const int ret = yatz_cqm_parse_file(c.h, path.c_str());
        if (ret) {
            ASSERT_EQ(ret, -1);
            ASSERT_FALSE(c.messages("E").empty()) << text;
            ASSERT_EQ(cqm_snapshot(c.h->param), before) << "a refused file changes nothing";
            refused++;
            continue;
        }
        accepted++;
        ASSERT_EQ(c.h->param.i_cqm, YATZ_CQM_CUSTOM);
        const uint8_t* lists = c.h->param.cqm_4iy;
        // Only the lower bound needs a check, since a byte cannot exceed 255. The index walks
        // through all eight lists from the first one, with the same layout as the snapshot.
        for (size_t i = 0; i < 4 * 16 + 4 * 64; i++)
            ASSERT_GE(lists[i], 1) << text;
    }
    unlink(path.c_str());
    EXPECT_GT(accepted, cases / 20);
    EXPECT_GT(refused, cases / 20);
}

// ---- zones ----

TEST(ReaderFuzz, ZonesTextsGiveZonesInRangeOrAreRefused)
{
    // A slash separates zones, and each zone gives its first and last frame, then a quantiser or a
    // rate factor, then further options. The last seed has a zone of a single frame.
    const std::vector<std::string> seeds = {
        "0,99,q=20/100,199,b=1.5",
        "0,99,crf=30,ref=2",
        "0,10,q=20,me=umh,subme=2/11,20,b=0.5,deblock=1:1/21,30",
        "5,5,b=2,no-8x8dct,trellis=2,psy-rd=1:0.2",
    };
    const MutationAlphabet alphabet = { "0123456789,/=qb.-e", testsupport::extreme_numbers() };
    Random r{ 0x7a6f6e65u };
    int accepted = 0, refused = 0;
    const int cases = yatztest::fuzz_cases(400);
    for (int iteration = 0; iteration < cases; iteration++) {
        SCOPED_TRACE("case " + std::to_string(iteration));
        const std::string text = testsupport::mutate(seeds[r.below(seeds.size())], r, alphabet);
        yatztest::StatsFixture f;
        // The parameter points into the text, which is declared before the fixture and therefore
        // outlives it.
        f.h->param.rc.psz_zones = (char*)text.c_str();
        const int ret = yatz_ratecontrol_new(f.h);
        if (ret) {
            ASSERT_EQ(ret, -1);
            ASSERT_FALSE(f.messages("E").empty()) << text;
            refused++;
            continue;
        }
        accepted++;
        const yatz_ratecontrol* rc = f.h->rc;
        // One slash means two zones, so the first seed must give a zone_count of 3: entry 0 does
        // not come from the text, which is why the loop below starts at 1.
        int zones = 1;
        for (char c : text)
            zones += c == '/';
        ASSERT_EQ(rc->zone_count, zones + 1) << text;
        for (int i = 1; i < rc->zone_count; i++) {
            const yatz_zone& z = rc->zones[i];
            ASSERT_TRUE(z.i_start >= 0 && z.i_start <= z.i_end) << text;
            // A zone carries either a fixed quantiser or a bitrate factor, and only the one in use
            // is checked. Requiring a finite factor above zero rules out infinities and NaN, which
            // extreme numbers in the text could otherwise bring in.
            if (z.b_force_qp) {
                ASSERT_TRUE(z.i_qp >= 0 && z.i_qp <= YATZ_QP_MAX) << text;
            } else {
                ASSERT_TRUE(std::isfinite(z.f_bitrate_factor) && z.f_bitrate_factor > 0) << text;
            }
            ASSERT_NE(z.param, nullptr);
        }
    }
    EXPECT_GT(accepted, cases / 20);
    EXPECT_GT(refused, cases / 20);
}

} // namespace
