/*
 * Turns a parameter record into text in two forms: a readable summary sent to the log, and one
 * long option string returned on the heap. The summary prints fixed rows first and then passes the
 * enabled tools to a small line packer, which breaks the list into short log lines. The string is
 * built by appending pieces to a buffer that enlarges itself and remembers a failed allocation, so
 * the long run of appends needs no error checks and the caller sees the outcome as a NULL result.
 * Neither path changes the record.
 */
#include "zorv/common/paramsummary.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/zorv.h"

namespace zorv {

namespace {

// The caller passes the table's length, which must not exceed the real number of entries, since
// this is the only guard on the read.
const char* nameOf(const char* const* names, int count, int index)
{
    // Both ends are tested before the table is touched, so a negative or too large setting prints
    // as "unknown".
    return index >= 0 && index < count ? names[index] : "unknown";
}

// The tools line of the summary: items are packed into lines that, with the
// 20 columns of log prefix and "tools:", stay within 79 characters.
class ToolsLine
{
public:
    // Keeps the pointer and does not copy the record, so the record must outlive this object. The
    // empty string makes the first add() start at column 0.
    explicit ToolsLine(const zorv_param* param) : m_param(param) { m_line[0] = 0; }

    void add(const char* item)
    {
        size_t len = strlen(m_line);
        // Decides before writing. With 40 characters pending, a 19-character item still joins the
        // line (40 + 19 + 20 = 79), while one of 20 characters starts a new line.
        if (len + strlen(item) + 20 > 79)
        {
            flush();
            // flush() has emptied the line, so the offset must go back to 0; with the old one, the
            // item would land behind the terminator and never be printed.
            len = 0;
        }
        // Each item brings its own leading space, which also separates the first one from
        // "tools:".
        snprintf(m_line + len, sizeof(m_line) - len, " %s", item);
    }

    // Formats one item and hands it to add(), so the wrapping rule lives in one place. The
    // attribute counts the hidden object pointer as argument 1, hence 2 and 3.
    void addf(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char item[40];
        va_list args;
        va_start(args, fmt);
        // An item is cut at 39 characters to fit the buffer and is still terminated.
        vsnprintf(item, sizeof(item), fmt, args);
        va_end(args);
        add(item);
    }

    // Prints the pending items and starts a new line. It does not test for an empty line, so with
    // no tool enabled the summary still ends in a bare "tools:".
    void flush()
    {
        general_log(m_param, "zorv", ZORV_LOG_INFO, "tools:%s\n", m_line);
        m_line[0] = 0;
    }

private:
    // Borrowed, and used only to tell general_log which record the message belongs to.
    const zorv_param* m_param;
    // The items waiting to be printed, without the "tools:" prefix. The limit in add() keeps them
    // well short of 80 bytes.
    char m_line[80];
};

// A text in a zorv_malloc buffer that grows as pieces are appended. After a
// failed allocation every further append is ignored and release() gives NULL.
class GrowingText
{
public:
    // initialSize must be at least 1, because the terminator is written at once. A failed
    // allocation is not reported here; it leaves m_buf NULL, the state the other methods test for.
    explicit GrowingText(uint32_t initialSize)
        : m_buf((char*)zorv_malloc(initialSize)), m_size(initialSize), m_len(0)
    {
        if (m_buf)
            m_buf[0] = 0;
    }

    // Frees a text nobody took. After release() the pointer is NULL, so the text handed out is not
    // freed here.
    ~GrowingText() { zorv_free(m_buf); }

    // Formats straight into the free tail of the buffer. vsnprintf returns the length the whole
    // piece needs even when it was cut, so a piece that does not fit is measured by the first
    // call, the buffer is enlarged, and a second call writes it in full.
    void append(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!m_buf)
            return;
        va_list args;
        va_start(args, fmt);
        // The first vsnprintf uses up args, so the second needs a copy made beforehand. Each path
        // out from here on must end both lists.
        va_list again;
        va_copy(again, args);
        int n = vsnprintf(m_buf + m_len, m_size - m_len, fmt, args);
        va_end(args);
        if (n < 0)
        {
            // A formatting error may leave part of the piece behind; putting the terminator back
            // drops it and keeps the earlier text.
            m_buf[m_len] = 0;
            va_end(again);
            return;
        }
        // n does not count the terminator, so an exact match is already too long. With 1990 of
        // 2000 bytes used, a piece of 9 characters fits, while one of 10 needs 2001 bytes and
        // makes the buffer grow. The sum is taken in 64 bits so it cannot wrap.
        if ((uint64_t)m_len + (uint32_t)n >= m_size)
        {
            // m_len has not moved yet, so the second call starts at the same place and overwrites
            // the truncated piece.
            if (grow((uint64_t)m_len + (uint32_t)n + 1))
                vsnprintf(m_buf + m_len, m_size - m_len, fmt, again);
        }
        va_end(again);
        // grow() leaves m_buf NULL when it fails, and the length then stays untouched. Otherwise
        // m_len again points at the terminator, where the next piece begins.
        if (m_buf)
            m_len += (uint32_t)n;
    }

