// The multi-pass statistics files: the text file of one line per frame and
// the binary CU-tree file, written under temporary names in one pass and read
// and validated in the next. A statistics file comes from outside: every
// value is range-checked, every list bounded, and a refusal fails init.
#include "zorv/encoder/ratecontrol.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "zorv/common/common.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/paramsummary.h"
#include "zorv/common/primitives.h"

namespace zorv {

namespace {

// Reads a frame line the way its format reads: a blank in the pattern skips
// any white space, other literal text must match, numbers skip leading white
// space. Unlike scanf it refuses numbers that do not fit, non-finite reals
// and words longer than their buffer, and counts the values read.
class LineScanner
{
public:
    // The scanner keeps only the pointer, so the text must stay alive and unchanged while it is in
    // use.
    explicit LineScanner(const char* text) : p(text), values(0), bad(false) {}

    // Advances p over what matches and does not rewind on failure, so a caller has to stop at the
    // first false. A blank in the pattern also matches no space at all: " in:" accepts both "in:"
    // at the start of the text and "\nin:" after the previous frame's semicolon.
    bool literal(const char* lit)
    {
        for (; *lit; lit++)
        {
            if (*lit == ' ')
                skipSpace();
            else if (*p == *lit)
                p++;
            else
                return false;
        }
        return true;
    }

    // Leaves out and the count untouched unless a whole number was read and fits in 32 bits.
    bool integer(int32_t& out)
    {
        skipSpace();
        // Requires a digit, or a sign directly followed by one, so strtol below is certain to
        // consume something and end needs no check.
        if (!(*p >= '0' && *p <= '9') && !((*p == '-' || *p == '+') && p[1] >= '0' && p[1] <= '9'))
            return false;
        errno = 0;
        char* end;
        long v = std::strtol(p, &end, 10);
        // Both tests are needed: where long has 32 bits only ERANGE shows an overflow, where it
        // has 64 bits only the comparison does.
        if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        {
            // A plain false means that the field is not there, which may be a line that ends
            // early. Setting bad as well marks a field that is there but cannot be used.
            bad = true;
            return false;
        }
        p = end;
        out = (int32_t)v;
        values++;
        return true;
    }

    bool real(double& out)
    {
        skipSpace();
        char* end;
        double v = std::strtod(p, &end);
        // strtod leaves end at the start when it finds no number, which counts as a missing field
        // and not as damage.
        if (end == p)
            return false;
        // strtod accepts words such as "inf" and "nan" and returns infinity for a real that is too
        // large; this refuses all three.
        if (!std::isfinite(v))
        {
            bad = true;
            return false;
        }
        p = end;
        out = v;
        values++;
        return true;
    }

    // Unlike the number readers this skips no white space, so "type: P" yields the blank and not
    // the P.
    bool character(char& out)
    {
        if (!*p)
            return false;
        out = *p++;
        values++;
        return true;
    }

    // A run of non-blank characters, at most cap - 1 of them.
    bool word(char* buf, size_t cap)
    {
        skipSpace();
        size_t n = 0;
        while (*p && !isSpace(*p))
        {
            // Keeps one place for the terminator: with cap 40, 39 characters fit and a 40th marks
            // the line as malformed.
            if (n + 1 >= cap)
            {
                bad = true;
                return false;
            }
            buf[n++] = *p++;
        }
        buf[n] = 0;
        // Reached with nothing stored when the text ends here; an empty word is not counted as a
        // value.
        if (!n)
            return false;
        values++;
        return true;
    }

    int count() const { return values; }

    // A number that does not fit, a non-finite real or an over-long word
    // was met: the line is damaged however many values came before.
    bool malformed() const { return bad; }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    void skipSpace() { while (isSpace(*p)) p++; }

