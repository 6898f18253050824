// The forward transform of one block size, counted while an instance
// lives: how many blocks of that size a search transformed.
#ifndef TESTS_ZORV_SUPPORT_COUNTEDDCT_H
#define TESTS_ZORV_SUPPORT_COUNTEDDCT_H

#include "zorv/common/primitives.h"

namespace testsupport {

struct CountedDct
{
    static inline int calls = 0;
    static inline zorv::dct_t original = nullptr;
    zorv::BlockPrimitives& block;

    explicit CountedDct(zorv::BlockPrimitives& b) : block(b)
    {
        original = b.dct;
        calls = 0;
        b.dct = counted;
    }
    ~CountedDct() { block.dct = original; }
    CountedDct(const CountedDct&) = delete;
    CountedDct& operator=(const CountedDct&) = delete;

    static void counted(const int16_t* src, int16_t* dst, int srcStride)
    {
        calls++;
        original(src, dst, srcStride);
    }
};

} // namespace testsupport

#endif
