// A buffered binary input stream over a file descriptor whose blocking reads
// another thread can interrupt, so that a reader waiting on a stalled pipe or
// terminal (standard input) never holds up shutdown.
#ifndef ZORV_INPUT_INPUTSTREAM_H
#define ZORV_INPUT_INPUTSTREAM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace zorv {

class InputStream
{
public:
    InputStream();
    ~InputStream();

    // "-" is standard input, which is never closed by the stream. False (and
    // no stream, errno telling why) when the file cannot be opened for
    // reading, is a directory, or standard input is already closed.
    bool open(const char* name);

    bool isOpen() const { return fd >= 0; }
    bool eof() const    { return eofSeen; }

    // Like an istream's fail state: set by a short read (end of file, error
    // or interruption) or a failed seek, and sticky.
    bool fail() const   { return fd < 0 || failed; }

    // The system's error number of the read that failed, 0 when the stream
    // failed by its end, a seek past it or an interruption.
    int error() const   { return readError; }

    // Reads exactly n bytes unless the data ends, an error occurs or the
    // stream is interrupted; returns the count read (short reads set fail).
    size_t read(void* dst, size_t n);

    // The next byte, or -1 (end of file, error or interruption; fail is set).
    int get();

    // Discards n bytes: a seek on regular files, reading elsewhere.
    bool skip(int64_t n);

    // Logical position, or -1 when the stream cannot seek.
    int64_t tell() const;

    // Size of a regular file or a seekable device, -1 otherwise.
    int64_t size() const;

    // Reads up to n bytes at an absolute offset without moving the stream;
    // -1 on error.
    int64_t peekAt(int64_t offset, void* dst, size_t n) const;

    // Callable from any thread at any time while the stream exists: every
    // read in progress or to come returns short within a bounded time.
    void interrupt() { interrupted.store(true); }
    bool isInterrupted() const { return interrupted.load(); }

    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

private:
    // Waits until fd is readable or the stream is interrupted.
    bool waitReadable();
    // One read call after the wait; <= 0 sets the eof/fail state.
    ssize_t readSome(void* dst, size_t n);

    static const size_t bufferSize = 65536;

    int               fd;
    bool              ownsFd;
    bool              regular;     // seeks stand in for skipping
    // Written by the reading thread, read by the owner's queries.
    std::atomic<bool> eofSeen;
    std::atomic<bool> failed;
    std::atomic<bool> interrupted;
    std::atomic<int>  readError;
    uint8_t*          buffer;
    size_t            bufPos;
    size_t            bufEnd;
};

} // namespace zorv

#endif
