// Stand-ins for the SIMD motion-compensation kernels the x86 installer
// installs but the library does not build yet (the _OFF lists of
// yatz/common/x86/mc.h). Each logs its name and its first pointer
// argument and changes nothing.
#include "yatz/common/x86/mc.h"

#include "tests/yatz/doubles/kernelargs.h"

using yatztest::recordKernelCall;

#define P(x) static_cast<const void*>(x)

extern "C" {

#define STAND_IN_STORE_INTERLEAVE(name, sfx)                                                               \
    void yatz_##name##_##sfx(pixel* dst, intptr_t, pixel*, pixel*, int)                                    \
    {                                                                                                      \
        recordKernelCall("yatz_" #name "_" #sfx, {P(dst)}, {});                                           \
    }
#define STAND_IN_LOAD_DEINTERLEAVE(name, sfx)                                                              \
    void yatz_##name##_##sfx(pixel* dst, pixel*, intptr_t, int)                                            \
    {                                                                                                      \
        recordKernelCall("yatz_" #name "_" #sfx, {P(dst)}, {});                                           \
    }
#define STAND_IN_PLANE_COPY(name, sfx)                                                                     \
    void yatz_##name##_##sfx(pixel* dst, intptr_t, pixel*, intptr_t, int, int)                             \
    {                                                                                                      \
        recordKernelCall("yatz_" #name "_" #sfx, {P(dst)}, {});                                           \
    }
#define STAND_IN_PLANE_INTERLEAVE(name, sfx)                                                               \
    void yatz_##name##_##sfx(pixel* dst, intptr_t, pixel*, intptr_t, pixel*, intptr_t, int, int)           \
    {                                                                                                      \
        recordKernelCall("yatz_" #name "_" #sfx, {P(dst)}, {});                                           \
    }
#define STAND_IN_PLANE_DEINTERLEAVE(name, sfx)                                                             \
    void yatz_##name##_##sfx(pixel* dsta, intptr_t, pixel*, intptr_t, pixel*, intptr_t, int, int)          \
    {                                                                                                      \
        recordKernelCall("yatz_" #name "_" #sfx, {P(dsta)}, {});                                          \
    }
#define STAND_IN_PLANE_RGB(sfx)                                                                                   \
    void yatz_plane_copy_deinterleave_rgb_##sfx(pixel* dsta, intptr_t, pixel*, intptr_t, pixel*, intptr_t, pixel*, \
                                                intptr_t, int, int, int)                                          \
    {                                                                                                             \
        recordKernelCall("yatz_plane_copy_deinterleave_rgb_" #sfx, {P(dsta)}, {});                               \
    }
#define STAND_IN_PLANE_V210(sfx)                                                                               \
    void yatz_plane_copy_deinterleave_v210_##sfx(pixel* dsty, intptr_t, pixel*, intptr_t, uint32_t*, intptr_t, \
                                                 int, int)                                                     \
    {                                                                                                          \
        recordKernelCall("yatz_plane_copy_deinterleave_v210_" #sfx, {P(dsty)}, {});                           \
    }
#define STAND_IN_INTEGRAL_H(name, sfx)                                                                     \
    void yatz_##name##_##sfx(uint16_t* sum, pixel*, intptr_t)                                              \
    {                                                                                                      \
        recordKernelCall("yatz_" #name "_" #sfx, {P(sum)}, {});                                           \
    }
#define STAND_IN_INTEGRAL_4V(sfx)                                                                          \
    void yatz_integral_init4v_##sfx(uint16_t* sum8, uint16_t*, intptr_t)                                   \
    {                                                                                                      \
        recordKernelCall("yatz_integral_init4v_" #sfx, {P(sum8)}, {});                                    \
    }
#define STAND_IN_INTEGRAL_8V(sfx)                                                                          \
    void yatz_integral_init8v_##sfx(uint16_t* sum8, intptr_t)                                              \
    {                                                                                                      \
        recordKernelCall("yatz_integral_init8v_" #sfx, {P(sum8)}, {});                                    \
    }
#define STAND_IN_LOWRES(sfx)                                                                                       \
    void yatz_frame_init_lowres_core_##sfx(pixel* src0, pixel*, pixel*, pixel*, pixel*, intptr_t, intptr_t, int, \
                                           int)                                                                  \
    {                                                                                                            \
        recordKernelCall("yatz_frame_init_lowres_core_" #sfx, {P(src0)}, {});                                   \
    }
#define STAND_IN_MEMCPY(sfx)                                                                               \
    void* yatz_memcpy_aligned_##sfx(void* dst, const void*, size_t)                                        \
    {                                                                                                      \
        recordKernelCall("yatz_memcpy_aligned_" #sfx, {P(dst)}, {});                                      \
        return dst;                                                                                        \
    }                                                                                                      \
    void yatz_memzero_aligned_##sfx(void* dst, size_t)                                                     \
    {                                                                                                      \
        recordKernelCall("yatz_memzero_aligned_" #sfx, {P(dst)}, {});                                     \
    }
#define STAND_IN_MBTREE_COST(sfx)                                                                                \
    void yatz_mbtree_propagate_cost_##sfx(int16_t* dst, uint16_t*, uint16_t*, uint16_t*, uint16_t*, float*, int) \
    {                                                                                                            \
        recordKernelCall("yatz_mbtree_propagate_cost_" #sfx, {P(dst)}, {});                                     \
    }
#define STAND_IN_MBTREE_LIST(sfx)                                                                              \
    void yatz_mbtree_propagate_list_##sfx(yatz_encoder*, uint16_t* ref_costs, int16_t (*)[2], int16_t*,       \
                                          uint16_t*, int, int, int, int)                                      \
    {                                                                                                          \
        recordKernelCall("yatz_mbtree_propagate_list_" #sfx, {P(ref_costs)}, {});                             \
    }
#define STAND_IN_MBTREE_FIX8(sfx)                                                                          \
    void yatz_mbtree_fix8_pack_##sfx(uint16_t* dst, float*, int)                                           \
    {                                                                                                      \
        recordKernelCall("yatz_mbtree_fix8_pack_" #sfx, {P(dst)}, {});                                    \
    }                                                                                                      \
    void yatz_mbtree_fix8_unpack_##sfx(float* dst, uint16_t*, int)                                         \
    {                                                                                                      \
        recordKernelCall("yatz_mbtree_fix8_unpack_" #sfx, {P(dst)}, {});                                  \
    }

YATZ_X86_STORE_INTERLEAVE_OFF(STAND_IN_STORE_INTERLEAVE)
YATZ_X86_LOAD_DEINTERLEAVE_OFF(STAND_IN_LOAD_DEINTERLEAVE)
YATZ_X86_PLANE_COPY_OFF(STAND_IN_PLANE_COPY)
YATZ_X86_PLANE_INTERLEAVE_OFF(STAND_IN_PLANE_INTERLEAVE)
YATZ_X86_PLANE_DEINTERLEAVE_OFF(STAND_IN_PLANE_DEINTERLEAVE)
YATZ_X86_PLANE_RGB_OFF(STAND_IN_PLANE_RGB)
YATZ_X86_PLANE_V210_OFF(STAND_IN_PLANE_V210)
YATZ_X86_INTEGRAL_H_OFF(STAND_IN_INTEGRAL_H)
YATZ_X86_INTEGRAL_4V_OFF(STAND_IN_INTEGRAL_4V)
YATZ_X86_INTEGRAL_8V_OFF(STAND_IN_INTEGRAL_8V)
YATZ_X86_LOWRES_OFF(STAND_IN_LOWRES)
YATZ_X86_MEMCPY_OFF(STAND_IN_MEMCPY)
YATZ_X86_MBTREE_COST_OFF(STAND_IN_MBTREE_COST)
YATZ_X86_MBTREE_LIST_OFF(STAND_IN_MBTREE_LIST)
YATZ_X86_MBTREE_FIX8_OFF(STAND_IN_MBTREE_FIX8)
}
