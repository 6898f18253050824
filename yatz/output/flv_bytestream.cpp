// The FLV module's byte buffer and its big-endian writers.
#include "yatz/output/flv_bytestream.h"

#include <cstdlib>
#include <cstring>

namespace {

// Room for size more bytes: the capacity becomes 16 doubled until they fit.
int reserve(flv_writer* c, uint64_t size)
{
    // An earlier failure may have left a gap in the data, so even a request that would fit is
    // refused.
    if (c->error)
        return -1;
    uint64_t needed = (uint64_t)c->d_cur + size;
    if (needed > UINT32_MAX) {
        c->error = 1;
        return -1;
    }
    if (needed <= c->d_max)
        return 0;
    // With 10 bytes used and 30 more wanted, 40 are needed and the capacity goes 16, 32, 64.
    uint64_t capacity = 16;
    while (capacity < needed)
        capacity *= 2;
    // Doubling can reach 2^32, which d_max cannot hold; the cap still covers needed, checked
    // above.
    if (capacity > UINT32_MAX)
        capacity = UINT32_MAX;
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated, and c->data must still own it.
    uint8_t* grown = (uint8_t*)realloc(c->data, (size_t)capacity);
    if (!grown) {
        c->error = 1;
        return -1;
    }
    c->data = grown;
    c->d_max = (uint32_t)capacity;
    return 0;
}

} // namespace

int yatz_flv_append_data(flv_writer* c, const uint8_t* data, uint32_t size)
{
    if (reserve(c, size))
        return -1;
    // An empty append may come with null data, and the buffer itself may still be null.
    if (size)
        memcpy(c->data + c->d_cur, data, size);
    c->d_cur += size;
    return 0;
}

void yatz_flv_put_byte(flv_writer* c, uint8_t b)
{
    yatz_flv_append_data(c, &b, 1);
}

void yatz_flv_put_be16(flv_writer* c, uint16_t val)
{
    uint8_t b[2] = {(uint8_t)(val >> 8), (uint8_t)val};
    yatz_flv_append_data(c, b, 2);
}

// Only the low 24 bits are stored; start_tag relies on this when it writes the timestamp's top
// byte separately.
void yatz_flv_put_be24(flv_writer* c, uint32_t val)
{
    uint8_t b[3] = {(uint8_t)(val >> 16), (uint8_t)(val >> 8), (uint8_t)val};
    yatz_flv_append_data(c, b, 3);
}

void yatz_flv_put_be32(flv_writer* c, uint32_t val)
{
    uint8_t b[4] = {(uint8_t)(val >> 24), (uint8_t)(val >> 16), (uint8_t)(val >> 8), (uint8_t)val};
    yatz_flv_append_data(c, b, 4);
}

void yatz_flv_put_tag(flv_writer* c, const char* tag)
{
    yatz_flv_append_data(c, (const uint8_t*)tag, (uint32_t)strlen(tag));
}

// Writes a 16-bit length and the characters, with no type marker. Metadata keys are stored this
// way; a string value needs its marker byte 2 put first by the caller.
void yatz_flv_put_amf_string(flv_writer* c, const char* str)
{
    uint16_t len = (uint16_t)strlen(str);
    yatz_flv_put_be16(c, len);
    yatz_flv_append_data(c, (const uint8_t*)str, len);
}

// Copies the bit pattern unchanged, so 1.0 becomes 0x3ff0000000000000; the callers choose the byte
// order.
uint64_t yatz_flv_dbl2int(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

void yatz_flv_put_amf_double(flv_writer* c, double d)
{
    yatz_flv_put_byte(c, 0); // number marker
    uint64_t bits = yatz_flv_dbl2int(d);
    yatz_flv_put_be32(c, (uint32_t)(bits >> 32));
    yatz_flv_put_be32(c, (uint32_t)bits);
}

// start is an index into the unflushed buffer, not a file offset. The bytes must already have been
// appended; otherwise nothing is changed.
void yatz_flv_rewrite_amf_be24(flv_writer* c, uint32_t length, uint32_t start)
{
    if (c->error || start + 3 > c->d_cur)
        return;
    c->data[start] = (uint8_t)(length >> 16);
    c->data[start + 1] = (uint8_t)(length >> 8);
    c->data[start + 2] = (uint8_t)length;
}

int yatz_flv_flush_data(flv_writer* c)
{
    if (c->error)
        return -1;
    if (!c->d_cur)
        return 0;
    if (fwrite(c->data, c->d_cur, 1, c->fp) != 1)
        return -1;
    // Counted only after a successful write, so d_total + d_cur is the stream offset of the next
    // byte, which the metadata positions depend on.
    c->d_total += c->d_cur;
    c->d_cur = 0;
    return 0;
}

// The zeroed writer has no buffer until the first append. The caller owns the writer, its buffer
// and its file.
flv_writer* yatz_flv_create_writer(const char* filename)
{
    flv_writer* c = (flv_writer*)calloc(1, sizeof(flv_writer));
    if (!c)
        return nullptr;
    c->fp = !strcmp(filename, "-") ? stdout : fopen(filename, "wb");
    if (!c->fp) {
        free(c);
        return nullptr;
    }
    return c;
}
