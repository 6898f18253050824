/* The encoder's flat interface: the parameter record, its rate-control zone
 * record, the option-value name tables and the parameter functions.
 *
 * zorv_param crosses library boundaries: a front end reads and writes records
 * that a library of another bit depth, loaded at run time, allocated and
 * defaulted. Field order, widths and meanings are therefore fixed; never
 * insert, remove or reorder a field. */
#ifndef ZORV_ZORV_H
#define ZORV_ZORV_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZORV_MAX_FRAME_THREADS 16
#define ZORV_MAX_SUBPEL_LEVEL  7

/* rc */
#define ZORV_RC_ABR 0
#define ZORV_RC_CQP 1
#define ZORV_RC_CRF 2

/* me */
#define ZORV_DIA_SEARCH  0
#define ZORV_HEX_SEARCH  1
#define ZORV_UMH_SEARCH  2
#define ZORV_STAR_SEARCH 3
#define ZORV_SEA_SEARCH  4
#define ZORV_FULL_SEARCH 5

/* analysis-reuse-mode */
#define ZORV_ANALYSIS_OFF  0
#define ZORV_ANALYSIS_SAVE 1
#define ZORV_ANALYSIS_LOAD 2

/* interlace */
#define ZORV_INTERLACE_PROG 0
#define ZORV_INTERLACE_TFF  1
#define ZORV_INTERLACE_BFF  2

/* hash */
#define ZORV_HASH_NONE     0
#define ZORV_HASH_MD5      1
#define ZORV_HASH_CRC      2
#define ZORV_HASH_CHECKSUM 3

/* sar: the value that makes sarWidth / sarHeight the ratio */
#define ZORV_SAR_EXPLICIT 255

/* One rate-control zone; zoneCount of them hang off zorv_param.zones. */
typedef struct zorv_zone
{
    int32_t startFrame;
    int32_t endFrame;
    int32_t forceQp;       /* 1: the zone codes with qp; 0: bitrateFactor scales the rate */
    int32_t qp;
    float   bitrateFactor; /* single precision by layout */
} zorv_zone;

/* Every field is named after the option that sets it (lowerCamelCase). Text
 * fields hold heap copies made when the option is set; they are shared with
 * the encoder's copies of the record and released by the encoder when it is
 * destroyed, so the caller releases only the record. Boolean fields hold 0/1. */