    const char* p;
    int values;
    bool bad;
};

// Splits text at '~', skipping empty pieces; every piece must be a whole
// decimal int. False when a piece is not, or there are more than cap.
bool splitList(const char* text, int32_t* out, int cap, int& n)
{
    // For "~-1~-3~2~" the loop stores -1, -3 and 2 and sets n to 3. A text of "~" alone succeeds
    // with n = 0, which is how a frame without reference pictures is written.
    n = 0;
    while (*text)
    {
        if (*text == '~')
        {
            text++;
            continue;
        }
        const char* end = std::strchr(text, '~');
        size_t len = end ? (size_t)(end - text) : std::strlen(text);
        // Checked before anything is copied or stored: 128 characters and the terminator fit in
        // piece, and n stays within the caller's array.
        if (len > 128 || n >= cap)
            return false;
        char piece[130];
        std::memcpy(piece, text, len);
        piece[len] = 0;
        errno = 0;
        char* stop;
        long v = std::strtol(piece, &stop, 10);
        // The *stop test refuses trailing characters, so "3x" fails instead of being read as 3.
        if (stop == piece || *stop || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
            return false;
        out[n++] = (int32_t)v;
        text += len;
    }
    return true;
}

// Reads the number after the first occurrence of key and leaves v as it was when there is none.
// The search is for a plain substring, so a key that is also the tail of a longer name needs its
// leading blank.
bool readOption(const char* opts, const char* key, int& v)
{
    const char* p = std::strstr(opts, key);
    return p && std::sscanf(p + std::strlen(key), "%d", &v) == 1;
}

} // namespace

// Needs numPictures and numNegative to be set already, since the list is checked against them.
// With numNegative = 2 and three pictures, "~-1~-3~2~" passes, while "~-3~-1~2~" fails on its
// order and "~-1~2~3~" on the sign of its second value.
bool RateControl::splitdeltaPOC(const char* text, RateControlEntry* rce)
{
    RPS& rps = rce->rpsData;
    int n = 0;
    int32_t deltas[MAX_NUM_REF_PICS];
    if (!splitList(text, deltas, MAX_NUM_REF_PICS, n) || n != rps.numPictures)
        return false;
    // numNegative nearest-first negatives, then nearest-first positives.
    for (int i = 0; i < n; i++)
    {
        const bool neg = i < rps.numNegative;
        if (neg ? deltas[i] >= 0 : deltas[i] <= 0)
            return false;
        // The first positive, at i == numNegative, starts a new run and is not compared with the
        // last negative. The comparison is strict, so a repeated picture is refused too.
        if (i > 0 && i != rps.numNegative && (neg ? deltas[i] >= deltas[i - 1] : deltas[i] <= deltas[i - 1]))
            return false;
        rps.deltaPocs[i] = deltas[i];
    }
    return true;
}

// Takes one 0 or 1 for each delta, in the same order, and like splitdeltaPOC relies on numPictures
// being set first.
bool RateControl::splitbUsed(const char* text, RateControlEntry* rce)
{
    RPS& rps = rce->rpsData;
    int n = 0;
    int32_t flags[MAX_NUM_REF_PICS];
    if (!splitList(text, flags, MAX_NUM_REF_PICS, n) || n != rps.numPictures)
        return false;
    for (int i = 0; i < n; i++)
    {
        if (flags[i] != 0 && flags[i] != 1)
            return false;
        rps.used[i] = flags[i] > 0;
    }
    return true;
}

// Counts 16-bit entries, not bytes, and leaves out the type byte that precedes them in the file.
// The buffers, the writer, the reader and the file length check all use this length, so they have
// to change together.
int RateControl::cuTreeRecordLength() const
{
    return param->qgSize == 8 ? 4 * ncu : ncu;
}

// Does more than compare: it also copies b-adapt and rc-lookahead from the first pass into param.
// It expects opts to end at the options line, and cutreeStatFileIn to be open already if CU-tree
// records will be read, because the last check depends on it.
bool RateControl::checkStatOptions(char* opts)
{
    zorv_param& p = *param;
    auto fail = [&](const char* msg) {
        general_log(param, "zorv", ZORV_LOG_ERROR, "%s", msg);
        return false;
    };

    int w = 0, h = 0;
    const char* res = std::strstr(opts, " input-res=");
    if (!res || std::sscanf(res, " input-res=%dx%d", &w, &h) != 2)
        return fail("Resolution specified in stats file not valid\n");
    unsigned num = 0, den = 0;
    const char* f = std::strstr(opts, " fps=");
    if (!f || std::sscanf(f, " fps=%u/%u", &num, &den) != 2)
        return fail("fps specified in stats file not valid\n");
    int v = 0;
    // Only the presence of the option matters here; its value is not used.
    if (!readOption(opts, " vbv-maxrate=", v) && p.rc == ZORV_RC_CRF)
        return fail("Constant rate-factor is incompatible with 2pass without vbv-maxrate in the previous pass\n");
    // The two fractions are compared term by term, so 50/2 does not match 25/1 although the rates
    // are equal.
    if (num != p.fpsNum || den != p.fpsDenom)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "fps mismatch with 1st pass (%u/%u vs %u/%u)\n",
                    p.fpsNum, p.fpsDenom, num, den);
        return false;
    }
    if (p.multiPassOptAnalysis)
    {
        int ref;
        if (!readOption(opts, "ref=", ref))
            return fail("options list in stats file not valid\n");
        // This pass may allow more references than the first one did, but not fewer.
        if (ref > p.ref)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "maxNumReferences cannot be less than 1st pass (%d vs %d)\n", ref, p.ref);
            return false;
        }
    }
    if (p.multiPassOptAnalysis || p.multiPassOptDistortion)
    {
        unsigned ctu;
        const char* c = std::strstr(opts, "ctu=");
        if (!c || std::sscanf(c, "ctu=%u", &ctu) != 1)
            return fail("options list in stats file not valid\n");
        if (ctu != p.ctu)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "maxCUSize mismatch with 1st pass (%u vs %u)\n", ctu, p.ctu);
            return false;
        }
    }

    // Rows with rpsOnly set are compared only when this pass reuses the reference picture sets of
    // the statistics file.
    struct Compared { const char* name; int value; bool rpsOnly; };
    const Compared compared[] = {
        { "bitdepth", p.bitdepth, false },       { "weightp", p.weightp, false },
        { "bframes", p.bframes, false },         { "b-pyramid", p.bPyramid, false },
        { "open-gop", p.openGop, false },        { " keyint", p.keyint, false },
        { "scenecut", p.scenecut, false },       { "intra-refresh", p.intraRefresh, false },
        { "multi-pass-opt-rps", p.multiPassOptRps, true }, { "repeat-headers", p.repeatHeaders, true },
        { "min-keyint", p.minKeyint, true },
    };
    // An option can stand in the line as "name=3", as a bare "name" or as "no-name", and the
    // searches below tell these forms apart.
    for (const Compared& c : compared)
    {
        if (c.rpsOnly && !p.multiPassOptRps)
            continue;
        // The blank in " keyint" keeps this search from stopping at "min-keyint="; the negated
        // form is built without it, as "no-keyint".
        const std::string withValue = std::string(c.name) + "=";
        const char* bare = c.name[0] == ' ' ? c.name + 1 : c.name;
        const std::string negated = std::string("no-") + bare;
        const char* at = std::strstr(opts, withValue.c_str());
        int read = 0;
        const bool hasValue = at && std::sscanf(at + withValue.size(), "%d", &read) == 1;
        const bool hasNo = std::strstr(opts, negated.c_str()) != nullptr;
        const bool present = std::strstr(opts, c.name) != nullptr;
        bool bad;
        // A written number decides first. Otherwise a setting of 0 needs "name=" or "no-name" in
        // the line, and any other setting needs the name without its negation. The hasNo test is
        // required there because "no-open-gop" also contains "open-gop": with openGop = 1, present
        // is true and only hasNo reveals the difference.
        if (hasValue && read != c.value)
            bad = true;
        else if (!c.value)
            bad = !at && !hasNo;
        else
            bad = hasNo || !present;
        if (bad)
        {
            // With no value written, the flag form says what the first pass had.
            const int first = hasValue ? read : hasNo ? 0 : present ? 1 : 0;
            general_log(param, "zorv", ZORV_LOG_ERROR, "different %s setting than first pass (%d vs %d)\n",
                        c.name, c.value, first);
            return false;
        }
    }

    // Without B-frames a missing or out-of-range value is tolerated and param keeps its own; with
    // them it is an error.
    int bAdapt;
    if (readOption(opts, "b-adapt=", bAdapt) && bAdapt >= 0 && bAdapt <= 2)
        p.bAdapt = bAdapt;
    else if (p.bframes)
        return fail("b-adapt method specified in stats file not valid\n");

    int lookahead;
    // A line without this option leaves the lookahead depth of param as it is.
    if (readOption(opts, "rc-lookahead=", lookahead))
    {
        if (lookahead < 0 || lookahead > 250)
            return fail("rc-lookahead specified in stats file not valid\n");
        p.rcLookahead = lookahead;
    }
    // Validation leaves this pair to the file when statistics are read; the
    // lookahead cannot place a run of B-frames as long as its depth.
    if (p.bframes && p.bframes >= p.rcLookahead)
        return fail("Lookahead depth must be greater than the max consecutive bframe count\n");

    // CU-tree records are sized by this pass's picture: a file of another
    // resolution cannot be read record by record.
    if (cutreeStatFileIn && (w != p.inputWidth - confWinRight || h != p.inputHeight - confWinBottom))
        return fail("Resolution specified in stats file not valid\n");
    return true;
}

