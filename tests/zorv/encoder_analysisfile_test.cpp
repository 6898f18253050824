// The analysis file and the multi-pass analysis file on CTU records set by
// the tests: record sizes, save and load at every level, the in-memory path,
// the scale factor, a missing picture, crafted and randomly damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/mutate.h"
#include "tests/zorv/level_testutil.h"
#include "tests/zorv/picture_cutestutil.h"
#include "tests/zorv/support/fuzziterations.h"
#include "zorv/common/common.h"
#include "zorv/common/lowres.h"
#include "zorv/encoder/analysis.h"
#include "zorv/encoder/encoder.h"

using namespace zorv;
using cutest::CtuPicture;
using zorv_test::stderrOf;

namespace {

// Builds CTU records with known contents, sends them through the encoder's analysis writers and
// checks what the readers return. fillPicture sets CUs by fixed formulas, so a loading test can
// call it again for the expected values instead of keeping the written picture. AnalysisFileTest
// holds the parameters and an encoder pointing at them; its save() allocates, fills and writes a
// record, whose arrays the calling test frees. The damage tests alter bytes at known offsets of
// good records and expect the error path or values in range. AnalysisPassTest reuses the fixture
// for the multi-pass file.
const uint32_t kP = LOWRES_TYPE_P, kB = LOWRES_TYPE_B, kI = LOWRES_TYPE_I;

// One CU of a test CTU.
struct CuSpec
{
    uint32_t depth;
    uint8_t  mode;
    uint8_t  part;
};

// CTU 0: a 32x32 CU, four 16x16 CUs, two 32x32 CUs; CTU 1: one 64x64 CU.
const std::vector<std::vector<uint32_t>> kLayout = { { 1, 2, 2, 2, 2, 1, 1 }, { 0 } };

// Writes the CUs of a picture: inter pictures cycle through inter, skip,
// intra and list-1 CUs of every shape; intra pictures through 2Nx2N / NxN.
void fillPicture(CtuPicture& pic, bool intraPic, bool bPic)
{
    const uint32_t N = pic.partsPerCtu();
    // k numbers the CUs through the whole picture and is not reset per CTU: 0 to 6 in CTU 0 and 7
    // in CTU 1. The values below derive from it, so a record that mixes up two CUs or CTUs shows
    // in the comparisons.
    int k = 0;
    for (uint32_t c = 0; c < kLayout.size(); c++)
    {
        CUData& ctu = pic.ctu(c);
        uint32_t pos = 0;
        for (uint32_t d : kLayout[c])
        {
            // A CU has a quarter of the partitions for each step of depth. With N = 256 a depth 1
            // CU has 64 and a depth 2 CU 16, so CTU 0 is filled exactly: 64 + 4 * 16 + 2 * 64 =
            // 256.
            const uint32_t n = N >> (2 * d);
            const uint8_t modes[] = { MODE_INTER, MODE_SKIP, MODE_INTRA, MODE_INTER };
            // In an inter picture k = 0, 3, 4 and 7 are inter, 1 and 5 skip, 2 and 6 intra.
            uint8_t mode = intraPic ? (uint8_t)MODE_INTRA : modes[k % 4];
            // Inter shapes follow k, so k = 0 is 2Nx2N, 3 is NxN, 4 is 2NxnU and 7 is nRx2N. Intra
            // CUs alternate; in an inter picture both (k = 2 and 6) are even and so 2Nx2N, while
            // an intra picture has both shapes.
            uint8_t part = mode == MODE_INTRA ? (uint8_t)(k % 2 ? PART_NxN : PART_2Nx2N) : (uint8_t)(k % NUM_PART_MODES);
            // A skipped CU is one 2Nx2N PU in HEVC. Without this, k = 1 and 5 would take two-PU
            // shapes and the entry counts expected below would no longer hold.
            if (mode == MODE_SKIP)
                part = PART_2Nx2N;
            // In a B picture this picks k = 3 and 7, one CU in each CTU; they predict from both
            // lists (direction 3), the other inter CUs from list 0.
            const bool list1 = bPic && k % 4 == 3;
            memset(ctu.depth + pos, (int)d, n);
            memset(ctu.predMode + pos, mode, n);
            memset(ctu.partMode + pos, part, n);
            // Odd intra CUs derive chroma from luma; even ones take an explicit mode from 10 to
            // 16. Inter CUs keep the unset value, which the reader accepts for them but refuses
            // for an intra CU.
            memset(ctu.chromaIntraMode + pos, mode == MODE_INTRA ? (k % 2 ? DM_CHROMA_IDX : 10 + k) : INTRA_MODE_UNSET, n);
            for (uint32_t i = pos; i < pos + n; i++)
            {
                // The modulo keeps the mode inside HEVC's 0 to 34. As it changes from one
                // partition to the next, luma modes stored at a shifted position do not compare
                // equal.
                ctu.lumaIntraMode[i] = mode == MODE_INTRA ? (uint8_t)((i * 7 + k) % 35) : (uint8_t)INTRA_MODE_UNSET;
                ctu.mergeFlag[i] = 0;
                ctu.interDir[i] = mode == MODE_INTRA ? 0 : (list1 ? 3 : 1);
                // An intra CU has no reference, marked by -1 in list 0; list 1 has -1 wherever it
                // is unused. The tests read a non-negative list 1 index as the sign that a CU uses
                // that list.
                ctu.refIndex[0][i] = mode == MODE_INTRA ? -1 : (int8_t)(k % 3);
                ctu.refIndex[1][i] = list1 ? 1 : -1;
                ctu.mvpIndex[0][i] = (uint8_t)(k & 1);
                ctu.mvpIndex[1][i] = list1 ? 1 : 0;
                ctu.mv[0][i] = MV((int16_t)(3 + k), (int16_t)(-5 - k));
                ctu.mv[1][i] = MV((int16_t)(-7 * k), (int16_t)(2 * k));
                // The distortion of a CU sits on its first partition alone, so adding up the
                // partitions counts each CU once: 100 + 200 + ... + 700 = 2800 for CTU 0 and 800
                // for CTU 1.
                ctu.distortion[i] = i == pos ? 100u * (k + 1) : 0;
            }
            // Later PUs of the CU differ from the first at their first partition.
            for (uint32_t j = 1; mode != MODE_INTRA && j < nbPartsTable[part]; j++)
            {
                // The table gives the start of a PU in sixteenths of the CU, hence the scaling by
                // n / 16; j starts at 1 because PU 0 begins at pos and keeps the values set above.
                const uint32_t pu = pos + partAddrTable[part][j] * n / 16;
                ctu.mergeFlag[pu] = 1;
                ctu.mv[0][pu] = MV((int16_t)(10 * j), (int16_t)(-3 * j));
                ctu.refIndex[0][pu] = (int8_t)j;
            }
            pos += n;
            k++;
        }
    }
}

// A file in the test's temporary folder, removed at the end.
struct TempFile
{
    // Path of the file itself; a writing pass puts its output beside it under the same name with
    // ".temp" added.
    std::string path;
    // A file left over from an earlier run is removed first, so that a test cannot read old bytes
    // as its own result.
    explicit TempFile(const char* name) : path(std::string(testing::TempDir()) + name) { std::remove(path.c_str()); }
    ~TempFile()
    {
        std::remove(path.c_str());
        // The temporary name is removed as well, since a test that stops before the rename would
        // leave it behind.
        std::remove((path + ".temp").c_str());
    }
    // Reads the whole file from disk. A file that does not exist gives the same empty vector as an
    // empty one, and bytes still buffered in an open writer are not seen, so writers are closed
    // first.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out;
        if (FILE* f = fopen(path.c_str(), "rb"))
        {
            int ch;
            while ((ch = fgetc(f)) != EOF)
                out.push_back((uint8_t)ch);
            fclose(f);
        }
        return out;
    }
    void write(const std::vector<uint8_t>& data) const
    {
        FILE* f = fopen(path.c_str(), "wb");
        // ASSERT_TRUE returns from this function, not from the test that called it; the test runs
        // on with the failure recorded.
        ASSERT_TRUE(f);
        // An empty vector still truncates the file through the open above; that is how the crafted
        // empty file is made.
        if (!data.empty())
            fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // The top byte is widened to unsigned before the shift, since a value of 128 or more shifted
    // by 24 does not fit a signed int. The caller has to make sure that four bytes follow at.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Overwrites four bytes in place, lowest first, whatever the byte order of the host. The vector is
// not grown, so at + 4 must not exceed its size.
void setLe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// An encoder object that only carries parameters and the files.
class AnalysisFileTest : public testing::Test
{
protected:
    zorv_param param = zorv_test::makeParam(128, 64, 1, 64, 8);
    Encoder enc;

    void SetUp() override
    {
        param.analysisReuseLevel = 10;
        param.logLevel = ZORV_LOG_WARNING;
        // The encoder holds a pointer, not a copy, so a test that changes param afterwards, for
        // example the reuse level in a loop, changes what the next read or write sees.
        enc.param = &param;
    }
    void TearDown() override
    {
        // Closes a file that a test left open, also when an ASSERT ended the test early.
        if (enc.analysisFile)
            fclose(enc.analysisFile);
        if (enc.analysisPassIn)
            fclose(enc.analysisPassIn);
        if (enc.analysisPassOut)
            fclose(enc.analysisPassOut);
        // The encoder outlives this function as a member of the fixture; cleared pointers keep it
        // from reaching closed files or the parameters when it is destroyed.
        enc.analysisFile = enc.analysisPassIn = enc.analysisPassOut = nullptr;
        enc.param = nullptr;
    }

    // Saves one picture of the given type into file (appending) and returns
    // its record, arrays still attached.
    zorv_analysis_data save(CtuPicture& pic, uint32_t type, uint32_t poc, FILE* file)
    {
        zorv_analysis_data a = {};
        // Type, CTU count and partition count decide which arrays allocAnalysis creates and how
        // large they are, so they are set before the call.
        a.sliceType = type;
        a.poc = poc;
        // The value needs more than 32 bits, so a cost cut to one word on its way through the file
        // would be noticed; adding the POC tells the records apart.
        a.cost = 0x123456789LL + poc;
        a.sceneCut = (int32_t)(poc & 1);
        a.ctuCount = 2;
        a.partitionCount = param.ctuPartitions;
        enc.allocAnalysis(&a);
        if (WeightParam* w = static_cast<WeightParam*>(a.weights))
        {
            w[1].set(6, 70, -3, true);
            w[2].set(6, 58, 4, true);
        }
        // The CUs are written after the allocation but before writeAnalysisFile, which takes them
        // from the picture and fills the record's arrays on the way.
        fillPicture(pic, type == kI, type == kB);
        enc.analysisFile = file;
        enc.writeAnalysisFile(&a, pic.data);
        // The file belongs to the caller, who closes it. Left here, the pointer would make
        // TearDown close it a second time.
        enc.analysisFile = nullptr;
        return a;
    }
};

TEST(AnalysisRecordSize, ByTypeAndLevel)
{
    struct Case
    {
        int type, level;
        // E counts the entries of the record, C the CTUs and N the partitions of a CTU. At level 1
        // no entries are stored, so E is 0.
        uint32_t E, C, N;
        int planes;
        bool intraInfo;
        // At level 10 a P entry takes 12 bytes: eight single-byte fields and a four-byte vector.
        // Without intra information the chroma byte goes (11) and so do the C * N = 512 luma
        // modes. B adds an MVP index, a reference and a vector for list 1: 11 + 6 = 17. Below
        // level 10 the references are four-byte values, 1360 per CTU and list.
        uint64_t size;
    } cases[] = {
        { (int)kP, 1, 0, 4, 256, 3, false, 84 },
        { (int)kB, 1, 0, 4, 256, 3, false, 132 },
        { (int)kI, 1, 0, 4, 256, 3, false, 36 },
        { LOWRES_TYPE_IDR, 1, 0, 4, 256, 3, false, 36 },
        { (int)kP, 1, 0, 4, 256, 1, false, 52 },
        { (int)kP, 10, 7, 2, 256, 3, true, 84 + 12 * 7 + 512 },
        { (int)kP, 10, 7, 2, 256, 3, false, 84 + 11 * 7 },
        { (int)kB, 10, 7, 2, 256, 3, false, 132 + 17 * 7 },
        { (int)kI, 2, 5, 2, 256, 3, false, 36 + 15 + 512 },
        { (int)kP, 2, 5, 2, 256, 3, false, 84 + 10 + 4 * 2 * 1360 },
        { (int)kB, 5, 5, 2, 256, 3, false, 132 + 20 + 4 * 2 * 1360 * 2 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(analysisRecordSize(c.type, c.level, c.E, c.C, c.N, c.planes, c.intraInfo), c.size)
            << "type " << c.type << " level " << c.level << " E " << c.E;
    // A multi-pass record is a 12-byte header plus a fixed size per entry: 30 bytes for B, 18 for
    // P and 5 for I (depth and distortion). Ten entries give 312, 192 and 62; a referenced B
    // picture counts as B.
    EXPECT_EQ(analysis2PassRecordSize((int)kB, 10), 312u);
    EXPECT_EQ(analysis2PassRecordSize(LOWRES_TYPE_BREF, 10), 312u);
    EXPECT_EQ(analysis2PassRecordSize((int)kP, 10), 192u);
    EXPECT_EQ(analysis2PassRecordSize((int)kI, 10), 62u);
}

// Save then load at every level for I, P and B pictures: a walk of the file
// by recordSize ends at its end, and each loaded record holds the saved CUs.
TEST_F(AnalysisFileTest, SaveThenLoadAtEveryLevel)
{
    for (int level : { 1, 2, 5, 10 })
    {
        SCOPED_TRACE("level " + std::to_string(level));
        param.analysisReuseLevel = level;
        TempFile file("analysis_levels.dat");
        FILE* out = fopen(file.path.c_str(), "wb");
        ASSERT_TRUE(out);
        const uint32_t types[] = { kI, kP, kB };
        std::vector<uint32_t> sizes;
        for (uint32_t t = 0; t < 3; t++)
        {
            CtuPicture pic(128, 64, 64, 1, { 0 }, types[t] == kI ? I_SLICE : types[t] == kP ? P_SLICE : B_SLICE);
            ASSERT_TRUE(pic.created);
            zorv_analysis_data a = save(pic, types[t], t, out);
            ASSERT_FALSE(enc.aborted);
            // The writer puts the size into the record as well as into the file; the copy is kept
            // here because the record is freed before the file is checked.
            sizes.push_back(a.recordSize);
            enc.freeAnalysis(&a);
        }
        // Closing flushes the stream; the bytes are read back through a second handle just below.
        fclose(out);
        const std::vector<uint8_t> bytes = file.bytes();
        size_t at = 0;
        for (uint32_t s : sizes)
        {
            // Stops before le32 would read past the vector if an earlier size led the walk too
            // far.
            ASSERT_LE(at + 4, bytes.size());
            EXPECT_EQ(le32(bytes, at), s);
            at += le32(bytes, at);
        }
        EXPECT_EQ(at, bytes.size());

        // A second encoder does the loading, so nothing the writer remembers can stand in for what
        // the file holds.
        Encoder loader;
        loader.param = &param;
        loader.analysisFile = fopen(file.path.c_str(), "rb");
        for (uint32_t t = 0; t < 3; t++)
        {
            CtuPicture pic(128, 64, 64, 1, { 0 }, types[t] == kI ? I_SLICE : P_SLICE);
            // Filled with the same arguments as the saved picture, this one is the expected
            // result; the reader does not touch it.
            fillPicture(pic, types[t] == kI, types[t] == kB);
            zorv_analysis_data a = {};
            loader.readAnalysisFile(&a, (int)t, nullptr);
            ASSERT_FALSE(loader.aborted);
            EXPECT_EQ(a.sliceType, types[t]);
            EXPECT_EQ(a.cost, 0x123456789LL + t);
            EXPECT_EQ(a.sceneCut, (int32_t)(t & 1));
            if (types[t] != kI)
            {
                const WeightParam* w = static_cast<const WeightParam*>(a.weights);
                ASSERT_TRUE(w);
                EXPECT_EQ(w[1].log2WeightDenom, 6u);
                EXPECT_EQ(w[1].weight, 70);
                EXPECT_EQ(w[1].offset, -3);
                EXPECT_TRUE(w[1].present);
                EXPECT_EQ(w[2].weight, 58);
                EXPECT_EQ(w[2].offset, 4);
                EXPECT_FALSE(w[0].present);
            }
            const uint32_t N = param.ctuPartitions;
            if (level < 2)
            {
                EXPECT_TRUE(!a.interData && !a.intraData);
            }
            for (uint32_t c = 0; c < 2 && level >= 2; c++)
            {
                const CUData& ctu = pic.ctu(c);
                const AnalysisIntraRecord* intra = static_cast<const AnalysisIntraRecord*>(a.intraData);
                const AnalysisInterRecord* inter = static_cast<const AnalysisInterRecord*>(a.interData);
                // Steps from CU to CU: pos advances by the partitions of the current CU, whose
                // depth is read at its first partition.
                for (uint32_t pos = 0; pos < N;)
                {
                    const uint32_t n = N >> (2 * ctu.depth[pos]);
                    const uint32_t first = c * N + pos;
                    // Per-CU values are stored once but loaded into all partitions of the CU, so
                    // the whole range is compared and not just its start.
                    for (uint32_t i = first; i < first + n; i++)
                    {
                        if (types[t] == kI)
                        {
                            ASSERT_EQ(intra->depth[i], ctu.depth[pos]);
                            ASSERT_EQ(intra->partSize[i], ctu.partMode[pos]);
                            ASSERT_EQ(intra->chromaDir[i], ctu.chromaIntraMode[pos]);
                            continue;
                        }
                        ASSERT_EQ(inter->depth[i], ctu.depth[pos]);
                        // Below level 10 a CU that uses list 1 is stored with mode 4 in place of
                        // its prediction mode, as directions are not stored there. At level 10 the
                        // direction is in the record and the mode stays as it was.
                        const uint8_t mode = level < 10 && ctu.refIndex[1][pos] >= 0 ? 4 : ctu.predMode[pos];
                        ASSERT_EQ(inter->modes[i], mode);
                        if (level >= 5)
                        {
                            ASSERT_EQ(inter->partSize[i], ctu.partMode[pos]);
                        }
                        if (level == 10 && intra)
                        {
                            ASSERT_EQ(intra->chromaDir[i], ctu.chromaIntraMode[pos]);
                        }
                    }
                    // An intra CU has one entry whatever its shape; an inter CU has one for each
                    // of its PUs.
                    const uint32_t k = ctu.predMode[pos] == MODE_INTRA ? 1 : nbPartsTable[ctu.partMode[pos]];
                    for (uint32_t j = 0; level >= 5 && types[t] != kI && j < k; j++)
                    {
                        // The two sides are indexed differently: the CTU keeps a PU's data at the
                        // partition where the PU lies, the record packs the PUs into consecutive
                        // slots from the CU's first partition on. PU 2 of an NxN CU is thus at
                        // first + 2 in the record.
                        const uint32_t pu = pos + partAddrTable[ctu.partMode[pos]][j] * n / 16;
                        EXPECT_EQ(inter->mergeFlag[first + j], ctu.mergeFlag[pu]);
                        if (level < 10)
                            continue;
                        EXPECT_EQ(inter->interDir[first + j], ctu.interDir[pu]);
                        // A P record has no list 1 arrays to look at.
                        for (int l = 0; l < (types[t] == kP ? 1 : 2); l++)
                        {
                            EXPECT_EQ(inter->refIdx[l][first + j], ctu.refIndex[l][pu]);
                            EXPECT_EQ(inter->mvpIdx[l][first + j], ctu.mvpIndex[l][pu]);
                            // The fixture leaves vectors in the lists a PU does not use
                            // (intra CUs, list 1 of uni-directional PUs); they load as zero.
                            const bool used = (ctu.interDir[pu] >> l) & 1;
                            EXPECT_EQ(inter->mv[l][first + j].word, used ? ctu.mv[l][pu].word : 0);
                        }
                    }
                    pos += n;
                }
                if (types[t] == kI || (level == 10 && types[t] == kP))
                {
                    EXPECT_EQ(0, memcmp(intra->modes + c * N, ctu.lumaIntraMode, N));
                }
            }
            loader.freeAnalysis(&a);
        }
        fclose(loader.analysisFile);
        loader.analysisFile = nullptr;
        loader.param = nullptr;
    }
}

// Without the file the record is filled all the same and a loading encode
// takes it from the input picture.
TEST_F(AnalysisFileTest, InMemoryPathPassesTheRecordThroughThePicture)
{
    param.analysisFromFile = 0;
    CtuPicture pic(128, 64, 64, 1, { 0 }, P_SLICE);
    zorv_analysis_data saved = save(pic, kP, 4, nullptr);
    ASSERT_FALSE(enc.aborted);
    // The size is worked out even though nothing is written: level 10, two CTUs of 256 partitions,
    // three planes and intra information.
    EXPECT_EQ(saved.recordSize, analysisRecordSize((int)kP, 10, saved.entryCount, 2, 256, 3, true));
    // Eight CUs; the NxN CU has four PUs, the 2NxnU and nRx2N CUs two each.
    EXPECT_EQ(saved.entryCount, 13u);

    zorv_picture in = {};
    in.analysisData = saved;
    zorv_analysis_data loaded = {};
    enc.readAnalysisFile(&loaded, 4, &in);
    ASSERT_FALSE(enc.aborted);
    const AnalysisInterRecord* r = static_cast<const AnalysisInterRecord*>(loaded.interData);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->depth[0], 1);
    // The first CU covers partitions 0 to 63, so partition 64 begins the second one, a 16x16 CU at
    // depth 2.
    EXPECT_EQ(r->depth[64], 2);
    EXPECT_EQ(r->mv[0][0].x, 3);
    EXPECT_EQ(r->mv[0][0].y, -5);

    // A missing array of the picture's record is an error, not a crash.
    AnalysisInterRecord* s = static_cast<AnalysisInterRecord*>(saved.interData);
    uint8_t* keep = s->interDir;
    // The picture's record is a struct copy that shares its arrays with saved, so clearing the
    // pointer here changes what the reader finds through the picture.
    s->interDir = nullptr;
    zorv_analysis_data again = {};
    const std::string log = stderrOf([&] { enc.readAnalysisFile(&again, 4, &in); });
    EXPECT_NE(log.find("Error reading analysis data\n"), std::string::npos);
    EXPECT_TRUE(enc.aborted);
    EXPECT_FALSE(again.interData);
    // The pointer goes back before the release below, so that the array is freed with the others.
    s->interDir = keep;
    enc.freeAnalysis(&saved);
    enc.freeAnalysis(&loaded);
}

// A half-size save (32x32 CTUs) loaded with scale-factor 2 into 64x64 CTUs.
TEST_F(AnalysisFileTest, ScaleFactorTwoDoublesDepthZeroAndVectors)
{
    TempFile file("analysis_scale.dat");
    FILE* out = fopen(file.path.c_str(), "wb");
    // At half size a CTU has 64 partitions, and the same layout gives CUs of 16, 4 and 64
    // partitions. There are still two CTUs, so the CTU counts match when loading.
    zorv_param small = zorv_test::makeParam(64, 32, 1, 32, 8);
    small.analysisReuseLevel = 10;
    // The encoder points at a local here; it is moved to the fixture's parameters before the files
    // are read.
    enc.param = &small;
    for (uint32_t type : { kI, kP })
    {
        CtuPicture pic(64, 32, 32, 1, { 0 }, type == kI ? I_SLICE : P_SLICE);
        zorv_analysis_data a = {};
        a.sliceType = type;
        a.poc = type == kI ? 0 : 1;
        a.ctuCount = 2;
        a.partitionCount = small.ctuPartitions;
        enc.allocAnalysis(&a);
        fillPicture(pic, type == kI, false);
        // CTU 1 is one 32x32 CU at depth 0: intra in both pictures.
        memset(pic.ctu(1).predMode, MODE_INTRA, 64);
        memset(pic.ctu(1).partMode, PART_NxN, 64);
        memset(pic.ctu(1).chromaIntraMode, DM_CHROMA_IDX, 64);
        enc.analysisFile = out;
        enc.writeAnalysisFile(&a, pic.data);
        enc.freeAnalysis(&a);
    }
    enc.analysisFile = nullptr;
    fclose(out);
    ASSERT_FALSE(enc.aborted);

    param = zorv_test::makeParam(128, 64, 1, 64, 8);
    param.analysisReuseLevel = 10;
    param.scaleFactor = 2;
    enc.param = &param;
    enc.analysisFile = fopen(file.path.c_str(), "rb");
    zorv_analysis_data intraPic = {}, interPic = {};
    enc.readAnalysisFile(&intraPic, 0, nullptr);
    enc.readAnalysisFile(&interPic, 1, nullptr);
    ASSERT_FALSE(enc.aborted);
    // Four times the 64 partitions that were stored per CTU, since a CTU is now twice as wide and
    // twice as high.
    EXPECT_EQ(intraPic.partitionCount, 256u);
    const AnalysisIntraRecord* ir = static_cast<const AnalysisIntraRecord*>(intraPic.intraData);
    // CTU 0's first CU: depth 1 kept; CTU 1's depth-0 CU becomes depth 1, NxN 2Nx2N.
    EXPECT_EQ(ir->depth[0], 1);
    EXPECT_EQ(ir->depth[256], 1);
    // Partition 511 is the last of CTU 1: the changed depth has to reach the whole CTU and not
    // just its first quarter.
    EXPECT_EQ(ir->depth[511], 1);
    EXPECT_EQ(ir->partSize[256], PART_2Nx2N);
    // Each stored luma mode covers four partitions.
    CtuPicture half(64, 32, 32, 1, { 0 }, I_SLICE);
    fillPicture(half, true, false);
    for (uint32_t i = 0; i < 64; i++)
        for (uint32_t r = 0; r < 4; r++)
            ASSERT_EQ(ir->modes[4 * i + r], half.ctu(0).lumaIntraMode[i]);

    const AnalysisInterRecord* pr = static_cast<const AnalysisInterRecord*>(interPic.interData);
    // Saved as (3, -5); vectors double with the picture size.
    EXPECT_EQ(pr->mv[0][0].x, 6);
    EXPECT_EQ(pr->mv[0][0].y, -10);
    EXPECT_EQ(pr->depth[0], 1);      // an inter CU keeps its depth
    EXPECT_EQ(pr->depth[256], 1);    // the intra depth-0 CU
    EXPECT_EQ(pr->partSize[256], PART_2Nx2N);
    enc.freeAnalysis(&intraPic);
    enc.freeAnalysis(&interPic);
}

// A POC the file lacks warns, leaves the record without arrays and does not
// abort; the search starts at the last P picture's end.
TEST_F(AnalysisFileTest, MissingPocWarnsAndEncodingGoesOn)
{
    TempFile file("analysis_missing.dat");
    FILE* out = fopen(file.path.c_str(), "wb");
    // The order is coding order, with the P picture (POC 3) ahead of the B picture (POC 1) that is
    // shown before it.
    for (uint32_t poc : { 0u, 3u, 1u })
    {
        CtuPicture pic(128, 64, 64, 1, { 0 }, P_SLICE);
        zorv_analysis_data a = save(pic, poc ? (poc == 3 ? kP : kB) : kI, poc, out);
        enc.freeAnalysis(&a);
    }
    fclose(out);
    enc.analysisFile = fopen(file.path.c_str(), "rb");
    zorv_analysis_data a = {};
    // Asked for in display order, POC 1 is found beyond the record of POC 3, and POC 3 then lies
    // behind the point reached. The reader therefore has to be able to go back over records it
    // skipped.
    for (int poc : { 0, 1, 3 })
    {
        enc.readAnalysisFile(&a, poc, nullptr);
        ASSERT_TRUE(a.interData || a.intraData) << poc;
        enc.freeAnalysis(&a);
    }
    const std::string log = stderrOf([&] { enc.readAnalysisFile(&a, 2, nullptr); });
    EXPECT_EQ(log, "zorv [warning]: Error reading analysis data: Cannot find POC 2\n");
    EXPECT_FALSE(enc.aborted);
    EXPECT_FALSE(a.interData || a.intraData || a.weights);
    // Records before the P picture are not searched again: POC 0 is gone.
    const std::string again = stderrOf([&] { enc.readAnalysisFile(&a, 0, nullptr); });
    EXPECT_NE(again.find("Cannot find POC 0"), std::string::npos);
}

// The saved P (level 10) and B (level 5) records, and where their sections start.
struct Crafted
{
    const char* name;
    int level;
    uint32_t type;
    // Changes a copy of the good record in place; it may also shorten it.
    std::function<void(std::vector<uint8_t>&)> damage;
};

TEST_F(AnalysisFileTest, CraftedFilesAreRefused)
{
    // Indexed by the reuse level; just slots 5 and 10 are filled.
    std::vector<uint8_t> good[11];
    for (int level : { 5, 10 })
    {
        param.analysisReuseLevel = level;
        TempFile file("analysis_good.dat");
        FILE* out = fopen(file.path.c_str(), "wb");
        CtuPicture pic(128, 64, 64, 1, { 0 }, B_SLICE);
        zorv_analysis_data a = save(pic, level == 10 ? kP : kB, 0, out);
        enc.freeAnalysis(&a);
        fclose(out);
        good[level] = file.bytes();
    }
    // P at level 10: header 36, weights 48, then E entries each of depth
    // (84), modes, part sizes, merge flags, inter directions, chroma modes,
    // MVP indexes, references and vectors (four bytes), then luma modes.
    ASSERT_EQ(le32(good[10], 4), 13u);
    // An entry is a PU, not a CU. The eight CUs begin at entries 0, 1, 2, 3, 7, 9, 10 and 11, the
    // NxN CU taking 3 to 6.
    const uint32_t E = 13;
    auto at = [](std::vector<uint8_t>& b, size_t i, uint8_t v) { b[i] = v; };
    // Two size cases also change the POC to 9, so that the reader has to use the size to step over
    // the record: 0 would keep it in place and 35 is less than the header. Other offsets follow
    // from the layout: entry 2 is an intra CU; entry 11 is the last CU, which as NxN would need
    // entries up to 14 of 13. Luma weight 129 at denominator 0 is a delta of 128, one more than
    // the slice header can code.
    const Crafted cases[] = {
        { "empty file is a missing POC", 10, kP, [](std::vector<uint8_t>& b) { b.clear(); } },
        { "short header", 10, kP, [](std::vector<uint8_t>& b) { b.resize(8); } },
        { "header cut after the POC", 10, kP, [](std::vector<uint8_t>& b) { b.resize(20); } },
        { "weights cut", 10, kP, [](std::vector<uint8_t>& b) { b.resize(60); } },
        { "depths cut", 10, kP, [](std::vector<uint8_t>& b) { b.resize(90); } },
        { "vectors cut", 10, kP, [](std::vector<uint8_t>& b) { b.resize(230); } },
        { "luma modes cut", 10, kP, [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); } },
        { "refs cut", 5, kB, [](std::vector<uint8_t>& b) { b.resize(b.size() - 5); } },
        { "record size 0", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 0, 0); setLe32(b, 8, 9); } },
        { "record size 35", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 0, 35); setLe32(b, 8, 9); } },
        { "record size past the end", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 0, (uint32_t)b.size() + 1); } },
        { "record size not its fields'", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 0, le32(b, 0) - 1); } },
        { "slice type 0", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 12, 0); } },
        { "slice type 6", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 12, 6); } },
        { "CTU count", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 28, 3); } },
        { "partition count", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 32, 64); } },
        { "entries past C x N", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 4, 513); } },
        { "denominator 8", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 36, 8); } },
        { "present flag 2", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 48, 2); } },
        // Weights the slice header cannot carry (list 0: Y at 36, Cb at 52
        // and Cr at 68 with denominator 6; denominator, weight, offset, flag).
        { "luma weight 129 at denominator 0", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 40, 129); setLe32(b, 48, 1); } },
        { "chroma offset 128", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 60, 128); } },
        { "chroma offset past its coded delta", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 52, 0); setLe32(b, 56, 5); setLe32(b, 60, 0); } },
        { "Cr denominator not Cb's", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 68, 5); } },
        { "Cr weighted, Cb not", 10, kP, [](std::vector<uint8_t>& b) { setLe32(b, 64, 0); } },
        { "depth past the deepest CU", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + 1, 4); } },
        { "CU past the picture", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84, 0); } },
        { "part size 8", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + 2 * E, 8); } },
        { "mode 3", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + E, 3); } },
        { "merge flag 2", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + 3 * E, 2); } },
        { "inter direction 4", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + 4 * E, 4); } },
        { "chroma mode 35", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + 5 * E, 35); } },
        // Unset modes pass only outside the picture (never coded).
        { "unset chroma mode of an intra CU", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + 5 * E + 2, 255); } },
        { "MVP index 2", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + 6 * E, 2); } },
        { "reference 16", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + 7 * E, 16); } },
        { "reference -2", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + 7 * E, 0xfe); } },
        { "luma mode 35", 10, kP, [&](std::vector<uint8_t>& b) { at(b, 84 + 12 * E, 35); } },
        { "stored refs 16", 5, kB, [](std::vector<uint8_t>& b) { setLe32(b, b.size() - 4, 16); } },
        { "stored refs -2", 5, kB, [](std::vector<uint8_t>& b) { setLe32(b, b.size() - 8, (uint32_t)-2); } },
        { "too few entries for the PUs", 5, kB, [&](std::vector<uint8_t>& b) { at(b, 132 + 2 * E + 11, PART_NxN); } },
    };
    for (const Crafted& c : cases)
    {
        SCOPED_TRACE(c.name);
        param.analysisReuseLevel = c.level;
        std::vector<uint8_t> bytes = good[c.level];
        c.damage(bytes);
        TempFile file("analysis_crafted.dat");
        file.write(bytes);
        Encoder loader;
        loader.param = &param;
        loader.analysisFile = fopen(file.path.c_str(), "rb");
        zorv_analysis_data a = {};
        const std::string log = stderrOf([&] { loader.readAnalysisFile(&a, 0, nullptr); });
        // With no bytes at all the search meets the end of the file before any header, which
        // counts as a missing picture: a warning, and the encode goes on. A file that ends inside
        // a record is an error.
        if (bytes.empty())
        {
            EXPECT_NE(log.find("Cannot find POC 0"), std::string::npos);
            EXPECT_FALSE(loader.aborted);
        }
        else
        {
            EXPECT_EQ(log, "zorv [error]: Error reading analysis data\n");
            EXPECT_TRUE(loader.aborted);
        }
        // Both outcomes must leave no arrays, also when the damage is found late, after weights
        // and entries were already read.
        EXPECT_FALSE(a.weights || a.interData || a.intraData);
        fclose(loader.analysisFile);
        loader.analysisFile = nullptr;
        loader.param = nullptr;
    }
}

