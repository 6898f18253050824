// The flat interface: the table and its look-up functions, and every encoder
// and picture entry on a real Encoder whose frame encoders and per-picture
// operations are doubles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>


#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "tests/zorv/level_testutil.h"
#include "tests/support/streamcheck.h"
#include "tests/zorv/support/encoder_double.h"
#include "tests/zorv/support/frameencoder_double.h"
#include "zorv/common/common.h"
#include "zorv/common/param.h"
#include "zorv/encoder/encoder.h"

using namespace zorv;
using zorv_test::stderrOf;

namespace {


// The public handle is the Encoder's own address, so a cast is enough for a test to read or set
// the fields behind the flat interface.
Encoder* E(zorv_encoder* h) { return reinterpret_cast<Encoder*>(h); }

// One frame thread and error-level logging keep the runs small and quiet. A test that waits for a
// warning or a debug line has to raise logLevel itself.
zorv_param smallParam()
{
    zorv_param p = zorv_test::validParam(352, 288);
    p.frameThreads = 1;
    p.logLevel = ZORV_LOG_ERROR;
    return p;
}

// Each test starts with both sets of doubles reset and ends by comparing the process's thread
// count with the one it started from. A test must therefore close every encoder it managed to
// open, or TearDown fails.
class Api : public testing::Test
{
protected:
    // Taken after the resets in SetUp. OpenThatFailsAfterCreateStopsEveryThread also compares
    // against it between its cases.
    int threadsBefore = 0;
    void SetUp() override
    {
        frameencoder_double::reset();
        encoder_double::reset();
        threadsBefore = frameencoder_double::processThreadCount();
    }
    void TearDown() override { EXPECT_EQ(frameencoder_double::settledThreadCount(threadsBefore), threadsBefore); }
};

TEST_F(Api, TableHoldsTheBuildsValuesAndEntries)
{
    const zorv_api* api = zorv_api_get_134(8);
    ASSERT_NE(api, nullptr);
    // Depth 0 asks for this build's own depth and must give the same table by address, not an
    // equal copy.
    EXPECT_EQ(zorv_api_get_134(0), api);
    EXPECT_EQ(api->major_version, 1);
    EXPECT_EQ(api->build_number, 134);
    EXPECT_EQ(api->param_size, (int)sizeof(zorv_param));
    EXPECT_EQ(api->picture_size, (int)sizeof(zorv_picture));
    EXPECT_EQ(api->analysis_data_size, (int)sizeof(zorv_analysis_data));
    EXPECT_EQ(api->zone_size, 20);
    EXPECT_EQ(api->stats_size, (int)sizeof(zorv_stats));
    EXPECT_EQ(api->frame_stats_size, (int)sizeof(zorv_frame_stats));
    // The literal sizes hold where pointers are 4 bytes wide. With wider pointers this block is
    // skipped and the sizeof comparisons above do the checking, apart from zone_size, which is
    // held to 20 everywhere.
    if (sizeof(void*) == 4)
    {
        EXPECT_EQ(api->param_size, 772);
        EXPECT_EQ(api->picture_size, 1076);
        EXPECT_EQ(api->analysis_data_size, 48);
        EXPECT_EQ(api->stats_size, 240);
        EXPECT_EQ(api->frame_stats_size, 924);
    }
    EXPECT_EQ(api->bit_depth, 8);
    // These compare addresses, not characters: the table must point at the very strings the
    // library exports.
    EXPECT_EQ(api->version_text, zorv_version_str);
    EXPECT_EQ(api->build_info_text, zorv_build_info_str);
    EXPECT_NE(std::string(zorv_build_info_str).find("8bit"), std::string::npos);
    // Comparing function addresses shows that a caller going through the table reaches the same
    // entries as one linking to them directly. An entry placed in the wrong slot would show up
    // here.
    EXPECT_EQ(api->param_alloc, &zorv_param_alloc);
    EXPECT_EQ(api->param_free, &zorv_param_free);
    EXPECT_EQ(api->param_default, &zorv_param_default);
    EXPECT_EQ(api->param_parse, &zorv_param_parse);
    EXPECT_EQ(api->param_apply_profile, &zorv_param_apply_profile);
    EXPECT_EQ(api->param_default_preset, &zorv_param_default_preset);
    EXPECT_EQ(api->picture_alloc, &zorv_picture_alloc);
    EXPECT_EQ(api->picture_free, &zorv_picture_free);
    EXPECT_EQ(api->picture_init, &zorv_picture_init);
    EXPECT_EQ(api->encoder_open, &zorv_encoder_open_134);
    EXPECT_EQ(api->encoder_parameters, &zorv_encoder_parameters);
    EXPECT_EQ(api->encoder_reconfig, &zorv_encoder_reconfig);
    EXPECT_EQ(api->encoder_headers, &zorv_encoder_headers);
    EXPECT_EQ(api->encoder_encode, &zorv_encoder_encode);
    EXPECT_EQ(api->encoder_get_stats, &zorv_encoder_get_stats);
    EXPECT_EQ(api->encoder_log, &zorv_encoder_log);
    EXPECT_EQ(api->encoder_close, &zorv_encoder_close);
    EXPECT_EQ(api->cleanup, &zorv_cleanup);
    EXPECT_EQ(api->encoder_intra_refresh, &zorv_encoder_intra_refresh);
    EXPECT_EQ(api->encoder_ctu_info, &zorv_encoder_ctu_info);
}

// The look-up folder holds no other build except inside a child process
// that installs one (a loaded build stays loaded, so each case runs in a
// process of its own).
const char* const kLoadNames[] = { "libzorv_main10.so", "libzorv_main12.so", "libzorv.so" };

// A name that is not there is no error, so the unlink results are ignored. Call it with the
// folder's lock held, or it may remove a link another test process is about to load.
void uninstallBuilds()
{
    for (const char* name : kLoadNames)
        unlink((std::string(ZORV_FAKE_LOAD_DIR) + "/" + name).c_str());
}

// Test processes run side by side: whoever installs or relies on an empty
// folder holds its lock (released when the holder closes it or exits).
int lockLoadFolder()
{
    // The lock file is created on first use and stays in the folder; uninstallBuilds does not
    // touch it, since its name is not among kLoadNames.
    int fd = open(ZORV_FAKE_LOAD_DIR "/.lock", O_CREAT | O_RDWR, 0644);
    // Blocks until the current holder closes its descriptor or exits.
    if (fd >= 0)
        flock(fd, LOCK_EX);
    // The lock lasts as long as this descriptor is open. A caller that wants to release it before
    // the process ends has to keep the number and close it.
    return fd;
}

// Meant for a child process: it drops the lock's descriptor, so the folder stays locked until the
// process exits, and a failure ends the whole process.
void installBuild(const char* fake, const char* as)
{
    lockLoadFolder();
    // symlink fails when the name already exists, so links left by an earlier process must go
    // first. It also ensures that the build installed next is the one the loader can find.
    uninstallBuilds();
    std::string from = std::string(ZORV_FAKE_BUILDS_DIR) + "/libzorv_fake_" + fake + ".so";
    // The folder gets a link, the build stays where it is. With fake "main10" and as "libzorv.so",
    // the name libzorv.so leads to libzorv_fake_main10.so, which is how a build is offered under a
    // name that does not match its depth.
    if (symlink(from.c_str(), (std::string(ZORV_FAKE_LOAD_DIR) + "/" + as).c_str()))
    {
        fprintf(stderr, "cannot install %s\n", from.c_str());
        // Any code but 0 fails the EXPECT_EXIT around the call; 2 tells a failed installation from
        // a wrong look-up answer, which exits with 1.
        exit(2);
    }
}

// One build installed under one name, and what both look-ups must answer when asked for the given
// depth.
struct LoadedCase
{
    const char* name;
    // The middle part of the file name libzorv_fake_<fake>.so.
    const char* fake;
    // The name the build gets in the look-up folder, one of kLoadNames, so that uninstallBuilds
    // can remove it again.
    const char* as;
    int depth;
    int getDepth;      // bit_depth of the table get_134 returns; 0 none
    // 0 means the query must return the same table as get_134; any other value means it must
    // return null and report this code.
    int queryErr;
    // A regular expression searched for in the child's stderr, hence the escaped brackets. An
    // empty one matches whatever is printed.
    const char* warning;
};

TEST_F(Api, LookUpsLoadBuildsOfOtherDepths)
{
    // The two look-ups may disagree: a build without a query entry still yields its table through
    // get_134, while the query reports 3. The build "wrongdepth" is refused under the main10 name
    // when 10 is asked for, yet accepted as libzorv.so when 12 is asked for.
    const LoadedCase cases[] = {
        { "DepthBuild", "main10", "libzorv_main10.so", 10, 10, 0, "" },
        { "AnotherDepth", "wrongdepth", "libzorv_main10.so", 10, 0, 4,
          "zorv \\[warning\\]: libzorv_main10.so does not support requested bitDepth 10" },
        { "NoQueryEntry", "noquery", "libzorv_main10.so", 10, 10, 3, "" },
        { "GenericBuildAskedForTheDepth", "wrongdepth", "libzorv.so", 12, 12, 0, "" },
        { "GenericBuildOfAnotherDepth", "main10", "libzorv.so", 12, 0, 3, "" },
    };
    for (const LoadedCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The child makes both look-ups while the link exists and removes it before exiting, when
        // the lock goes too. A loaded table must also differ from this build's own 8-bit one. The
        // child leaves through _exit, so the exit handlers and static destructors copied from the
        // test process do not run.
        EXPECT_EXIT(
            {
                installBuild(c.fake, c.as);
                const zorv_api* api = zorv_api_get_134(c.depth);
                int err = -1;
                const zorv_api* queried = zorv_api_query(c.depth, 134, &err);
                uninstallBuilds();
                bool ok = (c.getDepth ? api && api->bit_depth == c.getDepth && api != zorv_api_get_134(8) : !api) &&
                          err == c.queryErr && (c.queryErr ? !queried : queried == api);
                fprintf(stderr, "get %d, query err %d\n", api ? api->bit_depth : 0, err);
                fflush(stderr);
                _exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), c.warning);
    }
}

TEST_F(Api, LookUpsOfDepthsThisBuildDoesNotServe)
{
    // This test runs in the test process itself, so it holds the lock for its whole length;
    // otherwise a child of another process could install a build between two look-ups.
    int lock = lockLoadFolder();
    uninstallBuilds();
    // No other build is installed where the loader looks.
    for (int depth : { 9, 10, 12, 16 })
    {
        SCOPED_TRACE(depth);
        EXPECT_EQ(zorv_api_get_134(depth), nullptr);
        // Starts at a value no look-up is expected to report, so a query that leaves it unwritten
        // fails the next check.
        int err = -1;
        EXPECT_EQ(zorv_api_query(depth, 134, &err), nullptr);
        // 2 is the answer with nothing to load; the codes 3 and 4 above come from cases with a
        // build in the folder.
        EXPECT_EQ(err, 2);
    }
    int err = -1;
    // The two sides of the limit on the requested version: 50 is refused with 1 even for the depth
    // this build serves, 51 gets the table.
    EXPECT_EQ(zorv_api_query(8, 50, &err), nullptr);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(zorv_api_query(8, 51, &err), zorv_api_get_134(8));
    EXPECT_EQ(err, 0);
    // The error pointer is optional, and depth 0 works for the query as it does for get_134.
    EXPECT_EQ(zorv_api_query(0, 134, nullptr), zorv_api_get_134(8));
    // Closing the descriptor releases the lock for waiting processes.
    close(lock);
}

TEST_F(Api, OpenRefusesNoRecordAndRecordsTheCheckRefuses)
{
    EXPECT_EQ(zorv_encoder_open_134(nullptr), nullptr);
    zorv_param p = smallParam();
    // A width of 0 makes the parameter check fail.
    p.inputWidth = 0;
    p.scalingList = strdup("default");   // released by the failed open
    std::string log = stderrOf([&] { EXPECT_EQ(zorv_encoder_open_134(&p), nullptr); });
    EXPECT_NE(log.find("[error]"), std::string::npos) << log;
    // The refusal comes before any frame encoder is initialised, so there is no thread to stop.
    EXPECT_TRUE(frameencoder_double::initCalls.empty());
}

TEST_F(Api, OpenKeepsTheCallersTextsAliveAndHandsOutTheReconciledRecord)
{
    zorv_param p = smallParam();
    // Parsing gives the record a heap copy of the text, and the open below makes the encoder share
    // that block.
    ASSERT_EQ(zorv_param_parse(&p, "scaling-list", "default"), 0);
    ASSERT_EQ(zorv_param_parse(&p, "keyint", "-1"), 0);
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);
    // Setting the text again must not release the block the encoder shares.
    ASSERT_EQ(zorv_param_parse(&p, "scaling-list", "off"), 0);
    EXPECT_STREQ(E(enc)->param->scalingList, "default");
    EXPECT_STREQ(E(enc)->latestParam->scalingList, "default");
    // Two separate records that share the text block: a reconfiguration can alter latestParam
    // without touching param.
    EXPECT_NE(E(enc)->latestParam, E(enc)->param);

