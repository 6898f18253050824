// How the programs that walk the kernel table call a slot: one set of random
// buffers in realistic ranges, large enough for any block with its
// interpolation margins, and one argument list per family. The kernel
// benchmark times these calls; a slot of a new family needs one line below.
#ifndef TESTS_ZORV_SUPPORT_KERNELCALLS_H
#define TESTS_ZORV_SUPPORT_KERNELCALLS_H

#include "zorv/common/primitives.h"
#include "zorv/common/primitiveslots.h"

#include <cstdint>
#include <vector>

namespace testsupport {

using zorv::pixel;

// A plane of 64 rows of S elements with MARGIN readable rows and columns
// around its origin.
template<typename T>
struct KernelPlane
{
    static const int S = 256;
    static const int MARGIN = 32;
    std::vector<T> data = std::vector<T>(S * (64 + 2 * MARGIN));
    T* operator()() { return data.data() + MARGIN * S + MARGIN; }
};

// Inputs in realistic ranges: pixels 0..255, intermediates -8192..8128,
// residuals and coefficients -255..255, costs and sums small and positive.
struct KernelBuffers
{
    static const int S = KernelPlane<pixel>::S;

    KernelPlane<pixel> src, ref[4], dst;
    KernelPlane<int16_t> mid[2], res, dst16;
    KernelPlane<uint32_t> sums;
    std::vector<pixel> fenc, line;    // 64x64 pitch 64; 4N + 1 reference samples of up to 64x64
    std::vector<int16_t> coef, coef2; // packed 64x64 blocks
    std::vector<int32_t> i32a, i32b, i32c;
    std::vector<int32_t> intraCost, invQscale, saoStats, saoCount; // kept apart: other kernels write i32*
    std::vector<uint32_t> u32;
    std::vector<uint16_t> u16a, u16b, scan;
    std::vector<uint8_t> u8;
    std::vector<int8_t> i8a, i8b, i8c;
    std::vector<double> dbl;
    std::vector<pixel> angs; // all_angs_pred output
    double fpsFactor = 1.25;
    int16_t mvs[4096];
    int32_t res4[4];
    alignas(16) int32_t ssimSums[2][5][4]; // the SSE kernels load each record aligned, as the encoder's rows are
    int coefNonZero; // of the first 1024 coef, which scanPosLast walks as a 32x32 block

