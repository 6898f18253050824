#include "y4m.h"
#include "common.h"

#include <climits>
#include <cstring>

namespace zorv {

namespace {

const int maxTagValue = 64;

// A run of decimal digits, nothing else, at most max. Values are bounded as
// they accumulate, so no input can overflow them.
bool parseNumber(const char* s, int64_t max, int64_t& out)
{
    if (!*s)
        return false;
    int64_t v = 0;
    for (; *s; s++)
    {
        if (*s < '0' || *s > '9')
            return false;
        v = v * 10 + (*s - '0');
        if (v > max)
            return false;
    }
    out = v;
    return true;
}

// "a:b" with two numbers.
bool parseRatio(const char* s, int& a, int& b)
{
    const char* colon = strchr(s, ':');
    if (!colon || colon - s >= maxTagValue)
        return false;
    char left[maxTagValue + 1];
    memcpy(left, s, colon - s);
    left[colon - s] = 0;
    int64_t x, y;
    if (!parseNumber(left, INT_MAX, x) || !parseNumber(colon + 1, INT_MAX, y))
        return false;
    a = (int)x;
    b = (int)y;
    return true;
}

// "n:d", or a decimal rate "i.f" giving (i x 10^k + f) / 10^k.
bool parseRate(const char* s, int& num, int& den)
{
    if (strchr(s, ':'))
        return parseRatio(s, num, den);
    const char* dot = strchr(s, '.');
    if (!dot || dot == s || !dot[1])
        return false;
    int64_t n = 0, d = 1;
    for (const char* p = s; *p; p++)
    {
        if (p == dot)
            continue;
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
        if (p > dot)
            d *= 10;
        if (n > INT_MAX || d > INT_MAX)
            return false;
    }
    num = (int)n;
    den = (int)d;
    return true;
}

// The colour tags this reader understands; any other is refused rather than
// guessed. Depth 0 keeps the depth in force.
struct ColourTag { const char* name; int csp; int depth; };
const ColourTag colourTags[] =
{
    { "420",      ZORV_CSP_I420, 0 },
    { "420jpeg",  ZORV_CSP_I420, 0 },
    { "420mpeg2", ZORV_CSP_I420, 0 },
    { "420paldv", ZORV_CSP_I420, 0 },
    { "422",      ZORV_CSP_I422, 0 },
    { "444",      ZORV_CSP_I444, 0 },
    { "mono",     ZORV_CSP_I400, 8 },
    { "mono16",   ZORV_CSP_I400, 16 },
};

// Plain tags, or 420/422/444 followed by 'p' and a depth of 8 to 16.
bool parseColour(const char* s, int& csp, int& depth)
{
    for (const ColourTag& t : colourTags)
    {
        if (!strcmp(s, t.name))
        {
            csp = t.csp;
            if (t.depth)
                depth = t.depth;
            return true;
        }
    }
    int64_t d;
    if (strlen(s) > 4 && s[3] == 'p' && parseNumber(s + 4, 16, d) && d >= 8)
    {
        for (const ColourTag& t : colourTags)
        {
            if (!t.depth && !strncmp(s, t.name, 3) && !t.name[3])
            {
                csp = t.csp;
                depth = (int)d;
                return true;
            }
        }
    }
    return false;
}

} // namespace

Y4MInput::Y4MInput(InputFileInfo& info)
{
    colorSpace = info.csp;
    sarWidth = info.sarWidth;
    sarHeight = info.sarHeight;
    width = info.width;
    height = info.height;
    rateNum = info.fpsNum;
    rateDenom = info.fpsDenom;
    depth = info.depth;

    if (!openStream(info.filename))
        return;
    if (!parseHeader())
    {
        dropStream();
        return;
    }

    // The header bounds keep this far below 2^31 (8192 x 4320 x 3 x 2 bytes).
    frameSize = (int)frameBytes(colorSpace, width, height, depth);

    threadActive.store(true);
    if (!allocBuffers())
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "y4m: buffer allocation failure, aborting");
        threadActive.store(false);
        dropStream();
        return;
    }

    info.width = width;
    info.height = height;
    info.sarHeight = sarHeight;
    info.sarWidth = sarWidth;
    info.fpsNum = rateNum;
    info.fpsDenom = rateDenom;
    info.csp = colorSpace;
    info.depth = depth;
    info.frameCount = -1;
    if (strcmp(info.filename, "-"))
        info.frameCount = countFrames();

    // Each skipped frame's line is read like any other, so frame parameters
    // cannot shift the position; a seek past the data leaves nothing to read.
    for (int i = 0; i < info.skipFrames && !ifs->fail(); i++)
    {
        if (!readFrameHeader())
        {
            threadActive.store(false);
            break;
        }
        ifs->skip(frameSize);
    }
}

