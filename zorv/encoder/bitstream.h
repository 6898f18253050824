// Bit writers: an MSB-first bit packer into a growing byte buffer (one NAL
// unit's raw payload, before emulation prevention), a bit counter for
// measuring a payload before it is written, and the base of every syntax
// writer with the fixed-length and Exp-Golomb descriptors.
#ifndef ZORV_ENCODER_BITSTREAM_H
#define ZORV_ENCODER_BITSTREAM_H

#include <cstdint>

namespace zorv {

class BitInterface
{
public:
    // Appends the low numBits (0..32) bits of val, most significant first.
    virtual void write(uint32_t val, uint32_t numBits) = 0;
    // Appends the low 8 bits of val; only valid while byte-aligned.
    virtual void writeByte(uint32_t val) = 0;
    virtual void resetBits() = 0;
    virtual uint32_t getNumberOfWrittenBits() const = 0;
    virtual void writeAlignOne() = 0;
    virtual void writeAlignZero() = 0;
    virtual ~BitInterface() {}
};

// Invariant: the bits written are buffer[0 .. byteCount) followed by the top
// partialBitCount bits of partialByte, whose other bits are 0; byteCount never
// exceeds byteCapacity. The buffer only grows, so a reused stream stops
// allocating once it has held its largest payload.
class Bitstream : public BitInterface
{
public:
    uint8_t* buffer;          // null when the first allocation failed
    uint32_t byteCapacity;
    uint32_t byteCount;
    uint32_t partialBitCount; // 0..7
    uint8_t  partialByte;

    // Set, and logged once, when a byte could not be stored; it stays set for
    // the life of the stream so that the owner can refuse to emit a payload
    // that has lost bytes.
    bool     allocFailed;

    Bitstream();
    ~Bitstream() override;
    Bitstream(const Bitstream&) = delete;
    Bitstream& operator=(const Bitstream&) = delete;

    void write(uint32_t val, uint32_t numBits) override;
    void writeByte(uint32_t val) override { push_back((uint8_t)val); }
    void resetBits() override { byteCount = 0; partialBitCount = 0; partialByte = 0; }
    uint32_t getNumberOfWrittenBits() const override { return byteCount * 8 + partialBitCount; }
    void writeAlignOne() override;
    void writeAlignZero() override;

    // rbsp_trailing_bits: a 1 then zeros to the byte boundary.
    void writeByteAlignment() { write(1, 1); writeAlignZero(); }

    void push_back(uint8_t val)
    {
        if (buffer && byteCount < byteCapacity)
            buffer[byteCount++] = val;
        else
            pushBackSlow(val);
    }

private:
    void pushBackSlow(uint8_t val);
};

// Counts bits only; alignment through writeAlignOne/Zero is not counted.
class BitCounter : public BitInterface
{
public:
    uint32_t bitCount = 0;

    void write(uint32_t, uint32_t numBits) override { bitCount += numBits; }
    void writeByte(uint32_t) override { bitCount += 8; }
    void resetBits() override { bitCount = 0; }
    uint32_t getNumberOfWrittenBits() const override { return bitCount; }
    void writeAlignOne() override {}
    void writeAlignZero() override {}
};

// Base of the header, slice and SEI writers. bitTarget is not owned; it must
// be set before any of these descriptors is used.
class SyntaxElementWriter
{
public:
    BitInterface* bitTarget = nullptr;

    void writeCode(uint32_t code, uint32_t length) { bitTarget->write(code, length); }
    void writeFlag(bool flag) { bitTarget->write(flag ? 1 : 0, 1); }
    // ue(v) for 0 .. 0xFFFFFFFE.
    void writeUvlc(uint32_t code);
    // se(v): 0, 1, -1, 2, -2 ... map to ue(v) 0, 1, 2, 3, 4 ...
    void writeSvlc(int32_t code)
    {
        writeUvlc(code <= 0 ? (uint32_t)(-(int64_t)code * 2) : (uint32_t)code * 2 - 1);
    }
};

} // namespace zorv

#endif
