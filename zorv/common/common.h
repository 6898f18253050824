// Services shared by the whole encoder and its front end: logging, time,
// aligned memory, QP / quantiser-scale conversions and whole-file reading.
#ifndef ZORV_COMMON_COMMON_H
#define ZORV_COMMON_COMMON_H

#include <cstddef>
#include <cstdint>

struct zorv_param;

#define ZORV_LOG_NONE    (-1)
#define ZORV_LOG_ERROR   0
#define ZORV_LOG_WARNING 1
#define ZORV_LOG_INFO    2
#define ZORV_LOG_DEBUG   3
#define ZORV_LOG_FULL    4

namespace zorv {

// One colour space of the front end's files: plane count and per-plane
// subsampling shifts. Codes 0..3 equal ChromaFormat.
struct CspInfo
{
    int planes;
    int width[3];
    int height[3];
};
enum { ZORV_CSP_I400, ZORV_CSP_I420, ZORV_CSP_I422, ZORV_CSP_I444, ZORV_CSP_NV12, ZORV_CSP_NV16, ZORV_CSP_COUNT };
extern const CspInfo zorv_cli_csps[ZORV_CSP_COUNT];

// 64 entries: round(256 * 2^(i/64)) - 256.
extern const uint8_t zorv_exp2_lut[64];

// Writes "%-4s [%s]: " (caller, level name) and the message to stderr in one
// write. Dropped when param is given and its log level is below level.
void general_log(const zorv_param* param, const char* caller, int level, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

int64_t zorv_mdate();

// floor(log2(v)) for v >= 1; 0 for 0.
inline uint32_t floorLog2(uint32_t v)
{
    uint32_t n = 0;
    while (v > 1)
    {
        v >>= 1;
        n++;
    }
    return n;
}

// 32-byte aligned; NULL on failure (the caller reports it).
void* zorv_malloc(uint32_t size);
void zorv_free(void* p);

int zorv_exp2fix8(double x);
double zorv_ssim2dB(double ssim);
double zorv_qScale2qp(double qScale);
double zorv_qp2qScale(double qp);
int zorv_picturePlaneSize(int csp, int width, int height, int plane);

// The whole file as text, always ending in a line feed and a NUL; free with
// zorv_free. NULL (with an error message, except for an empty file) on failure.
char* zorv_slurp_file(const char* path);

} // namespace zorv

#endif
