// The end-to-end check of one encode: runs a zorv program on a Y4M input with
// the given options plus `--recon` and `-o`, decodes the stream with the
// reference decoder (which checks the picture hash SEI) and demands its
// pictures equal the reconstruction byte for byte; for 4:0:0 and 4:2:0 the
// second decoder must accept the stream and give the same pictures; for a
// lossless encode the decoded pictures equal the source.
#ifndef TESTS_ZORV_SUPPORT_ENCODECHECK_H
#define TESTS_ZORV_SUPPORT_ENCODECHECK_H

#include "tests/support/cli_run.h"
#include "tests/support/clips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorv_test {

struct EncodeJob
{
    std::vector<std::string> options;   // everything but the input, --recon and -o
    const Clip* source = nullptr;       // the pictures the input file holds
    std::string input;                  // that file
    int reconDepth = 8;                 // the depth the program reconstructs at
    bool lossless = false;
    bool secondDecoder = true;          // also decode 4:0:0 and 4:2:0 with libde265
    bool referenceDecoder = true;       // false: libde265 alone judges (a stream refdec is known to get wrong)
};

struct EncodeResult
{
    testsupport::CliRun run;     // the program's status and messages
    std::string streamPath;
    std::string reconPath;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> recon;
};

::testing::AssertionResult encodeAndCheck(const std::string& program, const EncodeJob& job, const std::string& name,
                                          EncodeResult& result);

// The job of an encode of `input`, a file holding `source`: the options with
// --no-progress added.
EncodeJob fileJob(const std::vector<std::string>& options, const Clip& source, const std::string& input);

// `got` holds the pictures of `want` with the geometry of `layout` (its
// size, chroma format and depth): else names the picture, plane and sample
// of the first difference, or how many bytes too few or too many there are.
::testing::AssertionResult samePictures(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                                        const Clip& layout, const char* what);

// The NAL units of a start-code stream in stream order: each one's type and
// its size without the start code (three bytes, or four where a zero byte
// leads it).
struct NalUnitSize
{
    int type = 0;
    size_t bytes = 0;
};

std::vector<NalUnitSize> nalUnitSizes(const std::vector<uint8_t>& stream);

} // namespace zorv_test

#endif
