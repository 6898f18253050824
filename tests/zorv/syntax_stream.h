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

} // namespace syntaxtest

#endif
