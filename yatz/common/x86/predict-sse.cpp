// The SSE 16x16 V predictor (8-bit): the row above as one aligned 16-byte
// move per row.
#include "yatz/common/x86/predict-block.h"
#include "yatz/common/x86/predict.h"

#if YATZ_BIT_DEPTH == 8
extern "C" void yatz_predict_16x16_v_sse(pixel* src) { predictV<Vec128, 16, 16>(src); }
#endif
