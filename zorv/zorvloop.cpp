// What the encode loop of the program does for each picture: the QP-file
// line, the dithering of deep input and the status line.
#include "zorv/zorvcli.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// One QP-file line: a picture number, optional blanks, a frame-type letter
// and optionally blanks or tabs and a QP; white space may end the line.
struct QPLine
{
    int  num;
    char type;
    int  qp;   // -1 when absent
};

enum QPLineResult { QPLINE_OK, QPLINE_BAD, QPLINE_END };

// The slice type a frame-type letter forces, 0 for no letter of the format.
int sliceTypeOf(char type, bool openGop)
{
    switch (type)
    {
    case 'I': return 1;
    case 'i': return 2;
    case 'K': return openGop ? 2 : 1;
    case 'P': return 3;
    case 'B': return 4;
    case 'b': return 5;
    default: return 0;
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A decimal int with an optional sign; false when there is none or it does
// not fit.
bool readInt(const char*& p, int& out)
{
    const char* s = p;
    if (*s == '-' || *s == '+')
        s++;
    if (*s < '0' || *s > '9')
        return false;
    errno = 0;
    char* end;
    long v = strtol(p, &end, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = (int)v;
    p = end;
    return true;
}

// Reads the line's fields; false with the reason when the line is not one
// the format allows. A line of white space only is reported as blank.
bool parseQPLine(const char* text, QPLine& line, bool& blank, const char*& why)
{
    const char* p = text;
    while (isBlank(*p))
        p++;
    blank = !*p;
    if (blank)
        return true;
    // A line refused after its number keeps it, for the reader that leaves
    // a later picture's line alone until that picture comes.
    line.num = -1;
    if (!readInt(p, line.num) || line.num < 0)
        return line.num = -1, why = "no picture number", false;
    while (*p == ' ' || *p == '\t')
        p++;
    line.type = *p;
    if (!sliceTypeOf(*p, false))
        return why = "no frame type I, i, K, P, B or b", false;
    p++;
    line.qp = -1;
    const char* q = p;
    while (*q == ' ' || *q == '\t')
        q++;
    if (q > p && *q && !isBlank(*q))
    {
        if (!readInt(q, line.qp))
            return why = "the QP is not a number", false;
        if (line.qp < -1 || line.qp > 51)
            return why = "the QP is outside -1..51", false;
        p = q;
    }
    while (isBlank(*p))
        p++;
    if (*p)
        return why = "text follows the last field", false;
    return true;
}

// The next line that is not blank; lineNo counts the lines read.
QPLineResult readQPLine(FILE* file, QPLine& line, int& lineNo, const char*& why)
{
    char text[1024];
    for (;;)
    {
        if (!fgets(text, sizeof(text), file))
            return QPLINE_END;
        lineNo++;
        size_t n = strlen(text);
        if (n == sizeof(text) - 1 && text[n - 1] != '\n' && !feof(file))
        {
            why = "the line is longer than 1022 characters";
            line.num = -1;
            return QPLINE_BAD;
        }
        bool blank;
        if (!parseQPLine(text, line, blank, why))
            return QPLINE_BAD;
        if (!blank)
            return QPLINE_OK;
    }
}

} // namespace

bool CLIOptions::openQPFile(const char* name)
{
    if (qpFile)
        fclose(qpFile);
    qpFile = NULL;

    // Opened without blocking, so that a pipe no writer opens cannot hold
    // the run before its type is known.
    int fd;
    do
        fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && !fstat(fd, &st) && !S_ISREG(st.st_mode))
    {
        close(fd);
        general_log(param, "zorv", ZORV_LOG_ERROR, "qpfile <%s> is not a regular file\n", name);
        return false;
    }
    if (fd >= 0)
    {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        qpFile = fdopen(fd, "rb");
        if (!qpFile)
            close(fd);
    }
    if (!qpFile)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "%s qpfile not found or error in opening qp file\n", name);
        return false;
    }

    QPLine line;
    int lineNo = 0;
    int last = -1;
    const char* why = NULL;
    for (;;)
    {
        QPLineResult r = readQPLine(qpFile, line, lineNo, why);
        if (r == QPLINE_END)
            break;
        if (r == QPLINE_OK && line.num <= last)
            why = "its picture number does not follow the line before (the lines must be in picture order)";
        if (r == QPLINE_BAD || line.num <= last)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "qpfile <%s> line %d: %s\n", name, lineNo, why);
            return false;
        }
        last = line.num;
    }
    if (ferror(qpFile) || fseeko(qpFile, 0, SEEK_SET))
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "qpfile <%s> cannot be read\n", name);
        return false;
    }
    return true;
}

bool CLIOptions::parseQPFile(zorv_picture& pic)
{
    pic.sliceType = 0;
    pic.forceQp = 0;
    int num = -1;
    while (num < pic.poc)
    {
        off_t filePos = ftello(qpFile);
        QPLine line;
        int lineNo = 0;
        const char* why;
        QPLineResult ret = readQPLine(qpFile, line, lineNo, why);
        if (ret == QPLINE_BAD && line.num <= pic.poc)
            return false;
        if (ret == QPLINE_END || line.num > pic.poc)
            return filePos >= 0 && !fseeko(qpFile, filePos, SEEK_SET) && !ferror(qpFile);
        num = line.num;
        if (num < pic.poc)
            continue;
        pic.sliceType = sliceTypeOf(line.type, param->openGop != 0);
        if (line.qp >= 0)
            pic.forceQp = line.qp + 1;
        return true;
    }
    return true;
}

} // namespace zorv