Y4MInput::~Y4MInput()
{
    stopThread();
}

bool Y4MInput::parseHeader()
{
    // The file signature, up to the first blank.
    char sig[16];
    int n = 0;
    int c = ifs->get();
    while (c != -1 && c != ' ' && c != '\n')
    {
        if (n == (int)sizeof(sig) - 1)
            return false;
        sig[n++] = (char)c;
        c = ifs->get();
    }
    sig[n] = 0;
    if (strcmp(sig, "YUV4MPEG2"))
        return false;

    while (c == ' ')
    {
        int tag = ifs->get();
        if (tag == ' ')
        {
            c = tag;
            continue;
        }
        if (tag == -1 || tag == '\n')
            break;

        // The value runs to the next blank or line feed. Only the tags read
        // here keep their text; others (interlacing I, comments X, ...) may
        // be of any length.
        bool keep = strchr("WHFAC", tag) != NULL;
        char value[maxTagValue + 1];
        int len = 0;
        for (c = ifs->get(); c != -1 && c != ' ' && c != '\n'; c = ifs->get())
        {
            if (!keep)
                continue;
            if (len == maxTagValue)
                return false;
            value[len++] = (char)c;
        }
        value[len] = 0;

        int64_t v;
        switch (tag)
        {
        case 'W':
            if (!parseNumber(value, INT_MAX, v))
                return false;
            width = (int)v;
            break;
        case 'H':
            if (!parseNumber(value, INT_MAX, v))
                return false;
            height = (int)v;
            break;
        case 'F':
            if (!parseRate(value, rateNum, rateDenom))
                return false;
            break;
        case 'A':
            if (!parseRatio(value, sarWidth, sarHeight))
                return false;
            break;
        case 'C':
            if (!parseColour(value, colorSpace, depth))
                return false;
            break;
        default:
            break;
        }
    }

    if (width < 64 || width > 8192 || height < 64 || height > 4320)
        return false;
    if (rateNum <= 0 || rateDenom <= 0)
        return false;
    int rate = rateNum / rateDenom;
    if (rate < 1 || rate > 300)
        return false;
    // Semi-planar colour spaces given on the command line are refused here.
    if (colorSpace < ZORV_CSP_I400 || colorSpace > ZORV_CSP_I444)
        return false;
    if (depth < 1 || depth > 16)
        return false;
    return true;
}

Y4MInput::MarkerResult Y4MInput::readFrameMarker()
{
    char marker[5];
    size_t n = ifs->read(marker, sizeof(marker));
    if (n < sizeof(marker))
        return ifs->eof() || ifs->isInterrupted() ? MARKER_END : MARKER_BAD;
    if (memcmp(marker, "FRAME", 5))
        return MARKER_BAD;

    int c = ifs->get();
    if (c == '\n')
        return MARKER_OK;
    if (c != ' ')
        return c == -1 && (ifs->eof() || ifs->isInterrupted()) ? MARKER_END : MARKER_BAD;

    // Frame parameters are passed over.
    for (int len = 6; len < MAX_FRAME_LINE; len++)
    {
        c = ifs->get();
        if (c == '\n')
            return MARKER_OK;
        if (c == -1)
            return ifs->eof() || ifs->isInterrupted() ? MARKER_END : MARKER_BAD;
    }
    return MARKER_BAD;
}

bool Y4MInput::readFrameHeader()
{
    MarkerResult r = readFrameMarker();
    if (r == MARKER_BAD)
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "y4m: frame header missing\n");
    return r == MARKER_OK;
}

int Y4MInput::countFrames()
{
    int64_t pos = ifs->tell();
    if (pos < 0)
        return -1;
    int64_t size = ifs->size();
    if (size <= 0)
        return -1;

    char line[MAX_FRAME_LINE];
    int count = 0;
    while (pos < size && count < INT_MAX)
    {
        int64_t want = size - pos < (int64_t)MAX_FRAME_LINE ? size - pos : (int64_t)MAX_FRAME_LINE;
        int64_t n = ifs->peekAt(pos, line, (size_t)want);
        if (n < 6 || memcmp(line, "FRAME", 5))
            break;
        int64_t len = 0;
        if (line[5] == '\n')
            len = 6;
        else if (line[5] == ' ')
        {
            const char* lf = (const char*)memchr(line + 6, '\n', (size_t)n - 6);
            if (!lf)
                break;
            len = lf - line + 1;
        }
        else
            break;
        if (size - pos - len < frameSize)
            break;   // a partial last frame is not counted
        count++;
        pos += len + frameSize;
    }
    return count;
}

} // namespace zorv
