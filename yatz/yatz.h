/* The H.264 library's flat interface: the parameter record, the picture and
 * NAL records, their functions and the encoder entries.
 *
 * yatz and yatz10 are one code base built twice; both builds share these
 * records unchanged (yatz10 differs only in the values of its constants and
 * in the depth its pictures must carry). Field order and widths are fixed:
 * the records are plain values copied whole between caller and encoder. */
#ifndef YATZ_YATZ_H
#define YATZ_YATZ_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface build number carried by the open entry. */
#define YATZ_BUILD 152

/* CPU capability mask ("asm"). */
#define YATZ_CPU_MMX            0x0000001
#define YATZ_CPU_MMX2           0x0000002 /* MMX extensions */
#define YATZ_CPU_SSE            0x0000004
#define YATZ_CPU_SSE2           0x0000008
#define YATZ_CPU_LZCNT          0x0000010
#define YATZ_CPU_SSE3           0x0000020
#define YATZ_CPU_SSSE3          0x0000040
#define YATZ_CPU_SSE4           0x0000080 /* SSE4.1 */
#define YATZ_CPU_SSE42          0x0000100
#define YATZ_CPU_AVX            0x0000200
#define YATZ_CPU_XOP            0x0000400
#define YATZ_CPU_FMA4           0x0000800
#define YATZ_CPU_FMA3           0x0001000
#define YATZ_CPU_BMI1           0x0002000
#define YATZ_CPU_BMI2           0x0004000
#define YATZ_CPU_AVX2           0x0008000
#define YATZ_CPU_AVX512         0x0010000
#define YATZ_CPU_CACHELINE_32   0x0020000
#define YATZ_CPU_CACHELINE_64   0x0040000
#define YATZ_CPU_SSE2_IS_SLOW   0x0080000 /* 64-bit units */
#define YATZ_CPU_SSE2_IS_FAST   0x0100000
#define YATZ_CPU_SLOW_SHUFFLE   0x0200000
#define YATZ_CPU_STACK_MOD4     0x0400000 /* unaligned stack */
#define YATZ_CPU_SLOW_ATOM      0x0800000
#define YATZ_CPU_SLOW_PSHUFB    0x1000000
#define YATZ_CPU_SLOW_PALIGNR   0x2000000

/* MMX .. AVX512 name instruction sets; the bits above them are cache-line
 * sizes and speed hints, which no processor reports as such. */
#define YATZ_CPU_INSTRUCTION_SETS 0x001ffff
#define YATZ_CPU_HINTS            0x3fe0000

/* One capability name and the mask it stands for (the capabilities it
 * implies included); the table ends with an empty name and mask 0. */
typedef struct yatz_cpu_name
{
    const char* name;
    uint32_t    flags;
} yatz_cpu_name;
extern const yatz_cpu_name yatz_cpu_names[];

/* Colour spaces: the low 8 bits of a colour-space field, the rest flags. */
#define YATZ_CSP_MASK       0x00ff
#define YATZ_CSP_NONE       0
#define YATZ_CSP_I420       1
#define YATZ_CSP_YV12       2
#define YATZ_CSP_NV12       3
#define YATZ_CSP_NV21       4
#define YATZ_CSP_I422       5
#define YATZ_CSP_YV16       6
#define YATZ_CSP_NV16       7
#define YATZ_CSP_YUYV       8
#define YATZ_CSP_UYVY       9
#define YATZ_CSP_V210       10
#define YATZ_CSP_I444       11
#define YATZ_CSP_YV24       12
#define YATZ_CSP_BGR        13
#define YATZ_CSP_BGRA       14
#define YATZ_CSP_RGB        15
#define YATZ_CSP_MAX        16 /* end of the list */
#define YATZ_CSP_VFLIP      0x1000 /* rows stored bottom up */
#define YATZ_CSP_HIGH_DEPTH 0x2000 /* 16 bits per sample */

