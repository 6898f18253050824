// A double of the encoder's per-picture operation for the flat-interface
// tests: scripted results and a record of the calls, in order.
#ifndef TESTS_ZORV_SUPPORT_ENCODER_DOUBLE_H
#define TESTS_ZORV_SUPPORT_ENCODER_DOUBLE_H

#include <deque>
#include <string>
#include <vector>

namespace encoder_double {

// Results of the coming encode calls (0 once empty); a positive result
// fills the output picture's POC with the call number.
extern std::deque<int> encodeResults;
// Pictures still delayed after each encode call (the last value repeats).
extern std::deque<int> delayedAfter;
extern int encodeCalls;
// The calls, by name, in order ("encode").
extern std::vector<std::string> calls;

// A pass-through encoder for the program's tests: each picture comes back
// `delay` calls later (or in the flush) as its own reconstruction, with one
// slice unit whose payload is 0x40 plus each of POC (low 6 bits), slice
// type and forced QP, then 0x80; call `failAtCall` (1-based, 0 never)
// fails. Off after reset; encodeResults are not used while it is on.
struct PassThrough
{
    bool on = false;
    int  delay = 0;
    int  failAtCall = 0;
};
extern PassThrough passThrough;

void reset();

} // namespace encoder_double

#endif
