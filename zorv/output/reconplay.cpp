/*
 * Feeds a viewer process through a popen pipe, with the caller as producer and one thread as
 * consumer. writePicture copies a picture into the slot its POC selects, marks the slot and steps
 * writeCount. threadMain repeats outputFrame, which waits for the POC equal to readCount, sends
 * it, frees the slot and steps readCount. finish ends the thread and judges the run by the lost
 * flag, queued against sent, and the viewer's exit status.
 */
#include "zorv/output/reconplay.h"
#include "zorv/output/reconformat.h"
#include "zorv/input/input.h"
#include "zorv/common/common.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace zorv {

std::atomic<bool> ReconPlay::pipeValid(false);

void ReconPlay::sigpipe_handler(int)
{
    static const char msg[] = "exec [error]: pipe closed\n";
    if (pipeValid.exchange(false))
    {
        ssize_t r = write(STDERR_FILENO, msg, sizeof(msg) - 1);
        (void)r;
    }
}

ReconPlay::ReconPlay(const char* command, const zorv_param& param)
    : outputPipe(NULL)
    , frameSize(0)
    , threadActive(false)
    , draining(false)
    , lost(false)
    , queued(0)
    , sent(0)
    , width(param.inputWidth)
    , height(param.inputHeight)
    , colorSpace(param.inputCsp)
    , streamDepth(param.bitdepth == 10 && param.inputCsp != ZORV_CSP_I400 ? 10 : 8)
{
    exitReason[0] = 0;
    // Every slot is set before the first possible return, so after a failed allocation the
    // destructor finds NULL in the rest, not garbage.
    for (int i = 0; i < RING; i++)
    {
        poc[i].store(-1);
        frameData[i] = NULL;
    }

    // By default SIGPIPE ends the whole process. With a handler installed, a write to a closed
    // pipe fails instead and the encode goes on.
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = sigpipe_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGPIPE, &sa, NULL))
        general_log(&param, "exec", ZORV_LOG_ERROR, "Unable to register SIGPIPE handler: %s\n", strerror(errno));

    int64_t bytes = -1;
    if (colorSpace >= 0 && colorSpace < ZORV_CSP_COUNT && width > 0 && height > 0)
        bytes = frameBytes(colorSpace, width, height, streamDepth);
    // A refused format or a size above INT_MAX becomes -1; the loop below then treats its first
    // slot as a failed allocation and no viewer is started.
    frameSize = bytes >= 0 && bytes <= INT_MAX ? (int)bytes : -1;
    for (int i = 0; i < RING; i++)
    {
        frameData[i] = frameSize > 0 ? (uint8_t*)zorv_malloc((uint32_t)frameSize) : NULL;
        if (!frameData[i])
        {
            general_log(NULL, "zorv", ZORV_LOG_ERROR, "malloc of size %d failed\n", frameSize);
            return;
        }
    }

    outputPipe = popen(command, "w");
    if (!outputPipe)
    {
        general_log(&param, "exec", ZORV_LOG_ERROR, "popen(%s) failed\n", command);
        return;
    }

    // Set before the header is written, since a viewer that quits at once raises SIGPIPE there and
    // the handler acts only on a flag that is set.
    pipeValid.store(true);
    if (fprintf(outputPipe, "YUV4MPEG2 W%d H%d F%d:%d Ip C%s%s\n", width, height,
                (int)param.fpsNum, (int)param.fpsDenom, y4mColourTag(colorSpace),
                streamDepth == 10 ? "p10" : "") < 0 || fflush(outputPipe))
        return;
    // Must precede start: the new thread tests this flag first and would end at once if it were
    // still false.
    threadActive.store(true);
    if (!start())
    {
        threadActive.store(false);
        general_log(&param, "exec", ZORV_LOG_ERROR, "unable to start the player thread\n");
    }
}

ReconPlay::~ReconPlay()
{
    finish(false);
    for (int i = 0; i < RING; i++)
        zorv_free(frameData[i]);
}

