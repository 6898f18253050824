// The OpenCL lookahead's host side: the GPU buffers of a frame and of the
// deciding context, the luma uploads, the kernels' arguments and launch
// sizes, and the read-backs through the page-locked staging buffer into the
// same frame fields the CPU estimate fills. Everything runs on the thread
// that makes the lookahead decisions; results reach the frames only at the
// next flush. 8-bit build only.
#ifndef YATZ_ENCODER_SLICETYPE_CL_H
#define YATZ_ENCODER_SLICETYPE_CL_H

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

#if YATZ_BIT_DEPTH == 8

// The intra pass of a frame: upload, pyramid and half-sample images, intra
// costs and their sums. 0 (also when the pass already ran) or -1.
int yatz_opencl_lowres_init(yatz_encoder* h, yatz_frame* fenc, int lambda);
// The search of frames[b] against frames[ref] (ref < b for list 0, ref > b
// with b_islist1), the reference weighted by w when it is weighted; the
// vectors reach frames[b]'s lowres vectors at the next flush. 0 or -1.
int yatz_opencl_motionsearch(yatz_encoder* h, yatz_frame** frames, int b, int ref, int b_islist1, int lambda,
                             const yatz_weight* w);
// Mode selection and cost sums of frames[b] for (p0, p1); 0 or -1.
int yatz_opencl_finalize_cost(yatz_encoder* h, int lambda, yatz_frame** frames, int p0, int p1, int b,
                              int dist_scale_factor);
// Waits for the queue and carries out every pending copy. 0 or -1.
int yatz_opencl_flush(yatz_encoder* h);
// Before a slice-type analysis of frames[0..n]: every intra pass, and with
// the trellis decision every search it will ask for, in one batch. A frame
// or search left unfinished by a failure is marked as not done again, so
// the CPU estimate computes it. 0 or -1. intra_cost is handed to the weight
// search of the P searches (yatz_weights_analyse).
int yatz_opencl_slicetype_prep(yatz_encoder* h, yatz_frame** frames, int n, int lambda,
                               void (*intra_cost)(yatz_encoder* h, yatz_frame* fenc));

// Marks a frame's intra pass as not done: it and its intra cost are
// computed again.
void yatz_opencl_intra_undone(yatz_frame* f);

// Local size for a kernel of the given global size (adjusted in place).
void yatz_optimal_launch_dims(yatz_encoder* h, size_t* global, size_t* local, cl_kernel kernel, cl_device_id device);

#endif

#endif
