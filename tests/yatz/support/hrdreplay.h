// The HRD view of a written H.264 stream: the NAL HRD values of its SPS and
// each access unit's buffering-period and picture-timing values, read from
// the reference decoder's header trace, ready for the coded picture buffer
// model of tests/support/cpbmodel.
#ifndef TESTS_YATZ_SUPPORT_HRDREPLAY_H
#define TESTS_YATZ_SUPPORT_HRDREPLAY_H

#include "tests/support/cpbmodel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yatztest {

struct HrdStream
{
    zorv_test::HrdParams                  hrd;
    std::vector<zorv_test::CpbAccessUnit> units;         // decoding order, bits from the stream's bytes
    std::vector<uint32_t>                 output_delay;  // dpb_output_delay of each unit, clock ticks
    std::vector<bool>                     idr;           // the unit's picture is an IDR picture
};

// Traces the stream file (its bytes given as well, to size the access
// units): false with a message when a value is missing, a picture has no
// timing, the first has no buffering period, or the unit counts differ.
bool read_hrd_stream(const std::string& path, const std::string& bytes, HrdStream& out, std::string& error);

} // namespace yatztest

#endif
