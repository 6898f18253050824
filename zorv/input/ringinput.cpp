/*
 * Reads frames ahead on a separate thread and hands them out as pointers into a ring of buffers.
 * threadMain fills slot w % RING and publishes it through completedFrames, then writeCount;
 * readPicture waits for that, describes slot r % RING and steps readCount, which lets the thread
 * go on. The stream must be open, the buffers allocated and threadActive set before startReader,
 * or no thread is started.
 */
#include "zorv/input/ringinput.h"
#include "zorv/common/common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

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
    , fileName("")
    , firstFrame(0)
    , failed(false)
{
    failureText[0] = 0;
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
    fileName = name ? name : "";
    InputStream* s = new InputStream;
    if (!s->open(name))
    {
        // The message is built before the delete, which could change errno.
        setFailure("%s: cannot read <%s>: %s", getName(), fileName, strerror(errno));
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
    // True here does not mean a thread runs: there is nothing to start, and waitForPicture then
    // returns false.
    if (!threadActive.load())
        return true;
    if (start())
        return true;
    threadActive.store(false);
    general_log(NULL, "zorv", ZORV_LOG_ERROR, "%s: unable to start the reader thread\n", getName());
    return false;
}

void RingInput::setFailure(const char* format, ...)
{
    if (failed.load())
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(failureText, sizeof(failureText), format, args);
    va_end(args);
    failed.store(true);
}

const char* RingInput::failure() const
{
    return failed.load() ? failureText : NULL;
}

void RingInput::seekPastEnd(int skip, int frames)
{
    if (frames >= 0)
        setFailure("%s: --seek %d is at or past the end of <%s>, which holds %d frames", getName(), skip, fileName,
                   frames);
    else
        setFailure("%s: --seek %d is at or past the end of <%s>", getName(), skip, fileName);
}

void RingInput::frameReadFailed(int frame, size_t bytesRead, bool headerRead)
{
    // A release interrupts the read on purpose.
    if (ifs->isInterrupted())
        return;
    // Zero bytes with no header and no error match no case below: the data ended between frames,
    // which is not a failure.
    if (ifs->error())
        setFailure("%s: reading frame %d of <%s> failed: %s", getName(), frame, fileName, strerror(ifs->error()));
    else if (bytesRead == SIZE_MAX)
        setFailure("%s: frame %d of <%s> is truncated", getName(), frame, fileName);
    else if (bytesRead || headerRead)
        setFailure("%s: frame %d of <%s> is truncated: %zu of its %d bytes are there", getName(), frame, fileName,
                   bytesRead, frameSize);
}

void RingInput::threadMain()
{
    while (threadActive.load() && ifs && !ifs->fail())
    {
        // Only this thread writes completedFrames.
        int w = completedFrames.load(std::memory_order_relaxed);
        const int frame = firstFrame + w;
        const FrameHeader header = readFrameHeader(frame);
        if (header == HEADER_END || header == HEADER_FAILED)
            break;

        int r = readCount.get();
        // With r = 1 and w = 4 the thread may fill slot 4: frames 1 to 3 wait in their slots, and
        // slot 0 still holds the picture handed out last. Frame 5 overwrites slot 0 once r is 2,
        // so a picture's planes last until the next readPicture.
        while (w - r >= AHEAD && threadActive.load())
            r = readCount.waitUntilChanged(r);
        if (!threadActive.load())
            break;

        size_t n = ifs->read(buf[w % RING], (size_t)frameSize);
        if (n != (size_t)frameSize)
        {
            // A partial frame is never handed out.
            frameReadFailed(frame, n, header == HEADER_READ);
            break;
        }
        // Pairs with the acquire in waitForPicture: a consumer that sees the new count also sees
        // the samples.
        completedFrames.store(w + 1, std::memory_order_release);
        writeCount.incr();
    }
    threadActive.store(false);
    writeCount.incr();
}

bool RingInput::waitForPicture()
{
    // Without a running thread no frame can ever arrive.
    if (!isStarted())
        return false;
    int r = readCount.get();
    for (;;)
    {
        // Taken before the tests, so that a step falling between them and the wait is noticed as a
        // change from seen.
        int seen = writeCount.get();
        if (completedFrames.load(std::memory_order_acquire) > r || !threadActive.load())
            break;
        writeCount.waitUntilChanged(seen);
    }
    // Read again, because the thread may complete a last frame and clear threadActive between the
    // two loads above.
    return completedFrames.load(std::memory_order_acquire) > r;
}

bool RingInput::readPicture(zorv_picture& pic)
{
    if (!waitForPicture())
        return false;
    const int r = readCount.get();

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
    // For 4:2:0, 65 wide at 10 bits, this gives 32 * 2 = 64 bytes, where half of the luma stride
    // of 130 would be 65.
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
    // Cleared first, so that the thread finds it cleared when interrupt ends a stalled read or the
    // readCount step ends its wait on a full ring.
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
