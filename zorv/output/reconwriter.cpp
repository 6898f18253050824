/*
 * Handles the file for the YUV and Y4M writers. The constructor opens it or leaves ofs NULL,
 * writeAt seeks to an offset computed by the subclass, so pictures may arrive out of display
 * order, and release closes the file and deletes the object. Once writeFailed is set, writeAt
 * refuses every further picture.
 */
#include "zorv/output/reconwriter.h"
#include "zorv/output/reconformat.h"
#include "zorv/common/common.h"

#include <cerrno>
#include <cstring>

namespace zorv {

ReconWriter::ReconWriter(const char* name, int w, int h, int csp)
    : width(w)
    , height(h)
    , colorSpace(csp)
    , frameSize(0)
    , ofs(NULL)
    , writeFailed(false)
    , openError(0)
    , rowBuf(NULL)
{
    // frameBytes comes last, so it is called only with a valid colour space and positive sizes;
    // its result must fit the int frameSize.
    if (!name || csp < 0 || csp >= ZORV_CSP_COUNT || w <= 0 || h <= 0 || frameBytes(csp, w, h, 8) > INT32_MAX)
        return;
    frameSize = (int)frameBytes(csp, w, h, 8);
    rowBuf = new uint8_t[w];
    ofs = fopen(name, "wb");
    if (!ofs)
        openError = errno;
}

const char* ReconWriter::failureReason() const
{
    if (ofs)
        return "a write failed";
    return openError ? strerror(openError) : "the picture size or colour space cannot be stored";
}

ReconWriter::~ReconWriter()
{
    if (ofs)
        fclose(ofs);
    delete[] rowBuf;
}

bool ReconWriter::isFail() const
{
    return !ofs || writeFailed || ferror(ofs);
}

void ReconWriter::reportFailure(const char* what)
{
    if (!writeFailed)
        general_log(NULL, getName(), ZORV_LOG_ERROR, "%s reconstructed pictures failed: %s\n",
                    what, errno ? strerror(errno) : "unknown error");
    writeFailed = true;
}

bool ReconWriter::writeAt(int64_t offset, const char* marker, const zorv_picture& pic)
{
    if (!ofs || writeFailed)
        return false;
    errno = 0;
    // Without a marker the length is 0, and fwrite returning 0 counts as success.
    size_t markerLen = marker ? strlen(marker) : 0;
    if (offset < 0 || fseeko(ofs, (off_t)offset, SEEK_SET) ||
        fwrite(marker ? marker : "", 1, markerLen, ofs) != markerLen ||
        !writePlanes8(ofs, pic, width, height, colorSpace, rowBuf))
    {
        reportFailure("writing");
        return false;
    }
    return true;
}

bool ReconWriter::release()
{
    bool ok = ofs && !writeFailed;
    if (ofs)
    {
        errno = 0;
        // fclose flushes: a full disk shows here at the latest.
        if (fclose(ofs))
        {
            reportFailure("closing");
            ok = false;
        }
        ofs = NULL;
    }
    // The result is held in a local, since no member may be read after the delete.
    delete this;
    return ok;
}

} // namespace zorv
