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
// stated: the depth the tag says the samples have: the depth run, 8 for a
// token without one (the format's samples are bytes unless a depth is
// written), 0 when a run is there but unusable.
bool parseColour(const char* s, int& csp, int& depth, int& stated)
{
    for (const ColourTag& t : namedColourTags)
    {
        if (!strcmp(s, t.name))
        {
            csp = t.csp;
            if (t.depth)
                depth = t.depth;
            stated = t.depth ? t.depth : 8;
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

    stated = 8;
    if (s[n] == 'p')
    {
        // Saturates above 16, so a long run cannot overflow.
        int d = 0;
        for (const char* p = s + n + 1; *p >= '0' && *p <= '9'; p++)
            d = d > 16 ? d : d * 10 + (*p - '0');
        stated = d >= 8 && d <= 16 ? d : 0;
        if (stated)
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
    if (!parseHeader(info.depth))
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
    // cannot shift the position. A seek past the data leaves nothing to
    // read; a damaged frame on the way is the input's failure.
    firstFrame = info.skipFrames > 0 ? info.skipFrames : 0;
    for (int i = 0; i < info.skipFrames; i++)
    {
        const FrameHeader header = readFrameHeader(i);
        if (header == HEADER_FAILED)
        {
            threadActive.store(false);
            return;
        }
        if (header == HEADER_END)
        {
            seekPastEnd(info.skipFrames, i);
            return;
        }
        if (!ifs->skip(frameSize))
        {
            frameReadFailed(i, SIZE_MAX, true);
            threadActive.store(false);
            return;
        }
    }
}

Y4MInput::~Y4MInput()
{
    stopThread();
}

bool Y4MInput::parseHeader(int depthGiven)
{
    auto refuse = [&](const char* what, const char* detail) {
        setFailure("y4m: the header of <%s> is refused: %s%s", fileName, what, detail);
        return false;
    };

    // The file signature, up to the first blank, is passed over unchecked.
    int c = ifs->get();
    if (c == -1)
        return refuse("the input is empty", "");
    for (int n = 0; c != -1 && c != ' ' && c != '\n'; n++)
    {
        if (n == maxTagValue)
            return refuse("it does not start with a YUV4MPEG2 signature", "");
        c = ifs->get();
    }

    // Every blank is followed by a tag character, also a second blank, whose
    // value is then passed over like that of any unknown tag.
    bool rateTag = false;
    int statedDepth = -1;   // none: no colour tag
    char colourTag[maxTagValue + 1] = "";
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
            {
                char name[2] = { (char)tag, 0 };
                return refuse("the value of the tag is too long: ", name);
            }
            value[len++] = (char)c;
        }
        value[len] = 0;

        int64_t v;
        switch (tag)
        {
        case 'W':
            if (!parseNumber(value, INT_MAX, v))
                return refuse("the width is not a number: W", value);
            width = (int)v;
            break;
        case 'H':
            if (!parseNumber(value, INT_MAX, v))
                return refuse("the height is not a number: H", value);
            height = (int)v;
            break;
        case 'F':
            if (!parseRate(value, rateNum, rateDenom))
                return refuse("the frame rate is not a ratio or a decimal number: F", value);
            rateTag = true;
            break;
        case 'A':
            if (!parseRatio(value, sarWidth, sarHeight))
                return refuse("the aspect ratio is not a ratio: A", value);
            break;
        case 'C':
            if (!parseColour(value, colorSpace, depth, statedDepth))
                return refuse("unknown colour space C", value);
            memcpy(colourTag, value, sizeof(value));
            break;
        default:
            break;
        }
    }

    char detail[96];
    if (width < 64 || width > 8192)
    {
        snprintf(detail, sizeof(detail), "%d (64 to 8192)", width);
        return refuse("the width is out of range: ", detail);
    }
    if (height < 64 || height > 4320)
    {
        snprintf(detail, sizeof(detail), "%d (64 to 4320)", height);
        return refuse("the height is out of range: ", detail);
    }
    if (!rateTag && (rateNum <= 0 || rateDenom <= 0))
        return refuse("no frame rate: the header has no F tag and --fps gives none", "");
    int rate = rateNum > 0 && rateDenom > 0 ? rateNum / rateDenom : 0;
    if (rate < 1 || rate > 300)
    {
        snprintf(detail, sizeof(detail), "%d/%d (1 to 300 pictures a second)", rateNum, rateDenom);
        return refuse("the frame rate is out of range: ", detail);
    }
    // Semi-planar colour spaces given on the command line are refused here.
    if (colorSpace < ZORV_CSP_I400 || colorSpace > ZORV_CSP_I444)
    {
        snprintf(detail, sizeof(detail), "%d", colorSpace);
        return refuse("the colour space of --input-csp cannot be read from a YUV4MPEG2 file: ", detail);
    }
    // The colour tag says how deep the samples are; a depth asked for on
    // the command line that disagrees would read every frame wrongly.
    if (statedDepth > 0 && depthGiven != 8 && depthGiven != statedDepth)
    {
        snprintf(detail, sizeof(detail), "--input-depth %d, but C%s holds %d-bit samples", depthGiven, colourTag,
                 statedDepth);
        return refuse("the input depth disagrees with the colour tag: ", detail);
    }
    if (depth < 1 || depth > 16)
    {
        snprintf(detail, sizeof(detail), "%d", depth);
        return refuse("the sample depth is not supported: ", detail);
    }
    return true;
}

Y4MInput::FrameHeader Y4MInput::readFrameHeader(int frame)
{
    char marker[5];
    size_t n = ifs->read(marker, sizeof(marker));
    if (!n && ifs->eof())
        return HEADER_END;
    if (n < sizeof(marker))
    {
        if (ifs->isInterrupted())
            return HEADER_END;
        if (ifs->error())
            frameReadFailed(frame, 0, false);
        else
            setFailure("y4m: <%s> ends inside the header of frame %d", fileName, frame);
        return HEADER_FAILED;
    }
    if (memcmp(marker, "FRAME", 5))
    {
        setFailure("y4m: frame header missing: frame %d of <%s> does not start with FRAME%s", frame, fileName,
                   frame > 0 ? " (the frame before it may be longer or shorter than the header says)" : "");
        return HEADER_FAILED;
    }

    // Whatever follows the marker up to the line feed (frame parameters) is
    // passed over; the line is bounded so that a stream without line feeds
    // cannot hold the reader.
    for (int len = 6; len <= MAX_FRAME_LINE; len++)
    {
        int c = ifs->get();
        if (c == '\n')
            return HEADER_READ;
        if (c == -1)
        {
            if (ifs->isInterrupted())
                return HEADER_END;
            if (ifs->error())
                frameReadFailed(frame, 0, false);
            else
                setFailure("y4m: <%s> ends inside the header of frame %d", fileName, frame);
            return HEADER_FAILED;
        }
    }
    setFailure("y4m: frame header missing: the header of frame %d of <%s> is longer than %d bytes", frame, fileName,
               (int)MAX_FRAME_LINE);
    return HEADER_FAILED;
}

int Y4MInput::countFrames()
{
    int64_t pos = ifs->tell();
    if (pos < 0)
        return -1;
    int64_t size = ifs->size();
    if (size <= 0)
        return -1;

    // The walk stops at the first frame that cannot be read whole, which is
    // also the input's failure: the frames before it are read, then the
    // failure is reported (also when the frame count stops the reading).
    char line[MAX_FRAME_LINE];
    int count = 0;
    while (pos < size && count < INT_MAX)
    {
        int64_t want = size - pos < (int64_t)MAX_FRAME_LINE ? size - pos : (int64_t)MAX_FRAME_LINE;
        int64_t n = ifs->peekAt(pos, line, (size_t)want);
        if (n < 0)
            break;   // the reader thread meets the error itself
        if (n >= 5 && memcmp(line, "FRAME", 5))
        {
            setFailure("y4m: frame header missing: frame %d of <%s> does not start with FRAME%s", count, fileName,
                       count ? " (the frame before it may be longer or shorter than the header says)" : "");
            break;
        }
        // As when reading, whatever follows the marker up to the line feed
        // belongs to the frame line.
        const char* lf = n > 5 ? (const char*)memchr(line + 5, '\n', (size_t)n - 5) : NULL;
        if (!lf)
        {
            if (n == (int64_t)MAX_FRAME_LINE)
                setFailure("y4m: frame header missing: the header of frame %d of <%s> is longer than %d bytes",
                           count, fileName, (int)MAX_FRAME_LINE);
            else
                setFailure("y4m: <%s> ends inside the header of frame %d", fileName, count);
            break;
        }
        int64_t len = lf - line + 1;
        if (size - pos - len < frameSize)
        {
            setFailure("y4m: frame %d of <%s> is truncated: %lld of its %d bytes are there", count, fileName,
                       (long long)(size - pos - len), frameSize);
            break;
        }
        count++;
        pos += len + frameSize;
    }
    return count;
}

} // namespace zorv
