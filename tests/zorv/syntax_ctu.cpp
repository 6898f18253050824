/*
 * Builds pictures from CUs that a test specifies, codes them with the encoder's Entropy class and
 * reconstructs them independently by the rules of H.265. A test constructs a CtuPicture, paints
 * CUs and coefficients into its CTU records, then calls finalize() to derive geometry, coded block
 * flags and slice ends. After that, code() turns the records into CABAC substreams, and
 * reconstruct() computes the expected samples from the same records. writePicture() runs these
 * steps in order and passes the slice and a picture hash to a StreamWriter. Positions inside a CTU
 * are 4x4 partitions in z-order.
 */
#include "tests/zorv/syntax_ctu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "zorv/common/framedata.h"
#include "zorv/common/partitiontables.h"
#include "zorv/common/slice.h"

using namespace zorv;
using streamcheck::Picture;

namespace syntaxtest {

// Backing arrays for one CTU. The CUData records hold only pointers into them, so a Storage has to
// live as long as its record; the picture's destructor deletes it.
struct CtuPicture::Storage
{
    int8_t  qp[MAX_NUM_PARTITIONS];
    uint8_t log2Size[MAX_NUM_PARTITIONS];
    uint8_t lumaIntraMode[MAX_NUM_PARTITIONS];
    uint8_t lossless[MAX_NUM_PARTITIONS];
    int8_t  refIdx[2][MAX_NUM_PARTITIONS];
    uint8_t depth[MAX_NUM_PARTITIONS];
    uint8_t predMode[MAX_NUM_PARTITIONS];
    uint8_t partMode[MAX_NUM_PARTITIONS];
    uint8_t mergeFlag[MAX_NUM_PARTITIONS];
    uint8_t interDir[MAX_NUM_PARTITIONS];
    uint8_t mvpIdx[2][MAX_NUM_PARTITIONS];
    uint8_t tuDepth[MAX_NUM_PARTITIONS];
    uint8_t transformSkip[3][MAX_NUM_PARTITIONS];
    uint8_t cbf[3][MAX_NUM_PARTITIONS];
    uint8_t chromaMode[MAX_NUM_PARTITIONS];
    int16_t coeff[3][MAX_CU_SIZE * MAX_CU_SIZE];
    MV      mv[2][MAX_NUM_PARTITIONS];
    MV      mvd[2][MAX_NUM_PARTITIONS];
    uint32_t distortion[MAX_NUM_PARTITIONS];   // what a mode decision publishes with its CUs

