// The flat interface of the library: the interface table with its two
// look-up functions (which load builds of other depths by name), and the
// encoder and picture entries, which keep the encoder's two parameter
// records and decide which results reach the caller.
#include "zorv/zorv.h"

#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zorv/common/common.h"
#include "zorv/common/level.h"
#include "zorv/common/param.h"
#include "zorv/common/paramcheck.h"
#include "zorv/common/paramsummary.h"
#include "zorv/common/primitives.h"
#include "zorv/encoder/bitcost.h"
#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/entropy.h"
#include "zorv/zorv-extras.h"


using namespace zorv;


namespace {

// The public handle is the Encoder pointer itself under an opaque type; zorv_encoder_open_134 does
// the opposite cast. No ownership changes hands here.
Encoder* encoderOf(zorv_encoder* handle) { return reinterpret_cast<Encoder*>(handle); }

// The entries are positional, so their order must follow the fields of zorv_api exactly. The sizes
// are those of this build, which lets a caller compare them with the structures it was compiled
// against.
zorv_api libapi = {
    1,                  // major_version
    ZORV_BUILD,
    (int)sizeof(zorv_param),
    (int)sizeof(zorv_picture),
    (int)sizeof(zorv_analysis_data),
    (int)sizeof(zorv_zone),
    (int)sizeof(zorv_stats),
    0,                  // bit_depth, copied at start-up
    nullptr,            // version_text, copied at start-up
    nullptr,            // build_info_text, copied at start-up
    &zorv_param_alloc,
    &zorv_param_free,
    &zorv_param_default,
    &zorv_param_parse,
    &zorv_param_apply_profile,
    &zorv_param_default_preset,
    &zorv_picture_alloc,
    &zorv_picture_free,
    &zorv_picture_init,
    &zorv_encoder_open_134,
    &zorv_encoder_parameters,
    &zorv_encoder_reconfig,
    &zorv_encoder_headers,
    &zorv_encoder_encode,
    &zorv_encoder_get_stats,
    &zorv_encoder_log,
    &zorv_encoder_close,
    &zorv_cleanup,
    (int)sizeof(zorv_frame_stats),
    &zorv_encoder_intra_refresh,
    &zorv_encoder_ctu_info,
};

// The constructor of this static object runs while the library is being loaded, so a look-up
// called afterwards returns a table with its depth and texts filled in. The look-ups rely on
// bit_depth to recognise a loaded build.
struct ApiInit
{
    ApiInit()
    {
        libapi.bit_depth = zorv_max_bit_depth;
        libapi.version_text = zorv_version_str;
        libapi.build_info_text = zorv_build_info_str;
    }
} s_apiInit;

// Look-ups in progress through a loaded library.
int g_recursion = 0;

// Only 10 and 12 have a library of their own. A request for 8 from a build of another depth gets
// no name, and the look-up fails without loading anything.
const char* libraryNameFor(int bitDepth)
{
    return bitDepth == 10 ? "libzorv_main10.so" : bitDepth == 12 ? "libzorv_main12.so" : nullptr;
}

// The depth-specific build, else the generic one asked for the depth; the
// depth to ask the loaded build for. None when neither loads.
void* loadOtherBuild(const char* name, int bitDepth, int& askDepth)
{
    // Zero asks a build for its own table, which suits a library already chosen by depth. The
    // generic library is given the wanted depth instead and may have to look further itself.
    askDepth = 0;
    // Both libraries export the same names, so RTLD_LOCAL keeps the symbols of the loaded one out
    // of the global scope. The callers find its entry through the handle with dlsym.
    void* h = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (!h)
    {
        h = dlopen("libzorv.so", RTLD_LAZY | RTLD_LOCAL);
        askDepth = bitDepth;
    }
    return h;
}

} // namespace

namespace {

// Runs one step of an interface entry: no exception may leave a C entry, and
// the only one the library raises is a refused allocation of operator new.
// False (after logging) when memory ran out.
template <typename Step>
bool guarded(const zorv_param* p, Step step)
{
    try
    {
        step();
        return true;
    }
    catch (const std::bad_alloc&)
    {
        general_log(p, "zorv", ZORV_LOG_ERROR, "out of memory\n");
        return false;
    }
}

} // namespace

