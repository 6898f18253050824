// Random macroblock decisions for the macroblock lab, shared by the tests
// of both entropy writers: mixes of types, shares and coefficient
// densities, and a decider drawing every intra and inter type, mode,
// reference, vector and level a mix allows.
#ifndef TESTS_YATZ_MBDECIDER_H
#define TESTS_YATZ_MBDECIDER_H

#include "tests/yatz/mblab.h"

#include "yatz/common/predict.h"
#include "yatz/encoder/analyse/analyse.h"
#include "yatz/encoder/cavlc.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace yatzlab {

inline const int kQpMax = YATZ_QP_MAX_CODED;

struct Mix
{
    const char* name;
    int csp;
    int intra16, intra4, pcm;     // shares of the intra types (of 100)
    int skip, p16, p8;            // and of the P types in P pictures
    int density;                  // non-zero coefficients per 16
    int big;                      // largest escape magnitude
    bool qpJumps;                 // QP steps over the wrap in turn
};

inline void PrintTo(const Mix& m, std::ostream* os)
{
    *os << m.name;
}

inline yatz_param mixParam(const Mix& m)
{
    yatz_param p = labParam(80, 48, m.csp);
    p.analyse.b_8x8dct = 1; // a High profile: any escape can be coded
    p.i_ref = 3;
    return p;
}

class Decider
{
public:
    Decider(MacroblockLab& lab, const Mix& m) : lab_(lab), m_(m) {}

    int pick(int a, int b, int c)
    {
        int r = (int)(lab_.rng() % (unsigned)(a + b + c));
        return r < a ? 0 : r < a + b ? 1 : 2;
    }
    int rand(int n) { return (int)(lab_.rng() % (unsigned)n); }

