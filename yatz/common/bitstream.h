// The bit writer of the H.264 headers and CAVLC syntax, and NAL packing:
// start codes or size prefixes, emulation prevention and AVC-Intra padding.
#ifndef YATZ_COMMON_BITSTREAM_H
#define YATZ_COMMON_BITSTREAM_H

#include "yatz/yatz.h"

#include <cstdint>

// Appends bits most significant first, 32 at a time, stored big-endian.
// Nothing compares against end: the caller leaves room for the data plus 4
// bytes. Bits written = 8 x (cursor - start) + 32 - bits_left.
struct yatz_bit_writer
{
    uint8_t* start;    // a multiple of 4
    uint8_t* cursor;   // next 32-bit word to store
    uint8_t* end;      // kept for the callers
    uint32_t acc;      // pending bits in the low 32 - bits_left bits
    int32_t  bits_left; // 1..32 between operations, 32 empty
    int32_t  bits_counted; // the counting form's bit count; untouched here
};

// Emulation prevention: (destination, source start, source end) -> the end
// of the output. The block kernels read up to 64 bytes past the source end
// and write up to 32 bytes past the returned end.
typedef uint8_t* (*yatz_nal_escape_fn)(uint8_t* dst, uint8_t* src, uint8_t* end);

struct yatz_bitstream_functions
{
    yatz_nal_escape_fn nal_escape;
    void* reserved[3]; // empty, read by nothing
};

// Entry x >= 1: 2 floor(log2 x) + 1, the length of ue(x - 1); entry 0 is 1.
extern const uint8_t yatz_ue_size_tab[256];

static inline void yatz_bs_store(uint8_t* p, uint32_t w)
{
    p[0] = (uint8_t)(w >> 24);
    p[1] = (uint8_t)(w >> 16);
    p[2] = (uint8_t)(w >> 8);
    p[3] = (uint8_t)w;
}