extern "C" {

// Returns this build's table for depth 0 or its own depth, and otherwise asks another build
// through its function of the same name. The table is static data of the library it comes from, so
// the caller must not free it.
const zorv_api* zorv_api_get_134(int bitDepth)
{
    if (bitDepth == 0 || bitDepth == zorv_max_bit_depth)
        return &libapi;
    const char* name = libraryNameFor(bitDepth);
    // The generic library may turn out to be this very one, which would then ask itself for the
    // same depth again. The first call raises the counter to 1 and the second to 2; the third sees
    // 2 and gives up, which ends the chain.
    if (!name || g_recursion > 1)
        return nullptr;
    g_recursion++;

    int askDepth;
    void* h = loadOtherBuild(name, bitDepth, askDepth);
    if (!h)
    {
        g_recursion--;
        return nullptr;
    }
    typedef const zorv_api* (*get_t)(int);
    get_t get = (get_t)dlsym(h, "zorv_api_get_134");
    if (!get)
    {
        g_recursion--;
        return nullptr;
    }
    const zorv_api* api = get(askDepth);
    g_recursion--;
    if (!api)
        return nullptr;
    // A library picked by name was asked for depth 0 and returns its own table whatever its depth.
    // This comparison is what ties the result to the depth the caller wanted.
    if (api->bit_depth != bitDepth)
    {
        general_log(nullptr, "zorv", ZORV_LOG_WARNING, "%s does not support requested bitDepth %d\n", name, bitDepth);
        return nullptr;
    }
    return api;
}

// Does the same look-up with a reason for failure: 1 for a version of 50 or less, 2 when no
// library could be opened, 3 when the library gave no table, 4 for a wrong depth, and 0 on
// success. err may be null.
const zorv_api* zorv_api_query(int bitDepth, int apiVersion, int* err)
{
    if (apiVersion <= 50)
    {
        if (err)
            *err = 1;
        return nullptr;
    }
    if (err)
        *err = 0;
    if (bitDepth == 0 || bitDepth == zorv_max_bit_depth)
        return &libapi;

    const char* name = libraryNameFor(bitDepth);
    int askDepth = 0;
    void* h = nullptr;
    // An unknown depth, too deep a recursion and a failed load all leave h null, so they share
    // error 2 below.
    if (name && g_recursion <= 1)
    {
        g_recursion++;
        h = loadOtherBuild(name, bitDepth, askDepth);
        if (!h)
            g_recursion--;
    }
    if (!h)
    {
        if (err)
            *err = 2;
        return nullptr;
    }
    typedef const zorv_api* (*query_t)(int, int, int*);
    query_t query = (query_t)dlsym(h, "zorv_api_query");
    if (!query)
    {
        g_recursion--;
        if (err)
            *err = 3;
        return nullptr;
    }
    const zorv_api* api = query(askDepth, apiVersion, err);
    g_recursion--;
    if (!api)
    {
        // The inner look-up wrote its own code to err. It is replaced here, so an inner 2 reaches
        // the caller as 3.
        if (err)
            *err = 3;
        return nullptr;
    }
    if (api->bit_depth != bitDepth)
    {
        general_log(nullptr, "zorv", ZORV_LOG_WARNING, "%s does not support requested bitDepth %d\n", name, bitDepth);
        if (err)
            *err = 4;
        return nullptr;
    }
    if (err)
        *err = 0;
    return api;
}

// Builds an encoder around two private records: param, which it runs on, and latest, which
// collects later changes. The caller's record is only copied from, but the texts it holds pass to
// the copy, on failure as well.
zorv_encoder* zorv_encoder_open_134(zorv_param* p)
{
    if (!p)
        return nullptr;

    zorv_param* param = zorv_param_alloc();
    zorv_param* latest = zorv_param_alloc();
    if (!param || !latest)
    {
        // Every other failed open releases the texts set by name with its
        // copy of the record; so does this one, or the caller, who cannot
        // tell the failures apart, would lose them.
        paramHeapHandedOver(p);
        releaseParamTexts(p);
        zorv_param_free(param);
        zorv_param_free(latest);
        return nullptr;
    }
    // This copies the pointers to the texts, not the texts. From here on param is the record that
    // releases them.
    memcpy(param, p, sizeof(zorv_param));
    paramHeapHandedOver(p);

    general_log(param, "zorv", ZORV_LOG_INFO, "HEVC encoder version %s\n", zorv_version_str);
    general_log(param, "zorv", ZORV_LOG_INFO, "build info %s\n", zorv_build_info_str);

    zorv_setup_primitives(param);

    Encoder* encoder = nullptr;
    bool created = false;
    if (zorv_check_params(param))
        goto fail;

    encoder = new (std::nothrow) Encoder;
    if (!encoder)
        goto fail;
    if (!param->slowFirstpass)
        zorv_param_apply_fastfirstpass(param);
    encoder->configure(param);
    if (!enforceLevel(*param, encoder->vps))
        goto fail;
    determineLevel(*param, encoder->vps);
    // Reads the profile that determineLevel has just stored in vps, so the test has to follow that
    // call.
    if (!param->allowNonConformance && encoder->vps.ptl.profileIdc == PROFILE_NONE)
    {
        general_log(param, "zorv", ZORV_LOG_INFO, "non-conformant bitstreams not allowed (--allow-non-conformance)\n");
        goto fail;
    }

    // A refused allocation part way through leaves what was built for the
    // tear-down below, which copes with every part missing.
    created = true;
    // A failure only sets the flag instead of jumping out, because the teardown needs latestParam,
    // which is assigned further down.
    if (!guarded(param, [&] { encoder->create(); }))
        encoder->aborted = true;
    if (!encoder->aborted && param->csv)
    {
        param->csvStream = zorv_csvlog_open(*param, param->csv, param->csvLogLevel);
        if (!param->csvStream)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "Unable to open CSV log file <%s>, aborting\n", param->csv);
            encoder->aborted = true;
        }
    }
    // Must come before the jump to fail: destroy frees both records, and it can reach this one
    // only through the encoder.
    encoder->latestParam = latest;
    // Copied this late so that latest starts out equal to param, including what configure, the
    // level checks and create changed in it.
    memcpy(latest, param, sizeof(zorv_param));
    if (encoder->aborted)
        goto fail;

    zorv_print_params(param);
    return reinterpret_cast<zorv_encoder*>(encoder);