    void qp()
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        if (m_.qpJumps)
        {
            // +half is coded as -half, -(half + 1) as +(half - 1).
            const int half = (kQpMax + 1) / 2;
            const int last = mb.i_last_qp;
            mb.i_qp = last + half <= kQpMax ? last + half : last - half - 1 >= 0 ? last - half - 1 : rand(kQpMax + 1);
        }
        else
            mb.i_qp = rand(3) ? std::min(kQpMax, std::max(0, mb.i_last_qp + rand(9) - 4)) : rand(kQpMax + 1);
    }

    void chroma()
    {
        if (lab_.sps().chroma_format_idc == 3)
            return;
        const int n = lab_.sps().chroma_format_idc == 1 ? 4 : 8;
        const int kind = rand(3); // none, DC only, AC
        for (int ch = 0; ch < 2 && kind; ch++)
        {
            lab_.randomLevels(lab_.h.dct.chroma_dc[ch], n, m_.density, m_.big);
            if (kind == 2)
                for (int j = 0; j < n; j++)
                    lab_.randomLevels(lab_.h.dct.luma4x4[16 + 16 * ch + (j & 3) + 8 * (j >> 2)] + 1, 15,
                                      m_.density / 2 + 1, m_.big);
        }
    }

    void residual4x4(bool i16)
    {
        const int planes = lab_.sps().chroma_format_idc == 3 ? 3 : 1;
        for (int p = 0; p < planes; p++)
        {
            for (int i8 = 0; i8 < 4; i8++)
                if (rand(3))
                    for (int b = 4 * i8; b < 4 * i8 + 4; b++)
                        lab_.randomLevels(lab_.h.dct.luma4x4[16 * p + b] + i16, 16 - i16, m_.density, m_.big);
            if (i16 && rand(2))
                for (int b = 0; b < 16; b++)
                    memset(lab_.h.dct.luma4x4[16 * p + b], 0, sizeof(lab_.h.dct.luma4x4[0]));
        }
    }

    void residual8x8()
    {
        const int planes = lab_.sps().chroma_format_idc == 3 ? 3 : 1;
        for (int i = 0; i < 4 * planes; i++)
            if (rand(3))
                lab_.randomLevels(lab_.h.dct.luma8x8[i], 64, m_.density / 2 + 1, m_.big / 2 + 1);
    }

    void intra()
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        // I_PCM at the start of the slice too.
        const bool first = !mb.i_mb_xy && lab_.h.sh.i_type == YATZ_SLICE_TYPE_I;
        const int kind = m_.pcm && first ? 2 : pick(m_.intra16, m_.intra4, m_.pcm);
        mb.i_partition = YATZ_D_16x16;
        mb.b_transform_8x8 = 0;
        if (kind == 2)
        {
            mb.i_type = YATZ_I_PCM;
            return;
        }
        qp();
        if (kind == 0)
        {
            mb.i_type = YATZ_I_16x16;
            mb.i_intra16x16_pred_mode = lab_.randomIntra16x16Mode();
            const int planes = lab_.sps().chroma_format_idc == 3 ? 3 : 1;
            if (rand(4))
                for (int p = 0; p < planes; p++)
                    lab_.randomLevels(lab_.h.dct.luma16x16_dc[p], 16, m_.density, m_.big);
            residual4x4(true);
        }
        else if (lab_.h.pps->transform_8x8_mode && rand(2))
        {
            // One mode per 8x8 block, in all four of its cache slots.
            mb.i_type = YATZ_I_8x8;
            mb.b_transform_8x8 = 1;
            for (int b8 = 0; b8 < 4; b8++)
            {
                const int8_t mode = (int8_t)lab_.randomIntra4x4Mode(4 * b8);
                for (int k = 0; k < 4; k++)
                    mb.cache.intra4x4_pred_mode[yatz_scan8[4 * b8 + k]] = mode;
            }
            residual8x8();
        }
        else
        {
            mb.i_type = YATZ_I_4x4;
            for (int b = 0; b < 16; b++)
                mb.cache.intra4x4_pred_mode[yatz_scan8[b]] = (int8_t)lab_.randomIntra4x4Mode(b);
            residual4x4(false);
        }
        if (rand(4))
            chroma();
        mb.i_chroma_pred_mode = lab_.randomChromaMode();
        lab_.finishResidual();
    }

    int mv()
    {
        // Vectors in steps of two samples, some long; with subSample any
        // quarter sample around them.
        const int v = 8 * (rand(10) ? rand(13) - 6 : rand(121) - 60);
        return subSample ? v + rand(8) - 4 : v;
    }

    // B pictures get B_SKIP, B_DIRECT and direct 8x8 blocks too.
    bool direct = false;
    // Vectors at quarter-sample positions.
    bool subSample = false;
    // B_SKIP and B_DIRECT macroblocks and direct 8x8 blocks decided.
    int directs[3] = {};

    // The direct prediction into the cache; false when it is not possible.
    bool predictDirect()
    {
        return direct && yatz_mb_predict_mv_direct16x16(&lab_.h, nullptr);
    }

    // Motion of one list-use (0 list 0, 1 list 1, 2 both) for a rectangle.
    void motion(int use, int x, int y, int w, int hgt)
    {
        yatz_encoder& h = lab_.h;
        lab_.setMotion(0, x, y, w, hgt, use != 1 ? rand(h.i_ref[0]) : -1, mv(), mv());
        lab_.setMotion(1, x, y, w, hgt, use != 0 ? rand(h.i_ref[1]) : -1, mv(), mv());
    }

    void bTypes(int kind)
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        if (kind == 1)
        {
            const int shape = rand(3);
            const int a = rand(3), b = shape ? rand(3) : a;
            mb.i_type = yatz_mb_type_b_table[a][b];
            mb.i_partition = shape == 0 ? YATZ_D_16x16 : shape == 1 ? YATZ_D_16x8 : YATZ_D_8x16;
            if (shape == 0)
                motion(a, 0, 0, 4, 4);
            else if (shape == 1)
                motion(a, 0, 0, 4, 2), motion(b, 0, 2, 4, 2);
            else
                motion(a, 0, 0, 2, 4), motion(b, 2, 0, 2, 4);
            return;
        }
        static const uint8_t subs[4] = {YATZ_D_L0_8x8, YATZ_D_L1_8x8, YATZ_D_BI_8x8, YATZ_D_DIRECT_8x8};
        // Direct blocks keep the direct prediction and are marked for the
        // reference contexts of the blocks after them. The prediction sets
        // the macroblock's partition to the co-located one, so the 8x8
        // decision comes after it (as in the analysis).
        const bool withDirect = predictDirect();
        mb.i_type = YATZ_B_8x8;
        mb.i_partition = YATZ_D_8x8;
        for (int i = 0; i < 4; i++)
        {
            const int use = rand(withDirect ? 4 : 3);
            const int x = 2 * (i & 1), y = 2 * (i >> 1);
            mb.i_sub_partition[i] = subs[use];
            directs[2] += use == 3;
            if (use == 3)
                for (int k = 0; k < 4; k++)
                    mb.cache.skip[yatz_scan8[0] + x + (k & 1) + 8 * (y + (k >> 1))] = 1;
            else
                motion(use, x, y, 2, 2);
        }
    }

    void inter()
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        yatz_encoder& h = lab_.h;
        const int refs = h.i_ref[0];
        int kind = pick(m_.skip, m_.p16, m_.p8);
        mb.b_transform_8x8 = 0;
        if (direct && h.sh.i_type == YATZ_SLICE_TYPE_B && rand(4) == 0)
            kind = 0;
        if (kind == 0 && h.sh.i_type == YATZ_SLICE_TYPE_B)
        {
            if (predictDirect())
            {
                // B_SKIP, or B_DIRECT with a residual, predicted in the
                // blocks the direct prediction found (as the analysis sets it).
                mb.i_partition = mb.cache.direct_partition;
                const int skip = rand(2);
                directs[skip ? 0 : 1]++;
                if (skip)
                {
                    mb.i_type = YATZ_B_SKIP;
                    mb.i_cbp_luma = mb.i_cbp_chroma = 0;
                    for (int i = 0; i < 48; i++)
                        mb.cache.non_zero_count[yatz_scan8[i]] = 0;
                    return;
                }
                mb.i_type = YATZ_B_DIRECT;
                qp();
                residual(h);
                return;
            }
            kind = 1 + rand(2);
        }
        if (kind == 0)
        {
            mb.i_type = YATZ_P_SKIP;
            mb.i_partition = YATZ_D_16x16;
            lab_.setMotion(0, 0, 0, 4, 4, 0, h.mb.cache.pskip_mv[0], h.mb.cache.pskip_mv[1]);
            mb.i_cbp_luma = mb.i_cbp_chroma = 0;
            for (int i = 0; i < 48; i++)
                mb.cache.non_zero_count[yatz_scan8[i]] = 0;
            return;
        }
        qp();
        if (h.sh.i_type == YATZ_SLICE_TYPE_B)
            bTypes(kind);
        else if (kind == 1)
        {
            mb.i_type = YATZ_P_L0;
            const int shape = rand(3);
            mb.i_partition = shape == 0 ? YATZ_D_16x16 : shape == 1 ? YATZ_D_16x8 : YATZ_D_8x16;
            if (shape == 0)
                lab_.setMotion(0, 0, 0, 4, 4, rand(refs), mv(), mv());
            else if (shape == 1)
            {
                lab_.setMotion(0, 0, 0, 4, 2, rand(refs), mv(), mv());
                lab_.setMotion(0, 0, 2, 4, 2, rand(refs), mv(), mv());
            }
            else
            {
                lab_.setMotion(0, 0, 0, 2, 4, rand(refs), mv(), mv());
                lab_.setMotion(0, 2, 0, 2, 4, rand(refs), mv(), mv());
            }
        }
        else
        {
            mb.i_type = YATZ_P_8x8;
            mb.i_partition = YATZ_D_8x8;
            const bool ref0 = rand(3) == 0;
            for (int i = 0; i < 4; i++)
            {
                const int x = 2 * (i & 1), y = 2 * (i >> 1);
                const int sub = rand(4);
                const int ref = ref0 ? 0 : rand(refs);
                mb.i_sub_partition[i] = (uint8_t)sub;
                if (sub == YATZ_D_L0_8x8)
                    lab_.setMotion(0, x, y, 2, 2, ref, mv(), mv());
                else if (sub == YATZ_D_L0_8x4)
                    lab_.setMotion(0, x, y, 2, 1, ref, mv(), mv()), lab_.setMotion(0, x, y + 1, 2, 1, ref, mv(), mv());
                else if (sub == YATZ_D_L0_4x8)
                    lab_.setMotion(0, x, y, 1, 2, ref, mv(), mv()), lab_.setMotion(0, x + 1, y, 1, 2, ref, mv(), mv());
                else
                    for (int k = 0; k < 4; k++)
                        lab_.setMotion(0, x + (k & 1), y + (k >> 1), 1, 1, ref, mv(), mv());
            }
        }
        residual(h);
    }

    void residual(yatz_encoder& h)
    {
        if (h.pps->transform_8x8_mode && yatz_transform_8x8_allowed(&h) && rand(2))
        {
            // The 8x8 transform: CAVLC codes each 8x8 block as four
            // interleaved 4x4 lists.
            h.mb.b_transform_8x8 = 1;
            residual8x8();
        }
        else if (rand(3))
            residual4x4(false);
        if (rand(3))
            chroma();
        lab_.finishResidual();
    }

    void operator()(int, int)
    {
        if (lab_.h.sh.i_type == YATZ_SLICE_TYPE_I || rand(6) == 0)
            intra();
        else
            inter();
    }

