// Macroblock encoding in the macroblock lab: each macroblock's type, modes,
// references and vectors are decided by hand, then yatz_macroblock_encode
// forms its residual, levels and reconstruction, the entropy writer codes
// it and the cache save stores it. The reference decoder's pictures must
// equal the encoder's reconstruction byte for byte, and the reconstruction
// must equal the lab's H.264 oracle applied to the coefficient store, for
// I_16x16, I_4x4, I_8x8, I_PCM, P_L0 16x16/16x8/8x16, P_8x8 with every
// sub-shape and P_SKIP, with CAVLC and CABAC, 4:2:0, 4:2:2 and 4:4:4, low
// and high QPs with per-macroblock changes, decimation on and off, trellis,
// noise reduction, deblocking, the default matrices, and B pictures.
// Lossless streams decode to their sources. Beside the coding, partition
// and block encoding, the skip probe and the reuse of kept intra results
// are checked against whole-macroblock encodes.
#include "tests/yatz/mblab.h"

#include "yatz/common/cpu.h"
#include "yatz/common/frame.h"
#include "yatz/common/predict.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/macroblock.h"
#include "yatz/encoder/trellis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace yatzlab {
namespace {

struct Case
{
    const char* name;
    int csp;
    bool cabac;
    int qpLow, qpHigh; // the range macroblock QPs are drawn from
    int noise;         // source noise amplitude over a smooth pattern
    bool decimate;
    int deblock = 1;       // disable_deblocking_filter_idc
    int alpha = 0, beta = 0;
    bool nr = false;       // noise reduction with non-zero offsets
    bool trellis = false;  // trellis quantisation, with this psy strength
    int psy = 0;
    bool lossless = false; // constant QP 0 with transform bypass
    int cqm = YATZ_CQM_FLAT; // quantisation matrices
    bool simdScans = false;  // the scan tables this processor's capabilities install
    // Vectors: 0 whole samples within the padding, 1 quarter samples within
    // it, 2 quarter samples with half of the components far beyond the
    // picture (the encoder clips them to the macroblock's range).
    int motion = 0;
    bool weighted = false; // explicit weights in the P pictures
    bool mbaff = false;    // MBAFF pairs, frame and field pairs mixed
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<Case>& i)
{
    return i.param.name;
}

// The lab with the kernels, predictors and quantisation tables the
// macroblock encoder uses.
class EncodeLab
{
public:
    explicit EncodeLab(const Case& c) : c_(c), lab_(param(c), 2)
    {
        yatz_encoder& e = lab_.h;
        lab_.prepareEncoding();
        if (c.simdScans) {
            yatz_zigzag_init(yatz_cpu_detect(), &e.zigzagf_progressive, &e.zigzagf_interlaced);
            e.zigzagf = e.zigzagf_progressive;
        }
        yatz_deblock_init(0, &e.deblockf);
        // As the encoder open sets the chroma edge filters of the format.
        const bool b422 = c.csp == YATZ_CSP_I422;
        e.deblockf.deblock_chroma[0] = b422 ? e.deblockf.deblock_h_chroma_422 : e.deblockf.deblock_h_chroma_420;
        e.deblockf.deblock_chroma_intra[0] =
            b422 ? e.deblockf.deblock_h_chroma_422_intra : e.deblockf.deblock_h_chroma_420_intra;
        // In 4:4:4 the chroma planes' mixed edges take the luma filters.
        const bool b444 = c.csp == YATZ_CSP_I444;
        e.deblockf.deblock_chroma_mbaff = b444   ? e.deblockf.deblock_luma_mbaff
                                          : b422 ? e.deblockf.deblock_chroma_422_mbaff
                                                 : e.deblockf.deblock_chroma_420_mbaff;
        e.deblockf.deblock_chroma_intra_mbaff = b444   ? e.deblockf.deblock_luma_intra_mbaff
                                                : b422 ? e.deblockf.deblock_chroma_422_intra_mbaff
                                                       : e.deblockf.deblock_chroma_420_intra_mbaff;
        // yatz_macroblock_encode reconstructs each macroblock itself.
        lab_.libraryReconstruction = false;
        lab_.afterSave = [this]() {
            if (c_.deblock != 1)
                yatz_macroblock_deblock_strength(&lab_.h);
        };
        lab_.afterRow = [this](int y) {
            if (c_.deblock != 1)
                yatz_frame_deblock_row(&lab_.h, y);
        };
        for (int q = 0; q <= YATZ_QP_MAX; q++)
            chromaTable_[q] = (uint8_t)chromaQp(*e.pps, std::min(q, (int)YATZ_QP_MAX_CODED));
        e.chroma_qp_table = chromaTable_;
        for (int cat = 0; cat < 4; cat++)
            for (int i = 1; i < 64; i++)
                e.nr.offset_denoise[cat][i] = (udctcoef)(4 * i << (YATZ_BIT_DEPTH - 8));
        e.b_lossless = c.lossless;
        // Field and frame pairs, the pattern moving from picture to picture.
        if (c.mbaff)
            lab_.fieldPairs = [this](int x, int row) { return (3 * x + 5 * row + picture_) % 5 < 3; };
        smoothSource();
        lab_.writeHeaders();
    }

    static yatz_param param(const Case& c)
    {
        yatz_param p = labParam(96, 64, c.csp);
        p.b_cabac = c.cabac;
        p.analyse.b_8x8dct = 1;
        p.i_ref = 2;
        p.i_bframes = 2;
        if (c.lossless)
            p.rc.i_qp = 0;
        p.i_cqm = c.cqm;
        p.analyse.i_weightp = c.weighted;
        p.b_interlaced = c.mbaff;
        return p;
    }

    int rand(int n) { return (int)(lab_.rng() % (unsigned)n); }

    // Whole-sample vectors (whole chroma samples too) within the padding,
    // quarter-sample ones, or half of them far ones of 40 to 160 samples,
    // all one way, so that predicted vectors reach as far.
    int mv()
    {
        if (c_.motion == 0)
            return 8 * (rand(9) - 4);
        if (c_.motion == 2 && rand(2) == 0)
            return 4 * (40 + rand(120)) + rand(4);
        return rand(33) - 16;
    }

    // The DC variant for the neighbours a block has (dc, then the left-only,
    // top-only and neither variants).
    static int dcFor(int mode, int dc, int firstVariant, bool left, bool top)
    {
        if (mode != dc || (left && top))
            return mode;
        return left ? firstVariant : top ? firstVariant + 1 : firstVariant + 2;
    }

    void decideIntra()
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        const int kind = rand(10);
        mb.i_partition = YATZ_D_16x16;
        if (kind == 0)
            mb.i_type = YATZ_I_PCM;
        else if (kind < 4)
        {
            mb.i_type = YATZ_I_16x16;
            mb.i_intra16x16_pred_mode = dcFor(lab_.randomIntra16x16Mode(), I_PRED_16x16_DC, I_PRED_16x16_DC_LEFT,
                                              mb.i_mb_x > 0, lab_.topAvailable());
        }
        else if (kind < 7)
        {
            mb.i_type = YATZ_I_8x8;
            for (int b8 = 0; b8 < 4; b8++)
            {
                const int8_t mode = (int8_t)dcFor(lab_.randomIntra4x4Mode(4 * b8), I_PRED_4x4_DC, I_PRED_4x4_DC_LEFT,
                                                  mb.i_mb_x > 0 || (b8 & 1), lab_.topAvailable() || b8 >= 2);
                for (int k = 0; k < 4; k++)
                    mb.cache.intra4x4_pred_mode[yatz_scan8[4 * b8 + k]] = mode;
            }
        }
        else
        {
            mb.i_type = YATZ_I_4x4;
            for (int b = 0; b < 16; b++)
            {
                const int bx = 2 * ((b / 4) % 2) + b % 2, by = 2 * (b / 8) + (b / 2) % 2;
                mb.cache.intra4x4_pred_mode[yatz_scan8[b]] = (int8_t)dcFor(
                    lab_.randomIntra4x4Mode(b), I_PRED_4x4_DC, I_PRED_4x4_DC_LEFT, mb.i_mb_x > 0 || bx > 0,
                    lab_.topAvailable() || by > 0);
            }
        }
        mb.i_chroma_pred_mode = dcFor(lab_.randomChromaMode(), I_PRED_CHROMA_DC, I_PRED_CHROMA_DC_LEFT, mb.i_mb_x > 0,
                                      lab_.topAvailable());
    }

