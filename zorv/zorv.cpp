// The zorv program: reads pictures, encodes them through the interface
// table, writes the byte stream and, when asked, the reconstructed pictures
// and the player pipe.
#include "zorv/zorvcli.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <queue>

#include "zorv/common/common.h"
#include "zorv/output/reconplay.h"

using namespace zorv;

namespace {

volatile sig_atomic_t b_ctrl_c = 0;

void sigint_handler(int)
{
    b_ctrl_c = 1;
}

// The zones array of the record: no part of the library releases it (the
// encoder's copies share it with this record), so the program that had it
// made frees it once the encoder is gone.
void releaseZones(zorv_param* param)
{
    zorv_free(param->zones);
    param->zones = NULL;
    param->zoneCount = 0;
}

enum ExitCode
{
    EXIT_DONE = 0,
    EXIT_COMMAND_LINE = 1,
    EXIT_OPEN = 2,
    EXIT_HEADERS = 3,
    EXIT_ABORT = 4,
};

} // namespace

int main(int argc, char** argv)
{
    CLIOptions cliopt;
    cliopt.startTime = zorv_mdate();
    if (cliopt.parse(argc, argv))
    {
        cliopt.destroy();
        if (cliopt.api && cliopt.param)
        {
            releaseZones(cliopt.param);
            cliopt.api->param_free(cliopt.param);
        }
        return EXIT_COMMAND_LINE;
    }

    const zorv_api* api = cliopt.api;
    zorv_param* param = cliopt.param;

    cliopt.output->setParam(param);

    ReconPlay* reconPlay = NULL;
    if (cliopt.playerCommand)
        reconPlay = new ReconPlay(cliopt.playerCommand, *param);

    zorv_encoder* encoder = api->encoder_open(param);
    if (!encoder)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "failed to open encoder\n");
        delete reconPlay;
        cliopt.destroy();
        releaseZones(param);
        api->param_free(param);
        api->cleanup();
        return EXIT_OPEN;
    }
    api->encoder_parameters(encoder, param);

    if (signal(SIGINT, sigint_handler) == SIG_ERR)
        general_log(param, "zorv", ZORV_LOG_ERROR, "Unable to register CTRL+C handler: %s\n", strerror(errno));

    // The negated timestamps of the two largest output pictures, for writers
    // that need them.
    std::priority_queue<int64_t>* ptsQueue = cliopt.output->needPTS() ? new std::priority_queue<int64_t>() : NULL;

    zorv_picture pictureIn;
    zorv_picture pictureOut;
    zorv_picture* reconTarget = NULL;
    if (cliopt.recon || param->analysisReuseMode || ptsQueue || reconPlay || param->csvLogLevel)
        reconTarget = &pictureOut;
    zorv_nal* nal = NULL;
    uint32_t nalCount = 0;
    uint32_t inFrameCount = 0;
    uint32_t outFrameCount = 0;
    int16_t* errorBuf = NULL;
    zorv_stats stats;
    int ret = EXIT_DONE;
    bool headersFailed = false;
    bool inputFailed = false;

    // A writer that could not store what it was given ends the run: its own
    // message says why.
    auto writeFailed = [&]() {
        b_ctrl_c = 1;
        ret = EXIT_ABORT;
    };

    if (!param->repeatHeaders)
    {
        if (api->encoder_headers(encoder, &nal, &nalCount) < 0)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "Failure generating stream headers\n");
            ret = EXIT_HEADERS;
            headersFailed = true;
        }
        else
        {
            int bytes = cliopt.output->writeHeaders(nal, nalCount);
            if (bytes < 0)
            {
                writeFailed();
                headersFailed = true;
            }
            else
                cliopt.totalBytes += (uint64_t)bytes;
        }
    }

    // Hands out one encode call's results; false when a writer failed.
    auto deliver = [&](int n) -> bool {
        if (reconPlay && n > 0)
            reconPlay->writePicture(*reconTarget);
        outFrameCount += (uint32_t)n;
        if (reconTarget && n > 0 && cliopt.recon && !cliopt.recon->writePicture(pictureOut))
            return false;
        if (nalCount)
        {
            int bytes = cliopt.output->writeFrame(nal, nalCount, pictureOut);
            if (bytes < 0)
                return false;
            cliopt.totalBytes += (uint64_t)bytes;
            if (ptsQueue)
            {
                ptsQueue->push(-pictureOut.pts);
                if (ptsQueue->size() == 3)
                    ptsQueue->pop();
            }
        }
        cliopt.printStatus(outFrameCount);
        return true;
    };

    if (!headersFailed)
    {
        api->picture_init(param, &pictureIn);

        if (cliopt.dither)
        {
            uint32_t size = (uint32_t)(param->inputWidth + 1) * sizeof(int16_t);
            errorBuf = (int16_t*)zorv_malloc(size);
            if (errorBuf)
                memset(errorBuf, 0, size);
            else
                cliopt.dither = false;
        }

        // The encode loop: one call per input picture.
        while (!b_ctrl_c)
        {
            pictureIn.poc = (int)inFrameCount;
            // The whole file was checked at the start: a line that cannot be
            // used now means the file itself changed or failed.
            if (cliopt.qpFile && !cliopt.parseQPFile(pictureIn))
            {
                general_log(NULL, "zorv", ZORV_LOG_ERROR, "can't parse qpfile for frame %d\n", pictureIn.poc);
                fclose(cliopt.qpFile);
                cliopt.qpFile = NULL;
                writeFailed();
                break;
            }

            zorv_picture* picIn = &pictureIn;
            const bool countReached = cliopt.framesToEncode && inFrameCount >= cliopt.framesToEncode;
            if (countReached || !cliopt.input->readPicture(pictureIn))
            {
                picIn = NULL;
                // The pictures before a damaged one are encoded and flushed,
                // but the run did not read what it was asked to. A count
                // taken from the input's size stops at the damage.
                const char* why = countReached && cliopt.framesGiven ? NULL : cliopt.input->failure();
                if (why)
                {
                    general_log(param, "zorv", ZORV_LOG_ERROR, "%s\n", why);
                    inputFailed = true;
                }
            }
            else
            {
                inFrameCount++;
                if (pictureIn.bitDepth > param->bitdepth && cliopt.dither)
                    ditherPicture(*api, pictureIn, cliopt.input->getWidth(), cliopt.input->getHeight(), errorBuf,
                                  param->bitdepth);
                pictureIn.pts = pictureIn.poc;
            }

            int n = api->encoder_encode(encoder, &nal, &nalCount, picIn, reconTarget);
            if (n < 0)
            {
                b_ctrl_c = 1;
                ret = EXIT_ABORT;
                break;
            }
            if (!deliver(n))
            {
                writeFailed();
                break;
            }
            if (!picIn)
                break;
        }

        // The flush loop: calls without a picture until nothing is left.
        while (!b_ctrl_c)
        {
            int n = api->encoder_encode(encoder, &nal, &nalCount, NULL, reconTarget);
            if (n < 0)
            {
                ret = EXIT_ABORT;
                break;
            }
            if (!deliver(n))
            {
                writeFailed();
                break;
            }
            if (!n)
                break;
        }

        if (cliopt.showProgress)
            fprintf(stderr, "%*s\r", 80, " ");
    }

    // The player gets every picture it was handed unless the run was cut
    // short; a player that could not take them all fails the run.
    if (reconPlay && !reconPlay->finish(!b_ctrl_c) && !b_ctrl_c)
    {
        general_log(param, "exec", ZORV_LOG_ERROR, "the player command <%s> failed: %s\n", cliopt.playerCommand,
                    reconPlay->failureReason());
        if (ret == EXIT_DONE)
            ret = EXIT_ABORT;
    }
    delete reconPlay;

    api->encoder_get_stats(encoder, &stats, sizeof(stats));
    if (param->csv && !b_ctrl_c)
        api->encoder_log(encoder, argc, argv);
    // The log's rows are flushed one by one: an error now means a row is
    // missing.
    if (param->csv && param->csvStream && ferror(param->csvStream))
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "CSV log file <%s> could not be written completely\n", param->csv);
        if (ret == EXIT_DONE)
            ret = EXIT_ABORT;
    }
    api->encoder_close(encoder);
    if (inputFailed && ret == EXIT_DONE)
        ret = EXIT_ABORT;

    int64_t secondLargestPts = 0;
    int64_t largestPts = 0;
    if (ptsQueue && ptsQueue->size() >= 2)
    {
        secondLargestPts = -ptsQueue->top();
        ptsQueue->pop();
        largestPts = -ptsQueue->top();
        ptsQueue->pop();
    }
    delete ptsQueue;
    if (!cliopt.output->closeFile(largestPts, secondLargestPts) && ret == EXIT_DONE)
        ret = EXIT_ABORT;

    if (b_ctrl_c)
        general_log(param, NULL, ZORV_LOG_INFO, "aborted at input frame %d, output frame %d\n",
                    (int)(inFrameCount + cliopt.seek), (int)stats.encodedPictureCount);

    api->cleanup();
    if (!cliopt.destroy() && ret == EXIT_DONE)
        ret = EXIT_ABORT;
    releaseZones(param);
    api->param_free(param);
    zorv_free(errorBuf);
    return ret;
}
