// Motion vector: two signed 16-bit components in quarter samples (unless the
// user says full samples), held in one 32-bit word with x in the low half so
// that equality and the zero test look at both components at once.
#ifndef ZORV_COMMON_MV_H
#define ZORV_COMMON_MV_H

#include <cstdint>

namespace zorv {

struct MV
{
    union
    {
        struct { int16_t x, y; };
        int32_t word;
    };

    MV() : word(0) {}
    MV(int32_t w) : word(w) {}
    MV(int16_t _x, int16_t _y) : x(_x), y(_y) {}

    bool operator==(const MV& other) const { return word == other.word; }
    bool operator!=(const MV& other) const { return word != other.word; }
    bool isZero() const                    { return word == 0; }
    bool notZero() const                   { return word != 0; }
};

static_assert(sizeof(MV) == 4, "a motion vector is one 32-bit word");

} // namespace zorv

#endif
