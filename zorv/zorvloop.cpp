// What the encode loop of the program does for each picture: the QP-file
// line, the dithering of deep input and the status line.
#include "zorv/zorvcli.h"

#include <cstring>

#include "zorv/common/common.h"
#include "zorv/zorv-extras.h"

namespace zorv {

bool ditherPicture(const zorv_api& api, zorv_picture& pic, int width, int height, int16_t* errorBuffer, int depth)
{
    // A refused picture keeps its deeper samples and its label: relabelled,
    // two-byte samples would be read as bytes.
    if (!zorv_dither_image(api, pic, width, height, errorBuffer, depth))
        return false;
    pic.bitDepth = depth;
    return true;
}

void CLIOptions::printStatus(uint32_t frameNum)
{
    char buf[200];
    int64_t now = zorv_mdate();
    if (!showProgress || !frameNum)
        return;
    // Lines at least 250 ms apart; a clock that went back waits too.
    if (lastStatusTime && now - lastStatusTime < 250000)
        return;

    int64_t elapsed = now - startTime;
    double fps = elapsed > 0 ? frameNum * 1000000. / elapsed : 0;
    double bitrate = (double)totalBytes * 0.008 * param->fpsNum / param->fpsDenom / frameNum;
    if (framesToEncode)
    {
        int eta = (int)(elapsed * ((int64_t)framesToEncode - frameNum) / ((int64_t)frameNum * 1000000));
        snprintf(buf, sizeof(buf), "zorv [%.1f%%] %d/%d frames, %.2f fps, %.2f kb/s, eta %d:%02d:%02d",
                 100. * frameNum / framesToEncode, (int)frameNum, (int)framesToEncode, fps, bitrate, eta / 3600,
                 (eta / 60) % 60, eta % 60);
    }
    else
        snprintf(buf, sizeof(buf), "zorv %d frames: %.2f fps, %.2f kb/s", (int)frameNum, fps, bitrate);
    fprintf(stderr, "%s  \r", buf + 5);
    fflush(stderr);
    lastStatusTime = now;
}

namespace {

// One QP-file line: 2 or 3 fields read, 0 for a line of white space only,
// EOF at the end of the file.
int readQPLine(FILE* file, int& num, char& type, int& qp)
{
    char line[1024];
    for (;;)
    {
        if (!fgets(line, sizeof(line), file))
            return EOF;
        size_t n = strlen(line);
        // The rest of an over-long line belongs to it.
        if (n && line[n - 1] != '\n' && !feof(file))
        {
            int ch;
            while ((ch = fgetc(file)) != EOF && ch != '\n')
                ;
        }
        qp = -1;
        int ret = sscanf(line, "%d %c%*[ \t]%d", &num, &type, &qp);
        if (ret != EOF)
            return ret;
        // Blank lines are skipped like the white space they hold.
    }
}

} // namespace

bool CLIOptions::parseQPFile(zorv_picture& pic)
{
    pic.sliceType = 0;
    pic.forceQp = 0;
    int num = -1;
    while (num < pic.poc)
    {
        off_t filePos = ftello(qpFile);
        int qp = -1;
        char type = 0;
        int ret = readQPLine(qpFile, num, type, qp);
        if (ret == EOF || (ret >= 1 && num > pic.poc))
        {
            fseeko(qpFile, filePos, SEEK_SET);
            return true;
        }
        if (ret >= 2 && num < pic.poc)
            continue;
        if (ret < 2 || qp < -1 || qp > 51)
            return false;
        int sliceType;
        switch (type)
        {
        case 'I': sliceType = 1; break;
        case 'i': sliceType = 2; break;
        case 'K': sliceType = param->openGop ? 2 : 1; break;
        case 'P': sliceType = 3; break;
        case 'B': sliceType = 4; break;
        case 'b': sliceType = 5; break;
        default: return false;
        }
        pic.sliceType = sliceType;
        if (qp >= 0)
            pic.forceQp = qp + 1;
        return true;
    }
    return true;
}

} // namespace zorv