    // Writes a switch by name: any nonzero value gives " wpp" and 0 gives " no-wpp". The size of
    // the value is lost, so settings whose number matters go through append().
    void flag(int value, const char* name) { append(value ? " %s" : " no-%s", name); }

    // Passes ownership of the zorv_malloc block to the caller. Clearing m_buf keeps the destructor
    // away from it and makes any later append() do nothing.
    char* release()
    {
        char* text = m_buf;
        m_buf = nullptr;
        return text;
    }

private:
    // At least doubles the buffer, so many small appends cause few copies, and goes straight to
    // the needed size if that is larger: 2000 becomes 4000 for a need of 2001, but 9000 for a need
    // of 9000. On failure the old text is freed too, so a cut-off text is never returned as if it
    // were complete.
    bool grow(uint64_t needed)
    {
        uint64_t size = (uint64_t)m_size * 2;
        if (size < needed)
            size = needed;
        // m_size is a 32-bit field, so a larger request counts as a failed allocation instead of
        // being truncated by the cast.
        char* bigger = size <= 0xFFFFFFFFu ? (char*)zorv_malloc((uint32_t)size) : nullptr;
        if (!bigger)
        {
            zorv_free(m_buf);
            m_buf = nullptr;
            return false;
        }
        // m_len is below m_size, so the extra byte is inside the old block. It may be the start of
        // a truncated piece; append() then rewrites from that position.
        memcpy(bigger, m_buf, m_len + 1);
        zorv_free(m_buf);
        m_buf = bigger;
        m_size = (uint32_t)size;
        return true;
    }

    // NULL after a failed allocation or after release(); append() uses that as its sign to stop.
    char* m_buf;
    // Size of m_buf in bytes, including room for the terminator.
    uint32_t m_size;
    // Characters in the text without the terminator; it stays below m_size while there is a
    // buffer.
    uint32_t m_len;
};

} // namespace

