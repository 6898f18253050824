// The hypothetical reference decoder's coded picture buffer, for checking
// the streams the rate control writes: bits arrive at the HRD bit rate
// (constant, or in VBR held back until the earliest arrival time the
// buffering period allows), each access unit leaves at its removal time
// from the buffering-period and picture-timing SEI values. The model reports
// the first access unit not fully in the buffer at its removal time
// (underflow) and the first time the buffer holds more than its size
// (overflow).
#ifndef TESTS_SUPPORT_CPBMODEL_H
#define TESTS_SUPPORT_CPBMODEL_H

#include <cstdint>
#include <string>
#include <vector>

namespace streamcheck {
struct Trace;
}

namespace zorv_test {

struct HrdParams
{
    double bitRate = 0;    // bits per second
    double cpbSize = 0;    // bits
    bool cbr = false;
    double clockTick = 0;  // seconds: num_units_in_tick / time_scale
};

struct CpbAccessUnit
{
    uint64_t bits = 0;               // every byte of the access unit, start codes included
    bool bufferingPeriod = false;    // carries a buffering-period SEI
    uint32_t initialRemovalDelay = 0;   // 90 kHz units (that SEI's values)
    uint32_t initialRemovalOffset = 0;
    uint32_t removalDelay = 1;       // au_cpb_removal_delay_minus1 + 1, in clock ticks
};

struct CpbReport
{
    int underflowAt = -1;   // first access unit removed before its last bit arrived
    int overflowAt = -1;    // first access unit whose removal found the buffer over its size
    std::vector<double> arrivalEnd;   // final arrival time of each unit (s)
    std::vector<double> removal;      // removal time of each unit (s)
    std::string message;              // what went wrong, naming the unit and the times

    bool ok() const { return underflowAt < 0 && overflowAt < 0; }
};

CpbReport runCpb(const HrdParams& hrd, const std::vector<CpbAccessUnit>& units);

// The model's input from a stream's header trace and the byte size of each
// access unit (in decoding order): the first HRD of the sequence parameter
// set's timing information (NAL parameters, lowest sub-layer), and for each
// access unit the buffering-period and picture-timing SEIs before its first
// slice. False with a message when a value is missing or the counts differ.
bool cpbInputFromTrace(const streamcheck::Trace& trace, const std::vector<uint64_t>& unitBytes, HrdParams& hrd,
                       std::vector<CpbAccessUnit>& units, std::string& error);

// The byte sizes of the access units of a start-code stream, from the
// reference decoder's demuxer (one packet per access unit).
bool accessUnitBytes(const std::string& streamPath, std::vector<uint64_t>& bytes, std::string& error);

// A written start-code stream through the model: the HRD values and timing
// from its headers, its access-unit sizes. False with a message when the
// input cannot be read.
bool replayCpb(const std::string& streamPath, HrdParams& hrd, CpbReport& report, std::string& error);

} // namespace zorv_test

#endif
