// A small encoder context for the frame and kernel tests: default
// parameters, a macroblock grid for the picture size, the portable
// motion-compensation table, pools and a scratch row, and a log that keeps
// what the library says.
#ifndef TESTS_YATZ_SUPPORT_MCFIXTURE_H
#define TESTS_YATZ_SUPPORT_MCFIXTURE_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/mc.h"
#include "yatz/yatz.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace yatztest {

class McContext
{
public:
    explicit McContext(int width = 64, int height = 48)
    {
        memset((void*)&h, 0, sizeof(h));
        yatz_param_default(&h.param);
        h.param.cpu = 0;
        h.param.pf_log = &McContext::keepLog;
        h.param.p_log_private = this;
        h.param.i_log = YATZ_LOG_DEBUG;
        setSize(width, height);
        yatz_mc_init(0, &h.mc, 0);
        pthread_mutex_init(&h.mutex, nullptr);
        pthread_cond_init(&h.cv, nullptr);
        for (int i = 0; i < 2; i++)
            h.frames.unused[i] = pools_[i].data();
        h.frames.blank_unused = pools_[2].data();
    }
    ~McContext()
    {
        for (int i = 0; i < 3; i++)
            for (yatz_frame* f : pools_[i])
                if (f)
                    yatz_frame_delete(f);
        pthread_mutex_destroy(&h.mutex);
        pthread_cond_destroy(&h.cv);
        free(h.scratch_buffer);
    }
    McContext(const McContext&) = delete;
    McContext& operator=(const McContext&) = delete;

    // The picture size and the macroblock grid covering it (pairs of rows
    // when interlaced).
    void setSize(int width, int height)
    {
        h.param.i_width = width;
        h.param.i_height = height;
        h.mb.i_mb_width = (width + 15) / 16;
        int rows = h.param.b_interlaced ? 2 * ((height + 31) / 32) : (height + 15) / 16;
        h.mb.i_mb_height = rows;
        h.mb.i_mb_stride = h.mb.i_mb_width;
        h.mb.i_mb_count = h.mb.i_mb_width * rows;
        h.i_threadslice_start = 0;
        h.i_threadslice_end = rows;
        free(h.scratch_buffer);
        h.scratch_buffer = calloc(16 * h.mb.i_mb_width + 256, sizeof(int16_t));
    }

    std::string log() const { return log_; }
    void clearLog() { log_.clear(); }

    yatz_encoder h;

private:
    static void keepLog(void* priv, int level, const char* fmt, va_list args)
    {
        char text[512];
        vsnprintf(text, sizeof(text), fmt, args);
        McContext* self = (McContext*)priv;
        self->log_ += yatz_log_level_name(level);
        self->log_ += ": ";
        self->log_ += text;
    }
    std::vector<yatz_frame*> pools_[3] = {std::vector<yatz_frame*>(64), std::vector<yatz_frame*>(64),
                                          std::vector<yatz_frame*>(64)};
    std::string log_;
};

inline std::mt19937& rng()
{
    static std::mt19937 gen(20261227);
    return gen;
}

inline int randomSample()
{
    return (int)(rng()() % (YATZ_PIXEL_MAX + 1));
}

// The input kinds every kernel test runs over.
enum class Fill
{
    Random,
    Flat,
    Maximum,
    Alternating
};
inline const Fill kFills[] = {Fill::Random, Fill::Flat, Fill::Maximum, Fill::Alternating};

inline int fillSample(Fill fill, int x, int y)
{
    switch (fill)
    {
    case Fill::Random: return randomSample();
    case Fill::Flat: return 77 * (YATZ_PIXEL_MAX / 255);
    case Fill::Maximum: return YATZ_PIXEL_MAX;
    case Fill::Alternating: return ((x + y) & 1) ? YATZ_PIXEL_MAX : 0;
    }
    return 0;
}

// Runs body on its own thread and fails the process when it does not end in
// time, so a deadlock shows as a failure instead of a hung test.
inline void withWatchdog(const std::function<void()>& body, int seconds = 20)
{
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
    {
        fprintf(stderr, "watchdog: the test did not finish within %d s\n", seconds);
        fflush(stderr);
        std::_Exit(1);
    }
    done.get();
}

} // namespace yatztest

#endif