bool ReconPlay::finish(bool drain)
{
    // After a lost picture the queue has a gap the thread would wait at.
    if (drain && !lost && threadActive.load())
    {
        // The drain test in outputFrame compares writeCount with readCount. An incr here would
        // count a picture that does not exist, and the thread would wait for it.
        draining.store(true);
        writeCount.poke();
    }
    else if (threadActive.exchange(false))
        writeCount.incr();
    stop();

    // Whatever the thread did not send is lost to the viewer.
    bool ok = !lost && sent.load() == queued;
    // Also the way out for the destructor's call after an earlier finish, which has already closed
    // the pipe and set it to NULL.
    if (!outputPipe)
    {
        snprintf(exitReason, sizeof(exitReason), "it could not be started");
        return false;
    }
    if (!ok)
        snprintf(exitReason, sizeof(exitReason), "it did not take every picture");
    const int status = pclose(outputPipe);
    outputPipe = NULL;
    pipeValid.store(false);
    if (status == -1)
    {
        snprintf(exitReason, sizeof(exitReason), "its exit status is unknown");
        ok = false;
    }
    else if (WIFEXITED(status) && WEXITSTATUS(status))
    {
        snprintf(exitReason, sizeof(exitReason), "it exited with status %d", WEXITSTATUS(status));
        ok = false;
    }
    else if (WIFSIGNALED(status))
    {
        snprintf(exitReason, sizeof(exitReason), "it was ended by signal %d", WTERMSIG(status));
        ok = false;
    }
    return ok;
}

bool ReconPlay::writePicture(const zorv_picture& pic)
{
    // A negative POC would give a negative slot index, and -1 is also the mark of a free slot.
    if (!threadActive.load() || !pipeValid.load() || pic.poc < 0)
    {
        lost = true;
        return false;
    }

    // Read once: writeCount is stepped only on the caller's side, so it cannot change while this
    // call waits.
    int w = writeCount.get();
    int r = readCount.get();
    int slot = pic.poc % RING;
    for (;;)
    {
        if (pic.poc < r)
        {
            // With r = 5, POC 44 may enter slot 4, but POC 45 maps to slot 5, which POC 5 still
            // needs, so it waits until r is 6.
            lost = true;
            return false;
        }
        // The POC bound keeps a picture out of the slot of one still due
        // before it, which the writer thread would wait for in vain.
        if (w - r <= RING - 2 && pic.poc - r < RING && poc[slot].load(std::memory_order_acquire) == -1)
        {
            const CspInfo& csp = zorv_cli_csps[colorSpace];
            int bytes = streamDepth > 8 ? 2 : 1;
            uint8_t* dst = frameData[slot];
            for (int p = 0; p < csp.planes; p++)
            {
                int pw = width >> csp.width[p];
                int ph = height >> csp.height[p];
                const uint8_t* src = (const uint8_t*)pic.planes[p];
                for (int y = 0; y < ph; y++, src += pic.stride[p], dst += (size_t)pw * bytes)
                    convertRow(dst, streamDepth, src, pic.bitDepth, pw);
            }
            // Marked before writeCount steps: in the other order the writer thread could wake,
            // find the slot still empty and go back to waiting.
            poc[slot].store(pic.poc, std::memory_order_release);
            queued++;
            writeCount.incr();
            return true;
        }
        r = readCount.waitUntilChanged(r);
        // threadMain clears the flag before it steps readCount, so a wake-up caused by the
        // thread's end is recognised here.
        if (!threadActive.load())
        {
            lost = true;
            return false;
        }
    }
}

bool ReconPlay::writeAll(const void* data, size_t n)
{
    const uint8_t* p = (const uint8_t*)data;
    while (n)
    {
        size_t written = fwrite(p, 1, n, outputPipe);
        if (!pipeValid.load() || !written)
            return false;
        p += written;
        n -= written;
    }
    return true;
}

bool ReconPlay::outputFrame()
{
    int r = readCount.get();   // only this thread raises it
    int slot = r % RING;
    // Draining ends once every queued picture is sent: the pictures queued
    // are then exactly those due from r on.
    writeCount.waitFor([&](int written) {
        return poc[slot].load(std::memory_order_acquire) == r || !threadActive.load() ||
               (draining.load() && written <= r);
    });
    // Reached without the due picture after a stop or a completed drain. If a stop finds it ready,
    // it is still sent, and threadMain ends the loop afterwards.
    if (poc[slot].load(std::memory_order_acquire) != r)
        return false;

    if (!writeAll("FRAME\n", 6) || !writeAll(frameData[slot], (size_t)frameSize) || fflush(outputPipe))
        return false;

    // Freed before readCount steps, because a caller blocked in writePicture wakes on that counter
    // and then tests the slot.
    poc[slot].store(-1, std::memory_order_release);
    sent.fetch_add(1);
    readCount.incr();
    return true;
}

void ReconPlay::threadMain()
{
    while (threadActive.load() && outputFrame())
    {
    }
    threadActive.store(false);
    readCount.incr();
}

} // namespace zorv
