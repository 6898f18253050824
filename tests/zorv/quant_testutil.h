// A one-CU coding context for quantiser tests and benchmarks: a 32x32 CU
// record with its slice, PPS, frame data and parameters, and the portable
// kernels in the table.
#ifndef TESTS_ZORV_QUANT_TESTUTIL_H
#define TESTS_ZORV_QUANT_TESTUTIL_H

#include <cstdint>
#include <cstring>

#include "zorv/zorv.h"
#include "zorv/common/cudata.h"
#include "zorv/common/framedata.h"
#include "zorv/common/primitives.h"
#include "zorv/common/slice.h"

namespace quanttest {

inline void ensureKernels()
{
    // The initialiser of a function-local static runs once, on the first call, so constructing
    // more contexts does not set the table up again.
    static bool done = [] {
        zorv::setupCPrimitives(zorv::primitives);
        return true;
    }();
    (void)done;
}

struct CuContext
{
    // 32 x 32 samples over 64 entries is 16 samples each, the area of a 4x4 block.
    enum { PARTS = 64 };   // 32x32 CU

    zorv_param param;
    zorv::PPS pps;
    zorv::Slice slice;
    zorv::FrameData fd;
    zorv::CUData cu;
    int8_t qp[PARTS];
    uint8_t predMode[PARTS], lossless[PARTS], tuDepth[PARTS], lumaMode[PARTS], chromaMode[PARTS], log2Size[PARTS];

    CuContext(int csp = 1, bool intra = true, int sliceType = zorv::I_SLICE)
    {
        ensureKernels();
        memset(&param, 0, sizeof(param));
        param.frameThreads = 1;
        slice.pps = &pps;
        slice.sliceType = sliceType;
        slice.chromaQpOffset[0] = slice.chromaQpOffset[1] = 0;
        fd.param = &param;
        fd.slice = &slice;
        cu.slice = &slice;
        cu.frameData = &fd;
        cu.chromaFormat = (uint32_t)csp;
        // csp 1 halves chroma both ways, 2 halves only its width, and other values leave both
        // shifts 0.
        cu.chromaShiftH = csp == 1 || csp == 2;
        cu.chromaShiftV = csp == 1;
        cu.qp = qp;
        cu.predMode = predMode;
        cu.losslessFlag = lossless;
        cu.tuDepth = tuDepth;
        cu.lumaIntraMode = lumaMode;
        cu.chromaIntraMode = chromaMode;
        cu.log2Size = log2Size;
        // Filling by memset works because the entries are one byte wide and sizeof sees the whole
        // member array.
        memset(qp, 22, sizeof(qp));
        memset(predMode, intra ? zorv::MODE_INTRA : zorv::MODE_INTER, sizeof(predMode));
        memset(lossless, 0, sizeof(lossless));
        memset(tuDepth, 0, sizeof(tuDepth));
        memset(lumaMode, 1, sizeof(lumaMode));   // DC: diagonal scans
        memset(chromaMode, zorv::DM_CHROMA_IDX, sizeof(chromaMode));
        memset(log2Size, 5, sizeof(log2Size));
        for (int p = 0; p < 3; p++)
            cu.ssimAcNorm[p] = cu.ssimDcNorm[p] = 0;
    }
    // Members are destroyed after this body, so fd's destructor finds a null slice instead of the
    // address of a member it must not free.
    ~CuContext() { fd.slice = nullptr; }
    // A copy's cu, fd and slice would still point into the source object.
    CuContext(const CuContext&) = delete;
    CuContext& operator=(const CuContext&) = delete;

    // Sets all 64 luma entries; the chroma entries keep DM_CHROMA_IDX.
    void setIntraMode(uint8_t mode) { memset(lumaMode, mode, sizeof(lumaMode)); }
};

} // namespace quanttest

#endif