    Storage()
        : qp(), log2Size(), lumaIntraMode(), lossless(), refIdx(), depth(), predMode(), partMode(), mergeFlag(),
          interDir(), mvpIdx(), tuDepth(), transformSkip(), cbf(), chromaMode(), coeff(), distortion()
    {}
};

// The slice's QP and the SPS must be set before construction, because the default QP, the CTU size
// and the smallest CU size are copied into the records here.
CtuPicture::CtuPicture(const StreamConfig& c, Slice& s) : cfg(c), slice(s)
{
    const SPS& sps = cfg.sps;
    log2Ctu = sps.log2MinCodingBlockSize + sps.log2DiffMaxMinCodingBlockSize;
    cols = cfg.ctuCols();
    rows = cfg.ctuRows();
    numCtus = cols * rows;
    // A CTU is counted in 4x4 units: a 64x64 one has log2Ctu 6 and so 1 << 8 = 256 partitions.
    partsPerCtu = 1u << (2 * (log2Ctu - 2));
    ctus.reset(new CUData[numCtus]);
    fd.picCTU = ctus.get();
    fd.slice = &slice;
    geoms.resize(numCtus, std::vector<CUGeom>(MAX_CU_GEOMS));

    const int csp = sps.chromaFormatIdc;
    for (uint32_t a = 0; a < numCtus; a++)
    {
        Storage* st = new Storage();
        storage.push_back(st);
        CUData& cu = ctus[a];
        cu.slice = &slice;
        cu.frameData = &fd;
        cu.unitsPerSide = 1u << (log2Ctu - 2);
        cu.ctuAddr = a;
        cu.ctuPartIdx = 0;
        cu.pelX = (a % cols) << log2Ctu;
        cu.pelY = (a / cols) << log2Ctu;
        cu.numPartitions = partsPerCtu;
        cu.chromaFormat = (uint32_t)csp;
        // 4:2:0 halves chroma both ways, 4:2:2 only horizontally, and 4:0:0 and 4:4:4 leave both
        // shifts at 0.
        cu.chromaShiftH = csp == 1 || csp == 2;
        cu.chromaShiftV = csp == 1;
        cu.qp = st->qp;
        cu.log2Size = st->log2Size;
        cu.lumaIntraMode = st->lumaIntraMode;
        cu.losslessFlag = st->lossless;
        cu.refIndex[0] = st->refIdx[0];
        cu.refIndex[1] = st->refIdx[1];
        cu.depth = st->depth;
        cu.predMode = st->predMode;
        cu.partMode = st->partMode;
        cu.mergeFlag = st->mergeFlag;
        cu.interDir = st->interDir;
        cu.mvpIndex[0] = st->mvpIdx[0];
        cu.mvpIndex[1] = st->mvpIdx[1];
        cu.tuDepth = st->tuDepth;
        for (int p = 0; p < 3; p++)
        {
            cu.transformSkip[p] = st->transformSkip[p];
            cu.cbf[p] = st->cbf[p];
            cu.coeff[p] = st->coeff[p];
        }
        cu.chromaIntraMode = st->chromaMode;
        cu.distortion = st->distortion;
        for (int l = 0; l < 2; l++)
        {
            cu.mv[l] = st->mv[l];
            cu.mvd[l] = st->mvd[l];
        }
        // Uncoded partitions: the smallest CU step, so that backward walks
        // over them land on every coded CU.
        memset(st->depth, (int)sps.log2DiffMaxMinCodingBlockSize, sizeof(st->depth));
        memset(st->log2Size, (int)sps.log2MinCodingBlockSize, sizeof(st->log2Size));
        // All bits set reads as -1 in each int8_t, meaning no reference in either list.
        memset(st->refIdx, 0xFF, sizeof(st->refIdx));
        memset(st->qp, slice.sliceQp, sizeof(st->qp));
        memset(st->lumaIntraMode, 1, sizeof(st->lumaIntraMode));
        memset(st->chromaMode, DM_CHROMA_IDX, sizeof(st->chromaMode));
    }
    // Neighbour CTUs in the slice (one slice per picture).
    for (uint32_t a = 0; a < numCtus; a++)
    {
        // The links stay null at the picture's edges. They assume a single slice here;
        // setSliceRows() cuts those that would cross into another one.
        CUData& cu = ctus[a];
        uint32_t x = a % cols, y = a / cols;
        cu.ctuLeft = x > 0 ? &ctus[a - 1] : nullptr;
        cu.ctuAbove = y > 0 ? &ctus[a - cols] : nullptr;
        cu.ctuAboveLeft = x > 0 && y > 0 ? &ctus[a - cols - 1] : nullptr;
        cu.ctuAboveRight = x + 1 < cols && y > 0 ? &ctus[a - cols + 1] : nullptr;
    }
}

CtuPicture::~CtuPicture()
{
    // Both lists hold raw pointers: the CTU arrays, and the substreams that code() returned. Those
    // streams must not be used after the picture is gone.
    for (Storage* st : storage)
        delete st;
    for (Bitstream* b : owned)
        delete b;
    // fd only borrows these two: ctus owns the records, and the slice was passed in by the caller.
    fd.picCTU = nullptr;
    fd.slice = nullptr;
}

// A square block aligned to its size is one contiguous run in z-order, so a single memset paints a
// whole CU or TU.
void CtuPicture::fill(uint32_t, uint32_t absPartIdx, uint32_t numParts, uint8_t* array, uint8_t value)
{
    memset(array + absPartIdx, value, numParts);
}

// Both mode lists need at least one entry. An NxN CU reads one entry per quarter, and a quarter
// beyond the end of the list takes entry 0.
void CtuPicture::intraCU(uint32_t a, uint32_t abs, uint32_t depth, PartMode part, const std::vector<uint8_t>& luma,
                         const std::vector<uint8_t>& chroma)
{
    CUData& cu = ctus[a];
    const uint32_t log2Size = log2Ctu - depth;
    const uint32_t n = 1u << (2 * (log2Size - 2));
    fill(a, abs, n, cu.depth, (uint8_t)depth);
    fill(a, abs, n, cu.log2Size, (uint8_t)log2Size);
    fill(a, abs, n, cu.predMode, MODE_INTRA);
    fill(a, abs, n, cu.partMode, (uint8_t)part);
    fill(a, abs, n, cu.mergeFlag, 0);
    // The transform tree starts unsplit, so setTuDepth() has to come after the CU is painted.
    fill(a, abs, n, cu.tuDepth, 0);
    fill(a, abs, n, (uint8_t*)cu.refIndex[0], 0xFF);
    fill(a, abs, n, (uint8_t*)cu.refIndex[1], 0xFF);
    const uint32_t pbs = part == PART_NxN ? 4 : 1;
    for (uint32_t q = 0; q < pbs; q++)
    {
        // With n = 4 partitions and NxN, quarter q covers just partition abs + q; with 2Nx2N the
        // single pass covers all n.
        fill(a, abs + q * n / pbs, n / pbs, cu.lumaIntraMode, luma[q < luma.size() ? q : 0]);
        fill(a, abs + q * n / pbs, n / pbs, cu.chromaIntraMode, chroma[q < chroma.size() ? q : 0]);
    }
}

// pus must not be empty. A PU missing from the list takes the motion of pus[0], and so does a
// whole 2Nx2N CU.
void CtuPicture::interCU(uint32_t a, uint32_t abs, uint32_t depth, PartMode part, const std::vector<PU>& pus, bool skip)
{
    CUData& cu = ctus[a];
    const uint32_t log2Size = log2Ctu - depth;
    const uint32_t n = 1u << (2 * (log2Size - 2));
    fill(a, abs, n, cu.depth, (uint8_t)depth);
    fill(a, abs, n, cu.log2Size, (uint8_t)log2Size);
    fill(a, abs, n, cu.predMode, skip ? MODE_SKIP : MODE_INTER);
    fill(a, abs, n, cu.partMode, (uint8_t)part);
    fill(a, abs, n, cu.tuDepth, 0);

    // PU regions in z-order: the second PU's start and the partitions of
    // each (AMP PUs are not contiguous in z-order, so the regions are
    // painted by position).
    const uint32_t size = 1u << log2Size;
    const uint32_t x0 = g_zscanToPelX[abs], y0 = g_zscanToPelY[abs];
    // Each partition is placed relative to the CU's corner. In a 32x32 CU, PART_2NxnU puts rows y
    // >= 8 into the second PU and PART_2NxnD rows y >= 24.
    for (uint32_t i = 0; i < n; i++)
    {
        uint32_t p = abs + i;
        uint32_t x = g_zscanToPelX[p] - x0, y = g_zscanToPelY[p] - y0;
        uint32_t which = 0;
        switch (part)
        {
        case PART_2NxN: which = y >= size / 2; break;
        case PART_Nx2N: which = x >= size / 2; break;
        case PART_2NxnU: which = y >= size / 4; break;
        case PART_2NxnD: which = y >= size * 3 / 4; break;
        case PART_nLx2N: which = x >= size / 4; break;
        case PART_nRx2N: which = x >= size * 3 / 4; break;
        default: break;
        }
        const PU& pu = pus[which < pus.size() ? which : 0];
        cu.mergeFlag[p] = pu.merge || skip;
        cu.interDir[p] = (uint8_t)pu.interDir;
        // Merge and skip CUs have no motion vector predictor index to keep, so the list 0 entry
        // carries the merge index instead.
        cu.mvpIndex[0][p] = (uint8_t)(pu.merge || skip ? pu.mergeIdx : pu.mvpIdx[0]);
        cu.mvpIndex[1][p] = (uint8_t)pu.mvpIdx[1];
        for (int l = 0; l < 2; l++)
        {
            // Bit l of interDir selects list l: 1 is list 0 only, 2 is list 1 only, 3 is both. An
            // unselected list gets -1 whatever the PU says.
            cu.refIndex[l][p] = (int8_t)((pu.interDir >> l) & 1 ? pu.refIdx[l] : -1);
            cu.mv[l][p] = pu.mv[l];
            cu.mvd[l][p] = pu.mvd[l];
        }
    }
}

// The size is read back from the record, so intraCU() or interCU() must have painted the CU first,
// and abs must lie in it at its first partition.
void CtuPicture::setLossless(uint32_t a, uint32_t abs, bool lossless)
{
    CUData& cu = ctus[a];
    fill(a, abs, 1u << (2 * (cu.log2Size[abs] - 2)), cu.losslessFlag, lossless);
}

void CtuPicture::setQp(uint32_t a, uint32_t abs, int qp)
{
    CUData& cu = ctus[a];
    // The cast lets fill() write the signed array; a negative QP keeps its bit pattern.
    fill(a, abs, 1u << (2 * (cu.log2Size[abs] - 2)), (uint8_t*)cu.qp, (uint8_t)qp);
}

// Paints one transform block only, so a split tree needs a call for each leaf. In a 32x32 CU,
// depth 1 covers a 16x16 block of 16 partitions. The depth may not go below 4x4 blocks.
void CtuPicture::setTuDepth(uint32_t a, uint32_t abs, uint32_t tuDepth)
{
    CUData& cu = ctus[a];
    uint32_t log2Tu = cu.log2Size[abs] - tuDepth;
    fill(a, abs, 1u << (2 * (log2Tu - 2)), cu.tuDepth, (uint8_t)tuDepth);
}

void CtuPicture::setTransformSkip(uint32_t a, uint32_t abs, int plane, bool skip)
{
    // Only the block's first partition is marked, which is where residual() looks. The lower
    // square of a 4:2:2 chroma block has its own flag, half the block's partitions further on.
    ctus[a].transformSkip[plane][abs] = skip;
}

// Returns where the block starting at partition abs keeps its coefficients, row by row and without
// gaps. They have to be written before finalize(), which derives the coded block flags from them.
int16_t* CtuPicture::coeff(uint32_t a, int plane, uint32_t abs)
{
    CUData& cu = ctus[a];
    if (!plane)
        return cu.coeff[0] + (abs << 4);
    // Each partition has 16 luma coefficients, and chroma has proportionally fewer: partition 4
    // starts at 64 in luma, at 32 in 4:2:2 chroma and at 16 in 4:2:0 chroma.
    return cu.coeff[plane] + ((abs << 4) >> (cu.chromaShiftH + cu.chromaShiftV));
}

namespace {

bool anyNonzero(const int16_t* c, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        if (c[i])
            return true;
    return false;
}

// Bit numbers are transform depths. The bits are only ever added, so finalize() clears the arrays
// beforehand.
void setBit(uint8_t* cbf, uint32_t abs, uint32_t parts, uint32_t bit)
{
    for (uint32_t i = 0; i < parts; i++)
        cbf[abs + i] |= (uint8_t)(1u << bit);
}

} // namespace

// Coded block flags of a transform node from the coefficients, by the
// storage rules of the record: a leaf's flag at its depth, parents' flags
// the OR of their children's, 4:2:2 halves one deeper, and the chroma of a
// node whose luma splits into 4x4 at the children's depth.
void CtuPicture::cbfNode(CUData& cu, uint32_t abs, uint32_t d, uint32_t log2Size, bool flags[3])
{
    const uint32_t parts = 1u << (2 * (log2Size - 2));
    const int csp = (int)cu.chromaFormat;
    const uint32_t hs = cu.chromaShiftH, vs = cu.chromaShiftV;
    const int planes = csp ? 3 : 1;
    flags[0] = flags[1] = flags[2] = false;

    // Handles both chroma planes of one node, with log2C the size of a square block. It reports
    // through flags whether each plane has a coefficient, so that a parent can merge the result.
    auto chromaBlock = [&](uint32_t at, uint32_t log2C, uint32_t bit) {
        for (int p = 1; p < planes; p++)
        {
            const int16_t* c = cu.coeff[p] + ((at << 4) >> (hs + vs));
            const uint32_t n = 1u << (2 * log2C);
            if (csp == 2)
            {
                // A 4:2:2 block is two squares stored one after the other, each n coefficients.
                // The upper flag covers the first half of the node's partitions and the lower flag
                // the second, while the shared flag below covers both.
                bool upper = anyNonzero(c, n), lower = anyNonzero(c + n, n);
                if (upper)
                    setBit(cu.cbf[p], at, parts / 2, bit + 1);
                if (lower)
                    setBit(cu.cbf[p], at + parts / 2, parts / 2, bit + 1);
                flags[p] = upper || lower;
            }
            else
                flags[p] = anyNonzero(c, n);
            if (flags[p])
                setBit(cu.cbf[p], at, parts, bit);
        }
    };

    // The depth at the node's first partition decides: a deeper value than d means that the node
    // is split.
    if (cu.tuDepth[abs] > d)
    {
        const uint32_t quarter = parts / 4;
        for (uint32_t i = 0; i < 4; i++)
        {
            bool child[3];
            cbfNode(cu, abs + i * quarter, d + 1, log2Size - 1, child);
            flags[0] |= child[0];
            // Children too small for chroma of their own report nothing for it, and the node's
            // chroma is examined once below instead.
            if (csp && !((log2Size - 1 - hs) < 2))
                flags[1] |= child[1], flags[2] |= child[2];
        }
        // In 4:2:0, an 8x8 node at depth 0 split into 4x4 luma has one 4x4 block per chroma plane.
        // Its flag goes to bit 1, and the loop below adds bit 0 for the node itself.
        if (csp && (log2Size - 1 - hs) < 2)
            chromaBlock(abs, 2, d + 1);   // the 4x4 chroma of four 4x4 luma blocks
        for (int p = 0; p < planes; p++)
            if (flags[p])
                setBit(cu.cbf[p], abs, parts, d);
        return;
    }

    flags[0] = anyNonzero(cu.coeff[0] + (abs << 4), 1u << (2 * log2Size));
    if (flags[0])
        setBit(cu.cbf[0], abs, parts, d);
    // A 4x4 luma leaf with subsampled chroma is passed over here, since its parent accounts for
    // the chroma.
    if (csp && !((log2Size - hs) < 2))
        chromaBlock(abs, log2Size - hs, d);
}

// Call this before finalize(), which takes the slice ends from sliceRows. Links that were cut are
// not restored by a later call with other rows.
void CtuPicture::setSliceRows(const std::vector<uint32_t>& firstRows)
{
    sliceRows = firstRows;
    for (uint32_t a = 0; a < numCtus; a++)
    {
        CUData& cu = ctus[a];
        const uint32_t y = a / cols;
        // Slices start at the left edge, so only the links to the row above cross a slice border
        // and the left neighbour stays valid.
        const bool first = std::find(sliceRows.begin(), sliceRows.end(), y) != sliceRows.end();
        if (first)
            cu.ctuAbove = cu.ctuAboveLeft = cu.ctuAboveRight = nullptr;
    }
}

// Must run after the last change to CUs, coefficients or slice rows, and before code() and
// reconstruct(), which read the flags set here. It may be repeated, because the flags are rebuilt
// from zero.
void CtuPicture::finalize()
{
    const SPS& sps = cfg.sps;
    for (uint32_t a = 0; a < numCtus; a++)
    {
        CUData& cu = ctus[a];
        // CTUs at the right and bottom edges are cut to the picture: with 64x64 CTUs and a width
        // of 104, the second column is 40 samples wide.
        const uint32_t w = std::min<uint32_t>(1u << log2Ctu, sps.picWidthInLumaSamples - cu.pelX);
        const uint32_t h = std::min<uint32_t>(1u << log2Ctu, sps.picHeightInLumaSamples - cu.pelY);
        CUData::calcCTUGeoms(w, h, 1u << log2Ctu, 1u << sps.log2MinCodingBlockSize, geoms[a].data());
        memset(cu.cbf[0], 0, MAX_NUM_PARTITIONS);
        if (cu.cbf[1])
        {
            memset(cu.cbf[1], 0, MAX_NUM_PARTITIONS);
            memset(cu.cbf[2], 0, MAX_NUM_PARTITIONS);
        }
        // The walk goes from CU to CU, each step being that CU's partition count, and crosses
        // unpainted space one partition at a time.
        for (uint32_t abs = 0; abs < partsPerCtu;)
        {
            if (cu.predMode[abs] == MODE_NONE)
            {
                abs++;
                continue;
            }
            bool flags[3];
            // A skipped CU has no residual, so its flags stay 0 even if coefficients were written
            // for it.
            if (!cu.isSkipped(abs))
                cbfNode(cu, abs, 0, cu.log2Size[abs], flags);
            abs += 1u << (2 * (cu.log2Size[abs] - 2));
        }
        const uint32_t y = a / cols;
        const uint32_t sl = sliceOfRow(y);
        cu.firstRowInSlice = y == sliceFirstRow(sl);
        cu.lastRowInSlice = y + 1 == sliceEndRow(sl);
        cu.lastCtuInSlice = cu.lastRowInSlice && a % cols == cols - 1;
    }
    // The end address counts partitions, not CTUs.
    slice.endAddress = numCtus * partsPerCtu;
}

// Codes slice s as one substream, or as one per CTU row with wavefronts. The returned streams stay
// owned by the picture, so the caller must not delete them.
std::vector<Bitstream*> CtuPicture::code(uint32_t s)
{
    const bool wpp = cfg.pps.entropyCodingSyncEnabled;
    std::vector<Bitstream*> streams;
    Entropy initial, e, saved;
    initial.resetEntropy(slice.sliceType, slice.sliceQp);
    e.copyFrom(initial);
    const uint32_t firstRow = sliceFirstRow(s);
    for (uint32_t row = firstRow; row < sliceEndRow(s); row++)
    {
        if (row == firstRow || wpp)
        {
            streams.push_back(new Bitstream);
            owned.push_back(streams.back());
        }
        e.bitTarget = streams.back();
        // A wavefront row restarts the arithmetic coder and takes its contexts from the row above
        // as they stood after its second CTU. A picture one CTU wide has no such CTU, so its rows
        // begin with the initial contexts.
        if (wpp && row > firstRow)
        {
            e.copyState(initial);
            e.copyContextsFrom(cols > 1 ? saved : initial);
        }
        for (uint32_t col = 0; col < cols; col++)
        {
            const uint32_t a = row * cols + col;
            // SAO parameters precede the CTU's own syntax. Merging from the left needs a CTU
            // there, and merging from above needs a row of the same slice; hence the last two
            // arguments. Without chroma its two entries stay null.
            if (sao)
            {
                const SaoCtuParam* params[3] = { &sao->ctuParam[0][a], nullptr, nullptr };
                if (cfg.sps.chromaFormatIdc)
                    params[1] = &sao->ctuParam[1][a], params[2] = &sao->ctuParam[2][a];
                codeSaoCtu(e, params, sao->saoFlag[0], cfg.sps.chromaFormatIdc && sao->saoFlag[1], col > 0,
                           row > firstRow);
            }
            e.encodeCTU(ctus[a], geoms[a][0]);
            // Taken before the next CTU changes the contexts, for the start of the following row.
            if (wpp && col == 1)
                saved.copyContextsFrom(e);
            const bool last = ctus[a].lastCtuInSlice;
            // A terminating 1 ends the slice or, with wavefronts, the row. The coder is then
            // flushed and the stream aligned, so that each substream is a whole number of bytes.
            if (last || (wpp && col == cols - 1))
            {
                e.encodeBinTrm(1);
                e.finish();
                streams.back()->writeByteAlignment();
            }
        }
    }
    return streams;
}

// ---- The reconstruction oracle (H.265 8.4.4.2 and 8.5.3.3) ------------------

namespace {

// Indexed by the quarter-sample fraction. The taps of each row add up to 64, so a filtered sample
// has the same scale as a whole one shifted left by 6.
const int8_t s_lumaFilter[4][8] = {
    { 0, 0, 0, 64, 0, 0, 0, 0 },
    { -1, 4, -10, 58, 17, -5, 1, 0 },
    { -1, 4, -11, 40, 40, -11, 4, -1 },
    { 0, 1, -5, 17, 58, -10, 4, -1 },
};

// Indexed by the eighth-sample fraction, again with taps adding up to 64.
const int8_t s_chromaFilter[8][4] = {
    { 0, 64, 0, 0 }, { -2, 58, 10, -2 }, { -4, 54, 16, -2 }, { -6, 46, 28, -4 },
    { -4, 36, 36, -4 }, { -4, 28, 46, -6 }, { -2, 16, 54, -4 }, { -2, 10, 58, -2 },
};

const int8_t s_intraPredAngle[35] = { 0, 0, 32, 26, 21, 17, 13, 9, 5, 2, 0, -2, -5, -9, -13, -17, -21, -26,
                                      -32, -26, -21, -17, -13, -9, -5, -2, 0, 2, 5, 9, 13, 17, 21, 26, 32 };

// Close to 8192 divided by the angle, for the modes with a negative angle only: -5 gives -1638. It
// projects positions onto the other reference side.
const int16_t s_invAngle[35] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -4096, -1638, -910, -630, -482, -390, -315,
                                 -256, -315, -390, -482, -630, -910, -1638, -4096, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

// H.265 Table 8-3: chroma intra modes of 4:2:2.
const uint8_t s_mode422[35] = { 0,  1,  2,  2,  2,  2,  3,  5,  7,  8,  10, 12, 13, 15, 17, 18, 19, 20,
                                21, 22, 23, 23, 24, 24, 25, 25, 26, 27, 27, 28, 28, 29, 29, 30, 31 };

inline int clip8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// H.265 Table 8-10.
int chromaQp(int qpi, int csp)
{
    // Only 4:2:0 uses the table. There 40 gives t[10] = 36, and 44 and above lose 6.
    if (csp != 1)
        return std::min(qpi, 51);
    static const int t[14] = { 29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37 };
    return qpi < 30 ? qpi : qpi <= 43 ? t[qpi - 30] : qpi - 6;
}

// Decodes block by block into rec, which is also the source of the intra neighbours. Blocks
// therefore have to be processed in decoding order, each one written before the next is predicted.
struct Oracle
{
    const CtuPicture& pic;
    Picture& rec;
    int csp, hs, vs, width, height;