    void decideInter()
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        // A field macroblock chooses among the fields of the frames.
        const int refs = lab_.h.mb.pic.i_fref[0];
        if (still)
        {
            mb.i_type = YATZ_P_L0;
            mb.i_partition = YATZ_D_16x16;
            mb.b_transform_8x8 = 0;
            lab_.setMotion(0, 0, 0, 4, 4, 0, 0, 0);
            lab_.setMotion(1, 0, 0, 4, 4, -1, 0, 0);
            return;
        }
        const int kind = rand(6);
        mb.b_transform_8x8 = rand(2);
        for (int l = 0; l < 2; l++)
            lab_.setMotion(l, 0, 0, 4, 4, -1, 0, 0);
        if (kind == 0)
        {
            mb.i_type = YATZ_P_SKIP;
            mb.i_partition = YATZ_D_16x16;
            mb.b_transform_8x8 = 0;
            lab_.setMotion(0, 0, 0, 4, 4, 0, mb.cache.pskip_mv[0], mb.cache.pskip_mv[1]);
            for (int c = 0; c < 2; c++)
                if (mb.cache.pskip_mv[c] < mb.mv_min[c] || mb.cache.pskip_mv[c] > mb.mv_max[c])
                {
                    farSkips_++;
                    break;
                }
        }
        else if (kind < 4)
        {
            mb.i_type = YATZ_P_L0;
            const int shape = kind - 1;
            mb.i_partition = shape == 0 ? YATZ_D_16x16 : shape == 1 ? YATZ_D_16x8 : YATZ_D_8x16;
            if (shape == 0)
                lab_.setMotion(0, 0, 0, 4, 4, rand(refs), mv(), mv());
            else
                for (int k = 0; k < 2; k++)
                    lab_.setMotion(0, shape == 2 ? 2 * k : 0, shape == 1 ? 2 * k : 0, shape == 2 ? 2 : 4,
                                   shape == 1 ? 2 : 4, rand(refs), mv(), mv());
        }
        else if (kind == 4)
        {
            mb.i_type = YATZ_P_8x8;
            mb.i_partition = YATZ_D_8x8;
            static const uint8_t subs[4] = {YATZ_D_L0_8x8, YATZ_D_L0_8x4, YATZ_D_L0_4x8, YATZ_D_L0_4x4};
            bool all8x8 = true;
            for (int i = 0; i < 4; i++)
            {
                const int s = rand(4);
                all8x8 &= s == 0;
                mb.i_sub_partition[i] = subs[s];
                const int x = 2 * (i & 1), y = 2 * (i >> 1), ref = rand(refs);
                const int w = s == 0 || s == 1 ? 2 : 1, hgt = s == 0 || s == 2 ? 2 : 1;
                for (int j = 0; j < 2; j += hgt)
                    for (int k = 0; k < 2; k += w)
                        lab_.setMotion(0, x + k, y + j, w, hgt, ref, mv(), mv());
            }
            mb.b_transform_8x8 &= all8x8;
        }
        else
        {
            decideIntra();
            mb.b_transform_8x8 = 0;
        }
    }

    // B 16x16 / 16x8 / 8x16 of every list use, B_8x8 with list,
    // bi-predicted and direct 8x8 blocks, B_DIRECT, B_SKIP and intra
    // macroblocks.
    void decideB()
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        const int kind = rand(7);
        mb.b_transform_8x8 = rand(2);
        if (kind == 4)
        {
            decideIntra();
            mb.b_transform_8x8 = mb.i_type == YATZ_I_8x8;
            return;
        }
        // Direct prediction fills the cache with its references and vectors.
        const bool direct = kind >= 5 && yatz_mb_predict_mv_direct16x16(&lab_.h, nullptr);
        const int shape = !direct ? kind % 4 : rand(3);
        if (shape < 2 && direct)
        {
            // Motion compensated by the co-located partition's shape.
            mb.i_partition = mb.cache.direct_partition;
            mb.i_type = shape ? YATZ_B_DIRECT : YATZ_B_SKIP;
            if (mb.i_type == YATZ_B_SKIP)
                mb.b_transform_8x8 = 0;
            return;
        }
        drawBCandidate(lab_, {[this](int n) { return rand(n); }, [this] { return mv(); }}, direct ? 3 : shape);
        if (!direct)
            return;
        for (int i = 0; i < 4; i++)
            if (rand(2))
            {
                mb.i_sub_partition[i] = YATZ_D_DIRECT_8x8;
                for (int l = 0; l < 2; l++)
                    lab_.setMotion(l, 2 * (i & 1), 2 * (i >> 1), 2, 2, mb.cache.direct_ref[l][i],
                                   mb.cache.direct_mv[l][i][0], mb.cache.direct_mv[l][i][1]);
                // The CABAC reference contexts of the blocks beside it
                // count a direct block as reference 0.
                for (int k = 0; k < 4; k++)
                    mb.cache.skip[12 + 2 * (i & 1) + (k & 1) + 8 * (2 * (i >> 1) + (k >> 1))] = 1;
                directBlocks_++;
            }
    }

    void decide(int x, int y)
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        mb.b_transform_8x8 = 0;
        mb.b_skip_mc = 0;
        mb.b_trellis = c_.trellis;
        mb.i_psy_trellis = c_.psy;
        mb.b_noise_reduction = c_.nr;
        // Some macroblocks may not become skips (and a P_SKIP is coded as P_L0).
        // (In MBAFF the load forbids a skip that would change a pair's coding.)
        const bool allow = rand(4) != 0;
        mb.b_allow_skip = mb.b_allow_skip && allow;
        mb.b_dct_decimate = c_.decimate;
        mb.i_qp = c_.qpLow + rand(c_.qpHigh - c_.qpLow + 1);
        mb.i_chroma_qp = chromaTable_[mb.i_qp];
        for (int intra = 0; intra < 2; intra++)
        {
            mb.i_trellis_lambda2[0][intra] = yatz_trellis_lambda2_tab[intra][mb.i_qp];
            mb.i_trellis_lambda2[1][intra] = yatz_trellis_lambda2_tab[intra][mb.i_chroma_qp];
        }
        lab_.h.cabac = &lab_.cabac;
        // The range the analysis gives the macroblock: 24 samples beyond
        // the picture, inside the padding.
        mb.mv_min[0] = 4 * (-16 * x - 24);
        mb.mv_max[0] = 4 * (16 * (mb.i_mb_width - x - 1) + 24);
        mb.mv_min[1] = 4 * (-16 * y - 24);
        mb.mv_max[1] = 4 * (16 * (mb.i_mb_height - y - 1) + 24);
        if (lab_.h.sh.b_mbaff && mb.b_interlaced)
        {
            // In field rows.
            mb.mv_min[1] = 4 * (-16 * (y / 2) - 24);
            mb.mv_max[1] = 4 * (16 * (mb.i_mb_height / 2 - y / 2 - 1) + 24);
        }
        if (lab_.h.sh.i_type == YATZ_SLICE_TYPE_I)
            decideIntra();
        else if (lab_.h.sh.i_type == YATZ_SLICE_TYPE_B)
            decideB();
        else
            decideInter();
        if (yatz_is_intra(mb.i_type))
            for (int l = 0; l < 2; l++)
                lab_.setMotion(l, 0, 0, 4, 4, -1, 0, 0);
        // A skip codes no residual: lossless macroblocks decided as skips
        // are coded with theirs.
        if (c_.lossless && yatz_is_skip(mb.i_type))
            mb.b_allow_skip = 0;
        countLosslessModes();
        const int type = mb.i_type;
        // Levels left from earlier macroblocks: the encoder writes every
        // entry the writers read.
        memset(&lab_.h.dct, 0x11, sizeof(lab_.h.dct));
        if (mb.i_psy_trellis)
            yatz_psy_trellis_init(&lab_.h, 1);
        if (probe && lab_.h.sh.i_type == YATZ_SLICE_TYPE_P)
            checkProbe(x, y);
        if (partitions && mb.i_type == YATZ_P_8x8)
            checkPartitions();
        if (partitions && (mb.i_type == YATZ_P_L0 || mb.i_type == YATZ_P_8x8))
            checkInterLuma();
        if (mb.i_type == YATZ_I_4x4 || mb.i_type == YATZ_I_8x8)
            checkSkipIntra();
        yatz_macroblock_encode(&lab_.h);
        types_[mb.i_type]++;
        if (lab_.h.sh.b_mbaff && mb.b_interlaced)
            fieldTypes_[mb.i_type]++;
        cbpAt_[x + y * mb.i_mb_width] = mb.i_cbp_luma | mb.i_cbp_chroma << 4;
        typeAt_[x + y * mb.i_mb_width] = mb.i_type;
        if (type != mb.i_type)
            conversions_++;
        // A skip only where allowed, and every P_L0 16x16 without residual
        // that predicts like a skip is one.
        const bool skipLike = mb.i_type == YATZ_P_L0 && mb.i_partition == YATZ_D_16x16 && !mb.i_cbp_luma &&
                              !mb.i_cbp_chroma && mb.cache.ref[0][yatz_scan8[0]] == 0 &&
                              mb.cache.mv[0][yatz_scan8[0]][0] == mb.cache.pskip_mv[0] &&
                              mb.cache.mv[0][yatz_scan8[0]][1] == mb.cache.pskip_mv[1];
        EXPECT_TRUE(mb.b_allow_skip ? !skipLike : !yatz_is_skip(mb.i_type)) << "macroblock " << x << "," << y;
        copyBack(x, y);
    }

    // The decision and buffers a check changes, put back afterwards (the
    // reconstruction buffer with whether it holds the intra neighbours, which
    // an intra encode places when the load left them out).
    struct Saved
    {
        explicit Saved(yatz_encoder& e)
            : e_(e), cache(e.mb.cache), type(e.mb.i_type), partition(e.mb.i_partition), t8x8(e.mb.b_transform_8x8),
              allow(e.mb.b_allow_skip), decimate(e.mb.b_dct_decimate), trellis(e.mb.b_trellis),
              neighbours(e.mb.b_intra_neighbours)
        {
            memcpy(sub, e.mb.i_sub_partition, 4);
            memcpy(fdec, e.mb.pic.fdec_buf, sizeof(fdec));
        }
        ~Saved()
        {
            yatz_macroblock_state& mb = e_.mb;
            mb.cache = cache, mb.i_type = type, mb.i_partition = partition, mb.b_transform_8x8 = t8x8;
            mb.b_allow_skip = allow, mb.b_dct_decimate = decimate, mb.b_trellis = trellis, mb.b_skip_mc = 0;
            memcpy(mb.i_sub_partition, sub, 4);
            restoreFdec();
        }
        void restoreFdec() const
        {
            memcpy(e_.mb.pic.fdec_buf, fdec, sizeof(fdec));
            e_.mb.b_intra_neighbours = neighbours;
        }
        yatz_encoder& e_;
        yatz_macroblock_cache cache;
        int type, partition, t8x8, allow, decimate, trellis, neighbours;
        uint8_t sub[4];
        pixel fdec[sizeof(yatz_macroblock_state::pic.fdec_buf) / sizeof(pixel)];
    };

    // What an encode left: reconstruction, levels, flags, luma pattern.
    struct Result
    {
        explicit Result(const yatz_encoder& e) : cbp(e.mb.i_cbp_luma)
        {
            memcpy(fdec, e.mb.pic.fdec_buf, sizeof(fdec));
            memcpy(&dct, &e.dct, sizeof(dct));
            memcpy(nnz, e.mb.cache.non_zero_count, sizeof(nnz));
        }
        int cbp;
        pixel fdec[sizeof(yatz_macroblock_state::pic.fdec_buf) / sizeof(pixel)];
        decltype(yatz_encoder::dct) dct;
        uint8_t nnz[sizeof(yatz_macroblock_cache::non_zero_count)];
    };

    // Whether the samples of block (x, y, w, hgt) of plane p agree.
    static bool sameBlock(const yatz_encoder& e, const pixel* a, const pixel* b, int p, int x, int y, int w, int hgt)
    {
        const int off = (int)(e.mb.pic.p_fdec[p] - e.mb.pic.fdec_buf);
        for (int j = 0; j < hgt; j++)
            if (memcmp(a + off + x + (y + j) * YATZ_FDEC_STRIDE, b + off + x + (y + j) * YATZ_FDEC_STRIDE,
                       w * sizeof(pixel)))
                return false;
        return true;
    }

    // A P_8x8 macroblock coded partition by partition (and, with the 4x4
    // transform, block by block over the whole prediction) equals the whole
    // macroblock coded without decimation, whose decimation rule is
    // different; with decimation each partition is that result or,
    // when its levels score below 4 (4x4 transform) or its 8x8 block scores
    // below 4 without trellis, its prediction without levels.
    void checkPartitions()
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        const Saved saved(e);
        const int planes = lab_.sps().chroma_format_idc == 3 ? 3 : 1;
        const bool b422 = lab_.sps().chroma_format_idc == 2;
        mb.b_allow_skip = 0;
        mb.b_dct_decimate = 0;
        yatz_macroblock_encode(&e);
        Result whole(e);
        yatz_mb_mc(&e);
        const Result prediction(e);
        for (int pass = 0; pass < 2; pass++)
        {
            mb.b_dct_decimate = pass;
            saved.restoreFdec();
            mb.i_cbp_luma = 0;
            for (int i8 = 0; i8 < 4; i8++)
            {
                yatz_macroblock_encode_p8x8(&e, i8);
                EXPECT_EQ(mb.i_cbp_chroma, planes == 3 ? 0 : 2);
            }
            int cbp = 0;
            for (int i8 = 0; i8 < 4; i8++)
            {
                const int x = 8 * (i8 & 1), y = 8 * (i8 >> 1);
                for (int p = 0; p < planes; p++)
                {
                    const int first = 16 * p + 4 * i8;
                    int score = 0;
                    bool coded = false;
                    for (int j = 0; j < 4; j++)
                    {
                        coded |= whole.nnz[yatz_scan8[first + j]] != 0;
                        score += e.quantf.decimate_score16(whole.dct.luma4x4[first + j]);
                    }
                    if (mb.b_transform_8x8)
                        score = mb.b_trellis ? 4 : e.quantf.decimate_score64(whole.dct.luma8x8[4 * p + i8]);
                    const bool kept = coded && (!pass || e.b_lossless || score >= 4);
                    cbp |= kept << i8;
                    partitionsChecked_++;
                    partitionsDropped_ += coded && !kept;
                    const Result& want = kept ? whole : prediction;
                    EXPECT_TRUE(sameBlock(e, mb.pic.fdec_buf, want.fdec, p, x, y, 8, 8))
                        << "partition " << i8 << " plane " << p << " pass " << pass;
                    for (int j = 0; j < 4; j++)
                    {
                        EXPECT_EQ(mb.cache.non_zero_count[yatz_scan8[first + j]], kept ? whole.nnz[yatz_scan8[first + j]] : 0)
                            << "block " << first + j << " pass " << pass;
                        if (kept && !mb.b_transform_8x8)
                        {
                            EXPECT_EQ(memcmp(e.dct.luma4x4[first + j], whole.dct.luma4x4[first + j],
                                             sizeof(e.dct.luma4x4[0])), 0);
                        }
                    }
                    if (kept && mb.b_transform_8x8)
                    {
                        EXPECT_EQ(memcmp(e.dct.luma8x8[4 * p + i8], whole.dct.luma8x8[4 * p + i8],
                                         sizeof(e.dct.luma8x8[0])), 0);
                    }
                }
                if (planes == 1)
                    for (int c = 0; c < 2; c++)
                        for (int j = 0; j < (b422 ? 2 : 1); j++)
                        {
                            const int b = b422 ? (i8 & 1) + 4 * (i8 >> 1) + 2 * j : i8;
                            const int entry = 16 + 16 * c + b + (b >= 4 ? 4 : 0);
                            EXPECT_EQ(mb.cache.non_zero_count[yatz_scan8[entry]], whole.nnz[yatz_scan8[entry]]);
                            EXPECT_EQ(memcmp(e.dct.luma4x4[entry], whole.dct.luma4x4[entry], sizeof(e.dct.luma4x4[0])),
                                      0) << "chroma block " << entry;
                            if (e.b_lossless)
                            {
                                EXPECT_TRUE(sameBlock(e, mb.pic.fdec_buf, whole.fdec, 1 + c, 4 * (b & 1),
                                                      4 * (b >> 1), 4, 4));
                            }
                        }
            }
            EXPECT_EQ(mb.i_cbp_luma & 15, cbp) << "pass " << pass;
        }
        // The CAVLC trellis reads the flags of the blocks before, which the
        // whole macroblock sets per 8x8 and the block encode per block.
        if (mb.b_transform_8x8 || (mb.b_trellis && !lab_.pps().cabac))
            return;
        // Block by block over the prediction: the whole macroblock's levels,
        // flags and luma; the pattern stays as it was.
        memcpy(mb.pic.fdec_buf, prediction.fdec, sizeof(prediction.fdec));
        mb.i_cbp_luma = 0x5a;
        for (int i4 = 0; i4 < 16; i4++)
            yatz_macroblock_encode_p4x4(&e, i4);
        EXPECT_EQ(mb.i_cbp_luma, 0x5a);
        for (int p = 0; p < planes; p++)
        {
            EXPECT_TRUE(sameBlock(e, mb.pic.fdec_buf, whole.fdec, p, 0, 0, 16, 16)) << "plane " << p;
            for (int i = 16 * p; i < 16 * p + 16; i++)
            {
                EXPECT_EQ(mb.cache.non_zero_count[yatz_scan8[i]], whole.nnz[yatz_scan8[i]]) << "block " << i;
                EXPECT_EQ(memcmp(e.dct.luma4x4[i], whole.dct.luma4x4[i], sizeof(e.dct.luma4x4[0])), 0);
            }
        }
    }

    // The luma alone of an inter macroblock over its prediction: the whole
    // macroblock's luma reconstruction, levels, flags and pattern, which it
    // returns, with the chroma prediction and pattern left as they were.
    void checkInterLuma()
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        if (e.b_lossless || mb.b_noise_reduction || lab_.sps().chroma_format_idc == 3)
            return;
        const Saved saved(e);
        mb.b_allow_skip = 0;
        yatz_macroblock_encode(&e);
        const Result whole(e);
        saved.restoreFdec();
        yatz_mb_mc(&e);
        const Result prediction(e);
        mb.i_cbp_luma = 0x5a;
        mb.i_cbp_chroma = 3;
        const int cbp = yatz_macroblock_encode_inter_luma(&e);
        interLumaCoded_ += cbp != 0;
        EXPECT_EQ(cbp, whole.cbp);
        EXPECT_EQ(mb.i_cbp_luma, whole.cbp);
        EXPECT_EQ(mb.i_cbp_chroma, 3);
        EXPECT_TRUE(sameBlock(e, mb.pic.fdec_buf, whole.fdec, 0, 0, 0, 16, 16));
        const int rows = 16 >> mb.chroma_v_shift;
        for (int p = 1; p < 3; p++)
            EXPECT_TRUE(sameBlock(e, mb.pic.fdec_buf, prediction.fdec, p, 0, 0, 8, rows)) << "plane " << p;
        for (int i = 0; i < 16; i++)
        {
            EXPECT_EQ(mb.cache.non_zero_count[yatz_scan8[i]], whole.nnz[yatz_scan8[i]]) << "block " << i;
            if (cbp & (1 << (i >> 2)))
            {
                if (mb.b_transform_8x8)
                    EXPECT_EQ(memcmp(e.dct.luma8x8[i >> 2], whole.dct.luma8x8[i >> 2], sizeof(e.dct.luma8x8[0])), 0);
                else
                    EXPECT_EQ(memcmp(e.dct.luma4x4[i], whole.dct.luma4x4[i], sizeof(e.dct.luma4x4[0])), 0);
            }
        }
    }

    // An I_4x4 or I_8x8 macroblock coded again from what the intra analysis
    // keeps of it (its luma reconstruction, flags and pattern, and with
    // skip_intra 2 the levels of all luma blocks but the last; with 1 they
    // stay in the store) over a scribbled luma: the same macroblock.
    void checkSkipIntra()
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        const Saved saved(e);
        const bool i8 = mb.i_type == YATZ_I_8x8;
        // The last 8x8's CAVLC trellis reads its own blocks' flags, which
        // the reuse restores to their final values first.
        if (i8 && mb.b_trellis && !lab_.pps().cabac)
            return;
        yatz_macroblock_encode(&e);
        const Result whole(e);
        const int cbpChroma = mb.i_cbp_chroma;
        pixel* kept = i8 ? mb.pic.i8x8_fdec_buf : mb.pic.i4x4_fdec_buf;
        for (int y = 0; y < 16; y++)
            memcpy(kept + 16 * y, mb.pic.p_fdec[0] + y * YATZ_FDEC_STRIDE, 16 * sizeof(pixel));
        uint32_t* rows = i8 ? mb.pic.i8x8_nnz_buf : mb.pic.i4x4_nnz_buf;
        for (int k = 0; k < 4; k++)
            memcpy(&rows[k], &mb.cache.non_zero_count[yatz_scan8[0] + 8 * k], 4);
        (i8 ? mb.pic.i8x8_cbp : mb.pic.i4x4_cbp) = mb.i_cbp_luma & 15;
        memcpy(mb.pic.i4x4_dct_buf, e.dct.luma4x4, sizeof(mb.pic.i4x4_dct_buf));
        memcpy(mb.pic.i8x8_dct_buf, e.dct.luma8x8, sizeof(mb.pic.i8x8_dct_buf));
        mb.i_skip_intra = 1 + skipIntraChecked_ % 2;
        saved.restoreFdec();
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                mb.pic.p_fdec[0][x + y * YATZ_FDEC_STRIDE] = (pixel)((x * 7 + y * 3) & 63);
        if (mb.i_skip_intra == 2)
        {
            if (i8)
                memset(e.dct.luma8x8, 0x22, sizeof(e.dct.luma8x8[0]) * 3);
            else
                memset(e.dct.luma4x4, 0x22, sizeof(e.dct.luma4x4[0]) * 15);
        }
        // The CAVLC trellis prices with the flags in the cache, those of the
        // blocks not yet coded included: both encodes start from the same.
        memcpy(mb.cache.non_zero_count, saved.cache.non_zero_count, sizeof(mb.cache.non_zero_count));
        for (int i = 0; i < 16; i++)
            mb.cache.non_zero_count[yatz_scan8[i]] = 0x33;
        yatz_macroblock_encode(&e);
        mb.i_skip_intra = 0;
        skipIntraChecked_++;
        const int planes = lab_.sps().chroma_format_idc == 3 ? 3 : 1;
        for (int p = 0; p < 3; p++)
            EXPECT_TRUE(sameBlock(e, mb.pic.fdec_buf, whole.fdec, p, 0, 0, p < planes ? 16 : 8,
                                  p < planes ? 16 : 16 >> mb.chroma_v_shift))
                << "plane " << p;
        EXPECT_EQ(memcmp(&e.dct, &whole.dct, sizeof(whole.dct)), 0) << "levels";
        for (int i = 0; i < 48 + 3; i++)
            EXPECT_EQ(mb.cache.non_zero_count[yatz_scan8[i]], whole.nnz[yatz_scan8[i]]) << "block " << i;
        EXPECT_EQ(mb.i_cbp_luma, whole.cbp);
        EXPECT_EQ(mb.i_cbp_chroma, cbpChroma);
    }

    // The skip probe of a P macroblock, then the same macroblock coded as
    // P_L0 16x16 from reference 0 with the skip vector, the deadzone
    // quantiser and decimation: the probe leaves the skip prediction (of
    // luma at least), and after a yes the encode codes no luma levels
    // (4:2:0, 4:2:2).
    void checkProbe(int x, int y)
    {
        yatz_encoder& e = lab_.h;
        yatz_macroblock_state& mb = e.mb;
        const Saved saved(e);
        mb.b_skip_mc = 0;
        const int result = yatz_macroblock_probe_skip(&e, 0);
        probeAt_[x + y * mb.i_mb_width] = result;
        probes_[result]++;
        EXPECT_EQ(mb.b_skip_mc, result);
        const Result probed(e);
        mb.b_skip_mc = 0;
        mb.b_trellis = 0;
        mb.b_dct_decimate = 1;
        mb.b_allow_skip = 1;
        mb.i_type = YATZ_P_L0;
        mb.i_partition = YATZ_D_16x16;
        mb.b_transform_8x8 = 0;
        lab_.setMotion(0, 0, 0, 4, 4, 0, mb.cache.pskip_mv[0], mb.cache.pskip_mv[1]);
        lab_.setMotion(1, 0, 0, 4, 4, -1, 0, 0);
        yatz_mb_mc(&e);
        const int planes = lab_.sps().chroma_format_idc == 3 ? 3 : 1;
        // A no may come before the later planes are predicted.
        for (int p = 0; p < (result ? 3 : 1); p++)
            EXPECT_TRUE(sameBlock(e, mb.pic.fdec_buf, probed.fdec, p, 0, 0, p < planes ? 16 : 8,
                                  p < planes ? 16 : 16 >> mb.chroma_v_shift))
                << "the probe predicts like the skip, plane " << p;
        yatz_macroblock_encode(&e);
        // (In 4:4:4 the probe scores each plane alone, the encode all three
        // together.)
        if (result && planes == 1)
        {
            EXPECT_EQ(mb.i_cbp_luma, 0) << "macroblock " << x << "," << y;
        }
    }

    // Vertical and horizontal intra modes by kind: 16x16, 8x8, 4x4, chroma.
    void countLosslessModes()
    {
        const yatz_macroblock_state& mb = lab_.h.mb;
        auto count = [this](int kind, int mode, int v, int hor) {
            if (mode == v || mode == hor)
                directional_[kind][mode == hor]++;
        };
        if (mb.i_type == YATZ_I_16x16)
            count(0, mb.i_intra16x16_pred_mode, I_PRED_16x16_V, I_PRED_16x16_H);
        else if (mb.i_type == YATZ_I_8x8 || mb.i_type == YATZ_I_4x4)
            for (int i = 0; i < 16; i += mb.i_type == YATZ_I_8x8 ? 4 : 1)
                count(mb.i_type == YATZ_I_8x8 ? 1 : 2, mb.cache.intra4x4_pred_mode[yatz_scan8[i]], I_PRED_4x4_V,
                      I_PRED_4x4_H);
        if (yatz_is_intra(mb.i_type) && mb.i_type != YATZ_I_PCM && lab_.sps().chroma_format_idc < 3)
            count(3, mb.i_chroma_pred_mode, I_PRED_CHROMA_V, I_PRED_CHROMA_H);
    }

    // Keeps the macroblock's reconstruction for the comparison.
    // A field macroblock's rows are every other row of its pair, from the
    // pair's first (top) or second (bottom) row.
    void copyBack(int x, int y)
    {
        const yatz_macroblock_state& mb = lab_.h.mb;
        const bool field = lab_.h.sh.b_mbaff && mb.b_interlaced;
        for (int p = 0; p < 3; p++)
        {
            const int w = p && recon_.chroma < 3 ? 8 : 16, hgt = p && recon_.chroma == 1 ? 8 : 16;
            for (int j = 0; j < hgt; j++)
            {
                const int row = field ? hgt * (y & ~1) + 2 * j + (y & 1) : hgt * y + j;
                for (int i = 0; i < w; i++)
                    recon_.at(p, w * x + i, row) = mb.pic.p_fdec[p][i + j * YATZ_FDEC_STRIDE];
            }
        }
    }

    // A smooth pattern with noise of the case's amplitude.
    void smoothSource()
    {
        yatz_frame* src = lab_.frame(1);
        for (int p = 0; p < src->i_plane; p++)
            for (int y = 0; y < src->i_lines[p]; y++)
                for (int x = 0; x < src->i_width[p] * (p && c_.csp != YATZ_CSP_I444 ? 2 : 1); x++)
                {
                    const int base = (YATZ_PIXEL_MAX + 1) / 4 + ((x * 3 + y * 5) % 128) * (YATZ_PIXEL_MAX + 1) / 256;
                    const int v = base + (c_.noise ? rand(2 * c_.noise + 1) - c_.noise : 0);
                    src->plane[p][x + y * src->i_stride[p]] = (pixel)std::min(std::max(v, 0), (int)YATZ_PIXEL_MAX);
                }
    }

    // The first sample where the reconstruction differs from the oracle,
    // with the type the encoder left for its macroblock.
    ::testing::AssertionResult same(const Picture& oracle, const Picture& recon) const
    {
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < recon.planeHeight(p); y++)
                for (int x = 0; x < recon.planeWidth(p); x++)
                    if (oracle.at(p, x, y) != recon.at(p, x, y))
                    {
                        const int mbx = x * 16 / recon.planeWidth(p) * recon.width / 16 / 16;
                        const int mby = y * 16 / recon.planeHeight(p) * recon.height / 16 / 16;
                        return ::testing::AssertionFailure()
                               << "plane " << p << " sample (" << x << ", " << y << "): oracle " << oracle.at(p, x, y)
                               << ", reconstruction " << recon.at(p, x, y) << ", macroblock type "
                               << typeAt_[mbx + mby * (recon.width / 16)];
                    }
        return ::testing::AssertionSuccess();
    }

    // Writes one picture; the reconstruction then serves as reference k.
    // Without deblocking the decoded pictures must equal the reconstruction
    // kept at each macroblock, and so must the oracle's; with deblocking
    // they must equal the deblocked frame, and the oracle (which predicts
    // from pictures it does not deblock) only the first picture.
    Picture write(SliceHeader sh, int k)
    {
        yatz_encoder& e = lab_.h;
        sh.deblock_idc = c_.deblock;
        sh.alpha = c_.alpha;
        sh.beta = c_.beta;
        e.sh.i_alpha_c0_offset = 2 * c_.alpha;
        e.sh.i_beta_offset = 2 * c_.beta;
        recon_ = Picture(16 * e.mb.i_mb_width, 16 * e.mb.i_mb_height, lab_.sps().chroma_format_idc);
        picture_ = k;
        // Lossless pictures each get a new source; their reconstruction is it.
        if (c_.lossless && k > 0)
            smoothSource();
        Picture oracle = lab_.writePicture(sh, [this](int x, int y) { decide(x, y); });
        if (c_.lossless)
        {
            EXPECT_TRUE(same(fromFrame(lab_.frame(1)), recon_)) << "lossless picture " << k;
        }
        else if (c_.deblock == 1 || (k == 0 && !c_.mbaff))
        {
            EXPECT_TRUE(same(oracle, recon_)) << "picture " << k;
        }
        Picture out = c_.deblock == 1 ? recon_ : fromFrame(lab_.frame(0));
        if (c_.deblock == 1)
        {
            EXPECT_TRUE(same(fromFrame(lab_.frame(0)), recon_)) << "the frame holds the reconstruction";
        }
        if (sh.reference)
        {
            yatz_frame* src = lab_.frame(0);
            yatz_frame* dst = lab_.frame(2 + k % 2);
            for (int p = 0; p < src->i_plane; p++)
            {
                memcpy(dst->plane[p], src->plane[p], sizeof(pixel) * src->i_stride[p] * src->i_lines[p]);
                // Field macroblocks predict from the fields' own padded copy.
                if (dst->plane_fld[p])
                    memcpy(dst->plane_fld[p], src->plane[p], sizeof(pixel) * src->i_stride[p] * src->i_lines[p]);
            }
            for (int y = 0; y < e.mb.i_mb_height; y++)
                yatz_frame_expand_border(&e, dst, y);
        }
        return out;
    }

    // The frame's visible samples (chroma of 4:2:0 and 4:2:2 interleaved).
    Picture fromFrame(const yatz_frame* f) const
    {
        Picture pic(recon_.width, recon_.height, recon_.chroma);
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < pic.planeHeight(p); y++)
                for (int x = 0; x < pic.planeWidth(p); x++)
                    pic.at(p, x, y) = recon_.chroma == 3 || !p
                                          ? f->plane[p][x + y * f->i_stride[p]]
                                          : f->plane[1][2 * x + (p - 1) + y * f->i_stride[1]];
        return pic;
    }

    MacroblockLab& lab() { return lab_; }
    int cbpAt(int x, int y) const { return cbpAt_[x + y * lab_.h.mb.i_mb_width]; }
    // P macroblocks are all P_L0 16x16 from reference 0 with a zero vector.
    bool still = false;
    int types(int t) const { return types_[t]; }
    // Of field macroblocks (MBAFF).
    int fieldTypes(int t) const { return fieldTypes_[t]; }
    int directional(int kind, int hor) const { return directional_[kind][hor]; }
    // P_SKIP macroblocks whose predicted vector lies beyond their range.
    int farSkips() const { return farSkips_; }
    // Direct 8x8 blocks of B_8x8 macroblocks.
    int directBlocks() const { return directBlocks_; }
    // Checks of partition and block encoding on P_8x8 macroblocks, and of
    // the skip probe on every P macroblock.
    bool partitions = false;
    bool probe = false;
    int partitionsChecked() const { return partitionsChecked_; }
    int interLumaCoded() const { return interLumaCoded_; }
    int skipIntraChecked() const { return skipIntraChecked_; }
    int partitionsDropped() const { return partitionsDropped_; }
    int probes(int result) const { return probes_[result]; }
    int probeAt(int x, int y) const { return probeAt_[x + y * lab_.h.mb.i_mb_width]; }
    int conversions() const { return conversions_; }

