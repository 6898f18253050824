// The per-picture analysis records: their arrays, the analysis file a saving
// encode writes and a loading encode reads back (every field checked before
// it is used), and the multi-pass analysis file.
#include "zorv/encoder/encoder.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "zorv/common/common.h"
#include "zorv/common/cudata.h"
#include "zorv/common/dpb.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/lowres.h"
#include "zorv/common/partitiontables.h"
#include "zorv/common/primitives.h"
#include "zorv/common/reference.h"
#include "zorv/encoder/analysis.h"
#include "zorv/encoder/slicetype.h"

namespace zorv {

namespace {

// The byte counts are sums of 32-bit words: nine for a picture record's header, four for a weight,
// three for a multi-pass header. The put functions and the fixed offsets in the two readers depend
// on them, so a new header field means changing all of these together.
enum
{
    HEADER_BYTES = 36,
    WEIGHT_BYTES = 16,
    PASS_HEADER_BYTES = 12,
    MODE_LIST1 = 4,           // stored in place of the prediction mode of a CU using list 1
    // A stored reference index may run from -1, no reference, up to 15.
    MAX_STORED_REFS = 16,
    NUM_LUMA_MODES = 35
};

const char* const readError = "Error reading analysis data\n";
const char* const readError2Pass = "Error reading analysis 2 pass data\n";

bool isIntraType(uint32_t t) { return t == LOWRES_TYPE_IDR || t == LOWRES_TYPE_I; }
// Every type other than P yields 2, intra types included, so the result has a meaning only once
// intra pictures have been ruled out. Writers and readers compute it early but use it on inter
// pictures alone.
uint32_t dirsOf(uint32_t t) { return t == LOWRES_TYPE_P ? 1 : 2; }
int planesOf(const zorv_param& p) { return p.inputCsp == Chroma400 ? 1 : 3; }
// Tells whether an inter picture also carries luma and chroma intra modes. That happens at level
// 10 alone: for P pictures regardless of bIntra, for B pictures when bIntra is set. Allocation,
// size calculation, writer and loader must all get the same answer, or the section offsets shift.
bool intraInfoOf(const zorv_param& p, uint32_t t)
{
    return !isIntraType(t) && p.analysisReuseLevel == 10 && (t == LOWRES_TYPE_P || p.bIntra);
}

// MODE_LIST1 is accepted beside the prediction modes because the writers store it in their place,
// so it also reaches the loaded mode arrays.
bool validMode(uint8_t m) { return m == MODE_NONE || m == MODE_INTER || m == MODE_INTRA || m == MODE_LIST1 || m == MODE_SKIP; }
// Inter CUs of P and B pictures carry no intra mode ("unset").
bool validLuma(uint8_t m, bool unsetAllowed) { return m < NUM_LUMA_MODES || (unsetAllowed && m == INTRA_MODE_UNSET); }
// Chroma allows one value more than luma, DM_CHROMA_IDX, which means that chroma takes over the
// luma mode.
bool validChroma(uint8_t m, bool unsetAllowed) { return validLuma(m, unsetAllowed) || m == DM_CHROMA_IDX; }
bool validRef(int32_t r) { return r >= -1 && r < MAX_STORED_REFS; }

// Appends the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int b = 0; b < 4; b++)
        out.push_back((uint8_t)(v >> (8 * b)));
}

uint32_t get32(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The 36-byte header of a record in file layout.
void putHeader(std::vector<uint8_t>& out, const zorv_analysis_data& a)
{
    // The order fixes the offsets the loader reads: size at 0, entry count at 4, POC at 8, type at
    // 12, scene cut at 16, cost at 20 and 24, CTU count at 28, partition count at 32. Size and POC
    // lie in the first 12 bytes so that a search can skip a record without reading its full
    // header.
    put32(out, a.recordSize);
    put32(out, a.entryCount);
    put32(out, a.poc);
    put32(out, a.sliceType);
    put32(out, (uint32_t)a.sceneCut);
    // The 64-bit cost goes out as two words, low half first, and the loader joins them again in
    // that order.
    put32(out, (uint32_t)(uint64_t)a.cost);
    put32(out, (uint32_t)((uint64_t)a.cost >> 32));
    put32(out, a.ctuCount);
    put32(out, a.partitionCount);
}

void putWeights(std::vector<uint8_t>& out, const WeightParam* w, int count)
{
    // Weights run plane by plane within list 0, then list 1, the same index order that
    // saveAnalysisWeights fills.
    for (int i = 0; i < count; i++)
    {
        put32(out, w[i].log2WeightDenom);
        put32(out, (uint32_t)w[i].weight);
        put32(out, (uint32_t)w[i].offset);
        put32(out, w[i].present ? 1u : 0u);
    }
}

// A borrowed view of one array. It owns nothing, so it must be used before the record's arrays are
// freed.
struct Span
{
    const void* data;
    uint64_t    bytes;
};

// The sections after the weights, in file order, as they lie in a record's
// arrays; false when an array they need is missing.
bool recordSections(const zorv_analysis_data& a, int level, bool intraInfo, uint32_t entries, std::vector<Span>& out)
{
    // The order of the push_back calls defines the file format. analysisRecordSize must add up the
    // same sections and readAnalysisFile must step through them in the same order. With an entry
    // count of 0 the function still checks the pointers, which the writer uses as a test before it
    // fills the arrays.
    const uint64_t E = entries;
    const uint64_t cn = (uint64_t)a.ctuCount * a.partitionCount;
    const AnalysisIntraRecord* intra = static_cast<const AnalysisIntraRecord*>(a.intraData);
    // Below level 2 a record has no sections, so there is nothing to check and success is returned
    // with an empty list.
    if (level < 2)
        return true;
    if (isIntraType(a.sliceType))
    {
        if (!intra || !intra->depth || !intra->chromaDir || !intra->partSize || !intra->modes)
            return false;
        out.push_back({ intra->depth, E });
        out.push_back({ intra->chromaDir, E });
        out.push_back({ intra->partSize, E });
        // Luma modes are stored for every partition (cn bytes), while the three sections before
        // them hold one byte per entry.
        out.push_back({ intra->modes, cn });
        return true;
    }
    const AnalysisInterRecord* inter = static_cast<const AnalysisInterRecord*>(a.interData);
    const uint32_t dirs = dirsOf(a.sliceType);
    if (!inter || !inter->depth || !inter->modes)
        return false;
    out.push_back({ inter->depth, E });
    out.push_back({ inter->modes, E });
    if (level >= 5)
    {
        if (!inter->partSize || !inter->mergeFlag)
            return false;
        out.push_back({ inter->partSize, E });
        out.push_back({ inter->mergeFlag, E });
    }
    // Levels 2 to 9 end with the reference table, whose length depends on the CTU count and the
    // number of lists, not on the entries. Level 10 replaces it with full motion data per entry.
    if (level < 10)
    {
        if (!inter->ref)
            return false;
        out.push_back({ inter->ref, 4 * (uint64_t)a.ctuCount * Analysis::REFS_PER_CTU * dirs });
        return true;
    }
    if (!inter->interDir || (intraInfo && (!intra || !intra->chromaDir || !intra->modes)))
        return false;
    out.push_back({ inter->interDir, E });
    if (intraInfo)
        out.push_back({ intra->chromaDir, E });
    for (uint32_t l = 0; l < dirs; l++)
    {
        if (!inter->mvpIdx[l] || !inter->refIdx[l] || !inter->mv[l])
            return false;
        out.push_back({ inter->mvpIdx[l], E });
        out.push_back({ inter->refIdx[l], E });
        out.push_back({ inter->mv[l], 4 * E });
    }
    // The per-partition luma modes come last, after the motion of all lists, although the chroma
    // modes of the same record stand before that motion.
    if (intraInfo)
        out.push_back({ intra->modes, cn });
    return true;
}

void appendSpans(std::vector<uint8_t>& out, const std::vector<Span>& spans)
{
    for (const Span& s : spans)
        out.insert(out.end(), static_cast<const uint8_t*>(s.data), static_cast<const uint8_t*>(s.data) + s.bytes);
}

// Allocation with the failure message; every block is zeroed.
class Allocator
{
public:
    // Stays false after the first failure. Later calls to get then return null without another
    // message, so callers can request a whole set of arrays and test this flag once at the end.
    bool ok = true;

    template<typename T>
    T* get(uint64_t count)
    {
        if (!ok)
            return nullptr;
        const uint64_t bytes = count * sizeof(T);
        // A request for zero bytes, or for more than a 32-bit size can express, takes the same
        // failure path as a refused allocation.
        void* p = bytes && bytes <= 0xffffffffu ? zorv_malloc((uint32_t)bytes) : nullptr;
        if (!p)
        {
            general_log(nullptr, "zorv", ZORV_LOG_ERROR, "malloc of size %d failed\n", (int)bytes);
            ok = false;
            return nullptr;
        }
        // Zeroing matters for the record structs as well as the arrays: a pointer whose array is
        // not allocated, because of the level, the picture type or a failure, stays null and can
        // be recognised later.
        memset(p, 0, (size_t)bytes);
        return static_cast<T*>(p);
    }
};

void freeIntra(AnalysisIntraRecord* r)
{
    if (!r)
        return;
    // The arrays go before the struct that holds their addresses. The caller's own pointer is left
    // as it is, so the caller has to clear it, as freeAnalysis does.
    zorv_free(r->depth);
    zorv_free(r->modes);
    zorv_free(r->partSize);
    zorv_free(r->chromaDir);
    zorv_free(r);
}

// CTU count and partitions per CTU of the encoder's own pictures.
uint32_t ownCtuCount(const zorv_param& p)
{
    // Both divisions round up so that a partly covered last column or row counts. A 1920x1080
    // picture with 64-pixel CTUs gives 30 columns and (1080 + 63) / 64 = 17 rows, 510 CTUs.
    const uint32_t cols = ((uint32_t)p.inputWidth + p.ctu - 1) / p.ctu;
    const uint32_t rows = ((uint32_t)p.inputHeight + p.ctu - 1) / p.ctu;
    return cols * rows;
}

int64_t fileSize(FILE* f)
{
    // Finding the size leaves the file position at the end, so a caller must seek before its next
    // read.
    if (fseeko(f, 0, SEEK_END))
        return -1;
    return (int64_t)ftello(f);
}

} // namespace

uint64_t analysisRecordSize(int sliceType, int level, uint32_t entries, uint32_t ctus, uint32_t parts, int planes,
                            bool intraInfo)
{
    // The sum is kept in 64 bits so that large counts from a file header can't wrap round and
    // match a small stored size by accident.
    const uint64_t E = entries;
    const uint64_t cn = (uint64_t)ctus * parts;
    uint64_t size = HEADER_BYTES;
    // Depth, chroma mode and partition size take one byte per entry, luma modes one per partition.
    // With 10 entries, 4 CTUs and 256 partitions each: 36 + 30 + 1024 = 1090 bytes.
    if (isIntraType((uint32_t)sliceType))
        return level >= 2 ? size + 3 * E + cn : size;
    const uint32_t dirs = dirsOf((uint32_t)sliceType);
    // Weights are present in inter records at every level, even below 2: 48 bytes for a P picture
    // with three planes, 96 for a B picture.
    size += (uint64_t)WEIGHT_BYTES * dirs * planes;
    if (level < 2)
        return size;
    size += 2 * E;
    if (level >= 5)
        size += 2 * E;
    if (level < 10)
        return size + 4 * (uint64_t)ctus * Analysis::REFS_PER_CTU * dirs;
    // One byte of direction per entry, then for each list one byte of predictor index, one of
    // reference index and four of vector. A B picture with three planes, 10 entries and no intra
    // info comes to 36 + 96 + 20 + 20 + 10 + 120 = 302 bytes.
    size += E + 6 * E * dirs;
    if (intraInfo)
        size += E + cn;
    return size;
}

void saveAnalysisWeights(zorv_analysis_data& a, const Slice& slice, int planes)
{
    // A record without a weight array, such as that of an intra picture, is skipped silently.
    // Otherwise the array must have been allocated for the slice's own type, since a B slice
    // writes two lists.
    WeightParam* w = static_cast<WeightParam*>(a.weights);
    if (!w)
        return;
    // Only the weights of reference 0 of each list are kept. With three planes, list 1 plane 2
    // lands at index 1 * 3 + 2 = 5.
    for (int l = 0; l < (slice.isInterB() ? 2 : 1); l++)
        for (int p = 0; p < planes; p++)
            w[l * planes + p] = slice.weights[l][0][p];
}

bool loadAnalysisWeights(Slice& slice, const zorv_analysis_data& a, int planes)
{
    // When no weights are stored the function returns false before it has touched the slice.
    const WeightParam* w = static_cast<const WeightParam*>(a.weights);
    if (!w)
        return false;
    slice.disableWeights();
    for (int l = 0; l < (slice.isInterB() ? 2 : 1); l++)
        for (int p = 0; p < planes; p++)
        {
            const WeightParam& stored = w[l * planes + p];
            slice.weights[l][0][p] = stored;
            // The other references get a neutral weight, marked as not present, with the
            // denominator of reference 0: for a denominator of 6 the weight is 1 << 6 = 64 with
            // offset 0. The slice's reference counts must be set before this call, because they
            // bound the loop.
            for (int ref = 1; ref < slice.numRefIdx[l]; ref++)
                slice.weights[l][ref][p].set(stored.log2WeightDenom, 1 << stored.log2WeightDenom, 0, false);
        }
    return true;
}

uint64_t analysis2PassRecordSize(int sliceType, uint32_t entries)
{
    const uint64_t E = entries;
    // An intra entry is one byte of depth and four of distortion.
    if (isIntraType((uint32_t)sliceType))
        return 5 * E + PASS_HEADER_BYTES;
    // An inter entry adds three 4-byte values per list (vector, predictor index, reference index)
    // and one mode byte: 5 + 12 + 1 = 18 for P, 5 + 24 + 1 = 30 for B. A P record of 100 entries
    // takes 1812 bytes.
    return (sliceType == LOWRES_TYPE_P ? 18 : 30) * E + PASS_HEADER_BYTES;
}

void Encoder::allocAnalysis(zorv_analysis_data* a)
{
    // The slice type, CTU count and partition count must be set beforehand, as they choose and
    // size the arrays. Pointers already in the record are overwritten without being freed, so a
    // record in use has to go through freeAnalysis first, as the loader does.
    const zorv_param& p = *param;
    const int level = p.analysisReuseLevel;
    // Arrays get one slot per partition, although a file holds one value per entry. The writer
    // packs entries into the front of an array, while the loader spreads them over the partitions
    // they cover.
    const uint64_t cn = (uint64_t)a->ctuCount * a->partitionCount;
    Allocator mem;
    if (isIntraType(a->sliceType))
    {
        if (level >= 2)
        {
            AnalysisIntraRecord* r = mem.get<AnalysisIntraRecord>(1);
            a->intraData = r;
            if (r)
            {
                r->depth = mem.get<uint8_t>(cn);
                r->modes = mem.get<uint8_t>(cn);
                r->partSize = mem.get<uint8_t>(cn);
                r->chromaDir = mem.get<uint8_t>(cn);
            }
        }
    }
    else
    {
        const uint32_t dirs = dirsOf(a->sliceType);
        a->weights = mem.get<WeightParam>((uint64_t)dirs * planesOf(p));
        if (level >= 2)
        {
            AnalysisInterRecord* r = mem.get<AnalysisInterRecord>(1);
            a->interData = r;
            if (r)
            {
                r->depth = mem.get<uint8_t>(cn);
                r->modes = mem.get<uint8_t>(cn);
                if (level >= 5)
                {
                    r->partSize = mem.get<uint8_t>(cn);
                    r->mergeFlag = mem.get<uint8_t>(cn);
                }
                if (level == 10)
                {
                    r->interDir = mem.get<uint8_t>(cn);
                    // For a P picture the list 1 pointers stay null; code that walks the lists
                    // must stop at dirs.
                    for (uint32_t l = 0; l < dirs; l++)
                    {
                        r->mvpIdx[l] = mem.get<uint8_t>(cn);
                        r->refIdx[l] = mem.get<int8_t>(cn);
                        r->mv[l] = mem.get<MV>(cn);
                    }
                    // This intra record has just the two mode arrays. Its depth and partSize stay
                    // null, since the inter record holds those for the picture.
                    if (intraInfoOf(p, a->sliceType))
                    {
                        AnalysisIntraRecord* i = mem.get<AnalysisIntraRecord>(1);
                        a->intraData = i;
                        if (i)
                        {
                            i->modes = mem.get<uint8_t>(cn);
                            i->chromaDir = mem.get<uint8_t>(cn);
                        }
                    }
                }
                else
                    r->ref = mem.get<int32_t>((uint64_t)a->ctuCount * Analysis::REFS_PER_CTU * dirs);
            }
        }
    }
    // One check covers all the requests above. On failure the partly built record is released and
    // the caller learns of it through aborted alone, as there is no return value.
    if (!mem.ok)
    {
        freeAnalysis(a);
        aborted = true;
    }
}

void Encoder::freeAnalysis(zorv_analysis_data* a)
{
    freeIntra(static_cast<AnalysisIntraRecord*>(a->intraData));
    if (AnalysisInterRecord* r = static_cast<AnalysisInterRecord*>(a->interData))
    {
        zorv_free(r->ref);
        zorv_free(r->depth);
        zorv_free(r->modes);
        zorv_free(r->partSize);
        zorv_free(r->mergeFlag);
        zorv_free(r->interDir);
        for (int l = 0; l < 2; l++)
        {
            zorv_free(r->mvpIdx[l]);
            zorv_free(r->refIdx[l]);
            zorv_free(r->mv[l]);
        }
        zorv_free(r);
    }
    zorv_free(a->weights);
    // Clearing the pointers makes a second call on the same record find nothing to free. The type,
    // the counts and the other plain fields keep their values.
    a->weights = a->interData = a->intraData = nullptr;
}

void Encoder::freeHeldAnalyses()
{
    // Frames can wait in either lookahead queue or in either DPB list. A missing lookahead or DPB
    // contributes a null entry, which the loop below treats as an empty list.
    PicList* lists[] = { lookahead ? &lookahead->inputQueue : nullptr, lookahead ? &lookahead->outputQueue : nullptr,
                         dpb ? &dpb->picList : nullptr, dpb ? &dpb->freeList : nullptr };
    for (PicList* list : lists)
        for (Frame* f = list ? list->first : nullptr; f; f = f->next)
        {
            // The frames themselves stay linked in their lists; only the analysis memory they hold
            // is released.
            freeAnalysis(&f->analysisData);
            freeAnalysis2Pass(&f->analysis2Pass, f->lowres.sliceType);
        }
}

void Encoder::writeAnalysisFile(zorv_analysis_data* a, const FrameData& encData)
{
    // Packs the coded picture's CU data into the front of the record's arrays, sets the entry
    // count and size, and then, if a file is in use, writes the record. Intra pictures get one
    // entry per CU; inter pictures get one per PU from level 5 and one per CU below that.
    const zorv_param& p = *param;
    const int level = p.analysisReuseLevel;
    const uint32_t type = a->sliceType;
    const bool intraPic = isIntraType(type);
    const uint32_t dirs = dirsOf(type);
    const bool intraInfo = intraInfoOf(p, type);
    const uint32_t N = a->partitionCount;
    const uint32_t unitDepth = p.ctuUnitDepth;
    uint32_t E = 0;

    if (level >= 2)
    {
        AnalysisIntraRecord* intra = static_cast<AnalysisIntraRecord*>(a->intraData);
        AnalysisInterRecord* inter = static_cast<AnalysisInterRecord*>(a->interData);
        std::vector<Span> unused;
        // Run with zero entries purely to make sure that every array needed exists, before the
        // loops below store into them.
        if (!recordSections(*a, level, intraInfo, 0, unused))
        {
            general_log(nullptr, "zorv", ZORV_LOG_ERROR, "Error writing analysis data\n");
            freeAnalysis(a);
            aborted = true;
            return;
        }
        for (uint32_t c = 0; c < a->ctuCount; c++)
        {
            const CUData& ctu = encData.picCTU[c];
            for (uint32_t pos = 0; pos < N;)
            {
                // The depth is capped so that the step in the walk below can't exceed the unit
                // depth. With N = 256, a CU at depth 1 covers 64 partitions and one at depth 4 a
                // single partition.
                const uint32_t d = ctu.depth[pos] > unitDepth ? unitDepth : ctu.depth[pos];
                const uint32_t cover = N >> (2 * d);
                if (intraPic)
                {
                    intra->depth[E] = (uint8_t)d;
                    intra->chromaDir[E] = ctu.chromaIntraMode[pos];
                    intra->partSize[E] = ctu.partMode[pos];
                    E++;
                    pos += cover;
                    continue;
                }
                const uint8_t mode = ctu.predMode[pos];
                inter->depth[E] = (uint8_t)d;
                // Levels below 10 store no direction, so a CU that uses list 1 is marked through
                // its mode. The original prediction mode is not kept for such a CU.
                inter->modes[E] = level < 10 && ctu.refIndex[1][pos] >= 0 ? (uint8_t)MODE_LIST1 : mode;
                uint32_t k = 1;
                if (level >= 5)
                {
                    // A partition mode outside the table falls back to shape 0, so both table
                    // lookups below stay in range.
                    const uint32_t shape = ctu.partMode[pos] < NUM_PART_MODES ? ctu.partMode[pos] : 0;
                    inter->partSize[E] = ctu.partMode[pos];
                    // An intra CU gets a single entry whatever its shape. The loader derives the
                    // same count from the stored mode and shape, and the two must agree or it
                    // loses its place in the entries.
                    k = mode == MODE_INTRA ? 1 : nbPartsTable[shape];
                    for (uint32_t j = 0; j < k; j++)
                    {
                        // The table gives a PU's start in sixteenths of the CU, which this scales
                        // to partitions. With a unit depth of 4 and a CU at depth 1 (64
                        // partitions), a table value of 8 gives (8 << 6) >> 4 = 32, halfway
                        // through the CU.
                        const uint32_t pu = pos + ((partAddrTable[shape][j] << (2 * (unitDepth - d))) >> 4);
                        inter->mergeFlag[E + j] = ctu.mergeFlag[pu];
                        if (level == 10)
                        {
                            inter->interDir[E + j] = ctu.interDir[pu];
                            for (uint32_t l = 0; l < dirs; l++)
                            {
                                // The vector of a list the PU does not predict from (intra
                                // CUs, the unused list of a uni-directional PU, partitions
                                // outside the picture) is what the worker's CU scratch last
                                // held there, which depends on the wavefront's timing; the
                                // loader ignores it, so it is saved as zero to make the file
                                // the same on every run.
                                const bool used = (ctu.interDir[pu] >> l) & 1;
                                inter->mvpIdx[l][E + j] = ctu.mvpIndex[l][pu];
                                inter->refIdx[l][E + j] = ctu.refIndex[l][pu];
                                inter->mv[l][E + j] = used ? ctu.mv[l][pu] : MV();
                            }
                        }
                    }
                    // The CU's chroma mode is put in the entry of its last PU, and the loader
                    // fetches it from that same entry. For two PUs starting at entry 10 it is in
                    // entry 11.
                    if (intraInfo)
                        intra->chromaDir[E + k - 1] = ctu.chromaIntraMode[pos];
                }
                // Entries advance by the number of PUs, the position by the whole CU.
                E += k;
                pos += cover;
            }
            // Luma modes are copied for the whole CTU at its own offset, so they are not packed by
            // entry like the rest.
            if (intraPic || intraInfo)
                memcpy(intra->modes + (uint64_t)c * N, ctu.lumaIntraMode, N);
        }
    }
    a->entryCount = E;
    a->recordSize = (uint32_t)analysisRecordSize((int)type, level, E, a->ctuCount, N, planesOf(p), intraInfo);

    // Without a file the packed record stays in the picture's analysis data. That is the layout
    // readAnalysisFile expects from an input picture.
    if (!p.analysisFromFile)
        return;

    std::vector<uint8_t> out;
    out.reserve(a->recordSize);
    putHeader(out, *a);
    // An inter record without weights is not written: the size already counts them, so the
    // comparison before fwrite fails and the encode is aborted.
    if (!intraPic && a->weights)
        putWeights(out, static_cast<const WeightParam*>(a->weights), (int)dirs * planesOf(p));
    std::vector<Span> sections;
    recordSections(*a, level, intraInfo, E, sections);
    appendSpans(out, sections);

    // The record is built in memory and its length compared with the calculated size before the
    // write, so a record whose layout and header disagree never reaches the file.
    if (out.size() != a->recordSize || !analysisFile || fwrite(out.data(), 1, out.size(), analysisFile) != out.size())
    {
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, "Error writing analysis data\n");
        freeAnalysis(a);
        aborted = true;
    }
}

