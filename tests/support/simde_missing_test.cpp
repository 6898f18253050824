// The intrinsics of tests/support/simde_missing.h against SIMDe's
// neighbours (the same operation at another width, or unmasked and then
// masked by SIMDe's own mask moves), against the instructions themselves
// where the processor has them, and at the cases their definitions single
// out: masked memory of unselected lanes untouched, fused multiply-adds
// rounded once.
#include <x86intrin.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The operands of a case: three 64-byte vectors, a mask, a shift count.
struct Operands
{
    // Each operand fills a whole 512-bit register. The 64-byte alignment is required by the
    // aligned loads below, which fault on a misaligned address; narrower forms read only the
    // leading bytes of the same arrays.
    alignas(64) uint8_t a[64], b[64], c[64];
    // Drawn as 32 random bits, while the masked forms cast it to 16, so the upper half has no
    // effect on them.
    uint32_t k;
    // Read by the two shift forms alone; rows whose maxShift is 0 leave it at 0.
    unsigned n;
};

// The bytes start at zero because many forms write fewer than 64 of them: a 256-bit vector, a pair
// of 128-bit ones or 20 bytes of masks. The unwritten tail then compares equal between two forms
// of one operation.
struct Result
{
    alignas(64) uint8_t bytes[64] = {};
    bool operator==(const Result& r) const { return !memcmp(bytes, r.bytes, 64); }
};

// One signature for every form lets kRows hold them as plain pointers, so the tests need no
// knowledge of operand types or widths.
typedef void Form(const Operands& in, Result& out);

// ---- The instructions, where the processor has them ----------------------------

#define NATIVE __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))