    Oracle(const CtuPicture& p, Picture& r) : pic(p), rec(r)
    {
        csp = p.cfg.sps.chromaFormatIdc;
        hs = csp == 1 || csp == 2;
        vs = csp == 1;
        width = (int)p.cfg.sps.picWidthInLumaSamples;
        height = (int)p.cfg.sps.picHeightInLumaSamples;
    }

    // Decoding-order address of the 4x4 luma unit holding (x, y).
    uint32_t zAddr(int x, int y) const
    {
        // With 64x64 CTUs, the sample (70, 5) is in CTU 1 of the first row, at unit column 1 and
        // row 1 there. That is z-order index 3, so the address is 256 + 3 = 259.
        uint32_t mask = (1u << pic.log2Ctu) - 1;
        uint32_t ctu = ((uint32_t)y >> pic.log2Ctu) * pic.cols + ((uint32_t)x >> pic.log2Ctu);
        uint32_t r = (((uint32_t)y & mask) >> 2) * RASTER_SIZE + (((uint32_t)x & mask) >> 2);
        return ctu * pic.partsPerCtu + g_rasterToZscan[r];
    }

    // Intra prediction of an n x n block of a plane at (x0, y0) (plane
    // samples), whose luma location decides availability.
    void predictIntra(int plane, int x0, int y0, int n, int mode, uint8_t* pred) const
    {
        const int sx = plane ? hs : 0, sy = plane ? vs : 0;
        const uint32_t cur = zAddr(x0 << sx, y0 << sy);
        const uint32_t curSlice = pic.sliceOfRow((uint32_t)(y0 << sy) >> pic.log2Ctu);
        // ref[0] is p[-1][2n-1] ... ref[2n-1] p[-1][0], ref[2n] the corner,
        // ref[2n+1+x] p[x][-1]: the order of the substitution search.
        const int total = 4 * n + 1;
        std::vector<int> ref(total);
        std::vector<bool> avail(total);
        auto pos = [&](int i, int& x, int& y) {
            if (i < 2 * n)
                x = x0 - 1, y = y0 + 2 * n - 1 - i;
            else if (i == 2 * n)
                x = x0 - 1, y = y0 - 1;
            else
                x = x0 + (i - 2 * n - 1), y = y0 - 1;
        };
        bool any = false;
        // A neighbour counts only if it lies inside the picture, comes earlier in decoding order
        // and belongs to the same slice. The sign tests come first, as zAddr() converts its
        // arguments to unsigned.
        for (int i = 0; i < total; i++)
        {
            int x, y;
            pos(i, x, y);
            int lx = x * (1 << sx), ly = y * (1 << sy);   // x or y is -1 left of or above the picture
            // Samples of another slice are not available.
            bool ok = x >= 0 && y >= 0 && lx < width && ly < height && zAddr(lx, ly) < cur &&
                      pic.sliceOfRow((uint32_t)ly >> pic.log2Ctu) == curSlice;
            avail[i] = ok;
            if (ok)
            {
                ref[i] = rec.at(plane, x, y);
                any = true;
            }
        }
        // With no neighbour at all, the prediction uses mid-grey for 8-bit samples.
        if (!any)
            std::fill(ref.begin(), ref.end(), 128);
        else
        {
            if (!avail[0])
            {
                // The search ends because at least one sample is available. Afterwards ref[0] is
                // valid, and each later gap can copy the sample before it.
                int i = 1;
                while (!avail[i])
                    i++;
                ref[0] = ref[i];
            }
            for (int i = 1; i < total; i++)
                if (!avail[i])
                    ref[i] = ref[i - 1];
        }
        // left[k] = p[-1][k - 1] for k = 0..2n (left[0] the corner), top[k] =
        // p[k - 1][-1].
        std::vector<int> left(2 * n + 1), top(2 * n + 1);
        for (int k = 0; k <= 2 * n; k++)
        {
            left[k] = ref[2 * n - k];
            top[k] = ref[2 * n + k];
        }

        const bool filterAllowed = plane == 0 || csp == 3;
        if (filterAllowed && mode != 1 && n != 4)
        {
            // Planar (mode 0) has distance 10 and so passes each threshold. For n = 8 the angular
            // modes left are 2, 18 and 34, at distance 8.
            int minDist = std::min(std::abs(mode - 26), std::abs(mode - 10));
            int thres = n == 8 ? 7 : n == 16 ? 1 : 0;
            if (minDist > thres)
            {
                // The copies keep the inputs unfiltered while the outputs are written. The corner
                // is shared by both sides, and the outermost samples, which have no further
                // neighbour, stay as they are.
                std::vector<int> fl(left), ft(top);
                fl[0] = ft[0] = (left[1] + 2 * left[0] + top[1] + 2) >> 2;
                for (int k = 1; k < 2 * n; k++)
                {
                    fl[k] = (left[k + 1] + 2 * left[k] + left[k - 1] + 2) >> 2;
                    ft[k] = (top[k + 1] + 2 * top[k] + top[k - 1] + 2) >> 2;
                }
                left = fl;
                top = ft;
            }
        }
        auto P = [&](int x, int y) { return y < 0 ? top[x + 1] : left[y + 1]; };   // p[x][y], x or y = -1

        // DC, pure horizontal and pure vertical blocks of luma below 32x32 get their borders
        // smoothed towards the neighbours.
        const bool edge = plane == 0 && n < 32;
        if (mode == 0)
        {
            int shift = 0;
            while ((1 << shift) < n)
                shift++;
            // The four weights add up to 2n, hence the rounding term n and the shift by log2(n) +
            // 1.
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                    pred[y * n + x] = (uint8_t)(((n - 1 - x) * P(-1, y) + (x + 1) * P(n, -1) + (n - 1 - y) * P(x, -1) +
                                                 (y + 1) * P(-1, n) + n) >> (shift + 1));
            return;
        }
        if (mode == 1)
        {
            // Starting at n rounds the mean of the 2n neighbours.
            int sum = n, shift = 0;
            while ((1 << shift) < n)
                shift++;
            for (int k = 0; k < n; k++)
                sum += P(k, -1) + P(-1, k);
            int dc = sum >> (shift + 1);
            for (int i = 0; i < n * n; i++)
                pred[i] = (uint8_t)dc;
            if (edge)
            {
                pred[0] = (uint8_t)((P(-1, 0) + 2 * dc + P(0, -1) + 2) >> 2);
                for (int x = 1; x < n; x++)
                    pred[x] = (uint8_t)((P(x, -1) + 3 * dc + 2) >> 2);
                for (int y = 1; y < n; y++)
                    pred[y * n] = (uint8_t)((P(-1, y) + 3 * dc + 2) >> 2);
            }
            return;
        }

        const int angle = s_intraPredAngle[mode];
        std::vector<int> refMain(3 * n + 2);
        // The offset allows negative indices, which negative angles need to reach past the corner.
        int* r = refMain.data() + n;   // r[k] for k = -n .. 2n
        const bool vertical = mode >= 18;
        for (int k = 0; k <= n; k++)
            r[k] = vertical ? P(k - 1, -1) : P(-1, k - 1);
        if (angle < 0)
        {
            // Extends the main reference with samples of the other side. For n = 8 and mode 18, k
            // runs from -8, where j = -1 + ((2048 + 128) >> 8) = 7, the last left sample beside
            // the block. If the result is -1, r[0] is the furthest sample read and nothing is
            // needed.
            if ((n * angle) >> 5 < -1)
                for (int k = (n * angle) >> 5; k <= -1; k++)
                {
                    int j = -1 + ((k * s_invAngle[mode] + 128) >> 8);
                    r[k] = vertical ? P(-1, j) : P(j, -1);
                }
        }
        else
            for (int k = n + 1; k <= 2 * n; k++)
                r[k] = vertical ? P(k - 1, -1) : P(-1, k - 1);

        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
            {
                // Horizontal modes run the same computation with x and y exchanged.
                int a = vertical ? y : x, b = vertical ? x : y;
                int idx = ((a + 1) * angle) >> 5, fact = ((a + 1) * angle) & 31;
                // Angle 26 in the second line gives 52, so idx is 1 and the weights are 12 and 20.
                // A zero fraction takes the sample directly, because the second tap could lie
                // beyond r[2n].
                int v = fact ? ((32 - fact) * r[b + idx + 1] + fact * r[b + idx + 2] + 16) >> 5 : r[b + idx + 1];
                pred[y * n + x] = (uint8_t)v;
            }
        if (edge && mode == 26)
            for (int y = 0; y < n; y++)
                pred[y * n] = (uint8_t)clip8(P(0, -1) + ((P(-1, y) - P(-1, -1)) >> 1));
        if (edge && mode == 10)
            for (int x = 0; x < n; x++)
                pred[x] = (uint8_t)clip8(P(-1, 0) + ((P(x, -1) - P(-1, -1)) >> 1));
    }

