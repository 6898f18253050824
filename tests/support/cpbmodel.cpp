/*
 * Replays a stream through a buffer model and reports where it would run dry or spill over.
 * replayCpb collects the header trace and the packet sizes, cpbInputFromTrace turns them into
 * HrdParams and one CpbAccessUnit per picture, and runCpb does the arithmetic. Units are matched
 * to sizes by position, so both lists must be in decoding order and of equal length. runCpb works
 * in two passes: first all arrival and removal times, then the checks, which need the arrivals of
 * later units too.
 */
#include "tests/support/cpbmodel.h"

#include "tests/support/streamcheck.h"

#include <cstdlib>
#include <sstream>

namespace zorv_test {

CpbReport runCpb(const HrdParams& hrd, const std::vector<CpbAccessUnit>& units)
{
    CpbReport r;
    const size_t n = units.size();
    r.arrivalEnd.resize(n);
    r.removal.resize(n);
    std::vector<double> arrivalStart(n);
    // Nominal removal times: the first unit leaves after its initial delay;
    // a later buffering-period unit counts its delay from the previous
    // period's first unit, any other unit from its own period's first.
    double prevPeriodStart = 0, periodStart = 0;
    // Values of the latest buffering period, kept for the units after it, which carry none of
    // their own.
    uint32_t delay = 0, offset = 0;
    for (size_t i = 0; i < n; i++)
    {
        const CpbAccessUnit& u = units[i];
        if (i == 0)
        {
            // A delay of 45000 in 90 kHz units removes the first unit at 0.5 s.
            r.removal[i] = u.initialRemovalDelay / 90000.0;
            prevPeriodStart = periodStart = r.removal[i];
        }
        else if (u.bufferingPeriod)
        {
            // prevPeriodStart still holds the start of the period now ending; it moves on only
            // below. With a tick of 0.04 s and a delay of 25, the new period starts 1 s after the
            // old one.
            r.removal[i] = prevPeriodStart + hrd.clockTick * u.removalDelay;
            periodStart = r.removal[i];
        }
        else
            r.removal[i] = periodStart + hrd.clockTick * u.removalDelay;
        if (u.bufferingPeriod)
        {
            prevPeriodStart = periodStart;
            delay = u.initialRemovalDelay;
            offset = u.initialRemovalOffset;
        }

        // At a constant rate the bits follow on without a gap; at a variable rate the input may
        // pause until the unit's earliest time.
        if (i == 0)
            arrivalStart[i] = 0;
        else if (hrd.cbr)
            arrivalStart[i] = r.arrivalEnd[i - 1];
        else
        {
            // With removal at 2.0 s, delay 45000 and offset 9000, an ordinary unit may start at
            // 2.0 - 0.6 = 1.4 s, a buffering-period unit at 1.5 s. If the previous unit ended at
            // 1.2 s, the input idles until then.
            const double earliest = r.removal[i] - (u.bufferingPeriod ? delay : delay + offset) / 90000.0;
            arrivalStart[i] = r.arrivalEnd[i - 1] > earliest ? r.arrivalEnd[i - 1] : earliest;
        }
        r.arrivalEnd[i] = arrivalStart[i] + (double)u.bits / hrd.bitRate;
    }

    std::ostringstream msg;
    // Absorbs floating-point rounding, so a unit that arrives exactly at its removal time is not
    // an underflow. The half bit in the overflow test does the same for fullness.
    const double eps = 1e-9;
    for (size_t i = 0; i < n; i++)
    {
        // Only the first underflow is recorded; the loop goes on, as an overflow may still follow.
        if (r.underflowAt < 0 && r.arrivalEnd[i] > r.removal[i] + eps)
        {
            r.underflowAt = (int)i;
            msg << "underflow: access unit " << i << " arrives until " << r.arrivalEnd[i] << " s, removed at "
                << r.removal[i] << " s\n";
        }
        // Fullness just before unit i leaves: every bit that has arrived by
        // then, less the units already removed.
        double fill = 0;
        // The loop may stop at the first unit that starts too late, because no unit starts before
        // the previous one has ended. Units after i count as well, since their bits can already be
        // in the buffer.
        for (size_t k = 0; k < n && arrivalStart[k] < r.removal[i]; k++)
        {
            // A unit still arriving counts for the part received: started at 1.0 s, with removal
            // at 1.5 s and 1000 bit/s, it adds 500 bits.
            const double end = r.arrivalEnd[k] < r.removal[i] ? r.arrivalEnd[k] : r.removal[i];
            fill += (end - arrivalStart[k]) * hrd.bitRate;
            if (k < i)
                fill -= (double)units[k].bits;
        }
        if (r.overflowAt < 0 && fill > hrd.cpbSize + 0.5)
        {
            r.overflowAt = (int)i;
            msg << "overflow: " << fill << " bits in a buffer of " << hrd.cpbSize << " just before access unit " << i
                << " is removed at " << r.removal[i] << " s\n";
        }
    }
    r.message = msg.str();
    return r;
}

bool cpbInputFromTrace(const streamcheck::Trace& trace, const std::vector<uint64_t>& unitBytes, HrdParams& hrd,
                       std::vector<CpbAccessUnit>& units, std::string& error)
{
    // Takes the first field of that name in the trace. A missing name is appended to error, so one
    // message can list several.
    auto first = [&](const char* name, long long& v) {
        for (const streamcheck::Trace::Field& f : trace.fields)
            if (f.name == name)
            {
                v = f.value;
                return true;
            }
        error += std::string("no ") + name + " in the stream; ";
        return false;
    };
    long long tick = 0, scale = 0, rateScale = 0, sizeScale = 0, rate = 0, size = 0, cbr = 0;
    error.clear();
    // The single & makes every lookup run, where && would stop at the first missing value and
    // leave the others out of the message.
    bool ok = first("vui_num_units_in_tick", tick) & first("vui_time_scale", scale) &
              first("bit_rate_scale", rateScale) & first("cpb_size_scale", sizeScale) &
              first("bit_rate_value_minus1[0]", rate) & first("cpb_size_value_minus1[0]", size) &
              first("cbr_flag[0]", cbr);
    if (!ok)
        return false;
    // Keeps the division for clockTick away from zero.
    if (scale <= 0)
    {
        error = "vui_time_scale is 0";
        return false;
    }
    hrd.clockTick = (double)tick / (double)scale;
    // A coded rate of 999 with scale 0 gives 1000 * 64 = 64000 bit/s; a coded size of 999 with
    // scale 0 gives 1000 * 16 = 16000 bits.
    hrd.bitRate = (double)(rate + 1) * (double)(1LL << (6 + rateScale));
    hrd.cpbSize = (double)(size + 1) * (double)(1LL << (4 + sizeScale));
    hrd.cbr = cbr != 0;

    units.clear();
    // Gathers the SEI values that precede a picture; the picture's first slice completes the unit.
    CpbAccessUnit pending;
    bool seenRemovalDelay = false;
    for (const streamcheck::Trace::Field& f : trace.fields)
    {
        if (f.name == "nal_initial_cpb_removal_delay[0]")
        {
            pending.bufferingPeriod = true;
            pending.initialRemovalDelay = (uint32_t)f.value;
        }
        else if (f.name == "nal_initial_cpb_removal_offset[0]")
            pending.initialRemovalOffset = (uint32_t)f.value;
        else if (f.name == "au_cpb_removal_delay_minus1")
        {
            pending.removalDelay = (uint32_t)f.value + 1;
            seenRemovalDelay = true;
        }
        else if (f.name == "first_slice_segment_in_pic_flag" && f.value == 1)
        {
            // The first unit may lack picture timing, since runCpb removes it by its initial delay
            // alone.
            if (!seenRemovalDelay && !units.empty())
            {
                error = "access unit " + std::to_string(units.size()) + " has no picture timing SEI";
                return false;
            }
            units.push_back(pending);
            // Starting afresh keeps one unit's buffering-period flag and delays from carrying over
            // to the next.
            pending = CpbAccessUnit();
            seenRemovalDelay = false;
        }
    }
    // Without that SEI there is no initial delay, and every later removal time counts from the
    // first one.
    if (units.empty() || !units[0].bufferingPeriod)
    {
        error = "the first access unit carries no buffering period SEI";
        return false;
    }
    if (units.size() != unitBytes.size())
    {
        error = "the trace shows " + std::to_string(units.size()) + " access units, the demuxer " +
                std::to_string(unitBytes.size());
        return false;
    }
    for (size_t i = 0; i < units.size(); i++)
        units[i].bits = unitBytes[i] * 8;
    return true;
}

bool accessUnitBytes(const std::string& streamPath, std::vector<uint64_t>& bytes, std::string& error)
{
    std::string out;
    int rc = streamcheck::runRefdec(
        "ffprobe -v error -f hevc -show_entries packet=size -of csv=p=0 " + streamcheck::quote(streamPath), out);
    if (rc != 0)
    {
        error = "ffprobe failed (" + std::to_string(rc) + "): " + out;
        return false;
    }
    bytes.clear();
    std::istringstream lines(out);
    std::string line;
    // Lines that are not purely digits, such as decoder messages, are skipped rather than read as
    // sizes.
    while (std::getline(lines, line))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            bytes.push_back(strtoull(line.c_str(), nullptr, 10));
    if (bytes.empty())
    {
        error = "no access units in " + streamPath + ": " + out;
        return false;
    }
    return true;
}

bool replayCpb(const std::string& streamPath, HrdParams& hrd, CpbReport& report, std::string& error)
{
    streamcheck::Trace trace;
    const ::testing::AssertionResult traced = streamcheck::traceHeaders(streamPath, trace);
    if (!traced)
    {
        error = traced.message();
        return false;
    }
    std::vector<uint64_t> bytes;
    std::vector<CpbAccessUnit> units;
    // The sizes must be fetched first, as cpbInputFromTrace checks its unit count against them. On
    // failure report is left untouched.
    if (!accessUnitBytes(streamPath, bytes, error) || !cpbInputFromTrace(trace, bytes, hrd, units, error))
        return false;
    report = runCpb(hrd, units);
    return true;
}

} // namespace zorv_test
