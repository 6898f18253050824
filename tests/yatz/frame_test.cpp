// Frames: geometry, buffers, initial values, picture import and the
// border-extension family.
#include "yatz/common/common.h"
#include "yatz/common/frame.h"
#include "yatz/common/mc.h"

#include "tests/yatz/support/mcfixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using yatztest::McContext;

// Owns one frame for the length of a scope. ASSERT macros return from the test at once, so the
// destructor is what frees the frame on a failed check. The pointer may be null, when allocation
// failed, and then nothing is deleted. A copy would delete the same frame a second time, so
// construct it in place.
struct FrameHolder
{
    explicit FrameHolder(yatz_frame* frame) : f(frame) {}
    ~FrameHolder()
    {
        if (f)
            yatz_frame_delete(f);
    }
    yatz_frame* operator->() { return f; }
    yatz_frame* f;
};

// The stride is the coded width plus 32 samples of padding on each side, rounded up to an
// alignment that depends on the cpu flags. If the result is a multiple of 1024, one more alignment
// step is added. Width 1936 gives 2000, which AVX rounds to 2016. With 64-byte alignment it
// becomes 2048, which is then pushed on to 2112.
TEST(FrameGeometry, StrideRulesAndAlignment)
{
    struct Case
    {
        int width;
        uint32_t cpu;
        int stride;
    } cases[] = {
        {1920, 0, 1984},
        {1984, 0, 2064}, // 2048 is a multiple of 1024: one more alignment step
        {1920, YATZ_CPU_CACHELINE_32, 1984},
        {1936, YATZ_CPU_AVX, 2016},
        {1936, YATZ_CPU_CACHELINE_64, 2048 + 64},
        {1936, YATZ_CPU_AVX512, 2048 + 64},
        {64, 0, 128},
    };
    for (const Case& k : cases)
    {
        McContext c(k.width, 32);
        // The flags are replaced before the frame is created, because the stride is fixed at
        // allocation.
        c.h.param.cpu = k.cpu;
        FrameHolder f(yatz_frame_new(&c.h, 0));
        ASSERT_TRUE(f.f);
        EXPECT_EQ(f->i_stride[0], k.stride) << k.width;
        // Interleaved chroma holds half as many pairs as luma has samples, so a chroma row takes
        // as many samples as a luma row and shares its stride.
        EXPECT_EQ(f->i_stride[1], k.stride);
        EXPECT_EQ(f->i_width[0], (k.width + 15) / 16 * 16);
        EXPECT_EQ(f->i_width[1], f->i_width[0] / 2); // pairs
        EXPECT_EQ(f->i_lines[1], 16);                // 4:2:0 chroma rows
    }
}

// The half-size planes follow the same padding rule as the full ones, with 64 samples added to
// half the coded width. A sum of exactly 2048 moves on by one 16-sample step to 2064.
TEST(FrameGeometry, LowresStrideSkipsMultiplesOf2048)
{
    McContext c(4032, 32); // lowres 2016 + 64 = 2080: no skip
    c.h.frames.b_have_lowres = 1;
    FrameHolder a(yatz_frame_new(&c.h, 0));
    ASSERT_TRUE(a.f);
    EXPECT_EQ(a->i_stride_lowres, 2080);
    EXPECT_EQ(a->i_width_lowres, 2016);
    McContext d(3968, 32); // lowres 1984 + 64 = 2048: one more step
    d.h.frames.b_have_lowres = 1;
    FrameHolder b(yatz_frame_new(&d.h, 0));
    ASSERT_TRUE(b.f);
    EXPECT_EQ(b->i_stride_lowres, 2064);
}

// Many input colour spaces fold into three internal layouts: NV12 for 4:2:0, NV16 for 4:2:2 and
// I444 for 4:4:4 and RGB. For a 32-row picture this means 16 chroma rows in the first case and 32
// in the others.
TEST(FrameGeometry, ColourSpacesGiveTheInternalLayouts)
{
    struct Case
    {
        int csp, internal, planes, chroma_lines;
    } cases[] = {
        {YATZ_CSP_I420, YATZ_CSP_NV12, 2, 16}, {YATZ_CSP_NV21, YATZ_CSP_NV12, 2, 16},
        {YATZ_CSP_YUYV, YATZ_CSP_NV16, 2, 32}, {YATZ_CSP_V210, YATZ_CSP_NV16, 2, 32},
        {YATZ_CSP_YV24, YATZ_CSP_I444, 3, 32}, {YATZ_CSP_RGB, YATZ_CSP_I444, 3, 32},
    };
    for (const Case& k : cases)
    {
        McContext c(32, 32);
        c.h.param.i_csp = k.csp;
        FrameHolder f(yatz_frame_new(&c.h, 1));
        ASSERT_TRUE(f.f);
        EXPECT_EQ(f->i_csp, k.internal);
        EXPECT_EQ(f->i_plane, k.planes);
        EXPECT_EQ(f->i_lines[1], k.chroma_lines);
        if (k.planes == 3)
        {
            // Chroma planes in 4:4:4 are full size, so their half-sample planes must lie as far
            // apart as those of luma.
            EXPECT_EQ(f->filtered[2][3] - f->filtered[2][0], f->filtered[0][3] - f->filtered[0][0]);
        }
    }
    McContext c(32, 32);
    // A colour space outside the known range must give a null frame, not one with a guessed
    // layout.
    c.h.param.i_csp = YATZ_CSP_MAX;
    EXPECT_EQ(yatz_frame_new(&c.h, 0), nullptr);
}

