/*
 * Estimates on the half-resolution planes what a picture b costs when predicted from pictures p0
 * and p1, in 8x8 blocks. yatz_slicetype_frame_cost returns a stored result when it has one;
 * otherwise it splits the rows into slices, runs yatz_slicetype_slice_cost on each and sums their
 * output arrays into the frame. Blocks go from the bottom right to the top left, since each takes
 * its vector candidates from the right and from the row below. The search settings must have been
 * made by yatz_lowres_context_setup first. Vectors and costs stay in the frame, where later pairs
 * reuse them and yatz_rc_analyse_slice reads them for rate control.
 */
#include "yatz/encoder/lowrescost.h"

#include "yatz/common/threadpool.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/encoder/adaptivequant.h"
#include "yatz/encoder/analyse/costs.h"
#include "yatz/encoder/analyse/search.h"
#include "yatz/encoder/analyse/subpel.h"
#include "yatz/encoder/slicetype-cl.h"
#include "yatz/encoder/slicetype.h"
#include "yatz/encoder/weights.h"

#include <algorithm>
#include <cstring>

namespace {

// Header entries of a slice's output array.
enum
{
    // An array is these four entries followed by one sum per row of the slice. The two cost totals
    // count scored blocks only, while the row sums take every block estimated.
    OUT_COST = 0,
    OUT_COST_AQ = 1,
    OUT_INTRA = 2,
    OUT_ROWS = 3,
    OUT_HEADER = 4,
};
// Spare entries between two slices' arrays.
const int kOutputPad = 32;

inline int median3(int a, int b, int c)
{
    // For 5, 1, 3 the inner values are 1 and min(5, 3) = 3, and the larger, 3, is the median.
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

inline int clip3(int v, int lo, int hi)
{
    // When the limits cross, the upper one wins.
    return std::min(std::max(v, lo), hi);
}

// Bit-depth normalisation of a lowres cost: 10-bit costs are four times as
// large for the same picture.
inline int depth_scaled(int cost)
{
    return YATZ_BIT_DEPTH > 8 ? cost >> 2 : cost;
}

// A block with its neighbours inside the picture.
inline bool scored(const yatz_encoder* h, int x, int y)
{
    // Blocks on the picture's border are left out of the totals. A picture two blocks wide or high
    // has no inner block, so there all of them count; in a 3x3 picture only the middle one does.
    const int w = h->mb.i_mb_width, hgt = h->mb.i_mb_height;
    return (x > 0 && x < w - 1 && y > 0 && y < hgt - 1) || w <= 2 || hgt <= 2;
}

} // namespace

// Fills the analysis record and changes the search settings in h->mb itself.
// yatz_slicetype_frame_cost hands those settings on to the slice contexts, so this has to run
// before it.
void yatz_lowres_context_setup(yatz_encoder* h, yatz_mb_analysis* a)
{
    a->qp = YATZ_LOOKAHEAD_QP;
    a->lambda = yatz_lambda_tab[YATZ_LOOKAHEAD_QP];
    a->mv_cost = h->cost_mv[YATZ_LOOKAHEAD_QP];
    if (h->param.analyse.i_subme < 2)
    {
        h->mb.i_me_method = YATZ_ME_DIA;
        h->mb.i_subpel_refine = 2;
    }
    else
    {
        // Caps the method at the hexagon. Only the hexagon together with refinement 4 makes
        // LowresSearch usable; the other settings go through the general search.
        h->mb.i_me_method = std::min((int)YATZ_ME_HEX, h->param.analyse.i_me);
        h->mb.i_subpel_refine = 4;
    }
    // The search records below have no chroma source planes, so chroma must stay out of the cost.
    h->mb.b_chroma_me = 0;
}

namespace {

// yatz_lowres_search with its kernels and settings held for a slice: in the
// shared search, the partition-indexed table reads and the set-up of paths
// the estimates never take are about a fifth of a search's own instructions.
struct LowresSearch
{
    yatz_encoder* h;
    yatz_pixel_cmp_t sad;
    yatz_pixel_cmp_x3_t sad_x3;
    yatz_pixel_cmp_x4_t sad_x4;
    yatz_pixel_cmp_t satd; // the refinement's metric
    decltype(yatz_mc_functions::get_ref) get_ref;
    pixel* fenc;
    intptr_t stride;
    int me_range;
    bool remeasure; // the half-sample result measured again with the refinement's metric
    // Set when the context asks for exactly the search that run() carries out; otherwise the block
    // loop calls yatz_me_search_ref.
    bool usable;

    LowresSearch(yatz_encoder* h_, pixel* fenc_, intptr_t stride_)
        : h(h_), sad(h_->pixf.fullpel_cmp[YATZ_PIXEL_8x8]), sad_x3(h_->pixf.fullpel_cmp_x3[YATZ_PIXEL_8x8]),
          sad_x4(h_->pixf.fullpel_cmp_x4[YATZ_PIXEL_8x8]), satd(h_->pixf.mbcmp_refplane[YATZ_PIXEL_8x8]),
          get_ref(h_->mc.get_ref), fenc(fenc_), stride(stride_), me_range(h_->param.analyse.i_merange),
          remeasure(h_->pixf.mbcmp_refplane[0] != h_->pixf.fullpel_cmp[0]),
          usable(h_->mb.i_me_method == YATZ_ME_HEX && h_->mb.i_subpel_refine == 4)
    {
    }