// These functions have to stay above the include of simde_missing.h. That header redefines the
// same _mm512_ names as macros, and below it each call would reach the replacement, which would
// then be compared with itself. The target attribute lets them compile without -m flags, so a
// caller must first check that the processor has the sets.
NATIVE void nativeCvtepu8Epi16(const Operands& in, Result& out)
{
    _mm512_store_si512(out.bytes, _mm512_cvtepu8_epi16(_mm256_load_si256((const __m256i*)in.a)));
}
NATIVE void nativeMaskzCvtepu16Epi32(const Operands& in, Result& out)
{
    _mm512_store_si512(out.bytes, _mm512_maskz_cvtepu16_epi32((__mmask16)in.k, _mm256_load_si256((const __m256i*)in.a)));
}
NATIVE void nativeMaskzCvtepi16Epi32(const Operands& in, Result& out)
{
    _mm512_store_si512(out.bytes, _mm512_maskz_cvtepi16_epi32((__mmask16)in.k, _mm256_load_si256((const __m256i*)in.a)));
}
// Sixteen words make a 256-bit result, so only the first 32 bytes of out are written.
NATIVE void nativeMaskzCvtepi32Epi16(const Operands& in, Result& out)
{
    _mm256_store_si256((__m256i*)out.bytes, _mm512_maskz_cvtepi32_epi16((__mmask16)in.k, _mm512_load_si512(in.a)));
}
NATIVE void nativeMaskzCvtepi32Ps(const Operands& in, Result& out)
{
    _mm512_store_ps(out.bytes, _mm512_maskz_cvtepi32_ps((__mmask16)in.k, _mm512_load_si512(in.a)));
}
NATIVE void nativeMaskzCvtpsEpi32(const Operands& in, Result& out)
{
    _mm512_store_si512(out.bytes, _mm512_maskz_cvtps_epi32((__mmask16)in.k, _mm512_load_ps(in.a)));
}
NATIVE void nativeMaskzSrliEpi32(const Operands& in, Result& out)
{
    _mm512_store_si512(out.bytes, _mm512_maskz_srli_epi32((__mmask16)in.k, _mm512_load_si512(in.a), in.n));
}
NATIVE void nativeMaskzSraEpi32(const Operands& in, Result& out)
{
    // The instruction takes its count from the low quadword of an xmm register. The move from a
    // 32-bit integer clears the bits above it, so that quadword equals n.
    _mm512_store_si512(out.bytes, _mm512_maskz_sra_epi32((__mmask16)in.k, _mm512_load_si512(in.a),
                                                         _mm_cvtsi32_si128((int)in.n)));
}
// Packs five masks into one result as consecutive 32-bit values, bytes 0 to 19. The ours and next
// forms must keep the same order, since the comparison sees only bytes.
NATIVE void nativeTestMasks(const Operands& in, Result& out)
{
    const __m128i a = _mm_load_si128((const __m128i*)in.a), b = _mm_load_si128((const __m128i*)in.b);
    const __m256i a2 = _mm256_load_si256((const __m256i*)in.a), b2 = _mm256_load_si256((const __m256i*)in.b);
    // The masks have 8, 4, 16 and 16 meaningful bits; widening to 32 bits fills the rest with
    // zeros.
    const uint32_t k[4] = {_mm_test_epi16_mask(a, b), _mm_test_epi32_mask(a, b), _mm256_test_epi16_mask(a2, b2),
                           _mm256_cmpgt_epi16_mask(a2, b2)};
    memcpy(out.bytes, k, sizeof(k));
    const uint32_t gt = _mm512_cmpgt_epi16_mask(_mm512_load_si512(in.a), _mm512_load_si512(in.b));
    memcpy(out.bytes + sizeof(k), &gt, 4);
}
NATIVE void nativeMaddEpi16(const Operands& in, Result& out)
{
    _mm512_store_si512(out.bytes, _mm512_madd_epi16(_mm512_load_si512(in.a), _mm512_load_si512(in.b)));
}
NATIVE void nativeMulloEpi32(const Operands& in, Result& out)
{
    _mm512_store_si512(out.bytes, _mm512_mullo_epi32(_mm512_load_si512(in.a), _mm512_load_si512(in.b)));
}
NATIVE void nativeMaskzLoaduEpi32(const Operands& in, Result& out)
{
    _mm512_store_si512(out.bytes, _mm512_maskz_loadu_epi32((__mmask16)in.k, in.a));
}
NATIVE void nativeMaskStoreuEpi32(const Operands& in, Result& out)
{
    // The destination first receives b, so a lane the store leaves alone shows b's value and one
    // written by mistake shows a's.
    memcpy(out.bytes, in.b, 64);
    _mm512_mask_storeu_epi32(out.bytes, (__mmask16)in.k, _mm512_load_si512(in.a));
}
NATIVE void nativeFmadd(const Operands& in, Result& out)
{
    _mm512_store_ps(out.bytes, _mm512_fmadd_ps(_mm512_load_ps(in.a), _mm512_load_ps(in.b), _mm512_load_ps(in.c)));
}
// FMA3 stands in for the FMA4 operations here: both compute a x b + c and -(a x b) + c with a
// single rounding. It needs its own target and its own processor check, separate from the AVX-512
// ones.
__attribute__((target("fma"))) void nativeMacc(const Operands& in, Result& out)
{
    const __m128 a = _mm_load_ps((const float*)in.a), b = _mm_load_ps((const float*)in.b),
                 c = _mm_load_ps((const float*)in.c);
    // The sum goes to bytes 0 to 15 and the negated-product form to bytes 16 to 31, the layout
    // oursMacc uses.
    _mm_store_ps((float*)out.bytes, _mm_fmadd_ps(a, b, c));
    _mm_store_ps((float*)out.bytes + 4, _mm_fnmadd_ps(a, b, c));
}

#undef NATIVE

} // namespace

#include "tests/support/simde_missing.h"