    explicit KernelBuffers(uint32_t seed);
};

// Calls f, the kernel of slot id, on the buffers: one line per family.
#define KERNEL_CALL(FAMILY, ...)                                                             \
    inline void callKernel(zorv::slotfamily::FAMILY, zorv::FAMILY##_fn* f, KernelBuffers& b, \
                           const zorv::SlotId& id)                                           \
    {                                                                                        \
        const int S = KernelBuffers::S;                                                      \
        (void)id, (void)S;                                                                   \
        f(__VA_ARGS__);                                                                      \
    }

// Luma filters at the half-sample phase, chroma ones at 3/8.
inline int filterPhase(const zorv::SlotId& id)
{
    return id.group == zorv::ChromaPartitionSlots ? 3 : 2;
}
// Deblocking entry 0 filters a vertical edge (lines are rows, the edge is
// crossed along a row), entry 1 a horizontal one.
inline int lineStep(const zorv::SlotId& id)
{
    return id.element ? 1 : KernelBuffers::S;
}
inline int edgeStep(const zorv::SlotId& id)
{
    return id.element ? KernelBuffers::S : 1;
}

KERNEL_CALL(pixelcmp, b.src(), S, b.ref[0](), S)
KERNEL_CALL(pixelcmp_x3, b.fenc.data(), b.ref[0](), b.ref[1](), b.ref[2](), S, b.res4)
KERNEL_CALL(pixelcmp_x4, b.fenc.data(), b.ref[0](), b.ref[1](), b.ref[2](), b.ref[3](), S, b.res4)
KERNEL_CALL(pixel_ads, b.i32a.data(), b.sums(), S, b.u16a.data(), b.mvs, 1024, 1 << 20)
KERNEL_CALL(pixel_sse, b.src(), S, b.ref[0](), S)
KERNEL_CALL(pixel_sse_ss, b.res(), S, b.dst16(), S)
KERNEL_CALL(pixel_ssd_s, b.res(), S)
KERNEL_CALL(pixel_var, b.src(), S)

KERNEL_CALL(copy_pp, b.dst(), S, b.src(), S)
KERNEL_CALL(copy_sp, b.dst(), S, b.res(), S)
KERNEL_CALL(copy_ps, b.dst16(), S, b.src(), S)
KERNEL_CALL(copy_ss, b.dst16(), S, b.res(), S)
KERNEL_CALL(blockfill_s, b.dst16(), S, 7)
KERNEL_CALL(cpy2Dto1D_shift, b.coef2.data(), b.res(), S, 3)
KERNEL_CALL(cpy1Dto2D_shift, b.dst16(), b.coef.data(), S, 3)
KERNEL_CALL(transpose, b.dst(), b.src(), S)

KERNEL_CALL(calcresidual, b.src(), b.ref[0](), b.dst16(), S)
KERNEL_CALL(pixel_sub_ps, b.dst16(), S, b.src(), b.ref[0](), S, S)
KERNEL_CALL(pixel_add_ps, b.dst(), S, b.src(), b.res(), S, S)
KERNEL_CALL(addAvg, b.mid[0](), b.mid[1](), b.dst(), S, S, S)
KERNEL_CALL(pixelavg_pp, b.dst(), S, b.src(), S, b.ref[0](), S, 32)

KERNEL_CALL(filter_pp, b.src(), S, b.dst(), S, filterPhase(id))
KERNEL_CALL(filter_hps, b.src(), S, b.dst16(), S, filterPhase(id), 1)
KERNEL_CALL(filter_ps, b.src(), S, b.dst16(), S, filterPhase(id))
KERNEL_CALL(filter_sp, b.mid[0](), S, b.dst(), S, filterPhase(id))
KERNEL_CALL(filter_ss, b.mid[0](), S, b.dst16(), S, filterPhase(id))
KERNEL_CALL(filter_hv_pp, b.src(), S, b.dst(), S, 1, 3)
KERNEL_CALL(filter_p2s, b.src(), S, b.dst16(), S)
KERNEL_CALL(extendCURowBorder, b.dst(), S, 64, 64, 32)

KERNEL_CALL(weightp_sp, b.mid[0](), b.dst(), S, S, 64, 64, 45, 1 << 8, 9, 3)
KERNEL_CALL(weightp_pp, b.src(), b.dst(), S, 64, 64, 45, 1 << 14, 13, 3)
KERNEL_CALL(planecopy_sp, b.u16a.data(), 64, b.dst(), S, 64, 64, 2, 0xff)
KERNEL_CALL(planecopy_cp, b.src(), S, b.dst(), S, 64, 64, 0)

KERNEL_CALL(downscale, b.src(), b.dst(), b.ref[1](), b.ref[2](), b.ref[3](), S, S, 32, 16)
KERNEL_CALL(scale2D, b.dst(), b.src(), S)
KERNEL_CALL(scale1D, b.dst(), b.line.data())
KERNEL_CALL(ssim_4x4x2_core, b.src(), S, b.ref[0](), S, b.ssimSums[0])
KERNEL_CALL(ssim_end4, b.ssimSums[0], b.ssimSums[1], 4)
KERNEL_CALL(cutree_propagate_cost, b.i32c.data(), b.u16a.data(), b.intraCost.data(), b.u16b.data(),
            b.invQscale.data(), &b.fpsFactor, 120)
KERNEL_CALL(cutree_fix8_unpack, b.dbl.data(), b.u16a.data(), 1024)
KERNEL_CALL(cutree_fix8_pack, b.u16b.data(), b.dbl.data(), 1024)
KERNEL_CALL(integralh, b.sums(), b.src(), S)
KERNEL_CALL(integralv, b.sums() - KernelPlane<uint32_t>::MARGIN * S, S)

KERNEL_CALL(dct, b.res(), b.coef2.data(), S)
KERNEL_CALL(idct, b.coef.data(), b.dst16(), S)
KERNEL_CALL(quant, b.coef.data(), b.i32a.data(), b.i32b.data(), b.coef2.data(), 19, 171 << 10, 1024)
KERNEL_CALL(nquant, b.coef.data(), b.i32a.data(), b.coef2.data(), 19, 171 << 10, 1024)
KERNEL_CALL(dequant_scaling, b.coef.data(), b.i32a.data(), b.coef2.data(), 1024, 3, 4)
KERNEL_CALL(dequant_normal, b.coef.data(), b.coef2.data(), 1024, 45 << 3, 4)
KERNEL_CALL(denoiseDct, b.coef2.data(), b.u32.data(), b.u16a.data(), 1024)
KERNEL_CALL(count_nonzero, b.coef.data())
KERNEL_CALL(copy_count, b.coef2.data(), b.res(), S)
KERNEL_CALL(scanPosLast, b.scan.data(), b.coef.data(), b.u16a.data(), b.u16b.data(), b.u8.data(), b.coefNonZero,
            b.scan.data(), 32)
KERNEL_CALL(findPosFirstLast, b.coef.data(), 32, b.scan.data())
KERNEL_CALL(costCoeffNxN, b.scan.data(), b.coef.data(), 32, b.u16a.data(), b.u8.data(), 0x5A5A, b.u8.data() + 1024,
            0, 15, 16)
KERNEL_CALL(costCoeffRemain, b.u16a.data(), 16, 0)
KERNEL_CALL(costC1C2Flag, b.u16a.data(), 8, b.u8.data() + 2048, 4)

// Mode m of intra_pred[m], with the edge filters on except for planar.
KERNEL_CALL(intra_pred, b.dst(), S, b.line.data(), id.element, id.element ? 1 : 0)
KERNEL_CALL(intra_allangs, b.angs.data(), b.line.data(), b.line.data(), 1)
KERNEL_CALL(intra_filter, b.line.data(), b.dst())

KERNEL_CALL(sign, b.i8a.data(), b.src(), b.ref[0](), 64)
KERNEL_CALL(saoCuOrgE0, b.dst(), b.i8c.data(), 64, b.i8b.data(), S)
KERNEL_CALL(saoCuOrgE1, b.dst(), b.i8a.data(), b.i8c.data(), S, 64)
KERNEL_CALL(saoCuOrgE2, b.dst(), b.i8b.data(), b.i8a.data(), b.i8c.data(), 64, S)
KERNEL_CALL(saoCuOrgE3, b.dst(), b.i8a.data(), b.i8c.data(), S - 1, 0, 64)
KERNEL_CALL(saoCuOrgB0, b.dst(), b.i8c.data(), 64, 64, S)
KERNEL_CALL(saoCuStatsBO, b.res(), b.src(), S, 64, 64, b.saoStats.data(), b.saoCount.data())
KERNEL_CALL(saoCuStatsE0, b.res(), b.src(), S, 64, 64, b.saoStats.data(), b.saoCount.data())
KERNEL_CALL(saoCuStatsE1, b.res(), b.src(), S, b.i8a.data() + 1, 64, 64, b.saoStats.data(), b.saoCount.data())
KERNEL_CALL(saoCuStatsE2, b.res(), b.src(), S, b.i8a.data() + 1, b.i8b.data() + 1, 64, 64, b.saoStats.data(),
            b.saoCount.data())
KERNEL_CALL(saoCuStatsE3, b.res(), b.src(), S, b.i8a.data() + 1, 64, 64, b.saoStats.data(), b.saoCount.data())

KERNEL_CALL(pelFilterLumaStrong, b.dst(), lineStep(id), edgeStep(id), 4, 4)
KERNEL_CALL(pelFilterChroma, b.dst(), lineStep(id), edgeStep(id), 3, -1, -1)

#undef KERNEL_CALL

} // namespace testsupport

#endif
