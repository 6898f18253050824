/*
 * Rows pass through two bitmaps that init must allocate before any row is queued or enabled.
 * enqueueRow and enableRow set a row's bits in either order; findJob scans the words upward,
 * claims one row by clearing its queued bit, runs processRow and returns. Enabled bits survive the
 * claim, so a row queued again needs no second enableRow.
 */
#include "zorv/common/wavefront.h"
#include "zorv/common/common.h"

#include <new>

namespace zorv {

WaveFront::WaveFront()
    : queuedRows(NULL)
    , enabledRows(NULL)
    , wordCount(0)
    , rowCount(0)
{
}

WaveFront::~WaveFront()
{
    zorv_free(queuedRows);
    zorv_free(enabledRows);
}

bool WaveFront::init(int numRows)
{
    zorv_free(queuedRows);
    zorv_free(enabledRows);
    rowCount = numRows;
    // Rounds up to whole 32-bit words: 68 rows give 99 >> 5 = 3.
    wordCount = (numRows + 31) >> 5;

    // std::atomic<uint32_t> has the size and layout of uint32_t, so the words
    // are constructed in place in plain aligned blocks.
    uint32_t bytes = (uint32_t)(sizeof(std::atomic<uint32_t>) * wordCount);
    queuedRows = static_cast<std::atomic<uint32_t>*>(zorv_malloc(bytes));
    enabledRows = static_cast<std::atomic<uint32_t>*>(zorv_malloc(bytes));
    for (int w = 0; w < wordCount; w++)
    {
        // Either allocation can fail alone, so each pointer is tested separately.
        if (queuedRows)
            new (&queuedRows[w]) std::atomic<uint32_t>(0);
        if (enabledRows)
            new (&enabledRows[w]) std::atomic<uint32_t>(0);
    }
    return queuedRows && enabledRows;
}

void WaveFront::enqueueRow(int row)
{
    queuedRows[row >> 5].fetch_or(1u << (row & 31));
}

void WaveFront::enableRow(int row)
{
    enabledRows[row >> 5].fetch_or(1u << (row & 31));
}

void WaveFront::enableAllRows()
{
    for (int w = 0; w < wordCount; w++)
        enabledRows[w].store(~0u, std::memory_order_relaxed);
}

void WaveFront::clearEnabledRowMask()
{
    for (int w = 0; w < wordCount; w++)
        enabledRows[w].store(0, std::memory_order_relaxed);
    for (int w = 0; w < wordCount; w++)
        queuedRows[w].store(0, std::memory_order_relaxed);
}

bool WaveFront::dequeueRow(int row)
{
    uint32_t bit = 1u << (row & 31);
    // fetch_and returns the word as it was before, so the test tells whether this call cleared the
    // bit. Row 37 is bit 5 of word 1.
    return (queuedRows[row >> 5].fetch_and(~bit) & bit) != 0;
}

void WaveFront::findJob(int workerId)
{
    for (int w = 0; w < wordCount; w++)
    {
        uint32_t queued = queuedRows[w].load();
        uint32_t candidates = queued & enabledRows[w].load();
        while (candidates)
        {
            uint32_t bit = 1u << __builtin_ctz(candidates);
            // On failure the exchange reloads queued, so a row another worker
            // took (or one newly queued) is seen on the next pass.
            while ((queued & bit) && !queuedRows[w].compare_exchange_weak(queued, queued & ~bit))
                ;
            if (queued & bit)
            {
                processRow(w * 32 + __builtin_ctz(bit), workerId);
                // Raised without scanning further, since other rows may still be ready.
                helpWanted = true;
                return;
            }
            // Reached when the row was lost; queued now holds the reloaded word.
            candidates = queued & enabledRows[w].load();
        }
    }
    helpWanted = false;
}

} // namespace zorv
