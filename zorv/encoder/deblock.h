// In-loop deblocking of the reconstructed picture, one CTU and one edge
// direction at a time, exactly as a decoder repeats it for 8-bit samples.
// Direction 0 filters vertical edges (the P side lies to the left), direction
// 1 horizontal edges (the P side lies above). A CTU's horizontal pass must run
// after the vertical passes of the CTU and of its right neighbour; a pass
// changes up to 3 samples into the left / upper neighbour CTU and reads 4.
#ifndef ZORV_ENCODER_DEBLOCK_H
#define ZORV_ENCODER_DEBLOCK_H

#include <cstdint>

namespace zorv {

class CUData;
struct CUGeom;

class Deblock
{
public:
    enum { EDGE_VER = 0, EDGE_HOR = 1 };

    // Edge flags of blockStrength before strengths replace them.
    enum { EDGE_NONE = 0, EDGE_PU = 1, EDGE_TU = 2 };

    // root: the CTU's first geometry node (children follow at childOffset).
    static void deblockCTU(const CUData* ctu, const CUGeom& root, int dir);

    static void deblockCU(const CUData* ctu, const CUGeom& cuGeom, int dir, uint8_t blockStrength[]);

    // Writes value into `count` partitions along edge line `edgeIdx` (in
    // partitions from the CU's left or top side) of the CU at absPartIdx.
    static void setEdgefilterMultiple(uint32_t absPartIdx, int dir, int edgeIdx, uint8_t value,
                                      uint8_t blockStrength[], uint32_t count);
    static void setEdgefilterTU(const CUData* ctu, uint32_t absPartIdx, uint32_t tuDepth, int dir,
                                uint8_t blockStrength[]);
    static void setEdgefilterPU(const CUData* ctu, uint32_t absPartIdx, int dir, uint8_t blockStrength[],
                                uint32_t count);

    // 0, 1 or 2 for the 4-line segment whose Q side is partition partQ.
    static uint8_t getBoundaryStrength(const CUData* ctuQ, int dir, uint32_t partQ, const uint8_t blockStrength[]);

    static void edgeFilterLuma(const CUData* ctuQ, uint32_t absPartIdx, uint32_t depth, int dir, int edge,
                               const uint8_t blockStrength[]);
    static void edgeFilterChroma(const CUData* ctuQ, uint32_t absPartIdx, uint32_t depth, int dir, int edge,
                                 const uint8_t blockStrength[]);

    // beta' for Q 0..51 and tC' for Q 0..53.
    static const uint8_t s_betaTable[52];
    static const uint8_t s_tcTable[54];
};

} // namespace zorv

#endif
