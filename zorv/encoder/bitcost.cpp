/*
 * Builds and shares the tables that price a motion vector difference, in bits and in bits weighted
 * by lambda. setQP creates the tables of a QP on first use, or again when its lambda has changed,
 * and then points the object at them. Readers take no lock: tables are filled first and published
 * through atomic pointers, while one lock serialises the builders. Replaced tables stay on a
 * retired list, so objects still bound to them can go on reading until destroy frees everything.
 */
#include "zorv/encoder/bitcost.h"

#include <cmath>
#include <cstddef>

#include "zorv/common/common.h"
#include "zorv/common/constants.h"
#include "zorv/common/x86/cpuhelpers.h"

namespace zorv {

std::atomic<float*> BitCost::s_bitsizes(nullptr);
std::atomic<uint16_t*> BitCost::s_costs[BitCost::COST_QP_COUNT];
std::atomic<uint16_t*> BitCost::s_fpelMvCosts[BitCost::COST_QP_COUNT][4];
Lock BitCost::s_costCalcLock;

namespace {

// Every 16-bit table is preceded, in its allocation, by this header: the
// lambda it was made from (cost tables) and the link of the list of tables
// replaced after a lambda change, which stay readable until destroy.
struct TableHeader
{
    double       lambda;
    TableHeader* nextRetired;
};
// Rounds the header up to a multiple of 32, so the values start as well aligned as the block, up
// to 32 bytes. A 16-byte header takes 32.
const size_t HEADER_BYTES = (sizeof(TableHeader) + 31) & ~(size_t)31;

TableHeader* s_retired;  // guarded by s_costCalcLock

// Steps back from entry 0 to the start of the block. negativeEntries must equal the number given
// to allocTable, or the result points elsewhere.
TableHeader* headerOf(const uint16_t* entry0, int negativeEntries)
{
    return (TableHeader*)((char*)(entry0 - negativeEntries) - HEADER_BYTES);
}

// A table of `entries` 16-bit values whose entry 0 is `negativeEntries` in.
uint16_t* allocTable(uint32_t entries, int negativeEntries, double lambda)
{
    char* block = (char*)zorv_malloc((uint32_t)HEADER_BYTES + entries * (uint32_t)sizeof(uint16_t));
    if (!block)
        return nullptr;
    TableHeader* h = (TableHeader*)block;
    h->lambda = lambda;
    h->nextRetired = nullptr;
    return (uint16_t*)(block + HEADER_BYTES) + negativeEntries;
}

void retire(uint16_t* entry0, int negativeEntries)
{
    TableHeader* h = headerOf(entry0, negativeEntries);
    h->nextRetired = s_retired;
    s_retired = h;
}

void freeTable(std::atomic<uint16_t*>& slot, int negativeEntries)
{
    uint16_t* t = slot.load(std::memory_order_relaxed);
    if (t)
        zorv_free(headerOf(t, negativeEntries));
    slot.store(nullptr, std::memory_order_relaxed);
}

struct LockGuard
{
    explicit LockGuard(Lock& l) : lock(l) { lock.acquire(); }
    ~LockGuard() { lock.release(); }
    Lock& lock;
};

} // anonymous namespace

// Valid for cost tables only, since the full-sample tables have a different number of negative
// entries.
double BitCost::tableLambda(const uint16_t* costs)
{
    return headerOf(costs, COST_MAX_DELTA)->lambda;
}

// setQP calls this with the lock held. After a failed allocation s_bitsizes stays null, which
// setQP checks.
void BitCost::CalculateLogs()
{
    if (s_bitsizes.load(std::memory_order_relaxed))
        return;
    float* block = (float*)zorv_malloc((2 * COST_MAX_DELTA + 1) * (uint32_t)sizeof(float));
    if (!block)
    {
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, "BitCost s_bitsizes buffer allocation failure\n");
        return;
    }
    float* bits = block + COST_MAX_DELTA;
    bits[0] = 0.718f;
    const long double scale = 2.88539f;  // 2 / ln 2 in single precision
    const long double base = 1.718f;
    for (int k = 1; k <= COST_MAX_DELTA; k++)
    {
        // Each doubling of k + 1 adds 2 bits: k = 1 gives 3.718 and k = 3 gives 5.718.
        const float v = (float)(base + scale * logl((long double)(k + 1)));
        bits[k] = v;
        bits[-k] = v;
    }
    s_bitsizes.store(bits, std::memory_order_release);
}