namespace {

// Loads and stores of the byte arrays.
simde__m128i v128(const uint8_t* p)
{
    // An aligned load: p must be a multiple of 16, which the start of each operand array is.
    return simde_mm_load_si128((const simde__m128i*)p);
}
simde__m256i v256(const uint8_t* p)
{
    return simde_mm256_load_si256((const simde__m256i*)p);
}
void st256(uint8_t* p, simde__m256i v)
{
    simde_mm256_store_si256((simde__m256i*)p, v);
}
// 128-bit part i of a vector.
simde__m128i part(const uint8_t* p, int i)
{
    // For i from 0 to 3 this walks a 64-byte operand in quarters. The load is unaligned, so it
    // asks nothing of p.
    return simde_mm_loadu_si128(p + 16 * i);
}

// ---- The missing intrinsics (the header's names) ------------------------------

void oursCvtepu8Epi16(const Operands& in, Result& out)
{
    // From here on the plain intrinsic names are the header's macros and reach namespace
    // simdemissing. Loads and stores keep the simde_ prefix, so the operation under test is the
    // only thing taken from the header.
    simde_mm512_store_si512(out.bytes, _mm512_cvtepu8_epi16(v256(in.a)));
}
void oursMaskzCvtepu16Epi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, _mm512_maskz_cvtepu16_epi32((__mmask16)in.k, v256(in.a)));
}
void oursMaskzCvtepi16Epi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, _mm512_maskz_cvtepi16_epi32((__mmask16)in.k, v256(in.a)));
}
void oursMaskzCvtepi32Epi16(const Operands& in, Result& out)
{
    st256(out.bytes, _mm512_maskz_cvtepi32_epi16((__mmask16)in.k, simde_mm512_load_si512(in.a)));
}
void oursMaskzCvtepi32Ps(const Operands& in, Result& out)
{
    simde_mm512_store_ps(out.bytes, _mm512_maskz_cvtepi32_ps((__mmask16)in.k, simde_mm512_load_si512(in.a)));
}
void oursMaskzCvtpsEpi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, _mm512_maskz_cvtps_epi32((__mmask16)in.k, simde_mm512_load_ps(in.a)));
}
void oursMaskzSrliEpi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, _mm512_maskz_srli_epi32((__mmask16)in.k, simde_mm512_load_si512(in.a), in.n));
}
void oursMaskzSraEpi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, _mm512_maskz_sra_epi32((__mmask16)in.k, simde_mm512_load_si512(in.a),
                                                              simde_mm_cvtsi32_si128((int)in.n)));
}
void oursTestMasks(const Operands& in, Result& out)
{
    // Same operands, widths and packing order as nativeTestMasks.
    const simde__m128i a = v128(in.a), b = v128(in.b);
    const simde__m256i a2 = v256(in.a), b2 = v256(in.b);
    const uint32_t k[4] = {_mm_test_epi16_mask(a, b), _mm_test_epi32_mask(a, b), _mm256_test_epi16_mask(a2, b2),
                           _mm256_cmpgt_epi16_mask(a2, b2)};
    memcpy(out.bytes, k, sizeof(k));
    const uint32_t gt = _mm512_cmpgt_epi16_mask(simde_mm512_load_si512(in.a), simde_mm512_load_si512(in.b));
    memcpy(out.bytes + sizeof(k), &gt, 4);
}
void oursMaddEpi16(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, _mm512_madd_epi16(simde_mm512_load_si512(in.a), simde_mm512_load_si512(in.b)));
}
void oursMulloEpi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, _mm512_mullo_epi32(simde_mm512_load_si512(in.a), simde_mm512_load_si512(in.b)));
}
void oursXopMultiplyAdds(const Operands& in, Result& out)
{
    // Two XOP operations share a row: the doubleword form fills bytes 0 to 15 and the word-pair
    // form bytes 16 to 31. The same c is the addend of both.
    const simde__m128i a = part(in.a, 0), b = part(in.b, 0), c = part(in.c, 0);
    simde_mm_storeu_si128((simde__m128i*)out.bytes, _mm_macc_epi32(a, b, c));
    simde_mm_storeu_si128((simde__m128i*)(out.bytes + 16), _mm_maddd_epi16(a, b, c));
}
void oursMaskzLoaduEpi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, _mm512_maskz_loadu_epi32((__mmask16)in.k, in.a));
}
void oursMaskStoreuEpi32(const Operands& in, Result& out)
{
    // As in nativeMaskStoreuEpi32, b is the background that unselected lanes must keep.
    memcpy(out.bytes, in.b, 64);
    _mm512_mask_storeu_epi32(out.bytes, (__mmask16)in.k, simde_mm512_load_si512(in.a));
}
void oursFmadd(const Operands& in, Result& out)
{
    simde_mm512_store_ps(out.bytes, _mm512_fmadd_ps(simde_mm512_load_ps(in.a), simde_mm512_load_ps(in.b),
                                                    simde_mm512_load_ps(in.c)));
}
void oursMacc(const Operands& in, Result& out)
{
    const simde__m128 a = simde_mm_load_ps((const float*)in.a), b = simde_mm_load_ps((const float*)in.b),
                      c = simde_mm_load_ps((const float*)in.c);
    simde_mm_store_ps((float*)out.bytes, _mm_macc_ps(a, b, c));
    simde_mm_store_ps((float*)out.bytes + 4, _mm_nmacc_ps(a, b, c));
}

// ---- SIMDe's neighbours -------------------------------------------------------------


simde__m512i joined(simde__m256i lo, simde__m256i hi)
{
    // The cast leaves the upper 256 bits undefined; the insertion at index 1 then overwrites
    // exactly those, so the whole result is defined.
    return simde_mm512_inserti64x4(simde_mm512_castsi256_si512(lo), hi, 1);
}

