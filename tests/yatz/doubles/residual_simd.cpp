// Stand-ins for the SIMD transform, scan and deblocking kernels not built
// yet, generated from the lists of yatz/common/x86/dct.h and deblock.h; the
// names of every listed member, quant.h's included.
#include "tests/yatz/doubles/residual_simd.h"

#include "yatz/common/x86/dct.h"
#include "yatz/common/x86/deblock.h"
#include "yatz/common/x86/quant.h"

#include "tests/yatz/doubles/kernelargs.h"

using yatztest::recordKernelCall;

#define P(x) static_cast<const void*>(x)

// Transforms, by the form of their arguments.
#define KIND_sub4x4_dct SUB1
#define KIND_sub8x8_dct8 SUB1
#define KIND_sub8x8_dct_dc SUB1
#define KIND_sub8x16_dct_dc SUB1
#define KIND_sub8x8_dct SUB16
#define KIND_sub16x16_dct SUB16
#define KIND_sub16x16_dct8 SUB64
#define KIND_add4x4_idct ADD1
#define KIND_add8x8_idct8 ADD1
#define KIND_add8x8_idct_dc ADD1
#define KIND_add16x16_idct_dc ADD1
#define KIND_add8x8_idct ADD16
#define KIND_add16x16_idct ADD16
#define KIND_add16x16_idct8 ADD64
#define KIND_dct4x4dc DC
#define KIND_idct4x4dc DC
#define KIND_dct2x4dc D2X4

#define DCT_NAME(slot, sfx) "yatz_" #slot "_" #sfx
#define STAND_SUB1(slot, sfx) \
    void yatz_##slot##_##sfx(dctcoef* d, pixel* a, pixel* b) { recordKernelCall(DCT_NAME(slot, sfx), {P(d), P(a), P(b)}, {}); }
#define STAND_SUB16(slot, sfx) \
    void yatz_##slot##_##sfx(dctcoef (*d)[16], pixel* a, pixel* b) { recordKernelCall(DCT_NAME(slot, sfx), {P(d), P(a), P(b)}, {}); }
#define STAND_SUB64(slot, sfx) \
    void yatz_##slot##_##sfx(dctcoef (*d)[64], pixel* a, pixel* b) { recordKernelCall(DCT_NAME(slot, sfx), {P(d), P(a), P(b)}, {}); }
#define STAND_ADD1(slot, sfx) \
    void yatz_##slot##_##sfx(pixel* p, dctcoef* d) { recordKernelCall(DCT_NAME(slot, sfx), {P(p), P(d)}, {}); }
#define STAND_ADD16(slot, sfx) \
    void yatz_##slot##_##sfx(pixel* p, dctcoef (*d)[16]) { recordKernelCall(DCT_NAME(slot, sfx), {P(p), P(d)}, {}); }
#define STAND_ADD64(slot, sfx) \
    void yatz_##slot##_##sfx(pixel* p, dctcoef (*d)[64]) { recordKernelCall(DCT_NAME(slot, sfx), {P(p), P(d)}, {}); }
#define STAND_DC(slot, sfx) \
    void yatz_##slot##_##sfx(dctcoef* d) { recordKernelCall(DCT_NAME(slot, sfx), {P(d)}, {}); }
#define STAND_D2X4(slot, sfx) \
    void yatz_##slot##_##sfx(dctcoef* d, dctcoef (*b)[16]) { recordKernelCall(DCT_NAME(slot, sfx), {P(d), P(b)}, {}); }
#define STAND_DCT3(kind, slot, sfx) STAND_##kind(slot, sfx)
#define STAND_DCT2(kind, slot, sfx) STAND_DCT3(kind, slot, sfx)
#define STAND_DCT(slot, sfx) STAND_DCT2(KIND_##slot, slot, sfx)

// Scans.
#define ZIGZAG_NAME(slot, order, sfx) "yatz_zigzag_" #slot "_" #order "_" #sfx
#define ZKIND_scan_4x4 SCAN
#define ZKIND_scan_8x8 SCAN
#define ZKIND_sub_4x4 SUB
#define ZKIND_sub_4x4ac SUBAC
#define STAND_Z_SCAN(slot, order, sfx)                                                       \
    void yatz_zigzag_##slot##_##order##_##sfx(dctcoef* l, dctcoef* d)                        \
    {                                                                                        \
        recordKernelCall(ZIGZAG_NAME(slot, order, sfx), {P(l), P(d)}, {});                   \
    }
