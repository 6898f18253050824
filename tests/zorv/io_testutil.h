// Fixtures shared by the reader and writer tests: a scratch folder, file
// helpers, picture patterns and a redirected standard input or output.
#ifndef TESTS_ZORV_IO_TESTUTIL_H
#define TESTS_ZORV_IO_TESTUTIL_H

#include "zorv/zorv.h"
#include "zorv/common/common.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace iotest {

typedef std::vector<uint8_t> Bytes;

class TempDir
{
public:
    TempDir()
    {
        char name[] = "/tmp/zorv-io-XXXXXX";
        EXPECT_TRUE(mkdtemp(name) != NULL);
        dir = name;
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(0, system(cmd.c_str()));
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

inline void writeFile(const std::string& path, const Bytes& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f != NULL);
    if (!data.empty())
    {
        ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
    }
    fclose(f);
}

inline Bytes readFile(const std::string& path)
{
    Bytes out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    fclose(f);
    return out;
}

inline void append(Bytes& to, const std::string& text)
{
    to.insert(to.end(), text.begin(), text.end());
}

inline void append(Bytes& to, const Bytes& data)
{
    to.insert(to.end(), data.begin(), data.end());
}

// Bytes of one frame of the stored layout.
inline size_t frameBytesOf(int csp, int w, int h, int depth)
{
    const zorv::CspInfo& c = zorv::zorv_cli_csps[csp];
    size_t n = 0;
    for (int p = 0; p < c.planes; p++)
        n += (size_t)(w >> c.width[p]) * (h >> c.height[p]);
    return depth > 8 ? 2 * n : n;
}

// Byte i of frame k: recognisable, and different between frames and planes.
inline uint8_t patternByte(int frame, size_t i)
{
    return (uint8_t)(frame * 37 + i * 7 + (i >> 9));
}

inline Bytes frameData(int frame, size_t size)
{
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = patternByte(frame, i);
    return b;
}

// Replaces a standard descriptor (0 or 1) for the life of the object.
class FdRedirect
{
public:
    FdRedirect(int target, int replacement)
        : target(target)
    {
        fflush(NULL);
        saved = dup(target);
        EXPECT_GE(saved, 0);
        if (replacement >= 0)
            EXPECT_EQ(target, dup2(replacement, target));
        else
            close(target);
    }
    ~FdRedirect()
    {
        if (target == STDOUT_FILENO)
        {
            fflush(stdout);
            clearerr(stdout);
        }
        dup2(saved, target);
        close(saved);
    }

private:
    int target;
    int saved;
};

// Runs f on a thread and tells whether it finished within the time allowed;
// a hung call is left detached so that the test fails instead of hanging.
template<typename F>
bool finishesWithin(std::chrono::milliseconds limit, F f)
{
    struct State { std::atomic<bool> done{false}; };
    auto state = std::make_shared<State>();
    std::thread t([state, f]() mutable { f(); state->done = true; });
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!state->done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (state->done)
    {
        t.join();
        return true;
    }
    t.detach();
    return false;
}

inline zorv_picture blankPicture()
{
    zorv_picture pic;
    memset(&pic, 0, sizeof(pic));
    return pic;
}

} // namespace iotest

#endif
