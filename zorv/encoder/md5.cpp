/*
 * Computes MD5 digests incrementally: a context is initialised, fed byte runs of arbitrary length,
 * then finalised, in that order. Full 64-byte blocks are folded into four chaining words, while a
 * shorter tail waits in the context for later input. The running bit count also tells how many
 * bytes are waiting, so no separate fill level is stored. Finalising sends the padding and length
 * through the ordinary update path and then clears the context, which must be initialised again
 * before reuse.
 */
#include "zorv/encoder/md5.h"

#include <cstring>

namespace zorv {

namespace {

// s must lie in 1..31, because 0 would shift by 32, which is undefined; the table uses 4..23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t loadLE(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void storeLE(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

void transformBlock(uint32_t buf[4], const uint8_t block[64])
{
    // Assembling words bytewise makes the result independent of host byte order and input
    // alignment.
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = loadLE(block + 4 * i);
    MD5Transform(buf, w);
}

// Per-step shift amounts and sine constants of the four rounds.
const int s_shift[4][4] = { { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 } };

const uint32_t s_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

} // namespace

void MD5Init(MD5Context* ctx)
{
    ctx->buf[0] = 0x67452301;
    ctx->buf[1] = 0xefcdab89;
    ctx->buf[2] = 0x98badcfe;
    ctx->buf[3] = 0x10325476;
    ctx->bits[0] = ctx->bits[1] = 0;
}

void MD5Update(MD5Context* ctx, const uint8_t* data, uint32_t len)
{
    // After 100 bytes the count is 800 bits, and (800 >> 3) & 63 = 36 bytes are waiting.
    uint32_t used = (ctx->bits[0] >> 3) & 0x3F;
    uint32_t low = ctx->bits[0] + (len << 3);
    // A sum smaller than the old low word has wrapped, so one is carried; len >> 29 adds the bits
    // that len << 3 pushed out.
    if (low < ctx->bits[0])
        ctx->bits[1]++;
    ctx->bits[0] = low;
    ctx->bits[1] += len >> 29;

    if (used)
    {
        uint32_t room = 64 - used;
        if (len < room)
        {
            memcpy(ctx->in + used, data, len);
            return;
        }
        memcpy(ctx->in + used, data, room);
        transformBlock(ctx->buf, ctx->in);
        data += room;
        len -= room;
    }
    for (; len >= 64; data += 64, len -= 64)
        transformBlock(ctx->buf, data);
    memcpy(ctx->in, data, len);
}

void MD5Transform(uint32_t buf[4], const uint32_t in[16])
{
    uint32_t a = buf[0], b = buf[1], c = buf[2], d = buf[3];
    for (int i = 0; i < 64; i++)
    {
        const int round = i >> 4;
        uint32_t f;
        int g;
        switch (round)
        {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + s_k[i] + in[g], s_shift[round][i & 3]);
        a = t;
    }
    buf[0] += a;
    buf[1] += b;
    buf[2] += c;
    buf[3] += d;
}

void MD5Final(MD5Context* ctx, uint8_t digest[16])
{
    // The length is saved before padding, since the updates below advance the bit count.
    uint8_t length[8];
    storeLE(length, ctx->bits[0]);
    storeLE(length + 4, ctx->bits[1]);

    // 0x80, zeros up to 56 bytes mod 64, then the length.
    static const uint8_t padding[64] = { 0x80 };
    uint32_t used = (ctx->bits[0] >> 3) & 0x3F;
    // 55 waiting bytes need 1 byte of padding and 56 need 64, so the length ends exactly on a
    // block boundary and the last block is transformed inside MD5Update().
    uint32_t padLen = used < 56 ? 56 - used : 120 - used;
    MD5Update(ctx, padding, padLen);
    MD5Update(ctx, length, 8);

    for (int i = 0; i < 4; i++)
        storeLE(digest + 4 * i, ctx->buf[i]);
    memset(ctx, 0, sizeof(*ctx));
}

} // namespace zorv
