// Picture copies shared by the filters.
#ifndef YATZ_FILTERS_INTERNAL_H
#define YATZ_FILTERS_INTERNAL_H

#include "yatz/input/input.h"

#include <cstdint>

// Copies the contents (and pts, duration, opaque) of a picture into one of
// the same colour space and size; 0 or -1 after logging under "yatz".
int yatz_cli_pic_copy(yatz_cli_pic* out, yatz_cli_pic* in);
void yatz_cli_plane_copy(uint8_t* dst, int i_dst, const uint8_t* src, int i_src, int w, int h);

#endif
