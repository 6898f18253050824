// Short natural-content inputs for the end-to-end checks: the first pictures
// of a 4:2:0 clip from SUITE_CLIPS_DIR, and what the matrix derives from them
// (4:0:0, 4:2:2, 4:4:4, 10-bit), written back as Y4M for the program.
#ifndef TESTS_SUPPORT_CLIPS_H
#define TESTS_SUPPORT_CLIPS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorv_test {

// Planar pictures, Y then Cb then Cr at the subsampling of csp (0 4:0:0,
// 1 4:2:0, 2 4:2:2, 3 4:4:4); above 8 bits two little-endian bytes a sample.
struct Clip
{
    int width = 0;
    int height = 0;
    int csp = 1;
    int depth = 8;
    int fpsNum = 25;
    int fpsDen = 1;
    std::vector<std::vector<uint8_t>> pictures;

    int numPlanes() const { return csp ? 3 : 1; }
    int planeWidth(int p) const { return p && (csp == 1 || csp == 2) ? (width + 1) / 2 : width; }
    int planeHeight(int p) const { return p && csp == 1 ? (height + 1) / 2 : height; }
    int bytesPerSample() const { return depth > 8 ? 2 : 1; }
    size_t planeBytes(int p) const { return (size_t)planeWidth(p) * planeHeight(p) * bytesPerSample(); }
    size_t pictureBytes() const;
    // The bytes of all pictures one after the other, as a raw recon holds them.
    std::vector<uint8_t> raw() const;
};

// Reads up to maxPictures pictures of a Y4M file; false with a message naming
// the file when it is missing or not a Y4M this reader knows.
bool readY4M(const std::string& path, int maxPictures, Clip& clip, std::string& error);
bool writeY4M(const std::string& path, const Clip& clip);

// `pictures` pictures of SUITE_CLIPS_DIR/name from picture `first` on; false
// with a message saying how to get the clips when it is missing.
bool loadClip(const std::string& name, int first, int pictures, Clip& clip, std::string& error);

// From 4:2:0: 4:0:0 drops the chroma planes, 4:2:2 repeats each chroma row,
// 4:4:4 repeats each chroma sample in both directions.
Clip withChroma(const Clip& source420, int csp);
// The top left width x height samples of every picture (chroma at the
// clip's subsampling): a size the encoder pads to whole CUs.
Clip cropped(const Clip& source, int width, int height);
// From 8 bits: 10-bit samples (v << 2 | v >> 6, so 0 and 255 stay the ends).
Clip toTenBit(const Clip& source8);

} // namespace zorv_test

#endif
