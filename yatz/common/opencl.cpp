// Loading the OpenCL runtime and setting up the lookahead's device, program,
// kernels and staging buffer; releasing all of it again.
#include "yatz/common/opencl.h"

#include "yatz/common/common.h"
#include "yatz/common/frame.h"

#if YATZ_BIT_DEPTH == 8

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The order has to match the kernels array in yatz_opencl_lookahead_init, which pairs names and
// handles by index. A name moved here alone would load the wrong kernel into a handle.
const char* const yatz_opencl_kernel_names[YATZ_OPENCL_KERNEL_COUNT] = {
    "mb_intra_cost_satd_8x8", "sum_intra_cost", "downscale_hpel", "downscale1",    "downscale2",     "memset_int16",
    "weightp_scaled_images",  "weightp_hpel",   "hierarchical_motion", "subpel_refine", "mode_selection", "sum_inter_cost",
};

namespace {

// Both names are relative, so the files land in the working directory of the process.
const char* const kDefaultCacheFile = "yatz_lookahead.clbin";
const char* const kBuildLogFile = "yatz_kernel_build_log.txt";
// Device strings are read into buffers of this size; the cache holds each.
const int kDeviceTextSize = 64;

// The AMD display library's four entries this encoder calls.
typedef void* (*adl_malloc_callback)(int);
typedef int (*adl_main_control_create)(adl_malloc_callback, int);
typedef int (*adl_main_control_destroy)();
typedef int (*adl_adapter_number_of_adapters_get)(int*);
typedef int (*adl_powerxpress_scheme_get)(int, int*, int*, int*);

// The allocation callback handed to the AMD display library.
void* adl_malloc_wrapper(int size)
{
    return yatz_malloc(size);
}

// Whether the AMD display library reports switchable graphics: a scheme
// range above 1 on any adapter, asked in index order until a query fails.
// Opened local so that its symbols never resolve anything else.
bool detect_switchable_graphics()
{
    // A system without this library counts as having no switchable graphics, and so does one where
    // an entry is missing or the start call fails.
    void* lib = dlopen("libatiadlxx.so", RTLD_LAZY | RTLD_LOCAL);
    if (!lib)
        return false;
    bool found = false;
    auto create = (adl_main_control_create)dlsym(lib, "ADL_Main_Control_Create");
    auto destroy = (adl_main_control_destroy)dlsym(lib, "ADL_Main_Control_Destroy");
    auto adapters = (adl_adapter_number_of_adapters_get)dlsym(lib, "ADL_Adapter_NumberOfAdapters_Get");
    auto scheme = (adl_powerxpress_scheme_get)dlsym(lib, "ADL_PowerXpress_Scheme_Get");
    if (create && destroy && adapters && scheme && create(adl_malloc_wrapper, 1) == 0)
    {
        int count = 0;
        if (adapters(&count) == 0 && count > 0)
            for (int i = 0; i < count; i++)
            {
                int range = 0, current = 0, initial = 0;
                // A failed query ends the search with what is known so far, which is false, since
                // a hit leaves the loop at once.
                if (scheme(i, &range, &current, &initial) != 0)
                    break;
                if (range > 1)
                {
                    found = true;
                    break;
                }
            }
        // Paired with the successful create call in the condition above, and made before dlclose
        // because the function lives in that library.
        destroy();
    }
    dlclose(lib);
    return found;
}

// Reads the whole cache file when it is safe to hand to the driver: a
// regular file reached without a symbolic link, owned by this user and
// writable by nobody else. Empty on any failure.
bool read_cache_file(const char* path, std::string* data)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The tests use the open descriptor rather than the path, so they apply to the very file that
    // is read even if the name is replaced meanwhile. The size limits reject an empty file and one
    // of INT_MAX bytes or more.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              !(st.st_mode & (S_IWGRP | S_IWOTH)) && st.st_size > 0 && st.st_size < INT_MAX;
    if (ok)
    {
        data->resize((size_t)st.st_size);
        size_t done = 0;
        // A read may return fewer bytes than asked, so the loop goes on from done. An interrupted
        // call is repeated; a return of 0 means the file has become shorter and counts as failure.
        // The string may then be partly filled, so callers must go by the result.
        while (ok && done < data->size())
        {
            ssize_t n = read(fd, &(*data)[done], data->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok)
                done += (size_t)n;
        }
    }
    close(fd);
    return ok;
}

