// The call log of the test stand-ins: kernels and services that later parts
// of the library provide are replaced in the test programs by stand-ins that
// append their name here, so tests can tell which of them ran and how often.
#ifndef TESTS_YATZ_DOUBLES_CALLLOG_H
#define TESTS_YATZ_DOUBLES_CALLLOG_H

#include <string>
#include <vector>

namespace yatztest {

// Appends name to the log (safe from any thread).
void recordCall(const char* name);

// The names logged since the last clear, in call order.
std::vector<std::string> recordedCalls();

// How many times name was logged since the last clear.
int callCount(const char* name);

void clearRecordedCalls();

} // namespace yatztest

#endif
