// The front end's abstract writers: ReconFile stores reconstructed pictures
// (raw YUV or YUV4MPEG2) in display order, OutputFile the coded byte stream.
// Every write, flush and close is checked: a writer that could not store all
// it was given reports it, so the run can end with its failure status.
#ifndef ZORV_OUTPUT_OUTPUT_H
#define ZORV_OUTPUT_OUTPUT_H

#include "zorv/zorv.h"
#include "zorv/input/input.h"

#include <cstdint>

namespace zorv {

class ReconFile
{
public:
    ReconFile() {}
    virtual ~ReconFile() {}

    // A Y4MOutput when the name ends in exactly ".y4m", else a YUVOutput.
    // Never NULL; the caller asks isFail.
    static ReconFile* open(const char* name, int width, int height, uint32_t depth,
                           uint32_t fpsNum, uint32_t fpsDenom, int colorSpace);

    // The file could not be created, or a write has failed.
    virtual bool isFail() const = 0;

    // Why the file could not be created, for a writer that failed to open.
    virtual const char* failureReason() const = 0;

    // Flushes and closes the file and destroys the writer. False when the
    // file is incomplete: it never opened, a picture was not written whole,
    // or the flush or close failed.
    virtual bool release() = 0;

    // Writes the picture at the place of its POC, one byte per sample
    // (deeper samples are shifted down to 8 bits). False on a write error.
    virtual bool writePicture(const zorv_picture& pic) = 0;

    virtual const char* getName() const = 0;

    ReconFile(const ReconFile&) = delete;
    ReconFile& operator=(const ReconFile&) = delete;
};

class OutputFile
{
public:
    OutputFile() {}
    virtual ~OutputFile() {}

    // Always a RAWOutput; "-" is standard output. Never NULL.
    static OutputFile* open(const char* name, InputFileInfo& info);

    virtual bool isFail() const = 0;
    virtual bool needPTS() const = 0;

    // Destroys the writer; the file is closed by closeFile.
    virtual void release() = 0;

    virtual const char* getName() const = 0;
    virtual void setParam(zorv_param* param) = 0;

    // Write each unit's bytes in order. The result is the bytes written, or
    // -1 when a write failed (the writer then stays failed).
    virtual int writeHeaders(const zorv_nal* nal, uint32_t nalcount) = 0;
    virtual int writeFrame(const zorv_nal* nal, uint32_t nalcount, zorv_picture& pic) = 0;

    // Flushes the stream and closes it unless it is standard output. False
    // when anything written could not be stored.
    virtual bool closeFile(int64_t largestPts, int64_t secondLargestPts) = 0;

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
};

} // namespace zorv

#endif