private:
    MacroblockLab& lab_;
    const Mix& m_;
};

inline const Mix kMixes[] = {
    {"intra420", YATZ_CSP_I420, 50, 35, 15, 30, 40, 30, 4, 80, false},
    {"dense420", YATZ_CSP_I420, 60, 40, 0, 10, 50, 40, 12, 3000, false},
    {"qpwrap420", YATZ_CSP_I420, 60, 40, 0, 10, 50, 40, 6, 20, true},
    {"intra422", YATZ_CSP_I422, 50, 35, 15, 30, 40, 30, 5, 200, false},
    {"dense444", YATZ_CSP_I444, 50, 35, 15, 20, 40, 40, 10, 2000, false},
};

// An I picture and three P pictures with 1, 2 and 3 active references
// (cabac_init_idc 0, 1, 2 in CABAC streams), through writer if given; the
// oracle's pictures.
inline std::vector<Picture> writeIntraAndPPictures(MacroblockLab& lab, Decider& decide, MbWriter writer = nullptr)
{
    SliceHeader sh;
    sh.deblock_idc = 1;
    sh.qp = 26 + 6 * (YATZ_BIT_DEPTH - 8);
    std::vector<Picture> pictures{lab.writePicture(sh, std::ref(decide), writer)};
    for (int f = 1; f < 4; f++)
    {
        SliceHeader p = sh;
        p.type = 0, p.idr = 0, p.frame_num = f, p.poc = 2 * f;
        p.num_ref_idx_l0 = std::min(f, 3);
        p.cabac_init_idc = f - 1;
        pictures.push_back(lab.writePicture(p, std::ref(decide), writer));
    }
    return pictures;
}

