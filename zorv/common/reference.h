// A searchable picture (its plane pointers, strides and weighting) and the
// explicit weighted-prediction parameters of one plane of one reference.
#ifndef ZORV_COMMON_REFERENCE_H
#define ZORV_COMMON_REFERENCE_H

#include <cstdint>

#include "zorv/common/primitives.h"

namespace zorv {

class PicYuv;

// pred_weight_table entry of one plane. A record that is not present carries
// the identity: weight 2^log2WeightDenom, offset 0.
struct WeightParam
{
    uint32_t log2WeightDenom;  // 0..7
    int32_t  weight;           // in units of 2^-log2WeightDenom
    int32_t  offset;           // in 8-bit sample units
    bool     present;

    void set(uint32_t denom, int32_t w, int32_t o, bool p)
    {
        log2WeightDenom = denom;
        weight = w;
        offset = o;
        present = p;
    }
};

// The planes block motion search and the lookahead's estimates read. A
// weighted plane has the geometry of the plane it copies, so addresses from
// reconPic's offset tables are valid in it.
struct ReferencePlanes
{
    pixel*  fpelPlane[3];    // Y, Cb, Cr origins; for half-resolution pictures [0] = lowresPlane[0]
    pixel*  lowresPlane[4];  // half-resolution: full-pel, half-pel horizontal, vertical, both
    PicYuv* reconPic;        // full-resolution references only
    bool    isWeighted;
    bool    isLowres;
    int     lumaStride;
    int     chromaStride;

    struct
    {
        int32_t weight;
        int32_t offset;
        int32_t shift;
        int32_t round;       // 2^(shift - 1), 0 when shift is 0
    } planeWeight[3];

    ReferencePlanes()
        : fpelPlane(), lowresPlane(), reconPic(nullptr), isWeighted(false), isLowres(false),
          lumaStride(0), chromaStride(0), planeWeight()
    {}
};

} // namespace zorv

#endif
