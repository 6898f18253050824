// One encode reusing another's decisions, end to end: the analysis file saved
// by the zorv program and loaded by it at every level, from a half-size
// encode with the scale factor, bad and missing files, the multi-pass
// analysis file read by the next pass, and records travelling through the
// pictures of the flat interface. Every stream decodes with the reference
// decoder to exactly its reconstruction.
#include "tests/support/streamcheck.h"
#include "tests/zorv/support/apiencode.h"
#include "tests/support/clips.h"
#include "tests/support/tempfiles.h"
#include "tests/zorv/support/encodecheck.h"
#include "zorv/common/reference.h"
#include "zorv/encoder/analysis.h"
#include "zorv/zorv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

using namespace zorv_test;
using testsupport::CliRun;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::tempPath;
using testsupport::writeFile;

namespace {

const char* const program = ZORV_PROGRAM;
const int kPictures = 8;

std::vector<uint8_t> bytesOf(const std::string& path)
{
    const std::string s = readFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// 2:1 in both directions, each sample the rounded mean of four.
Clip halved(const Clip& src)
{
    Clip out = src;
    out.width = src.width / 2;
    out.height = src.height / 2;
    for (size_t n = 0; n < src.pictures.size(); n++)
    {
        std::vector<uint8_t> pic;
        size_t at = 0;
        for (int p = 0; p < src.numPlanes(); p++)
        {
            const int w = src.planeWidth(p), h = src.planeHeight(p);
            const uint8_t* s = src.pictures[n].data() + at;
            for (int y = 0; y + 1 < h; y += 2)
                for (int x = 0; x + 1 < w; x += 2)
                    pic.push_back((uint8_t)((s[y * w + x] + s[y * w + x + 1] + s[(y + 1) * w + x] +
                                             s[(y + 1) * w + x + 1] + 2) / 4));
            at += src.planeBytes(p);
        }
        out.pictures[n] = pic;
    }
    return out;
}

// The inputs, written once per test process.
struct Inputs
{
    Clip full, half;
    std::string fullPath, halfPath;
    std::string error;
};

const Inputs& inputs()
{
    static Inputs in = []() {
        Inputs i;
        if (!loadClip("dog_352x288_41f.y4m", 0, kPictures, i.full, i.error))
            return i;
        i.half = halved(i.full);
        const std::string dir = testing::TempDir() + "/analysisreuse_" + std::to_string(getpid());
        i.fullPath = dir + "_full.y4m";
        i.halfPath = dir + "_half.y4m";
        testsupport::removeAtExit(i.fullPath);
        testsupport::removeAtExit(i.halfPath);
        if (!writeY4M(i.fullPath, i.full) || !writeY4M(i.halfPath, i.half))
            i.error = "cannot write the inputs under " + testing::TempDir();
        return i;
    }();
    return in;
}

#define NEED_INPUTS()                              \
    const Inputs& in = inputs();                   \
    ASSERT_TRUE(in.error.empty()) << in.error

const std::vector<std::string> kCommon = { "--preset", "fast", "--no-info", "--qp", "30", "--frames",
                                           std::to_string(kPictures) };

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

EncodeJob jobOf(const std::vector<std::string>& options, bool half = false)
{
    EncodeJob job;
    job.options = kCommon + options;
    job.source = half ? &inputs().half : &inputs().full;
    job.input = half ? inputs().halfPath : inputs().fullPath;
    return job;
}

// The records of an analysis file walked by their sizes: POC and slice type
// of each; false unless the walk ends exactly at the end of the file.
struct Record
{
    uint32_t size, poc, type;
};

bool walk(const std::vector<uint8_t>& file, std::vector<Record>& records, size_t headerBytes, size_t pocAt,
          size_t typeAt)
{
    size_t at = 0;
    while (at + headerBytes <= file.size())
    {
        const Record r = { le32(file, at), le32(file, at + pocAt), typeAt ? le32(file, at + typeAt) : 0 };
        if (r.size < headerBytes)
            return false;
        records.push_back(r);
        at += r.size;
    }
    return at == file.size();
}

} // namespace

// With the options of the saving encode, the loading one makes the saved
// decisions again, whatever the level: the same stream.
TEST(AnalysisReuse, SaveThenLoadCodesTheSavedStream)
{
    NEED_INPUTS();
    for (int level : { 1, 2, 5, 10 })
    {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        const std::string file = tempPath("level" + std::to_string(level) + ".dat");
        const std::vector<std::string> reuse = { "--analysis-reuse-level", std::to_string(level),
                                                 "--analysis-reuse-file", file, "--analysis-reuse-mode" };
        EncodeResult saved, loaded;
        ASSERT_TRUE(encodeAndCheck(program, jobOf(reuse + std::vector<std::string>{ "save" }), "save", saved));
        const std::vector<uint8_t> written = bytesOf(file);
        ASSERT_TRUE(encodeAndCheck(program, jobOf(reuse + std::vector<std::string>{ "load" }), "load", loaded));
        EXPECT_FALSE(loaded.run.has("Cannot find POC")) << loaded.run.err;
        EXPECT_FALSE(loaded.run.has("is out of range, ignored")) << loaded.run.err;
        EXPECT_TRUE(loaded.stream == saved.stream) << "the loading encode coded another stream";
        EXPECT_TRUE(bytesOf(file) == written) << "the loading encode changed the file";

        std::vector<Record> records;
        ASSERT_TRUE(walk(written, records, 36, 8, 12)) << "the records do not end at the end of the file";
        ASSERT_EQ(records.size(), (size_t)kPictures);
        std::vector<uint32_t> pocs;
        bool sawB = false;
        size_t at = 0, unusedLists = 0, unusedNonZero = 0;
        for (const Record& r : records)
        {
            pocs.push_back(r.poc);
            sawB |= r.type >= 4;
            if (level == 1)
            {
                EXPECT_EQ(r.size, r.type <= 2 ? 36u : r.type == 3 ? 84u : 132u) << "POC " << r.poc;
            }
            // The vector of a list a PU does not predict from (intra CUs, the
            // other list of a uni-directional PU, partitions outside the
            // picture) is saved as zero: the CU scratch it would come from
            // holds whatever an earlier CTU of that worker left there, so the
            // file would differ from run to run with rows on a pool.
            if (level == 10 && r.type >= 3)
            {
                const size_t E = le32(written, at + 4), dirs = r.type == 3 ? 1 : 2;
                const size_t cn = (size_t)le32(written, at + 28) * le32(written, at + 32);
                const size_t weights = 48 * dirs, inter = 36 + weights + E * (5 + 6 * dirs);
                // With intra information (P, or B with b-intra) chroma and luma modes come too.
                ASSERT_TRUE(r.size == inter || r.size == inter + E + cn) << "POC " << r.poc;
                const size_t interDir = at + 36 + weights + 4 * E;
                size_t list = interDir + (r.size == inter ? E : 2 * E);
                for (size_t l = 0; l < dirs; l++, list += 6 * E)
                    for (size_t e = 0; e < E; e++)
                        if (!(written[interDir + e] >> l & 1))
                        {
                            unusedLists++;
                            unusedNonZero += le32(written, list + 2 * E + 4 * e) != 0;
                        }
            }
            at += r.size;
        }
        EXPECT_TRUE(sawB);
        if (level == 10)
        {
            EXPECT_GT(unusedLists, 0u) << "no PU leaves a list unused";
            EXPECT_EQ(unusedNonZero, 0u) << "of " << unusedLists << " unused lists";
        }
        std::sort(pocs.begin(), pocs.end());
        for (uint32_t i = 0; i < pocs.size(); i++)
            EXPECT_EQ(pocs[i], i);
    }
}

// The slice types come from the file: P pictures saved without B-frames stay
// P pictures in an encode that would place B-frames.
TEST(AnalysisReuse, LoadedSliceTypesOverrideTheLookahead)
{
    NEED_INPUTS();
    for (int level : { 1, 10 })
    {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        const std::string file = tempPath("types" + std::to_string(level) + ".dat");
        const std::vector<std::string> reuse = { "--analysis-reuse-level", std::to_string(level),
                                                 "--analysis-reuse-file", file, "--analysis-reuse-mode" };
        EncodeResult saved, loaded, plain;
        ASSERT_TRUE(encodeAndCheck(program, jobOf(std::vector<std::string>{ "--bframes", "0" } + reuse +
                                                  std::vector<std::string>{ "save" }),
                                   "save", saved));
        ASSERT_TRUE(encodeAndCheck(program, jobOf(std::vector<std::string>{ "--bframes", "4" } + reuse +
                                                  std::vector<std::string>{ "load" }),
                                   "load", loaded));
        ASSERT_TRUE(encodeAndCheck(program, jobOf({ "--bframes", "4" }), "plain", plain));
        const std::string sevenP = "frame P:      7,";
        EXPECT_TRUE(saved.run.has(sevenP)) << saved.run.err;
        EXPECT_TRUE(loaded.run.has(sevenP)) << loaded.run.err;
        EXPECT_FALSE(loaded.run.has("frame B:")) << loaded.run.err;
        EXPECT_TRUE(plain.run.has("frame B:")) << "the clip needs B-frames to show the difference";
    }
}

// A level-10 analysis of the half-size pictures with 32x32 CTUs serves the
// full-size encode with 64x64 CTUs: every CTU is usable as loaded (none
// ignored), also with each refinement; unscaled, the file does not fit.
TEST(AnalysisReuse, ScaleFactorTwoLoadsAHalfSizeEncode)
{
    NEED_INPUTS();
    const std::string file = tempPath("half.dat");
    const std::vector<std::string> reuse = { "--scale-factor", "2", "--analysis-reuse-level", "10",
                                             "--analysis-reuse-file", file };
    EncodeResult saved, plain;
    ASSERT_TRUE(encodeAndCheck(program,
                               jobOf(std::vector<std::string>{ "--ctu", "32", "--analysis-reuse-mode", "save" } + reuse,
                                     true),
                               "save", saved));
    ASSERT_TRUE(encodeAndCheck(program, jobOf({ "--ctu", "64" }), "plain", plain));
    const std::vector<std::vector<std::string>> refinements = {
        {}, { "--refine-intra", "2" }, { "--refine-inter", "1" }, { "--refine-inter", "2" }, { "--refine-mv" }
    };
    for (const std::vector<std::string>& refine : refinements)
    {
        SCOPED_TRACE(refine.empty() ? "no refinement" : refine[0]);
        EncodeResult loaded;
        ASSERT_TRUE(encodeAndCheck(
            program, jobOf(std::vector<std::string>{ "--ctu", "64", "--analysis-reuse-mode", "load" } + reuse + refine),
            "load", loaded));
        EXPECT_FALSE(loaded.run.has("is out of range, ignored")) << loaded.run.err;
        EXPECT_FALSE(loaded.run.has("Error reading")) << loaded.run.err;
        if (refine.empty())
        {
            EXPECT_FALSE(loaded.stream == plain.stream) << "the loaded analysis changed nothing";
        }
    }
    const CliRun unscaled = runProgram(program, kCommon + std::vector<std::string>{
        "--ctu", "64", "--analysis-reuse-mode", "load", "--analysis-reuse-level", "10", "--analysis-reuse-file", file,
        inputs().fullPath, "-o", tempPath("unscaled.hevc") });
    EXPECT_EQ(unscaled.status, 4) << unscaled.err;
    EXPECT_TRUE(unscaled.has("Error reading analysis data\n")) << unscaled.err;
}

// A file that cannot be used stops the encode with its message and a failed
// exit (never a crash) and is left as it was; pictures the file lacks are
// coded without reuse, with a warning.
TEST(AnalysisReuse, BadAndMissingFiles)
{
    NEED_INPUTS();
    const std::string good = tempPath("good.dat");
    EncodeResult saved, fewer;
    ASSERT_TRUE(encodeAndCheck(program,
                               jobOf({ "--analysis-reuse-level", "5", "--analysis-reuse-file", good,
                                       "--analysis-reuse-mode", "save" }),
                               "save", saved));
    const std::string four = tempPath("four.dat");
    {
        EncodeJob job = jobOf({ "--analysis-reuse-level", "5", "--analysis-reuse-file", four, "--analysis-reuse-mode",
                                "save", "--frames", "4" });
        Clip firstFour = inputs().full;
        firstFour.pictures.resize(4);
        job.source = &firstFour;
        ASSERT_TRUE(encodeAndCheck(program, job, "four", fewer));
    }
    const std::string small = tempPath("small.dat");
    {
        EncodeResult other;
        ASSERT_TRUE(encodeAndCheck(program,
                                   jobOf({ "--analysis-reuse-level", "5", "--analysis-reuse-file", small,
                                           "--analysis-reuse-mode", "save" },
                                         true),
                                   "small", other));
    }
    const std::vector<uint8_t> whole = bytesOf(good);
    ASSERT_GT(whole.size(), 200u);
    std::vector<uint8_t> badType = whole;
    badType[12] = 9;
    std::vector<uint8_t> badSize = whole;
    badSize[0] = badSize[1] = badSize[2] = badSize[3] = 0;

    const std::string missing = tempPath("missing.dat");
    std::remove(missing.c_str());
    struct Case
    {
        const char* name;
        std::string path;
        std::vector<uint8_t> bytes;   // written to path first unless empty and path is not new
        bool write;
        int status;
        std::string message;
    } cases[] = {
        { "missing file", missing, {}, false, 2, "Analysis load/save: failed to open file " + missing + "\n" },
        { "truncated", tempPath("truncated.dat"), std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2),
          true, 4, "Error reading analysis data\n" },
        { "cut in a header", tempPath("header.dat"), std::vector<uint8_t>(whole.begin(), whole.begin() + 20), true, 4,
          "Error reading analysis data\n" },
        { "bad slice type", tempPath("type.dat"), badType, true, 4, "Error reading analysis data\n" },
        { "record size 0", tempPath("size.dat"), badSize, true, 4, "Error reading analysis data\n" },
        { "other picture size", small, {}, false, 4, "Error reading analysis data\n" },
        { "pictures 4 to 7 missing", four, {}, false, 0, "Error reading analysis data: Cannot find POC 4\n" },
        { "empty", tempPath("empty.dat"), {}, true, 0, "Error reading analysis data: Cannot find POC 0\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.write)
            writeFile(c.path, std::string(c.bytes.begin(), c.bytes.end()));
        const std::vector<uint8_t> before = bytesOf(c.path);
        const std::vector<std::string> options = { "--analysis-reuse-level", "5", "--analysis-reuse-file", c.path,
                                                   "--analysis-reuse-mode", "load" };
        if (c.status == 0)
        {
            // Pictures coded without reuse after ones coded with it: run a few
            // times, as what an earlier CU left behind depends on the threads.
            for (int run = 0; run < 4; run++)
            {
                EncodeResult loaded;
                ASSERT_TRUE(encodeAndCheck(program, jobOf(options), "load", loaded)) << "run " << run;
                EXPECT_TRUE(loaded.run.has(c.message)) << loaded.run.err;
                EXPECT_TRUE(loaded.run.has("encoded 8 frames")) << loaded.run.err;
            }
        }
        else
        {
            const CliRun run = runProgram(program, kCommon + options +
                                                       std::vector<std::string>{ inputs().fullPath, "-o",
                                                                                 tempPath("failed.hevc") });
            EXPECT_EQ(run.status, c.status) << run.err;
            EXPECT_TRUE(run.has(c.message)) << run.err;
        }
        EXPECT_TRUE(bytesOf(c.path) == before);
    }

    // Saving where no file can be made.
    const std::string nowhere = tempPath("no_such_folder") + "/a.dat";
    const CliRun run = runProgram(program, kCommon + std::vector<std::string>{
        "--analysis-reuse-file", nowhere, "--analysis-reuse-mode", "save", inputs().fullPath, "-o",
        tempPath("nowhere.hevc") });
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(run.has("Analysis load/save: failed to open file " + nowhere + "\n")) << run.err;
}

// The first pass writes its analysis under the name with ".temp" and gives
// it the name at close; the second pass reads it (a damaged one stops it).
TEST(AnalysisReuse, MultiPassReadsTheFirstPassFile)
{
    NEED_INPUTS();
    for (const char* option : { "--multi-pass-opt-analysis", "--multi-pass-opt-distortion" })
    {
        SCOPED_TRACE(option);
        const std::string file = tempPath("pass.dat");
        const std::string stats = tempPath("pass.log");
        std::remove(file.c_str());
        auto pass = [&](int n, const std::string& analysis) {
            return jobOf({ "--bitrate", "200", "--pass", std::to_string(n), "--stats", stats, option,
                           "--analysis-reuse-file", analysis });
        };
        EncodeResult first, second;
        ASSERT_TRUE(encodeAndCheck(program, pass(1, file), "pass1", first));
        EXPECT_TRUE(access((file + ".temp").c_str(), F_OK) != 0) << "the temporary file stayed";
        const std::vector<uint8_t> written = bytesOf(file);
        std::vector<Record> records;
        EXPECT_TRUE(walk(written, records, 12, 8, 0)) << "the records do not end at the end of the file";
        EXPECT_EQ(records.size(), (size_t)kPictures);

        ASSERT_TRUE(encodeAndCheck(program, pass(2, file), "pass2", second));
        EXPECT_FALSE(second.run.has("Error reading analysis 2 pass data")) << second.run.err;

        const std::string cut = tempPath("cut.dat");
        writeFile(cut, std::string(written.begin(), written.begin() + (std::ptrdiff_t)(written.size() / 2)));
        const std::string missing = tempPath("absent.dat");
        std::remove(missing.c_str());
        const struct
        {
            std::string path;
            int status;
            std::string message;
        } bad[] = { { cut, 4, "Error reading analysis 2 pass data\n" },
                    { missing, 2, "Analysis 2 pass: failed to open file " + missing + "\n" } };
        for (const auto& b : bad)
        {
            const CliRun run = runProgram(program, pass(2, b.path).options + std::vector<std::string>{
                                                       inputs().fullPath, "-o", tempPath("bad.hevc") });
            EXPECT_EQ(run.status, b.status) << run.err;
            EXPECT_TRUE(run.has(b.message)) << run.err;
        }
    }
}

namespace {

// A record handed out with a picture, copied with its arrays: the encoder
// releases its own at the next call.
struct KeptRecord
{
    zorv_analysis_data data = {};
    zorv::AnalysisInterRecord inter = {};
    zorv::AnalysisIntraRecord intra = {};
    std::vector<std::vector<uint8_t>> blocks;

