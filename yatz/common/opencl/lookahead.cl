/* Low-resolution lookahead kernels of the OpenCL path: downscaling into the
 * pyramid and half-sample planes, weighted references, intra costs, the
 * hierarchical motion search with its sub-sample refinement, the mode choice
 * and the row and frame cost sums. Samples are 8-bit. */

#pragma OPENCL EXTENSION cl_khr_local_int32_extended_atomics : enable

/* Vector forms of the intra SATD: on when the build option sets VECTORIZE
 * to 1; both forms give the same costs. */
#ifndef VECTORIZE
#define VECTORIZE 0
#endif

#define LOWRES_COST_MASK ((1 << 14) - 1)
#define LOWRES_COST_SHIFT 14
#define COST_MAX (1 << 28)
#define PIXEL_MAX 255
#define COST_EST 0
#define COST_EST_AQ 1
#define INTRA_MBS 2

/* Every image read clamps to the nearest edge texel. */
__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

inline uint avg2(uint a, uint b)
{
    return (a + b + 1) >> 1;
}

/* Full-sample value of low-resolution column x from two source rows. */
inline uint downscale_full(const global uchar *r0, const global uchar *r1, int x)
{
    return avg2(avg2(r0[2 * x], r1[2 * x]), avg2(r0[2 * x + 1], r1[2 * x + 1]));
}

/* One work item per low-resolution position: the packed phases F, H, V, C
 * and the pyramid texel holding F of this and the next three columns. */
kernel void downscale_hpel(const global uchar *luma, write_only image2d_t level0,
                           write_only image2d_t hpel, int stride)
{
    int x = get_global_id(0);
    int y = get_global_id(1);
    int last_x = get_global_size(0) - 1;
    int last_y = get_global_size(1) - 1;
    const global uchar *r0 = luma + 2 * y * stride;
    const global uchar *r1 = r0 + stride;
    const global uchar *r2 = y == last_y ? r1 : r1 + stride;

    uint f = downscale_full(r0, r1, x);
    uint h = avg2(avg2(r0[2 * x + 1], r1[2 * x + 1]), avg2(r0[2 * x + 2], r1[2 * x + 2]));
    uint v = downscale_full(r1, r2, x);
    uint c = avg2(avg2(r1[2 * x + 1], r2[2 * x + 1]), avg2(r1[2 * x + 2], r2[2 * x + 2]));
    write_imageui(hpel, (int2)(x, y), (uint4)(f | h << 8 | v << 16 | c << 24, 0, 0, 0));

    uint4 texel;
    texel.s0 = f;
    texel.s1 = downscale_full(r0, r1, min(x + 1, last_x));
    texel.s2 = downscale_full(r0, r1, min(x + 2, last_x));
    texel.s3 = downscale_full(r0, r1, min(x + 3, last_x));
    write_imageui(level0, (int2)(x, y), texel);
}

/* Sample of a pyramid level at (x, y): channel s0 of its texel. */
inline uint pyramid_sample(read_only image2d_t img, int x, int y)
{
    return read_imageui(img, sampler, (int2)(x, y)).s0;
}

inline uint downscale_level_sample(read_only image2d_t higher, int x, int y)
{
    uint left = avg2(pyramid_sample(higher, 2 * x, 2 * y), pyramid_sample(higher, 2 * x, 2 * y + 1));
    uint right = avg2(pyramid_sample(higher, 2 * x + 1, 2 * y), pyramid_sample(higher, 2 * x + 1, 2 * y + 1));
    return avg2(left, right);
}

inline void downscale_level(read_only image2d_t higher, write_only image2d_t lower)
{
    int x = get_global_id(0);
    int y = get_global_id(1);
    int last_x = get_image_width(lower) - 1;
    uint4 texel;
    texel.s0 = downscale_level_sample(higher, x, y);
    texel.s1 = downscale_level_sample(higher, min(x + 1, last_x), y);
    texel.s2 = downscale_level_sample(higher, min(x + 2, last_x), y);
    texel.s3 = downscale_level_sample(higher, min(x + 3, last_x), y);
    write_imageui(lower, (int2)(x, y), texel);
}

/* The host alternates these two between levels. */
kernel void downscale1(read_only image2d_t higher, write_only image2d_t lower)
{
    downscale_level(higher, lower);
}

kernel void downscale2(read_only image2d_t higher, write_only image2d_t lower)
{
    downscale_level(higher, lower);
}

kernel void memset_int16(global short *buf, short value)
{
    buf[get_global_id(0)] = value;
}

inline uint weight_sample(uint s, uint offset, uint scale, uint denom)
{
    return offset + ((scale * s) >> denom);
}

kernel void weightp_scaled_images(read_only image2d_t in, write_only image2d_t out,
                                  uint offset, uint scale, uint denom)
{
    int2 pos = (int2)(get_global_id(0), get_global_id(1));
    uint4 t = read_imageui(in, sampler, pos);
    uint4 w;
    w.s0 = weight_sample(t.s0, offset, scale, denom);
    w.s1 = weight_sample(t.s1, offset, scale, denom);
    w.s2 = weight_sample(t.s2, offset, scale, denom);
    w.s3 = weight_sample(t.s3, offset, scale, denom);
    /* The 8-bit channels take the saturated value. */
    write_imageui(out, pos, min(w, (uint4)(PIXEL_MAX)));
}

