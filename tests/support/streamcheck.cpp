/*
 * Runs external decoders on a stream file through the shell and turns their exit status, output
 * files and log text into gtest results. A decode check reserves a temporary output file, builds a
 * quoted command, runs it, and reads the raw pictures back before the file is removed. The bytes
 * are then compared plane by plane with the expected pictures. Header checks take another path:
 * they parse the tool's log into name and value pairs, which the lookup methods search in stream
 * order. MD5 digests of picture planes are computed here as well.
 */
#include "tests/support/streamcheck.h"

#include "tests/support/tempfiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace streamcheck {

// Single quotes switch off shell expansion, but a single quote can't stand inside them. Each one
// closes the word, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command, returning its exit status and standard output
// (standard error is appended after the output).
int run(const std::string& command, std::string& output)
{
    output.clear();
    // The redirection sends both streams into one pipe, so error text lands in output too;
    // traceHeaders depends on that for its log.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        output.append(buf, n);
    // Waits for the command to end and yields a wait status, not an exit code. Reading to end of
    // file first means the command isn't cut off while still writing.
    int status = pclose(pipe);
    // A shell ended by a signal has no exit code and gives -1, the same value as a pipe that could
    // not be opened. Callers treat both as failure because they test for non-zero.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the reference decoder of the shared tools, which sit where the build
// found them (beside the source tree), like run(). Without the decoder the
// output says where it was looked for and the status is 127.
int runRefdec(const std::string& arguments, std::string& output)
{
    const std::string path = std::string(SUITE_SHARED_DIR) + '/' + "tools/refdec";
    // Checked up front so that the message can name the path; 127 is also what a shell returns for
    // a command it can't find.
    if (access(path.c_str(), X_OK) != 0)
    {
        output = "no reference decoder at " + path +
                 ": the shared tools must sit beside the source tree, and scripts/setup.sh builds the decoder";
        return 127;
    }
    // Only the tool's path is quoted here. The arguments reach the shell as written, so callers
    // must quote each file name in them.
    return run(quote(path) + " " + arguments, output);
}

namespace {

bool readFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    // False means the file could not be opened. An empty file gives true and no bytes, which
    // matchesPictures then reports as output ending too early if any samples were expected.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// MD5 (RFC 1321).
struct Md5
{
    // Running state, carried from one block to the next. A digest needs a new object, since
    // nothing resets these values.
    uint32_t h[4] = { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476 };

    // The counts in R run from 4 to 23, so neither shift reaches 0 or 32; a 32-bit shift by 32
    // would be undefined.
    static uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

    void block(const uint8_t* p)
    {
        static const uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391
        };
        static const int R[64] = {
            7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
            5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21
        };
        uint32_t m[16];
        // Words are read as little-endian whatever the host's byte order. The top byte is cast
        // first because shifting a value of 128 or more by 24 would overflow a signed int.
        for (int i = 0; i < 16; i++)
            m[i] = p[4 * i] | (p[4 * i + 1] << 8) | (p[4 * i + 2] << 16) | ((uint32_t)p[4 * i + 3] << 24);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; i++)
        {
            uint32_t f;
            int g;
            if (i < 16)
                f = (b & c) | (~b & d), g = i;
            else if (i < 32)
                f = (d & b) | (~d & c), g = (5 * i + 1) & 15;
            else if (i < 48)
                f = b ^ c ^ d, g = (3 * i + 5) & 15;
            else
                f = c ^ (b | ~d), g = (7 * i) & 15;
            // The four variables rotate one place per step. The old d is saved before being
            // overwritten, and b is updated after its old value has moved to c, so the sum still
            // uses the old a and b.
            uint32_t t = d;
            d = c;
            c = b;
            b = b + rotl(a + f + K[i] + m[g], R[i]);
            a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    }
};

} // namespace

