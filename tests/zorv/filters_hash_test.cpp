// Decoded picture hashes: MD5 against the RFC 1321 test suite, CRC and
// checksum against the picture_crc and picture_checksum equations of H.265
// D.3.19 written out here, and per-row feeding against whole planes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zorv/encoder/md5.h"
#include "zorv/encoder/picturehash.h"
#include "tests/support/random.h"

using namespace zorv;

namespace {

// Checks MD5, CRC and checksum code for picture planes by comparing it with known digests and with
// simple models that work bit by bit or sample by sample. Random planes are hashed once as a whole
// and once in CTU rows, and both results must agree with each other and with the model. Digests
// are turned into hex text first, so a failed comparison prints something readable. MD5 keeps its
// state in a context that needs init, updates and final in that order, while CRC and checksum
// carry one integer that the caller starts at 0xFFFF or 0.
std::string hex(const uint8_t* d, int n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++)
        s += digits[d[i] >> 4], s += digits[d[i] & 15];
    return s;
}

TEST(PictureHash, Md5MatchesTheRfc1321Suite)
{
    const struct
    {
        const char* text;
        const char* digest;
    } vectors[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
    };
    for (const auto& v : vectors)
        for (uint32_t piece : { 1u, 7u, 64u, 1000u })
        {
            SCOPED_TRACE(::testing::Message() << '"' << v.text << "\" in pieces of " << piece);
            MD5Context ctx;
            MD5Init(&ctx);
            const uint32_t len = (uint32_t)strlen(v.text);
            // For the empty text the loop body never runs, so MD5Final directly follows MD5Init.
            // The 80 characters in pieces of 7 give eleven full pieces and one of 3, which crosses
            // the 64-byte block border in mid-piece.
            for (uint32_t at = 0; at < len; at += piece)
                MD5Update(&ctx, (const uint8_t*)v.text + at, std::min(piece, len - at));
            uint8_t digest[16];
            MD5Final(&ctx, digest);
            EXPECT_EQ(hex(digest, 16), v.digest);
        }
}

// A plane with a margin, filled at random.
struct Plane
{
    int width, height, stride;
    std::vector<uint8_t> data;

    // The stride is 24 bytes wider than the picture and the margin is random too, so a hash that
    // runs past the width gives a different result.
    Plane(int w, int h, uint32_t seed) : width(w), height(h), stride(w + 24), data((size_t)stride * h)
    {
        testsupport::Random rng(seed);
        for (uint8_t& v : data)
            v = (uint8_t)rng.range(0, 255);
    }
    const uint8_t* row(int y) const { return data.data() + (size_t)y * stride; }
};

// picture_crc of H.265 D.3.19: the samples' bits, most significant first,
// followed by 16 zero bits.
uint32_t modelCrc(const Plane& p)
{
    uint32_t crc = 0xFFFF;
    std::vector<int> bits;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            for (int b = 7; b >= 0; b--)
                bits.push_back((p.row(y)[x] >> b) & 1);
    // These zero bits push the last 16 sample bits through the register. The result therefore
    // compares with the tested CRC only after crcFinish.
    bits.insert(bits.end(), 16, 0);
    for (int bit : bits)
    {
        // The top bit is taken before the shift, because the 16-bit mask then drops it.
        const uint32_t msb = (crc >> 15) & 1;
        crc = (((crc << 1) + (uint32_t)bit) & 0xFFFF) ^ (msb * 0x1021);
    }
    return crc;
}

// picture_checksum of H.265 D.3.19.
uint32_t modelChecksum(const Plane& p)
{
    uint32_t sum = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
        {
            // At x = 300, y = 0 the mask is 44 ^ 0 ^ 1 ^ 0 = 45, so positions 256 apart do not
            // share a mask.
            const uint32_t xorMask = (x & 0xFF) ^ (y & 0xFF) ^ (x >> 8) ^ (y >> 8);
            sum = sum + ((p.row(y)[x] & 0xFF) ^ xorMask);
        }
    return sum;
}