private:
    Case c_;
    MacroblockLab lab_;
    Picture recon_;
    uint8_t chromaTable_[YATZ_QP_MAX + 1];
    int types_[YATZ_MB_TYPE_COUNT] = {};
    int fieldTypes_[YATZ_MB_TYPE_COUNT] = {};
    int picture_ = 0;
    int conversions_ = 0;
    int directional_[4][2] = {};
    int partitionsChecked_ = 0, partitionsDropped_ = 0, skipIntraChecked_ = 0;
    int interLumaCoded_ = 0;
    int probes_[2] = {};
    int farSkips_ = 0;
    int directBlocks_ = 0;
    int probeAt_[64] = {};
    int typeAt_[64] = {};
    int cbpAt_[64] = {};
};

const int kDepth = 6 * (YATZ_BIT_DEPTH - 8);

const Case kCases[] = {
    {"cavlc420_mid", YATZ_CSP_I420, false, 20 + kDepth, 32 + kDepth, 24, true},
    {"cavlc420_mid_simd_scans", YATZ_CSP_I420, false, 20 + kDepth, 32 + kDepth, 24, true, 1, 0, 0, false, false, 0, false,
     YATZ_CQM_FLAT, true},
    {"cabac420_mid", YATZ_CSP_I420, true, 20 + kDepth, 32 + kDepth, 24, true},
    {"cavlc420_low_nodecimate", YATZ_CSP_I420, false, 0, 12 + kDepth, 40, false},
    {"cabac422_high", YATZ_CSP_I422, true, 36 + kDepth, 51 + kDepth, 6, true},
    {"cavlc422_mid", YATZ_CSP_I422, false, 18 + kDepth, 30 + kDepth, 16, true},
    {"cabac444_mid", YATZ_CSP_I444, true, 22 + kDepth, 34 + kDepth, 12, true},
    {"cavlc444_high", YATZ_CSP_I444, false, 40 + kDepth, 51 + kDepth, 3, true},
    {"cabac420_flat", YATZ_CSP_I420, true, 26 + kDepth, 40 + kDepth, 0, true},
    {"cavlc420_flat", YATZ_CSP_I420, false, 26 + kDepth, 40 + kDepth, 0, true},
    {"cabac420_flatnodec", YATZ_CSP_I420, true, 26 + kDepth, 40 + kDepth, 0, false},
    {"cabac444_nodec", YATZ_CSP_I444, true, 22 + kDepth, 34 + kDepth, 12, false},
    {"cavlc444_nodec", YATZ_CSP_I444, false, 40 + kDepth, 51 + kDepth, 3, false},
    {"cabac420_nr", YATZ_CSP_I420, true, 16 + kDepth, 36 + kDepth, 16, true, 1, 0, 0, true},
    {"cavlc422_nr", YATZ_CSP_I422, false, 16 + kDepth, 36 + kDepth, 16, true, 1, 0, 0, true},
    {"cabac444_nr", YATZ_CSP_I444, true, 16 + kDepth, 36 + kDepth, 16, true, 1, 0, 0, true},
};

