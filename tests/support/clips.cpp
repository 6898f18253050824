/*
 * Reads Y4M pictures into a Clip, derives other formats from it and writes the result back.
 * loadClip builds on readY4M; withChroma, cropped and toTenBit each return a changed copy and
 * leave their source alone. Each picture holds its planes back to back with no padding, and every
 * offset is computed from the clip's width, height, csp and depth. These fields must therefore
 * change together with the bytes they describe.
 */
#include "tests/support/clips.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zorv_test {

// A 16x16 picture in 4:2:0 at 8 bits gives 256 + 64 + 64 = 384 bytes.
size_t Clip::pictureBytes() const
{
    size_t n = 0;
    for (int p = 0; p < numPlanes(); p++)
        n += planeBytes(p);
    return n;
}

std::vector<uint8_t> Clip::raw() const
{
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& pic : pictures)
        out.insert(out.end(), pic.begin(), pic.end());
    return out;
}

namespace {

struct CspTag
{
    const char* tag;
    int csp;
    int depth;
};

// Order matters for writing: tagOf takes the first row that matches, so 8-bit 4:2:0 is written as
// 420jpeg whichever 420 tag was read.
const CspTag cspTags[] = {
    { "mono", 0, 8 }, { "420jpeg", 1, 8 }, { "420paldv", 1, 8 }, { "420mpeg2", 1, 8 }, { "420", 1, 8 },
    { "422", 2, 8 }, { "444", 3, 8 }, { "420p10", 1, 10 }, { "422p10", 2, 10 }, { "444p10", 3, 10 },
    { "mono10", 0, 10 },
};

// Returns null for a pair without a row, such as any 12-bit clip, and writeY4M then fails before
// it opens the file.
const char* tagOf(int csp, int depth)
{
    for (const CspTag& t : cspTags)
        if (t.csp == csp && t.depth == depth)
            return t.tag;
    return nullptr;
}

} // namespace

bool readY4M(const std::string& path, int maxPictures, Clip& clip, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = "cannot open " + path;
        return false;
    }
    std::string header;
    if (!std::getline(in, header) || header.compare(0, 10, "YUV4MPEG2 ") != 0)
    {
        error = path + " is not a Y4M file";
        return false;
    }
    // Resetting the caller's clip drops old pictures and restores the defaults, so a header
    // without a C token is read as 8-bit 4:2:0 and one without F as 25:1.
    clip = Clip();
    size_t pos = 10;
    while (pos < header.size())
    {
        size_t end = header.find(' ', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string token = header.substr(pos, end - pos);
        pos = end + 1;
        // Two spaces in a row give an empty token, which has no letter to switch on.
        if (token.empty())
            continue;
        const char* v = token.c_str() + 1;
        switch (token[0])
        {
        case 'W': clip.width = atoi(v); break;
        case 'H': clip.height = atoi(v); break;
        // "F30000:1001" gives fpsNum 30000 and fpsDen 1001.
        case 'F': sscanf(v, "%d:%d", &clip.fpsNum, &clip.fpsDen); break;
        case 'C':
        {
            bool known = false;
            for (const CspTag& t : cspTags)
                if (!strcmp(v, t.tag))
                    clip.csp = t.csp, clip.depth = t.depth, known = true;
            // An unlisted tag has to stop the read, because picture sizes depend on csp and depth
            // and a wrong size would lose the next FRAME marker.
            if (!known)
            {
                error = path + ": colour space " + token + " is not read here";
                return false;
            }
            break;
        }
        // Other header tokens, such as interlacing and aspect ratio, do not affect the layout and
        // are skipped.
        default: break;
        }
    }
    if (clip.width <= 0 || clip.height <= 0)
    {
        error = path + ": no picture size in the header";
        return false;
    }
    std::string line;
    // Valid only now that the whole header is parsed, since the tokens may come in any order.
    const size_t bytes = clip.pictureBytes();
    // A file with fewer than maxPictures pictures is not an error; the loop ends at end of file.
    while ((int)clip.pictures.size() < maxPictures && std::getline(in, line))
    {
        // Only the first five characters are compared, so parameters after FRAME are accepted and
        // ignored.
        if (line.compare(0, 5, "FRAME") != 0)
        {
            error = path + ": picture " + std::to_string(clip.pictures.size()) + " has no FRAME marker";
            return false;
        }
        std::vector<uint8_t> pic(bytes);
        if (!in.read((char*)pic.data(), (std::streamsize)bytes))
        {
            error = path + ": picture " + std::to_string(clip.pictures.size()) + " is cut short";
            return false;
        }
        clip.pictures.push_back(std::move(pic));
    }
    if (clip.pictures.empty())
    {
        error = path + " holds no picture";
        return false;
    }
    return true;
}

