// The command line of the zorv program: the option tables, the record of
// one run (readers, writers, QP file, interface table, parameters, progress)
// with its two-pass parse, the help and version texts, the status line and
// the QP file.
#ifndef ZORV_ZORVCLI_H
#define ZORV_ZORVCLI_H

#include "zorv/zorv.h"
#include "zorv/input/input.h"
#include "zorv/output/output.h"

#include <getopt.h>

#include <cstdint>
#include <cstdio>

namespace zorv {

// 245 named entries, then five zero entries (the first ends the table).
enum { CLI_OPTION_NAMES = 245, CLI_OPTION_ENTRIES = 250 };
extern const struct option long_options[CLI_OPTION_ENTRIES];
extern const char short_options[];

struct CLIOptions
{
    InputFile*  input = nullptr;
    ReconFile*  recon = nullptr;
    OutputFile* output = nullptr;
    FILE*       qpFile = nullptr;
    const char* playerCommand = nullptr;
    const zorv_api* api = nullptr;
    zorv_param* param = nullptr;
    bool        showProgress = true;
    bool        forceY4m = false;
    bool        dither = false;
    uint32_t    seek = 0;
    uint32_t    framesToEncode = 0;
    // The frame count came from --frames, not from the size of the input: a
    // damaged frame after the last one asked for does not matter then.
    bool        framesGiven = false;
    uint64_t    totalBytes = 0;
    int64_t     startTime = 0;
    int64_t     lastStatusTime = 0;

    // True when the run cannot go on (the caller exits with 1); help and
    // version end the process from here.
    bool parse(int argc, char** argv);

    // Releases the reader, the recon writer, the QP file and the bitstream
    // writer, in that order. False when the recon writer could not store
    // everything it was given.
    bool destroy();

    // Rewrites the status line (at most every 250 ms); frameNum counts the
    // pictures output so far.
    void printStatus(uint32_t frameNum);

    // Applies the QP-file line of the picture whose poc is set (type and
    // forced QP, both cleared first); false on a line it cannot use.
    bool parseQPFile(zorv_picture& pic);

    // Opens the QP file and reads it through once, so that a file that
    // cannot be used in full refuses the run before anything is encoded:
    // false (with a message naming the file and the line) when it cannot be
    // opened, is not a regular file (it is read by seeking back, and a device
    // or a pipe may never end), or holds a line that is malformed or out of
    // picture order.
    bool openQPFile(const char* name);
};

// The version and build lines of the table's build, at info level.
void printVersion(const zorv_param* param, const zorv_api* api);

// Prints the help for the record's values (the full listing from log-level
// debug on) on standard output and ends the process with status 1.
[[noreturn]] void showHelp(const zorv_param* param);

// Dithers a deeper input picture down to depth; only a picture the
// dithering converted is relabelled with the new depth. True when it was.
bool ditherPicture(const zorv_api& api, zorv_picture& pic, int width, int height, int16_t* errorBuffer,
                   int depth);

} // namespace zorv

#endif
