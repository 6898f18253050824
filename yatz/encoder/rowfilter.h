// Finishing macroblock rows of the reconstruction behind the coding front.
#ifndef YATZ_ENCODER_ROWFILTER_H
#define YATZ_ENCODER_ROWFILTER_H

#include "yatz/common/common.h"

// Finishes the rows just above macroblock row mb_y (the row about to be
// coded, or the band's end): deblocking, the field copy, border padding,
// half-sample planes, the progress other frame threads wait for, and the
// squared error and SSIM of the rows. Pass 0 while coding; with sliced
// threads pass 1 after the band and pass 2 for a band's first rows.
void yatz_fdec_filter_row(yatz_encoder* h, int mb_y, int pass);

#endif