    // The residual of a block (lossless or transform-skipped).
    void residual(const CUData& cu, uint32_t abs, int plane, const int16_t* c, int n, std::vector<int>& res) const
    {
        // The size is set and the values cleared first, so each early return leaves a usable zero
        // residual.
        res.assign(n * n, 0);
        if (!anyNonzero(c, (uint32_t)(n * n)))
            return;
        // In a lossless CU the stored coefficients are the residual itself, without scaling or
        // transform.
        if (cu.losslessFlag[abs])
        {
            for (int i = 0; i < n * n; i++)
                res[i] = c[i];
            return;
        }
        // A test may supply its own inverse transform. When set, it receives each remaining block,
        // transform-skipped ones included.
        if (pic.transformedResidual)
        {
            pic.transformedResidual(cu, abs, plane, c, n, res);
            return;
        }
        if (!(n == 4 && cu.transformSkip[plane][abs]))
        {
            ADD_FAILURE() << "the oracle reconstructs only lossless and transform-skipped blocks";
            return;
        }
        int qp = cu.qp[abs];
        if (plane)
        {
            const PPS& pps = *cu.slice->pps;
            int offset = plane == 1 ? pps.cbQpOffset + cu.slice->chromaQpOffset[0]
                                    : pps.crQpOffset + cu.slice->chromaQpOffset[1];
            // The sum of QP and offsets is limited to 0..57 before the mapping, which keeps the
            // remainder and the shift below from going negative.
            qp = chromaQp(std::max(0, std::min(57, qp + offset)), csp);
        }
        static const int levelScale[6] = { 40, 45, 51, 57, 64, 72 };
        for (int i = 0; i < 16; i++)
        {
            // Flat scaling at 8 bits. A level of 1 at QP 32 gives 16 * 51 * 32 = 26112, then 816
            // after the shift, and finally (816 + 16) >> 5 = 26. The 64-bit type is needed as
            // large levels at high QP exceed 32 bits.
            long long d = (long long)c[i] * 16 * levelScale[qp % 6] * (1LL << (qp / 6)) + 16;
            d >>= 5;
            d = d < -32768 ? -32768 : d > 32767 ? 32767 : d;
            res[i] = (int)((d + 16) >> 5);   // transform skip of a 4x4 block
        }
    }