    zorv_param out;
    zorv_encoder_parameters(enc, &out);
    // The record handed out holds the settled values, not the caller's: keyint was given as -1 and
    // comes back as the largest int.
    EXPECT_EQ(out.keyint, 2147483647);
    EXPECT_DOUBLE_EQ(out.scenecutBias, 0.05);
    EXPECT_EQ(out.ctuLog2Size, 6u);
    // Compares every byte, padding included, so the entry has to copy the record whole rather than
    // field by field.
    EXPECT_EQ(memcmp(&out, E(enc)->latestParam, sizeof(out)), 0);
    zorv_encoder_close(enc);
    // The second parse allocated "off" after the open, so the encoder knows nothing of this block
    // and close does not release it.
    free(p.scalingList);   // the caller's own new text
}

TEST_F(Api, OpenThatFailsAfterCreateStopsEveryThread)
{
    // setup alters a fresh smallParam before the open. A null message means the log is not
    // checked; otherwise message is the text in front of the CSV path.
    struct Case
    {
        const char* name;
        std::function<void(zorv_param&)> setup;
        const char* message;
    };
    // The directory is not created, so the CSV file inside it cannot be opened.
    std::string csvDir = streamcheck::tempPath("no-dir") + "/log.csv";
    const Case cases[] = {
        { "LambdaFile", [](zorv_param& p) { p.lambdaFile = strdup("/nonexistent/lambda.txt"); p.frameThreads = 2; },
          nullptr },
        { "CsvFile", [&](zorv_param& p) { p.csv = strdup(csvDir.c_str()); },
          "Unable to open CSV log file <" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        zorv_param p = smallParam();
        c.setup(p);
        zorv_encoder* enc = nullptr;
        std::string log = stderrOf([&] { enc = zorv_encoder_open_134(&p); });
        EXPECT_EQ(enc, nullptr);
        // Shows that the open got as far as starting frame encoders, so the failure tested is one
        // that has threads to stop.
        EXPECT_FALSE(frameencoder_double::initCalls.empty());
        EXPECT_EQ(frameencoder_double::runningThreads, 0);
        // runningThreads counts the doubles' threads alone; the process count also covers any
        // other thread the open started.
        EXPECT_EQ(frameencoder_double::settledThreadCount(threadsBefore), threadsBefore);
        if (c.message)
        {
            EXPECT_NE(log.find(std::string("zorv [error]: ") + c.message + csvDir + ">, aborting\n"),
                      std::string::npos) << log;
        }
        // Without this the first case's initCalls would satisfy the check of the second.
        frameencoder_double::reset();
    }
}

TEST_F(Api, EncodeRepeatsFlushesUntilAPictureOrNothingIsLeft)
{
    EXPECT_EQ(zorv_encoder_encode(nullptr, nullptr, nullptr, nullptr, nullptr), -1);

    zorv_param p = smallParam();
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);

    // Nothing delayed: one attempt, count 0.
    uint32_t count = 99;
    zorv_nal* nals = nullptr;
    EXPECT_EQ(zorv_encoder_encode(enc, &nals, &count, nullptr, nullptr), 0);
    EXPECT_EQ(encoder_double::encodeCalls, 1);
    // count was 99 before the call, so the 0 must have been written by it.
    EXPECT_EQ(count, 0u);

    // Two pictures delayed: the flush call repeats until one comes out.
    encoder_double::encodeCalls = 0;
    // The scripted attempts: the first two give nothing and leave two pictures delayed, the third
    // gives a picture and leaves one. The flush call must therefore make exactly 3 attempts and
    // return 1.
    encoder_double::encodeResults = { 0, 0, 1 };
    encoder_double::delayedAfter = { 2, 2, 1 };
    zorv_picture out;
    EXPECT_EQ(zorv_encoder_encode(enc, &nals, &count, nullptr, &out), 1);
    EXPECT_EQ(encoder_double::encodeCalls, 3);
    // The caller gets the encoder's own unit array and count, not a copy.
    EXPECT_EQ(nals, E(enc)->nalList.nalUnits);
    EXPECT_EQ(count, E(enc)->nalList.numNal);

    // With force-flush the flush call returns after one attempt.
    encoder_double::encodeCalls = 0;
    // A second attempt would deliver a picture, so a result of 0 after one call proves that
    // force-flush, and not an empty queue, ended the loop.
    encoder_double::encodeResults = { 0, 1 };
    encoder_double::delayedAfter = { 1 };
    E(enc)->latestParam->forceFlush = 1;
    EXPECT_EQ(zorv_encoder_encode(enc, &nals, &count, nullptr, &out), 0);
    EXPECT_EQ(encoder_double::encodeCalls, 1);
    E(enc)->latestParam->forceFlush = 0;

    // An input picture is tried once even with pictures delayed, and its
    // analysis pointers now belong to the encoder.
    encoder_double::encodeCalls = 0;
    encoder_double::encodeResults = { 0 };
    zorv_picture in;
    zorv_picture_init(E(enc)->param, &in);
    int dummy;
    // Any non-null address will do, as the test looks only at whether the four pointers are
    // cleared.
    in.analysisData.weights = in.analysisData.interData = in.analysisData.intraData = &dummy;
    in.analysis2Pass.passData = &dummy;
    EXPECT_EQ(zorv_encoder_encode(enc, nullptr, &count, &in, nullptr), 0);
    EXPECT_EQ(encoder_double::encodeCalls, 1);
    EXPECT_EQ(in.analysisData.weights, nullptr);
    EXPECT_EQ(in.analysisData.interData, nullptr);
    EXPECT_EQ(in.analysisData.intraData, nullptr);
    EXPECT_EQ(in.analysis2Pass.passData, nullptr);

    // A failure aborts the encoder.
    EXPECT_FALSE(E(enc)->aborted);
    encoder_double::encodeResults = { -1 };
    // The unit array and count may both be null; the -1 comes from the scripted failure, not from
    // the arguments.
    EXPECT_EQ(zorv_encoder_encode(enc, nullptr, nullptr, &in, nullptr), -1);
    EXPECT_TRUE(E(enc)->aborted);
    zorv_encoder_close(enc);
}

