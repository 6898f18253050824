// The name under which the kernel benchmark, the kernel checker and the
// kernel tests report a slot of the table.
#ifndef TESTS_ZORV_SUPPORT_SLOTNAME_H
#define TESTS_ZORV_SUPPORT_SLOTNAME_H

#include "zorv/common/primitiveslots.h"

#include <string>

namespace testsupport {

// "sad 16x8", "intra_pred[12] 8x8", "satd i420 of 16x8" (the chroma block of
// a luma 16x8), "processSaoCUE2[1]". The square copies of block[] and of the
// chroma block[] share the name of the partition entry they alias.
inline std::string slotName(const zorv::SlotId& id)
{
    static const char* const shapeNames[zorv::NumPartitionShapes] = {
        "4x4", "8x8", "16x16", "32x32", "64x64", "8x4", "4x8", "16x8", "8x16", "32x16", "16x32", "64x32", "32x64",
        "16x12", "12x16", "16x4", "4x16", "32x24", "24x32", "32x8", "8x32", "64x48", "48x64", "64x16", "16x64",
    };
    static const char* const cspNames[zorv::NumChromaFormats] = { "i400", "i420", "i422", "i444" };

    std::string name = id.member;
    if (id.element >= 0)
        name += "[" + std::to_string(id.element) + "]";
    if (id.csp >= 0)
        name += std::string(" ") + cspNames[id.csp] + " of";
    // Square size q and partition shape q are the same square.
    if (id.size >= 0)
        name += std::string(" ") + shapeNames[id.size];
    return name;
}

} // namespace testsupport

#endif
