// Whole encodes for the rate-control checks: one coding thread unless the
// settings say otherwise, results independent of the processor, the stream
// decoded by the reference decoder and compared with the reconstruction
// dump.
#ifndef TESTS_YATZ_SUPPORT_RCENCODE_H
#define TESTS_YATZ_SUPPORT_RCENCODE_H

#include "tests/yatz/cli_run.h"

#include <string>
#include <vector>

namespace yatztest {

struct Encode
{
    CliRun      run;
    std::string stream;
};

// SUITE_CLIPS_DIR/name; a missing clip fails the test with a message.
std::string require_clip(const std::string& name);

// Encodes clip with "--threads 1 --cpu-independent" followed by the
// settings (a later "--threads" wins); every failure to decode to the dump
// fails the test.
// The temporary files carry the tag; options go to the child (its input).
Encode encode_checked(const std::string& clip, const std::vector<std::string>& settings, const std::string& tag,
                      const CliRunOptions& options = {});

// The clip's frames repeated up to `frames` pictures, as a new Y4M file in
// the temporary folder; its frame rate into *fps. Back and forth, the
// pictures run forwards, then backwards to the second, and so on: no cut
// where the repetition starts again.
std::string looped_clip(const std::string& clip, int frames, double* fps, bool back_and_forth = false);

// The lines of the run's standard error holding `text` (progress output
// before them removed).
std::vector<std::string> log_lines(const CliRun& run, const std::string& text);

} // namespace yatztest

#endif
