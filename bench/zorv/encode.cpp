// Whole encodes of the 720p clips through the library, one row per clip and
// preset: pictures per second of wall time (from the first picture in to
// the last access unit out), the average Y/U/V PSNR of the pictures and the
// bit rate of the stream at the clip's frame rate. Default rate control
// (CRF 28), threads as the encoder chooses for this machine. The encoder
// keeps its default log level (PSNR is measured only from "info" on): its
// summary lines go to stderr.
//
//   zorv_bench_encode [preset ...]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/clips.h"
#include "zorv/zorv.h"

namespace {

struct Result
{
    double fps = 0;
    double psnr[3] = { 0, 0, 0 };
    double kbps = 0;
    int pictures = 0;
};

bool encode(const zorv_test::Clip& clip, const char* preset, Result& r)
{
    zorv_param p;
    if (zorv_param_default_preset(&p, preset, nullptr) < 0)
    {
        fprintf(stderr, "unknown preset %s\n", preset);
        return false;
    }
    p.inputWidth = clip.width;
    p.inputHeight = clip.height;
    p.fpsNum = (uint32_t)clip.fpsNum;
    p.fpsDenom = (uint32_t)clip.fpsDen;
    p.inputCsp = clip.csp;
    p.psnr = 1;

    const auto start = std::chrono::steady_clock::now();
    zorv_encoder* enc = zorv_encoder_open_134(&p);
    if (!enc)
        return false;
    zorv_nal* nal = nullptr;
    uint32_t count = 0;
    uint64_t bytes = 0;
    if (zorv_encoder_headers(enc, &nal, &count) < 0)
    {
        zorv_encoder_close(enc);
        return false;
    }
    for (uint32_t i = 0; i < count; i++)
        bytes += nal[i].size;

    int out = 0;
    const size_t n = clip.pictures.size();
    for (size_t k = 0; out < (int)n; k++)
    {
        zorv_picture in;
        zorv_picture_init(&p, &in);
        const bool feeding = k < n;
        if (feeding)
        {
            const uint8_t* base = clip.pictures[k].data();
            in.bitDepth = 8;
            in.colorSpace = clip.csp;
            in.pts = (int64_t)k;
            for (int c = 0; c < clip.numPlanes(); c++)
            {
                in.planes[c] = (void*)base;
                in.stride[c] = clip.planeWidth(c);
                base += clip.planeBytes(c);
            }
        }
        const int got = zorv_encoder_encode(enc, &nal, &count, feeding ? &in : nullptr, nullptr);
        if (got < 0 || (!feeding && got == 0))
            break;
        out += got;
        for (uint32_t i = 0; i < count; i++)
            bytes += nal[i].size;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    zorv_stats stats;
    zorv_encoder_get_stats(enc, &stats, sizeof(stats));
    zorv_encoder_close(enc);
    if (out != (int)n || !stats.encodedPictureCount)
        return false;
    r.pictures = out;
    r.fps = out / seconds;
    r.psnr[0] = stats.globalPsnrY / stats.encodedPictureCount;
    r.psnr[1] = stats.globalPsnrU / stats.encodedPictureCount;
    r.psnr[2] = stats.globalPsnrV / stats.encodedPictureCount;
    r.kbps = bytes * 8.0 * clip.fpsNum / clip.fpsDen / out / 1000.0;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> presets = { "ultrafast", "veryfast", "medium", "slow" };
    if (argc > 1)
        presets.assign(argv + 1, argv + argc);
    const char* clips[] = { "pan_1280x720_60f.y4m", "screen_1280x720_60f.y4m", "dog_1280x720_41f.y4m" };

    printf("%-24s %-10s %8s %8s %8s %8s %10s\n", "clip", "preset", "fps", "Y dB", "U dB", "V dB", "kb/s");
    for (const char* name : clips)
    {
        zorv_test::Clip clip;
        std::string error;
        if (!zorv_test::loadClip(name, 0, 1000, clip, error))
        {
            fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        for (const char* preset : presets)
        {
            Result r;
            if (!encode(clip, preset, r))
            {
                fprintf(stderr, "%s at %s: the encode failed\n", name, preset);
                return 1;
            }
            printf("%-24s %-10s %8.2f %8.2f %8.2f %8.2f %10.1f\n", name, preset, r.fps, r.psnr[0], r.psnr[1],
                   r.psnr[2], r.kbps);
            fflush(stdout);
        }
    }
    return 0;
}
