// Integer-sample motion search of one block in one reference: the
// predictor stage over the predicted and candidate vectors, one of the
// search methods ("dia", "hex", "umh", "esa", "tesa"; a method above those
// searches nothing) around the best of them, then the sub-sample
// refinement of the sub-pel level.
#ifndef YATZ_ENCODER_ANALYSE_SEARCH_H
#define YATZ_ENCODER_ANALYSE_SEARCH_H

#include "yatz/common/common.h"
#include "yatz/encoder/me.h"

#include <cstdint>

// mvc: up to 14 candidate vectors in quarter samples. halfpel_thresh goes to
// the refinement unchanged (null: none). The exhaustive methods keep their
// candidate lists in the context's scratch buffer.
YATZ_REGARGS void yatz_me_search_ref(yatz_encoder* h, yatz_me_block* m, int16_t (*mvc)[2], int i_mvc,
                                     int* halfpel_thresh);

// The radius-2 hexagon's six points, the first two repeated at the end so
// that the three points a step in direction d adds are entries d to d + 2,
// and the next direction after a step that ended on entry d + k
// (yatz_hex2_next[d + k], the directions counted modulo 6). Shared by every
// hexagon search.
extern const int8_t yatz_hex2[8][2];
extern const int8_t yatz_hex2_next[8];

#endif