    // Samples beyond the plane are dropped, and the sum saturates at 0 and 255.
    void put(int plane, int x0, int y0, int n, const uint8_t* pred, const std::vector<int>& res)
    {
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                if (x0 + x < rec.planeWidth(plane) && y0 + y < rec.planeHeight(plane))
                    rec.at(plane, x0 + x, y0 + y) = (uint8_t)clip8(pred[y * n + x] + res[y * n + x]);
    }

    int chromaModeOf(const CUData& cu, uint32_t cuAbs, uint32_t abs) const
    {
        // Only 4:4:4 can have a chroma mode per quarter of an NxN CU; the other formats use the
        // mode at the CU's first partition.
        uint32_t at = csp == 3 ? abs : cuAbs;
        int luma = cu.lumaIntraMode[at];
        int mode = cu.chromaIntraMode[at] == DM_CHROMA_IDX ? luma : cu.chromaIntraMode[at];
        // The remapping comes last, so it also applies to a mode derived from luma.
        return csp == 2 ? s_mode422[mode] : mode;
    }

    // One chroma block (both planes; 4:2:2 as two squares) of a TU.
    void chromaTU(const CUData& cu, uint32_t cuAbs, uint32_t abs, int log2C, bool intra)
    {
        const int n = 1 << log2C;
        const int xc = (int)(cu.pelX + g_zscanToPelX[abs]) >> hs, yc = (int)(cu.pelY + g_zscanToPelY[abs]) >> vs;
        const uint32_t parts = 1u << (2 * (log2C + hs - 2));   // luma partitions of the TU
        std::vector<uint8_t> pred(n * n);
        std::vector<int> res;
        for (int plane = 1; plane < 3; plane++)
        {
            const int16_t* c = cu.coeff[plane] + ((abs << 4) >> (hs + vs));
            // The lower 4:2:2 square is n rows further down and n * n coefficients later. It is
            // predicted only after the upper one is written, since intra prediction reads that
            // one's last row.
            for (int half = 0; half < (csp == 2 ? 2 : 1); half++)
            {
                int y = yc + half * n;
                uint32_t at = abs + (half ? parts / 2 : 0);
                if (intra)
                    predictIntra(plane, xc, y, n, chromaModeOf(cu, cuAbs, abs), pred.data());
                else
                    for (int i = 0; i < n * n; i++)
                        pred[i] = rec.at(plane, std::min(xc + i % n, rec.planeWidth(plane) - 1),
                                         std::min(y + i / n, rec.planeHeight(plane) - 1));
                residual(cu, at, plane, c + half * n * n, n, res);
                put(plane, xc, y, n, pred.data(), res);
            }
        }
    }

