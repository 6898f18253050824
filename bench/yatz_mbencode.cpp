// Times yatz_macroblock_encode per macroblock type on one macroblock of a
// 96x64 4:2:0 P and B picture of the macroblock lab (noisy source, QP 26,
// whole-sample vectors), with CAVLC and CABAC, the deadzone quantiser and
// the trellis; and each trellis entry (4x4, 8x8, luma DC, chroma DC) with
// both coders on random transform blocks of a few levels; and
// yatz_rd_cost_mb per type (encode, distortion and the counted bits at the
// QP's lambda2). Every encode or cost call restores the reconstruction
// buffer first (a 54x32-sample copy); every trellis call copies its block in.
//
//   yatz_bench_mbencode
#include "yatz/common/cabac.h"
#include "yatz/common/frame.h"
#include "yatz/common/predict.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/rdcost.h"
#include "yatz/encoder/macroblock.h"
#include "yatz/encoder/rdo.h"
#include "yatz/encoder/trellis.h"

#include "tests/yatz/mblab.h"
#include "tests/support/benchtime.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

using yatzlab::MacroblockLab;

// Measures macroblock coding inside real pictures, so that neighbours, references and predicted
// vectors exist when a type is timed. Bench codes an I, a P and a B picture through the lab, whose
// writer calls back for each macroblock; at one position the callback times every listed type that
// fits the slice, then decides and encodes the macroblock that is really written. Each measurement
// puts back the state it changed, so the types do not influence each other. The trellis entries
// are timed separately, on random blocks without a picture.
struct Type
{
    const char* name;
    int slice; // the picture it is coded in
    int type, partition, transform8x8;
};

const Type kTypes[] = {
    {"I_16x16", YATZ_SLICE_TYPE_P, YATZ_I_16x16, YATZ_D_16x16, 0},
    {"I_4x4", YATZ_SLICE_TYPE_P, YATZ_I_4x4, YATZ_D_16x16, 0},
    {"I_8x8", YATZ_SLICE_TYPE_P, YATZ_I_8x8, YATZ_D_16x16, 1},
    {"I_PCM", YATZ_SLICE_TYPE_P, YATZ_I_PCM, YATZ_D_16x16, 0},
    {"P_L0 16x16", YATZ_SLICE_TYPE_P, YATZ_P_L0, YATZ_D_16x16, 0},
    {"P_L0 16x16 t8", YATZ_SLICE_TYPE_P, YATZ_P_L0, YATZ_D_16x16, 1},
    {"P_8x8 4x4", YATZ_SLICE_TYPE_P, YATZ_P_8x8, YATZ_D_8x8, 0},
    {"P_SKIP", YATZ_SLICE_TYPE_P, YATZ_P_SKIP, YATZ_D_16x16, 0},
    {"B_BI_BI 16x16", YATZ_SLICE_TYPE_B, YATZ_B_BI_BI, YATZ_D_16x16, 0},
    {"B_L0_L1 16x8", YATZ_SLICE_TYPE_B, YATZ_B_L0_L1, YATZ_D_16x8, 0},
    {"B_8x8", YATZ_SLICE_TYPE_B, YATZ_B_8x8, YATZ_D_8x8, 0},
};

// One instance serves one entropy coder and starts from a fixed seed, so instances with the same
// coder get the same source picture.
class Bench
{
public:
    Bench(bool cabac) : lab_(param(cabac), 2)
    {
        lab_.prepareEncoding();
        yatz_rdo_init();
        lab_.libraryReconstruction = false;
        yatz_frame* src = lab_.frame(1);
        // Planes after the first hold both chroma components interleaved, hence twice their width
        // in samples.
        for (int p = 0; p < src->i_plane; p++)
            for (int y = 0; y < src->i_lines[p]; y++)
                for (int x = 0; x < src->i_width[p] * (p ? 2 : 1); x++)
                {
                    // Base and texture scale with the bit depth while the noise stays at -12 to
                    // 12. At 8 bits this is 64 + 0 to 127 plus noise, so 52 to 203.
                    const int v = (YATZ_PIXEL_MAX + 1) / 4 + ((x * 3 + y * 5) % 128) * (YATZ_PIXEL_MAX + 1) / 256 +
                                  (int)(rng_() % 25) - 12;
                    src->plane[p][x + y * src->i_stride[p]] = (pixel)std::min(std::max(v, 0), (int)YATZ_PIXEL_MAX);
                }
        lab_.writeHeaders();
    }

