// Changes to a running encode: merging a caller's new record into the
// latest parameters and logging what changed.
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/paramcheck.h"
#include "zorv/encoder/encoder.h"

namespace zorv {

// A difference in one of these four fields sends the whole call down the rate control branch of
// reconfigureParam. crf is compared exactly, so even the smallest change counts.
bool Encoder::isReconfigureRc(zorv_param* latest, zorv_param* p)
{
    return latest->vbvMaxrate != p->vbvMaxrate || latest->vbvBufsize != p->vbvBufsize ||
           latest->bitrate != p->bitrate || latest->crf != p->crf;
}

// The two groups exclude each other within a call: when a rate control field of p differs, the
// analysis fields of p are not read. A caller that changes both needs another call once the rate
// control values agree. latest is edited in place, field by field.
int Encoder::reconfigureParam(zorv_param* latest, zorv_param* p)
{
    if (isReconfigureRc(latest, p))
    {
        bool vbvBoth = latest->vbvMaxrate > 0 && latest->vbvBufsize > 0 && p->vbvMaxrate > 0 && p->vbvBufsize > 0;
        if (vbvBoth)
            reconfigureRc |= latest->vbvMaxrate != p->vbvMaxrate || latest->vbvBufsize != p->vbvBufsize;
        if (reconfigureRc && param->hrd)
            general_log(param, "zorv", ZORV_LOG_WARNING, "VBV parameters cannot be changed when HRD is in use.\n");
        else
        {
            latest->vbvMaxrate = p->vbvMaxrate;
            latest->vbvBufsize = p->vbvBufsize;
        }
        // The comparison has to precede the copy, after which both sides are equal and the change
        // would go unnoticed. The |= keeps a change that was recorded earlier.
        reconfigureRc |= latest->bitrate != p->bitrate;
        latest->bitrate = p->bitrate;
        reconfigureRc |= latest->crf != p->crf;
        latest->crf = p->crf;
    }
    else
    {
        latest->ref = p->ref;
        latest->fastIntra = p->fastIntra;
        latest->earlySkip = p->earlySkip;
        latest->rskip = p->rskip;
        latest->me = p->me;
        latest->rdoqLevel = p->rdoqLevel;
        latest->rd = p->rd;
        latest->rect = p->rect;
        latest->maxMerge = p->maxMerge;
        latest->bIntra = p->bIntra;
        // The range can shrink but not grow: with 57 in latest, 32 is taken and 64 is ignored.
        if (p->merange < latest->merange)
            latest->merange = p->merange;
        // Zero is final: once latest holds subme 0, later values are ignored.
        if (latest->subme)
            latest->subme = p->subme;
        // A list is taken when latest has none yet; the copy makes latest independent of the
        // caller's string.
        if (!latest->scalingList && p->scalingList)
            latest->scalingList = strdup(p->scalingList);
    }
    latest->forceFlush = p->forceFlush;
    // The check sees the merged record, so latest already holds the new values whatever is
    // returned.
    return zorv_check_params(latest);
}

namespace {

// One change line, cut to 60 bytes like every other.
template <typename... Args>
void changeLine(const zorv_param* p, const char* fmt, Args... args)
{
    char line[60];
    snprintf(line, sizeof(line), fmt, args...);
    // The finished line passes through "%s" so that a percent sign in a scaling list name is not
    // read as a format.
    general_log(p, nullptr, ZORV_LOG_DEBUG, "%s", line);
}

} // namespace

void Encoder::printReconfigureParams()
{
    if (!reconfigure && !reconfigureRc)
        return;
    const zorv_param* o = param;
    const zorv_param* n = latestParam;
    general_log(n, "zorv", ZORV_LOG_DEBUG, "Reconfigured param options, input Frame: %d\n", lastPoc + 1);
    struct IntField
    {
        const char* fmt;
        int32_t zorv_param::*field;
    };
    // The member pointers need int32_t fields; an option of another type cannot join this table.
    static const IntField analysisFields[] = {
        { "ref=%d to %d\n", &zorv_param::ref },
        { "fast-intra=%d to %d\n", &zorv_param::fastIntra },
        { "early-skip=%d to %d\n", &zorv_param::earlySkip },
        { "rskip=%d to %d\n", &zorv_param::rskip },
        { "me=%d to %d\n", &zorv_param::me },
        { "merange=%d to %d\n", &zorv_param::merange },
        { "subme= %d to %d\n", &zorv_param::subme },
        { "rd=%d to %d\n", &zorv_param::rd },
        { "rdoq=%d to %d\n", &zorv_param::rdoqLevel },
        { "rect=%d to %d\n", &zorv_param::rect },
    };
    auto changedFields = [&](const IntField* begin, const IntField* end) {
        for (const IntField* f = begin; f != end; f++)
            if (o->*f->field != n->*f->field)
                changeLine(n, f->fmt, o->*f->field, n->*f->field);
    };
    changedFields(std::begin(analysisFields), std::end(analysisFields));
    if (o->maxMerge != n->maxMerge)
        changeLine(n, "max-merge=%d to %d\n", (int)o->maxMerge, (int)n->maxMerge);
    if (o->bIntra != n->bIntra)
        changeLine(n, "b-intra=%d to %d\n", o->bIntra, n->bIntra);
    // Compared by address, not by text. A null pointer must not reach %s, hence the substitute
    // text.
    if (o->scalingList != n->scalingList)
        changeLine(n, "scalinglists=%s to %s\n", o->scalingList ? o->scalingList : "(null)",
                   n->scalingList ? n->scalingList : "(null)");
    static const IntField rcFields[] = {
        { "vbv-maxrate=%d to %d\n", &zorv_param::vbvMaxrate },
        { "vbv-bufsize=%d to %d\n", &zorv_param::vbvBufsize },
        { "bitrate=%d to %d\n", &zorv_param::bitrate },
    };
    changedFields(std::begin(rcFields), std::end(rcFields));
    if (o->crf != n->crf)
        changeLine(n, "crf=%f to %f\n", o->crf, n->crf);
}

} // namespace zorv
