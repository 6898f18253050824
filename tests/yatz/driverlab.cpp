/*
 * Runs the real analysis driver on lab pictures under settings a test controls. A settings row
 * becomes encoder parameters, the constructor readies the context, loadSource fills the source
 * frame, and picture() decides and encodes each macroblock in turn. The global QP ties it
 * together: the rate-control double returns it and the slice builders copy it into their headers,
 * so it has to be set before a header is built.
 */
#include "tests/yatz/driverlab.h"
#include "tests/yatz/support/clipframe.h"

#include "yatz/common/frame.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/mbcmp.h"
#include "yatz/encoder/macroblock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

int yatz_ratecontrol_mb_qp(yatz_encoder*)
{
    return yatzlab::g_mb_qp;
}

namespace yatzlab {

int g_mb_qp = 26;

const Clip kDogClip = {"dog_352x288_41f.y4m", "dog_352x288_41f_10bit.y4m", 128, 96, 0};
const Clip kPanClip = {"pan_1280x720_60f.y4m", "pan_1280x720_60f.y4m", 592, 328, 0};
const Clip kCartoonClip = {"cut_640x360_60f.y4m", "cut_640x360_60f.y4m", 272, 148, 26};

namespace {

// Fills the stack below the caller's frame (the driver's frame when called
// right before it) with byte.
__attribute__((noinline)) void fillStack(int byte)
{
    // The bytes stay behind in the released stack area, where the next call's frame will lie. The
    // empty asm claims to read the region, which keeps the memset from being dropped as a dead
    // store.
    unsigned char region[256 * 1024];
    memset(region, byte, sizeof(region));
    asm volatile("" : : "r"(region) : "memory");
}

} // namespace

yatz_param settingParam(const Setting& s)
{
    yatz_param p = labParam(kDriverLabWidth, kDriverLabHeight, s.csp);
    p.b_cabac = s.cabac;
    p.analyse.b_8x8dct = s.dct8x8;
    p.analyse.i_subme = s.subme;
    // Without the 8x8 transform the I8x8 bit is cleared, so kAll keeps I4x4 and both P partition
    // bits.
    const uint32_t partitions = s.dct8x8 ? s.partitions : s.partitions & ~(uint32_t)YATZ_ANALYSE_I8x8;
    p.analyse.intra = partitions & (YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8);
    p.analyse.inter = partitions;
    p.analyse.i_trellis = s.trellis;
    p.analyse.b_psy = s.psy;
    p.analyse.f_psy_rd = s.psy ? 1.0f : 0.0f;
    p.analyse.b_mixed_refs = s.mixedRefs;
    p.analyse.i_me = s.me;
    p.analyse.i_merange = 16;
    p.i_ref = s.refs;
    p.rc.i_qp = s.qp;
    p.analyse.i_direct = s.direct;
    p.analyse.b_weightb = s.weightb;
    return p;
}

int buildQp(int qp)
{
    // Each extra bit of depth adds 6: QP 26 becomes 38 in a 10-bit build, while 0 is returned
    // unchanged.
    return qp ? qp + 6 * (YATZ_BIT_DEPTH - 8) : 0;
}

// The reference e binds to the encoder inside lab, so lab must be declared before e in the class.
DriverLab::DriverLab(const yatz_param& p, int refs, const Clip& source) : lab(p, refs), e(lab.h), clip(&source)
{
    lab.prepareEncoding();
    yatz_mbcmp_init(&e);
    // The chroma slot encoder control sets for the format.
    e.pixf.intra_mbcmp_x3_chroma =
        e.sps->chroma_format_idc == 2 ? e.pixf.intra_mbcmp_x3_8x16c : e.pixf.intra_mbcmp_x3_8x8c;
    lab.libraryReconstruction = false;
    e.i_thread_frames = 1;
    EXPECT_EQ(yatz_analyse_init_costs(&e), 0);
    lab.writeHeaders();
}

DriverLab::~DriverLab()
{
    // The destructor body runs before the members are destroyed, so the encoder in lab still
    // exists here.
    yatz_analyse_free_costs(&e);
}

void DriverLab::sliceState()
{
    yatz_macroblock_state& mb = e.mb;
    mb.b_allow_skip = 1;
    // Psy strength in fixed point with 8 fractional bits, rounded: 1.0 gives (int)256.5 = 256.
    mb.i_psy_rd = e.param.analyse.b_psy ? (int)(e.param.analyse.f_psy_rd * 256 + 0.5) : 0;
    mb.i_psy_trellis = 0;
    e.cabac = &lab.cabac;
    memset(&e.stat_frame, 0, sizeof(e.stat_frame));
}

Picture DriverLab::picture(const SliceHeader& sh, const std::function<void(int, int)>& check)
{
    bool first = true;
    lab.writePicture(sh, [&](int x, int y) {
        // Set inside the first macroblock's callback, once writePicture is under way, and then
        // left alone so the counts build up over the picture.
        if (first)
            sliceState(), first = false;
        // Runs before the stack fill, so that the hook's own calls cannot overwrite the filled
        // bytes; both stay outside the timed span.
        if (beforeAnalyse)
            beforeAnalyse();
        if (stackFill >= 0)
            fillStack(stackFill);
        const auto start = std::chrono::steady_clock::now();
        yatz_macroblock_analyse(&e);
        analyseSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The check sees the decision before encoding can alter the macroblock state.
        if (check)
            check(x, y);
        // Counted after the decision, so the driver finds only the earlier macroblocks of this
        // picture in the counts.
        e.stat_frame.i_mb_count[e.mb.i_type]++;
        yatz_macroblock_encode(&e);
    });
    return lab.reconstruction();
}

::testing::AssertionResult DriverLab::loadSource(int n)
{
    ClipFrame clipFrame;
    const std::string error = readY4mFrame(std::string(SUITE_CLIPS_DIR) + "/" +
                                               (YATZ_BIT_DEPTH == 8 ? clip->file8 : clip->file10),
                                           clip->firstFrame + n, clipFrame);
    if (!error.empty())
        return ::testing::AssertionFailure() << error;
    const int width = e.param.i_width, height = e.param.i_height;
    const int x0 = clip->x0, y0 = clip->y0;
    if (x0 + width > clipFrame.width || y0 + height > clipFrame.height)
        return ::testing::AssertionFailure() << "crop outside the clip";
    yatz_frame* dst = lab.frame(1);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            dst->plane[0][x + y * dst->i_stride[0]] = (pixel)clipFrame.luma(x0 + x, y0 + y);
    // 4:2:2 rows and 4:4:4 samples repeat the clip's chroma.
    const bool planar = dst->i_plane == 3;
    const int vshift = e.mb.chroma_v_shift, hshift = e.mb.chroma_h_shift;
    for (int y = 0; y < height >> vshift; y++)
        for (int x = 0; x < width >> hshift; x++)
            for (int p = 1; p <= 2; p++)
            {
                // Maps a chroma position to luma units, then halves it for the clip's half-size
                // chroma. With x0 = 128, 4:2:0 columns 0 and 1 read samples 64 and 65, while 4:4:4
                // columns 0 and 1 both read 64.
                const pixel v = (pixel)clipFrame.chroma(p, (x0 + (x << hshift)) / 2, (y0 + (y << vshift)) / 2);
                if (planar)
                    dst->plane[p][x + y * dst->i_stride[p]] = v;
                else
                    dst->plane[1][2 * x + p - 1 + y * dst->i_stride[1]] = v;
            }
    return ::testing::AssertionSuccess();
}

SliceHeader DriverLab::intraSlice()
{
    SliceHeader sh;
    // In H.264 the value 1 switches the deblocking filter off for the slice.
    sh.deblock_idc = 1;
    sh.qp = g_mb_qp;
    return sh;
}

SliceHeader DriverLab::pSlice(int n, int refs)
{
    SliceHeader ph = intraSlice();
    ph.type = 0, ph.idr = 0, ph.frame_num = n, ph.poc = 2 * n;
    // Picture n has only n pictures before it: with refs = 3, picture 1 gets one reference and
    // picture 3 gets three.
    ph.num_ref_idx_l0 = std::min(n, refs);
    return ph;
}

SliceHeader DriverLab::bSlice(int n, int poc, int refs, int directSpatial)
{
    // Starts from the P header and overrides its type, POC and reference counts; here refs is not
    // limited by n, so the caller must have that many references ready.
    SliceHeader bh = pSlice(n);
    bh.type = 1, bh.reference = 0, bh.poc = poc;
    bh.num_ref_idx_l0 = bh.num_ref_idx_l1 = refs;
    bh.direct_spatial = directSpatial;
    return bh;
}

} // namespace yatzlab
