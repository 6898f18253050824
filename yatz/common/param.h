// The parameter record's services beyond the flat interface: the options
// text and the value readers of parsing by name.
#ifndef YATZ_COMMON_PARAM_H
#define YATZ_COMMON_PARAM_H

#include "yatz/yatz.h"

#include <cstdint>

// The settings as one line of key=value items: prefixed by the picture size,
// frame rate, time base and bit depth when with_resolution is set. A new text
// (free with yatz_free), or null when it cannot be allocated.
char* yatz_param2string(const yatz_param* p, int with_resolution);

// The value as strtol reads it with base 0. Sets *error when nothing was
// read, characters remain, or the value does not fit an int (the saturated
// value is returned then).
int yatz_atoi(const char* text, bool* error);
// 1 for "1", "true", "yes"; 0 for "0", "false", "no" (words in any case).
// Anything else returns 0 and sets *error.
int yatz_atobool(const char* text, bool* error);
// The value as strtod reads it, as a float. Sets *error when nothing was
// read, characters remain, or the float is not finite (nan, inf, or a value
// overflowing a float).
float yatz_atof(const char* text, bool* error);
// The position of the first name equal to the text in any case, stored in
// *field (0); -1 with the field unchanged when none is equal.
int yatz_parse_enum(const char* text, const char* const* names, int* field);
// count (16 or 64) entries, each a decimal 1..255, separated by commas (text
// up to the next comma after a number is skipped). 0, or -1 when a position
// holds no such number or the text ends early; entries stored stay stored.
int yatz_parse_cqm(const char* text, uint8_t* cqm, int count);

#endif
