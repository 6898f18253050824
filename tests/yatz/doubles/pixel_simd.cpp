// The names of the SIMD pixel kernels and predictors, generated from the
// lists of yatz/common/x86/pixel.h and yatz/common/x86/predict.h, so that
// the table tests can say which member a slot holds.
#include "yatz/common/x86/pixel.h"
#include "yatz/common/x86/predict.h"

#include "tests/yatz/doubles/kernelargs.h"

// These build a kernel's name as text from the same parts the entry macros paste into its symbol,
// and the two spellings must stay alike. NAME_SIZED(sad, 16x16, sse2) joins its literals into
// "yatz_pixel_sad_16x16_sse2".
#define NAME_SIZED(fam, size, sfx) "yatz_pixel_" #fam "_" #size "_" #sfx
#define NAME_ONE(name, sfx) "yatz_pixel_" #name "_" #sfx
#define NAME_INTRA(kind, sfx) "yatz_intra_" #kind "_" #sfx

namespace yatztest {

// Looks the address up in a table of address and name pairs. Only the address counts, so a kernel
// reached through any slot is named the same way.
std::string simdMemberName(const void* fn)
{
    struct Entry
    {
        const void* fn;
        const char* name;
    };
// Each entry macro ends in a comma, which lets the lists below follow one another in the
// initializer with no separator. Taking the address also means that every listed kernel must be
// defined at link time.
#define ENTRY_SIZED(fam, size, sfx) {(const void*)yatz_pixel_##fam##_##size##_##sfx, NAME_SIZED(fam, size, sfx)},
#define ENTRY_ONE(name, sfx) {(const void*)yatz_pixel_##name##_##sfx, NAME_ONE(name, sfx)},
#define ENTRY_INTRA(kind, sfx) {(const void*)yatz_intra_##kind##_##sfx, NAME_INTRA(kind, sfx)},
#define ENTRY_PREDICTOR(size, mode, sfx) \
    {(const void*)yatz_predict_##size##_##mode##_##sfx, "yatz_predict_" #size "_" #mode "_" #sfx},
// The 8x8 list passes only a mode and a suffix, so the size is fixed here instead of being a
// parameter.
#define ENTRY_PREDICTOR_8x8(mode, sfx) {(const void*)yatz_predict_8x8_##mode##_##sfx, "yatz_predict_8x8_" #mode "_" #sfx},
#define ENTRY_FILTER(sfx) {(const void*)yatz_predict_8x8_filter_##sfx, "yatz_predict_8x8_filter_" #sfx},
    static const Entry entries[] = {
        YATZ_X86_PIXEL_CMP(ENTRY_SIZED) YATZ_X86_PIXEL_SAD_X3(ENTRY_SIZED) YATZ_X86_PIXEL_SAD_X4(ENTRY_SIZED)
        YATZ_X86_PIXEL_HADAMARD_AC_BUT_XOP(ENTRY_SIZED) YATZ_X86_PIXEL_HADAMARD_AC_XOP(ENTRY_SIZED)
        YATZ_X86_PIXEL_NV12_BUT_XOP(ENTRY_ONE) YATZ_X86_PIXEL_ASD8_BUT_XOP(ENTRY_ONE) YATZ_X86_PIXEL_ADS_ALL(ENTRY_ONE)
        YATZ_X86_PIXEL_NV12_XOP(ENTRY_ONE) YATZ_X86_PIXEL_ASD8_XOP(ENTRY_ONE) YATZ_X86_INTRA_X9_4x4_XOP(ENTRY_INTRA)
        YATZ_X86_PIXEL_VAR_ALL(ENTRY_SIZED) YATZ_X86_PIXEL_VAR2_ALL(ENTRY_SIZED)
        YATZ_X86_PIXEL_SSIM_CORE_ALL(ENTRY_ONE) YATZ_X86_PIXEL_SSIM_END_ALL(ENTRY_ONE)
        YATZ_X86_INTRA_X3_ALL(ENTRY_INTRA) YATZ_X86_INTRA_X3_8x8_ALL(ENTRY_INTRA)
        YATZ_X86_INTRA_X9_4x4_BUT_XOP(ENTRY_INTRA) YATZ_X86_INTRA_X9_8x8_ALL(ENTRY_INTRA)
        YATZ_X86_PIXEL_VSAD(ENTRY_ONE) YATZ_X86_PREDICT_BLOCK(ENTRY_PREDICTOR) YATZ_X86_PREDICT_8x8(ENTRY_PREDICTOR_8x8)
        YATZ_X86_PREDICT_FILTER(ENTRY_FILTER)};
    // A linear scan that returns the first match; were two entries to share an address, the
    // earlier one would give the name.
    for (const Entry& e : entries)
        if (e.fn == fn)
            return e.name;
    return std::string();
}

} // namespace yatztest