fail:
    if (created)
    {
        // Threads may run: stop them before the records go. destroy frees
        // both records and the texts.
        encoder->stopJobs();
        encoder->destroy();
        delete encoder;
        return nullptr;
    }
    // Before create the encoder does not yet own the records, so they are released by hand.
    // encoder is still null if the parameter check failed, and deleting null does nothing.
    delete encoder;
    releaseParamTexts(param);
    zorv_param_free(param);
    zorv_param_free(latest);
    return nullptr;
}

// Hands out the record the encoder runs on, not the latest one, so a pending change may not show
// yet. The texts in the copy still belong to the encoder.
void zorv_encoder_parameters(zorv_encoder* enc, zorv_param* out)
{
    if (enc && out)
        memcpy(out, encoderOf(enc)->param, sizeof(zorv_param));
}

namespace {

// Puts the latest record back as it was before a refused change. A
// scaling-list name the change copied in goes with it: the saved record does
// not know the copy, so nothing else would free it.
void restoreLatest(zorv_param* latest, const zorv_param& saved)
{
    // Differing pointers mean that the change allocated a new name. It has to be freed before the
    // copy below overwrites the only pointer to it.
    if (latest->scalingList != saved.scalingList)
        free(latest->scalingList);
    memcpy(latest, &saved, sizeof(zorv_param));
}

} // namespace

