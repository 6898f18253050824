// The control entries of the tests' stand-in OpenCL runtime (libOpenCL.so
// in the build tree's tests/opencl folders). The runtime reads its set-up
// from the environment when it is loaded and at every reset:
//   YATZ_CL_GPUS         GPUs of the one platform (default 1)
//   YATZ_CL_NAME, YATZ_CL_VENDOR, YATZ_CL_DRIVER
//                        the device texts (defaults "Stand-in GPU",
//                        "Stand-in Vendor", "1.0 stand-in")
//   YATZ_CL_NO_FORMATS   bit mask of the GPUs without the two image formats
//   YATZ_CL_SIMD_WIDTH   the AMD SIMD-width attribute (its query fails unset)
//   YATZ_CL_FAIL         "entry:n,...": the n-th call of each entry fails
//                        with status -5 (out of resources)
//   YATZ_CL_NOTIFY       "entry:n": during that call the context's error
//                        callback runs on a thread of its own
//   YATZ_CL_BINARY       "reject": binaries are refused; "nobuild": they are
//                        accepted and then fail to build
//   YATZ_CL_BUILD_LOG    a build from source fails with this log
// A program's "binary" is a blob made from its source text and build
// options; only such blobs are accepted.
#ifndef TESTS_YATZ_OPENCL_STANDIN_H
#define TESTS_YATZ_OPENCL_STANDIN_H

extern "C" {
// Reads the environment again and forgets every count and injected fault.
void yatz_standin_reset(void);
// Objects handed out and not yet released.
int yatz_standin_live_objects(void);
// Calls of one entry since the last reset.
int yatz_standin_calls(const char* entry);
// Calls of every entry together since the last reset.
int yatz_standin_all_calls(void);
// The options of the last successful build.
const char* yatz_standin_build_options(void);
}

#endif
