// What precedes a picture's slices in its access unit (delimiter, repeated
// parameter sets, SEI messages), the periodic intra-refresh wave of the
// reconstructed frame, and the picture's slice header set-up.
#ifndef YATZ_ENCODER_PREFIX_H
#define YATZ_ENCODER_PREFIX_H

#include "yatz/common/common.h"

// Writes the NAL units before the slices of the picture whose source is
// h->fenc and whose reconstruction is h->fdec (slice type set, NAL type
// and priority given) and adds their estimated size in bytes to
// *overhead: 0, or -1 when a NAL cannot be closed or an SEI writer fails.
int yatz_encoder_access_unit_prefix(yatz_encoder* h, int i_nal_type, int i_nal_ref_idc, int* overhead);
// With several frame threads, the buffering period of a keyframe under NAL
// HRD parameters is known only once the frames before it in coding order
// have left the buffer model: at the frame end it is written after the
// picture's slices and moved in front of its other SEI messages (after a
// delimiter and parameter sets). 0, or -1 when the NAL cannot be closed.
int yatz_encoder_late_buffering_period(yatz_encoder* h);
// Advances the intra-refresh wave onto h->fdec from its list-0 reference
// 0; may turn the source frame into a keyframe.
void yatz_encoder_intra_refresh_state(yatz_encoder* h);
// The picture's slice header at QP i_qp: IDR picture id, active
// reference counts, the B-reference back-up, frame_num and POC, then the
// per-slice macroblock state.
void yatz_encoder_slice_setup(yatz_encoder* h, int i_qp);

#endif
