/*
 * Allocates, reuses and frees the memory behind one picture in flight. create builds what is
 * needed before coding; allocEncodeData or reinit later supplies the coding data and the
 * reconstructed picture. A function that stops at a failed allocation leaves what it already
 * obtained in the members, so the frame must still go through destroy. That works because the
 * constructor nulls the pointers and destroy tests or tolerates null ones.
 */
#include "zorv/common/frame.h"

#include <cstring>
#include <new>

#include "zorv/zorv.h"
#include "zorv/common/rcsnapshot.h"
#include "zorv/common/framedata.h"
#include "zorv/common/partitiontables.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"

namespace zorv {

Frame::Frame()
    : encData(nullptr), reconPic(nullptr), fencPic(nullptr), poc(0), encodeOrder(0), pts(0),
      reorderedPts(0), dts(0), forceQp(0), userData(nullptr), lowresInit(false), chromaExtended(false),
      reconfigureRc(false), quantOffsets(nullptr), userSeiCount(0), userSei(nullptr), userSeiAllocated(0),
      userSeiBytes(nullptr), reconRowFlag(nullptr),
      reconColCount(nullptr), numRows(0), countRefEncoders(0), next(nullptr), prev(nullptr), param(nullptr),
      analysisData(), analysis2Pass(), rcData(nullptr), ctuInfo(nullptr), ctuInfoChangePoc(nullptr),
      encodeStartTime(0), ctuInfoDepth(nullptr), ctuInfoContent(nullptr), ctuInfoPrevChange(nullptr)
{
    // Every lowres field starts at zero, including the VBV plan (type auto).
    memset(static_cast<void*>(&lowres), 0, sizeof(lowres));
}

uint32_t Frame::numCtus() const
{
    // Partial CTUs at the right and bottom edges count as whole ones. With 64x64 CTUs, 1920x1080
    // gives (1983 >> 6) * (1143 >> 6) = 30 * 17 = 510. param must be set.
    const uint32_t log2Ctu = g_log2Size[param->ctu];
    const uint32_t ctuSize = 1u << log2Ctu;
    return (((uint32_t)param->inputWidth + ctuSize - 1) >> log2Ctu) *
           (((uint32_t)param->inputHeight + ctuSize - 1) >> log2Ctu);
}

bool Frame::create(zorv_param* p, const float* callerQpOffsets)
{
    fencPic = new PicYuv;
    // Set before the first step that can return false, since numCtus reads it both here and in
    // destroy.
    param = p;

    rcData = static_cast<RateControlSnapshot*>(picAlloc(sizeof(RateControlSnapshot), true));
    if (!rcData)
        return false;

    if (p->ctuInfo)
    {
        const uint32_t n = numCtus();
        // One entry per 4x4 unit: a 64x64 CTU has 16 * 16 = 256.
        const uint32_t units = (p->ctu / UNIT_SIZE) * (p->ctu / UNIT_SIZE);
        // The pointer tables are zeroed so that destroy can walk all n entries even if the loop
        // below stops part way: the entries not reached are still null.
        if (!picAllocArray(ctuInfoDepth, n, true) || !picAllocArray(ctuInfoContent, n, true) ||
            !picAllocArray(ctuInfoPrevChange, n, true))
            return false;
        for (uint32_t i = 0; i < n; i++)
            if (!picAllocArray(ctuInfoDepth[i], units, true) || !picAllocArray(ctuInfoContent[i], units, true) ||
                !picAllocArray(ctuInfoPrevChange[i], units, true))
                return false;
    }

    if (!fencPic->create(p))
        return false;

    const bool aq = p->aqMode != 0 || p->aqMotion;
    if (!lowres.create(*fencPic, p->bframes, aq, p->qgSize, Lowres::estimatesUsed(*p)))
        return false;

    // Rounded up and taken from fencPic, so its create must have run: 720 lines with 64x64 CTUs
    // give 783 / 64 = 12 rows.
    numRows = (int32_t)((fencPic->height + p->ctu - 1) / p->ctu);
    reconRowFlag = new ThreadSafeInteger[numRows];
    reconColCount = new ThreadSafeInteger[numRows];

    // Only the array is obtained here; the caller's values are not copied into it.
    if (callerQpOffsets && !ensureQuantOffsets())
        return false;
    return true;
}

bool Frame::ensureQuantOffsets()
{
    // An existing array is kept as it is, so repeated calls allocate once. A new one is not
    // cleared and has to be filled before it is read.
    return quantOffsets || picAllocArray(quantOffsets, numQuantOffsets(), false);
}

bool Frame::allocEncodeData(zorv_param* p, const SPS& sps)
{
    encData = new FrameData;
    reconPic = new PicYuv;
    param = p;
    // Both pointers name one picture. FrameData::destroy does not free it; Frame::destroy deletes
    // it through reconPic.
    encData->reconPic = reconPic;

    if (!encData->create(*p, sps, (int)fencPic->csp))
        return false;
    if (!reconPic->create(p))
        return false;

    // Reference reads past the coded area land on zeros until the filters
    // extend the margins row by row.
    const uint32_t codedRows = p->ctu * sps.numCtuInHeight;
    memset(reconPic->planeOrigin[0], 0, reconPic->stride * codedRows);
    reconPic->ctuOffsetY = sps.ctuOffsetY;
    reconPic->unitOffsetY = sps.unitOffsetY;
    if (p->inputCsp != Chroma400)
    {
        // For 4:2:0, 17 rows of 64x64 CTUs are 1088 luma lines and 544 chroma lines.
        const uint32_t chromaRows = codedRows >> reconPic->chromaShiftV;
        memset(reconPic->planeOrigin[1], 0, reconPic->strideC * chromaRows);
        memset(reconPic->planeOrigin[2], 0, reconPic->strideC * chromaRows);
        reconPic->ctuOffsetC = sps.ctuOffsetC;
        reconPic->unitOffsetC = sps.unitOffsetC;
    }
    return true;
}

void Frame::reinit(const SPS& sps)
{
    // The flag describes the previous input picture, whose extended margins say nothing about the
    // new one.
    chromaExtended = false;
    // The reconstructed picture travels with the recycled FrameData, so encData must be attached
    // before this call.
    reconPic = encData->reconPic;
    encData->reinit(sps);
}

void Frame::releaseCtuInfo()
{
    if (ctuInfo)
    {
        const uint32_t n = numCtus();
        // The cell can exist while it holds no array. Freeing goes from the inside out, because
        // each level is reached only through the one above it.
        if (*ctuInfo)
        {
            for (uint32_t i = 0; i < n; i++)
                zorv_free((*ctuInfo)[i].ctuInfo);
            zorv_free(*ctuInfo);
        }
        zorv_free(ctuInfo);
        ctuInfo = nullptr;
    }
    zorv_free(ctuInfoChangePoc);
    ctuInfoChangePoc = nullptr;
}

bool Frame::copyUserSei(int32_t count, const zorv_user_sei_payload* payloads)
{
    // Stays 0 until every payload is copied, so each failing return leaves the frame with no
    // payloads.
    userSeiCount = 0;
    if (count > userSeiAllocated)
    {
        zorv_user_sei_payload* entries = new (std::nothrow) zorv_user_sei_payload[count];
        int32_t* bytes = new (std::nothrow) int32_t[count];
        if (!entries || !bytes)
        {
            // Either pointer may be null here, which delete[] accepts; the old arrays are still in
            // place and unchanged.
            delete[] entries;
            delete[] bytes;
            return false;
        }
        for (int32_t i = 0; i < count; i++)
        {
            // Growing from 2 to 5 entries carries over entries 0 and 1 with their buffers and
            // starts 2 to 4 empty.
            entries[i] = i < userSeiAllocated ? userSei[i] : zorv_user_sei_payload{ 0, 0, nullptr };
            bytes[i] = i < userSeiAllocated ? userSeiBytes[i] : 0;
        }
        // Frees the old entry array only; the payload buffers now belong to the new entries.
        delete[] userSei;
        delete[] userSeiBytes;
        userSei = entries;
        userSeiBytes = bytes;
        userSeiAllocated = count;
    }
    for (int32_t i = 0; i < count; i++)
    {
        const int32_t size = payloads[i].payloadSize;
        if (size < 0)
            return false;
        // Buffers only grow: a 40-byte payload reuses a 100-byte buffer, and userSeiBytes stays
        // 100.
        if (size > userSeiBytes[i])
        {
            uint8_t* buffer = new (std::nothrow) uint8_t[size];
            if (!buffer)
                return false;
            // The old buffer goes only after the new one is obtained, so a failure never leaves an
            // entry whose recorded capacity is wrong.
            delete[] userSei[i].payload;
            userSei[i].payload = buffer;
            userSeiBytes[i] = size;
        }
        userSei[i].payloadSize = size;
        userSei[i].payloadType = payloads[i].payloadType;
        if (size)
            memcpy(userSei[i].payload, payloads[i].payload, (size_t)size);
    }
    userSeiCount = count;
    return true;
}

void Frame::destroy()
{
    if (encData)
    {
        encData->destroy();
        delete encData;
        encData = nullptr;
    }

    if (fencPic)
    {
        fencPic->destroy();
        delete fencPic;
        fencPic = nullptr;
    }
    if (reconPic)
    {
        reconPic->destroy();
        delete reconPic;
        reconPic = nullptr;
    }

    delete[] reconRowFlag;
    delete[] reconColCount;
    reconRowFlag = nullptr;
    reconColCount = nullptr;
    numRows = 0;

    zorv_free(quantOffsets);
    quantOffsets = nullptr;

    if (userSei)
    {
        // Runs over the allocated entries, not userSeiCount, because entries beyond the current
        // count keep buffers from earlier pictures.
        for (int32_t i = 0; i < userSeiAllocated; i++)
            delete[] userSei[i].payload;
        delete[] userSei;
        userSei = nullptr;
    }
    delete[] userSeiBytes;
    userSeiBytes = nullptr;
    userSeiAllocated = 0;
    userSeiCount = 0;

    // Without param numCtus cannot run; it is null when neither create nor allocEncodeData was
    // called.
    if (param)
        releaseCtuInfo();
    if (ctuInfoDepth)
    {
        const uint32_t n = numCtus();
        for (uint32_t i = 0; i < n; i++)
        {
            zorv_free(ctuInfoDepth[i]);
            // The three tables are allocated in order, so a failed create can leave the later ones
            // null while ctuInfoDepth exists.
            zorv_free(ctuInfoContent ? ctuInfoContent[i] : nullptr);
            zorv_free(ctuInfoPrevChange ? ctuInfoPrevChange[i] : nullptr);
        }
    }
    zorv_free(ctuInfoDepth);
    zorv_free(ctuInfoContent);
    zorv_free(ctuInfoPrevChange);
    ctuInfoDepth = nullptr;
    ctuInfoContent = nullptr;
    ctuInfoPrevChange = nullptr;

    lowres.destroy();
    zorv_free(rcData);
    rcData = nullptr;
}

} // namespace zorv