kernel void weightp_hpel(read_only image2d_t in, write_only image2d_t out,
                         uint offset, uint scale, uint denom)
{
    int2 pos = (int2)(get_global_id(0), get_global_id(1));
    uint packed = read_imageui(in, sampler, pos).s0;
    uint s0 = weight_sample(packed & 0xff, offset, scale, denom);
    uint s1 = weight_sample((packed >> 8) & 0xff, offset, scale, denom);
    uint s2 = weight_sample((packed >> 16) & 0xff, offset, scale, denom);
    uint s3 = weight_sample(packed >> 24, offset, scale, denom);
    write_imageui(out, pos, (uint4)(s0 | s1 << 8 | s2 << 16 | s3 << 24, 0, 0, 0));
}

/* Absolute sum of the 4x4 Hadamard transform of a residual. */
inline int hadamard4x4_abs(int d[4][4])
{
    int t[4][4];
    for (int i = 0; i < 4; i++) {
        int a0 = d[i][0] + d[i][1], a1 = d[i][0] - d[i][1];
        int a2 = d[i][2] + d[i][3], a3 = d[i][2] - d[i][3];
        t[i][0] = a0 + a2;
        t[i][1] = a1 + a3;
        t[i][2] = a0 - a2;
        t[i][3] = a1 - a3;
    }
    int sum = 0;
    for (int j = 0; j < 4; j++) {
        int a0 = t[0][j] + t[1][j], a1 = t[0][j] - t[1][j];
        int a2 = t[2][j] + t[3][j], a3 = t[2][j] - t[3][j];
        sum += abs(a0 + a2) + abs(a1 + a3) + abs(a0 - a2) + abs(a1 - a3);
    }
    return sum;
}

#if VECTORIZE
/* Absolute sum of the two 4x4 Hadamard transforms of an 8x4 residual given
 * as four rows of eight: the vertical butterflies run on whole rows, the
 * horizontal ones on lane pairs of each four-lane half. */
inline int hadamard8x4_abs(int8 d0, int8 d1, int8 d2, int8 d3)
{
    const int8 pair_sign = (int8)(1, -1, 1, -1, 1, -1, 1, -1);
    const int8 quad_sign = (int8)(1, 1, -1, -1, 1, 1, -1, -1);
    int8 a0 = d0 + d1, a1 = d0 - d1, a2 = d2 + d3, a3 = d2 - d3;
    int8 v[4] = {a0 + a2, a1 + a3, a0 - a2, a1 - a3};
    int8 total = (int8)(0);
    for (int k = 0; k < 4; k++) {
        int8 b = v[k].s00224466 + pair_sign * v[k].s11335577;
        int8 c = b.s01014545 + quad_sign * b.s23236767;
        total += convert_int8(abs(c));
    }
    return total.s0 + total.s1 + total.s2 + total.s3 + total.s4 + total.s5 + total.s6 + total.s7;
}

/* 8x8 SATD: the sum of its two 8x4 halves, each halved. */
inline int satd_8x8_private(const uchar enc[64], const uchar pred[64])
{
    int8 d[8];
    for (int y = 0; y < 8; y++)
        d[y] = convert_int8(vload8(y, enc)) - convert_int8(vload8(y, pred));
    return (hadamard8x4_abs(d[0], d[1], d[2], d[3]) >> 1) + (hadamard8x4_abs(d[4], d[5], d[6], d[7]) >> 1);
}
#else
/* 8x8 SATD: the sum of its two 8x4 halves, each halved. */
inline int satd_8x8_private(const uchar enc[64], const uchar pred[64])
{
    int total = 0;
    for (int part = 0; part < 2; part++) {
        int sum = 0;
        for (int blk = 0; blk < 2; blk++) {
            int d[4][4];
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                    d[y][x] = (int)enc[(4 * part + y) * 8 + 4 * blk + x] - (int)pred[(4 * part + y) * 8 + 4 * blk + x];
            sum += hadamard4x4_abs(d);
        }
        total += sum >> 1;
    }
    return total;
}
#endif

/* Intra edge of one block: index 0 is the above-left sample, top[1 + x] the
 * sample above column x (up to 15), left[1 + y] the sample left of row y. */
typedef struct {
    int top[17];
    int left[9];
} intra_edges;

/* The 1-2-1 filter of 8x8 luma intra prediction with every neighbour
 * available. */
inline intra_edges intra_filter_edges(const intra_edges *e)
{
    intra_edges f;
    f.top[1] = (e->top[0] + 2 * e->top[1] + e->top[2] + 2) >> 2;
    for (int x = 1; x < 15; x++)
        f.top[1 + x] = (e->top[x] + 2 * e->top[1 + x] + e->top[2 + x] + 2) >> 2;
    f.top[16] = (e->top[15] + 3 * e->top[16] + 2) >> 2;
    f.top[0] = (e->top[1] + 2 * e->top[0] + e->left[1] + 2) >> 2;
    f.left[0] = f.top[0];
    f.left[1] = (e->left[0] + 2 * e->left[1] + e->left[2] + 2) >> 2;
    for (int y = 1; y < 7; y++)
        f.left[1 + y] = (e->left[y] + 2 * e->left[1 + y] + e->left[2 + y] + 2) >> 2;
    f.left[8] = (e->left[7] + 3 * e->left[8] + 2) >> 2;
    return f;
}