static inline uint32_t yatz_bs_load(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Begins at p, which may be unaligned: the bytes in front of it in its word
// are kept by the first store.
static inline void bs_start(yatz_bit_writer* s, void* p, int size)
{
    uint8_t* a = (uint8_t*)p;
    int r = (int)((uintptr_t)a & 3);
    s->start = s->cursor = a - r;
    s->end = a + size;
    s->bits_left = 32 - 8 * r;
    s->acc = r ? yatz_bs_load(a - r) >> (32 - 8 * r) : 0;
}

static inline int bs_bit_pos(const yatz_bit_writer* s)
{
    return (int)(8 * (s->cursor - s->start) + 32 - s->bits_left);
}

// Stores the pending bits: cursor ends after the last written byte (a
// partly filled byte counts, its free bits zero) and bits_left is 32.
static inline void bs_flush(yatz_bit_writer* s)
{
    yatz_bs_store(s->cursor, s->acc << (s->bits_left & 31));
    s->cursor += 4 - (s->bits_left >> 3);
    s->bits_left = 32;
}

// Writing again after a flush that left cursor unaligned, keeping the
// bytes already in the partial word.
static inline void bs_resync(yatz_bit_writer* s)
{
    int r = (int)((uintptr_t)s->cursor & 3);
    if (!r)
        return;
    s->cursor -= r;
    s->bits_left = 32 - 8 * r;
    s->acc = yatz_bs_load(s->cursor) >> s->bits_left;
}

// The n (0..31) low bits of v; v must be below 2^n. Forced inline: the
// large writers that call it most are past the inlining budget.
__attribute__((always_inline)) static inline void bs_write_bits(yatz_bit_writer* s, int n, uint32_t v)
{
    if (n < s->bits_left)
    {
        s->acc = (s->acc << n) | v;
        s->bits_left -= n;
    }
    else
    {
        int k = n - s->bits_left;
        yatz_bs_store(s->cursor, (s->acc << s->bits_left) | (v >> k));
        s->cursor += 4;
        s->acc = v;
        s->bits_left = 32 - k;
    }
}

static inline void bs_write_flag(yatz_bit_writer* s, int b)
{
    s->acc = (s->acc << 1) | (uint32_t)b;
    if (--s->bits_left == 0)
    {
        yatz_bs_store(s->cursor, s->acc);
        s->cursor += 4;
        s->bits_left = 32;
    }
}

static inline void bs_write_u32(yatz_bit_writer* s, uint32_t v)
{
    bs_write_bits(s, 16, v >> 16);
    bs_write_bits(s, 16, v & 0xffff);
}

// ue(v) for v <= 254 in one write.
static inline void bs_write_ue(yatz_bit_writer* s, int v)
{
    bs_write_bits(s, yatz_ue_size_tab[v + 1], (uint32_t)v + 1);
}

// ue(v) for v + 1 below 2^31, in two writes.
static inline void bs_write_ue_long(yatz_bit_writer* s, int v)
{
    uint32_t m = (uint32_t)v + 1;
    int len;
    if (m < 0x100)
        len = yatz_ue_size_tab[m];
    else if (m < 0x10000)
        len = 16 + yatz_ue_size_tab[m >> 8];
    else if (m < 0x1000000)
        len = 32 + yatz_ue_size_tab[m >> 16];
    else
        len = 48 + yatz_ue_size_tab[m >> 24];
    bs_write_bits(s, len >> 1, 0);
    bs_write_bits(s, (len >> 1) + 1, m);
}

static inline void bs_write_se(yatz_bit_writer* s, int v)
{
    bs_write_ue_long(s, v > 0 ? 2 * v - 1 : -2 * v);
}

// te(v): the inverted bit for range 1, else ue(v).
static inline void bs_write_te(yatz_bit_writer* s, int range, int v)
{
    if (range == 1)
        bs_write_flag(s, !v);
    else
        bs_write_ue(s, v);
}

static inline void bs_align_ones(yatz_bit_writer* s)
{
    int n = s->bits_left & 7;
    bs_write_bits(s, n, (1u << n) - 1);
}

static inline void bs_align_stop(yatz_bit_writer* s)
{
    int n = s->bits_left & 7;
    if (n)
        bs_write_bits(s, n, 1u << (n - 1));
}

// rbsp_trailing_bits().
static inline void bs_trailing_bits(yatz_bit_writer* s)
{
    bs_write_flag(s, 1);
    bs_write_bits(s, s->bits_left & 7, 0);
}

// Lengths in bits, for code numbers below 65535.
static inline int bs_ue_size(int v)
{
    return v + 1 < 0x100 ? yatz_ue_size_tab[v + 1] : yatz_ue_size_tab[(v + 1) >> 8] + 16;
}

static inline int bs_se_size(int v)
{
    int m = v > 0 ? 2 * v : 1 - 2 * v; // the se code number plus one
    return m < 0x100 ? yatz_ue_size_tab[m] : yatz_ue_size_tab[m >> 8] + 16;
}

static inline int bs_te_size(int range, int v)
{
    return range == 1 ? 1 : bs_ue_size(v);
}

// The portable emulation-prevention kernel and its block forms (16 and 32
// bytes per step; the MMX2 one leaves the MMX state in use).
uint8_t* yatz_nal_escape_c(uint8_t* dst, uint8_t* src, uint8_t* end);
uint8_t* yatz_nal_escape_mmx2(uint8_t* dst, uint8_t* src, uint8_t* end);
uint8_t* yatz_nal_escape_sse2(uint8_t* dst, uint8_t* src, uint8_t* end);

// The kernel for the CPU capability mask: MMX2, then SSE2 with the
// fast-SSE2 hint, over the portable one.
void yatz_bitstream_init(uint32_t cpu, yatz_bitstream_functions* pf);

// Whether the unit at index i of an access unit takes a 4-byte start code:
// the first unit, the parameter sets, and every unit of AVC-Intra.
inline bool yatz_nal_long_startcode(int i, int type, int avcintra_class)
{
    return i == 0 || type == 7 || type == 8 || avcintra_class;
}

// Packs the record's payload at dst (start code or 4-byte size, header
// byte, escaped payload, AVC-Intra padding) and rewrites the record to
// describe the packed unit.
void yatz_nal_encode(yatz_encoder* h, uint8_t* dst, yatz_nal* nal);

#endif
