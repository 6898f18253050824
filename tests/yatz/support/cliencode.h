// Whole encodes through a yatz program of the build: the test clips, longer
// clips made by repeating one, and an encode whose stream is checked to
// decode to the encoder's own reconstruction.
#ifndef TESTS_YATZ_SUPPORT_CLIENCODE_H
#define TESTS_YATZ_SUPPORT_CLIENCODE_H

#include "tests/yatz/cli_run.h"

#include <string>
#include <vector>

namespace yatztest {

// The path of a test clip; a missing clip fails the test with a message.
std::string require_clip(const std::string& name);

// Writes the clip's pictures repeated up to `frames` pictures as a new Y4M
// file in the test's temporary folder under `name`; *fps gets the clip's
// frame rate. Returns the new file's path.
std::string looped_clip(const std::string& clip, int frames, double* fps, const std::string& name = "looped.y4m");

struct CliEncode
{
    CliRun      run;
    std::string stream;
};

// Encodes the clip with these settings and checks that it succeeds and that
// the stream decodes to the dump of the reconstruction. options go to the
// child (its working folder, input).
CliEncode encode_checked(const std::string& clip, const std::vector<std::string>& settings, const std::string& tag,
                         const CliRunOptions& options = {});

} // namespace yatztest

#endif
