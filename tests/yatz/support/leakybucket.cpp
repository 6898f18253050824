/*
 * Cuts a byte stream into access units at its start codes and runs their sizes through a bucket.
 * The first pass of access_units records where each NAL unit starts and its type, and the second
 * groups them into pictures. replay_bucket uses only the byte counts, in stream order.
 */
#include "tests/yatz/support/leakybucket.h"

#include <algorithm>

namespace yatztest {

std::vector<AccessUnit> access_units(const std::string& s)
{
    // Unit starts (at the zero byte of a four-byte start code when present).
    std::vector<size_t> starts;
    std::vector<int>    types;
    // The bound keeps the header byte s[i + 3] inside the string.
    for (size_t i = 0; i + 3 < s.size(); i++)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
        {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            types.push_back((uint8_t)s[i + 3] & 31);
            i += 2;
        }
    std::vector<AccessUnit> units;
    bool after_slice = false;
    for (size_t u = 0; u < starts.size(); u++)
    {
        const int  t = types[u];
        const bool slice = t == 1 || t == 5;
        // A slice whose first macroblock is 0 (first header bit set) starts a
        // picture; later slices of the same picture stay with it.
        const size_t header = starts[u] + (s[starts[u] + 2] == 1 ? 3 : 4);
        // The first field is Exp-Golomb coded, where 0 is the single bit 1.
        const bool first_slice = slice && header + 1 < s.size() && ((uint8_t)s[header + 1] & 0x80);
        // Types 7 8 5 12 1, both slices at macroblock 0, give the units 7 8 5 12 and 1: filler
        // counts towards the picture before it.
        if (units.empty() || (after_slice && t != 12 && (!slice || first_slice)))
            units.emplace_back();
        if (slice)
            after_slice = true;
        else if (t != 12)
            after_slice = false;
        const size_t end = u + 1 < starts.size() ? starts[u + 1] : s.size();
        units.back().bytes += (int64_t)(end - starts[u]);
        units.back().types.push_back(t);
    }
    return units;
}

BucketReplay replay_bucket(const std::vector<AccessUnit>& units, double size, double rate, double fps, double init)
{
    BucketReplay r;
    double fill = init * size;
    r.lowest = fill;
    r.highest = fill;
    for (size_t i = 0; i < units.size(); i++)
    {
        r.before.push_back(fill);
        fill -= 8.0 * units[i].bytes;
        r.lowest = std::min(r.lowest, fill);
        // lowest has already kept the negative fill; the replay goes on from empty, so a shortage
        // is not carried into the next picture.
        if (fill < 0)
        {
            if (r.first_underflow < 0)
                r.first_underflow = (int)i;
            r.underflows++;
            fill = 0;
        }
        // With size 1000, rate 25000, fps 25 and a fill of 500, highest sees 1500 while the bucket
        // keeps 1000.
        r.highest = std::max(r.highest, fill + rate / fps);
        fill = std::min(fill + rate / fps, size);
    }
    return r;
}

} // namespace yatztest
