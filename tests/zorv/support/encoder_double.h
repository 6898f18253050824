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

void reset();

} // namespace encoder_double

#endif
