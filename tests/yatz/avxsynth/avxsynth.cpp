// The tests' stand-in for the AviSynth-compatible scripting library: the
// twelve entries the AviSynth reader resolves, over declarative scripts
// (see avxsynth.h), recording each call for the tests. Built without the
// optional entries (AVXSYNTH_WITHOUT_OPTIONAL) or without avs_take_clip
// (AVXSYNTH_WITHOUT_TAKE_CLIP) for the variants.
#include "tests/yatz/avxsynth/avxsynth.h"
#include "yatz/input/avs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// C linkage keeps the names unmangled, so the entries can be looked up by their plain names, and
// default visibility exports them even from a build that hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

// A reference-counted clip. Derived clips start as a copy of the whole struct, so any setting
// added here is inherited unless new_clip or call() resets it.
struct avs_clip
{
    int            id;
    int            refs;
    avs_video_info vi;
    int            seed;
    // Functions that refuse this clip. The set is copied into derived clips, so a refusal holds
    // further down a chain too.
    std::set<std::string> fails;
    int            frame_error;
    bool           name_reply;
    // Set or cleared by each avs_get_frame, so the error describes the latest read only.
    bool           erred;
    std::string    error;
};

struct avs_script_environment
{
    std::string            error;
    int                    next_id = 0;
    int                    mt_mode = 0;
    std::set<std::string>  missing;
    // A deque, because push_back leaves existing elements where they are and the c_str() pointers
    // already handed out stay valid. A growing vector would move the strings.
    std::deque<std::string> texts; // strings of returned values, kept until deletion
};

namespace {

std::mutex lock; // guards the counters, the clips' errors, the environments and the trace
// Counted over all environments, and includes clips held only by a returned value.
int live_clips;
int live_frames;

// Environments not deleted (the variant without the deleting entry leaves
// them all) go when the library is unloaded.
struct environment_list
{
    std::set<avs_script_environment*> live;
    ~environment_list()
    {
        for (avs_script_environment* env : live)
            delete env;
    }
} environments;

// The frame must stay the first member: callers get its address, and avs_release_video_frame casts
// that address back to the whole block.
struct frame_block
{
    avs_video_frame        frame;
    avs_video_frame_buffer buffer;
    // A copy of the number, so that releasing a frame can be traced after its clip is gone.
    int                    clip_id;
    int                    n;
};

struct pixel_type_name
{
    const char* name;
    uint32_t    type;
    int         bytes; // per pixel of a packed type, 0 for planar
};

const pixel_type_name pixel_types[] = {
    {"YV12", YATZ_AVS_CS_YV12, 0}, {"I420", YATZ_AVS_CS_I420, 0}, {"BGR24", YATZ_AVS_CS_BGR24, 3},
    {"BGR32", YATZ_AVS_CS_BGR32, 4}, {"YUY2", 0x60000004, 2},
};

// Null for a type outside the table; PixelType then answers "?" and avs_get_frame lays the frame
// out as planar.
const pixel_type_name* find_type(uint32_t type)
{
    for (const pixel_type_name& t : pixel_types)
        if (t.type == type)
            return &t;
    return nullptr;
}

// What avs_function_exists reports. Keep it in step with the names handled in call().
const char* const functions[] = {"Import", "FFVideoSource", "GetMTMode", "Distributor", "Weave",
                                 "ConvertToYV12", "ConvertToRGB", "ColorYUV", "PixelType"};

// Appends one line to the trace file; the caller holds the lock.
void trace(const std::string& line)
{
    // Looked up on each call, so the trace can be switched on, off or to another file while the
    // library stays loaded.
    const char* path = getenv(AVXSYNTH_TRACE);
    if (!path)
        return;
    FILE* f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, "%s\n", line.c_str());
    // Closing after each line puts it in the file at once, where a test can read it before the
    // next call.
    fclose(f);
}

