/* Records of the flat interface that carry pictures, NAL units and statistics
 * between a front end and the library, and the interface table.
 *
 * Like zorv_param, these records cross library boundaries (a front end may
 * drive a library of another bit depth loaded at run time), so their 32-bit
 * layouts are fixed: never insert, remove or reorder a field. */
#ifndef ZORV_PICTURE_H
#define ZORV_PICTURE_H

#include "zorv.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zorv_encoder zorv_encoder;
typedef struct zorv_ctu_info_t zorv_ctu_info_t;

/* One NAL unit handed to the caller; defined with the NAL list
 * (encoder/nal.h). */
typedef struct zorv_nal zorv_nal;

/* Analysis-reuse record of one picture. */
typedef struct zorv_analysis_data
{
    int64_t  cost;
    uint32_t recordSize;
    uint32_t poc;
    uint32_t sliceType;
    uint32_t ctuCount;
    uint32_t partitionCount;
    uint32_t entryCount;
    int32_t  sceneCut;
    void*    weights;
    void*    interData;
    void*    intraData;
} zorv_analysis_data;

/* Multi-pass analysis record of one picture. */
typedef struct zorv_analysis_2Pass
{
    uint32_t poc;
    uint32_t recordSize;
    void*    passData;
} zorv_analysis_2Pass;

/* One caller-supplied SEI payload. */
typedef struct zorv_user_sei_payload
{
    int32_t  payloadSize;
    int32_t  payloadType;
    uint8_t* payload;
} zorv_user_sei_payload;

/* Statistics of one output picture. Times are in milliseconds, shares in
 * percent; per-depth arrays are filled for depths 0 .. the deepest CU depth. */
typedef struct zorv_frame_stats
{
    double   qp;                        /* average QP after adaptive quantisation */
    double   rateFactor;                /* CRF only */
    double   psnrY;
    double   psnrU;
    double   psnrV;
    double   psnr;                      /* (6 Y + U + V) / 8 */
    double   ssim;
    double   decideWaitTime;
    double   row0WaitTime;
    double   wallTime;
    double   refWaitWallTime;
    double   totalCTUTime;
    double   stallTime;
    double   avgWPP;
    double   avgLumaDistortion;
    double   avgChromaDistortion;
    double   avgPsyEnergy;
    double   avgResEnergy;
    double   avgLumaLevel;
    double   bufferFill;
    uint64_t bits;
    int32_t  encoderOrder;
    int32_t  poc;
    int32_t  countRowBlocks;
    int32_t  list0POC[16];              /* -1 after the last entry */
    int32_t  list1POC[16];
    uint16_t maxLumaLevel;
    uint16_t minLumaLevel;
    uint16_t maxChromaULevel;
    uint16_t minChromaULevel;
    double   avgChromaULevel;
    uint16_t maxChromaVLevel;
    uint16_t minChromaVLevel;
    double   avgChromaVLevel;
    char     sliceType;                 /* I or i (intra, IDR or not), P, B, b (non-reference B) */
    int32_t  bScenecut;
    double   ipCostRatio;
    int32_t  frameLatency;
    /* CU statistics */
    double   percentSkipCu[4];
    double   percentMergeCu[4];
    double   percentIntraDistribution[4][3];    /* planar, DC, angular */
    double   percentInterDistribution[4][3];    /* 2Nx2N, rectangular, asymmetric */
    double   percentIntraNxN;
    /* PU statistics per CU size (index = depth) */
    double   percentSkipPu[4];
    double   percentIntraPu[4];
    double   percentAmpPu[4];
    double   percentInterPu[4][3];              /* 2Nx2N, 2NxN, Nx2N */
    double   percentMergePu[4][3];
    double   percentNxN;
    double   totalFrameTime;
} zorv_frame_stats;