// Randomly damaged files: every read ends (no crash under the sanitizers, no
// hang), and a record accepted holds only values inside their ranges.
TEST_F(AnalysisFileTest, RandomlyDamagedFilesAreReadSafely)
{
    param.analysisReuseLevel = 10;
    TempFile file("analysis_fuzz.dat");
    FILE* out = fopen(file.path.c_str(), "wb");
    for (uint32_t poc = 0; poc < 3; poc++)
    {
        CtuPicture pic(128, 64, 64, 1, { 0 }, B_SLICE);
        zorv_analysis_data a = save(pic, poc == 0 ? kI : poc == 1 ? kP : kB, poc, out);
        enc.freeAnalysis(&a);
    }
    fclose(out);
    const std::vector<uint8_t> good = file.bytes();
    // The shared mutation engine, seeded; its extreme values are written as
    // 32-bit words of the record's own layout.
    const std::string seed(good.begin(), good.end());
    // The length is given because the string starts with a zero byte; built from the bare literal
    // it would be empty.
    const testsupport::MutationAlphabet alphabet = { std::string("\0\x01\x02\x03\x7f\x80\xff", 7), {} };
    // A fixed seed repeats the same sequence of damage in each run, so a failing round can be
    // found again by its number.
    testsupport::MutationRandom rnd{ 2512 };
    int accepted = 0, refused = 0;
    const int rounds = zorv_test::fuzzIterations(300);
    for (int round = 0; round < rounds; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string text = testsupport::mutate(seed, rnd, alphabet);
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // Mostly the headers and the per-CU sections, where a bad value hurts.
        if (rnd.below(2) && bytes.size() > 4)
        {
            const uint32_t extremes[] = { 0xffffffffu, 0x80000000u, 0x7fffffffu, 0x10000u, 0 };
            // The bound keeps the four bytes inside the file: the largest start is the size minus
            // 5, and the size check above keeps the range from being zero.
            const size_t at = rnd.below(std::min<size_t>(300, bytes.size() - 4));
            const uint32_t v = extremes[rnd.below(5)];
            memcpy(&bytes[at], &v, 4);
        }
        file.write(bytes);
        Encoder loader;
        loader.param = &param;
        loader.analysisFile = fopen(file.path.c_str(), "rb");
        // Reading goes on after an error, so the reader is also tried with the file position and
        // state that a refused record leaves behind.
        for (int poc = 0; poc < 3; poc++)
        {
            zorv_analysis_data a = {};
            stderrOf([&] { loader.readAnalysisFile(&a, poc, nullptr); });
            if (const AnalysisInterRecord* r = static_cast<const AnalysisInterRecord*>(a.interData))
            {
                accepted++;
                // The loops below rely on this count, two CTUs of 256 partitions, for the length
                // of the arrays.
                ASSERT_EQ(a.ctuCount * a.partitionCount, 512u);
                for (uint32_t i = 0; i < 512; i++)
                {
                    ASSERT_LE(r->depth[i], param.ctuDepth);
                    ASSERT_LT(r->partSize[i], NUM_PART_MODES);
                    ASSERT_LE(r->interDir[i], 3);
                    ASSERT_LE(r->mvpIdx[0][i], 1);
                    ASSERT_GE(r->refIdx[0][i], -1);
                    ASSERT_LT(r->refIdx[0][i], 16);
                }
            }
            else if (loader.aborted)
                refused++;
            loader.freeAnalysis(&a);
        }
        fclose(loader.analysisFile);
        loader.analysisFile = nullptr;
        loader.param = nullptr;
    }
    // Both outcomes occur, so the damage reaches the checks.
    EXPECT_GT(accepted, 0);
    // Refusals are counted per picture asked for. The aborted flag is not reset within a round, so
    // one damaged record can count up to three times.
    EXPECT_GT(refused, 0);
}

