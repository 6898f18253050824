/*
 * Runs an encode in a child process, reads back the stream and reconstruction it wrote, and holds
 * each available decoder's output against that reconstruction. The encodeAndCheck function drives
 * the sequence and returns at the first failure, adding the command's options to the message so
 * that a failing case can be repeated. Comparisons go through samePictures, which walks raw planar
 * bytes using the geometry of a Clip. A separate helper, nalUnitSizes, splits a start-code stream
 * without decoding it.
 */
#include "tests/zorv/support/encodecheck.h"

#include "tests/support/streamcheck.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace zorv_test {

::testing::AssertionResult samePictures(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                                        const Clip& layout, const char* what)
{
    // A zero picture size is tested first because the modulo after it would otherwise divide by
    // zero.
    const size_t picBytes = layout.pictureBytes();
    const int bps = layout.bytesPerSample();
    if (picBytes == 0 || want.size() % picBytes)
        return ::testing::AssertionFailure() << what << ": the expected " << want.size()
                                             << " bytes are no whole number of pictures";
    size_t pos = 0;
    for (size_t n = 0; pos < want.size(); n++)
        for (int p = 0; p < layout.numPlanes(); p++)
        {
            // The whole plane is checked against the end of got before any sample is read, so the
            // loop below needs no bounds test of its own.
            const size_t bytes = layout.planeBytes(p);
            if (pos + bytes > got.size())
                return ::testing::AssertionFailure() << what << ": ends inside picture " << n << " plane " << p << " ("
                                                     << got.size() << " bytes, " << want.size() << " expected)";
            for (size_t i = 0; i < bytes; i += bps)
            {
                // Two-byte samples are little-endian: bytes 0x34, 0x12 give 0x1234.
                const unsigned g = got[pos + i] | (bps == 2 ? got[pos + i + 1] << 8 : 0);
                const unsigned w = want[pos + i] | (bps == 2 ? want[pos + i + 1] << 8 : 0);
                if (g != w)
                {
                    // Byte offset to sample index, then to column and row: with 2 bytes per sample
                    // and a plane 8 wide, i = 36 gives s = 18, reported as (2, 2).
                    const size_t s = i / bps;
                    return ::testing::AssertionFailure()
                           << what << ": picture " << n << " plane " << p << " at (" << s % layout.planeWidth(p)
                           << ", " << s / layout.planeWidth(p) << "): " << g << ", expected " << w;
                }
            }
            pos += bytes;
        }
    // The loop ends with want, so surplus bytes in got show up only here.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << what << ": " << got.size() << " bytes, " << want.size() << " expected";
    return ::testing::AssertionSuccess();
}

