/*
 * Sizes raw frames and picks the reader class for an input from its name or the caller's wish.
 */
#include "zorv/input/input.h"
#include "zorv/input/yuv.h"
#include "zorv/input/y4m.h"
#include "zorv/common/common.h"

#include <cstring>

namespace zorv {

int64_t frameBytes(int csp, int width, int height, int depth)
{
    const CspInfo& c = zorv_cli_csps[csp];
    int64_t bytes = 0;
    // Subsampled sizes round down. A 1920x1080 4:2:0 frame has 3110400 samples, so 6220800 bytes
    // at depth 10.
    for (int p = 0; p < c.planes; p++)
        bytes += (int64_t)(width >> c.width[p]) * (height >> c.height[p]);
    return depth > 8 ? bytes * 2 : bytes;
}

InputFile* InputFile::open(InputFileInfo& info, bool forceY4m)
{
    const char* dot = info.filename ? strrchr(info.filename, '.') : NULL;
    if (forceY4m || (dot && !strcmp(dot, ".y4m")))
        return new Y4MInput(info);
    return new YUVInput(info);
}

} // namespace zorv