void Encoder::readAnalysisFile(zorv_analysis_data* a, int poc, const zorv_picture* picIn)
{
    // Both sources, the file and an input picture, are brought into one file-layout block, checked
    // against the encoder's own settings, and expanded to one value per partition. Damaged or
    // mismatched data frees the record and aborts the encode, while a POC that isn't in the file
    // gives just a warning and an empty record.
    const zorv_param& p = *param;
    const int level = p.analysisReuseLevel;
    // Values outside 1 to 7 mean no scaling. The factor is used both as a shift for partition
    // counts and as a multiplier for vectors: with sf = 2, 64 stored partitions per CTU become
    // 256, each stored value fills 4, and vectors double.
    const int sf = p.scaleFactor > 0 && p.scaleFactor < 8 ? p.scaleFactor : 0;
    auto fail = [&]() {
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, readError);
        freeAnalysis(a);
        aborted = true;
    };

    uint8_t header[HEADER_BYTES];
    std::vector<uint8_t> body;
    int64_t recordStart = 0;
    if (p.analysisFromFile)
    {
        const int64_t end = analysisFile ? fileSize(analysisFile) : -1;
        if (end < 0)
            return fail();
        // The start moves forward only after a P picture, so records between two P pictures may be
        // requested out of file order. Say the file holds I0 (100 bytes), P4 (50), B2 (50).
        // Requests for 0 and 2 both search from 0; after 4 the consumed total is 200 and the next
        // search begins there.
        recordStart = analysisTotalConsumedBytes;
        for (;;)
        {
            if (recordStart >= end)
            {
                general_log(nullptr, "zorv", ZORV_LOG_WARNING, "Error reading analysis data: Cannot find POC %d\n", poc);
                freeAnalysis(a);
                return;
            }
            if (fseeko(analysisFile, (off_t)recordStart, SEEK_SET) || fread(header, 1, 12, analysisFile) != 12)
                return fail();
            const uint32_t size = get32(header);
            // A record must hold at least its header, which ensures that the search moves forward,
            // and must end within the file.
            if (size < HEADER_BYTES || (int64_t)size > end - recordStart)
                return fail();
            if (get32(header + 8) == (uint32_t)poc)
                break;
            recordStart += size;
        }
        // The file position is still just behind the 12 bytes read in the search, so this
        // completes the header of the matching record.
        if (fread(header + 12, 1, HEADER_BYTES - 12, analysisFile) != HEADER_BYTES - 12)
            return fail();
    }
    else
    {
        if (!picIn)
            return fail();
        // The input picture's fields are turned into header bytes so that the checks below apply
        // equally to both sources.
        std::vector<uint8_t> h;
        putHeader(h, picIn->analysisData);
        memcpy(header, h.data(), HEADER_BYTES);
    }

    const uint32_t size = get32(header);
    const uint32_t E = get32(header + 4);
    const uint32_t type = get32(header + 12);
    const uint32_t C = get32(header + 28);
    const uint32_t fileN = get32(header + 32);
    const uint64_t N = (uint64_t)fileN << sf;
    // The CTU count must match this encoder's picture and the stored partition count, once scaled,
    // its CTU partitions. There can be no more entries than stored partitions, and none below
    // level 2.
    if (type < LOWRES_TYPE_IDR || type > LOWRES_TYPE_B || C != ownCtuCount(p) || !fileN || N != p.ctuPartitions ||
        (uint64_t)E > (uint64_t)C * fileN || (level < 2 && E))
        return fail();
    const bool intraPic = isIntraType(type);
    const bool intraInfo = intraInfoOf(p, type);
    const uint32_t dirs = dirsOf(type);
    const int planes = planesOf(p);
    // The size is recomputed from the checked counts. Since the body is exactly this size less the
    // header, all section offsets derived from E, C and fileN below fall inside it.
    if (analysisRecordSize((int)type, level, E, C, fileN, planes, intraInfo) != size)
        return fail();

    // The rest of the record as one block in file layout.
    if (p.analysisFromFile)
    {
        body.resize(size - HEADER_BYTES);
        if (!body.empty() && fread(body.data(), 1, body.size(), analysisFile) != body.size())
            return fail();
    }
    else
    {
        const zorv_analysis_data& in = picIn->analysisData;
        if (!intraPic)
        {
            if (!in.weights)
                return fail();
            putWeights(body, static_cast<const WeightParam*>(in.weights), (int)dirs * planes);
        }
        // A shallow copy that shares the input picture's arrays; it lets the section list be built
        // with the checked type and must not be freed.
        zorv_analysis_data shape = in;
        shape.sliceType = type;
        std::vector<Span> sections;
        if (!recordSections(shape, level, intraInfo, E, sections))
            return fail();
        appendSpans(body, sections);
        if (body.size() != size - HEADER_BYTES)
            return fail();
    }

    // The old arrays are released before allocAnalysis replaces the pointers. The data to load has
    // already been copied into body.
    freeAnalysis(a);
    a->recordSize = size;
    a->entryCount = E;
    a->poc = get32(header + 8);
    a->sliceType = type;
    a->sceneCut = (int32_t)get32(header + 16);
    a->cost = (int64_t)((uint64_t)get32(header + 20) | (uint64_t)get32(header + 24) << 32);
    a->ctuCount = C;
    // The scaled count is stored, not the one from the header, because allocAnalysis sizes the
    // expanded arrays from it.
    a->partitionCount = (uint32_t)N;
    // allocAnalysis reports failure only by setting aborted. The flag is cleared so that an
    // earlier abort isn't mistaken for a failed allocation, and its former value is put back on
    // success.
    const bool wasAborted = aborted;
    aborted = false;
    allocAnalysis(a);
    if (aborted)
        return;
    aborted = wasAborted;

    const uint8_t* q = body.data();
    const uint64_t total = (uint64_t)C * N;
    const uint32_t rep = 1u << sf;
    // The CU walk covers the parts of the last CTU column and row that lie
    // outside the picture, which are never coded: their modes stay unset.
    const uint32_t columns = ((uint32_t)p.inputWidth + p.ctu - 1) / p.ctu;
    auto outside = [&](uint64_t part) {
        // Splits a picture-wide partition index into CTU and partition within it, then tests the
        // pixel position. For a height of 1080 and 64-pixel CTUs, row 16 starts at 1024, so
        // partitions 56 or more pixels down are outside.
        const uint64_t c = part / N, i = part % N;
        return (c % columns) * p.ctu + g_zscanToPelX[i] >= (uint32_t)p.inputWidth ||
               (c / columns) * p.ctu + g_zscanToPelY[i] >= (uint32_t)p.inputHeight;
    };
    auto readLuma = [&](const uint8_t* src, uint8_t* dst, bool unsetAllowed) {
        for (uint64_t i = 0; i < (uint64_t)C * fileN; i++)
        {
            if (!validLuma(src[i], unsetAllowed || outside(i * rep)))
                return false;
            // Each stored mode fills rep partitions: with rep = 4, source index 3 fills partitions
            // 12 to 15.
            memset(dst + i * rep, src[i], rep);
        }
        return true;
    };
    // The partitions of the entry's CU, after checking its depth and place.
    uint64_t at = 0;
    // The running position has to be a multiple of the CU's size, so that no CU straddles its
    // neighbours in the quadtree. With N = 256, a depth 1 entry (64 partitions) is refused at
    // position 32. The caller advances the position itself.
    auto cover = [&](uint8_t d, uint64_t& n) {
        if (d > p.ctuDepth)
            return false;
        n = N >> (2 * d);
        return at % n == 0 && at + n <= total;
    };

    if (intraPic)
    {
        if (level >= 2)
        {
            AnalysisIntraRecord* r = static_cast<AnalysisIntraRecord*>(a->intraData);
            const uint8_t* depthS = q;
            const uint8_t* chromaS = q + E;
            const uint8_t* partS = q + 2 * (uint64_t)E;
            for (uint32_t i = 0; i < E; i++)
            {
                uint64_t n;
                uint8_t part = partS[i];
                if (!cover(depthS[i], n) || part >= NUM_PART_MODES || !validChroma(chromaS[i], outside(at)))
                    return fail();
                uint8_t d = depthS[i];
                // When scaling, a CU at depth 0 is recorded as depth 1. The number of partitions
                // filled was fixed by the stored depth, so the whole CTU still receives the value.
                if (sf && d == 0)
                    d = 1;
                if (sf && part == PART_NxN)
                    part = PART_2Nx2N;
                memset(r->depth + at, d, (size_t)n);
                memset(r->partSize + at, part, (size_t)n);
                memset(r->chromaDir + at, chromaS[i], (size_t)n);
                at += n;
            }
            // The luma modes follow the three per-entry sections, hence the offset of 3 * E.
            if (!readLuma(q + 3 * (uint64_t)E, r->modes, false))
                return fail();
        }
        // Intra records add to the consumed count without moving the search start, which waits for
        // the next P picture.
        analysisConsumedBytes += size;
        return;
    }

    // Weights the slice header can carry: one luma and one chroma
    // denominator for the slice (those of list 0), both chroma planes
    // weighted or neither, weights and offsets within their coded ranges.
    WeightParam* w = static_cast<WeightParam*>(a->weights);
    for (int i = 0; i < (int)dirs * planes; i++, q += WEIGHT_BYTES)
    {
        const uint32_t denom = get32(q);
        const int32_t weight = (int32_t)get32(q + 4);
        const int32_t offset = (int32_t)get32(q + 8);
        const uint32_t present = get32(q + 12);
        const int plane = i % planes;
        // The denominator is checked before it is used as a shift count below.
        if (denom > 7 || present > 1)
            return fail();
        // Stored even for a weight that isn't present, since later entries are compared with the
        // denominators of list 0.
        w[i].set(denom, weight, offset, present != 0);
        if (plane == 2 && w[i].present != w[i - 1].present)
            return fail();   // one flag weights both chroma planes
        if (!present)
            continue;
        // The slice header codes a weight as its difference from 1 << denom. With a denominator of
        // 6, weights from -64 to 191 pass.
        const int64_t delta = (int64_t)weight - (1 << denom);
        // The chroma offset is coded relative to a prediction made from the weight. For
        // denominator 6, weight 80 and offset -10 the coded value is -10 + 160 - 128 = 22, which
        // is in range.
        const int64_t chromaDelta = offset + (((int64_t)weight * 128) >> denom) - 128;
        if (denom != w[plane ? 1 : 0].log2WeightDenom || delta < -128 || delta > 127 || offset < -128 ||
            offset > 127 || (plane && (chromaDelta < -512 || chromaDelta > 511)))
            return fail();
    }
    if (level >= 2)
    {
        AnalysisInterRecord* r = static_cast<AnalysisInterRecord*>(a->interData);
        AnalysisIntraRecord* intra = static_cast<AnalysisIntraRecord*>(a->intraData);
        const uint8_t* depthS = q;
        const uint8_t* modeS = depthS + E;
        // From here next marks the start of the following section as the level adds more of them.
        // After the setup it points at the last one: luma modes at level 10 with intra info, the
        // reference table below level 10.
        const uint8_t* next = modeS + E;
        const uint8_t* partS = nullptr;
        const uint8_t* mergeS = nullptr;
        const uint8_t* dirS = nullptr;
        const uint8_t* chromaS = nullptr;
        const uint8_t* mvpS[2] = {};
        const uint8_t* refS[2] = {};
        const uint8_t* mvS[2] = {};
        if (level >= 5)
        {
            partS = next;
            mergeS = partS + E;
            next = mergeS + E;
        }
        if (level == 10)
        {
            dirS = next;
            next += E;
            if (intraInfo)
            {
                chromaS = next;
                next += E;
            }
            // Each list is stored as a complete group, predictor indices, reference indices and
            // then vectors, not interleaved with the other list.
            for (uint32_t l = 0; l < dirs; l++)
            {
                mvpS[l] = next;
                refS[l] = mvpS[l] + E;
                mvS[l] = refS[l] + E;
                next = mvS[l] + 4 * (uint64_t)E;
            }
        }
        // Each round handles one CU, which may own several entries: i moves on by its PU count and
        // at by its partitions.
        for (uint32_t i = 0; i < E;)
        {
            uint64_t n;
            const uint8_t mode = modeS[i];
            uint8_t part = partS ? partS[i] : 0;
            if (!cover(depthS[i], n) || !validMode(mode) || part >= NUM_PART_MODES)
                return fail();
            const uint32_t k = level >= 5 && mode != MODE_INTRA ? nbPartsTable[part] : 1;
            // The PUs must all have entries left, and the CU must have at least that many
            // partitions, because their values are written to its first k slots below.
            if (k > E - i || k > n)
                return fail();
            uint8_t d = depthS[i];
            if (sf && mode == MODE_INTRA && d == 0)
                d = 1;
            if (sf && level >= 5 && mode == MODE_INTRA && part == PART_NxN)
                part = PART_2Nx2N;
            memset(r->depth + at, d, (size_t)n);
            memset(r->modes + at, mode, (size_t)n);
            if (level >= 5)
            {
                memset(r->partSize + at, part, (size_t)n);
                for (uint32_t j = 0; j < k; j++)
                {
                    const uint32_t e = i + j;
                    if (mergeS[e] > 1)
                        return fail();
                    // PU values sit side by side at the start of the CU, not at each PU's own
                    // address: a two-PU CU at partition 64 uses slots 64 and 65. Depth, mode and
                    // shape, in contrast, fill the whole CU.
                    r->mergeFlag[at + j] = mergeS[e];
                    if (level < 10)
                        continue;
                    // Bit 0 stands for list 0 and bit 1 for list 1, so 3 means that both are used.
                    if (dirS[e] > 3)
                        return fail();
                    r->interDir[at + j] = dirS[e];
                    for (uint32_t l = 0; l < dirs; l++)
                    {
                        const int8_t ref = (int8_t)refS[l][e];
                        if (mvpS[l][e] > 1 || !validRef(ref))
                            return fail();
                        const uint32_t word = get32(mvS[l] + 4 * (uint64_t)e);
                        MV mv;
                        // The low half of the word is x, the high half y. Each half is made signed
                        // before scaling: 0xFFFC0008 gives (8, -4), or (16, -8) with a factor of
                        // 2.
                        mv.x = (int16_t)((int16_t)(word & 0xffff) * (sf ? sf : 1));
                        mv.y = (int16_t)((int16_t)(word >> 16) * (sf ? sf : 1));
                        r->mvpIdx[l][at + j] = mvpS[l][e];
                        r->refIdx[l][at + j] = ref;
                        r->mv[l][at + j] = mv;
                    }
                }
                if (chromaS)
                {
                    // An unset chroma mode is acceptable for CUs that are not intra coded, and in
                    // the area outside the picture.
                    if (!validChroma(chromaS[i + k - 1], mode != MODE_INTRA || outside(at)))
                        return fail();
                    memset(intra->chromaDir + at, chromaS[i + k - 1], (size_t)n);
                }
            }
            i += k;
            at += n;
        }
        // Luma modes may be unset anywhere in an inter picture, as they are checked per partition
        // without looking at the CU's mode.
        if (level == 10 && intraInfo && !readLuma(next, intra->modes, true))
            return fail();
        if (level < 10)
        {
            const uint64_t refs = (uint64_t)C * Analysis::REFS_PER_CTU * dirs;
            for (uint64_t i = 0; i < refs; i++)
            {
                const int32_t ref = (int32_t)get32(next + 4 * i);
                if (!validRef(ref))
                    return fail();
                r->ref[i] = ref;
            }
        }
    }
    // Reached only after the whole record has been accepted; a failed load leaves both counters
    // unchanged.
    analysisConsumedBytes += size;
    if (type == LOWRES_TYPE_P)
        analysisTotalConsumedBytes = analysisConsumedBytes;
}