    // Static because the constructor calls it to build lab_, before the object is complete. The
    // picture has 6x4 macroblocks, and the 8x8 transform is enabled for the types that use it.
    static yatz_param param(bool cabac)
    {
        yatz_param p = yatzlab::labParam(96, 64);
        p.b_cabac = cabac;
        p.analyse.b_8x8dct = 1;
        p.i_ref = 2;
        p.i_bframes = 1;
        return p;
    }

    // I, P, then B: the types of each picture timed at macroblock (2, 2).
    void run(bool trellis)
    {
        // Kept in a member because the per-macroblock callback reads it when it applies the
        // settings.
        trellis_ = trellis;
        yatzlab::SliceHeader sh;
        sh.qp = kQp;
        picture(sh);
        sh.type = 0, sh.idr = 0, sh.frame_num = 1, sh.poc = 4;
        picture(sh);
        // The B picture is coded last but has picture order count 2, ahead of the P picture's 4,
        // and is not used for reference. The header is reused, so idr stays 0 from the line for P.
        sh.type = 1, sh.reference = 0, sh.frame_num = 2, sh.poc = 2;
        picture(sh);
    }

    // Each trellis entry on random blocks (intra luma 4x4 matrix).
    void trellisEntries()
    {
        yatz_encoder& e = lab_.h;
        settings(false);
        const int qp = kQp;
        yatz_cabac_context_init(&e, &lab_.cabac, YATZ_SLICE_TYPE_P, qp, 0);
        memset(e.mb.cache.non_zero_count, 0, sizeof(e.mb.cache.non_zero_count));
        // settings() gave the second row the chroma QP's lambda. All entries below run at the luma
        // QP, so both rows take its value here.
        for (int intra = 0; intra < 2; intra++)
            e.mb.i_trellis_lambda2[0][intra] = e.mb.i_trellis_lambda2[1][intra] = yatz_trellis_lambda2_tab[intra][qp];
        alignas(64) dctcoef blocks[16][64];
        // About three coefficients in four are zero and the others lie within 400 of zero, which
        // leaves around 4 in a 4x4 block and 16 in an 8x8 one.
        for (auto& b : blocks)
            for (int i = 0; i < 64; i++)
                b[i] = (dctcoef)(rng_() % 4 ? 0 : (int)(rng_() % 801) - 400);
        alignas(64) dctcoef work[64];
        int k = 0;
        // The trellis writes its levels over its input, so each call gets a fresh copy. The index
        // wraps after 16 blocks, which averages the time over different contents.
        auto next = [&](int n) -> dctcoef* {
            memcpy(work, blocks[k++ & 15], sizeof(dctcoef) * n);
            return work;
        };
        const char* coder = e.pps->cabac ? "cabac" : "cavlc";
        double ns = testsupport::timeCall(
            [&] { yatz_quant_4x4_trellis(&e, next(16), YATZ_CQM_4PY, qp, DCT_LUMA_4x4, 0, 0, 0); });
        printf("%s trellis 4x4               %8.2f Mblocks/s\n", coder, 1e3 / ns);
        ns = testsupport::timeCall(
            [&] { yatz_quant_8x8_trellis(&e, next(64), YATZ_CQM_8PY - 4, qp, DCT_LUMA_8x8, 0, 0, 0); });
        printf("%s trellis 8x8               %8.2f Mblocks/s\n", coder, 1e3 / ns);
        ns = testsupport::timeCall(
            [&] { yatz_quant_luma_dc_trellis(&e, next(16), YATZ_CQM_4IY, qp, DCT_LUMA_DC, 1, 48); });
        printf("%s trellis luma DC           %8.2f Mblocks/s\n", coder, 1e3 / ns);
        ns = testsupport::timeCall([&] { yatz_quant_chroma_dc_trellis(&e, next(4), qp, 0); });
        printf("%s trellis chroma DC         %8.2f Mblocks/s\n", coder, 1e3 / ns);
    }

private:
    // H.264 extends the QP range by 6 per extra bit of depth, so 10-bit samples use 38 to match 26
    // at 8 bits.
    static const int kQp = 26 + 6 * (YATZ_BIT_DEPTH - 8);