// Copies a clip under the environment's next number, with one reference that belongs to the
// caller. A read error of the source is not carried over.
avs_clip* new_clip(avs_script_environment* env, const avs_clip& from)
{
    avs_clip* c = new avs_clip(from);
    c->id = ++env->next_id;
    c->refs = 1;
    c->erred = false;
    live_clips++;
    return c;
}

void unref(avs_clip* c)
{
    if (--c->refs == 0) {
        delete c;
        live_clips--;
    }
}

// Takes over the caller's reference without adding one; avs_release_value gives it back.
avs_value clip_value(avs_clip* c)
{
    avs_value v = {};
    v.type = 'c';
    v.d.clip = c;
    return v;
}

// The environment owns the string, so the value needs no release but must not be used after the
// environment is deleted.
avs_value text_value(avs_script_environment* env, char type, const std::string& text)
{
    env->texts.push_back(text);
    avs_value v = {};
    v.type = type;
    v.d.string = env->texts.back().c_str();
    return v;
}

avs_value int_value(int i)
{
    avs_value v = {};
    v.type = 'i';
    v.d.integer = i;
    return v;
}

// A script file into a new clip (and the environment's MT mode); *as_int
// when the script returns an integer instead.
avs_clip* read_script(avs_script_environment* env, const char* path, bool* as_int, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = std::string("couldn't open \"") + path + "\"";
        return nullptr;
    }
    // Only a template on the stack; new_clip gives the real clip its number and reference count
    // once the whole script is accepted.
    avs_clip c = {};
    c.vi.fps_numerator = 25;
    c.vi.fps_denominator = 1;
    c.vi.pixel_type = (int)YATZ_AVS_CS_YV12;
    c.seed = 1;
    // Matches no frame counted from 0, so by default no read fails.
    c.frame_error = -1;
    c.name_reply = true;
    int mt_mode = 0;
    *as_int = false;
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string key, value;
        // Blank and comment-only lines are skipped but still counted, so the number in an error is
        // the line's place in the file.
        if (!(words >> key))
            continue;
        // A missing value leaves the string empty, which atoi reads as 0; words after the value
        // are ignored.
        words >> value;
        bool ok = true;
        if (key == "width")
            c.vi.width = atoi(value.c_str());
        else if (key == "height")
            c.vi.height = atoi(value.c_str());
        else if (key == "frames")
            c.vi.num_frames = atoi(value.c_str());
        else if (key == "fps")
            ok = sscanf(value.c_str(), "%u/%u", &c.vi.fps_numerator, &c.vi.fps_denominator) == 2;
        else if (key == "pixel_type") {
            // Stays false unless the table has the name, so an unlisted pixel type is reported
            // like an unknown line.
            ok = false;
            for (const pixel_type_name& t : pixel_types)
                if (value == t.name) {
                    c.vi.pixel_type = (int)t.type;
                    ok = true;
                }
        } else if (key == "field_based")
            c.vi.image_type = (c.vi.image_type & ~YATZ_AVS_IT_FIELDBASED) | (value == "1" ? YATZ_AVS_IT_FIELDBASED : 0);
        else if (key == "tff")
            c.vi.image_type = (c.vi.image_type & ~YATZ_AVS_IT_TFF) | (value == "1" ? YATZ_AVS_IT_TFF : 0);
        else if (key == "seed")
            c.seed = atoi(value.c_str());
        else if (key == "fail")
            c.fails.insert(value);
        else if (key == "frame_error")
            c.frame_error = atoi(value.c_str());
        else if (key == "mtmode")
            mt_mode = atoi(value.c_str());
        else if (key == "result")
            *as_int = value == "int";
        else if (key == "pixel_type_reply")
            c.name_reply = value != "none";
        else
            ok = false;
        if (!ok) {
            *error = "Script error: unknown line " + std::to_string(number);
            return nullptr;
        }
    }
    // Set only after the last line was accepted: a failed script leaves the old mode, and one
    // without an mtmode line resets it to 0.
    env->mt_mode = mt_mode;
    return new_clip(env, c);
}