const Case kDeblockCases[] = {
    {"cavlc420_deblock", YATZ_CSP_I420, false, 24 + kDepth, 40 + kDepth, 12, true, 0, 0, 0},
    {"cabac420_deblock_offsets", YATZ_CSP_I420, true, 20 + kDepth, 44 + kDepth, 8, true, 0, 3, -2},
    {"cabac422_deblock_slice", YATZ_CSP_I422, true, 24 + kDepth, 40 + kDepth, 12, true, 2, -3, 3},
    {"cavlc444_deblock", YATZ_CSP_I444, false, 26 + kDepth, 42 + kDepth, 10, true, 0, 6, 6},
};

// MBAFF pictures of frame and field pairs: intra neighbours across pairs of
// both kinds, field rows, field references and deblocking of mixed edges.
const Case kMbaffCases[] = {
    {"cavlc420_mbaff", YATZ_CSP_I420, false, 20 + kDepth, 40 + kDepth, 12, true, 1, 0, 0, false, false, 0, false,
     YATZ_CQM_FLAT, false, 0, false, true},
    {"cabac420_mbaff_deblock", YATZ_CSP_I420, true, 20 + kDepth, 40 + kDepth, 12, true, 0, 0, 0, false, false, 0,
     false, YATZ_CQM_FLAT, false, 0, false, true},
    {"cabac422_mbaff", YATZ_CSP_I422, true, 18 + kDepth, 36 + kDepth, 16, true, 1, 0, 0, false, false, 0, false,
     YATZ_CQM_FLAT, false, 0, false, true},
    {"cavlc444_mbaff_deblock", YATZ_CSP_I444, false, 24 + kDepth, 42 + kDepth, 10, true, 0, 0, 0, false, false, 0,
     false, YATZ_CQM_FLAT, false, 0, false, true},
};

