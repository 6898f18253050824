// Per-picture rate-control snapshot: handed to the caller with every output
// picture (zorv_picture.rcData) and optionally taken back from an input
// picture to seed another encoder. It crosses the flat interface, so its
// 32-bit layout is fixed.
#ifndef ZORV_COMMON_RCSNAPSHOT_H
#define ZORV_COMMON_RCSNAPSHOT_H

#include <cstdint>

namespace zorv {

struct RateControlSnapshot
{
    // Filled by the encoder when the picture is output.
    double  qpaRc;              // average rate-control QP
    double  qpAq;               // average adaptive-quantisation QP
    double  qRceq;              // rate-equation value
    double  qpNoVbv;            // QP without VBV
    double  newQScale;          // quantiser scale of qpaRc
    double  iCuCount;           // intra, predicted and skipped CU fractions times the CU count
    double  pCuCount;
    double  skipCuCount;
    double  qScale;             // same as newQScale

    // Written when the picture's rate control starts; read back on input.
    double  accumPQp;
    double  accumPNorm;
    double  lastQScaleFor[3];

    // Filled by the encoder when the picture is output.
    int32_t mvBits;
    int32_t miscBits;
    int32_t coeffBits;
    int32_t poc;                // input order of the rate-control entry
    int32_t encodeOrder;
    int32_t sliceType;          // 0 B, 1 P, 2 I
    int32_t keptAsRef;          // 1 unless a non-reference B picture

    // Written when the picture's rate control ends (the last two groups with
    // VBV only); read back on input.
    double  wantedBitsWindow;
    double  cplxrSum;
    double  shortTermCplxSum;   // written at rate-control start
    double  shortTermCplxCount; // written at rate-control start
    int64_t totalBits;
    int64_t encodedBits;
    double  coeff[4];           // size predictors 0..3
    double  count[4];
    double  offset[4];
    double  bufferFillFinal;
};

static_assert(sizeof(void*) != 4 || sizeof(RateControlSnapshot) == 292, "the rate-control snapshot is 292 bytes on i386");

} // namespace zorv

#endif