    // Walks the tree as cbfNode() does. abs moves on with the children, while cuAbs stays at the
    // CU's start for the chroma mode.
    void transform(const CUData& cu, uint32_t cuAbs, uint32_t abs, uint32_t d, uint32_t log2Size, bool intra)
    {
        const uint32_t parts = 1u << (2 * (log2Size - 2));
        if (cu.tuDepth[abs] > d)
        {
            for (uint32_t i = 0; i < 4; i++)
                transform(cu, cuAbs, abs + i * parts / 4, d + 1, log2Size - 1, intra);
            // One 4x4 block per chroma plane, or two in 4:2:2, serves all four 4x4 luma blocks and
            // follows them. The cast keeps the comparison signed.
            if (csp && (int)log2Size - 1 - hs < 2)
                chromaTU(cu, cuAbs, abs, 2, intra);
            return;
        }
        const int n = 1 << log2Size;
        const int x0 = (int)(cu.pelX + g_zscanToPelX[abs]), y0 = (int)(cu.pelY + g_zscanToPelY[abs]);
        std::vector<uint8_t> pred(n * n);
        if (intra)
            predictIntra(0, x0, y0, n, cu.lumaIntraMode[abs], pred.data());
        else
            for (int i = 0; i < n * n; i++)
                pred[i] = rec.at(0, std::min(x0 + i % n, width - 1), std::min(y0 + i / n, height - 1));
        std::vector<int> res;
        residual(cu, abs, 0, cu.coeff[0] + (abs << 4), n, res);
        put(0, x0, y0, n, pred.data(), res);
        if (csp && (int)log2Size - hs >= 2)
            chromaTU(cu, cuAbs, abs, (int)log2Size - hs, intra);
    }

