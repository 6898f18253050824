// The inter residual rows of the stream tests: a case's options, and the
// I, P and B pictures coded with them through the inter search and its
// residual path, each stream decoded against the search's reconstruction.
#ifndef TESTS_ZORV_INTER_RESIDUAL_ROWS_H
#define TESTS_ZORV_INTER_RESIDUAL_ROWS_H

#include <cstdint>
#include <functional>

#include "tests/zorv/search_inter_coder.h"

namespace residualtest {

using searchtest::InterCoder;

// The options of one row.
struct ResidualCase
{
    const char* name;
    int csp = zorv::Chroma420;
    int qp = 30;
    int rdoq = 0;
    bool psy = false;       // psy-rd (and psy-rdoq with RDOQ)
    bool ssim = false;
    bool tskip = false;
    bool tskipFast = false;
    bool signHide = false;
    bool lossless = false;  // every inter CU transquant-bypassed
    uint32_t log2Ctu = 5;
    uint32_t log2MaxTu = 5;
    uint32_t tuDepthInter = 2;
    int limitTu = 0;
    int qgDepth = -1;       // delta QP group depth, -1 none; QPs random per group
    int cbOffset = 0, crOffset = 0;
    int lists = 0;          // 0 flat, 1 default, 2 from a file
    bool plain = false;     // the residual without decision
    int rdLevel = 3;
    const char* clip = "dog_352x288_41f.y4m";
    int x0 = 96, y0 = 80;
    bool sharpChroma = false;   // chroma recoloured in two levels by the luma under it
    int intraEvery = 0;         // every n-th CU an intra candidate instead
    bool still = false;         // every picture the first source picture
};

// What the trees kept and the searches chose over the rows run.
struct Totals
{
    InterCoder::TreeStats tree;
    int cus = 0, skipped = 0, intra = 0, intraNxN = 0, intra64 = 0, parts[8] = {};
};

// I, P and low-delay B pictures of a 128x64 crop in the case's format; the
// inter CUs coded by the case's residual path; `prepare` may adjust each
// inter picture's coder before its CUs. Every picture decodes to the
// search's reconstruction.
void codeResidualStream(const ResidualCase& c, uint32_t seed, Totals& totals,
                        const std::function<void(InterCoder&)>& prepare = nullptr);

} // namespace residualtest

#endif
