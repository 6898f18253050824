// Test-only stream writing: parameter sets filled for small test pictures,
// a writer that turns them, SEI messages, slice headers and slice data into
// an Annex-B stream, and hand-coded slice data for pictures whose content is
// known without any coding-tree records (intra CUs without residual, which
// predict mid-grey, and skipped CUs that copy reference 0).
#ifndef TESTS_ZORV_SYNTAX_STREAM_H
#define TESTS_ZORV_SYNTAX_STREAM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zorv/common/framedata.h"
#include "zorv/common/saoparam.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/nal.h"
#include "zorv/encoder/sei.h"
#include "tests/support/streamcheck.h"

namespace syntaxtest {

// Parameter sets of a small stream: one CTU size, minimum CU of the CTU size
// (no split flags), 16x16 transforms at most, one transform depth.
struct StreamConfig
{
    zorv::VPS vps{};
    zorv::SPS sps;
    zorv::PPS pps;
    // Flat and disabled unless a test sets them; copies of the configuration
    // share one set of lists.
    std::shared_ptr<zorv::ScalingList> scalingList;
    int initQpMinus26 = 0;

    StreamConfig(int width, int height, int csp, uint32_t log2Ctu = 4);

    // A deeper coding tree: CU sizes from 2^log2MinCu to 2^log2Ctu,
    // transforms up to 2^log2MaxTu with the given transform depths.
    void setCodingTree(uint32_t log2Ctu, uint32_t log2MinCu, uint32_t log2MaxTu, uint32_t depthIntra,
                       uint32_t depthInter, bool amp = false);
    // The CTU counts and partition sizes the SPS derives from the above.
    void setDerived();
    uint32_t ctuSize() const { return 1u << (sps.log2MinCodingBlockSize + sps.log2DiffMaxMinCodingBlockSize); }
    uint32_t ctuCols() const { return (sps.picWidthInLumaSamples + ctuSize() - 1) / ctuSize(); }
    uint32_t ctuRows() const { return (sps.picHeightInLumaSamples + ctuSize() - 1) / ctuSize(); }
};

// A slice record for the configuration: I slice, IDR, QP 26.
void initSlice(zorv::Slice& slice, const StreamConfig& cfg);

class StreamWriter
{
public:
    zorv::NALList nals;
    zorv::Entropy coder;
    zorv::Bitstream bs;

    // VPS, SPS and PPS units.
    void headers(const StreamConfig& cfg);
    // One SEI unit holding one message (prefix, or suffix for the hash).
    void sei(zorv::SEI& message, const zorv::SPS& sps);
    void aud(const zorv::Slice& slice);
    // One slice NAL unit: header, the substreams (entry points when the PPS
    // syncs entropy coding) and their data.
    void slice(const zorv::Slice& slice, const zorv::FrameData& frameData, int sliceQp,
               const std::vector<zorv::Bitstream*>& substreams, uint32_t sliceAddr = 0,
               uint32_t sliceAddrBits = 0);

    std::vector<uint8_t> bytes() const;
    std::string save(const std::string& name) const;
};

// Slice data of a picture coded with one CU per CTU, every CU either intra
// (planar, no residual) or skipped (merge candidate 0), one substream per CTU
// row when the PPS syncs entropy coding, else one for the slice.
class SimpleSliceData
{
public:
    SimpleSliceData(const StreamConfig& cfg, const zorv::Slice& slice);
    ~SimpleSliceData();

    // Codes the CTU rows firstRow to endRow - 1 (all rows by default) as one
    // slice; skipped CUs when `skip` (P and B slices only).
    void code(bool skip, bool losslessFlag = false, uint32_t firstRow = 0, uint32_t endRow = ~0u);

    std::vector<zorv::Bitstream*> substreams;

    // SAO syntax for the planes the slice header turns SAO on for: the
    // parameters of `sao` (per CTU raster address, merge modes included), or
    // SAO off in every CTU when there are none.
    bool saoLuma = false;
    bool saoChroma = false;
    const zorv::SAOParam* sao = nullptr;

private:
    void codeSao(zorv::Entropy& e, uint32_t col, uint32_t row);
    void codeCU(zorv::Entropy& e, uint32_t col, bool skip, bool losslessFlag);

