// The OpenCL runtime side over the tests' stand-in runtime: loading, the
// device search and its refusals, the switchable-graphics probe, the kernel
// cache and build log, the set-up's failures, release of every object and
// the error callback; the host side's steps against the kernels' model
// run directly; and whole encodes with the OpenCL lookahead, whose
// kernels the stand-in runs through their host model. Each suite runs under the library path its name says
// (cmake/modules/39-yatz-opencl.cmake).
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/opencl.h"
#include "yatz/encoder/lowrescost.h"
#include "yatz/encoder/slicetype-cl.h"

#include "tests/yatz/opencl/model.h"
#include "tests/yatz/opencl/standin.h"
#include "tests/yatz/support/encodercontext.h"
#include "tests/yatz/support/mcfixture.h"
#include "tests/yatz/support/rcencode.h"
#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Steers the encoder's OpenCL host code through a runtime that takes its orders from environment
// variables and answers questions through extra exported functions, so a test picks the call that
// fails and then counts calls and live objects. The fixture supplies a fresh folder, a reset
// runtime and a baseline of live objects, and its nested encoder context loads the runtime and
// gives it back at scope end. Later tests lay the host steps beside the kernel model or compare
// whole encodes. The environment and working directory belong to the process, so these variables
// are cleared before a scenario sets its own.
const char* const kSetupVariables[] = { "YATZ_CL_GPUS",       "YATZ_CL_NAME", "YATZ_CL_VENDOR",
                                        "YATZ_CL_DRIVER",     "YATZ_CL_NO_FORMATS", "YATZ_CL_SIMD_WIDTH",
                                        "YATZ_CL_FAIL",       "YATZ_CL_NOTIFY",     "YATZ_CL_BINARY",
                                        "YATZ_CL_BUILD_LOG",  "YATZ_ADL_SCHEMES",   "YATZ_ADL_CREATE_FAIL" };

// An unreadable path and an empty file both give an empty string, so a test that must tell them
// apart asks exists() too. Binary mode brings the bytes through unchanged, zero bytes of a cached
// program included.
std::string readFile(const std::string& path)
{
    std::ifstream      in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& data, mode_t mode = 0600)
{
    // Unlinking first makes a new file: without it the write would follow a symbolic link planted
    // by an earlier case, or keep the old file's owner. The stream is a temporary, closed at the
    // end of its statement, so the data is on file before chmod. chmod ignores the umask, which a
    // mode such as 0602 needs to come out exactly.
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), mode);
}

