// Lookahead throughput on natural content: decided pictures per second at
// 720p and 1080p without a pool and with 4 and 8 workers, with row slices
// off and at 4, the pictures coming from memory; then the analyses at 720p
// with 4 workers: each B-frame placement, the CU-tree and the VBV plan.
//
//   zorv_bench_lookahead [pictures]
//
// The clips are dog_1280x720_41f.y4m and dog_1920x1080_41f.y4m of the clips
// folder; the default is 24 pictures per run.
#include "tests/zorv/lookahead_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace zorv;
using namespace latest;

namespace {

// The pictures of a clip, read once and replayed from memory.
class CachedSource : public PictureSource
{
public:
    // Any failure leaves pictures_ empty or shorter, and count() is how a caller notices: it stays
    // 0 when the clip cannot be opened or the picture cannot be created.
    CachedSource(const char* clip, int frames) : w_(0), h_(0)
    {
        std::unique_ptr<PictureSource> src = clipSource(clip, frames);
        if (!src)
            return;
        w_ = src->width();
        h_ = src->height();
        zorv_param p = lookaheadParam(w_, h_);
        PicYuv pic;
        if (!pic.create(&p))
            return;
        for (int k = 0; k < src->count(); k++)
        {
            // A clip that ends early is no error; the pictures read up to here are kept.
            if (!src->fill(k, pic))
                break;
            std::vector<uint8_t> planes;
            for (int c = 0; c < 3; c++)
            {
                // Chroma sizes come from the picture's own shifts: at 1280x720 with both shifts 1,
                // the planes are 640x360.
                const int pw = c ? (int)pic.width >> pic.chromaShiftH : (int)pic.width;
                const int ph = c ? (int)pic.height >> pic.chromaShiftV : (int)pic.height;
                const int stride = c ? pic.strideC : pic.stride;
                // Rows are appended without their stride padding, so a cached picture is Y, U and
                // V packed back to back. fill() depends on exactly this order and packing.
                for (int y = 0; y < ph; y++)
                    planes.insert(planes.end(), pic.planeOrigin[c] + y * stride, pic.planeOrigin[c] + y * stride + pw);
            }
            pictures_.push_back(planes);
        }
        pic.destroy();
    }
    int width() const override { return w_; }
    int height() const override { return h_; }
    int count() const override { return (int)pictures_.size(); }
    // The index wraps, so a run longer than the clip replays it: with 41 pictures cached, index 41
    // gives picture 0 again. At least one picture must be cached, since the modulo divides by
    // their number, and pic must have the dimensions the cache was filled with.
    bool fill(int index, PicYuv& pic) override
    {
        const uint8_t* s = pictures_[index % pictures_.size()].data();
        for (int c = 0; c < 3; c++)
        {
            const int pw = c ? (int)pic.width >> pic.chromaShiftH : (int)pic.width;
            const int ph = c ? (int)pic.height >> pic.chromaShiftV : (int)pic.height;
            const int stride = c ? pic.strideC : pic.stride;
            // The source advances by the packed width while the destination advances by its
            // stride.
            for (int y = 0; y < ph; y++, s += pw)
                memcpy(pic.planeOrigin[c] + y * stride, s, pw);
        }
        return true;
    }

private:
    int w_, h_;
    std::vector<std::vector<uint8_t>> pictures_;
};

} // namespace

int main(int argc, char** argv)
{
    const int pictures = argc > 1 ? atoi(argv[1]) : 24;
    const char* clips[] = { "dog_1280x720_41f.y4m", "dog_1920x1080_41f.y4m" };
    printf("%-8s %8s %7s %12s\n", "size", "workers", "slices", "pictures/s");
    for (const char* clip : clips)
    {
        CachedSource src(clip, 41);
        if (!src.count())
        {
            fprintf(stderr, "cannot read %s\n", clip);
            return 1;
        }
        for (int workers : { 0, 4, 8 })
            for (int slices : { 0, 4 })
            {
                zorv_param p = lookaheadParam(src.width(), src.height());
                p.lookaheadSlices = slices;
                p.logLevel = ZORV_LOG_ERROR;
                configureForLookahead(p);
                LookaheadDriver d(p, workers);
                // The clock starts once the driver and its workers exist, so the rate covers run()
                // alone; decoding the clip was paid for in CachedSource.
                const auto t0 = std::chrono::steady_clock::now();
                const std::vector<OutputRecord> out = d.run(src, pictures);
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                // The slices column shows what the lookahead settled on, not what was asked for,
                // and a single slice is shown as 0.
                printf("%4dx%-4d %7d %7d %12.1f\n", src.width(), src.height(), workers,
                       d.lookahead->costSlices > 1 ? d.lookahead->costSlices : 0, (double)out.size() / s);
            }
    }
    struct Analysis
    {
        const char* name;
        int bAdapt, cutree, vbv;
    };
    // The cutree and vbv rows keep b-adapt 2, so comparing them with the "b-adapt 2" row gives the
    // cost of the added analysis alone.
    const Analysis analyses[] = { { "b-adapt 0", 0, 0, 0 }, { "b-adapt 1", 1, 0, 0 }, { "b-adapt 2", 2, 0, 0 },
                                  { "cutree", 2, 1, 0 },    { "vbv", 2, 0, 1 },     { "cutree+vbv", 2, 1, 1 } };
    CachedSource src(clips[0], 41);
    printf("\n%-12s %12s\n", "analysis", "pictures/s");
    for (const Analysis& a : analyses)
    {
        zorv_param p = lookaheadParam(src.width(), src.height());
        p.logLevel = ZORV_LOG_ERROR;
        p.bAdapt = a.bAdapt;
        p.cutree = a.cutree;
        // Adaptive quantization is the same for all rows, which leaves the three fields of
        // Analysis as the only difference between them.
        p.aqMode = 1;
        // vbv is only a switch: 1 gives a buffer of 2000 and a maximum rate of 1000, while 0
        // leaves both at 0.
        p.vbvBufsize = a.vbv ? 2000 : 0;
        p.vbvMaxrate = a.vbv ? 1000 : 0;
        configureForLookahead(p);
        LookaheadDriver d(p, 4);
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<OutputRecord> out = d.run(src, pictures);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        printf("%-12s %12.1f\n", a.name, (double)out.size() / s);
    }
    return 0;
}