// Builds the 512-bit widening from two 256-bit ones: source bytes 0 to 15 become words 0 to 15 and
// bytes 16 to 31 become words 16 to 31.
void nextCvtepu8Epi16(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, joined(simde_mm256_cvtepu8_epi16(part(in.a, 0)),
                                               simde_mm256_cvtepu8_epi16(part(in.a, 1))));
}
// Widens every lane first and zeroes the unselected ones afterwards with SIMDe's mask move. The
// other masked neighbours follow the same pattern, so they check the replacement's masking as well
// as its arithmetic.
void nextMaskzCvtepu16Epi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, simde_mm512_maskz_mov_epi32((simde__mmask16)in.k,
        joined(simde_mm256_cvtepu16_epi32(part(in.a, 0)), simde_mm256_cvtepu16_epi32(part(in.a, 1)))));
}
void nextMaskzCvtepi16Epi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, simde_mm512_maskz_mov_epi32((simde__mmask16)in.k,
        joined(simde_mm256_cvtepi16_epi32(part(in.a, 0)), simde_mm256_cvtepi16_epi32(part(in.a, 1)))));
}
void nextMaskzCvtepi32Epi16(const Operands& in, Result& out)
{
    // The low words of each part's doublewords, by a byte shuffle.
    const simde__m128i low = simde_mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    // Each 16-byte part holds four doublewords, whose low words the shuffle gathers into its first
    // 8 bytes; those 8 are stored and the zeroed rest dropped. Doubleword 5, for example, is the
    // second of part 1: its bytes 4 and 5 move to 2 and 3 and land at words + 10, which is word 5.
    alignas(32) uint8_t words[32];
    for (int i = 0; i < 4; i++)
        simde_mm_storel_epi64((simde__m128i*)(words + 8 * i), simde_mm_shuffle_epi8(part(in.a, i), low));
    st256(out.bytes, simde_mm256_maskz_mov_epi16((simde__mmask16)in.k,
                                                                   v256(words)));
}
void nextMaskzCvtepi32Ps(const Operands& in, Result& out)
{
    const simde__m256 lo = simde_mm256_cvtepi32_ps(v256(in.a));
    const simde__m256 hi = simde_mm256_cvtepi32_ps(v256(in.a + 32));
    // The halves are joined through memory, since joined() takes integer vectors.
    alignas(64) float f[16];
    simde_mm256_store_ps(f, lo);
    simde_mm256_store_ps(f + 8, hi);
    simde_mm512_store_ps(out.bytes, simde_mm512_maskz_mov_ps((simde__mmask16)in.k, simde_mm512_load_ps(f)));
}
// Paired with FloatsInRange only. The row that adds NaN and out-of-range values has no neighbour
// and is checked against the instruction instead.
void nextMaskzCvtpsEpi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, simde_mm512_maskz_mov_epi32((simde__mmask16)in.k,
        joined(simde_mm256_cvtps_epi32(simde_mm256_load_ps((const float*)in.a)),
               simde_mm256_cvtps_epi32(simde_mm256_load_ps((const float*)in.a + 8)))));
}
void nextMaskzSrliEpi32(const Operands& in, Result& out)
{
    simde_mm512_store_si512(out.bytes, simde_mm512_maskz_mov_epi32((simde__mmask16)in.k,
                                                                   simde_mm512_srli_epi32(simde_mm512_load_si512(in.a), in.n)));
}
void nextMaskzSraEpi32(const Operands& in, Result& out)
{
    // The 256-bit shift takes its count the same way as the 512-bit one, so counts above 31 are
    // compared too.
    const simde__m128i n = simde_mm_cvtsi32_si128((int)in.n);
    simde_mm512_store_si512(out.bytes, simde_mm512_maskz_mov_epi32((simde__mmask16)in.k,
        joined(simde_mm256_sra_epi32(v256(in.a), n),
               simde_mm256_sra_epi32(v256(in.a + 32), n))));
}
void nextTestMasks(const Operands& in, Result& out)
{
    // The narrow tests on the operands zero-extended to 512 bits.
    const auto wide = [&](const uint8_t* p, int bytes) {
        // Bytes past the copied ones stay zero, and a zero lane ANDed with anything is zero. The
        // wide test therefore sets no mask bit beyond the narrow operand's lanes.
        alignas(64) uint8_t v[64] = {};
        memcpy(v, p, bytes);
        return simde_mm512_load_si512(v);
    };
    // Makes a 16-bit mask from a 256-bit compare, for the lower (0) or upper (1) half of the
    // operands.
    const auto gt16 = [&](int half) {
        const simde__m256i g = simde_mm256_cmpgt_epi16(v256(in.a + 32 * half),
                                                      v256(in.b + 32 * half));
        // A true word compare is all ones, so it yields two equal bits here, one per byte.
        const uint32_t bytes = (uint32_t)simde_mm256_movemask_epi8(g);
        uint32_t k = 0;
        // Keeps one bit of each pair. If word 3 is greater, bits 6 and 7 of bytes are set, and bit
        // 6 moves to bit 3 of k.
        for (int i = 0; i < 16; i++)
            k |= (bytes >> (2 * i) & 1) << i;
        return k;
    };
    const uint32_t k[4] = {(uint32_t)(simde_mm512_test_epi16_mask(wide(in.a, 16), wide(in.b, 16)) & 0xff),
                           (uint32_t)(simde_mm512_test_epi32_mask(wide(in.a, 16), wide(in.b, 16)) & 0xf),
                           (uint32_t)(simde_mm512_test_epi16_mask(wide(in.a, 32), wide(in.b, 32)) & 0xffff),
                           gt16(0)};
    memcpy(out.bytes, k, sizeof(k));
    // Half 0 supplies bits 0 to 15 of the 32-lane mask and half 1 bits 16 to 31.
    const uint32_t gt = gt16(0) | gt16(1) << 16;
    memcpy(out.bytes + sizeof(k), &gt, 4);
}
void nextMaddEpi16(const Operands& in, Result& out)
{
    // Splitting at 32 bytes is exact because each sum uses two adjacent words, and no such pair
    // crosses the boundary.
    st256(out.bytes, simde_mm256_madd_epi16(v256(in.a),
                                                              v256(in.b)));
    st256(out.bytes + 32, simde_mm256_madd_epi16(v256(in.a + 32),
                                                                   v256(in.b + 32)));
}
void nextMulloEpi32(const Operands& in, Result& out)
{
    for (int i = 0; i < 4; i++)
        simde_mm_storeu_si128((simde__m128i*)(out.bytes + 16 * i), simde_mm_mullo_epi32(part(in.a, i), part(in.b, i)));
}
void nextXopMultiplyAdds(const Operands& in, Result& out)
{
    const simde__m128i a = part(in.a, 0), b = part(in.b, 0), c = part(in.c, 0);
    // Multiplying and adding in two steps equals the combined instruction, because integer results
    // wrap modulo 2^32 at either step. The floating-point rows have no such neighbour, since there
    // a second rounding changes the result.
    simde_mm_storeu_si128((simde__m128i*)out.bytes, simde_mm_add_epi32(simde_mm_mullo_epi32(a, b), c));
    simde_mm_storeu_si128((simde__m128i*)(out.bytes + 16), simde_mm_add_epi32(simde_mm_madd_epi16(a, b), c));
}
void nextMaskzLoaduEpi32(const Operands& in, Result& out)
{
    // Reads all 64 bytes and masks afterwards, which is harmless on a full operand array. It
    // confirms the values only; that unselected memory is left alone is checked at the guard page
    // further down.
    simde_mm512_store_si512(out.bytes, simde_mm512_maskz_mov_epi32((simde__mmask16)in.k,
                                                                   simde_mm512_loadu_si512(in.a)));
}
void nextMaskStoreuEpi32(const Operands& in, Result& out)
{
    // Expresses the masked store as a blend: a where the bit of k is set, b where it is clear,
    // matching the b background of the other two forms.
    simde_mm512_store_si512(out.bytes, simde_mm512_mask_mov_epi32(simde_mm512_load_si512(in.b),
                                                                  (simde__mmask16)in.k, simde_mm512_load_si512(in.a)));
}

