// A zeroed encoder context on the heap (the record is too large for the
// stack of a test) with default settings, its own thread-table entry and
// a log that keeps every message as "E:", "W:", "I:" or "D:" and the text.
#ifndef TESTS_YATZ_SUPPORT_ENCODERCONTEXT_H
#define TESTS_YATZ_SUPPORT_ENCODERCONTEXT_H

#include "yatz/common/common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace yatztest {

struct EncoderContext
{
    yatz_encoder*            h;
    std::vector<std::string> log;

    EncoderContext()
    {
        h = (yatz_encoder*)yatz_malloc(sizeof(yatz_encoder));
        memset((void*)h, 0, sizeof(yatz_encoder));
        h->thread[0] = h;
        yatz_param_default(&h->param);
        h->param.pf_log = receive;
        h->param.p_log_private = this;
        h->param.i_log = YATZ_LOG_DEBUG;
    }
    ~EncoderContext() { yatz_free(h); }
    EncoderContext(const EncoderContext&) = delete;
    EncoderContext& operator=(const EncoderContext&) = delete;

    // The texts logged at these levels, "E:"-style tags kept or dropped.
    std::vector<std::string> messages(const std::string& tags, bool keep_tag = true) const
    {
        std::vector<std::string> out;
        for (const std::string& m : log)
            if (tags.find(m[0]) != std::string::npos)
                out.push_back(keep_tag ? m : m.substr(2));
        return out;
    }

    static void receive(void* priv, int level, const char* fmt, va_list args)
    {
        char text[1024];
        vsnprintf(text, sizeof(text), fmt, args);
        static const char* const tags[] = { "E:", "W:", "I:", "D:" };
        ((EncoderContext*)priv)->log.push_back(std::string(level >= 0 && level <= 3 ? tags[level] : "?:") + text);
    }
};

} // namespace yatztest

#endif
