/*
 * Places each picture by POC times frameSize, with no header or marker in between.
 */
#include "zorv/output/yuv.h"

namespace zorv {

YUVOutput::YUVOutput(const char* name, int w, int h, uint32_t d, int csp)
    : ReconWriter(name, w, h, csp)
    , depth(d)
{
}

bool YUVOutput::writePicture(const zorv_picture& pic)
{
    return writeAt((int64_t)frameSize * pic.poc, NULL, pic);
}

} // namespace zorv
