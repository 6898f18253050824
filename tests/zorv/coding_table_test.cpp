// The transform, intra and loop-filter set-ups fill exactly the slots of the
// table they own, for every size that has a kernel, and nothing else.
#include "tests/zorv/coding_support.h"

#include <gtest/gtest.h>

using namespace codingtest;
using namespace zorv;

TEST(CodingKernelTable, PortableSetUpsFillExactlyTheirSlots)
{
    EncoderPrimitives p = portable();

    // Take every owned slot out after checking it; what remains must be null.
    auto take = [](auto& slot, const char* name) {
        EXPECT_NE(slot, nullptr) << name;
        slot = nullptr;
    };
    take(p.dst4, "dst4");
    take(p.idst4, "idst4");
    take(p.quant, "quant");
    take(p.nquant, "nquant");
    take(p.dequant_scaling, "dequant_scaling");
    take(p.dequant_normal, "dequant_normal");
    take(p.denoiseDct, "denoiseDct");
    take(p.scanPosLast, "scanPosLast");
    take(p.findPosFirstLast, "findPosFirstLast");
    take(p.costCoeffNxN, "costCoeffNxN");
    take(p.costCoeffRemain, "costCoeffRemain");
    take(p.costC1C2Flag, "costC1C2Flag");
    for (int q = Square4x4; q <= Square32x32; q++)
    {
        BlockPrimitives& b = p.block[q];
        take(b.dct, "dct");
        take(b.idct, "idct");
        take(b.count_nonzero, "count_nonzero");
        take(b.copy_count, "copy_count");
        take(b.intraFilter, "intraFilter");
        take(b.all_angs_pred, "all_angs_pred");
        take(b.intra_pred[0], "planar");
        take(b.intra_pred[1], "dc");
        const intra_pred_t angular = b.intra_pred[2];
        for (int mode = 2; mode < 35; mode++)
        {
            EXPECT_EQ(b.intra_pred[mode], angular) << "one angular kernel serves every mode";
            take(b.intra_pred[mode], "angular");
        }
    }
    EXPECT_NE(portable().block[Square4x4].dct, portable().block[Square8x8].dct) << "a kernel per size";

    take(p.calSign, "calSign");
    take(p.processSaoCUE0, "processSaoCUE0");
    take(p.processSaoCUE1, "processSaoCUE1");
    take(p.processSaoCUE1_2Rows, "processSaoCUE1_2Rows");
    take(p.processSaoCUB0, "processSaoCUB0");
    EXPECT_EQ(p.processSaoCUE2[0], p.processSaoCUE2[1]);
    EXPECT_EQ(p.processSaoCUE3[0], p.processSaoCUE3[1]);
    EXPECT_EQ(p.pelFilterLumaStrong[0], p.pelFilterLumaStrong[1]);
    EXPECT_EQ(p.pelFilterChroma[0], p.pelFilterChroma[1]);
    for (int i = 0; i < 2; i++)
    {
        take(p.processSaoCUE2[i], "processSaoCUE2");
        take(p.processSaoCUE3[i], "processSaoCUE3");
        take(p.pelFilterLumaStrong[i], "pelFilterLumaStrong");
        take(p.pelFilterChroma[i], "pelFilterChroma");
    }

    // 64x64 blocks have no transform, count, copy or intra kernel, and the
    // set-ups write no other slot.
    EncoderPrimitives none;
    memset(&none, 0, sizeof(none));
    EXPECT_EQ(0, memcmp(&p, &none, sizeof(p)));
}
