// Hand-built CTU records for the coding-tree syntax tests: a picture's CTU
// records and quadtree geometry, the slice data the writers make of them,
// and, as the oracle, the picture a decoder must reconstruct from those
// records, computed from the H.265 prediction equations (intra sample
// prediction, luma and chroma interpolation) plus the residual of lossless
// or transform-skipped blocks, which is exact, or the residual a test's own
// inverse path gives for transformed blocks.
#ifndef TESTS_ZORV_SYNTAX_CTU_H
#define TESTS_ZORV_SYNTAX_CTU_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zorv/common/cudata.h"
#include "tests/support/streamcheck.h"
#include "tests/zorv/syntax_stream.h"

namespace syntaxtest {

// One prediction unit of an inter CU: what the decoder ends up using (for a
// merged PU, the motion of the candidate that merge_idx picks) and what the
// writer codes.
struct PU
{
    bool merge = false;
    uint32_t mergeIdx = 0;
    uint32_t interDir = 1;          // bit 0 list 0, bit 1 list 1
    int refIdx[2] = { 0, -1 };
    zorv::MV mv[2];
    zorv::MV mvd[2];
    uint32_t mvpIdx[2] = { 0, 0 };
};

class CtuPicture
{
public:
    // The slice must be set up (type, QP, references) before the records are
    // filled; the picture owns its frame data and CTU records.
    CtuPicture(const StreamConfig& cfg, zorv::Slice& slice);
    ~CtuPicture();

    const StreamConfig& cfg;
    zorv::Slice& slice;
    zorv::FrameData fd;
    uint32_t cols, rows, numCtus, log2Ctu, partsPerCtu;
    std::unique_ptr<zorv::CUData[]> ctus;
    std::vector<std::vector<zorv::CUGeom>> geoms;

    // ---- Records (positions are CTU raster address and z-order index)
    // Every CU lies inside the picture; its QP starts as the slice QP.
    void intraCU(uint32_t ctu, uint32_t absPartIdx, uint32_t depth, zorv::PartMode part,
                 const std::vector<uint8_t>& lumaModes, const std::vector<uint8_t>& chromaModes);
    void interCU(uint32_t ctu, uint32_t absPartIdx, uint32_t depth, zorv::PartMode part,
                 const std::vector<PU>& pus, bool skip = false);
    void setLossless(uint32_t ctu, uint32_t absPartIdx, bool lossless);
    void setQp(uint32_t ctu, uint32_t absPartIdx, int qp);
    // The transform depth of the TU starting at absPartIdx (inside its CU).
    void setTuDepth(uint32_t ctu, uint32_t absPartIdx, uint32_t tuDepth);
    void setTransformSkip(uint32_t ctu, uint32_t absPartIdx, int plane, bool skip);
    // The coefficient block of a TU (raster order, stride the block width):
    // luma at the TU's first partition, chroma at the chroma block's.
    int16_t* coeff(uint32_t ctu, int plane, uint32_t absPartIdx);

    // Slices of whole CTU rows, starting at the given rows (the first is 0);
    // before finalize. CTUs of different slices are not neighbours.
    void setSliceRows(const std::vector<uint32_t>& firstRows);
    uint32_t numSlices() const { return (uint32_t)sliceRows.size(); }
    uint32_t sliceFirstRow(uint32_t s) const { return sliceRows[s]; }
    uint32_t sliceEndRow(uint32_t s) const { return s + 1 < sliceRows.size() ? sliceRows[s + 1] : rows; }
    uint32_t sliceOfRow(uint32_t row) const
    {
        uint32_t s = 0;
        while (s + 1 < numSlices() && sliceFirstRow(s + 1) <= row)
            s++;
        return s;
    }

    // After the records: coded block flags from the coefficients, the slice
    // ends, the quadtree geometry.
    void finalize();

    // The slice data of slice s: one substream, or one per CTU row with
    // entropy coding sync. The writers' own QP correction is applied to the
    // records. With `sao` set, each CTU starts with its SAO syntax for the
    // planes the SAO flags turn on.
    std::vector<zorv::Bitstream*> code(uint32_t s = 0);
    const zorv::SAOParam* sao = nullptr;

    // The residual of a block the oracle does not rebuild itself (neither
    // lossless nor, unless this is set, a transform-skipped 4x4 block):
    // n x n samples of plane `plane` from the levels `coeff` of the block
    // whose first partition is absPartIdx. Without it such blocks fail.
    std::function<void(const zorv::CUData& cu, uint32_t absPartIdx, int plane, const int16_t* coeff, int n,
                       std::vector<int>& residual)>
        transformedResidual;

    // The decoder's reconstruction; refs[list][refIdx] are the reference
    // pictures (full coded size).
    streamcheck::Picture reconstruct(const std::vector<const streamcheck::Picture*> refs[2]) const;

    uint32_t cuSize(uint32_t ctu, uint32_t absPartIdx) const { return 1u << ctus[ctu].log2Size[absPartIdx]; }

private:
    std::vector<uint32_t> sliceRows{ 0 };
    struct Storage;
    std::vector<Storage*> storage;
    std::vector<zorv::Bitstream*> owned;

    void fill(uint32_t ctu, uint32_t absPartIdx, uint32_t numParts, uint8_t* array, uint8_t value);
    void cbfNode(zorv::CUData& cu, uint32_t absPartIdx, uint32_t depth, uint32_t log2Size, bool flags[3]);
};

// Codes the picture as one slice of the writer's stream (the caller writes
// the headers once) followed by the hash of the oracle's reconstruction, and
// returns that reconstruction.
streamcheck::Picture writePicture(StreamWriter& w, CtuPicture& pic, const std::vector<const streamcheck::Picture*> refs[2]);

// A simple random generator for the record contents.
struct Rng
{
    uint32_t s;
    explicit Rng(uint32_t seed) : s(seed * 2654435761u + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int range(int lo, int hi) { return lo + (int)(next() % (uint32_t)(hi - lo + 1)); }
    bool chance(int percent) { return (int)(next() % 100) < percent; }
};

} // namespace syntaxtest

#endif