    // Needs the limits in h->mb and the record's planes and predictor to be set, and takes at most
    // four candidates. It writes the cost, the vector and the vector's own cost to the record.
    void run(yatz_me_block& m, const int16_t (*mvc)[2], int i_mvc) const;
};

// Inlined into the block loop: as a call of its own every search realigned
// the stack for its buffers and loaded the settings and limits again.
inline __attribute__((always_inline)) void LowresSearch::run(yatz_me_block& m, const int16_t (*mvc)[2],
                                                             int i_mvc) const
{
    const yatz_macroblock_state& mb = h->mb;
    const int x_min = mb.mv_limit_fpel[0][0], y_min = mb.mv_limit_fpel[0][1];
    const int x_max = mb.mv_limit_fpel[1][0], y_max = mb.mv_limit_fpel[1][1];
    pixel* const fref = m.ref_fullpel;
    pixel** const planes = m.ref_planes;
    const yatz_weight* const weight = m.weights;
    // With a predictor x of 6, cost_x[10] reads m.mv_cost[4] and cost_x[2] reads m.mv_cost[-4], so
    // the table must reach to both sides of its pointer.
    const uint16_t* const cost_x = m.mv_cost - m.mvp[0]; // by quarter-sample x, centred on the predictor
    const uint16_t* const cost_y = m.mv_cost - m.mvp[1];

    auto at = [&](int x, int y) { return fref + y * stride + x; };
    auto inside = [&](int x, int y) { return x >= x_min && x <= x_max && y >= y_min && y <= y_max; };
    // Even coordinates are full or half-sample positions, which the planes hold ready, so without
    // weighting a pointer into a plane is enough. Other positions are built by get_ref. The caller
    // must use the stride that comes back, which may differ from its own buffer's.
    auto ref_block = [&](pixel* dst, intptr_t* i_dst, int x, int y, int width, int height) {
        if (!((x | y) & 1) && !weight->weight_kernels)
        {
            *i_dst = stride;
            return yatz_me_plane_block(planes, stride, x, y);
        }
        return get_ref(dst, i_dst, planes, stride, x, y, width, height, weight);
    };
    // The block's difference plus the cost of both vector components, at a position in quarter
    // samples. The metric is the caller's choice, since the stages compare with different ones.
    auto qpel_cost = [&](yatz_pixel_cmp_t cmp, int x, int y) {
        alignas(64) pixel pix[16 * 16];
        intptr_t s = 16;
        pixel* p = ref_block(pix, &s, x, y, 8, 8);
        return cmp(fenc, YATZ_FENC_STRIDE, p, s) + cost_x[x] + cost_y[y];
    };

    // Integer search: the predictor stage, then the hexagon.
    int bx, by, bcost;
    // Strictly lower, so on a tie the position found first stays.
    auto take = [&](int cost, int x, int y) {
        if (cost < bcost)
            bcost = cost, bx = x, by = y;
    };
    // Positions here are full samples while the vector tables count quarter samples, hence the
    // factor 4.
    auto one = [&](int x, int y) {
        take(sad(fenc, YATZ_FENC_STRIDE, at(x, y), stride) + cost_x[4 * x] + cost_y[4 * y], x, y);
    };
    auto three = [&](int ox, int oy, const int8_t (*d)[2]) {
        alignas(16) int c[4]; // a three-candidate kernel may store a fourth int
        sad_x3(fenc, at(ox + d[0][0], oy + d[0][1]), at(ox + d[1][0], oy + d[1][1]), at(ox + d[2][0], oy + d[2][1]),
               stride, c);
        for (int k = 0; k < 3; k++)
            take(c[k] + cost_x[4 * (ox + d[k][0])] + cost_y[4 * (oy + d[k][1])], ox + d[k][0], oy + d[k][1]);
    };
    // The offsets are four x, y pairs in a flat array, relative to the given origin.
    auto four = [&](int ox, int oy, const int (&d)[8]) {
        int c[4];
        sad_x4(fenc, at(ox + d[0], oy + d[1]), at(ox + d[2], oy + d[3]), at(ox + d[4], oy + d[5]),
               at(ox + d[6], oy + d[7]), stride, c);
        for (int k = 0; k < 4; k++)
            take(c[k] + cost_x[4 * (ox + d[2 * k])] + cost_y[4 * (oy + d[2 * k + 1])], ox + d[2 * k], oy + d[2 * k + 1]);
    };

    // A position measured already gives the same cost again and, taken only
    // when strictly lower, cannot change the choice, so each is measured
    // once.
    const int px = clip3(m.mvp[0], 4 * x_min, 4 * x_max);
    const int py = clip3(m.mvp[1], 4 * y_min, 4 * y_max);
    const int p_cost = qpel_cost(sad, px, py);
    int pred_cost = p_cost, pred_x = px, pred_y = py;
    yatz_me_candidates<4> list(px, py);
    for (int i = 0; i < i_mvc; i++)
    {
        const int mx = mvc[i][0], my = mvc[i][1];
        // A zero candidate is turned into the predictor, which is already on the list, so it costs
        // no measurement here. The zero vector gets its own test further down.
        const bool zero = !(mx | my);
        const int cx = zero ? px : clip3(mx, 4 * x_min, 4 * x_max);
        const int cy = zero ? py : clip3(my, 4 * y_min, 4 * y_max);
        if (list.add(cx, cy))
        {
            const int cost = qpel_cost(sad, cx, cy);
            if (cost < pred_cost)
                pred_cost = cost, pred_x = cx, pred_y = cy;
        }
    }
    // Rounds to the nearest full sample, halves upwards: 5 becomes 1, 6 becomes 2 and -6 becomes
    // -1.
    bx = (pred_x + 2) >> 2, by = (pred_y + 2) >> 2;
    // On a full-sample position the known cost still holds. Otherwise the rounded position is a
    // new one, and starting from COST_MAX makes take() accept it.
    if (!((pred_x | pred_y) & 3))
        bcost = pred_cost;
    else
    {
        bcost = COST_MAX;
        one(bx, by);
    }
    // The zero vector is always a starting candidate. When the clipped predictor is zero its cost
    // is already in p_cost, and when the best position is zero nothing is left to measure.
    if (!px && !py)
    {
        if (p_cost < bcost)
            bx = by = 0, bcost = p_cost;
    }
    else if (bx || by)
        one(0, 0);

    // Moves bx, by and bcost through the lambdas, which hold them by reference, so the position
    // above must be complete before this call.
    yatz_hex_search(bx, by, bcost, me_range, three, four, inside);

    // The refinement from the better of the hexagon's result and the
    // predictor stage's quarter-sample one.
    int rx = 4 * bx, ry = 4 * by, rcost = bcost;
    // Rounding may have lost something: a predictor at 5 quarter samples can beat everything found
    // around full sample 1, and the refinement then starts from 5.
    if (bcost > pred_cost)
        rx = pred_x, ry = pred_y, rcost = pred_cost;
    {
        // One block a row taller and one four columns wider give the four
        // half-sample neighbours.
        alignas(64) pixel buf[64 * 17];
        intptr_t st = 64;
        // The block starts half a sample above the centre and has a ninth row, so one row further
        // down is half a sample below it. The left block does the same with columns.
        pixel* up = ref_block(buf, &st, rx, ry - 2, 8, 9);
        // Subtracting 2 leaves the lowest bit alone, so both ref_block calls take the same path
        // and one stride fits both blocks. In the shared buffer this block begins at column 32,
        // beside the other.
        pixel* left = ref_block(buf + 32, &st, rx - 2, ry, 12, 8);
        int costs[4];
        // The order above, below, left, right has to match dx and dy.
        sad_x4(fenc, up, up + st, left, left + 1, st, costs);
        static const int8_t dx[4] = {0, 0, -2, 2}, dy[4] = {-2, 2, 0, 0};
        int best = -1;
        for (int d = 0; d < 4; d++)
        {
            const int cost = costs[d] + cost_x[rx + dx[d]] + cost_y[ry + dy[d]];
            if (cost < rcost)
                rcost = cost, best = d;
        }
        if (best >= 0)
            rx += dx[best], ry += dy[best];
    }
    // When the two metrics differ, the cost so far cannot be compared with the quarter-sample
    // costs below, so the chosen position is measured again.
    if (remeasure)
        rcost = std::min(qpel_cost(satd, rx, ry), (int)COST_MAX);
    // The comparisons are strict so that a step of one quarter sample in each direction still lies
    // within the limits. On a limit the half-sample result stands.
    if (ry > mb.mv_min_spel[1] && ry < mb.mv_max_spel[1] && rx > mb.mv_min_spel[0] && rx < mb.mv_max_spel[0])
    {
        static const int8_t qx[4] = {0, 0, -1, 1}, qy[4] = {-1, 1, 0, 0};
        int best = -1;
        // Unrolled, the neighbours' offsets fold into the calls' arguments.
        #pragma GCC unroll 4
        for (int d = 0; d < 4; d++)
        {
            const int cost = qpel_cost(satd, rx + qx[d], ry + qy[d]);
            if (cost < rcost)
                rcost = cost, best = d;
        }
        if (best >= 0)
            rx += qx[best], ry += qy[best];
    }
    m.cost = rcost;
    m.mv[0] = (int16_t)rx, m.mv[1] = (int16_t)ry;
    // The vector's share is also stored by itself; m.cost already includes it.
    m.cost_mv = cost_x[rx] + cost_y[ry];
}

// What every block of a pair's estimate shares: the frames, the stored
// vectors and costs, and the search records' inputs that no block changes
// (the searches write only the results). Set once per slice: the kernels
// called through pointers could alias any of it, so read from the job at
// each block it would be loaded again after every call.
struct PairEstimate
{
    yatz_encoder* h;
    yatz_mb_analysis* a;
    yatz_frame* fref[2];
    yatz_frame* fenc;
    int p0, p1, b;
    int b_bidir;
    int dist_scale_factor;
    // Nonzero for a list whose vectors this pair has to find; for the other list the stored
    // vectors and costs are read.
    int do_search[2];
    const yatz_weight* w;
    int* output_inter;
    int* output_intra;
    intptr_t stride;
    // Indexed by distance less one: b = 3 with p0 = 1 uses entry 1 of list 0. Null when b is
    // itself that reference.
    int16_t (*fenc_mvs[2])[2];
    int* fenc_costs[2];
    const int16_t (*ref1_mvs)[2]; // the future reference's vectors to the past one, for the direct pair
    pixel* fullpel[2];            // the searched full-sample planes (list 0 weighted when weighted)
    // Follows the distances when weighted B prediction is on: a scale factor of 128 (halfway)
    // gives 32, and 64 (a quarter of the way from p0) gives 48.
    int bipred_weight;
    int subme_low;
    // Half the resolution times four quarter samples makes the factor 2: a range of 512 samples is
    // 256 on the lowres plane, or 1024 quarter samples.
    int range; // the vector range in quarter samples of the lowres plane
    bool aq;
    LowresSearch search;
    yatz_me_block m[2];

