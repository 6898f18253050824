// The CABAC arithmetic coding engine of H.264 in its own terms, for the
// tests: the encoder of clause 9.3.4 bit by bit (InitEncoder, PutBit,
// RenormE, EncodeDecision, EncodeBypass, EncodeTerminate, EncodeFlush) and
// the decoder of clauses 9.3.1.2 and 9.3.3.2, with the UEGk suffix of
// 9.3.2.3. Context states are (pStateIdx, valMPS) pairs here; the library's
// state byte is 2 (63 - pStateIdx) + valMPS.
#ifndef TESTS_YATZ_SUPPORT_CABACMODEL_H
#define TESTS_YATZ_SUPPORT_CABACMODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cabacmodel {

// Table 9-44, rangeTabLPS[pStateIdx][qCodIRangeIdx].
inline const uint8_t rangeTabLPS[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158}, {90, 110, 130, 150}, {85, 104, 123, 142}, {81, 99, 117, 135},
    {77, 94, 111, 128}, {73, 89, 105, 122}, {69, 85, 100, 116}, {66, 80, 95, 110},
    {62, 76, 90, 104}, {59, 72, 86, 99}, {56, 69, 81, 94}, {53, 65, 77, 89},
    {51, 62, 73, 85}, {48, 59, 69, 80}, {46, 56, 66, 76}, {43, 53, 63, 72},
    {41, 50, 59, 69}, {39, 48, 56, 65}, {37, 45, 54, 62}, {35, 43, 51, 59},
    {33, 41, 48, 56}, {32, 39, 46, 53}, {30, 37, 43, 50}, {29, 35, 41, 48},
    {27, 33, 39, 45}, {26, 31, 37, 43}, {24, 30, 35, 41}, {23, 28, 33, 39},
    {22, 27, 32, 37}, {21, 26, 30, 35}, {20, 24, 29, 33}, {19, 23, 27, 31},
    {18, 22, 26, 30}, {17, 21, 25, 28}, {16, 20, 23, 27}, {15, 19, 22, 25},
    {14, 18, 21, 24}, {14, 17, 20, 23}, {13, 16, 19, 22}, {12, 15, 18, 21},
    {12, 14, 17, 20}, {11, 14, 16, 19}, {11, 13, 15, 18}, {10, 12, 15, 17},
    {10, 12, 14, 16}, {9, 11, 13, 15}, {9, 11, 12, 14}, {8, 10, 12, 14},
    {8, 9, 11, 13}, {7, 9, 11, 12}, {7, 9, 10, 12}, {7, 8, 10, 11},
    {6, 8, 9, 11}, {6, 7, 9, 10}, {6, 7, 8, 9}, {2, 2, 2, 2},
};

// Table 9-45: transIdxLPS; transIdxMPS is pStateIdx + 1 up to 62, and 62
// and 63 map to themselves.
inline const uint8_t transIdxLPS[64] = {
    0, 0, 1, 2, 2, 4, 4, 5, 6, 7, 8, 9, 9, 11, 11, 12,
    13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
    24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
    33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};
inline int transIdxMPS(int p) { return p >= 62 ? p : p + 1; }

struct Context
{
    int pStateIdx;
    int valMPS;
};

inline Context fromStateByte(uint8_t s) { return {63 - (s >> 1), s & 1}; }
inline uint8_t toStateByte(Context c) { return (uint8_t)(2 * (63 - c.pStateIdx) + c.valMPS); }

// Clause 9.3.1.1 for one context: preCtxState from (m, n) and the QP.
inline Context initContext(int m, int n, int qp)
{
    int pre = ((m * qp) >> 4) + n;
    pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
    if (pre <= 63)
        return {63 - pre, 0};
    return {pre - 64, 1};
}

// Transition of one context after a bin, as both engines apply it.
inline void adapt(Context& c, int bin)
{
    if (bin == c.valMPS)
        c.pStateIdx = transIdxMPS(c.pStateIdx);
    else
    {
        if (c.pStateIdx == 0)
            c.valMPS = 1 - c.valMPS;
        c.pStateIdx = transIdxLPS[c.pStateIdx];
    }
}

// The encoder of clause 9.3.4, writing bits into a vector of 0/1 entries;
// bytes() pads with zero bits to the byte boundary.
class Encoder
{
public:
    Context ctx[1024] = {};

