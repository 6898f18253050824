/*
 * Encodes a whole clip through the public C interface and checks the result against a decoder.
 * clipParam prepares the parameters, encodeThroughInterface feeds the pictures, flushes and
 * collects the stream and reconstruction in an ApiEncoded, and decodesToRecon decodes that stream
 * and compares the pictures. The results are appended to, so each encode needs a fresh ApiEncoded.
 */
#include "tests/zorv/support/apiencode.h"

#include "tests/support/streamcheck.h"
#include "tests/support/cli_run.h"
#include "tests/zorv/support/encodecheck.h"

namespace zorv_test {

// The preset is applied first, so the clip's size, format and frame rate are what remain. The
// caller owns the record; the encode below does not free it.
zorv_param* clipParam(const Clip& clip, const char* preset)
{
    zorv_param* p = zorv_param_alloc();
    zorv_param_default_preset(p, preset, nullptr);
    p->inputWidth = clip.width;
    p->inputHeight = clip.height;
    p->inputCsp = clip.csp;
    p->fpsNum = (uint32_t)clip.fpsNum;
    p->fpsDenom = (uint32_t)clip.fpsDen;
    zorv_param_parse(p, "log-level", "warning");
    return p;
}

::testing::AssertionResult encodeThroughInterface(zorv_param* p, const Clip& clip, ApiEncoded& e,
                                                  const ApiHooks& hooks)
{
    zorv_encoder* enc = zorv_encoder_open_134(p);
    if (!enc)
        return ::testing::AssertionFailure() << "the encoder did not open";
    zorv_nal* nal = nullptr;
    uint32_t count = 0;
    // Captures nal and count by reference and copies the payloads straight after each call, before
    // the next call replaces them.
    auto keepNals = [&]() {
        for (uint32_t i = 0; i < count; i++)
            e.stream.insert(e.stream.end(), nal[i].payload, nal[i].payload + nal[i].size);
    };
    ::testing::AssertionResult ok = ::testing::AssertionSuccess();
    if (zorv_encoder_headers(enc, &nal, &count) < 0)
        ok = ::testing::AssertionFailure() << "no headers";
    keepNals();
    // After the last picture, calls pass a null input to flush. The 64 extra calls bound the loop
    // should the encoder never report that it is empty.
    for (size_t n = 0; ok && n < clip.pictures.size() + 64; n++)
    {
        const bool feeding = n < clip.pictures.size();
        zorv_picture in, out;
        zorv_picture_init(p, &in);
        zorv_picture_init(p, &out);
        if (feeding)
        {
            size_t at = 0;
            for (int i = 0; i < clip.numPlanes(); i++)
            {
                // The planes lie back to back without padding, so the stride equals the plane
                // width in bytes.
                in.planes[i] = const_cast<uint8_t*>(clip.pictures[n].data()) + at;
                in.stride[i] = clip.planeWidth(i);
                at += clip.planeBytes(i);
            }
            in.pts = (int64_t)n;
            if (hooks.before)
                hooks.before(enc, n, in);
        }
        const int got = zorv_encoder_encode(enc, &nal, &count, feeding ? &in : nullptr, &out);
        if (got < 0)
        {
            ok = ::testing::AssertionFailure() << "encode failed at call " << n;
            break;
        }
        if (feeding && hooks.after)
            hooks.after(enc, n);
        keepNals();
        // A return of 0 while feeding only means that no picture is ready yet; while flushing it
        // ends the loop.
        if (got > 0)
        {
            e.sliceTypes[out.poc] = out.sliceType;
            std::vector<uint8_t>& pic = e.recon[out.poc];
            for (int i = 0; i < clip.numPlanes(); i++)
                for (int y = 0; y < clip.planeHeight(i); y++)
                {
                    // Copies row by row because the encoder's stride may exceed the width.
                    const uint8_t* row = static_cast<const uint8_t*>(out.planes[i]) + (size_t)y * out.stride[i];
                    pic.insert(pic.end(), row, row + clip.planeWidth(i));
                }
            if (hooks.output)
                hooks.output(enc, out);
        }
        else if (!feeding)
            break;
    }
    zorv_encoder_close(enc);
    // Catches pictures lost or still held back, unless an earlier failure is already being
    // reported.
    if (ok && e.recon.size() != clip.pictures.size())
        ok = ::testing::AssertionFailure() << e.recon.size() << " pictures came out, " << clip.pictures.size()
                                           << " went in";
    return ok;
}

::testing::AssertionResult decodesToRecon(const ApiEncoded& e, const Clip& clip, const std::string& name)
{
    const std::string path = testsupport::tempPath(name + ".hevc");
    testsupport::writeFile(path, std::string(e.stream.begin(), e.stream.end()));
    std::vector<uint8_t> recon, decoded;
    // The map iterates in ascending POC, which gives the order the decoder outputs.
    for (const auto& pic : e.recon)
        recon.insert(recon.end(), pic.second.begin(), pic.second.end());
    ::testing::AssertionResult ok = streamcheck::decodeRaw(path, decoded);
    if (!ok)
        return ok << " (" << name << ")";
    return samePictures(decoded, recon, clip, name.c_str());
}

} // namespace zorv_test
