// The MMX chroma V predictors. They leave the MMX state in use.
#include "yatz/common/x86/predict-block.h"
#include "yatz/common/x86/predict.h"

extern "C" void yatz_predict_8x8c_v_mmx(pixel* src) { predict_v<Vec64, 8, 8>(src); }
#if YATZ_BIT_DEPTH == 8
extern "C" void yatz_predict_8x16c_v_mmx(pixel* src) { predict_v<Vec64, 8, 16>(src); }
#endif