// Fills the entry for one frame. Entries are indexed by the out value, not by the position of the
// line, so lines may come in any order; i serves only the messages.
bool RateControl::parseStatLine(char* line, int i, char* inSeen, char* outSeen)
{
    auto damaged = [&](int out) {
        general_log(param, "zorv", ZORV_LOG_ERROR, "statistics are damaged at line %d, parser out=%d\n", i, out);
        return false;
    };

    LineScanner s(line);
    int32_t frameIn = 0, frameOut = 0;
    if (!s.literal(" in:") || !s.integer(frameIn) || !s.literal(" out:") || !s.integer(frameOut))
        return damaged(s.count());
    // Both numbers are range-checked before they index the seen flags, encOrder and rce2Pass.
    if (frameIn < 0 || frameIn >= numEntries)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "bad frame number (%d) at stats line %d\n", frameIn, i);
        return false;
    }
    // Every in and every out value names one frame once.
    if (frameOut < 0 || frameOut >= numEntries || outSeen[frameOut] || inSeen[frameIn])
        return damaged(frameOut);
    // There are as many lines as entries and no number may repeat, so once all lines pass, each
    // entry is filled and encOrder is a permutation. For example, "in:4 out:1" fills rce2Pass[1]
    // and sets encOrder[4] to 1.
    inSeen[frameIn] = outSeen[frameOut] = 1;
    RateControlEntry* rce = &rce2Pass[frameOut];
    encOrder[frameIn] = frameOut;

    char type = 0;
    double qpRc = 0, qpAq = 0, qNoVbv = 0, qRceq = 0;
    double icu = 0, pcu = 0, scu = 0;   // a plain line may end before them
    int32_t tex = 0, mv = 0, misc = 0;
    int32_t nump = 0, numneg = 0, numpos = 0;
    char deltas[128] = "", used[40] = "";
    // The chain below stops at the first field that does not match, so the count tells how far the
    // line was good. Up to misc it gives 10 values, with icu, pcu and scu 13, and with the three
    // picture counts and two lists 18. Without rps it ends after scu and the rest of the line is
    // ignored.
    const bool rps = param->multiPassOptRps != 0;
    (void)(s.literal(" type:") && s.character(type) && s.literal(" q:") && s.real(qpRc)
           && s.literal(" q-aq:") && s.real(qpAq) && s.literal(" q-noVbv:") && s.real(qNoVbv)
           && s.literal(" q-Rceq:") && s.real(qRceq) && s.literal(" tex:") && s.integer(tex)
           && s.literal(" mv:") && s.integer(mv) && s.literal(" misc:") && s.integer(misc)
           && s.literal(" icu:") && s.real(icu) && s.literal(" pcu:") && s.real(pcu)
           && s.literal(" scu:") && s.real(scu)
           && rps
           && s.literal(" nump:") && s.integer(nump) && s.literal(" numnegp:") && s.integer(numneg)
           && s.literal(" numposp:") && s.integer(numpos) && s.literal(" deltapoc:") && s.word(deltas, sizeof(deltas))
           && s.literal(" bused:") && s.word(used, sizeof(used)));

    // The defaults set by readStatFile stand until here. If the line ended before its type, type
    // is still 0 and the count check below refuses it; three values mean that a character was read
    // but is not a known type.
    switch (type)
    {
    case 'I': rce->sliceType = I_SLICE; rce->isIdr = true; break;
    case 'i': rce->sliceType = I_SLICE; break;
    case 'P': case 'p': rce->sliceType = P_SLICE; break;
    case 'B': case 'b': rce->sliceType = B_SLICE; break;
    default:
        if (s.count() >= 3)
            return damaged(-1);
    }
    // Case alone does not decide this: 'i' is lower case and still kept as a reference.
    // cuTreeReadFor2Pass uses the flag to know which frames have a CU-tree record.
    rce->keptAsRef = type != 'b' && type != 'p';

    const int count = s.count();
    // The malformed test catches what the count cannot: an icu too large for a double leaves 10
    // values, which would pass as a plain line that ends early.
    if (s.malformed() || count < (rps ? 18 : 10))
        return damaged(count);
    if (tex < 0 || mv < 0 || misc < 0 || icu < 0 || pcu < 0 || scu < 0 || qRceq < 0)
        return damaged(count);
    // A frame's QPs are QPs a first pass can choose (qpmax is at most 69).
    const double qpMin = -6.0 * (param->bitdepth - 8);
    // The lower bound follows the bit depth: 0 for 8 bits, -12 for 10 bits.
    for (double qp : { qpRc, qpAq, qNoVbv })
        if (qp < qpMin || qp > NUM_QP_BITS - 1)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "bad QP (%.2f) at stats line %d\n", qp, i);
            return false;
        }
    if (rps)
    {
        if (nump < 0 || nump > MAX_NUM_REF_PICS || numneg < 0 || numpos < 0 || numneg + numpos != nump)
            return damaged(count);
        // Stored before the two split calls, which check their lists against these numbers.
        rce->rpsData.numPictures = nump;
        rce->rpsData.numNegative = numneg;
        rce->rpsData.numPositive = numpos;
        if (!splitdeltaPOC(deltas, rce) || !splitbUsed(used, rce))
            return damaged(count);
        rce->rpsIdx = -1;
    }

    rce->qpaRc = qpRc;
    rce->qpAq = qpAq;
    rce->qpNoVbv = qNoVbv;
    rce->qRceq = qRceq;
    rce->coeffBits = tex;
    rce->mvBits = mv;
    rce->miscBits = misc;
    rce->iCuCount = icu;
    rce->pCuCount = pcu;
    rce->skipCuCount = scu;
    // Both scales start from the QP of the first pass and replace the QP 20 default.
    rce->qScale = rce->newQScale = zorv_qp2qScale(qpRc);
    return true;
}