/* yatz_frame_type */
#define YATZ_TYPE_AUTO     0
#define YATZ_TYPE_IDR      1
#define YATZ_TYPE_I        2
#define YATZ_TYPE_P        3
#define YATZ_TYPE_BREF     4 /* B used as reference */
#define YATZ_TYPE_B        5
#define YATZ_TYPE_KEYFRAME 6

/* Picture structure codes */
#define YATZ_PIC_STRUCT_AUTO        0
#define YATZ_PIC_STRUCT_PROGRESSIVE 1
#define YATZ_PIC_STRUCT_TOP         2
#define YATZ_PIC_STRUCT_BOTTOM      3
#define YATZ_PIC_STRUCT_TOP_BOTTOM  4
#define YATZ_PIC_STRUCT_BOTTOM_TOP  5
#define YATZ_PIC_STRUCT_TOP_BOTTOM_TOP 6
#define YATZ_PIC_STRUCT_BOTTOM_TOP_BOTTOM 7
#define YATZ_PIC_STRUCT_DOUBLE      8
#define YATZ_PIC_STRUCT_TRIPLE      9

/* Log levels */
#define YATZ_LOG_NONE    (-1)
#define YATZ_LOG_ERROR   0
#define YATZ_LOG_WARNING 1
#define YATZ_LOG_INFO    2
#define YATZ_LOG_DEBUG   3

/* Partition bits of the analysis group's intra and inter sets */
#define YATZ_ANALYSE_I4x4 0x0001
#define YATZ_ANALYSE_I8x8 0x0002
#define YATZ_ANALYSE_PSUB16x16 0x0010 /* p8x8 */
#define YATZ_ANALYSE_PSUB8x8   0x0020 /* p4x4 */
#define YATZ_ANALYSE_BSUB16x16 0x0100 /* b8x8 */

/* "me" */
#define YATZ_ME_DIA  0
#define YATZ_ME_HEX  1
#define YATZ_ME_UMH  2
#define YATZ_ME_ESA  3
#define YATZ_ME_TESA 4

/* "direct" */
#define YATZ_DIRECT_PRED_NONE     0
#define YATZ_DIRECT_PRED_SPATIAL  1
#define YATZ_DIRECT_PRED_TEMPORAL 2
#define YATZ_DIRECT_PRED_AUTO     3

/* "b-pyramid" */
#define YATZ_B_PYRAMID_NONE   0
#define YATZ_B_PYRAMID_STRICT 1
#define YATZ_B_PYRAMID_NORMAL 2

/* Rate-control method */
#define YATZ_RC_CQP 0
#define YATZ_RC_CRF 1
#define YATZ_RC_ABR 2

/* Matrix preset */
#define YATZ_CQM_FLAT   0
#define YATZ_CQM_JVT    1
#define YATZ_CQM_CUSTOM 2

/* "nal-hrd" */
#define YATZ_NAL_HRD_NONE 0
#define YATZ_NAL_HRD_VBR  1
#define YATZ_NAL_HRD_CBR  2

/* "keyint" standing for an infinite interval */
#define YATZ_KEYINT_MAX_INFINITE (1 << 30)

/* Name tables of the enumerated options, ended by a null entry; a name's
 * position is the value stored. Empty names hold the places of reserved
 * codes. */
extern const char* const yatz_preset_names[];
extern const char* const yatz_overscan_names[];
extern const char* const yatz_vidformat_names[];
extern const char* const yatz_fullrange_names[];
extern const char* const yatz_colorprim_names[];
extern const char* const yatz_transfer_names[];
extern const char* const yatz_colmatrix_names[];
extern const char* const yatz_b_pyramid_names[];
extern const char* const yatz_direct_pred_names[];
extern const char* const yatz_motion_est_names[];
extern const char* const yatz_nal_hrd_names[];

/* The encoder handle and per-thread context. */
typedef struct yatz_encoder yatz_encoder;
typedef struct yatz_nal yatz_nal;
struct yatz_param;

