// Building the encoder's pipeline, stopping its threads and tearing it down.
#include "zorv/encoder/encoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/dpb.h"
#include "zorv/common/frame.h"
#include "zorv/common/lambdafile.h"
#include "zorv/common/primitives.h"
#include "zorv/common/threadpool.h"
#include "zorv/encoder/frameencoder.h"
#include "zorv/encoder/ratecontrol.h"
#include "zorv/encoder/slicetype.h"
#include "zorv/zorv-extras.h"

namespace zorv {

namespace {

// create and destroy both take the name from here, so the rename at close finds the file that
// create opened. The result may point into the record, so it must not be used once
// releaseParamTexts has run.
const char* analysisFileName(const zorv_param* p)
{
    return p->analysisReuseFile ? p->analysisReuseFile : "zorv_analysis.dat";
}

// name + ".temp" from zorv_malloc; none when memory runs out.
char* tempName(const char* name)
{
    // Five characters for ".temp" and one for the terminator: "a.dat" needs 5 + 6 = 11 bytes.
    size_t length = strlen(name) + 6;
    char* temp = (char*)zorv_malloc((uint32_t)length);
    if (temp)
        snprintf(temp, length, "%s.temp", name);
    return temp;
}

} // namespace

// The texts come from the C heap, so they go through free, which accepts null, and not through
// zorv_free. The pointers are left dangling: the record must be discarded straight afterwards, as
// destroy does.
void releaseParamTexts(zorv_param* p)
{
    free(p->lambdaFile);
    free(p->stats);
    free(p->analysisReuseFile);
    free(p->scalingList);
    free(p->csv);
    free(p->numaPools);
    free(p->masterDisplay);
    free(p->dhdr10Info);
}

// Needs emergencyOffsets allocated, the scaling list arrays initialised and the SPS filled in,
// since the chroma format is read from it. It also leaves the quantiser matrices set up for normal
// coding, so create does that itself only when there is no VBV.
void Encoder::buildEmergencyOffsets()
{
    // With the lists off, the default ones are borrowed to obtain multipliers to divide by, and
    // are put away again at the end.
    bool listsOff = !scalingList.enabled;
    if (listsOff)
        scalingList.setDefaultScalingList();
    scalingList.setupQuantMatrices(sps.chromaFormatIdc);

    for (int q = 0; q < NUM_EMERGENCY_QP; q++)
        for (int c = 0; c < NUM_EMERGENCY_CATEGORIES; c++)
        {
            uint16_t* offsets = emergencyOffsets[q][c];
            // The low two bits of the category give the transform size: s = 0, 1, 2, 3 means 16,
            // 64, 256 or 1024 coefficients. Entries beyond count are not written.
            int s = c & 3;
            int count = 1 << (2 * s + 4);
            if (q == NUM_EMERGENCY_QP - 1)
            {
                for (int i = 0; i < count; i++)
                    offsets[i] = 32767;   // remove every coefficient
                continue;
            }
            // Categories 4 to 7 and 12 to 15 are offset from q = 0 on, the others from q = 12.
            int restThreshold = (c >= 4 && c <= 7) || c >= 12 ? 0 : 12;
            for (int i = 0; i < count; i++)
            {
                // The first coefficient waits until q = 12 in every category.
                int t = i ? restThreshold : 12;
                if (q < t)
                {
                    offsets[i] = 0;
                    continue;
                }
                // The list follows the threshold as well as the category. In category 5 the first
                // coefficient has t = 12 and uses list 0, while the rest have t = 0 and use list
                // 1; from category 8 on, 3 is added.
                int list = 3 * (c > 7) + (t == 0);
                double m = scalingList.quantMultiplier[s][list][3][i];
                // The exponent grows evenly from the threshold up to q = 16. With t = 12, q = 12
                // gives 18 * 1 / 6 = 3, a factor of 2^3 - 1 = 7, and q = 16 gives 18 * 5 / 6 = 15,
                // a factor of 32767.
                double v = (pow(2.0, 18.0 * (q - t + 1) / (18 - t)) - 1) * 0.003 * (double)(1 << (q / 6 + 24)) / m;
                v = floor(v + 0.5);
                // The cap is applied while the value is still a double, so a large one cannot wrap
                // in the 16-bit entry.
                offsets[i] = (uint16_t)(v >= 32767 ? 32767 : v);
            }
        }

    // The matrices now hold the borrowed default lists, so they are rebuilt once the flags are
    // cleared.
    if (listsOff)
    {
        scalingList.enabled = false;
        scalingList.dataPresent = false;
        scalingList.setupQuantMatrices(sps.chromaFormatIdc);
    }
}

// Later steps read what earlier ones settle: the features that survive the pool setup, the pools
// given to the frame encoders, then the SPS. The two early returns leave later members unbuilt,
// which is why stopJobs and destroy test pointers before using them.
void Encoder::create()
{
    zorv_param* p = param;
    const char* const who = "zorv";

    // An unfilled function table ends the whole process here instead of setting aborted.
    if (!primitives.partition[0].sad)
    {
        general_log(p, who, ZORV_LOG_ERROR, "Primitives must be initialized before encoder is created\n");
        abort();
    }

    // Wavefronts need three columns and two rows; slices are coded only
    // with wavefronts.
    bool hadWpp = !!p->wpp;
    // Partial CTUs count as whole ones: 1920x1080 with 64-sample CTUs gives 1983 >> 6 = 30 columns
    // and 1143 >> 6 = 17 rows.
    uint32_t columns = (p->inputWidth + p->ctu - 1) >> p->ctuLog2Size;
    uint32_t rows = (p->inputHeight + p->ctu - 1) >> p->ctuLog2Size;
    if (p->wpp && (columns < 3 || rows == 1))
    {
        general_log(p, who, ZORV_LOG_WARNING, "Too few rows/columns, --wpp disabled\n");
        p->wpp = 0;
    }

    // Pools are requested only when a feature that uses them is on. Otherwise a frame thread count
    // of 0 is settled from the CPU count, because the loops below run over frameThreads.
    bool poolsAllowed = !(p->numaPools && !strcmp(p->numaPools, "none")) &&
                        (p->wpp || p->pmode || p->pme || p->lookaheadSlices);
    if (poolsAllowed)
    {
        poolCount = 0;
        threadPools = ThreadPool::allocThreadPools(p, poolCount, false);
    }
    else if (!p->frameThreads)
        ThreadPool::getFrameThreadsCount(p, ThreadPool::getCpuCount());

    // Reached when pools were ruled out and also when the allocation yielded none.
    if (!poolCount)
    {
        if (p->wpp)
            general_log(p, who, ZORV_LOG_WARNING, "No thread pool allocated, --wpp disabled\n");
        if (p->pme)
            general_log(p, who, ZORV_LOG_WARNING, "No thread pool allocated, --pme disabled\n");
        if (p->pmode)
            general_log(p, who, ZORV_LOG_WARNING, "No thread pool allocated, --pmode disabled\n");
        if (p->lookaheadSlices)
            general_log(p, who, ZORV_LOG_WARNING, "No thread pool allocated, --lookahead-slices disabled\n");
        p->wpp = p->pme = p->pmode = p->lookaheadSlices = 0;
    }
    // hadWpp was read before the checks above, so this covers wavefronts lost to a small picture
    // as well as to a missing pool.
    if (hadWpp && !p->wpp && p->slices > 1)
    {
        general_log(p, who, ZORV_LOG_WARNING, "slices need wpp: using one slice\n");
        p->slices = 1;
    }

    // A nonzero length means something is already written and a "+" is due, as in "wpp(17
    // rows)+pmode".
    char features[128];
    int length = 0;
    features[0] = 0;
    if (p->wpp)
        length += snprintf(features + length, sizeof(features) - length, "wpp(%d rows)", rows);
    if (p->pmode)
        length += snprintf(features + length, sizeof(features) - length, "%spmode", length ? "+" : "");
    if (p->pme)
        length += snprintf(features + length, sizeof(features) - length, "%spme ", length ? "+" : "");
    if (!length)
        snprintf(features, sizeof(features), "none");
    general_log(p, who, ZORV_LOG_INFO, "Slices                              : %d\n", p->slices);
    general_log(p, who, ZORV_LOG_INFO, "frame threads / pool features       : %d / %s\n", p->frameThreads, features);

    for (int i = 0; i < p->frameThreads; i++)
    {
        frameEncoders[i] = new FrameEncoder;
        frameEncoders[i]->nalList.annexB = !!p->annexb;
    }
    for (int i = 0; i < p->frameThreads; i++)
    {
        FrameEncoder* fe = frameEncoders[i];
        if (poolCount)
        {
            // Frame encoders are dealt out in turn: with 2 pools and 5 encoders, pool 0 serves 0,
            // 2 and 4, and pool 1 serves 1 and 3.
            ThreadPool& pool = threadPools[i % poolCount];
            fe->pool = &pool;
            pool.addProvider(*fe);
        }
        else
            fe->providerIndex = 0;
    }
    for (int i = 0; i < poolCount; i++)
        if (!threadPools[i].start())
        {
            general_log(p, who, ZORV_LOG_ERROR, "unable to start the workers of thread pool %d, aborting\n", i);
            aborted = true;
        }

    if (!scalingList.init())
    {
        general_log(p, who, ZORV_LOG_ERROR, "Unable to allocate scaling list arrays\n");
        aborted = true;
        return;
    }
    // Any text other than "off" and "default" is handed to the parser, whose nonzero result means
    // failure.
    if (!p->scalingList || !strcmp(p->scalingList, "off"))
        scalingList.enabled = false;
    else if (!strcmp(p->scalingList, "default"))
        scalingList.setDefaultScalingList();
    else if (scalingList.parseScalingList(p->scalingList))
        aborted = true;

    ThreadPool* lookaheadPools = threadPools;
    int lookaheadPoolCount = poolCount;
    if (p->lookaheadThreads > 0)
    {
        lookaheadPoolCount = poolCount;
        lookaheadPools = ThreadPool::allocThreadPools(p, lookaheadPoolCount, true);
    }
    lookahead = new Lookahead(p, lookaheadPools);
    // The lookahead registers with one pool only: the first of its own when lookaheadThreads is
    // set, else the first shared one, whose workers were started above.
    if (lookaheadPoolCount)
    {
        ThreadPool& first = lookaheadPools[0];
        first.addProvider(*lookahead);
    }
    if (p->lookaheadThreads > 0)
        for (int i = 0; i < lookaheadPoolCount; i++)
            if (!lookaheadPools[i].start())
            {
                general_log(p, who, ZORV_LOG_ERROR, "unable to start the lookahead's workers, aborting\n");
                aborted = true;
            }
    lookahead->numPools = lookaheadPoolCount;

    dpb = new DPB(*p);
    rateControl = new RateControl(*p);

    // The SPS must be filled before the steps below, which take the chroma format and picture size
    // from it.
    initVPS(&vps);
    initSPS(&sps);
    initPPS(&pps);

    if (p->vbvBufsize)
    {
        // 18 * 16 * 1024 entries of two bytes, 589824 bytes in all.
        emergencyOffsets = (uint16_t(*)[NUM_EMERGENCY_CATEGORIES][MAX_EMERGENCY_COEFFS])zorv_malloc(
            sizeof(uint16_t) * NUM_EMERGENCY_QP * NUM_EMERGENCY_CATEGORIES * MAX_EMERGENCY_COEFFS);
        if (!emergencyOffsets)
        {
            general_log(p, who, ZORV_LOG_ERROR, "Unable to allocate memory\n");
            aborted = true;
            return;
        }
        buildEmergencyOffsets();
    }
    else
        scalingList.setupQuantMatrices(sps.chromaFormatIdc);

    uint32_t frameRows = (sps.picHeightInLumaSamples + p->ctu - 1) / p->ctu;
    uint32_t frameColumns = (sps.picWidthInLumaSamples + p->ctu - 1) / p->ctu;
    for (int i = 0; i < p->frameThreads; i++)
        if (!frameEncoders[i]->init(this, frameRows, frameColumns))
        {
            general_log(p, who, ZORV_LOG_ERROR, "Unable to initialize frame encoder, aborting\n");
            aborted = true;
        }

    // Each thread sets itself up before the next starts; a thread that
    // could not be created never signals, so nothing waits for it.
    for (int i = 0; i < p->frameThreads; i++)
    {
        if (!frameEncoders[i]->start())
        {
            general_log(p, who, ZORV_LOG_ERROR, "unable to start frame encoder thread %d, aborting\n", i);
            aborted = true;
            continue;
        }
        frameEncoders[i]->done.wait();
    }

    if (p->hrd)
        rateControl->initHRD(sps);
    if (!rateControl->init(sps))
        aborted = true;
    if (!lookahead->create())
        aborted = true;

    memset(refIdxCountL0, 0, sizeof(refIdxCountL0));
    memset(refIdxCountL1, 0, sizeof(refIdxCountL1));

    if (p->analysisReuseMode)
    {
        const char* name = analysisFileName(p);
        // Every mode but load opens with "wb", which empties an existing file at once.
        analysisFile = fopen(name, p->analysisReuseMode == ZORV_ANALYSIS_LOAD ? "rb" : "wb");
        if (!analysisFile)
        {
            general_log(nullptr, who, ZORV_LOG_ERROR, "Analysis load/save: failed to open file %s\n", name);
            aborted = true;
        }
    }

    if (p->multiPassOptAnalysis || p->multiPassOptDistortion)
    {
        const char* name = analysisFileName(p);
        // A pass may both read and write statistics. Writing to the ".temp" name keeps the
        // previous pass's file readable under the final name until destroy renames the new one
        // over it.
        if (p->statsWrite)
        {
            char* temp = tempName(name);
            if (!temp)
            {
                general_log(nullptr, who, ZORV_LOG_ERROR, "unable to allocate memory for filename\n");
                aborted = true;
            }
            else
            {
                analysisPassOut = fopen(temp, "wb");
                if (!analysisPassOut)
                {
                    general_log(nullptr, who, ZORV_LOG_ERROR, "Analysis 2 pass: failed to open file %s.temp\n", name);
                    aborted = true;
                }
                zorv_free(temp);
            }
        }
        if (p->statsRead)
        {
            analysisPassIn = fopen(name, "rb");
            if (!analysisPassIn)
            {
                general_log(nullptr, who, ZORV_LOG_ERROR, "Analysis 2 pass: failed to open file %s\n", name);
                aborted = true;
            }
        }
    }

    // With no reordering, no lookahead and a single frame encoder, encode can start a picture and
    // collect it within the same call.
    zeroLatency = !p->bframes && !p->rcLookahead && p->frameThreads == 1;

    if (parseLambdaFile(p))
        aborted = true;

    encodeStartTime = zorv_mdate();
    nalList.annexB = !!p->annexb;
}

void Encoder::stopJobs()
{
    // Rate control goes first: a frame encoder still waiting in it could not finish the picture
    // collected below.
    if (rateControl)
        rateControl->terminate();
    if (lookahead)
        lookahead->stopJobs();
    for (FrameEncoder* fe : frameEncoders)
    {
        if (!fe)
            continue;
        if (fe->isStarted())
        {
            // Collecting the picture lets the thread finish its current work before it is told to
            // end.
            fe->getEncodedPicture(nalList);
            // The flag must be cleared before the trigger, so that the woken thread sees it and
            // leaves.
            fe->threadActive = false;
            fe->enable.trigger();
        }
        fe->stop();
    }
    // The workers stop last, since the frame encoders may need them to finish their pictures.
    for (int i = 0; i < poolCount; i++)
        threadPools[i].stopWorkers();
}

// Runs after stopJobs, because the threads use the objects freed here. Pointers are cleared as
// they are released.
void Encoder::destroy()
{
    // Gives back the reference held for the picture last lent to the caller.
    if (exportedPicture)
    {
        exportedPicture->countRefEncoders--;
        exportedPicture = nullptr;
    }
    // The frame encoders' copy of the last registered payload.
    zorv_free(lastRegisteredSei.payload);
    lastRegisteredSei = RegisteredSei();
    freeHeldAnalyses();
    for (FrameEncoder*& fe : frameEncoders)
        if (fe)
        {
            fe->destroy();
            delete fe;
            fe = nullptr;
        }
    delete[] threadPools;
    threadPools = nullptr;
    poolCount = 0;
    if (lookahead)
    {
        lookahead->destroy();
        delete lookahead;
        lookahead = nullptr;
    }
    delete dpb;
    dpb = nullptr;
    if (rateControl)
    {
        rateControl->destroy();
        delete rateControl;
        rateControl = nullptr;
    }
    zorv_free(emergencyOffsets);
    emergencyOffsets = nullptr;
    if (analysisFile)
        fclose(analysisFile);
    analysisFile = nullptr;

    // The two records share their texts, which are freed once, through param. Only a scaling-list
    // name that differs belongs to latestParam alone and is freed here.
    if (latestParam && latestParam != param)
    {
        if (param && latestParam->scalingList != param->scalingList)
            free(latestParam->scalingList);
        zorv_param_free(latestParam);
    }
    latestParam = nullptr;

    if (analysisPassIn)
        fclose(analysisPassIn);
    analysisPassIn = nullptr;
    if (analysisPassOut)
    {
        // The new file replaces the old one in a single rename, so a failed
        // rename leaves the old file as it was.
        fclose(analysisPassOut);
        analysisPassOut = nullptr;
        // This must come before the texts are released, as the name may be one of them.
        const char* name = analysisFileName(param);
        char* temp = tempName(name);
        if (!temp)
            general_log(nullptr, "zorv", ZORV_LOG_ERROR, "unable to allocate memory for filename\n");
        // Without a temporary name the rename is skipped, and this message is logged too.
        if (!temp || rename(temp, name))
            general_log(nullptr, "zorv", ZORV_LOG_ERROR, "failed to rename analysis stats file to \"%s\"\n", name);
        zorv_free(temp);
    }

    // param goes last because the steps above still read it; the CSV stream is closed while the
    // record that holds it exists.
    if (param)
    {
        if (param->csvStream)
            zorv_csvlog_close(param->csvStream);
        param->csvStream = nullptr;
        releaseParamTexts(param);
        zorv_param_free(param);
        param = nullptr;
    }
}

} // namespace zorv
