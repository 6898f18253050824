// Services of the library that the front end calls directly: the CSV
// statistics log and the dithering of deep input pictures.
#ifndef ZORV_ZORV_EXTRAS_H
#define ZORV_ZORV_EXTRAS_H

#include "zorv/zorv.h"

#include <cstdint>
#include <cstdio>

namespace zorv {

// Opens the CSV log: an existing file is appended to without a header, a new
// one gets the header of the level (summary columns at level 0, picture
// columns above). NULL when the file cannot be opened or its header not
// written.
FILE* zorv_csvlog_open(const zorv_param& param, const char* fileName, int level);

// Appends the row of one output picture (level 1 or more). 0, or -1 when the
// row could not be stored (also when an earlier write already failed);
// nothing and 0 without a file.
int zorv_csvlog_frame(FILE* file, const zorv_param& param, const zorv_picture& pic, int level);

// Appends the summary row (after the summary header at levels above 0).
// argc 0 puts the options string in the command cell. 0, or -1 as above.
int zorv_csvlog_encode(FILE* file, const char* version, const zorv_param& param, int padX, int padY,
                       const zorv_stats& stats, int level, int argc, char** argv);

// Closes the log; -1 when buffered rows could not be stored.
int zorv_csvlog_close(FILE* file);

// Dithers a picture of 16-bit samples deeper than targetDepth down to it, in
// place, diffusing each sample's rounding error into its neighbours (row
// error buffer of width + 1 entries, owned by the caller). True when the
// picture was converted: only then may the caller relabel its bit depth.
// Refusals are written to standard error and leave the picture untouched.
bool zorv_dither_image(const zorv_api& api, zorv_picture& picture, int width, int height,
                       int16_t* errorBuffer, int targetDepth);

} // namespace zorv

#endif