std::string describe(const avs_value& v)
{
    switch (v.type) {
    case 'c':
        return "#" + std::to_string(((avs_clip*)v.d.clip)->id);
    case 'b':
        return v.d.boolean ? "true" : "false";
    case 'i':
        return std::to_string(v.d.integer);
    case 's':
        return std::string("\"") + v.d.string + "\"";
    default:
        return std::string("?") + (char)v.type;
    }
}

// The result of one function on its arguments; the caller holds the lock.
avs_value call(avs_script_environment* env, const std::string& name, const std::vector<avs_value>& args)
{
    // Checked before anything else, so a name listed as missing fails here just as
    // avs_function_exists denies it.
    if (env->missing.count(name))
        return text_value(env, 'e', "Script error: there is no function named \"" + name + "\"");
    // Borrowed from the first argument without a new reference; the caller's value keeps the clip
    // alive during the call.
    avs_clip* src = !args.empty() && args[0].type == 'c' ? (avs_clip*)args[0].d.clip : nullptr;
    if (src && src->fails.count(name))
        return text_value(env, 'e', name + ": refused by the script");
    if (name == "Import" || name == "FFVideoSource") {
        if (args.size() != 1 || args[0].type != 's')
            return text_value(env, 'e', name + ": needs one string");
        bool as_int = false;
        std::string error;
        avs_clip* c = read_script(env, args[0].d.string, &as_int, &error);
        if (!c)
            return text_value(env, 'e', name + ": " + error);
        // A script's refusal of its own import is known only after reading it. The discarded clip
        // has used up a number, so the next clip is numbered one higher.
        if (c->fails.count(name)) {
            unref(c);
            return text_value(env, 'e', name + ": refused by the script");
        }
        if (as_int) {
            unref(c);
            return int_value(7);
        }
        return clip_value(c);
    }
    // Answered before the clip check because it takes no clip.
    if (name == "GetMTMode")
        return int_value(env->mt_mode);
    // Comes before the names below are compared, so an unknown function without a clip gets this
    // error, not the one about a missing function.
    if (!src)
        return text_value(env, 'e', name + ": needs a clip");
    avs_clip* c = nullptr;
    if (name == "Distributor")
        c = new_clip(env, *src);
    else if (name == "Weave") {
        c = new_clip(env, *src);
        // Two fields make one frame: 100 fields of height 32 at 50/1 become 50 frames of height 64
        // at 50/2. An odd count rounds down.
        c->vi.height *= 2;
        c->vi.num_frames /= 2;
        c->vi.fps_denominator *= 2;
        c->vi.image_type &= ~YATZ_AVS_IT_FIELDBASED;
    } else if (name == "ConvertToYV12" || name == "ConvertToRGB") {
        c = new_clip(env, *src);
        c->vi.pixel_type = (int)(name == "ConvertToYV12" ? YATZ_AVS_CS_YV12 : YATZ_AVS_CS_BGR32);
        // The seed changes the samples, so frame contents show which steps ran: seed 1 through
        // ConvertToYV12 and then ColorYUV gives 2, then 4.
        c->seed = src->seed + 1;
    } else if (name == "ColorYUV") {
        c = new_clip(env, *src);
        c->seed = src->seed + 2;
    } else if (name == "PixelType") {
        const pixel_type_name* t = find_type((uint32_t)src->vi.pixel_type);
        return src->name_reply ? text_value(env, 's', t ? t->name : "?") : int_value(0);
    } else
        return text_value(env, 'e', "Script error: there is no function named \"" + name + "\"");
    return clip_value(c);
}

} // namespace

