// Row scheduler: a job provider whose jobs are numbered rows. A row runs once
// it is both queued (the owner's own dependency, e.g. the row above is far
// enough ahead) and enabled (an outside dependency, e.g. reference pictures
// have reconstructed what the row reads). Row r is bit r % 32 of word r / 32
// in each bitmap; both bitmaps change only by atomic OR and compare-and-swap
// AND, except for the owner's plain resets while no row is dispatched.
#ifndef ZORV_COMMON_WAVEFRONT_H
#define ZORV_COMMON_WAVEFRONT_H

#include "zorv/common/threadpool.h"

#include <atomic>
#include <cstdint>

namespace zorv {

class WaveFront : public JobProvider
{
public:
    std::atomic<uint32_t>* queuedRows;
    std::atomic<uint32_t>* enabledRows;
    int                    wordCount;
    int                    rowCount;

    WaveFront();
    ~WaveFront() override;

    // Both bitmaps allocated and zeroed; false when either allocation failed.
    bool init(int rowCount);

    void enqueueRow(int row);
    void enableRow(int row);

    // Owner only, while no row of this provider is dispatched. Bits beyond
    // rowCount get set too; they are never queued.
    void enableAllRows();
    void clearEnabledRowMask();

    // Takes a queued row back; false when it was not queued (for example
    // because a worker has already claimed it).
    bool dequeueRow(int row);

    // Runs the lowest row that is queued and enabled, if any, and keeps
    // helpWanted raised while rows may remain. Exactly one caller wins each
    // queued row: the one whose compare-and-swap clears its queued bit.
    void findJob(int workerId) override;

    // The owner's work for one row. The queued bit is already clear, so
    // re-queuing the row from here makes it run again.
    virtual void processRow(int row, int workerId) = 0;
};

} // namespace zorv

#endif
