/*
 * Writes coded units through buffered stdio. Both write calls go through writeUnits, which stops
 * at the first short write; reportFailure then latches fail, so later writes return -1 at once and
 * closeFile returns false.
 */
#include "zorv/output/raw.h"
#include "zorv/common/common.h"

#include <cerrno>
#include <cstring>

namespace zorv {

RAWOutput::RAWOutput(const char* name, InputFileInfo&)
    : file(NULL)
    , fail(false)
    , reported(false)
{
    if (name && !strcmp(name, "-"))
        file = stdout;
    else if (name)
        file = fopen(name, "wb");
    // Standard output may already carry an error from earlier output.
    if (!file || ferror(file))
        fail = true;
}

RAWOutput::~RAWOutput()
{
    if (file && file != stdout)
        fclose(file);
}

void RAWOutput::setParam(zorv_param* param)
{
    param->annexb = 1;
}

void RAWOutput::reportFailure(const char* what)
{
    if (!reported)
        general_log(NULL, getName(), ZORV_LOG_ERROR, "%s the bitstream failed: %s\n",
                    what, errno ? strerror(errno) : "unknown error");
    reported = true;
    fail = true;
}

int RAWOutput::writeUnits(const zorv_nal* nal, uint32_t nalcount)
{
    if (!file || fail)
        return -1;
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < nalcount; i++)
    {
        // A short write need not set errno; clearing it keeps an older, unrelated code out of the
        // message.
        errno = 0;
        if (fwrite(nal[i].payload, 1, nal[i].size, file) != nal[i].size)
        {
            reportFailure("writing");
            return -1;
        }
        bytes += nal[i].size;
    }
    return (int)bytes;
}

int RAWOutput::writeHeaders(const zorv_nal* nal, uint32_t nalcount)
{
    return writeUnits(nal, nalcount);
}

int RAWOutput::writeFrame(const zorv_nal* nal, uint32_t nalcount, zorv_picture&)
{
    return writeUnits(nal, nalcount);
}

bool RAWOutput::closeFile(int64_t, int64_t)
{
    if (!file)
        return false;
    errno = 0;
    // Buffered bytes reach the file (or pipe) only here: a full disk or a
    // closed reader shows up at the flush or the close.
    bool ok = !fail && !fflush(file) && !ferror(file);
    if (file != stdout && fclose(file))
        ok = false;
    // Cleared even after a failed close, so the destructor cannot close the file twice and later
    // writes return -1.
    file = NULL;
    if (!ok)
        reportFailure("closing");
    return ok;
}

} // namespace zorv