// A file that cannot be opened counts as 0 lines, and a last line without a newline still counts.
int lineCount(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n++;
    return n;
}

TEST_F(Api, CsvRowsOnlyForCallsThatGaveAPicture)
{
    std::string csv = streamcheck::tempPath("frames.csv");
    zorv_param p = smallParam();
    p.csv = strdup(csv.c_str());
    p.csvLogLevel = 1;
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);
    // The header may still sit in the stream's buffer, where lineCount, which opens the file anew,
    // would not see it.
    fflush(E(enc)->param->csvStream);
    int header = lineCount(csv);
    zorv_picture in, out;
    zorv_picture_init(E(enc)->param, &in);
    zorv_picture_init(E(enc)->param, &out);
    // One result for each of the four calls below. Of these, the second alone has both a picture
    // (1) and a place to put it, so the file grows by one row.
    encoder_double::encodeResults = { 0, 1, 1, -1 };
    EXPECT_EQ(zorv_encoder_encode(enc, nullptr, nullptr, &in, &out), 0);
    EXPECT_EQ(zorv_encoder_encode(enc, nullptr, nullptr, &in, &out), 1);
    EXPECT_EQ(zorv_encoder_encode(enc, nullptr, nullptr, &in, nullptr), 1);   // no output picture: no row
    EXPECT_EQ(zorv_encoder_encode(enc, nullptr, nullptr, &in, &out), -1);
    // Close before counting: rows still buffered in the stream reach the file by then.
    zorv_encoder_close(enc);
    EXPECT_EQ(lineCount(csv), header + 1);
}