// Consumes one text line of the cache: the text, then a line feed.
bool take_line(const std::string& data, size_t* pos, const char* text)
{
    // More than len bytes must remain, which makes the line feed's index valid: "abc" needs 4
    // bytes. The position moves only on a match and never past the end, so the unsigned
    // subtraction cannot wrap.
    size_t len = strlen(text);
    if (data.size() - *pos <= len || data.compare(*pos, len, text) != 0 || data[*pos + len] != '\n')
        return false;
    *pos += len + 1;
    return true;
}

// These strings identify the cache entry, together with the source hash, and appear in the log.
// query_device_text leaves each terminated by a zero byte.
struct DeviceText
{
    char name[kDeviceTextSize];
    char vendor[kDeviceTextSize];
    char driver[kDeviceTextSize];
};

// The program from the cache file when its four lines match this device,
// driver and source; null otherwise.
cl_program load_cached_program(yatz_encoder* h, const DeviceText& dev)
{
    yatz_opencl_functions* ocl = h->opencl.ocl;
    std::string data;
    if (!read_cache_file(h->param.psz_opencl_clbin, &data))
        return nullptr;
    size_t pos = 0;
    // The order of the lines must be the one save_cached_program writes. A mismatch in any of them
    // gives null, and the caller then compiles from source.
    if (!take_line(data, &pos, dev.name) || !take_line(data, &pos, dev.vendor) || !take_line(data, &pos, dev.driver) ||
        !take_line(data, &pos, yatz_opencl_source_hash))
        return nullptr;
    // Whatever follows the four lines is the binary. It may contain any byte values, so its length
    // comes from the file size and not from a terminator.
    size_t size = data.size() - pos;
    const unsigned char* binary = (const unsigned char*)data.data() + pos;
    // Both codes start as failures, so one the runtime leaves unwritten is not mistaken for
    // success. status is the result for the single device, ret that of the whole call.
    cl_int status = -1, ret = -1;
    cl_program program = ocl->clCreateProgramWithBinary(h->opencl.context, 1, &h->opencl.device, &size, &binary,
                                                        &status, &ret);
    if (ret != YATZ_CL_SUCCESS || status != YATZ_CL_SUCCESS)
    {
        if (program)
            ocl->clReleaseProgram(program);
        return nullptr;
    }
    // The caller owns the program and still has to build it, as OpenCL requires this for binaries
    // too before kernels can be created.
    return program;
}