// Merges a change into the latest record. Returns 0 when it is accepted, 1 when an earlier change
// of the same kind is still pending, and -1 when it is refused, with the latest record put back.
int zorv_encoder_reconfig(zorv_encoder* enc, zorv_param* p)
{
    if (!enc || !p)
        return -1;
    Encoder* encoder = encoderOf(enc);
    paramHeapHandedOver(p);
    zorv_param* latest = encoder->latestParam;

    zorv_param saved;
    memcpy(&saved, latest, sizeof(zorv_param));

    // A refused force-flush change must not stay in the latest record.
    if (p->forceFlush != latest->forceFlush)
    {
        if (encoder->reconfigureParam(latest, p))
        {
            restoreLatest(latest, saved);
            return -1;
        }
        return 0;
    }

    bool rc = encoder->isReconfigureRc(latest, p);
    // Rate-control changes and other changes have separate pending flags, so one kind does not
    // block the other. Returning here leaves the latest record untouched.
    if ((rc && encoder->reconfigureRc) || (!rc && encoder->reconfigure))
        return 1;

    if (encoder->reconfigureParam(latest, p))
    {
        restoreLatest(latest, saved);
        return -1;
    }

    // Compares pointers, not names: a name copied in by this change has a different address from
    // the one in use.
    if (latest->scalingList && latest->scalingList != encoder->param->scalingList)
    {
        // Scaling lists travel in the parameter sets. Without repeated headers the decoder would
        // go on using the old lists.
        if (!encoder->param->repeatHeaders)
        {
            general_log(encoder->param, "zorv", ZORV_LOG_ERROR,
                        "Repeat headers is turned OFF, cannot reconfigure scalinglists\n");
            restoreLatest(latest, saved);
            return -1;
        }
        if (encoder->scalingList.parseScalingList(latest->scalingList))
        {
            restoreLatest(latest, saved);
            return -1;
        }
        encoder->scalingList.setupQuantMatrices(encoder->param->inputCsp);
    }

    if (!rc)
    {
        encoder->reconfigure = true;
        encoder->printReconfigureParams();
        return 0;
    }

    // The flag was clear at the pending check above, so finding it set means that this call raised
    // it.
    if (encoder->reconfigureRc)
    {
        // determineLevel overwrites the profile, level and tier in vps. The saved copy serves both
        // for the comparison and for undoing the change.
        VPS savedVps = encoder->vps;
        determineLevel(*latest, encoder->vps);
        const ProfileTierLevel& was = savedVps.ptl;
        const ProfileTierLevel& now = encoder->vps.ptl;
        if (was.profileIdc != now.profileIdc || was.levelIdc != now.levelIdc || was.tierFlag != now.tierFlag)
        {
            general_log(encoder->param, "zorv", ZORV_LOG_WARNING,
                        "Profile/Level/Tier has changed from %d/%d/%s to %d/%d/%s.Cannot reconfigure rate-control.\n",
                        was.profileIdc, was.levelIdc, was.tierFlag ? "High" : "Main", now.profileIdc, now.levelIdc,
                        now.tierFlag ? "High" : "Main");
            restoreLatest(latest, saved);
            encoder->vps = savedVps;
            encoder->reconfigureRc = false;
            return -1;
        }
    }
    encoder->printReconfigureParams();
    return 0;
}

// Returns the size of the headers in bytes, or -1. A failure on a valid handle also marks the
// encoder as aborted. The units handed out stay in the encoder's own list.
int zorv_encoder_headers(zorv_encoder* enc, zorv_nal** pp_nal, uint32_t* pi_nal)
{
    if (!enc || !pp_nal)
    {
        if (enc)
            encoderOf(enc)->aborted = true;
        return -1;
    }
    Encoder* encoder = encoderOf(enc);
    Entropy coder;
    Bitstream bs;
    if (encoder->param->statsRead && encoder->param->multiPassOptRps && !encoder->computeSPSRPSIndex())
    {
        encoder->aborted = true;
        return -1;
    }
    // Taken before the headers are written, so that only their growth is charged to rate control.
    // Going from 0 to 80 bytes adds 640 bits.
    const uint32_t before = encoder->nalList.auOccupancy;
    const bool built = guarded(encoder->param, [&] { encoder->getStreamHeaders(encoder->nalList, coder, bs); });
    // A unit lost to a failed allocation makes the headers unusable.
    if (!built || encoder->nalList.allocFailed || bs.allocFailed)
    {
        encoder->aborted = true;
        return -1;
    }
    // The decoder's buffer receives the headers ahead of the next picture.
    if (encoder->rateControl)
        encoder->rateControl->headerBitsPending += (int64_t)(encoder->nalList.auOccupancy - before) * 8;
    *pp_nal = encoder->nalList.nalUnits;
    if (pi_nal)
        *pi_nal = encoder->nalList.numNal;
    return (int)encoder->nalList.auOccupancy;
}

