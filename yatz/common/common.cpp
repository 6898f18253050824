/*
 * Ends the process on a broken invariant, routes log messages, hands out aligned memory, reduces
 * fractions, reads text files and checks picture sizes. The allocator logs its own failures
 * through the logger's context-free path to stderr, so the file reader just passes a null on.
 * Nothing here keeps changing state between calls.
 */
#include "yatz/common/common.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

extern "C" {
extern const int yatz_bit_depth = YATZ_BIT_DEPTH;
extern const int yatz_chroma_format = 0;
}

void yatz_assert_fail(const char* expr, const char* file, int line, const char* func)
{
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    fflush(stderr);
    abort();
}

const char* yatz_log_level_name(int level)
{
    switch (level)
    {
    case YATZ_LOG_ERROR: return "error";
    case YATZ_LOG_WARNING: return "warning";
    case YATZ_LOG_INFO: return "info";
    case YATZ_LOG_DEBUG: return "debug";
    default: return "unknown";
    }
}

void yatz_log_default(void* priv, int level, const char* fmt, va_list args)
{
    fprintf(stderr, "yatz [%s]: ", yatz_log_level_name(level));
    vfprintf(stderr, fmt, args);
}

void yatz_log(yatz_encoder* h, int level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    if (!h)
        yatz_log_default(nullptr, level, fmt, args);
    else if (level <= h->param.i_log)
        h->param.pf_log(h->param.p_log_private, level, fmt, args);
    va_end(args);
}

int64_t yatz_malloc_hint_length(int size)
{
    // The sum is taken in 64 bits because a size near INT_MAX would overflow int. 0x300000 gives
    // 0x340000, rounded down to 0x200000, so the block's last 0x100000 bytes go unhinted.
    if (size < YATZ_HUGE_THRESHOLD)
        return 0;
    return ((int64_t)size + 0x40000) & ~(int64_t)(YATZ_HUGE_PAGE - 1);
}

void* yatz_malloc(int size)
{
    void* p = nullptr;
    if (size >= 0)
    {
        int64_t hint = yatz_malloc_hint_length(size);
        if (hint)
        {
            // The hinted range lies inside the block: a size just below a
            // whole number of huge pages is rounded up to it.
            size_t bytes = (size_t)(hint > size ? hint : size);
            // A failed posix_memalign leaves the pointer unspecified, hence the reset. A failed
            // madvise is harmless: the block just keeps ordinary pages.
            if (posix_memalign(&p, YATZ_HUGE_PAGE, bytes))
                p = nullptr;
            else
                madvise(p, (size_t)hint, MADV_HUGEPAGE);
        }
        else if (posix_memalign(&p, 64, size ? (size_t)size : 1))
            p = nullptr;
    }
    if (!p)
        yatz_log(nullptr, YATZ_LOG_ERROR, "malloc of size %d failed\n", size);
    return p;
}

void yatz_free(void* p)
{
    free(p);
}

template<typename T>
static void reduce_fraction(T* n, T* d)
{
    T a = *n, b = *d;
    if (!a || !b)
        return;
    // Euclid's algorithm: 50 and 20 become (20, 10), then (10, 0), so dividing by 10 leaves 5 and
    // 2.
    while (b)
    {
        T c = a % b;
        a = b;
        b = c;
    }
    *n /= a;
    *d /= a;
}

void yatz_reduce_fraction(uint32_t* n, uint32_t* d)
{
    reduce_fraction(n, d);
}

void yatz_reduce_fraction64(uint64_t* n, uint64_t* d)
{
    reduce_fraction(n, d);
}

char* yatz_slurp_file(const char* filename)
{
    FILE* fh = fopen(filename, "rb");
    if (!fh)
        return nullptr;
    char* buf = nullptr;
    int64_t size = -1;
    // A failed seek or ftello leaves size negative, which the test below refuses along with an
    // empty file.
    if (!fseeko(fh, 0, SEEK_END))
        size = ftello(fh);
    // The text needs two bytes more than the file (line feed and NUL), and
    // the whole block must fit yatz_malloc's size.
    if (size > 0 && size <= (int64_t)INT_MAX - 2 && !fseeko(fh, 0, SEEK_SET))
    {
        buf = (char*)yatz_malloc((int)size + 2);
        if (buf)
        {
            if (fread(buf, 1, (size_t)size, fh) != (size_t)size)
            {
                yatz_free(buf);
                buf = nullptr;
            }
            else
            {
                // size grows only if a line feed is added, so the NUL stays within the two spare
                // bytes.
                if (buf[size - 1] != '\n')
                    buf[size++] = '\n';
                buf[size] = 0;
            }
        }
    }
    fclose(fh);
    return buf;
}

int yatz_picture_size_ok(int64_t width, int64_t height)
{
    // The sides are bounded before they are multiplied, so the product cannot overflow.
    return width >= 1 && height >= 1 && width <= YATZ_MAX_PICTURE_SIDE && height <= YATZ_MAX_PICTURE_SIDE &&
           width * height <= YATZ_MAX_PICTURE_SAMPLES;
}
