// Streams reconstructed pictures as YUV4MPEG2 to a viewer command through a
// pipe. Pictures arrive in coding order and are copied into a ring indexed
// by POC; a writer thread sends them in display order, so a slow viewer holds
// up the encoder only when the ring is full. A viewer that quits ends the
// streaming, never the encode; finish tells the caller whether the viewer
// got every picture.
#ifndef ZORV_OUTPUT_RECONPLAY_H
#define ZORV_OUTPUT_RECONPLAY_H

#include "zorv/zorv.h"
#include "zorv/common/threading.h"

#include <atomic>
#include <cstdio>

namespace zorv {

class ReconPlay : public Thread
{
public:
    // Starts the viewer and the writer thread; on failure streaming is off
    // and every writePicture returns false.
    ReconPlay(const char* command, const zorv_param& param);

    // Stops the writer thread (pictures still queued are dropped), closes the
    // pipe (waiting for the viewer to exit) and frees the ring.
    ~ReconPlay() override;

    // Queues a copy of the picture; false when streaming is off or the
    // picture can never be sent (a POC below the next one due).
    bool writePicture(const zorv_picture& pic);

    // Ends the streaming: with drain, after the writer thread has sent every
    // queued picture; without, at once (the queued pictures are dropped).
    // Then closes the pipe and waits for the viewer. True when the viewer
    // was started, took every picture handed to writePicture and exited
    // with status 0. Once called, the destructor only frees the ring.
    bool finish(bool drain);

    // After a failed finish, why the viewer failed ("it exited with status
    // 1").
    const char* failureReason() const { return exitReason; }

    // True once a pipe has been opened, until a SIGPIPE says the viewer quit.
    static bool isPipeValid() { return pipeValid.load(); }

    enum { RING = 40 };

protected:
    void threadMain() override;

    // Sends the next picture in POC order; false when streaming must end.
    bool outputFrame();

    // Writes n bytes, repeating short writes; false when the pipe is gone.
    bool writeAll(const void* data, size_t n);

    // Only clears pipeValid and, once, writes a fixed message with write(2):
    // both async-signal-safe.
    static void sigpipe_handler(int signal);

    FILE*             outputPipe;
    int               frameSize;
    std::atomic<bool> threadActive;
    // Set by finish before it wakes the writer thread, which then ends once
    // nothing is queued.
    std::atomic<bool> draining;
    // A picture was handed over that the viewer will never see.
    bool              lost;
    int               queued;   // pictures writePicture took (caller's thread)
    std::atomic<int>  sent;     // pictures the writer thread sent whole
    char              exitReason[64];
    int               width;
    int               height;
    int               colorSpace;
    // 10 (two-byte samples, "p10") or 8. 4:0:0 is always sent as 8 bits:
    // its tag "mono" has no depth suffix that readers would honour.
    int               streamDepth;

    // POC held by each slot, -1 when free. Stored by the caller after the
    // copy and cleared by the writer thread after the send, so each side
    // sees the other's bytes complete.
    std::atomic<int>  poc[RING];
    uint8_t*          frameData[RING];

    // readCount: pictures sent, the POC due next; writeCount: pictures
    // queued. Whichever side stops steps the counter the other side waits
    // on, so that side cannot miss the stop between its test and its wait.
    ThreadSafeInteger readCount;
    ThreadSafeInteger writeCount;

    static std::atomic<bool> pipeValid;
    static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
};

} // namespace zorv

#endif
