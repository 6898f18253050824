// The CABAC state-transition and bin-cost tables. The coder's counting mode
// and the rate-estimation kernels both read them, so they live below both.
//
// A context state byte is pStateIdx * 2 + valMps (pStateIdx 0..62 for adaptive
// contexts). Costs are in 1/32768 of a bit.
#ifndef ZORV_COMMON_CABACTABLES_H
#define ZORV_COMMON_CABACTABLES_H

#include <cstdint>

namespace zorv {

// State byte after coding bin in state s, at index s * 2 + bin (valMps flips
// when pStateIdx 0 codes its least probable symbol).
extern const uint8_t g_nextState[256];

// Cost of coding bin in state s, at index s ^ bin: even entries are MPS costs,
// odd entries LPS costs. Entries 126 and 127 are the costs of a terminating
// bin 0 and 1. Every entry is below 2^18.
extern const uint32_t g_entropyBits[128];

// At index s ^ bin: bits 0..23 the cost of g_entropyBits, bits 24..31 the next
// pStateIdx * 2, so the next state byte is (entry >> 24) + (s & 1). Index 1
// (pStateIdx 0 coding its LPS) is the exception: there the next state is the
// bin itself. Either way the result equals g_nextState[s * 2 + bin].
extern const uint32_t zorv_entropyStateBits[128];

} // namespace zorv

#endif
