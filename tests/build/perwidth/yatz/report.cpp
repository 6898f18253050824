/*
 * Joins depthOfLibrary(), its own YATZ_BIT_DEPTH and sizeof(pixel), for example "8 8 1".
 */
#include "yatz/report.h"
#include "yatz/depth.h"

std::string report()
{
    return std::to_string(depthOfLibrary()) + " " + std::to_string(YATZ_BIT_DEPTH) + " " +
           std::to_string(sizeof(pixel));
}
