// AviSynth input: frames of a script (or, through a source function of the
// scripting library, of any media file) read from the scripting library
// loaded at run time. The library does every colour-space and range
// conversion with its own script functions; frames are handed on in the
// library's buffers, never copied.
#include "yatz/cli.h"
#include "yatz/common/common.h"
#include "yatz/input/avs.h"
#include "yatz/input/input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <strings.h>

// Used only for the debug message; the environment is requested with YATZ_AVS_INTERFACE_VERSION.
#define AVS_INTERFACE_VERSION_NUMBER 2.58

namespace {

// One open script. It starts zeroed and is filled step by step, so close_state can take it apart
// after a failure at an early stage. clip is the current clip and is swapped whenever a conversion
// succeeds.
struct avs_state
{
    avs_clip*               clip;
    avs_script_environment* env;
    void*                   library;
    int                     num_frames;
    // The member names double as the symbol names looked up in the library, so renaming one
    // changes what is loaded.
    struct
    {
        avs_clip_get_error_func            avs_clip_get_error;
        avs_create_script_environment_func avs_create_script_environment;
        avs_delete_script_environment_func avs_delete_script_environment;
        avs_get_error_func                 avs_get_error;
        avs_get_frame_func                 avs_get_frame;
        avs_get_video_info_func            avs_get_video_info;
        avs_function_exists_func           avs_function_exists;
        avs_invoke_func                    avs_invoke;
        avs_release_clip_func              avs_release_clip;
        avs_release_value_func             avs_release_value;
        avs_release_video_frame_func       avs_release_video_frame;
        avs_take_clip_func                 avs_take_clip;
    } func;
};

// The text is borrowed, not copied, and must live until the library call that receives the value
// has returned.
avs_value value_string(const char* s)
{
    avs_value v = {};
    v.type = 's';
    v.d.string = s;
    return v;
}

avs_value value_bool(bool b)
{
    avs_value v = {};
    v.type = 'b';
    v.d.boolean = b;
    return v;
}

// Borrows the elements in the same way; they are the arguments of one call, and the count has to
// fit 16 bits.
avs_value value_array(const avs_value* elements, int count)
{
    avs_value v = {};
    v.type = 'a';
    v.array_size = (int16_t)count;
    v.d.array = elements;
    return v;
}

bool is_error(const avs_value& v)
{
    return v.type == 'e';
}

bool is_rgb(const avs_video_info* vi)
{
    return (vi->pixel_type & YATZ_AVS_CS_BGR) != 0;
}

bool is_yuv(const avs_video_info* vi)
{
    return (vi->pixel_type & YATZ_AVS_CS_YUV) != 0;
}

// The whole mask must be present. A plain nonzero test would also accept formats that merely share
// a family bit with it.
bool is_type(const avs_video_info* vi, uint32_t type)
{
    return ((uint32_t)vi->pixel_type & type) == type;
}

// Each of the twelve entries by its name; the optional ones may be missing.
bool load_library(avs_state* h)
{
    // With RTLD_NOW unresolved symbols make the load fail here and not in the middle of reading.
    h->library = dlopen(YATZ_AVS_LIBRARY_NAME, RTLD_NOW);
    if (!h->library)
        return false;
// Returns from load_library at the first required entry that is missing, which leaves the table
// partly filled; open_file empties it before cleaning up.
#define LOAD(name, required)                                             \
    h->func.name = (decltype(h->func.name))dlsym(h->library, #name);    \
    if (required && !h->func.name)                                       \
        return false;
    LOAD(avs_clip_get_error, true)
    LOAD(avs_create_script_environment, true)
    LOAD(avs_delete_script_environment, false)
    LOAD(avs_get_error, false)
    LOAD(avs_get_frame, true)
    LOAD(avs_get_video_info, true)
    LOAD(avs_function_exists, true)
    LOAD(avs_invoke, true)
    LOAD(avs_release_clip, true)
    LOAD(avs_release_value, true)
    LOAD(avs_release_video_frame, true)
    LOAD(avs_take_clip, true)
#undef LOAD
    return true;
}

// Releases the clip and the environment where both exist, then unloads.
void close_state(avs_state* h)
{
    // The order matters: the clip goes before the environment it was taken with, and the library
    // last, since both release functions are code inside it. The null tests let a half-built state
    // pass.
    if (h->func.avs_release_clip && h->clip)
        h->func.avs_release_clip(h->clip);
    if (h->func.avs_delete_script_environment && h->env)
        h->func.avs_delete_script_environment(h->env);
    if (h->library)
        dlclose(h->library);
    free(h);
}

// The clip of a new result replaces the current one; *res becomes it.
// Null when the library gives no video information.
const avs_video_info* replace_clip(avs_state* h, avs_value* res, avs_value next)
{
    // Needs a clip already held. Ownership of next moves to *res even when no clip can be taken
    // from it, so the caller still has exactly one value to release. Video information obtained
    // earlier described the old clip; use the returned pointer from here on.
    h->func.avs_release_clip(h->clip);
    h->clip = h->func.avs_take_clip(next, h->env);
    h->func.avs_release_value(*res);
    *res = next;
    return h->clip ? h->func.avs_get_video_info(h->clip) : nullptr;
}

// Imports a script (any case of "avs"), or tries the source functions.
// Returns false after logging why; *res is then not to be released.
bool open_script(avs_state* h, const char* filename, avs_value* res)
{
    avs_value arg = value_string(filename);
    const char* dot = strrchr(filename, '.');
    // Without a dot the whole name is compared, so a file called just "avs" counts as a script.
    const char* ext = dot ? dot + 1 : filename;
    if (!strcasecmp(ext, "avs")) {
        *res = h->func.avs_invoke(h->env, "Import", arg, nullptr);
        if (is_error(*res)) {
            // The message is part of the value and has to be printed before the release.
            yatz_cli_log("avs", YATZ_LOG_ERROR, "%s\n", res->d.string);
            h->func.avs_release_value(*res);
            return false;
        }
        // Where the library doesn't know this function the answer is not an integer, and the mode
        // counts as 0, meaning no multithreading.
        avs_value mt_test = h->func.avs_invoke(h->env, "GetMTMode", value_bool(false), nullptr);
        int mt_mode = mt_test.type == 'i' ? mt_test.d.integer : 0;
        if (mt_mode > 0 && mt_mode < 5) {
            // Modes 1 to 4 need the script wrapped in Distributor. Its result is not checked here:
            // an error value has no clip type, so describe_stream rejects and releases it.
            avs_value distributed = h->func.avs_invoke(h->env, "Distributor", *res, nullptr);
            h->func.avs_release_value(*res);
            *res = distributed;
        }
        h->func.avs_release_value(mt_test);
        return true;
    }
    static const char* const source_filters[] = {"FFVideoSource", nullptr};
    // Takes the first function that both exists and opens the file; a failed attempt's error value
    // is released before moving on.
    for (int i = 0; source_filters[i]; i++) {
        yatz_cli_log("avs", YATZ_LOG_INFO, "trying %s... ", source_filters[i]);
        if (!h->func.avs_function_exists(h->env, source_filters[i])) {
            yatz_cli_printf(YATZ_LOG_INFO, "not found\n");
            continue;
        }
        *res = h->func.avs_invoke(h->env, source_filters[i], arg, nullptr);
        if (!is_error(*res)) {
            yatz_cli_printf(YATZ_LOG_INFO, "succeeded\n");
            return true;
        }
        yatz_cli_printf(YATZ_LOG_INFO, "failed\n");
        h->func.avs_release_value(*res);
    }
    yatz_cli_log("avs", YATZ_LOG_ERROR, "unable to find source filter to open `%s'\n", filename);
    return false;
}

// Conversion of the clip to "YV12" or "RGB" inside the library, with the
// divisibility checks of the target and the matrix of a change of family.
const avs_video_info* convert(avs_state* h, avs_value* res, const avs_video_info* vi, const char* target,
                              yatz_cli_stream_info* info, yatz_cli_input_options* opt)
{
    yatz_cli_log("avs", YATZ_LOG_WARNING, "converting input clip to %s\n", target);
    bool to_i420 = !strcmp(target, "YV12");
    const char* fault = nullptr;
    // YV12 halves the chroma in both directions, hence the even width and height. Interlaced
    // material halves the height once more per field, so 1082 rows fail (1082 & 3 is 2) while 1080
    // pass. An RGB target needs only an even height, and only when interlaced.
    if (to_i420 && (vi->width & 1))
        fault = "width not divisible by 2";
    else if (to_i420 && info->interlaced && (vi->height & 3))
        fault = "height not divisible by 4";
    else if ((to_i420 || info->interlaced) && (vi->height & 1))
        fault = "height not divisible by 2";
    if (fault) {
        yatz_cli_log("avs", YATZ_LOG_ERROR, "input clip %s (%dx%d)\n", fault, vi->width, vi->height);
        return nullptr;
    }
    char matrix[8];
    // A matrix matters only when going between RGB and YUV.
    bool crossing = to_i420 ? is_rgb(vi) : is_yuv(vi);
    if (crossing) {
        // The range that counts is that of the YUV side: the output when converting to YV12, the
        // input when converting to RGB. Range 1 gives "PC.601", other values "Rec601".
        int yuv_range = to_i420 ? opt->output_range : opt->input_range;
        snprintf(matrix, sizeof(matrix), "%s601", yuv_range == 1 ? "PC." : "Rec");
        // The matrix has already settled the range, so this keeps describe_stream from converting
        // it a second time.
        opt->input_range = opt->output_range;
    }
    // Argument 0 is positional and so has no name. Without a crossing only two elements are
    // passed, and the unfilled matrix text is never read.
    const avs_value args[3] = {*res, value_bool(info->interlaced != 0), value_string(matrix)};
    const char* arg_names[3] = {nullptr, "interlaced", "matrix"};
    char function[16];
    snprintf(function, sizeof(function), "ConvertTo%s", target);
    avs_value next = h->func.avs_invoke(h->env, function, value_array(args, crossing ? 3 : 2), arg_names);
    if (is_error(next)) {
        // On failure *res is left as it was, for describe_stream to release.
        yatz_cli_log("avs", YATZ_LOG_ERROR, "couldn't convert input clip to %s\n", target);
        h->func.avs_release_value(next);
        return nullptr;
    }
    return replace_clip(h, res, next);
}

// The stream's colour space from the clip's pixel type, or -1 after naming
// the unsupported type.
int stream_csp(avs_state* h, const avs_value& res, const avs_video_info* vi)
{
    // The library stores RGB rows from the bottom up, hence the flip flag.
    if (is_type(vi, YATZ_AVS_CS_BGR32))
        return YATZ_CSP_BGRA | YATZ_CSP_VFLIP;
    if (is_type(vi, YATZ_AVS_CS_BGR24))
        return YATZ_CSP_BGR | YATZ_CSP_VFLIP;
    // The order of the chroma planes makes no difference, because read_frame fetches U and V
    // through their separate offsets.
    if (is_type(vi, YATZ_AVS_CS_YV12) || is_type(vi, YATZ_AVS_CS_I420))
        return YATZ_CSP_I420;
    // Asked for only to name the type in the message; the text must be used before the value is
    // released.
    avs_value name = h->func.avs_invoke(h->env, "PixelType", res, nullptr);
    yatz_cli_log("avs", YATZ_LOG_ERROR, "not supported pixel type: %s\n", name.type == 's' ? name.d.string : "unknown");
    h->func.avs_release_value(name);
    return -1;
}

// Steps from the script's result to the stream's description; false after
// logging why. Releases the result in every case.
bool describe_stream(avs_state* h, const char* filename, avs_value res, yatz_cli_stream_info* info,
                     yatz_cli_input_options* opt)
{
    const avs_video_info* vi = nullptr;
    int csp = -1;
    // The tests form a chain: the clip is taken only from a value of clip type, and its
    // information read only from a real clip. A width of 0 marks a script with sound alone. In
    // these cases csp stays -1 or vi null, which the check after the release turns into false.
    if (res.type != 'c')
        yatz_cli_log("avs", YATZ_LOG_ERROR, "`%s' didn't return a video clip\n", filename);
    else if ((h->clip = h->func.avs_take_clip(res, h->env)) && (vi = h->func.avs_get_video_info(h->clip)) &&
             !vi->width)
        yatz_cli_log("avs", YATZ_LOG_ERROR, "`%s' has no video data\n", filename);
    else if (!vi)
        yatz_cli_log("avs", YATZ_LOG_ERROR, "`%s' didn't return a video clip\n", filename);
    else {
        if (vi->image_type & YATZ_AVS_IT_FIELDBASED) {
            yatz_cli_log("avs", YATZ_LOG_WARNING, "detected fieldbased (separated) input, weaving to frames\n");
            // Weaving comes before the conversions because they depend on info->interlaced, which
            // it sets, and on the height of full frames.
            avs_value woven = h->func.avs_invoke(h->env, "Weave", res, nullptr);
            if (is_error(woven)) {
                yatz_cli_log("avs", YATZ_LOG_ERROR, "couldn't weave fields into frames\n");
                h->func.avs_release_value(woven);
                vi = nullptr;
            } else if ((vi = replace_clip(h, &res, woven))) {
                info->interlaced = 1;
                info->tff = (vi->image_type & YATZ_AVS_IT_TFF) != 0;
            }
        }
        if (vi && (opt->output_csp == YATZ_CSP_I422 || opt->output_csp == YATZ_CSP_I444)) {
            yatz_cli_log("avs", YATZ_LOG_ERROR, "avisynth >= 2.6 is required for i422/i444 output\n");
            vi = nullptr;
        }
        // For I420 output the conversion is requested whatever the clip's type, while RGB is
        // requested only for a clip that isn't RGB yet.
        if (vi && opt->output_csp == YATZ_CSP_I420)
            vi = convert(h, &res, vi, "YV12", info, opt);
        else if (vi && opt->output_csp == YATZ_CSP_RGB && !is_rgb(vi))
            vi = convert(h, &res, vi, "RGB", info, opt);
        // An output range of -1 asks for no change, and an input range other than 1 counts as
        // limited. Input -1 with output 1 therefore runs "TV->PC", while input -1 with output 0
        // does nothing.
        if (vi && is_yuv(vi) && opt->output_range != -1 && opt->output_range != (opt->input_range == 1)) {
            const char* levels = opt->output_range == 1 ? "TV->PC" : "PC->TV";
            yatz_cli_log("avs", YATZ_LOG_WARNING, "performing %s conversion\n", levels);
            const avs_value args[2] = {res, value_string(levels)};
            const char* arg_names[2] = {nullptr, "levels"};
            avs_value next = h->func.avs_invoke(h->env, "ColorYUV", value_array(args, 2), arg_names);
            if (is_error(next)) {
                yatz_cli_log("avs", YATZ_LOG_ERROR, "couldn't convert range: %s\n", next.d.string);
                h->func.avs_release_value(next);
                vi = nullptr;
            } else {
                vi = replace_clip(h, &res, next);
                // Records the range the clip now has, so that the caller's options match the
                // frames it will receive.
                opt->input_range = opt->output_range;
            }
        }
        if (vi)
            csp = stream_csp(h, res, vi);
        if (vi && csp != -1 && yatz_cli_check_resolution("avs", csp, vi->width, vi->height))
            csp = -1;
    }
    // The single release for success and failure alike. vi stays readable afterwards because it
    // came from h->clip, which the state still holds.
    h->func.avs_release_value(res);
    if (!vi || csp == -1)
        return false;
    info->width = vi->width;
    info->height = vi->height;
    info->fps_num = vi->fps_numerator;
    info->fps_den = vi->fps_denominator;
    // A copy stays in the state as the upper bound for read_frame.
    info->num_frames = h->num_frames = vi->num_frames;
    info->thread_safe = 1;
    info->vfr = 0;
    info->csp = csp;
    return true;
}

int open_file(char* psz_filename, hnd_t* p_handle, yatz_cli_stream_info* info, yatz_cli_input_options* opt)
{
    FILE* fh = fopen(psz_filename, "r");
    if (!fh)
        return -1;
    // The stream is opened just for this test; the library later gets the name and opens the file
    // on its own.
    bool regular = yatz_is_regular_file(fh);
    fclose(fh);
    if (!regular) {
        yatz_cli_log("avs", YATZ_LOG_ERROR, "AVS input is incompatible with non-regular file `%s'\n", psz_filename);
        return -1;
    }

    avs_state* h = (avs_state*)calloc(1, sizeof(avs_state));
    if (!h)
        return -1;
    if (!load_library(h)) {
        yatz_cli_log("avs", YATZ_LOG_ERROR, "failed to load avisynth\n");
        // Some entries may be set while others are missing. Neither clip nor environment exists
        // yet, so with an empty table only the unloading remains.
        h->func = {};
        close_state(h);
        return -1;
    }
    h->env = h->func.avs_create_script_environment(YATZ_AVS_INTERFACE_VERSION);
    const char* error = h->func.avs_get_error ? h->func.avs_get_error(h->env) : nullptr;
    if (error || !h->env) {
        // A library that gives no environment and no reason is not usable.
        if (error)
            yatz_cli_log("avs", YATZ_LOG_ERROR, "%s\n", error);
        else
            yatz_cli_log("avs", YATZ_LOG_ERROR, "failed to load avisynth\n");
        // Comes after the logging, since the error text belongs to the library being unloaded.
        close_state(h);
        return -1;
    }
    yatz_cli_log("avs", YATZ_LOG_DEBUG, "using avisynth version %.2f\n", AVS_INTERFACE_VERSION_NUMBER);

    avs_value res;
    // The short circuit matters: after a failed open_script res must not be touched, whereas
    // describe_stream releases it itself. A clip taken on the way is released by close_state.
    if (!open_script(h, psz_filename, &res) || !describe_stream(h, psz_filename, res, info, opt)) {
        close_state(h);
        return -1;
    }
    *p_handle = h;
    return 0;
}

int picture_alloc(yatz_cli_pic* pic, hnd_t, int csp, int width, int height)
{
    // Asks for a picture without a colour space, because read_frame will point the planes at the
    // library's memory. The real colour space and plane count are filled in afterwards, and the
    // count limits the loop in read_frame.
    if (yatz_cli_pic_alloc(pic, YATZ_CSP_NONE, width, height))
        return -1;
    pic->csp = csp;
    const yatz_cli_csp* row = yatz_cli_get_csp(csp);
    if (row)
        pic->planes = row->planes;
    return 0;
}

int read_frame(yatz_cli_pic* pic, hnd_t handle, int i_frame)
{
    avs_state* h = (avs_state*)handle;
    if (i_frame < 0)
        return YATZ_CLI_INPUT_ERROR;
    // The valid numbers are 0 to num_frames - 1; running past them is the normal end of input, not
    // an error.
    if (i_frame >= h->num_frames)
        return YATZ_CLI_INPUT_END;
    avs_video_frame* frm = h->func.avs_get_frame(h->clip, i_frame);
    // Remembers the library's frame, so that release_frame can hand it back.
    pic->opaque = frm;
    // Errors are kept on the clip, so it is queried after each fetch, even when a frame was
    // returned.
    const char* err = h->func.avs_clip_get_error(h->clip);
    if (err || !frm) {
        if (err)
            yatz_cli_log("avs", YATZ_LOG_ERROR, "%s occurred while reading frame %d\n", err, i_frame);
        else
            yatz_cli_log("avs", YATZ_LOG_ERROR, "the script gave no frame %d\n", i_frame);
        // The caller releases only frames it was given.
        if (frm)
            h->func.avs_release_video_frame(frm);
        pic->opaque = nullptr;
        return YATZ_CLI_INPUT_ERROR;
    }
    // A frame is one buffer with an offset per plane, and the two chroma planes share a pitch. The
    // pointers set here are valid only until the frame is released.
    const int offsets[3] = {frm->offset, frm->offset_u, frm->offset_v};
    for (int i = 0; i < pic->planes && i < 3; i++) {
        pic->plane[i] = frm->vfb->data + offsets[i];
        pic->stride[i] = i ? frm->pitch_uv : frm->pitch;
    }
    return 0;
}

int release_frame(yatz_cli_pic* pic, hnd_t handle)
{
    avs_state* h = (avs_state*)handle;
    if (pic->opaque)
        h->func.avs_release_video_frame((avs_video_frame*)pic->opaque);
    // Clearing it turns a second release of the same picture into a no-op.
    pic->opaque = nullptr;
    return 0;
}

void picture_clean(yatz_cli_pic* pic, hnd_t)
{
    // Nothing is freed, because the planes pointed into memory of the library, which goes back
    // through release_frame.
    memset(pic, 0, sizeof(*pic));
}

int close_file(hnd_t handle)
{
    close_state((avs_state*)handle);
    return 0;
}

} // namespace

const yatz_cli_input yatz_avs_input = {open_file, picture_alloc, read_frame, release_frame, picture_clean, close_file};