    // 14-bit prediction sample of one list (H.265 8.5.3.3.3).
    int interSample(const Picture& ref, int plane, int x, int y, MV mv) const
    {
        const int pw = ref.planeWidth(plane), ph = ref.planeHeight(plane);
        // Coordinates are clamped to the plane, which repeats the border samples without end as
        // H.265 requires for vectors that point outside.
        auto at = [&](int px, int py) {
            return (int)ref.at(plane, std::max(0, std::min(pw - 1, px)), std::max(0, std::min(ph - 1, py)));
        };
        if (!plane)
        {
            // The mask and the arithmetic shift also work for negative vectors: -3 gives the whole
            // step -1 and the fraction 1, that is -0.75.
            const int fx = mv.x & 3, fy = mv.y & 3, ix = x + (mv.x >> 2), iy = y + (mv.y >> 2);
            if (!fx && !fy)
                return at(ix, iy) << 6;
            if (!fy)
            {
                int s = 0;
                for (int i = 0; i < 8; i++)
                    s += s_lumaFilter[fx][i] * at(ix + i - 3, iy);
                return s;
            }
            int s = 0;
            for (int j = 0; j < 8; j++)
            {
                int t = 0;
                if (!fx)
                    t = at(ix, iy + j - 3);
                else
                    for (int i = 0; i < 8; i++)
                        t += s_lumaFilter[fx][i] * at(ix + i - 3, iy + j - 3);
                s += s_lumaFilter[fy][j] * t;
            }
            // Two passes multiply by 64 twice, so one factor is removed. With a vertical pass
            // alone t was a plain sample, and there is nothing to remove.
            return fx ? s >> 6 : s;
        }
        // Converts to eighths of a chroma sample. A component of 5 remains 5 in a subsampled
        // direction and becomes 10 in a full one; the division is exact, so negative values are
        // not rounded.
        const int mx = mv.x * 2 / (1 << hs), my = mv.y * 2 / (1 << vs);
        const int fx = mx & 7, fy = my & 7, ix = x + (mx >> 3), iy = y + (my >> 3);
        if (!fx && !fy)
            return at(ix, iy) << 6;
        if (!fy)
        {
            int s = 0;
            for (int i = 0; i < 4; i++)
                s += s_chromaFilter[fx][i] * at(ix + i - 1, iy);
            return s;
        }
        int s = 0;
        for (int j = 0; j < 4; j++)
        {
            int t = 0;
            if (!fx)
                t = at(ix, iy + j - 1);
            else
                for (int i = 0; i < 4; i++)
                    t += s_chromaFilter[fx][i] * at(ix + i - 1, iy + j - 1);
            s += s_chromaFilter[fy][j] * t;
        }
        return fx ? s >> 6 : s;
    }