#define STAND_Z_SUB(slot, order, sfx)                                                        \
    int yatz_zigzag_##slot##_##order##_##sfx(dctcoef* l, const pixel* s, pixel* d)           \
    {                                                                                        \
        return recordKernelCall(ZIGZAG_NAME(slot, order, sfx), {P(l), P(s), P(d)}, {});      \
    }
#define STAND_Z_SUBAC(slot, order, sfx)                                                         \
    int yatz_zigzag_##slot##_##order##_##sfx(dctcoef* l, const pixel* s, pixel* d, dctcoef* dc) \
    {                                                                                           \
        return recordKernelCall(ZIGZAG_NAME(slot, order, sfx), {P(l), P(s), P(d), P(dc)}, {}); \
    }
#define STAND_Z3(kind, slot, order, sfx) STAND_Z_##kind(slot, order, sfx)
#define STAND_Z2(kind, slot, order, sfx) STAND_Z3(kind, slot, order, sfx)
#define STAND_ZIGZAG(slot, order, sfx) STAND_Z2(ZKIND_##slot, slot, order, sfx)
#define STAND_INTERLEAVE(sfx)                                                                              \
    void yatz_zigzag_interleave_8x8_cavlc_##sfx(dctcoef (*d)[16], dctcoef* s, uint8_t* nnz)                \
    {                                                                                                      \
        recordKernelCall("yatz_zigzag_interleave_8x8_cavlc_" #sfx, {P(d), P(s), P(nnz)}, {});              \
    }

// Deblocking, by type.
#define Q_NAME(name, sfx) "yatz_" #name "_" #sfx
#define STAND_D_inter(name, sfx)                                                                              \
    void yatz_##name##_##sfx(pixel* p, intptr_t s, int a, int b, int8_t* tc)                                 \
    {                                                                                                         \
        recordKernelCall(Q_NAME(name, sfx), {P(p), P(tc)}, {(long long)s, a, b, tc[0], tc[1], tc[2], tc[3]}); \
    }
#define STAND_D_intra(name, sfx) \
    void yatz_##name##_##sfx(pixel* p, intptr_t s, int a, int b) { recordKernelCall(Q_NAME(name, sfx), {P(p)}, {(long long)s, a, b}); }
#define STAND_D_strength(name, sfx)                                                                              \
    void yatz_##name##_##sfx(uint8_t* n, int8_t (*r)[40], int16_t (*m)[40][2], uint8_t (*bs)[8][4], int l, int bf) \
    {                                                                                                            \
        recordKernelCall(Q_NAME(name, sfx), {P(n), P(r), P(m), P(bs)}, {l, bf});                                 \
    }
#define STAND_DEBLOCK(type, name, sfx) STAND_D_##type(name, sfx)

extern "C" {
YATZ_X86_DCT_OFF(STAND_DCT)
YATZ_X86_ZIGZAG_OFF(STAND_ZIGZAG)
YATZ_X86_INTERLEAVE_OFF(STAND_INTERLEAVE)
YATZ_X86_DEBLOCK_OFF(STAND_DEBLOCK)
}

namespace yatztest {

std::string residualStandInName(const void* fn)
{
    struct Entry
    {
        const void* fn;
        const char* name;
    };
#define ENTRY_DCT(slot, sfx) {(const void*)yatz_##slot##_##sfx, DCT_NAME(slot, sfx)},
#define ENTRY_ZIGZAG(slot, order, sfx) {(const void*)yatz_zigzag_##slot##_##order##_##sfx, ZIGZAG_NAME(slot, order, sfx)},
#define ENTRY_INTERLEAVE(sfx) {(const void*)yatz_zigzag_interleave_8x8_cavlc_##sfx, "yatz_zigzag_interleave_8x8_cavlc_" #sfx},
#define ENTRY_TYPED(type, name, sfx) {(const void*)yatz_##name##_##sfx, Q_NAME(name, sfx)},
    static const Entry entries[] = {YATZ_X86_DCT(ENTRY_DCT) YATZ_X86_ZIGZAG(ENTRY_ZIGZAG)
                                        YATZ_X86_INTERLEAVE(ENTRY_INTERLEAVE) YATZ_X86_QUANT(ENTRY_TYPED)
                                            YATZ_X86_DEBLOCK_OFF(ENTRY_TYPED)};
    for (const Entry& e : entries)
        if (e.fn == fn)
            return e.name;
    return std::string();
}

} // namespace yatztest