// ---- Multi-pass analysis file

class AnalysisPassTest : public AnalysisFileTest
{
protected:
    void SetUp() override
    {
        // The base sets the level, the log level and the encoder's parameter pointer first; this
        // class just adds the switch that makes the allocation include the per-CTU statistics.
        AnalysisFileTest::SetUp();
        param.statsRead = 1;
    }
};

TEST_F(AnalysisPassTest, WriteThenReadKeepsTheCuData)
{
    TempFile file("analysis_pass.dat");
    enc.analysisPassOut = fopen(file.path.c_str(), "wb");
    const uint32_t types[] = { kI, kP, kB };
    for (uint32_t t = 0; t < 3; t++)
    {
        CtuPicture pic(128, 64, 64, 1, { 0 }, B_SLICE);
        fillPicture(pic, types[t] == kI, types[t] == kB);
        zorv_analysis_2Pass a = {};
        a.poc = t;
        enc.allocAnalysis2Pass(&a, (int)types[t]);
        enc.writeAnalysis2PassFile(&a, pic.data, (int)types[t]);
        // The multi-pass file has one entry per CU, eight here, where the analysis file had 13
        // because it counts PUs.
        EXPECT_EQ(a.recordSize, analysis2PassRecordSize((int)types[t], 8));
        enc.freeAnalysis2Pass(&a, (int)types[t]);
    }
    fclose(enc.analysisPassOut);
    enc.analysisPassOut = nullptr;
    ASSERT_FALSE(enc.aborted);
    // Three headers of 12 bytes and eight entries each of 5 (I), 18 (P) and 30 (B) bytes: 424 + 36
    // = 460.
    EXPECT_EQ(file.bytes().size(), (5u + 18u + 30u) * 8 + 36);

    enc.analysisPassIn = fopen(file.path.c_str(), "rb");
    for (uint32_t t = 0; t < 3; t++)
    {
        CtuPicture pic(128, 64, 64, 1, { 0 }, B_SLICE);
        fillPicture(pic, types[t] == kI, types[t] == kB);
        zorv_analysis_2Pass a = {};
        enc.allocAnalysis2Pass(&a, (int)types[t]);
        if (t == 1)
        {
            // A picture missing from the file warns and leaves the record for the next.
            const std::string log = stderrOf([&] { enc.readAnalysis2PassFile(&a, 7, (int)types[t]); });
            EXPECT_EQ(log, "zorv [warning]: Error reading analysis 2 pass data: Cannot find POC 7\n");
            EXPECT_FALSE(a.passData);
            // The failed read released the arrays, so the record needs new ones before the next
            // read.
            enc.allocAnalysis2Pass(&a, (int)types[t]);
        }
        enc.readAnalysis2PassFile(&a, (int)t, (int)types[t]);
        ASSERT_FALSE(enc.aborted);
        const AnalysisPassData* d = static_cast<const AnalysisPassData*>(a.passData);
        ASSERT_TRUE(d);
        // CTU 0: distortions 100 + 200 + ... + 700; CTU 1: 800.
        EXPECT_EQ(d->ctuDistortion[0], 2800);
        EXPECT_EQ(d->ctuDistortion[1], 800);
        // The statistics are taken over the base 2 logarithms: about 11.451 and 9.644, with the
        // mean 10.548.
        const double l0 = std::log2(2800.0), l1 = std::log2(800.0), mean = (l0 + l1) / 2;
        EXPECT_DOUBLE_EQ(d->meanLog, mean);
        EXPECT_NEAR(d->deviationLog, std::fabs(l0 - l1) / 2, 1e-12);
        EXPECT_DOUBLE_EQ(d->ctuRatio[1], l1 / mean);
        // With two CTUs both logarithms lie equally far from the mean, and that distance is the
        // deviation itself, so the quotient is 1 whatever the distortions, provided they differ.
        EXPECT_NEAR(d->ctuDeviation[1], 1.0, 1e-12);
        EXPECT_EQ(d->lowDistortionCtus, 0);   // ratio 0.92 is not below 0.9
        const CUData& ctu = pic.ctu(0);
        for (uint32_t i = 0; i < 256; i++)
        {
            ASSERT_EQ(d->depth[i], ctu.depth[i]);
            if (types[t] == kI)
                continue;
            const uint32_t n = 256 >> (2 * ctu.depth[i]);
            // CUs start at multiples of their size, so rounding down finds the first partition: i
            // = 70 lies in a 16-partition CU and gives 64. One vector is stored per CU, so values
            // of later PUs are replaced by those of the first.
            const uint32_t first = i / n * n;
            ASSERT_EQ(d->mvs[0][i].word, ctu.mv[0][first].word);
            ASSERT_EQ(d->refIdx[0][i], ctu.refIndex[0][first]);
            ASSERT_EQ(d->modes[i], ctu.refIndex[1][first] >= 0 ? 4 : ctu.predMode[first]);
            // List 1 is compared just where it is used, as the fixture also puts vectors into the
            // unused list.
            if (ctu.refIndex[1][first] >= 0)
            {
                ASSERT_EQ(d->mvs[1][i].word, ctu.mv[1][first].word);
            }
        }
        enc.freeAnalysis2Pass(&a, (int)types[t]);
    }
}