void zorv_print_params(zorv_param* param)
{
    // Leaves before any formatting is done when the log level would not show info lines.
    if (param->logLevel < ZORV_LOG_INFO)
        return;

#define LOG(...) general_log(param, "zorv", ZORV_LOG_INFO, __VA_ARGS__)
    if (param->interlace)
        LOG("Interlaced field inputs             : %s\n", nameOf(zorv_interlace_names, 3, param->interlace));
    LOG("Coding QT: max CU size, min CU size : %d / %d\n", (int)param->ctu, (int)param->minCuSize);
    LOG("Residual QT: max TU size, max depth : %d / %d inter / %d intra\n",
        (int)param->maxTuSize, (int)param->tuInterDepth, (int)param->tuIntraDepth);
    LOG("ME / range / subpel / merge         : %s / %d / %d / %d\n",
        nameOf(zorv_motion_est_names, 6, param->me), param->merange, param->subme, (int)param->maxMerge);
    // The largest int as keyframe interval means no periodic keyframes; only when scene cut
    // detection is off as well is the whole row shown as disabled.
    if (param->keyint == 2147483647 && !param->scenecut)
        LOG("Keyframe min / max / scenecut       : disabled\n");
    else
        LOG("Keyframe min / max / scenecut / bias: %d / %d / %d / %.2lf\n",
            param->minKeyint, param->keyint, param->scenecut, param->scenecutBias * 100);
    if (param->cbqpoffs || param->crqpoffs)
        LOG("Cb/Cr QP Offset                     : %d / %d\n", param->cbqpoffs, param->crqpoffs);
    if (param->rdpenalty)
        LOG("Intra 32x32 TU penalty type         : %d\n", param->rdpenalty);
    LOG("Lookahead / bframes / badapt        : %d / %d / %d\n", param->rcLookahead, param->bframes, param->bAdapt);
    LOG("b-pyramid / weightp / weightb       : %d / %d / %d\n", param->bPyramid, param->weightp, param->weightb);
    // limitRefs holds two independent bits: 2 stands for the cu column and 1 for the depth column.
    // A value of 1 prints "off / on", and 3 prints "on / on".
    LOG("References / ref-limit  cu / depth  : %d / %s / %s\n", param->ref,
        (param->limitRefs & 2) ? "on" : "off", (param->limitRefs & 1) ? "on" : "off");
    if (param->aqMode)
        LOG("AQ: mode / str / qg-size / cu-tree  : %d / %0.1f / %d / %d\n",
            param->aqMode, param->aqStrength, (int)param->qgSize, param->cutree);
    // Lossless is tested first because it hides the rate control mode, whatever rc holds. An rc
    // value outside the three modes prints no row.
    if (param->lossless)
        LOG("Rate Control                        : Lossless\n");
    else if (param->rc == ZORV_RC_CQP)
        LOG("Rate Control                        : CQP-%d\n", param->qp);
    else if (param->rc == ZORV_RC_CRF)
        LOG("Rate Control / qCompress            : CRF-%0.1f / %0.2f\n", param->crf, param->qcomp);
    else if (param->rc == ZORV_RC_ABR)
        LOG("Rate Control / qCompress            : ABR-%d kbps / %0.2f\n", param->bitrate, param->qcomp);
    // Without a buffer size the row is left out, even if a maximum rate is set.
    if (param->vbvBufsize)
        LOG("VBV/HRD buffer / max-rate / init    : %d / %d / %.3f\n",
            param->vbvBufsize, param->vbvMaxrate, param->vbvInit);
#undef LOG

    // Tools appear in the order of the calls below, and switched-off ones are left out. Fractional
    // strengths are tested before rounding, so a dynamicRd of 0.001 is still listed, as 0.00.
    ToolsLine tools(param);
    if (param->rect) tools.add("rect");
    if (param->amp) tools.add("amp");
    if (param->limitModes) tools.add("limit-modes");
    if (param->rd) tools.addf("rd=%d", param->rd);
    if (param->dynamicRd) tools.addf("dynamic-rd=%.2f", param->dynamicRd);
    if (param->ssimRd) tools.add("ssim-rd");
    if (param->psyRd) tools.addf("psy-rd=%.2lf", param->psyRd);
    if (param->rdoqLevel) tools.addf("rdoq=%d", param->rdoqLevel);
    if (param->psyRdoq) tools.addf("psy-rdoq=%.2lf", param->psyRdoq);
    if (param->rdRefine) tools.add("rd-refine");
    if (param->earlySkip) tools.add("early-skip");
    if (param->rskip) tools.add("rskip");
    if (param->splitrdSkip) tools.add("splitrd-skip");
    if (param->nrIntra) tools.addf("nr-intra=%d", param->nrIntra);
    if (param->nrInter) tools.addf("nr-inter=%d", param->nrInter);
    // The fast variant stands in for the plain one: with both set only "tskip-fast" is listed.
    if (param->tskipFast) tools.add("tskip-fast");
    if (param->tskip && !param->tskipFast) tools.add("tskip");
    if (param->limitTu) tools.addf("limit-tu=%d", (int)param->limitTu);
    if (param->cuLossless) tools.add("cu-lossless");
    if (param->signhide) tools.add("signhide");
    if (param->temporalMvp) tools.add("tmvp");
    if (param->constrainedIntra) tools.add("cip");
    if (param->bIntra) tools.add("b-intra");
    if (param->fastIntra) tools.add("fast-intra");
    if (param->strongIntraSmoothing) tools.add("strong-intra-smoothing");
    if (param->lookaheadSlices) tools.addf("lslices=%d", param->lookaheadSlices);
    if (param->lookaheadThreads) tools.addf("lthreads=%d", param->lookaheadThreads);
    if (param->ctuInfo) tools.addf("ctu-info=%d", param->ctuInfo);
    if (param->slices > 1) tools.addf("slices=%d", (int)param->slices);
    if (param->deblock)
    {
        // The offsets are shown when at least one is nonzero, and then both are printed.
        if (param->deblockTcOffset || param->deblockBetaOffset)
            tools.addf("deblock(tC=%d:B=%d)", param->deblockTcOffset, param->deblockBetaOffset);
        else
            tools.add("deblock");
    }
    // sao-non-deblock takes the place of sao, so at most one of the two is listed.
    if (param->saoNonDeblock) tools.add("sao-non-deblock");
    else if (param->sao) tools.add("sao");
    if (param->statsWrite) tools.add("stats-write");
    if (param->statsRead) tools.add("stats-read");
    // add() prints a line only when the next item does not fit, so the last one is still pending
    // here and would be lost without this call.
    tools.flush();
    fflush(stderr);
}

