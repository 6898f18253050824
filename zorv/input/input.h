// The front end's abstract picture reader and the description of its input.
#ifndef ZORV_INPUT_INPUT_H
#define ZORV_INPUT_INPUT_H

#include "zorv/zorv.h"

#include <cstdint>

namespace zorv {

struct InputFileInfo
{
    int width;
    int height;
    int csp;            // code of zorv_cli_csps
    int depth;          // bits per sample in the file
    int fpsNum;
    int fpsDenom;
    int sarWidth;
    int sarHeight;
    int frameCount;     // frames after the current position, -1 when unknown
    int timebaseNum;
    int timebaseDenom;
    int skipFrames;
    const char* filename;   // "-" is standard input
};

class InputFile
{
public:
    InputFile() {}
    virtual ~InputFile() {}

    // A Y4MInput when forced or when the name ends in exactly ".y4m", else a
    // YUVInput. Never NULL; the caller asks isFail.
    static InputFile* open(InputFileInfo& info, bool forceY4m);

    // Starts the reader thread of a usable reader. False when the thread
    // cannot be created; the reader then hands out no picture.
    virtual bool startReader() = 0;

    // Stops the reader thread (also one blocked on a stalled input) and
    // destroys the reader.
    virtual void release() = 0;

    // Points the picture's planes at the next frame, valid until the next
    // call; false at the end of the input.
    virtual bool readPicture(zorv_picture& picture) = 0;

    // Blocks until the first picture is ready or the input has ended; true
    // when readPicture will hand out a picture.
    virtual bool waitForPicture() = 0;

    // Why the input could not be opened or read to its end, in a message
    // that names the file (frames read before a damaged one are still handed
    // out); NULL while nothing went wrong, and after a clean end. Valid once
    // readPicture returned false or the reader reported failure.
    virtual const char* failure() const = 0;

    virtual bool isEof() const = 0;
    virtual bool isFail() = 0;
    virtual const char* getName() const = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;

    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
};

// Bytes of one frame as the files store it: the planes of the colour space
// one after another without padding, one byte per sample up to depth 8, two
// above. The caller guarantees a valid colour-space code and sizes >= 0.
int64_t frameBytes(int csp, int width, int height, int depth);

} // namespace zorv

#endif
