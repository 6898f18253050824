// The member-defining macro every quantisation unit expands over its list
// of yatz/common/x86/quant.h: yatz_<name>_<sfx> calls the unit's body
// <name>_body, which gives, per coefficient c with multiplier m and bias f,
// sign(c) x (((|c| + f) x m) >> 16) (16-bit lanes in yatz, the low 32 bits
// of the product in yatz10) and reports non-zero levels.
#ifndef YATZ_COMMON_X86_QUANT_DEFINE_H
#define YATZ_COMMON_X86_QUANT_DEFINE_H

#include "yatz/common/x86/quant.h"

#define YATZ_QUANT_DEFINE_quant(name, sfx) \
    int yatz_##name##_##sfx(dctcoef* d, udctcoef* mf, udctcoef* bias) { return name##_body(d, mf, bias); }
#define YATZ_QUANT_DEFINE_quant_4x4x4(name, sfx) \
    int yatz_##name##_##sfx(dctcoef (*d)[16], udctcoef* mf, udctcoef* bias) { return name##_body(d, mf, bias); }
#define YATZ_QUANT_DEFINE_quant_dc(name, sfx) \
    int yatz_##name##_##sfx(dctcoef* d, int mf, int bias) { return name##_body(d, mf, bias); }
#define YATZ_X86_DEFINE_QUANT(type, name, sfx) YATZ_QUANT_DEFINE_##type(name, sfx)

#endif