// Walks one context through growing sets of options and checks which buffers exist after each. The
// second argument of yatz_frame_new selects the kind: 1 gives a frame with macroblock types,
// vectors and references, 0 gives one without them but with the lookahead data. Settings carry
// over from block to block, so the order of the blocks matters.
TEST(FrameBuffers, PresenceFollowsKindAndParameters)
{
    McContext c(64, 48);
    // With no B-frames, no subpixel refinement and no adaptive quantisation, list 1, the
    // half-sample planes and the quantiser offsets are not needed and must stay null.
    c.h.param.i_bframes = 0;
    c.h.param.analyse.i_subme = 0;
    c.h.param.rc.i_aq_mode = 0;
    {
        FrameHolder f(yatz_frame_new(&c.h, 1));
        ASSERT_TRUE(f.f);
        EXPECT_TRUE(f->mb_type && f->mv[0] && f->ref[0] && f->i_row_bits && f->mv16x16);
        EXPECT_FALSE(f->mv[1] || f->ref[1] || f->integral || f->field || f->effective_qp || f->filtered[0][1]);
        EXPECT_FALSE(f->buffer_lowres || f->f_qp_offset);
    }
    c.h.param.i_bframes = 3;
    c.h.param.analyse.i_subme = 7;
    c.h.param.analyse.i_me = YATZ_ME_TESA;
    c.h.param.analyse.b_mb_info = 1;
    {
        FrameHolder f(yatz_frame_new(&c.h, 1));
        ASSERT_TRUE(f.f);
        EXPECT_TRUE(f->mv[1] && f->ref[1] && f->integral && f->effective_qp && f->filtered[0][3]);
        // The row cost table has i_bframes + 2 entries each way. Three B-frames fill indices 0 to
        // 4, and index 5 stays null.
        for (int j = 0; j < 5; j++)
            for (int i = 0; i < 5; i++)
                EXPECT_TRUE(f->i_row_satds[j][i]);
        EXPECT_FALSE(f->i_row_satds[5][0]);
        EXPECT_FALSE(f->lowres_costs[0][0]);
    }
    c.h.frames.b_have_lowres = 1;
    c.h.param.rc.i_aq_mode = 1;
    {
        FrameHolder f(yatz_frame_new(&c.h, 0));
        ASSERT_TRUE(f.f);
        EXPECT_FALSE(f->mb_type || f->mv[0] || f->integral || f->filtered[0][1]);
        EXPECT_TRUE(f->buffer_lowres && f->lowres[3] && f->i_propagate_cost && f->f_qp_offset && f->f_qp_offset_aq &&
                    f->i_inv_qscale_factor);
        EXPECT_TRUE(f->lowres_mvs[1][3] && f->lowres_mv_costs[1][3]);
        // Lowres vectors cover distances up to i_bframes + 1. That is four entries for three
        // B-frames, so index 3 is the last one set.
        EXPECT_FALSE(f->lowres_mvs[1][4]);
        // The intra costs have no buffer of their own: they are the first entry of the lowres cost
        // table, so writing through one pointer changes the other.
        EXPECT_EQ(f->i_intra_cost, f->lowres_costs[0][0]);
        // The fill with 0xFFFF runs at least three entries past the last macroblock. The 64x48
        // picture has 12 macroblocks, so 15 entries are checked.
        for (int i = 0; i < c.h.mb.i_mb_count + 3; i++)
            ASSERT_EQ(f->i_intra_cost[i], 0xFFFF);
        // Joining the two values with a bitwise OR gives zero only if both are zero, so one check
        // covers the vector and the scale factor.
        for (int i = 0; i < c.h.mb.i_mb_count; i++)
            ASSERT_EQ(f->lowres_mvs[0][0][i][0] | f->i_inv_qscale_factor[i], 0);
    }
    c.h.param.b_interlaced = 1;
    c.setSize(64, 64);
    {
        FrameHolder f(yatz_frame_new(&c.h, 1));
        ASSERT_TRUE(f.f);
        EXPECT_TRUE(f->field && f->plane_fld[0] && f->plane_fld[1] && f->filtered_fld[0][3]);
        // interlaced: 64 rows of vertical padding
        EXPECT_EQ(f->plane[0] - f->buffer[0], 64 * f->i_stride[0] + 32);
        // Chroma has half the rows in 4:2:0 and so half the vertical padding, 32 rows. The
        // horizontal padding stays at 32 samples because the pairs are interleaved.
        EXPECT_EQ(f->plane[1] - f->buffer[1], 32 * f->i_stride[1] + 32);
    }
}

// Pins down the values a new frame starts with and where its planes begin inside the shared
// allocation. Other code steps from one plane to the next by these distances, so a change of
// layout shows up here first.
TEST(FrameBuffers, InitialValuesPositionsAndOneBlock)
{
    McContext c(80, 48);
    c.h.param.analyse.i_subme = 7;
    c.h.param.analyse.i_me = YATZ_ME_ESA;
    FrameHolder f(yatz_frame_new(&c.h, 1));
    ASSERT_TRUE(f.f);
    EXPECT_EQ(f->i_poc, -1);
    EXPECT_EQ(f->i_pts, -1);
    EXPECT_EQ(f->i_frame, -1);
    EXPECT_EQ(f->i_frame_num, -1);
    EXPECT_EQ(f->i_lines_completed, -1);
    EXPECT_EQ(f->i_field_cnt, -1);
    EXPECT_EQ(f->i_coded_fields_lookahead, -1);
    EXPECT_EQ(f->i_cpb_delay_lookahead, -1);
    EXPECT_EQ(f->i_type, YATZ_TYPE_AUTO);
    EXPECT_EQ(f->i_duration, 0);
    EXPECT_EQ(f->orig, f.f);
    EXPECT_EQ(f->b_fdec, 1);
    // The entry before the first 16x16 vector must be readable and zero, so the array starts one
    // element into its storage.
    EXPECT_EQ(f->mv16x16[-1][0] | f->mv16x16[-1][1], 0);
    const intptr_t s = f->i_stride[0];
    EXPECT_EQ(f->plane[0] - f->buffer[0], 32 * s + 32);
    EXPECT_EQ(f->plane[1] - f->buffer[1], 16 * s + 32);
    // The stride is 80 + 64 = 144 and there are 48 + 64 = 112 rows, which makes 16128 samples.
    // That leaves 768 over a multiple of 1024, so the planes follow each other without extra
    // space.
    const intptr_t plane_size = s * (48 + 64); // no 1024 growth at this size
    ASSERT_NE(plane_size % 1024, 0);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(f->filtered[0][k] - f->buffer[0], k * plane_size + 32 * s + 32);
    // The integral image uses 16-bit elements whatever the pixel size. The buffer is therefore
    // cast before the subtraction, so that the offset counts elements and not pixels.
    EXPECT_EQ(f->integral - (uint16_t*)f->buffer[3], 32 * s + 32);
    // everything lies in the one block, each buffer on 64 bytes
    for (void* p : {(void*)f->buffer[0], (void*)f->buffer[1], (void*)f->buffer[3], (void*)f->mb_type,
                    (void*)f->i_row_satds[0][0]})
    {
        EXPECT_GE((uint8_t*)p, f->base);
        EXPECT_EQ(((uint8_t*)p - f->base) % 64, 0);
    }
}