// Works inside the caller's buffer, overwriting the first newline and then each semicolon with a
// terminator, so the text must be writable and cannot be parsed twice. The caller keeps ownership.
bool RateControl::readStatFile(char* statsIn)
{
    auto fail = [&](const char* msg) {
        general_log(param, "zorv", ZORV_LOG_ERROR, "%s", msg);
        return false;
    };
    if (std::strncmp(statsIn, "#options:", 9))
        return fail("options list in stats file not valid\n");
    // Ending the text here keeps the option searches from running on into the frame lines.
    char* nl = std::strchr(statsIn, '\n');
    if (!nl)
        return fail("Malformed stats file\n");
    *nl = 0;
    if (!checkStatOptions(statsIn))
        return false;

    char* frames = nl + 1;
    // Each frame ends with one semicolon, so their number is the number of entries; whatever
    // follows the last one is not parsed.
    int count = 0;
    for (const char* c = frames; *c; c++)
        count += *c == ';';
    if (!count)
        return fail("empty stats file\n");
    // A shorter second pass only draws a warning, while a longer one would have frames without
    // statistics and is refused. A totalFrames of 0 passes both checks.
    if (param->totalFrames > 0 && param->totalFrames < count)
        general_log(param, "zorv", ZORV_LOG_WARNING, "2nd pass has fewer frames than 1st pass (%d vs %d)\n",
                    param->totalFrames, count);
    if (param->totalFrames > count)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "2nd pass has more frames than 1st pass (%d vs %d)\n",
                    param->totalFrames, count);
        return false;
    }
    numEntries = count;
    rce2Pass = new (std::nothrow) RateControlEntry[numEntries];
    if (!rce2Pass)
        return fail("Rce Entries for 2 pass cannot be allocated\n");
    encOrder = new (std::nothrow) int[numEntries];
    if (!encOrder)
        return fail("Encode order for 2 pass cannot be allocated\n");
    // Gives the entries defined values before parsing; parseStatLine then overwrites them in the
    // order of the out numbers.
    for (int i = 0; i < numEntries; i++)
    {
        RateControlEntry& e = rce2Pass[i];
        e.sliceType = P_SLICE;
        e.qScale = e.newQScale = zorv_qp2qScale(20);
        e.miscBits = ncu + 10;
        e.newQp = 0;
        encOrder[i] = 0;
    }

    // One zeroed block holds both sets of flags: with 3 entries, bytes 0 to 2 are for in and 3 to
    // 5 for out. It is released on every return.
    std::vector<char> seen(2 * (size_t)numEntries, 0);
    char* inSeen = seen.data();
    char* outSeen = inSeen + numEntries;
    char* line = frames;
    for (int i = 0; i < numEntries; i++)
    {
        // Cannot be null, because the loop runs exactly as often as semicolons were counted in
        // this text. Cutting there keeps the scanner from reading into the next frame.
        char* semi = std::strchr(line, ';');
        *semi = 0;
        if (!parseStatLine(line, i, inSeen, outSeen))
            return false;
        line = semi + 1;
    }
    return true;
}

