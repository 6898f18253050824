// Readers of option values and the helpers around zorv_param that the front
// end and the encoder call directly (not through the interface table).
#ifndef ZORV_COMMON_PARAM_H
#define ZORV_COMMON_PARAM_H

#include <cstdint>

#include "zorv/zorv.h"

namespace zorv {

// "none" .. "full"; the stored log-level is the index minus 1.
extern const char* const logLevelNames[7];

// Each reader sets bError on a bad text and never clears it.

// 1 for "1" "true" "yes", 0 for "0" "false" "no" (exact, case-sensitive).
int zorv_atobool(const char* str, bool& bError);

// strtol base 0, read in 64 bits: bError when nothing was consumed, when
// characters follow the number, or when the number does not fit an int (the
// result is then clamped to the int range). Returns the (partial) number.
int zorv_atoi(const char* str, bool& bError);

// strtod with the same rule; a non-finite reading (nan, inf) is also an
// error, and 0 is returned for it.
double zorv_atof(const char* str, bool& bError);

// Index of the first entry of the NULL-terminated names equal to arg;
// otherwise arg read as by zorv_atoi. No range check.
int parseName(const char* arg, const char* const* names, bool& bError);

// A CPU capability mask from a number, "auto" / a boolean word, or a
// comma-separated list of cpu_names (case-insensitive).
uint32_t parseCpuName(const char* value, bool& bError);

// sar 255 with the given ratio, or its standard index 1..16 when the pair is
// one of the standard ratios exactly (no reduction: 2:2 stays explicit).
void setParamAspectRatio(zorv_param* p, int width, int height);
// The ratio sar stands for; 0, 0 when unspecified or unknown.
void getParamAspectRatio(const zorv_param* p, int& width, int& height);

// Heap blocks set by name (the texts and the zones array) become shared the
// moment another record takes a copy of their pointers; from then on the
// encoder releases them and zorv_param_parse never may. zorv_param_parse
// releases a block it replaces only while it knows the block is still the
// record's alone, so every copy of a caller's record must be announced:
// zorv_encoder_open_134 calls this on the caller's record right after it
// copies it (before anything can fail), and zorv_encoder_reconfig on the
// record it is given before taking anything from it.
void paramHeapHandedOver(const zorv_param* p);

} // namespace zorv

#endif