typedef struct zorv_param
{
    /* General, threading and logging */
    uint32_t cpuid;               /* CPU capability mask; 0: portable kernels only */
    int32_t  frameThreads;
    char*    numaPools;
    int32_t  wpp;
    int32_t  pmode;
    int32_t  pme;
    int32_t  cuStats;
    int32_t  psnr;
    int32_t  ssim;
    int32_t  logLevel;            /* -1 none .. 4 full */
    int32_t  csvLogLevel;
    char*    csv;
    int32_t  bitdepth;
    int32_t  inputCsp;

    /* Source */
    uint32_t fpsNum;
    uint32_t fpsDenom;
    int32_t  inputWidth;
    int32_t  inputHeight;
    int32_t  interlace;
    int32_t  totalFrames;

    /* Level and tier */
    int32_t  levelIdc;            /* level x 10; 0 automatic */
    int32_t  highTier;
    int32_t  uhdBd;
    int32_t  ref;
    int32_t  allowNonConformance;

    /* Bitstream */
    int32_t  repeatHeaders;
    int32_t  annexb;
    int32_t  aud;
    int32_t  hrd;
    int32_t  info;
    int32_t  hash;
    int32_t  temporalLayers;

    /* Picture types and lookahead */
    int32_t  openGop;
    int32_t  minKeyint;
    int32_t  keyint;              /* -1 infinite */
    int32_t  bframes;
    int32_t  bAdapt;
    int32_t  bPyramid;
    int32_t  bframeBias;
    int32_t  rcLookahead;
    int32_t  lookaheadSlices;
    int32_t  scenecut;
    int32_t  intraRefresh;

    /* Coding quadtree */
    uint32_t ctu;
    uint32_t minCuSize;
    int32_t  rect;
    int32_t  amp;
    uint32_t maxTuSize;
    uint32_t tuInterDepth;
    uint32_t tuIntraDepth;
    uint32_t limitTu;

    /* Coding tools */
    int32_t  rdoqLevel;
    int32_t  signhide;
    int32_t  tskip;
    int32_t  nrIntra;
    int32_t  nrInter;
    char*    scalingList;
    int32_t  constrainedIntra;
    int32_t  strongIntraSmoothing;
    uint32_t maxMerge;
    uint32_t limitRefs;
    uint32_t limitModes;

    /* Motion */
    int32_t  me;
    int32_t  subme;
    int32_t  merange;
    int32_t  temporalMvp;
    int32_t  weightp;
    int32_t  weightb;
    int32_t  analyzeSrcPics;

    /* Loop filters */
    int32_t  deblock;
    int32_t  deblockTcOffset;
    int32_t  deblockBetaOffset;
    int32_t  sao;
    int32_t  saoNonDeblock;

    /* Mode decision and chroma QP offsets */
    int32_t  rd;
    int32_t  earlySkip;
    int32_t  rskip;
    int32_t  fastIntra;
    int32_t  tskipFast;
    int32_t  cuLossless;
    int32_t  bIntra;
    int32_t  rdpenalty;
    double   psyRd;
    double   psyRdoq;
    int32_t  rdRefine;
    int32_t  analysisReuseMode;
    char*    analysisReuseFile;
    int32_t  lossless;
    int32_t  cbqpoffs;
    int32_t  crqpoffs;

    /* Rate control */
    int32_t  rc;
    int32_t  qp;
    int32_t  bitrate;
    double   qcomp;
    double   ipratio;
    double   pbratio;
    double   crf;
    int32_t  qpstep;
    int32_t  aqMode;
    double   aqStrength;
    int32_t  vbvMaxrate;
    int32_t  vbvBufsize;
    double   vbvInit;
    int32_t  cutree;
    double   crfMax;
    double   crfMin;
    int32_t  statsWrite;
    int32_t  statsRead;
    char*    stats;
    double   qblur;
    double   cplxblur;
    int32_t  slowFirstpass;
    int32_t  zoneCount;
    zorv_zone* zones;
    char*    lambdaFile;
    int32_t  strictCbr;
    uint32_t qgSize;
    int32_t  rcGrain;
    int32_t  qpmax;
    int32_t  qpmin;
    int32_t  constVbv;

    /* Video usability information */
    int32_t  sar;                 /* 0 unspecified, 1..16 standard, 255 explicit */
    int32_t  sarWidth;
    int32_t  sarHeight;
    int32_t  overscan;
    int32_t  overscanCrop;
    int32_t  videoSignalTypePresent;
    int32_t  videoformat;
    int32_t  range;
    int32_t  colourDescriptionPresent;
    int32_t  colorprim;
    int32_t  transfer;
    int32_t  colormatrix;
    int32_t  chromaloc;
    int32_t  chromalocTop;
    int32_t  chromalocBottom;
    int32_t  displayWindow;
    int32_t  displayWindowLeft;
    int32_t  displayWindowRight;
    int32_t  displayWindowTop;
    int32_t  displayWindowBottom;

    /* HDR metadata */
    char*    masterDisplay;
    uint16_t maxCll;
    uint16_t maxFall;
    uint16_t minLuma;
    uint16_t maxLuma;

    /* Later fields */
    uint32_t log2MaxPocLsb;
    int32_t  vuiTimingInfo;
    int32_t  vuiHrdInfo;
    uint32_t slices;
    int32_t  optQpPps;
    int32_t  optRefListLengthPps;
    int32_t  multiPassOptRps;
    double   scenecutBias;        /* percent here; the encoder's copy holds a fraction */
    int32_t  lookaheadThreads;
    int32_t  optCuDeltaQp;
    int32_t  multiPassOptAnalysis;
    int32_t  multiPassOptDistortion;
    int32_t  aqMotion;
    int32_t  ssimRd;
    double   dynamicRd;
    int32_t  hdr;
    int32_t  hdrOpt;
    int32_t  analysisReuseLevel;
    int32_t  limitSao;
    char*    dhdr10Info;
    int32_t  dhdr10Opt;
    int32_t  ctuInfo;
    int32_t  rcStateFromPicture;
    int32_t  scaleFactor;
    int32_t  refineIntra;
    int32_t  refineInter;
    int32_t  refineMv;

    /* Derived by the encoder when it reconciles its copy; never set by name */
    uint32_t ctuLog2Size;
    uint32_t ctuDepth;
    uint32_t ctuUnitDepth;
    uint32_t ctuPartitions;

    int32_t  analysisFromFile;
    FILE*    csvStream;           /* set when the encoder opens the CSV log */
    int32_t  forceFlush;
    int32_t  splitrdSkip;
} zorv_param;

#ifdef __cplusplus
/* The 32-bit layout is the interface; other ABIs (host builds) only need to
 * be self-consistent. */
static_assert(sizeof(void*) != 4 || sizeof(zorv_param) == 772, "zorv_param must be 193 words");
static_assert(sizeof(zorv_zone) == 20, "zorv_zone must be five words");
#endif

/* Option-value name tables: the stored value is the index of the word; each
 * ends with a null entry. */
extern const char* const zorv_preset_names[11];
extern const char* const zorv_motion_est_names[7];
extern const char* const zorv_source_csp_names[7];
extern const char* const zorv_analysis_names[4];
extern const char* const zorv_interlace_names[4];
extern const char* const zorv_video_format_names[7];
extern const char* const zorv_fullrange_names[3];
extern const char* const zorv_colorprim_names[14];
extern const char* const zorv_transfer_names[20];
extern const char* const zorv_colmatrix_names[16];
extern const char* const zorv_sar_names[18];

/* 772 bytes from zorv_malloc, contents undefined; NULL on failure. */
zorv_param* zorv_param_alloc(void);

/* Releases the record only: never its texts (the encoder releases those of
 * its own copy) nor its zones array, which nothing releases. */