// qp must be below COST_QP_COUNT. On failure this returns false and leaves the object bound to its
// earlier tables.
bool BitCost::setQP(unsigned int qp)
{
    const double lambda = zorv_lambda_tab[qp];
    uint16_t* costs = s_costs[qp].load(std::memory_order_acquire);
    if (!costs || tableLambda(costs) != lambda)
    {
        LockGuard guard(s_costCalcLock);
        // Looks again under the lock, because another thread may have built the table in the
        // meantime.
        costs = s_costs[qp].load(std::memory_order_relaxed);
        if (!costs || tableLambda(costs) != lambda)
        {
            // Clears the MMX state, which shares registers with the x87 unit that may do the long
            // double arithmetic below.
            zorv_cpu_emms();
            CalculateLogs();
            const float* bits = s_bitsizes.load(std::memory_order_relaxed);
            if (!bits)
                return false;
            uint16_t* fresh = allocTable(2 * COST_MAX_DELTA + 1, COST_MAX_DELTA, lambda);
            if (!fresh)
            {
                general_log(nullptr, "zorv", ZORV_LOG_ERROR, "BitCost s_costs buffer allocation failure\n");
                return false;
            }
            for (int n = 0; n <= COST_MAX_DELTA; n++)
            {
                const long double weighted = (long double)lambda * (long double)bits[n];
                // Rounds to nearest and saturates to fit 16 bits. A lambda of 4 and 3.718 bits
                // give 14.872, stored as 15.
                const uint16_t c = weighted < 32766.5L ? (uint16_t)floorl(weighted + 0.5L) : (uint16_t)COST_LIMIT;
                fresh[n] = c;
                fresh[-n] = c;
            }
            if (costs)
            {
                // Built from an older lambda: searchers bound to it keep
                // reading it; its full-sample views go with it.
                retire(costs, COST_MAX_DELTA);
                for (int p = 0; p < 4; p++)
                {
                    uint16_t* fpel = s_fpelMvCosts[qp][p].load(std::memory_order_relaxed);
                    if (fpel)
                    {
                        retire(fpel, FPEL_MAX_DELTA);
                        s_fpelMvCosts[qp][p].store(nullptr, std::memory_order_release);
                    }
                }
            }
            // The release store comes after the filling loop, so a thread that loads the pointer
            // with acquire sees a complete table.
            s_costs[qp].store(fresh, std::memory_order_release);
            costs = fresh;
        }
    }

    uint16_t* fpel[4];
    for (int p = 0; p < 4; p++)
    {
        fpel[p] = s_fpelMvCosts[qp][p].load(std::memory_order_acquire);
        if (fpel[p])
            continue;
        LockGuard guard(s_costCalcLock);
        fpel[p] = s_fpelMvCosts[qp][p].load(std::memory_order_relaxed);
        if (fpel[p])
            continue;
        const uint16_t* source = s_costs[qp].load(std::memory_order_relaxed);
        uint16_t* fresh = allocTable(2 * FPEL_MAX_DELTA + 1, FPEL_MAX_DELTA, tableLambda(source));
        if (!fresh)
        {
            general_log(nullptr, "zorv", ZORV_LOG_ERROR, "BitCost s_fpelMvCosts buffer allocation failure\n");
            return false;
        }
        // Entry j of table p holds the cost of the quarter-sample difference 4j + p, so j = 3 with
        // p = 2 reads entry 14. Full-sample searches can then step through neighbouring entries.
        for (int j = -FPEL_MAX_DELTA; j < FPEL_MAX_DELTA; j++)
            fresh[j] = source[4 * j + p];
        s_fpelMvCosts[qp][p].store(fresh, std::memory_order_release);
        fpel[p] = fresh;
    }

    // The object switches tables only once all five are available, so it never mixes two QPs.
    mvCostTable = costs;
    for (int p = 0; p < 4; p++)
        fpelMvCosts[p] = fpel[p];
    return true;
}

// Needs an earlier successful setQP, and differences within COST_MAX_DELTA. A difference of (1, 0)
// gives 3.718 + 0.718 + 0.5, cut to 4 bits.
uint32_t BitCost::mvBits(MV mv, MV predictor)
{
    const float* bits = s_bitsizes.load(std::memory_order_acquire);
    const long double sum = (long double)bits[mv.x - predictor.x] + (long double)bits[mv.y - predictor.y] + 0.5L;
    return (uint32_t)sum;
}

// Takes no lock, so no thread may be using or building tables. Clearing the pointers lets a later
// setQP build them anew.
void BitCost::destroy()
{
    for (int qp = 0; qp < COST_QP_COUNT; qp++)
        freeTable(s_costs[qp], COST_MAX_DELTA);
    for (int qp = 0; qp < COST_QP_COUNT; qp++)
        for (int p = 0; p < 4; p++)
            freeTable(s_fpelMvCosts[qp][p], FPEL_MAX_DELTA);
    while (s_retired)
    {
        TableHeader* next = s_retired->nextRetired;
        // A retired entry is the header itself, which starts its block, so it can be freed
        // directly.
        zorv_free(s_retired);
        s_retired = next;
    }
    float* bits = s_bitsizes.load(std::memory_order_relaxed);
    if (bits)
        zorv_free(bits - COST_MAX_DELTA);
    s_bitsizes.store(nullptr, std::memory_order_relaxed);
}

} // namespace zorv