    // Predicts the whole CU sample by sample, without regard to PU shapes. Each partition must use
    // at least one list, and refs[l] must have a picture for each index used.
    void interPrediction(const CUData& cu, uint32_t abs, const std::vector<const Picture*> refs[2])
    {
        const int size = 1 << cu.log2Size[abs];
        const int x0 = (int)(cu.pelX + g_zscanToPelX[abs]), y0 = (int)(cu.pelY + g_zscanToPelY[abs]);
        for (int plane = 0; plane < (csp ? 3 : 1); plane++)
        {
            const int sx = plane ? hs : 0, sy = plane ? vs : 0;
            for (int y = 0; y < (size >> sy); y++)
                for (int x = 0; x < (size >> sx); x++)
                {
                    // The partition holding this sample carries its PU's motion.
                    int lx = (x << sx), ly = (y << sy);
                    const uint32_t p =
                        g_rasterToZscan[g_zscanToRaster[abs] + (uint32_t)(ly >> 2) * RASTER_SIZE + (uint32_t)(lx >> 2)];
                    const int px = (x0 >> sx) + x, py = (y0 >> sy) + y;
                    int v[2], used = 0;
                    for (int l = 0; l < 2; l++)
                        if (cu.interDir[p] & (1 << l))
                            v[used++] = interSample(*refs[l][cu.refIndex[l][p]], plane, px, py, cu.mv[l][p]);
                    // Two predictions are averaged without weights: 100 and 101 become (6400 +
                    // 6464 + 64) >> 7 = 101. A single one is just rounded back to 8 bits.
                    int out = used == 2 ? (v[0] + v[1] + 64) >> 7 : (v[0] + 32) >> 6;
                    if (px < rec.planeWidth(plane) && py < rec.planeHeight(plane))
                        rec.at(plane, px, py) = (uint8_t)clip8(out);
                }
        }
    }
};

} // namespace

// refs is read for inter CUs only. No deblocking or SAO is applied, so the result is the picture
// before the loop filters.
Picture CtuPicture::reconstruct(const std::vector<const Picture*> refs[2]) const
{
    Picture rec((int)cfg.sps.picWidthInLumaSamples, (int)cfg.sps.picHeightInLumaSamples, cfg.sps.chromaFormatIdc);
    Oracle o(*this, rec);
    for (uint32_t a = 0; a < numCtus; a++)
    {
        const CUData& cu = ctus[a];
        for (uint32_t abs = 0; abs < partsPerCtu;)
        {
            if (cu.predMode[abs] == MODE_NONE)
            {
                abs++;
                continue;
            }
            const bool intra = cu.isIntra(abs);
            if (!intra)
                o.interPrediction(cu, abs, refs);
            // An inter CU without coefficients is complete after prediction. An intra CU always
            // goes through the transform tree, since that is where it is predicted.
            if (!cu.isSkipped(abs) && (intra || cu.getQtRootCbf(abs)))
                o.transform(cu, abs, abs, 0, cu.log2Size[abs], intra);
            abs += 1u << (2 * (cu.log2Size[abs] - 2));
        }
    }
    return rec;
}

// Adds the picture to the stream and returns its reconstruction, which can serve as a reference
// for later pictures.
Picture writePicture(StreamWriter& w, CtuPicture& pic, const std::vector<const Picture*> refs[2])
{
    // Comes first, because both the coding and the reconstruction depend on the flags it derives.
    pic.finalize();
    std::vector<Bitstream*> substreams = pic.code();
    Picture rec = pic.reconstruct(refs);
    w.slice(pic.slice, pic.fd, pic.slice.sliceQp, substreams);
    // The hash comes from the oracle and not from the encoder, so a decoder that verifies it
    // compares its own output with this reconstruction.
    uint8_t digests[3][16];
    rec.md5(digests);
    SEIDecodedPictureHash hash;
    hashSEI(hash, digests, pic.cfg.sps.chromaFormatIdc);
    w.sei(hash, pic.cfg.sps);
    return rec;
}

} // namespace syntaxtest