// Trellis quantisation of every block kind, with and without the
// psycho-visual term at its largest strength.
const Case kTrellisCases[] = {
    {"cabac420_trellis", YATZ_CSP_I420, true, 12 + kDepth, 51 + kDepth, 20, true, 1, 0, 0, false, true, 0},
    {"cavlc420_trellis_psy", YATZ_CSP_I420, false, 12 + kDepth, 51 + kDepth, 20, true, 1, 0, 0, false, true, 640},
    {"cabac422_trellis_psy", YATZ_CSP_I422, true, 16 + kDepth, 40 + kDepth, 16, true, 1, 0, 0, true, true, 640},
    {"cavlc422_trellis", YATZ_CSP_I422, false, 0, 30 + kDepth, 30, false, 1, 0, 0, false, true, 0},
    {"cabac444_trellis_psy", YATZ_CSP_I444, true, 20 + kDepth, 44 + kDepth, 12, false, 1, 0, 0, false, true, 320},
    {"cavlc444_trellis", YATZ_CSP_I444, false, 20 + kDepth, 44 + kDepth, 12, true, 1, 0, 0, true, true, 0},
    {"cabac420_trellis_deblock", YATZ_CSP_I420, true, 20 + kDepth, 44 + kDepth, 12, true, 0, 2, 2, false, true, 640},
};

