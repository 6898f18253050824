// Stream checks through the reference decoder: every stream test writes its
// .hevc file, then decodes it with `refdec decode` (which fails on any decode
// error and on a picture-hash SEI mismatch) and compares the pictures byte
// for byte with the ones it expects, or reads the header syntax that
// `refdec headers` traces.
#ifndef TESTS_SUPPORT_STREAMCHECK_H
#define TESTS_SUPPORT_STREAMCHECK_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace streamcheck {

// An 8-bit picture as the decoder writes it: planar, Y then Cb then Cr at
// the chroma subsampling of csp (0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4).
struct Picture
{
    int width = 0;
    int height = 0;
    int csp = 1;
    std::vector<uint8_t> plane[3];

    Picture() {}
    Picture(int w, int h, int chroma, uint8_t fill = 128);

    int numPlanes() const { return csp ? 3 : 1; }
    int planeWidth(int p) const { return p && (csp == 1 || csp == 2) ? (width + 1) / 2 : width; }
    int planeHeight(int p) const { return p && csp == 1 ? (height + 1) / 2 : height; }
    uint8_t& at(int p, int x, int y) { return plane[p][(size_t)y * planeWidth(p) + x]; }
    uint8_t at(int p, int x, int y) const { return plane[p][(size_t)y * planeWidth(p) + x]; }

    // The MD5 of each plane, as the decoded picture hash carries it.
    void md5(uint8_t digest[3][16]) const;
};

// The string as one shell word.
std::string quote(const std::string& s);
// Runs a shell command, returning its exit status and its standard output
// followed by its standard error.
int run(const std::string& command, std::string& output);
// Runs the reference decoder of the shared tools with these arguments, like
// run(); without the decoder the output says where it was looked for and the
// status is 127.
int runRefdec(const std::string& arguments, std::string& output);

void md5(const uint8_t* data, size_t size, uint8_t digest[16]);

// A fresh path for a test file inside the test's temporary folder; the file
// is removed when the test passes.
std::string tempPath(const std::string& name);

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Decodes the stream and compares every decoded picture with `expected`
// (the same count, in output order), naming the first differing sample.
::testing::AssertionResult decodesTo(const std::string& streamPath, const std::vector<Picture>& expected);

// Decodes the stream to raw planar output in the stream's own pixel format
// (two little-endian bytes per sample above 8 bits) and returns its bytes.
::testing::AssertionResult decodeRaw(const std::string& streamPath, std::vector<uint8_t>& decoded);

// The second decoder (libde265-dec265, installed by the setup script): it
// checks the picture hash SEI of the last picture only, and its output must
// equal `expected`.
::testing::AssertionResult secondDecoderDecodesTo(const std::string& streamPath, const std::vector<Picture>& expected);

// The second decoder's raw output (same layout as decodeRaw's); a non-zero
// exit of the decoder fails.
::testing::AssertionResult secondDecoderRaw(const std::string& streamPath, std::vector<uint8_t>& decoded);

// Decodes the stream and reports only whether the decoder accepted it.
::testing::AssertionResult decodes(const std::string& streamPath);

// The header syntax of a stream as `refdec headers` traces it: one entry
// per syntax element, in stream order, with its name (subscripts such as
// "[0]" kept) and its value.
struct Trace
{
    struct Field
    {
        std::string name;
        long long value;
    };
    std::vector<Field> fields;

    // Value of the n-th element with this exact name; fails the test (and
    // returns -1) when there are fewer.
    long long get(const std::string& name, int n = 0) const;
    int count(const std::string& name) const;
    bool has(const std::string& name) const { return count(name) > 0; }
    // The element names from the first one called `first` (inclusive) up to
    // the next one called `end` (exclusive), to check what a header holds.
    std::vector<std::string> namesBetween(const std::string& first, const std::string& end, int n = 0) const;
};

::testing::AssertionResult traceHeaders(const std::string& streamPath, Trace& trace);

} // namespace streamcheck

#endif
