// One CU record, mode and source buffer per CU depth of a CTU, as the
// stream tests' search drivers hand them to the search.
#ifndef TESTS_ZORV_SEARCH_DEPTHS_H
#define TESTS_ZORV_SEARCH_DEPTHS_H

#include "zorv/common/cudata.h"
#include "zorv/common/yuv.h"
#include "zorv/encoder/search.h"
#include "zorv/zorv.h"

namespace searchtest {

// The geometry of the CU of a CTU of 1 << log2Ctu samples at (abs, depth).
inline zorv::CUGeom cuGeomAt(uint32_t log2Ctu, uint32_t abs, uint32_t depth)
{
    zorv::CUGeom geom{};
    geom.log2Size = log2Ctu - depth;
    geom.firstPartIdx = abs;
    geom.numPartitions = 1u << (2 * (geom.log2Size - 2));
    geom.depth = depth;
    return geom;
}

struct DepthModes
{
    zorv::CUDataMemPool pools[4];
    zorv::Mode modes[4];
    zorv::Yuv fenc[4];

    // Buffers for the depths of a CTU of 1 << log2Ctu samples.
    bool create(const zorv_param& p, uint32_t log2Ctu)
    {
        for (uint32_t d = 0; d < log2Ctu - 2; d++)
        {
            const uint32_t size = 1u << (log2Ctu - d);
            if (!pools[d].create(d, p.inputCsp, p.ctu, 1) || !fenc[d].create(size, p.inputCsp) ||
                !modes[d].predYuv.create(size, p.inputCsp) || !modes[d].reconYuv.create(size, p.inputCsp))
                return false;
            modes[d].cu.initialize(pools[d], d, p, 0);
        }
        return true;
    }

    ~DepthModes()
    {
        for (int d = 0; d < 4; d++)
        {
            modes[d].predYuv.destroy();
            modes[d].reconYuv.destroy();
            fenc[d].destroy();
            pools[d].destroy();
        }
    }
};

} // namespace searchtest

#endif
