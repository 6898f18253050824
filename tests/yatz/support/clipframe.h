// Frame n of the 352x288 4:2:0 clip of the build's depth from the clips
// folder, for the tests that search or encode natural content.
#ifndef TESTS_YATZ_SUPPORT_CLIPFRAME_H
#define TESTS_YATZ_SUPPORT_CLIPFRAME_H

#include "yatz/common/bitdepth.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace yatzlab {

const int kClipWidth = 352, kClipHeight = 288;

// Y (352x288), then U and V (176x144 each) into samples; an error message,
// empty on success.
inline std::string readClipFrame(const std::string& folder, int n, std::vector<int>& samples)
{
    const std::string path = folder + (YATZ_BIT_DEPTH == 8 ? "/dog_352x288_41f.y4m" : "/dog_352x288_41f_10bit.y4m");
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "clip missing: " + path + " (run scripts/setup.sh)";
    int c;
    while ((c = fgetc(f)) != '\n' && c != EOF)
        ;
    const int bytes = YATZ_BIT_DEPTH == 8 ? 1 : 2;
    const size_t count = (size_t)kClipWidth * kClipHeight * 3 / 2;
    const long frame = 6 + (long)(count * bytes);
    std::vector<uint8_t> data((size_t)frame);
    fseek(f, n * frame, SEEK_CUR);
    const bool ok = fread(data.data(), 1, data.size(), f) == data.size();
    fclose(f);
    if (!ok)
        return "clip too short: " + path;
    samples.resize(count);
    for (size_t i = 0; i < count; i++)
        samples[i] = bytes == 1 ? data[6 + i] : data[6 + 2 * i] | data[7 + 2 * i] << 8;
    return "";
}

} // namespace yatzlab

#endif
