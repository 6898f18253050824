// Reconstructed pictures as raw planar YUV, picture n at n x frameSize.
#ifndef ZORV_OUTPUT_YUV_H
#define ZORV_OUTPUT_YUV_H

#include "zorv/output/reconwriter.h"

namespace zorv {

class YUVOutput : public ReconWriter
{
public:
    YUVOutput(const char* name, int width, int height, uint32_t depth, int colorSpace);

    bool writePicture(const zorv_picture& pic) override;
    const char* getName() const override { return "yuv"; }

protected:
    uint32_t depth;    // the recon depth asked for; samples are stored as bytes
};

} // namespace zorv

#endif
