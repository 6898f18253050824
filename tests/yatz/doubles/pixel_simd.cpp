// Stand-ins for the SIMD pixel kernels and the SIMD predictors not built
// yet, generated from the lists of yatz/common/x86/pixel.h and
// yatz/common/x86/predict.h. Each logs its call with its arguments; metrics
// return the call's number in the log and write nothing.
#include "yatz/common/x86/pixel.h"
#include "yatz/common/x86/predict.h"

#include "tests/yatz/doubles/kernelargs.h"

#include <utility>

using yatztest::recordKernelCall;

#define P(x) static_cast<const void*>(x)
#define NAME_SIZED(fam, size, sfx) "yatz_pixel_" #fam "_" #size "_" #sfx
#define NAME_ONE(name, sfx) "yatz_pixel_" #name "_" #sfx
#define NAME_INTRA(kind, sfx) "yatz_intra_" #kind "_" #sfx

extern "C" {

#define STAND_IN_CMP(fam, size, sfx)                                                                \
    int yatz_pixel_##fam##_##size##_##sfx(pixel* p1, intptr_t s1, pixel* p2, intptr_t s2)           \
    {                                                                                              \
        return recordKernelCall(NAME_SIZED(fam, size, sfx), {P(p1), P(p2)}, {(long long)s1, (long long)s2}); \
    }
#define STAND_IN_STAT(fam, size, sfx)                                                       \
    uint64_t yatz_pixel_##fam##_##size##_##sfx(pixel* p, intptr_t s)                       \
    {                                                                                      \
        return (uint64_t)recordKernelCall(NAME_SIZED(fam, size, sfx), {P(p)}, {(long long)s}); \
    }
#define STAND_IN_VAR2(fam, size, sfx)                                              \
    int yatz_pixel_##fam##_##size##_##sfx(pixel* e, pixel* d, int* ssd)           \
    {                                                                             \
        return recordKernelCall(NAME_SIZED(fam, size, sfx), {P(e), P(d), P(ssd)}, {}); \
    }
#define STAND_IN_ADS(name, sfx)                                                                             \
    int yatz_pixel_##name##_##sfx(int* dc, uint16_t* sums, int delta, uint16_t* cost, int16_t* mvs, int w, int t) \
    {                                                                                                       \
        return recordKernelCall(NAME_ONE(name, sfx), {P(dc), P(sums), P(cost), P(mvs)}, {delta, w, t});   \
    }
#define STAND_IN_VSAD(name, sfx)                                                                 \
    int yatz_pixel_##name##_##sfx(pixel* p, intptr_t s, int h)                                  \
    {                                                                                           \
        return recordKernelCall(NAME_ONE(name, sfx), {P(p)}, {(long long)s, h});                \
    }
#define STAND_IN_ASD8(name, sfx)                                                                           \
    int yatz_pixel_##name##_##sfx(pixel* p1, intptr_t s1, pixel* p2, intptr_t s2, int h)                  \
    {                                                                                                     \
        return recordKernelCall(NAME_ONE(name, sfx), {P(p1), P(p2)}, {(long long)s1, (long long)s2, h}); \
    }
#define STAND_IN_NV12(name, sfx)                                                                               \
    void yatz_pixel_##name##_##sfx(pixel* p1, intptr_t s1, pixel* p2, intptr_t s2, int w, int h, uint64_t* u, \
                                   uint64_t* v)                                                               \
    {                                                                                                         \
        recordKernelCall(NAME_ONE(name, sfx), {P(p1), P(p2), P(u), P(v)}, {(long long)s1, (long long)s2, w, h}); \
    }
#define STAND_IN_SSIM_CORE(name, sfx)                                                                          \
    void yatz_pixel_##name##_##sfx(const pixel* p1, intptr_t s1, const pixel* p2, intptr_t s2, int sums[2][4]) \
    {                                                                                                         \
        recordKernelCall(NAME_ONE(name, sfx), {P(p1), P(p2), P(sums)}, {(long long)s1, (long long)s2});       \
    }
