// The SSE 16x16 V predictor (8-bit): the row above as one aligned 16-byte
// move per row.
#include "yatz/common/x86/predict-block.h"
#include "yatz/common/x86/predict.h"

#include <xmmintrin.h>

#if YATZ_BIT_DEPTH == 8
extern "C" void yatz_predict_16x16_v_sse(pixel* src) { predictV<Vec128, 16, 16>(src); }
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