/* One rate-control zone of the parameters' zone array. */
typedef struct yatz_zone
{
    int                i_start;
    int                i_end;
    int                b_force_qp;
    int                i_qp;
    float              f_bitrate_factor;
    struct yatz_param* param; /* the zone's own settings, or null */
} yatz_zone;

/* Every setting of one encoder. Fields set by an option are named after it
 * (dashes as underscores, with a type prefix: i_ integer, b_ flag, f_ float,
 * psz_ text). Text fields point to strings the record does not own. */
typedef struct yatz_param
{
    /* Threading and processor */
    uint32_t cpu;                 /* "asm" */
    int      i_threads;           /* 0: automatic */
    int      i_lookahead_threads; /* 0: automatic */
    int      b_sliced_threads;
    int      b_deterministic;
    int      b_cpu_independent;
    int      i_sync_lookahead;    /* -1: automatic */

    /* Picture and stream */
    int i_width;
    int i_height;
    int i_csp;         /* yatz_csp code with flags */
    int i_level;       /* level_idc, 9 for 1b; -1 automatic */
    int i_frame_total; /* 0: unknown */
    int i_nal_hrd;

    struct
    {
        int i_sar_height;
        int i_sar_width;
        int i_overscan;
        int i_videoformat;
        int i_fullrange;   /* -1: automatic */
        int i_colorprim;
        int i_transfer;
        int i_colormatrix; /* -1: automatic */
        int i_chromaloc;
    } vui;

    /* Frame types and coding tools */
    int i_ref;
    int i_dpb_size;
    int i_keyint;      /* YATZ_KEYINT_MAX_INFINITE: infinite */
    int i_min_keyint;  /* 0: automatic */
    int i_scenecut;
    int b_intra_refresh;
    int i_bframes;
    int i_b_adapt;
    int i_b_bias;
    int i_b_pyramid;
    int b_open_gop;
    int b_bluray_compat;
    int i_avcintra_class;
    int b_deblock;
    int i_deblock_alpha;
    int i_deblock_beta;
    int b_cabac;
    int i_cabac_idc;
    int b_interlaced;
    int b_constrained_intra;

    /* Quantisation matrices */
    int     i_cqm; /* YATZ_CQM_* */
    char*   psz_cqmfile;
    uint8_t cqm_4iy[16];
    uint8_t cqm_4py[16];
    uint8_t cqm_4ic[16];
    uint8_t cqm_4pc[16];
    uint8_t cqm_8iy[64];
    uint8_t cqm_8py[64];
    uint8_t cqm_8ic[64];
    uint8_t cqm_8pc[64];

    /* Logging and reconstruction output */
    void  (*pf_log)(void* priv, int level, const char* fmt, va_list args);
    void* p_log_private;
    int   i_log;
    int   b_full_recon;
    char* psz_dump_yuv;

    struct
    {
        uint32_t intra; /* partition bits to try */
        uint32_t inter; /* "partitions" */
        int      b_8x8dct;
        int      i_weightp;
        int      b_weightb;
        int      i_direct;
        int      i_chroma_qp_offset;
        int      i_me;
        int      i_merange;
        int      i_mvrange;        /* -1: automatic */
        int      i_mvrange_thread; /* -1: automatic */
        int      i_subme;
        int      b_chroma_me;
        int      b_mixed_refs;
        int      i_trellis;
        int      b_fast_pskip;
        int      b_dct_decimate;
        int      i_nr;
        float    f_psy_rd;
        float    f_psy_trellis;
        int      b_psy;
        int      b_mb_info;        /* the caller hands per-macroblock information in */
        int      b_mb_info_update; /* the encoder writes it back */
        int      i_deadzone_inter;
        int      i_deadzone_intra;
        int      b_psnr;
        int      b_ssim;
    } analyse;

    struct
    {
        int        i_method; /* YATZ_RC_* */
        int        i_qp;
        int        i_qpmin;
        int        i_qpmax;
        int        i_qpstep;
        int        i_bitrate;
        float      f_crf;
        float      f_crf_max;
        float      f_ratetol;
        int        i_vbv_maxrate;
        int        i_vbv_bufsize;
        float      f_vbv_init;
        float      f_ipratio;
        float      f_pbratio;
        int        b_filler;
        int        i_aq_mode;
        float      f_aq_strength;
        int        b_mbtree;
        int        i_rc_lookahead;
        int        b_stat_write;
        char*      psz_stat_out;
        int        b_stat_read;
        char*      psz_stat_in;
        float      f_qcomp;
        float      f_qblur;
        float      f_cplxblur;
        yatz_zone* zones;
        int        i_zones;
        char*      psz_zones;
    } rc;

    struct
    {
        uint32_t i_left;
        uint32_t i_top;
        uint32_t i_right;
        uint32_t i_bottom;
    } crop_rect;

    /* Muxing, timing and signalling */
    int      i_frame_packing; /* -1: none */
    int      b_aud;
    int      b_repeat_headers;
    int      b_annexb;
    int      i_sps_id;
    int      b_vfr_input;
    int      b_pulldown;
    uint32_t i_fps_num;
    uint32_t i_fps_den;
    uint32_t i_timebase_num;
    uint32_t i_timebase_den;
    int      b_tff;
    int      b_pic_struct;
    int      b_fake_interlaced;
    int      b_stitchable;

    /* OpenCL, slicing and callbacks */
    int   b_opencl;
    int   i_opencl_device;
    void* opencl_device_id;
    char* psz_opencl_clbin;
    int   i_slice_max_size;
    int   i_slice_max_mbs;
    int   i_slice_min_mbs;
    int   i_slices;
    int   i_slices_max;
    /* Called with the record itself once a consumer is done with it. */
    void (*pf_release)(void* param);
    /* Called with (context, NAL, the picture's opaque pointer) as soon as a
     * NAL unit is complete. */
    void (*pf_nal_ready)(yatz_encoder* h, yatz_nal* nal, void* opaque);
} yatz_param;