// Equal distortions (deviation 0) and distortions of at most 1 (mean 0)
// give ratio 1 and deviation 0; a bad record is an error.
TEST_F(AnalysisPassTest, ZeroDivisorsAndBadRecords)
{
    struct Case
    {
        const char* name;
        uint32_t dist[2];
        // Empty for the two valid records, which go to the reader unchanged.
        std::function<void(std::vector<uint8_t>&)> damage;
        bool error;
    } cases[] = {
        { "equal distortions", { 500, 500 }, nullptr, false },
        { "distortions at most 1", { 1, 0 }, nullptr, false },
        { "entries past C x N", { 5, 5 }, [](std::vector<uint8_t>& b) { setLe32(b, 4, 513); }, true },
        { "size not its entries'", { 5, 5 }, [](std::vector<uint8_t>& b) { setLe32(b, 0, le32(b, 0) + 1); }, true },
        { "depth 4", { 5, 5 }, [](std::vector<uint8_t>& b) { b[12] = 4; }, true },
        { "short record", { 5, 5 }, [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }, true },
        { "short header", { 5, 5 }, [](std::vector<uint8_t>& b) { b.resize(6); }, true },
        { "MVP index 2", { 5, 5 }, [](std::vector<uint8_t>& b) { b[12 + 2 * 5 + 2 * 4] = 2; }, true },
        { "reference 16", { 5, 5 }, [](std::vector<uint8_t>& b) { b[12 + 2 * 5 + 4 * 4] = 16; }, true },
        { "mode 3", { 5, 5 }, [](std::vector<uint8_t>& b) { b[b.size() - 1] = 3; }, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Two CTUs of one 64x64 CU each: a P record of two entries.
        std::vector<uint8_t> b;
        // Appends one little-endian word: the vector grows first, because setLe32 writes into
        // existing bytes.
        auto put = [&](uint32_t v) { b.resize(b.size() + 4); setLe32(b, b.size() - 4, v); };
        // Header: size 2 * 18 + 12 = 48, two entries, POC 0. The depths follow at byte 12,
        // distortions at 14, vectors at 22, MVP indexes at 30, references at 38 and modes at 46;
        // the damage above uses these offsets.
        put(18 * 2 + 12);
        put(2);
        put(0);
        b.push_back(0);
        b.push_back(0);
        put(c.dist[0]);
        put(c.dist[1]);
        for (uint32_t v : { 0u, 0u, 1u, 0u, 0u, 0u })   // vectors, MVP indexes, refs
            put(v);
        b.push_back(MODE_INTER);
        b.push_back(MODE_SKIP);
        if (c.damage)
            c.damage(b);
        TempFile file("analysis_pass_crafted.dat");
        file.write(b);
        Encoder reader;
        reader.param = &param;
        reader.analysisPassIn = fopen(file.path.c_str(), "rb");
        zorv_analysis_2Pass a = {};
        reader.allocAnalysis2Pass(&a, (int)kP);
        const std::string log = stderrOf([&] { reader.readAnalysis2PassFile(&a, 0, (int)kP); });
        if (c.error)
        {
            EXPECT_EQ(log, "zorv [error]: Error reading analysis 2 pass data\n");
            EXPECT_TRUE(reader.aborted);
            EXPECT_FALSE(a.passData);
        }
        else
        {
            ASSERT_TRUE(a.passData);
            const AnalysisPassData* d = static_cast<const AnalysisPassData*>(a.passData);
            for (int k = 0; k < 2; k++)
            {
                // Equal distortions make the deviation zero, and distortions 1 and 0 make the mean
                // zero as well. Plain division would give 0 / 0, hence the fixed results 1 and 0.
                EXPECT_EQ(d->ctuRatio[k], 1.0);
                EXPECT_EQ(d->ctuDeviation[k], 0.0);
                EXPECT_FALSE(std::isnan(d->ctuRatio[k]) || std::isnan(d->ctuDeviation[k]));
            }
            EXPECT_EQ(d->deviationLog, 0.0);
            // Partition 255 is the last of CTU 0 and 256 the first of CTU 1, so these checks show
            // that each entry fills its own CTU up to the border and not beyond.
            EXPECT_EQ(d->modes[255], MODE_INTER);
            EXPECT_EQ(d->modes[256], MODE_SKIP);
            EXPECT_EQ(d->mvpIdx[0][255], 1);
            EXPECT_EQ(d->mvpIdx[0][256], 0);
        }
        reader.freeAnalysis2Pass(&a, (int)kP);
        fclose(reader.analysisPassIn);
        reader.analysisPassIn = nullptr;
        reader.param = nullptr;
    }
}

} // namespace

