// NAL records of a picture and their packing into the output buffer, and
// the reconstruction dump.
#ifndef YATZ_ENCODER_FRAMEEND_H
#define YATZ_ENCODER_FRAMEEND_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

// Opens the record at the context's NAL count, at the writer's byte.
void yatz_nal_start(yatz_encoder* h, int i_type, int i_ref_idc);
// Closes it (guard bytes after the payload, the per-NAL callback) and
// grows the array when full: 0, or -1 when it cannot grow.
int  yatz_nal_end(yatz_encoder* h);
// Doubles the context's NAL record array, keeping its records: 0, or -1
// when the larger array cannot be allocated.
int  yatz_nal_array_grow(yatz_encoder* h);
// Packs the records from index start into context 0's NAL buffer: the
// packed bytes of those records, or -1 when the buffer cannot grow.
int  yatz_encoder_encapsulate_nals(yatz_encoder* h, int start);

// Appends filler bytes after the picture's packed NALs: filler NALs (each
// within slice-max-size when set), or with AVC-Intra zero bytes after the
// last record. *frame_size grows by what was packed: 0, or -1 when a
// buffer cannot grow or a NAL cannot be closed.
int  yatz_encoder_write_filler(yatz_encoder* h, int filler, int* frame_size);
// Adds the finished picture of context h (frame_size packed bytes) to the
// accumulated statistics, fills the output picture's PSNR and SSIM, logs
// the frame line and copies the statistics to context 0 and to the
// current context.
void yatz_encoder_frame_statistics(yatz_encoder* h, yatz_encoder* current, int frame_size, yatz_picture* pic_out);

// Creates (truncating) the dump file named by dump-yuv and keeps it open
// until the close: 0, or -1 after logging why (it cannot be written, or it
// is not a regular file).
int  yatz_encoder_dump_open(yatz_encoder* h);
// Writes the reconstruction at its presentation number's place (planar,
// samples of the build's width, little-endian): 0, or -1 once a write has
// failed (logged once), which fails the encode call: a dump with holes is
// no dump.
int  yatz_encoder_dump_frame(yatz_encoder* h, yatz_frame* frame);
void yatz_encoder_dump_close(yatz_encoder* h);
// Size of one dumped picture in bytes.
int64_t yatz_encoder_dump_frame_size(const yatz_encoder* h);

#endif