// I, P, then two non-reference B pictures between them, the second with
// two references per list, through writer if given; the oracle's pictures
// in output order.
inline std::vector<Picture> writeBPicturesBetweenTwoReferences(MacroblockLab& lab, Decider& decide,
                                                               MbWriter writer = nullptr, int directSpatial = 1)
{
    SliceHeader sh;
    sh.deblock_idc = 1;
    sh.qp = 26 + 6 * (YATZ_BIT_DEPTH - 8);
    Picture first = lab.writePicture(sh, std::ref(decide), writer);
    SliceHeader ph = sh;
    ph.type = 0, ph.idr = 0, ph.frame_num = 1, ph.poc = 6;
    Picture last = lab.writePicture(ph, std::ref(decide), writer);
    SliceHeader bh = ph;
    bh.type = 1, bh.reference = 0, bh.frame_num = 2, bh.poc = 2;
    bh.num_ref_idx_l0 = 1, bh.num_ref_idx_l1 = 1, bh.cabac_init_idc = 2;
    bh.direct_spatial = directSpatial;
    Picture b1 = lab.writePicture(bh, std::ref(decide), writer);
    bh.poc = 4, bh.num_ref_idx_l0 = 2, bh.num_ref_idx_l1 = 2, bh.cabac_init_idc = 1;
    Picture b2 = lab.writePicture(bh, std::ref(decide), writer);
    return {first, b1, b2, last};
}

// B pictures with B_SKIP, B_DIRECT and direct 8x8 blocks, spatial and
// temporal, and quarter-sample vectors in the P and B pictures, through
// the settings' entropy coder: the streams decode to the oracle and every
// CAVLC count equals the bits written.
inline void expectDirectPicturesDecode(const Mix& m, yatz_param p, const std::string& name)
{
    p.i_bframes = 2;
    for (int spatial = 1; spatial >= 0; spatial--)
    {
        MacroblockLab lab(p, 2);
        lab.writeHeaders();
        Decider decide(lab, m);
        decide.direct = decide.subSample = true;
        std::vector<Picture> pictures = writeBPicturesBetweenTwoReferences(lab, decide, nullptr, spatial);
        EXPECT_EQ(lab.countMismatches(), 0);
        for (int k = 0; k < 3; k++)
            EXPECT_GT(decide.directs[k], 0) << "kind " << k << (spatial ? " spatial" : " temporal");
        EXPECT_TRUE(decodesTo(lab.save(name + (spatial ? "-spatial-" : "-temporal-") + m.name), pictures));
    }
}

} // namespace yatzlab

#endif
