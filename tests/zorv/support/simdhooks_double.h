// Test double for the SIMD installation of the kernel table: installs no
// kernel and records how the table set-up called it. Linked into every test
// program (and the kernel benchmark) until SIMD kernels exist.
#ifndef TESTS_ZORV_SUPPORT_SIMDHOOKS_DOUBLE_H
#define TESTS_ZORV_SUPPORT_SIMDHOOKS_DOUBLE_H

namespace simdhooks {

struct Record
{
    int intrinsicCalls = 0;
    int assemblyCalls = 0;
    int intrinsicMask = -1;
    int assemblyMask = -1;
    bool assemblyAfterIntrinsic = false;
    bool portableFilledBefore = false;   // a portable slot of every set-up was filled
    bool allAnglesClearedBefore = false; // the portable all-angles kernels were taken out
};

extern Record record;

} // namespace simdhooks

#endif
