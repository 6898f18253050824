/*
 * Chooses the concrete writer for each output; a failed open is kept as state inside the new
 * object.
 */
#include "zorv/output/output.h"
#include "zorv/output/raw.h"
#include "zorv/output/yuv.h"
#include "zorv/output/y4m.h"

#include <cstring>

namespace zorv {

ReconFile* ReconFile::open(const char* name, int width, int height, uint32_t depth,
                           uint32_t fpsNum, uint32_t fpsDenom, int colorSpace)
{
    // Only the last dot counts: "a.y4m.yuv" becomes raw YUV, and a NULL name also goes to
    // YUVOutput.
    const char* dot = name ? strrchr(name, '.') : NULL;
    if (dot && !strcmp(dot, ".y4m"))
        return new Y4MOutput(name, width, height, fpsNum, fpsDenom, colorSpace);
    return new YUVOutput(name, width, height, depth, colorSpace);
}

OutputFile* OutputFile::open(const char* name, InputFileInfo& info)
{
    return new RAWOutput(name, info);
}

} // namespace zorv