    const StreamConfig& cfg;
    const zorv::Slice& slice;
    uint32_t rowOf = 0;
};

// The SAO syntax of one CTU (merge flags, then each plane's parameters) for
// the planes turned on; a merge is read from the luma parameters when luma
// SAO is on, else from Cb's.
void codeSaoCtu(zorv::Entropy& e, const zorv::SaoCtuParam* const param[3], bool luma, bool chroma, bool leftAllowed,
                bool upAllowed);

// A picture's decoded picture hash message (MD5).
void hashSEI(zorv::SEIDecodedPictureHash& sei, const uint8_t digests[3][16], int csp);

// Writes pictures one access unit at a time: slice data from
// SimpleSliceData, then the MD5 hash of the picture the test expects, so
// that decoding fails unless the decoder reconstructs exactly that picture.
class Sequence
{
public:
    StreamConfig& cfg;
    StreamWriter w;
    zorv::FrameData fd;
    zorv::SAOParam sao;
    std::vector<streamcheck::Picture> expected;
    std::vector<uint32_t> substreamBytes;   // of the last slice written

    explicit Sequence(StreamConfig& c) : cfg(c)
    {
        fd.saoParam = &sao;
        w.headers(cfg);
    }

    void picture(const zorv::Slice& slice, bool skip, const streamcheck::Picture& decoded, uint32_t sliceRows = ~0u)
    {
        const uint32_t rows = cfg.ctuRows();
        const uint32_t step = sliceRows < rows ? sliceRows : rows;
        uint32_t addrBits = 0;
        while ((1u << addrBits) < cfg.ctuCols() * rows)
            addrBits++;
        for (uint32_t first = 0; first < rows; first += step)
        {
            SimpleSliceData data(cfg, slice);
            data.saoLuma = cfg.sps.sampleAdaptiveOffsetEnabled && sao.saoFlag[0];
            data.saoChroma = cfg.sps.sampleAdaptiveOffsetEnabled && cfg.sps.chromaFormatIdc && sao.saoFlag[1];
            data.code(skip, false, first, first + step);
            substreamBytes.clear();
            for (zorv::Bitstream* b : data.substreams)
                substreamBytes.push_back(b->byteCount);
            w.slice(slice, fd, slice.sliceQp, data.substreams, first * cfg.ctuCols(), addrBits);
        }
        uint8_t digests[3][16];
        decoded.md5(digests);
        zorv::SEIDecodedPictureHash hash;
        hashSEI(hash, digests, cfg.sps.chromaFormatIdc);
        w.sei(hash, cfg.sps);
        expected.push_back(cropped(decoded));
    }

    streamcheck::Picture grey() const
    {
        return streamcheck::Picture((int)cfg.sps.picWidthInLumaSamples, (int)cfg.sps.picHeightInLumaSamples, cfg.sps.chromaFormatIdc);
    }

    std::string save(const char* name) { return w.save(name); }

    ::testing::AssertionResult decodes(const char* name) { return streamcheck::decodesTo(save(name), expected); }

private:
    streamcheck::Picture cropped(const streamcheck::Picture& full) const
    {
        if (!cfg.sps.conformanceWindowEnabled)
            return full;
        const zorv::SPS& sps = cfg.sps;
        streamcheck::Picture out((int)sps.picWidthInLumaSamples - sps.confWinLeftOffset - sps.confWinRightOffset,
                    (int)sps.picHeightInLumaSamples - sps.confWinTopOffset - sps.confWinBottomOffset, full.csp);
        for (int p = 0; p < out.numPlanes(); p++)
        {
            int dx = p ? sps.confWinLeftOffset * out.planeWidth(p) / out.width : sps.confWinLeftOffset;
            int dy = p ? sps.confWinTopOffset * out.planeHeight(p) / out.height : sps.confWinTopOffset;
            for (int y = 0; y < out.planeHeight(p); y++)
                for (int x = 0; x < out.planeWidth(p); x++)
                    out.at(p, x, y) = full.at(p, x + dx, y + dy);
        }
        return out;
    }
};

// An I picture (IDR, POC 0) and its grey reconstruction.
inline void writeIdr(Sequence& seq, zorv::Slice& slice)
{
    initSlice(slice, seq.cfg);
    seq.picture(slice, false, seq.grey());
}

// Turns an initialised slice into a trailing P or B picture at `poc` whose
// own reference set holds the given past pictures (all used).
inline void makeInter(zorv::Slice& slice, int sliceType, int poc, std::vector<int> deltas, int numRef0, int numRef1)
{
    slice.nalUnitType = zorv::NAL_UNIT_CODED_SLICE_TRAIL_R;
    slice.sliceType = sliceType;
    slice.poc = poc;
    slice.spsRpsIndex = -1;
    slice.rps = zorv::RPS();
    slice.rps.numNegative = (int)deltas.size();
    slice.rps.numPictures = (int)deltas.size();
    for (size_t i = 0; i < deltas.size(); i++)
    {
        slice.rps.deltaPocs[i] = deltas[i];
        slice.rps.used[i] = true;
    }
    slice.numRefIdx[0] = numRef0;
    slice.numRefIdx[1] = numRef1;
}

} // namespace syntaxtest

#endif