// padx and pady are the columns and rows added to the source picture; they affect only the printed
// size. The result is a zorv_malloc block that the caller owns, or NULL if memory ran out at any
// point.
char* zorv_param2string(zorv_param* p, int padx, int pady)
{
    GrowingText s(2000);

    // The first piece has no leading space; the others bring their own, so the text neither starts
    // nor ends with one.
    s.append("cpuid=%d", (int)p->cpuid);
    s.append(" frame-threads=%d", p->frameThreads);
    // Optional texts are left out when the pointer is NULL, since passing NULL to %s is undefined.
    // The csv name and masterDisplay are handled the same way.
    if (p->numaPools)
        s.append(" numa-pools=%s", p->numaPools);
    s.flag(p->wpp, "wpp");
    s.flag(p->pmode, "pmode");
    s.flag(p->pme, "pme");
    s.flag(p->psnr, "psnr");
    s.flag(p->ssim, "ssim");
    s.append(" log-level=%d", p->logLevel);
    if (p->csv)
        s.append(" csvfn=%s csv-log-level=%d", p->csv, p->csvLogLevel);
    s.append(" bitdepth=%d", p->bitdepth);
    s.append(" input-csp=%d", p->inputCsp);
    s.append(" fps=%u/%u", p->fpsNum, p->fpsDenom);
    // Takes the padding off again: a height of 1088 with pady 8 is written as 1080.
    s.append(" input-res=%dx%d", p->inputWidth - padx, p->inputHeight - pady);
    s.append(" interlace=%d", p->interlace);
    s.append(" total-frames=%d", p->totalFrames);
    s.append(" level-idc=%d", p->levelIdc);
    s.append(" high-tier=%d", p->highTier);
    s.append(" uhd-bd=%d", p->uhdBd);
    s.append(" ref=%d", p->ref);
    s.flag(p->allowNonConformance, "allow-non-conformance");
    s.flag(p->repeatHeaders, "repeat-headers");
    s.flag(p->annexb, "annexb");
    s.flag(p->aud, "aud");
    s.flag(p->hrd, "hrd");
    s.flag(p->info, "info");
    s.append(" hash=%d", p->hash);
    s.flag(p->temporalLayers, "temporal-layers");
    s.flag(p->openGop, "open-gop");
    s.append(" min-keyint=%d", p->minKeyint);
    s.append(" keyint=%d", p->keyint);
    s.append(" bframes=%d", p->bframes);
    s.append(" b-adapt=%d", p->bAdapt);
    s.flag(p->bPyramid, "b-pyramid");
    s.append(" bframe-bias=%d", p->bframeBias);
    s.append(" rc-lookahead=%d", p->rcLookahead);
    s.append(" lookahead-slices=%d", p->lookaheadSlices);
    s.append(" scenecut=%d", p->scenecut);
    s.flag(p->intraRefresh, "intra-refresh");
    s.append(" ctu=%d", (int)p->ctu);
    s.append(" min-cu-size=%d", (int)p->minCuSize);
    s.flag(p->rect, "rect");
    s.flag(p->amp, "amp");
    s.append(" max-tu-size=%d", (int)p->maxTuSize);
    s.append(" tu-inter-depth=%d", (int)p->tuInterDepth);
    s.append(" tu-intra-depth=%d", (int)p->tuIntraDepth);
    s.append(" limit-tu=%d", (int)p->limitTu);
    s.append(" rdoq-level=%d", p->rdoqLevel);
    s.append(" dynamic-rd=%.2f", p->dynamicRd);
    s.flag(p->ssimRd, "ssim-rd");
    s.flag(p->signhide, "signhide");
    s.flag(p->tskip, "tskip");
    s.append(" nr-intra=%d", p->nrIntra);
    s.append(" nr-inter=%d", p->nrInter);
    s.flag(p->constrainedIntra, "constrained-intra");
    s.flag(p->strongIntraSmoothing, "strong-intra-smoothing");
    s.append(" max-merge=%d", (int)p->maxMerge);
    s.append(" limit-refs=%d", (int)p->limitRefs);
    s.flag(p->limitModes, "limit-modes");
    s.append(" me=%d", p->me);
    s.append(" subme=%d", p->subme);
    s.append(" merange=%d", p->merange);
    s.flag(p->temporalMvp, "temporal-mvp");
    s.flag(p->weightp, "weightp");
    s.flag(p->weightb, "weightb");
    s.flag(p->analyzeSrcPics, "analyze-src-pics");
    s.flag(p->deblock, "deblock");
    // Has no leading space on purpose, so it joins the flag just written: " deblock=1:-1". When
    // deblocking is off the text is just " no-deblock".
    if (p->deblock)
        s.append("=%d:%d", p->deblockTcOffset, p->deblockBetaOffset);
    s.flag(p->sao, "sao");
    s.flag(p->saoNonDeblock, "sao-non-deblock");
    s.append(" rd=%d", p->rd);
    s.flag(p->earlySkip, "early-skip");
    s.flag(p->rskip, "rskip");
    s.flag(p->fastIntra, "fast-intra");
    s.flag(p->tskipFast, "tskip-fast");
    s.flag(p->cuLossless, "cu-lossless");
    s.flag(p->bIntra, "b-intra");
    s.flag(p->splitrdSkip, "splitrd-skip");
    s.append(" rdpenalty=%d", p->rdpenalty);
    s.append(" psy-rd=%.2f", p->psyRd);
    s.append(" psy-rdoq=%.2f", p->psyRdoq);
    s.flag(p->rdRefine, "rd-refine");
    s.append(" analysis-reuse-mode=%d", p->analysisReuseMode);
    s.flag(p->lossless, "lossless");
    s.append(" cbqpoffs=%d", p->cbqpoffs);
    s.append(" crqpoffs=%d", p->crqpoffs);

    // Constant bitrate is not a mode of its own: ABR is called "cbr" when the target equals the
    // maximum rate, so 5000 with a maximum of 5000 is "cbr" and with 6000 "abr". Any rc other than
    // ABR or CRF is named "cqp".
    const char* rcName = p->rc == ZORV_RC_ABR ? (p->bitrate == p->vbvMaxrate ? "cbr" : "abr")
                       : p->rc == ZORV_RC_CRF ? "crf" : "cqp";
    s.append(" rc=%s", rcName);
    const bool rateBased = p->rc == ZORV_RC_ABR || p->rc == ZORV_RC_CRF;
    if (p->rc == ZORV_RC_CRF)
        s.append(" crf=%.1f", p->crf);
    if (p->rc == ZORV_RC_ABR)
        s.append(" bitrate=%d", p->bitrate);
    // Statistics and VBV settings are written only for ABR and CRF; with constant QP they are left
    // out even if set.
    if (rateBased)
    {
        s.append(" qcomp=%.2f qpstep=%d", p->qcomp, p->qpstep);
        s.append(" stats-write=%d", p->statsWrite);
        s.append(" stats-read=%d", p->statsRead);
        if (p->statsRead)
            s.append(" cplxblur=%.1f qblur=%.1f", p->cplxblur, p->qblur);
        if (p->statsWrite && !p->statsRead)
            s.flag(p->slowFirstpass, "slow-firstpass");
        if (p->vbvBufsize)
        {
            s.append(" vbv-maxrate=%d vbv-bufsize=%d vbv-init=%.1f", p->vbvMaxrate, p->vbvBufsize, p->vbvInit);
            // The CRF bounds appear only together with a VBV buffer, and only in CRF mode.
            if (p->rc == ZORV_RC_CRF)
                s.append(" crf-max=%.1f crf-min=%.1f", p->crfMax, p->crfMin);
        }
    }
    if (p->rc == ZORV_RC_CQP)
        s.append(" qp=%d", p->qp);
    // The frame type ratios are left out for constant QP 0 only, and the B ratio also needs
    // B-frames.
    if (p->rc != ZORV_RC_CQP || p->qp)
    {
        s.append(" ipratio=%.2f", p->ipratio);
        if (p->bframes)
            s.append(" pbratio=%.2f", p->pbratio);
    }
    s.append(" aq-mode=%d", p->aqMode);
    s.append(" aq-strength=%.2f", p->aqStrength);
    s.flag(p->cutree, "cutree");
    s.append(" zone-count=%d", p->zoneCount);
    // The count above is written even when the array is missing; the pointer test keeps the loop
    // from reading through NULL in that case.
    for (int i = 0; p->zones && i < p->zoneCount; i++)
    {
        // Each zone repeats the "zones:" label and shows only the value in force: the QP when
        // forceQp is set, otherwise the bitrate factor.
        const zorv_zone& z = p->zones[i];
        s.append(" zones: start-frame=%d end-frame=%d", z.startFrame, z.endFrame);
        if (z.forceQp)
            s.append(" qp=%d", z.qp);
        else
            s.append(" bitrate-factor=%f", z.bitrateFactor);
    }
    s.flag(p->strictCbr, "strict-cbr");
    s.append(" qg-size=%d", (int)p->qgSize);
    s.flag(p->rcGrain, "rc-grain");
    s.append(" qpmax=%d qpmin=%d", p->qpmax, p->qpmin);
    s.flag(p->constVbv, "const-vbv");
    s.append(" sar=%d", p->sar);
    // The ratio is spelled out only for the explicit marker; for the other values the index alone
    // identifies it.
    if (p->sar == ZORV_SAR_EXPLICIT)
        s.append(" sar-width : sar-height=%d:%d", p->sarWidth, p->sarHeight);
    s.append(" overscan=%d", p->overscan);
    if (p->overscan)
        s.append(" overscan-crop=%d", p->overscanCrop);
    s.append(" videoformat=%d", p->videoformat);
    s.append(" range=%d", p->range);
    s.append(" colorprim=%d", p->colorprim);
    s.append(" transfer=%d", p->transfer);
    s.append(" colormatrix=%d", p->colormatrix);
    s.append(" chromaloc=%d", p->chromaloc);
    if (p->chromaloc)
        s.append(" chromaloc-top=%d chromaloc-bottom=%d", p->chromalocTop, p->chromalocBottom);
    s.append(" display-window=%d", p->displayWindow);
    if (p->displayWindow)
        s.append(" left=%d top=%d right=%d bottom=%d", p->displayWindowLeft, p->displayWindowTop,
                 p->displayWindowRight, p->displayWindowBottom);
    if (p->masterDisplay)
        s.append(" master-display=%s", p->masterDisplay);
    s.append(" max-cll=%hu,%hu", p->maxCll, p->maxFall);
    s.append(" min-luma=%hu", p->minLuma);
    s.append(" max-luma=%hu", p->maxLuma);
    s.append(" log2-max-poc-lsb=%d", (int)p->log2MaxPocLsb);
    s.flag(p->vuiTimingInfo, "vui-timing-info");
    s.flag(p->vuiHrdInfo, "vui-hrd-info");
    s.append(" slices=%d", (int)p->slices);
    s.flag(p->optQpPps, "opt-qp-pps");
    s.flag(p->optRefListLengthPps, "opt-ref-list-length-pps");
    s.flag(p->multiPassOptRps, "multi-pass-opt-rps");
    s.append(" scenecut-bias=%.2f", p->scenecutBias);
    s.flag(p->optCuDeltaQp, "opt-cu-delta-qp");
    s.flag(p->aqMotion, "aq-motion");
    s.flag(p->hdr, "hdr");
    s.flag(p->hdrOpt, "hdr-opt");
    s.flag(p->dhdr10Opt, "dhdr10-opt");
    s.append(" analysis-reuse-level=%d", p->analysisReuseLevel);
    s.append(" scale-factor=%d", p->scaleFactor);
    s.append(" refine-intra=%d", p->refineIntra);
    s.append(" refine-inter=%d", p->refineInter);
    s.append(" refine-mv=%d", p->refineMv);
    s.flag(p->limitSao, "limit-sao");
    s.append(" ctu-info=%d", p->ctuInfo);

    // Takes the text out of s before its destructor runs. A failed allocation anywhere above
    // arrives here as NULL.
    return s.release();
}

} // namespace zorv
