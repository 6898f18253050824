// A frame of the CIF clip handed to the encoder in the caller's picture
// record, for the tests that drive whole encoders through the flat
// interface.
#ifndef TESTS_YATZ_SUPPORT_CLIPPICTURE_H
#define TESTS_YATZ_SUPPORT_CLIPPICTURE_H

#include "yatz/yatz.h"

#include "tests/yatz/support/clipframe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace yatzlab {

// Clip frame n as picture pts n (16-bit samples in the high-depth build);
// an encoder opened smaller than the clip reads its top-left corner.
struct ClipPicture
{
    std::vector<uint8_t> data;
    yatz_picture pic;

    explicit ClipPicture(int n)
    {
        std::vector<int> samples;
        const std::string error = readClipFrame(SUITE_CLIPS_DIR, n, samples);
        EXPECT_EQ(error, "");
        const int bytes = YATZ_BIT_DEPTH > 8 ? 2 : 1;
        data.resize(samples.size() * bytes);
        for (size_t i = 0; i < samples.size(); i++)
            if (bytes == 1)
                data[i] = (uint8_t)samples[i];
            else
                memcpy(&data[2 * i], &samples[i], 2);
        yatz_picture_init(&pic);
        pic.img.i_csp = YATZ_CSP_I420 | (bytes == 2 ? YATZ_CSP_HIGH_DEPTH : 0);
        pic.img.i_plane = 3;
        const int w = kClipWidth, h = kClipHeight;
        pic.img.plane[0] = data.data();
        pic.img.plane[1] = data.data() + (size_t)w * h * bytes;
        pic.img.plane[2] = pic.img.plane[1] + (size_t)w * h / 4 * bytes;
        pic.img.i_stride[0] = w * bytes;
        pic.img.i_stride[1] = pic.img.i_stride[2] = w / 2 * bytes;
        pic.i_pts = n;
    }
    ClipPicture(const ClipPicture&) = delete;
    ClipPicture& operator=(const ClipPicture&) = delete;
};

// The whole file, empty when it cannot be read.
inline std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back((uint8_t)c);
    fclose(f);
    return out;
}

} // namespace yatzlab

#endif
