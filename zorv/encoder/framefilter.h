// The frame filter runs the in-loop filters (deblocking, SAO) behind the row
// encoder and the work that follows a finished row: border extension, the
// reconstructed-row flags other frame encoders wait on, the integral planes
// of successive-elimination search, squared errors, SSIM and the per-row
// picture hashes. The helpers of that post-row work come first.
#ifndef ZORV_ENCODER_FRAMEFILTER_H
#define ZORV_ENCODER_FRAMEFILTER_H

#include <atomic>
#include <cstdint>

#include "zorv/common/primitives.h"
#include "zorv/common/threading.h"
#include "zorv/common/threadpool.h"
#include "zorv/encoder/deblock.h"
#include "zorv/encoder/md5.h"
#include "zorv/encoder/sao.h"

struct zorv_param;

namespace zorv {

class CUData;
class Encoder;
class Entropy;
class Frame;
class FrameData;
class FrameEncoder;
class PicYuv;
struct CUGeom;
struct SAOParam;

// Post-CTU border work of the CTU at (row, col) of a numRows x numCols
// picture whose CTUs are ctuSize square: for the first and the last column
// the side margins of the whole CTU row (rowHeight lines) are filled, for
// the first and the last row the CTU's first or last line is copied into
// every line of the top or bottom margin, margin columns included at the
// picture's sides. Run on every border CTU once its samples are final,
// columns in order within a row, it pads the planes as extendPicBorder does.
void extendCtuBorder(PicYuv& pic, uint32_t row, uint32_t col, uint32_t numRows, uint32_t numCols, uint32_t rowHeight,
                     uint32_t ctuSize);

enum { ME_INTEGRAL_PLANES = 12 };

// Box width and height of each integral plane, in plane order.
extern const uint8_t meIntegralBoxes[ME_INTEGRAL_PLANES][2];

// Integral planes of CTU row `row` for successive-elimination search, the
// rows of a picture built in order. Each plane shares the reconstruction's
// luma stride; its origin lies ctuSize + 16 lines and ctuSize + 32 columns
// into a buffer of padded height + 2 x (ctuSize + 16) lines, zeroed before
// row 0. Afterwards the plane's entry at (x, y) holds the sum of the box of
// its size whose top-left sample is (x, y) of the padded reconstruction, for
// every box that lies within the lines built so far.
void computeMEIntegral(uint32_t* const planes[ME_INTEGRAL_PLANES], const pixel* recon, intptr_t stride, uint32_t row,
                       uint32_t numRows, uint32_t ctuSize, int interlace);

// SSIM of CTU row `row` of a width x height picture: the 8x8 windows on
// the 4-sample grid that starts 2 samples in from the top-left corner, those
// whose last 4 lines lie in this row's lines (the row's last 4 lines are the
// next row's, except in the last row). Adds their SSIM to ssim and their
// number to count. scratch holds 8 x (width / 4 + 3) integers, 16-byte
// aligned.
void ssimRow(const pixel* fenc, const pixel* rec, intptr_t stride, uint32_t width, uint32_t height, uint32_t row,
             uint32_t numRows, uint32_t ctuSize, int32_t* scratch, double& ssim, uint32_t& count);

// Sum of squared differences of a width x height area of two planes with
// one stride. Areas of whole 4x4 blocks go through the square sse_pp
// kernels band by band (64x64 only on strides that are multiples of 32,
// 32x32 on multiples of 16), others sample by sample.
uint64_t computeSSD(const pixel* fenc, const pixel* rec, intptr_t stride, uint32_t width, uint32_t height);

// Copies the input samples of every lossless (transquant-bypass) CU of the
// CTU back over the reconstruction, undoing deblocking and SAO there.
// root: the CTU's first geometry node.
void origCUSampleRestoration(const CUData* ctu, const CUGeom& root, Frame& frame);

class FrameFilter
{
public:
    // Where the post-row work reports: the owner's sums of the picture,
    // its per-plane hash states, its coding-tree shapes and its completion
    // count and event. The pointers are kept by init and read at use.
    struct Targets
    {
        uint64_t*             ssd[3];          // squared error of Y, U, V
        double*               ssim;            // SSIM sum
        uint32_t*             ssimCount;       // SSIM windows
        MD5Context*           md5;             // three states (hash 1)
        uint32_t*             crc;             // three accumulators (hash 2)
        uint32_t*             checksum;        // three sums (hash 3)
        CUGeom* const*        cuGeoms;         // the owner's shape nodes
        uint32_t* const*      ctuGeomMap;      // per CTU its shape's first node
        std::atomic<int32_t>* completionCount; // row jobs finished
        CountingEvent*        completion;      // triggered at 2 x rows
    };