// ---- The cases ------------------------------------------------------------------

enum Values { Integers, FloatsInRange, Floats, FloatProducts };

// One operation, or a group sharing one result, with its implementations. A null neighbour drops
// the row from the first test and a null native from the second.
struct Row
{
    const char* name;
    Form* ours;
    Form* neighbour; // SIMDe's form of the same operation, or null
    Form* native;    // the instruction, or null (XOP: no test machine has it)
    bool fma3;       // the native form needs FMA3 (else AVX-512)
    // Selects how operands() fills a, b and c; it must suit how the forms interpret them.
    Values values;
    // Inclusive upper bound of the random shift count. The shift rows use 40 so that counts above
    // 31 occur.
    unsigned maxShift;
};

// The conversion from single precision has two rows: one limited to values that fit, for the
// neighbour, and one with the full range, for the instruction alone. Adding or removing a row with
// a neighbour changes the count expected by the first test.
const Row kRows[] = {
    {"_mm512_cvtepu8_epi16", oursCvtepu8Epi16, nextCvtepu8Epi16, nativeCvtepu8Epi16, false, Integers, 0},
    {"_mm512_maskz_cvtepu16_epi32", oursMaskzCvtepu16Epi32, nextMaskzCvtepu16Epi32, nativeMaskzCvtepu16Epi32, false,
     Integers, 0},
    {"_mm512_maskz_cvtepi16_epi32", oursMaskzCvtepi16Epi32, nextMaskzCvtepi16Epi32, nativeMaskzCvtepi16Epi32, false,
     Integers, 0},
    {"_mm512_maskz_cvtepi32_epi16", oursMaskzCvtepi32Epi16, nextMaskzCvtepi32Epi16, nativeMaskzCvtepi32Epi16, false,
     Integers, 0},
    {"_mm512_maskz_cvtepi32_ps", oursMaskzCvtepi32Ps, nextMaskzCvtepi32Ps, nativeMaskzCvtepi32Ps, false, Integers, 0},
    {"_mm512_maskz_cvtps_epi32 in range", oursMaskzCvtpsEpi32, nextMaskzCvtpsEpi32, nativeMaskzCvtpsEpi32, false,
     FloatsInRange, 0},
    {"_mm512_maskz_cvtps_epi32", oursMaskzCvtpsEpi32, nullptr, nativeMaskzCvtpsEpi32, false, Floats, 0},
    {"_mm512_maskz_srli_epi32", oursMaskzSrliEpi32, nextMaskzSrliEpi32, nativeMaskzSrliEpi32, false, Integers, 40},
    {"_mm512_maskz_sra_epi32", oursMaskzSraEpi32, nextMaskzSraEpi32, nativeMaskzSraEpi32, false, Integers, 40},
    {"test and compare masks", oursTestMasks, nextTestMasks, nativeTestMasks, false, Integers, 0},
    {"_mm512_madd_epi16", oursMaddEpi16, nextMaddEpi16, nativeMaddEpi16, false, Integers, 0},
    {"_mm512_mullo_epi32", oursMulloEpi32, nextMulloEpi32, nativeMulloEpi32, false, Integers, 0},
    {"_mm_macc_epi32 and _mm_maddd_epi16", oursXopMultiplyAdds, nextXopMultiplyAdds, nullptr, false, Integers, 0},
    {"_mm512_maskz_loadu_epi32", oursMaskzLoaduEpi32, nextMaskzLoaduEpi32, nativeMaskzLoaduEpi32, false, Integers, 0},
    {"_mm512_mask_storeu_epi32", oursMaskStoreuEpi32, nextMaskStoreuEpi32, nativeMaskStoreuEpi32, false, Integers, 0},
    {"_mm512_fmadd_ps", oursFmadd, nullptr, nativeFmadd, false, FloatProducts, 0},
    {"_mm_macc_ps and _mm_nmacc_ps", oursMacc, nullptr, nativeMacc, true, FloatProducts, 0},
};