TEST_F(Api, HeadersNeedAnArray)
{
    EXPECT_EQ(zorv_encoder_headers(nullptr, nullptr, nullptr), -1);
    zorv_param p = smallParam();
    // With info off the headers are exactly the three units counted below.
    p.info = 0;
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);
    zorv_nal* nals = nullptr;
    uint32_t count = 0;
    int bytes = zorv_encoder_headers(enc, &nals, &count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(nals, E(enc)->nalList.nalUnits);
    // The return value is the total size of the units in bytes, not their number.
    EXPECT_EQ((uint32_t)bytes, nals[0].size + nals[1].size + nals[2].size);
    EXPECT_EQ(nals[0].type, 32u);
    EXPECT_FALSE(E(enc)->aborted);

    EXPECT_EQ(zorv_encoder_headers(enc, nullptr, &count), -1);
    // A missing array on a live encoder counts as a failure of that encoder and aborts it, so this
    // check has to come last.
    EXPECT_TRUE(E(enc)->aborted);
    zorv_encoder_close(enc);
}

TEST_F(Api, HeadersLostToAFailedAllocationFail)
{
    zorv_param p = smallParam();
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);
    // The list reports a unit it could not store (it stays so until its
    // units are taken over).
    E(enc)->nalList.allocFailed = true;
    zorv_nal* nals = nullptr;
    EXPECT_EQ(zorv_encoder_headers(enc, &nals, nullptr), -1);
    EXPECT_TRUE(E(enc)->aborted);
    // A caller that ignores the result still finds no array to read.
    EXPECT_EQ(nals, nullptr);
    zorv_encoder_close(enc);
}