// The default (non-flat) matrices of H.264, with and without trellis.
const Case kMatrixCases[] = {
    {"cavlc420_jvt", YATZ_CSP_I420, false, 12 + kDepth, 40 + kDepth, 20, true, 1, 0, 0, false, false, 0, false,
     YATZ_CQM_JVT},
    {"cabac422_jvt_trellis", YATZ_CSP_I422, true, 16 + kDepth, 44 + kDepth, 16, true, 1, 0, 0, true, true, 640, false,
     YATZ_CQM_JVT},
    {"cabac444_jvt_deblock", YATZ_CSP_I444, true, 20 + kDepth, 44 + kDepth, 12, true, 0, 1, 1, false, false, 0, false,
     YATZ_CQM_JVT},
};

// Quarter-sample vectors, and vectors far beyond the picture: clipped to
// the macroblock's range, they predict what the unclipped ones do.
const Case kMotionCases[] = {
    {"cavlc420_qpel", YATZ_CSP_I420, false, 20 + kDepth, 36 + kDepth, 24, true, 1, 0, 0, false, false, 0, false,
     YATZ_CQM_FLAT, false, 1},
    {"cabac422_qpel_deblock", YATZ_CSP_I422, true, 20 + kDepth, 36 + kDepth, 16, true, 0, 0, 0, false, false, 0, false,
     YATZ_CQM_FLAT, false, 1},
    {"cabac420_far", YATZ_CSP_I420, true, 20 + kDepth, 36 + kDepth, 24, true, 1, 0, 0, false, false, 0, false,
     YATZ_CQM_FLAT, false, 2},
    {"cavlc444_far_deblock", YATZ_CSP_I444, false, 24 + kDepth, 40 + kDepth, 12, true, 0, 0, 0, false, false, 0, false,
     YATZ_CQM_FLAT, false, 2},
};

