// The tests' stand-in OpenCL runtime: one platform with settable GPUs, the
// 28 entries the encoder loads (a build can leave one out), counted
// objects, injected faults and program "binaries" made from the source.
// Enqueued kernels run at once through the kernels' host model with the
// arguments last set, so the in-order queue is always finished.
#include "tests/yatz/opencl/standin.h"
#include "tests/yatz/opencl/model.h"

#include "yatz/common/opencl.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A platform or device handle is the address of one of the static objects below, so these two are
// neither created nor released and do not enter the live count. The other handle types are heap
// objects that go through make() and drop().
struct _cl_platform_id
{
    int index;
};
struct _cl_device_id
{
    // Position in g_devices. It picks the device's bit in the no_formats mask and the "#n" suffix
    // of its reported name.
    int index;
};
// Common base that lets release(), drop() and Refused handle each kind of object through one
// pointer type. The virtual destructor is what makes deleting through that pointer free the
// derived object's strings and vectors.
struct StandinObject
{
    virtual ~StandinObject() = default;
};
struct _cl_context : StandinObject
{
    cl_device_id           device;
    // May be null; enter() skips contexts without a callback. user_data is handed back to it
    // unchanged.
    yatz_cl_context_notify notify;
    void*                  user_data;
};
struct _cl_command_queue : StandinObject
{
};
struct _cl_mem : StandinObject
{
    // The object's whole storage, sized once at creation and not resized afterwards. Mapped
    // pointers and the pointers given to the model point straight into it, so a resize would leave
    // them dangling.
    std::vector<unsigned char> bytes;
    // Images: texels of four bytes, rows without padding.
    bool                   image = false;
    int                    width = 0, height = 0;
    yatz_model::ImageFormat format = yatz_model::ImageFormat::rgba8;
};
struct _cl_program : StandinObject
{
    // For a binary program this is the blob itself, which binary_of() returns unchanged, so a
    // binary that is loaded and read back stays the same.
    std::string source; // or the binary it was made from
    bool        from_binary = false;
    // Set only by a successful clBuildProgram. Until then clCreateKernel refuses the program and
    // its binary size is reported as 0.
    bool        built = false;
    std::string options;
};
struct _cl_kernel : StandinObject
{
    // A copy of the name is all that ties a kernel to its code; run_kernel() selects the model
    // function by it. No link to the program is kept.
    std::string name;
    // Each argument's bytes as set, or the size of a local area.
    struct Arg
    {
        // Raw bytes copied from the caller. For a buffer or image they are the handle, not the
        // contents, so the object must still be alive when the kernel is launched.
        std::vector<unsigned char> value;
        // Nonzero only for a local area, whose value is then empty. Args relies on this to tell
        // the two kinds apart.
        size_t                     local = 0;
        bool                       set = false;
    };
    std::vector<Arg> args;
};

