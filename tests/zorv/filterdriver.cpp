/*
 * Filters a picture that has already been coded and hashes the result, using the encoder's own
 * deblocking and SAO code on a private copy of the reconstruction. The constructor builds the
 * parameters, copies both pictures into padded planes and lends pointers to the lab picture, which
 * the destructor takes back. A run starts with start(), then goes through deblocking, saved above
 * lines, SAO decisions and SAO application, and ends with rowEnd() and finishHashes(). The column
 * schedule interleaves these stages CTU by CTU, while the whole-picture run finishes one stage
 * before the next. Both work in place on recon, so a stage must not overwrite samples that another
 * still has to read.
 */
#include "tests/zorv/filterdriver.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zorv/common/common.h"
#include "zorv/common/partitiontables.h"
#include "zorv/common/framedata.h"
#include "zorv/common/primitives.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/deblock.h"
#include "zorv/encoder/picturehash.h"
#include "tests/zorv/syntax_ctu_gen.h"

using namespace zorv;
using streamcheck::Picture;

namespace filtertest {

// Running hash state per plane, of which a run feeds only the kind chosen by opt.hash. The header
// just declares this type, so the driver's destructor has to stay in a file where it is complete,
// or the unique_ptr could not delete it.
struct FrameFilterDriver::PlaneState
{
    MD5Context md5[3];
    uint32_t crc[3];
    uint32_t checksum[3];
};

void ensurePrimitives()
{
    zorv_param p;
    zorv_param_default(&p);
    zorv_setup_primitives(&p);
}

void labParam(const syntaxtest::CtuPicture& pic, zorv_param& param)
{
    const SPS& sps = pic.cfg.sps;
    zorv_param_default(&param);
    param.inputCsp = sps.chromaFormatIdc;
    param.inputWidth = (int)sps.picWidthInLumaSamples;
    param.inputHeight = (int)sps.picHeightInLumaSamples;
    param.ctu = 1u << pic.log2Ctu;
    param.ctuLog2Size = pic.log2Ctu;
    param.minCuSize = 1u << sps.log2MinCodingBlockSize;
    param.ctuDepth = sps.log2DiffMaxMinCodingBlockSize;
    // Partitions are 4x4 luma blocks, hence the 2: a 64x64 CTU has log2Ctu 6, unit depth 4 and 1
    // << 8 = 256 partitions.
    param.ctuUnitDepth = pic.log2Ctu - 2;
    param.ctuPartitions = 1u << (2 * param.ctuUnitDepth);
    param.maxTuSize = 1u << sps.log2MaxTransformBlockSize;
    param.amp = sps.ampEnabled;
    param.frameThreads = 1;
}

// Lines are copied one at a time because the source is packed at its plane width while the
// destination has its own stride. The byte count equals the width, so this relies on one-byte
// samples.
void toPicYuv(const Picture& from, PicYuv& to)
{
    for (int p = 0; p < from.numPlanes(); p++)
    {
        const int stride = p ? to.strideC : to.stride;
        for (int y = 0; y < from.planeHeight(p); y++)
            memcpy(to.planeOrigin[p] + y * stride, &from.plane[p][(size_t)y * from.planeWidth(p)],
                   (size_t)from.planeWidth(p));
    }
}

Picture fromPicYuv(const PicYuv& from, int width, int height, int csp)
{
    Picture out(width, height, csp);
    for (int p = 0; p < out.numPlanes(); p++)
    {
        const int stride = p ? from.strideC : from.stride;
        for (int y = 0; y < out.planeHeight(p); y++)
            memcpy(&out.plane[p][(size_t)y * out.planeWidth(p)], from.planeOrigin[p] + y * stride,
                   (size_t)out.planeWidth(p));
    }
    return out;
}

syntaxtest::StreamConfig filterStreamConfig(int width, int height, int csp, uint32_t log2Ctu, bool deblock, bool sao)
{
    syntaxtest::StreamConfig cfg = syntaxtest::transformSkipConfig(width, height, csp);
    // Transforms stop at 32x32 even in a 64x64 CTU: log2Ctu 6 gives maxTu 5 and depth 3, log2Ctu 4
    // gives maxTu 4 and depth 2.
    const uint32_t maxTu = std::min<uint32_t>(log2Ctu, 5);
    const uint32_t depth = std::min<uint32_t>(3, log2Ctu - 2);
    cfg.setCodingTree(log2Ctu, 3, maxTu, depth, depth, true);
    cfg.sps.sampleAdaptiveOffsetEnabled = sao;
    cfg.pps.deblockingFilterControlPresent = true;
    cfg.pps.deblockingFilterDisabled = !deblock;
    cfg.pps.cuQpDeltaEnabled = true;
    // Each depth step halves the block that can carry a QP delta, so log2Ctu 6 gives depth 3 and
    // 64 >> 3 = 8 samples.
    cfg.pps.diffCuQpDeltaDepth = log2Ctu - 3;
    cfg.pps.loopFilterAcrossSlicesEnabled = false;
    return cfg;
}

uint32_t sliceAddressBits(uint32_t numCtus)
{
    // Rounds the base-2 logarithm up: 4 CTUs need 2 bits, 5 need 3, and a single CTU needs none.
    uint32_t bits = 0;
    while ((1u << bits) < numCtus)
        bits++;
    return bits;
}

Picture syntheticSource(const syntaxtest::CtuPicture& pic, const Picture& rec, uint32_t seed)
{
    // Starting from a full copy is what keeps lossless samples equal to the reconstruction, since
    // the loop below simply skips them.
    Picture src = rec;
    syntaxtest::Rng rng(seed);
    std::vector<int> bias(pic.numCtus);
    for (int& b : bias)
        b = rng.range(-4, 4);
    for (int p = 0; p < rec.numPlanes(); p++)
    {
        const int hs = p && (rec.csp == 1 || rec.csp == 2), vs = p && rec.csp == 1;
        for (int y = 0; y < rec.planeHeight(p); y++)
            for (int x = 0; x < rec.planeWidth(p); x++)
            {
                // CTU and partition are looked up in luma coordinates, so chroma positions are
                // scaled up first. In 4:2:0 with 16x16 CTUs, chroma (9, 3) becomes luma (18, 6):
                // CTU column 1, and inside it partition column 0, row 1.
                const uint32_t lx = (uint32_t)x << hs, ly = (uint32_t)y << vs;
                const uint32_t a = (ly >> pic.log2Ctu) * pic.cols + (lx >> pic.log2Ctu);
                const uint32_t mask = (1u << pic.log2Ctu) - 1;
                const uint32_t part = g_rasterToZscan[((ly & mask) >> 2) * RASTER_SIZE + ((lx & mask) >> 2)];
                if (pic.ctus[a].losslessFlag[part])
                    continue;
                // The ripple runs from -3 to 3 and the halving truncates toward zero, so it adds
                // -1, 0 or 1. A sample of 254 with bias 4 and ripple 3 reaches 259 and is clamped
                // to 255.
                const int ripple = (x * 5 + y * 3) % 7 - 3;
                const int v = rec.at(p, x, y) + bias[a] + ripple / 2;
                src.at(p, x, y) = (uint8_t)std::max(0, std::min(255, v));
            }
    }
    return src;
}

FrameFilterDriver::FrameFilterDriver(syntaxtest::CtuPicture& p, const Picture& rec, const Picture& src,
                                     const FilterOptions& o)
    : pic(p), opt(o), state(new PlaneState)
{
    ensurePrimitives();
    const SPS& sps = pic.cfg.sps;
    // labParam resets the whole structure to defaults, so the filter options have to be set after
    // it.
    labParam(pic, param);
    param.deblock = opt.deblock;
    param.sao = opt.sao;
    param.saoNonDeblock = opt.saoNonDeblock;
    param.limitSao = opt.limitSao;
    param.hash = opt.hash;

    if (!recon.create(&param) || !recon.createOffsets(sps) || !source.create(&param))
    {
        ADD_FAILURE() << "picture allocation failed";
        return;
    }
    // Both pictures have the same layout, so source borrows recon's offset tables. They let
    // getPlaneAddr work on source in restoreLossless, and recon remains their one owner.
    source.ctuOffsetY = recon.ctuOffsetY;
    source.ctuOffsetC = recon.ctuOffsetC;
    source.unitOffsetY = recon.unitOffsetY;
    source.unitOffsetC = recon.unitOffsetC;
    toPicYuv(rec, recon);
    toPicYuv(src, source);

    // The lab picture now points into this driver, so it must outlive the driver, and the driver
    // must stay at its address while in use.
    pic.fd.reconPic = &recon;
    pic.fd.param = &param;
    frame.encData = &pic.fd;
    frame.reconPic = &recon;
    frame.fencPic = &source;
    frame.param = &param;
    frame.lowres.sliceType = opt.lowresType;

    if (opt.sao)
        for (uint32_t r = 0; r < pic.rows; r++)
        {
            rowSao.emplace_back(new SAO);
            // Row 0 is created as the root and has to come first, because the later rows are set
            // up from it. The destructor passes the same r == 0 distinction.
            if (!rowSao.back()->create(&param, r == 0))
                ADD_FAILURE() << "SAO creation failed";
            if (r)
                rowSao.back()->createFromRootNode(rowSao[0].get());
        }
}

FrameFilterDriver::~FrameFilterDriver()
{
    for (size_t r = 0; r < rowSao.size(); r++)
        rowSao[r]->destroy(r == 0);
    // The SAO parameters end with the driver, so a pointer obtained from saoParam() must not be
    // kept longer. Clearing the borrowed pointers leaves the lab picture without links to freed
    // memory.
    delete pic.fd.saoParam;
    pic.fd.saoParam = nullptr;
    pic.fd.reconPic = nullptr;
    pic.fd.param = nullptr;
    frame.encData = nullptr;
    // Freed through recon alone, since source holds the same four pointers and a second free would
    // corrupt the heap.
    zorv_free(recon.ctuOffsetY);
    zorv_free(recon.ctuOffsetC);
    zorv_free(recon.unitOffsetY);
    zorv_free(recon.unitOffsetC);
    recon.destroy();
    source.destroy();
}

Picture FrameFilterDriver::picture() const
{
    return fromPicYuv(recon, param.inputWidth, param.inputHeight, param.inputCsp);
}

// Has to run before any deblocking: with saoNonDeblock the statistics are gathered here from the
// still unfiltered reconstruction, for all CTUs at once.
void FrameFilterDriver::start()
{
    if (opt.sao)
    {
        Entropy initial;
        initial.resetEntropy(pic.slice);
        for (auto& s : rowSao)
            s->startSlice(&frame, initial);
        rowSao[0]->resetStats();
        // The row encoder's step after coding each CTU.
        if (opt.saoNonDeblock)
            for (uint32_t a = 0; a < pic.numCtus; a++)
                rowSao[a / pic.cols]->calcSaoStatsCu_BeforeDblk(&frame, (int)(a % pic.cols), (int)(a / pic.cols));
    }
    for (int p = 0; p < 3; p++)
    {
        MD5Init(&state->md5[p]);
        state->crc[p] = 0xFFFF;
        state->checksum[p] = 0;
    }
}

// Saves the line above a CTU for SAO, deblocked but without SAO. It must therefore run after this
// CTU's horizontal edges are filtered, which can change that line, and before SAO is applied to
// the CTU above, which overwrites it in place.
void FrameFilterDriver::copySaoAboveRef(uint32_t row, uint32_t col)
{
    const uint32_t addr = row * pic.cols + col;
    const CUData& ctu = pic.ctus[addr];
    SAO& sao = *rowSao[row];
    for (int p = 0; p < numPlanes(); p++)
    {
        const int stride = p ? recon.strideC : recon.stride;
        const uint32_t width = param.ctu >> (p ? recon.chromaShiftH : 0);
        // The first row of a slice has no line above that belongs to the slice, so its own top
        // line is stored instead.
        const pixel* line = recon.getPlaneAddr((uint32_t)p, addr);
        if (!ctu.firstRowInSlice)
            line -= stride;
        memcpy(sao.aboveLine[p] + col * width, line, width);
    }
}

void FrameFilterDriver::decideSao(uint32_t row, uint32_t col)
{
    const uint32_t addr = row * pic.cols + col;
    const int rowBase = pic.ctus[addr].firstRowInSlice ? 0 : (int)(row * pic.cols);
    rowSao[row]->rdoSaoUnitCu(pic.fd.saoParam, rowBase, (int)col, (int)addr);
}

// Walks the coding quadtree down to the CUs and copies lossless ones back from source. geom must
// be an element of its CTU's geometry array, because children are reached by an offset from its
// address.
void FrameFilterDriver::restoreLossless(const CUData& ctu, const CUGeom& geom)
{
    const uint32_t abs = geom.firstPartIdx;
    if (ctu.depth[abs] > geom.depth)
    {
        for (uint32_t i = 0; i < 4; i++)
        {
            const CUGeom& child = (&geom)[geom.childOffset + i];
            // Quadrants that lie outside the picture have no CU and are skipped.
            if (child.flags & GEOM_PRESENT)
                restoreLossless(ctu, child);
        }
        return;
    }
    if (!ctu.losslessFlag[abs])
        return;
    // The flag of the first partition stands for the whole CU, so all its samples are copied: a
    // 16x16 CU in 4:2:0 restores 16x16 luma and two 8x8 chroma blocks.
    const uint32_t size = 1u << geom.log2Size;
    for (int p = 0; p < numPlanes(); p++)
    {
        const uint32_t w = size >> (p ? recon.chromaShiftH : 0), h = size >> (p ? recon.chromaShiftV : 0);
        const int stride = p ? recon.strideC : recon.stride;
        pixel* dst = recon.getPlaneAddr((uint32_t)p, ctu.ctuAddr, abs);
        const pixel* src = source.getPlaneAddr((uint32_t)p, ctu.ctuAddr, abs);
        for (uint32_t y = 0; y < h; y++)
            memcpy(dst + y * stride, src + y * stride, w);
    }
}

// Applies the decided offsets to one CTU in place. Offsets cover the CTU as a whole, so lossless
// CUs inside it are put back afterwards.
void FrameFilterDriver::processSaoCtu(uint32_t row, uint32_t col)
{
    SAOParam* sp = pic.fd.saoParam;
    SAO& sao = *rowSao[row];
    if (sp->saoFlag[0])
        sao.generateLumaOffsets(sp->ctuParam[0], (int)row, (int)col);
    if (sp->saoFlag[1])
        sao.generateChromaOffsets(sp->ctuParam, (int)row, (int)col);
    const uint32_t addr = row * pic.cols + col;
    if (pic.cfg.pps.transquantBypassEnabled)
        restoreLossless(pic.ctus[addr], pic.geoms[addr][0]);
}

// One row's filter task over all its columns, then the row's tail.
void FrameFilterDriver::processRowTasks(uint32_t row)
{
    const uint32_t cols = pic.cols;
    const uint32_t base = row * cols;
    const bool firstRow = pic.ctus[base].firstRowInSlice;
    for (uint32_t c = 0; c < cols; c++)
    {
        // The left edge of CTU c also changes samples at the right of c - 1, so it must be
        // filtered before the horizontal edges of c - 1 read them.
        if (opt.deblock)
            Deblock::deblockCTU(&pic.ctus[base + c], pic.geoms[base + c][0], Deblock::EDGE_VER);
        if (c < 1)
            continue;
        if (opt.deblock)
            Deblock::deblockCTU(&pic.ctus[base + c - 1], pic.geoms[base + c - 1][0], Deblock::EDGE_HOR);
        if (opt.sao)
        {
            copySaoAboveRef(row, c - 1);
            if (c >= 2)
                decideSao(row, c - 2);
            // The bottom lines of the row above are still changed by this row's horizontal edges,
            // and SAO compares with neighbours on the right, hence the lag. With 5 columns, c = 4
            // saves the line of 3, decides 2 and applies SAO to 1 above.
            if (!firstRow && c >= 3)
                processSaoCtu(row - 1, c - 3);
        }
    }
    if (opt.deblock)
        Deblock::deblockCTU(&pic.ctus[base + cols - 1], pic.geoms[base + cols - 1][0], Deblock::EDGE_HOR);
    if (opt.sao)
    {
        copySaoAboveRef(row, cols - 1);
        if (cols >= 2)
            decideSao(row, cols - 2);
        decideSao(row, cols - 1);
        // Finishes the up to three columns the loop left over: 2, 3 and 4 of 5. With fewer than 3
        // columns the start is negative and those values are skipped.
        if (!firstRow)
            for (int c = (int)cols - 3; c < (int)cols; c++)
                if (c >= 0)
                    processSaoCtu(row - 1, (uint32_t)c);
    }
    // The last row of a slice has nobody below to apply its SAO.
    if (opt.sao && pic.ctus[base].lastRowInSlice)
        for (uint32_t c = 0; c < cols; c++)
            processSaoCtu(row, c);
}

void FrameFilterDriver::rowEnd()
{
    if (!opt.sao)
        return;
    SAO& root = *rowSao[0];
    // Summed in locals because the root is itself one of the rows: counts of 2, 1 and 3 give 6.
    // Since the root keeps the total, a second call in the same run would count it again.
    int noSao[2] = { 0, 0 };
    for (auto& s : rowSao)
        noSao[0] += s->numNoSao[0], noSao[1] += s->numNoSao[1];
    root.numNoSao[0] = noSao[0];
    root.numNoSao[1] = noSao[1];
    root.rdoSaoUnitRowEnd(pic.fd.saoParam, (int)pic.numCtus);
}

// MD5 and CRC continue from the previous call, so rows must arrive from top to bottom. For the
// checksum the range must be either one CTU row or the whole picture, as the branch for longer
// ranges hashes the full height.
void FrameFilterDriver::hashRows(uint32_t firstRow, uint32_t endRow)
{
    for (int p = 0; p < numPlanes(); p++)
    {
        const uint32_t hs = p ? recon.chromaShiftH : 0, vs = p ? recon.chromaShiftV : 0;
        const uint32_t width = (uint32_t)param.inputWidth >> hs, height = (uint32_t)param.inputHeight >> vs;
        const uint32_t ctuHeight = param.ctu >> vs;
        const uint32_t y0 = firstRow * ctuHeight, y1 = std::min(height, endRow * ctuHeight);
        const int stride = p ? recon.strideC : recon.stride;
        const pixel* rowStart = recon.getPlaneAddr((uint32_t)p, firstRow * pic.cols);
        switch (opt.hash)
        {
        case 1: updateMD5Plane(state->md5[p], rowStart, width, y1 - y0, stride); break;
        case 2: updateCRC(rowStart, state->crc[p], y1 - y0, width, stride); break;
        // The checksum depends on each sample's position, so it gets the plane origin and a row
        // index rather than rowStart.
        case 3:
            // Whole planes start at CTU row 0 with the picture height.
            if (endRow - firstRow == 1)
                updateChecksum(recon.planeOrigin[p], state->checksum[p], y1 - y0, width, stride, (int)firstRow,
                               ctuHeight);
            else
                updateChecksum(recon.planeOrigin[p], state->checksum[p], height, width, stride, 0, ctuHeight);
            break;
        default: break;
        }
    }
}

void FrameFilterDriver::finishHashes()
{
    hash = SEIDecodedPictureHash();
    const int planes = numPlanes();
    int size = 16;
    for (int p = 0; p < planes; p++)
        switch (opt.hash)
        {
        case 1: hash.method = SEIDecodedPictureHash::MD5; MD5Final(&state->md5[p], hash.digest[p]); break;
        case 2:
            hash.method = SEIDecodedPictureHash::CRC;
            crcFinish(state->crc[p], hash.digest[p]);
            size = 2;
            break;
        case 3:
            hash.method = SEIDecodedPictureHash::CHECKSUM;
            checksumFinish(state->checksum[p], hash.digest[p]);
            size = 4;
            break;
        default: break;
        }
    // One byte for the method plus the digests: three planes take 49 bytes with MD5, 7 with CRC
    // and 13 with the checksum.
    hash.setSize((uint32_t)(1 + planes * size));
}

void FrameFilterDriver::runColumnSchedule()
{
    start();
    const bool oneSlice = pic.numSlices() == 1;
    for (uint32_t r = 0; r < pic.rows; r++)
    {
        processRowTasks(r);
        // Per-row hashes once a row is final: the row above after this
        // row's pass, this row too when it ends its slice.
        if (!oneSlice)
            continue;
        // Row r - 1 received its last SAO during the pass of row r. With three rows, r = 1 hashes
        // row 0, and r = 2 hashes row 1 and then row 2, which keeps the order.
        if (!pic.ctus[r * pic.cols].firstRowInSlice)
            hashRows(r - 1, r);
        if (pic.ctus[r * pic.cols].lastRowInSlice)
            hashRows(r, r + 1);
    }
    rowEnd();
    // With several slices the hash waits until all rows are filtered and takes the picture in one
    // go.
    if (!oneSlice)
        hashRows(0, pic.rows);
    finishHashes();
}

void FrameFilterDriver::runWholePicture()
{
    start();
    // Direction 0 is the vertical edges. They are finished across the picture first, because
    // horizontal edge filtering takes their output as its input.
    if (opt.deblock)
        for (int dir = 0; dir < 2; dir++)
            for (uint32_t a = 0; a < pic.numCtus; a++)
                Deblock::deblockCTU(&pic.ctus[a], pic.geoms[a][0], dir);
    if (opt.sao)
    {
        // All above lines are saved and all decisions made before the next loop changes a sample,
        // so both see purely deblocked data.
        for (uint32_t a = 0; a < pic.numCtus; a++)
        {
            copySaoAboveRef(a / pic.cols, a % pic.cols);
            decideSao(a / pic.cols, a % pic.cols);
        }
        for (uint32_t a = 0; a < pic.numCtus; a++)
            processSaoCtu(a / pic.cols, a % pic.cols);
    }
    rowEnd();
    hashRows(0, pic.rows);
    finishHashes();
}

} // namespace filtertest
