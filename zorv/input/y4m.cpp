#include "zorv/input/y4m.h"
#include "zorv/common/common.h"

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

// "n:d", or a decimal rate "i.f" giving (i x 10^k + f) / 10^k, where either
// digit run may be empty ("25." is 25/1).
bool parseRate(const char* s, int& num, int& den)
{
    if (strchr(s, ':'))
        return parseRatio(s, num, den);
    const char* dot = strchr(s, '.');
    if (!dot)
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

// Colour tags that are tokens of their own. Their layouts are known exactly,
// so a depth suffix behind mono or mono16 is refused rather than ignored.
struct ColourTag { const char* name; int csp; int depth; };
const ColourTag namedColourTags[] =
{
    { "mono",     ZORV_CSP_I400, 8 },
    { "mono16",   ZORV_CSP_I400, 16 },
    { "420jpeg",  ZORV_CSP_I420, 0 },
    { "420mpeg2", ZORV_CSP_I420, 0 },
};

// Otherwise the token, the run of characters '0' to 'o', names the layout:
// 420, 422, 444, or none (4:2:0). A 'p' behind it introduces a run of digits,
// the depth, taken when it is 8 to 16 (any other value, or no digit, keeps
// the depth in force); whatever follows is passed over (420paldv). Other
// tokens (411, 444alpha, mono10, an empty one) are refused, not read as 4:2:0.
bool parseColour(const char* s, int& csp, int& depth)
{
    for (const ColourTag& t : namedColourTags)
    {
        if (!strcmp(s, t.name))
        {
            csp = t.csp;
            if (t.depth)
                depth = t.depth;
            return true;
        }
    }

    size_t n = 0;
    while (s[n] >= '0' && s[n] <= 'o')
        n++;
    int layout;
    if (n == 3 && !strncmp(s, "420", 3))
        layout = ZORV_CSP_I420;
    else if (n == 3 && !strncmp(s, "422", 3))
        layout = ZORV_CSP_I422;
    else if (n == 3 && !strncmp(s, "444", 3))
        layout = ZORV_CSP_I444;
    else
        return false;

    if (s[n] == 'p')
    {
        // Saturates above 16, so a long run cannot overflow.
        int d = 0;
        for (const char* p = s + n + 1; *p >= '0' && *p <= '9'; p++)
            d = d > 16 ? d : d * 10 + (*p - '0');
        if (d >= 8 && d <= 16)
            depth = d;
    }
    csp = layout;
    return true;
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
    // The file signature, up to the first blank, is passed over unchecked.
    int c = ifs->get();
    for (int n = 0; c != -1 && c != ' ' && c != '\n'; n++)
    {
        if (n == maxTagValue)
            return false;
        c = ifs->get();
    }

    // Every blank is followed by a tag character, also a second blank, whose
    // value is then passed over like that of any unknown tag.
    while (c == ' ')
    {
        int tag = ifs->get();
        if (tag == -1 || tag == '\n')
            break;

        // The value runs to the next blank or line feed. Only the tags read
        // here keep their text; others (interlacing I, comments X, ...) may
        // be of any length.
        bool keep = tag && strchr("WHFAC", tag) != NULL;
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

    // Whatever follows the marker up to the line feed (frame parameters) is
    // passed over; the line is bounded so that a stream without line feeds
    // cannot hold the reader.
    for (int len = 6; len <= MAX_FRAME_LINE; len++)
    {
        int c = ifs->get();
        if (c == '\n')
            return MARKER_OK;
        if (c == -1)
            return MARKER_END;   // the frame cannot follow: end as at the end of the data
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
        // As when reading, whatever follows the marker up to the line feed
        // belongs to the frame line.
        const char* lf = (const char*)memchr(line + 5, '\n', (size_t)n - 5);
        if (!lf)
            break;
        int64_t len = lf - line + 1;
        if (size - pos - len < frameSize)
            break;   // a partial last frame is not counted
        count++;
        pos += len + frameSize;
    }
    return count;
}

} // namespace zorv
