// Access units of an H.264 byte stream and a replay of the buffer they pass
// through: a bucket of a given size, filled at a constant rate per picture,
// emptied by every access unit at once.
#ifndef TESTS_YATZ_SUPPORT_LEAKYBUCKET_H
#define TESTS_YATZ_SUPPORT_LEAKYBUCKET_H

#include <cstdint>
#include <string>
#include <vector>

namespace yatztest {

struct AccessUnit
{
    int64_t          bytes = 0;   // start codes included
    std::vector<int> types;       // NAL unit types in stream order
};

// Splits the stream before the first unit after a picture's slice that is
// not a filler unit, and before a slice following a slice when it starts at
// macroblock 0 (the slices of one picture stay together).
std::vector<AccessUnit> access_units(const std::string& stream);

struct BucketReplay
{
    double lowest = 0;    // least fill seen right after an access unit left
    int    underflows = 0;
    int    first_underflow = -1;
    double highest = 0;   // largest fill after a picture's input, before clipping
    std::vector<double> before; // fill just before each access unit left
};

// Starts at init x size bits; per access unit: takes its bits out, then
// adds rate / fps and clips to the size.
BucketReplay replay_bucket(const std::vector<AccessUnit>& units, double size, double rate, double fps, double init);

} // namespace yatztest

#endif
