// Test-only coding harness: the encoder's own pictures (frame, frame data,
// padded reconstruction) behind a CTU-lab picture. The lab holds the CTU
// records and writes them; the harness rebuilds every CU in coding order
// through the encoder's prediction (intra TUs in z-order from the
// reconstruction so far, inter PUs by motion compensation from earlier
// harness pictures), adds the residual, and the stream carries the MD5 of
// that reconstruction, which the decoders must reproduce byte for byte.
#ifndef TESTS_ZORV_CODING_HARNESS_H
#define TESTS_ZORV_CODING_HARNESS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zorv/common/cudata.h"
#include "zorv/common/frame.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/yuv.h"
#include "zorv/encoder/predict.h"
#include "zorv/zorv.h"
#include "tests/zorv/filterdriver.h"
#include "tests/support/streamcheck.h"
#include "tests/zorv/syntax_ctu.h"

namespace harness {

// The process-wide kernel table as the encoder fills it, once.
void ensurePrimitives();

class CodedPicture
{
public:
    // The lab's slice must name its references (refRecons, from earlier
    // pictures' `recon`, borders extended) before CUs are rebuilt.
    explicit CodedPicture(syntaxtest::CtuPicture& lab);
    ~CodedPicture();

    syntaxtest::CtuPicture& lab;
    zorv_param param;
    zorv::PicYuv recon;
    zorv::Frame frame;
    bool created = false;

    // A CU record of the CU that starts at absPartIdx of CTU ctu (already
    // placed in the lab's records): its geometry and a copy of its record,
    // over the lab's CTU records as the coded neighbours.
    zorv::CUData& cuRecord(uint32_t ctu, uint32_t absPartIdx, zorv::CUGeom& geom);

    // Rebuilds one CU, or every CU of the picture in coding order.
    void reconstructCU(uint32_t ctu, uint32_t absPartIdx);
    void reconstructAll();

    // Makes the reconstruction the source: every CU of the lab's records
    // (lossless, one transform unit each, not 4:2:2) is predicted in coding
    // order and gets source minus prediction as its residual.
    void codeLosslessFrom(const streamcheck::Picture& source);

    // The picture the encoder codes, in the encoder's picture type (the
    // reconstruction's offset tables), as the frame's source; false when it
    // could not be allocated.
    bool setSource(const streamcheck::Picture& src);
    zorv::PicYuv source;
    bool hasSource = false;

    // The reconstruction as the decoder writes it; padded margins for use
    // as a reference.
    streamcheck::Picture picture() const;
    void extendBorders();

    CodedPicture(const CodedPicture&) = delete;
    CodedPicture& operator=(const CodedPicture&) = delete;

private:
    zorv::CUDataMemPool pools[4];
    zorv::CUData records[4];
    zorv::Predict predict;
    zorv::Yuv predYuv[4];

    void transformUnit(zorv::CUData& cu, const zorv::CUGeom& geom, uint32_t absPartIdx, uint32_t tuDepth);
    void chromaBlocks(zorv::CUData& cu, const zorv::CUGeom& geom, uint32_t absPartIdx, uint32_t tuDepth,
                     uint32_t log2TrSizeC);
    void addResidual(const zorv::CUData& cu, uint32_t absInCu, int plane, int n, zorv::pixel* dst, intptr_t stride,
                     const int16_t* coeff);
};

// The pictures of one stream in decoding order, each with its own slice,
// lab records and harness picture; earlier ones are the references of later
// ones. The writer starts with the parameter sets.
class Sequence
{
public:
    explicit Sequence(const syntaxtest::StreamConfig& cfg);

    const syntaxtest::StreamConfig& cfg;
    syntaxtest::StreamWriter writer;
    std::vector<streamcheck::Picture> decoded;   // reconstructions in decoding order

    // A new picture whose slice `setup` prepares (type, references) before
    // its records exist; the caller fills the records and rebuilds the CUs.
    CodedPicture& add(const std::function<void(zorv::Slice&)>& setup = nullptr);
    // Picture n as entry refIdx of a slice's list: its frame (which the
    // deblocking compares), reconstruction and POC.
    void setReference(zorv::Slice& slice, int list, int refIdx, size_t n);
    // Writes the last picture added (filtered as writeCoded does), keeps
    // its reconstruction and extends its borders for later pictures.
    const streamcheck::Picture& write(const filtertest::FilterOptions* filter = nullptr,
                                      const streamcheck::Picture* source = nullptr);
    std::string save(const std::string& name) const { return writer.save(name); }

private:
    std::vector<std::unique_ptr<zorv::Slice>> slices;
    std::vector<std::unique_ptr<syntaxtest::CtuPicture>> labs;
    std::vector<std::unique_ptr<CodedPicture>> pictures;
};

// Pictures of a 4:2:0 y4m clip of SUITE_CLIPS_DIR, cropped to w x h at
// (x0, y0) (even); a missing or short clip fails the test.
bool readCrop(const std::string& name, int x0, int y0, int w, int h, const std::vector<int>& frames,
              std::vector<streamcheck::Picture>& out);

// A 4:2:0 picture in chroma format csp, chroma sampled from its planes.
streamcheck::Picture inChromaFormat(const streamcheck::Picture& p420, int csp);

// Codes the picture as slices of whole CTU rows (the lab's slice rows) into
// the writer's stream, then the hash message of the harness reconstruction;
// returns that reconstruction. With `filter`, the product's deblocking and
// SAO (deciding against `source`, else the reconstruction) run over it
// first through the frame filter's schedule: the slices carry the SAO
// syntax, the hash and the returned picture are the filtered ones, which
// also replace the harness reconstruction.
streamcheck::Picture writeCoded(syntaxtest::StreamWriter& w, CodedPicture& pic,
                                const filtertest::FilterOptions* filter = nullptr,
                                const streamcheck::Picture* source = nullptr);

} // namespace harness

#endif
