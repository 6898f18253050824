// A stream whose P pictures predict the A,B,A,A,B,A column pattern through
// half-sample vectors, with the half-sample planes built by the filter of
// this machine's motion-compensation table: the pattern drives the centre filter's sums to
// their extremes, where a 16-bit centre would wrap. The library's
// reconstruction must equal the H.264 oracle and the reference decoder's
// pictures.
#include "tests/yatz/mblab.h"

#include "yatz/common/cpu.h"
#include "yatz/common/frame.h"
#include "yatz/common/mc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace yatzlab {
namespace {

// Columns A, B, A, A, B, A of the vertical patterns A = max, 0, max, max, 0,
// max and B = max - A, tiled with period 6 both ways.
pixel columnPattern(int x, int y)
{
    static const bool high[6] = {true, false, true, true, false, true};
    return (pixel)(high[x % 6] == high[y % 6] ? YATZ_PIXEL_MAX : 0);
}

TEST(HalfSampleStream, ExtremeColumnsMovingByHalfSamplesDecodeToTheReconstruction)
{
    MacroblockLab lab(labParam(64, 48), 1);
    yatz_mc_functions here;
    yatz_mc_init(yatz_cpu_detect(), &here, 0);
    lab.h.mc.hpel_filter = here.hpel_filter;
    lab.writeHeaders();
    yatz_frame* src = lab.frame(1);
    for (int y = 0; y < src->i_lines[0]; y++)
        for (int x = 0; x < src->i_width[0]; x++)
            src->plane[0][x + y * src->i_stride[0]] = columnPattern(x, y);

    SliceHeader sh;
    sh.deblock_idc = 1;
    std::vector<Picture> pictures{lab.writePicture(sh, [&](int, int) {
        lab.h.mb.i_type = YATZ_I_PCM;
        lab.h.mb.i_partition = YATZ_D_16x16;
        lab.h.mb.b_transform_8x8 = 0;
    })};
    // Half-sample vectors (quarter-sample units) around the centre plane,
    // one per macroblock.
    static const int kVectors[][2] = {{2, 2}, {2, 0}, {0, 2}, {-2, 2}, {2, -2}, {-6, 2}, {6, -6}, {-2, -2}};
    for (int f = 1; f < 3; f++)
    {
        SliceHeader p = sh;
        p.type = 0, p.idr = 0, p.frame_num = f, p.poc = 2 * f, p.num_ref_idx_l0 = 1;
        pictures.push_back(lab.writePicture(p, [&](int x, int y) {
            yatz_macroblock_state& mb = lab.h.mb;
            const int* v = kVectors[(x + 3 * y + f) % 8];
            mb.i_type = YATZ_P_L0;
            mb.i_partition = YATZ_D_16x16;
            mb.b_transform_8x8 = 0;
            mb.i_qp = mb.i_last_qp;
            lab.setMotion(0, 0, 0, 4, 4, 0, v[0], v[1]);
            memset(lab.h.dct.luma4x4, 0, sizeof(lab.h.dct.luma4x4));
            memset(lab.h.dct.chroma_dc, 0, sizeof(lab.h.dct.chroma_dc));
            memset(lab.h.dct.luma16x16_dc, 0, sizeof(lab.h.dct.luma16x16_dc));
            lab.finishResidual();
        }));
    }
    EXPECT_EQ(lab.reconstructionMismatches(), 0);
    EXPECT_EQ(lab.countMismatches(), 0);
    EXPECT_TRUE(decodesTo(lab.save("hpel-extreme-columns"), pictures));
}

} // namespace
} // namespace yatzlab
