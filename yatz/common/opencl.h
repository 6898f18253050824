// The OpenCL lookahead's runtime side: the OpenCL runtime opened by name at
// run time (nothing of OpenCL is linked, no OpenCL header is read), its 28
// entry points, the device, program, kernels and staging buffer of an
// encoder, and the per-frame objects. 8-bit build only; yatz10 has no
// OpenCL.
#ifndef YATZ_COMMON_OPENCL_H
#define YATZ_COMMON_OPENCL_H

#include <cstddef>
#include <cstdint>

#if YATZ_BIT_DEPTH == 8

struct yatz_encoder;

// The OpenCL 1.2 C interface's types, as far as the entry points below use
// them (the runtime's handles are opaque pointers).
typedef int32_t  cl_int;
typedef uint32_t cl_uint;
typedef uint64_t cl_ulong;
typedef cl_uint  cl_bool;
typedef cl_ulong cl_bitfield;
typedef cl_bitfield cl_device_type;
typedef cl_bitfield cl_mem_flags;
typedef cl_bitfield cl_map_flags;
typedef cl_bitfield cl_command_queue_properties;
typedef cl_uint  cl_device_info;
typedef cl_uint  cl_command_queue_info;
typedef cl_uint  cl_program_info;
typedef cl_uint  cl_program_build_info;
typedef cl_uint  cl_kernel_work_group_info;
typedef cl_uint  cl_mem_object_type;
typedef cl_uint  cl_channel_order;
typedef cl_uint  cl_channel_type;
typedef intptr_t cl_context_properties;
typedef struct _cl_platform_id*   cl_platform_id;
typedef struct _cl_device_id*     cl_device_id;
typedef struct _cl_context*       cl_context;
typedef struct _cl_command_queue* cl_command_queue;
typedef struct _cl_mem*           cl_mem;
typedef struct _cl_program*       cl_program;
typedef struct _cl_kernel*        cl_kernel;
typedef struct _cl_event*         cl_event;
struct cl_image_format
{
    cl_channel_order image_channel_order;
    cl_channel_type  image_channel_data_type;
};

// The values of the interface that this encoder passes or reads.
enum : cl_int
{
    YATZ_CL_SUCCESS = 0,
    YATZ_CL_TRUE = 1,
    YATZ_CL_DEVICE_TYPE_GPU = 1 << 2,
    YATZ_CL_DEVICE_MAX_COMPUTE_UNITS = 0x1002,
    YATZ_CL_DEVICE_IMAGE_SUPPORT = 0x1016,
    YATZ_CL_DEVICE_NAME = 0x102B,
    YATZ_CL_DEVICE_VENDOR = 0x102C,
    YATZ_CL_DRIVER_VERSION = 0x102D,
    YATZ_CL_DEVICE_SIMD_INSTRUCTION_WIDTH_AMD = 0x4042,
    YATZ_CL_MEM_READ_WRITE = 1 << 0,
    YATZ_CL_MEM_WRITE_ONLY = 1 << 1,
    YATZ_CL_MEM_READ_ONLY = 1 << 2,
    YATZ_CL_MEM_ALLOC_HOST_PTR = 1 << 4,
    YATZ_CL_MAP_READ = 1 << 0,
    YATZ_CL_MAP_WRITE = 1 << 1,
    YATZ_CL_MEM_OBJECT_IMAGE2D = 0x10F1,
    YATZ_CL_R = 0x10B0,
    YATZ_CL_RGBA = 0x10B5,
    YATZ_CL_UNSIGNED_INT8 = 0x10DA,
    YATZ_CL_UNSIGNED_INT32 = 0x10DC,
    YATZ_CL_PROGRAM_BINARY_SIZES = 0x1165,
    YATZ_CL_PROGRAM_BINARIES = 0x1166,
    YATZ_CL_PROGRAM_BUILD_LOG = 0x1183,
    YATZ_CL_KERNEL_WORK_GROUP_SIZE = 0x11B0,
    YATZ_CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE = 0x11B3,
};

typedef void (*yatz_cl_context_notify)(const char* errinfo, const void* private_info, size_t cb, void* user_data);
typedef void (*yatz_cl_build_notify)(cl_program program, void* user_data);

