#include "zorv/input/ringinput.h"
#include "zorv/common/common.h"

namespace zorv {

RingInput::RingInput()
    : width(0)
    , height(0)
    , colorSpace(0)
    , depth(8)
    , frameSize(0)
    , threadActive(false)
    , completedFrames(0)
    , ifs(NULL)
{
    for (int i = 0; i < RING; i++)
        buf[i] = NULL;
}

RingInput::~RingInput()
{
    stopThread();
    dropStream();
    for (int i = 0; i < RING; i++)
        zorv_free(buf[i]);
}

bool RingInput::openStream(const char* name)
{
    InputStream* s = new InputStream;
    if (!s->open(name))
    {
        delete s;
        return false;
    }
    ifs = s;
    return true;
}

void RingInput::dropStream()
{
    delete ifs;
    ifs = NULL;
}

bool RingInput::allocBuffers()
{
    for (int i = 0; i < RING; i++)
    {
        buf[i] = (uint8_t*)zorv_malloc((uint32_t)frameSize);
        if (!buf[i])
            return false;
    }
    return true;
}

bool RingInput::startReader()
{
    if (!threadActive.load())
        return true;
    if (start())
        return true;
    threadActive.store(false);
    general_log(NULL, "zorv", ZORV_LOG_ERROR, "%s: unable to start the reader thread\n", getName());
    return false;
}

void RingInput::threadMain()
{
    while (threadActive.load() && ifs && !ifs->fail())
    {
        if (!readFrameHeader())
            break;

        // Only this thread writes completedFrames.
        int w = completedFrames.load(std::memory_order_relaxed);
        int r = readCount.get();
        while (w - r >= AHEAD && threadActive.load())
            r = readCount.waitUntilChanged(r);
        if (!threadActive.load())
            break;

        if (ifs->read(buf[w % RING], (size_t)frameSize) != (size_t)frameSize)
            break;   // end of data or error; a partial frame is dropped
        completedFrames.store(w + 1, std::memory_order_release);
        writeCount.incr();
    }
    threadActive.store(false);
    writeCount.incr();
}

bool RingInput::readPicture(zorv_picture& pic)
{
    // Without a running thread no frame can ever arrive.
    if (!isStarted())
        return false;

    int r = readCount.get();
    for (;;)
    {
        int seen = writeCount.get();
        if (completedFrames.load(std::memory_order_acquire) > r || !threadActive.load())
            break;
        writeCount.waitUntilChanged(seen);
    }
    if (completedFrames.load(std::memory_order_acquire) <= r)
        return false;

    const CspInfo& csp = zorv_cli_csps[colorSpace];
    int bytes = depth > 8 ? 2 : 1;
    pic.colorSpace = colorSpace;
    pic.bitDepth = depth;
    pic.frameSize = (uint64_t)frameSize;
    pic.height = height;
    // Chroma strides count whole samples: halving the luma stride in bytes
    // would give an odd two-byte stride for an odd width, one byte more than
    // the stored row, and push plane 2 past the end of the frame.
    pic.stride[0] = width * bytes;
    pic.stride[1] = (width >> csp.width[1]) * bytes;
    pic.stride[2] = (width >> csp.width[2]) * bytes;
    uint8_t* base = buf[r % RING];
    pic.planes[0] = base;
    pic.planes[1] = base + (size_t)pic.stride[0] * height;
    pic.planes[2] = (uint8_t*)pic.planes[1] + (size_t)pic.stride[1] * (height >> csp.height[1]);

    readCount.incr();
    return true;
}

void RingInput::stopThread()
{
    threadActive.store(false);
    if (ifs)
        ifs->interrupt();
    readCount.incr();
    stop();
}

void RingInput::release()
{
    // The thread calls into the derived reader: stop it while that is whole.
    stopThread();
    delete this;
}

} // namespace zorv