#define STAND_IN_SSIM_END(name, sfx)                                                         \
    float yatz_pixel_##name##_##sfx(int sum0[5][4], int sum1[5][4], int count)              \
    {                                                                                        \
        return (float)recordKernelCall(NAME_ONE(name, sfx), {P(sum0), P(sum1)}, {count});   \
    }
#define STAND_IN_INTRA_X9_4x4(kind, sfx)                                             \
    int yatz_intra_##kind##_##sfx(pixel* e, pixel* d, uint16_t* bits)               \
    {                                                                               \
        return recordKernelCall(NAME_INTRA(kind, sfx), {P(e), P(d), P(bits)}, {});  \
    }
#define STAND_IN_INTRA_X9_8x8(kind, sfx)                                                          \
    int yatz_intra_##kind##_##sfx(pixel* e, pixel* d, pixel* edge, uint16_t* bits, uint16_t* satds) \
    {                                                                                            \
        return recordKernelCall(NAME_INTRA(kind, sfx), {P(e), P(d), P(edge), P(bits), P(satds)}, {}); \
    }
#define STAND_IN_PREDICTOR(size, mode, sfx)                                                   \
    void yatz_predict_##size##_##mode##_##sfx(pixel* src)                                    \
    {                                                                                        \
        recordKernelCall("yatz_predict_" #size "_" #mode "_" #sfx, {P(src)}, {});            \
    }
#define STAND_IN_PREDICTOR_8x8(mode, sfx)                                                       \
    void yatz_predict_8x8_##mode##_##sfx(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])          \
    {                                                                                          \
        recordKernelCall("yatz_predict_8x8_" #mode "_" #sfx, {P(src), P(edge)}, {});           \
    }
#define STAND_IN_FILTER(sfx)                                                                               \
    void yatz_predict_8x8_filter_##sfx(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE], int neighbours, int filters) \
    {                                                                                                     \
        recordKernelCall("yatz_predict_8x8_filter_" #sfx, {P(src), P(edge)}, {neighbours, filters});     \
    }

// The members the library builds are not stood in for.
YATZ_X86_PIXEL_CMP_OFF(STAND_IN_CMP)
YATZ_X86_PIXEL_STAT(STAND_IN_STAT)
YATZ_X86_PIXEL_VAR2(STAND_IN_VAR2)
YATZ_X86_PIXEL_ADS(STAND_IN_ADS)
YATZ_X86_PIXEL_VSAD_OFF(STAND_IN_VSAD)
YATZ_X86_PIXEL_ASD8(STAND_IN_ASD8)
YATZ_X86_PIXEL_NV12(STAND_IN_NV12)
YATZ_X86_PIXEL_SSIM_CORE(STAND_IN_SSIM_CORE)
YATZ_X86_PIXEL_SSIM_END(STAND_IN_SSIM_END)
YATZ_X86_INTRA_X9_4x4(STAND_IN_INTRA_X9_4x4)
YATZ_X86_INTRA_X9_8x8(STAND_IN_INTRA_X9_8x8)
YATZ_X86_PREDICT_BLOCK_OFF(STAND_IN_PREDICTOR)
YATZ_X86_PREDICT_8x8_OFF(STAND_IN_PREDICTOR_8x8)
YATZ_X86_PREDICT_FILTER_OFF(STAND_IN_FILTER)
}

namespace yatztest {

std::string standInName(const void* fn)
{
    struct Entry
    {
        const void* fn;
        const char* name;
    };
#define ENTRY_SIZED(fam, size, sfx) {(const void*)yatz_pixel_##fam##_##size##_##sfx, NAME_SIZED(fam, size, sfx)},
#define ENTRY_ONE(name, sfx) {(const void*)yatz_pixel_##name##_##sfx, NAME_ONE(name, sfx)},
#define ENTRY_INTRA(kind, sfx) {(const void*)yatz_intra_##kind##_##sfx, NAME_INTRA(kind, sfx)},
#define ENTRY_PREDICTOR(size, mode, sfx) \
    {(const void*)yatz_predict_##size##_##mode##_##sfx, "yatz_predict_" #size "_" #mode "_" #sfx},
#define ENTRY_PREDICTOR_8x8(mode, sfx) {(const void*)yatz_predict_8x8_##mode##_##sfx, "yatz_predict_8x8_" #mode "_" #sfx},
#define ENTRY_FILTER(sfx) {(const void*)yatz_predict_8x8_filter_##sfx, "yatz_predict_8x8_filter_" #sfx},
    static const Entry entries[] = {
        YATZ_X86_PIXEL_CMP(ENTRY_SIZED) YATZ_X86_PIXEL_SAD_X3(ENTRY_SIZED) YATZ_X86_PIXEL_SAD_X4(ENTRY_SIZED)
        YATZ_X86_PIXEL_STAT(ENTRY_SIZED) YATZ_X86_PIXEL_VAR2(ENTRY_SIZED) YATZ_X86_PIXEL_ADS(ENTRY_ONE)
        YATZ_X86_PIXEL_HADAMARD_AC_BUILT(ENTRY_SIZED) YATZ_X86_PIXEL_HADAMARD_AC_XOP(ENTRY_SIZED)
        YATZ_X86_PIXEL_NV12_BUILT(ENTRY_ONE) YATZ_X86_PIXEL_ASD8_BUILT(ENTRY_ONE) YATZ_X86_PIXEL_ADS_BUILT(ENTRY_ONE)
        YATZ_X86_PIXEL_NV12_XOP(ENTRY_ONE) YATZ_X86_PIXEL_ASD8_XOP(ENTRY_ONE) YATZ_X86_INTRA_X9_4x4_XOP(ENTRY_INTRA)
        YATZ_X86_PIXEL_VAR_BUILT(ENTRY_SIZED) YATZ_X86_PIXEL_VAR2_BUILT(ENTRY_SIZED)
        YATZ_X86_PIXEL_SSIM_CORE_BUILT(ENTRY_ONE) YATZ_X86_PIXEL_SSIM_END_BUILT(ENTRY_ONE)
        YATZ_X86_INTRA_X3_BUILT(ENTRY_INTRA) YATZ_X86_INTRA_X3_8x8_BUILT(ENTRY_INTRA)
        YATZ_X86_INTRA_X9_4x4_BUILT(ENTRY_INTRA) YATZ_X86_INTRA_X9_8x8_BUILT(ENTRY_INTRA)
        YATZ_X86_PIXEL_VSAD(ENTRY_ONE) YATZ_X86_PIXEL_ASD8(ENTRY_ONE) YATZ_X86_PIXEL_NV12(ENTRY_ONE)
        YATZ_X86_PIXEL_SSIM_CORE(ENTRY_ONE) YATZ_X86_PIXEL_SSIM_END(ENTRY_ONE)
        YATZ_X86_INTRA_X9_4x4(ENTRY_INTRA) YATZ_X86_INTRA_X9_8x8(ENTRY_INTRA)
        YATZ_X86_PREDICT_BLOCK(ENTRY_PREDICTOR) YATZ_X86_PREDICT_BLOCK_OFF(ENTRY_PREDICTOR)
        YATZ_X86_PREDICT_8x8(ENTRY_PREDICTOR_8x8) YATZ_X86_PREDICT_8x8_OFF(ENTRY_PREDICTOR_8x8)
        YATZ_X86_PREDICT_FILTER(ENTRY_FILTER) YATZ_X86_PREDICT_FILTER_OFF(ENTRY_FILTER)};
    for (const Entry& e : entries)
        if (e.fn == fn)
            return e.name;
    return std::string();
}

} // namespace yatztest
