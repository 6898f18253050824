// A context for the macroblock-state tests: the frame-test context with a
// sequence parameter set, itself as the first thread context, and helpers
// that lay out the neighbourhood cache the way the cache load leaves it.
#ifndef TESTS_YATZ_SUPPORT_MBFIXTURE_H
#define TESTS_YATZ_SUPPORT_MBFIXTURE_H

#include "tests/yatz/support/mcfixture.h"
#include "yatz/common/macroblock.h"

#include <cstdlib>
#include <cstring>

namespace yatztest {

class MbContext : public McContext
{
public:
    explicit MbContext(int width = 64, int height = 48, int chroma_format = 1) : McContext(width, height)
    {
        // The thread buffers come from the library's allocator.
        free(h.scratch_buffer);
        h.scratch_buffer = nullptr;
        h.sps->chroma_format_idc = chroma_format;
        h.sps->mb_width = h.mb.i_mb_width;
        h.mb.chroma_h_shift = chroma_format < 3;
        h.mb.chroma_v_shift = chroma_format == 1;
        h.thread[0] = &h;
        // As the encoder open chooses it for the chroma format.
        h.mc.prefetch_fenc = chroma_format == 2 ? h.mc.prefetch_fenc_422 : h.mc.prefetch_fenc_420;
    }
};

// A 4x4 cache position of the current macroblock (x, y in -1..3 and the
// top-right column 4 of row -1) as its slot.
inline int slotAt(int x, int y)
{
    return 12 + x + 8 * y;
}

// Block index (8x8 quadrant order) of a 4x4 position inside the macroblock.
inline int blockAt(int x, int y)
{
    return 4 * (2 * (y / 2) + x / 2) + 2 * (y % 2) + x % 2;
}

inline int randomIn(int lo, int hi)
{
    return lo + (int)(rng()() % (unsigned)(hi - lo + 1));
}

} // namespace yatztest

#endif
