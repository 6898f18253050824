/*
 * Tracks the frames being encoded and settles, picture by picture, which stay available as
 * references. prepareEncode picks the NAL unit type, puts the frame at the front of picList,
 * updates the reference marks, builds the reference picture set and lists, and raises a count on
 * each listed picture. recycleUnreferenced later moves frames with neither mark nor count to free
 * lists. The last IDR, the last CRA and the pending refresh carry over between calls, so results
 * depend on the order in which pictures arrive.
 */
#include "zorv/common/dpb.h"
#include "zorv/common/nalunittype.h"

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/zorv.h"

namespace zorv {

namespace {

inline bool isIrap(int nalType) { return nalType >= 16 && nalType <= 23; }

// Bit (POC mod 31) of this constant decides slice_loop_filter_across_slices
// for single-slice pictures, a fixed pattern of period 31.
const uint32_t LOOP_FILTER_PATTERN = 0x5F4E4A53;

} // anonymous namespace

DPB::DPB(const zorv_param& param)
    : lastIdrPoc(0), pocCra(0), openGop(param.openGop), refreshPending(false),
      temporalSublayers(param.temporalLayers != 0), frameDataFree(nullptr)
{}

DPB::~DPB()
{
    while (Frame* f = freeList.popFront())
    {
        f->destroy();
        delete f;
    }
    while (Frame* f = picList.popFront())
    {
        f->destroy();
        delete f;
    }
    while (FrameData* d = frameDataFree)
    {
        // The head advances first because the link is stored in the node about to be deleted.
        frameDataFree = d->nextFree;
        d->destroy();
        if (d->reconPic)
        {
            d->reconPic->destroy();
            delete d->reconPic;
        }
        delete d;
    }
}

void DPB::recycleUnreferenced()
{
    Frame* f = picList.first;
    while (f)
    {
        // Losing the reference mark is not enough: a frame still counted by a slice that lists it
        // stays in picList until the count is zero.
        if (f->encData->hasReferences || f->countRefEncoders.load() != 0)
        {
            f = f->next;
            continue;
        }

        f->chromaExtended = false;
        for (int r = 0; r < f->numRows; r++)
        {
            f->reconRowFlag[r].set(0);
            f->reconColCount[r].set(0);
        }

        picList.remove(*f);
        freeList.pushBack(*f);

        // The FrameData joins its own free list with reconPic still attached, which is where the
        // destructor finds that picture. The frame's pointers are cleared below so that the two
        // are pooled separately.
        FrameData* d = f->encData;
        d->nextFree = frameDataFree;
        frameDataFree = d;
        d->freeIntegralPlanes();

        f->releaseCtuInfo();
        f->encData = nullptr;
        f->reconPic = nullptr;

        // f now belongs to freeList, so its link no longer leads through picList and the scan
        // restarts at the head.
        f = picList.first;
    }
}

int DPB::computeNalUnitType(const Frame& frame)
{
    const int poc = frame.poc;
    if (poc == 0)
    {
        lastIdrPoc = poc;
        return NAL_UNIT_CODED_SLICE_IDR_W_RADL;
    }
    if (frame.lowres.isKeyframe)
    {
        if (openGop)
            return NAL_UNIT_CODED_SLICE_CRA;
        lastIdrPoc = poc;
        return NAL_UNIT_CODED_SLICE_IDR_W_RADL;
    }
    // Zero means no CRA yet. With a CRA at POC 50, a later call for POC 48 gives RASL_R.
    // prepareEncode stores pocCra only after this call, so a CRA is never compared with itself.
    if (pocCra && poc < pocCra)
        return NAL_UNIT_CODED_SLICE_RASL_R;
    if (lastIdrPoc && poc < lastIdrPoc)
        return NAL_UNIT_CODED_SLICE_RADL_R;
    return NAL_UNIT_CODED_SLICE_TRAIL_R;
}

void DPB::prepareEncode(Frame& frame)
{
    Slice& slice = *frame.encData->slice;
    const int poc = frame.poc;
    slice.poc = poc;

    int nalType = computeNalUnitType(frame);
    // Read after computeNalUnitType, which may just have moved it: an IDR gets its own POC here.
    slice.lastIdrPoc = lastIdrPoc;

    const int type = frame.lowres.sliceType;
    slice.sliceType = (type == LOWRES_TYPE_BREF || type == LOWRES_TYPE_B) ? B_SLICE
                    : type == LOWRES_TYPE_P ? P_SLICE : I_SLICE;

    // Only plain B pictures become non-reference (_N) types; a BREF is also coded as a B slice but
    // keeps its mark.
    if (type == LOWRES_TYPE_B)
    {
        frame.encData->hasReferences = false;
        if (nalType == NAL_UNIT_CODED_SLICE_RADL_R)
            nalType = NAL_UNIT_CODED_SLICE_RADL_N;
        else if (nalType == NAL_UNIT_CODED_SLICE_RASL_R)
            nalType = NAL_UNIT_CODED_SLICE_RASL_N;
        else if (nalType == NAL_UNIT_CODED_SLICE_TRAIL_R)
            nalType = temporalSublayers ? NAL_UNIT_CODED_SLICE_TSA_N : NAL_UNIT_CODED_SLICE_TRAIL_N;
    }
    else
        frame.encData->hasReferences = true;
    slice.nalUnitType = nalType;

    picList.pushFront(frame);

    // Refresh marking: an IDR releases everything before it; the first
    // picture after a CRA that follows it in output order releases
    // everything but the CRA.
    if (nalType == NAL_UNIT_CODED_SLICE_IDR_W_RADL)
    {
        for (Frame* f = picList.first; f; f = f->next)
            if (f->poc != poc)
                f->encData->hasReferences = false;
    }
    else
    {
        // With a CRA at 50, picture 48 leaves the refresh pending and can still use older
        // pictures; 54 then unmarks all but 50 and itself. This precedes the pocCra update, so a
        // new CRA is tested against the previous one.
        if (refreshPending && poc > pocCra)
        {
            for (Frame* f = picList.first; f; f = f->next)
                if (f->poc != poc && f->poc != pocCra)
                    f->encData->hasReferences = false;
            refreshPending = false;
        }
        if (nalType == NAL_UNIT_CODED_SLICE_CRA)
        {
            refreshPending = true;
            pocCra = poc;
        }
    }

    applyReferencePictureSet(frame);

    const zorv_param& param = *frame.param;
    // Needs the counts just set by applyReferencePictureSet: four earlier pictures with param.ref
    // at 3 give three list 0 entries.
    slice.numRefIdx[0] = slice.rps.numNegative < param.ref ? slice.rps.numNegative : param.ref;
    const int maxList1 = param.bPyramid ? 2 : 1;
    slice.numRefIdx[1] = slice.rps.numPositive < maxList1 ? slice.rps.numPositive : maxList1;
    slice.setRefPicList(picList);

    slice.colRefIdx = 0;
    slice.checkLowDelay = slice.colFromL0 = slice.sliceType != B_SLICE;

    if (param.slices > 1)
        slice.loopFilterAcrossSlices = false;
    else
        slice.loopFilterAcrossSlices = (LOOP_FILTER_PATTERN >> (poc % 31)) & 1;

    if (slice.sliceType != I_SLICE)
    {
        const int lists = slice.sliceType == B_SLICE ? 2 : 1;
        // Counts list entries, not pictures: a frame present in both lists is raised twice.
        for (int l = 0; l < lists; l++)
            for (int r = 0; r < slice.numRefIdx[l]; r++)
                slice.refFrames[l][r]->countRefEncoders++;
    }
}

void DPB::applyReferencePictureSet(Frame& frame)
{
    Slice& slice = *frame.encData->slice;
    RPS& rps = slice.rps;
    const int poc = frame.poc;
    const bool irap = isIrap(slice.nalUnitType);

    // A set holds at most max_dec_pic_buffering - 1 pictures.
    int limit = (int)slice.sps->maxDecPicBuffering - 1;
    if (limit > MAX_NUM_REF_PICS)
        limit = MAX_NUM_REF_PICS;

    int count = 0, negative = 0, positive = 0;
    // New frames enter at the front, so when the limit is reached the earliest coded ones are left
    // out and lose their mark below.
    for (Frame* f = picList.first; f && count < limit; f = f->next)
    {
        if (f == &frame || !f->encData->hasReferences)
            continue;
        rps.pocs[count] = f->poc;
        rps.deltaPocs[count] = f->poc - poc;
        // An IRAP picture may keep others in its set for later pictures, but does not use them
        // itself.
        rps.used[count] = !irap;
        if (rps.deltaPocs[count] < 0)
            negative++;
        else
            positive++;
        count++;
    }
    rps.numPictures = count;
    rps.numNegative = negative;
    rps.numPositive = positive;
    rps.sortDeltaPOC();

    // Pictures the set does not keep stop being references.
    for (Frame* f = picList.first; f; f = f->next)
    {
        if (f == &frame || !f->encData->hasReferences)
            continue;
        bool kept = false;
        // Matches by POC delta, so the sorting above does not matter here.
        for (int j = 0; j < count && !kept; j++)
            kept = f->poc == poc + rps.deltaPocs[j];
        if (!kept)
            f->encData->hasReferences = false;
    }
}

} // namespace zorv
