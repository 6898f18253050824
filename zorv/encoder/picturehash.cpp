/*
 * Feeds sample rows into a running MD5, CRC or checksum state and turns the latter two into digest
 * bytes, most significant first. The caller owns the state and passes it in again, so a plane can
 * arrive over several calls. MD5 and CRC depend on the order of those calls. The checksum is a sum
 * weighted by picture coordinates, so the order of its regions does not change it.
 */
#include "zorv/encoder/picturehash.h"

namespace zorv {

void updateMD5Plane(MD5Context& md5, const pixel* plane, uint32_t width, uint32_t height, intptr_t stride)
{
    // Pieces of 32 samples, then the rest of the row (possibly none).
    const uint32_t whole = width & ~31u;
    for (uint32_t y = 0; y < height; y++, plane += stride)
    {
        for (uint32_t x = 0; x < whole; x += 32)
            MD5Update(&md5, plane + x, 32);
        MD5Update(&md5, plane + whole, width & 31);
    }
}

void updateCRC(const pixel* plane, uint32_t& crcVal, uint32_t height, uint32_t width, intptr_t stride)
{
    uint32_t crc = crcVal;
    for (uint32_t y = 0; y < height; y++, plane += stride)
        for (uint32_t x = 0; x < width; x++)
            for (int bit = 7; bit >= 0; bit--)
            {
                const uint32_t msb = (crc >> 15) & 1;
                // Samples enter high bit first, and the bit leaving the register decides whether
                // 0x1021 is XORed in: 0xFFFF followed by a 0 bit gives 0xFFFE, then 0xEFDF.
                crc = (((crc << 1) + ((plane[x] >> bit) & 1)) & 0xFFFF) ^ (msb * 0x1021);
            }
    crcVal = crc;
}

void crcFinish(uint32_t& crcVal, uint8_t digest[2])
{
    uint32_t crc = crcVal;
    for (int bit = 0; bit < 16; bit++)
    {
        const uint32_t msb = (crc >> 15) & 1;
        crc = ((crc << 1) & 0xFFFF) ^ (msb * 0x1021);
    }
    crcVal = crc;
    digest[0] = (uint8_t)(crc >> 8);
    digest[1] = (uint8_t)crc;
}

void updateChecksum(const pixel* plane, uint32_t& checksumVal, uint32_t height, uint32_t width, intptr_t stride,
                    int ctuRow, uint32_t ctuHeight)
{
    const uint32_t y0 = (uint32_t)ctuRow * ctuHeight;
    plane += (intptr_t)y0 * stride;
    uint32_t sum = checksumVal;
    for (uint32_t y = y0; y < y0 + height; y++, plane += stride)
    {
        // Row 300 gives 44 ^ 1 = 45.
        const uint32_t yMask = (y & 0xFF) ^ (y >> 8);
        for (uint32_t x = 0; x < width; x++)
            sum += (plane[x] ^ (x & 0xFF) ^ (x >> 8) ^ yMask) & 0xFF;
    }
    checksumVal = sum;
}

void checksumFinish(uint32_t checksum, uint8_t digest[4])
{
    digest[0] = (uint8_t)(checksum >> 24);
    digest[1] = (uint8_t)(checksum >> 16);
    digest[2] = (uint8_t)(checksum >> 8);
    digest[3] = (uint8_t)checksum;
}

} // namespace zorv
