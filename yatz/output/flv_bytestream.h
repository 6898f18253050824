// The FLV module's growable byte buffer with big-endian writers. A buffer
// that cannot grow keeps a sticky error: every later write is dropped and
// every later flush fails, so a damaged tag never reaches the file.
#ifndef YATZ_OUTPUT_FLV_BYTESTREAM_H
#define YATZ_OUTPUT_FLV_BYTESTREAM_H

#include <cstdint>
#include <cstdio>

struct flv_writer
{
    uint8_t* data;
    uint32_t d_cur;   // bytes used
    uint32_t d_max;   // bytes allocated
    FILE*    fp;
    uint64_t d_total; // bytes already written to the stream
    int      error;   // a growth failed: nothing more is written
};

void yatz_flv_put_byte(flv_writer* c, uint8_t b);
void yatz_flv_put_be16(flv_writer* c, uint16_t val);
void yatz_flv_put_be24(flv_writer* c, uint32_t val);
void yatz_flv_put_be32(flv_writer* c, uint32_t val);
void yatz_flv_put_tag(flv_writer* c, const char* tag);
void yatz_flv_put_amf_string(flv_writer* c, const char* str);
void yatz_flv_put_amf_double(flv_writer* c, double d);
// 0, or -1 when the buffer cannot grow (the writer's error is then set).
int yatz_flv_append_data(flv_writer* c, const uint8_t* data, uint32_t size);
void yatz_flv_rewrite_amf_be24(flv_writer* c, uint32_t length, uint32_t start);
// Writes all used bytes in one write and empties the buffer; -1 when the
// write fails or the writer's error is set.
int yatz_flv_flush_data(flv_writer* c);
uint64_t yatz_flv_dbl2int(double value);
// "-" is standard output; any other name is created. Null on failure.
flv_writer* yatz_flv_create_writer(const char* filename);

#endif
