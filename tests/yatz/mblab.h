// The macroblock lab: whole pictures of macroblocks decided by hand (type,
// modes, references, vectors, quantised levels), each run through the
// library's cache load, an entropy writer and the cache save, with the
// slice layer of the lab around them. Beside the writing, an oracle
// written from H.264 8.3 to 8.5 (intra prediction, quarter-sample inter
// prediction, scaling and inverse transforms) decodes the same decisions
// into its own pictures (flat or the default scaling matrices), so the
// reference decoder's output can be compared with it; deblocking stays off.
// Every coded macroblock is also counted by
// the CAVLC counting form first, and the count must equal the bits written.
// Each macroblock is also reconstructed with the library's own predictors,
// motion compensation, dequantisation and inverse transforms, and that
// reconstruction must equal the oracle's macroblock sample for sample; the
// reference frames the library predicts from are its own reconstruction.
#ifndef TESTS_YATZ_MBLAB_H
#define TESTS_YATZ_MBLAB_H

#include "yatz/common/cabac.h"
#include "yatz/common/predict.h"

#include "tests/yatz/streamlab.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace yatzlab {

// Writes the current coded macroblock: the CAVLC writer, or in CABAC
// streams (the PPS's entropy flag) a writer into the lab's coder.
typedef std::function<void(yatz_encoder* h)> MbWriter;

// Frame n of the 352x288 4:2:0 clip of the build's depth, luma and chroma
// cropped at (128, 96) to width x height into the lab's source frame dst
// (4:2:2 and 4:4:4 frames repeat its chroma samples).
::testing::AssertionResult loadClipFrame(yatz_frame* dst, int n, int width, int height);

class MacroblockLab : public Lab
{
public:
    // refs: the reference frames P pictures may use.
    MacroblockLab(const yatz_param& settings, int refs = 1);
    ~MacroblockLab();

    // Decides the macroblock at (x, y) after its cache load: fills the
    // macroblock state, its cache and the coefficient store.
    typedef std::function<void(int x, int y)> Decide;

    // One picture in one slice: I (type 2), P (type 0) or B (type 1) with
    // the slice header's active references (the H.264 initial lists of the
    // reference pictures written before). The source the PCM macroblocks
    // copy is random. Returns the oracle's picture, kept as a reference
    // for the pictures after it when the slice header says so.
    Picture writePicture(const SliceHeader& sh, const Decide& decide, MbWriter writer = nullptr);

    // An MBAFF P picture of field pairs over the coded picture ref (one
    // reference frame): every macroblock P_L0 16x16 with a zero vector and
    // no residual, predicted from the field fieldRef(x, y) gives (0 the
    // same parity, 1 the other). Returns the oracle's picture.
    Picture writeFieldPairPicture(const SliceHeader& sh, const Picture& ref,
                                  const std::function<int(int x, int y)>& fieldRef, MbWriter writer = nullptr);

    // Called by writePicture after each macroblock's cache save, and after
    // each macroblock row.
    std::function<void()> afterSave;
    std::function<void(int y)> afterRow;

    // When set, writePicture codes MBAFF pairs, top then bottom, each pair
    // a field pair where fieldPairs(x, pair row) says so, with the
    // interlaced cache load; afterRow follows each pair row (with its top
    // row's y). Needs an interlaced stream and deciders that encode (the
    // oracle decodes progressive macroblocks only); writePicture then
    // returns the frame as the rows left it.
    std::function<bool(int x, int row)> fieldPairs;
    // Whether the current macroblock has one above it (a field macroblock
    // of an MBAFF picture looks into the pair above).
    bool topAvailable() const;

    // Each macroblock is rebuilt with the library's predictors, motion
    // compensation, dequantisation and inverse transforms and checked
    // against the oracle. Tests whose decisions encode the macroblock
    // themselves (and so reconstruct it) turn this off.
    bool libraryReconstruction = true;

    // Macroblocks whose counted size differed from the bits written.
    int countMismatches() const { return count_mismatches_; }
    // Macroblocks whose library reconstruction differed from the oracle's.
    int reconstructionMismatches() const { return recon_mismatches_; }

    // The arithmetic coder of the current CABAC slice.
    yatz_cabac cabac;

    // Readies the context for the macroblock encoder: pixel metrics and
    // intra predictors in its tables, the active noise-reduction state, and
    // the lab's coder for the CABAC trellis to price with.
    void prepareEncoding();

    // Helpers for deciders. A random intra 4x4 mode the neighbours allow
    // for block i of the current macroblock.
    int randomIntra4x4Mode(int i);
    int randomIntra16x16Mode();
    int randomChromaMode();
    // Random levels in coding order: n coefficients, each non-zero with
    // probability density / 16, magnitudes mostly small, some up to big,
    // all within what the macroblock's QP lets a stream scale.
    void randomLevels(dctcoef* l, int n, int density, int big);
    // Sets the cached non-zero counts and the patterns from the
    // coefficient store as the encoder would for the decided type.
    void finishResidual();
    // The reference (-1: the list is not used) and vector of one list for
    // the 4x4 rectangle (x, y, w, h) of the cache.
    void setMotion(int list, int x, int y, int w, int h, int ref, int mvx, int mvy);

