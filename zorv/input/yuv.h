// Raw planar YUV input: size, colour space, depth and frame rate come from
// the command line.
#ifndef ZORV_INPUT_YUV_H
#define ZORV_INPUT_YUV_H

#include "zorv/input/ringinput.h"

namespace zorv {

class YUVInput : public RingInput
{
public:
    explicit YUVInput(InputFileInfo& info);
    ~YUVInput() override;

    const char* getName() const override { return "yuv"; }

protected:
    FrameHeader readFrameHeader(int) override { return HEADER_NONE; }
};

} // namespace zorv

#endif
