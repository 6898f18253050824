// The end of one coded picture: packing, the output picture, rate
// control's end, filler, statistics and the reconstruction dump.
#ifndef YATZ_ENCODER_ENCODE_H
#define YATZ_ENCODER_ENCODE_H

#include "yatz/common/common.h"

// Finishes the picture of context h (current: the context the next picture
// goes to): its packed size in bytes, 0 when h held nothing, -1 on failure.
int yatz_encoder_frame_end(yatz_encoder* h, yatz_encoder* current, yatz_nal** pp_nal, int* pi_nal,
                           yatz_picture* pic_out);

#endif