bool writeY4M(const std::string& path, const Clip& clip)
{
    const char* tag = tagOf(clip.csp, clip.depth);
    if (!tag)
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "YUV4MPEG2 W" << clip.width << " H" << clip.height << " F" << clip.fpsNum << ":" << clip.fpsDen
        << " Ip A1:1 C" << tag << "\n";
    for (const std::vector<uint8_t>& pic : clip.pictures)
    {
        out << "FRAME\n";
        out.write((const char*)pic.data(), (std::streamsize)pic.size());
    }
    return (bool)out;
}

bool loadClip(const std::string& name, int first, int pictures, Clip& clip, std::string& error)
{
    std::string path = std::string(SUITE_CLIPS_DIR) + "/" + name;
    // Pictures are read from the start of the file, so first = 3 and pictures = 2 reads five and
    // drops three below.
    if (!readY4M(path, first + pictures, clip, error))
    {
        error += " (scripts/setup.sh writes the clips with testclips)";
        return false;
    }
    // The clip may hold fewer pictures than asked for; only having none left after the skip is an
    // error.
    if ((int)clip.pictures.size() <= first)
    {
        error = path + " has no picture " + std::to_string(first);
        return false;
    }
    clip.pictures.erase(clip.pictures.begin(), clip.pictures.begin() + first);
    return true;
}

// The source must be 4:2:0, as the row and column halving below assumes chroma stored at half size
// both ways.
Clip withChroma(const Clip& src, int csp)
{
    Clip out = src;
    out.csp = csp;
    const int bps = src.bytesPerSample();
    for (size_t n = 0; n < src.pictures.size(); n++)
    {
        const std::vector<uint8_t>& in = src.pictures[n];
        std::vector<uint8_t>& pic = out.pictures[n];
        pic.assign(in.begin(), in.begin() + (std::ptrdiff_t)src.planeBytes(0));
        size_t srcOff = src.planeBytes(0);
        // For csp 0 numPlanes() is 1, so the loop does not run and only luma remains.
        for (int p = 1; p < out.numPlanes(); p++)
        {
            const int sw = src.planeWidth(p);
            for (int y = 0; y < out.planeHeight(p); y++)
            {
                // Output rows 0 and 1 both take source row 0, rows 2 and 3 take row 1. For 4:2:0
                // output the row is used as it is.
                const int sy = csp == 3 || csp == 2 ? y / 2 : y;
                for (int x = 0; x < out.planeWidth(p); x++)
                {
                    const int sx = csp == 3 ? x / 2 : x;
                    const uint8_t* s = &in[srcOff + ((size_t)sy * sw + sx) * bps];
                    pic.insert(pic.end(), s, s + bps);
                }
            }
            // Advances by the source's plane size, not the larger one just written, to reach Cr in
            // the input.
            srcOff += src.planeBytes(p);
        }
    }
    return out;
}

// width and height must not exceed the source's, because rows are copied from the source without
// padding.
Clip cropped(const Clip& src, int width, int height)
{
    Clip out = src;
    out.width = width;
    out.height = height;
    const int bps = src.bytesPerSample();
    for (size_t n = 0; n < src.pictures.size(); n++)
    {
        const std::vector<uint8_t>& in = src.pictures[n];
        std::vector<uint8_t>& pic = out.pictures[n];
        pic.clear();
        size_t srcOff = 0;
        for (int p = 0; p < out.numPlanes(); p++)
        {
            const size_t rowBytes = (size_t)out.planeWidth(p) * bps;
            for (int y = 0; y < out.planeHeight(p); y++)
            {
                // The row offset uses the source's plane width while rowBytes uses the cropped
                // one, which drops the right-hand samples of each row.
                const uint8_t* s = &in[srcOff + (size_t)y * src.planeWidth(p) * bps];
                pic.insert(pic.end(), s, s + rowBytes);
            }
            srcOff += src.planeBytes(p);
        }
    }
    return out;
}

// Takes 8-bit samples only: each source byte is treated as one sample and becomes two bytes.
Clip toTenBit(const Clip& src)
{
    Clip out = src;
    out.depth = 10;
    for (size_t n = 0; n < src.pictures.size(); n++)
    {
        std::vector<uint8_t>& pic = out.pictures[n];
        pic.resize(src.pictures[n].size() * 2);
        for (size_t i = 0; i < src.pictures[n].size(); i++)
        {
            const unsigned v = src.pictures[n][i];
            // Repeating the top two bits at the bottom fills the range: 255 gives 1020 | 3 = 1023,
            // and 200 gives 800 | 3 = 803.
            const unsigned w = v << 2 | v >> 6;
            // The low byte goes first: 803 is 0x323, stored as 0x23, 0x03.
            pic[2 * i] = (uint8_t)w;
            pic[2 * i + 1] = (uint8_t)(w >> 8);
        }
    }
    return out;
}

} // namespace zorv_test