// Reading comes before writing because checkStatOptions may change param, and the options line
// written below is made from param. The CU-tree buffers come last and serve both directions.
bool RateControl::initStatFiles()
{
    // An open output file means that this setup was already done, so a repeated call does not
    // truncate it.
    if (statFileOut)
        return true;
    const std::string base = param->stats ? param->stats : s_defaultStatFileName;
    const int recordLength = cuTreeRecordLength();

    if (param->statsRead)
    {
        expectedBitsSum = 0;
        // The file is read whole by its size: a device or a pipe has none,
        // and an empty file would be refused without a word.
        struct stat st;
        if (!stat(base.c_str(), &st) && (!S_ISREG(st.st_mode) || !st.st_size))
        {
            if (S_ISREG(st.st_mode))
                general_log(param, "zorv", ZORV_LOG_ERROR, "empty stats file\n");
            else
                general_log(param, "zorv", ZORV_LOG_ERROR, "stats file \"%s\" is not a regular file\n", base.c_str());
            return false;
        }
        char* statsIn = zorv_slurp_file(base.c_str());
        if (!statsIn)
            return false;
        // Opened before the statistics are parsed, because checkStatOptions compares the
        // resolution only when this file is open.
        if (param->cutree && !cutreeStatFileIn)
        {
            const std::string name = base + ".cutree";
            cutreeStatFileIn = std::fopen(name.c_str(), "rb");
            if (!cutreeStatFileIn)
            {
                general_log(param, "zorv", ZORV_LOG_ERROR, "can't open stats file %s.cutree\n", base.c_str());
                zorv_free(statsIn);
                return false;
            }
        }
        const bool ok = readStatFile(statsIn);
        // The entries hold copies of the numbers and no pointers into the text, so it can be freed
        // before the result is looked at.
        zorv_free(statsIn);
        if (!ok)
            return false;
        if (cutreeStatFileIn)
        {
            // A record is one slice type byte and two bytes per entry: with ncu = 100 that is 201
            // bytes, or 801 when qgSize is 8. A length that is not a multiple means a cut file or
            // another block size. The final seek returns to the first record for
            // cuTreeReadFor2Pass.
            const long recordBytes = 1 + 2L * recordLength;
            long length = -1;
            if (!std::fseek(cutreeStatFileIn, 0, SEEK_END))
                length = std::ftell(cutreeStatFileIn);
            if (length < 0 || length % recordBytes || std::fseek(cutreeStatFileIn, 0, SEEK_SET))
            {
                general_log(param, "zorv", ZORV_LOG_ERROR, "Incomplete CU-tree stats file.\n");
                return false;
            }
        }
        if (param->rc != ZORV_RC_CQP)
        {
            isQpModified = true;
            windowStart = 0;
            lastAccumPNorm = 1;
            if (!initPass2())
                return false;
        }
    }

    if (param->statsWrite)
    {
        // The files written replace their final names at the end: only a
        // regular file, or none, may stand there, and a temporary name that
        // is a link or a device would be written through.
        std::vector<std::string> targets = { base, base + ".temp" };
        // CU-tree data is written only by a pass that does not read statistics, so the other
        // passes leave those names alone.
        if (param->cutree && !param->statsRead)
        {
            targets.push_back(base + ".cutree");
            targets.push_back(base + ".cutree.temp");
        }
        for (const std::string& name : targets)
        {
            struct stat st;
            // lstat looks at the link itself where stat would follow it. A name that does not
            // exist makes it fail, and that is accepted.
            if (!lstat(name.c_str(), &st) && !S_ISREG(st.st_mode))
            {
                general_log(param, "zorv", ZORV_LOG_ERROR,
                            "stats file \"%s\" exists and is not a regular file; it is not replaced\n", name.c_str());
                return false;
            }
        }

        const std::string temp = base + ".temp";
        statFileOut = std::fopen(temp.c_str(), "wb");
        if (!statFileOut)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "can't open stats file %s.temp\n", base.c_str());
            return false;
        }
        statFileOutFailed = false;
        if (char* opts = zorv_param2string(param, confWinRight, confWinBottom))
        {
            // readStatFile demands this prefix, and the blank after the colon is what lets "
            // input-res=" match even as the first option.
            if (std::fprintf(statFileOut, "#options: %s\n", opts) < 0)
                statFileOutFailed = true;
            zorv_free(opts);
        }
        if (param->cutree && !param->statsRead)
        {
            const std::string ctemp = base + ".cutree.temp";
            cutreeStatFileOut = std::fopen(ctemp.c_str(), "wb");
            if (!cutreeStatFileOut)
            {
                general_log(param, "zorv", ZORV_LOG_ERROR, "can't open mbtree stats file %s.cutree.temp\n", base.c_str());
                return false;
            }
            cutreeStatFileOutFailed = false;
        }
    }

    if (param->cutree && !cuTreeQpBuffer[0])
    {
        // Entries are stored as 16-bit values, so the record length is doubled to get bytes.
        const uint32_t bytes = (uint32_t)recordLength * sizeof(int16_t);
        cuTreeQpBuffer[0] = static_cast<int16_t*>(zorv_malloc(bytes));
        if (param->bPyramid && param->statsRead)
            cuTreeQpBuffer[1] = static_cast<int16_t*>(zorv_malloc(bytes));
        if (!cuTreeQpBuffer[0] || (param->bPyramid && param->statsRead && !cuTreeQpBuffer[1]))
        {
            general_log(NULL, "zorv", ZORV_LOG_ERROR, "malloc of size %d failed\n", (int)bytes);
            return false;
        }
        // -1 means that no record is waiting, which makes the first cuTreeReadFor2Pass read from
        // the file.
        cuTreeQpBufPos = -1;
    }
    return true;
}