TEST_F(Api, ReconfigAnswersBusyAndRestoresWhatItRefuses)
{
    zorv_param p = smallParam();
    p.bitrate = 1000;
    p.rc = ZORV_RC_ABR;
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);
    Encoder* e = E(enc);
    EXPECT_EQ(zorv_encoder_reconfig(nullptr, &p), -1);
    EXPECT_EQ(zorv_encoder_reconfig(enc, nullptr), -1);

    // Each change starts as a copy of the latest record, so the fields altered afterwards are the
    // only differences the entry can find.
    zorv_param change = *e->latestParam;
    change.bitrate = 1200;
    EXPECT_EQ(zorv_encoder_reconfig(enc, &change), 0);
    // No picture is encoded in this test, so the change stays pending and the next one meets it.
    EXPECT_TRUE(e->reconfigureRc);
    EXPECT_EQ(e->latestParam->bitrate, 1200);
    // A second rate-control change while the first is pending is busy; an
    // analysis change is accepted.
    change.bitrate = 1400;
    EXPECT_EQ(zorv_encoder_reconfig(enc, &change), 1);
    EXPECT_EQ(e->latestParam->bitrate, 1200);
    // Copied anew because change still carries the refused 1400; with it this would be another
    // rate-control change and be answered busy.
    zorv_param analysis = *e->latestParam;
    analysis.ref = 2;
    EXPECT_EQ(zorv_encoder_reconfig(enc, &analysis), 0);
    EXPECT_TRUE(e->reconfigure);
    EXPECT_EQ(zorv_encoder_reconfig(enc, &analysis), 1);

    // Refused by validation: restored.
    e->reconfigure = false;
    analysis.ref = 17;
    EXPECT_EQ(zorv_encoder_reconfig(enc, &analysis), -1);
    EXPECT_EQ(e->latestParam->ref, 2);

    // A refused force-flush change does not stay behind either.
    zorv_param flush = *e->latestParam;
    flush.forceFlush = 1;
    // The invalid ref makes the whole record fail, so the valid forceFlush in it must be dropped
    // as well.
    flush.ref = 0;
    EXPECT_EQ(zorv_encoder_reconfig(enc, &flush), -1);
    EXPECT_EQ(e->latestParam->forceFlush, 0);
    // Equal to the value in force, which leaves forceFlush as the one difference. It is accepted
    // although the rate-control change from above is still pending.
    flush.ref = 2;
    EXPECT_EQ(zorv_encoder_reconfig(enc, &flush), 0);
    EXPECT_EQ(e->latestParam->forceFlush, 1);
    zorv_encoder_close(enc);
}

