/*
 * Reads a file or standard input in sequence through one buffer, whose unread bytes lie between
 * bufPos and bufEnd. read, get and skip use those bytes first and then go to the descriptor, which
 * is therefore ahead of the caller's position. Reads that advance the stream go through readSome,
 * which polls in short intervals so that the interrupted flag can end a wait. End of input, errors
 * and interruption all set failed; eofSeen and readError tell them apart.
 */
#include "zorv/input/inputstream.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorv {

namespace {

// How long one poll may sleep before the interruption flag is looked at again;
// bounds the delay of a shutdown behind a stalled input.
const int pollIntervalMs = 50;

} // namespace

InputStream::InputStream()
    : fd(-1)
    , ownsFd(false)
    , regular(false)
    , eofSeen(false)
    , failed(false)
    , interrupted(false)
    , readError(0)
    , buffer(NULL)
    , bufPos(0)
    , bufEnd(0)
{
}

InputStream::~InputStream()
{
    if (ownsFd && fd >= 0)
        close(fd);
    delete[] buffer;
}

// The members are set only once everything has succeeded, so a failed open leaves the object
// closed and it can be tried again. An object that is already open refuses.
bool InputStream::open(const char* name)
{
    if (!name || fd >= 0)
        return false;

    int f;
    bool own;
    if (!strcmp(name, "-"))
    {
        f = STDIN_FILENO;
        own = false;
        // Only checks that standard input is an open descriptor.
        if (fcntl(f, F_GETFD) == -1)
            return false;
    }
    else
    {
        do
            f = ::open(name, O_RDONLY | O_CLOEXEC);
        while (f < 0 && errno == EINTR);
        if (f < 0)
            return false;
        own = true;
    }

    struct stat st;
    if (fstat(f, &st) || S_ISDIR(st.st_mode))
    {
        // Taken before close, which may overwrite errno.
        const int reason = S_ISDIR(st.st_mode) ? EISDIR : errno;
        if (own)
            close(f);
        errno = reason;
        return false;
    }

    buffer = new (std::nothrow) uint8_t[bufferSize];
    if (!buffer)
    {
        if (own)
            close(f);
        errno = ENOMEM;
        return false;
    }
    fd = f;
    ownsFd = own;
    regular = S_ISREG(st.st_mode);
    return true;
}

// False means interrupted and nothing else; a timeout or a signal just starts another round.
bool InputStream::waitReadable()
{
    for (;;)
    {
        if (interrupted.load())
            return false;
        struct pollfd pfd;
        pfd.fd = fd;
        pfd.events = POLLIN;
        pfd.revents = 0;
        int r = poll(&pfd, 1, pollIntervalMs);
        // Readable, hung up or in error: the read call reports which.
        if (r > 0 || (r < 0 && errno != EINTR))
            return true;
    }
}

ssize_t InputStream::readSome(void* dst, size_t n)
{
    for (;;)
    {
        if (!waitReadable())
        {
            // Neither eofSeen nor readError is set here, which distinguishes an interruption from
            // the other failures.
            failed = true;
            return -1;
        }
        ssize_t r = ::read(fd, dst, n);
        if (r > 0)
            return r;
        if (r == 0)
        {
            eofSeen = true;
            failed = true;
            return 0;
        }
        // A descriptor someone else made non-blocking reports EAGAIN when
        // poll's readiness was spurious: wait again.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        readError = errno;
        failed = true;
        return -1;
    }
}

// Returns fewer than n bytes only when the input ended, failed or was interrupted; the bytes
// already copied still count.
size_t InputStream::read(void* dst, size_t n)
{
    if (fail())
        return 0;
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n)
    {
        if (bufPos < bufEnd)
        {
            size_t take = bufEnd - bufPos;
            if (take > n - done)
                take = n - done;
            memcpy(out + done, buffer + bufPos, take);
            bufPos += take;
            done += take;
            continue;
        }
        size_t want = n - done;
        // The buffer is empty at this point, so bypassing it keeps the bytes in order.
        if (want >= bufferSize)
        {
            // Large reads (whole frames) go straight to the destination.
            ssize_t r = readSome(out + done, want);
            if (r <= 0)
                break;
            done += (size_t)r;
        }
        else
        {
            ssize_t r = readSome(buffer, bufferSize);
            if (r <= 0)
                break;
            bufPos = 0;
            bufEnd = (size_t)r;
        }
    }
    return done;
}

int InputStream::get()
{
    if (fail())
        return -1;
    if (bufPos == bufEnd)
    {
        ssize_t r = readSome(buffer, bufferSize);
        if (r <= 0)
            return -1;
        bufPos = 0;
        bufEnd = (size_t)r;
    }
    return buffer[bufPos++];
}

bool InputStream::skip(int64_t n)
{
    if (fail())
        return false;
    if (n <= 0)
        return true;

    size_t buffered = bufEnd - bufPos;
    if ((uint64_t)n <= buffered)
    {
        bufPos += (size_t)n;
        return true;
    }
    // The descriptor already stands past the buffered bytes, so only the rest is left to skip:
    // with 100 buffered, skipping 300 moves it by 200.
    n -= (int64_t)buffered;
    bufPos = bufEnd = 0;

    if (regular)
    {
        off_t cur = lseek(fd, 0, SEEK_CUR);
        struct stat st;
        if (cur < 0 || fstat(fd, &st))
        {
            failed = true;
            return false;
        }
        // Skipping is discarding: going past the end is a short read.
        if (n > (int64_t)st.st_size - (int64_t)cur)
        {
            lseek(fd, 0, SEEK_END);
            eofSeen = true;
            failed = true;
            return false;
        }
        if (lseek(fd, (off_t)n, SEEK_CUR) < 0)
        {
            failed = true;
            return false;
        }
        return true;
    }

    // Input that is not a regular file is read and thrown away; bufPos and bufEnd stay 0, so none
    // of it is taken for data.
    while (n > 0)
    {
        size_t want = n < (int64_t)bufferSize ? (size_t)n : bufferSize;
        ssize_t r = readSome(buffer, want);
        if (r <= 0)
            return false;
        n -= r;
    }
    return true;
}

int64_t InputStream::tell() const
{
    if (fd < 0)
        return -1;
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0)
        return -1;
    // Unread bytes are subtracted: a descriptor at 4096 with 1000 bytes unread gives 3096. Pipes
    // cannot seek and give -1.
    return (int64_t)pos - (int64_t)(bufEnd - bufPos);
}

int64_t InputStream::size() const
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st))
        return -1;
    if (S_ISREG(st.st_mode))
        return (int64_t)st.st_size;
    if (S_ISBLK(st.st_mode))
    {
        // The device's size is where its end lies; the stream's own position
        // is restored afterwards.
        off_t cur = lseek(fd, 0, SEEK_CUR);
        if (cur < 0)
            return -1;
        off_t end = lseek(fd, 0, SEEK_END);
        lseek(fd, cur, SEEK_SET);
        return end < 0 ? -1 : (int64_t)end;
    }
    return -1;
}

// pread leaves the descriptor's position and the buffer alone, so sequential reading goes on
// undisturbed. It may return fewer than n bytes, and gives -1 on a pipe.
int64_t InputStream::peekAt(int64_t offset, void* dst, size_t n) const
{
    if (fd < 0 || offset < 0)
        return -1;
    ssize_t r;
    do
        r = pread(fd, dst, n, (off_t)offset);
    while (r < 0 && errno == EINTR);
    return r;
}

} // namespace zorv
