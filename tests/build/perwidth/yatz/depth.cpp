/*
 * Returns the YATZ_BIT_DEPTH this source was compiled with, whatever the caller's is.
 */
#include "yatz/depth.h"

int depthOfLibrary()
{
    return YATZ_BIT_DEPTH;
}