namespace {

bool readBytes(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The second decoder writes 4:0:0 pictures either as their luma plane alone
// or with two grey 4:2:0 chroma planes; only the luma is compared then.
::testing::AssertionResult secondDecoderAgrees(const std::string& streamPath, const std::vector<uint8_t>& recon,
                                               const Clip& layout)
{
    std::vector<uint8_t> decoded;
    ::testing::AssertionResult ok = streamcheck::secondDecoderRaw(streamPath, decoded);
    if (!ok)
        return ok;
    // Equal sizes mean the decoder wrote luma alone and nothing needs stripping. For one 16x16
    // picture at one byte per sample, the recon has 256 bytes and the form with grey chroma 384.
    // Any other size is left as it is, and samePictures then reports the mismatch.
    if (layout.csp == 0 && decoded.size() != recon.size())
    {
        Clip grey = layout;
        grey.csp = 1;
        const size_t pictures = recon.size() / layout.pictureBytes();
        if (decoded.size() == pictures * grey.pictureBytes())
        {
            std::vector<uint8_t> luma;
            for (size_t n = 0; n < pictures; n++)
                luma.insert(luma.end(), decoded.begin() + (std::ptrdiff_t)(n * grey.pictureBytes()),
                            decoded.begin() + (std::ptrdiff_t)(n * grey.pictureBytes() + layout.planeBytes(0)));
            decoded.swap(luma);
        }
    }
    return samePictures(decoded, recon, layout, "libde265-dec265 output against the recon");
}

} // namespace

std::vector<NalUnitSize> nalUnitSizes(const std::vector<uint8_t>& stream)
{
    std::vector<size_t> starts;   // first byte after each start code
    // Written as i + 2 < size because size() - 2 would wrap around for a stream shorter than two
    // bytes.
    for (size_t i = 0; i + 2 < stream.size(); i++)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
        {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<NalUnitSize> units;
    for (size_t k = 0; k < starts.size(); k++)
    {
        size_t end = stream.size();
        if (k + 1 < starts.size())
        {
            // Steps back over the next unit's 00 00 01, and then over one more zero if that start
            // code had four bytes. Only one zero is dropped; any further ones count towards this
            // unit. The test against starts[k] keeps an empty unit from ending before it begins.
            end = starts[k + 1] - 3;
            if (end > starts[k] && stream[end - 1] == 0)
                end--;
        }
        NalUnitSize u;
        // The type is the six bits below the top bit of the first header byte: 0x40 gives 32, 0x02
        // gives 1. A start code at the very end of the stream has no header, so its type is -1 and
        // its size 0.
        u.type = starts[k] < stream.size() ? stream[starts[k]] >> 1 & 0x3f : -1;
        u.bytes = end - starts[k];
        units.push_back(u);
    }
    return units;
}

EncodeJob fileJob(const std::vector<std::string>& options, const Clip& source, const std::string& input)
{
    EncodeJob job;
    job.options = options;
    job.options.push_back("--no-progress");
    // Only the address is kept, so the clip must outlive the job.
    job.source = &source;
    job.input = input;
    return job;
}

::testing::AssertionResult encodeAndCheck(const std::string& program, const EncodeJob& job, const std::string& name,
                                          EncodeResult& result)
{
    if (!job.source)
        return ::testing::AssertionFailure() << "no source pictures given";
    // Removed when the test passes (a recon of a long encode runs to hundreds
    // of megabytes), kept for inspection when it fails.
    result.streamPath = streamcheck::tempPath(name + ".hevc");
    result.reconPath = streamcheck::tempPath(name + ".recon.yuv");
    std::vector<std::string> args = job.options;
    args.insert(args.end(), { "--recon", result.reconPath, "--recon-depth", std::to_string(job.reconDepth), job.input,
                              "-o", result.streamPath });
    result.run = testsupport::runProgram(program, args);
    std::string command;
    for (const std::string& a : job.options)
        command += " " + a;
    if (result.run.status != 0)
        return ::testing::AssertionFailure() << "zorv" << command << " exited with " << result.run.status << ":\n"
                                             << result.run.err;
    if (!readBytes(result.streamPath, result.stream) || !readBytes(result.reconPath, result.recon))
        return ::testing::AssertionFailure() << "zorv" << command << " left no stream or no recon";

    // The recon is written at the job's depth, which may differ from the source's, so plane sizes
    // and sample width must come from this adjusted copy and not from the source clip.
    Clip layout = *job.source;
    layout.depth = job.reconDepth;
    if (result.recon.size() != job.source->pictures.size() * layout.pictureBytes())
        return ::testing::AssertionFailure() << "zorv" << command << ": the recon holds " << result.recon.size()
                                             << " bytes, " << job.source->pictures.size() << " pictures of "
                                             << layout.pictureBytes() << " expected";

    // Refused because the second decoder is used for 4:0:0 and 4:2:0 only; without this test,
    // neither decoder would run for such a stream and the check would pass unjudged.
    if (!job.referenceDecoder && layout.csp > 1)
        return ::testing::AssertionFailure() << "libde265 alone cannot judge a 4:2:2 or 4:4:4 stream (zorv" << command
                                             << ")";
    std::vector<uint8_t> decoded;
    ::testing::AssertionResult ok = ::testing::AssertionSuccess();
    if (job.referenceDecoder)
    {
        ok = streamcheck::decodeRaw(result.streamPath, decoded);
        if (!ok)
            return ok << " (zorv" << command << ")";
        ok = samePictures(decoded, result.recon, layout, "refdec output against the recon");
        if (!ok)
            return ok << " (zorv" << command << ")";
    }
    // Without the reference decoder the second one runs even if secondDecoder is false, so at
    // least one decoder judges every stream that gets here.
    if ((job.secondDecoder || !job.referenceDecoder) && layout.csp <= 1)
    {
        ok = secondDecoderAgrees(result.streamPath, result.recon, layout);
        if (!ok)
            return ok << " (zorv" << command << ")";
    }
    // If the reference decoder was skipped, decoded is empty; the recon can take its place since
    // secondDecoderAgrees has just matched it to the decoded pictures. The source's own layout is
    // used here, so a lossless job needs reconDepth equal to the source depth.
    if (job.lossless)
    {
        ok = samePictures(job.referenceDecoder ? decoded : result.recon, job.source->raw(), *job.source,
                          "lossless: decoded against the source");
        if (!ok)
            return ok << " (zorv" << command << ")";
    }
    return ::testing::AssertionSuccess();
}

} // namespace zorv_test
