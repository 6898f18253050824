/*
 * Stateless helpers built on two constant tables. The file reader takes its buffer from the
 * aligned allocator and reports failures through the logger, passing no param so that no log level
 * can hide them. The two quantiser-scale conversions are inverses of each other.
 */
#include "zorv/common/common.h"
#include "zorv/zorv.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>

namespace zorv {

const CspInfo zorv_cli_csps[ZORV_CSP_COUNT] =
{
    { 1, { 0, 0, 0 }, { 0, 0, 0 } }, // i400
    { 3, { 0, 1, 1 }, { 0, 1, 1 } }, // i420
    { 3, { 0, 1, 1 }, { 0, 0, 0 } }, // i422
    { 3, { 0, 0, 0 }, { 0, 0, 0 } }, // i444
    { 2, { 0, 0, 0 }, { 0, 1, 0 } }, // nv12: plane 1 is interleaved chroma at full width
    { 2, { 0, 0, 0 }, { 0, 0, 0 } }, // nv16
};

const uint8_t zorv_exp2_lut[64] =
{
      0,   3,   6,   8,  11,  14,  17,  20,  23,  26,  29,  32,  36,  39,  42,  45,
     48,  52,  55,  58,  62,  65,  69,  72,  76,  80,  83,  87,  91,  94,  98, 102,
    106, 110, 114, 118, 122, 126, 130, 135, 139, 143, 147, 152, 156, 161, 165, 170,
    175, 179, 184, 189, 194, 198, 203, 208, 214, 219, 224, 229, 234, 240, 245, 250
};

void general_log(const zorv_param* param, const char* caller, int level, const char* fmt, ...)
{
    // A null param skips this test, so such messages are always written.
    if (param && param->logLevel < level)
        return;

    static const char* const names[] = { "error", "warning", "info", "debug", "full" };
    const char* name = (level >= 0 && level <= 4) ? names[level] : "unknown";

    const int bufferSize = 4096;
    char buffer[bufferSize];
    int p = 0;
    if (caller)
    {
        p = snprintf(buffer, bufferSize, "%-4s [%s]: ", caller, name);
        // snprintf returns the length it wanted, not the length it stored, so p is clamped to
        // leave at least one byte for the message.
        if (p < 0)
            p = 0;
        else if (p >= bufferSize)
            p = bufferSize - 1;
    }
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer + p, bufferSize - p, fmt, args);
    va_end(args);
    fputs(buffer, stderr);
}

int64_t zorv_mdate()
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

void* zorv_malloc(uint32_t size)
{
    void* p = NULL;
    if (posix_memalign(&p, 32, size))
        return NULL;
    return p;
}

void zorv_free(void* p)
{
    free(p);
}

int zorv_exp2fix8(double x)
{
    const float factor = -64.0f / 6.0f;
    // There are 64 steps per 6 units of x: the low six bits of i pick the table entry, the rest
    // the shift. x = 0 gives i = 512 and the result 256 (1.0 in 8-bit fixed point); x = 6 gives i
    // = 448 and 128.
    int i = (int)(x * factor + 512.5);
    if (i < 0)
        return 0;
    if (i > 1023)
        return 0xffff;
    return ((zorv_exp2_lut[i & 63] + 256) << (i >> 6)) >> 8;
}

double zorv_ssim2dB(double ssim)
{
    // The cap meets the formula, as 1 - ssim = 1e-10 is 100 dB, and keeps zero out of log10.
    if (ssim >= 0.9999999999)
        return 100;
    return -10.0 * log10(1 - ssim);
}

double zorv_qScale2qp(double qScale)
{
    // The factor is 1 / 0.85, so a scale of 0.85 is QP 12 and each doubling adds 6; qScale must be
    // positive.
    return 12.0 + 6.0 * (double)log2(qScale * 1.1764705882352942);
}

double zorv_qp2qScale(double qp)
{
    return 0.85 * pow(2.0, (qp - 12.0) / 6.0);
}

int zorv_picturePlaneSize(int csp, int width, int height, int plane)
{
    // csp must be a table row and plane below its plane count. Plane 1 of 1920x1080 i420 gives 960
    // * 540 = 518400.
    return (width >> zorv_cli_csps[csp].width[plane]) * (height >> zorv_cli_csps[csp].height[plane]);
}

char* zorv_slurp_file(const char* path)
{
    if (!path)
        return NULL;

    FILE* fh = fopen(path, "rb");
    if (!fh)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "unable to open file %s\n", path);
        return NULL;
    }

    char* buf = NULL;
    int64_t size = -1;
    if (!fseeko(fh, 0, SEEK_END))
    {
        size = (int64_t)ftello(fh);
        if (fseeko(fh, 0, SEEK_SET))
            size = -1;
    }
    // The buffer is sized through zorv_malloc's 32-bit argument; anything that
    // does not fit is refused rather than wrapped.
    if (size <= 0 || size > (int64_t)UINT32_MAX - 2)
    {
        if (size > 0)
            general_log(NULL, "zorv", ZORV_LOG_ERROR, "unable to allocate memory\n");
        fclose(fh);
        return NULL;
    }

    // The two spare bytes hold the line feed that may be appended and the closing NUL; the size
    // limit above keeps the sum within 32 bits.
    buf = (char*)zorv_malloc((uint32_t)size + 2);
    if (!buf)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "unable to allocate memory\n");
        fclose(fh);
        return NULL;
    }
    size_t bRead = fread(buf, 1, (size_t)size, fh);
    fclose(fh);
    if (bRead < (size_t)size)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "unable to read the file\n");
        zorv_free(buf);
        return NULL;
    }
    size_t end = (size_t)size;
    if (buf[end - 1] != '\n')
        buf[end++] = '\n';
    buf[end] = 0;
    return buf;
}

} // namespace zorv