namespace {

// A writing pass writes "name.temp"; closing the encoder gives the file its
// name, where a reading pass finds the record.
TEST(AnalysisPassFile, TempFileRenamedAtClose)
{
    TempFile file("analysis_pass_close.dat");
    zorv_param* p = zorv_param_alloc();
    ASSERT_TRUE(p);
    *p = zorv_test::makeParam(128, 64, 1, 64, 8);
    p->analysisReuseFile = strdup(file.path.c_str());
    {
        // The scope ends the encoder's life before the files are looked at.
        Encoder enc;
        enc.param = p;
        // The test opens the temporary name itself and hands the stream to the encoder; destroy()
        // takes care of it, so there is no fclose here.
        enc.analysisPassOut = fopen((file.path + ".temp").c_str(), "wb");
        ASSERT_TRUE(enc.analysisPassOut);
        CtuPicture pic(128, 64, 64, 1, { 0 }, I_SLICE);
        fillPicture(pic, true, false);
        zorv_analysis_2Pass a = {};
        a.poc = 0;
        enc.allocAnalysis2Pass(&a, (int)kI);
        enc.writeAnalysis2PassFile(&a, pic.data, (int)kI);
        enc.freeAnalysis2Pass(&a, (int)kI);
        // Nothing may appear under the final name while the pass is still writing. The constructor
        // of TempFile removed any older file, so a result here could come from this encoder alone.
        EXPECT_TRUE(file.bytes().empty());
        enc.destroy();
        EXPECT_FALSE(enc.aborted);
    }
    const std::vector<uint8_t> bytes = file.bytes();
    ASSERT_EQ(bytes.size(), 5u * 8 + 12);
    EXPECT_EQ(le32(bytes, 0), 52u);
    // The open has to fail: a rename leaves nothing under the old name, while a copy would.
    FILE* temp = fopen((file.path + ".temp").c_str(), "rb");
    EXPECT_FALSE(temp);
    if (temp)
        fclose(temp);
}

} // namespace