    // Members are initialised in the order they are declared, and the later ones read fref, fenc,
    // stride and dist_scale_factor, so those must stay declared ahead of their users.
    PairEstimate(yatz_encoder* h_, yatz_mb_analysis* a_, yatz_frame** frames, int p0_, int p1_, int b_,
                 int dist_scale_factor_, const int search[2], const yatz_weight* w_, int* inter, int* intra)
        : h(h_), a(a_), fref{frames[p0_], frames[p1_]}, fenc(frames[b_]), p0(p0_), p1(p1_), b(b_),
          b_bidir(b_ < p1_), dist_scale_factor(dist_scale_factor_), do_search{search[0], search[1]}, w(w_),
          output_inter(inter), output_intra(intra), stride(fenc->i_stride_lowres),
          fenc_mvs{b != p0 ? fenc->lowres_mvs[0][b - p0 - 1] : nullptr,
                   b != p1 ? fenc->lowres_mvs[1][p1 - b - 1] : nullptr},
          fenc_costs{b != p0 ? fenc->lowres_mv_costs[0][b - p0 - 1] : nullptr,
                     b != p1 ? fenc->lowres_mv_costs[1][p1 - b - 1] : nullptr},
          ref1_mvs(b < p1 ? fref[1]->lowres_mvs[0][p1 - p0 - 1] : nullptr),
          fullpel{w[0].weight_kernels ? fenc->weighted[0] : fref[0]->lowres[0], fref[1]->lowres[0]},
          bipred_weight(h->param.analyse.b_weightb ? 64 - (dist_scale_factor >> 2) : 32),
          subme_low(h->mb.i_subpel_refine <= 1), range(2 * h->param.analyse.i_mvrange),
          aq(h->param.rc.i_aq_mode != 0), search(h, h->mb.pic.fenc_buf, stride)
    {
        for (int l = 0; l < 2; l++)
        {
            yatz_me_block& me = m[l];
            me.partition = YATZ_PIXEL_8x8;
            me.mv_cost = a->mv_cost;
            me.ref_cost = 0;
            me.ref_index = 0;
            me.weights = l ? yatz_weight_none : w;
            for (int k = 4; k < 12; k++)
                me.ref_planes[k] = nullptr;
            // The source pointer never changes, because every block is first copied to this same
            // buffer.
            me.src[0] = h->mb.pic.fenc_buf;
            me.src[1] = me.src[2] = nullptr;
            me.integral = nullptr;
            me.ref_stride[0] = (int32_t)stride;
            me.ref_stride[1] = me.ref_stride[2] = 0;
            me.mvp[0] = me.mvp[1] = 0;
            yatz_me_clear_results(&me);
        }
    }

