// Fixtures of the CU-services tests: a picture of CTU records with its frame,
// per-frame data, slice and parameter sets, mode-decision records of every
// depth, and the independent z-order arithmetic the models use.
#ifndef TESTS_ZORV_PICTURE_CUTESTUTIL_H
#define TESTS_ZORV_PICTURE_CUTESTUTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zorv/common/cudata.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/slice.h"
#include "tests/zorv/picture_testutil.h"

namespace cutest {

// z-order index of 4x4 unit (xu, yu) of a CTU: the bits of x and y interleaved.
inline uint32_t morton(uint32_t xu, uint32_t yu)
{
    uint32_t z = 0;
    for (int b = 0; b < 4; b++)
        z |= ((xu >> b) & 1) << (2 * b) | ((yu >> b) & 1) << (2 * b + 1);
    return z;
}

// The unit coordinates of z-order index z.
inline void unmorton(uint32_t z, uint32_t& xu, uint32_t& yu)
{
    xu = yu = 0;
    for (int b = 0; b < 4; b++)
    {
        xu |= ((z >> (2 * b)) & 1) << b;
        yu |= ((z >> (2 * b + 1)) & 1) << b;
    }
}

// A coded picture of CTU records. Slices start on the CTU rows listed.
class CtuPicture
{
public:
    zorv_param       param;
    zorv::SPS        sps;
    zorv::PPS        pps;
    zorv::Frame      frame;
    zorv::FrameData  data;
    std::vector<int> sliceOfRow;
    bool             created = false;

    CtuPicture(int width, int height, uint32_t ctu, int csp = 1, std::vector<uint32_t> sliceStartRows = { 0 },
               int sliceType = zorv::P_SLICE)
    {
        param = zorv_test::makeParam(width, height, csp, ctu, 8);
        param.lossless = 0;
        zorv_test::fillSps(sps, param);
        sps.log2MaxTransformBlockSize = ctu > 32 ? 5 : zorv_test::log2u(ctu);
        sps.log2MinTransformBlockSize = 2;
        sps.tuMaxDepthInter = sps.tuMaxDepthIntra = 1;
        created = data.create(param, sps, csp);
        if (!created)
            return;

        zorv::Slice& s = *data.slice;
        s.sps = &sps;
        s.pps = &pps;
        s.param = &param;
        s.sliceType = sliceType;
        s.sliceQp = 30;
        s.checkLowDelay = sliceType != zorv::B_SLICE;
        s.colFromL0 = sliceType != zorv::B_SLICE;
        frame.encData = &data;
        frame.param = &param;

        sliceOfRow.assign(sps.numCtuInHeight, 0);
        for (uint32_t r = 0, id = 0; r < sps.numCtuInHeight; r++)
        {
            for (uint32_t start : sliceStartRows)
                if (start == r && r)
                    id++;
            sliceOfRow[r] = (int)id;
        }
        initAll(s.sliceQp);
    }

    ~CtuPicture()
    {
        if (created)
            data.destroy();
    }

    bool firstRowInSlice(uint32_t row) const { return !row || sliceOfRow[row] != sliceOfRow[row - 1]; }

    void initAll(int qp)
    {
        for (uint32_t a = 0; a < sps.numCtusInFrame; a++)
            ctu(a).initCTU(frame, a, qp, firstRowInSlice(a / sps.numCtuInWidth), 0, 0);
    }

    zorv::CUData& ctu(uint32_t a) { return data.picCTU[a]; }
    uint32_t widthInCtus() const { return sps.numCtuInWidth; }
    uint32_t ctuSize() const { return param.ctu; }
    uint32_t partsPerCtu() const { return param.ctuPartitions; }

    CtuPicture(const CtuPicture&) = delete;
    CtuPicture& operator=(const CtuPicture&) = delete;
};

// One mode-decision record per CU depth (CUs of 8x8 and larger).
class CURecords
{
public:
    zorv::CUDataMemPool pools[4];
    zorv::CUData        cu[4];
    uint32_t            depths = 0;
    bool                created = true;

    explicit CURecords(const zorv_param& p)
    {
        depths = zorv_test::log2u(p.ctu) - 2;
        for (uint32_t d = 0; d < depths; d++)
        {
            created = created && pools[d].create(d, p.inputCsp, p.ctu, 1);
            if (created)
                cu[d].initialize(pools[d], d, p, 0);
        }
    }

    ~CURecords()
    {
        for (auto& pool : pools)
            pool.destroy();
    }

    CURecords(const CURecords&) = delete;
    CURecords& operator=(const CURecords&) = delete;
};

// The quadtree node of a full CTU whose first partition is firstPart at depth d.
inline const zorv::CUGeom& nodeAt(const zorv::CUGeom* geoms, uint32_t d, uint32_t firstPart)
{
    uint32_t start = 0;
    for (uint32_t i = 0; i < d; i++)
        start += 1u << (2 * i);
    for (uint32_t i = 0; i < (1u << (2 * d)); i++)
        if (geoms[start + i].firstPartIdx == firstPart)
            return geoms[start + i];
    ADD_FAILURE() << "no node of depth " << d << " starts at partition " << firstPart;
    return geoms[0];
}

} // namespace cutest

#endif