TEST(FrameBuffers, SizesGrowOnMultiplesOf1024)
{
    // stride 128, 64 + 64 rows: 16384 samples, a multiple of 1024.
    McContext c(64, 64);
    c.h.param.analyse.i_subme = 7;
    FrameHolder f(yatz_frame_new(&c.h, 1));
    ASSERT_TRUE(f.f);
    // The last 128 is the growth added because the plane size is a multiple of 1024. Without it,
    // equal positions in neighbouring planes would lie exactly 16384 samples apart.
    EXPECT_EQ(f->filtered[0][1] - f->filtered[0][0], 128 * 128 + 128);
}

TEST(FrameBuffers, BlockBeyondTheAllocatorFails)
{
    // Interlaced fields of four half-sample planes at the largest size
    // need more than 2^31 bytes: the sum must not wrap in 32 bits.
    McContext c(16, 16);
    c.h.param.b_interlaced = 1;
    c.h.param.analyse.i_subme = 7;
    c.h.param.i_bframes = 16;
    // The macroblock counts are overwritten after a small context has been built, so only
    // yatz_frame_new works with the huge size.
    c.h.mb.i_mb_width = YATZ_MAX_PICTURE_SIDE / 16;
    c.h.mb.i_mb_height = YATZ_MAX_PICTURE_SIDE / 16;
    c.h.mb.i_mb_count = c.h.mb.i_mb_width * c.h.mb.i_mb_height;
    EXPECT_EQ(yatz_frame_new(&c.h, 1), nullptr);
    // The message shows that the request reached the allocator and was refused there. A null
    // result alone could also come from an earlier check.
    EXPECT_NE(c.log().find("malloc of size"), std::string::npos);
}

TEST(FrameDelete, DuplicateLeavesItsOriginalIntact)
{
    McContext c(32, 32);
    yatz_frame* orig = yatz_frame_new(&c.h, 1);
    ASSERT_TRUE(orig);
    orig->plane[0][0] = 42;
    yatz_frame* dup = yatz_frame_pop_blank_unused(&c.h);
    ASSERT_TRUE(dup);
    // The copy takes over every buffer pointer of the original, so both structures now name the
    // same memory. The duplicate flag has to be set after the copy, which would overwrite it, and
    // before the delete, which relies on it to leave the shared buffers alone.
    memcpy((void*)dup, (void*)orig, sizeof(yatz_frame));
    dup->b_duplicate = 1;
    dup->orig = orig;
    yatz_frame_delete(dup);
    EXPECT_EQ(orig->plane[0][0], 42); // still mapped: address sanitizer would object
    // Writes the last visible sample, row 31 and column 31, to show that the far end of the plane
    // is also still usable.
    orig->plane[0][orig->i_stride[0] * 31 + 31] = 7;
    yatz_frame_delete(orig);
}

int g_released;
// Stands in for the caller's release functions and only counts. That is why static objects can be
// handed in below without being freed.
void countRelease(void*)
{
    g_released++;
}

TEST(FrameDelete, ReleasesWhatTheCallerHandedIn)
{
    McContext c(32, 32);
    yatz_frame* f = yatz_frame_new(&c.h, 0);
    ASSERT_TRUE(f);
    static yatz_param param;
    param.pf_release = countRelease;
    static yatz_sei_payload payloads[2];
    f->param = &param;
    f->mb_info_free = countRelease;
    f->extra_sei.num_payloads = 2;
    f->extra_sei.payloads = payloads;
    f->extra_sei.sei_free = countRelease;
    g_released = 0;
    yatz_frame_delete(f);
    // One release for the parameters, one for the macroblock information and three for the SEI
    // data: its two payloads and then the array that holds them.
    EXPECT_EQ(g_released, 1 + 1 + 3);
}

// Import -------------------------------------------------------------------