// The runtime's entry points, one member per name of the list below.
#define YATZ_OPENCL_ENTRIES(X)                                                                                 \
    X(clBuildProgram, cl_int, (cl_program, cl_uint, const cl_device_id*, const char*, yatz_cl_build_notify,    \
                               void*))                                                                         \
    X(clCreateBuffer, cl_mem, (cl_context, cl_mem_flags, size_t, void*, cl_int*))                              \
    X(clCreateCommandQueue, cl_command_queue, (cl_context, cl_device_id, cl_command_queue_properties, cl_int*)) \
    X(clCreateContext, cl_context, (const cl_context_properties*, cl_uint, const cl_device_id*,                \
                                    yatz_cl_context_notify, void*, cl_int*))                                   \
    X(clCreateImage2D, cl_mem, (cl_context, cl_mem_flags, const cl_image_format*, size_t, size_t, size_t,      \
                                void*, cl_int*))                                                               \
    X(clCreateKernel, cl_kernel, (cl_program, const char*, cl_int*))                                           \
    X(clCreateProgramWithBinary, cl_program, (cl_context, cl_uint, const cl_device_id*, const size_t*,         \
                                              const unsigned char**, cl_int*, cl_int*))                        \
    X(clCreateProgramWithSource, cl_program, (cl_context, cl_uint, const char**, const size_t*, cl_int*))      \
    X(clEnqueueCopyBuffer, cl_int, (cl_command_queue, cl_mem, cl_mem, size_t, size_t, size_t, cl_uint,        \
                                    const cl_event*, cl_event*))                                               \
    X(clEnqueueMapBuffer, void*, (cl_command_queue, cl_mem, cl_bool, cl_map_flags, size_t, size_t, cl_uint,    \
                                  const cl_event*, cl_event*, cl_int*))                                        \
    X(clEnqueueNDRangeKernel, cl_int, (cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*,     \
                                       const size_t*, cl_uint, const cl_event*, cl_event*))                    \
    X(clEnqueueReadBuffer, cl_int, (cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint,         \
                                    const cl_event*, cl_event*))                                               \
    X(clEnqueueWriteBuffer, cl_int, (cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*, cl_uint,  \
                                     const cl_event*, cl_event*))                                              \
    X(clFinish, cl_int, (cl_command_queue))                                                                    \
    X(clGetCommandQueueInfo, cl_int, (cl_command_queue, cl_command_queue_info, size_t, void*, size_t*))        \
    X(clGetDeviceIDs, cl_int, (cl_platform_id, cl_device_type, cl_uint, cl_device_id*, cl_uint*))              \
    X(clGetDeviceInfo, cl_int, (cl_device_id, cl_device_info, size_t, void*, size_t*))                         \
    X(clGetKernelWorkGroupInfo, cl_int, (cl_kernel, cl_device_id, cl_kernel_work_group_info, size_t, void*,    \
                                         size_t*))                                                             \
    X(clGetPlatformIDs, cl_int, (cl_uint, cl_platform_id*, cl_uint*))                                          \
    X(clGetProgramBuildInfo, cl_int, (cl_program, cl_device_id, cl_program_build_info, size_t, void*, size_t*)) \
    X(clGetProgramInfo, cl_int, (cl_program, cl_program_info, size_t, void*, size_t*))                         \
    X(clGetSupportedImageFormats, cl_int, (cl_context, cl_mem_flags, cl_mem_object_type, cl_uint,              \
                                           cl_image_format*, cl_uint*))                                        \
    X(clReleaseCommandQueue, cl_int, (cl_command_queue))                                                       \
    X(clReleaseContext, cl_int, (cl_context))                                                                  \
    X(clReleaseKernel, cl_int, (cl_kernel))                                                                    \
    X(clReleaseMemObject, cl_int, (cl_mem))                                                                    \
    X(clReleaseProgram, cl_int, (cl_program))                                                                  \
    X(clSetKernelArg, cl_int, (cl_kernel, cl_uint, size_t, const void*))

#define YATZ_OPENCL_ENTRY_TYPE(name, ret, args) typedef ret(*yatz_##name##_func) args;
YATZ_OPENCL_ENTRIES(YATZ_OPENCL_ENTRY_TYPE)
#undef YATZ_OPENCL_ENTRY_TYPE

// One per encoder: the runtime's library handle, then its entry points in
// the order of the list.
struct yatz_opencl_functions
{
    void* library;
#define YATZ_OPENCL_ENTRY_MEMBER(name, ret, args) yatz_##name##_func name;
    YATZ_OPENCL_ENTRIES(YATZ_OPENCL_ENTRY_MEMBER)
#undef YATZ_OPENCL_ENTRY_MEMBER
};

