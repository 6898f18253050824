#include "zorv/input/yuv.h"
#include "zorv/common/common.h"
#include "zorv/common/level.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zorv {

namespace {

// The largest picture any HEVC level allows (the last limited level's
// MaxLumaPs, and a side of at most sqrt(8 x MaxLumaPs)); anything beyond is
// not a picture this encoder can take, and refusing it keeps every frame size
// far from overflow.
bool fitsLargestLevel(int width, int height)
{
    const int64_t maxLumaPs = levels[NUM_LEVELS - 2].maxLumaSamples;
    const int maxLumaSide = (int)std::sqrt(8.0 * (double)maxLumaPs);
    return width >= 0 && height >= 0 && width <= maxLumaSide && height <= maxLumaSide &&
           (int64_t)width * height <= maxLumaPs;
}

} // namespace

YUVInput::YUVInput(InputFileInfo& info)
{
    depth = info.depth;
    width = info.width;
    height = info.height;
    colorSpace = info.csp;

    if (!height || !width || !info.fpsNum || !info.fpsDenom)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "yuv: width, height, and FPS must be specified\n");
        return;
    }
    if (!fitsLargestLevel(width, height))
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "yuv: picture size %dx%d is not supported\n", width, height);
        return;
    }
    if (colorSpace < 0 || colorSpace >= ZORV_CSP_COUNT)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "yuv: unknown colour space %d\n", colorSpace);
        return;
    }
    if (depth < 1 || depth > 16)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "yuv: input depth %d is not supported\n", depth);
        return;
    }
    int64_t bytes = frameBytes(colorSpace, width, height, depth);
    if (bytes <= 0 || bytes > INT_MAX || (uint64_t)bytes > SIZE_MAX / RING)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "yuv: picture size %dx%d is not supported\n", width, height);
        return;
    }
    frameSize = (int)bytes;

    if (!openStream(info.filename))
        return;

    threadActive.store(true);
    if (!allocBuffers())
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "yuv: buffer allocation failure, aborting\n");
        threadActive.store(false);
        return;
    }

    info.frameCount = -1;
    int64_t spare = 0;
    if (strcmp(info.filename, "-"))
    {
        int64_t pos = ifs->tell();
        if (pos >= 0)
        {
            int64_t size = ifs->size();
            if (size > 0)
            {
                int64_t frames = (size - pos) / frameSize;
                info.frameCount = frames > INT_MAX ? INT_MAX : (int)frames;
                spare = (size - pos) % frameSize;
            }
        }
    }

    firstFrame = info.skipFrames > 0 ? info.skipFrames : 0;
    if (info.skipFrames > 0 && !ifs->skip((int64_t)info.skipFrames * frameSize))
    {
        seekPastEnd(info.skipFrames, info.frameCount);
        return;
    }
    // Bytes after the last whole frame are a frame cut short: the frames
    // before it are read, and the input then reports it.
    if (spare)
        setFailure("yuv: frame %d of <%s> is truncated: %lld of its %d bytes are there", info.frameCount,
                   fileName, (long long)spare, frameSize);
}

YUVInput::~YUVInput()
{
    stopThread();
}

} // namespace zorv