// A caller's picture with planes of their own, samples numbered by position
// so each can be traced to where it lands.
struct Picture
{
    // Works out row lengths and row counts per layout, starting from planar 4:2:2 and adjusting
    // for the others. The comparisons with NV21 and BGR rely on the order of the colour space
    // constants: 4:2:0 layouts come first and the RGB ones last. Rows are counted in samples,
    // while extra_stride and the final strides are in bytes.
    Picture(int csp, int w, int h, int extra_stride = 0)
    {
        yatz_picture_init(&pic);
        const int i = csp & YATZ_CSP_MASK;
        pic.img.i_csp = csp | (YATZ_BIT_DEPTH > 8 ? YATZ_CSP_HIGH_DEPTH : 0);
        int planes = 3;
        int64_t row[3] = {w, w / 2, w / 2};
        int rows[3] = {h, h, h};
        if (i <= YATZ_CSP_NV21)
            rows[1] = rows[2] = h / 2;
        if (i == YATZ_CSP_NV12 || i == YATZ_CSP_NV21 || i == YATZ_CSP_NV16)
            planes = 2, row[1] = w;
        if (i == YATZ_CSP_I444 || i == YATZ_CSP_YV24)
            row[1] = row[2] = w;
        if (i == YATZ_CSP_YUYV || i == YATZ_CSP_UYVY)
            planes = 1, row[0] = 2 * w;
        if (i >= YATZ_CSP_BGR)
            planes = 1, row[0] = (i == YATZ_CSP_BGRA ? 4 : 3) * w;
        int64_t bytes[3];
        for (int p = 0; p < 3; p++)
            bytes[p] = row[p] * (int)sizeof(pixel);
        // V210 packs three pixels into 8 bytes, so its row length is set in bytes directly. A
        // width of 48 gives 16 groups and 128 bytes.
        if (i == YATZ_CSP_V210)
            planes = 1, bytes[0] = (w + 2) / 3 * 8;
        pic.img.i_plane = planes;
        for (int p = 0; p < planes; p++)
        {
            pic.img.i_stride[p] = (int)bytes[p] + extra_stride;
            data[p].resize(pic.img.i_stride[p] * rows[p] / sizeof(pixel) + 8);
            // The step of 7 shares no factor with the number of sample values, so neighbouring
            // samples differ and a shifted or swapped read shows up. The plane term offsets the
            // planes from each other. The picture points into these vectors, so a copied Picture
            // would still refer to the storage of the first.
            for (size_t k = 0; k < data[p].size(); k++)
                data[p][k] = (pixel)((k * 7 + p * 101) % (YATZ_PIXEL_MAX + 1));
            pic.img.plane[p] = (uint8_t*)data[p].data();
        }
    }
    // Strides are kept in bytes but the data is indexed in samples, so the stride is divided by
    // the sample size. The column x counts samples, not pixels, which matters for packed and
    // interleaved layouts.
    pixel at(int p, int x, int y) const { return data[p][y * (pic.img.i_stride[p] / sizeof(pixel)) + x]; }
    yatz_picture pic;
    std::vector<pixel> data[3];
};

// Pairs a context with one input frame of the matching colour space. The colour space is set
// before the frame is created because it decides the plane layout. The destructor body runs before
// the McContext base is torn down, so the frame goes first.
struct ImportContext : McContext
{
    ImportContext(int csp, int w = 48, int h = 32) : McContext(w, h)
    {
        // The constructor's parameter h hides the member of the same name, so the member needs the
        // explicit this.
        this->h.param.i_csp = csp;
        frame = yatz_frame_new(&this->h, 0);
    }
    ~ImportContext() { yatz_frame_delete(frame); }
    pixel Y(int x, int y) { return frame->plane[0][y * frame->i_stride[0] + x]; }
    pixel C(int p, int x, int y) { return frame->plane[p][y * frame->i_stride[p] + x]; }
    yatz_frame* frame;
};

TEST(FrameImport, PlanarAndSemiPlanarLayouts)
{
    const int W = 48, H = 32;
    for (int csp : {YATZ_CSP_I420, YATZ_CSP_YV12, YATZ_CSP_NV12, YATZ_CSP_NV21, YATZ_CSP_I422, YATZ_CSP_YV16,
                    YATZ_CSP_NV16, YATZ_CSP_I444, YATZ_CSP_YV24})
    {
        ImportContext c(csp, W, H);
        // The 8 extra bytes per row make stride and width differ, so an import that steps by width
        // would read the wrong samples from the second row on.
        Picture in(csp, W, H, 8);
        ASSERT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), 0) << csp << c.log();
        const int ch = csp <= YATZ_CSP_NV21 ? H / 2 : H;
        const bool swap = csp == YATZ_CSP_YV12 || csp == YATZ_CSP_YV16 || csp == YATZ_CSP_YV24;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(c.Y(x, y), in.at(0, x, y));
        for (int y = 0; y < ch; y++)
            for (int x = 0; x < W / 2; x++)
            {
                // Column x of a planar chroma plane lands at samples 2x and 2x + 1 of the
                // interleaved row. Column 5 of the U plane goes to sample 10 and column 5 of V to
                // sample 11. The YV layouts store V before U, hence the swapped plane numbers.
                int u = 2 * x, v = 2 * x + 1; // in the frame's interleaved chroma
                if (csp == YATZ_CSP_I444 || csp == YATZ_CSP_YV24)
                {
                    ASSERT_EQ(c.C(1, x, y), in.at(swap ? 2 : 1, x, y));
                    ASSERT_EQ(c.C(2, x, y), in.at(swap ? 1 : 2, x, y));
                }
                else if (csp == YATZ_CSP_NV12 || csp == YATZ_CSP_NV16)
                {
                    ASSERT_EQ(c.C(1, u, y), in.at(1, u, y));
                    ASSERT_EQ(c.C(1, v, y), in.at(1, v, y));
                }
                else if (csp == YATZ_CSP_NV21)
                {
                    ASSERT_EQ(c.C(1, u, y), in.at(1, v, y));
                    ASSERT_EQ(c.C(1, v, y), in.at(1, u, y));
                }
                else
                {
                    ASSERT_EQ(c.C(1, u, y), in.at(swap ? 2 : 1, x, y)) << csp;
                    ASSERT_EQ(c.C(1, v, y), in.at(swap ? 1 : 2, x, y)) << csp;
                }
            }
    }
}

