// The transform, intra and loop-filter set-ups fill exactly the slots of the
// table they own, for every size that has a kernel, and nothing else.
#include "tests/zorv/coding_support.h"

#include "zorv/common/constants.h"
#include "zorv/common/primitiveslots.h"
#include "tests/zorv/support/slotname.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

using namespace codingtest;
using namespace zorv;

namespace {

// The slots these set-ups fill: the block members below for every size up to
// 32x32 (64x64 blocks have no transform, count, copy or intra kernel), and the
// single slots below, every entry of the arrays.
bool ownedByCodingSetUps(const SlotId& id)
{
    static const std::set<std::string> blockMembers = {
        "dct", "idct", "count_nonzero", "copy_count", "intraFilter", "all_angs_pred", "intra_pred",
    };
    static const std::set<std::string> singleMembers = {
        "dst4", "idst4", "quant", "nquant", "dequant_scaling", "dequant_normal", "denoiseDct",
        "scanPosLast", "findPosFirstLast", "costCoeffNxN", "costCoeffRemain", "costC1C2Flag",
        "calSign", "processSaoCUE0", "processSaoCUE1", "processSaoCUE1_2Rows", "processSaoCUE2",
        "processSaoCUE3", "processSaoCUB0", "pelFilterLumaStrong", "pelFilterChroma",
    };
    if (id.group == BlockSlots)
        return id.size <= Square32x32 && blockMembers.count(id.member);
    return id.group == SingleSlots && singleMembers.count(id.member);
}

} // namespace

TEST(CodingKernelTable, PortableSetUpsFillExactlyTheirSlots)
{
    EncoderPrimitives p = portable();

    for (int q = Square4x4; q <= Square32x32; q++)
        for (int mode = 2; mode < 35; mode++)
            EXPECT_EQ(p.block[q].intra_pred[mode], p.block[q].intra_pred[2]) << "one angular kernel serves every mode";
    EXPECT_NE(portable().block[Square4x4].dct, portable().block[Square8x8].dct) << "a kernel per size";
    EXPECT_EQ(p.processSaoCUE2[0], p.processSaoCUE2[1]);
    EXPECT_EQ(p.processSaoCUE3[0], p.processSaoCUE3[1]);
    EXPECT_EQ(p.pelFilterLumaStrong[0], p.pelFilterLumaStrong[1]);
    EXPECT_EQ(p.pelFilterChroma[0], p.pelFilterChroma[1]);

    // Take every owned slot out after checking it; what remains must be null,
    // so the set-ups write no other slot.
    forEachSlot(
        [](const SlotId& id, auto, auto& slot) {
            if (!ownedByCodingSetUps(id))
                return;
            EXPECT_NE(slot, nullptr) << testsupport::slotName(id);
            slot = nullptr;
        },
        p);
    EncoderPrimitives none;
    memset(&none, 0, sizeof(none));
    EXPECT_EQ(0, memcmp(&p, &none, sizeof(p)));
}

// The per-QP multipliers: 2^((QP - 12) / 6) to four decimals, squared for the
// second table; the chroma mapping is H.265's 4:2:0 table, held at 51.
TEST(CodingConstants, LambdaDefaultsAndTheChromaQpMapping)
{
    for (int qp = 0; qp < ZORV_LAMBDA_QP_COUNT; qp++)
    {
        double expected = std::round(std::pow(2.0, (qp - 12) / 6.0) * 10000.0) / 10000.0;
        EXPECT_DOUBLE_EQ(zorv_lambda_tab[qp], expected) << "QP " << qp;
        EXPECT_EQ(zorv_lambda2_tab[qp], zorv_lambda_tab[qp] * zorv_lambda_tab[qp]) << "QP " << qp;
    }
    EXPECT_EQ(zorv_lambda_tab[0], 0.25);
    EXPECT_EQ(zorv_lambda_tab[12], 1.0);
    EXPECT_EQ(zorv_lambda_tab[32], 10.0794);
    EXPECT_EQ(zorv_lambda_tab[69], 724.0773);

    static const int table810[14] = { 29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37 };
    for (int qpi = 0; qpi < ZORV_LAMBDA_QP_COUNT; qpi++)
    {
        int expected = qpi < 30 ? qpi : qpi < 44 ? table810[qpi - 30] : std::min(qpi - 6, 51);
        EXPECT_EQ(g_chromaScale[qpi], expected) << "qPi " << qpi;
    }
}
