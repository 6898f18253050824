// The OpenCL runtime of the 64-bit kernel harness, loaded with dlopen. The
// entry points are declared here as plain function-pointer types; no OpenCL
// header is used.
#ifndef TESTS_YATZ_OPENCL_POCL_CLRUNTIME_H
#define TESTS_YATZ_OPENCL_POCL_CLRUNTIME_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/yatz/opencl/model.h"

namespace yatz_pocl {

using Handle = void *;

// A device buffer or image of one run.
struct Mem {
    Handle handle = nullptr;
};

// A kernel argument: a memory object, a local area of a given size or a
// scalar value copied by bytes.
struct Arg {
    enum Kind { memory, local, value } kind;
    Handle mem = nullptr;
    std::size_t size = 0;
    std::uint8_t bytes[8] = {};

    Arg(Mem m) : kind(memory), mem(m.handle) {}
    static Arg localBytes(std::size_t n)
    {
        Arg a{Mem{}};
        a.kind = local;
        a.size = n;
        return a;
    }
    template <typename T>
    static Arg of(T v)
    {
        static_assert(sizeof(T) <= 8, "scalar arguments only");
        Arg a{Mem{}};
        a.kind = value;
        a.size = sizeof(T);
        std::memcpy(a.bytes, &v, sizeof(T));
        return a;
    }
};

class Runtime {
public:
    // Loads libOpenCL and picks pocl's CPU device; false (with reason()) when
    // no runtime or no such device is there.
    bool open();
    const std::string &reason() const { return reason_; }
    const std::string &deviceName() const { return deviceName_; }
    ~Runtime();

    // Builds the kernel source with the options; false with the build log.
    bool build(const std::string &source, const std::string &options, std::string &log);

    Mem buffer(std::size_t bytes, const void *init);
    Mem image(const yatz_model::ImageView &img);
    void readBuffer(Mem m, std::size_t bytes, void *out);
    void readImage(Mem m, yatz_model::ImageView &img);
    // Runs the kernel over the global size (and local size when not null)
    // and waits for it.
    void run(const std::string &kernel, const std::vector<Arg> &args, const std::size_t global[2],
             const std::size_t *local = nullptr);
    // Releases every memory object made since the last call.
    void releaseMemory();

private:
    void check(int status, const char *what);
    void *lib_ = nullptr;
    Handle context_ = nullptr;
    Handle queue_ = nullptr;
    Handle device_ = nullptr;
    Handle program_ = nullptr;
    std::vector<Handle> mems_;
    std::vector<std::pair<std::string, Handle>> kernels_;
    std::string reason_;
    std::string deviceName_;
};

}  // namespace yatz_pocl

#endif