TEST(FrameImport, PackedAndRgbLayouts)
{
    const int W = 48, H = 32;
    for (int csp : {YATZ_CSP_YUYV, YATZ_CSP_UYVY})
    {
        ImportContext c(csp, W, H);
        Picture in(csp, W, H, 4);
        ASSERT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), 0) << c.log();
        // The two packed layouts differ only in whether luma takes the even or the odd samples.
        // The remaining samples already alternate U and V, so they go to the chroma row in order.
        // In YUYV, pixel 5 takes luma from sample 10 and its chroma sample from 11.
        const int luma = csp == YATZ_CSP_YUYV ? 0 : 1;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
            {
                ASSERT_EQ(c.Y(x, y), in.at(0, 2 * x + luma, y));
                ASSERT_EQ(c.C(1, x, y), in.at(0, 2 * x + 1 - luma, y));
            }
    }
    for (int csp : {YATZ_CSP_BGR, YATZ_CSP_BGRA, YATZ_CSP_RGB})
    {
        ImportContext c(csp, W, H);
        Picture in(csp, W, H);
        ASSERT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), 0) << c.log();
        const int pw = csp == YATZ_CSP_BGRA ? 4 : 3;
        // RGB input is stored as G, B, R in planes 0, 1 and 2, whatever the order in the picture.
        // Pixel 2 of BGRA starts at sample 8, so B comes from 8, G from 9 and R from 10. The
        // fourth sample is not stored.
        const int b = csp == YATZ_CSP_RGB ? 2 : 0, r = csp == YATZ_CSP_RGB ? 0 : 2;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
            {
                ASSERT_EQ(c.C(0, x, y), in.at(0, pw * x + 1, y)); // G
                ASSERT_EQ(c.C(1, x, y), in.at(0, pw * x + b, y)); // B
                ASSERT_EQ(c.C(2, x, y), in.at(0, pw * x + r, y)); // R
            }
    }
}

#if YATZ_BIT_DEPTH == 10
TEST(FrameImport, V210GoesToLumaAndInterleavedChroma)
{
    const int W = 48, H = 8;
    ImportContext c(YATZ_CSP_V210, W, H);
    Picture in(YATZ_CSP_V210, W, H, 16);
    ASSERT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), 0) << c.log();
    for (int y = 0; y < H; y++)
    {
        const uint8_t* row = in.pic.img.plane[0] + y * in.pic.img.i_stride[0];
        for (int g = 0; g < W / 3; g++)
        {
            // Each group is two 32-bit words of three 10-bit values, with the top two bits unused.
            // The six values alternate chroma and luma, starting with chroma. Because three chroma
            // values make an odd number, group 0 starts with U and group 1 with V, yet plain
            // counting still gives the interleaved order.
            uint32_t w1, w2;
            memcpy(&w1, row + 8 * g, 4);
            memcpy(&w2, row + 8 * g + 4, 4);
            ASSERT_EQ(c.C(1, 3 * g, y), w1 & 0x3ff);
            ASSERT_EQ(c.Y(3 * g, y), (w1 >> 10) & 0x3ff);
            ASSERT_EQ(c.C(1, 3 * g + 1, y), (w1 >> 20) & 0x3ff);
            ASSERT_EQ(c.Y(3 * g + 1, y), w2 & 0x3ff);
            ASSERT_EQ(c.C(1, 3 * g + 2, y), (w2 >> 10) & 0x3ff);
            ASSERT_EQ(c.Y(3 * g + 2, y), (w2 >> 20) & 0x3ff);
        }
    }
}
#endif

TEST(FrameImport, VerticalFlipStartsAtTheLastRow)
{
    ImportContext c(YATZ_CSP_I420, 32, 16);
    Picture in(YATZ_CSP_I420, 32, 16);
    in.pic.img.i_csp |= YATZ_CSP_VFLIP;
    ASSERT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), 0);
    for (int y = 0; y < 16; y++)
        ASSERT_EQ(c.Y(3, y), in.at(0, 3, 15 - y));
    // Each plane is flipped over its own height, so chroma row y comes from row 7 - y. Sample 2 *
    // 3 is the U value of chroma column 3.
    for (int y = 0; y < 8; y++)
        ASSERT_EQ(c.C(1, 2 * 3, y), in.at(1, 3, 7 - y));
}

TEST(FrameImport, TakesThePictureFields)
{
    ImportContext c(YATZ_CSP_I420, 32, 16);
    Picture in(YATZ_CSP_I420, 32, 16);
    // Only the address of this variable is used, as a recognisable pointer value for the fields
    // that are passed through.
    int marker;
    in.pic.i_type = YATZ_TYPE_P;
    in.pic.i_qpplus1 = 30;
    in.pic.i_pts = 1234;
    in.pic.i_pic_struct = 3;
    in.pic.opaque = &marker;
    in.pic.prop.mb_info = (uint8_t*)&marker;
    ASSERT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), 0);
    EXPECT_EQ(c.frame->i_type, YATZ_TYPE_P);
    EXPECT_EQ(c.frame->i_forced_type, YATZ_TYPE_P);
    EXPECT_EQ(c.frame->i_qpplus1, 30);
    EXPECT_EQ(c.frame->i_pts, 1234);
    EXPECT_EQ(c.frame->i_reordered_pts, 1234);
    EXPECT_EQ(c.frame->i_pic_struct, 3);
    EXPECT_EQ(c.frame->opaque, &marker);
    EXPECT_EQ(c.frame->mb_info, nullptr); // per-macroblock information is off
    // The same frame is imported again with the option on, so the only difference is whether the
    // pointer is taken over.
    c.h.param.analyse.b_mb_info = 1;
    ASSERT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), 0);
    EXPECT_EQ(c.frame->mb_info, (uint8_t*)&marker);
}

