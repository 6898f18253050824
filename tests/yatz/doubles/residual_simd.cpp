// The names of the SIMD transform, scan and quantisation kernels, generated
// from the lists of yatz/common/x86/dct.h and quant.h.
#include "tests/yatz/doubles/residual_simd.h"

#include "yatz/common/x86/dct.h"
#include "yatz/common/x86/quant.h"

#define DCT_NAME(slot, sfx) "yatz_" #slot "_" #sfx
#define ZIGZAG_NAME(slot, order, sfx) "yatz_zigzag_" #slot "_" #order "_" #sfx
#define Q_NAME(name, sfx) "yatz_" #name "_" #sfx

namespace yatztest {

// Searches a table generated from the kernel lists, comparing addresses and returning the first
// match.
std::string residualMemberName(const void* fn)
{
    struct Entry
    {
        const void* fn;
        const char* name;
    };
#define ENTRY_DCT(slot, sfx) {(const void*)yatz_##slot##_##sfx, DCT_NAME(slot, sfx)},
// The scan order is part of the symbol: slot scan_4x4, order frame and suffix sse2 would give
// yatz_zigzag_scan_4x4_frame_sse2.
#define ENTRY_ZIGZAG(slot, order, sfx) {(const void*)yatz_zigzag_##slot##_##order##_##sfx, ZIGZAG_NAME(slot, order, sfx)},
#define ENTRY_INTERLEAVE(sfx) {(const void*)yatz_zigzag_interleave_8x8_cavlc_##sfx, "yatz_zigzag_interleave_8x8_cavlc_" #sfx},
// The list also supplies a type, which is ignored because an address and a name do not need it.
#define ENTRY_TYPED(type, name, sfx) {(const void*)yatz_##name##_##sfx, Q_NAME(name, sfx)},
    // The lists are joined without commas, since every entry brings its own.
    static const Entry entries[] = {YATZ_X86_DCT(ENTRY_DCT) YATZ_X86_ZIGZAG(ENTRY_ZIGZAG)
                                        YATZ_X86_INTERLEAVE(ENTRY_INTERLEAVE) YATZ_X86_QUANT(ENTRY_TYPED)};
    for (const Entry& e : entries)
        if (e.fn == fn)
            return e.name;
    return std::string();
}

} // namespace yatztest
