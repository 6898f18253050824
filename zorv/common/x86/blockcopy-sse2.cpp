// Block copies, SSE2: pixel copies of every width from 2 to 64, 16-bit copies,
// the narrowing copy and the 16-bit fill. Each row moves as a fixed set of
// unaligned pieces that cover exactly its W elements.
#include "zorv/common/x86/blockcopy.h"

#include "zorv/common/x86/simdhelpers.h"

namespace zorv {
namespace {

// memcpy of a constant size keeps the two smallest moves valid at any address, where a cast to a
// wider integer pointer would need alignment. Each helper stores exactly the byte count in its
// name, so a row can end on its last piece.
inline void move2(uint8_t* d, const uint8_t* s) { memcpy(d, s, 2); }
inline void move4(uint8_t* d, const uint8_t* s) { memcpy(d, s, 4); }
inline void move8(uint8_t* d, const uint8_t* s) { _mm_storel_epi64((__m128i*)d, load8Bytes(s)); }
inline void move16(uint8_t* d, const uint8_t* s) { _mm_storeu_si128((__m128i*)d, _mm_loadu_si128((const __m128i*)s)); }

// One row of B bytes.
template<int B>
inline void moveRow(uint8_t* d, const uint8_t* s)
{
    // Stops at the last full 16 bytes: with B = 24 only x = 0 runs, as x = 16 would need 32 bytes.
    // The 8 left over fall to the smaller moves below.
    if constexpr (B >= 16)
    {
        ZORV_UNROLL
        for (int x = 0; x + 16 <= B; x += 16)
            move16(d + x, s + x);
    }
    constexpr int done = B & ~15;
    if constexpr (B - done >= 8)
        move8(d + done, s + done);
    // The remainder is below 16, so its bit 3 is set exactly when the 8-byte move ran, and the
    // offset advances with it. B = 12: done = 0, move8 covers bytes 0 to 7, done8 = 8, and move4
    // takes bytes 8 to 11.
    constexpr int done8 = done + ((B - done) & 8);
    if constexpr (B - done8 >= 4)
        move4(d + done8, s + done8);
    // Same step for bit 2. B = 6: done8 = 0, move4 covers bytes 0 to 3, done4 = 4, and move2
    // finishes the row. B has to be even, since no piece moves a single byte.
    constexpr int done4 = done8 + ((B - done8) & 4);
    if constexpr (B - done4 >= 2)
        move2(d + done4, s + done4);
}

template<int W, int H>
void copyPixels(pixel* dst, int dstStride, const pixel* src, int srcStride)
{
    for (int y = 0; y < H; y++)
        moveRow<W>(dst + y * dstStride, src + y * srcStride);
}

// Strides count int16_t elements, so the row address is formed before the cast to bytes; casting
// first would halve the step. W = 4 becomes moveRow<8>, a single 8-byte move.
template<int W, int H>
void copyShorts(int16_t* dst, int dstStride, const int16_t* src, int srcStride)
{
    for (int y = 0; y < H; y++)
        moveRow<2 * W>((uint8_t*)(dst + y * dstStride), (const uint8_t*)(src + y * srcStride));
}

// Narrowing with unsigned saturation: exact for the values 0 to 255 a copy of
// pixels holds. Narrow rows pair up into one register.
template<int W, int H>
void narrowShorts(pixel* dst, int dstStride, const int16_t* src, int srcStride)
{
    if constexpr (W == 4)
    {
        // Rows are taken in pairs, so H must be even; an odd H would touch one row past the block.
        for (int y = 0; y < H; y += 2)
        {
            const __m128i rows = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(src + y * srcStride)),
                                                    _mm_loadl_epi64((const __m128i*)(src + (y + 1) * srcStride)));
            // Only the low 8 bytes of the result matter: row y in bytes 0 to 3, row y + 1 in bytes
            // 4 to 7. Out-of-range input clamps, -5 to 0 and 300 to 255.
            const __m128i packed = _mm_packus_epi16(rows, rows);
            const int32_t lo = _mm_cvtsi128_si32(packed), hi = _mm_cvtsi128_si32(_mm_srli_si128(packed, 4));
            memcpy(dst + y * dstStride, &lo, 4);
            memcpy(dst + (y + 1) * dstStride, &hi, 4);
        }
    }
    else if constexpr (W == 8)
    {
        for (int y = 0; y < H; y += 2)
        {
            // The first operand fills the low 8 bytes and the second the high 8, so one pack
            // narrows two whole rows.
            const __m128i packed = _mm_packus_epi16(_mm_loadu_si128((const __m128i*)(src + y * srcStride)),
                                                    _mm_loadu_si128((const __m128i*)(src + (y + 1) * srcStride)));
            _mm_storel_epi64((__m128i*)(dst + y * dstStride), packed);
            // The 8-byte store writes only the low half of a register, so row y + 1 is first
            // brought down from the high half.
            _mm_storel_epi64((__m128i*)(dst + (y + 1) * dstStride), _mm_unpackhi_epi64(packed, packed));
        }
    }
    else
    {
        for (int y = 0; y < H; y++)
        {
            const int16_t* s = src + y * srcStride;
            pixel* d = dst + y * dstStride;
            // Each step reads 16 shorts as two registers and writes 16 pixels, which needs W to be
            // a multiple of 16; W = 32 takes two steps per row.
            ZORV_UNROLL
            for (int x = 0; x < W; x += 16)
                _mm_storeu_si128((__m128i*)(d + x), _mm_packus_epi16(_mm_loadu_si128((const __m128i*)(s + x)),
                                                                     _mm_loadu_si128((const __m128i*)(s + x + 8))));
        }
    }
}