// An unknown type is not an error: the import succeeds and the type is replaced. The log is
// compared as a whole, so a second message would fail the test. The 5 in the text is the input
// counter set below.
TEST(FrameImport, UnknownForcedTypesBecomeAutomaticWithAWarning)
{
    for (int type : {7, -1})
    {
        ImportContext c(YATZ_CSP_I420, 32, 16);
        c.h.frames.i_input = 5;
        Picture in(YATZ_CSP_I420, 32, 16);
        in.pic.i_type = type;
        ASSERT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), 0);
        EXPECT_EQ(c.frame->i_type, YATZ_TYPE_AUTO);
        EXPECT_EQ(c.log(), "warning: forced frame type (" + std::to_string(type) + ") at 5 is unknown\n");
    }
}

TEST(FrameImport, RefusedInputs)
{
    {
        ImportContext c(YATZ_CSP_I420);
        // The picture is valid in itself, but 4:4:4 data does not fit the 4:2:0 layout the context
        // was set up for.
        Picture in(YATZ_CSP_I444, 48, 32);
        EXPECT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), -1);
        EXPECT_EQ(c.log(), "error: Invalid input colorspace\n");
    }
    {
        ImportContext c(YATZ_CSP_I420);
        Picture in(YATZ_CSP_I420, 48, 32);
        // Toggling the bit makes the declared depth wrong in either build, so the same lines test
        // both messages.
        in.pic.img.i_csp ^= YATZ_CSP_HIGH_DEPTH;
        EXPECT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), -1);
#if YATZ_BIT_DEPTH == 8
        EXPECT_EQ(c.log(), "error: This build of yatz requires 8-bit input. Rebuild to support high depth input.\n");
#else
        EXPECT_EQ(c.log(), "error: This build of yatz requires high depth input. Rebuild to support 8-bit input.\n");
#endif
    }
    {
        ImportContext c(YATZ_CSP_V210);
        Picture in(YATZ_CSP_V210, 48, 32);
#if YATZ_BIT_DEPTH == 8
        EXPECT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), -1);
        EXPECT_EQ(c.log(), "error: v210 input is only compatible with bit-depth of 10 bits\n");
#else
        EXPECT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), 0) << c.log();
#endif
    }
}

// A stride shorter than a row fails before any sample is read, planar or
// packed, flipped or not.
TEST(FrameImport, ShortStridesAreRefusedForEveryLayout)
{
    const int W = 48, H = 32;
    for (int csp : {YATZ_CSP_I420, YATZ_CSP_NV12, YATZ_CSP_I444, YATZ_CSP_YUYV, YATZ_CSP_UYVY, YATZ_CSP_BGR,
                    YATZ_CSP_BGRA, YATZ_CSP_RGB, YATZ_CSP_V210})
        for (int mode : {0, 1, 2}) // plain, flipped, negative stride
            for (int plane : {0, 1})
            {
                // A new context per combination starts with an empty log, which the exact
                // comparison below needs.
                ImportContext c(csp, W, H);
                Picture in(csp, W, H);
                // Planes the layout does not have are skipped, and the negative stride is tried on
                // the first plane only.
                if (plane >= in.pic.img.i_plane || (mode == 2 && plane))
                    continue;
#if YATZ_BIT_DEPTH == 8
                // An 8-bit build refuses V210 for its depth, which would give a different message
                // from the one expected here.
                if (csp == YATZ_CSP_V210)
                    continue;
#endif
                if (mode == 1)
                    in.pic.img.i_csp |= YATZ_CSP_VFLIP;
                const int row = in.pic.img.i_stride[plane];
                // The picture was built without extra stride, so its stride is exactly one row and
                // taking off one sample is the smallest shortage. At 8 bits a BGR row of 48 pixels
                // is 144 samples, and a stride of 143 must be refused.
                in.pic.img.i_stride[plane] -= (int)sizeof(pixel);
                // The plane pointer still refers to the first row, so stepping by a negative
                // stride would leave the buffer. The sign must not hide the shortage, and the
                // message prints the stride with its sign.
                if (mode == 2) // refused before anything is read
                    in.pic.img.i_stride[plane] = -in.pic.img.i_stride[plane];
                EXPECT_EQ(yatz_frame_copy_picture(&c.h, c.frame, &in.pic), -1) << csp << " " << plane;
                char expect[128];
                snprintf(expect, sizeof(expect), "error: Input picture width (%d) is greater than stride (%d)\n",
                         row / (int)sizeof(pixel), in.pic.img.i_stride[plane]);
                EXPECT_EQ(c.log(), expect) << csp;
            }
}

// Borders ------------------------------------------------------------------

// Every padding sample of the plane equals the visible sample nearest to it
// (pairs for interleaved chroma), over rows [y0, y1) of the padded plane.
void expectReplicated(const pixel* plane, intptr_t stride, int width, int height, int padh, int padv, int pair,
                      int y0, int y1)
{
    // The loops cover visible samples as well, which map to themselves. Width and padding are in
    // samples, so an interleaved chroma row is passed with its full sample width.
    for (int y = y0; y < y1; y++)
        for (int x = -padh; x < width + padh; x++)
        {
            int cy = std::min(std::max(y, 0), height - 1);
            // With pair set to 1, samples are matched in twos so that U is copied to U and V to V.
            // Column -1 maps to 1 and -2 to 0; with width 64, column 64 maps to 62 and 65 to 63.
            // The remainder of a negative number is not positive in C++, hence the added pair + 1.
            // With pair 0 the formulas give the first and last column.
            int cx = x;
            if (x < 0)
                cx = (x % (pair + 1) + pair + 1) % (pair + 1);
            else if (x >= width)
                cx = width - (pair + 1) + (x - width) % (pair + 1);
            ASSERT_EQ(plane[y * stride + x], plane[cy * stride + cx]) << x << "," << y;
        }
}

// Writes only the visible samples, so the padding has to come from the extension under test.
// Random values make a copy from a wrong row or column likely to be noticed.
void fillVisible(yatz_frame* f, int p, int width, int height)
{
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            f->plane[p][y * f->i_stride[p] + x] = (pixel)yatztest::randomSample();
}

