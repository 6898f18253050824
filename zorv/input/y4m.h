// YUV4MPEG2 input: size, frame rate, aspect ratio, colour space and depth
// come from the stream header, and a "FRAME" line precedes every frame.
#ifndef ZORV_INPUT_Y4M_H
#define ZORV_INPUT_Y4M_H

#include "zorv/input/ringinput.h"

namespace zorv {

class Y4MInput : public RingInput
{
public:
    explicit Y4MInput(InputFileInfo& info);
    ~Y4MInput() override;

    const char* getName() const override { return "y4m"; }

    // The longest "FRAME" line (marker, parameters and line feed) accepted.
    enum { MAX_FRAME_LINE = 4096 };

protected:
    FrameHeader readFrameHeader(int frame) override;

    // False when the header is refused; failure() says why. depthGiven is
    // the depth the command line asked for, 8 when it asked for none.
    bool parseHeader(int depthGiven);

    // Frames that follow the current position of a seekable file, walking
    // the frame lines; -1 when the stream cannot tell.
    int countFrames();

    int rateNum;
    int rateDenom;
    int sarWidth;
    int sarHeight;
};

} // namespace zorv

#endif