void md5(const uint8_t* data, size_t size, uint8_t digest[16])
{
    Md5 m;
    size_t i = 0;
    for (; i + 64 <= size; i += 64)
        m.block(data + i);
    uint8_t tail[128] = {};
    size_t rest = size - i;
    memcpy(tail, data + i, rest);
    tail[rest] = 0x80;
    // The tail needs the 0x80 byte and eight length bytes after the remaining data. With 55 bytes
    // left that makes 64 and one block is enough; with 56 it makes 65, so a second block is
    // needed.
    size_t tailLen = rest + 9 <= 64 ? 64 : 128;
    // The length counts the whole message in bits, not just the tail, and is stored low byte
    // first.
    uint64_t bits = (uint64_t)size * 8;
    for (int k = 0; k < 8; k++)
        tail[tailLen - 8 + k] = (uint8_t)(bits >> (8 * k));
    m.block(tail);
    if (tailLen == 128)
        m.block(tail + 64);
    // Each state word is written low byte first: digest[5] is bits 8 to 15 of h[1].
    for (int k = 0; k < 16; k++)
        digest[k] = (uint8_t)(m.h[k / 4] >> (8 * (k % 4)));
}

// The plane sizes depend on width, height and csp, which are set before the body runs. Odd sizes
// round up, so a 5x3 picture at 4:2:0 gets 3x2 chroma planes. At 4:0:0 planes 1 and 2 stay empty.
Picture::Picture(int w, int h, int chroma, uint8_t fill) : width(w), height(h), csp(chroma)
{
    for (int p = 0; p < numPlanes(); p++)
        plane[p].assign((size_t)planeWidth(p) * planeHeight(p), fill);
}

void Picture::md5(uint8_t digest[3][16]) const
{
    // For a 4:0:0 picture only digest[0] is written. The qualified call is needed because the
    // member function hides the free function of the same name.
    for (int p = 0; p < numPlanes(); p++)
        streamcheck::md5(plane[p].data(), plane[p].size(), digest[p]);
}

std::string tempPath(const std::string& name)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Names of parameterized tests contain slashes, which would otherwise be read as folders. The
    // process id keeps test processes running side by side apart, but the same name used twice
    // within one test gives the same path.
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    for (char& c : test)
        if (c == '/')
            c = '_';
    std::string path = ::testing::TempDir() + "zorv-" + std::to_string(getpid()) + "-" + test + "-" + name;
    testsupport::removeWhenPassed(path);
    return path;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // If the open failed, the stream is already in a failed state, the write does nothing and the
    // result is false.
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

namespace {

// A file of this call's own in the system's temporary folder for a decoder's
// output: the stream may lie in a folder other runs share (the source clips),
// so nothing is written beside it. The name is the held placeholder's name
// plus the decoder's suffix; both go when the call ends.
struct DecodedOutput
{
    // Both stay empty when no placeholder could be created. Callers test path for this before
    // running a decoder, and the destructor then removes nothing.
    std::string placeholder, path;
    explicit DecodedOutput(const char* suffix)
    {
        const char* dir = getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/streamcheck_XXXXXX";
        // Creates the file and replaces the X characters in name itself, so the suffix can only be
        // added afterwards.
        const int fd = mkstemp(&name[0]);
        if (fd < 0)
            return;
        close(fd);
        placeholder = name;
        path = name + suffix;
    }
    ~DecodedOutput()
    {
        if (!placeholder.empty())
        {
            // The decoder may have failed before creating this file; the result of remove is
            // ignored, so that case passes quietly.
            remove(path.c_str());
            remove(placeholder.c_str());
        }
    }
};

} // namespace

::testing::AssertionResult decodes(const std::string& streamPath)
{
    std::string out;
    const DecodedOutput output(".yuv");
    const std::string& yuv = output.path;
    if (yuv.empty())
        return ::testing::AssertionFailure() << "no temporary file for the decoded pictures";
    int rc = runRefdec("decode " + quote(streamPath) + " " + quote(yuv), out);
    if (rc != 0)
        return ::testing::AssertionFailure() << "refdec decode failed (" << rc << "): " << out;
    return ::testing::AssertionSuccess();
}