bool exists(const std::string& path)
{
    // lstat looks at the link itself, so a symbolic link counts as existing even when its target
    // does not.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Every test runs in a folder of its own, with the stand-in set up afresh
// from the variables it sets.
class Runtime : public ::testing::Test
{
protected:
    // The order matters: the variables are cleared and the folder entered before the runtime is
    // reset, and the baseline of live objects is read last. A failed assertion here skips the test
    // body, but TearDown still runs.
    void SetUp() override
    {
        for (const char* v : kSetupVariables)
            unsetenv(v);
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/yatz-opencl-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        dir_ = dir;
        // getcwd returns the buffer it was given on success. A filled old_cwd_ also tells TearDown
        // that there is a folder to go back to.
        ASSERT_EQ(getcwd(old_cwd_, sizeof(old_cwd_)), old_cwd_);
        ASSERT_EQ(chdir(dir), 0);
        // The loader keeps one copy of a library per process and counts its handles, so the table
        // the encoder loads later reaches this same copy. That is why the counters fetched here
        // see the encoder's calls, and why they survive when an encoder closes its own handle.
        standin_ = dlopen("libOpenCL.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(standin_) << "the stand-in runtime is not on the library path";
        reset_ = (void (*)())dlsym(standin_, "yatz_standin_reset");
        live_ = (int (*)())dlsym(standin_, "yatz_standin_live_objects");
        calls_ = (int (*)(const char*))dlsym(standin_, "yatz_standin_calls");
        all_calls_ = (int (*)())dlsym(standin_, "yatz_standin_all_calls");
        options_ = (const char* (*)())dlsym(standin_, "yatz_standin_build_options");
        ASSERT_TRUE(reset_ && live_ && calls_ && all_calls_ && options_);
        reset_();
        // Tests compare against this number and not against zero, because objects that an earlier
        // test made the runtime keep may still be counted.
        live_at_start_ = live_();
    }
    // Runs even when SetUp stopped half way, so each step first checks that its counterpart
    // happened. The folder is left before it is removed.
    void TearDown() override
    {
        if (standin_)
            dlclose(standin_);
        if (old_cwd_[0])
        {
            EXPECT_EQ(chdir(old_cwd_), 0);
        }
        if (!dir_.empty())
        {
            EXPECT_EQ(system(("rm -rf " + dir_).c_str()), 0);
        }
    }

    // Sets the stand-in up from the variables given ("NAME=value").
    void setup(const std::vector<std::string>& variables)
    {
        // Splits at the first equals sign, so the value may hold more of them:
        // "YATZ_CL_FAIL=clFinish:4" gives the name YATZ_CL_FAIL and the value "clFinish:4".
        // Variables set earlier stay set, which lets a test add one at a time; a loop over
        // unrelated cases must clear them itself.
        for (const std::string& v : variables)
        {
            size_t eq = v.find('=');
            setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
        }
        // The reset makes the new variables count and starts the call counters afresh, so the
        // number in a value such as "clFinish:4" is counted from this point.
        reset_();
    }

    // A context as the encoder's open leaves it before the OpenCL set-up:
    // 352x288, the runtime loaded.
    struct Encoder : yatztest::EncoderContext
    {
        // 22 by 18 macroblocks of 16 samples are the 352x288 picture. The set-up itself is left to
        // init(), so that a test can still edit the parameters or compare devices before it.
        Encoder()
        {
            h->param.b_opencl = 1;
            h->mb.i_mb_width = 22;
            h->mb.i_mb_height = 18;
            h->opencl.ocl = yatz_opencl_load_library();
        }
        // The objects go first, since their release calls run through the table that the second
        // line closes. Tests that delete the lookahead themselves reach this a second time, which
        // works because the delete clears the handles.
        ~Encoder()
        {
            yatz_opencl_lookahead_delete(h);
            yatz_opencl_close_library(h->opencl.ocl);
        }
        int init() { return yatz_opencl_lookahead_init(h); }
        // Matches a whole line: the level letter, the colon, the text and the newline.
        // "I:Compiling OpenCL kernels...\n" is found, the same words without the newline are not.
        bool logged(const std::string& m) const
        {
            for (const std::string& l : log)
                if (l == m)
                    return true;
            return false;
        }
    };

    // The cache file the stand-in's device would get for this program.
    static std::string cacheFor(const Encoder& e, const std::string& name, const std::string& vendor,
                                const std::string& driver)
    {
        // Rebuilds the expected file from the program the encoder holds, so it has to be called
        // before the lookahead is deleted.
        yatz_opencl_functions* ocl = e.h->opencl.ocl;
        size_t                 size = 0;
        // The query yields one size per device of the program. A single size_t is enough here
        // because the program is made for one device.
        EXPECT_EQ(ocl->clGetProgramInfo(e.h->opencl.lookahead_program, YATZ_CL_PROGRAM_BINARY_SIZES, sizeof(size),
                                        &size, nullptr),
                  0);
        std::string    binary(size, '\0');
        // The binaries query takes an array of pointers and writes through them. The argument is
        // therefore the address of p, its size is that of one pointer, and the bytes land in the
        // string behind it.
        unsigned char* p = (unsigned char*)&binary[0];
        EXPECT_EQ(ocl->clGetProgramInfo(e.h->opencl.lookahead_program, YATZ_CL_PROGRAM_BINARIES, sizeof(p), &p,
                                        nullptr),
                  0);
        // Four text lines, the name, vendor, driver and source digest, stand before the raw
        // binary. The binary has no length field or end mark, and the string is joined by size, so
        // zero bytes in it are kept.
        return name + "\n" + vendor + "\n" + driver + "\n" + yatz_opencl_source_hash + "\n" + binary;
    }
    std::string standardCache(const Encoder& e) { return cacheFor(e, "Stand-in GPU", "Stand-in Vendor", "1.0 stand-in"); }

    // Call it once the encoder is deleted or out of scope; the baseline is the count taken in
    // SetUp or moved on by a test that expects leftovers.
    void expectAllReleased() { EXPECT_EQ(live_(), live_at_start_); }

    std::string dir_;
    char        old_cwd_[4096] = {};
    void*       standin_ = nullptr;
    void (*reset_)() = nullptr;
    int (*live_)() = nullptr;
    int (*calls_)(const char*) = nullptr;
    int (*all_calls_)() = nullptr;
    const char* (*options_)() = nullptr;
    // The live-object count to compare with. The test of refused releases moves it forward after
    // each row, so that one row's leftover is not charged to the next.
    int live_at_start_ = 0;
};

using OpenClRuntime = Runtime;
using OpenClWithoutDisplayLibrary = Runtime;

// The embedded text is the kernel files' in name order, and its digest the
// MD5 of that text as md5sum gives it.
TEST_F(OpenClRuntime, EmbeddedSourceIsTheKernelFilesWithTheirDigest)
{
    const std::string files = std::string(SUITE_SOURCE_DIR) + "/" + "yatz/common/opencl/";
    // Sorting in the C locale orders the names by byte value, so the user's language settings
    // cannot change the order in which the texts are joined.
    FILE* list = popen(("ls " + files + " 2>/dev/null | grep '\\.cl$' | LC_ALL=C sort").c_str(), "r");
    ASSERT_TRUE(list);
    std::string text, names;
    char        line[512];
    while (fgets(line, sizeof(line), list))
    {
        std::string name(line);
        // fgets keeps the newline that ends each name, and it must go before the name is used as a
        // path or quoted for the shell.
        name.pop_back();
        names += " '" + files + name + "'";
        text += readFile(files + name);
    }
    pclose(list);
    // The size counts the closing zero byte, hence one more than the text. The next check builds
    // its string from an explicit length, so a zero byte inside the text would show up as a
    // difference instead of ending the comparison.
    ASSERT_EQ(yatz_opencl_source_size, text.size() + 1);
    EXPECT_EQ(std::string(yatz_opencl_source, text.size()), text);
    EXPECT_EQ(yatz_opencl_source[text.size()], '\0');
    // /dev/null gives cat an operand even when the list of names is empty; with none at all it
    // would wait on standard input.
    FILE* md5 = popen(("cat /dev/null" + names + " | md5sum").c_str(), "r");
    ASSERT_TRUE(md5);
    // 33 zeroed bytes hold the 32 hexadecimal digits and a terminator, so the string comparison
    // stops at the digest and never sees the file name md5sum prints after it.
    char digest[33] = {};
    ASSERT_EQ(fread(digest, 1, 32, md5), 32u);
    pclose(md5);
    EXPECT_STREQ(yatz_opencl_source_hash, digest);
}

TEST_F(OpenClRuntime, LoadsEveryEntryPoint)
{
    yatz_opencl_functions* ocl = yatz_opencl_load_library();
    ASSERT_TRUE(ocl);
    EXPECT_TRUE(ocl->library);
    // Every member after the handle is an entry, all of them found.
    void* const* entries = (void* const*)&ocl->clBuildProgram;
    // Reads the table as an array of pointers starting at clBuildProgram. This holds as long as
    // each later member is a pointer with no padding between them; a new entry point changes the
    // count and must be added to the 28 below.
    const int    count = (int)((sizeof(*ocl) - offsetof(yatz_opencl_functions, clBuildProgram)) / sizeof(void*));
    EXPECT_EQ(count, 28);
    for (int i = 0; i < count; i++)
        EXPECT_TRUE(entries[i]) << "entry " << i;
    // A pointer that is merely set could still sit in the wrong slot. Comparing one entry with the
    // runtime's own symbol ties the member to its name.
    EXPECT_EQ((void*)ocl->clSetKernelArg, dlsym(standin_, "clSetKernelArg"));
    yatz_opencl_close_library(ocl);
    yatz_opencl_close_library(nullptr);
}

TEST_F(OpenClRuntime, FirstRunCompilesAndWritesTheCache)
{
    Encoder e;
    ASSERT_EQ(e.init(), 0);
    EXPECT_TRUE(e.logged("I:OpenCL acceleration enabled with Stand-in Vendor Stand-in GPU \n"));
    EXPECT_TRUE(e.logged("I:Compiling OpenCL kernels...\n"));
    EXPECT_STREQ(e.h->param.psz_opencl_clbin, "yatz_lookahead.clbin");
    EXPECT_EQ(calls_("clCreateProgramWithSource"), 1);
    EXPECT_STREQ(options_(), "");
    // The expected text is read from the live program, so this comparison has to come before the
    // delete further down.
    EXPECT_EQ(readFile("yatz_lookahead.clbin"), standardCache(e));
    struct stat st;
    ASSERT_EQ(stat("yatz_lookahead.clbin", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(calls_("clCreateKernel"), 12);
    yatz_opencl& cl = e.h->opencl;
    for (cl_kernel k : { cl.intra_kernel, cl.rowsum_intra_kernel, cl.downscale_hpel_kernel, cl.downscale_kernel1,
                         cl.downscale_kernel2, cl.memset_kernel, cl.weightp_scaled_images_kernel,
                         cl.weightp_hpel_kernel, cl.hme_kernel, cl.subpel_refine_kernel, cl.mode_select_kernel,
                         cl.rowsum_inter_kernel })
        EXPECT_TRUE(k);
    ASSERT_TRUE(cl.page_locked_ptr);
    // Writes the last byte of the staging area, which a mapping that covered less would not have
    // to provide.
    cl.page_locked_ptr[YATZ_OPENCL_STAGING_BYTES - 1] = 1; // the whole buffer is mapped
    EXPECT_EQ(cl.b_device_AMD_SI, 0);
    // Deleted here by hand so that the cleared handles can still be read through cl, which refers
    // into the encoder's context. The destructor deletes again and must find nothing left to
    // release.
    yatz_opencl_lookahead_delete(e.h);
    expectAllReleased();
    EXPECT_FALSE(cl.context || cl.queue || cl.lookahead_program || cl.page_locked_buffer || cl.intra_kernel);
}

TEST_F(OpenClRuntime, SecondRunLoadsTheCacheWithoutCompiling)
{
    // The first encoder lives in a block of its own, so its program is released before the second
    // run. The reset after it zeroes the counters, and the counts below belong to the cached run
    // alone.
    std::string first;
    {
        Encoder e;
        ASSERT_EQ(e.init(), 0);
        first = readFile("yatz_lookahead.clbin");
    }
    reset_();
    Encoder e;
    ASSERT_EQ(e.init(), 0);
    EXPECT_FALSE(e.logged("I:Compiling OpenCL kernels...\n"));
    EXPECT_EQ(calls_("clCreateProgramWithSource"), 0);
    EXPECT_EQ(calls_("clCreateProgramWithBinary"), 1);
    EXPECT_EQ(readFile("yatz_lookahead.clbin"), first);
}

TEST_F(OpenClRuntime, NamedCacheFileIsTheOneUsed)
{
    Encoder e;
    e.h->param.psz_opencl_clbin = (char*)"kernels.bin";
    ASSERT_EQ(e.init(), 0);
    EXPECT_FALSE(exists("yatz_lookahead.clbin"));
    EXPECT_EQ(readFile("kernels.bin"), standardCache(e));
}

// A cache that does not fit this device, driver and source, or that is not
// safe to load, is ignored: the kernels are compiled and the cache written
// anew.
TEST_F(OpenClRuntime, UnfitOrUnsafeCacheIsCompiledAndRewritten)
{
    // Each plant function receives the bytes of a good cache and leaves one unfit file in its
    // place. One property is changed at a time, so a reader that skips that single check would
    // load the file and show no compile message.
    struct Case
    {
        const char*                                  name;
        std::function<void(const std::string& good)> plant;
    } cases[] = {
        { "another driver",
          [](const std::string& g) { writeFile("yatz_lookahead.clbin", std::string(g).replace(g.find("1.0"), 3, "2.0")); } },
        { "another digest",
          [](const std::string& g) {
              std::string t = g;
              size_t      at = t.find(yatz_opencl_source_hash);
              // Swaps the first hexadecimal digit for another valid one. The file keeps its length
              // and form, so only comparing the digest itself can tell it from a good one.
              t[at] = t[at] == '0' ? '1' : '0';
              writeFile("yatz_lookahead.clbin", t);
          } },
        { "a separator changed",
          [](const std::string& g) { writeFile("yatz_lookahead.clbin", std::string(g).replace(g.find('\n'), 1, " ")); } },
        { "cut inside the name", [](const std::string& g) { writeFile("yatz_lookahead.clbin", g.substr(0, 5)); } },
        { "cut at the end of the digest line",
          [](const std::string& g) {
              // 32 is the number of digits in the digest. The cut drops the newline after it and
              // the whole binary, while the first three lines still match.
              writeFile("yatz_lookahead.clbin", g.substr(0, g.find(yatz_opencl_source_hash) + 32));
          } },
        { "empty", [](const std::string&) { writeFile("yatz_lookahead.clbin", ""); } },
        { "writable by others", [](const std::string& g) { writeFile("yatz_lookahead.clbin", g, 0602); } },
        { "writable by the group", [](const std::string& g) { writeFile("yatz_lookahead.clbin", g, 0620); } },
        { "a symbolic link",
          [](const std::string& g) {
              // The target holds a perfectly fitting cache, so it must be the link that gets it
              // refused and not the contents.
              writeFile("elsewhere.bin", g);
              unlink("yatz_lookahead.clbin");
              ASSERT_EQ(symlink("elsewhere.bin", "yatz_lookahead.clbin"), 0);
          } },
    };
    std::string good;
    {
        Encoder e;
        ASSERT_EQ(e.init(), 0);
        good = readFile("yatz_lookahead.clbin");
    }
    // Every round starts from a newly planted file and must end with the good bytes again,
    // whatever was planted.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.plant(good);
        reset_();
        Encoder e;
        ASSERT_EQ(e.init(), 0);
        EXPECT_TRUE(e.logged("I:Compiling OpenCL kernels...\n"));
        EXPECT_EQ(calls_("clCreateProgramWithSource"), 1);
        EXPECT_EQ(readFile("yatz_lookahead.clbin"), good);
        struct stat st;
        // lstat shows whether the link itself was replaced. With stat, a link left in place would
        // pass as the regular file it points to.
        ASSERT_EQ(lstat("yatz_lookahead.clbin", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The link's target was read by nobody and is left as it was.
    EXPECT_EQ(readFile("elsewhere.bin"), good);
}

TEST_F(OpenClRuntime, CacheOfAnotherOwnerIsNotLoaded)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    std::string good;
    {
        Encoder e;
        ASSERT_EQ(e.init(), 0);
        good = readFile("yatz_lookahead.clbin");
    }
    // The contents still fit this device, so the owner is the only reason left to refuse the file.
    // Any id other than root's would do.
    ASSERT_EQ(chown("yatz_lookahead.clbin", 65534, 65534), 0);
    reset_();
    Encoder e;
    ASSERT_EQ(e.init(), 0);
    EXPECT_EQ(calls_("clCreateProgramWithBinary"), 0);
    EXPECT_EQ(calls_("clCreateProgramWithSource"), 1);
    struct stat st;
    ASSERT_EQ(stat("yatz_lookahead.clbin", &st), 0);
    // Root owns the file again, which shows that it was made anew: writing into the old file would
    // have kept the other user's id.
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(OpenClRuntime, RejectedBinaryIsCompiledFromSource)
{
    {
        // This clean run leaves a valid cache, without which the setting below would have no
        // binary to turn down.
        Encoder e;
        ASSERT_EQ(e.init(), 0);
    }
    setup({ "YATZ_CL_BINARY=reject" });
    Encoder e;
    ASSERT_EQ(e.init(), 0);
    // One attempt with the binary and one from source: the rejection itself leads to the compile,
    // within the same set-up.
    EXPECT_EQ(calls_("clCreateProgramWithBinary"), 1);
    EXPECT_EQ(calls_("clCreateProgramWithSource"), 1);
    EXPECT_TRUE(e.logged("I:Compiling OpenCL kernels...\n"));
}

TEST_F(OpenClRuntime, AcceptedBinaryThatFailsToBuildTurnsOpenClOff)
{
    {
        Encoder e;
        ASSERT_EQ(e.init(), 0);
    }
    // The binary is accepted and only its build fails. That differs from a rejected binary: there
    // is no second try from source, as the counts of zero source programs and one build show.
    setup({ "YATZ_CL_BINARY=nobuild", "YATZ_CL_BUILD_LOG=binary for another device" });
    Encoder e;
    EXPECT_EQ(e.init(), -1);
    EXPECT_EQ(calls_("clCreateProgramWithSource"), 0);
    EXPECT_EQ(calls_("clBuildProgram"), 1);
    EXPECT_TRUE(e.logged("W:OpenCL: kernel build errors written to yatz_kernel_build_log.txt\n"));
    // The build log's length, as OpenCL reports it, counts the terminator, so the file ends in a
    // zero byte that the expected string has to add.
    EXPECT_EQ(readFile("yatz_kernel_build_log.txt"), std::string("binary for another device") + '\0');
    EXPECT_FALSE(e.h->opencl.lookahead_program);
    expectAllReleased();
}

TEST_F(OpenClRuntime, BuildFailureWritesTheLogPrivately)
{
    setup({ "YATZ_CL_BUILD_LOG=line 3: error" });
    // The old file is longer than the new log and readable by others. Leftover text would break
    // the exact comparison, and a kept mode would break the check for 0600.
    writeFile("yatz_kernel_build_log.txt", "an older and much longer log", 0644);
    Encoder e;
    EXPECT_EQ(e.init(), -1);
    EXPECT_TRUE(e.logged("W:OpenCL: kernel build errors written to yatz_kernel_build_log.txt\n"));
    EXPECT_EQ(readFile("yatz_kernel_build_log.txt"), std::string("line 3: error") + '\0');
    struct stat st;
    ASSERT_EQ(stat("yatz_kernel_build_log.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(exists("yatz_lookahead.clbin"));
    expectAllReleased();
}

TEST_F(OpenClRuntime, BuildLogIsNeverWrittenThroughALink)
{
    setup({ "YATZ_CL_BUILD_LOG=line 3: error" });
    // The link points to an existing file, so a plain open for writing would succeed and destroy
    // its text. The set-up has to fail at creating the log and leave the target's "keep" alone.
    writeFile("target.txt", "keep");
    ASSERT_EQ(symlink("target.txt", "yatz_kernel_build_log.txt"), 0);
    Encoder e;
    EXPECT_EQ(e.init(), -1);
    EXPECT_TRUE(e.logged("W:OpenCL: Compilation failed, unable to create file yatz_kernel_build_log.txt\n"));
    EXPECT_EQ(readFile("target.txt"), "keep");
    expectAllReleased();
}

// Every failure of the set-up: its message (none where the set-up says
// nothing), result -1, and nothing left behind once the record is deleted.
TEST_F(OpenClRuntime, SetupFailuresReportAndReleaseEverything)
{
    // One row per failure. A fault such as "clCreateKernel:12" makes the twelfth call of that
    // function fail, so naming calls 1 and 12 covers the first and the last kernel. edit changes
    // the context instead of the runtime and may be empty.
    struct Case
    {
        std::vector<std::string>    setup;
        std::function<void(Encoder&)> edit;
        std::vector<std::string>    messages; // errors, warnings and info after the first of them
    } cases[] = {
        { { "YATZ_CL_GPUS=0" }, nullptr, { "W:OpenCL: Unable to find a compatible device\n" } },
        { { "YATZ_CL_FAIL=clGetPlatformIDs:1" }, nullptr, { "W:OpenCL: Unable to query installed platforms\n" } },
        { { "YATZ_CL_FAIL=clGetPlatformIDs:2" }, nullptr, { "W:OpenCL: Unable to query installed platforms\n" } },
        { { "YATZ_CL_FAIL=clGetDeviceIDs:1" }, nullptr, { "W:OpenCL: Unable to find a compatible device\n" } },
        { { "YATZ_CL_FAIL=clGetDeviceInfo:1" }, nullptr, { "W:OpenCL: Unable to find a compatible device\n" } },
        { { "YATZ_CL_FAIL=clCreateContext:1" }, nullptr, { "W:OpenCL: Unable to find a compatible device\n" } },
        { { "YATZ_CL_FAIL=clGetSupportedImageFormats:2" }, nullptr,
          { "W:OpenCL: Unable to find a compatible device\n" } },
        { { "YATZ_CL_FAIL=clCreateCommandQueue:1" }, nullptr, { "W:OpenCL: Unable to find a compatible device\n" } },
        { { "YATZ_CL_NO_FORMATS=1" }, nullptr, { "W:OpenCL: Unable to find a compatible device\n" } },
        { {}, [](Encoder& e) { e.h->param.i_opencl_device = 1; }, { "W:OpenCL: Unable to find a compatible device\n" } },
        // The device texts after the search: name, vendor, driver.
        { { "YATZ_CL_FAIL=clGetDeviceInfo:2" }, nullptr, {} },
        { { "YATZ_CL_FAIL=clGetDeviceInfo:4" }, nullptr, {} },
        { { "YATZ_CL_FAIL=clCreateProgramWithSource:1" }, nullptr,
          { "I:OpenCL acceleration enabled with Stand-in Vendor Stand-in GPU \n", "I:Compiling OpenCL kernels...\n",
            "W:OpenCL: unable to create program\n" } },
        { { "YATZ_CL_FAIL=clBuildProgram:1", "YATZ_CL_BUILD_LOG=" }, nullptr,
          { "I:OpenCL acceleration enabled with Stand-in Vendor Stand-in GPU \n", "I:Compiling OpenCL kernels...\n",
            "W:OpenCL: kernel build errors written to yatz_kernel_build_log.txt\n" } },
        { { "YATZ_CL_FAIL=clBuildProgram:1,clGetProgramBuildInfo:1" }, nullptr,
          { "I:OpenCL acceleration enabled with Stand-in Vendor Stand-in GPU \n", "I:Compiling OpenCL kernels...\n",
            "W:OpenCL: Compilation failed, unable to query build log\n" } },
        { { "YATZ_CL_FAIL=clBuildProgram:1,clGetProgramBuildInfo:2" }, nullptr,
          { "I:OpenCL acceleration enabled with Stand-in Vendor Stand-in GPU \n", "I:Compiling OpenCL kernels...\n",
            "W:OpenCL: Compilation failed, unable to get build log\n" } },
        { { "YATZ_CL_FAIL=clCreateKernel:1" }, nullptr,
          { "I:OpenCL acceleration enabled with Stand-in Vendor Stand-in GPU \n", "I:Compiling OpenCL kernels...\n",
            "W:OpenCL: Unable to compile kernel 'mb_intra_cost_satd_8x8' (-5)\n" } },
        { { "YATZ_CL_FAIL=clCreateKernel:12" }, nullptr,
          { "I:OpenCL acceleration enabled with Stand-in Vendor Stand-in GPU \n", "I:Compiling OpenCL kernels...\n",
            "W:OpenCL: Unable to compile kernel 'sum_inter_cost' (-5)\n" } },
        { { "YATZ_CL_FAIL=clCreateBuffer:1" }, nullptr,
          { "I:OpenCL acceleration enabled with Stand-in Vendor Stand-in GPU \n", "I:Compiling OpenCL kernels...\n",
            "W:OpenCL: Unable to allocate page-locked buffer, error '-5'\n" } },
        { { "YATZ_CL_FAIL=clEnqueueMapBuffer:1" }, nullptr,
          { "I:OpenCL acceleration enabled with Stand-in Vendor Stand-in GPU \n", "I:Compiling OpenCL kernels...\n",
            "W:OpenCL: Unable to map page-locked buffer, error '-5'\n" } },
        // A luma plane of stride 8256 and 4080 rows reaches the staging
        // buffer's 32 MiB; 4064 rows stay below it.
        { {}, [](Encoder& e) { e.h->mb.i_mb_width = 512; e.h->mb.i_mb_height = 255; },
          { "W:OpenCL: frame too large for the staging buffer, disabling opencl\n" } },
    };
    for (const Case& c : cases)
    {
        // The last variable names a row; the two rows without variables are named by their
        // expected message.
        SCOPED_TRACE(c.setup.empty() ? c.messages[0] : c.setup.back());
        for (const char* v : kSetupVariables)
            unsetenv(v);
        setup(c.setup);
        {
            Encoder e;
            // An empty std::function tests false, and calling it would throw.
            if (c.edit)
                c.edit(e);
            EXPECT_EQ(e.init(), -1);
            // The whole list of messages is compared, so an additional line or another order fails
            // as well as a wrong text.
            EXPECT_EQ(e.messages("EWI"), c.messages);
            EXPECT_FALSE(e.h->opencl.lookahead_program);
            yatz_opencl_lookahead_delete(e.h);
            EXPECT_FALSE(e.h->opencl.context || e.h->opencl.queue || e.h->opencl.page_locked_buffer);
        }
        expectAllReleased();
        // The failures that come after the build leave a cache behind. Were it kept, the next row
        // would load it and its expected "Compiling" message would not appear.
        unlink("yatz_lookahead.clbin");
    }
}

// The set-up's faults that need not end it: a cached binary the runtime
// fails to take is compiled from source; a binary that cannot be had
// leaves an empty cache file and OpenCL on; a release the runtime refuses
// leaves that one object and nothing else.
TEST_F(OpenClRuntime, ProgramQueryAndReleaseFaultsInTheSetup)
{
    // Says what the cache file must look like after the run, whether or not one was planted. The
    // second GPU gets a value of its own because its name is part of the file, so the good bytes
    // of the first GPU cannot match.
    enum class Cache
    {
        good,  // the program's, as a clean run writes it
        empty, // what a failed binary query leaves
        second_gpu,
        none,
    };
    const struct
    {
        std::vector<std::string> setup;
        bool                     planted; // the good cache is there before the run
        int                      ret;
        const char*              message;
        Cache                    cache;
        // How many objects may stay alive after the encoder is gone: one where the runtime refuses
        // a release, otherwise none.
        int                      leaked;
    } rows[] = {
        { { "YATZ_CL_FAIL=clCreateProgramWithBinary:1" }, true, 0, "I:Compiling OpenCL kernels...\n", Cache::good, 0 },
        { { "YATZ_CL_FAIL=clGetProgramInfo:1" }, true, 0,
          "I:OpenCL: Unable to query program binary size, no cache file generated\n", Cache::empty, 0 },
        { { "YATZ_CL_FAIL=clGetProgramInfo:2" }, false, 0,
          "I:OpenCL: Unable to query program binary, no cache file generated\n", Cache::empty, 0 },
        // The program of the failed build.
        { { "YATZ_CL_FAIL=clReleaseProgram:1", "YATZ_CL_BUILD_LOG=line 1: error" }, false, -1,
          "W:OpenCL: kernel build errors written to yatz_kernel_build_log.txt\n", Cache::none, 1 },
        // The first GPU's context, made before its formats were found
        // missing; the second GPU is taken all the same.
        { { "YATZ_CL_FAIL=clReleaseContext:1", "YATZ_CL_GPUS=2", "YATZ_CL_NO_FORMATS=1" }, false, 0,
          "I:OpenCL acceleration enabled with Stand-in Vendor Stand-in GPU #1 \n", Cache::second_gpu, 1 },
    };
    std::string good;
    {
        Encoder e;
        ASSERT_EQ(e.init(), 0);
        // Taken from a run without faults. It is both the file planted for some rows and the
        // result expected of others.
        good = readFile("yatz_lookahead.clbin");
    }
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.setup[0]);
        unlink("yatz_lookahead.clbin");
        if (r.planted)
            writeFile("yatz_lookahead.clbin", good);
        for (const char* v : kSetupVariables)
            unsetenv(v);
        setup(r.setup);
        {
            Encoder e;
            EXPECT_EQ(e.init(), r.ret);
            EXPECT_TRUE(e.logged(r.message));
            EXPECT_EQ(e.h->param.b_opencl, 1) << "only the caller clears the option after a set-up failure";
            EXPECT_EQ(e.messages("E"), std::vector<std::string>{});
            // These comparisons need the encoder alive, since the second GPU's expected file is
            // put together from the program it still holds.
            if (r.cache == Cache::none)
                EXPECT_FALSE(exists("yatz_lookahead.clbin"));
            else if (r.cache == Cache::second_gpu)
                EXPECT_EQ(readFile("yatz_lookahead.clbin"),
                          cacheFor(e, "Stand-in GPU #1", "Stand-in Vendor", "1.0 stand-in"));
            else
                EXPECT_EQ(readFile("yatz_lookahead.clbin"), r.cache == Cache::good ? good : "");
        }
        // Counted after the encoder's block has ended, when everything that can be released has
        // been. The baseline then takes in the leftover, so the next row starts from the true
        // count.
        EXPECT_EQ(live_(), live_at_start_ + r.leaked);
        live_at_start_ = live_();
    }
}

TEST_F(OpenClRuntime, LargestFrameThatFitsTheStagingBufferIsAccepted)
{
    Encoder e;
    e.h->mb.i_mb_width = 512;
    // 254 macroblock rows are 4064 lines. At a stride of 8256 that makes 33,552,384 bytes, 2048
    // below the 33,554,432 of 32 MiB. One macroblock row more gives 8256 * 4080 = 33,684,480,
    // which no longer fits.
    e.h->mb.i_mb_height = 254;
    EXPECT_EQ(e.init(), 0);
}

TEST_F(OpenClRuntime, LookaheadDepthZeroStopsAfterTheSearch)
{
    Encoder e;
    // With no lookahead there is nothing to compile for, so the set-up ends silently with -1 once
    // the device is chosen. The context and queue already exist by then and are the delete's to
    // release.
    e.h->param.rc.i_rc_lookahead = 0;
    EXPECT_EQ(e.init(), -1);
    EXPECT_EQ(e.messages("EWI"), std::vector<std::string>{});
    EXPECT_EQ(calls_("clCreateProgramWithSource") + calls_("clCreateProgramWithBinary"), 0);
    EXPECT_TRUE(e.h->opencl.context && e.h->opencl.queue); // kept for the delete at close
    EXPECT_STREQ(e.h->param.psz_opencl_clbin, "yatz_lookahead.clbin");
    yatz_opencl_lookahead_delete(e.h);
    expectAllReleased();
}

// Devices without the two image formats are never counted; the skip count
// passes over qualifying ones; a device identifier picks exactly one.
TEST_F(OpenClRuntime, DeviceSearchCountsOnlyQualifyingGpus)
{
    struct Case
    {
        // A bit mask over the GPUs: 1 takes the formats from the first, 2 from the second, 4 from
        // the third. Mask 1 with skip 1 goes like this: the first GPU does not count, the second
        // is the one skipped, and the third, index 2, is chosen.
        unsigned no_formats;
        int      skip;
        int      id; // index of the identifier's device, -1 none
        int      chosen;
        const char* message; // the image-format message, if any
    } cases[] = {
        { 0, 0, -1, 0, nullptr },
        { 0, 1, -1, 1, nullptr },
        { 1, 1, -1, 2, "D:OpenCL: Stand-in GPU does not support required image formats\n" },
        { 2, 1, -1, 2, "D:OpenCL: Stand-in GPU #1 does not support required image formats\n" },
        { 0, 0, 2, 2, nullptr },
        { 4, 0, 2, -1, "W:OpenCL: Stand-in GPU #2 does not support required image formats\n" },
    };
    setup({ "YATZ_CL_GPUS=3" });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "no formats " << c.no_formats << " skip " << c.skip << " id " << c.id);
        // Only the mask changes from case to case. The three GPUs set above stay in force because
        // setup() clears nothing.
        setup({ "YATZ_CL_NO_FORMATS=" + std::to_string(c.no_formats) });
        Encoder      e;
        cl_platform_id platform;
        cl_device_id   devices[3];
        ASSERT_EQ(e.h->opencl.ocl->clGetPlatformIDs(1, &platform, nullptr), 0);
        // The handles come from the same runtime that the search asks, so a chosen device can be
        // compared by pointer, and one of them can serve as the identifier to look for.
        ASSERT_EQ(e.h->opencl.ocl->clGetDeviceIDs(platform, YATZ_CL_DEVICE_TYPE_GPU, 3, devices, nullptr), 0);
        e.h->param.i_opencl_device = c.skip;
        e.h->param.opencl_device_id = c.id >= 0 ? devices[c.id] : nullptr;
        EXPECT_EQ(e.init(), c.chosen >= 0 ? 0 : -1);
        if (c.chosen >= 0)
        {
            EXPECT_EQ(e.h->opencl.device, devices[c.chosen]);
        }
        bool seen = false;
        // Looks for the wording at every log level, so a format message in a case that expects
        // none is caught too. The level matters in the exact check below: a debug line when a
        // device is merely passed over, a warning when it was asked for by identifier.
        for (const std::string& m : e.log)
            seen |= m.find("image formats") != std::string::npos;
        EXPECT_EQ(seen, c.message != nullptr);
        if (c.message)
        {
            EXPECT_TRUE(e.logged(c.message));
        }
        unlink("yatz_lookahead.clbin");
    }
}

// AMD devices: the display library's scheme ranges, asked adapter by
// adapter until a query fails, and the SIMD width.
TEST_F(OpenClRuntime, AmdDevicesProbeSwitchableGraphicsAndWidth)
{
    struct Case
    {
        std::vector<std::string> setup;
        int                      ret;
        const char*              message;
        // The build options the program must get. They follow the vendor and the SIMD width: an
        // AMD device of width 1 gets none and sets b_si, the other AMD cases here get
        // -DVECTORIZE=1.
        const char*              options;
        int                      b_si;
    } cases[] = {
        { { "YATZ_ADL_SCHEMES=1,2" }, -1, "I:OpenCL acceleration disabled, switchable graphics detected\n", "", 0 },
        { { "YATZ_ADL_SCHEMES=3" }, -1, "I:OpenCL acceleration disabled, switchable graphics detected\n", "", 0 },
        { { "YATZ_ADL_SCHEMES=1,1" }, 0, "I:OpenCL acceleration enabled with Advanced Micro Devices, Inc. Stand-in GPU \n",
          "-DVECTORIZE=1", 0 },
        { { "YATZ_ADL_SCHEMES=1,x,2" }, 0,
          "I:OpenCL acceleration enabled with Advanced Micro Devices, Inc. Stand-in GPU \n", "-DVECTORIZE=1", 0 },
        { { "YATZ_ADL_SCHEMES=2", "YATZ_ADL_CREATE_FAIL=1" }, 0,
          "I:OpenCL acceleration enabled with Advanced Micro Devices, Inc. Stand-in GPU \n", "-DVECTORIZE=1", 0 },
        { { "YATZ_ADL_SCHEMES=1", "YATZ_CL_SIMD_WIDTH=1" }, 0,
          "I:OpenCL acceleration enabled with Advanced Micro Devices, Inc. Stand-in GPU (SI)\n", "", 1 },
        { { "YATZ_ADL_SCHEMES=1", "YATZ_CL_SIMD_WIDTH=4" }, 0,
          "I:OpenCL acceleration enabled with Advanced Micro Devices, Inc. Stand-in GPU \n", "-DVECTORIZE=1", 0 },
        // Another vendor is never probed and never vectorised.
        { { "YATZ_ADL_SCHEMES=2", "YATZ_CL_VENDOR=Advanced Micro Devices" }, 0,
          "I:OpenCL acceleration enabled with Advanced Micro Devices Stand-in GPU \n", "", 0 },
    };
    void* adl = dlopen("libatiadlxx.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(adl) << "the stand-in display library is not on the library path";
    // Called with 0 it gives the number of creates, with 1 the number of destroys. Holding the
    // library open in the test keeps these counters in being between the cases.
    auto adl_calls = (int (*)(int))dlsym(adl, "yatz_adl_calls");
    ASSERT_TRUE(adl_calls);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.setup.back());
        for (const char* v : kSetupVariables)
            unsetenv(v);
        // Set before the row's own variables, so the last row can replace it with a vendor that
        // lacks ", Inc." and so is not taken for AMD.
        setenv("YATZ_CL_VENDOR", "Advanced Micro Devices, Inc.", 1);
        setup(c.setup);
        // Noted before the run, so that only this row's creates and destroys are compared
        // afterwards.
        int creates = adl_calls(0), destroys = adl_calls(1);
        {
            Encoder e;
            EXPECT_EQ(e.init(), c.ret);
            EXPECT_TRUE(e.logged(c.message));
            if (c.ret == 0)
            {
                EXPECT_STREQ(options_(), c.options);
                EXPECT_EQ(e.h->opencl.b_device_AMD_SI, c.b_si);
            }
            else
                EXPECT_EQ(calls_("clCreateProgramWithSource") + calls_("clCreateProgramWithBinary"), 0);
        }
        EXPECT_EQ(adl_calls(1) - destroys, adl_calls(0) - creates); // every create is destroyed
        expectAllReleased();
        unlink("yatz_lookahead.clbin");
    }
    dlclose(adl);
}

TEST_F(OpenClWithoutDisplayLibrary, AmdDeviceProceeds)
{
    // Confirms the premise: were the display library found on this path, the test would say
    // nothing about doing without it. An AMD device then keeps its vector build, with no probe to
    // turn it off.
    ASSERT_FALSE(dlopen("libatiadlxx.so", RTLD_NOW | RTLD_LOCAL));
    setup({ "YATZ_CL_VENDOR=Advanced Micro Devices, Inc." });
    Encoder e;
    EXPECT_EQ(e.init(), 0);
    EXPECT_TRUE(e.logged("I:OpenCL acceleration enabled with Advanced Micro Devices, Inc. Stand-in GPU \n"));
    EXPECT_STREQ(options_(), "-DVECTORIZE=1");
}

// The runtime's error callback, run on a thread of the runtime's own
// during a later call: OpenCL goes off for good and both errors are logged.
TEST_F(OpenClRuntime, LateErrorCallbackSwitchesOpenClOff)
{
    // Ties the callback to the first clFinish, and the set-up makes none: both flags are still
    // untouched after init(). The delete makes that call, so the flags may change during the
    // clean-up itself.
    setup({ "YATZ_CL_NOTIFY=clFinish:1" });
    Encoder e;
    ASSERT_EQ(e.init(), 0);
    EXPECT_EQ(e.h->param.b_opencl, 1);
    EXPECT_EQ(e.h->opencl.b_fatal_error, 0);
    yatz_opencl_lookahead_delete(e.h);
    EXPECT_EQ(e.h->param.b_opencl, 0);
    EXPECT_EQ(e.h->opencl.b_fatal_error, 1);
    EXPECT_EQ(e.messages("E"), (std::vector<std::string>{ "E:OpenCL: stand-in device lost\n",
                                                           "E:OpenCL: fatal error, aborting encode\n" }));
    expectAllReleased();
}

// A frame records the encoder's table when it is made and releases its
// objects through it when deleted; without OpenCL nothing is called.
TEST_F(OpenClRuntime, FrameDeleteReleasesTheFramesObjects)
{
    yatztest::McContext c(64, 48);
    yatz_frame*         plain = yatz_frame_new(&c.h, 0);
    ASSERT_TRUE(plain);
    // The context has no function table yet, so the frame records none, and its delete must not
    // reach for a release function.
    EXPECT_FALSE(plain->opencl.ocl);
    yatz_frame_delete(plain);
    EXPECT_EQ(calls_("clReleaseMemObject"), 0);

    c.h.opencl.ocl = yatz_opencl_load_library();
    ASSERT_TRUE(c.h.opencl.ocl);
    yatz_frame* f = yatz_frame_new(&c.h, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opencl.ocl, c.h.opencl.ocl);
    yatz_frame_opencl& o = f->opencl;
    cl_mem* const handles[] = { &o.scaled_image2Ds[0], &o.scaled_image2Ds[1], &o.scaled_image2Ds[2],
                                &o.scaled_image2Ds[3], &o.luma_hpel,          &o.inv_qscale_factor,
                                &o.intra_cost,         &o.lowres_mvs0,        &o.lowres_mvs1,
                                &o.lowres_mv_costs0,   &o.lowres_mv_costs1 };
    // Plain buffers stand in for all the handles, images among them, since the delete releases
    // both kinds through clReleaseMemObject.
    for (cl_mem* m : handles)
        *m = c.h.opencl.ocl->clCreateBuffer(nullptr, YATZ_CL_MEM_READ_WRITE, 16, nullptr, nullptr);
    // Eleven handles are made and one is given back here, before the reset, so this release is not
    // in the count. The frame delete then owes exactly ten and has to pass over the null handle.
    c.h.opencl.ocl->clReleaseMemObject(o.lowres_mvs1);
    o.lowres_mvs1 = nullptr; // one not made yet
    reset_();
    const int live = live_();
    yatz_opencl_frame_delete(f);
    EXPECT_EQ(calls_("clReleaseMemObject"), 10);
    EXPECT_EQ(live_(), live - 10);
    for (cl_mem* m : handles)
        EXPECT_FALSE(*m);
    yatz_frame_delete(f); // handles cleared: nothing released twice
    EXPECT_EQ(calls_("clReleaseMemObject"), 10);
    // The table goes last, because both deletes above call through the pointer the frame recorded.
    yatz_opencl_close_library(c.h.opencl.ocl);
    c.h.opencl.ocl = nullptr;
}

// An empty fixture: the Runtime fixture demands a loadable runtime with its extra functions, which
// these suites' library paths do not promise. The three names below are one type, and each name
// selects the path its tests run under.
struct Unloadable : ::testing::Test
{
};
using OpenClLackingFirstEntry = Unloadable;
using OpenClLackingLastEntry = Unloadable;
using OpenClWithoutRuntime = Unloadable;

TEST_F(OpenClLackingFirstEntry, LoadFails)
{
    void* lib = dlopen("libOpenCL.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << "the runtime lacking an entry is not on the library path";
    // Proves that the library opens and that just this symbol is absent, so the null result below
    // comes from the entry check and not from a file that was not found.
    EXPECT_FALSE(dlsym(lib, "clBuildProgram"));
    EXPECT_EQ(yatz_opencl_load_library(), nullptr);
    dlclose(lib);
}

TEST_F(OpenClLackingLastEntry, LoadFails)
{
    void* lib = dlopen("libOpenCL.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << "the runtime lacking an entry is not on the library path";
    EXPECT_FALSE(dlsym(lib, "clSetKernelArg"));
    // Other entries are there, so loading must look as far as the last one before it can fail.
    EXPECT_TRUE(dlsym(lib, "clReleaseProgram"));
    EXPECT_EQ(yatz_opencl_load_library(), nullptr);
    dlclose(lib);
}

TEST_F(OpenClWithoutRuntime, LoadFails)
{
    EXPECT_EQ(yatz_opencl_load_library(), nullptr);
}

// Whole encodes of the test program with the OpenCL lookahead: the clip's
// first pictures, the stand-in running every kernel through the model.
const char* const kClip = "dog_352x288_41f.y4m";

std::vector<std::string> withFrames(std::vector<std::string> settings, bool opencl)
{
    // The common settings go in front of the row's own and "--opencl" before those. The list is
    // taken by value, so the caller's copy stays as it was and can be used for the CPU run as
    // well.
    settings.insert(settings.begin(), { "--frames", "16" });
    if (opencl)
        settings.insert(settings.begin(), "--opencl");
    return settings;
}

// The lines of the run at error level.
std::vector<std::string> errorLines(const CliRun& run)
{
    return yatztest::log_lines(run, "yatz [error]: ");
}

// The lookahead's costs come from the GPU: the streams decode to their
// dumps and differ from the CPU lookahead's.
TEST_F(OpenClRuntime, LookaheadEncodesDecodeToTheirDump)
{
    const std::string clip = yatztest::require_clip(kClip);
    const char* const amd = "YATZ_CL_VENDOR=Advanced Micro Devices, Inc.";
    const struct
    {
        const char*              name;
        std::vector<std::string> settings;
        std::vector<std::string> device;
        const char*              enabled;
    } rows[] = {
        { "p_frames", { "--bframes", "0", "--rc-lookahead", "8" }, {}, "Stand-in Vendor Stand-in GPU " },
        { "trellis", { "--bframes", "3", "--b-adapt", "2", "--rc-lookahead", "16", "--weightp", "2" }, {},
          "Stand-in Vendor Stand-in GPU " },
        { "lookahead_thread", { "--threads", "2", "--bframes", "2", "--b-adapt", "1", "--rc-lookahead", "12" }, {},
          "Stand-in Vendor Stand-in GPU " },
        { "vbv", { "--bitrate", "300", "--vbv-maxrate", "300", "--vbv-bufsize", "600", "--bframes", "2" }, {},
          "Stand-in Vendor Stand-in GPU " },
        { "frame_contexts_decide", { "--threads", "3", "--sync-lookahead", "0", "--bframes", "2" }, {},
          "Stand-in Vendor Stand-in GPU " },
        // The single-width generation copies the search's first vectors
        // before the refinement.
        { "amd_si", { "--bframes", "2", "--b-adapt", "2", "--subme", "8" }, { amd, "YATZ_CL_SIMD_WIDTH=1" },
          "Advanced Micro Devices, Inc. Stand-in GPU (SI)" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        CliRunOptions options;
        options.env = r.device;
        const yatztest::Encode gpu = yatztest::encode_checked(clip, withFrames(r.settings, true), r.name, options);
        // The trailing newline makes the device text match to its end, so the "(SI)" row and the
        // plain rows cannot be taken for each other.
        EXPECT_TRUE(gpu.run.has(std::string("yatz [info]: OpenCL acceleration enabled with ") + r.enabled + "\n"));
        EXPECT_EQ(errorLines(gpu.run), std::vector<std::string>{});
        const yatztest::Encode cpu =
            yatztest::encode_checked(clip, withFrames(r.settings, false), std::string(r.name) + "_cpu");
        EXPECT_NE(gpu.stream, cpu.stream) << "the lookahead ran on the CPU";
    }
}

// A call failing mid-encode switches the OpenCL lookahead off with its
// message and the cost in hand is computed on the CPU. On a lookahead
// thread's copy of the context, and for failed object creation, the encode
// goes on; on the caller's own context the fatal flag ends it at the next
// picture. Either way no internal check fires and what was written decodes
// to the dump.
TEST_F(OpenClRuntime, FailedCallMidEncodeFallsBackToTheCpu)
{
    const std::string clip = yatztest::require_clip(kClip);
    const struct
    {
        std::vector<std::string> fault;
        const char*              threads;
        const char*              message;
        bool                     goes_on;
    } rows[] = {
        { { "YATZ_CL_FAIL=clSetKernelArg:300" }, "2", "clSetKernelArg error '-5'", true },
        { { "YATZ_CL_FAIL=clEnqueueNDRangeKernel:40" }, "2", "clEnqueueNDRangeKernel error '-5'", true },
        { { "YATZ_CL_FAIL=clEnqueueReadBuffer:30" }, "2", "clEnqueueReadBuffer error '-5'", true },
        { { "YATZ_CL_FAIL=clEnqueueWriteBuffer:5" }, "2", "clEnqueueWriteBuffer error '-5'", true },
        { { "YATZ_CL_FAIL=clFinish:4" }, "2", "clFinish error '-5'", true },
        { { "YATZ_CL_FAIL=clCreateBuffer:20" }, "1", "clCreateBuffer error '-5'", true },
        { { "YATZ_CL_FAIL=clCreateImage2D:30" }, "1", "clCreateImage2D error '-5'", true },
        { { "YATZ_CL_FAIL=clSetKernelArg:300" }, "1", "clSetKernelArg error '-5'", false },
        { { "YATZ_CL_FAIL=clEnqueueReadBuffer:30" }, "1", "clEnqueueReadBuffer error '-5'", false },
        { { "YATZ_CL_NOTIFY=clEnqueueNDRangeKernel:60" }, "1", "OpenCL: stand-in device lost", false },
        { { "YATZ_CL_FAIL=clEnqueueCopyBuffer:3", "YATZ_CL_VENDOR=Advanced Micro Devices, Inc.",
            "YATZ_CL_SIMD_WIDTH=1" },
          "2", "clEnqueueCopyBuffer error '-5'", true },
    };
    int tag = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.fault[0] + " threads " + r.threads);
        const std::vector<std::string> settings =
            withFrames({ "--threads", r.threads, "--bframes", "3", "--b-adapt", "2", "--rc-lookahead", "12" }, true);
        CliRunOptions options;
        options.env = r.fault;
        // A number per row keeps the output files of the runs apart.
        const std::string name = "fault" + std::to_string(tag++);
        CliRun run;
        if (r.goes_on)
            run = yatztest::encode_checked(clip, settings, name, options).run;
        else
        {
            // The plain runner is used here because this encode is meant to end with an error.
            // Stream and dump go to files of the test's own, so what was written up to the failure
            // can be decoded and compared afterwards.
            const std::string out = testsupport::tempPath(name + ".264"), dump = testsupport::tempPath(name + ".yuv");
            std::vector<std::string> args = settings;
            args.insert(args.end(), { "--dump-yuv", dump, "-o", out, clip });
            run = run_cli(args, options);
            // A positive status is an ordinary failing exit.
            EXPECT_GT(run.status, 0) << "the encode must stop by failing, not by a signal";
            EXPECT_TRUE(run.has("yatz_encoder_encode failed"));
            std::vector<uint8_t> decoded;
            EXPECT_TRUE(streamcheck::decodeRaw(out, decoded));
            EXPECT_TRUE(std::string(decoded.begin(), decoded.end()) == testsupport::readFile(dump));
        }
        // Exactly one line: a second would mean that a later step had still called the runtime
        // after the failure.
        EXPECT_EQ(yatztest::log_lines(run, r.message).size(), 1u) << run.err;
        EXPECT_FALSE(run.has("Assertion")) << run.err;
    }
}

// The units of a run but its SEI (which names the settings, `opencl`
// among them).
std::vector<std::string> codedUnits(const CliRun& run)
{
    std::vector<std::string> units;
    // NAL type 6 is the SEI. The type is put in front of each payload, so two units with equal
    // bytes but different types do not compare equal.
    for (const CliUnit& u : run.units)
        if (u.type != 6)
            units.push_back(std::to_string(u.type) + ":" + u.payload);
    return units;
}

// A call failing in the encode's first OpenCL work, before or after the
// frames' intra passes and searches were started: nothing of it counts as
// done, every cost is the CPU lookahead's, and the pictures are coded
// exactly as without OpenCL. With rate control the first work is a frame
// cost; at constant QP without cuts it is the window's batch of intra
// passes and trellis searches.
TEST_F(OpenClRuntime, FailureInTheFirstCostGivesTheCpuEncode)
{
    const std::string clip = yatztest::require_clip(kClip);
    const std::vector<std::string> frame_cost = { "--bframes", "3", "--b-adapt", "2", "--rc-lookahead", "12" };
    const std::vector<std::string> batch = { "--qp", "26", "--bframes", "3", "--b-adapt", "2", "--scenecut", "0" };
    const struct
    {
        // A pointer to one of the two lists above, so a row's kind is told by comparing addresses.
        const std::vector<std::string>* settings;
        const char*                     fault;
        const char*                     threads;
    } rows[] = {
        { &frame_cost, "YATZ_CL_FAIL=clEnqueueWriteBuffer:1", "2" },
        { &frame_cost, "YATZ_CL_FAIL=clSetKernelArg:1", "2" },
        { &frame_cost, "YATZ_CL_FAIL=clEnqueueReadBuffer:1", "2" },
        { &frame_cost, "YATZ_CL_FAIL=clFinish:1", "2" },
        { &frame_cost, "YATZ_CL_FAIL=clEnqueueReadBuffer:3", "2" },
        { &frame_cost, "YATZ_CL_FAIL=clCreateImage2D:1", "1" },
        { &frame_cost, "YATZ_CL_FAIL=clCreateBuffer:2", "1" },
        { &frame_cost, "YATZ_CL_FAIL=clCreateBuffer:16", "1" },
        { &batch, "YATZ_CL_FAIL=clEnqueueReadBuffer:5", "2" },
        { &batch, "YATZ_CL_FAIL=clSetKernelArg:40", "2" },
        { &batch, "YATZ_CL_FAIL=clFinish:2", "2" },
        { &batch, "YATZ_CL_FAIL=clEnqueueNDRangeKernel:100", "2" },
        { &batch, "YATZ_CL_FAIL=clCreateImage2D:16", "1" },
    };
    // CPU results by kind and thread count. The thirteen rows share four such keys, so the CPU
    // encode runs four times and not thirteen. The thread count belongs in the key because rows
    // are only compared with an encode that used the same one.
    std::map<std::string, std::vector<std::string>> cpu;
    int tag = 0;
    for (const auto& r : rows)
    {
        const std::string key = std::string(r.settings == &batch ? "batch" : "frame_cost") + " threads " + r.threads;
        SCOPED_TRACE(key + ", " + r.fault);
        std::vector<std::string> with = *r.settings;
        with.insert(with.begin(), { "--threads", r.threads });
        if (!cpu.count(key))
            cpu[key] = codedUnits(yatztest::encode_checked(clip, withFrames(with, false), "first_cpu").run);
        CliRunOptions options;
        options.env = { r.fault };
        const CliRun run =
            yatztest::encode_checked(clip, withFrames(with, true), "first" + std::to_string(tag++), options).run;
        // One error line shows two things: the failure was really reached, and nothing was
        // reported after it.
        EXPECT_EQ(errorLines(run).size(), 1u) << run.err;
        EXPECT_TRUE(codedUnits(run) == cpu[key]) << "costs of the failed OpenCL work were used";
    }
}

// Pictures of a pattern moving by a sample a picture, in process.
void encodeInProcess(const std::vector<std::pair<const char*, const char*>>& settings, int pictures)
{
    yatz_param p;
    yatz_param_default(&p);
    p.i_width = 128;
    p.i_height = 96;
    p.i_csp = YATZ_CSP_I420;
    p.i_fps_num = 25;
    p.i_fps_den = 1;
    p.i_log = YATZ_LOG_NONE;
    p.b_opencl = 1;
    // The portable kernels, so what these encodes give is the same on every
    // processor.
    p.cpu = 0;
    // Applied after the fields above, so a row can override them. The assertion returns from this
    // function only; the calling test goes on to its own checks.
    for (const auto& s : settings)
        ASSERT_EQ(yatz_param_parse(&p, s.first, s.second), 0) << s.first;
    yatz_encoder* h = yatz_encoder_open_152(&p);
    ASSERT_TRUE(h);
    yatz_picture in;
    ASSERT_EQ(yatz_picture_alloc(&in, YATZ_CSP_I420, p.i_width, p.i_height), 0);
    yatz_nal*    nals = nullptr;
    int          count = 0;
    yatz_picture out;
    for (int n = 0; n < pictures; n++)
    {
        // The part with (x + n) * 7 shifts by one sample per picture, while x * y >> 4 stays in
        // place, so no picture is an exact copy of another moved over. At n = 0, x = 16, y = 1:
        // 112 ^ 5 is 117, plus 16 >> 4 is 118. The cast keeps the low eight bits.
        for (int y = 0; y < p.i_height; y++)
            for (int x = 0; x < p.i_width; x++)
                in.img.plane[0][y * in.img.i_stride[0] + x] = (uint8_t)(((x + n) * 7 ^ y * 5) + (x * y >> 4));
        // Flat chroma, 136 in the first plane and 144 in the second. In I420 a chroma plane has
        // half the luma's rows, hence half the height times the stride.
        for (int c = 1; c < 3; c++)
            memset(in.img.plane[c], 128 + 8 * c, (size_t)in.img.i_stride[c] * p.i_height / 2);
        in.i_pts = n;
        EXPECT_GE(yatz_encoder_encode(h, &nals, &count, &in, &out), 0);
    }
    // A null picture hands in nothing new and drains what the lookahead still holds. An assertion
    // and not an expectation, because a call that keeps failing might never bring the delayed
    // count down to zero.
    while (yatz_encoder_delayed_frames(h))
        ASSERT_GE(yatz_encoder_encode(h, &nals, &count, nullptr, &out), 0);
    yatz_picture_clean(&in);
    yatz_encoder_close(h);
}

// Close gives back every object the runtime handed out: the handle's, the
// frames' and the work buffers the lookahead thread's copy made.
TEST_F(OpenClRuntime, CloseReleasesEveryObject)
{
    const struct
    {
        const char*                                      name;
        std::vector<std::pair<const char*, const char*>> settings;
        const char*                                      fault;
    } rows[] = {
        { "caller decides", { { "threads", "1" }, { "bframes", "3" }, { "b-adapt", "2" } }, nullptr },
        { "lookahead thread", { { "threads", "2" }, { "bframes", "2" }, { "sync-lookahead", "3" } }, nullptr },
        { "frame contexts decide", { { "threads", "3" }, { "bframes", "2" }, { "sync-lookahead", "0" } }, nullptr },
        { "lookahead thread, failed call", { { "threads", "2" }, { "bframes", "2" } },
          "YATZ_CL_FAIL=clEnqueueNDRangeKernel:60" },
        // After the failure the costs are split into row slices on the
        // lookahead pool.
        { "lookahead pool, failed call", { { "threads", "4" }, { "lookahead-threads", "2" }, { "bframes", "2" } },
          "YATZ_CL_FAIL=clEnqueueNDRangeKernel:60" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        // A row without a fault sets the variable to an empty value, which replaces the fault left
        // by the row before.
        setup({ r.fault ? r.fault : "YATZ_CL_FAIL=" });
        const int live = live_();
        encodeInProcess(r.settings, 12);
        // Shows that the GPU lookahead really worked. An encode that made no objects would pass
        // the live count without testing anything.
        EXPECT_GT(calls_("clEnqueueNDRangeKernel"), 20);
        EXPECT_GT(calls_("clCreateImage2D"), 0);
        EXPECT_EQ(live_(), live);
    }
}

// A release the runtime refuses at close leaves that one object: every
// other release is still asked for and the close completes. A failed
// launch-size query takes the default and the lookahead stays on the GPU:
// the encode launches what the faultless one launches. The queue query is
// loaded but never needed.
TEST_F(OpenClRuntime, QueryAndReleaseFaultsKeepTheEncodeAndReleaseTheRest)
{
    // One thread keeps all the work on the caller's side, which the comparison of exact call
    // counts between separate runs leans on.
    const std::vector<std::pair<const char*, const char*>> settings = { { "threads", "1" },
                                                                        { "bframes", "3" },
                                                                        { "b-adapt", "2" } };
    const char* const counted[] = { "clEnqueueNDRangeKernel", "clReleaseKernel",       "clReleaseProgram",
                                    "clReleaseMemObject",     "clReleaseCommandQueue", "clReleaseContext",
                                    "clGetCommandQueueInfo" };
    const struct
    {
        const char* fault;
        int         leaked;
    } rows[] = {
        { "clReleaseKernel:1", 1 },          { "clReleaseKernel:12", 1 },      { "clReleaseProgram:1", 1 },
        { "clReleaseMemObject:1", 1 },       { "clReleaseMemObject:40", 1 },   { "clReleaseCommandQueue:1", 1 },
        { "clReleaseContext:1", 1 },         { "clGetKernelWorkGroupInfo:1", 0 },
        { "clGetKernelWorkGroupInfo:7", 0 }, { "clGetCommandQueueInfo:1", 0 },
    };
    std::map<std::string, int> faultless;
    {
        const int live = live_();
        encodeInProcess(settings, 12);
        ASSERT_EQ(live_(), live);
        for (const char* entry : counted)
            faultless[entry] = calls_(entry);
        // The rows name calls up to the 7th and the 40th. These two assertions make sure that a
        // clean run gets that far, so that the numbered faults are reached.
        ASSERT_GT(calls_("clGetKernelWorkGroupInfo"), 7);
        ASSERT_GT(faultless["clReleaseMemObject"], 40);
        EXPECT_EQ(faultless["clGetCommandQueueInfo"], 0);
    }
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.fault);
        setup({ std::string("YATZ_CL_FAIL=") + r.fault });
        // Read anew for each row, as the leftovers of earlier rows remain in the count.
        const int live = live_();
        encodeInProcess(settings, 12);
        EXPECT_EQ(live_(), live + r.leaked);
        // Equal launches mean that the lookahead stayed on the GPU, and equal release counts mean
        // that one refusal did not cut the others short.
        for (const char* entry : counted)
            EXPECT_EQ(calls_(entry), faultless[entry]) << entry;
    }
}

// Frames of the encoder's grid for the host-side steps, the luma a moving
// pattern; deleted (their objects released) before the encoder goes.
struct HostFrames
{
    HostFrames(yatz_encoder* h, int count)
    {
        // Set before the frames are made, since yatz_frame_new gets nothing but the context to
        // take its sizes from. With the stride equal to the width, the per-block arrays have no
        // gaps, and the test can compare them as one run of bytes.
        h->param.i_width = 16 * h->mb.i_mb_width;
        h->param.i_height = 16 * h->mb.i_mb_height;
        h->mb.i_mb_stride = h->mb.i_mb_width;
        h->mb.i_mb_count = h->mb.i_mb_width * h->mb.i_mb_height;
        h->frames.b_have_lowres = 1;
        for (int n = 0; n < count; n++)
        {
            yatz_frame* f = yatz_frame_new(h, 0);
            EXPECT_TRUE(f);
            if (!f)
                return;
            // From frame to frame the pattern moves three samples across and one line down, which
            // gives the motion search vectors to find.
            for (int y = 0; y < h->param.i_height; y++)
                for (int x = 0; x < h->param.i_width; x++)
                    f->plane[0][y * f->i_stride[0] + x] = (uint8_t)(((x + 3 * n) * 7 ^ (y + n) * 5) + (x * y >> 4));
            // Factors from 200 to 311, on both sides of the constant 256 used without adaptive
            // quantisation: block 0 gets 200, block 1 gets 237, and block 4 gets 200 + 148 % 112 =
            // 236. The array may be null, and then nothing is filled.
            if (f->i_inv_qscale_factor)
                for (int i = 0; i < h->mb.i_mb_count; i++)
                    f->i_inv_qscale_factor[i] = (uint16_t)(200 + (i * 37) % 112);
            frames.push_back(f);
        }
        // Ends the list with a null, which is why the destructor tests each entry.
        frames.push_back(nullptr);
    }
    ~HostFrames()
    {
        for (yatz_frame* f : frames)
            if (f)
                yatz_frame_delete(f);
    }
    // The pointer stays good for the life of the object, as the vector does not grow once the
    // constructor is done.
    yatz_frame** list() { return frames.data(); }
    std::vector<yatz_frame*> frames;
};

// The device side of the host steps, run straight through the kernels'
// model as the lookahead's OpenCL steps lay it out: a frame's pyramid,
// half-sample image, AQ factors, intra costs and vectors, and the
// deciding context's work buffers (carried from search to search).
class ModelLookahead
{
public:
    // Gives every buffer its full size once, with zeroed contents. The context must already carry
    // its final grid and number of B-frames, because the vectors need a slot for each of the
    // i_bframes + 1 distances.
    ModelLookahead(yatz_encoder* h, int count) : h_(h), cols_(h->mb.i_mb_width), rows_(h->mb.i_mb_height)
    {
        const int mbs = cols_ * rows_, distances = h->param.i_bframes + 1;
        frames_.resize(count);
        for (Frame& f : frames_)
        {
            // Each level halves the one before: for 22 by 18 macroblocks 176x144, 88x72, 44x36 and
            // 22x18.
            for (int i = 0; i < 4; i++)
                f.levels[i] = image(yatz_model::ImageFormat::rgba8, (8 * cols_) >> i, (8 * rows_) >> i);
            f.hpel = image(yatz_model::ImageFormat::r32ui, 8 * cols_, 8 * rows_);
            f.aq.resize(2 * mbs);
            f.intra.resize(2 * mbs);
            for (int l = 0; l < 2; l++)
            {
                // Four bytes per block, a pair of 16-bit components, for each distance; the costs
                // below take two. Distance d starts at slot d - 1.
                f.vectors[l].resize(4 * mbs * distances);
                f.vector_costs[l].resize(2 * mbs * distances);
            }
        }
        for (int i = 0; i < 4; i++)
            weighted_levels_[i] = image(yatz_model::ImageFormat::rgba8, (8 * cols_) >> i, (8 * rows_) >> i);
        weighted_hpel_ = image(yatz_model::ImageFormat::r32ui, 8 * cols_, 8 * rows_);
        for (auto& v : work_vectors_)
            v.resize(4 * mbs);
        work_costs_.resize(2 * mbs);
        predictors_.resize(4 * mbs);
    }

    // The intra pass of frames[n]: its intra costs, row costs and estimates.
    void intra(yatz_frame* fenc, int n, int lambda, std::vector<uint8_t>* intra, std::vector<uint8_t>* rows,
               int stats[4])
    {
        namespace m = yatz_model;
        // Fills this frame's pyramid, half-sample image, factors and intra costs in place. Later
        // searches and mode selections read them, so it has to run for each frame they involve
        // before they do.
        Frame&    f = frames_[n];
        const int mbs = cols_ * rows_;
        // The same choice as the parameter implies: the frame's own factors when adaptive
        // quantisation is on and the array exists, otherwise 256 for each block. The buffer is
        // written either way, because both sums read it.
        if (h_->param.rc.i_aq_mode && fenc->i_inv_qscale_factor)
            memcpy(f.aq.data(), fenc->i_inv_qscale_factor, 2 * mbs);
        else
            m::memset_int16(f.aq.data(), 256, { (size_t)mbs, 1 });
        m::Launch g = { (size_t)(8 * cols_), (size_t)(8 * rows_) };
        m::downscale_hpel(fenc->plane[0], f.levels[0].view, f.hpel.view, fenc->i_stride[0], g);
        // Makes levels 1 to 3, each launched at its own size, and stops when a side would fall
        // below 16. From 176x144 the launches are 88x72, 44x36 and 22x18, so all three are made.
        // The two kernels take turns, beginning with downscale2.
        for (int i = 0; i < 3; i++)
        {
            g = { g.x / 2, g.y / 2 };
            if (g.x < 16 || g.y < 16)
                break;
            (i & 1 ? m::downscale1 : m::downscale2)(f.levels[i].view, f.levels[i + 1].view, g);
        }
        std::vector<uint8_t> frame_stats(16);
        // One work group row covers 32 items, so the width is rounded up: 22 columns give (22 +
        // 31) / 32 * 32 = 32. The height is in sample rows, eight per block row. Above sub-sample
        // level 7 the slow flag is set.
        m::mb_intra_cost_satd_8x8(f.levels[0].view, f.intra.data(), frame_stats.data(), lambda, cols_,
                                  h_->param.analyse.i_subme > 7, { (size_t)(cols_ + 31) / 32 * 32, (size_t)(8 * rows_) });
        rows->assign(4 * rows_, 0);
        m::sum_intra_cost(f.intra.data(), f.aq.data(), rows->data(), frame_stats.data(), cols_, { 256, (size_t)rows_ });
        *intra = f.intra;
        memcpy(stats, frame_stats.data(), 16);
    }

    // The search of frames[b] against frames[ref]; the vectors found.
    std::vector<uint8_t> search(int b, int ref, int list1, int lambda, const yatz_weight* w)
    {
        namespace m = yatz_model;
        // Needs intra() to have run for both frames. It also reads and rewrites the work vectors,
        // costs and predictors shared by all searches, so searches must be made in the order the
        // host makes them, or their starting state would differ.
        Frame&        f = frames_[b];
        const Frame&  r = frames_[ref];
        const Image*  ref_levels = r.levels;
        const Image*  ref_hpel = &r.hpel;
        // Only the reference is weighted, into separate images, so the frame's own pyramid stays
        // usable by later searches. The negative offset is handed on as its unsigned bit pattern.
        if (w)
        {
            m::Launch g = { (size_t)(8 * cols_), (size_t)(8 * rows_) };
            for (int i = 0; i < 4 && g.x >= 16 && g.y >= 16; i++, g = { g.x / 2, g.y / 2 })
                m::weightp_scaled_images(r.levels[i].view, weighted_levels_[i].view, (uint32_t)w->offset,
                                         (uint32_t)w->scale, (uint32_t)w->log2_denom, g);
            m::weightp_hpel(r.hpel.view, weighted_hpel_.view, (uint32_t)w->offset, (uint32_t)w->scale,
                            (uint32_t)w->log2_denom, { (size_t)(8 * cols_), (size_t)(8 * rows_) });
            ref_levels = weighted_levels_;
            ref_hpel = &weighted_hpel_;
        }
        // Passes per level, indexed by level: three at the coarsest and one at the finest. With 22
        // by 18 blocks no level is skipped, as level 3 still has 2 by 2, so there are 3 + 2 + 1 +
        // 1 = 7 passes.
        const int iterations[4] = { 1, 1, 2, 3 };
        // a selects the buffer a pass reads, and the pass writes to the other. After each pass a
        // flips, so it points at the newest vectors: seven passes from a = 1 end with a = 0, the
        // buffer written last, and the refinement starts from there.
        int       a = 1, first = 1, reverse = 1;
        size_t    global[2] = {}, local[2] = {}, blocks = 0;
        for (int s = 3; s >= 0; s--)
        {
            const int level_cols = cols_ >> s, level_rows = rows_ >> s;
            if (level_cols < 2 || level_rows < 2)
                continue;
            global[0] = (size_t)(4 * level_cols);
            global[1] = (size_t)level_rows;
            // May alter the launch size and fills in the group size, so the model is given the
            // host's own choice and not the raw grid.
            yatz_optimal_launch_dims(h_, global, local, h_->opencl.hme_kernel, h_->opencl.device);
            // Four items work on one block, so a group of 8 by 2 holds 8 / 4 * 2 = 4 blocks. The
            // sizes of the local areas follow from this: 32 for costs and 64 for candidates.
            blocks = local[0] / 4 * local[1];
            // shift is 1 just for the first pass of a level, where the vectors come from the
            // coarser grid, and first is 1 just for the very first pass of the search.
            for (int i = 0, shift = 1; i < iterations[s]; i++, shift = 0, first = 0, a = !a)
            {
                m::hierarchical_motion(f.levels[s].view, ref_levels[s].view, work_vectors_[a].data(),
                                       work_vectors_[!a].data(), work_costs_.data(), predictors_.data(), 8 * blocks,
                                       16 * blocks, level_cols, lambda, h_->param.analyse.i_merange >> s, s, shift,
                                       first, reverse, { global[0], global[1] });
                // Alternates within level 3, giving 1, 0, 1 for its three passes, and is 0 from
                // level 2 down.
                reverse = s > 2 ? !reverse : 0;
            }
        }
        // Reuses the launch and group sizes left by level 0, so the loop has to finish with that
        // level. Vectors and costs go to the frame's buffers for the given list.
        m::subpel_refine(f.levels[0].view, ref_hpel->view, work_vectors_[a].data(), work_costs_.data(), 8 * blocks,
                         64 * blocks, 16 * blocks, f.vectors[list1].data(), f.vector_costs[list1].data(), cols_,
                         lambda, b, ref, list1, { global[0], global[1] });
        // Cuts out the slot of this distance. For b = 2 and ref = 0 in list 0 the distance is 2,
        // and with 22 * 18 * 4 = 1584 bytes a slot, bytes 1584 to 3167 are returned.
        const size_t bytes = (size_t)(4 * cols_ * rows_), distance = (size_t)(list1 ? ref - b : b - ref);
        return std::vector<uint8_t>(f.vectors[list1].begin() + bytes * (distance - 1),
                                    f.vectors[list1].begin() + bytes * distance);
    }

    // Mode selection and sums of frames[b] for (p0, p1): block costs, row
    // costs and the four statistics.
    void finalize(int p0, int p1, int b, int lambda, int dsf, std::vector<uint8_t>* costs,
                  std::vector<uint8_t>* rows, int stats[4])
    {
        namespace m = yatz_model;
        // Reads what intra() and search() left behind. For a B frame the list 0 vectors of the
        // later reference are read as well, so that frame's own search has to come first or zeroes
        // would be used.
        Frame& f = frames_[b];
        size_t global[2] = { (size_t)cols_, (size_t)rows_ }, local[2] = {}, cost_local = 4, satd_local = 4;
        // With a later reference four items share a block, so the launch is four times as wide and
        // the local areas grow with the group. Otherwise one item does a block, and both areas
        // keep the size 4.
        if (b < p1)
        {
            global[0] = (size_t)(4 * cols_);
            yatz_optimal_launch_dims(h_, global, local, h_->opencl.mode_select_kernel, h_->opencl.device);
            cost_local = 8 * (local[0] / 4 * local[1]);
            satd_local = 64 * (local[0] / 4 * local[1]);
        }
        // A factor of 128, a frame midway between its references, gives 64 - 32 = 32, the same as
        // with weighting off. Other distances move the weight away from an even split.
        const int bipred_weight = h_->param.analyse.b_weightb ? 64 - (dsf >> 2) : 32;
        std::vector<uint8_t> frame_stats(16);
        costs->assign(2 * cols_ * rows_, 0);
        m::mode_selection(f.levels[0].view, frames_[p0].hpel.view, frames_[p1].hpel.view, f.vectors[0].data(),
                          f.vectors[1].data(), frames_[p1].vectors[0].data(), f.vector_costs[0].data(),
                          f.vector_costs[1].data(), f.intra.data(), costs->data(), frame_stats.data(), cost_local,
                          satd_local, cols_, bipred_weight, dsf, b, p0, p1, lambda, { global[0], global[1] });
        rows->assign(4 * rows_, 0);
        m::sum_inter_cost(costs->data(), f.aq.data(), rows->data(), frame_stats.data(), cols_, h_->param.i_b_bias, b,
                          p0, p1, { 256, (size_t)rows_ });
        memcpy(stats, frame_stats.data(), 16);
    }

private:
    // view.data points into bytes, so the pair must stay together. Moving keeps the vector's
    // storage and the view good; a copy would leave its view on the original's bytes.
    struct Image
    {
        std::vector<uint8_t>  bytes;
        yatz_model::ImageView view;
    };
    static Image image(yatz_model::ImageFormat format, int width, int height)
    {
        Image i;
        i.bytes.assign((size_t)width * height * 4, 0);
        i.view.width = width;
        i.view.height = height;
        i.view.pitch = (size_t)width * 4;
        i.view.format = format;
        i.view.data = i.bytes.data(); // a move keeps the bytes where they are
        return i;
    }
    struct Frame
    {
        Image                levels[4], hpel;
        std::vector<uint8_t> aq, intra, vectors[2], vector_costs[2];
        // The views point into the bytes: frames never move once made.
        Frame() = default;
        // With copying ruled out, growing the vector of frames has to move them, which keeps the
        // views valid.
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
        Frame(Frame&&) = default;
    };
    yatz_encoder*        h_;
    const int            cols_, rows_;
    std::vector<Frame>   frames_;
    Image                weighted_levels_[4], weighted_hpel_;
    // The state carried between searches: two vector buffers used in turn, the costs of the last
    // pass and the predictors.
    std::vector<uint8_t> work_vectors_[2], work_costs_, predictors_;
};

template<class T>
std::vector<uint8_t> bytesOf(const T* data, size_t count)
{
    // Views the frame's typed arrays as raw bytes, so they can be compared directly with the
    // model's byte buffers. The two agree only on a little-endian host, the order the model writes
    // in.
    return std::vector<uint8_t>((const uint8_t*)data, (const uint8_t*)(data + count));
}

// The lookahead's costs on the GPU are the kernels' model run on the same
// frames in the order the host side lays down: every intra pass, a B
// frame's two searches and a weighted P search two pictures back, the
// B frame's and the distant P frame's mode selections. Intra costs, row
// costs, estimates, intra block counts and vectors all reach the frames.
TEST_F(OpenClRuntime, HostStepsGiveTheModelsCosts)
{
    // The distance scale factors of (0, 2, 1) and (0, 2, 2).
    const int lambda = 4, dsf_b = 128, dsf_p = 256;
    const struct
    {
        const char* name;
        int         aq_mode;
        int         subme;
        int         weightb;
        bool        frame_cost; // through the lookahead's frame cost, which lays the steps down itself
    } rows[] = {
        { "aq, fast intra", 1, 7, 1, false },
        { "no aq, slow intra, no weighted bi-prediction", 0, 8, 0, false },
        { "frame costs", 1, 7, 1, true },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        Encoder e;
        e.h->param.rc.i_aq_mode = r.aq_mode;
        e.h->param.analyse.i_subme = r.subme;
        e.h->param.analyse.b_weightb = r.weightb;
        // Set before the set-up, the frames and the model, since the model sizes its vector slots
        // from it: two B-frames mean distances of 1, 2 and 3.
        e.h->param.i_bframes = 2;
        ASSERT_EQ(e.init(), 0);
        // Declared after the encoder and so destroyed before it, while the function table that
        // releases the frames' objects is still open.
        HostFrames   frames(e.h, 3);
        yatz_frame** list = frames.list();
        ASSERT_TRUE(list[2]);
        ModelLookahead model(e.h, 3);
        yatz_weight_fn kernels[6] = {};
        yatz_weight    w{};
        // A gain of 27 / 32 with an offset of -3, far enough from neutral for a search that
        // ignored the weight to see quite different samples.
        w.log2_denom = 5;
        w.scale = 27;
        w.offset = -3;
        w.weight_kernels = kernels;

        // The frame cost weights a P reference only through the weight
        // analysis, which needs the CPU's lowres planes: left out there.
        const yatz_weight* p_weight = r.frame_cost ? nullptr : &w;
        int                returned[2] = {};
        if (r.frame_cost)
        {
            e.h->param.analyse.i_weightp = 0;
            for (yatz_frame* f : { list[0], list[1], list[2] })
            {
                memset(f->i_cost_est, -1, sizeof(f->i_cost_est));
                for (int l = 0; l < 2; l++)
                    for (int d = 0; d <= e.h->param.i_bframes; d++)
                        f->lowres_mvs[l][d][0][0] = 0x7FFF;
            }
            yatz_mb_analysis a;
            memset((void*)&a, 0, sizeof(a));
            a.lambda = lambda;
            returned[0] = yatz_slicetype_frame_cost(e.h, &a, list, 0, 2, 1);
            returned[1] = yatz_slicetype_frame_cost(e.h, &a, list, 0, 2, 2);
        }
        else
        {
            // All three intra passes come before any search, the searches before the mode
            // selections, and the flush last. The frames' arrays are read only after the flush,
            // which brings the queued results back.
            for (int n = 0; n < 3; n++)
                ASSERT_EQ(yatz_opencl_lowres_init(e.h, list[n], lambda), 0);
            ASSERT_EQ(yatz_opencl_motionsearch(e.h, list, 1, 0, 0, lambda, nullptr), 0);
            ASSERT_EQ(yatz_opencl_motionsearch(e.h, list, 1, 2, 1, lambda, nullptr), 0);
            ASSERT_EQ(yatz_opencl_motionsearch(e.h, list, 2, 0, 0, lambda, p_weight), 0);
            ASSERT_EQ(yatz_opencl_finalize_cost(e.h, lambda, list, 0, 2, 1, dsf_b), 0);
            ASSERT_EQ(yatz_opencl_finalize_cost(e.h, lambda, list, 0, 2, 2, dsf_p), 0);
            ASSERT_EQ(yatz_opencl_flush(e.h), 0);
        }
        EXPECT_EQ(e.messages("E"), std::vector<std::string>{});
        EXPECT_EQ(e.h->param.b_opencl, 1);

        const int mbs = e.h->mb.i_mb_count, mb_rows = e.h->mb.i_mb_height;
        std::vector<uint8_t> costs, row_costs;
        int                  stats[4];
        // The block costs (the intra costs at [0][0]), row costs and the
        // two estimates of frame f at the distances (i, j).
        auto expectCosts = [&](const yatz_frame* f, int i, int j) {
            EXPECT_TRUE(bytesOf(f->lowres_costs[i][j], mbs) == costs);
            EXPECT_TRUE(bytesOf(f->i_row_satds[i][j], mb_rows) == row_costs);
            EXPECT_EQ(f->i_cost_est[i][j], stats[0]);
            EXPECT_EQ(f->i_cost_est_aq[i][j], stats[1]);
            // Rules out agreement by emptiness: two sides that had done nothing would both report
            // zero.
            EXPECT_GT(stats[0], 0);
        };
        for (int n = 0; n < 3; n++)
        {
            SCOPED_TRACE(n);
            model.intra(list[n], n, lambda, &costs, &row_costs, stats);
            // The intra costs are the same storage as block costs [0][0], so the check that
            // follows covers both.
            ASSERT_EQ(list[n]->i_intra_cost, list[n]->lowres_costs[0][0]);
            expectCosts(list[n], 0, 0);
        }
        // The model's searches run in the host's order, because each starts from the work buffers
        // the last one left. Index 0 holds distance 1: frame 1 is one picture from either
        // reference.
        EXPECT_TRUE(bytesOf(list[1]->lowres_mvs[0][0], mbs) == model.search(1, 0, 0, lambda, nullptr));
        EXPECT_TRUE(bytesOf(list[1]->lowres_mvs[1][0], mbs) == model.search(1, 2, 1, lambda, nullptr));
        const std::vector<uint8_t> distant = model.search(2, 0, 0, lambda, p_weight);
        // Frame 2 lies two pictures from its reference, hence index 1.
        EXPECT_TRUE(bytesOf(list[2]->lowres_mvs[0][1], mbs) == distant);
        EXPECT_FALSE(distant == std::vector<uint8_t>(distant.size(), 0)) << "no vector was found";
        model.finalize(0, 2, 1, lambda, dsf_b, &costs, &row_costs, stats);
        // The indices are the distances to the earlier and the later reference, b - p0 = 1 and p1
        // - b = 1. The P frame further down has 2 and 0.
        expectCosts(list[1], 1, 1);
        if (r.frame_cost)
        {
            EXPECT_EQ(returned[0], stats[0]);
        }
        model.finalize(0, 2, 2, lambda, dsf_p, &costs, &row_costs, stats);
        expectCosts(list[2], 2, 0);
        // The third statistic is the count of intra blocks, stored by the distance to the earlier
        // reference.
        EXPECT_EQ(list[2]->i_intra_mbs[2], stats[2]);
        if (r.frame_cost)
        {
            EXPECT_EQ(returned[1], stats[0]);
        }
    }
}

// Once a call has failed, every later step of the host side returns -1
// without calling the runtime: no upload, launch, read-back or wait. The
// failure is logged once; with the option cleared the batch before a
// decision does nothing.
TEST_F(OpenClRuntime, EveryStepAfterAFailedCallReturnsAtOnce)
{
    const int lambda = 4;
    const struct
    {
        const char* fault;
        const char* message;
    } rows[] = {
        { "clEnqueueWriteBuffer:1", "E:clEnqueueWriteBuffer error '-5'\n" },
        { "clSetKernelArg:2", "E:clSetKernelArg error '-5'\n" },
        { "clEnqueueNDRangeKernel:3", "E:clEnqueueNDRangeKernel error '-5'\n" },
        { "clEnqueueReadBuffer:2", "E:clEnqueueReadBuffer error '-5'\n" },
        { "clFinish:1", "E:clFinish error '-5'\n" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.fault);
        // The set-up runs without a fault. The fault is armed only after it, so its call number
        // counts the steps under test and not the calls of init().
        setup({ "YATZ_CL_FAIL=" });
        Encoder e;
        ASSERT_EQ(e.init(), 0);
        HostFrames frames(e.h, 3);
        yatz_frame** list = frames.list();
        setup({ std::string("YATZ_CL_FAIL=") + r.fault });
        // The first intra pass and its flush, the failure among them.
        EXPECT_EQ(yatz_opencl_lowres_init(e.h, list[0], lambda) || yatz_opencl_flush(e.h), 1);
        EXPECT_EQ(e.h->param.b_opencl, 0);
        EXPECT_EQ(e.h->opencl.b_fatal_error, 1);
        // The total over all entry points is noted after the failure. Any further call, of
        // whatever kind, would raise it and show up in the last comparison.
        const int calls = all_calls_();
        EXPECT_GT(calls, 0);
        EXPECT_EQ(yatz_opencl_lowres_init(e.h, list[1], lambda), -1);
        EXPECT_EQ(yatz_opencl_lowres_init(e.h, list[2], lambda), -1);
        EXPECT_EQ(yatz_opencl_motionsearch(e.h, list, 1, 0, 0, lambda, nullptr), -1);
        EXPECT_EQ(yatz_opencl_motionsearch(e.h, list, 1, 2, 1, lambda, nullptr), -1);
        EXPECT_EQ(yatz_opencl_finalize_cost(e.h, lambda, list, 0, 2, 1, 128), -1);
        EXPECT_EQ(yatz_opencl_flush(e.h), -1);
        // Returns 0 and not -1: with the option cleared there is nothing for it to do, which is no
        // error. It must leave the call total alone like the others.
        EXPECT_EQ(yatz_opencl_slicetype_prep(e.h, list, 2, lambda, yatz_lowres_intra_cost), 0);
        EXPECT_EQ(all_calls_(), calls) << "a step after the failure called the runtime";
        EXPECT_EQ(e.messages("E"), std::vector<std::string>{ r.message });
    }
}

// A runtime that cannot be loaded leaves the CPU lookahead: the encode is
// the one without OpenCL, byte for byte.
void expectTheCpuEncode()
{
    const std::string            clip = yatztest::require_clip(kClip);
    const std::vector<std::string> settings = { "--bframes", "2", "--rc-lookahead", "10" };
    const yatztest::Encode       with = yatztest::encode_checked(clip, withFrames(settings, true), "without");
    const yatztest::Encode       cpu = yatztest::encode_checked(clip, withFrames(settings, false), "cpu");
    EXPECT_TRUE(with.run.has("yatz [warning]: failed to load OpenCL\n"));
    // Compares the complete streams, SEI included, where codedUnits would leave it out.
    EXPECT_TRUE(with.stream == cpu.stream);
}

TEST_F(OpenClWithoutRuntime, EncodeIsTheCpuEncode)
{
    expectTheCpuEncode();
}

TEST_F(OpenClLackingFirstEntry, EncodeIsTheCpuEncode)
{
    expectTheCpuEncode();
}

TEST_F(OpenClLackingLastEntry, EncodeIsTheCpuEncode)
{
    expectTheCpuEncode();
}

} // namespace