// Explicit weighted prediction of P pictures, P_SKIP included.
const Case kWeightedCases[] = {
    {"cavlc420_weighted", YATZ_CSP_I420, false, 20 + kDepth, 36 + kDepth, 24, true, 1, 0, 0, false, false, 0, false,
     YATZ_CQM_FLAT, false, 1, true},
    {"cabac422_weighted_deblock", YATZ_CSP_I422, true, 20 + kDepth, 36 + kDepth, 16, true, 0, 0, 0, false, false, 0,
     false, YATZ_CQM_FLAT, false, 1, true},
    {"cabac444_weighted", YATZ_CSP_I444, true, 22 + kDepth, 38 + kDepth, 12, true, 1, 0, 0, false, false, 0, false,
     YATZ_CQM_FLAT, false, 2, true},
};

class EncodeLabTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(EncodeLabTest, ReconstructionDecodesAndEqualsTheOracle)
{
    const Case& c = GetParam();
    EncodeLab lab(c);
    SliceHeader sh;
    sh.deblock_idc = 1;
    sh.qp = 26 + kDepth;
    std::vector<Picture> pictures{lab.write(sh, 0)};
    for (int f = 1; f < 4; f++)
    {
        SliceHeader p = sh;
        p.type = 0, p.idr = 0, p.frame_num = f, p.poc = 2 * f;
        p.num_ref_idx_l0 = std::min(f, 2);
        p.cabac_init_idc = f % 3;
        if (c.weighted)
        {
            // Brighter and darker references, one without luma weights,
            // one without chroma weights, and denominator 0.
            static const int kDenoms[3][2] = {{5, 4}, {3, 6}, {0, 1}};
            static const int kWeights[3][2][3][2] = {
                {{{40, -6}, {20, 3}, {12, -2}}, {{0, 0}, {0, 0}, {0, 0}}},
                {{{6, 4}, {0, 0}, {0, 0}}, {{0, 0}, {70, -9}, {60, 5}}},
                {{{1, 7}, {3, -20}, {2, 0}}, {{1, -5}, {1, 1}, {2, -1}}}};
            memcpy(p.weight_denom, kDenoms[f - 1], sizeof(p.weight_denom));
            memcpy(p.weights, kWeights[f - 1], sizeof(kWeights[0]));
        }
        pictures.push_back(lab.write(p, f));
    }
    EXPECT_EQ(lab.lab().countMismatches(), 0);
    EXPECT_TRUE(decodesTo(lab.lab().save(std::string("mbencode-") + c.name), pictures));
    for (int t : {YATZ_I_16x16, YATZ_I_4x4, YATZ_I_8x8, YATZ_I_PCM, YATZ_P_L0, YATZ_P_8x8, YATZ_P_SKIP})
        EXPECT_GT(lab.types(t), 0) << "type " << t << " never coded";
    EXPECT_GT(lab.conversions(), 0) << "no skip conversion either way";
    EXPECT_GT(lab.skipIntraChecked(), 1) << "intra results never reused";
    if (c.motion == 2)
    {
        EXPECT_GT(lab.farSkips(), 0) << "no P_SKIP predicted from far outside the picture";
    }
    if (c.mbaff)
    {
        for (int t : {YATZ_I_16x16, YATZ_I_4x4, YATZ_I_8x8, YATZ_P_L0, YATZ_P_8x8, YATZ_P_SKIP})
        {
            EXPECT_GT(lab.fieldTypes(t), 0) << "type " << t << " never coded as a field macroblock";
        }
    }
}

// A P picture whose source is the reference with one luma sample of
// macroblock (1, 1) raised by d (the residual is that impulse), or with
// flat 4x4 squares raised by d (a lone DC level each) in 8x8 block 0 and,
// for two squares, in 8x8 block 1.
struct ImpulseCase
{
    int d;
    bool decimate;
    bool coded; // macroblock (1, 1) keeps luma levels
    int probe;  // the skip probe's answer there
    int squares = 0;
};

class EncodeLabImpulse : public ::testing::TestWithParam<ImpulseCase>
{
};

TEST_P(EncodeLabImpulse, DecimationDropsOnlyIsolatedSmallLevels)
{
    const ImpulseCase& ic = GetParam();
    const int qp = 18 + kDepth;
    EncodeLab lab({"impulse", YATZ_CSP_I420, false, qp, qp, 8, ic.decimate});
    SliceHeader sh;
    sh.deblock_idc = 1;
    sh.qp = qp;
    std::vector<Picture> pictures{lab.write(sh, 0)};
    yatz_frame* src = lab.lab().frame(1);
    const yatz_frame* ref = lab.lab().frame(2);
    for (int p = 0; p < src->i_plane; p++)
        for (int y = 0; y < src->i_lines[p]; y++)
            memcpy(src->plane[p] + y * src->i_stride[p], ref->plane[p] + y * ref->i_stride[p],
                   sizeof(pixel) * src->i_width[p] * (p ? 2 : 1));
    auto raise = [&](int x, int y) {
        pixel& s = src->plane[0][x + y * src->i_stride[0]];
        s = (pixel)std::min((int)YATZ_PIXEL_MAX, s + (ic.d << (YATZ_BIT_DEPTH - 8)));
    };
    if (!ic.squares)
        raise(21, 22);
    for (int k = 0; k < ic.squares; k++)
        for (int y = 16; y < 20; y++)
            for (int x = 16 + 8 * k; x < 20 + 8 * k; x++)
                raise(x, y);
    lab.still = true;
    lab.probe = true;
    SliceHeader p = sh;
    p.type = 0, p.idr = 0, p.frame_num = 1, p.poc = 2;
    pictures.push_back(lab.write(p, 1));
    EXPECT_EQ(lab.cbpAt(1, 1) & 15, ic.coded ? 1 : 0) << "the impulse lies in 8x8 block 0";
    EXPECT_EQ(lab.probeAt(1, 1), ic.probe);
    EXPECT_EQ(lab.probeAt(0, 0), 1) << "no residual";
    // Without coded levels the reconstruction is the prediction.
    const bool same = pictures[1].plane[0] == pictures[0].plane[0];
    EXPECT_EQ(same, !ic.coded);
    EXPECT_TRUE(decodesTo(lab.lab().save("mbencode-impulse" + std::to_string(ic.d) + (ic.decimate ? "-decimate" : "") +
                                         "-" + std::to_string(ic.squares)),
                          pictures));
}

INSTANTIATE_TEST_SUITE_P(Impulses, EncodeLabImpulse,
                         ::testing::Values(ImpulseCase{12, true, false, 1}, ImpulseCase{12, false, true, 1},
                                           ImpulseCase{20, true, true, 0},
                                           // A lone DC level 1 scores 3: one square passes the probe;
                                           // two in different 8x8 blocks fail it (6), while the
                                           // encode drops each 8x8 (3 < 4). Level 2 scores 9.
                                           ImpulseCase{2, true, false, 1, 1}, ImpulseCase{2, true, false, 0, 2},
                                           ImpulseCase{3, true, true, 0, 1}));

// I, P, then four non-reference B pictures between them (one and two
// references per list, spatial and temporal direct prediction), in output
// order.
class EncodeLabB : public ::testing::TestWithParam<Case>
{
};

