/*
 * Codes a short clip through an Encoder's frame encoders without a lookahead: the caller gives
 * every picture's slice type, and the per-frame setup is done here by hand. The constructor
 * configures and creates the encoder and sets ready, without which encode refuses to run. encode
 * writes the stream headers, then hands the pictures in turn to the frame encoders, while collect
 * takes each finished picture back before its encoder gets another. Both append to one byte
 * stream, and collect also keeps an access unit per picture, which recons and save read
 * afterwards.
 */
#include "tests/zorv/frameencoder_run.h"

#include <cstring>
#include <fstream>

#include "tests/zorv/filterdriver.h"
#include "tests/zorv/level_testutil.h"
#include "zorv/common/common.h"
#include "zorv/common/dpb.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/level.h"
#include "zorv/common/lowres.h"
#include "zorv/common/paramcheck.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/primitives.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/entropy.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/encoder/ratecontrol.h"

using namespace zorv;
using streamcheck::Picture;

namespace fetest {

// The defaults come before setup, so a test can override any of them, and the parameter check
// comes after it, so it judges what the test chose.
FrameEncoderRun::FrameEncoderRun(int width, int height, const std::function<void(zorv_param&)>& setup)
{
    param = zorv_param_alloc();
    *param = zorv_test::validParam(width, height);
    param->rc = ZORV_RC_CQP;
    param->qp = 30;
    param->bframes = 0;
    param->lookaheadSlices = 0;
    param->frameThreads = 1;
    param->hash = 1;
    param->aqMode = 0;
    param->cutree = 0;
    param->weightp = 0;    // weight analysis reads lowres planes nobody built here
    param->ctu = 32;
    param->minCuSize = 8;
    setup(*param);
    // Runs after setup so that it sees the parameters as the test left them.
    zorv_setup_primitives(param);
    enc = new Encoder;
    // As the flat interface opens an encoder.
    bool levelled = false;
    // An early return from the lambda leaves levelled false, which later keeps ready false.
    log = zorv_test::stderrOf([&] {
        if (zorv_check_params(param))
            return;
        enc->configure(param);
        if (!enforceLevel(*param, enc->vps))
            return;
        determineLevel(*param, enc->vps);
        levelled = true;
        enc->create();
    });
    // When the encoder holds no parameters of its own, the allocation made above still belongs to
    // this object and is freed here.
    if (!levelled && !enc->param)
    {
        zorv_param_free(param);
        param = nullptr;
    }
    enc->latestParam = zorv_param_alloc();
    if (enc->param)
        memcpy(enc->latestParam, enc->param, sizeof(zorv_param));
    ready = levelled && !enc->aborted;
    // From here on the encoder's own parameters count, so the number of slots below follows the
    // frame thread count it settled on.
    param = enc->param;
    // One slot per frame encoder; null means that no picture is in flight there.
    if (param)
        held.assign((size_t)param->frameThreads, nullptr);
}

FrameEncoderRun::~FrameEncoderRun()
{
    enc->stopJobs();
    enc->destroy();
    delete enc;
}

// Skips the start code and the 2-byte unit header and copies the rest as it stands, emulation
// prevention bytes included. With annexB, 00 00 01 has its 1 at index 2, so the payload begins at
// byte 5; 00 00 00 01 gives byte 6. Without it the prefix is taken as 4 bytes. The unit must be at
// least that long.
std::vector<uint8_t> payloadOf(const std::vector<uint8_t>& nal, bool annexB)
{
    size_t start = 4;
    if (annexB)
        start = nal.size() > 3 && nal[2] == 1 ? 3 : 4;
    return std::vector<uint8_t>(nal.begin() + (long)(start + 2), nal.end());
}

// Does nothing for an empty slot, so encode may call it for every picture, even the first ones.
void FrameEncoderRun::collect(int fe)
{
    Frame* f = held[(size_t)fe];
    if (!f)
        return;
    NALList out;
    FrameEncoder* frameEncoder = enc->frameEncoders[fe];
    Frame* got = frameEncoder->getEncodedPicture(out);
    EXPECT_EQ(got, f);
    // A mismatch does not stop the run: the unit is still recorded, and encode returns false at
    // the end.
    if (got != f)
        failed = true;
    AccessUnit au;
    au.poc = f->poc;
    au.accessUnitBits = frameEncoder->accessUnitBits;
    au.allocFailed = out.allocFailed;
    for (uint32_t i = 0; i < out.numNal; i++)
    {
        const zorv_nal& nal = out.nalUnits[i];
        au.nalTypes.push_back(nal.type);
        // The bytes are copied because the NAL list is local to this call.
        au.nals.emplace_back(nal.payload, nal.payload + nal.size);
        stream.insert(stream.end(), nal.payload, nal.payload + nal.size);
    }
    const PicYuv& rec = *f->reconPic;
    au.recon = filtertest::fromPicYuv(rec, param->inputWidth, param->inputHeight, (int)rec.csp);
    units.push_back(au);
    held[(size_t)fe] = nullptr;
    // Comes after the last use of f, whose reconstruction has been copied above, since frames
    // nobody refers to are given back here.
    enc->dpb->recycleUnreferenced();
}

// Pictures are coded in list order, the index serving as both POC and encode order, and types
// needs an entry for each picture.
bool FrameEncoderRun::encode(const std::vector<Picture>& pictures, const std::vector<int>& types)
{
    if (!ready)
        return false;
    failed = false;
    {
        NALList headers;
        Entropy coder;
        Bitstream bs;
        enc->getStreamHeaders(headers, coder, bs);
        for (uint32_t i = 0; i < headers.numNal; i++)
            stream.insert(stream.end(), headers.nalUnits[i].payload,
                          headers.nalUnits[i].payload + headers.nalUnits[i].size);
    }
    const SPS& sps = enc->sps;
    for (size_t n = 0; n < pictures.size(); n++)
    {
        // With 3 frame threads, picture 4 goes to encoder 1, whose picture 1 is collected first.
        const int fe = (int)(n % (size_t)param->frameThreads);
        collect(fe);

        Frame* f = new Frame;
        if (!f->create(param, nullptr))
        {
            ADD_FAILURE() << "frame " << n << " not created";
            f->destroy();
            delete f;
            return false;
        }
        const Picture& src = pictures[n];
        zorv_picture pic;
        memset(&pic, 0, sizeof(pic));
        pic.bitDepth = 8;
        pic.colorSpace = src.csp;
        for (int i = 0; i < src.numPlanes(); i++)
        {
            pic.planes[i] = (void*)src.plane[i].data();
            pic.stride[i] = src.planeWidth(i);
        }
        f->fencPic->copyFromPicture(pic, *param, enc->conformanceWindow.rightOffset,
                                    enc->conformanceWindow.bottomOffset);
        // The first picture's offset tables serve the whole encode.
        if (!sps.ctuOffsetY)
        {
            if (!f->fencPic->createOffsets(sps))
            {
                ADD_FAILURE() << "offset tables not allocated";
                return false;
            }
            // sps is a reference to enc->sps, so the assignments after this block read what is
            // stored here.
            enc->sps.ctuOffsetY = f->fencPic->ctuOffsetY;
            enc->sps.ctuOffsetC = f->fencPic->ctuOffsetC;
            enc->sps.unitOffsetY = f->fencPic->unitOffsetY;
            enc->sps.unitOffsetC = f->fencPic->unitOffsetC;
        }
        f->fencPic->ctuOffsetY = sps.ctuOffsetY;
        f->fencPic->ctuOffsetC = sps.ctuOffsetC;
        f->fencPic->unitOffsetY = sps.unitOffsetY;
        f->fencPic->unitOffsetC = sps.unitOffsetC;
        f->poc = (int)n;
        f->encodeOrder = (int)n;
        // As the lookahead does on arrival: among others, the lowres vectors
        // are marked as not searched, so the search takes no candidate from
        // whatever the allocation held.
        f->lowres.init(*f->fencPic, f->poc);
        f->lowres.sliceType = types[n];
        f->lowres.isKeyframe = types[n] == LOWRES_TYPE_IDR || types[n] == LOWRES_TYPE_I;
        f->countRefEncoders = 1;
        if (!f->allocEncodeData(param, sps))
        {
            ADD_FAILURE() << "encode data of frame " << n << " not allocated";
            f->destroy();
            delete f;
            return false;
        }
        // Successive elimination: the integral planes of every picture
        // that may be a reference.
        if (param->me == ZORV_SEA_SEARCH && types[n] != LOWRES_TYPE_B)
        {
            FrameData& fd = *f->encData;
            const uint32_t stride = (uint32_t)f->reconPic->stride;
            const uint32_t padded = sps.numCtuInHeight * param->ctu;
            // The plane has ctu + 16 extra rows above and below the padded picture. With a CTU of
            // 32 and 96 rows that makes 96 + 2 * 48 = 192 rows, and meIntegral points 48 rows down
            // and 64 entries in, so negative offsets stay inside the buffer.
            const size_t words = (size_t)stride * (padded + 2 * (param->ctu + 16));
            for (int k = 0; k < NUM_INTEGRAL_PLANES; k++)
            {
                fd.meBuffer[k] = (uint32_t*)zorv_malloc((uint32_t)(words * sizeof(uint32_t)));
                if (!fd.meBuffer[k])
                    continue;
                memset(fd.meBuffer[k], 0, words * sizeof(uint32_t));
                fd.meIntegral[k] = fd.meBuffer[k] + (param->ctu + 16) * stride + param->ctu + 32;
            }
        }
        Slice& slice = *f->encData->slice;
        slice.sps = &enc->sps;
        slice.pps = &enc->pps;
        slice.param = param;
        slice.maxNumMergeCand = param->maxMerge;
        // One slice spans the picture: 160x96 with a CTU of 32 has 5 * 3 = 15 CTUs, and the
        // address passed is 15 * numPartitions.
        slice.endAddress = slice.realEndAddress(sps.numCtusInFrame * sps.numPartitions);
        slice.initQpMinus26 = enc->ppsQpMinus26;
        slice.defaultNumRefIdx[0] = enc->pps.numRefIdxDefaultActive[0];
        slice.defaultNumRefIdx[1] = enc->pps.numRefIdxDefaultActive[1];
        slice.numSpsRps = enc->rpsInSpsCount;
        enc->dpb->prepareEncode(*f);
        f->countRefEncoders--;
        // The hook sees the frame with its slice and lowres data set up, and its changes are in
        // place before coding starts.
        if (beforeStart)
            beforeStart(*f);
        if (!enc->frameEncoders[fe]->startCompressFrame(f))
        {
            ADD_FAILURE() << "frame " << n << " not started";
            failed = true;
            return false;
        }
        // Filled only after a successful start, so collect never asks an encoder for a picture it
        // did not take.
        held[(size_t)fe] = f;
    }
    // The end of the input, as the flush tells rate control: the last
    // pictures' ends no longer wait for starts that will not come.
    enc->rateControl->setFinalFrameCount((int)pictures.size());
    // Starts at the slot of the oldest picture still held, which keeps the units in coding order.
    // With 5 pictures and 3 slots the order is 2, 0, 1, for pictures 2, 3 and 4.
    for (size_t k = 0; k < held.size(); k++)
        collect((int)((pictures.size() + k) % held.size()));
    return !failed;
}

std::vector<Picture> FrameEncoderRun::recons() const
{
    std::vector<Picture> out;
    for (const AccessUnit& au : units)
        out.push_back(au.recon);
    return out;
}

// Writes everything gathered so far, headers included; a failed write fails the test, but the path
// is returned all the same.
std::string FrameEncoderRun::save(const std::string& name) const
{
    const std::string path = streamcheck::tempPath(name);
    EXPECT_TRUE(streamcheck::writeFile(path, stream));
    return path;
}

} // namespace fetest
