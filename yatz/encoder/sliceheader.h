// The slice header of a picture: its set-up from the context's settings,
// reference lists and statistics, and its writer.
#ifndef YATZ_ENCODER_SLICEHEADER_H
#define YATZ_ENCODER_SLICEHEADER_H

#include "yatz/common/common.h"

// Fills the record for the picture about to be coded (its slice type set
// beforehand): one slice over the whole picture, the given IDR picture id
// (-1: not IDR), frame number and QP; the reordering commands of each list
// whose reorder flag is set, the direct mode of a B slice and the
// deblocking mode.
void yatz_slice_header_init(yatz_encoder* h, yatz_slice_header* sh, const yatz_sps* sps, const yatz_pps* pps,
                            int i_idr_pic_id, int i_frame, int i_qp);
// Writes the slice_header() of the record for a NAL of priority
// i_nal_ref_idc; sets the record's weighted-prediction flag.
void yatz_slice_header_write(yatz_bit_writer* s, yatz_slice_header* sh, int i_nal_ref_idc);

#endif
