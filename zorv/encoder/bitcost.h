// Motion-vector bit costs: process-wide tables of the estimated bits of one
// MV-difference component and, per QP, of those bits weighted by the QP's
// lambda. Every searcher binds one QP and one predictor and then prices a
// candidate with two table loads.
#ifndef ZORV_ENCODER_BITCOST_H
#define ZORV_ENCODER_BITCOST_H

#include <atomic>
#include <cstdint>

#include "zorv/common/mv.h"
#include "zorv/common/threading.h"

namespace zorv {

class BitCost
{
public:
    enum
    {
        COST_QP_COUNT   = 82,       // rows of s_costs; QPs 0..69 can be bound
        COST_MAX_DELTA  = 1 << 16,  // differences -65536..65536 (quarter samples)
        FPEL_MAX_DELTA  = 1 << 14,  // full-sample values -16384..16383
        COST_LIMIT      = 32767     // two entries always sum within 16 bits
    };

    BitCost() : mvCostX(nullptr), mvCostY(nullptr), mvCostTable(nullptr), fpelMvCosts(), mvp() {}

    // Builds what is missing for qp (a table whose lambda differs from the
    // current zorv_lambda_tab[qp] counts as missing) and binds this searcher
    // to it. False, with the instance left as it was, when a table cannot be
    // allocated; the message is logged once per attempt.
    bool setQP(unsigned int qp);

    void setPredictor(MV predictor)
    {
        mvp = predictor;
        mvCostX = mvCostTable - predictor.x;
        mvCostY = mvCostTable - predictor.y;
    }

    // Lambda-weighted cost of coding mv against the bound predictor.
    uint16_t mvCost(MV mv) const { return (uint16_t)(mvCostX[mv.x] + mvCostY[mv.y]); }

    // Bits of the difference without lambda, rounded to the nearest integer.
    uint32_t mvBits(MV mv) const { return mvBits(mv, mvp); }
    static uint32_t mvBits(MV mv, MV predictor);

    // Frees every table (those replaced after a lambda change included). Only
    // while no searcher exists; a later setQP builds everything again.
    static void destroy();

    // Builds s_bitsizes when it is absent; with s_costCalcLock held.
    static void CalculateLogs();

    // Estimated bits of a component difference n, at s_bitsizes[n].
    static std::atomic<float*> s_bitsizes;
    // Per QP: lambda-weighted costs indexed -65536..65536, null until built.
    static std::atomic<uint16_t*> s_costs[COST_QP_COUNT];
    // Per QP and quarter-sample phase p: entry j is s_costs[qp][4j + p],
    // j = -16384..16383.
    static std::atomic<uint16_t*> s_fpelMvCosts[COST_QP_COUNT][4];
    static Lock s_costCalcLock;

    // The lambda a built s_costs table was made from.
    static double tableLambda(const uint16_t* costs);

    uint16_t* mvCostX;          // mvCostTable - mvp.x
    uint16_t* mvCostY;          // mvCostTable - mvp.y
    uint16_t* mvCostTable;      // the bound QP's s_costs
    uint16_t* fpelMvCosts[4];   // the bound QP's s_fpelMvCosts
    MV        mvp;              // the bound predictor, quarter samples

protected:
    BitCost(const BitCost&) = delete;
    BitCost& operator=(const BitCost&) = delete;
};

} // namespace zorv

#endif