// Returns true on failure, the reverse of the init and read methods here.
bool RateControl::writeRateControlFrameStats(Frame* frame, RateControlEntry* rce)
{
    const FrameData& fd = *frame->encData;
    const FrameStats& st = fd.frameStats;
    const int lowresType = frame->lowres.sliceType;
    const int sliceT = fd.slice->sliceType;
    char type;
    switch (lowresType)
    {
    case LOWRES_TYPE_IDR: type = 'I'; break;
    case LOWRES_TYPE_I:   type = 'i'; break;
    case LOWRES_TYPE_P:   type = 'P'; break;
    case LOWRES_TYPE_BREF: type = 'B'; break;
    case LOWRES_TYPE_B:   type = 'b'; break;
    default: type = sliceT == I_SLICE ? 'i' : sliceT == P_SLICE ? 'P' : rce->keptAsRef ? 'B' : 'b'; break;
    }

    auto failed = [&]() {
        general_log(param, "zorv", ZORV_LOG_ERROR, "RatecontrolEnd: stats file write failure\n");
        return true;
    };

    if (statFileOut)
    {
        int n;
        if (param->multiPassOptRps)
        {
            const RPS& rps = fd.slice->rps;
            // Both lists open with '~' so that they are never an empty word, which the scanner
            // would refuse. Deltas -1 and 2 give "deltapoc:~-1~2~"; no pictures give "deltapoc:~".
            std::string deltas = "deltapoc:~", used = "bused:~";
            char num[16];
            for (int i = 0; i < rps.numPictures && i < MAX_NUM_REF_PICS; i++)
            {
                std::snprintf(num, sizeof(num), "%d~", rps.deltaPocs[i]);
                deltas += num;
                std::snprintf(num, sizeof(num), "%d~", rps.used[i] ? 1 : 0);
                used += num;
            }
            // The field order and labels must match the chain in parseStatLine. The blank before
            // the semicolon ends the last word, and the shares are multiplied by ncu because the
            // reader expects block counts.
            n = std::fprintf(statFileOut,
                             "in:%d out:%d type:%c q:%.2f q-aq:%.2f q-noVbv:%.2f q-Rceq:%.2f tex:%d mv:%d misc:%d icu:%.2f pcu:%.2f scu:%.2f nump:%d numnegp:%d numposp:%d %s %s ;\n",
                             rce->poc, rce->encodeOrder, type, fd.avgQpRc, fd.avgQpAq, rce->qpNoVbv, rce->qRceq,
                             st.coeffBits, st.mvBits, st.miscBits, st.percent8x8Intra * ncu, st.percent8x8Inter * ncu,
                             st.percent8x8Skip * ncu, rps.numPictures, rps.numNegative, rps.numPositive,
                             deltas.c_str(), used.c_str());
        }
        else
            n = std::fprintf(statFileOut,
                             "in:%d out:%d type:%c q:%.2f q-aq:%.2f q-noVbv:%.2f q-Rceq:%.2f tex:%d mv:%d misc:%d icu:%.2f pcu:%.2f scu:%.2f ;\n",
                             rce->poc, rce->encodeOrder, type, fd.avgQpRc, fd.avgQpAq, rce->qpNoVbv, rce->qRceq,
                             st.coeffBits, st.mvBits, st.miscBits, st.percent8x8Intra * ncu, st.percent8x8Inter * ncu,
                             st.percent8x8Skip * ncu);
        if (n < 0)
        {
            statFileOutFailed = true;
            return failed();
        }
    }

    // Frames of type b get no record, which matches the keptAsRef test of the reader; if the two
    // disagreed, later records would go to the wrong frames.
    if (param->cutree && !param->statsRead && lowresType != LOWRES_TYPE_B && cutreeStatFileOut)
    {
        const int len = cuTreeRecordLength();
        // The frame may have fewer blocks than a record has entries. Clearing the buffer first
        // fills the rest with zeros, so every record has the same length and no values of an
        // earlier frame.
        const int have = std::min<int>(len, (int)frame->lowres.numQpBlocks(param->qgSize));
        std::memset(cuTreeQpBuffer[0], 0, (size_t)len * sizeof(int16_t));
        if (frame->lowres.qpCuTreeOffset)
            primitives.cuTreeFix8Pack(reinterpret_cast<uint16_t*>(cuTreeQpBuffer[0]), frame->lowres.qpCuTreeOffset, have);
        // This is the slice type, not the lowres type, because the reader compares it with the
        // sliceType of its entry.
        const uint8_t sliceByte = (uint8_t)sliceT;
        if (std::fwrite(&sliceByte, 1, 1, cutreeStatFileOut) != 1
            || std::fwrite(cuTreeQpBuffer[0], sizeof(int16_t), (size_t)len, cutreeStatFileOut) != (size_t)len)
        {
            cutreeStatFileOutFailed = true;
            return failed();
        }
    }
    return false;
}

