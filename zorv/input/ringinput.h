// The reader thread and ring of frame buffers shared by the raw and the
// YUV4MPEG2 readers: the thread keeps up to four frames read ahead of the
// consumer, and readPicture hands frames out without copying.
#ifndef ZORV_INPUT_RINGINPUT_H
#define ZORV_INPUT_RINGINPUT_H

#include "zorv/input/input.h"
#include "zorv/input/inputstream.h"
#include "zorv/common/threading.h"

#include <atomic>

namespace zorv {

class RingInput : public InputFile, public Thread
{
public:
    bool startReader() override;
    void release() override;
    bool readPicture(zorv_picture& picture) override;
    bool waitForPicture() override;
    const char* failure() const override;
    bool isEof() const override { return ifs && ifs->eof(); }
    bool isFail() override      { return !ifs || ifs->fail() || !threadActive.load(); }
    int getWidth() const override  { return width; }
    int getHeight() const override { return height; }

protected:
    RingInput();
    ~RingInput() override;

    void threadMain() override;

    // What precedes a frame's samples in the file.
    enum FrameHeader
    {
        HEADER_NONE,     // the format has none (raw input): the samples follow
        HEADER_READ,     // consumed: the frame's samples must follow
        HEADER_END,      // the data ended cleanly before the frame
        HEADER_FAILED,   // damaged; failure() says how
    };

    // Consumes what precedes frame number `frame` (counted from the start of
    // the file) in the file.
    virtual FrameHeader readFrameHeader(int frame) = 0;

    // The first reason the input cannot be read whole wins; later ones are
    // consequences. The text is published before the flag, and the flag
    // before threadActive is cleared.
    void setFailure(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A seek that ran out of data after `frames` frames.
    void seekPastEnd(int skip, int frames);

    // The reason a frame could not be read completely: a short frame, a read
    // error or (while stopping) nothing at all. bytesRead SIZE_MAX: a skip
    // that could not tell how much was there.
    void frameReadFailed(int frame, size_t bytesRead, bool headerRead);

    // The five ring buffers of frameSize bytes; false when one is missing.
    bool allocBuffers();

    // Opens the named file or standard input ("-"); false without a stream.
    bool openStream(const char* name);
    void dropStream();

    // Stops the thread, also one blocked on a stalled input; idempotent. The
    // destructor of every derived reader calls it first, because the thread
    // calls readFrameHeader.
    void stopThread();

    enum { RING = 5, AHEAD = 4 };

    int width;
    int height;
    int colorSpace;
    int depth;
    int frameSize;

    // Cleared by either side when reading ends; each side re-reads it after
    // every wake-up.
    std::atomic<bool> threadActive;

    // readCount: frames handed out by readPicture. writeCount: frames the
    // thread completed, plus one final step when the thread ends, so that a
    // consumer about to wait cannot miss the end (a bare wake-up could fall
    // between its test and its wait). release likewise steps readCount once.
    ThreadSafeInteger readCount;
    ThreadSafeInteger writeCount;

    // Frames completed, published before writeCount is stepped; the count
    // readPicture trusts.
    std::atomic<int> completedFrames;

    uint8_t* buf[RING];
    InputStream* ifs;

    // The file as messages name it; "-" for standard input.
    const char* fileName;
    // The number in the file of the first frame handed out (the skipped
    // frames come before it).
    int firstFrame;

private:
    char failureText[512];
    std::atomic<bool> failed;
};

} // namespace zorv

#endif
