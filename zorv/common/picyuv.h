// The encoder's planar picture: 8-bit planes surrounded by margins wide enough
// for motion search and interpolation to read outside the picture without
// clipping, with the offset tables that locate any CTU or 4x4 partition in
// the planes. Input pictures are imported from the caller's picture;
// reconstructed pictures are written CTU by CTU by the encoder.
#ifndef ZORV_COMMON_PICYUV_H
#define ZORV_COMMON_PICYUV_H

#include <cstdint>

#include "zorv/common/common.h"
#include "zorv/common/primitives.h"

struct zorv_param;
struct zorv_picture;

namespace zorv {

struct SPS;

// zorv_malloc that logs "malloc of size %d failed\n" (module "zorv") on
// failure; zeroed when asked. Shared by the picture and frame data records,
// whose create functions report the first failed allocation this way.
void* picAlloc(uint32_t bytes, bool zero);

template<typename T>
inline bool picAllocArray(T*& p, uint32_t count, bool zero)
{
    p = static_cast<T*>(picAlloc(count * (uint32_t)sizeof(T), zero));
    return p != nullptr;
}

class PicYuv
{
public:
    pixel*   planeBuffer[3];     // allocations, margins included; owned
    pixel*   planeOrigin[3];     // top-left picture sample of each plane
    uint32_t width;              // coded size in luma samples
    uint32_t height;
    int32_t  stride;             // samples between luma rows
    int32_t  strideC;            // samples between chroma rows; 0 for 4:0:0
    uint32_t csp;                // the encoder's colour space, then the imported picture's
    uint32_t chromaShiftH;
    uint32_t chromaShiftV;

    // Shared by every picture of an encode; never owned here.
    int32_t* ctuOffsetY;         // per CTU raster address, from the plane origin
    int32_t* ctuOffsetC;
    int32_t* unitOffsetY;        // per z-order partition, from the CTU's top-left sample
    int32_t* unitOffsetC;

    uint32_t lumaMarginX;        // CTU size + 32 columns each side
    uint32_t lumaMarginY;        // CTU size + 16 rows above and below
    uint32_t chromaMarginX;
    uint32_t chromaMarginY;

    // Levels of the last imported picture (chroma only with csv-log-level > 1).
    uint8_t  maxLumaLevel;
    uint8_t  minLumaLevel;
    double   avgLumaLevel;
    uint8_t  maxCbLevel;
    uint8_t  minCbLevel;
    double   avgCbLevel;
    uint8_t  maxCrLevel;
    uint8_t  minCrLevel;
    double   avgCrLevel;

    zorv_param* param;

    PicYuv();

    // Geometry from the parameters (their coded size, CTU size and colour
    // space) and the plane allocations, which are not cleared.
    bool create(zorv_param* param);

    // Allocates and fills the four offset tables; the caller takes them over
    // (they belong to the sequence parameter record, not to this picture).
    bool createOffsets(const SPS& sps);

    // Imports the caller's picture of size (width - padX) x (height - padY),
    // padX / padY being the conformance padding to the coded size, and
    // replicates its last column and row into the padding.
    void copyFromPicture(const zorv_picture& pic, const zorv_param& param, int padX, int padY);

    // Frees the planes (never the offset tables).
    void destroy();

    pixel* getLumaAddr(uint32_t ctuAddr) { return planeOrigin[0] + ctuOffsetY[ctuAddr]; }
    pixel* getCbAddr(uint32_t ctuAddr)   { return planeOrigin[1] + ctuOffsetC[ctuAddr]; }
    pixel* getCrAddr(uint32_t ctuAddr)   { return planeOrigin[2] + ctuOffsetC[ctuAddr]; }
    pixel* getChromaAddr(uint32_t plane, uint32_t ctuAddr) { return planeOrigin[plane] + ctuOffsetC[ctuAddr]; }
    pixel* getPlaneAddr(uint32_t plane, uint32_t ctuAddr)
    {
        return plane ? getChromaAddr(plane, ctuAddr) : getLumaAddr(ctuAddr);
    }
    pixel* getLumaAddr(uint32_t ctuAddr, uint32_t absPartIdx)
    {
        return planeOrigin[0] + ctuOffsetY[ctuAddr] + unitOffsetY[absPartIdx];
    }
    pixel* getChromaAddr(uint32_t plane, uint32_t ctuAddr, uint32_t absPartIdx)
    {
        return planeOrigin[plane] + ctuOffsetC[ctuAddr] + unitOffsetC[absPartIdx];
    }
    pixel* getPlaneAddr(uint32_t plane, uint32_t ctuAddr, uint32_t absPartIdx)
    {
        return plane ? getChromaAddr(plane, ctuAddr, absPartIdx) : getLumaAddr(ctuAddr, absPartIdx);
    }

    PicYuv(const PicYuv&) = delete;
    PicYuv& operator=(const PicYuv&) = delete;
};

} // namespace zorv

#endif
