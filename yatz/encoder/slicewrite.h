// Writing a picture (or a sliced-thread band of it) as slices: each slice
// one NAL unit of a header and every macroblock analysed, encoded and
// entropy-coded, kept under the slice size limit by backing up.
#ifndef YATZ_ENCODER_SLICEWRITE_H
#define YATZ_ENCODER_SLICEWRITE_H

#include "yatz/common/common.h"

// Cuts the context's band (its slice header's first MB up to the band's
// last MB, held in the header's last MB on entry) into slices and writes
// them: 0, or -1 when a slice failed (with sliced threads after releasing
// the neighbours that wait on this band).
int yatz_slices_write(yatz_encoder* h);
// One slice from the header's first MB up to at most its last MB, which
// on return is the last MB written: 0, or -1 when the bitstream buffer or
// the NAL array could not grow.
int yatz_slice_write(yatz_encoder* h);
// Grows the bitstream buffer (moving every pointer into it) when the
// writer or the CABAC coder has less room than a worst-case MB row:
// 0, or -1 when it cannot grow.
int yatz_bitstream_check_buffer(yatz_encoder* h, yatz_cabac* cb);

#endif
