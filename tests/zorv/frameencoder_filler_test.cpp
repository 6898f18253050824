// Filler data of strict constant bit rate: the rate control's request, in
// bits, becomes one filler unit whose 0xFF bytes leave out the unit's own
// 48 bits of overhead, and the access unit's size counts it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/zorv/coding_harness.h"
#include "tests/zorv/frameencoder_run.h"
#include "zorv/common/frame.h"
#include "zorv/common/lowres.h"
#include "zorv/common/nalunittype.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/ratecontrol.h"

using namespace zorv;
using fetest::AccessUnit;
using fetest::FrameEncoderRun;
using streamcheck::Picture;

namespace {

const int kWidth = 160, kHeight = 96;
const int kPadded = 1;   // the picture that receives the filler

const std::vector<Picture>& clip()
{
    static std::vector<Picture> pictures;
    if (pictures.empty())
    {
        EXPECT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 96, 80, kWidth, kHeight, { 0, 1, 2 }, pictures));
    }
    return pictures;
}

const std::vector<int> kIPP = { LOWRES_TYPE_IDR, LOWRES_TYPE_P, LOWRES_TYPE_P };

// Strict CBR with the QP pinned and the rows coded in order, so that a
// picture's size depends neither on the buffer fill the test sets nor on
// when the rows' sums are read.
void strictCbr(zorv_param& p)
{
    p.wpp = 0;
    p.rc = ZORV_RC_ABR;
    p.bitrate = 400;
    p.vbvMaxrate = 400;
    p.vbvBufsize = 400;
    p.strictCbr = 1;
    p.qpmin = 32;
    p.qpmax = 32;
}

// The access unit's bits without its filler unit, as the frame encoder
// counts them (no SEIs, no start codes), and the filler unit's payload.
struct Split
{
    uint64_t bitsWithoutFiller = 0;
    int fillerUnits = 0;
    std::vector<uint8_t> fillerPayload;   // after the 2-byte header
    uint64_t fillerBits = 0;              // the unit less its start code
};

Split split(const AccessUnit& au)
{
    Split s;
    for (size_t i = 0; i < au.nals.size(); i++)
    {
        const std::vector<uint8_t>& nal = au.nals[i];
        const uint32_t type = au.nalTypes[i];
        if (type == NAL_UNIT_PREFIX_SEI || type == NAL_UNIT_SUFFIX_SEI)
            continue;
        const size_t prefix = nal.size() > 3 && nal[2] == 1 ? 3 : 4;
        const uint64_t bits = (uint64_t)(nal.size() - prefix) * 8;
        if (type == NAL_UNIT_FILLER_DATA)
        {
            s.fillerUnits++;
            s.fillerPayload = fetest::payloadOf(nal, true);
            s.fillerBits = bits;
        }
        else
            s.bitsWithoutFiller += bits;
    }
    return s;
}

// Codes the clip with the buffer fill before each picture set to
// fill(picture index).
bool encodeWithFill(FrameEncoderRun& run, const std::function<double(int)>& fill)
{
    int index = 0;
    run.beforeStart = [&](Frame& f) {
        // Flat lowres costs where the lookahead would have left its own:
        // the row control reads them.
        Lowres& lr = f.lowres;
        const uint32_t blocks = lr.maxBlocksInRow * lr.maxBlocksInCol;
        lr.costForRc = lr.lowresCosts[0][0];
        for (uint32_t i = 0; i < blocks; i++)
        {
            lr.costForRc[i] = 400;
            lr.intraCostForRc[i] = 400;
        }
        lr.satdCost = 400 * (int64_t)blocks;
        run.enc->rateControl->bufferFillFinal = fill(index++);
    };
    return run.encode(clip(), kIPP);
}

struct FillerCase
{
    int requestBits;   // 0: no request
    int fillerBytes;   // 0xFF bytes expected in the unit
};

} // namespace

