// The MMX2 predictors (8-bit): plane (four-lane 16-bit ramps, one row per
// step, 8-byte stores), V, H, chroma DC and the 4x4 modes. They leave the
// MMX state in use.
#include "yatz/common/x86/predict-4x4.h"
#include "yatz/common/x86/predict-block.h"
#include "yatz/common/x86/predict-line.h"
#include "yatz/common/x86/predict.h"
#include "yatz/common/x86/predict-plane.h"

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

#if YATZ_BIT_DEPTH == 8
namespace {

template <int w, int h>
inline void plane_core_mmx(pixel* src, int i00, int b, int c)
{
    const __m64 vb = _mm_set1_pi16((short)b), vc = _mm_set1_pi16((short)c), vb4 = _mm_slli_pi16(vb, 2);
    __m64 q[w / 4];
    q[0] = _mm_add_pi16(_mm_set1_pi16((short)i00), _mm_mullo_pi16(vb, _mm_setr_pi16(0, 1, 2, 3)));
    for (int k = 1; k < w / 4; k++)
        q[k] = _mm_add_pi16(q[k - 1], vb4);
    for (int y = 0; y < h; y++) {
        for (int k = 0; k < w / 4; k += 2)
            *(__m64*)(src + y * YATZ_FDEC_STRIDE + 4 * k) =
                _mm_packs_pu16(_mm_srai_pi16(q[k], 5), _mm_srai_pi16(q[k + 1], 5));
        for (int k = 0; k < w / 4; k++)
            q[k] = _mm_adds_pi16(q[k], vc);
    }
}

} // namespace

extern "C" {
void yatz_predict_16x16_p_core_mmx2(pixel* src, int i00, int b, int c) { plane_core_mmx<16, 16>(src, i00, b, c); }
void yatz_predict_8x8c_p_core_mmx2(pixel* src, int i00, int b, int c) { plane_core_mmx<8, 8>(src, i00, b, c); }
void yatz_predict_8x16c_p_core_mmx2(pixel* src, int i00, int b, int c) { plane_core_mmx<8, 16>(src, i00, b, c); }
YATZ_X86_DEFINE_PLANE(16x16, mmx2, mmx2)
YATZ_X86_DEFINE_PLANE(8x8c, mmx2, mmx2)
YATZ_X86_DEFINE_PLANE(8x16c, mmx2, mmx2)
}
#endif

// V, H and the chroma DC modes (both widths; DC_TOP only at 8 bits).
extern "C" {
void yatz_predict_16x16_v_mmx2(pixel* src) { predict_v<Vec64, 16, 16>(src); }
void yatz_predict_16x16_h_mmx2(pixel* src) { predict_h<Vec64, 16, 16>(src); }
void yatz_predict_8x8c_h_mmx2(pixel* src) { predict_h<Vec64, 8, 8>(src); }
void yatz_predict_8x8c_dc_mmx2(pixel* src) { predict_chroma_dc<Vec64, 8>(src); }
void yatz_predict_8x16c_h_mmx2(pixel* src) { predict_h<Vec64, 8, 16>(src); }
void yatz_predict_8x16c_dc_mmx2(pixel* src) { predict_chroma_dc<Vec64, 16>(src); }
#if YATZ_BIT_DEPTH == 8
void yatz_predict_8x8c_dc_top_mmx2(pixel* src) { predict_chroma_dc_top<Vec64, 8>(src); }
void yatz_predict_8x16c_dc_top_mmx2(pixel* src) { predict_chroma_dc_top<Vec64, 16>(src); }
#endif
}

// The 4x4 predictors (8-bit).
#if YATZ_BIT_DEPTH == 8
extern "C" {
void yatz_predict_4x4_dc_mmx2(pixel* src) { predict4x4_dc(src); }
void yatz_predict_4x4_ddl_mmx2(pixel* src) { predict4x4_ddl(src); }
void yatz_predict_4x4_vl_mmx2(pixel* src) { predict4x4_vl(src); }
void yatz_predict_4x4_ddr_mmx2(pixel* src) { predict4x4_ddr(src); }
void yatz_predict_4x4_vr_mmx2(pixel* src) { predict4x4_vr(src); }
void yatz_predict_4x4_hd_mmx2(pixel* src) { predict4x4_hd(src); }
void yatz_predict_4x4_hu_mmx2(pixel* src) { predict4x4_hu(src); }
}
#endif

// The 8x8 luma predictors and the edge filter (8-bit) on eight-sample MMX
// vectors; at 10 bits the 4x4 DC and directional modes on four-sample ones.
extern "C" {
#if YATZ_BIT_DEPTH == 8
YATZ_X86_DEFINE_8x8(v, predict8x8_v, mmx2, Lanes64)
YATZ_X86_DEFINE_8x8(h, predict8x8_h, mmx2, Lanes64)
YATZ_X86_DEFINE_8x8(dc, predict8x8_dc, mmx2, Lanes64)
YATZ_X86_DEFINE_8x8(dc_left, predict8x8_dc_left, mmx2, Lanes64)
YATZ_X86_DEFINE_8x8(dc_top, predict8x8_dc_top, mmx2, Lanes64)
YATZ_X86_DEFINE_8x8_DIRS(mmx2, Lanes64)
YATZ_X86_DEFINE_FILTER(mmx2, filter8x8<Lanes64>)
#else
void yatz_predict_4x4_dc_mmx2(pixel* src) { predict4x4_dc_from_neighbours<Lanes64>(src); }
void yatz_predict_4x4_ddl_mmx2(pixel* src) { predict4x4_ddl_mmx(src); }
void yatz_predict_4x4_ddr_mmx2(pixel* src) { predict4x4_ddr_mmx(src); }
void yatz_predict_4x4_hd_mmx2(pixel* src) { predict4x4_hd_mmx(src); }
void yatz_predict_4x4_vl_mmx2(pixel* src) { predict4x4_vl_mmx(src); }
void yatz_predict_4x4_hu_mmx2(pixel* src) { predict4x4_hu_mmx(src); }
#endif
}