/* One output NAL unit. */
struct yatz_nal
{
    int      ref_idc;        /* nal_ref_idc, 0..3 */
    int      type;           /* nal_unit_type */
    int      long_startcode;
    int      first_mb;
    int      last_mb;
    int      payload_size;   /* bytes, prefix included once packed */
    uint8_t* payload;
    int      padding;
};

/* One caller-supplied SEI payload. */
typedef struct yatz_sei_payload
{
    int      payload_size;
    int      payload_type;
    uint8_t* payload;
} yatz_sei_payload;

typedef struct yatz_picture_planes
{
    int      i_csp;   /* yatz_csp code with flags */
    int      i_plane;
    int      i_stride[4]; /* bytes */
    uint8_t* plane[4];
} yatz_picture_planes;

typedef struct yatz_picture_props
{
    float* quant_offsets; /* one per macroblock, or null */
    void (*quant_offsets_free)(void*);
    uint8_t* mb_info;     /* per-macroblock information, or null */
    void (*mb_info_free)(void*);
    /* Output only */
    double f_ssim;
    double f_psnr_avg;
    double f_psnr[3];
    double f_crf_avg;
} yatz_picture_props;

typedef struct yatz_picture_timing
{
    double cpb_initial_arrival_time;
    double cpb_final_arrival_time;
    double cpb_removal_time;
    double dpb_output_time;
} yatz_picture_timing;

typedef struct yatz_picture
{
    int         i_type;       /* yatz_frame_type: forced on input, coded on output */
    int         i_qpplus1;    /* forced QP + 1 on input; 0 automatic */
    int         i_pic_struct;
    int         b_keyframe;   /* output only */
    int64_t     i_pts;
    int64_t     i_dts;        /* output only */
    yatz_param* param;        /* settings from this picture on, or null */
    yatz_picture_planes img;
    yatz_picture_props  prop;
    yatz_picture_timing hrd_timing; /* output only */
    struct
    {
        int               num_payloads;
        yatz_sei_payload* payloads;
        void (*sei_free)(void*);
    } extra_sei;
    void* opaque; /* carried from the input picture to its output */
} yatz_picture;

