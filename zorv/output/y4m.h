// Reconstructed pictures as YUV4MPEG2: the header line, then picture n at
// headerEnd + n x (frameSize + 6) behind its "FRAME" line.
#ifndef ZORV_OUTPUT_Y4M_H
#define ZORV_OUTPUT_Y4M_H

#include "zorv/output/reconwriter.h"

namespace zorv {

class Y4MOutput : public ReconWriter
{
public:
    Y4MOutput(const char* name, int width, int height, uint32_t fpsNum, uint32_t fpsDenom, int colorSpace);

    bool writePicture(const zorv_picture& pic) override;
    const char* getName() const override { return "y4m"; }

protected:
    int64_t headerEnd;
};

} // namespace zorv

#endif