/* End-of-encode figures of one slice type. */
typedef struct zorv_sliceType_stats
{
    double  avgQp;
    double  bitrate;                    /* kbit/s */
    double  psnrY;
    double  psnrU;
    double  psnrV;
    double  ssim;                       /* dB of the type's mean SSIM */
    int32_t numPics;
} zorv_sliceType_stats;

/* End-of-encode summary. */
typedef struct zorv_stats
{
    double   globalPsnrY;               /* sums over the pictures */
    double   globalPsnrU;
    double   globalPsnrV;
    double   globalPsnr;
    double   globalSsim;                /* mean, not dB */
    double   elapsedEncodeTime;         /* seconds */
    double   elapsedVideoTime;          /* seconds */
    double   bitrate;                   /* kbit/s */
    uint64_t accBits;
    uint32_t encodedPictureCount;
    uint32_t totalWPFrames;             /* P pictures with luma weighted prediction */
    zorv_sliceType_stats statsI;
    zorv_sliceType_stats statsP;
    zorv_sliceType_stats statsB;
    uint16_t maxCLL;
    uint16_t maxFALL;
} zorv_stats;

/* A picture passed into and out of zorv_encoder_encode. */
typedef struct zorv_picture
{
    int64_t  pts;
    int64_t  dts;
    void*    userData;
    void*    planes[3];
    int32_t  stride[3];                 /* bytes */
    int32_t  bitDepth;                  /* 8: one byte per sample; 9..16: two (little-endian) */
    int32_t  sliceType;                 /* 0 auto, 1 IDR, 2 I, 3 P, 4 referenced B, 5 B */
    int32_t  poc;
    int32_t  colorSpace;
    int32_t  forceQp;                   /* 0 encoder's choice, n > 0: QP n - 1 */
    zorv_analysis_data analysisData;
    float*   quantOffsets;
    zorv_frame_stats frameStats;
    int32_t  userSeiCount;
    zorv_user_sei_payload* userSeiPayloads;
    void*    rcData;
    uint64_t frameSize;                 /* bytes of one input frame, set by the readers */
    int32_t  height;                    /* set by the readers */
    zorv_analysis_2Pass analysis2Pass;
} zorv_picture;

/* The interface table; zorv_api_get_134 returns the one of a build. */
typedef struct zorv_api
{
    int32_t     major_version;
    int32_t     build_number;
    int32_t     param_size;
    int32_t     picture_size;
    int32_t     analysis_data_size;
    int32_t     zone_size;
    int32_t     stats_size;
    int32_t     bit_depth;
    const char* version_text;
    const char* build_info_text;

    zorv_param*   (*param_alloc)(void);
    void          (*param_free)(zorv_param*);
    void          (*param_default)(zorv_param*);
    int           (*param_parse)(zorv_param*, const char*, const char*);
    int           (*param_apply_profile)(zorv_param*, const char*);
    int           (*param_default_preset)(zorv_param*, const char*, const char*);
    zorv_picture* (*picture_alloc)(void);
    void          (*picture_free)(zorv_picture*);
    void          (*picture_init)(const zorv_param*, zorv_picture*);
    zorv_encoder* (*encoder_open)(zorv_param*);
    void          (*encoder_parameters)(zorv_encoder*, zorv_param*);
    int           (*encoder_reconfig)(zorv_encoder*, zorv_param*);
    int           (*encoder_headers)(zorv_encoder*, zorv_nal**, uint32_t*);
    int           (*encoder_encode)(zorv_encoder*, zorv_nal**, uint32_t*, zorv_picture*, zorv_picture*);
    void          (*encoder_get_stats)(zorv_encoder*, zorv_stats*, uint32_t);
    void          (*encoder_log)(zorv_encoder*, int, char**);
    void          (*encoder_close)(zorv_encoder*);
    void          (*cleanup)(void);

    int32_t       frame_stats_size;
    int           (*encoder_intra_refresh)(zorv_encoder*);
    int           (*encoder_ctu_info)(zorv_encoder*, int, zorv_ctu_info_t**);
} zorv_api;