TEST_F(Api, SecondCrfChangeBeforeTheFirstTookEffectIsBusy)
{
    zorv_param p = smallParam();
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);
    Encoder* e = E(enc);
    zorv_param change = *e->latestParam;
    change.crf = e->latestParam->crf + 2;
    EXPECT_EQ(zorv_encoder_reconfig(enc, &change), 0);
    EXPECT_TRUE(e->reconfigureRc);
    // A crf change goes through the rate-control flag alone; the analysis flag stays free for a
    // change of its own.
    EXPECT_FALSE(e->reconfigure);
    double taken = e->latestParam->crf;
    EXPECT_EQ(taken, change.crf);
    // The first change raised crf by 2 and was taken; this one asks for 3 above the start and must
    // leave the 2 in place.
    change.crf += 1;
    EXPECT_EQ(zorv_encoder_reconfig(enc, &change), 1);
    EXPECT_EQ(e->latestParam->crf, taken);
    zorv_encoder_close(enc);
}

TEST_F(Api, ReconfigTakesOverTheTextsOfItsRecord)
{
    zorv_param p = smallParam();
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);
    zorv_param change = *E(enc)->latestParam;
    ASSERT_EQ(zorv_param_parse(&change, "lambda-file", "lambdas.txt"), 0);
    // The next parse overwrites the field, so the address is kept here to check the old block and
    // to free it.
    char* given = change.lambdaFile;
    EXPECT_EQ(zorv_encoder_reconfig(enc, &change), 0);
    // The encoder may keep the block now: setting the option again on the
    // caller's record leaves it alone.
    ASSERT_EQ(zorv_param_parse(&change, "lambda-file", "other.txt"), 0);
    EXPECT_STREQ(given, "lambdas.txt");
    free(given);
    free(change.lambdaFile);
    zorv_encoder_close(enc);
}