// Returns a positive number when there is output, 0 when there is none yet and -1 on failure. A
// null pic_in asks for the delayed pictures.
int zorv_encoder_encode(zorv_encoder* enc, zorv_nal** pp_nal, uint32_t* pi_nal, zorv_picture* pic_in,
                        zorv_picture* pic_out)
{
    if (!enc)
        return -1;
    Encoder* encoder = encoderOf(enc);

    int n = 0;
    const bool ran = guarded(encoder->param, [&] {
        // With an input picture the body runs once. When flushing it repeats until output appears
        // or no picture is delayed, so that 0 does not end the caller's loop early; forceFlush
        // turns the repetition off.
        do
            n = encoder->encode(pic_in, pic_out);
        while (!n && !pic_in && encoder->delayedPictures && !encoder->latestParam->forceFlush);
    });
    if (!ran)
        n = -1;

    // Done after a failed call too, so a picture structure used again does not carry these
    // pointers into the next call.
    if (pic_in)
    {
        pic_in->analysisData.weights = nullptr;
        pic_in->analysisData.interData = nullptr;
        pic_in->analysisData.intraData = nullptr;
        pic_in->analysis2Pass.passData = nullptr;
    }

    // Without output pp_nal keeps its old value, so the caller must go by the count or the return
    // value.
    if (n > 0 && pp_nal)
    {
        *pp_nal = encoder->nalList.nalUnits;
        if (pi_nal)
            *pi_nal = encoder->nalList.numNal;
    }
    else if (pi_nal)
        *pi_nal = 0;

    if (n > 0 && pic_out && encoder->param->csvLogLevel)
        zorv_csvlog_frame(encoder->param->csvStream, *encoder->param, *pic_out, encoder->param->csvLogLevel);

    if (n < 0)
        encoder->aborted = true;
    return n;
}

void zorv_encoder_get_stats(zorv_encoder* enc, zorv_stats* stats, uint32_t statsSizeBytes)
{
    if (enc && stats)
        encoderOf(enc)->fetchStats(stats, statsSizeBytes);
}

// Fetches the statistics afresh and writes the closing entry of the CSV log. It needs a live
// encoder, so it belongs before zorv_encoder_close.
void zorv_encoder_log(zorv_encoder* enc, int argc, char** argv)
{
    if (!enc)
        return;
    Encoder* encoder = encoderOf(enc);
    zorv_stats stats;
    encoder->fetchStats(&stats, sizeof(stats));
    zorv_csvlog_encode(encoder->param->csvStream, libapi.version_text, *encoder->param,
                       encoder->conformanceWindow.rightOffset, encoder->conformanceWindow.bottomOffset, stats,
                       encoder->param->csvLogLevel, argc, argv);
}

// The order matters: the jobs stop before anything they use goes away, and the summary is printed
// while the records still exist. The handle is invalid afterwards.
void zorv_encoder_close(zorv_encoder* enc)
{
    if (!enc)
        return;
    Encoder* encoder = encoderOf(enc);
    encoder->stopJobs();
    encoder->printSummary();
    encoder->destroy();
    delete encoder;
}

// Only leaves a request in the encoder; repeated calls before it is taken up count as one.
int zorv_encoder_intra_refresh(zorv_encoder* enc)
{
    if (!enc)
        return -1;
    encoderOf(enc)->queuedIntraRefresh = 1;
    return 0;
}

int zorv_encoder_ctu_info(zorv_encoder* enc, int poc, zorv_ctu_info_t** ctuInfo)
{
    if (!enc || !ctuInfo)
        return -1;
    return encoderOf(enc)->copyCtuInfo(ctuInfo, poc);
}

zorv_picture* zorv_picture_alloc(void)
{
    return (zorv_picture*)zorv_malloc(sizeof(zorv_picture));
}

// Clears the whole record, so pointers already stored in it are lost. Buffers must be attached
// after this call, not before.
void zorv_picture_init(const zorv_param* param, zorv_picture* pic)
{
    memset(pic, 0, sizeof(*pic));
    pic->bitDepth = param->bitdepth;
    pic->colorSpace = param->inputCsp;
    if (param->analysisReuseMode)
    {
        // Rounds up to whole CTUs. For 1920x1080 with 64x64 CTUs this gives 30 columns and 17
        // rows, so 510 CTUs.
        uint32_t columns = ((uint32_t)param->inputWidth + param->ctu - 1) >> param->ctuLog2Size;
        uint32_t rows = ((uint32_t)param->inputHeight + param->ctu - 1) >> param->ctuLog2Size;
        pic->analysisData.ctuCount = columns * rows;
        pic->analysisData.partitionCount = param->ctuPartitions;
    }
}

// Frees the structure alone; buffers it points to remain the caller's concern.
void zorv_picture_free(zorv_picture* pic)
{
    zorv_free(pic);
}

// The cost tables are shared by all encoders of the process, so call this only after the last of
// them is closed.
void zorv_cleanup(void)
{
    BitCost::destroy();
}

}