    // Relies on the blocks to the right and below having been done, and on the row's vertical
    // limits being set.
    void block(int x, int y);
};

// Inlined into the slice loop.
inline __attribute__((always_inline)) void PairEstimate::block(int x, int y)
{
    const int mb_w = h->mb.i_mb_width;
    const int mb_h = h->mb.i_mb_height;
    const int xy = x + y * h->mb.i_mb_stride;
    const intptr_t offset = 8 * (x + y * stride);
    // Added to intra and inter costs alike after the depth scaling, so it does not shift the
    // choice between them.
    const int lowres_penalty = 4;
    // The output arrays begin at the slice's own first row, not at the picture's.
    const int row_index = y - h->i_threadslice_start;
    const bool score = scored(h, x, y);
    // The factor is in 256ths, rounded: cost 100 with factor 192 gives (19200 + 128) >> 8 = 75.
    auto aq_form = [&](int cost) {
        return aq ? (cost * fenc->i_inv_qscale_factor[xy] + 128) >> 8 : cost;
    };

    pixel* src = h->mb.pic.fenc_buf;
    h->mc.copy[YATZ_PIXEL_8x8](src, YATZ_FENC_STRIDE, fenc->lowres[0] + offset, stride, 8);

    int bcost = COST_MAX;
    // 0 means intra, 1 and 2 the past and the future reference, 3 both. It is stored with the
    // block's cost at the end.
    int list_used = 0;
    // With p0 equal to p1 there is nothing to predict from; the cost stays at COST_MAX and intra
    // wins below.
    if (p0 != p1)
    {
        yatz_macroblock_state& mb = h->mb;
        auto set_limits = [&](int c, int pos, int size) {
            // A block is 32 quarter samples wide, and 48 is 12 samples of overhang. The first
            // block may go down to -48, and the last one up to 32 + 16 = 48, unless the vector
            // range is tighter.
            mb.mv_min[c] = mb.mv_min_spel[c] = std::max(-32 * pos - 48, -range);
            mb.mv_max[c] = mb.mv_max_spel[c] = std::min(32 * (size - pos) + 16, range - 1);
            mb.mv_limit_fpel[0][c] = (int16_t)(mb.mv_min[c] >> 2);
            mb.mv_limit_fpel[1][c] = (int16_t)(mb.mv_max[c] >> 2);
        };
        set_limits(0, x, mb_w);
        // Rows run from right to left, starting in one of the last two columns. The limits stay in
        // h->mb for the rest of the row, so a caller doing single blocks must also begin there.
        if (x >= mb_w - 2) // the first block of a row
            set_limits(1, y, mb_h);

        for (int l = 0; l <= b_bidir; l++)
        {
            for (int k = 0; k < 4; k++)
                m[l].ref_planes[k] = fref[l]->lowres[k] + offset;
            // Only the full-sample plane is replaced by its weighted copy; ref_planes stay
            // unweighted and get the weight when a block is fetched.
            m[l].ref_fullpel = fullpel[l] + offset;
        }

        // The bidirectional prediction of a vector pair at a penalty.
        alignas(64) pixel pix1[9 * YATZ_FDEC_STRIDE];
        alignas(64) pixel pix2[8 * YATZ_FDEC_STRIDE];
        // Averages the two predictions and keeps the pair when it beats the best so far. The
        // penalty counts in lambdas.
        auto try_bidir = [&](const int16_t mv0[2], const int16_t mv1[2], int penalty) {
            intptr_t stride1 = 16, stride2 = 16;
            pixel* src1;
            pixel* src2;
            if (subme_low)
            {
                // Even vectors need no interpolation: bit 1 of x and of y picks one of the four
                // planes. Vector (6, 2) takes plane 1 + 2 = 3, one column right and no row down.
                src1 = m[0].ref_planes[((mv0[0] & 2) >> 1) + (mv0[1] & 2)] + (mv0[0] >> 2) + (mv0[1] >> 2) * stride;
                src2 = m[1].ref_planes[((mv1[0] & 2) >> 1) + (mv1[1] & 2)] + (mv1[0] >> 2) + (mv1[1] >> 2) * stride;
                stride1 = stride2 = stride;
            }
            else
            {
                // yatz_slicetype_frame_cost passes a real weight only when b equals p1, and this
                // code runs only when b is before p1, so the pair is fetched unweighted.
                src1 = h->mc.get_ref(pix1, &stride1, m[0].ref_planes, stride, mv0[0], mv0[1], 8, 8, w);
                src2 = h->mc.get_ref(pix2, &stride2, m[1].ref_planes, stride, mv1[0], mv1[1], 8, 8, w);
            }
            h->mc.avg[YATZ_PIXEL_8x8](pix1, 16, src1, stride1, src2, stride2, bipred_weight);
            const int cost = penalty * a->lambda + h->pixf.mbcmp[YATZ_PIXEL_8x8](src, YATZ_FENC_STRIDE, pix1, 16);
            if (cost < bcost)
            {
                bcost = cost;
                list_used = 3;
            }
        };

        if (b_bidir)
        {
            int16_t dmv[2][2] = {{0, 0}, {0, 0}};
            // 0x7FFF in the first vector marks a field that has not been searched. The direct pair
            // then stays at zero.
            if (ref1_mvs[0][0] != 0x7FFF)
            {
                for (int c = 0; c < 2; c++)
                {
                    const int v = ref1_mvs[xy][c];
                    // Splits the future reference's vector by distance: v = 8 with factor 128
                    // gives d0 = (1024 + 128) >> 8 = 4 and d1 = 4 - 8 = -4. Both are derived
                    // before either is clipped.
                    int d0 = (int16_t)((v * dist_scale_factor + 128) >> 8);
                    int d1 = d0 - v;
                    d0 = clip3(d0, h->mb.mv_min[c], h->mb.mv_max[c]);
                    d1 = clip3(d1, h->mb.mv_min[c], h->mb.mv_max[c]);
                    if (subme_low)
                    {
                        // Dropping the lowest bit keeps the vectors on half samples, which the
                        // plane lookup in try_bidir needs.
                        d0 &= ~1;
                        d1 &= ~1;
                    }
                    dmv[0][c] = (int16_t)d0;
                    dmv[1][c] = (int16_t)d1;
                }
            }
            try_bidir(dmv[0], dmv[1], 0);
            // A direct pair that moves leaves the zero pair untried, so it is measured here from
            // the full-sample planes.
            if (dmv[0][0] || dmv[0][1] || dmv[1][0] || dmv[1][1])
            {
                h->mc.avg[YATZ_PIXEL_8x8](pix1, 16, m[0].ref_planes[0], stride, m[1].ref_planes[0], stride,
                                          bipred_weight);
                const int cost = h->pixf.mbcmp[YATZ_PIXEL_8x8](src, YATZ_FENC_STRIDE, pix1, 16);
                if (cost < bcost)
                {
                    bcost = cost;
                    list_used = 3;
                }
            }
        }

        bool moved[2] = {false, false};
        for (int l = 0; l <= b_bidir; l++)
        {
            yatz_me_block& me = m[l];
            if (do_search[l])
            {
                // Candidates from the blocks already estimated: right, and
                // in this slice the row below.
                alignas(4) int16_t mvc[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
                int n = 0;
                auto add = [&](int k) {
                    mvc[n][0] = fenc_mvs[l][k][0];
                    mvc[n][1] = fenc_mvs[l][k][1];
                    n++;
                };
                // The order of the candidates matters, since the predictor is the median of the
                // first three: right, below, below left, below right.
                if (x < mb_w - 1)
                    add(xy + 1);
                // The row below the slice belongs to another slice, which may be running on
                // another thread, so its vectors are not read.
                if (y < h->i_threadslice_end - 1)
                {
                    add(xy + h->mb.i_mb_stride);
                    if (x > 0)
                        add(xy + h->mb.i_mb_stride - 1);
                    if (x < mb_w - 1)
                        add(xy + h->mb.i_mb_stride + 1);
                }
                // The zero test reads the predictor's components, not the
                // record: a word-pair load right after two half-word stores
                // waits for both to retire.
                const int mvp_x = n <= 1 ? mvc[0][0] : median3(mvc[0][0], mvc[1][0], mvc[2][0]);
                const int mvp_y = n <= 1 ? mvc[0][1] : median3(mvc[0][1], mvc[1][1], mvc[2][1]);
                me.mvp[0] = (int16_t)mvp_x;
                me.mvp[1] = (int16_t)mvp_y;

                bool skipped = false;
                if (!mvp_x && !mvp_y)
                {
                    // Near-static block: the zero vector without a search.
                    me.cost = h->pixf.mbcmp[YATZ_PIXEL_8x8](src, YATZ_FENC_STRIDE, me.ref_fullpel, stride);
                    // The limit is compared with the plain block difference; a skipped block
                    // therefore carries no vector cost at all.
                    if (me.cost < 64)
                    {
                        me.mv[0] = me.mv[1] = 0;
                        skipped = true;
                    }
                }
                if (!skipped)
                {
                    if (search.usable)
                        search.run(me, mvc, n);
                    else
                        yatz_me_search_ref(h, &me, mvc, n, nullptr);
                    // Takes the table's entry for a zero difference back out of the cost that the
                    // search returned.
                    me.cost -= a->mv_cost[0];
                }
                // The search has just stored the components as half-words;
                // read back one by one (the empty statement keeps the two
                // reads from becoming one word read) they are forwarded from
                // the stores instead of waiting for both to retire.
                int mv_x = me.mv[0];
                __asm__("" : "+r"(mv_x));
                const int mv_y = me.mv[1];
                moved[l] = mv_x != 0 || mv_y != 0;
                // A vector that is not zero pays five lambdas, as the searched pair in try_bidir
                // and the intra cost do.
                if (!skipped && moved[l])
                    me.cost += 5 * a->lambda;
                // Stored at once, because the next block to the left and the row above take their
                // candidates from here.
                fenc_mvs[l][xy][0] = (int16_t)mv_x;
                fenc_mvs[l][xy][1] = (int16_t)mv_y;
                fenc_costs[l][xy] = me.cost;
            }
            else
            {
                // The field depends on b, the list and the distance only, so a pair that shares
                // them with an earlier one, such as the same p0 with another p1, finds it filled.
                const int mv_x = fenc_mvs[l][xy][0], mv_y = fenc_mvs[l][xy][1];
                me.mv[0] = (int16_t)mv_x;
                me.mv[1] = (int16_t)mv_y;
                moved[l] = mv_x != 0 || mv_y != 0;
                me.cost = fenc_costs[l][xy];
            }
            // On a tie the earlier choice stays: the bidirectional one first, then list 0.
            if (me.cost < bcost)
            {
                bcost = me.cost;
                list_used = l + 1;
            }
        }

        // When neither vector moved this would be the zero pair, which has been measured above in
        // either case.
        if (b_bidir && (moved[0] || moved[1]))
            try_bidir(m[0].mv, m[1].mv, 5);
    }
    // Intra costs do not depend on the references, so they are computed once per picture. The flag
    // changes only after all slices have finished, so the blocks of one pass agree on it.
    if (!fenc->b_intra_calculated)
    {
        // Neighbourhood in a reconstruction-style buffer: the row above
        // (with the top-right half) and the left column from the corner.
        alignas(64) pixel edge[YATZ_PRED_EDGE_SIZE];
        alignas(64) pixel buf[9 * YATZ_FDEC_STRIDE];
        pixel* pix = buf + YATZ_FDEC_STRIDE + 8; // room for the left column
        pixel* ref = fenc->lowres[0] + offset;
        // Eight samples above the block and eight to the top right. The neighbours are source
        // samples, and a block on the picture's border reads outside it, so the lowres planes need
        // filled borders.
        memcpy(pix - YATZ_FDEC_STRIDE, ref - stride, 16 * sizeof(pixel));
        // Starts at -1 to include the corner.
        for (int i = -1; i < 8; i++)
            pix[i * YATZ_FDEC_STRIDE - 1] = ref[i * stride - 1];

        int satds[3];
        h->pixf.intra_mbcmp_x3_8x8c(src, pix, satds);
        int icost = std::min(satds[0], std::min(satds[1], satds[2]));
        if (h->param.analyse.i_subme > 1)
        {
            // Each prediction overwrites only the block inside buf. The edges around it stay, and
            // the filtered ones are kept in edge for all the directional modes.
            h->predictf.predict_8x8c[I_PRED_CHROMA_P](pix);
            icost = std::min(icost, h->pixf.mbcmp[YATZ_PIXEL_8x8](src, YATZ_FENC_STRIDE, pix, YATZ_FDEC_STRIDE));
            h->predictf.predict_8x8_filter(pix, edge, YATZ_MB_LEFT | YATZ_MB_TOP | YATZ_MB_TOPLEFT | YATZ_MB_TOPRIGHT,
                                           YATZ_PRED_FILTER_LEFT | YATZ_PRED_FILTER_TOP | YATZ_PRED_FILTER_TOPRIGHT);
            for (int mode = I_PRED_4x4_DDL; mode <= I_PRED_4x4_HU; mode++)
            {
                h->predictf.predict_8x8[mode](pix, edge);
                icost = std::min(icost,
                                 h->pixf.mbcmp[YATZ_PIXEL_8x8](src, YATZ_FENC_STRIDE, pix, YATZ_FDEC_STRIDE));
            }
        }
        icost = depth_scaled(icost + 5 * a->lambda) + lowres_penalty;
        fenc->i_intra_cost[xy] = (uint16_t)icost;
        const int icost_aq = aq_form(icost);
        // Rows take every block because VBV works with row sizes; the totals below leave out the
        // border.
        output_intra[OUT_HEADER + row_index] += icost_aq;
        if (score)
        {
            output_intra[OUT_COST] += icost;
            output_intra[OUT_COST_AQ] += icost_aq;
        }
    }

    bcost = depth_scaled(bcost) + lowres_penalty;
    // Intra competes only where b is the last picture of the pair. A B-type block keeps its inter
    // cost even if intra would be cheaper.
    if (!b_bidir)
    {
        const int icost = fenc->i_intra_cost[xy];
        // A tie goes to inter.
        const int intra_wins = icost < bcost;
        if (intra_wins)
        {
            bcost = icost;
            list_used = 0;
        }
        if (score)
            output_inter[OUT_INTRA] += intra_wins;
    }
    // In an intra-only pass the cost has already gone into the intra array; the inter sums stay
    // zero.
    if (p0 != p1)
    {
        const int bcost_aq = aq_form(bcost);
        output_inter[OUT_HEADER + row_index] += bcost_aq;
        if (score)
        {
            output_inter[OUT_COST] += bcost;
            output_inter[OUT_COST_AQ] += bcost_aq;
        }
    }
    // The cost sits in the low bits and the list above it. Capping at the mask keeps a large cost
    // from spilling into the list. The stored cost is the one before adaptive quantisation.
    fenc->lowres_costs[b - p0][p1 - b][xy] =
        (uint16_t)(std::min(bcost, YATZ_LOWRES_COST_MASK) + (list_used << YATZ_LOWRES_COST_SHIFT));
}

} // namespace

void yatz_lowres_search(yatz_encoder* h, yatz_me_block* m, const int16_t (*mvc)[2], int i_mvc)
{
    const LowresSearch search(h, m->src[0], m->ref_stride[0]);
    // The search keeps a fixed list of four candidates and knows one block size and one method, so
    // other requests must not come here.
    yatz_assert(search.usable && m->partition == YATZ_PIXEL_8x8 && i_mvc <= 4);
    search.run(*m, mvc, i_mvc);
}

void yatz_slicetype_mb_cost(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int p0, int p1, int b,
                            int dist_scale_factor, int do_search[2], const yatz_weight* w, int* output_inter,
                            int* output_intra)
{
    // The shared state is set up anew for a single block, at the position held in h->mb.
    PairEstimate e(h, a, frames, p0, p1, b, dist_scale_factor, do_search, w, output_inter, output_intra);
    e.block(h->mb.i_mb_x, h->mb.i_mb_y);
}

void* yatz_slicetype_slice_cost(void* arg)
{
    yatz_slicetype_slice_job* s = (yatz_slicetype_slice_job*)arg;
    yatz_encoder* h = s->h;
    const int mb_w = h->mb.i_mb_width;
    const int mb_h = h->mb.i_mb_height;
    // Edge blocks are estimated whenever their costs are used.
    const int e = h->param.rc.b_mbtree || h->param.rc.i_vbv_bufsize || mb_w <= 2 || mb_h <= 2;
    // With 68 rows and e = 0 the rows run from 66 down to 1, and with e = 1 from 67 down to 0,
    // each cut to the slice's own part.
    const int start_y = std::min(h->i_threadslice_end - 1, mb_h - 2 + e);
    const int end_y = std::max(h->i_threadslice_start, 1 - e);
    const int start_x = mb_w - 2 + e;
    const int end_x = 1 - e;
    PairEstimate pair(h, s->a, s->frames, s->p0, s->p1, s->b, s->dist_scale_factor, s->do_search, s->w,
                      s->output_inter, s->output_intra);
    for (h->mb.i_mb_y = start_y; h->mb.i_mb_y >= end_y; h->mb.i_mb_y--)
        for (h->mb.i_mb_x = start_x; h->mb.i_mb_x >= end_x; h->mb.i_mb_x--)
            pair.block(h->mb.i_mb_x, h->mb.i_mb_y);
    yatz_cpu_emms(); // the cost kernels may leave the MMX state in use
    return nullptr;
}

#if YATZ_BIT_DEPTH == 8
namespace {

// The estimate on the GPU: the pair's cost, or -1 when the OpenCL lookahead
// failed on the way. Then nothing it started counts as done (intra passes
// begun here, the pair's cost) and the caller computes the cost on the CPU
// with the same search flags, which rewrites the vectors marked searched.
int opencl_frame_cost(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int p0, int p1, int b,
                      const int do_search[2], const yatz_weight* w, int dist_scale_factor)
{
    yatz_frame* fenc = frames[b];
    // The pictures whose intra pass may start here: the estimated one and each reference that
    // still has to be searched.
    yatz_frame* used[3] = {fenc, do_search[0] ? frames[p0] : nullptr, do_search[1] ? frames[p1] : nullptr};
    bool was_ready[3];
    for (int k = 0; k < 3; k++)
        was_ready[k] = used[k] && used[k]->b_intra_calculated;
    // A step after a failed one would launch kernels on objects that were
    // never made.
    const int failed =
        yatz_opencl_lowres_init(h, fenc, a->lambda) ||
        (do_search[0] && (yatz_opencl_lowres_init(h, frames[p0], a->lambda) ||
                          yatz_opencl_motionsearch(h, frames, b, p0, 0, a->lambda, w))) ||
        (do_search[1] && (yatz_opencl_lowres_init(h, frames[p1], a->lambda) ||
                          yatz_opencl_motionsearch(h, frames, b, p1, 1, a->lambda, nullptr))) ||
        (b != p0 && yatz_opencl_finalize_cost(h, a->lambda, frames, p0, p1, b, dist_scale_factor)) ||
        yatz_opencl_flush(h);
    // The option is read again after the calls, so a run that leaves it cleared counts as failed
    // too.
    if (!failed && h->param.b_opencl)
        return fenc->i_cost_est[b - p0][p1 - b];
    // Only passes begun in this call are taken back; those finished earlier remain valid.
    for (int k = 0; k < 3; k++)
        if (used[k] && !was_ready[k])
            yatz_opencl_intra_undone(used[k]);
    // A negative cost means not computed, so the stored-result test will not accept this pair.
    fenc->i_cost_est[b - p0][p1 - b] = -1;
    return -1;
}

} // namespace
#endif

// Returns the cost and leaves the sums, the rows when VBV is on, the vectors and the block costs
// in the frame. Indices are positions in frames, with p0 <= b <= p1.
int yatz_slicetype_frame_cost(yatz_encoder* h, yatz_mb_analysis* a, yatz_frame** frames, int p0, int p1, int b)
{
    yatz_frame* fenc = frames[b];
    const int i = b - p0, j = p1 - b;
    // With VBV a known cost is not enough: a row entry of -1 means the rows were never filled, and
    // the pair is computed again.
    if (fenc->i_cost_est[i][j] >= 0 && (!h->param.rc.i_vbv_bufsize || fenc->i_row_satds[i][j][0] != -1))
        return fenc->i_cost_est[i][j];

    int do_search[2] = {b != p0 && fenc->lowres_mvs[0][b - p0 - 1][0][0] == 0x7FFF,
                        b != p1 && fenc->lowres_mvs[1][p1 - b - 1][0][0] == 0x7FFF};
    const yatz_weight* w = yatz_weight_none;
    // Weights are sought only for a P-type pair and only along with its first search. The callback
    // comes back into this function with a single picture, where nothing is searched, so it goes
    // no deeper.
    if (do_search[0] && b == p1 && h->param.analyse.i_weightp)
    {
        yatz_weights_analyse(h, fenc, frames[p0], 1, yatz_lowres_intra_cost);
        w = fenc->weight[0];
    }
    // Clears the mark here because the top left block may not be estimated at all, and then
    // nothing else would overwrite it.
    if (do_search[0])
        fenc->lowres_mvs[0][b - p0 - 1][0][0] = 0;
    if (do_search[1])
        fenc->lowres_mvs[1][p1 - b - 1][0][0] = 0;
    // The position between the references in 256ths, rounded: p0 = 0, p1 = 3, b = 1 gives 257 / 3
    // = 85. Equal references are caught first, as they would divide by zero.
    const int dist_scale_factor = p0 == p1 ? 128 : ((b - p0) * 256 + (p1 - p0) / 2) / (p1 - p0);

#if YATZ_BIT_DEPTH == 8
    if (h->param.b_opencl)
    {
        const int cost = opencl_frame_cost(h, a, frames, p0, p1, b, do_search, w, dist_scale_factor);
        if (cost >= 0)
            return cost;
    }
#endif

    const int mb_h = h->mb.i_mb_height;
    const int threads = h->param.i_lookahead_threads;
    const int slices = threads > 1 ? threads : 1;
    int* output_inter[YATZ_BFRAME_MAX + 1];
    int* output_intra[YATZ_BFRAME_MAX + 1];
    yatz_slicetype_slice_job jobs[YATZ_BFRAME_MAX];
    output_inter[0] = (int*)h->scratch_buffer2;
    // 36 is the 4 header entries plus the 32 spare ones of each slice: 68 rows on 4 threads need
    // 212 entries before the intra arrays begin.
    output_intra[0] = output_inter[0] + mb_h + 36 * threads;
    if (threads > 1)
    {
        for (int t = 0; t < threads; t++)
        {
            yatz_encoder* th = h->lookahead_thread[t];
            // The slice contexts have their own h->mb, so the settings are copied for each
            // estimate.
            th->mb.i_me_method = h->mb.i_me_method;
            th->mb.i_subpel_refine = h->mb.i_subpel_refine;
            th->mb.b_chroma_me = h->mb.b_chroma_me;
            // A slice's end and the next one's start come from the same formula, so no row is lost
            // or done twice: 68 rows on 3 threads split at 0, 23, 45 and 68.
            th->i_threadslice_start = (mb_h * t + threads / 2) / threads;
            th->i_threadslice_end = (mb_h * (t + 1) + threads / 2) / threads;
            const int rows = th->i_threadslice_end - th->i_threadslice_start;
            const int size = OUT_HEADER + rows;
            // The blocks only add to these arrays, so they must start at zero.
            memset(output_inter[t], 0, size * sizeof(int));
            memset(output_intra[t], 0, size * sizeof(int));
            output_inter[t][OUT_ROWS] = output_intra[t][OUT_ROWS] = rows;
            // The gap of 128 bytes keeps two threads from writing to the same cache line.
            output_inter[t + 1] = output_inter[t] + size + kOutputPad;
            output_intra[t + 1] = output_intra[t] + size + kOutputPad;
            jobs[t] = {th, a, frames, p0, p1, b, dist_scale_factor, do_search, w, output_inter[t], output_intra[t]};
            yatz_threadpool_run(h->lookaheadpool, yatz_slicetype_slice_cost, &jobs[t]);
        }
        // The jobs and the scratch arrays belong to this call, so every slice must have finished
        // before the sums are read or the function returns.
        for (int t = 0; t < threads; t++)
            yatz_threadpool_wait(h->lookaheadpool, &jobs[t]);
    }
    else
    {
        h->i_threadslice_start = 0;
        h->i_threadslice_end = mb_h;
        const int size = OUT_HEADER + mb_h;
        memset(output_inter[0], 0, size * sizeof(int));
        memset(output_intra[0], 0, size * sizeof(int));
        output_inter[0][OUT_ROWS] = output_intra[0][OUT_ROWS] = mb_h;
        jobs[0] = {h, a, frames, p0, p1, b, dist_scale_factor, do_search, w, output_inter[0], output_intra[0]};
        yatz_slicetype_slice_cost(&jobs[0]);
    }

    // Read before the flag is set below, because it tells whether this pass filled the intra
    // arrays.
    const bool intra_ready = fenc->b_intra_calculated;
    if (b == p1)
        fenc->i_intra_mbs[b - p0] = 0;
    if (!intra_ready)
    {
        fenc->i_cost_est[0][0] = 0;
        fenc->i_cost_est_aq[0][0] = 0;
    }
    fenc->i_cost_est[i][j] = 0;
    fenc->i_cost_est_aq[i][j] = 0;
    int* row_satd_inter = fenc->i_row_satds[i][j];
    int* row_satd_intra = fenc->i_row_satds[0][0];
    for (int t = 0; t < slices; t++)
    {
        const int* inter = output_inter[t];
        const int* intra = output_intra[t];
        if (b == p1)
            fenc->i_intra_mbs[b - p0] += inter[OUT_INTRA];
        if (!intra_ready)
        {
            fenc->i_cost_est[0][0] += intra[OUT_COST];
            fenc->i_cost_est_aq[0][0] += intra[OUT_COST_AQ];
        }
        fenc->i_cost_est[i][j] += inter[OUT_COST];
        fenc->i_cost_est_aq[i][j] += inter[OUT_COST_AQ];
        if (h->param.rc.i_vbv_bufsize)
        {
            const int rows = inter[OUT_ROWS];
            // Slices are taken from top to bottom, so their rows join into one array for the
            // picture.
            memcpy(row_satd_inter, inter + OUT_HEADER, rows * sizeof(int));
            row_satd_inter += rows;
            if (!intra_ready)
            {
                // Must follow the inter copy: for an intra-only pair both pointers lead to the
                // same rows, and the inter array holds zeros there.
                memcpy(row_satd_intra, intra + OUT_HEADER, rows * sizeof(int));
                row_satd_intra += rows;
            }
        }
    }

    // Every pass that found the intra costs not ready computed all of them
    // (the same blocks, the same sums and rows whatever the pair): a B-type
    // pass run first must not leave the next pair to measure them again.
    fenc->b_intra_calculated = 1;
    if (b == p1)
        return fenc->i_cost_est[i][j];
    // B-type costs are lowered, by the bias as well: 1200 with bias 0 becomes 120000 / 120 = 1000.
    // The product is formed in 64 bits so that it cannot overflow. The sum with adaptive
    // quantisation is left unscaled.
    const int scaled = (int)((uint64_t)fenc->i_cost_est[i][j] * 100 / (uint64_t)(120 + h->param.i_b_bias));
    fenc->i_cost_est[i][j] = scaled;
    return scaled;
}

void yatz_lowres_intra_cost(yatz_encoder* h, yatz_frame* fenc)
{
    yatz_mb_analysis a;
    yatz_lowres_context_setup(h, &a);
    // A single picture serves as the whole list, so all three indices are 0. The result is read
    // from the frame, not from the return value.
    yatz_slicetype_frame_cost(h, &a, &fenc, 0, 0, 0);
}

// Derives the cost from the stored block costs and the current quantiser offsets, without a new
// search. It starts from the unscaled costs, so repeating it does not add up. Only frames[b] is
// read.
int yatz_slicetype_frame_cost_recalculate(yatz_encoder* h, yatz_frame** frames, int p0, int p1, int b)
{
    yatz_frame* f = frames[b];
    const float* offsets = yatz_type_is_b(f->i_type) ? f->f_qp_offset_aq : f->f_qp_offset;
    const uint16_t* costs = f->lowres_costs[b - p0][p1 - b];
    int* row_satd = f->i_row_satds[b - p0][p1 - b];
    int score = 0;
    for (int y = h->mb.i_mb_height - 1; y >= 0; y--)
    {
        row_satd[y] = 0;
        for (int x = h->mb.i_mb_width - 1; x >= 0; x--)
        {
            const int xy = x + y * h->mb.i_mb_stride;
            // The factor is in 256ths, so 256 leaves a cost as it is.
            const int cost = ((costs[xy] & YATZ_LOWRES_COST_MASK) * yatz_exp2fix8(offsets[xy]) + 128) >> 8;
            row_satd[y] += cost;
            if (scored(h, x, y))
                score += cost;
        }
    }
    return score;
}

// Finds the pair the lookahead used for this picture and passes its cost and rows to the
// reconstruction frame. That pair must have been estimated already.
int yatz_rc_analyse_slice(yatz_encoder* h)
{
    yatz_frame* fenc = h->fenc;
    yatz_frame* fdec = h->fdec;
    const int p0 = 0;
    int p1, b;
    if (yatz_type_is_i(fenc->i_type))
        p1 = b = 0;
    else if (fenc->i_type == YATZ_TYPE_P)
        p1 = b = fenc->i_bframes + 1;
    else
    {
        // Picture order counts go up by 2 per picture: references at 8 and 16 with the picture at
        // 12 give p1 = 4 and b = 2.
        const int poc0 = h->fref_nearest[0]->i_poc;
        p1 = (h->fref_nearest[1]->i_poc - poc0) / 2;
        b = (fenc->i_poc - poc0) / 2;
    }
    // Only the picture's own entry is filled, which is all the recalculation reads.
    yatz_frame* frames[YATZ_BFRAME_MAX + 2] = {};
    frames[b] = fenc;

    int cost = fenc->i_cost_est[b][p1 - b];
    yatz_assert(cost >= 0);
    if (h->param.rc.b_mbtree && !h->param.rc.b_stat_read)
    {
        // The second call, with b three times, refreshes the intra rows, which are copied to fdec
        // below.
        cost = yatz_slicetype_frame_cost_recalculate(h, frames, p0, p1, b);
        if (b && h->param.rc.i_vbv_bufsize)
            yatz_slicetype_frame_cost_recalculate(h, frames, b, b, b);
    }
    else if (h->param.rc.i_aq_mode)
        cost = fenc->i_cost_est_aq[b][p1 - b];

    const int rows = h->mb.i_mb_height;
    fenc->i_row_satd = fenc->i_row_satds[b][p1 - b];
    fdec->i_row_satd = fdec->i_row_satds[b][p1 - b];
    fdec->i_satd = cost;
    // A copy, so that the changes for the refresh columns below leave the source frame's rows
    // alone.
    memcpy(fdec->i_row_satd, fenc->i_row_satd, rows * sizeof(int));
    // For an I-type picture these are the rows just copied.
    if (!yatz_type_is_i(fenc->i_type))
        memcpy(fdec->i_row_satds[0][0], fenc->i_row_satds[0][0], rows * sizeof(int));

    if (h->param.b_intra_refresh && h->param.rc.i_vbv_bufsize && fenc->i_type == YATZ_TYPE_P)
    {
        // The columns being refreshed are charged at their intra cost instead of the stored one. A
        // ratio of 1.4 gives 358; intra 200 then counts (71600 + 128) >> 8 = 280, and against a
        // stored cost of 100 the difference is 180.
        const int ip_factor = (int)(256 * h->param.rc.f_ipratio);
        const uint16_t* costs = fenc->lowres_costs[b][p1 - b];
        for (int y = 0; y < rows; y++)
            for (int x = fdec->i_pir_start_col; x <= fdec->i_pir_end_col; x++)
            {
                const int xy = x + y * h->mb.i_mb_stride;
                const int diff = ((fenc->i_intra_cost[xy] * ip_factor + 128) >> 8) - (costs[xy] & YATZ_LOWRES_COST_MASK);
                fdec->i_row_satd[y] += h->param.rc.i_aq_mode ? (diff * fenc->i_inv_qscale_factor[xy] + 128) >> 8 : diff;
                cost += diff;
            }
    }
    return cost;
}
