/*
 * Packs bit fields into the stream's heap buffer: write() joins each field to the held bits, sends
 * completed bytes to push_back() and holds the rest in partialByte. When the buffer is full,
 * pushBackSlow() moves it to one of twice the size. writeUvlc() sends its code through write() on
 * whatever target is set.
 */
#include "zorv/encoder/bitstream.h"

#include "zorv/common/common.h"

#include <cstring>

namespace zorv {

namespace {
const uint32_t MIN_FIFO_SIZE = 1000;
}

Bitstream::Bitstream()
{
    buffer = (uint8_t*)zorv_malloc(MIN_FIFO_SIZE);
    byteCapacity = MIN_FIFO_SIZE;
    byteCount = 0;
    partialBitCount = 0;
    partialByte = 0;
    // Without a buffer every payload of this stream comes out empty.
    allocFailed = buffer == nullptr;
}

Bitstream::~Bitstream()
{
    zorv_free(buffer);
}

void Bitstream::pushBackSlow(uint8_t val)
{
    if (!buffer)
        return;

    if (byteCount >= byteCapacity)
    {
        // The check stops the doubled 32-bit capacity from wrapping; a refusal is handled like a
        // failed allocation, and the byte is dropped.
        uint8_t* grown = byteCapacity <= UINT32_MAX / 2 ? (uint8_t*)zorv_malloc(byteCapacity * 2) : nullptr;
        if (!grown)
        {
            if (!allocFailed)
                general_log(nullptr, "zorv", ZORV_LOG_ERROR, "Unable to realloc bitstream buffer\n");
            allocFailed = true;
            return;
        }
        memcpy(grown, buffer, byteCount);
        zorv_free(buffer);
        buffer = grown;
        byteCapacity *= 2;
    }

    buffer[byteCount++] = val;
}

void Bitstream::write(uint32_t val, uint32_t numBits)
{
    // Bits above the field would otherwise be ORed over the pending bits.
    if (numBits < 32)
        val &= (1u << numBits) - 1;

    // With 101 pending, writing the six bits 110011 gives 9 bits in total: the byte 10111001 goes
    // out and the last 1 is held as 0x80.
    uint32_t totalPartialBits = partialBitCount + numBits;
    uint32_t nextPartialBits = totalPartialBits & 7;
    uint8_t nextHeldByte = nextPartialBits ? (uint8_t)(val << (8 - nextPartialBits)) : 0;
    uint32_t writeBytes = totalPartialBits >> 3;

    if (writeBytes)
    {
        // The pending bits go directly above the part of val that completes
        // whole bytes. A shift of 32 only arises with nothing pending.
        uint32_t shift = (numBits - nextPartialBits) & ~7u;
        uint32_t topword = shift < 32 ? (uint32_t)partialByte << shift : 0;
        uint32_t word = topword | (val >> nextPartialBits);

        switch (writeBytes)
        {
        case 4: push_back((uint8_t)(word >> 24)); [[fallthrough]];
        case 3: push_back((uint8_t)(word >> 16)); [[fallthrough]];
        case 2: push_back((uint8_t)(word >> 8));  [[fallthrough]];
        case 1: push_back((uint8_t)word);
        }

        partialByte = nextHeldByte;
        partialBitCount = nextPartialBits;
    }
    else
    {
        partialByte |= nextHeldByte;
        partialBitCount = nextPartialBits;
    }
}

void Bitstream::writeAlignOne()
{
    // Three pending bits ask for five ones; an aligned stream asks for zero bits, which write()
    // turns into no change.
    uint32_t numBits = (8 - partialBitCount) & 7;
    write((1u << numBits) - 1, numBits);
}

void Bitstream::writeAlignZero()
{
    if (partialBitCount)
    {
        push_back(partialByte);
        partialByte = 0;
        partialBitCount = 0;
    }
}

void SyntaxElementWriter::writeUvlc(uint32_t code)
{
    // Code 3 becomes 4 (binary 100), so length is 2 and the output is 00 followed by 100.
    uint32_t codeNumber = code + 1;
    uint32_t length = 31 - (uint32_t)__builtin_clz(codeNumber);

    bitTarget->write(0, length);
    bitTarget->write(codeNumber, length + 1);
}

} // namespace zorv
