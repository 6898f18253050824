// Stand-ins for the SIMD motion-compensation kernels the x86 installer
// installs but the library does not build yet (the lowres and
// macroblock-tree _OFF lists of yatz/common/x86/mc.h). Each logs its name
// and its first pointer argument and changes nothing.
#include "yatz/common/x86/mc.h"

#include "tests/yatz/doubles/kernelargs.h"

using yatztest::recordKernelCall;

// Turns a kernel's typed pointer into the element type of the logged pointer list. The static_cast
// takes object pointers only, so an integer passed by mistake does not compile.
#define P(x) static_cast<const void*>(x)

extern "C" {

// The suffix is used twice: ## pastes it into the function's symbol and # turns it into text, so
// the logged name equals the symbol. A suffix of sse2 gives yatz_frame_init_lowres_core_sse2 for
// both. Unnamed parameters only keep the signature.
#define STAND_IN_LOWRES(sfx)                                                                                       \
    void yatz_frame_init_lowres_core_##sfx(pixel* src0, pixel*, pixel*, pixel*, pixel*, intptr_t, intptr_t, int, \
                                           int)                                                                  \
    {                                                                                                            \
        recordKernelCall("yatz_frame_init_lowres_core_" #sfx, {P(src0)}, {});                                   \
    }
// Logs the destination row alone; the value list stays empty, so the length passed last cannot be
// checked from the log.
#define STAND_IN_MBTREE_COST(sfx)                                                                                \
    void yatz_mbtree_propagate_cost_##sfx(int16_t* dst, uint16_t*, uint16_t*, uint16_t*, uint16_t*, float*, int) \
    {                                                                                                            \
        recordKernelCall("yatz_mbtree_propagate_cost_" #sfx, {P(dst)}, {});                                     \
    }
// The logged pointer is ref_costs, the second parameter; the encoder before it is not recorded.
#define STAND_IN_MBTREE_LIST(sfx)                                                                              \
    void yatz_mbtree_propagate_list_##sfx(yatz_encoder*, uint16_t* ref_costs, int16_t (*)[2], int16_t*,       \
                                          uint16_t*, int, int, int, int)                                      \
    {                                                                                                          \
        recordKernelCall("yatz_mbtree_propagate_list_" #sfx, {P(ref_costs)}, {});                             \
    }
// One suffix defines two functions, pack and unpack, so a single list entry covers both
// directions. Their destinations differ in type (uint16_t against float), but each is logged as a
// plain address.
#define STAND_IN_MBTREE_FIX8(sfx)                                                                          \
    void yatz_mbtree_fix8_pack_##sfx(uint16_t* dst, float*, int)                                           \
    {                                                                                                      \
        recordKernelCall("yatz_mbtree_fix8_pack_" #sfx, {P(dst)}, {});                                    \
    }                                                                                                      \
    void yatz_mbtree_fix8_unpack_##sfx(float* dst, uint16_t*, int)                                         \
    {                                                                                                      \
        recordKernelCall("yatz_mbtree_fix8_unpack_" #sfx, {P(dst)}, {});                                  \
    }

// Each list applies the macro it is given to its suffixes, and that expansion is what defines the
// functions. They sit inside extern "C" so that their symbols carry no C++ mangling.
YATZ_X86_LOWRES_OFF(STAND_IN_LOWRES)
YATZ_X86_MBTREE_COST_OFF(STAND_IN_MBTREE_COST)
YATZ_X86_MBTREE_LIST_OFF(STAND_IN_MBTREE_LIST)
YATZ_X86_MBTREE_FIX8_OFF(STAND_IN_MBTREE_FIX8)
}