// Random operands with the extremes of each lane width mixed in.
Operands operands(std::mt19937& rng, Values values, unsigned maxShift)
{
    Operands in;
    for (uint8_t* v : {in.a, in.b, in.c}) {
        // Random bytes are the final content for Integers; the floating-point kinds overwrite all
        // of them below.
        for (int i = 0; i < 64; i++)
            v[i] = (uint8_t)rng();
        // Eight of the 32 word positions, possibly repeated, receive -32768, 32767, -1, 0 or 1.
        // Purely random words would seldom hit these, and they are what drives sums and products
        // to their wrapping points.
        const uint16_t words[] = {0x8000, 0x7fff, 0xffff, 0, 1};
        for (int i = 0; i < 8; i++)
            memcpy(v + 2 * (rng() % 32), &words[rng() % 5], 2);
        float* f = (float*)v;
        for (int i = 0; i < 16; i++) {
            // The bound of 2e9 lies below 2^31 (about 2.147e9), so every value fits a signed
            // doubleword. Dividing by a power of two up to 2^29 brings many down to small numbers
            // whose fractions matter to the rounding.
            if (values == FloatsInRange)
                f[i] = std::uniform_real_distribution<float>(-2e9f, 2e9f)(rng) / (float)(1 << (rng() % 30));
            else if (values == Floats) {
                // Both edges of the range and the ties. 2147483648 is the first float too large,
                // -2147483648 the lowest that fits and -2147483904 the next float below it. The
                // halves separate rounding to even from rounding away from zero. The index below
                // relies on there being 12 entries.
                const float special[] = {2147483648.0f, -2147483648.0f, -2147483904.0f, 3e9f, -3e9f, 0.5f,
                                         1.5f,          2.5f,           -0.5f,          -1.5f, 1e-30f, __builtin_nanf("")};
                f[i] = rng() % 2 ? special[rng() % 12]
                                 : std::uniform_real_distribution<float>(-3e9f, 3e9f)(rng);
            }
            else if (values == FloatProducts)
                f[i] = std::uniform_real_distribution<float>(-4.0f, 4.0f)(rng) * (float)(1 + rng() % 1000);
        }
    }
    in.k = (uint32_t)rng();
    // In about one case in eight the mask is all clear or all set, which random bits would hardly
    // ever give.
    if (rng() % 8 == 0)
        in.k = rng() % 2 ? 0 : 0xffffffff;
    // The + 1 makes maxShift itself reachable: 40 gives counts from 0 to 40, nine of which exceed
    // 31.
    in.n = maxShift ? (unsigned)(rng() % (maxShift + 1)) : 0;
    return in;
}

