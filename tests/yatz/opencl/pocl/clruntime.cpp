/*
 * Drives OpenCL through function pointers looked up at run time, so nothing here links against an
 * OpenCL library. Runtime::open fills the shared table cl and then keeps a device, a context and a
 * queue; it must succeed before the other calls, and build must come before run, which creates its
 * kernels from the built program. Buffers and images are recorded as they are made and live until
 * releaseMemory or the destructor frees them. A missing library, platform or device is reported
 * through reason_, while check turns a failing status into an exception.
 */
#include "tests/yatz/opencl/pocl/clruntime.h"

#include <dlfcn.h>

#include <stdexcept>

namespace yatz_pocl {
namespace {

using cl_int = std::int32_t;
using cl_uint = std::uint32_t;
using cl_ulong = std::uint64_t;

// These numbers are fixed by the OpenCL API and must equal those of its standard headers, since
// the runtime sees only the values.
constexpr cl_int kSuccess = 0;
constexpr cl_ulong kDeviceTypeCpu = 1 << 1;
constexpr cl_uint kPlatformName = 0x0902;
constexpr cl_uint kDeviceName = 0x102B;
constexpr cl_uint kProgramBuildLog = 0x1183;
constexpr cl_ulong kMemReadWrite = 1 << 0;
constexpr cl_ulong kMemCopyHostPtr = 1 << 5;
constexpr cl_uint kChannelR = 0x10B0;
constexpr cl_uint kChannelRgba = 0x10B5;
constexpr cl_uint kUnsignedInt8 = 0x10DA;
constexpr cl_uint kUnsignedInt32 = 0x10DC;
constexpr cl_uint kTrue = 1;

// Handed to clCreateImage2D by address, so the layout has to stay that of cl_image_format: channel
// order first, then channel type, 32 bits each.
struct ImageFormatRecord {
    cl_uint order;
    cl_uint type;
};

using GetPlatformIDs = cl_int (*)(cl_uint, Handle *, cl_uint *);
using GetPlatformInfo = cl_int (*)(Handle, cl_uint, std::size_t, void *, std::size_t *);
using GetDeviceIDs = cl_int (*)(Handle, cl_ulong, cl_uint, Handle *, cl_uint *);
using GetDeviceInfo = cl_int (*)(Handle, cl_uint, std::size_t, void *, std::size_t *);
using CreateContext = Handle (*)(const std::intptr_t *, cl_uint, const Handle *, void *, void *, cl_int *);
using CreateCommandQueue = Handle (*)(Handle, Handle, cl_ulong, cl_int *);
using CreateProgramWithSource = Handle (*)(Handle, cl_uint, const char **, const std::size_t *, cl_int *);
using BuildProgram = cl_int (*)(Handle, cl_uint, const Handle *, const char *, void *, void *);
using GetProgramBuildInfo = cl_int (*)(Handle, Handle, cl_uint, std::size_t, void *, std::size_t *);
using CreateKernel = Handle (*)(Handle, const char *, cl_int *);
using SetKernelArg = cl_int (*)(Handle, cl_uint, std::size_t, const void *);
using CreateBuffer = Handle (*)(Handle, cl_ulong, std::size_t, void *, cl_int *);
using CreateImage2D = Handle (*)(Handle, cl_ulong, const ImageFormatRecord *, std::size_t, std::size_t,
                                 std::size_t, void *, cl_int *);
using EnqueueReadBuffer = cl_int (*)(Handle, Handle, cl_uint, std::size_t, std::size_t, void *, cl_uint,
                                     const Handle *, Handle *);
using EnqueueReadImage = cl_int (*)(Handle, Handle, cl_uint, const std::size_t *, const std::size_t *,
                                    std::size_t, std::size_t, void *, cl_uint, const Handle *, Handle *);
using EnqueueNDRangeKernel = cl_int (*)(Handle, Handle, cl_uint, const std::size_t *, const std::size_t *,
                                        const std::size_t *, cl_uint, const Handle *, Handle *);
using Finish = cl_int (*)(Handle);
using Release = cl_int (*)(Handle);

// The signatures are written by hand and dlsym returns untyped addresses, so neither the compiler
// nor the loader notices a parameter list that differs from the real function.
struct Entries {
    GetPlatformIDs getPlatformIDs;
    GetPlatformInfo getPlatformInfo;
    GetDeviceIDs getDeviceIDs;
    GetDeviceInfo getDeviceInfo;
    CreateContext createContext;
    CreateCommandQueue createCommandQueue;
    CreateProgramWithSource createProgramWithSource;
    BuildProgram buildProgram;
    GetProgramBuildInfo getProgramBuildInfo;
    CreateKernel createKernel;
    SetKernelArg setKernelArg;
    CreateBuffer createBuffer;
    CreateImage2D createImage2D;
    EnqueueReadBuffer enqueueReadBuffer;
    EnqueueReadImage enqueueReadImage;
    EnqueueNDRangeKernel enqueueNDRangeKernel;
    Finish finish;
    Release releaseMemObject;
    Release releaseKernel;
    Release releaseProgram;
    Release releaseCommandQueue;
    Release releaseContext;
};

// Shared by all Runtime objects. A second open() stores the addresses of the same library again,
// so a runtime opened earlier keeps working. Plain pointers need no destruction, so the table is
// still usable when global runtimes are destroyed at exit.
Entries cl;

template <typename F>
bool load(void *lib, const char *name, F &out)
{
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

// Serves device queries too, because GetDeviceInfo is the same function type as GetPlatformInfo. A
// failed query, such as a name that does not fit, gives an empty string.
std::string infoString(GetPlatformInfo f, Handle h, cl_uint what)
{
    char text[256] = {};
    // One byte less than the array is offered, so the zero from the initializer ends the text
    // whatever the call writes.
    if (f(h, what, sizeof text - 1, text, nullptr) != kSuccess)
        return {};
    return text;
}

}  // namespace

bool Runtime::open()
{
    lib_ = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib_) {
        reason_ = "no OpenCL runtime (libOpenCL.so.1) could be loaded";
        return false;
    }
    // The chain stops at the first symbol not found, which leaves the later entries of the table
    // unset by this call.
    bool ok = load(lib_, "clGetPlatformIDs", cl.getPlatformIDs) &&
              load(lib_, "clGetPlatformInfo", cl.getPlatformInfo) &&
              load(lib_, "clGetDeviceIDs", cl.getDeviceIDs) && load(lib_, "clGetDeviceInfo", cl.getDeviceInfo) &&
              load(lib_, "clCreateContext", cl.createContext) &&
              load(lib_, "clCreateCommandQueue", cl.createCommandQueue) &&
              load(lib_, "clCreateProgramWithSource", cl.createProgramWithSource) &&
              load(lib_, "clBuildProgram", cl.buildProgram) &&
              load(lib_, "clGetProgramBuildInfo", cl.getProgramBuildInfo) &&
              load(lib_, "clCreateKernel", cl.createKernel) && load(lib_, "clSetKernelArg", cl.setKernelArg) &&
              load(lib_, "clCreateBuffer", cl.createBuffer) && load(lib_, "clCreateImage2D", cl.createImage2D) &&
              load(lib_, "clEnqueueReadBuffer", cl.enqueueReadBuffer) &&
              load(lib_, "clEnqueueReadImage", cl.enqueueReadImage) &&
              load(lib_, "clEnqueueNDRangeKernel", cl.enqueueNDRangeKernel) && load(lib_, "clFinish", cl.finish) &&
              load(lib_, "clReleaseMemObject", cl.releaseMemObject) &&
              load(lib_, "clReleaseKernel", cl.releaseKernel) && load(lib_, "clReleaseProgram", cl.releaseProgram) &&
              load(lib_, "clReleaseCommandQueue", cl.releaseCommandQueue) &&
              load(lib_, "clReleaseContext", cl.releaseContext);
    if (!ok) {
        reason_ = "the OpenCL runtime lacks an entry point the harness needs";
        return false;
    }
    Handle platforms[16];
    cl_uint count = 0;
    if (cl.getPlatformIDs(16, platforms, &count) != kSuccess || count == 0) {
        reason_ = "no OpenCL platform";
        return false;
    }
    // count is the number of platforms present, which can exceed the 16 handles asked for; with 20
    // platforms only the first 16 are looked at.
    for (cl_uint i = 0; i < count && i < 16; i++) {
        if (infoString(cl.getPlatformInfo, platforms[i], kPlatformName).find("Portable Computing Language") ==
            std::string::npos)
            continue;
        cl_uint n = 0;
        // One CPU device is enough. A matching platform without one is passed over, and the search
        // goes on with the next.
        if (cl.getDeviceIDs(platforms[i], kDeviceTypeCpu, 1, &device_, &n) != kSuccess || n == 0)
            continue;
        deviceName_ = infoString(cl.getDeviceInfo, device_, kDeviceName);
        cl_int err = 0;
        // From here a failure throws instead of returning false: a device was found, so the set-up
        // is no longer merely absent.
        context_ = cl.createContext(nullptr, 1, &device_, nullptr, nullptr, &err);
        check(err, "clCreateContext");
        queue_ = cl.createCommandQueue(context_, device_, 0, &err);
        check(err, "clCreateCommandQueue");
        return true;
    }
    reason_ = "no pocl CPU device";
    return false;
}

Runtime::~Runtime()
{
    // Without a library the table may never have been filled, so no release function may be
    // called.
    if (!lib_)
        return;
    releaseMemory();
    for (auto &k : kernels_)
        cl.releaseKernel(k.second);
    // The handles are tested one by one because open() or build() can stop half-way and leave the
    // later ones null.
    if (program_)
        cl.releaseProgram(program_);
    if (queue_)
        cl.releaseCommandQueue(queue_);
    if (context_)
        cl.releaseContext(context_);
}

// Status 0 passes; any other value throws with the call's name and the number, for example
// "clFinish failed with -5". GoogleTest reports such an exception as a failure of the running
// test.
void Runtime::check(int status, const char *what)
{
    if (status != kSuccess)
        throw std::runtime_error(std::string(what) + " failed with " + std::to_string(status));
}

bool Runtime::build(const std::string &source, const std::string &options, std::string &log)
{
    const char *text = source.c_str();
    std::size_t length = source.size();
    cl_int err = 0;
    program_ = cl.createProgramWithSource(context_, 1, &text, &length, &err);
    check(err, "clCreateProgramWithSource");
    // The status is kept rather than checked, so that the log is fetched for a failed build as
    // well and the caller can print it.
    cl_int status = cl.buildProgram(program_, 1, &device_, options.c_str(), nullptr, nullptr);
    std::size_t size = 0;
    // The first query asks only for the length, the second fills a string of that size. The length
    // counts the terminating zero, so log may end in one.
    cl.getProgramBuildInfo(program_, device_, kProgramBuildLog, 0, nullptr, &size);
    log.assign(size, '\0');
    if (size)
        cl.getProgramBuildInfo(program_, device_, kProgramBuildLog, size, log.data(), nullptr);
    return status == kSuccess;
}

// With init the contents are copied during creation, so the caller may change or free its bytes
// straight afterwards. Without init the contents are undefined, and the copy flag must be absent
// because OpenCL rejects it with a null pointer.
Mem Runtime::buffer(std::size_t bytes, const void *init)
{
    cl_int err = 0;
    Handle h = cl.createBuffer(context_, kMemReadWrite | (init ? kMemCopyHostPtr : 0), bytes,
                               const_cast<void *>(init), &err);
    check(err, "clCreateBuffer");
    mems_.push_back(h);
    return Mem{h};
}

Mem Runtime::image(const yatz_model::ImageView &img)
{
    // Both formats take 4 bytes per texel, so the pitch must be at least 4 x width. A format other
    // than rgba8 is treated as one 32-bit channel.
    ImageFormatRecord format = img.format == yatz_model::ImageFormat::rgba8
                                   ? ImageFormatRecord{kChannelRgba, kUnsignedInt8}
                                   : ImageFormatRecord{kChannelR, kUnsignedInt32};
    cl_int err = 0;
    Handle h = cl.createImage2D(context_, kMemReadWrite | kMemCopyHostPtr, &format, std::size_t(img.width),
                                std::size_t(img.height), img.pitch, img.data, &err);
    check(err, "clCreateImage2D");
    mems_.push_back(h);
    return Mem{h};
}

void Runtime::readBuffer(Mem m, std::size_t bytes, void *out)
{
    // The blocking flag makes the call return only once out is filled.
    check(cl.enqueueReadBuffer(queue_, m.handle, kTrue, 0, bytes, out, 0, nullptr, nullptr),
          "clEnqueueReadBuffer");
}

void Runtime::readImage(Mem m, yatz_model::ImageView &img)
{
    std::size_t origin[3] = {0, 0, 0};
    // A 2D image is read with depth 1, and the slice pitch passed below is 0 for the same reason.
    // The row pitch is the view's own, so rows land where the host picture has them.
    std::size_t region[3] = {std::size_t(img.width), std::size_t(img.height), 1};
    check(cl.enqueueReadImage(queue_, m.handle, kTrue, origin, region, img.pitch, 0, img.data, 0, nullptr,
                              nullptr),
          "clEnqueueReadImage");
}

void Runtime::run(const std::string &kernel, const std::vector<Arg> &args, const std::size_t global[2],
                  const std::size_t *local)
{
    Handle k = nullptr;
    for (auto &entry : kernels_)
        if (entry.first == kernel)
            k = entry.second;
    // A kernel object is created on first use and kept by name, so later runs only set its
    // arguments again.
    if (!k) {
        cl_int err = 0;
        k = cl.createKernel(program_, kernel.c_str(), &err);
        check(err, ("clCreateKernel " + kernel).c_str());
        kernels_.emplace_back(kernel, k);
    }
    for (std::size_t i = 0; i < args.size(); i++) {
        const Arg &a = args[i];
        // A memory object is passed as the address of its handle, a local area as a size with a
        // null pointer, and a scalar as its copied bytes. The index is the position in args, so
        // the list must follow the kernel's parameter order.
        cl_int status = a.kind == Arg::memory  ? cl.setKernelArg(k, cl_uint(i), sizeof(Handle), &a.mem)
                        : a.kind == Arg::local ? cl.setKernelArg(k, cl_uint(i), a.size, nullptr)
                                               : cl.setKernelArg(k, cl_uint(i), a.size, a.bytes);
        check(status, ("clSetKernelArg " + kernel + " #" + std::to_string(i)).c_str());
    }
    // A null local size lets the runtime choose the groups; a given one must divide the global
    // size.
    check(cl.enqueueNDRangeKernel(queue_, k, 2, nullptr, global, local, 0, nullptr, nullptr),
          ("clEnqueueNDRangeKernel " + kernel).c_str());
    check(cl.finish(queue_), "clFinish");
}

// Mem values handed out earlier are dangling after this. Clearing the list keeps the destructor
// from releasing the same handles twice.
void Runtime::releaseMemory()
{
    for (Handle h : mems_)
        cl.releaseMemObject(h);
    mems_.clear();
}

}  // namespace yatz_pocl
