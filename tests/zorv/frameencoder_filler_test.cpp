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
// counts them (no SEIs, no start codes), what the buffer receives besides
// (SEIs and start codes), and the filler unit's payload.
struct Split
{
    uint64_t bitsWithoutFiller = 0;
    uint64_t overheadBits = 0;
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
        {
            s.overheadBits += (uint64_t)nal.size() * 8;
            continue;
        }
        const size_t prefix = nal.size() > 3 && nal[2] == 1 ? 3 : 4;
        if (type != NAL_UNIT_FILLER_DATA)
            s.overheadBits += (uint64_t)prefix * 8;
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
    double excessBits;   // by how much the fill would pass the buffer size; <= 0: not at all
    int fillerBytes;     // 0xFF bytes expected in the unit
};

} // namespace

// Each awkward excess: none; under one bit (the unit's own 48 bits are
// enough: it holds only its byte alignment); a bit, a byte and a bit more
// (whole bytes, rounded up, so that the buffer keeps no more than its size);
// a long run. The stream decodes to the reconstructions with the filler in
// the middle of it, and the access unit's bits include the unit.
TEST(FrameEncoderFiller, EveryRequestSizeWritesItsUnit)
{
    // The sizes of the pictures without any filler.
    std::vector<uint64_t> plainBits, overheadBits;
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
            overheadBits.push_back(s.overheadBits);
        }
        bufferSize = run.enc->rateControl->bufferSize;
        bufferRate = run.enc->rateControl->bufferRate;
        ASSERT_GT(bufferSize, bufferRate);
    }

    const FillerCase cases[] = {
        { -0.5, 0 }, { 0.5, 0 }, { 1.5, 1 }, { 7.5, 1 }, { 8.5, 1 }, { 9.5, 2 }, { 8 * 300 + 5.5, 301 },
    };
    for (const FillerCase& c : cases)
    {
        SCOPED_TRACE("excess " + std::to_string(c.excessBits) + " bits");
        FrameEncoderRun run(kWidth, kHeight, strictCbr);
        ASSERT_TRUE(run.ready) << run.log;
        // The buffer loses the picture with its SEIs and start codes and
        // gains the refill.
        const double before =
            (double)(plainBits[kPadded] + overheadBits[kPadded]) + bufferSize - bufferRate + c.excessBits;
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
            if (au.poc != kPadded || c.excessBits <= 0)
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
        const std::string path = run.save("frameencoder_filler_" + std::to_string((int)(c.excessBits * 10)) + ".hevc");
        EXPECT_TRUE(streamcheck::decodesTo(path, run.recons()));
    }
}