// True also covers the frames that have no record, whose offsets are left as they are; false means
// that the file did not deliver the record needed.
bool RateControl::cuTreeReadFor2Pass(Frame* frame)
{
    // Only frames of the first pass have records.
    if (!rce2Pass || frame->poc < 0 || frame->poc >= numEntries || !cutreeStatFileIn)
        return true;
    // The frame is known by its display position, while entries are stored in encoding order, so
    // encOrder translates.
    const RateControlEntry* rce = &rce2Pass[encOrder[frame->poc]];
    if (!rce->keptAsRef)
        return true;

    const int len = cuTreeRecordLength();
    // The two buffers work as a small stack. If a B frame asks first but the file holds P and then
    // B, P goes to buffer 0 and B to buffer 1; B is used and the position drops to 0. The next
    // kept frame takes P from buffer 0 without reading, and the position returns to -1.
    if (cuTreeQpBufPos < 0)
    {
        uint8_t type;
        do
        {
            // Moves to the next free buffer before the read, so a matching record always lies at
            // cuTreeQpBufPos when the loop ends.
            cuTreeQpBufPos++;
            if (std::fread(&type, 1, 1, cutreeStatFileIn) != 1
                || std::fread(cuTreeQpBuffer[cuTreeQpBufPos], sizeof(int16_t), (size_t)len, cutreeStatFileIn) != (size_t)len)
            {
                general_log(param, "zorv", ZORV_LOG_ERROR, "Incomplete CU-tree stats file.\n");
                return false;
            }
            // A record read ahead fits only where a second buffer exists.
            if (type != rce->sliceType && (cuTreeQpBufPos == 1 || !cuTreeQpBuffer[1]))
            {
                general_log(param, "zorv", ZORV_LOG_ERROR, "CU-tree frametype %d doesn't match actual frametype %d.\n",
                            type, rce->sliceType);
                return false;
            }
        }
        while (type != rce->sliceType);
    }

    Lowres& lr = frame->lowres;
    if (lr.qpCuTreeOffset)
    {
        const int have = std::min<int>(len, (int)lr.numQpBlocks(param->qgSize));
        primitives.cuTreeFix8Unpack(lr.qpCuTreeOffset, reinterpret_cast<const uint16_t*>(cuTreeQpBuffer[cuTreeQpBufPos]), have);
        // These factors are derived from the offsets just unpacked and would otherwise still
        // belong to the old ones.
        if (lr.invQscaleFactor)
            for (int i = 0; i < have; i++)
                lr.invQscaleFactor[i] = zorv_exp2fix8(lr.qpCuTreeOffset[i]);
    }
    // Releases the record just used, leaving either one read ahead at 0 or none at -1.
    cuTreeQpBufPos--;
    return true;
}

} // namespace zorv