EXPORT avs_script_environment* avs_create_script_environment(int version)
{
    std::lock_guard<std::mutex> guard(lock);
    avs_script_environment* env = new avs_script_environment;
    // An error from the process environment wins over a version mismatch. Either way an
    // environment is returned, and the caller learns of the error through avs_get_error.
    if (const char* error = getenv(AVXSYNTH_ENVIRONMENT_ERROR))
        env->error = error;
    else if (version != YATZ_AVS_INTERFACE_VERSION)
        env->error = "unsupported interface version " + std::to_string(version);
    if (const char* missing = getenv(AVXSYNTH_MISSING)) {
        std::istringstream names(missing);
        std::string name;
        // Splits at commas only; spaces stay part of a name.
        while (std::getline(names, name, ','))
            env->missing.insert(name);
    }
    trace("create " + std::to_string(version));
    environments.live.insert(env);
    return env;
}

#ifndef AVXSYNTH_WITHOUT_OPTIONAL
EXPORT void avs_delete_script_environment(avs_script_environment* env)
{
    std::lock_guard<std::mutex> guard(lock);
    trace("delete clips=" + std::to_string(live_clips) + " frames=" + std::to_string(live_frames));
    // Must leave the set before deletion, or the list's destructor would delete it again at
    // unload.
    environments.live.erase(env);
    delete env;
}

EXPORT const char* avs_get_error(avs_script_environment* env)
{
    return env->error.empty() ? nullptr : env->error.c_str();
}
#endif

EXPORT int avs_function_exists(avs_script_environment* env, const char* name)
{
    std::lock_guard<std::mutex> guard(lock);
    trace(std::string("exists ") + name);
    if (env->missing.count(name))
        return 0;
    for (const char* f : functions)
        if (!strcmp(f, name))
            return 1;
    return 0;
}

// Arguments are an array or one single value, and their references stay with the caller. Names go
// into the trace only; call() works by position.
EXPORT avs_value avs_invoke(avs_script_environment* env, const char* name, avs_value args, const char** arg_names)
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<avs_value> list;
    std::vector<std::string> names;
    if (args.type == 'a') {
        for (int i = 0; i < args.array_size; i++) {
            list.push_back(args.d.array[i]);
            names.push_back(arg_names && arg_names[i] ? arg_names[i] : "");
        }
    } else {
        list.push_back(args);
        names.push_back(arg_names && arg_names[0] ? arg_names[0] : "");
    }
    std::string line = std::string("invoke ") + name + "(";
    for (size_t i = 0; i < list.size(); i++)
        line += (i ? ", " : "") + (names[i].empty() ? "" : names[i] + "=") + describe(list[i]);
    avs_value result = call(env, name, list);
    line += ") -> ";
    line += result.type == 'c' ? describe(result) : result.type == 'i' ? "int" : result.type == 's' ? "string" : "error";
    trace(line);
    return result;
}

#ifndef AVXSYNTH_WITHOUT_TAKE_CLIP
EXPORT avs_clip* avs_take_clip(avs_value v, avs_script_environment*)
{
    std::lock_guard<std::mutex> guard(lock);
    if (v.type != 'c')
        return nullptr;
    avs_clip* c = (avs_clip*)v.d.clip;
    // The value and the taken clip each hold a reference. After Import the count is 1, after the
    // take 2, and the clip is deleted once both are released, in either order.
    c->refs++;
    trace("take #" + std::to_string(c->id));
    return c;
}
#endif

EXPORT void avs_release_clip(avs_clip* c)
{
    std::lock_guard<std::mutex> guard(lock);
    // Traced first, since unref may delete the clip whose number is read here.
    trace("release_clip #" + std::to_string(c->id));
    unref(c);
}

EXPORT void avs_release_value(avs_value v)
{
    std::lock_guard<std::mutex> guard(lock);
    // Integers and strings own nothing that needs freeing here.
    if (v.type == 'c')
        unref((avs_clip*)v.d.clip);
}

EXPORT const avs_video_info* avs_get_video_info(avs_clip* c)
{
    // Points into the clip, so it is valid only while the caller holds a reference.
    return &c->vi;
}

