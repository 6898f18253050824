// MD5 message digest (RFC 1321), used for the MD5 form of the decoded
// picture hash.
#ifndef ZORV_ENCODER_MD5_H
#define ZORV_ENCODER_MD5_H

#include <cstdint>

namespace zorv {

struct MD5Context
{
    uint32_t buf[4];      // chaining words A, B, C, D
    uint32_t bits[2];     // message length in bits, low word first
    uint8_t  in[64];      // the block being filled
};

void MD5Init(MD5Context* ctx);
void MD5Update(MD5Context* ctx, const uint8_t* data, uint32_t len);
// One 64-byte block (sixteen little-endian words) into the chaining words.
void MD5Transform(uint32_t buf[4], const uint32_t in[16]);
void MD5Final(MD5Context* ctx, uint8_t digest[16]);

} // namespace zorv

#endif