#define YATZ_OPENCL_STAGING_BYTES 0x2000000 // the page-locked buffer, 32 MiB
#define YATZ_OPENCL_MAX_COPIES 1024
#define YATZ_OPENCL_KERNEL_COUNT 12

// A read-back waiting for the next flush: bytes from the staging buffer to
// the host.
struct yatz_opencl_copy
{
    void* src;
    void* dest;
    int   bytes;
};

// The OpenCL state of an encoder context; every context's copy carries the
// same handles. The fatal-error flag is also written by the runtime's
// error callback on a thread of its own: read and write it atomically.
struct yatz_opencl
{
    yatz_opencl_functions* ocl; // null when OpenCL is not loaded
    cl_context             context;
    cl_device_id           device;
    cl_command_queue       queue;
    cl_program             lookahead_program;
    int                    last_buf; // double-buffer index, 0 or 1

    cl_mem           page_locked_buffer;
    char*            page_locked_ptr;
    int              pl_occupancy; // staging bytes in use
    yatz_opencl_copy copies[YATZ_OPENCL_MAX_COPIES];
    int              num_copies;

    int b_device_AMD_SI; // AMD device with single-width registers
    int b_fatal_error;

    cl_kernel downscale_hpel_kernel;
    cl_kernel downscale_kernel1;
    cl_kernel downscale_kernel2;
    cl_mem    luma_16x16_image[2];

    cl_kernel weightp_hpel_kernel;
    cl_kernel weightp_scaled_images_kernel;
    cl_mem    weighted_scaled_images[4];
    cl_mem    weighted_luma_hpel;

    cl_kernel memset_kernel;
    cl_kernel intra_kernel;
    cl_kernel rowsum_intra_kernel;
    cl_mem    row_satds[2];

    cl_kernel hme_kernel;
    cl_kernel subpel_refine_kernel;
    cl_mem    mv_buffers[2];
    cl_mem    lowres_mv_costs;
    cl_mem    mvp_buffer;

    cl_kernel mode_select_kernel;
    cl_kernel rowsum_inter_kernel;
    cl_mem    lowres_costs[2];
    cl_mem    frame_stats[2];
};

// The OpenCL objects of a frame: the function table of the encoder that
// made it (null without OpenCL) and 11 memory objects, null until the
// frame's first OpenCL intra pass.
struct yatz_frame_opencl
{
    yatz_opencl_functions* ocl;
    cl_mem                 scaled_image2Ds[4]; // pyramid levels 0 to 3
    cl_mem                 luma_hpel;          // packed half-sample phases
    cl_mem                 inv_qscale_factor;  // AQ factors
    cl_mem                 intra_cost;
    cl_mem                 lowres_mvs0;
    cl_mem                 lowres_mvs1;
    cl_mem                 lowres_mv_costs0;
    cl_mem                 lowres_mv_costs1;
};

// The kernel source (its size counts the terminating zero) and the digest
// of its text, 32 lowercase hexadecimal digits; made when the build is
// configured.
extern const char yatz_opencl_source[];
extern const size_t yatz_opencl_source_size;
extern const char yatz_opencl_source_hash[33];
// The kernels' names in creation order.
extern const char* const yatz_opencl_kernel_names[YATZ_OPENCL_KERNEL_COUNT];

// A new function table with every entry of "libOpenCL.so", or null (no
// runtime, or one lacking an entry); logs nothing.
yatz_opencl_functions* yatz_opencl_load_library();
// Closes the runtime and frees the table; nothing for null.
void yatz_opencl_close_library(yatz_opencl_functions* ocl);

// Finds a GPU, takes the program from the cache file or compiles it,
// creates the kernels and maps the staging buffer: 0, or -1 with the
// OpenCL lookahead unusable (the caller clears the option).
int yatz_opencl_lookahead_init(yatz_encoder* h);
// Releases everything the context's record holds; nothing without a table.
void yatz_opencl_lookahead_delete(yatz_encoder* h);
// Releases the work buffers the context's lookahead decisions made (on the
// lookahead thread's copy of the context, its own); nothing without a
// table.
void yatz_opencl_release_work_buffers(yatz_encoder* h);
// The context-error callback handed to the runtime (user data: the encoder
// context): switches the OpenCL lookahead off for good and logs.
void yatz_opencl_error_notify(const char* errinfo, const void* private_info, size_t cb, void* user_data);

#endif

#endif