void Encoder::allocAnalysis2Pass(zorv_analysis_2Pass* a, int sliceType)
{
    const zorv_param& p = *param;
    const uint64_t C = ownCtuCount(p);
    const uint64_t cn = C * p.ctuPartitions;
    Allocator mem;
    AnalysisPassData* d = mem.get<AnalysisPassData>(1);
    a->passData = d;
    if (d)
    {
        d->depth = mem.get<uint8_t>(cn);
        d->distortion = mem.get<int32_t>(cn);
        // The per-CTU statistics are needed only when an earlier pass is read back. The reader
        // refuses a record that lacks them.
        if (p.statsRead)
        {
            d->ctuDistortion = mem.get<int32_t>(C);
            d->ctuDistortionLog = mem.get<double>(C);
            d->ctuDeviation = mem.get<double>(C);
            d->ctuRatio = mem.get<double>(C);
        }
        if (!isIntraType((uint32_t)sliceType))
        {
            // Both lists are allocated even for a P picture, though its record stores just list 0.
            for (int l = 0; l < 2; l++)
            {
                d->mvs[l] = mem.get<MV>(cn);
                d->mvpIdx[l] = mem.get<int32_t>(cn);
                d->refIdx[l] = mem.get<int32_t>(cn);
            }
            d->modes = mem.get<uint8_t>(cn);
        }
    }
    // A partly filled record is released in one go, which works because the arrays not yet
    // allocated are null.
    if (!mem.ok)
    {
        freeAnalysis2Pass(a, sliceType);
        aborted = true;
    }
}

