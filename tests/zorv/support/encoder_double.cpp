/*
 * Supplies Encoder::encode with one of two behaviours, both driven by the globals of this
 * namespace. In scripted mode, return values and delayed-picture counts are taken from two queues;
 * in pass-through mode, input pictures are copied into a first-in, first-out queue and come back
 * later as their own reconstruction with a small slice unit. Every call is recorded and counted
 * before the mode is chosen. Because the state is global, tests sharing a process need reset()
 * between them.
 */
#include "tests/zorv/support/encoder_double.h"

#include <cstring>

#include "zorv/common/common.h"
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/encoder.h"

namespace encoder_double {

std::deque<int> encodeResults;
std::deque<int> delayedAfter;
int encodeCalls = 0;
std::vector<std::string> calls;
PassThrough passThrough;

namespace {

// A copy of one input picture: its samples plane after plane.
struct HeldPicture
{
    std::vector<uint8_t> planes[3];
    int32_t stride[3];
    int32_t bitDepth;
    int32_t colorSpace;
    int32_t poc;
    int32_t sliceType;
    int32_t forceQp;
    int64_t pts;
};

std::deque<HeldPicture> held;
HeldPicture out; // the last picture handed out, valid until the next call

// Copies whole strides, padding included, so the original stride still fits the copy. Planes the
// colour space lacks stay empty with stride 0, which later becomes a null plane pointer.
HeldPicture hold(const zorv_picture& pic)
{
    HeldPicture h;
    const zorv::CspInfo& csp = zorv::zorv_cli_csps[pic.colorSpace];
    for (int i = 0; i < 3; i++)
    {
        h.stride[i] = 0;
        if (i >= csp.planes)
            continue;
        h.stride[i] = pic.stride[i];
        size_t bytes = (size_t)pic.stride[i] * (size_t)(pic.height >> csp.height[i]);
        const uint8_t* src = (const uint8_t*)pic.planes[i];
        h.planes[i].assign(src, src + bytes);
    }
    h.bitDepth = pic.bitDepth;
    h.colorSpace = pic.colorSpace;
    h.poc = pic.poc;
    h.sliceType = pic.sliceType;
    h.forceQp = pic.forceQp;
    h.pts = pic.pts;
    return h;
}

int passThroughEncode(zorv::Encoder& enc, const zorv_picture* pic_in, zorv_picture* pic_out)
{
    // The count was raised before this call, so the first call is 1 and a failAtCall of 0 never
    // matches. A failing call returns before its input is queued.
    if (passThrough.failAtCall == encodeCalls)
        return -1;
    if (pic_in)
        held.push_back(hold(*pic_in));
    enc.nalList.numNal = 0;
    enc.nalList.auOccupancy = 0;
    int n = 0;
    // With a delay of 2, calls 1 and 2 return 0 and call 3 returns the first picture. A null input
    // flushes one picture per call, whatever the delay, until the queue is empty.
    if (!held.empty() && (!pic_in || (int)held.size() > passThrough.delay))
    {
        out = held.front();
        held.pop_front();
        zorv::Bitstream bs;
        // Never a zero byte, so nothing is escaped.
        bs.writeByte(0x40 + ((uint32_t)out.poc & 0x3f));
        bs.writeByte(0x40 + (uint32_t)out.sliceType);
        bs.writeByte(0x40 + (uint32_t)out.forceQp);
        bs.writeByte(0x80);
        enc.nalList.serialize(zorv::NAL_UNIT_CODED_SLICE_TRAIL_R, bs);
        enc.statsAll.numPics++;
        if (pic_out)
        {
            for (int i = 0; i < 3; i++)
            {
                // These pointers lead into the global out, not into memory the caller owns; the
                // next picture handed out replaces them.
                pic_out->planes[i] = out.planes[i].empty() ? nullptr : out.planes[i].data();
                pic_out->stride[i] = out.stride[i];
            }
            pic_out->bitDepth = out.bitDepth;
            pic_out->colorSpace = out.colorSpace;
            pic_out->poc = out.poc;
            pic_out->pts = out.pts;
            pic_out->sliceType = out.sliceType;
            pic_out->forceQp = out.forceQp;
            pic_out->frameStats.poc = out.poc;
            pic_out->frameStats.sliceType = 'I';
        }
        n = 1;
    }
    enc.delayedPictures = (int32_t)held.size();
    return n;
}

} // namespace

void reset()
{
    encodeResults.clear();
    delayedAfter.clear();
    encodeCalls = 0;
    calls.clear();
    passThrough = PassThrough();
    held.clear();
}

} // namespace encoder_double

namespace zorv {

using namespace encoder_double;

int Encoder::encode(const zorv_picture* pic_in, zorv_picture* pic_out)
{
    calls.push_back("encode");
    encodeCalls++;
    if (passThrough.on)
        return passThroughEncode(*this, pic_in, pic_out);
    int n = 0;
    if (!encodeResults.empty())
    {
        n = encodeResults.front();
        encodeResults.pop_front();
    }
    if (!delayedAfter.empty())
    {
        delayedPictures = delayedAfter.front();
        // The last entry stays queued so that it answers all later calls too.
        if (delayedAfter.size() > 1)
            delayedAfter.pop_front();
    }
    // A zero or negative result leaves the output picture untouched.
    if (n > 0 && pic_out)
    {
        pic_out->poc = encodeCalls;
        pic_out->sliceType = 2;
        pic_out->frameStats.sliceType = 'I';
        pic_out->frameStats.poc = encodeCalls;
    }
    return n;
}

} // namespace zorv
