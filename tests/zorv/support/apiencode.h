// Whole encodes of a clip through the flat interface, with hooks that see
// each input picture before it is given and each picture that comes out, and
// the check that the stream decodes to the reconstruction handed out.
#ifndef TESTS_ZORV_SUPPORT_APIENCODE_H
#define TESTS_ZORV_SUPPORT_APIENCODE_H

#include "tests/support/clips.h"
#include "zorv/zorv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zorv_test {

struct ApiEncoded
{
    std::vector<uint8_t> stream;
    std::map<int, std::vector<uint8_t>> recon;   // by POC, planes one after the other
    std::map<int, int> sliceTypes;               // by POC
};

struct ApiHooks
{
    // Before picture n (its planes set) is given to the encoder.
    std::function<void(zorv_encoder*, size_t n, zorv_picture& in)> before;
    // After picture n was taken.
    std::function<void(zorv_encoder*, size_t n)> after;
    // Each picture that comes out.
    std::function<void(zorv_encoder*, const zorv_picture& out)> output;
};

// A parameter record (zorv_param_alloc) of the preset for the clip's
// pictures, logging warnings and errors.
zorv_param* clipParam(const Clip& clip, const char* preset);

// Opens an encoder on p (8-bit pictures of the clip's geometry), gives it
// every picture, flushes it and closes it.
::testing::AssertionResult encodeThroughInterface(zorv_param* p, const Clip& clip, ApiEncoded& e,
                                                  const ApiHooks& hooks = ApiHooks());

// The stream, written to a file named after the test, decodes with the
// reference decoder to exactly the reconstructed pictures, in POC order.
::testing::AssertionResult decodesToRecon(const ApiEncoded& e, const Clip& clip, const std::string& name);

} // namespace zorv_test

#endif
