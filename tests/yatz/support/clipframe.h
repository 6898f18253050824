// Frames of the 4:2:0 clips in the clips folder (the 352x288 one of the
// build's depth above all), for the tests that search or encode natural
// content.
#ifndef TESTS_YATZ_SUPPORT_CLIPFRAME_H
#define TESTS_YATZ_SUPPORT_CLIPFRAME_H

#include "yatz/common/bitdepth.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace yatzlab {

const int kClipWidth = 352, kClipHeight = 288;

// One 4:2:0 frame of a Y4M clip: its size from the stream header, the
// samples (Y, then U and V at half size each) in the build's depth (an
// 8-bit clip read by the 10-bit build is scaled up by 4).
struct ClipFrame
{
    int width = 0, height = 0;
    std::vector<int> samples;
    int luma(int x, int y) const { return samples[(size_t)y * width + x]; }
    // Plane 1 (U) or 2 (V) at chroma position (x, y).
    int chroma(int plane, int x, int y) const
    {
        return samples[(size_t)width * height * (plane + 3) / 4 + (size_t)y * (width / 2) + x];
    }
};

// Frame n of the 4:2:0 Y4M clip at path (8 bits, or 10 bits in the 10-bit
// build) into out; an error message, empty on success.
inline std::string readY4mFrame(const std::string& path, int n, ClipFrame& out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "clip missing: " + path + " (run scripts/setup.sh)";
    std::string header;
    int c;
    while ((c = fgetc(f)) != '\n' && c != EOF)
        header += (char)c;
    int width = 0, height = 0, depth = 8;
    bool planar420 = true;
    size_t at = 0;
    while (at < header.size())
    {
        size_t next = header.find(' ', at);
        if (next == std::string::npos)
            next = header.size();
        const std::string field = header.substr(at, next - at);
        if (field.size() > 1 && field[0] == 'W')
            width = atoi(field.c_str() + 1);
        else if (field.size() > 1 && field[0] == 'H')
            height = atoi(field.c_str() + 1);
        else if (field.size() > 1 && field[0] == 'C')
        {
            planar420 = field.compare(1, 3, "420") == 0;
            depth = field.find("p10") != std::string::npos ? 10 : 8;
        }
        at = next + 1;
    }
    if (header.compare(0, 9, "YUV4MPEG2") || width <= 0 || height <= 0 || !planar420 || depth > YATZ_BIT_DEPTH)
    {
        fclose(f);
        return "not a 4:2:0 clip of at most the build's depth: " + path + " (" + header + ")";
    }
    const int bytes = depth == 8 ? 1 : 2;
    const size_t count = (size_t)width * height * 3 / 2;
    const long frame = 6 + (long)(count * bytes);
    std::vector<uint8_t> data((size_t)frame);
    const bool ok = fseek(f, n * frame, SEEK_CUR) == 0 && fread(data.data(), 1, data.size(), f) == data.size();
    fclose(f);
    if (!ok)
        return "clip too short: " + path;
    const int scale = YATZ_BIT_DEPTH - depth;
    out.width = width, out.height = height;
    out.samples.resize(count);
    for (size_t i = 0; i < count; i++)
        out.samples[i] = (bytes == 1 ? data[6 + i] : data[6 + 2 * i] | data[7 + 2 * i] << 8) << scale;
    return "";
}

// Y (352x288), then U and V (176x144 each) of the CIF clip of the build's
// depth into samples; an error message, empty on success.
inline std::string readClipFrame(const std::string& folder, int n, std::vector<int>& samples)
{
    ClipFrame frame;
    const std::string error =
        readY4mFrame(folder + (YATZ_BIT_DEPTH == 8 ? "/dog_352x288_41f.y4m" : "/dog_352x288_41f_10bit.y4m"), n, frame);
    if (error.empty() && (frame.width != kClipWidth || frame.height != kClipHeight))
        return "the CIF clip is not 352x288";
    samples = std::move(frame.samples);
    return error;
}

} // namespace yatzlab

#endif