TEST_F(Api, RateControlChangeThatMovesTheLevelIsRefused)
{
    zorv_param p = smallParam();
    p.rc = ZORV_RC_ABR;
    p.bitrate = 100;
    p.vbvMaxrate = 100;
    p.vbvBufsize = 100;
    // The refusal is logged as a warning, which smallParam's error level would hide.
    p.logLevel = ZORV_LOG_WARNING;
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);
    Encoder* e = E(enc);
    // A copy, because the encoder's own record is what the refused change might alter.
    ProfileTierLevel before = e->vps.ptl;
    zorv_param change = *e->latestParam;
    // All three rates grow from 100 to 100000, so the stream would need a higher level than the
    // one already announced in its headers.
    change.vbvMaxrate = 100000;   // far beyond the level chosen for 100 kbit/s
    change.vbvBufsize = 100000;
    change.bitrate = 100000;
    int result = 0;
    std::string log = stderrOf([&] { result = zorv_encoder_reconfig(enc, &change); });
    EXPECT_EQ(result, -1);
    EXPECT_NE(log.find("zorv [warning]: Profile/Level/Tier has changed from 1/"), std::string::npos) << log;
    EXPECT_NE(log.find(".Cannot reconfigure rate-control.\n"), std::string::npos) << log;
    EXPECT_EQ(e->latestParam->vbvMaxrate, 100);
    // Judging the change means working out a level for the new rates; the refusal must leave
    // neither that level nor the new rates behind.
    EXPECT_EQ(e->vps.ptl.levelIdc, before.levelIdc);
    // A flag left set would make the next rate-control change answer busy.
    EXPECT_FALSE(e->reconfigureRc);
    zorv_encoder_close(enc);
}