/* The library's sample depth (8 in yatz, 10 in yatz10) and the chroma
 * formats it accepts (0: every format). */
extern const int yatz_bit_depth;
extern const int yatz_chroma_format;

/* Parameters: defaults, then preset and tunes, settings by name, fast first
 * pass and profile. The functions returning int give 0 or -1 (parse: -1 for
 * an unknown name, -2 for a bad value) after logging the reason. The texts
 * parse stores are copies from the C heap that the library never frees. */
void yatz_param_default(yatz_param* param);
int  yatz_param_default_preset(yatz_param* param, const char* preset, const char* tune);
void yatz_param_apply_fastfirstpass(yatz_param* param);
int  yatz_param_apply_profile(yatz_param* param, const char* profile);
int  yatz_param_parse(yatz_param* param, const char* name, const char* value);

/* Pictures: init zeroes the record; alloc gives it planes of a colour space
 * in one block (0, or -1 leaving it untouched for unknown colour spaces);
 * clean frees them and zeroes the record. */
void yatz_picture_init(yatz_picture* pic);
int  yatz_picture_alloc(yatz_picture* pic, int csp, int width, int height);
void yatz_picture_clean(yatz_picture* pic);

/* The encoder. open returns null when the parameters are refused or memory
 * runs out; headers and encode return a byte total, 0 for nothing, or a
 * negative value on failure. NAL arrays and their bytes stay valid until the
 * next call on the encoder. */
yatz_encoder* yatz_encoder_open_152(yatz_param* param);
void yatz_encoder_parameters(yatz_encoder* h, yatz_param* param);
int  yatz_encoder_headers(yatz_encoder* h, yatz_nal** pp_nal, int* pi_nal);
/* Between pictures: reconfig stages a change of the settings a running
 * encoder may change for the next picture (0, or the negative validation
 * result with nothing staged); intra_refresh starts a new refresh wave once
 * the current one is complete; invalidate_reference marks every reference
 * from pts on as lost (0, or -1 when refused with B-frames or intra
 * refresh). */
int  yatz_encoder_reconfig(yatz_encoder* h, yatz_param* param);
void yatz_encoder_intra_refresh(yatz_encoder* h);
int  yatz_encoder_invalidate_reference(yatz_encoder* h, int64_t pts);
int  yatz_encoder_encode(yatz_encoder* h, yatz_nal** pp_nal, int* pi_nal, yatz_picture* pic_in,
                         yatz_picture* pic_out);
int  yatz_encoder_delayed_frames(yatz_encoder* h);
int  yatz_encoder_maximum_delayed_frames(yatz_encoder* h);
void yatz_encoder_close(yatz_encoder* h);

#ifdef __cplusplus
}

/* The records' i386 layout. */
static_assert(sizeof(void*) != 4 || sizeof(yatz_param) == 860, "yatz_param must be 860 bytes");
static_assert(sizeof(void*) != 4 || offsetof(yatz_param, vui) == 52, "yatz_param.vui offset");
static_assert(sizeof(void*) != 4 || offsetof(yatz_param, analyse) == 516, "yatz_param.analyse offset");
static_assert(sizeof(void*) != 4 || offsetof(yatz_param, rc) == 624, "yatz_param.rc offset");
static_assert(sizeof(void*) != 4 || offsetof(yatz_param, crop_rect) == 740, "yatz_param.crop_rect offset");
static_assert(sizeof(void*) != 4 || sizeof(yatz_picture) == 188, "yatz_picture must be 188 bytes");
static_assert(sizeof(void*) != 4 || sizeof(yatz_nal) == 32, "yatz_nal must be eight 32-bit values");
static_assert(sizeof(void*) != 4 || sizeof(yatz_zone) == 24, "yatz_zone must be 24 bytes");
#endif

#endif
