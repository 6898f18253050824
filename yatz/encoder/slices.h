// How a band of macroblock rows is cut into slices.
#ifndef YATZ_ENCODER_SLICES_H
#define YATZ_ENCODER_SLICES_H

#include "yatz/common/common.h"

// The last macroblock of the slice that starts at `first` (raster index)
// within a band ending at `band_last`: by "slice-max-mbs" (in pair order
// with MBAFF, keeping "slice-min-mbs" for the band's last slice), by
// "slices" (whole rows, whole pair rows when interlaced) or the band's end.
// *n counts the slices chosen so far; once the reconstructed frame holds
// "slices-max" slices the rest of the band is one slice.
int yatz_slice_last_mb(yatz_encoder* h, int first, int band_last, int* n);
// The first macroblock after a slice ending at `last`: with MBAFF the top
// macroblock of the next pair.
int yatz_slice_next_first(yatz_encoder* h, int last);

#endif