TEST_F(Api, CloseStopsThreadsBeforeTheSummaryAndFreesAfterIt)
{
    // Closing no encoder is allowed and does nothing.
    zorv_encoder_close(nullptr);
    zorv_param p = smallParam();
    p.frameThreads = 2;
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(frameencoder_double::runningThreads, 2);
    // The doubles' threads say when they end (debug level); the summary of
    // an encode without pictures is its last line.
    E(enc)->param->logLevel = ZORV_LOG_DEBUG;
    std::string log = stderrOf([&] { zorv_encoder_close(enc); });
    const std::string ended = "test [debug]: frame thread ended\n";
    const std::string summary = "\nencoded 0 frames\n";
    size_t first = log.find(ended);
    ASSERT_NE(first, std::string::npos) << log;
    size_t second = log.find(ended, first + 1);
    ASSERT_NE(second, std::string::npos) << log;
    ASSERT_GE(log.size(), summary.size());
    EXPECT_EQ(log.substr(log.size() - summary.size()), summary) << log;
    // The log must end with the summary and both thread messages must lie in front of it. If a
    // thread outlived the summary, its message would come last and the substr check would fail.
    EXPECT_LT(second, log.size() - summary.size());
    EXPECT_TRUE(encoder_double::calls.empty());
    EXPECT_EQ(frameencoder_double::runningThreads, 0);
    EXPECT_EQ(frameencoder_double::destroyed, 2);
}

TEST_F(Api, SmallEntries)
{
    EXPECT_EQ(zorv_encoder_intra_refresh(nullptr), -1);
    zorv_ctu_info_t* info = nullptr;
    EXPECT_EQ(zorv_encoder_ctu_info(nullptr, 3, &info), -1);
    zorv_param p = smallParam();
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(zorv_encoder_intra_refresh(enc), 0);
    // The request is only queued: it raises a counter and codes nothing by itself.
    EXPECT_EQ(E(enc)->queuedIntraRefresh, 1);
    EXPECT_EQ(zorv_encoder_ctu_info(enc, 3, nullptr), -1);
    // No picture 3 is queued or being coded: refused at once.
    EXPECT_EQ(zorv_encoder_ctu_info(enc, 3, &info), -1);
    zorv_stats stats;
    memset(&stats, 0x5a, sizeof(stats));
    // One byte short of the record: the entry must write nothing, so the 0x5a fill is still there
    // and the 32-bit count reads 0x5a5a5a5a.
    zorv_encoder_get_stats(enc, &stats, sizeof(stats) - 1);
    EXPECT_EQ(stats.encodedPictureCount, 0x5a5a5a5au);
    zorv_encoder_get_stats(enc, &stats, sizeof(stats));
    EXPECT_EQ(stats.encodedPictureCount, 0u);
    EXPECT_EQ(stats.accBits, 0u);
    EXPECT_GE(stats.elapsedEncodeTime, 0.0);
    // A null record is ignored, even with the right size.
    zorv_encoder_get_stats(enc, nullptr, sizeof(stats));
    EXPECT_TRUE(encoder_double::calls.empty());
    zorv_encoder_close(enc);
}

TEST_F(Api, PictureInitSizesTheAnalysisRecordOnlyWithReuse)
{
    zorv_picture* pic = zorv_picture_alloc();
    ASSERT_NE(pic, nullptr);
    zorv_param p = zorv_test::validParam(1920, 1080);
    p.inputCsp = 2;
    p.ctuLog2Size = 6;
    p.ctuPartitions = 256;
    // Filled with a non-zero pattern so that each zero or null checked below must have been
    // written by zorv_picture_init.
    memset(pic, 0xA5, sizeof(*pic));
    zorv_picture_init(&p, pic);
    EXPECT_EQ(pic->bitDepth, 8);
    EXPECT_EQ(pic->colorSpace, 2);
    // Without analysis reuse the record stays empty, although the picture size and block size are
    // known.
    EXPECT_EQ(pic->analysisData.ctuCount, 0u);
    EXPECT_EQ(pic->pts, 0);
    EXPECT_EQ(pic->userSeiPayloads, nullptr);
    p.analysisReuseMode = 1;
    zorv_picture_init(&p, pic);
    // Blocks are 64 samples wide (log2 size 6): 1920 / 64 = 30 columns, 1080 / 64 = 16.9 rounded
    // up to 17 rows, and 30 * 17 = 510. Rounding down would give 480 and lose the partial bottom
    // row.
    EXPECT_EQ(pic->analysisData.ctuCount, 510u);
    EXPECT_EQ(pic->analysisData.partitionCount, 256u);
    zorv_picture_free(pic);
    zorv_cleanup();
}

} // namespace