namespace {

// The decoder's output file against the expected pictures, in output order.
::testing::AssertionResult matchesPictures(const std::vector<uint8_t>& decoded, const std::vector<Picture>& expected)
{
    // Offset of the current plane in the decoder's output, which has no headers or padding between
    // planes or pictures.
    size_t pos = 0;
    for (size_t n = 0; n < expected.size(); n++)
    {
        const Picture& pic = expected[n];
        for (int p = 0; p < pic.numPlanes(); p++)
        {
            const std::vector<uint8_t>& plane = pic.plane[p];
            // Checked before the samples are read, so the loop below never indexes past the
            // decoded bytes.
            if (pos + plane.size() > decoded.size())
                return ::testing::AssertionFailure() << "decoded output ends inside picture " << n << " plane " << p
                                                     << " (" << decoded.size() << " bytes)";
            for (size_t i = 0; i < plane.size(); i++)
                if (decoded[pos + i] != plane[i])
                    return ::testing::AssertionFailure()
                           << "picture " << n << " plane " << p << " sample (" << i % pic.planeWidth(p) << ", "
                           << i / pic.planeWidth(p) << "): decoded " << (int)decoded[pos + i] << ", expected "
                           << (int)plane[i];
            pos += plane.size();
        }
    }
    // Bytes left over mean the decoder put out more than expected, such as an extra picture. An
    // empty expected list therefore matches only empty output.
    if (pos != decoded.size())
        return ::testing::AssertionFailure() << "decoded " << decoded.size() << " bytes, expected " << pos;
    return ::testing::AssertionSuccess();
}

} // namespace

