// SSD on 128-bit registers for the units of SSE2 and above: each row's
// squared differences are pair-summed into 32-bit lanes by a word
// multiply-add, then the lanes are folded. Three ways to form the 8-bit
// differences, which the members name:
//   SsdForm::ByteDiff   |a - b| from two saturating byte subtractions, or
//                       both rows widened against one register (width 8);
//   SsdForm::WordSplit  low and high bytes of each word apart (AND 0x00ff,
//                       shift right 8), subtracted as words;
//   SsdForm::Interleave bytes of both rows interleaved and multiplied-added
//                       against (+1, -1) pairs (needs SSSE3).
// High depth: the rows' words are subtracted directly. Loads are
// unaligned. Internal to each unit.
#ifndef YATZ_COMMON_X86_PIXEL_SSD_SSE_H
#define YATZ_COMMON_X86_PIXEL_SSD_SSE_H

#include "yatz/common/x86/pixel-satd-sse.h"

namespace {

enum class SsdForm { ByteDiff, WordSplit, Interleave };

inline __m128i loadu(const pixel* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

inline __m128i square_words(__m128i d)
{
    return _mm_madd_epi16(d, d);
}

#if YATZ_BIT_DEPTH == 8
// Sixteen bytes of each block (one 16-wide row, or two 8-wide rows side by
// side): the squares pair-summed into four 32-bit lanes.
template<SsdForm F>
inline __m128i ssd_16_bytes(__m128i a, __m128i b)
{
    const __m128i z = _mm_setzero_si128();
    if (F == SsdForm::ByteDiff) {
        const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
        return _mm_add_epi32(square_words(_mm_unpacklo_epi8(d, z)), square_words(_mm_unpackhi_epi8(d, z)));
    }
    if (F == SsdForm::WordSplit) {
        const __m128i low = _mm_set1_epi16(0x00ff);
        const __m128i dl = _mm_sub_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
        const __m128i dh = _mm_sub_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        return _mm_add_epi32(square_words(dl), square_words(dh));
    }
#if defined(__SSSE3__)
    const __m128i pm = _mm_set1_epi16(0xff01); // bytes +1, -1
    return _mm_add_epi32(square_words(_mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), pm)),
                         square_words(_mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), pm)));
#else
    static_assert(F != SsdForm::Interleave, "the interleaved form needs SSSE3");
    (void)z;
    return z;
#endif
}

// One 8-wide row pair widened against the same register (zero here) and
// subtracted as words: the byte-difference form of width 8.
inline __m128i ssd_8_widened(__m128i a, __m128i b)
{
    const __m128i z = _mm_setzero_si128();
    return _mm_add_epi32(square_words(_mm_sub_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z))),
                         square_words(_mm_sub_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z))));
}
#endif

// The four 32-bit lanes added: by shuffles and 32-bit adds, in the XOP
// units by vphadddq and one 64-bit add.
inline int fold32(__m128i s)
{
#if defined(__XOP__)
    const __m128i q = xop::vphadddq(s);
    return _mm_cvtsi128_si32(_mm_add_epi64(q, _mm_unpackhi_epi64(q, q)));
#else
    return sum_epi32(s);
#endif
}

#if YATZ_BIT_DEPTH == 8 && defined(__SSSE3__)
// The interleaved form of width 8 takes one row a step: the two rows' 8
// samples interleaved fill one register, so no merge of two rows is
// needed; alternate rows go to two accumulators.
template<int H>
int ssd_8_interleaved(const pixel* a, intptr_t sa, const pixel* b, intptr_t sb)
{
    const __m128i pm = _mm_set1_epi16(0xff01); // bytes +1, -1
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    for (int y = 0; y < H; y += 2) {
        const __m128i d0 = _mm_maddubs_epi16(_mm_unpacklo_epi8(loadl(a), loadl(b)), pm);
        const __m128i d1 = _mm_maddubs_epi16(_mm_unpacklo_epi8(loadl(a + sa), loadl(b + sb)), pm);
        acc0 = _mm_add_epi32(acc0, square_words(d0));
        acc1 = _mm_add_epi32(acc1, square_words(d1));
        a += 2 * sa;
        b += 2 * sb;
    }
    return fold32(_mm_add_epi32(acc0, acc1));
}
#endif

template<SsdForm F, int W, int H>
int ssd(pixel* a, intptr_t sa, pixel* b, intptr_t sb)
{
#if YATZ_BIT_DEPTH == 8 && defined(__SSSE3__)
    if (F == SsdForm::Interleave && W == 8)
        return ssd_8_interleaved<H>(a, sa, b, sb);
#endif
    __m128i acc = _mm_setzero_si128();
#if YATZ_BIT_DEPTH == 8
    for (int y = 0; y < H; y += W == 16 ? 1 : W == 8 ? 2 : 4) {
        const pixel* p = a + y * sa;
        const pixel* q = b + y * sb;
        __m128i s;
        if (W == 16)
            s = ssd_16_bytes<F>(loadu(p), loadu(q));
        else if (W == 8) {
            const __m128i x = _mm_unpacklo_epi64(loadl(p), loadl(p + sa));
            const __m128i z = _mm_unpacklo_epi64(loadl(q), loadl(q + sb));
            s = F == SsdForm::ByteDiff ? ssd_8_widened(x, z) : ssd_16_bytes<F>(x, z);
        } else {
            const __m128i x = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(p), load32(p + sa)),
                                                 _mm_unpacklo_epi32(load32(p + 2 * sa), load32(p + 3 * sa)));
            const __m128i z = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load32(q), load32(q + sb)),
                                                 _mm_unpacklo_epi32(load32(q + 2 * sb), load32(q + 3 * sb)));
            s = ssd_16_bytes<F>(x, z);
        }
        acc = _mm_add_epi32(acc, s);
    }
#else
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x += 8)
            acc = _mm_add_epi32(acc, square_words(_mm_sub_epi16(loadu(a + y * sa + x), loadu(b + y * sb + x))));
#endif
    return fold32(acc);
}

} // namespace

// The member of one size; _SIZE with C linkage, _SIZE_IN inside the
// linkage block of the unit (the XOP units' YATZ_XOP_BEGIN).
#define YATZ_X86_DEFINE_SSD_SIZE_IN(fam, size, sfx, form)                             \
    int yatz_pixel_ssd_##size##_##sfx(pixel* a, intptr_t sa, pixel* b, intptr_t sb) \
    {                                                                                \
        return ssd<form, YATZ_W_##size, YATZ_H_##size>(a, sa, b, sb);                \
    }
#define YATZ_X86_DEFINE_SSD_SIZE(fam, size, sfx, form) \
    extern "C" {                                       \
    YATZ_X86_DEFINE_SSD_SIZE_IN(fam, size, sfx, form)  \
    }

#endif
