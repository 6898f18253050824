// The coding-tree shapes a frame encoder hands to mode decision, one per
// kind of CTU (whole, cut by the right or the bottom edge, or both), and
// the length of signed Exp-Golomb codes for its header estimates.
#include "zorv/common/common.h"
#include "zorv/encoder/frameencoder.h"

namespace zorv {

bool FrameEncoder::initializeGeoms()
{
    const uint32_t ctuSize = param->ctu;
    const uint32_t minCu = param->minCuSize;
    const uint32_t widthRem = (uint32_t)param->inputWidth & (ctuSize - 1);
    const uint32_t heightRem = (uint32_t)param->inputHeight & (ctuSize - 1);
    const uint32_t shapes = (widthRem && heightRem) ? 4 : (widthRem || heightRem) ? 2 : 1;
    const uint32_t ctus = numRows * numCols;

    ctuGeomMap = (uint32_t*)zorv_malloc(ctus * sizeof(uint32_t));
    cuGeoms = (CUGeom*)zorv_malloc(shapes * MAX_CU_GEOMS * sizeof(CUGeom));
    if (!ctuGeomMap || !cuGeoms)
    {
        zorv_free(ctuGeomMap);
        zorv_free(cuGeoms);
        ctuGeomMap = nullptr;
        cuGeoms = nullptr;
        return false;
    }

    CUData::calcCTUGeoms(ctuSize, ctuSize, ctuSize, minCu, cuGeoms);
    for (uint32_t i = 0; i < ctus; i++)
        ctuGeomMap[i] = 0;

    uint32_t shape = 1;
    if (widthRem)
    {
        CUData::calcCTUGeoms(widthRem, ctuSize, ctuSize, minCu, cuGeoms + shape * MAX_CU_GEOMS);
        for (uint32_t row = 0; row < numRows; row++)
            ctuGeomMap[row * numCols + numCols - 1] = shape * MAX_CU_GEOMS;
        shape++;
    }
    if (heightRem)
    {
        CUData::calcCTUGeoms(ctuSize, heightRem, ctuSize, minCu, cuGeoms + shape * MAX_CU_GEOMS);
        for (uint32_t col = 0; col < numCols; col++)
            ctuGeomMap[(numRows - 1) * numCols + col] = shape * MAX_CU_GEOMS;
        shape++;
        if (widthRem)
        {
            CUData::calcCTUGeoms(widthRem, heightRem, ctuSize, minCu, cuGeoms + shape * MAX_CU_GEOMS);
            ctuGeomMap[ctus - 1] = shape * MAX_CU_GEOMS;
        }
    }
    return true;
}

int FrameEncoder::getBsLength(int32_t value)
{
    uint32_t v = value <= 0 ? 1u - 2u * (uint32_t)value : 2u * (uint32_t)value + 1u;
    int log2 = 0;
    while (v >>= 1)
        log2++;
    return 2 * log2 + 1;
}

} // namespace zorv