TEST(PictureHash, CrcOfNoSamplesIsSixteenZeroBitsAfterTheStart)
{
    uint32_t crc = 0xFFFF;
    uint8_t sample = 0;
    // Zero lines of five samples, then three lines of zero samples: neither call may change the
    // CRC.
    updateCRC(&sample, crc, 0, 5, 8);
    updateCRC(&sample, crc, 3, 0, 8);
    uint8_t digest[2];
    crcFinish(crc, digest);
    // crcFinish updates its first argument as well as writing the digest, so the variable now
    // includes the 16 zero bits.
    EXPECT_EQ(crc, 0x1D0Fu);
    EXPECT_EQ(digest[0], 0x1D);
    EXPECT_EQ(digest[1], 0x0F);
}

// Widths that are multiples of 32 (empty final MD5 pieces), odd widths,
// planes wider and taller than 256 (the high bytes of x and y in the
// checksum), and a last CTU row shorter than the CTU height.
TEST(PictureHash, RowByRowEqualsWholePlaneAndTheModels)
{
    const struct
    {
        int width, height, ctuHeight;
    } sizes[] = { { 64, 64, 16 }, { 96, 72, 32 }, { 37, 50, 16 }, { 300, 270, 64 }, { 8, 8, 8 }, { 320, 40, 32 } };
    for (const auto& s : sizes)
    {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " rows of " << s.ctuHeight);
        Plane p(s.width, s.height, (uint32_t)(s.width * 7 + s.height));

        MD5Context whole, rows;
        MD5Init(&whole);
        MD5Init(&rows);
        uint32_t crcWhole = 0xFFFF, crcRows = 0xFFFF, sumWhole = 0, sumRows = 0;
        // The MD5 call takes width before height, the other two take height before width.
        updateMD5Plane(whole, p.row(0), (uint32_t)s.width, (uint32_t)s.height, p.stride);
        updateCRC(p.row(0), crcWhole, (uint32_t)s.height, (uint32_t)s.width, p.stride);
        updateChecksum(p.row(0), sumWhole, (uint32_t)s.height, (uint32_t)s.width, p.stride, 0, (uint32_t)s.ctuHeight);
        for (int r = 0; r * s.ctuHeight < s.height; r++)
        {
            const int y0 = r * s.ctuHeight;
            // For 72 lines in rows of 32 the third row starts at 64 and has min(32, 8) = 8 lines.
            const uint32_t lines = (uint32_t)std::min(s.ctuHeight, s.height - y0);
            updateMD5Plane(rows, p.row(y0), (uint32_t)s.width, lines, p.stride);
            updateCRC(p.row(y0), crcRows, lines, (uint32_t)s.width, p.stride);
            // Unlike the other two, this call gets the start of the plane each time plus the row
            // number, since the mask depends on the absolute y.
            updateChecksum(p.row(0), sumRows, lines, (uint32_t)s.width, p.stride, r, (uint32_t)s.ctuHeight);
        }

        uint8_t d1[16], d2[16];
        MD5Final(&whole, d1);
        MD5Final(&rows, d2);
        EXPECT_EQ(hex(d1, 16), hex(d2, 16));
        // The digest of the rows concatenated, one byte per sample.
        std::vector<uint8_t> bytes;
        for (int y = 0; y < s.height; y++)
            bytes.insert(bytes.end(), p.row(y), p.row(y) + s.width);
        MD5Context flat;
        MD5Init(&flat);
        MD5Update(&flat, bytes.data(), (uint32_t)bytes.size());
        uint8_t d3[16];
        MD5Final(&flat, d3);
        EXPECT_EQ(hex(d1, 16), hex(d3, 16));

        uint8_t c1[2], c2[2];
        crcFinish(crcWhole, c1);
        crcFinish(crcRows, c2);
        EXPECT_EQ(crcWhole, modelCrc(p));
        EXPECT_EQ(crcRows, crcWhole);
        EXPECT_EQ(c1[0] << 8 | c1[1], (int)crcWhole);

        EXPECT_EQ(sumWhole, modelChecksum(p));
        EXPECT_EQ(sumRows, sumWhole);
        uint8_t k[4];
        checksumFinish(sumWhole, k);
        EXPECT_EQ((uint32_t)k[0] << 24 | (uint32_t)k[1] << 16 | (uint32_t)k[2] << 8 | k[3], sumWhole);
    }
}

} // namespace
