/*
 * Builds small HEVC test streams from hand-filled parameter sets, without running an encoder's
 * analysis. A configuration supplies the picture geometry, a slice record points into it, and the
 * slice data coder turns CTU rows into entropy-coded substreams that it owns. The writer then
 * codes each unit into one shared bit buffer and appends it to its NAL list, from which the stream
 * bytes are taken. Headers come first, then the slices and hash message of each picture.
 */
#include "tests/zorv/syntax_stream.h"

#include <cstring>

#include "tests/support/streamcheck.h"

using namespace zorv;

namespace syntaxtest {

// The CTU size is also the minimum CU size (difference 0), which SimpleSliceData relies on because
// it writes no split flags. The derived counts come last, since they read the sizes set here.
StreamConfig::StreamConfig(int width, int height, int csp, uint32_t log2Ctu)
    : scalingList(std::make_shared<ScalingList>())
{
    EXPECT_TRUE(scalingList->init());
    scalingList->setDefaultScalingList();
    scalingList->enabled = false;
    scalingList->setupQuantMatrices(csp);
    ProfileTierLevel& ptl = vps.ptl;
    memset(&ptl, 0, sizeof(ptl));
    ptl.profileIdc = csp == 1 || csp == 0 ? 1 : 4;   // Main, or range extensions
    ptl.profileCompatibilityFlag[ptl.profileIdc] = true;
    // A Main stream is decodable by a Main 10 decoder too, so both compatibility flags are raised.
    if (ptl.profileIdc == 1)
        ptl.profileCompatibilityFlag[2] = true;
    ptl.levelIdc = 93;
    ptl.bitDepthConstraint = 8;
    ptl.chromaFormatConstraint = csp;
    ptl.progressiveSourceFlag = true;
    ptl.frameOnlyConstraintFlag = true;
    vps.maxSubLayers = 1;
    vps.maxNumReorderPics = 0;
    vps.maxDecPicBuffering = 2;
    vps.maxLatencyIncrease = 0;

    sps.chromaFormatIdc = csp;
    sps.picWidthInLumaSamples = (uint32_t)width;
    sps.picHeightInLumaSamples = (uint32_t)height;
    sps.log2MinCodingBlockSize = log2Ctu;
    sps.log2DiffMaxMinCodingBlockSize = 0;
    sps.log2MaxPocLsb = 8;
    // A transform may not exceed the CTU: log2Ctu 3 gives 8x8, while 4 and above give 16x16.
    sps.log2MaxTransformBlockSize = log2Ctu < 4 ? log2Ctu : 4;
    sps.log2MinTransformBlockSize = 2;
    sps.tuMaxDepthInter = 1;
    sps.tuMaxDepthIntra = 1;
    sps.maxSubLayers = 1;
    sps.maxDecPicBuffering = 2;
    sps.maxNumReorderPics = 0;
    sps.maxLatencyIncrease = 0;
    sps.vui.numUnitsInTick = 1;
    sps.vui.timeScale = 25;

    pps.loopFilterAcrossSlicesEnabled = true;
    setDerived();
}

// Must run again after any change to picture or block sizes. ctuCols() and ctuRows() compute their
// values on each call, but the counts stored here would go stale.
void StreamConfig::setDerived()
{
    const uint32_t log2Ctu = sps.log2MinCodingBlockSize + sps.log2DiffMaxMinCodingBlockSize;
    // Rounds up so that a partial CTU at the edge counts: width 20 with 16x16 CTUs gives (20 + 15)
    // >> 4 = 2.
    sps.numCtuInWidth = (sps.picWidthInLumaSamples + (1u << log2Ctu) - 1) >> log2Ctu;
    sps.numCtuInHeight = (sps.picHeightInLumaSamples + (1u << log2Ctu) - 1) >> log2Ctu;
    sps.numCtusInFrame = sps.numCtuInWidth * sps.numCtuInHeight;
    // Partitions are 4x4 samples, hence the 2: a 16x16 CTU has 4 per side and 16 in all.
    sps.numPartInCUSize = 1u << (log2Ctu - 2);
    sps.numPartitions = sps.numPartInCUSize * sps.numPartInCUSize;
}

// log2MinCu must not exceed log2Ctu, as the difference is unsigned. Sizes 6 and 3 give a
// difference of 3, CUs from 64x64 down to 8x8.
void StreamConfig::setCodingTree(uint32_t log2Ctu, uint32_t log2MinCu, uint32_t log2MaxTu, uint32_t depthIntra,
                                 uint32_t depthInter, bool amp)
{
    sps.log2MinCodingBlockSize = log2MinCu;
    sps.log2DiffMaxMinCodingBlockSize = log2Ctu - log2MinCu;
    sps.log2MaxTransformBlockSize = log2MaxTu;
    sps.tuMaxDepthIntra = depthIntra;
    sps.tuMaxDepthInter = depthInter;
    sps.ampEnabled = amp;
    sps.ampDepthLimit = amp ? log2Ctu - log2MinCu : 0;
    setDerived();
}

// The slice keeps pointers into cfg, so cfg must outlive it. The reference counts and QP offset
// are copied, and a later change to cfg does not reach them.
void initSlice(Slice& slice, const StreamConfig& cfg)
{
    slice.sps = &cfg.sps;
    slice.pps = &cfg.pps;
    slice.nalUnitType = NAL_UNIT_CODED_SLICE_IDR_W_RADL;
    slice.sliceType = I_SLICE;
    slice.sliceQp = 26;
    slice.poc = 0;
    slice.lastIdrPoc = 0;
    slice.numRefIdx[0] = slice.numRefIdx[1] = 0;
    slice.defaultNumRefIdx[0] = cfg.pps.numRefIdxDefaultActive[0];
    slice.defaultNumRefIdx[1] = cfg.pps.numRefIdxDefaultActive[1];
    slice.maxNumMergeCand = 5;
    slice.initQpMinus26 = cfg.initQpMinus26;
    slice.numSpsRps = cfg.sps.numShortTermRps;
    slice.spsRpsIndex = -1;
    slice.colFromL0 = true;
    slice.loopFilterAcrossSlices = true;
}

// The one bit buffer serves all three units, so each is reset, coded, aligned and serialized
// before the next starts. The order follows the references: the SPS names a VPS, the PPS an SPS.
void StreamWriter::headers(const StreamConfig& cfg)
{
    coder.bitTarget = &bs;
    bs.resetBits();
    coder.codeVPS(cfg.vps);
    bs.writeByteAlignment();
    nals.serialize(NAL_UNIT_VPS, bs);

    bs.resetBits();
    coder.codeSPS(cfg.sps, *cfg.scalingList, cfg.vps.ptl);
    bs.writeByteAlignment();
    nals.serialize(NAL_UNIT_SPS, bs);

    bs.resetBits();
    coder.codePPS(cfg.pps, cfg.initQpMinus26);
    bs.writeByteAlignment();
    nals.serialize(NAL_UNIT_PPS, bs);
}

void StreamWriter::sei(SEI& message, const SPS& sps)
{
    bs.resetBits();
    // A message that declines to write adds no unit to the stream.
    if (!message.write(bs, sps))
        return;
    bs.writeByteAlignment();
    nals.serialize(message.payloadType == DECODED_PICTURE_HASH ? NAL_UNIT_SUFFIX_SEI : NAL_UNIT_PREFIX_SEI, bs);
}

void StreamWriter::aud(const Slice& slice)
{
    coder.bitTarget = &bs;
    bs.resetBits();
    coder.codeAUD(slice);
    bs.writeByteAlignment();
    nals.serialize(NAL_UNIT_ACCESS_UNIT_DELIMITER, bs);
}

// Needs at least one substream when the PPS syncs entropy coding, because the entry point count is
// the substream count minus 1.
void StreamWriter::slice(const Slice& slice, const FrameData& frameData, int sliceQp,
                         const std::vector<Bitstream*>& substreams, uint32_t sliceAddr, uint32_t sliceAddrBits)
{
    coder.bitTarget = &bs;
    bs.resetBits();
    coder.codeSliceHeader(slice, frameData, sliceAddr, sliceAddrBits, sliceQp);

    // serializeSubstreams wants a contiguous array, while the caller holds separate pointers;
    // copying also leaves the caller's streams untouched.
    std::vector<Bitstream> copies(substreams.size());
    std::vector<uint32_t> sizes(substreams.size());
    for (size_t i = 0; i < substreams.size(); i++)
        for (uint32_t b = 0; b < substreams[i]->byteCount; b++)
            copies[i].writeByte(substreams[i]->buffer[b]);
    uint32_t maxSize = nals.serializeSubstreams(sizes.data(), (uint32_t)copies.size(), copies.data());
    // The sizes must be known before the header can end, hence serializing the substreams first.
    // Three rows need two entry points, as the first substream starts right after the header.
    if (slice.pps->entropyCodingSyncEnabled)
        coder.codeSliceHeaderWPPEntryPoints(sizes.data(), (uint32_t)substreams.size() - 1, maxSize);
    bs.writeByteAlignment();
    nals.serialize((NalUnitType)slice.nalUnitType, bs);
}

std::vector<uint8_t> StreamWriter::bytes() const
{
    return std::vector<uint8_t>(nals.auBuffer, nals.auBuffer + nals.auOccupancy);
}

std::string StreamWriter::save(const std::string& name) const
{
    std::string path = streamcheck::tempPath(name);
    streamcheck::writeFile(path, bytes());
    return path;
}

SimpleSliceData::SimpleSliceData(const StreamConfig& c, const Slice& s) : cfg(c), slice(s) {}

// code() allocates the substreams and this object frees them, so the pointers are valid only
// during its lifetime.
SimpleSliceData::~SimpleSliceData()
{
    for (Bitstream* b : substreams)
        delete b;
}

void codeSaoCtu(Entropy& e, const SaoCtuParam* const param[3], bool luma, bool chroma, bool leftAllowed,
                bool upAllowed)
{
    if (!luma && !chroma)
        return;
    // The merge flags belong to the slice data; the rest is codeSaoOffset.
    const int merge = (luma ? param[0] : param[1])->mergeMode;
    // A merge flag is sent only for a neighbour that may be used. With mergeMode 2 and both
    // allowed, the bins are 0 then 1 and no offsets follow.
    if (leftAllowed)
    {
        e.encodeBin(merge == 1, e.contextState[CTX_SAO_MERGE_FLAG]);
        if (merge == 1)
            return;
    }
    if (upAllowed)
    {
        e.encodeBin(merge == 2, e.contextState[CTX_SAO_MERGE_FLAG]);
        if (merge == 2)
            return;
    }
    if (luma)
        e.codeSaoOffset(*param[0], 0);
    if (chroma)
    {
        e.codeSaoOffset(*param[1], 1);
        e.codeSaoOffset(*param[2], 2);
    }
}

void SimpleSliceData::codeSao(Entropy& e, uint32_t col, uint32_t row)
{
    SaoCtuParam off;
    off.reset();
    // The address counts from the start of the picture, even when the slice starts further down.
    uint32_t addr = row * cfg.ctuCols() + col;
    const SaoCtuParam* param[3] = { &off, &off, &off };
    if (sao)
        for (int p = 0; p < (cfg.sps.chromaFormatIdc ? 3 : 1); p++)
            param[p] = &sao->ctuParam[p][addr];
    // The row is relative to the slice, because merging up must not cross into the slice above.
    // Slices start at column 0, so a left neighbour is in the same slice.
    codeSaoCtu(e, param, saoLuma, saoChroma, col > 0, rowOf > 0);
}

void SimpleSliceData::codeCU(Entropy& e, uint32_t col, bool skip, bool losslessFlag)
{
    const PPS& pps = cfg.pps;
    const int csp = cfg.sps.chromaFormatIdc;

    if (pps.transquantBypassEnabled)
        e.encodeBin(losslessFlag, e.contextState[CTX_CU_TRANSQUANT_BYPASS_FLAG]);
    if (!slice.isIntra())
    {
        // Every CU of the picture is skipped or none is, and the CTU above
        // is in the slice unless this is the first row.
        uint32_t ctx = skip ? (col > 0) + (rowOf != 0) : 0;
        // At column 0 of the slice's second row a skipped CU uses context 1, at column 3 of that
        // row context 2.
        e.encodeBin(skip, e.contextState[CTX_SKIP_FLAG + ctx]);
        if (skip)
        {
            if (slice.maxNumMergeCand > 1)
                e.encodeBin(0, e.contextState[CTX_MERGE_IDX_EXT]);
            return;
        }
        e.encodeBin(1, e.contextState[CTX_PRED_MODE]);       // intra
    }
    e.encodeBin(1, e.contextState[CTX_PART_SIZE]);            // 2Nx2N at the minimum size
    e.encodeBin(1, e.contextState[CTX_INTRA_PRED_MODE]);      // prev_intra_luma_pred_flag
    // The CU above lies in another CTU and counts as DC, as does a missing left one. DC with DC
    // puts planar first, and so does a planar left neighbour, so index 0 is planar everywhere.
    e.encodeBinEP(0);                                         // mpm_idx 0: planar
    if (csp)
        e.encodeBin(0, e.contextState[CTX_CHROMA_PRED_MODE]); // derived from luma
    if (csp)
        for (int plane = 0; plane < 2; plane++)
        {
            // In 4:2:2 a chroma plane has two square blocks, one above the other, each with its
            // own flag.
            e.encodeBin(0, e.contextState[CTX_QT_CBF + 2]);
            if (csp == 2)
                e.encodeBin(0, e.contextState[CTX_QT_CBF + 2]);
        }
    e.encodeBin(0, e.contextState[CTX_QT_CBF + 1]);           // cbf_luma at depth 0
}

void SimpleSliceData::code(bool skip, bool losslessFlag, uint32_t firstRow, uint32_t endRow)
{
    const bool wpp = cfg.pps.entropyCodingSyncEnabled;
    const uint32_t cols = cfg.ctuCols();
    // Clamps both the default ~0u and an overshooting last slice: with 5 rows in steps of 2, the
    // third slice asks for 4 to 6 and codes row 4.
    const uint32_t rows = endRow < cfg.ctuRows() ? endRow : cfg.ctuRows();

    Entropy initial, e, saved;
    initial.resetEntropy(slice.sliceType, slice.sliceQp);
    e.copyFrom(initial);

    for (uint32_t row = firstRow; row < rows; row++)
    {
        if (row == firstRow || wpp)
            substreams.push_back(new Bitstream);
        e.bitTarget = substreams.back();
        if (wpp && row > firstRow)
        {
            // A wavefront row restarts the arithmetic coder but inherits the contexts left by the
            // second CTU of the row above. A picture one CTU wide has no such CTU and starts from
            // the initial contexts.
            e.copyState(initial);
            if (cols > 1)
                e.copyContextsFrom(saved);
            else
                e.copyContextsFrom(initial);
        }
        for (uint32_t col = 0; col < cols; col++)
        {
            rowOf = row - firstRow;
            codeSao(e, col, row);
            codeCU(e, col, skip, losslessFlag);
            if (wpp && col == 1)
                saved.copyContextsFrom(e);
            // end_of_slice_segment_flag, then at the end of a wavefront row
            // end_of_subset_one_bit; either 1 closes the substream.
            bool lastInSlice = row == rows - 1 && col == cols - 1;
            bool lastInRow = col == cols - 1;
            // With wavefronts and 3x2 CTUs, the end of row 0 codes 0 then 1, and the end of row 1
            // codes a single 1.
            e.encodeBinTrm(lastInSlice);
            if (lastInSlice || (wpp && lastInRow))
            {
                if (!lastInSlice)
                    e.encodeBinTrm(1);
                e.finish();
                substreams.back()->writeByteAlignment();
            }
        }
    }
}

void hashSEI(SEIDecodedPictureHash& sei, const uint8_t digests[3][16], int csp)
{
    sei.method = SEIDecodedPictureHash::MD5;
    memcpy(sei.digest, digests, sizeof(sei.digest));
    // One byte for the method plus 16 per plane: 49 bytes, or 17 for 4:0:0, whose chroma digests
    // are copied but not counted.
    sei.setSize(1 + (csp ? 3 : 1) * 16);
}

} // namespace syntaxtest
