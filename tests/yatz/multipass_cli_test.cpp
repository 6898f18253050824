// Multi-pass files through the test program: a first pass leaves the
// statistics and MB-tree files under their final names only after close
// (a FIFO keeps its temporary name), its stream decodes to its dump, and
// every damaged statistics file fails the open of a later pass with its
// message and exit status 255.
#include "tests/yatz/cli_run.h"
#include "tests/yatz/support/statsfixture.h"
#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// 352 / 16 = 22 and 288 / 16 = 18, so a picture has 396 macroblocks. Both the per-frame macroblock
// counts and the MB-tree record size are checked against this, so it has to change together with
// the clip.
constexpr int kClipMbs = 22 * 18; // 352x288

std::string require_clip(const std::string& name)
{
    const std::string path = std::string(SUITE_CLIPS_DIR) + "/" + name;
    // ADD_FAILURE marks the test failed without leaving it; the path is returned either way and
    // the caller runs on with it.
    if (access(path.c_str(), R_OK) != 0)
        ADD_FAILURE() << "missing clip " << path << " (scripts/setup.sh writes it)";
    return path;
}

bool exists(const std::string& path)
{
    // A failure of stat for another reason, such as a directory that can't be searched, also reads
    // as "does not exist".
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void remove_outputs(const std::string& stats)
{
    // Results are ignored because some of the names are normally absent. Calling this before a run
    // matters too: a leftover from an earlier run would otherwise satisfy the existence checks.
    for (const std::string& n : { stats, stats + ".temp", stats + ".mbtree", stats + ".mbtree.temp" })
        unlink(n.c_str());
}

// The records of a statistics text (after line 1), split at ';'.
std::vector<std::string> records_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = text.find('\n');
    while (at != std::string::npos)
    {
        // The search starts one past the previous delimiter, so a line break after ';' stays at
        // the head of the next record: "#o\na;\nb;\n" gives "a" and "\nb". The tail without a ';'
        // is dropped, and a text without any newline gives no records.
        const size_t end = text.find(';', at + 1);
        if (end == std::string::npos)
            break;
        out.push_back(text.substr(at + 1, end - at - 1));
        at = end;
    }
    return out;
}

// Checks the first pass's files: one well-formed record per frame, one
// MB-tree record per reference frame.
void check_first_pass_files(const std::string& stats_text, const std::string& tree, int frames)
{
    EXPECT_EQ(stats_text.compare(0, 18, "#options: 352x288 "), 0) << stats_text.substr(0, 40);
    const std::vector<std::string> records = records_of(stats_text);
    // A fatal assertion here leaves only this helper, not the calling test. It also keeps
    // records[k] in range below.
    ASSERT_EQ((int)records.size(), frames);
    int references = 0;
    std::vector<int> seen(frames, 0);
    for (int k = 0; k < frames; k++)
    {
        int in = -1, out = -1, imb = -1, pmb = -1, smb = -1;
        char type = 0, direct = 0;
        float q = -1, aq = -1;
        // The leading blank in the format skips a line break kept from the split. Fields read with
        // %* are not counted, but they must still match for the scan to go on, so 9 means that
        // everything up to the d: character was parsed.
        const int n = sscanf(records[k].c_str(), " in:%d out:%d type:%c dur:%*d cpbdur:%*d q:%f aq:%f tex:%*d mv:%*d "
                                                 "misc:%*d imb:%d pmb:%d smb:%d d:%c",
                             &in, &out, &type, &q, &aq, &imb, &pmb, &smb, &direct);
        ASSERT_EQ(n, 9) << records[k];
        // Records stand in output order, while the input numbers may be permuted by reordering.
        EXPECT_EQ(out, k);
        // Guards the index into seen below.
        ASSERT_TRUE(in >= 0 && in < frames) << records[k];
        seen[in]++;
        EXPECT_NE(std::string("IiPBb").find(type), std::string::npos) << records[k];
        EXPECT_EQ(imb + pmb + smb, kClipMbs) << records[k];
        EXPECT_NE(records[k].find(" ref:"), std::string::npos);
        // Only lower-case 'b' counts as a non-reference frame; 'B' is a reference and has an
        // MB-tree record.
        references += type != 'b';
    }
    // Each input picture must appear exactly once; a duplicate would show as a 2 here and a 0
    // elsewhere.
    EXPECT_EQ(seen, std::vector<int>(frames, 1));
    // One byte plus two per macroblock: 1 + 2 * 396 = 793 bytes a record.
    EXPECT_EQ(tree.size(), (size_t)references * (1 + 2 * kClipMbs));
}