TEST(FrameBorders, ExpandBorderRowByRowFillsEveryPadding)
{
    for (int slices : {1, 2})
    {
        McContext c(64, 64);
        yatz_frame* f = yatz_frame_new(&c.h, 1);
        ASSERT_TRUE(f);
        fillVisible(f, 0, 64, 64);
        fillVisible(f, 1, 64, 32);
        // Two slice ranges: rows 0-1 and 2-3, each thread extending its own.
        for (int s = 0; s < slices; s++)
        {
            // The picture has four macroblock rows. One slice covers 0 to 4, two slices cover 0 to
            // 2 and 2 to 4, with the end not included. The result must be the same however the
            // rows are divided.
            c.h.i_threadslice_start = s * 4 / slices;
            c.h.i_threadslice_end = (s + 1) * 4 / slices;
            for (int mb_y = c.h.i_threadslice_start; mb_y < c.h.i_threadslice_end; mb_y++)
                yatz_frame_expand_border(&c.h, f, mb_y);
        }
        expectReplicated(f->plane[0], f->i_stride[0], 64, 64, 32, 32, 0, -32, 96);
        expectReplicated(f->plane[1], f->i_stride[1], 64, 32, 32, 16, 1, -16, 48);
        yatz_frame_delete(f);
    }
}

TEST(FrameBorders, ExpandBorderOfOneRowStaysInItsRange)
{
    McContext c(64, 64);
    yatz_frame* f = yatz_frame_new(&c.h, 1);
    ASSERT_TRUE(f);
    const intptr_t s = f->i_stride[0];
    pixel* top = f->plane[0] - 32 * s - 32;
    // The whole padded plane, 64 rows plus 32 above and below, is set to 1. The visible samples
    // written next are at least 2, so a padding sample equals its neighbour only if the extension
    // has reached that row.
    for (int i = 0; i < 128 * s; i++)
        top[i] = 1;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            f->plane[0][y * s + x] = (pixel)(2 + (x + y) % 100);
    yatz_frame_expand_border(&c.h, f, 1); // rows 12..27: 4 above, 16 in all
    for (int y = 0; y < 64; y++)
    {
        bool done = y >= 12 && y < 28;
        ASSERT_EQ(f->plane[0][y * s - 1] == f->plane[0][y * s], done) << y;
    }
    yatz_frame_delete(f);
}

// The field planes and the frame plane start with equal samples but need different borders, so
// each has its own buffer. Above the frame, row 0 is repeated throughout. Above the fields, each
// field repeats its own first row, so the rows there alternate.
TEST(FrameBorders, MbaffExtendsEachFieldThenTheFrame)
{
    McContext c;
    c.h.param.b_interlaced = 1;
    c.h.sh.b_mbaff = 1;
    c.setSize(32, 64);
    yatz_frame* f = yatz_frame_new(&c.h, 1);
    ASSERT_TRUE(f);
    const intptr_t s = f->i_stride[0];
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 32; x++)
            f->plane_fld[0][y * s + x] = f->plane[0][y * s + x] = (pixel)yatztest::randomSample();
    for (int mb_y = 0; mb_y < c.h.mb.i_mb_height; mb_y++)
        yatz_frame_expand_border(&c.h, f, mb_y);
    expectReplicated(f->plane[0], s, 32, 64, 32, 64, 0, -64, 128);
    // each field: stride 2 s, 32 rows, its own first and last rows
    expectReplicated(f->plane_fld[0], 2 * s, 32, 32, 32, 32, 0, -32, 64);
    // The second field starts one row down. Its 32 rows of padding at a stride of 2 s span the
    // same 64 frame rows as the frame's own padding.
    expectReplicated(f->plane_fld[0] + s, 2 * s, 32, 32, 32, 32, 0, -32, 64);
    yatz_frame_delete(f);
}

TEST(FrameBorders, FilteredLowresAndChromaMembers)
{
    McContext c(48, 32);
    c.h.param.analyse.i_subme = 7;
    yatz_frame* f = yatz_frame_new(&c.h, 1);
    ASSERT_TRUE(f);
    const intptr_t s = f->i_stride[0];
    // The half-sample planes count as valid for 4 columns and 8 rows beyond the picture, so those
    // samples are filled too. The border starts outside them.
    for (int k = 1; k < 4; k++)
        for (int y = -8; y < 40; y++)
            for (int x = -4; x < 52; x++)
                f->filtered[0][k][y * s + x] = (pixel)yatztest::randomSample();
    // The last argument marks the final macroblock row, so it is set only for row 1 of the two.
    for (int mb_y = 0; mb_y < 2; mb_y++)
        yatz_frame_expand_border_filtered(&c.h, f, mb_y, mb_y == 1);
    for (int k = 1; k < 4; k++)
        expectReplicated(f->filtered[0][k] - 8 * s - 4, s, 56, 48, 28, 24, 0, -24, 72);
    fillVisible(f, 1, 48, 16);
    yatz_frame_expand_border_chroma(&c.h, f, 1);
    expectReplicated(f->plane[1], s, 48, 16, 32, 16, 1, -16, 32);
    yatz_frame_delete(f);

    // Lowres planes are allocated with the frame, so the option must be on before this one is
    // created. Its planes are 24 by 16 with the full 32 samples of padding on every side.
    c.h.frames.b_have_lowres = 1;
    yatz_frame* src = yatz_frame_new(&c.h, 0);
    ASSERT_TRUE(src);
    for (int k = 0; k < 4; k++)
        for (int y = 0; y < src->i_lines_lowres; y++)
            for (int x = 0; x < src->i_width_lowres; x++)
                src->lowres[k][y * src->i_stride_lowres + x] = (pixel)yatztest::randomSample();
    yatz_frame_expand_border_lowres(src);
    for (int k = 0; k < 4; k++)
        expectReplicated(src->lowres[k], src->i_stride_lowres, 24, 16, 32, 32, 0, -32, 48);
    yatz_frame_delete(src);
}

