// The quantisation scaling lists of a stream: one list per transform size
// (4x4 to 32x32) and list index (0..2 intra Y, Cb, Cr; 3..5 inter), the DC
// values of the 16x16 and 32x32 lists, and the forward and inverse
// multipliers derived from them per coefficient and QP remainder. The lists
// come from the defaults of H.265 or from the user's scaling-list file; the
// SPS writer codes them, the quantisers read the multipliers.
#ifndef ZORV_COMMON_SCALINGLIST_H
#define ZORV_COMMON_SCALINGLIST_H

#include <cstdint>

namespace zorv {

class ScalingList
{
public:
    enum
    {
        NUM_SIZES = 4,              // 4x4, 8x8, 16x16, 32x32: log2 size - 2
        NUM_LISTS = 6,              // plane + 3 when not intra
        NUM_REM = 6,                // QP % 6
        MAX_MATRIX_COEF_NUM = 64,   // values of a list above 4x4 (an 8x8 matrix)
        MAX_MATRIX_SIZE_NUM = 8     // row length of those lists
    };

    static const int     s_numCoefPerSize[NUM_SIZES];
    static const int32_t s_quantScales[NUM_REM];
    static const int32_t s_invQuantScales[NUM_REM];
    // Section names of the scaling-list file; the 32x32 chroma entries are
    // empty (those lists are not in the file).
    static const char MatrixType[NUM_SIZES][NUM_LISTS][20];
    // DC names; only the first six slots of 16x16 and 32x32 hold names.
    static const char MatrixType_DC[NUM_SIZES][12][22];

    // List and DC values lie in 1..255. dcValue replaces the first
    // multiplier of 16x16 and 32x32 blocks; for smaller ones it equals the
    // list's first value.
    int32_t  dcValue[NUM_SIZES][NUM_LISTS];
    int32_t* matrix[NUM_SIZES][NUM_LISTS];   // raster order: 16 values at 4x4, else 64
    int32_t* quantMultiplier[NUM_SIZES][NUM_LISTS][NUM_REM];     // one per coefficient, raster order
    int32_t* dequantMultiplier[NUM_SIZES][NUM_LISTS][NUM_REM];
    bool     enabled;       // scaling_list_enabled_flag
    bool     dataPresent;   // the lists are written into the SPS

    ScalingList();
    ~ScalingList();
    ScalingList(const ScalingList&) = delete;
    ScalingList& operator=(const ScalingList&) = delete;

    // Allocates every array; goes on after a failure and returns true only
    // when everything was obtained (the destructor frees what was).
    bool init();

    // Every list its default and every DC 16; enabled, no list data.
    void setDefaultScalingList();
    const int32_t* getScalingListDefaultAddress(int sizeId, int listId) const;
    void processDefaultMarix(int sizeId, int listId);

    // Reads the scaling-list file; true on failure (logged, naming the
    // file), when the lists, DC values and flags stay as they were.
    bool parseScalingList(const char* filename);

    // Fills every multiplier array for the SPS's chroma format (ChromaFormat).
    void setupQuantMatrices(int chromaFormat);

    // The list the SPS may predict this list from (its own index meaning
    // the default list), or -1 when it must be written out.
    int checkPredMode(int sizeId, int listId) const;

    // One multiplier array of height x width entries from a list with
    // `stride` values per row, upsampled by `ratio`; above 8x8 the first
    // entry comes from dc.
    static void processScalingListEnc(const int32_t* coeff, int32_t* quantcoeff, int32_t quantScales,
                                      int height, int width, int ratio, int stride, int32_t dc);
    static void processScalingListDec(const int32_t* coeff, int32_t* dequantcoeff, int32_t invQuantScales,
                                      int height, int width, int ratio, int stride, int32_t dc);
};

} // namespace zorv

#endif