    // Sets the fields that the encode and cost calls read but decide() does not touch. The first
    // lambda index selects luma or chroma, each at its own QP, and the second inter or intra.
    void settings(bool trellis)
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        mb.b_skip_mc = 0;
        mb.b_trellis = trellis;
        mb.i_psy_trellis = 0;
        mb.b_noise_reduction = 0;
        mb.b_allow_skip = 1;
        mb.b_dct_decimate = 1;
        mb.i_qp = kQp;
        mb.i_chroma_qp = lab_.h.chroma_qp_table[kQp];
        for (int intra = 0; intra < 2; intra++)
        {
            mb.i_trellis_lambda2[0][intra] = yatz_trellis_lambda2_tab[intra][mb.i_qp];
            mb.i_trellis_lambda2[1][intra] = yatz_trellis_lambda2_tab[intra][mb.i_chroma_qp];
        }
        mb.mv_min[0] = mb.mv_min[1] = -1024;
        mb.mv_max[0] = mb.mv_max[1] = 1024;
    }

    // Gives -16, -8, 0, 8 or 16 quarter samples, up to 4 luma samples either way. Multiples of 8
    // also land on whole chroma samples in 4:2:0; a multiple of 4 alone could hit a half one.
    int mv() { return 8 * ((int)(rng_() % 5) - 2); }

    // Writes a complete decision for the type into the macroblock state, as the analysis would
    // leave it. Vectors are random, so two calls for one type differ; time() therefore calls it
    // once and saves the result.
    void decide(const Type& t)
    {
        yatz_macroblock_state& mb = lab_.h.mb;
        mb.i_type = t.type;
        mb.i_partition = t.partition;
        mb.b_transform_8x8 = t.transform8x8;
        mb.i_intra16x16_pred_mode = I_PRED_16x16_P;
        mb.i_chroma_pred_mode = I_PRED_CHROMA_DC;
        for (int b = 0; b < 16; b++)
            mb.cache.intra4x4_pred_mode[yatz_scan8[b]] = (int8_t)lab_.randomIntra4x4Mode(b & ~(t.transform8x8 * 3));
        // Both lists are first marked unused with reference -1 over the whole macroblock. Intra
        // types stop there, and inter types fill in just the lists and blocks they use, so no
        // motion survives from the type before.
        for (int l = 0; l < 2; l++)
            lab_.setMotion(l, 0, 0, 4, 4, -1, 0, 0);
        if (yatz_is_intra(t.type))
            return;
        if (t.type == YATZ_P_SKIP)
        {
            // A skipped macroblock carries no vector in the stream, so it must use the predicted
            // one that the decoder derives.
            lab_.setMotion(0, 0, 0, 4, 4, 0, mb.cache.pskip_mv[0], mb.cache.pskip_mv[1]);
            return;
        }
        const bool b = t.slice == YATZ_SLICE_TYPE_B;
        if (t.partition == YATZ_D_8x8)
        {
            for (int i = 0; i < 4; i++)
            {
                mb.i_sub_partition[i] = b ? (uint8_t)YATZ_D_BI_8x8 : (uint8_t)YATZ_D_L0_4x4;
                for (int k = 0; k < 4; k++)
                {
                    // Positions count 4x4 blocks. In a P macroblock i = 3, k = 1 gives x = 3, y =
                    // 2; in B each 8x8 block is set once, 2 blocks wide, and the loop breaks.
                    const int x = 2 * (i & 1) + (b ? 0 : k & 1), y = 2 * (i >> 1) + (b ? 0 : k >> 1);
                    const int w = b ? 2 : 1;
                    lab_.setMotion(0, x, y, w, w, 0, mv(), mv());
                    if (b)
                        lab_.setMotion(1, x, y, w, w, 0, mv(), mv());
                    if (b)
                        break;
                }
            }
            return;
        }
        const bool half = t.partition == YATZ_D_16x8;
        for (int k = 0; k < (half ? 2 : 1); k++)
        {
            const int hgt = half ? 2 : 4;
            // B_L0_L1 predicts its upper half from list 0 and its lower half from list 1. B_BI_BI
            // uses both lists for the whole macroblock, and P types never use list 1.
            const bool l0 = t.type != YATZ_B_L0_L1 || k == 0, l1 = b && (t.type != YATZ_B_L0_L1 || k == 1);
            if (l0)
                lab_.setMotion(0, 0, 2 * k, 4, hgt, 0, mv(), mv());
            if (l1)
                lab_.setMotion(1, 0, 2 * k, 4, hgt, 0, mv(), mv());
        }
    }

    void picture(const yatzlab::SliceHeader& sh)
    {
        // H.264 slice types 5 to 9 repeat 0 to 4, so the remainder gives the plain type.
        const int slice = sh.type % 5;
        lab_.writePicture(sh, [&](int x, int y) {
            yatz_encoder& e = lab_.h;
            settings(trellis_);
            // Macroblock (2, 2) of the 6x4 has coded neighbours on the left, above and at both
            // upper corners, so prediction and contexts take their usual paths.
            if (x == 2 && y == 2 && slice != YATZ_SLICE_TYPE_I)
                for (const Type& t : kTypes)
                    if (t.slice == slice)
                        time(t);
            // The macroblock that is written.
            decide(slice == YATZ_SLICE_TYPE_I ? kTypes[3] : slice == YATZ_SLICE_TYPE_P ? kTypes[4] : kTypes[8]);
            // Encodes the decision made just above, after the timed types, so that the stream and
            // the reference hold this macroblock and none of the timed ones.
            yatz_macroblock_encode(&e);
        });
    }

    void time(const Type& t)
    {
        yatz_encoder& e = lab_.h;
        decide(t);
        // Sized from the buffer itself, so the copies below follow it if its layout changes.
        static pixel saved[sizeof(yatz_macroblock_state::pic.fdec_buf) / sizeof(pixel)];
        memcpy(saved, e.mb.pic.fdec_buf, sizeof(saved));
        // Taken after decide(), so it holds the motion and modes of this type as well as the
        // neighbours' data.
        const yatz_macroblock_cache cache = e.mb.cache;
        const double ns = testsupport::timeCall([&] {
            memcpy(e.mb.pic.fdec_buf, saved, sizeof(saved));
            // Set again for each repetition, so that a type changed by the previous call cannot
            // carry over.
            e.mb.i_type = t.type;
            yatz_macroblock_encode(&e);
        });
        e.mb.cache = cache;
        memcpy(e.mb.pic.fdec_buf, saved, sizeof(saved));
        printf("%s %-8s encode %-14s %8.3f Mmacroblocks/s\n", e.pps->cabac ? "cabac" : "cavlc",
               trellis_ ? "trellis" : "deadzone", t.name, 1e3 / ns);
        // I_PCM is never priced: its size is fixed.
        if (t.type == YATZ_I_PCM)
            return;
        const int lambda2 = yatz_lambda2_tab[kQp];
        const double rd = testsupport::timeCall([&] {
            memcpy(e.mb.pic.fdec_buf, saved, sizeof(saved));
            // Here the cache is put back within the timed call, so its copy counts in the cost
            // figure; the encode figure above includes the sample copy alone.
            e.mb.cache = cache;
            e.mb.i_type = t.type;
            yatz_rd_cost_mb(&e, lambda2);
        });
        // Leaves samples and cache as they were before the measurement, for the next type and for
        // the macroblock that is written.
        e.mb.cache = cache;
        memcpy(e.mb.pic.fdec_buf, saved, sizeof(saved));
        printf("%s %-8s rd cost %-13s %8.3f Mmacroblocks/s\n", e.pps->cabac ? "cabac" : "cavlc",
               trellis_ ? "trellis" : "deadzone", t.name, 1e3 / rd);
    }

    MacroblockLab lab_;
    std::mt19937 rng_{37};
    bool trellis_ = false;
};

} // namespace

int main()
{
    // Each quantiser setting gets a new Bench, so no state or random sequence carries over from
    // the previous one. The trellis entries get one too and need no picture coded first.
    for (bool cabac : {false, true})
    {
        for (bool trellis : {false, true})
        {
            Bench b(cabac);
            b.run(trellis);
        }
        Bench b(cabac);
        b.trellisEntries();
    }
    return 0;
}