TEST(FrameBorders, Mod16RepeatsEdgesUpToTheCodedSize)
{
    for (int interlaced : {0, 1})
    {
        McContext c;
        // Interlacing is set before the size because it changes the macroblock height: 36 rows
        // round up to 48, or to 64 when interlaced.
        c.h.param.b_interlaced = interlaced;
        c.setSize(40, 36); // coded 48 x 48 (64 interlaced)
        yatz_frame* f = yatz_frame_new(&c.h, 0);
        ASSERT_TRUE(f);
        fillVisible(f, 0, 40, 36);
        fillVisible(f, 1, 40, 18);
        yatz_frame_expand_border_mod16(&c.h, f);
        const int coded_h = 16 * c.h.mb.i_mb_height;
        for (int p = 0; p < 2; p++)
        {
            const int vs = p, pair = p;
            const int height = 36 >> vs;
            const intptr_t s = f->i_stride[p];
            for (int y = 0; y < coded_h >> vs; y++)
                for (int x = 0; x < 48; x++)
                {
                    // Progressive pictures repeat the last row. Interlaced ones repeat the last
                    // row of the same field: with 36 rows, row 36 copies row 34 and row 37 copies
                    // row 35.
                    int sy = y;
                    if (y >= height)
                        sy = interlaced ? height - 1 - ((y - (height - 1)) & 1) : height - 1;
                    // Chroma repeats the last pair, so column 40 copies 38 and column 41 copies
                    // 39. Luma repeats column 39 alone.
                    int sx = x < 40 ? x : 40 - (pair + 1) + (x - 40) % (pair + 1);
                    ASSERT_EQ(f->plane[p][y * s + x], f->plane[p][sy * s + sx]) << p << " " << x << "," << y;
                }
        }
        yatz_frame_delete(f);
    }
}

TEST(FrameBorders, MbpairFillsTheRowsBelowAtOneColumn)
{
    McContext c(48, 40); // coded 48 rows
    yatz_frame* f = yatz_frame_new(&c.h, 0);
    ASSERT_TRUE(f);
    fillVisible(f, 0, 48, 40);
    fillVisible(f, 1, 48, 20);
    // The function takes no frame argument and works on the context's current input frame, so that
    // has to be set first.
    c.h.fenc = f;
    yatz_expand_border_mbpair(&c.h, 1, 2);
    const intptr_t s = f->i_stride[0];
    for (int y = 40; y < 48; y++)
        for (int x = 0; x < 48; x++)
        {
            bool col = x >= 16 && x < 32;
            ASSERT_EQ(f->plane[0][y * s + x] == f->plane[0][39 * s + x], col || f->plane[0][y * s + x] == f->plane[0][39 * s + x]);
            if (col)
            {
                ASSERT_EQ(f->plane[0][y * s + x], f->plane[0][39 * s + x]);
            }
        }
    // Macroblock column 1 covers chroma samples 16 to 31, the same as luma, because they are eight
    // interleaved pairs. The picture has 20 chroma rows, so rows 20 to 23 repeat row 19.
    for (int y = 20; y < 24; y++)
        for (int x = 16; x < 32; x++)
            ASSERT_EQ(f->plane[1][y * s + x], f->plane[1][19 * s + x]);
    yatz_frame_delete(f);
}

// Weighted planes -------------------------------------------------------------

std::vector<std::pair<int, int>> g_calls; // (width, rows)
// Notes the call and then runs the real kernel of the same width, so one pass can check both the
// order of calls and the samples produced. Kernel tables are indexed by width / 4: slot 2 is 8
// wide and slot 4 is 16 wide.
template<int W>
void recordWeight(pixel* dst, intptr_t i_dst, pixel* src, intptr_t i_src, const yatz_weight* w, int height)
{
    g_calls.push_back({W, height});
    yatz_mc_weight_wtab[W / 4](dst, i_dst, src, i_src, w, height);
}

TEST(WeightedPlane, SixteenRowStripsWithSixteenAndEightWideKernels)
{
    McContext c;
    // Only the two expected widths have an entry. A call for another width would go through a null
    // pointer and not pass unnoticed.
    yatz_weight_fn table[6] = {nullptr, nullptr, recordWeight<8>, nullptr, recordWeight<16>, nullptr};
    yatz_weight w = {};
    w.log2_denom = 2;
    w.scale = 5;
    w.offset = 3;
    w.weight_kernels = table;
    const int W = 40, H = 37, S = 64;
    std::vector<pixel> src(S * H), dst(S * H, 0);
    for (pixel& v : src)
        v = (pixel)yatztest::randomSample();
    g_calls.clear();
    yatz_weight_scale_plane(&c.h, dst.data(), S, src.data(), S, W, H, &w);
    // Width 40 splits into 16 + 16 + 8 and height 37 into 16 + 16 + 5. Each strip is finished from
    // left to right before the next one starts.
    std::vector<std::pair<int, int>> expect = {{16, 16}, {16, 16}, {8, 16}, {16, 16}, {16, 16},
                                               {8, 16},  {16, 5},  {16, 5}, {8, 5}};
    EXPECT_EQ(g_calls, expect);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
        {
            // The 2 is half of the divisor 4 and rounds the shift. The offset is given in 8-bit
            // units and is scaled up for deeper samples. At 8 bits, 100 gives 502 >> 2 = 125, plus
            // 3 is 128, while 250 gives 316 and is clipped to 255. Scale and offset are positive,
            // so no lower clip is needed.
            int v = ((src[y * S + x] * 5 + 2) >> 2) + 3 * (1 << (YATZ_BIT_DEPTH - 8));
            ASSERT_EQ(dst[y * S + x], std::min(v, YATZ_PIXEL_MAX));
        }
}

} // namespace