TEST(MultipassCli, FirstPassRenamesItsFilesAtClose)
{
    // The input comes through a FIFO: after three pictures the encoder is
    // open and coding, and only the temporary names exist.
    const std::string clip = require_clip("dog_352x288_41f.y4m");
    const std::string clip_bytes = testsupport::readFile(clip);
    const size_t header = clip_bytes.find('\n') + 1;
    // "FRAME\n" is 6 bytes and the 4:2:0 planes are 152064, so 152070 bytes a picture. This holds
    // only while the clip's frame headers carry no parameters.
    const size_t picture = 6 + 352 * 288 * 3 / 2;
    const int frames = 12;
    ASSERT_GE(clip_bytes.size(), header + frames * picture);
    const std::string fifo = testsupport::tempPath("input.fifo");
    const std::string stats = testsupport::tempPath("pass1.log");
    const std::string out = testsupport::tempPath("pass1.264");
    const std::string dump = testsupport::tempPath("pass1.yuv");
    // mkfifo fails on an existing name, so a leftover has to go first.
    unlink(fifo.c_str());
    remove_outputs(stats);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // Both start at the failing value, so a callback that never runs or returns early can't let
    // the test pass.
    bool temporary_seen = false, final_seen_early = true;
    CliRunOptions o;
    o.stdinPath = fifo;
    o.whileRunning = [&](const testsupport::ChildInput&) {
        // Opening a FIFO for writing blocks until something opens it for reading.
        const int fd = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        auto put = [&](size_t from, size_t size) {
            for (size_t done = 0; done < size;)
            {
                // A write may take only part of the data, hence the loop.
                const ssize_t n = write(fd, clip_bytes.data() + from + done, size - done);
                if (n <= 0)
                    return;
                done += (size_t)n;
            }
        };
        put(0, header + 3 * picture);
        // Polls for up to 400 * 25 ms = 10 seconds and stops once both names are there.
        for (int i = 0; i < 400 && !temporary_seen; i++)
        {
            temporary_seen = exists(stats + ".temp") && exists(stats + ".mbtree.temp");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // Sampled while the remaining nine pictures are held back and the FIFO is still open, so
        // the input can't have ended yet.
        final_seen_early = exists(stats) || exists(stats + ".mbtree");
        put(header + 3 * picture, (frames - 3) * picture);
        // Closing the write end gives the reader its end of file; no frame limit is passed that
        // would end the run otherwise.
        close(fd);
    };
    const CliRun run = run_cli({ "--pass", "1", "--stats", stats, "--preset", "faster", "--threads", "1", "--demuxer",
                                 "y4m", "--dump-yuv", dump, "-o", out, "-" },
                               o);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(temporary_seen);
    EXPECT_FALSE(final_seen_early);
    EXPECT_FALSE(exists(stats + ".temp"));
    EXPECT_FALSE(exists(stats + ".mbtree.temp"));
    check_first_pass_files(testsupport::readFile(stats), testsupport::readFile(stats + ".mbtree"), frames);

    std::vector<uint8_t> decoded;
    EXPECT_TRUE(streamcheck::decodeRaw(out, decoded));
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
    EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == testsupport::readFile(dump))
        << "decoded pictures differ from the dump";
    for (const std::string& n : { fifo, out, dump })
        unlink(n.c_str());
    remove_outputs(stats);
}