    // One CTU row's deblocking and SAO, pipelined column by column behind
    // the row encoder. Runs on at most one thread at a time: a bonded pool
    // worker, or directly (worker id -1) the row encoder or processRow.
    class ParallelFilter : public BondedTaskGroup, public Deblock
    {
    public:
        uint32_t          rowHeight;     // ctu, or the last row's height
        uint32_t          row;
        uint32_t          rowAddr;       // address of the row's first CTU
        FrameFilter*      frameFilter;
        FrameData*        encData;       // the current frame's
        ParallelFilter*   prevRow;       // none for row 0
        SAO               sao;           // row 0's is the root
        ThreadSafeInteger lastCol;       // columns processed so far
        ThreadSafeInteger allowedCol;    // processing may go up to this column (excluded)
        ThreadSafeInteger lastDeblockedCol;  // -1 at the start, numCols when complete

        ParallelFilter();
        ~ParallelFilter();

        // Filters from lastCol up to allowedCol (and, on a row past its
        // slice's first, no further than the row above is deblocked); with
        // the whole row allowed, also its tail.
        void processTasks(int workerId) override;

        // Border extension of the CTU of this row at col, once it is final.
        void processPostCu(int col) const;

        // Applies SAO to the CTU of this row at col and restores its
        // lossless CUs.
        void processSaoCTU(SAOParam* saoParam, int col);

        // Saves the unfiltered line above the CTU (its own first line in its
        // slice's first row) for the SAO of the row below.
        void copySaoAboveRef(const CUData* ctu, PicYuv* reconPic, uint32_t cuAddr, int col);
    };

    zorv_param*     param;            // active parameters, not owned
    Frame*          frame;            // set by start
    FrameEncoder*   frameEncoder;     // owner
    Targets         targets;
    int             hChromaShift;
    int             vChromaShift;
    int             pad[2];           // conformance window right and bottom offsets
    int             numRows;
    int             numCols;
    int             lastHeight;       // of the last CTU row
    int             lastWidth;        // of the last CTU column
    ThreadSafeInteger integralCompleted;   // 1 after the first row's integral planes
    int32_t*        ssimBuf;          // 8 x (width / 4 + 3), only with ssim
    ParallelFilter* parallelFilter;   // one per CTU row

    // Post-row work that reads the rows above (integral planes, the
    // reconstructed-row flag that follows them, SSIM with its scratch) runs
    // in picture row order whoever finishes a row, so that concurrent
    // slices meet in order. Guarded by integralLock.
    Lock            integralLock;
    uint8_t*        integralReady;    // per row: post-row work reached
    int             integralNext;     // next row to build

    Lock            sumLock;          // squared-error sums of concurrent slices
    std::atomic<int32_t> postRowsDone;     // rows whose post-row work ran

    FrameFilter();
    ~FrameFilter();

    // Once per frame encoder. False when the per-row state cannot be
    // allocated; a refused SAO switches sao off in the active parameters.
    bool init(Encoder* top, FrameEncoder* frameEnc, int numRows, int numCols, const Targets& targets);

    // Before any row job of the picture.
    void start(Frame* frame, Entropy& initState);

    // Filter job of a row: completes the row's filtering and runs the
    // post-row work of the rows it finishes.
    void processRow(int row);

    // Integral planes, reconstructed-row flag, PSNR and SSIM sums, per-row
    // hashes and the completion count of a row.
    void processPostRow(int row);

    // Integral planes of successive-elimination search for a row.
    void computeMEIntegral(int row);

    void destroy();

    // The geometry root of the CTU at addr in the owner's shapes.
    const CUGeom& geomOf(uint32_t addr) const;

    FrameFilter(const FrameFilter&) = delete;
    FrameFilter& operator=(const FrameFilter&) = delete;
};

} // namespace zorv

#endif
