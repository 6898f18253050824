// Test-only driver of the intra CU decision: a harness picture whose CTUs
// are decided one by one with what the CTU entry of the encoder provides
// (CTU QP from the base QP and the test's adaptive-quantisation offsets,
// lambdas, entropy contexts, source, SSIM denominators).
#ifndef TESTS_ZORV_ANALYSIS_DRIVER_H
#define TESTS_ZORV_ANALYSIS_DRIVER_H

#include <cstdint>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "zorv/common/framedata.h"
#include "zorv/encoder/analysis.h"

namespace analysistest {

struct DecisionOptions
{
    int rd = 3;
    int rdoq = 0;
    bool psy = false;          // psy-rd, and psy-rdoq with RDOQ
    bool ssim = false;
    bool tskip = false;
    bool cuLossless = false;
    bool splitrdSkip = false;
    uint32_t qgSize = 0;       // non-zero: delta QP with this group size
    double aqAmplitude = 0;    // non-zero: random AQ offsets within +-amplitude
    int refineIntra = 0;
    bool loaded = false;       // analysis reuse: decisions are loaded
    uint32_t limitTu = 0;
    bool rdRefine = false;
    uint32_t seed = 1;
};

class IntraDecider
{
public:
    // Sets the parameters, source, search and workspace up; `ready` tells
    // whether everything was allocated. The lab's slice and PPS must be
    // final.
    IntraDecider(harness::CodedPicture& coded, const streamcheck::Picture& src, const DecisionOptions& opt);
    ~IntraDecider();

    harness::CodedPicture& coded;
    DecisionOptions opt;
    zorv::ThreadLocalData tld[1];
    std::vector<zorv::RCStatCU> ctuStats;
    std::vector<double> aqOffsets;     // the lookahead's layout of quantisation groups
    bool ready = false;

    zorv::Analysis& analysis() { return tld[0].analysis; }

    // Decides CTU a from its root, its record reset first (and, with
    // `loaded`, given the depths, part modes and intra modes of that record
    // of an earlier decision); returns the depth-0 best mode and the CTU QP.
    zorv::Mode& decide(uint32_t a, int* qpOut = nullptr, const zorv::CUData* loaded = nullptr);

    // Decides CTU a through the CTU entry, its record reset first (unless
    // `reset` is false: the caller prepared it), from `context` (the
    // slice's initial contexts when null); then leaves the record as the
    // writer reads it (coefficients of blocks coded without cbf cleared).
    zorv::Mode& compress(uint32_t a, const zorv::Entropy* context = nullptr, bool reset = true);

    IntraDecider(const IntraDecider&) = delete;
    IntraDecider& operator=(const IntraDecider&) = delete;
};

// Clears what the decision reads of a CTU record, as initCTU does in the
// encoder (the lab's records have no fill functions).
void resetRecord(zorv::CUData& ctu);

// Clears the coefficients the CTU record keeps for transform blocks coded
// without cbf (and every block of CUs without residual), which the stream
// writer would otherwise code: it derives the flags from the coefficients.
void clearUncodedBlocks(zorv::CUData& ctu);

// The chroma-weighted sum of squared errors of the CTU's visible w x h area
// between two pictures.
uint64_t ctuSse(zorv::PicYuv& a, zorv::PicYuv& b, const zorv::CUData& ctu, uint32_t w, uint32_t h,
                const zorv::RDCost& rd);

} // namespace analysistest

#endif