// The type argument goes unused: the null pointers already show which arrays a picture lacks.
void Encoder::freeAnalysis2Pass(zorv_analysis_2Pass* a, int)
{
    AnalysisPassData* d = static_cast<AnalysisPassData*>(a->passData);
    if (d)
    {
        zorv_free(d->depth);
        zorv_free(d->distortion);
        zorv_free(d->ctuDistortion);
        zorv_free(d->ctuDistortionLog);
        zorv_free(d->ctuDeviation);
        zorv_free(d->ctuRatio);
        for (int l = 0; l < 2; l++)
        {
            zorv_free(d->mvs[l]);
            zorv_free(d->mvpIdx[l]);
            zorv_free(d->refIdx[l]);
        }
        zorv_free(d->modes);
        zorv_free(d);
    }
    a->passData = nullptr;
}

void Encoder::writeAnalysis2PassFile(zorv_analysis_2Pass* a, const FrameData& encData, int sliceType)
{
    const zorv_param& p = *param;
    AnalysisPassData* d = static_cast<AnalysisPassData*>(a->passData);
    const bool intraPic = isIntraType((uint32_t)sliceType);
    auto fail = [&]() {
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, "Error writing analysis 2 pass data\n");
        freeAnalysis2Pass(a, sliceType);
        aborted = true;
    };
    // Everything the loops write to is checked here; the motion arrays are allocated together with
    // modes, so modes stands for them.
    if (!d || !d->depth || !d->distortion || (!intraPic && !d->modes))
        return fail();

    const uint32_t C = ownCtuCount(p);
    const uint32_t N = p.ctuPartitions;
    uint32_t E = 0;
    // The CU tree is walked once for depth and distortion and, for inter pictures, again for
    // motion. Both walks step by the same capped depth, so entry E refers to the same CU in each.
    // There is one entry per CU, taken from its first partition, whatever its PU count.
    for (int pass = 0; pass < (intraPic ? 1 : 2); pass++)
    {
        E = 0;
        for (uint32_t c = 0; c < C; c++)
        {
            const CUData& ctu = encData.picCTU[c];
            for (uint32_t pos = 0; pos < N; E++)
            {
                const uint32_t depth = ctu.depth[pos] > p.ctuUnitDepth ? p.ctuUnitDepth : ctu.depth[pos];
                if (!pass)
                {
                    d->depth[E] = (uint8_t)depth;
                    d->distortion[E] = (int32_t)ctu.distortion[pos];
                }
                else
                {
                    d->mvs[0][E] = ctu.mv[0][pos];
                    d->mvpIdx[0][E] = ctu.mvpIndex[0][pos];
                    d->refIdx[0][E] = ctu.refIndex[0][pos];
                    // A CU without a list 1 reference keeps its prediction mode; otherwise the
                    // mode is replaced by MODE_LIST1 and the list 1 motion is stored too.
                    if (ctu.refIndex[1][pos] < 0)
                        d->modes[E] = ctu.predMode[pos];
                    else
                    {
                        d->mvs[1][E] = ctu.mv[1][pos];
                        d->mvpIdx[1][E] = ctu.mvpIndex[1][pos];
                        d->refIdx[1][E] = ctu.refIndex[1][pos];
                        d->modes[E] = MODE_LIST1;
                    }
                }
                pos += N >> (2 * depth);
            }
        }
    }
    a->recordSize = (uint32_t)analysis2PassRecordSize(sliceType, E);

    std::vector<uint8_t> out;
    put32(out, a->recordSize);
    put32(out, E);
    put32(out, a->poc);
    auto append = [&](const void* src, uint64_t bytes) {
        out.insert(out.end(), static_cast<const uint8_t*>(src), static_cast<const uint8_t*>(src) + bytes);
    };
    append(d->depth, E);
    append(d->distortion, 4 * (uint64_t)E);
    if (!intraPic)
    {
        // A P picture leaves out list 1, which is what makes its entries 18 bytes instead of 30.
        for (uint32_t l = 0; l < dirsOf((uint32_t)sliceType); l++)
        {
            append(d->mvs[l], 4 * (uint64_t)E);
            append(d->mvpIdx[l], 4 * (uint64_t)E);
            append(d->refIdx[l], 4 * (uint64_t)E);
        }
        append(d->modes, E);
    }
    if (!analysisPassOut || fwrite(out.data(), 1, out.size(), analysisPassOut) != out.size())
        fail();
}