void zorv_param_free(zorv_param* param);

/* Zeroes the record, stores the detected CPU mask and every default. */
void zorv_param_default(zorv_param* param);

/* Defaults, then applies one preset (name or index) and one tune; either may
 * be NULL. 0, or -1 when a name is not recognised. */
int zorv_param_default_preset(zorv_param* param, const char* preset, const char* tune);

/* Sets one option by name. 0 success, -1 unknown (or NULL) name, -2 bad or
 * missing value. */
int zorv_param_parse(zorv_param* param, const char* name, const char* value);

/* Checks a requested profile against the colour space; intra-only profiles
 * make the record intra-only. 0 accepted, -1 refused. */
int zorv_param_apply_profile(zorv_param* param, const char* profile);

#ifdef __cplusplus
}
#endif


/* Records of the flat interface that carry pictures, NAL units and statistics
 * between a front end and the library, and the interface table.
 *
 * Like zorv_param, these records cross library boundaries (a front end may
 * drive a library of another bit depth loaded at run time), so their 32-bit
 * layouts are fixed: never insert, remove or reorder a field. */

#ifdef __cplusplus
extern "C" {
#endif

/* The interface build number carried by the exported entries' names. */
#define ZORV_BUILD 134

/* Texts and depth of this build (the table copies them at start-up). */
extern const char* const zorv_version_str;
extern const char* const zorv_build_info_str;
extern const int zorv_max_bit_depth;

typedef struct zorv_encoder zorv_encoder;
/* One NAL unit handed to the caller: `size` bytes at `payload` (start code
 * or length prefix, header, escaped payload), inside the buffer of the
 * encoder's NAL list; valid until the next call on that encoder. */
typedef struct zorv_nal
{
    uint32_t type;
    uint32_t size;
    uint8_t* payload;
} zorv_nal;

/* Per-CTU information a caller hands in for a queued picture
 * (zorv_encoder_ctu_info). */
typedef struct zorv_ctu_info_t
{
    int32_t  ctuAddress;
    int32_t  ctuPartitions[64];   /* one per 8x8 block, in z-order */
    int32_t* ctuInfo;             /* 64 values; 2 marks a changed 8x8 block */
} zorv_ctu_info_t;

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

/* The table of this build for depth 0 or 8; for 10 or 12 the table of a
 * build of that depth loaded by name ("libzorv_main10.so",
 * "libzorv_main12.so", else "libzorv.so"); none otherwise. */
const zorv_api* zorv_api_get_134(int bitDepth);
/* The same for interface versions above 50; *err (when given): 0 success,
 * 1 interface too old, 2 depth not served or library missing, 3 entry
 * point or table missing, 4 the loaded build serves another depth. */
const zorv_api* zorv_api_query(int bitDepth, int apiVersion, int* err);

/* Keeps two copies of the record (whose texts the encoder then releases);
 * none when the parameters are refused or the encoder cannot be built. */
zorv_encoder* zorv_encoder_open_134(zorv_param* param);
/* Copies the encoder's active record into out. */
void zorv_encoder_parameters(zorv_encoder* encoder, zorv_param* out);
/* 0 accepted, 1 busy (the same kind of change is still pending), -1 refused
 * (the latest record restored). */
int zorv_encoder_reconfig(zorv_encoder* encoder, zorv_param* param);
/* The stream headers; total bytes, or -1 (the encoder then aborted). */
int zorv_encoder_headers(zorv_encoder* encoder, zorv_nal** pp_nal, uint32_t* pi_nal);
/* 1 a picture came out, 0 none, negative on failure (the encoder then
 * aborted); pic_in none flushes. */
int zorv_encoder_encode(zorv_encoder* encoder, zorv_nal** pp_nal, uint32_t* pi_nal, zorv_picture* pic_in,
                        zorv_picture* pic_out);
void zorv_encoder_get_stats(zorv_encoder* encoder, zorv_stats* stats, uint32_t statsSizeBytes);
/* The CSV summary row. */
void zorv_encoder_log(zorv_encoder* encoder, int argc, char** argv);
void zorv_encoder_close(zorv_encoder* encoder);
/* 0, or -1 without an encoder. */
int zorv_encoder_intra_refresh(zorv_encoder* encoder);
/* 0, or -1 when either pointer is none. */
int zorv_encoder_ctu_info(zorv_encoder* encoder, int poc, zorv_ctu_info_t** ctuInfo);

/* 1076 bytes from zorv_malloc, not initialised; none on failure. */
zorv_picture* zorv_picture_alloc(void);
void zorv_picture_free(zorv_picture* picture);
/* Zeroes the record and sets its depth, colour space and analysis sizes. */
void zorv_picture_init(const zorv_param* param, zorv_picture* picture);

/* Frees the process-wide tables once no encoder is left. */
void zorv_cleanup(void);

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
static_assert(sizeof(void*) != 4 || sizeof(zorv_nal) == 12, "zorv_nal must be 12 bytes");
static_assert(sizeof(void*) != 4 || sizeof(zorv_ctu_info_t) == 264, "zorv_ctu_info_t must be 264 bytes");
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
