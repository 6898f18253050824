// The coded stream as written: every NAL unit's bytes in order, to a file or
// to standard output. With start codes on, the file is an Annex-B stream.
#ifndef ZORV_OUTPUT_RAW_H
#define ZORV_OUTPUT_RAW_H

#include "zorv/output/output.h"

#include <cstdio>

namespace zorv {

class RAWOutput : public OutputFile
{
public:
    RAWOutput(const char* name, InputFileInfo& info);
    ~RAWOutput() override;

    bool isFail() const override { return fail; }
    bool needPTS() const override { return false; }
    void release() override { delete this; }
    const char* getName() const override { return "raw"; }
    void setParam(zorv_param* param) override;
    int writeHeaders(const zorv_nal* nal, uint32_t nalcount) override;
    int writeFrame(const zorv_nal* nal, uint32_t nalcount, zorv_picture& pic) override;
    bool closeFile(int64_t largestPts, int64_t secondLargestPts) override;

protected:
    int writeUnits(const zorv_nal* nal, uint32_t nalcount);
    void reportFailure(const char* what);

    FILE* file;
    bool  fail;
    bool  reported;
};

} // namespace zorv

#endif