void Encoder::readAnalysis2PassFile(zorv_analysis_2Pass* a, int poc, int sliceType)
{
    // Reads the record at the current file position without searching for the POC, so pictures
    // must ask in file order. The pass data has to be allocated first, with statsRead set.
    const zorv_param& p = *param;
    AnalysisPassData* d = static_cast<AnalysisPassData*>(a->passData);
    const bool intraPic = isIntraType((uint32_t)sliceType);
    auto fail = [&]() {
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, readError2Pass);
        freeAnalysis2Pass(a, sliceType);
        aborted = true;
    };
    if (!d || !analysisPassIn || !d->ctuDistortion || (!intraPic && !d->modes))
        return fail();

    // Remembered so that a record with another POC can be put back by seeking.
    const int64_t start = (int64_t)ftello(analysisPassIn);
    uint8_t header[PASS_HEADER_BYTES];
    if (fread(header, 1, sizeof(header), analysisPassIn) != sizeof(header))
        return fail();
    const uint32_t size = get32(header);
    const uint32_t E = get32(header + 4);
    if (get32(header + 8) != (uint32_t)poc)
    {
        // Left for the picture it belongs to.
        if (start >= 0)
            fseeko(analysisPassIn, (off_t)start, SEEK_SET);
        general_log(nullptr, "zorv", ZORV_LOG_WARNING, "Error reading analysis 2 pass data: Cannot find POC %d\n", poc);
        freeAnalysis2Pass(a, sliceType);
        return;
    }
    const uint32_t C = ownCtuCount(p);
    const uint64_t N = p.ctuPartitions;
    const uint64_t total = C * N;
    // Limits E before it sizes the vectors below, and ties the stored size to the entry count so
    // that the section offsets fit the body.
    if ((uint64_t)E > total || analysis2PassRecordSize(sliceType, E) != size)
        return fail();
    std::vector<uint8_t> body(size - PASS_HEADER_BYTES);
    if (!body.empty() && fread(body.data(), 1, body.size(), analysisPassIn) != body.size())
        return fail();
    a->poc = (uint32_t)poc;
    a->recordSize = size;

    // Depths and distortions; the per-CTU sums once a CTU is complete.
    const uint8_t* depthS = body.data();
    const uint8_t* distS = depthS + E;
    // Keep each entry's first partition and length, so the motion and mode sections can be spread
    // out later without walking the depths again.
    std::vector<uint64_t> first(E), count(E);
    uint64_t at = 0;
    double sum = 0, sumSq = 0;
    int64_t ctuSum = 0;
    for (uint32_t i = 0; i < E; i++)
    {
        const uint32_t depth = depthS[i];
        if (depth > p.ctuDepth)
            return fail();
        const uint64_t n = N >> (2 * depth);
        if (at % n || at + n > total)
            return fail();
        memset(d->depth + at, (int)depth, (size_t)n);
        const uint32_t dist = get32(distS + 4 * (uint64_t)i);
        // The distortion is stored at the CU's first partition only; the remaining slots stay
        // zero, so that a sum over the partitions counts it once.
        d->distortion[at] = (int32_t)dist;
        ctuSum += dist;
        first[i] = at;
        count[i] = n;
        at += n;
        // Each CU is aligned to its own size, so none crosses a CTU border and a multiple of N
        // marks a finished CTU. With N = 256, reaching 512 completes CTU 1.
        if (at % N == 0)
        {
            const uint64_t c = at / N - 1;
            // The stored total is capped at the largest 32-bit value, while the logarithm is taken
            // from the full 64-bit sum. Totals of 0 or 1 give a logarithm of 0.
            d->ctuDistortion[c] = ctuSum > INT32_MAX ? INT32_MAX : (int32_t)ctuSum;
            d->ctuDistortionLog[c] = std::log2(ctuSum > 1 ? (double)ctuSum : 1.0);
            sum += d->ctuDistortionLog[c];
            sumSq += d->ctuDistortionLog[c] * d->ctuDistortionLog[c];
            ctuSum = 0;
        }
    }
    const double mean = C ? sum / C : 0;
    // Mean of the squares less the square of the mean. Logs of 8, 10 and 12 give 102.67 - 100 =
    // 2.67. For nearly equal values rounding can push the result just below zero, which the square
    // root could not take, hence the clamp.
    double variance = C ? sumSq / C - mean * mean : 0;
    if (variance < 0)
        variance = 0;
    d->meanLog = mean;
    d->deviationLog = std::sqrt(variance);
    d->lowDistortionCtus = d->highDistortionCtus = 0;
    for (uint32_t c = 0; c < C; c++)
    {
        const double l = d->ctuDistortionLog[c];
        d->ctuRatio[c] = mean != 0 ? l / mean : 1.0;
        // The sign is positive for a CTU below the mean. With logs 8, 10 and 12 the deviation is
        // 1.63, so the CTU at 8 has ratio 0.8 and deviation 1.22 and counts as low, the one at 12
        // has 1.2 and -1.22 and counts as high, and the middle one as neither.
        d->ctuDeviation[c] = d->deviationLog != 0 ? (mean - l) / d->deviationLog : 0.0;
        if (d->ctuRatio[c] < 0.9 && d->ctuDeviation[c] >= 1)
            d->lowDistortionCtus++;
        else if (d->ctuRatio[c] > 1.1 && d->ctuDeviation[c] <= -1)
            d->highDistortionCtus++;
    }
    // An intra record ends with the distortions.
    if (intraPic)
        return;

    const uint8_t* q = distS + 4 * (uint64_t)E;
    for (uint32_t l = 0; l < dirsOf((uint32_t)sliceType); l++)
    {
        const uint8_t* mvS = q;
        const uint8_t* mvpS = mvS + 4 * (uint64_t)E;
        const uint8_t* refS = mvpS + 4 * (uint64_t)E;
        // Steps over this list's three sections, so that q points at the modes once the last list
        // has been read.
        q = refS + 4 * (uint64_t)E;
        for (uint32_t i = 0; i < E; i++)
        {
            const int32_t mvp = (int32_t)get32(mvpS + 4 * (uint64_t)i);
            const int32_t ref = (int32_t)get32(refS + 4 * (uint64_t)i);
            // Both indices are checked for each entry before they are copied to any partition.
            if (mvp < 0 || mvp > 1 || !validRef(ref))
                return fail();
            MV mv;
            mv.word = (int32_t)get32(mvS + 4 * (uint64_t)i);
            // Here the motion fills every partition of the CU, unlike readAnalysisFile, which puts
            // PU values in the first slots alone.
            for (uint64_t j = first[i]; j < first[i] + count[i]; j++)
            {
                d->mvs[l][j] = mv;
                d->mvpIdx[l][j] = mvp;
                d->refIdx[l][j] = ref;
            }
        }
    }
    for (uint32_t i = 0; i < E; i++)
    {
        if (!validMode(q[i]))
            return fail();
        memset(d->modes + first[i], q[i], (size_t)count[i]);
    }
}

} // namespace zorv
