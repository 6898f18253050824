// Test-only frame filter: runs the product's deblocking, SAO decision and
// SAO application over a CTU-lab picture in the frame filter's column
// schedule (vertical edges of CTU c, horizontal edges of c - 1 with the
// saved above line, the SAO decision of c - 2, SAO of the row above at
// c - 3, row tails, lossless CUs restored), or in whole-picture order, and
// computes the decoded picture hashes of the result.
#ifndef TESTS_ZORV_FILTERDRIVER_H
#define TESTS_ZORV_FILTERDRIVER_H

#include <memory>
#include <vector>

#include "zorv/common/frame.h"
#include "zorv/common/picyuv.h"
#include "zorv/encoder/sao.h"
#include "zorv/encoder/sei.h"
#include "zorv/zorv.h"
#include "tests/support/streamcheck.h"
#include "tests/zorv/syntax_ctu.h"

namespace filtertest {

struct FilterOptions
{
    bool deblock = true;
    bool sao = true;
    bool saoNonDeblock = false;
    bool limitSao = false;
    int hash = 1;            // 0 none, 1 MD5, 2 CRC, 3 checksum
    int lowresType = 0;      // LowresSliceType of the picture
};

// The kernel table as the encoder fills it (default parameters), once.
void ensurePrimitives();

// The encoder's parameters of a lab picture: its size, colour space and
// coding tree, one frame thread, the rest default.
void labParam(const syntaxtest::CtuPicture& pic, zorv_param& param);

// Copies between the lab's pictures and the encoder's padded planes.
void toPicYuv(const streamcheck::Picture& from, zorv::PicYuv& to);
streamcheck::Picture fromPicYuv(const zorv::PicYuv& from, int width, int height, int csp);

// The transform-skip lab configuration of the filter streams: ctu of
// 1 << log2Ctu down to 8x8 CUs, cu delta QP at 8x8, the loop filters as
// given, no filtering across slices.
syntaxtest::StreamConfig filterStreamConfig(int width, int height, int csp, uint32_t log2Ctu, bool deblock, bool sao);

// Bits of slice_segment_address for a picture of numCtus CTUs.
uint32_t sliceAddressBits(uint32_t numCtus);

// What SAO compares the reconstruction with: the reconstruction moved by a
// per-CTU bias and a fixed ripple, except in lossless CUs, whose
// reconstruction is the source.
streamcheck::Picture syntheticSource(const syntaxtest::CtuPicture& pic, const streamcheck::Picture& rec,
                                     uint32_t seed);

class FrameFilterDriver
{
public:
    // recon: the lab's reconstruction (filtered in place in the driver's
    // copy); source: what SAO compares against, equal to the reconstruction
    // in lossless CUs. The lab's records must be final (coded once).
    FrameFilterDriver(syntaxtest::CtuPicture& pic, const streamcheck::Picture& recon,
                      const streamcheck::Picture& source, const FilterOptions& options);
    ~FrameFilterDriver();

    void runColumnSchedule();
    void runWholePicture();

    streamcheck::Picture picture() const;
    zorv::SAOParam* saoParam() const { return pic.fd.saoParam; }
    // The hash message of the filtered picture.
    void hashMessage(zorv::SEIDecodedPictureHash& sei) const { sei = hash; }

    zorv_param param;
    zorv::PicYuv recon;
    zorv::PicYuv source;
    zorv::Frame frame;
    std::vector<std::unique_ptr<zorv::SAO>> rowSao;

private:
    syntaxtest::CtuPicture& pic;
    FilterOptions opt;
    zorv::SEIDecodedPictureHash hash;
    uint32_t md5Ready = 0;
    struct PlaneState;
    std::unique_ptr<PlaneState> state;

    void start();
    void processRowTasks(uint32_t row);
    void processSaoCtu(uint32_t row, uint32_t col);
    void copySaoAboveRef(uint32_t row, uint32_t col);
    void decideSao(uint32_t row, uint32_t col);
    void restoreLossless(const zorv::CUData& ctu, const zorv::CUGeom& geom);
    void hashRows(uint32_t firstRow, uint32_t endRow);
    void finishHashes();
    void rowEnd();
    int numPlanes() const { return param.inputCsp ? 3 : 1; }
};

} // namespace filtertest

#endif