#ifdef __cplusplus
}

#include <cstddef>

/* The 32-bit layouts are the interface; host builds only need to be
 * self-consistent. */
#define ZORV_RECORD_OFFSET(type, field, off) \
    static_assert(sizeof(void*) != 4 || offsetof(type, field) == (off), #type "." #field " offset")
static_assert(sizeof(void*) != 4 || sizeof(zorv_analysis_data) == 48, "zorv_analysis_data must be 48 bytes");
static_assert(sizeof(void*) != 4 || sizeof(zorv_analysis_2Pass) == 12, "zorv_analysis_2Pass must be 12 bytes");
static_assert(sizeof(void*) != 4 || sizeof(zorv_user_sei_payload) == 12, "zorv_user_sei_payload must be 12 bytes");
static_assert(sizeof(void*) != 4 || sizeof(zorv_frame_stats) == 924, "zorv_frame_stats must be 924 bytes");
static_assert(sizeof(void*) != 4 || sizeof(zorv_sliceType_stats) == 52, "zorv_sliceType_stats must be 52 bytes");
static_assert(sizeof(void*) != 4 || sizeof(zorv_stats) == 240, "zorv_stats must be 240 bytes");
static_assert(sizeof(void*) != 4 || sizeof(zorv_picture) == 1076, "zorv_picture must be 1076 bytes");
static_assert(sizeof(void*) != 4 || sizeof(zorv_api) == 31 * 4, "zorv_api must be 31 words");
ZORV_RECORD_OFFSET(zorv_frame_stats, bits, 160);
ZORV_RECORD_OFFSET(zorv_frame_stats, list0POC, 180);
ZORV_RECORD_OFFSET(zorv_frame_stats, maxLumaLevel, 308);
ZORV_RECORD_OFFSET(zorv_frame_stats, avgChromaULevel, 316);
ZORV_RECORD_OFFSET(zorv_frame_stats, sliceType, 336);
ZORV_RECORD_OFFSET(zorv_frame_stats, bScenecut, 340);
ZORV_RECORD_OFFSET(zorv_frame_stats, percentSkipCu, 356);
ZORV_RECORD_OFFSET(zorv_frame_stats, percentIntraNxN, 612);
ZORV_RECORD_OFFSET(zorv_frame_stats, percentNxN, 908);
ZORV_RECORD_OFFSET(zorv_frame_stats, totalFrameTime, 916);
ZORV_RECORD_OFFSET(zorv_stats, accBits, 64);
ZORV_RECORD_OFFSET(zorv_stats, statsI, 80);
ZORV_RECORD_OFFSET(zorv_stats, maxCLL, 236);
ZORV_RECORD_OFFSET(zorv_picture, userData, 16);
ZORV_RECORD_OFFSET(zorv_picture, stride, 32);
ZORV_RECORD_OFFSET(zorv_picture, bitDepth, 44);
ZORV_RECORD_OFFSET(zorv_picture, forceQp, 60);
ZORV_RECORD_OFFSET(zorv_picture, analysisData, 64);
ZORV_RECORD_OFFSET(zorv_picture, quantOffsets, 112);
ZORV_RECORD_OFFSET(zorv_picture, frameStats, 116);
ZORV_RECORD_OFFSET(zorv_picture, userSeiCount, 1040);
ZORV_RECORD_OFFSET(zorv_picture, rcData, 1048);
ZORV_RECORD_OFFSET(zorv_picture, frameSize, 1052);
ZORV_RECORD_OFFSET(zorv_picture, height, 1060);
ZORV_RECORD_OFFSET(zorv_picture, analysis2Pass, 1064);
ZORV_RECORD_OFFSET(zorv_api, frame_stats_size, 28 * 4);
ZORV_RECORD_OFFSET(zorv_api, encoder_ctu_info, 30 * 4);
#undef ZORV_RECORD_OFFSET
#endif

#endif
