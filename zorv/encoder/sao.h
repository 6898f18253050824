// Sample adaptive offset: per-CTU statistics of source minus deblocked
// reconstruction, the rate-distortion choice of each CTU's offsets (with
// merges and the per-depth-class switch-off), and their application to the
// deblocked picture in place through line buffers.
//
// A frame filter keeps one SAO per CTU row. Row 0's instance is the root and
// owns the buffers all rows share (pre-deblocking statistics, no-SAO shares,
// the clip table); every other row attaches to it with createFromRootNode.
// Each row's instance is used by one thread at a time.
#ifndef ZORV_ENCODER_SAO_H
#define ZORV_ENCODER_SAO_H

#include <cstdint>

#include "zorv/common/primitives.h"
#include "zorv/common/saoparam.h"
#include "zorv/encoder/entropy.h"

struct zorv_param;

namespace zorv {

class CUData;
class Frame;

class SAO
{
public:
    enum
    {
        NUM_PLANES = 3,
        NUM_EDGE_TYPES = 4,    // edge classes 0..3; type 4 is the band offset
        SAO_BO = 4,
        MAX_NUM_SAO_TYPE = 5,
        MAX_NUM_SAO_CLASS = 32,
        NUM_EDGE_CATEGORIES = 5,
        SAO_NUM_OFFSET = 4,
        SAO_MAX_OFFSET = 7,
        NUM_DEPTH_CLASSES = 4
    };

    typedef int32_t PerClass[MAX_NUM_SAO_TYPE][MAX_NUM_SAO_CLASS];
    typedef PerClass PerPlane[NUM_PLANES];

    // Edge category of (sign sum + 2); the one table of the encoder and its
    // statistics kernels.
    static const int (&s_eoTable)[NUM_EDGE_CATEGORIES];

    PerPlane  classCount;
    PerPlane  classDiffSum;
    PerPlane  classOffset;

    // Shared (root-owned): one block per CTU, only with sao-non-deblock.
    PerPlane* preDblkCount;
    PerPlane* preDblkDiffSum;
    // Shared: luma no-SAO share per depth class, then chroma.
    double*   depthNoSaoRate;
    // Shared: valid for indexes -127..381.
    pixel*    clipTable;

    pixel*    aboveLine[NUM_PLANES];   // index -1 valid
    pixel*    leftColumn[NUM_PLANES];
    pixel*    rightColumn[NUM_PLANES];

    int8_t    bandOffsetTable[NUM_PLANES][MAX_NUM_SAO_CLASS];
    int8_t    edgeOffsetTable[NUM_PLANES][NUM_EDGE_CATEGORIES];

    int       chromaFormat;
    int       hChromaShift;
    int       vChromaShift;
    int       numCtuInWidth;
    int       numCtuInHeight;

    Frame*    curFrame;

    Entropy   workCoder;
    Entropy   runningCoder;
    Entropy   sliceCoder;
    Entropy   bestCoder;

    zorv_param* param;

    int       depthClass;
    int       numNoSao[2];   // CTUs of this row without luma, without chroma SAO

    SAO();
    ~SAO() {}

    // False (after logging the failed size) when an allocation fails;
    // destroy releases what was obtained.
    bool create(zorv_param* param, int isRoot);
    void createFromRootNode(SAO* root);
    void destroy(int destroyRoot);

    void allocSaoParam(SAOParam* saoParam) const;

    // ---- Statistics
    void resetStats();
    void calcSaoStatsCTU(int addr, int plane);
    void calcSaoStatsCu_BeforeDblk(Frame* frame, int idxX, int idxY);

    // ---- Decision
    void startSlice(Frame* frame, Entropy& initState);
    // rowBaseAddr: 0 when the CTU lies in its slice's first row, else the
    // address of the row's first CTU.
    void rdoSaoUnitCu(SAOParam* saoParam, int rowBaseAddr, int idxX, int addr);
    void rdoSaoUnitRowEnd(const SAOParam* saoParam, int numCtus);
    void saoStatsInitialOffset(int addr, int planes);
    void estIterOffset(int typeIdx, int64_t lambda, int32_t count, int32_t offsetOrg, int32_t& offset,
                       int32_t& distClasses, int64_t& costClasses);
    void saoLumaComponentParamDist(SAOParam* saoParam, int addr, int64_t& rateDist, int64_t* lambda,
                                   int64_t& bestCost);
    void saoChromaComponentParamDist(SAOParam* saoParam, int addr, int64_t& rateDist, int64_t* lambda,
                                     int64_t& bestCost);

    // ---- Application (CTUs of a row in column order)
    void generateLumaOffsets(SaoCtuParam* ctuParam, int idxY, int idxX);
    void generateChromaOffsets(SaoCtuParam* ctuParam[3], int idxY, int idxX);
    void applyPixelOffsets(int addr, int typeIdx, int plane);

    SAO(const SAO&) = delete;
    SAO& operator=(const SAO&) = delete;

private:
    // The visible part of a CTU in one plane and which of its borders are
    // picture or slice borders.
    struct CtuArea
    {
        int w, h;
        bool left, right, above, below;
    };
    CtuArea ctuArea(const CUData& ctu, int plane) const;
    int  numPlanes() const;
    bool lumaOnly() const;
    int  numEdgeTypes(int addr) const;
    void saveColumns(int plane, int addr, int idxX, bool first);
    void buildTable(int plane, const SaoCtuParam& p);
    int64_t mergeDistortion(const SAOParam* saoParam, int candAddr, const int64_t* lambda) const;
    // Rate-distortion cost of SAO off for the plane(s) after bestCoder.
    int64_t offCost(int64_t lambda);
    // Refined offsets of one plane's edge categories or best four bands,
    // and their summed distortion.
    int64_t refineEdgeOffsets(int plane, int typeIdx, int64_t lambda, int offsets[4]);
    int64_t refineBandOffsets(int plane, int64_t lambda, int& bandPos, int offsets[4]);
};

} // namespace zorv

#endif
