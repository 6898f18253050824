/*
 * Builds the HRD parameters and the list of access units from two readings of one stream: the
 * header trace gives the parameters, delays and picture types, the bytes give the sizes. Trace
 * fields gather in a pending unit, which the first slice of a picture closes. The sizes are joined
 * by index at the end, once both readings agree on the number of units. The output is reset after
 * the stream parameters pass their checks, so a later failure leaves it partly filled.
 */
#include "tests/yatz/support/hrdreplay.h"

#include "tests/yatz/support/leakybucket.h"
#include "tests/support/streamcheck.h"

namespace yatztest {

bool read_hrd_stream(const std::string& path, const std::string& bytes, HrdStream& out, std::string& error)
{
    streamcheck::Trace trace;
    const ::testing::AssertionResult traced = streamcheck::traceHeaders(path, trace);
    if (!traced)
    {
        error = traced.message();
        return false;
    }
    error.clear();
    const char* const names[] = { "num_units_in_tick", "time_scale", "bit_rate_scale", "cpb_size_scale",
                                  "bit_rate_value_minus1[0]", "cpb_size_value_minus1[0]", "cbr_flag[0]" };
    // Goes through the whole list before failing, so that one message names every missing value.
    for (const char* name : names)
        if (!trace.has(name))
            error += std::string("no ") + name + " in the stream; ";
    if (!error.empty())
        return false;
    const long long tick = trace.get(names[0]), scale = trace.get(names[1]), rate_scale = trace.get(names[2]),
                    size_scale = trace.get(names[3]), rate = trace.get(names[4]), size = trace.get(names[5]),
                    cbr = trace.get(names[6]);
    if (scale <= 0)
    {
        error = "time_scale is 0";
        return false;
    }
    out = HrdStream();
    out.hrd.clockTick = (double)tick / (double)scale;
    // The stream codes the value less one, in units of a power of two: 15624 with a rate_scale of
    // 0 gives 15625 * 64 = 1000000 bits per second. The buffer size below works alike in units of
    // at least 16 bits.
    out.hrd.bitRate = (double)(rate + 1) * (double)(1LL << (6 + rate_scale));
    out.hrd.cpbSize = (double)(size + 1) * (double)(1LL << (4 + size_scale));
    out.hrd.cbr = cbr != 0;

    zorv_test::CpbAccessUnit pending;
    uint32_t output_delay = 0;
    bool timed = false;
    int nal_type = 0;
    for (const streamcheck::Trace::Field& f : trace.fields)
    {
        if (f.name == "nal_unit_type")
            nal_type = (int)f.value;
        else if (f.name == "initial_cpb_removal_delay[0]")
        {
            pending.bufferingPeriod = true;
            pending.initialRemovalDelay = (uint32_t)f.value;
        }
        else if (f.name == "initial_cpb_removal_delay_offset[0]")
            pending.initialRemovalOffset = (uint32_t)f.value;
        else if (f.name == "cpb_removal_delay")
        {
            pending.removalDelay = (uint32_t)f.value;
            timed = true;
        }
        else if (f.name == "dpb_output_delay")
            output_delay = (uint32_t)f.value;
        else if (f.name == "first_mb_in_slice" && f.value == 0)
        {
            // Set by a cpb_removal_delay since the previous picture; without the check a picture
            // would silently enter the model with a default delay.
            if (!timed)
            {
                error = "access unit " + std::to_string(out.units.size()) + " has no picture timing";
                return false;
            }
            out.units.push_back(pending);
            out.output_delay.push_back(output_delay);
            // Type 5 is a slice of an IDR picture; nal_type still belongs to the NAL unit this
            // slice header is in.
            out.idr.push_back(nal_type == 5);
            pending = zorv_test::CpbAccessUnit();
            timed = false;
        }
    }
    // The initial removal delay comes with a buffering period, so the first unit needs one to
    // start the buffer's timing.
    if (out.units.empty() || !out.units[0].bufferingPeriod)
    {
        error = "the first access unit carries no buffering period";
        return false;
    }
    const std::vector<AccessUnit> sized = access_units(bytes);
    if (sized.size() != out.units.size())
    {
        error = "the trace shows " + std::to_string(out.units.size()) + " access units, the stream " +
                std::to_string(sized.size());
        return false;
    }
    for (size_t i = 0; i < sized.size(); i++)
        out.units[i].bits = (uint64_t)sized[i].bytes * 8;
    return true;
}

} // namespace yatztest