    std::mt19937 rng{27};

    // The lab's frames: 0 the reconstruction, 1 the source, 2 on the
    // reference slots (reference picture k in slot 2 + k % refs).
    yatz_frame* frame(int i) { return frames_[i]; }
    // Frame 0 as a picture of the stream's chroma format (what a decoder
    // gives for the last one).
    Picture reconstruction();

private:
    void oracle(int x, int y);
    void oracleIntra(int x, int y);
    void oracleInter(int x, int y);
    void residualBlock8x8(int plane, int px, int py, const dctcoef* l, int qp);
    void residualBlock(int plane, int bx, int by, const dctcoef* l, int qp, bool haveDc, int dc);
    int availableLeft(int x) const { return x > 0; }
    int availableTop(int y) const { return y > 0; }
    // The slice layer around the macroblocks: slice data start, the skip
    // signalling before each macroblock, end_of_slice_flag after it.
    void sliceStart(int type, int qp, int cabacInitIdc);
    void beforeMacroblock(int type, bool skip, int& run);
    void afterMacroblock(bool last);
    void sliceEnd(int run);
    // The pattern entry of the whole-frame array the CABAC contexts read.
    void storePattern();
    // Keeps the motion of the picture just written in the library frame
    // that stands for it, for direct prediction in later B pictures.
    void keepMotion(yatz_frame* ref, int type);
    // The library's reconstruction of the current macroblock into its
    // reconstruction buffer, and its comparison with the oracle's.
    void reconstruct();
    void reconstructChroma(bool intra);
    void checkReconstruction(int x, int y);
    bool vectorsInRange() const;
    void copyOracle(int x, int y);
    // Makes the library frame standing for the picture just written a
    // reference: the reconstruction, its borders and half-sample planes.
    // The first one of each kind (frame, MBAFF) is built twice over
    // different fills, to check that nothing the encoder may read is left
    // from the frame's memory before.
    void keepPlanes(yatz_frame* ref);
    void buildPlanes(yatz_frame* ref);
    bool planesChecked_[2] = {false, false};

    std::vector<yatz_frame*> frames_;
    std::vector<yatz_frame*> pools_[3];
    std::vector<Picture> decoded_;
    std::vector<int> pocs_;   // of the reference pictures in decoded_
    std::vector<int> lists_[2]; // the current slice's lists as indices into decoded_
    Picture out_;
    int refs_;
    int count_mismatches_ = 0;
    int recon_mismatches_ = 0;
    yatz_predict_functions predict_;
    std::vector<uint8_t> chroma_qp_;
    int unscan4_[16], unscan8_[64]; // coding position -> coefficient index
    // The scaling matrices of the stream (flat or the defaults), by inter
    // and row, column; and whether the macroblock the oracle decodes is
    // inter.
    int weight4_[2][4][4], weight8_[2][8][8];
    bool oracleInter_ = false;
    // The current slice header (its explicit weights for the oracle).
    SliceHeader sh_;
    int levelScaleDc(int qp) const;
};

// A frame's planes (interleaved chroma or planar) as a picture of its
// chroma format.
Picture framePicture(const yatz_frame* f);

// The chroma QP of a macroblock QP (H.264 Table 8-15, in the build's QP
// scale) with the PPS offset.
int chromaQp(const yatz_pps& pps, int qp);

// Analysis labs (deciders that search and encode themselves): pixel metrics
// and intra predictors in the context's tables, hexagon search at sub-pel
// level 7 over 16 samples, the comparison metric set up, no library
// reconstruction of the lab, the headers written. Returns the vector costs
// 4 |k| (in the depth's scale) for k = -2000..2000, centred at element 2000.
std::vector<uint16_t> setUpAnalysisLab(MacroblockLab& lab);
// The macroblock state at (x, y) for the searches and the encoding at QP
// qp: no 8x8 transform, trellis, noise reduction or psy terms, skips
// allowed, the lab's coder; whole-sample search limits 12 samples beyond
// the picture, the sub-sample ones two quarter samples inside them.
void prepareAnalysis(MacroblockLab& lab, int x, int y, int qp);
// I_16x16 and chroma in the DC or vertical mode the neighbours allow, both
// lists unused.
void decideFlatIntra(MacroblockLab& lab, int x, int y);

// Random motion for deciders: rand(n) draws 0..n-1 (the references), mv()
// a vector component.
struct MotionDraw
{
    std::function<int(int)> rand;
    std::function<int()> mv;
};
// Drawn references and vectors of one list use (0 list 0, 1 list 1, 2
// both) for the 4x4 rectangle (x, y, w, h) of the cache.
void drawMotion(MacroblockLab& lab, const MotionDraw& d, int use, int x, int y, int w, int h);
// A B candidate of shape 0 16x16, 1 16x8, 2 8x16 (drawn list uses per
// half) or 3 B_8x8 of drawn list-0, list-1 and bi quarters.
void drawBCandidate(MacroblockLab& lab, const MotionDraw& d, int shape);

// The CAVLC writer as a lab writer.
void cavlcWriter(yatz_encoder* h);
// The CABAC writer into the lab's coder.
MbWriter cabacWriter(MacroblockLab& lab);

} // namespace yatzlab

#endif
