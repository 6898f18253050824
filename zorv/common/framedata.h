// Everything a frame needs only while it is coded and while it serves as a
// reference: its slice, reconstructed picture, CTU records and their pool,
// SAO decisions and statistics. The decoded picture buffer keeps released
// FrameData on a free stack, so the large allocations are made only as often
// as frames are in flight at once.
#ifndef ZORV_COMMON_FRAMEDATA_H
#define ZORV_COMMON_FRAMEDATA_H

#include <cstdint>

#include "zorv/common/cudata.h"
#include "zorv/common/framestats.h"

struct zorv_param;

namespace zorv {

class JobProvider;
class PicYuv;
class Slice;
struct RPS;
struct SAOParam;
struct SPS;

// Rate-control and analysis statistics of one CTU, cleared for every picture.
struct RCStatCU
{
    uint32_t totalBits;       // bits of the CTU's best mode
    uint32_t vbvCost;         // lowres cost of the CTU's blocks, for VBV
    uint32_t intraVbvCost;
    double   baseQp;          // set by the frame encoder before the CTU is decided
    uint64_t avgCost[4];      // per CU depth: mean RD cost of skipped CUs that could stay unsplit
    uint32_t count[4];        // per CU depth: how many entered avgCost
};

// Rate-control statistics of one CTU row, cleared for every picture.
struct RCStatRow
{
    uint32_t numEncodedCUs;   // address of the last CTU accounted
    uint32_t encodedBits;
    uint32_t satdForVbv;      // lowres cost planned for the row
    uint32_t intraSatdForVbv;
    uint32_t rowSatd;         // planned cost of the CTUs coded so far
    uint32_t rowIntraSatd;
    double   rowQp;
    double   rowQpScale;
    double   sumQpRc;         // base QPs of the coded CTUs
    double   sumQpAq;         // partition-weighted QPs of the coded CTUs
};

enum { NUM_INTEGRAL_PLANES = 12 };

class FrameData
{
public:
    Slice*       slice;            // owned
    SAOParam*    saoParam;         // owned; created by SAO on first use
    zorv_param*  param;
    FrameData*   nextFree;         // link of the free stack
    PicYuv*      reconPic;         // owned by whoever deletes this data
    bool         hasReferences;    // may still be referenced by pictures not yet coded
    int32_t      frameEncoderId;
    JobProvider* jobProvider;      // the frame encoder coding the frame

    CUDataMemPool cuMemPool;
    CUData*      picCTU;           // per CTU raster address

    const RPS*   spsRps;           // the SPS's sets, only when writing multi-pass statistics
    int32_t      spsRpsIdx;        // -1 none

    RCStatCU*    ctuStats;
    RCStatRow*   rowStats;

    FrameStats   frameStats;
    double       avgQpRc;          // written by rate control at the end of the frame
    double       avgQpAq;
    double       rateFactor;

    int32_t      csp;              // colour space of the input picture at creation

    uint32_t*    meIntegral[NUM_INTEGRAL_PLANES];   // origins inside meBuffer
    uint32_t*    meBuffer[NUM_INTEGRAL_PLANES];     // owned

    // Intra-refresh window of the frame.
    uint32_t     refreshStartCol;
    uint32_t     refreshEndCol;
    int32_t      framesSinceRefresh;

    FrameData();

    // False after logging the first failed allocation; destroy releases what
    // was obtained.
    bool create(zorv_param& param, const SPS& sps, int csp);

    // Clears the per-CTU and per-row statistics for a new picture.
    void reinit(const SPS& sps);

    // Releases everything owned except reconPic.
    void destroy();

    // Frees the integral planes of successive-elimination search.
    void freeIntegralPlanes();

    FrameData(const FrameData&) = delete;
    FrameData& operator=(const FrameData&) = delete;
};

} // namespace zorv

#endif