TEST(MultipassCli, StatisticsIntoAFifoKeepTheTemporaryName)
{
    const std::string clip = require_clip("dog_352x288_41f.y4m");
    const std::string stats = testsupport::tempPath("fifo.log");
    const std::string out = testsupport::tempPath("fifo.264");
    const std::string dump = testsupport::tempPath("fifo.yuv");
    remove_outputs(stats);
    ASSERT_EQ(mkfifo((stats + ".temp").c_str(), 0600), 0);
    std::string drained;
    // Needs its own thread: each end of a FIFO waits in open for the other, and a full pipe would
    // stall the writer.
    std::thread reader([&] {
        const int fd = open((stats + ".temp").c_str(), O_RDONLY);
        char buf[4096];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0)
            drained.append(buf, (size_t)n);
        if (fd >= 0)
            close(fd);
    });
    const CliRun run = run_cli({ "--pass", "1", "--stats", stats, "--preset", "faster", "--threads", "1", "--frames",
                                 "6", "--dump-yuv", dump, "-o", out, clip });
    // Joined before any fatal assertion, since destroying a joinable std::thread terminates the
    // process, and before drained is read.
    reader.join();
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(stat((stats + ".temp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(exists(stats));
    // The MB-tree file is a regular one: renamed.
    EXPECT_FALSE(exists(stats + ".mbtree.temp"));
    check_first_pass_files(drained, testsupport::readFile(stats + ".mbtree"), 6);
    std::vector<uint8_t> decoded;
    EXPECT_TRUE(streamcheck::decodeRaw(out, decoded));
    EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == testsupport::readFile(dump))
        << "decoded pictures differ from the dump";
    for (const std::string& n : { out, dump })
        unlink(n.c_str());
    remove_outputs(stats);
}

// A later pass over the clip with the fixture's settings (those of the
// program's defaults) reads a statistics text of four frames at the clip's
// size; the accepted text is refused after its checks, since the program
// does not code such a pass.
TEST(MultipassCli, DamagedStatisticsFailTheOpen)
{
    const std::string clip = require_clip("dog_352x288_41f.y4m");
    struct Row
    {
        std::string              name;
        std::string              text;
        std::vector<std::string> settings;
        std::string              message;
    };
    auto at_clip_size = [](std::string text) {
        // Only the first occurrence is replaced; a text without it is returned unchanged.
        const size_t at = text.find("128x96");
        if (at != std::string::npos)
            text.replace(at, 6, "352x288");
        return text;
    };
    const std::string valid = at_clip_size(yatztest::stats_text(yatztest::stats_records()));
    std::vector<Row> rows;
    for (const auto& e : yatztest::stats_damage_edits())
        rows.push_back({ e.name,
                         at_clip_size(yatztest::apply_edit(yatztest::stats_text(yatztest::stats_records()), e)),
                         {},
                         e.message });
    rows.push_back({ "MoreFrames", valid, { "--frames", "5" }, "2nd pass has more frames than 1st pass (5 vs 4)\n" });
    rows.push_back({ "KeyintAgainstFinite", valid, { "--keyint", "infinite" },
                     "different keyint setting than first pass (infinite vs 250)\n" });
    // Only the statistics file is written for a row, so the MB-tree file is absent when --mbtree
    // asks for it.
    rows.push_back({ "MbtreeFileMissing", valid, { "--bitrate", "400", "--mbtree" },
                     "ratecontrol_init: can't open mbtree stats file\n" });
    const std::string stats = testsupport::tempPath("pass2.log");
    const std::string out = testsupport::tempPath("pass2.264");
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        remove_outputs(stats);
        testsupport::writeFile(stats, r.text);
        std::vector<std::string> args = { "--pass", "2", "--stats", stats, "--qp", "26", "--no-mbtree", "--frames", "4",
                                          "--threads", "1" };
        // Row settings follow the common ones so that they override them: "--frames 5" after
        // "--frames 4" gives the "5 vs 4" message.
        args.insert(args.end(), r.settings.begin(), r.settings.end());
        args.insert(args.end(), { "-o", out, clip });
        const CliRun run = run_cli(args);
        EXPECT_EQ(run.status, 255);
        EXPECT_TRUE(run.has("[error]: " + r.message)) << run.err;
        EXPECT_TRUE(run.has("yatz_encoder_open failed")) << run.err;
        size_t errors = 0;
        for (size_t at = run.err.find("[error]"); at != std::string::npos; at = run.err.find("[error]", at + 1))
            errors++;
        EXPECT_EQ(errors, 2u) << "the refusal and the failed open only: " << run.err;
    }
    remove_outputs(stats);
    unlink(out.c_str());
}

} // namespace