// Results are compared as text so that a failure prints both vectors. Bytes appear in memory
// order, so a doubleword of 1 reads 01000000.
std::string hex(const Result& r)
{
    std::string s;
    // Room for two digits and the terminating null.
    char b[4];
    for (uint8_t x : r.bytes)
        snprintf(b, sizeof(b), "%02x", x), s += b;
    return s;
}

// Must cover every set named in the NATIVE target; running those functions on a processor without
// one of them would raise an illegal instruction.
bool processorHasAvx512()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}

} // namespace

TEST(SimdeMissing, EachIntrinsicEqualsSimdesNeighbour)
{
    // A fixed seed, with one generator running through all rows. The operands of a given round
    // depend on every draw before it, so replaying a failure means running from the start, and a
    // new row shifts the cases of those after it.
    std::mt19937 rng(69);
    int compared = 0;
    for (const Row& row : kRows) {
        if (!row.neighbour)
            continue;
        for (int round = 0; round < 2000; round++) {
            const Operands in = operands(rng, row.values, row.maxShift);
            Result ours, next;
            row.ours(in, ours);
            row.neighbour(in, next);
            // The comparison is of bits, not values: 0 and -0 differ, and so do NaNs with
            // different payloads. The first mismatch ends the test.
            ASSERT_EQ(hex(next), hex(ours)) << row.name << " round " << round << " mask " << std::hex << in.k
                                            << " shift " << std::dec << in.n;
        }
        compared++;
    }
    // Guards against a neighbour silently becoming null, which would skip its row and still pass.
    // Of the 17 rows, three have none: the full-range float conversion and the two fused
    // multiply-add rows.
    EXPECT_EQ(compared, 14);
}

TEST(SimdeMissing, EachIntrinsicEqualsTheInstructionWhereTheProcessorHasIt)
{
    // The two features are tested separately, so a processor with FMA3 but no AVX-512 still checks
    // the row that needs only FMA3.
    const bool avx512 = processorHasAvx512(), fma3 = __builtin_cpu_supports("fma");
    if (!avx512 && !fma3)
        GTEST_SKIP() << "this processor has neither AVX-512 nor FMA3";
    std::mt19937 rng(6969);
    for (const Row& row : kRows) {
        // Skipping must come before the call through row.native, which may be null or hold
        // instructions this processor lacks.
        if (!row.native || !(row.fma3 ? fma3 : avx512))
            continue;
        for (int round = 0; round < 2000; round++) {
            const Operands in = operands(rng, row.values, row.maxShift);
            Result ours, native;
            row.ours(in, ours);
            row.native(in, native);
            ASSERT_EQ(hex(native), hex(ours)) << row.name << " round " << round << " mask " << std::hex << in.k
                                              << " shift " << std::dec << in.n;
        }
    }
}

