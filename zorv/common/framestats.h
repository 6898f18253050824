// Coding statistics of a frame, of a CTU row and of one CTU (the same record
// serves all three). Every counter starts at 0.
#ifndef ZORV_COMMON_FRAMESTATS_H
#define ZORV_COMMON_FRAMESTATS_H

#include <cstdint>

namespace zorv {

struct FrameStats
{
    int32_t  mvBits;
    int32_t  coeffBits;
    int32_t  miscBits;

    // 8x8-block equivalents
    int32_t  intra8x8Cnt;
    int32_t  inter8x8Cnt;
    int32_t  skip8x8Cnt;

    // fractions 0..1 of the 8x8 equivalents
    double   percent8x8Intra;
    double   percent8x8Inter;
    double   percent8x8Skip;

    // averages per CTU
    double   avgLumaDistortion;
    double   avgChromaDistortion;
    double   avgPsyEnergy;
    double   avgSsimEnergy;
    double   avgResEnergy;

    double   percentIntraNxN;
    double   percentSkipCu[4];               // per depth
    double   percentMergeCu[4];
    double   percentIntraDistribution[4][3]; // per depth: planar, DC, angular
    double   percentInterDistribution[4][3]; // per depth: 2Nx2N; 2NxN + Nx2N; other shapes

    uint64_t cntIntraNxN;
    uint64_t totalCu;
    uint64_t totalCtu;
    uint64_t lumaDistortion;
    uint64_t chromaDistortion;
    uint64_t psyEnergy;
    int64_t  ssimEnergy;
    uint64_t resEnergy;

    uint64_t cntSkipCu[4];                   // per depth
    uint64_t cntMergeCu[4];
    uint64_t cntInter[4];
    uint64_t cntIntra[4];
    uint64_t cuInterDistribution[4][4];      // per depth: 2Nx2N, 2NxN, Nx2N, other
    uint64_t cuIntraDistribution[4][3];      // per depth: planar, DC, angular

    // PU counters of the mode decision
    uint64_t puTotal[5];                     // per depth 0..3, then intra NxN PUs
    uint64_t puSkip[4];
    uint64_t puIntra[4];
    uint64_t puAmp[4];
    uint64_t puIntraNxN;
    uint64_t puInter[4][3];                  // per depth: 2Nx2N, 2NxN, Nx2N
    uint64_t puMerge[4][3];
};

} // namespace zorv

#endif
