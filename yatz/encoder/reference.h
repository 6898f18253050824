// Reference picture bookkeeping of the picture being prepared: the stored
// references (sliding window, memory-management commands, IDR and
// hierarchy resets), the two reference lists with their order and
// reordering need, duplicate references of P pictures and the weights of
// the slice.
#ifndef YATZ_ENCODER_REFERENCE_H
#define YATZ_ENCODER_REFERENCE_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

// Stores the previous reconstruction when it is a reference (after the
// previous picture's commands, dropping the oldest past the SPS limit) and
// takes a new one: 0, or -1 when no reconstructed frame can be had.
int  yatz_reference_update(yatz_encoder* h);
// An IDR: every reference released, the POCs of both frames 0.
void yatz_reference_reset(yatz_encoder* h);
// I, P and B-reference pictures: drops B-references (strict pyramid) and
// references older than the last open-GOP I frame with commands, and sets
// how many references the pyramid drops from the end.
void yatz_reference_hierarchy_reset(yatz_encoder* h);
// A picture that would predict only from corrupted references becomes an
// IDR keyframe.
void yatz_reference_check_forced_idr(yatz_encoder* h);
// Builds, orders and limits both lists for a picture of this POC.
void yatz_reference_build_list(yatz_encoder* h, int i_poc);
// Sets the reordering flags the lists need.
void yatz_reference_check_reorder(yatz_encoder* h);
// A later pass: list 0 after its first entry ordered by how much the earlier
// pass used each reference (most first, ties by index), the source frame's
// weights moving along. 0, or -1 when the earlier pass saw another
// number of references (the list is left as built).
int  yatz_reference_build_list_optimal(yatz_encoder* h);
// Weighted planes and the slice's weight table.
void yatz_weighted_pred_init(yatz_encoder* h);

#endif
