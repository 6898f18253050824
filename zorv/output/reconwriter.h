// What both picture writers share: the file, a row buffer for depth
// conversion, and the failure state that every write, flush and close feeds.
#ifndef ZORV_OUTPUT_RECONWRITER_H
#define ZORV_OUTPUT_RECONWRITER_H

#include "zorv/output/output.h"

#include <cstdio>

namespace zorv {

class ReconWriter : public ReconFile
{
public:
    bool isFail() const override;
    const char* failureReason() const override;
    bool release() override;

protected:
    // Opens name for binary writing (truncated); a bad size or colour space
    // leaves the writer failed.
    ReconWriter(const char* name, int width, int height, int colorSpace);
    ~ReconWriter() override;

    // Writes marker (may be NULL) and the picture's planes at offset.
    bool writeAt(int64_t offset, const char* marker, const zorv_picture& pic);

    // Logs the first failure only; later ones share its cause.
    void reportFailure(const char* what);

    int      width;
    int      height;
    int      colorSpace;
    int      frameSize;    // one byte per sample
    FILE*    ofs;
    bool     writeFailed;
    int      openError;    // errno of the failed open, 0 for a refused size
    uint8_t* rowBuf;
};

} // namespace zorv

#endif