namespace {

const cl_int kFailure = -5;     // out of resources
const cl_int kInvalidValue = -30;
const cl_int kInvalidKernelName = -46;
const cl_int kBuildFailure = -11;
const cl_int kInvalidBinary = -42;
const cl_int kInvalidKernelArgs = -52;
// Also the length of g_devices, whose initialisers number the devices by hand. Raising this needs
// more initialisers there, or the added devices would all carry index 0.
const int    kMaxGpus = 8;

struct Setup
{
    int                        gpus = 1;
    std::string                name, vendor, driver;
    // Bit mask by device index: 0x2 takes the usable image formats away from device 1 only.
    unsigned                   no_formats = 0;
    // Kept apart from the value so that a width of 0 can be reported as an answer, while an unset
    // variable makes the query fail.
    bool                       has_simd_width = false;
    cl_uint                    simd_width = 0;
    // Entry name to the number of the call that fails, counted from 1. With "clFinish:3" the third
    // clFinish fails, while the first, second and fourth succeed.
    std::map<std::string, int> fail;
    std::string                notify_entry;
    int                        notify_call = 0;
    // "reject" refuses every binary when the program is created; "nobuild" accepts a well-formed
    // one but fails its build. Other values leave binaries working.
    std::string                binary_mode;
    // Applies to programs made from source only; binary programs follow binary_mode instead.
    bool                       build_fails = false;
    std::string                build_log;
};

// Guards the call counters, the context list and the list of refused objects. It is not recursive,
// so enter() must not be called while holding it.
std::mutex                 g_lock;
Setup                      g_setup;
std::map<std::string, int> g_calls;
// Atomic because make() and drop() change it without taking g_lock.
std::atomic<int>           g_live{ 0 };
std::string                g_build_options;
_cl_platform_id            g_platform{ 0 };
_cl_device_id              g_devices[kMaxGpus] = { { 0 }, { 1 }, { 2 }, { 3 }, { 4 }, { 5 }, { 6 }, { 7 } };
// Contexts that would receive an error callback: added on creation and taken out just before the
// object is deleted.
std::vector<_cl_context*>  g_contexts;

std::string env(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v ? v : fallback;
}

// "entry:n,entry:n"
std::map<std::string, int> parse_calls(const std::string& text)
{
    // An item without a colon is skipped, a number that atoi cannot read becomes 0 and so matches
    // no call, and a repeated entry keeps its last number. An empty text gives an empty map.
    std::map<std::string, int> out;
    size_t                     pos = 0;
    while (pos < text.size())
    {
        size_t end = text.find(',', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(pos, end - pos);
        size_t      colon = item.find(':');
        if (colon != std::string::npos)
            out[item.substr(0, colon)] = atoi(item.c_str() + colon + 1);
        // Steps over the comma. After the last item this is one past the end of the text, which
        // ends the loop.
        pos = end + 1;
    }
    return out;
}

// Takes no lock itself: the loader runs it during static initialisation, and yatz_standin_reset
// calls it with g_lock held.
void read_setup()
{
    // Filled from scratch and assigned as a whole, so a variable that was removed from the
    // environment since the last read goes back to its default.
    Setup s;
    s.gpus = atoi(env("YATZ_CL_GPUS", "1").c_str());
    if (s.gpus > kMaxGpus)
        s.gpus = kMaxGpus;
    s.name = env("YATZ_CL_NAME", "Stand-in GPU");
    s.vendor = env("YATZ_CL_VENDOR", "Stand-in Vendor");
    s.driver = env("YATZ_CL_DRIVER", "1.0 stand-in");
    // Base 0 lets the mask be written in decimal or as hexadecimal with 0x.
    s.no_formats = (unsigned)strtoul(env("YATZ_CL_NO_FORMATS", "0").c_str(), nullptr, 0);
    s.has_simd_width = getenv("YATZ_CL_SIMD_WIDTH") != nullptr;
    s.simd_width = (cl_uint)atoi(env("YATZ_CL_SIMD_WIDTH", "0").c_str());
    s.fail = parse_calls(env("YATZ_CL_FAIL", ""));
    std::map<std::string, int> notify = parse_calls(env("YATZ_CL_NOTIFY", ""));
    // Only one callback point is supported. If several are given, the map's order decides, so the
    // alphabetically first entry name is used.
    if (!notify.empty())
    {
        s.notify_entry = notify.begin()->first;
        s.notify_call = notify.begin()->second;
    }
    s.binary_mode = env("YATZ_CL_BINARY", "");
    // Presence alone makes source builds fail; a variable set to an empty text still does, with an
    // empty log.
    s.build_fails = getenv("YATZ_CL_BUILD_LOG") != nullptr;
    s.build_log = env("YATZ_CL_BUILD_LOG", "");
    g_setup = s;
}

// Reads the environment when the library is loaded, so the settings hold even if
// yatz_standin_reset is not called. It must stay below g_setup, since objects in one source file
// are constructed in order and g_setup has to exist first.
struct Loader
{
    Loader() { read_setup(); }
} g_loader;

// Counts the call; true when this call is to fail. Runs the error callback
// of every context on a thread of its own when this is the call named.
bool enter(const char* entry)
{
    std::vector<_cl_context*> notify;
    bool                      fails;
    {
        std::lock_guard<std::mutex> l(g_lock);
        int                         n = ++g_calls[entry];
        auto                        it = g_setup.fail.find(entry);
        fails = it != g_setup.fail.end() && it->second == n;
        // Copies the list so that the callbacks can run after the lock is gone. A callback that
        // called an entry while the lock was held would block on it, and the join below would then
        // not return.
        if (g_setup.notify_entry == entry && g_setup.notify_call == n)
            notify = g_contexts;
    }
    for (_cl_context* c : notify)
        if (c->notify)
        {
            std::thread t([c] { c->notify("stand-in device lost", nullptr, 0, c->user_data); });
            // Waiting here means the callback has finished before the entry goes on. The context
            // cannot be deleted by this same call while its callback still runs.
            t.join();
        }
    return fails;
}

template<class T>
T* make()
{
    // Paired with the decrement in drop(). The parentheses in T() zero the plain members, such as
    // a context's pointers.
    g_live++;
    return new T();
}

void drop(StandinObject* o)
{
    g_live--;
    delete o;
}

// Objects whose release was refused: still live, as in a runtime, until
// the runtime itself is unloaded, so that the leak checker reports only
// what the encoder lost.
struct Refused
{
    // These were not passed to drop(), so they remain in the live count. The destructor deletes
    // them without touching that count.
    std::vector<StandinObject*> objects;
    ~Refused()
    {
        for (StandinObject* o : objects)
            delete o;
    }
} g_refused;

// True when the release is refused (the object then stays).
bool refuse_release(const char* entry, StandinObject* o)
{
    // enter() takes g_lock itself, so it has to return before the lock is taken again for the
    // list.
    if (!enter(entry))
        return false;
    std::lock_guard<std::mutex> l(g_lock);
    g_refused.objects.push_back(o);
    return true;
}

// There are no reference counts: the first release that is not refused deletes the object, and its
// handle must not be used after that.
cl_int release(const char* entry, StandinObject* o)
{
    if (refuse_release(entry, o))
        return kFailure;
    drop(o);
    return YATZ_CL_SUCCESS;
}

// Callers may pass a null errcode. Returning void lets the entries write "return set(...),
// nullptr" as one statement.
void set(cl_int* errcode, cl_int value)
{
    if (errcode)
        *errcode = value;
}

// The blob a built program hands out as its binary.
std::string binary_of(const _cl_program* p)
{
    if (p->from_binary)
        return p->source;
    uint64_t hash = 1469598103934665603ull;
    // The zero byte separates the two texts, so that source "ab" with options "c" is not hashed
    // like source "a" with options "bc".
    for (unsigned char c : p->source + '\0' + p->options)
        hash = (hash ^ c) * 1099511628211ull;
    char text[64];
    // The 15-character prefix is what clCreateProgramWithBinary checks. With 16 hex digits, padded
    // with zeros, the blob is 31 characters long whatever the hash.
    snprintf(text, sizeof(text), "STANDIN-BINARY:%016llx", (unsigned long long)hash);
    return text;
}

// Copies a string answer the way the runtime does: the text with its zero.
cl_int answer(const void* data, size_t size, size_t room, void* out, size_t* size_out)
{
    // The size is reported even when the copy below fails, and a null out makes the call a pure
    // size query. Callers can thus ask for the size, allocate and ask again.
    if (size_out)
        *size_out = size;
    if (out)
    {
        // Too little room copies nothing, not a shortened answer.
        if (room < size)
            return kInvalidValue;
        memcpy(out, data, size);
    }
    return YATZ_CL_SUCCESS;
}

cl_int answer_text(const std::string& text, size_t room, void* out, size_t* size_out)
{
    // The extra byte is the terminating zero: "abc" reports 4 and an empty text reports 1.
    return answer(text.c_str(), text.size() + 1, room, out, size_out);
}

// Names clCreateKernel accepts. Keep the list in step with the branches of run_kernel(): a name
// only listed here could be created but would fail at launch, and one only handled there could not
// be created.
const char* const kKernelNames[] = { "mb_intra_cost_satd_8x8", "sum_intra_cost", "downscale_hpel",
                                     "downscale1", "downscale2", "memset_int16", "weightp_scaled_images",
                                     "weightp_hpel", "hierarchical_motion", "subpel_refine", "mode_selection",
                                     "sum_inter_cost" };

// The arguments of one launch, read by index as the kernel's list says.
class Args
{
public:
    explicit Args(cl_kernel k) : k_(k) {}
    bool ok() const { return ok_; }
    cl_mem mem(size_t i)
    {
        cl_mem m = value<cl_mem>(i);
        ok_ = ok_ && m;
        return m;
    }
    unsigned char* buffer(size_t i)
    {
        cl_mem m = mem(i);
        // An image given where a buffer is expected fails the launch, as does the reverse in
        // image().
        return m && !m->image ? m->bytes.data() : (ok_ = false, nullptr);
    }
    yatz_model::ImageView image(size_t i)
    {
        yatz_model::ImageView v;
        cl_mem                m = mem(i);
        if (!m || !m->image)
        {
            ok_ = false;
            return v;
        }
        v.width = m->width;
        v.height = m->height;
        // Bytes per row, matching the unpadded four-byte texels that clCreateImage2D allocates: a
        // width of 100 gives 400.
        v.pitch = (size_t)m->width * 4;
        v.format = m->format;
        v.data = m->bytes.data();
        return v;
    }
    int    integer(size_t i) { return value<int32_t>(i); }
    size_t local(size_t i)
    {
        // An argument set by value has local 0 and is refused here, just as a local area fails the
        // size test in value().
        ok_ = ok_ && i < k_->args.size() && k_->args[i].set && k_->args[i].local;
        return ok_ ? k_->args[i].local : 0;
    }
    int16_t int16(size_t i) { return value<int16_t>(i); }

private:
    template<class T>
    T value(size_t i)
    {
        T out{};
        // The size must match exactly. An int16 argument set with four bytes fails the launch, as
        // does an index that was not set. The bounds test comes first because args only reaches to
        // the highest index set so far.
        ok_ = ok_ && i < k_->args.size() && k_->args[i].set && k_->args[i].value.size() == sizeof(T);
        if (ok_)
            memcpy(&out, k_->args[i].value.data(), sizeof(T));
        return out;
    }
    cl_kernel k_;
    bool      ok_ = true;
};

// Runs one kernel through the model; an argument missing or of the wrong
// kind fails the launch as the runtime would.
cl_int run_kernel(cl_kernel k, yatz_model::Launch g)
{
    namespace m = yatz_model;
    Args        a(k);
    const std::string& n = k->name;
    if (n == "downscale_hpel")
    {
        const unsigned char* luma = a.buffer(0);
        m::ImageView         level0 = a.image(1), hpel = a.image(2);
        const int            stride = a.integer(3);
        if (a.ok())
            m::downscale_hpel(luma, level0, hpel, stride, g);
    }
    else if (n == "downscale1" || n == "downscale2")
    {
        m::ImageView higher = a.image(0), lower = a.image(1);
        if (a.ok())
            (n == "downscale1" ? m::downscale1 : m::downscale2)(higher, lower, g);
    }
    else if (n == "memset_int16")
    {
        unsigned char* buf = a.buffer(0);
        // Read as two bytes, unlike the other scalars, which are four-byte integers.
        const int16_t  value = a.int16(1);
        if (a.ok())
            m::memset_int16(buf, value, g);
    }
    else if (n == "weightp_scaled_images" || n == "weightp_hpel")
    {
        m::ImageView in = a.image(0), out = a.image(1);
        const int    offset = a.integer(2), scale = a.integer(3), denom = a.integer(4);
        if (a.ok())
            (n == "weightp_hpel" ? m::weightp_hpel : m::weightp_scaled_images)(in, out, offset, scale, denom, g);
    }
    else if (n == "mb_intra_cost_satd_8x8")
    {
        m::ImageView   level0 = a.image(0);
        unsigned char* cost = a.buffer(1);
        unsigned char* stats = a.buffer(2);
        const int      lambda = a.integer(3), columns = a.integer(4), slow = a.integer(5);
        if (a.ok())
            m::mb_intra_cost_satd_8x8(level0, cost, stats, lambda, columns, slow, g);
    }
    else if (n == "sum_intra_cost")
    {
        const unsigned char* cost = a.buffer(0);
        const unsigned char* aq = a.buffer(1);
        unsigned char*       rows = a.buffer(2);
        unsigned char*       stats = a.buffer(3);
        const int            columns = a.integer(4);
        if (a.ok())
            m::sum_intra_cost(cost, aq, rows, stats, columns, g);
    }
    else if (n == "hierarchical_motion")
    {
        m::ImageView         cur = a.image(0), ref = a.image(1);
        const unsigned char* in = a.buffer(2);
        unsigned char*       out = a.buffer(3);
        unsigned char*       costs = a.buffer(4);
        unsigned char*       mvp = a.buffer(5);
        // Only the sizes of local areas are passed on, since a local argument has no contents on
        // the host.
        const size_t         local_costs = a.local(6), local_cands = a.local(7);
        const int columns = a.integer(8), lambda = a.integer(9), range = a.integer(10), level = a.integer(11),
                  shift = a.integer(12), first = a.integer(13), reverse = a.integer(14);
        if (a.ok())
            m::hierarchical_motion(cur, ref, in, out, costs, mvp, local_costs, local_cands, columns, lambda, range,
                                   level, shift, first, reverse, g);
    }
    else if (n == "subpel_refine")
    {
        m::ImageView         level0 = a.image(0), ref = a.image(1);
        const unsigned char* in = a.buffer(2);
        const unsigned char* in_costs = a.buffer(3);
        const size_t         local_costs = a.local(4), local_satd = a.local(5), local_cands = a.local(6);
        unsigned char*       vectors = a.buffer(7);
        unsigned char*       costs = a.buffer(8);
        const int columns = a.integer(9), lambda = a.integer(10), b = a.integer(11), ref_index = a.integer(12),
                  list1 = a.integer(13);
        if (a.ok())
            m::subpel_refine(level0, ref, in, in_costs, local_costs, local_satd, local_cands, vectors, costs, columns,
                             lambda, b, ref_index, list1, g);
    }
    else if (n == "mode_selection")
    {
        m::ImageView level0 = a.image(0), hpel0 = a.image(1), hpel1 = a.image(2);
        const unsigned char *mvs0 = a.buffer(3), *mvs1 = a.buffer(4), *ref_mvs0 = a.buffer(5);
        const unsigned char *costs0 = a.buffer(6), *costs1 = a.buffer(7), *intra = a.buffer(8);
        unsigned char*       out = a.buffer(9);
        unsigned char*       stats = a.buffer(10);
        const size_t         local_costs = a.local(11), local_satd = a.local(12);
        const int columns = a.integer(13), weight = a.integer(14), dsf = a.integer(15), b = a.integer(16),
                  p0 = a.integer(17), p1 = a.integer(18), lambda = a.integer(19);
        if (a.ok())
            m::mode_selection(level0, hpel0, hpel1, mvs0, mvs1, ref_mvs0, costs0, costs1, intra, out, stats,
                              local_costs, local_satd, columns, weight, dsf, b, p0, p1, lambda, g);
    }
    else if (n == "sum_inter_cost")
    {
        const unsigned char* costs = a.buffer(0);
        const unsigned char* aq = a.buffer(1);
        unsigned char*       rows = a.buffer(2);
        unsigned char*       stats = a.buffer(3);
        const int columns = a.integer(4), bias = a.integer(5), b = a.integer(6), p0 = a.integer(7), p1 = a.integer(8);
        if (a.ok())
            m::sum_inter_cost(costs, aq, rows, stats, columns, bias, b, p0, p1, g);
    }
    else
        return kInvalidKernelName;
    // When an argument was bad the model was not called, so the output buffers are unchanged.
    return a.ok() ? YATZ_CL_SUCCESS : kInvalidKernelArgs;
}

} // namespace

extern "C" {

// Starts the counts over, which makes the call numbers in the settings count from here. Objects,
// the live count and the context list carry over, since handles may still be in use.
void yatz_standin_reset(void)
{
    std::lock_guard<std::mutex> l(g_lock);
    read_setup();
    g_calls.clear();
    g_build_options.clear();
}

int yatz_standin_live_objects(void)
{
    // Includes objects whose release was refused.
    return g_live;
}

int yatz_standin_calls(const char* entry)
{
    std::lock_guard<std::mutex> l(g_lock);
    auto                        it = g_calls.find(entry);
    return it == g_calls.end() ? 0 : it->second;
}

int yatz_standin_all_calls(void)
{
    std::lock_guard<std::mutex> l(g_lock);
    int                         all = 0;
    for (const auto& entry : g_calls)
        all += entry.second;
    return all;
}

const char* yatz_standin_build_options(void)
{
    // Options of the last build that succeeded, or an empty text if none has since the reset. The
    // pointer goes stale when another build succeeds or the settings are reset, so copy the text
    // to keep it.
    return g_build_options.c_str();
}

#ifndef STANDIN_WITHOUT_clBuildProgram
cl_int clBuildProgram(cl_program program, cl_uint, const cl_device_id*, const char* options, yatz_cl_build_notify,
                      void*)
{
    if (enter("clBuildProgram"))
        return kFailure;
    // Stored before the outcome is decided, so a failed build leaves its options on the program
    // but not in g_build_options.
    program->options = options ? options : "";
    bool fails = program->from_binary ? g_setup.binary_mode == "nobuild" : g_setup.build_fails;
    if (fails)
        return kBuildFailure;
    program->built = true;
    g_build_options = program->options;
    return YATZ_CL_SUCCESS;
}
#endif

cl_mem clCreateBuffer(cl_context, cl_mem_flags, size_t size, void*, cl_int* errcode)
{
    if (enter("clCreateBuffer"))
        return set(errcode, kFailure), nullptr;
    _cl_mem* m = make<_cl_mem>();
    // resize fills the new bytes with zeros, so a buffer has defined contents before its first
    // write. The flags and the host pointer have no effect.
    m->bytes.resize(size);
    set(errcode, YATZ_CL_SUCCESS);
    return m;
}

cl_command_queue clCreateCommandQueue(cl_context, cl_device_id, cl_command_queue_properties, cl_int* errcode)
{
    if (enter("clCreateCommandQueue"))
        return set(errcode, kFailure), nullptr;
    set(errcode, YATZ_CL_SUCCESS);
    return make<_cl_command_queue>();
}

cl_context clCreateContext(const cl_context_properties*, cl_uint, const cl_device_id* devices,
                           yatz_cl_context_notify notify, void* user_data, cl_int* errcode)
{
    if (enter("clCreateContext"))
        return set(errcode, kFailure), nullptr;
    // enter() has already run, so a callback injected on this very call reaches the contexts that
    // existed before, not this one.
    _cl_context* c = make<_cl_context>();
    c->device = devices[0];
    c->notify = notify;
    c->user_data = user_data;
    {
        std::lock_guard<std::mutex> l(g_lock);
        g_contexts.push_back(c);
    }
    set(errcode, YATZ_CL_SUCCESS);
    return c;
}

cl_mem clCreateImage2D(cl_context, cl_mem_flags, const cl_image_format* format, size_t width, size_t height, size_t,
                       void*, cl_int* errcode)
{
    if (enter("clCreateImage2D"))
        return set(errcode, kFailure), nullptr;
    _cl_mem* m = make<_cl_mem>();
    // Both formats in use hold four bytes a texel.
    m->bytes.resize(width * height * 4);
    m->image = true;
    m->width = (int)width;
    m->height = (int)height;
    // Only the channel order is looked at: the single-channel order gives r32ui and any other
    // gives rgba8.
    m->format = format->image_channel_order == YATZ_CL_R ? yatz_model::ImageFormat::r32ui
                                                         : yatz_model::ImageFormat::rgba8;
    set(errcode, YATZ_CL_SUCCESS);
    return m;
}

cl_kernel clCreateKernel(cl_program program, const char* name, cl_int* errcode)
{
    if (enter("clCreateKernel"))
        return set(errcode, kFailure), nullptr;
    bool known = false;
    for (const char* k : kKernelNames)
        known |= !strcmp(k, name);
    // An unbuilt program and an unknown name give the same error.
    if (!program->built || !known)
        return set(errcode, kInvalidKernelName), nullptr;
    set(errcode, YATZ_CL_SUCCESS);
    _cl_kernel* k = make<_cl_kernel>();
    k->name = name;
    return k;
}

cl_program clCreateProgramWithBinary(cl_context, cl_uint, const cl_device_id*, const size_t* lengths,
                                     const unsigned char** binaries, cl_int* status, cl_int* errcode)
{
    if (enter("clCreateProgramWithBinary"))
        return set(errcode, kFailure), nullptr;
    // Built from pointer and length because the blob need not end in a zero. Only the first binary
    // is used.
    std::string blob((const char*)binaries[0], lengths[0]);
    // A blob shorter than the prefix compares unequal and is refused too. In "reject" mode even a
    // blob handed out by this runtime is turned down.
    if (g_setup.binary_mode == "reject" || blob.compare(0, 15, "STANDIN-BINARY:") != 0)
    {
        set(status, kInvalidBinary);
        set(errcode, kInvalidBinary);
        return nullptr;
    }
    _cl_program* p = make<_cl_program>();
    p->source = blob;
    p->from_binary = true;
    set(status, YATZ_CL_SUCCESS);
    set(errcode, YATZ_CL_SUCCESS);
    return p;
}

cl_program clCreateProgramWithSource(cl_context, cl_uint count, const char** strings, const size_t* lengths,
                                     cl_int* errcode)
{
    if (enter("clCreateProgramWithSource"))
        return set(errcode, kFailure), nullptr;
    _cl_program* p = make<_cl_program>();
    // The pieces are joined without separators. Without a lengths array each piece must end in a
    // zero; with one, exactly that many characters are taken.
    for (cl_uint i = 0; i < count; i++)
        p->source.append(strings[i], lengths ? lengths[i] : strlen(strings[i]));
    set(errcode, YATZ_CL_SUCCESS);
    return p;
}

cl_int clEnqueueCopyBuffer(cl_command_queue, cl_mem src, cl_mem dst, size_t src_offset, size_t dst_offset,
                           size_t size, cl_uint, const cl_event*, cl_event*)
{
    if (enter("clEnqueueCopyBuffer"))
        return kFailure;
    if (src_offset + size > src->bytes.size() || dst_offset + size > dst->bytes.size())
        return kInvalidValue;
    // memmove rather than memcpy, since source and destination may be the same buffer with
    // overlapping ranges.
    memmove(&dst->bytes[dst_offset], &src->bytes[src_offset], size);
    return YATZ_CL_SUCCESS;
}

void* clEnqueueMapBuffer(cl_command_queue, cl_mem buffer, cl_bool, cl_map_flags, size_t offset, size_t size,
                         cl_uint, const cl_event*, cl_event*, cl_int* errcode)
{
    if (enter("clEnqueueMapBuffer"))
        return set(errcode, kFailure), nullptr;
    if (offset + size > buffer->bytes.size())
        return set(errcode, kInvalidValue), nullptr;
    set(errcode, YATZ_CL_SUCCESS);
    // Points into the buffer itself, not at a copy: later kernels and writes show through the
    // mapping, and what the caller writes there reaches the kernels. It is valid until the buffer
    // is released.
    return buffer->bytes.data() + offset;
}

cl_int clEnqueueNDRangeKernel(cl_command_queue, cl_kernel kernel, cl_uint dims, const size_t*, const size_t* global,
                              const size_t*, cl_uint, const cl_event*, cl_event*)
{
    if (enter("clEnqueueNDRangeKernel"))
        return kFailure;
    yatz_model::Launch launch;
    launch.x = global[0];
    // A one-dimensional launch runs as a single row. The launch offset and the work-group size are
    // ignored.
    launch.y = dims > 1 ? global[1] : 1;
    // The kernel has finished when this returns, so argument errors and results are known at once.
    return run_kernel(kernel, launch);
}

cl_int clEnqueueReadBuffer(cl_command_queue, cl_mem buffer, cl_bool, size_t offset, size_t size, void* out, cl_uint,
                           const cl_event*, cl_event*)
{
    if (enter("clEnqueueReadBuffer"))
        return kFailure;
    if (offset + size > buffer->bytes.size())
        return kInvalidValue;
    // The blocking flag can be ignored because no earlier work is ever pending.
    memcpy(out, buffer->bytes.data() + offset, size);
    return YATZ_CL_SUCCESS;
}

cl_int clEnqueueWriteBuffer(cl_command_queue, cl_mem buffer, cl_bool, size_t offset, size_t size, const void* in,
                            cl_uint, const cl_event*, cl_event*)
{
    if (enter("clEnqueueWriteBuffer"))
        return kFailure;
    if (offset + size > buffer->bytes.size())
        return kInvalidValue;
    memcpy(buffer->bytes.data() + offset, in, size);
    return YATZ_CL_SUCCESS;
}

cl_int clFinish(cl_command_queue)
{
    // Nothing is left to wait for; the call matters only for its count and for injected failures
    // or callbacks.
    return enter("clFinish") ? kFailure : YATZ_CL_SUCCESS;
}

cl_int clGetCommandQueueInfo(cl_command_queue, cl_command_queue_info, size_t, void*, size_t*)
{
    // No queue property is supported, so callers get an error in either case and only its code
    // differs.
    return enter("clGetCommandQueueInfo") ? kFailure : kInvalidValue;
}

cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint room, cl_device_id* devices,
                      cl_uint* count)
{
    if (enter("clGetDeviceIDs"))
        return kFailure;
    if (platform != &g_platform)
        return kInvalidValue;
    // The type is a set of bits: a mask that includes the GPU bit finds the devices, and one
    // without it finds none.
    const cl_uint gpus = (type & YATZ_CL_DEVICE_TYPE_GPU) ? (cl_uint)g_setup.gpus : 0;
    if (!gpus)
        return -1; // device not found
    // The full number, even if room is smaller. With three GPUs and room for one, count is 3 and
    // one handle is written.
    if (count)
        *count = gpus;
    for (cl_uint i = 0; devices && i < room && i < gpus; i++)
        devices[i] = &g_devices[i];
    return YATZ_CL_SUCCESS;
}

cl_int clGetDeviceInfo(cl_device_id device, cl_device_info what, size_t room, void* out, size_t* size_out)
{
    if (enter("clGetDeviceInfo"))
        return kFailure;
    switch (what)
    {
    case YATZ_CL_DEVICE_NAME:
        return answer_text(g_setup.name + (device->index ? " #" + std::to_string(device->index) : ""), room, out,
                           size_out);
    case YATZ_CL_DEVICE_VENDOR: return answer_text(g_setup.vendor, room, out, size_out);
    case YATZ_CL_DRIVER_VERSION: return answer_text(g_setup.driver, room, out, size_out);
    case YATZ_CL_DEVICE_IMAGE_SUPPORT:
    {
        cl_bool yes = 1;
        return answer(&yes, sizeof(yes), room, out, size_out);
    }
    case YATZ_CL_DEVICE_MAX_COMPUTE_UNITS:
    {
        cl_uint units = 6;
        return answer(&units, sizeof(units), room, out, size_out);
    }
    case YATZ_CL_DEVICE_SIMD_INSTRUCTION_WIDTH_AMD:
        if (!g_setup.has_simd_width)
            return kInvalidValue;
        return answer(&g_setup.simd_width, sizeof(g_setup.simd_width), room, out, size_out);
    default: return kInvalidValue;
    }
}

cl_int clGetKernelWorkGroupInfo(cl_kernel, cl_device_id, cl_kernel_work_group_info what, size_t room, void* out,
                                size_t* size_out)
{
    if (enter("clGetKernelWorkGroupInfo"))
        return kFailure;
    // Every query other than the work-group size is answered with 64.
    size_t value = what == YATZ_CL_KERNEL_WORK_GROUP_SIZE ? 256 : 64;
    return answer(&value, sizeof(value), room, out, size_out);
}

cl_int clGetPlatformIDs(cl_uint room, cl_platform_id* platforms, cl_uint* count)
{
    if (enter("clGetPlatformIDs"))
        return kFailure;
    if (count)
        *count = 1;
    if (platforms && room)
        platforms[0] = &g_platform;
    return YATZ_CL_SUCCESS;
}

cl_int clGetProgramBuildInfo(cl_program, cl_device_id, cl_program_build_info what, size_t room, void* out,
                             size_t* size_out)
{
    if (enter("clGetProgramBuildInfo"))
        return kFailure;
    if (what != YATZ_CL_PROGRAM_BUILD_LOG)
        return kInvalidValue;
    // The configured log is returned whether or not the program was built or its build failed.
    return answer_text(g_setup.build_log, room, out, size_out);
}

cl_int clGetProgramInfo(cl_program program, cl_program_info what, size_t room, void* out, size_t* size_out)
{
    if (enter("clGetProgramInfo"))
        return kFailure;
    std::string blob = binary_of(program);
    if (what == YATZ_CL_PROGRAM_BINARY_SIZES)
    {
        // One size, for the single device. It has no terminating zero counted in, unlike the text
        // answers.
        size_t size = program->built ? blob.size() : 0;
        return answer(&size, sizeof(size), room, out, size_out);
    }
    if (what == YATZ_CL_PROGRAM_BINARIES)
    {
        // Here out is an array of pointers, one per device, and room is the size of that array,
        // not of the blob. The blob goes to where the first pointer leads, which must have at
        // least the number of bytes the size query gave.
        if (room < sizeof(unsigned char*) || !out)
            return kInvalidValue;
        memcpy(*(unsigned char**)out, blob.data(), blob.size());
        return YATZ_CL_SUCCESS;
    }
    return kInvalidValue;
}

cl_int clGetSupportedImageFormats(cl_context context, cl_mem_flags, cl_mem_object_type, cl_uint room,
                                  cl_image_format* formats, cl_uint* count)
{
    if (enter("clGetSupportedImageFormats"))
        return kFailure;
    // A device "without" the formats still lists one the kernels cannot use.
    std::vector<cl_image_format> list = { { YATZ_CL_RGBA, YATZ_CL_UNSIGNED_INT32 } };
    if (!(g_setup.no_formats & (1u << context->device->index)))
        list = { { YATZ_CL_RGBA, YATZ_CL_UNSIGNED_INT32 }, { YATZ_CL_R, YATZ_CL_UNSIGNED_INT32 },
                 { YATZ_CL_RGBA, YATZ_CL_UNSIGNED_INT8 } };
    // The length of the whole list, so that a first call with null formats can size the array.
    if (count)
        *count = (cl_uint)list.size();
    for (cl_uint i = 0; formats && i < room && i < list.size(); i++)
        formats[i] = list[i];
    return YATZ_CL_SUCCESS;
}

cl_int clReleaseCommandQueue(cl_command_queue queue)
{
    return release("clReleaseCommandQueue", queue);
}

cl_int clReleaseContext(cl_context context)
{
    // A refused context stays in g_contexts and can still receive callbacks, which fits with its
    // object being kept alive.
    if (refuse_release("clReleaseContext", context))
        return kFailure;
    {
        std::lock_guard<std::mutex> l(g_lock);
        // Taken out of the list before the object is deleted; otherwise a later enter() would call
        // through a freed context.
        for (size_t i = 0; i < g_contexts.size(); i++)
            if (g_contexts[i] == context)
                g_contexts.erase(g_contexts.begin() + (long)i);
    }
    drop(context);
    return YATZ_CL_SUCCESS;
}

cl_int clReleaseKernel(cl_kernel kernel)
{
    return release("clReleaseKernel", kernel);
}

cl_int clReleaseMemObject(cl_mem mem)
{
    return release("clReleaseMemObject", mem);
}

cl_int clReleaseProgram(cl_program program)
{
    return release("clReleaseProgram", program);
}

#ifndef STANDIN_WITHOUT_clSetKernelArg
cl_int clSetKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value)
{
    if (enter("clSetKernelArg"))
        return kFailure;
    // The index limit is checked before the resize below, so a wild index cannot grow the vector.
    // The highest index run_kernel() reads is 19.
    if (index >= 32 || !size)
        return kInvalidValue;
    if (kernel->args.size() <= index)
        kernel->args.resize(index + 1);
    _cl_kernel::Arg& a = kernel->args[index];
    a.set = true;
    a.local = value ? 0 : size;
    // The bytes are copied, so the caller's variable may change or go away afterwards, and the
    // argument holds for later launches until it is set again. A null value means a local area and
    // leaves the bytes empty.
    a.value.assign((const unsigned char*)value, value ? (const unsigned char*)value + size : (const unsigned char*)value);
    return YATZ_CL_SUCCESS;
}
#endif

} // extern "C"
