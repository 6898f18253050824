// The SAO decisions of one frame, kept in its FrameData and reused with it.
#ifndef ZORV_COMMON_SAOPARAM_H
#define ZORV_COMMON_SAOPARAM_H

#include <cstdint>

namespace zorv {

// One plane of one CTU. A reset parameter is {0, -1, 0, {0, 0, 0, 0}}.
struct SaoCtuParam
{
    int32_t mergeMode;   // 0 none, 1 from the left CTU, 2 from the CTU above
    int32_t typeIdx;     // -1 off, 0..3 edge offset of that class, 4 band offset
    int32_t bandPos;     // first of the four bands (0 for edge offset)
    int32_t offset[4];

    void reset()
    {
        mergeMode = 0;
        typeIdx = -1;
        bandPos = 0;
        offset[0] = offset[1] = offset[2] = offset[3] = 0;
    }
};

// The per-plane arrays are allocated with new[] (one entry per CTU; only the
// luma array for 4:0:0) and released with the record.
struct SAOParam
{
    SaoCtuParam* ctuParam[3];
    bool         saoFlag[2];     // luma, chroma SAO enabled for the frame
    int32_t      numCtuInWidth;

    SAOParam() : ctuParam(), saoFlag(), numCtuInWidth(0) {}
    ~SAOParam()
    {
        for (int i = 0; i < 3; i++)
            delete[] ctuParam[i];
    }

    SAOParam(const SAOParam&) = delete;
    SAOParam& operator=(const SAOParam&) = delete;
};

} // namespace zorv

#endif