TEST_P(EncodeLabB, BPicturesDecodeAndEqualTheOracle)
{
    const Case& c = GetParam();
    EncodeLab lab(c);
    SliceHeader sh;
    sh.qp = 26 + kDepth;
    Picture first = lab.write(sh, 0);
    SliceHeader ph = sh;
    ph.type = 0, ph.idr = 0, ph.frame_num = 1, ph.poc = 6;
    Picture last = lab.write(ph, 1);
    // The initial lists of two references each hold both pictures in both
    // lists. The boundary strengths compare reference indices list by list,
    // which matches the pictures only when no picture is in both lists (as
    // in the encoder's lists: earlier pictures in list 0, later in list 1);
    // with deblocking the lab keeps to one reference per list.
    const int refs = c.deblock == 1 ? 2 : 1;
    // In output order (the decoder's reordering depth), spatial and temporal
    // direct prediction with both list sizes.
    struct
    {
        int poc, refs, spatial, cabacInit;
    } const kB[4] = {{1, 1, 0, 0}, {2, 1, 1, 2}, {4, refs, 0, 1}, {5, refs, 1, 1}};
    std::vector<Picture> pictures{first};
    for (int k = 0; k < 4; k++)
    {
        SliceHeader bh = ph;
        bh.type = 1, bh.reference = 0, bh.frame_num = 2, bh.poc = kB[k].poc;
        bh.num_ref_idx_l0 = bh.num_ref_idx_l1 = kB[k].refs;
        bh.direct_spatial = kB[k].spatial, bh.cabac_init_idc = kB[k].cabacInit;
        pictures.push_back(lab.write(bh, 2 + k));
    }
    pictures.push_back(last);
    EXPECT_EQ(lab.lab().countMismatches(), 0);
    EXPECT_TRUE(decodesTo(lab.lab().save(std::string("mbencode-b-") + c.name), pictures));
    for (int t : {YATZ_B_L0_L0, YATZ_B_BI_BI, YATZ_B_8x8, YATZ_B_DIRECT, YATZ_B_SKIP})
        EXPECT_GT(lab.types(t), 0) << "type " << t << " never coded";
    EXPECT_GT(lab.directBlocks(), 0) << "no direct 8x8 block";
}

// Lossless streams (constant QP 0, transform bypass): an I, a P and a
// non-reference B picture between them, each from a new noisy source. The
// reference decoder's pictures and the reconstruction equal the sources.
const Case kLosslessCases[] = {
    {"cavlc420_lossless", YATZ_CSP_I420, false, 0, 0, 40, false, 1, 0, 0, false, false, 0, true},
    {"cavlc420_lossless_simd_scans", YATZ_CSP_I420, false, 0, 0, 40, false, 1, 0, 0, false, false, 0, true, YATZ_CQM_FLAT,
     true},
    {"cabac420_lossless", YATZ_CSP_I420, true, 0, 0, 40, true, 1, 0, 0, false, false, 0, true},
    {"cavlc422_lossless", YATZ_CSP_I422, false, 0, 0, 12, false, 1, 0, 0, false, false, 0, true},
    {"cabac422_lossless", YATZ_CSP_I422, true, 0, 0, 3, false, 1, 0, 0, false, false, 0, true},
    {"cavlc444_lossless", YATZ_CSP_I444, false, 0, 0, 20, false, 1, 0, 0, false, false, 0, true},
    {"cabac444_lossless", YATZ_CSP_I444, true, 0, 0, 0, false, 1, 0, 0, false, false, 0, true},
};

class EncodeLabLossless : public ::testing::TestWithParam<Case>
{
};

TEST_P(EncodeLabLossless, DecodesToTheSource)
{
    const Case& c = GetParam();
    EncodeLab lab(c);
    SliceHeader sh;
    sh.qp = 0;
    std::vector<Picture> pictures{lab.write(sh, 0)};
    SliceHeader ph = sh;
    ph.type = 0, ph.idr = 0, ph.frame_num = 1, ph.poc = 4;
    Picture last = lab.write(ph, 1);
    SliceHeader bh = ph;
    bh.type = 1, bh.reference = 0, bh.frame_num = 2, bh.poc = 2, bh.cabac_init_idc = 1;
    pictures.push_back(lab.write(bh, 2));
    pictures.push_back(last);
    EXPECT_EQ(lab.lab().countMismatches(), 0);
    EXPECT_TRUE(decodesTo(lab.lab().save(std::string("mbencode-") + c.name), pictures));
    for (int t : {YATZ_I_16x16, YATZ_I_4x4, YATZ_I_8x8, YATZ_P_L0, YATZ_P_8x8, YATZ_B_8x8})
        EXPECT_GT(lab.types(t), 0) << "type " << t << " never coded";
    for (int kind = 0; kind < (c.csp == YATZ_CSP_I444 ? 3 : 4); kind++)
        for (int hor = 0; hor < 2; hor++)
            EXPECT_GT(lab.directional(kind, hor), 0) << "block kind " << kind << (hor ? " horizontal" : " vertical");
}

// Partition and block encoding checked on every P_8x8 macroblock, the skip
// probe on every P macroblock, in pictures that still decode.
const Case kPartitionCases[] = {
    {"cavlc420_parts", YATZ_CSP_I420, false, 20 + kDepth, 40 + kDepth, 6, true},
    {"cabac422_parts_trellis", YATZ_CSP_I422, true, 16 + kDepth, 44 + kDepth, 8, true, 1, 0, 0, false, true, 320},
    {"cavlc422_parts_trellis", YATZ_CSP_I422, false, 16 + kDepth, 44 + kDepth, 8, true, 1, 0, 0, false, true, 0},
    {"cabac444_parts_nr", YATZ_CSP_I444, true, 18 + kDepth, 40 + kDepth, 6, true, 1, 0, 0, true},
    {"cabac420_parts_flat", YATZ_CSP_I420, true, 26 + kDepth, 51 + kDepth, 0, true, 1, 0, 0, true},
    {"cavlc420_parts_lossless", YATZ_CSP_I420, false, 0, 0, 20, false, 1, 0, 0, false, false, 0, true},
};

class EncodeLabPartitions : public ::testing::TestWithParam<Case>
{
};

TEST_P(EncodeLabPartitions, PartitionsEqualTheWholeMacroblockAndTheProbeItsDecision)
{
    const Case& c = GetParam();
    EncodeLab lab(c);
    lab.partitions = true;
    lab.probe = true;
    SliceHeader sh;
    sh.qp = c.lossless ? 0 : 26 + kDepth;
    std::vector<Picture> pictures{lab.write(sh, 0)};
    for (int f = 1; f < 4; f++)
    {
        SliceHeader p = sh;
        p.type = 0, p.idr = 0, p.frame_num = f, p.poc = 2 * f;
        p.num_ref_idx_l0 = std::min(f, 2);
        pictures.push_back(lab.write(p, f));
    }
    EXPECT_TRUE(decodesTo(lab.lab().save(std::string("mbencode-") + c.name), pictures));
    EXPECT_GT(lab.partitionsChecked(), 0);
    if (!c.lossless && !c.nr && c.csp != YATZ_CSP_I444)
    {
        EXPECT_GT(lab.interLumaCoded(), 0) << "no inter luma with levels";
    }
    // The flat source at high QPs leaves partitions of isolated small levels.
    if (c.noise == 0)
    {
        EXPECT_GT(lab.partitionsDropped(), 0) << "no partition decimated";
    }
    EXPECT_GT(lab.probes(0), 0);
    if (!c.lossless)
    {
        EXPECT_GT(lab.probes(1), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodeLabPartitions, ::testing::ValuesIn(kPartitionCases), caseName);
INSTANTIATE_TEST_SUITE_P(Lossless, EncodeLabLossless, ::testing::ValuesIn(kLosslessCases), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, EncodeLabTest, ::testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, EncodeLabB, ::testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Trellis, EncodeLabTest, ::testing::ValuesIn(kTrellisCases), caseName);
INSTANTIATE_TEST_SUITE_P(Trellis, EncodeLabB, ::testing::ValuesIn(kTrellisCases, kTrellisCases + 6), caseName);
INSTANTIATE_TEST_SUITE_P(Deblocked, EncodeLabTest, ::testing::ValuesIn(kDeblockCases), caseName);
INSTANTIATE_TEST_SUITE_P(Matrices, EncodeLabTest, ::testing::ValuesIn(kMatrixCases), caseName);
INSTANTIATE_TEST_SUITE_P(Matrices, EncodeLabB, ::testing::ValuesIn(kMatrixCases), caseName);
INSTANTIATE_TEST_SUITE_P(Motion, EncodeLabTest, ::testing::ValuesIn(kMotionCases), caseName);
INSTANTIATE_TEST_SUITE_P(Weighted, EncodeLabTest, ::testing::ValuesIn(kWeightedCases), caseName);
INSTANTIATE_TEST_SUITE_P(Mbaff, EncodeLabTest, ::testing::ValuesIn(kMbaffCases), caseName);
INSTANTIATE_TEST_SUITE_P(Motion, EncodeLabB, ::testing::ValuesIn(kMotionCases), caseName);
INSTANTIATE_TEST_SUITE_P(Deblocked, EncodeLabB, ::testing::ValuesIn(kDeblockCases), caseName);

} // namespace
} // namespace yatzlab