// Each awkward request: none; 48 to 55 bits (the overhead alone: the unit
// holds only its byte alignment); one byte more; the byte boundaries; a long
// run. The stream decodes to the reconstructions with the filler in the
// middle of it, and the access unit's bits include the unit.
TEST(FrameEncoderFiller, EveryRequestSizeWritesItsUnit)
{
    // The sizes of the pictures without any filler.
    std::vector<uint64_t> plainBits;
    double bufferSize = 0, bufferRate = 0;
    {
        FrameEncoderRun run(kWidth, kHeight, strictCbr);
        ASSERT_TRUE(run.ready) << run.log;
        ASSERT_TRUE(encodeWithFill(run, [&](int) { return run.enc->rateControl->bufferSize / 2; }));
        ASSERT_EQ(run.units.size(), kIPP.size());
        for (const AccessUnit& au : run.units)
        {
            const Split s = split(au);
            EXPECT_EQ(s.fillerUnits, 0) << "POC " << au.poc;
            EXPECT_EQ(au.accessUnitBits, s.bitsWithoutFiller) << "POC " << au.poc;
            plainBits.push_back(s.bitsWithoutFiller);
        }
        bufferSize = run.enc->rateControl->bufferSize;
        bufferRate = run.enc->rateControl->bufferRate;
        ASSERT_GT(bufferSize, bufferRate);
    }

    const FillerCase cases[] = {
        { 0, 0 }, { 48, 0 }, { 49, 0 }, { 53, 0 }, { 55, 0 }, { 56, 1 }, { 57, 1 }, { 63, 1 }, { 64, 2 },
        { 48 + 8 * 300 + 5, 300 },
    };
    for (const FillerCase& c : cases)
    {
        SCOPED_TRACE("request " + std::to_string(c.requestBits) + " bits");
        FrameEncoderRun run(kWidth, kHeight, strictCbr);
        ASSERT_TRUE(run.ready) << run.log;
        // The request is the whole bits by which the fill after the picture
        // passes the buffer size, plus the 48 bits of the unit: a fill
        // half a bit above (or below, for no request) gives it exactly.
        const double excess = c.requestBits ? c.requestBits - 48 + 0.5 : -0.5;
        const double before = (double)plainBits[kPadded] + bufferSize - bufferRate + excess;
        ASSERT_TRUE(
            encodeWithFill(run, [&](int i) { return i == kPadded ? before : bufferSize / 2; }));
        ASSERT_EQ(run.units.size(), kIPP.size());
        for (const AccessUnit& au : run.units)
        {
            SCOPED_TRACE("POC " + std::to_string(au.poc));
            EXPECT_FALSE(au.allocFailed);
            const Split s = split(au);
            // Later pictures follow the changed buffer history.
            if (au.poc <= kPadded)
            {
                EXPECT_EQ(s.bitsWithoutFiller, plainBits[(size_t)au.poc]);
            }
            EXPECT_EQ(au.accessUnitBits, s.bitsWithoutFiller + s.fillerBits);
            if (au.poc != kPadded || !c.requestBits)
            {
                EXPECT_EQ(s.fillerUnits, 0);
                continue;
            }
            ASSERT_EQ(s.fillerUnits, 1);
            // The 0xFF bytes, then the stop bit.
            ASSERT_EQ(s.fillerPayload.size(), (size_t)c.fillerBytes + 1);
            for (int k = 0; k < c.fillerBytes; k++)
                ASSERT_EQ(s.fillerPayload[(size_t)k], 0xFF) << "byte " << k;
            EXPECT_EQ(s.fillerPayload.back(), 0x80);
            EXPECT_EQ(s.fillerBits, (uint64_t)(2 + c.fillerBytes + 1) * 8);
        }
        const std::string path = run.save("frameencoder_filler_" + std::to_string(c.requestBits) + ".hevc");
        EXPECT_TRUE(streamcheck::decodesTo(path, run.recons()));
    }
}