bool write_all(int fd, const void* data, size_t size)
{
    const char* p = (const char*)data;
    // Short writes continue from where they stopped and interrupted ones are repeated. A size of 0
    // succeeds without a call.
    while (size)
    {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

// Rewrites the cache file with the built program's binary. The file is
// made beside its final name with mode 0600 and renamed into place, so no
// reader sees it half written and no existing link is followed. A binary
// that cannot be had leaves an empty file, which the next load rejects.
void save_cached_program(yatz_encoder* h, cl_program program, const DeviceText& dev)
{
    yatz_opencl_functions* ocl = h->opencl.ocl;
    // The temporary name is in the same directory as the final one, because rename cannot move a
    // file between file systems. mkstemp replaces the six X characters in the string itself, so
    // temp later holds the real name.
    std::string temp = std::string(h->param.psz_opencl_clbin) + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
    {
        yatz_log(h, YATZ_LOG_INFO, "OpenCL: unable to open clbin file for write\n");
        return;
    }
    bool ok = true;
    size_t size = 0;
    // The program has one device, so the runtime returns a single size.
    if (ocl->clGetProgramInfo(program, YATZ_CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr) !=
            YATZ_CL_SUCCESS ||
        !size)
        yatz_log(h, YATZ_LOG_INFO, "OpenCL: Unable to query program binary size, no cache file generated\n");
    else
    {
        unsigned char* binary = (unsigned char*)malloc(size);
        // The query for binaries takes an array of pointers to buffers the caller provides. With
        // one device that array is the variable binary itself, which is why its address and the
        // size of a pointer are passed.
        if (!binary ||
            ocl->clGetProgramInfo(program, YATZ_CL_PROGRAM_BINARIES, sizeof(binary), &binary, nullptr) !=
                YATZ_CL_SUCCESS)
            yatz_log(h, YATZ_LOG_INFO, "OpenCL: Unable to query program binary, no cache file generated\n");
        else
        {
            for (const char* line : { dev.name, dev.vendor, dev.driver, yatz_opencl_source_hash })
                ok = ok && write_all(fd, line, strlen(line)) && write_all(fd, "\n", 1);
            ok = ok && write_all(fd, binary, size);
        }
        free(binary);
    }
    // The order of the operands matters: close runs in every case, and rename only when the close
    // and all writes succeeded. On any failure the temporary file is removed and an existing cache
    // file stays as it was.
    if (close(fd) != 0 || !ok || rename(temp.c_str(), h->param.psz_opencl_clbin) != 0)
        unlink(temp.c_str());
}

// Writes the runtime's build log for the device to the build log file
// (never through a symbolic link, mode 0600), reporting either way.
void write_build_log(yatz_encoder* h, cl_program program)
{
    yatz_opencl_functions* ocl = h->opencl.ocl;
    size_t size = 0;
    // The first call asks only for the length and the second fetches the text into a buffer of
    // that size.
    if (ocl->clGetProgramBuildInfo(program, h->opencl.device, YATZ_CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) !=
            YATZ_CL_SUCCESS ||
        !size)
    {
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Compilation failed, unable to query build log\n");
        return;
    }
    char* text = (char*)yatz_malloc((int)size);
    if (!text)
    {
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Compilation failed, unable to alloc build log\n");
        return;
    }
    if (ocl->clGetProgramBuildInfo(program, h->opencl.device, YATZ_CL_PROGRAM_BUILD_LOG, size, text, nullptr) !=
        YATZ_CL_SUCCESS)
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Compilation failed, unable to get build log\n");
    else
    {
        int fd = open(kBuildLogFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Compilation failed, unable to create file %s\n", kBuildLogFile);
        else
        {
            // An older log keeps its mode through the truncation.
            bool ok = fchmod(fd, 0600) == 0 && write_all(fd, text, size);
            // close stands first so that the descriptor is released even after a failed write. A
            // close error also counts as a failed log.
            ok = close(fd) == 0 && ok;
            if (ok)
                yatz_log(h, YATZ_LOG_WARNING, "OpenCL: kernel build errors written to %s\n", kBuildLogFile);
            else
                yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Compilation failed, unable to create file %s\n",
                         kBuildLogFile);
        }
    }
    yatz_free(text);
}

// Whether the context's device reads and writes both image formats the
// kernels use.
bool has_image_formats(yatz_opencl_functions* ocl, cl_context context)
{
    cl_uint count = 0;
    if (ocl->clGetSupportedImageFormats(context, YATZ_CL_MEM_READ_WRITE, YATZ_CL_MEM_OBJECT_IMAGE2D, 0, nullptr,
                                        &count) != YATZ_CL_SUCCESS ||
        !count)
        return false;
    cl_image_format* formats = (cl_image_format*)malloc(count * sizeof(cl_image_format));
    if (!formats)
        return false;
    // Order and data type must match within one entry, while the two required formats come from
    // different entries, so the flags collect over the whole list.
    bool r32ui = false, rgba8ui = false;
    if (ocl->clGetSupportedImageFormats(context, YATZ_CL_MEM_READ_WRITE, YATZ_CL_MEM_OBJECT_IMAGE2D, count, formats,
                                        nullptr) == YATZ_CL_SUCCESS)
        for (cl_uint i = 0; i < count; i++)
        {
            r32ui |= formats[i].image_channel_order == YATZ_CL_R &&
                     formats[i].image_channel_data_type == YATZ_CL_UNSIGNED_INT32;
            rgba8ui |= formats[i].image_channel_order == YATZ_CL_RGBA &&
                       formats[i].image_channel_data_type == YATZ_CL_UNSIGNED_INT8;
        }
    free(formats);
    return r32ui && rgba8ui;
}

// Whether this GPU of the search is the one to use; the context made for it
// (replacing the previous candidate's) stays in the record either way.
bool try_device(yatz_encoder* h, cl_device_id device)
{
    // The tests run from cheap to costly: the requested device id, image support, then a context,
    // which the format query needs. Rejection leaves the device and any context in the record, so
    // these fields mean something only after a true result.
    yatz_opencl&           cl = h->opencl;
    yatz_opencl_functions* ocl = cl.ocl;
    cl.device = device;
    if (h->param.opencl_device_id && (cl_device_id)h->param.opencl_device_id != device)
        return false;
    cl_bool image_support = 0;
    if (ocl->clGetDeviceInfo(device, YATZ_CL_DEVICE_IMAGE_SUPPORT, sizeof(image_support), &image_support,
                             nullptr) != YATZ_CL_SUCCESS ||
        !image_support)
        return false;
    if (cl.context)
        ocl->clReleaseContext(cl.context);
    cl_int status = -1;
    cl.context = ocl->clCreateContext(nullptr, 1, &device, yatz_opencl_error_notify, h, &status);
    if (status != YATZ_CL_SUCCESS || !cl.context)
        return false;
    if (!has_image_formats(ocl, cl.context))
    {
        char name[kDeviceTextSize] = {};
        // The buffer starts as zeros and the call is given one byte less, so the name stays
        // terminated. The message is a warning if the user asked for this device and a debug line
        // if it is just one candidate of many.
        if (ocl->clGetDeviceInfo(device, YATZ_CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr) == YATZ_CL_SUCCESS)
            yatz_log(h, h->param.opencl_device_id ? YATZ_LOG_WARNING : YATZ_LOG_DEBUG,
                     "OpenCL: %s does not support required image formats\n", name);
        return false;
    }
    // The parameter counts qualifying devices to pass over and is used up in the process: a value
    // of 2 rejects two GPUs that pass all tests above and accepts the third. Unsuitable GPUs do
    // not count.
    if (h->param.i_opencl_device)
    {
        h->param.i_opencl_device--;
        return false;
    }
    cl.queue = ocl->clCreateCommandQueue(cl.context, device, 0, &status);
    return status == YATZ_CL_SUCCESS && cl.queue;
}

// The device search over every platform's GPUs: 0 with the context and
// queue in the record, 1 when no device qualifies, -1 when the platforms
// cannot be had (logged).
int find_device(yatz_encoder* h)
{
    yatz_opencl_functions* ocl = h->opencl.ocl;
    cl_uint                platforms = 0;
    if (ocl->clGetPlatformIDs(0, nullptr, &platforms) != YATZ_CL_SUCCESS || !platforms)
    {
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Unable to query installed platforms\n");
        return -1;
    }
    cl_platform_id* platform = (cl_platform_id*)malloc(platforms * sizeof(cl_platform_id));
    if (!platform)
    {
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: malloc of installed platforms buffer failed\n");
        return -1;
    }
    if (ocl->clGetPlatformIDs(platforms, platform, nullptr) != YATZ_CL_SUCCESS)
    {
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Unable to query installed platforms\n");
        free(platform);
        return -1;
    }
    // found works in reverse: it stays 1 while the search goes on, and the 0 that reports success
    // also stops both loops.
    int found = 1;
    for (cl_uint i = 0; i < platforms && found; i++)
    {
        cl_uint gpus = 0;
        // A platform without GPUs, or one whose query fails, is passed over so that the others
        // still get their turn. A failed allocation for the device list is treated the same way.
        if (ocl->clGetDeviceIDs(platform[i], YATZ_CL_DEVICE_TYPE_GPU, 0, nullptr, &gpus) != YATZ_CL_SUCCESS || !gpus)
            continue;
        cl_device_id* devices = (cl_device_id*)malloc(gpus * sizeof(cl_device_id));
        if (devices && ocl->clGetDeviceIDs(platform[i], YATZ_CL_DEVICE_TYPE_GPU, gpus, devices, nullptr) ==
                           YATZ_CL_SUCCESS)
            for (cl_uint d = 0; d < gpus && found; d++)
                if (try_device(h, devices[d]))
                    found = 0;
        free(devices);
    }
    free(platform);
    return found;
}

// Device name, vendor and driver version, each at most 63 bytes.
bool query_device_text(yatz_encoder* h, DeviceText* dev)
{
    yatz_opencl_functions* ocl = h->opencl.ocl;
    // Clearing the record and offering one byte less than each buffer holds guarantees
    // termination. OpenCL reports a buffer that is too small as an error, so an overlong string
    // makes this return false.
    memset(dev, 0, sizeof(*dev));
    const cl_device_info what[] = { YATZ_CL_DEVICE_NAME, YATZ_CL_DEVICE_VENDOR, YATZ_CL_DRIVER_VERSION };
    char* const          into[] = { dev->name, dev->vendor, dev->driver };
    for (int i = 0; i < 3; i++)
        if (ocl->clGetDeviceInfo(h->opencl.device, what[i], kDeviceTextSize - 1, into[i], nullptr) != YATZ_CL_SUCCESS)
            return false;
    return true;
}

// The luma plane every upload moves must fit the staging buffer.
bool frame_fits_staging(yatz_encoder* h)
{
    int stride = 0, stride_lowres = 0;
    yatz_frame_strides(h, &stride, &stride_lowres);
    // The product is formed in 64 bits so that it cannot overflow int. A stride of 2048 and 68
    // macroblock rows need 2048 * 16 * 68 = 2228224 bytes. A plane of exactly the buffer's size is
    // refused as well.
    return (int64_t)stride * 16 * h->mb.i_mb_height < YATZ_OPENCL_STAGING_BYTES;
}

// The common exit once a device has been found. The delete function skips null handles, so it can
// be used at any stage of the setup.
int fail(yatz_encoder* h)
{
    yatz_opencl_lookahead_delete(h);
    return -1;
}

} // namespace

// Returns the table of entry points, or null if the library or a single entry is missing. The
// caller owns the table and gives it back through yatz_opencl_close_library.
yatz_opencl_functions* yatz_opencl_load_library()
{
    // Zeroed memory lets the close function tell whether the library was opened when loading stops
    // early.
    yatz_opencl_functions* ocl = (yatz_opencl_functions*)calloc(1, sizeof(yatz_opencl_functions));
    if (!ocl)
        return nullptr;
    ocl->library = dlopen("libOpenCL.so", RTLD_NOW);
    bool ok = ocl->library != nullptr;
#define YATZ_OPENCL_ENTRY_LOAD(name, ret, args)                    \
    if (ok)                                                        \
    {                                                              \
        ocl->name = (yatz_##name##_func)dlsym(ocl->library, #name); \
        ok = ocl->name != nullptr;                                 \
    }
    // Expands the loading block once for each entry. The ok flag carries over, so after the first
    // missing symbol no further lookups are made.
    YATZ_OPENCL_ENTRIES(YATZ_OPENCL_ENTRY_LOAD)
#undef YATZ_OPENCL_ENTRY_LOAD
    if (!ok)
    {
        yatz_opencl_close_library(ocl);
        return nullptr;
    }
    return ocl;
}

// Must come after all OpenCL objects have been released, because the release functions are called
// through this table and live in the library it closes.
void yatz_opencl_close_library(yatz_opencl_functions* ocl)
{
    if (!ocl)
        return;
    if (ocl->library)
        dlclose(ocl->library);
    free(ocl);
}

// Returns 0 with the lookahead ready, or -1. The table in h->opencl.ocl must be loaded, and the
// handles in the record must be null at the start, because the cleanup releases every one that is
// not.
int yatz_opencl_lookahead_init(yatz_encoder* h)
{
    yatz_opencl&           cl = h->opencl;
    yatz_opencl_functions* ocl = cl.ocl;
    // The default is a string constant, so this parameter must not be freed on the assumption that
    // it was allocated.
    if (!h->param.psz_opencl_clbin)
        h->param.psz_opencl_clbin = (char*)kDefaultCacheFile;
    if (!frame_fits_staging(h))
    {
        // A larger luma plane could never be uploaded in one piece.
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: frame too large for the staging buffer, disabling opencl\n");
        return -1;
    }

    int search = find_device(h);
    if (search < 0)
        return -1;
    if (search > 0)
    {
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Unable to find a compatible device\n");
        // The last rejected GPU may have left its context in the record, and no other cleanup runs
        // on this path.
        if (cl.context)
            ocl->clReleaseContext(cl.context);
        cl.context = nullptr;
        return -1;
    }
    if (!h->param.rc.i_rc_lookahead)
        return -1;

    DeviceText dev;
    if (!query_device_text(h, &dev))
        return fail(h);

    int vectorize = 0;
    cl.b_device_AMD_SI = 0;
    if (!strcmp(dev.vendor, "Advanced Micro Devices, Inc."))
    {
        if (detect_switchable_graphics())
        {
            yatz_log(h, YATZ_LOG_INFO, "OpenCL acceleration disabled, switchable graphics detected\n");
            return fail(h);
        }
        // A width of exactly 1 sets the SI flag and leaves the kernels scalar. Any other width, or
        // a failed query, selects the vector build. Devices of other vendors get neither.
        cl_uint width = 4;
        if (ocl->clGetDeviceInfo(cl.device, YATZ_CL_DEVICE_SIMD_INSTRUCTION_WIDTH_AMD, sizeof(width), &width,
                                 nullptr) == YATZ_CL_SUCCESS &&
            width == 1)
            cl.b_device_AMD_SI = 1;
        else
            vectorize = 1;
    }
    yatz_log(h, YATZ_LOG_INFO, "OpenCL acceleration enabled with %s %s %s\n", dev.vendor, dev.name,
             cl.b_device_AMD_SI ? "(SI)" : "");

    cl_program program = load_cached_program(h, dev);
    if (!program)
    {
        yatz_log(h, YATZ_LOG_INFO, "Compiling OpenCL kernels...\n");
        const char* source = yatz_opencl_source;
        cl_int      status = -1;
        program = ocl->clCreateProgramWithSource(cl.context, 1, &source, &yatz_opencl_source_size, &status);
        if (status != YATZ_CL_SUCCESS || !program)
        {
            yatz_log(h, YATZ_LOG_WARNING, "OpenCL: unable to create program\n");
            return fail(h);
        }
    }
    // Runs for cached and freshly created programs alike. A cached binary that fails to build is
    // not replaced by a compile from source here; the setup ends.
    if (ocl->clBuildProgram(program, 1, &cl.device, vectorize ? "-DVECTORIZE=1" : "", nullptr, nullptr) !=
        YATZ_CL_SUCCESS)
    {
        write_build_log(h, program);
        // The program is not yet in the record, so the cleanup in fail would miss it and it has to
        // be released here.
        ocl->clReleaseProgram(program);
        return fail(h);
    }
    // Also runs after a hit, so a cache file that was just loaded is written again.
    save_cached_program(h, program, dev);

    // From here on the record owns the program and yatz_opencl_lookahead_delete releases it.
    cl.lookahead_program = program;
    cl_kernel* const kernels[YATZ_OPENCL_KERNEL_COUNT] = {
        &cl.intra_kernel,  &cl.rowsum_intra_kernel,          &cl.downscale_hpel_kernel, &cl.downscale_kernel1,
        &cl.downscale_kernel2, &cl.memset_kernel,            &cl.weightp_scaled_images_kernel,
        &cl.weightp_hpel_kernel, &cl.hme_kernel,             &cl.subpel_refine_kernel,  &cl.mode_select_kernel,
        &cl.rowsum_inter_kernel,
    };
    for (int i = 0; i < YATZ_OPENCL_KERNEL_COUNT; i++)
    {
        cl_int status = -1;
        *kernels[i] = ocl->clCreateKernel(program, yatz_opencl_kernel_names[i], &status);
        if (status != YATZ_CL_SUCCESS)
        {
            *kernels[i] = nullptr;
            yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Unable to compile kernel '%s' (%d)\n", yatz_opencl_kernel_names[i],
                     (int)status);
            // The handle was cleared first so that the cleanup does not release an undefined
            // value. Kernels created in earlier rounds are released normally.
            return fail(h);
        }
    }

    cl_int status = -1;
    cl.page_locked_buffer = ocl->clCreateBuffer(cl.context, YATZ_CL_MEM_WRITE_ONLY | YATZ_CL_MEM_ALLOC_HOST_PTR,
                                                YATZ_OPENCL_STAGING_BYTES, nullptr, &status);
    if (status != YATZ_CL_SUCCESS)
    {
        cl.page_locked_buffer = nullptr;
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Unable to allocate page-locked buffer, error '%d'\n", (int)status);
        return fail(h);
    }
    // The map call blocks, so the pointer can be used at once. The buffer stays mapped for as long
    // as the lookahead exists.
    cl.page_locked_ptr = (char*)ocl->clEnqueueMapBuffer(cl.queue, cl.page_locked_buffer, YATZ_CL_TRUE,
                                                        YATZ_CL_MAP_READ | YATZ_CL_MAP_WRITE, 0,
                                                        YATZ_OPENCL_STAGING_BYTES, 0, nullptr, nullptr, &status);
    if (status != YATZ_CL_SUCCESS)
    {
        cl.page_locked_ptr = nullptr;
        yatz_log(h, YATZ_LOG_WARNING, "OpenCL: Unable to map page-locked buffer, error '%d'\n", (int)status);
        return fail(h);
    }
    return 0;
}

namespace {

// Clearing the handle after the call makes a repeated release harmless, which allows cleanup after
// a partial setup and a second delete. The template covers kernels, programs, memory objects,
// queues and contexts.
template<class T, class R>
void release(R (*fn)(T), T& handle)
{
    if (handle)
        fn(handle);
    handle = nullptr;
}

} // namespace

void yatz_opencl_lookahead_delete(yatz_encoder* h)
{
    yatz_opencl&           cl = h->opencl;
    yatz_opencl_functions* ocl = cl.ocl;
    if (!ocl)
        return;
    // Waits until all queued commands are done before the objects they use are released. The queue
    // and the context go last, after everything that was created in them.
    if (cl.queue)
        ocl->clFinish(cl.queue);
    for (cl_kernel* k : { &cl.downscale_hpel_kernel, &cl.downscale_kernel1, &cl.downscale_kernel2,
                          &cl.weightp_hpel_kernel, &cl.weightp_scaled_images_kernel, &cl.memset_kernel,
                          &cl.intra_kernel, &cl.rowsum_intra_kernel, &cl.hme_kernel, &cl.subpel_refine_kernel,
                          &cl.mode_select_kernel, &cl.rowsum_inter_kernel })
        release(ocl->clReleaseKernel, *k);
    release(ocl->clReleaseProgram, cl.lookahead_program);
    release(ocl->clReleaseMemObject, cl.page_locked_buffer);
    // The mapping ends with its buffer, so the pointer is cleared and not freed.
    cl.page_locked_ptr = nullptr;
    yatz_opencl_release_work_buffers(h);
    release(ocl->clReleaseCommandQueue, cl.queue);
    release(ocl->clReleaseContext, cl.context);
}

// Leaves the context, queue and kernels in place and clears each handle it releases, so it can run
// by itself as well as within the full delete.
void yatz_opencl_release_work_buffers(yatz_encoder* h)
{
    yatz_opencl&           cl = h->opencl;
    yatz_opencl_functions* ocl = cl.ocl;
    if (!ocl)
        return;
    for (cl_mem* m : { &cl.luma_16x16_image[0], &cl.luma_16x16_image[1], &cl.weighted_scaled_images[0],
                       &cl.weighted_scaled_images[1], &cl.weighted_scaled_images[2], &cl.weighted_scaled_images[3],
                       &cl.weighted_luma_hpel, &cl.row_satds[0], &cl.row_satds[1], &cl.mv_buffers[0],
                       &cl.mv_buffers[1], &cl.lowres_mv_costs, &cl.mvp_buffer, &cl.lowres_costs[0],
                       &cl.lowres_costs[1], &cl.frame_stats[0], &cl.frame_stats[1] })
        release(ocl->clReleaseMemObject, *m);
}

void yatz_opencl_frame_delete(yatz_frame* frame)
{
    // The frame carries its own pointer to the function table, so no encoder is needed. A null
    // pointer means there is nothing to release, otherwise the table must still be loaded.
    yatz_frame_opencl&     f = frame->opencl;
    yatz_opencl_functions* ocl = f.ocl;
    if (!ocl)
        return;
    for (cl_mem* m : { &f.scaled_image2Ds[0], &f.scaled_image2Ds[1], &f.scaled_image2Ds[2], &f.scaled_image2Ds[3],
                       &f.luma_hpel, &f.inv_qscale_factor, &f.intra_cost, &f.lowres_mvs0, &f.lowres_mvs1,
                       &f.lowres_mv_costs0, &f.lowres_mv_costs1 })
        release(ocl->clReleaseMemObject, *m);
}

void yatz_opencl_error_notify(const char* errinfo, const void* private_info, size_t cb, void* user_data)
{
    (void)private_info;
    (void)cb;
    // This is the pointer try_device gave when it created the context, so the encoder must outlive
    // every context, including those of rejected candidates.
    yatz_encoder* h = (yatz_encoder*)user_data;
    // The runtime may call from a thread of its own while the lookahead
    // reads both flags.
    __atomic_store_n(&h->param.b_opencl, 0, __ATOMIC_SEQ_CST);
    // Set after b_opencl is cleared, both in sequentially consistent order: a thread that sees the
    // error flag and then reads b_opencl finds it already 0. Nothing is stopped here; the code
    // that reads the flag has to act on it.
    __atomic_store_n(&h->opencl.b_fatal_error, 1, __ATOMIC_SEQ_CST);
    yatz_log(h, YATZ_LOG_ERROR, "OpenCL: %s\n", errinfo);
    yatz_log(h, YATZ_LOG_ERROR, "OpenCL: fatal error, aborting encode\n");
}

#endif