    void init()
    {
        codILow = 0;
        codIRange = 510;
        firstBitFlag = 1;
        bitsOutstanding = 0;
    }
    void decision(int i, int bin)
    {
        Context& c = ctx[i];
        int lps = rangeTabLPS[c.pStateIdx][(codIRange >> 6) & 3];
        codIRange -= lps;
        if (bin != c.valMPS)
        {
            codILow += codIRange;
            codIRange = lps;
        }
        adapt(c, bin);
        renorm();
    }
    void bypass(int bin)
    {
        codILow <<= 1;
        if (bin)
            codILow += codIRange;
        if (codILow >= 1024)
        {
            putBit(1);
            codILow -= 1024;
        }
        else if (codILow < 512)
            putBit(0);
        else
        {
            codILow -= 512;
            bitsOutstanding++;
        }
    }
    void terminate(int bin)
    {
        codIRange -= 2;
        if (bin)
        {
            codILow += codIRange;
            flush();
        }
        else
            renorm();
    }
    // The bins of the UEGk suffix of value, clause 9.3.2.3.
    void uegSuffix(int k, unsigned value)
    {
        for (;;)
        {
            if (value >= (1u << k))
            {
                bypass(1);
                value -= 1u << k;
                k++;
            }
            else
            {
                bypass(0);
                while (k--)
                    bypass((value >> k) & 1);
                return;
            }
        }
    }
    // Zero bits to the byte boundary, as after the stop bit or before PCM
    // samples.
    void align()
    {
        while (bits.size() % 8)
            bits.push_back(0);
    }
    void rawByte(uint8_t b)
    {
        for (int i = 7; i >= 0; i--)
            bits.push_back((b >> i) & 1);
    }
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); i++)
            out[i / 8] |= (uint8_t)(bits[i] << (7 - i % 8));
        return out;
    }

private:
    std::vector<int> bits;
    int codILow = 0, codIRange = 510, firstBitFlag = 1, bitsOutstanding = 0;

    void putBit(int b)
    {
        if (firstBitFlag)
            firstBitFlag = 0;
        else
            bits.push_back(b);
        for (; bitsOutstanding > 0; bitsOutstanding--)
            bits.push_back(1 - b);
    }
    void renorm()
    {
        while (codIRange < 256)
        {
            if (codILow < 256)
                putBit(0);
            else if (codILow >= 512)
            {
                codILow -= 512;
                putBit(1);
            }
            else
            {
                codILow -= 256;
                bitsOutstanding++;
            }
            codIRange <<= 1;
            codILow <<= 1;
        }
    }
    void flush()
    {
        codIRange = 2;
        renorm();
        putBit((codILow >> 9) & 1);
        bits.push_back((codILow >> 8) & 1);
        bits.push_back(1); // ((codILow >> 7) & 3) | 1: its low bit is the stop bit
    }
};

// The decoder of clauses 9.3.1.2 and 9.3.3.2 over a byte buffer; bits past
// its end read as 0.
class Decoder
{
public:
    Context ctx[1024] = {};

    Decoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    void init()
    {
        codIRange = 510;
        codIOffset = readBits(9);
    }
    int decision(int i)
    {
        Context& c = ctx[i];
        int lps = rangeTabLPS[c.pStateIdx][(codIRange >> 6) & 3];
        codIRange -= lps;
        int bin;
        if (codIOffset >= codIRange)
        {
            bin = 1 - c.valMPS;
            codIOffset -= codIRange;
            codIRange = lps;
        }
        else
            bin = c.valMPS;
        adapt(c, bin);
        renorm();
        return bin;
    }
    int bypass()
    {
        codIOffset = (codIOffset << 1) | readBits(1);
        if (codIOffset >= codIRange)
        {
            codIOffset -= codIRange;
            return 1;
        }
        return 0;
    }
    // After a 1 nothing is renormalised: the last bit read is the stop bit
    // (end of slice) or the one before the PCM alignment bits.
    int terminate()
    {
        codIRange -= 2;
        if (codIOffset >= codIRange)
            return 1;
        renorm();
        return 0;
    }
    unsigned uegSuffix(int k)
    {
        unsigned v = 0;
        while (bypass())
        {
            v += 1u << k;
            k++;
        }
        while (k--)
            v += (unsigned)bypass() << k;
        return v;
    }
    // The bits from the read position to the byte boundary.
    unsigned alignmentBits(int* count)
    {
        *count = (int)((8 - pos_ % 8) % 8);
        return readBits(*count);
    }
    uint8_t rawByte() { return (uint8_t)readBits(8); }
    size_t bitPosition() const { return pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    int codIRange = 510, codIOffset = 0;

    unsigned readBits(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; i++, pos_++)
        {
            unsigned bit = pos_ / 8 < size_ ? (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    }
    void renorm()
    {
        while (codIRange < 256)
        {
            codIRange <<= 1;
            codIOffset = (codIOffset << 1) | (int)readBits(1);
        }
    }
};

} // namespace cabacmodel

#endif
