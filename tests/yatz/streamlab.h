// The stream lab: writes H.264 streams from the real parameter-set, SEI and
// packing code with a minimal slice layer of its own (a slice header for
// I and P slices and hand-coded CAVLC slice data: I_PCM macroblocks, or a
// P picture of skipped macroblocks), checks the NAL units it packed, and
// decodes them with the reference decoder against its own pictures.
//
// With YATZ_STREAM_LAB_DIR set in the environment every stream written is
// also kept there, named by its label and content.
#ifndef TESTS_YATZ_STREAMLAB_H
#define TESTS_YATZ_STREAMLAB_H

#include "yatz/common/common.h"

#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace yatzlab {

typedef std::vector<uint8_t> Bytes;

// A picture of the build's depth: planar, chroma subsampled by the chroma
// format (1 4:2:0, 2 4:2:2, 3 4:4:4).
struct Picture
{
    int width = 0;
    int height = 0;
    int chroma = 1;
    std::vector<uint16_t> plane[3];

    Picture() {}
    Picture(int w, int h, int chromaFormat);
    int planeWidth(int p) const { return p && chroma < 3 ? width / 2 : width; }
    int planeHeight(int p) const { return p && chroma == 1 ? height / 2 : height; }
    uint16_t& at(int p, int x, int y) { return plane[p][(size_t)y * planeWidth(p) + x]; }
    uint16_t at(int p, int x, int y) const { return plane[p][(size_t)y * planeWidth(p) + x]; }

    // Every sample from a seeded generator over the build's range.
    static Picture random(int w, int h, int chromaFormat, uint32_t seed);
    // The region x0..x0+w, y0..y0+h of luma (chroma scaled).
    Picture crop(int x0, int y0, int w, int h) const;
    // The samples as the decoder writes raw output: one byte each at 8
    // bits, two little-endian bytes at 10.
    Bytes raw() const;
};

// The lab's own slice header fields.
struct SliceHeader
{
    int type = 2;           // 0 P, 1 B, 2 I (the slice_type code, plus 5 for "all alike")
    int idr = 1;
    int reference = 1;      // nal_ref_idc non-zero
    int frame_num = 0;
    int poc = 0;            // picture order count of the frame
    int idr_pic_id = 0;
    int num_ref_idx_l0 = 1; // the active counts written for P and B slices
    int num_ref_idx_l1 = 1;
    int qp = 26;            // in the encoder's QP scale
    int deblock_idc = 0;    // disable_deblocking_filter_idc
    int alpha = 0, beta = 0; // offsets, div2
    int cabac_init_idc = 0; // P and B slices of CABAC streams
    int direct_spatial = 1; // B slices: spatial (1) or temporal (0) direct
    // Explicit weights of P slices when the PPS enables them: the luma and
    // chroma log2 denominators, and per list-0 reference and plane the
    // scale and offset (8-bit units); a zero scale writes the plane's flag
    // as 0 (Cb and Cr share one flag, Cb's).
    int weight_denom[2] = {0, 0};
    int weights[16][3][2] = {};
};

class Lab
{
public:
    // Fills the parameter sets from the settings, as the encoder does.
    explicit Lab(const yatz_param& settings);

    yatz_encoder h;
    const yatz_sps& sps() const { return h.sps[0]; }
    const yatz_pps& pps() const { return h.pps[0]; }

    void writeSps();
    void writePps();
    void writeHeaders() { writeSps(), writePps(); }
    // Opens an SEI NAL, lets the writer fill it and closes it.
    template<typename Fn>
    void writeSei(Fn fn)
    {
        openNal(6, 0);
        fn(&h.out_bs);
        closeNal();
    }
    // An I picture of I_PCM macroblocks carrying the coded-size picture,
    // in one slice (macroblock pairs of frame macroblocks with MBAFF).
    void writePcmPicture(const Picture& coded, const SliceHeader& sh);
    // A P or B picture of skipped macroblocks: with spatial direct, no
    // coded neighbours and equal references, a copy of them.
    void writeSkipPicture(const SliceHeader& sh);

    void openNal(int type, int ref_idc);
    void closeNal();

    // Packs every NAL written so far with yatz_nal_encode, the first, SPS
    // and PPS with long start codes.
    Bytes pack();

    // The packed stream saved under the test's temporary folder (and in
    // YATZ_STREAM_LAB_DIR when set); the path.
    std::string save(const std::string& label);

    // The coded-size picture for a source of the settings' size: edges
    // replicated into the padding.
    Picture codedFrom(const Picture& source) const;
    // The part of a coded-size picture the decoder shows (the settings'
    // size less the crop rectangle).
    Picture visible(const Picture& coded) const;

protected:
    void writeSliceHeader(const SliceHeader& sh);

private:

    std::vector<uint8_t> buffer_;
    std::vector<yatz_nal> nals_;
    Bytes packed_;
};

// Start codes (or sizes), the escaping, and each NAL's trailing bits.
::testing::AssertionResult checkNals(const Bytes& stream, bool annexb);

// Decodes with refdec and compares the pictures, in output order.
::testing::AssertionResult decodesTo(const std::string& path, const std::vector<Picture>& expected);

// Settings the lab starts from: defaults, CAVLC, no B-frames, a 4:2:0
// picture of this size, constant QP 26.
yatz_param labParam(int width, int height, int csp = YATZ_CSP_I420);

} // namespace yatzlab

#endif