// N is both width and height, and dstStride counts int16_t elements. Elements between the end of
// one row and the start of the next keep their values.
template<int N>
void fillShorts(int16_t* dst, int dstStride, int16_t value)
{
    const __m128i v = _mm_set1_epi16(value);
    for (int y = 0; y < N; y++)
    {
        int16_t* d = dst + y * dstStride;
        // A 4-wide row is 8 bytes; a full register store would overwrite the four elements after
        // it.
        if constexpr (N == 4)
            _mm_storel_epi64((__m128i*)d, v);
        else
        {
            ZORV_UNROLL
            for (int x = 0; x < N; x += 8)
                _mm_storeu_si128((__m128i*)(d + x), v);
        }
    }
}

} // namespace

// The sizes become template arguments, so the choice of pieces for a row is settled at compile
// time and each function keeps only its row loop.
#define ZORV_COPY_PP(W, H)                                                              \
    void zorv_blockcopy_pp_##W##x##H##_sse2(pixel* d, int ds, const pixel* s, int ss) \
    {                                                                                   \
        copyPixels<W, H>(d, ds, s, ss);                                                 \
    }
ZORV_FOR_EACH_COPY_PP_SIZE(ZORV_COPY_PP)
#undef ZORV_COPY_PP

#define ZORV_COPY_16(W, H)                                                                   \
    void zorv_blockcopy_ss_##W##x##H##_sse2(int16_t* d, int ds, const int16_t* s, int ss)  \
    {                                                                                        \
        copyShorts<W, H>(d, ds, s, ss);                                                      \
    }                                                                                        \
    void zorv_blockcopy_sp_##W##x##H##_sse2(pixel* d, int ds, const int16_t* s, int ss)    \
    {                                                                                        \
        narrowShorts<W, H>(d, ds, s, ss);                                                    \
    }
ZORV_FOR_EACH_SQUARE_BLOCK_SIZE(ZORV_COPY_16)
#undef ZORV_COPY_16

void zorv_blockfill_s_4x4_sse2(int16_t* d, int ds, int16_t v) { fillShorts<4>(d, ds, v); }
void zorv_blockfill_s_8x8_sse2(int16_t* d, int ds, int16_t v) { fillShorts<8>(d, ds, v); }
void zorv_blockfill_s_16x16_sse2(int16_t* d, int ds, int16_t v) { fillShorts<16>(d, ds, v); }
void zorv_blockfill_s_32x32_sse2(int16_t* d, int ds, int16_t v) { fillShorts<32>(d, ds, v); }

} // namespace zorv
