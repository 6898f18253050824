// Test doubles for the encoder's part in the picture data: a reconciled
// parameter record and the sequence parameter record built from it.
#ifndef TESTS_ZORV_PICTURE_TESTUTIL_H
#define TESTS_ZORV_PICTURE_TESTUTIL_H

#include <cstdint>

#include "zorv/common/common.h"
#include "zorv/common/slice.h"
#include "zorv/zorv.h"

namespace zorv_test {

inline uint32_t log2u(uint32_t v)
{
    uint32_t r = 0;
    while ((1u << (r + 1)) <= v)
        r++;
    return r;
}

// Defaults with the given coded size and tree sizes, and the derived CTU
// fields the encoder's configuration would set.
inline zorv_param makeParam(int width, int height, int csp = 1, uint32_t ctu = 64, uint32_t minCu = 8)
{
    zorv_param p;
    zorv_param_default(&p);
    p.logLevel = ZORV_LOG_NONE;
    p.cpuid = 0;
    p.inputWidth = width;
    p.inputHeight = height;
    p.inputCsp = csp;
    p.ctu = ctu;
    p.minCuSize = minCu;
    p.ctuLog2Size = log2u(ctu);
    p.ctuDepth = log2u(ctu) - log2u(minCu);
    p.ctuUnitDepth = log2u(ctu) - 2;
    p.ctuPartitions = 1u << (2 * p.ctuUnitDepth);
    return p;
}

inline void fillSps(zorv::SPS& sps, const zorv_param& p, uint32_t maxDecPicBuffering = 5)
{
    sps.chromaFormatIdc = p.inputCsp;
    sps.picWidthInLumaSamples = p.inputWidth;
    sps.picHeightInLumaSamples = p.inputHeight;
    sps.numCtuInWidth = (p.inputWidth + p.ctu - 1) / p.ctu;
    sps.numCtuInHeight = (p.inputHeight + p.ctu - 1) / p.ctu;
    sps.numCtusInFrame = sps.numCtuInWidth * sps.numCtuInHeight;
    sps.numPartitions = p.ctuPartitions;
    sps.numPartInCUSize = p.ctu / 4;
    sps.log2MinCodingBlockSize = log2u(p.minCuSize);
    sps.log2DiffMaxMinCodingBlockSize = p.ctuDepth;
    sps.maxDecPicBuffering = maxDecPicBuffering;
}

} // namespace zorv_test

#endif
