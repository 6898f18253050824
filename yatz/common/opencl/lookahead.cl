/* Low-resolution lookahead kernels of the OpenCL path: downscaling into the
 * pyramid and half-sample planes, weighted references, intra costs, the
 * hierarchical motion search with its sub-sample refinement, the mode choice
 * and the row and frame cost sums. Samples are 8-bit. */

#pragma OPENCL EXTENSION cl_khr_local_int32_extended_atomics : enable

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