EXPORT const char* avs_clip_get_error(avs_clip* c)
{
    std::lock_guard<std::mutex> guard(lock);
    return c->erred ? c->error.c_str() : nullptr;
}

// Returns a filled frame even when the read is marked as failed; avs_clip_get_error is the only
// sign, so ask it after each read.
EXPORT avs_video_frame* avs_get_frame(avs_clip* c, int n)
{
    std::lock_guard<std::mutex> guard(lock);
    trace("get_frame #" + std::to_string(c->id) + " " + std::to_string(n));
    c->erred = n == c->frame_error;
    if (c->erred)
        c->error = "frame " + std::to_string(n) + " is unreadable";
    const pixel_type_name* t = find_type((uint32_t)c->vi.pixel_type);
    int w = c->vi.width, h = c->vi.height;
    // The parentheses zero the block, so a packed frame has chroma offsets and pitch of 0.
    frame_block* b = new frame_block();
    b->clip_id = c->id;
    b->n = n;
    avs_video_frame& f = b->frame;
    f.refcount = 1;
    f.vfb = &b->buffer;
    f.offset = 32;
    f.height = h;
    int planes = 1, heights[3] = {h, h / 2, h / 2}, widths[3];
    if (t && t->bytes) {
        f.row_size = widths[0] = w * t->bytes;
        // Rounds up to 16 and adds 16, so the pitch always exceeds the row: 50 BGR24 pixels are
        // 150 bytes, rounded to 160, pitch 176.
        f.pitch = ((f.row_size + 15) & ~15) + 16;
        b->buffer.data_size = f.offset + f.pitch * h + 16;
    } else {
        planes = 3;
        f.row_size = widths[0] = w;
        widths[1] = widths[2] = w / 2;
        f.pitch = ((w + 15) & ~15) + 16;
        f.pitch_uv = ((w / 2 + 15) & ~15) + 8;
        // Each plane is followed by 16 spare bytes. For 64x48 the pitches are 80 and 40, first is
        // 32 + 80 * 48 + 16 = 3888, second 3888 + 40 * 24 + 16 = 4864, and the buffer 5840 bytes.
        int first = f.offset + f.pitch * h + 16, second = first + f.pitch_uv * (h / 2) + 16;
        bool yv12 = (uint32_t)c->vi.pixel_type == YATZ_AVS_CS_YV12;
        f.offset_u = yv12 ? second : first;
        f.offset_v = yv12 ? first : second;
        b->buffer.data_size = second + f.pitch_uv * (h / 2) + 16;
    }
    b->buffer.data = new uint8_t[b->buffer.data_size];
    b->buffer.refcount = 1;
    // Fills the padding with a fixed byte before the samples are written, so a reader that
    // mistakes an offset or pitch picks up visibly wrong data.
    memset(b->buffer.data, 0xee, (size_t)b->buffer.data_size);
    // Indexed as Y, U, V whatever the order in memory, so U is plane 1 for avxsynth_sample in both
    // YV12 and I420.
    const int offsets[3] = {f.offset, f.offset_u, f.offset_v};
    for (int p = 0; p < planes; p++)
        for (int y = 0; y < heights[p]; y++) {
            uint8_t* row = b->buffer.data + offsets[p] + (p ? f.pitch_uv : f.pitch) * y;
            for (int x = 0; x < widths[p]; x++)
                row[x] = avxsynth_sample(c->seed, n, p, x, y);
        }
    live_frames++;
    return &b->frame;
}

// Frees the buffer and the block together, so neither the frame nor its data may be used
// afterwards. The clip is not touched and may already be released.
EXPORT void avs_release_video_frame(avs_video_frame* f)
{
    std::lock_guard<std::mutex> guard(lock);
    frame_block* b = (frame_block*)f;
    trace("release_frame #" + std::to_string(b->clip_id) + " " + std::to_string(b->n));
    delete[] b->buffer.data;
    delete b;
    live_frames--;
}