::testing::AssertionResult decodeRaw(const std::string& streamPath, std::vector<uint8_t>& decoded)
{
    std::string out;
    const DecodedOutput output(".yuv");
    const std::string& yuv = output.path;
    if (yuv.empty())
        return ::testing::AssertionFailure() << "no temporary file for the decoded pictures";
    int rc = runRefdec("decode " + quote(streamPath) + " " + quote(yuv), out);
    if (rc != 0)
        return ::testing::AssertionFailure() << "refdec decode failed (" << rc << "): " << out;
    // The bytes must be loaded before returning, because output deletes the file when it goes out
    // of scope.
    bool ok = readFile(yuv, decoded);
    if (!ok)
        return ::testing::AssertionFailure() << "no decoded output";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult decodesTo(const std::string& streamPath, const std::vector<Picture>& expected)
{
    std::vector<uint8_t> decoded;
    ::testing::AssertionResult ok = decodeRaw(streamPath, decoded);
    if (!ok)
        return ok;
    return matchesPictures(decoded, expected);
}

::testing::AssertionResult secondDecoderRaw(const std::string& streamPath, std::vector<uint8_t>& decoded)
{
    std::string out;
    const DecodedOutput output(".de265.yuv");
    const std::string& yuv = output.path;
    if (yuv.empty())
        return ::testing::AssertionFailure() << "no temporary file for the decoded pictures";
    int rc = run("libde265-dec265 -q -c -t 0 -o " + quote(yuv) + " " + quote(streamPath), out);
    // The decoder is started by bare name, so the shell looks it up and reports 127 when it isn't
    // there. This must be tested before the general failure below.
    if (rc == 127)
        return ::testing::AssertionFailure() << "libde265-dec265 not found: scripts/setup.sh installs it (" << out
                                             << ")";
    if (rc != 0)
        return ::testing::AssertionFailure() << "libde265-dec265 failed (" << rc << ", 10 is a hash mismatch): " << out;
    bool ok = readFile(yuv, decoded);
    if (!ok)
        return ::testing::AssertionFailure() << "no decoded output from libde265-dec265";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult secondDecoderDecodesTo(const std::string& streamPath, const std::vector<Picture>& expected)
{
    std::vector<uint8_t> decoded;
    ::testing::AssertionResult ok = secondDecoderRaw(streamPath, decoded);
    if (!ok)
        return ok;
    return matchesPictures(decoded, expected);
}

::testing::AssertionResult traceHeaders(const std::string& streamPath, Trace& trace)
{
    // What `refdec headers` runs, keeping the filter's complaints: a header
    // that breaks a syntax constraint stops the trace with an error, which
    // the filtered output of `refdec headers` would hide.
    std::string out;
    int rc = runRefdec("ffmpeg -nostdin -loglevel trace -i " + quote(streamPath) +
                     " -c:v copy -bsf:v trace_headers -f null -",
                 out);
    // Drops the entries of an earlier call, so a reused Trace describes only this stream.
    trace.fields.clear();
    const std::string prefix = "[trace_headers @ ";
    std::string errors;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
    {
        // Lines from other parts of the tool hold no syntax elements, but two of their messages
        // show that the filter gave up, and these are kept as errors.
        if (line.compare(0, prefix.size(), prefix) != 0)
        {
            if (line.find("Failed to read unit") != std::string::npos ||
                line.find("Error applying bitstream filters") != std::string::npos)
                errors += line + "\n";
            continue;
        }
        size_t close = line.find("] ");
        if (close == std::string::npos)
            continue;
        std::string body = line.substr(close + 2);
        if (body.find(" must be ") != std::string::npos || body.find("out of range") != std::string::npos)
            errors += body + "\n";
        // Element lines read "<bit position>  <name>  <bits> = <value>".
        size_t eq = body.rfind(" = ");
        // The last " = " splits the line. For "12  nal_unit_type  100000 = 32" the head gives
        // position 12, the name and the bits, and the value 32 starts three characters after eq.
        if (eq == std::string::npos)
            continue;
        std::istringstream head(body.substr(0, eq));
        std::string pos, name, bits;
        if (!(head >> pos >> name >> bits))
            continue;
        // A first word that isn't purely digits marks a message that merely has the shape of an
        // element line.
        if (pos.find_first_not_of("0123456789") != std::string::npos)
            continue;
        Trace::Field f;
        f.name = name;
        f.value = strtoll(body.c_str() + eq + 3, nullptr, 10);
        trace.fields.push_back(f);
    }
    // A zero exit status isn't enough: a logged complaint or a trace without elements also fails.
    // The fields read so far stay in trace either way.
    if (rc != 0 || !errors.empty() || trace.fields.empty())
        return ::testing::AssertionFailure() << "header trace failed (" << rc << "): " << errors;
    return ::testing::AssertionSuccess();
}

long long Trace::get(const std::string& name, int n) const
{
    int seen = 0;
    // The index n counts from 0, and seen grows only on a name match because && stops early. When
    // the loop runs out, seen is the total number of matches, as the message reports.
    for (const Field& f : fields)
        if (f.name == name && seen++ == n)
            return f.value;
    // Records a failure without ending the test, so the caller goes on with -1.
    ADD_FAILURE() << "trace has " << seen << " elements named " << name << ", wanted index " << n;
    return -1;
}

int Trace::count(const std::string& name) const
{
    int c = 0;
    for (const Field& f : fields)
        c += f.name == name;
    return c;
}

std::vector<std::string> Trace::namesBetween(const std::string& first, const std::string& end, int n) const
{
    std::vector<std::string> names;
    int seen = 0;
    bool inside = false;
    for (const Field& f : fields)
    {
        // Once inside, further elements called first are listed rather than counted. For A B C A D
        // C with first A, end C and n 1, the result is A D. Without a matching start the list is
        // empty; without an end it runs to the last element.
        if (!inside && f.name == first && seen++ == n)
            inside = true;
        else if (inside && f.name == end)
            break;
        if (inside)
            names.push_back(f.name);
    }
    return names;
}

} // namespace streamcheck
