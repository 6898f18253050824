/*
 * Writes the stream header at construction and remembers where it ends, so writePicture can place
 * a picture from its POC alone.
 */
#include "zorv/output/y4m.h"
#include "zorv/output/reconformat.h"
#include "zorv/common/common.h"

#include <cerrno>

namespace zorv {

Y4MOutput::Y4MOutput(const char* name, int w, int h, uint32_t fpsNum, uint32_t fpsDenom, int csp)
    : ReconWriter(name, w, h, csp)
    , headerEnd(0)
{
    if (!ofs)
        return;
    errno = 0;
    if (fprintf(ofs, "YUV4MPEG2 W%d H%d F%u:%u Ip C%s\n", w, h, fpsNum, fpsDenom, y4mColourTag(csp)) < 0 ||
        (headerEnd = (int64_t)ftello(ofs)) < 0)
        reportFailure("writing");
}

bool Y4MOutput::writePicture(const zorv_picture& pic)
{
    if (pic.bitDepth > 8 && pic.poc == 0 && !isFail())
        general_log(NULL, "zorv", ZORV_LOG_WARNING, "y4m: forcing reconstructed pixels to 8 bits\n");
    // The 6 is the length of the marker: with frameSize 3110400, POC 2 starts at headerEnd +
    // 6220812.
    return writeAt(headerEnd + ((int64_t)frameSize + 6) * pic.poc, "FRAME\n", pic);
}

} // namespace zorv