/* Filtered neighbours with x or y from -1 (the above-left sample). */
#define FT(x) (filt->top[1 + (x)])
#define FL(y) (filt->left[1 + (y)])

/* Prediction of one mode: 0 horizontal, 1 vertical, 2 DC, 3 plane (the
 * chroma 8x8 forms on unfiltered samples), 4 diagonal-down-right, 5
 * vertical-right, 6 horizontal-down, 7 horizontal-up, 8 diagonal-down-left,
 * 9 vertical-left (the luma 8x8 forms on filtered samples). */
inline void intra_predict_8x8(int mode, const intra_edges *raw, const intra_edges *filt, uchar pred[64])
{
    int dc[4] = {0, 0, 0, 0};
    int pb = 0, pc = 0, pa = 0;
    if (mode == 2) {
        int st0 = 0, st1 = 0, sl0 = 0, sl1 = 0;
        for (int k = 0; k < 4; k++) {
            st0 += raw->top[1 + k];
            st1 += raw->top[5 + k];
            sl0 += raw->left[1 + k];
            sl1 += raw->left[5 + k];
        }
        dc[0] = (st0 + sl0 + 4) >> 3;
        dc[1] = (st1 + 2) >> 2;
        dc[2] = (sl1 + 2) >> 2;
        dc[3] = (st1 + sl1 + 4) >> 3;
    } else if (mode == 3) {
        int H = 0, V = 0;
        for (int k = 0; k < 4; k++) {
            H += (k + 1) * (raw->top[5 + k] - raw->top[3 - k]);
            V += (k + 1) * (raw->left[5 + k] - raw->left[3 - k]);
        }
        pa = 16 * (raw->left[8] + raw->top[8]);
        pb = (34 * H + 32) >> 6;
        pc = (34 * V + 32) >> 6;
    }
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int v;
            int z;
            switch (mode) {
            case 0: v = raw->left[1 + y]; break;
            case 1: v = raw->top[1 + x]; break;
            case 2: v = dc[(x >> 2) + 2 * (y >> 2)]; break;
            case 3: v = clamp((pa + pb * (x - 3) + pc * (y - 3) + 16) >> 5, 0, PIXEL_MAX); break;
            case 4:
                if (x > y)
                    v = (FT(x - y - 2) + 2 * FT(x - y - 1) + FT(x - y) + 2) >> 2;
                else if (x < y)
                    v = (FL(y - x - 2) + 2 * FL(y - x - 1) + FL(y - x) + 2) >> 2;
                else
                    v = (FT(0) + 2 * FT(-1) + FL(0) + 2) >> 2;
                break;
            case 5:
                z = 2 * x - y;
                if (z >= 0 && !(z & 1))
                    v = (FT(x - (y >> 1) - 1) + FT(x - (y >> 1)) + 1) >> 1;
                else if (z > 0)
                    v = (FT(x - (y >> 1) - 2) + 2 * FT(x - (y >> 1) - 1) + FT(x - (y >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (FL(0) + 2 * FL(-1) + FT(0) + 2) >> 2;
                else
                    v = (FL(y - 2 * x - 1) + 2 * FL(y - 2 * x - 2) + FL(y - 2 * x - 3) + 2) >> 2;
                break;
            case 6:
                z = 2 * y - x;
                if (z >= 0 && !(z & 1))
                    v = (FL(y - (x >> 1) - 1) + FL(y - (x >> 1)) + 1) >> 1;
                else if (z > 0)
                    v = (FL(y - (x >> 1) - 2) + 2 * FL(y - (x >> 1) - 1) + FL(y - (x >> 1)) + 2) >> 2;
                else if (z == -1)
                    v = (FL(0) + 2 * FL(-1) + FT(0) + 2) >> 2;
                else
                    v = (FT(x - 2 * y - 1) + 2 * FT(x - 2 * y - 2) + FT(x - 2 * y - 3) + 2) >> 2;
                break;
            case 7:
                z = x + 2 * y;
                if (z < 13 && !(z & 1))
                    v = (FL(y + (x >> 1)) + FL(y + (x >> 1) + 1) + 1) >> 1;
                else if (z < 13)
                    v = (FL(y + (x >> 1)) + 2 * FL(y + (x >> 1) + 1) + FL(y + (x >> 1) + 2) + 2) >> 2;
                else if (z == 13)
                    v = (FL(6) + 3 * FL(7) + 2) >> 2;
                else
                    v = FL(7);
                break;
            case 8:
                if (x == 7 && y == 7)
                    v = (FT(14) + 3 * FT(15) + 2) >> 2;
                else
                    v = (FT(x + y) + 2 * FT(x + y + 1) + FT(x + y + 2) + 2) >> 2;
                break;
            default:
                if (!(y & 1))
                    v = (FT(x + (y >> 1)) + FT(x + (y >> 1) + 1) + 1) >> 1;
                else
                    v = (FT(x + (y >> 1)) + 2 * FT(x + (y >> 1) + 1) + FT(x + (y >> 1) + 2) + 2) >> 2;
                break;
            }
            pred[y * 8 + x] = (uchar)v;
        }
}

#undef FT
#undef FL

#define INTRA_GROUP_BLOCKS 32
#define INTRA_CACHE_WIDTH (8 * (INTRA_GROUP_BLOCKS + 1) + 1)

/* One work group per 32 blocks of a block row; item (lx, ly) tries intra
 * mode ly (and with slow set, ly 0 and 1 one more each) for block lx. */
kernel void mb_intra_cost_satd_8x8(read_only image2d_t level0, global ushort *intra_cost,
                                   global int *frame_stats, int lambda, int columns, int slow)
{
    local uchar cache[9][INTRA_CACHE_WIDTH];
    local int best[INTRA_GROUP_BLOCKS];
    int lx = get_local_id(0);
    int ly = get_local_id(1);
    int bx = get_global_id(0);
    int by = get_group_id(1);
    int x0 = 8 * INTRA_GROUP_BLOCKS * get_group_id(0) - 1;
    int y0 = 8 * by - 1;

    if (get_global_id(1) == 0 && bx < 2)
        frame_stats[bx] = 0;
    if (ly == 0)
        best[lx] = COST_MAX;
    int items = get_local_size(0) * get_local_size(1);
    for (int i = ly * get_local_size(0) + lx; i < 9 * INTRA_CACHE_WIDTH; i += items) {
        int r = i / INTRA_CACHE_WIDTH;
        int c = i % INTRA_CACHE_WIDTH;
        cache[r][c] = (uchar)pyramid_sample(level0, x0 + c, y0 + r);
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    intra_edges raw;
    for (int k = 0; k < 17; k++)
        raw.top[k] = cache[0][8 * lx + k];
    for (int k = 0; k < 9; k++)
        raw.left[k] = cache[k][8 * lx];
    intra_edges filt = intra_filter_edges(&raw);
    uchar enc[64];
    uchar pred[64];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            enc[y * 8 + x] = cache[1 + y][8 * lx + 1 + x];

    intra_predict_8x8(ly, &raw, &filt, pred);
    int cost = satd_8x8_private(enc, pred);
    if (slow && ly < 2) {
        intra_predict_8x8(8 + ly, &raw, &filt, pred);
        cost = min(cost, satd_8x8_private(enc, pred));
    }
    atomic_min(&best[lx], cost);
    barrier(CLK_LOCAL_MEM_FENCE);

    if (ly == 0 && bx < columns)
        intra_cost[by * columns + bx] = (ushort)(best[lx] + 5 * lambda);
}

/* Whether a block counts toward the frame estimates: not on the outer ring,
 * unless the grid is at most 2 blocks wide or high. */
inline int scored_block(int x, int y, int columns, int rows)
{
    if (columns <= 2 || rows <= 2)
        return 1;
    return x > 0 && y > 0 && x < columns - 1 && y < rows - 1;
}

#define SUM_GROUP 256

/* Work-group sum of up to four values per item; every item gets the sums. */
inline void group_sum4(local int *scratch, int4 *v)
{
    int lid = get_local_id(0);
    vstore4(*v, lid, scratch);
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int step = SUM_GROUP / 2; step > 0; step >>= 1) {
        if (lid < step)
            vstore4(vload4(lid, scratch) + vload4(lid + step, scratch), lid, scratch);
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    *v = vload4(0, scratch);
}

kernel void sum_intra_cost(const global ushort *intra_cost, const global ushort *aq_factors,
                           global int *row_costs, global int *frame_stats, int columns)
{
    local int scratch[4 * SUM_GROUP];
    int y = get_global_id(1);
    int rows = get_global_size(1);
    int4 sums = (int4)(0);  /* row, estimate, AQ estimate */
    for (int x = get_local_id(0); x < columns; x += SUM_GROUP) {
        int i = y * columns + x;
        int cost = intra_cost[i];
        int cost_aq = (cost * aq_factors[i] + 128) >> 8;
        sums.s0 += cost_aq;
        if (scored_block(x, y, columns, rows)) {
            sums.s1 += cost;
            sums.s2 += cost_aq;
        }
    }
    group_sum4(scratch, &sums);
    if (get_local_id(0) == 0) {
        row_costs[y] = sums.s0;
        atomic_add(&frame_stats[COST_EST], sums.s1);
        atomic_add(&frame_stats[COST_EST_AQ], sums.s2);
    }
}

/* Cost of a motion-vector difference given per component magnitude. */
inline int mv_cost_component(int d)
{
    return (int)round(log2((float)(d + 1)) * 2.0f + 0.718f + (d ? 1.0f : 0.0f));
}

inline int mv_cost(int2 d)
{
    return mv_cost_component(d.x) + mv_cost_component(d.y);
}

inline int2 mv_distance(int2 a, int2 b)
{
    return convert_int2(abs(a - b));
}

inline int median3(int a, int b, int c)
{
    return max(min(a, b), min(max(a, b), c));
}

/* Predictor from the filled candidate slots (unfilled ones are zero). */
inline int2 predictor_of(const int2 slots[4], int count)
{
    if (count <= 1)
        return slots[0];
    return (int2)(median3(slots[0].x, slots[1].x, slots[2].x), median3(slots[0].y, slots[1].y, slots[2].y));
}

/* SAD of rows first..first+count-1 of the block at (bx, by) against the
 * reference block displaced by mv, every sample clamped separately. */
inline int sad_rows(read_only image2d_t cur, read_only image2d_t ref, int bx, int by, int2 mv, int first, int count)
{
    int sum = 0;
    for (int y = first; y < first + count; y++)
        for (int x = 0; x < 8; x++)
            sum += abs((int)pyramid_sample(cur, 8 * bx + x, 8 * by + y) -
                       (int)pyramid_sample(ref, 8 * bx + x + mv.x, 8 * by + y + mv.y));
    return sum;
}

/* 8x8 SAD shared by the four items of a block, two rows each. Every item of
 * the group must call it. */
inline int cooperative_sad(read_only image2d_t cur, read_only image2d_t ref, int bx, int by, int2 mv,
                           local ushort *shares, int item)
{
    shares[item] = (ushort)sad_rows(cur, ref, bx, by, mv, 2 * item, 2);
    barrier(CLK_LOCAL_MEM_FENCE);
    int sum = shares[0] + shares[1] + shares[2] + shares[3];
    barrier(CLK_LOCAL_MEM_FENCE);
    return sum;
}

/* The item whose (cost << 2) | item is smallest among the four of a block;
 * equal costs go to the lower item. Every item of the group must call it. */
inline int cooperative_choice(int cost, local int *keys, int item, int *choice_cost)
{
    keys[item] = (cost << 2) | item;
    barrier(CLK_LOCAL_MEM_FENCE);
    int key = min(min(keys[0], keys[1]), min(keys[2], keys[3]));
    barrier(CLK_LOCAL_MEM_FENCE);
    *choice_cost = key >> 2;
    return key & 3;
}

/* Vector of neighbour (px, py) in the input buffer, in this level's samples;
 * with shifted indices it comes from the coarser level's grid. */
inline int2 input_vector(const global short2 *in, int px, int py, int columns, int rows, int shift_index, int level)
{
    int index;
    if (shift_index) {
        int cx = px == columns - 1 ? (px - (columns & 1)) >> 1 : px >> 1;
        int cy = py == rows - 1 ? (py - (rows & 1)) >> 1 : py >> 1;
        index = cy * (columns >> 1) + cx;
    } else {
        index = py * columns + px;
    }
    short2 v = in[index];
    return (int2)(v.x >> level, v.y >> level);
}

/* One iteration of the coarse-to-fine search at one level: four items per
 * block; vectors are kept in level-0 low-resolution samples. */
kernel void hierarchical_motion(read_only image2d_t current, read_only image2d_t reference,
                                const global short2 *in_vectors, global short2 *out_vectors,
                                global ushort *out_costs, global short2 *predictors,
                                local ushort *local_costs, local short2 *local_candidates, int columns,
                                int lambda, int range, int level, int shift_index, int first_iteration,
                                int reverse)
{
    int item = get_local_id(0) & 3;
    int mx = get_global_id(0) >> 2;
    int my = get_global_id(1);
    int rows = get_global_size(1);
    int group_block = (get_local_id(0) >> 2) + get_local_id(1) * (get_local_size(0) >> 2);
    local ushort *shares = local_costs + 4 * group_block;
    local int *keys = (local int *)(local_candidates + 4 * group_block);
    /* Items past the last block column take part in the exchanges only. */
    int active = mx < columns;
    int index = my * columns + mx;

    int2 slots[4] = {(int2)(0), (int2)(0), (int2)(0), (int2)(0)};
    int count = 0;
    if (active && !first_iteration) {
        int exists[4];
        int2 pos[4];
        if (!reverse) {
            exists[0] = mx > 0;                          pos[0] = (int2)(mx - 1, my);
            exists[1] = my > 0;                          pos[1] = (int2)(mx, my - 1);
            exists[2] = my > 0 && mx < columns - 1;      pos[2] = (int2)(mx + 1, my - 1);
            exists[3] = my > 0 && mx > shift_index;      pos[3] = (int2)(mx - 1, my - 1);
        } else {
            exists[0] = mx < columns - 1;                pos[0] = (int2)(mx + 1, my);
            exists[1] = my < rows - 1;                   pos[1] = (int2)(mx, my + 1);
            exists[2] = my < rows - 1 && mx > shift_index;  pos[2] = (int2)(mx - 1, my + 1);
            exists[3] = my < rows - 1 && mx < columns - 1;  pos[3] = (int2)(mx + 1, my + 1);
        }
        for (int k = 0; k < 4; k++)
            if (exists[k])
                slots[count++] = input_vector(in_vectors, pos[k].x, pos[k].y, columns, rows, shift_index, level);
    }
    int2 pred = predictor_of(slots, count);

    /* An unchanged predictor reuses the previous vector. */
    int searching = active;
    if (active && !shift_index) {
        short2 stored = predictors[index];
        if (stored.x == pred.x && stored.y == pred.y)
            searching = 0;
    }
    barrier(CLK_GLOBAL_MEM_FENCE);
    if (active && item == 0) {
        if (searching)
            predictors[index] = (short2)((short)pred.x, (short)pred.y);
        else
            out_vectors[index] = in_vectors[index];
    }

    int2 lo = (int2)(-8 * mx - 4, -8 * my - 4);
    int2 hi = (int2)(8 * (columns - mx - 1) + 4, 8 * (rows - my - 1) + 4);
    int shift = 2 + level;
    int2 best = clamp(pred, lo, hi);
    int best_cost = cooperative_sad(current, reference, mx, my, best, shares, item) +
                    lambda * mv_cost(mv_distance(best, pred) << shift);

    const int2 diamond[4] = {(int2)(0, -1), (int2)(-1, 0), (int2)(1, 0), (int2)(0, 1)};
    int moving = searching;
    for (int step = 0; step < max(range, 1); step++) {
        int2 try_mv = best + diamond[item];
        int cost = sad_rows(current, reference, mx, my, try_mv, 0, 8) + lambda * mv_cost(mv_distance(try_mv, pred) << shift);
        int choice_cost;
        int choice = cooperative_choice(cost, keys, item, &choice_cost);
        if (moving) {
            if (choice_cost < best_cost) {
                best += diamond[choice];
                best_cost = choice_cost;
                if (best.x <= lo.x || best.x >= hi.x || best.y <= lo.y || best.y >= hi.y)
                    moving = 0;
            } else {
                moving = 0;
            }
        }
    }

    /* Extra candidates: the zero vector (no vector cost), the block's input
     * vector and every neighbour candidate, each clamped and tried only when
     * it differs from the predictor by more than one sample. */
    for (int k = 0; k < 6; k++) {
        int valid = searching;
        int2 mv = (int2)(0);
        if (k == 1) {
            valid = valid && !first_iteration;
            if (valid)
                mv = input_vector(in_vectors, mx, my, columns, rows, shift_index, level);
        } else if (k >= 2) {
            valid = valid && k - 2 < count;
            mv = slots[min(k - 2, 3)];
        }
        mv = clamp(mv, lo, hi);
        int2 d = mv_distance(mv, pred);
        valid = valid && (d.x > 1 || d.y > 1);
        int cost = cooperative_sad(current, reference, mx, my, mv, shares, item);
        if (k > 0)
            cost += lambda * mv_cost(d << shift);
        if (valid && cost < best_cost) {
            best = mv;
            best_cost = cost;
        }
    }

    if (searching && item == 0) {
        int2 scaled = clamp(best * (1 << level), -32768, 32767);
        out_vectors[index] = (short2)((short)scaled.x, (short)scaled.y);
        out_costs[index] = (ushort)min(best_cost, LOWRES_COST_MASK);
    }
}

/* Phase value of a packed half-sample image at quarter-sample position (qx,
 * qy): F, H, V or C of the texel at (qx >> 2, qy >> 2). */
inline uint phase_value(read_only image2d_t hpel, int qx, int qy)
{
    uint packed = read_imageui(hpel, sampler, (int2)(qx >> 2, qy >> 2)).s0;
    return (packed >> (8 * (((qx & 2) >> 1) + (qy & 2)))) & 0xff;
}

/* Quarter-sample value: the rounded-up average of the phase values at q and
 * at q + 2 x (q & 1). */
inline uint quarter_sample(read_only image2d_t hpel, int qx, int qy)
{
    return avg2(phase_value(hpel, qx, qy), phase_value(hpel, qx + 2 * (qx & 1), qy + 2 * (qy & 1)));
}

/* SAD of the block at (bx, by) of level 0 against quarter-sample reference
 * values displaced by the quarter-sample vector qmv. */
inline int quarter_sad(read_only image2d_t level0, read_only image2d_t hpel, int bx, int by, int2 qmv)
{
    int sum = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int px = 8 * bx + x, py = 8 * by + y;
            sum += abs((int)pyramid_sample(level0, px, py) - (int)quarter_sample(hpel, 4 * px + qmv.x, 4 * py + qmv.y));
        }
    return sum;
}

/* Share of one item in a cooperative 8x8 SATD: column `item` of each of the
 * four 4x4 transforms of the residual enc - pred, halved. */
inline int satd_share(const uchar enc[64], const uchar pred[64], int item)
{
    int share = 0;
    for (int blk = 0; blk < 4; blk++) {
        int ox = 4 * (blk & 1), oy = 4 * (blk >> 1);
        int t[4][4];
        for (int i = 0; i < 4; i++) {
            int d0 = (int)enc[(oy + i) * 8 + ox] - (int)pred[(oy + i) * 8 + ox];
            int d1 = (int)enc[(oy + i) * 8 + ox + 1] - (int)pred[(oy + i) * 8 + ox + 1];
            int d2 = (int)enc[(oy + i) * 8 + ox + 2] - (int)pred[(oy + i) * 8 + ox + 2];
            int d3 = (int)enc[(oy + i) * 8 + ox + 3] - (int)pred[(oy + i) * 8 + ox + 3];
            int a0 = d0 + d1, a1 = d0 - d1, a2 = d2 + d3, a3 = d2 - d3;
            t[i][0] = a0 + a2;
            t[i][1] = a1 + a3;
            t[i][2] = a0 - a2;
            t[i][3] = a1 - a3;
        }
        int a0 = t[0][item] + t[1][item], a1 = t[0][item] - t[1][item];
        int a2 = t[2][item] + t[3][item], a3 = t[2][item] - t[3][item];
        share += abs(a0 + a2) + abs(a1 + a3) + abs(a0 - a2) + abs(a1 - a3);
    }
    return share >> 1;
}

/* The four items' shares added. Every item of the group must call it. */
inline int cooperative_satd(const uchar enc[64], const uchar pred[64], local int *scratch, int item)
{
    scratch[item] = satd_share(enc, pred, item);
    barrier(CLK_LOCAL_MEM_FENCE);
    int sum = scratch[0] + scratch[1] + scratch[2] + scratch[3];
    barrier(CLK_LOCAL_MEM_FENCE);
    return sum;
}

inline void level_block(read_only image2d_t level0, int bx, int by, uchar out[64])
{
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            out[y * 8 + x] = (uchar)pyramid_sample(level0, 8 * bx + x, 8 * by + y);
}

inline void quarter_block(read_only image2d_t hpel, int bx, int by, int2 qmv, uchar out[64])
{
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            out[y * 8 + x] = (uchar)quarter_sample(hpel, 4 * (8 * bx + x) + qmv.x, 4 * (8 * by + y) + qmv.y);
}

/* Predictor from the left, above, above-right and above-left vectors. */
inline int2 neighbour_predictor(const global short2 *vectors, int mx, int my, int columns)
{
    int2 slots[4] = {(int2)(0), (int2)(0), (int2)(0), (int2)(0)};
    int count = 0;
    if (mx > 0)
        slots[count++] = convert_int2(vectors[my * columns + mx - 1]);
    if (my > 0)
        slots[count++] = convert_int2(vectors[(my - 1) * columns + mx]);
    if (my > 0 && mx < columns - 1)
        slots[count++] = convert_int2(vectors[(my - 1) * columns + mx + 1]);
    if (my > 0 && mx > 0)
        slots[count++] = convert_int2(vectors[(my - 1) * columns + mx - 1]);
    return predictor_of(slots, count);
}

/* Half- and quarter-sample refinement of the level-0 vectors, four items
 * per block; the result goes to the frame's buffers of the distance. */
kernel void subpel_refine(read_only image2d_t level0, read_only image2d_t reference_hpel,
                          const global short2 *in_vectors, const global ushort *in_costs,
                          local ushort *local_costs, local int *local_satd, local short2 *local_candidates,
                          global short2 *frame_vectors, global ushort *frame_costs, int columns, int lambda,
                          int b, int ref, int list1)
{
    int item = get_local_id(0) & 3;
    int mx = get_global_id(0) >> 2;
    int my = get_global_id(1);
    int rows = get_global_size(1);
    int group_block = (get_local_id(0) >> 2) + get_local_id(1) * (get_local_size(0) >> 2);
    local int *keys = (local int *)(local_candidates + 4 * group_block);
    local int *scratch = local_satd + 16 * group_block;
    int active = mx < columns;
    int index = my * columns + mx;
    int slice = (list1 ? ref - b - 1 : b - ref - 1) * columns * rows;

    int2 pred = (int2)(0);
    int2 best = (int2)(0);
    int best_cost = 0;
    if (active) {
        pred = 4 * neighbour_predictor(in_vectors, mx, my, columns);
        best = 4 * convert_int2(in_vectors[index]);
        best_cost = in_costs[index];
    }

    const int2 half_diamond[4] = {(int2)(0, -2), (int2)(-2, 0), (int2)(2, 0), (int2)(0, 2)};
    const int2 diamond[4] = {(int2)(0, -1), (int2)(-1, 0), (int2)(1, 0), (int2)(0, 1)};
    for (int pass = 0; pass < 2; pass++) {
        int2 try_mv = best + (pass ? diamond[item] : half_diamond[item]);
        int cost = quarter_sad(level0, reference_hpel, mx, my, try_mv) + lambda * mv_cost(mv_distance(try_mv, pred));
        int choice_cost;
        int choice = cooperative_choice(cost, keys, item, &choice_cost);
        if (choice_cost < best_cost) {
            best += pass ? diamond[choice] : half_diamond[choice];
            best_cost = choice_cost;
        }
    }

    uchar enc[64];
    uchar refblock[64];
    level_block(level0, mx, my, enc);
    quarter_block(reference_hpel, mx, my, best, refblock);
    int cost = cooperative_satd(enc, refblock, scratch, item) + lambda * mv_cost(mv_distance(best, pred));
    if (active && item == 0) {
        frame_vectors[slice + index] = (short2)((short)best.x, (short)best.y);
        frame_costs[slice + index] = (ushort)min(cost, LOWRES_COST_MASK);
    }
}

/* Temporal vector component: (mvr x dsf + 128) >> 8 on 16-bit values. */
inline short temporal_component(short mvr, short dsf)
{
    short product = mvr * dsf;
    return (short)(product + 128) >> 8;
}

/* Cost of one bidirectional try: penalty x lambda + cooperative SATD of the
 * block against the weighted average of the two quarter-sample references.
 * Every item of the group must call it. */
inline int bipred_cost(const uchar enc[64], read_only image2d_t hpel0, read_only image2d_t hpel1, int bx, int by,
                       int2 m0, int2 m1, int weight, int penalty, int lambda, local int *scratch, int item)
{
    uchar pred[64];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int px = 4 * (8 * bx + x), py = 4 * (8 * by + y);
            uint r0 = quarter_sample(hpel0, px + m0.x, py + m0.y);
            uint r1 = quarter_sample(hpel1, px + m1.x, py + m1.y);
            pred[y * 8 + x] = (uchar)((r0 * weight + r1 * (64 - weight) + 32) >> 6);
        }
    return penalty * lambda + cooperative_satd(enc, pred, scratch, item);
}

/* Block costs of frame b for references p0 and p1: the cheapest of intra
 * (P only), list 0, list 1 and, for B frames, bidirectional prediction,
 * packed with its list bits. One item per block for P, four for B. */
kernel void mode_selection(read_only image2d_t level0, read_only image2d_t list0_hpel,
                           read_only image2d_t list1_hpel, const global short2 *list0_vectors,
                           const global short2 *list1_vectors, const global short2 *list1_ref_list0_vectors,
                           const global ushort *list0_costs, const global ushort *list1_costs,
                           const global ushort *intra_costs, global ushort *block_costs, global int *frame_stats,
                           local ushort *local_costs, local int *local_satd, int columns, int bipred_weight,
                           int dist_scale_factor, int b, int p0, int p1, int lambda)
{
    int bidir = b < p1;
    int item = bidir ? get_local_id(0) & 3 : 0;
    int mx = bidir ? get_global_id(0) >> 2 : get_global_id(0);
    int my = get_global_id(1);
    int rows = get_global_size(1);
    int active = mx < columns;
    int index = my * columns + mx;
    int blocks = columns * rows;
    int slice0 = (b - p0 - 1) * blocks;
    int slice1 = (p1 - b - 1) * blocks;

    /* One item zeroes all four slots, so grids narrower than four blocks
     * start from zero as well. */
    if (mx == 0 && my == 0 && item == 0)
        for (int k = 0; k < 4; k++)
            frame_stats[k] = 0;

    int best = COST_MAX;
    int list = 0;
    if (active) {
        if (!bidir && intra_costs[index] < best) {
            best = intra_costs[index];
            list = 0;
        }
        if (b != p0 && list0_costs[slice0 + index] < best) {
            best = list0_costs[slice0 + index];
            list = 1;
        }
        if (b != p1 && list1_costs[slice1 + index] < best) {
            best = list1_costs[slice1 + index];
            list = 2;
        }
    }
    if (bidir) {
        int group_block = (get_local_id(0) >> 2) + get_local_id(1) * (get_local_size(0) >> 2);
        local int *scratch = local_satd + 16 * group_block;
        uchar enc[64];
        level_block(level0, mx, my, enc);
        short2 mvr = active ? list1_ref_list0_vectors[index] : (short2)(0);
        short2 sm0 = (short2)(temporal_component(mvr.x, (short)dist_scale_factor),
                              temporal_component(mvr.y, (short)dist_scale_factor));
        short2 sm1 = sm0 - mvr;
        int2 m0 = convert_int2(sm0), m1 = convert_int2(sm1);
        int cost = bipred_cost(enc, list0_hpel, list1_hpel, mx, my, m0, m1, bipred_weight, 0, lambda, scratch, item);
        if (cost < best) {
            best = cost;
            list = 3;
        }
        /* The zero pair only when the temporal pair was not zero (uniform
         * over the group: every item joins the exchange). */
        int zero_tried = m0.x || m0.y || m1.x || m1.y;
        cost = bipred_cost(enc, list0_hpel, list1_hpel, mx, my, (int2)(0), (int2)(0), bipred_weight, 0, lambda,
                           scratch, item);
        if (zero_tried && cost < best) {
            best = cost;
            list = 3;
        }
        int2 own0 = active ? convert_int2(list0_vectors[slice0 + index]) : (int2)(0);
        int2 own1 = active ? convert_int2(list1_vectors[slice1 + index]) : (int2)(0);
        cost = bipred_cost(enc, list0_hpel, list1_hpel, mx, my, own0, own1, bipred_weight, 5, lambda, scratch, item);
        if (cost < best) {
            best = cost;
            list = 3;
        }
    }
    if (active && item == 0)
        block_costs[index] = (ushort)(min(best, LOWRES_COST_MASK) + (list << LOWRES_COST_SHIFT));
}

kernel void sum_inter_cost(const global ushort *block_costs, const global ushort *aq_factors,
                           global int *row_costs, global int *frame_stats, int columns, int b_bias, int b, int p0,
                           int p1)
{
    local int scratch[4 * SUM_GROUP];
    int y = get_global_id(1);
    int rows = get_global_size(1);
    int4 sums = (int4)(0);  /* row, estimate, AQ estimate, intra count */
    for (int x = get_local_id(0); x < columns; x += SUM_GROUP) {
        int i = y * columns + x;
        uint packed = block_costs[i];
        int cost = packed & LOWRES_COST_MASK;
        int cost_aq = (cost * aq_factors[i] + 128) >> 8;
        sums.s0 += cost_aq;
        if (scored_block(x, y, columns, rows)) {
            sums.s1 += cost;
            sums.s2 += cost_aq;
            sums.s3 += (packed >> LOWRES_COST_SHIFT) == 0;
        }
    }
    group_sum4(scratch, &sums);
    if (get_local_id(0) == 0) {
        if (b != p1)
            sums.s1 = (int)((float)sums.s1 * 100.0f / (float)(120 + b_bias));
        row_costs[y] = sums.s0;
        atomic_add(&frame_stats[COST_EST], sums.s1);
        atomic_add(&frame_stats[COST_EST_AQ], sums.s2);
        atomic_add(&frame_stats[INTRA_MBS], sums.s3);
    }
}
