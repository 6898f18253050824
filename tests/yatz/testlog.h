// Test support: the log messages of one level that a context's callback
// receives, collected as texts, and the decoder's removal of emulation
// prevention bytes.
#ifndef TESTS_YATZ_TESTLOG_H
#define TESTS_YATZ_TESTLOG_H

#include "yatz/yatz.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace yatztest {

struct LogCapture
{
    int level;
    std::vector<std::string> messages;

    explicit LogCapture(int wanted) : level(wanted) {}

    // Routes the parameters' log to this capture (everything up to debug).
    void attach(yatz_param& p)
    {
        p.pf_log = receive;
        p.p_log_private = this;
        p.i_log = YATZ_LOG_DEBUG;
    }

    static void receive(void* priv, int level, const char* fmt, va_list args)
    {
        LogCapture* self = (LogCapture*)priv;
        char text[512];
        vsnprintf(text, sizeof(text), fmt, args);
        if (level == self->level)
            self->messages.push_back(text);
    }
};

// The RBSP of an escaped NAL body: every 03 after two zero bytes removed.
inline std::vector<uint8_t> removeEscapes(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (size_t i = 0; i < n; i++)
    {
        if (zeros >= 2 && p[i] == 3)
        {
            zeros = 0;
            continue;
        }
        out.push_back(p[i]);
        zeros = p[i] ? 0 : zeros + 1;
    }
    return out;
}

} // namespace yatztest

#endif
