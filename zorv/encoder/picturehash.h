// The three digests of the decoded picture hash message over 8-bit sample
// planes: MD5 of the rows, the CRC and the checksum of the picture_crc and
// picture_checksum semantics. Every plane state is started once per
// picture, fed each line of the plane once in picture order (a region at a
// time) and finished once.
#ifndef ZORV_ENCODER_PICTUREHASH_H
#define ZORV_ENCODER_PICTUREHASH_H

#include <cstdint>

#include "zorv/common/primitives.h"
#include "zorv/encoder/md5.h"

namespace zorv {

// Feeds height rows of width samples.
void updateMD5Plane(MD5Context& md5, const pixel* plane, uint32_t width, uint32_t height, intptr_t stride);

// Feeds height rows of width samples into a CRC that starts at 0xFFFF.
void updateCRC(const pixel* plane, uint32_t& crcVal, uint32_t height, uint32_t width, intptr_t stride);
// Appends the 16 zero bits and stores the CRC, most significant byte first.
void crcFinish(uint32_t& crcVal, uint8_t digest[2]);

// Adds rows ctuRow * ctuHeight onwards (height of them) of the plane whose
// origin is given; the weighting uses the rows' picture coordinates.
void updateChecksum(const pixel* plane, uint32_t& checksumVal, uint32_t height, uint32_t width, intptr_t stride,
                    int ctuRow, uint32_t ctuHeight);
void checksumFinish(uint32_t checksum, uint8_t digest[4]);

} // namespace zorv

#endif
