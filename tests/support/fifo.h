#pragma once
// A FIFO that a thread fills with data, so a reader sees a stream that is not
// a regular file (no frame count, no mapping, no seeking). A reader that stops
// early leaves the writer a broken pipe, which is ignored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace testsupport {

class Fifo
{
public:
    template <typename Data>
    Fifo(const std::string& path, const Data& data)
        : path_(path)
    {
        signal(SIGPIPE, SIG_IGN);
        unlink(path_.c_str());
        EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
        const std::string bytes(data.begin(), data.end());
        writer_ = std::thread([this, bytes] {
            const int fd = open(path_.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            for (size_t done = 0; done < bytes.size();)
            {
                const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0)
                    break;
                done += (size_t)n;
            }
            close(fd);
        });
    }
    ~Fifo()
    {
        // A reader that gave up before opening leaves the writer blocked in
        // its open: open the read side once to release it.
        const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        writer_.join();
        if (fd >= 0)
            close(fd);
        unlink(path_.c_str());
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::thread writer_;
};

} // namespace testsupport
