// The SSE V predictors: the row above as aligned 16-byte moves per row
// (16x16 in both widths, the chroma blocks at 10 bits).
#include "yatz/common/x86/predict-block.h"
#include "yatz/common/x86/predict.h"

#include <xmmintrin.h>

extern "C" void yatz_predict_16x16_v_sse(pixel* src) { predict_v<Vec128, 16, 16>(src); }
#if YATZ_BIT_DEPTH != 8
extern "C" void yatz_predict_8x8c_v_sse(pixel* src) { predict_v<Vec128, 8, 8>(src); }
extern "C" void yatz_predict_8x16c_v_sse(pixel* src) { predict_v<Vec128, 8, 16>(src); }
#endif

// 10-bit 8x8 V: the filtered row above (16 bytes) as a float vector, one
// unaligned 16-byte store per row.
#if YATZ_BIT_DEPTH != 8
extern "C" void yatz_predict_8x8_v_sse(pixel* src, pixel edge[YATZ_PRED_EDGE_SIZE])
{
    const __m128 top = _mm_loadu_ps((const float*)(edge + 16));
    for (int y = 0; y < 8; y++)
        _mm_storeu_ps((float*)(src + y * YATZ_FDEC_STRIDE), top);
}
#endif