// The conversion's values the definition names: halves to even, the
// integer indefinite for NaN and for values outside the range.
TEST(SimdeMissing, TheFloatConversionRoundsToEvenAndGivesTheIndefiniteOutsideTheRange)
{
    // 2147483520 is 2^31 - 128, the largest float below 2^31, so it must convert exactly, while
    // 2147483648 in the next row must not.
    alignas(64) float f[16] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, 2147483520.0f, -2147483648.0f,
                               2147483648.0f, -2147483904.0f, __builtin_nanf(""), 1e10f, -1e10f, 3.0f, 0.0f, -0.0f};
    // Lane 7 is INT32_MIN because -2^31 fits and converts exactly; lanes 8 to 12 have the same
    // value as the indefinite.
    const int32_t want[16] = {0, 2, 2, 0, -2, -2, 2147483520, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN,
                              INT32_MIN, 0, 0, 0};
    alignas(64) int32_t got[16];
    // Mask 0x1fff selects lanes 0 to 12. Lane 13 holds 3.0, so its expected 0 shows that the mask
    // cleared it.
    simde_mm512_store_si512(got, _mm512_maskz_cvtps_epi32((__mmask16)0x1fff, simde_mm512_load_ps(f)));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(want[i], got[i]) << "lane " << i << " (" << f[i] << ")";
}

// a x b + c whose product needs more than single precision: 1 + 2^-11 +
// 2^-24, less 1. Rounding the product first would lose the 2^-24.
TEST(SimdeMissing, FusedMultiplyAddsRoundOnce)
{
    // Floats just above 1 are 2^-23 apart, so the 2^-24 in the square of a is half a step and the
    // tie rounds to even, down to 1 + 2^-11. Two roundings would thus give 2^-11 and one gives
    // 2^-11 + 2^-24, which a float holds exactly.
    const float a = 1.0f + 0x1p-12f, exact = 0x1p-11f + 0x1p-24f;
    alignas(64) float va[16], vc[16], out[16];
    for (int i = 0; i < 16; i++)
        va[i] = a, vc[i] = -1.0f;
    simde_mm512_store_ps(out, _mm512_fmadd_ps(simde_mm512_load_ps(va), simde_mm512_load_ps(va),
                                              simde_mm512_load_ps(vc)));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(exact, out[i]) << "lane " << i;
    // With +1 as the addend the negated form computes 1 - x x x, the exact negative of the first
    // result, so one constant checks both.
    const simde__m128 x = simde_mm_set1_ps(a), minusOne = simde_mm_set1_ps(-1.0f), one = simde_mm_set1_ps(1.0f);
    simde_mm_storeu_ps(out, _mm_macc_ps(x, x, minusOne));
    simde_mm_storeu_ps(out + 4, _mm_nmacc_ps(x, x, one));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(exact, out[i]) << "macc lane " << i;
        EXPECT_EQ(-exact, out[4 + i]) << "nmacc lane " << i;
    }
}

// The selected lanes end at an inaccessible page: the masked load reads and
// the masked store writes only them.
TEST(SimdeMissing, MaskedLoadsAndStoresTouchOnlyTheSelectedLanes)
{
    const long page = sysconf(_SC_PAGESIZE);
    // Two adjacent pages, the second of which becomes the guard. A stray access there raises a
    // fault that ends the process instead of failing an expectation.
    uint8_t* mem = (uint8_t*)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(0, mprotect(mem + page, page, PROT_NONE));
    // Runs from no lanes, where p is the guard page itself and nothing may be touched, to all 16.
    for (int lanes = 0; lanes <= 16; lanes++) {
        // Places the last selected lane directly against the guard page. With 3 lanes p is 12
        // bytes before it, and lane 3 would be the first inaccessible one.
        int32_t* p = (int32_t*)(mem + page - 4 * lanes);
        for (int i = 0; i < lanes; i++)
            p[i] = 1000 + i;
        // Sets the low bits, one per lane: 3 lanes give 0b111 and 16 give 0xffff. The shift is
        // done in 32 bits, so 16 is still in range.
        const __mmask16 k = (__mmask16)((1u << lanes) - 1);
        alignas(64) int32_t got[16];
        simde_mm512_store_si512(got, _mm512_maskz_loadu_epi32(k, p));
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(i < lanes ? 1000 + i : 0, got[i]) << lanes << " lanes, lane " << i;
        alignas(64) int32_t v[16];
        // Zero or negative, so no lane can be mistaken for the 1000 + i already in memory if the
        // store fails to write it.
        for (int i = 0; i < 16; i++)
            v[i] = -i;
        _mm512_mask_storeu_epi32(p, k, simde_mm512_load_si512(v));
        // Only selected lanes can be read back; the others lie in the guard page, where a write
        // would already have faulted.
        for (int i = 0; i < lanes; i++)
            EXPECT_EQ(-i, p[i]) << lanes << " lanes, lane " << i;
    }
    munmap(mem, 2 * page);
}