    template<typename T>
    T* copy(const T* src, uint64_t count)
    {
        if (!src)
            return nullptr;
        blocks.emplace_back((const uint8_t*)src, (const uint8_t*)src + count * sizeof(T));
        return reinterpret_cast<T*>(blocks.back().data());
    }

    KeptRecord(const zorv_analysis_data& a, int planes)
    {
        data = a;
        const uint64_t cn = (uint64_t)a.ctuCount * a.partitionCount;
        const int dirs = a.sliceType == 3 ? 1 : 2;
        blocks.reserve(20);
        data.weights = copy(static_cast<const zorv::WeightParam*>(a.weights), (uint64_t)dirs * planes);
        if (const auto* r = static_cast<const zorv::AnalysisInterRecord*>(a.interData))
        {
            inter.ref = copy(r->ref, (uint64_t)a.ctuCount * zorv::Analysis::REFS_PER_CTU * dirs);
            inter.depth = copy(r->depth, cn);
            inter.modes = copy(r->modes, cn);
            inter.partSize = copy(r->partSize, cn);
            inter.mergeFlag = copy(r->mergeFlag, cn);
            inter.interDir = copy(r->interDir, cn);
            for (int l = 0; l < dirs; l++)
            {
                inter.mvpIdx[l] = copy(r->mvpIdx[l], cn);
                inter.refIdx[l] = copy(r->refIdx[l], cn);
                inter.mv[l] = copy(r->mv[l], cn);
            }
            data.interData = &inter;
        }
        if (const auto* r = static_cast<const zorv::AnalysisIntraRecord*>(a.intraData))
        {
            intra.depth = copy(r->depth, cn);
            intra.modes = copy(r->modes, cn);
            intra.partSize = copy(r->partSize, cn);
            intra.chromaDir = copy(r->chromaDir, cn);
            data.intraData = &intra;
        }
    }
};

zorv_param* paramFor(const Clip& clip, const char* mode, int level, const std::string& file, const char* bframes)
{
    zorv_param* p = clipParam(clip, "fast");
    EXPECT_EQ(zorv_param_parse(p, "qp", "30"), 0);
    EXPECT_EQ(zorv_param_parse(p, "info", "0"), 0);
    EXPECT_EQ(zorv_param_parse(p, "bframes", bframes), 0);
    EXPECT_EQ(zorv_param_parse(p, "analysis-reuse-mode", mode), 0);
    EXPECT_EQ(zorv_param_parse(p, "analysis-reuse-level", std::to_string(level).c_str()), 0);
    EXPECT_EQ(zorv_param_parse(p, "analysis-reuse-file", file.c_str()), 0);
    p->analysisFromFile = 0;
    return p;
}

// Through the flat interface: a saving encode keeps each output picture's
// record in records, a loading one gives each input picture the record of
// its POC.
::testing::AssertionResult encodeClip(zorv_param* p, const Clip& clip, ApiEncoded& e,
                                      std::map<int, std::unique_ptr<KeptRecord>>& records)
{
    ApiHooks hooks;
    ::testing::AssertionResult ok = ::testing::AssertionSuccess();
    if (p->analysisReuseMode == 1)
        hooks.output = [&](zorv_encoder*, const zorv_picture& out) {
            if (out.analysisData.poc != (uint32_t)out.poc || !out.analysisData.recordSize)
                ok = ::testing::AssertionFailure() << "picture " << out.poc << " came without its record";
            records[out.poc].reset(new KeptRecord(out.analysisData, clip.numPlanes()));
        };
    else
        hooks.before = [&](zorv_encoder*, size_t n, zorv_picture& in) {
            auto r = records.find((int)n);
            if (r != records.end())
                in.analysisData = r->second->data;
        };
    ::testing::AssertionResult done = encodeThroughInterface(p, clip, e, hooks);
    zorv_param_free(p);
    return done ? ok : done;
}

} // namespace

// With the file flag off the saving encode writes nothing and hands each
// record out with its picture (the caller keeps a copy: the encoder releases
// its own at the next call); given with the input pictures, the records bring
// the loading encode the saved decisions: with the same options the same
// stream, every loaded CTU usable; with B-frames allowed the saved P pictures.
TEST(AnalysisReuseInMemory, RecordsTravelThroughThePictures)
{
    NEED_INPUTS();
    const Clip& clip = in.full;
    for (int level : { 1, 2, 5, 10 })
    {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        const std::string file = tempPath("memory.dat");
        std::map<int, std::unique_ptr<KeptRecord>> records, onlyP;
        ApiEncoded saved, loaded, savedP, loadedP;
        ASSERT_TRUE(encodeClip(paramFor(clip, "save", level, file, "3"), clip, saved, records));
        EXPECT_TRUE(bytesOf(file).empty()) << "records written to the file";
        bool sawB = false;
        for (const auto& r : records)
            sawB |= r.second->data.sliceType >= 4;
        EXPECT_TRUE(sawB);
        testing::internal::CaptureStderr();
        const ::testing::AssertionResult ok = encodeClip(paramFor(clip, "load", level, file, "3"), clip, loaded, records);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok);
        EXPECT_EQ(err.find("Cannot find POC"), std::string::npos) << err;
        EXPECT_EQ(err.find("is out of range, ignored"), std::string::npos) << err;
        EXPECT_TRUE(decodesToRecon(saved, clip, "saved"));
        EXPECT_TRUE(decodesToRecon(loaded, clip, "loaded"));
        EXPECT_TRUE(loaded.stream == saved.stream) << "the loading encode coded another stream";

        ASSERT_TRUE(encodeClip(paramFor(clip, "save", level, file, "0"), clip, savedP, onlyP));
        ASSERT_TRUE(encodeClip(paramFor(clip, "load", level, file, "4"), clip, loadedP, onlyP));
        EXPECT_TRUE(decodesToRecon(loadedP, clip, "loadedP"));
        EXPECT_TRUE(loadedP.sliceTypes == savedP.sliceTypes);
        for (const auto& t : loadedP.sliceTypes)
            EXPECT_LT(t.second, 4) << "a B picture at POC " << t.first;   // 4 and 5: B
    }
}
