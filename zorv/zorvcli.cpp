// The two-pass parse of the command line, the help text and the version
// lines.
#include "zorv/zorvcli.h"

#include <cstdlib>
#include <cstring>

#include "zorv/common/common.h"
#include "zorv/common/param.h"
#include "zorv/common/primitives.h"

namespace zorv {

// Both lines come from the api table passed in, so they describe the library build picked for the
// requested bit depth rather than the front end itself. parse() calls this only once api and param
// are set, just before it reports SIMD support or prints the help.
void printVersion(const zorv_param* param, const zorv_api* api)
{
    general_log(param, "zorv", ZORV_LOG_INFO, "HEVC encoder version %s\n", api->version_text);
    general_log(param, "zorv", ZORV_LOG_INFO, "build info %s\n", api->build_info_text);
}

namespace {

// Any nonzero value reads as enabled, so this suits only switches. Options with several levels,
// such as limitModes or rdoqLevel, are printed as numbers below so that the level is not lost.
const char* onOff(int v) { return v ? "enabled" : "disabled"; }

} // namespace

// Prints the option list with current parameter values as defaults, then ends the process, so
// callers need no return after it. The values are those of the param handed in: parse() has
// already applied preset and tune, so "--preset slow --help" lists the defaults of slow, and
// options parsed before -h show up as defaults too.
void showHelp(const zorv_param* param)
{
    const int level = param->logLevel;
    // Selects the long listing. The level is read from param, so --log-level has to be parsed
    // before the help option is met: "--log-level full --help" can reach the long listing, while
    // in "--help --log-level full" the process ends before the level is read. After an unknown
    // option the help is printed ahead of the second pass, so a --log-level on that command line
    // has no effect on it.
    const bool full = level >= ZORV_LOG_DEBUG;
    const zorv_param& p = *param;
// H0 lines are printed in both listings, H1 lines only in the full one. The text is a printf
// format: a literal percent sign must be doubled, and each conversion must match the type of the
// field passed, %u for unsigned fields and %.1f or %.2f for floating ones. The do/while around H1
// makes it a single statement, so its inner if cannot capture an else that follows a call.
#define H0(...) printf(__VA_ARGS__)
#define H1(...) do { if (full) printf(__VA_ARGS__); } while (0)

    // puts adds the newline itself and takes no format, so these lines end without \n, unlike the
    // H0 and H1 lines.
    puts("Syntax: zorv [options] infile [-o] outfile");
    puts("    infile can be YUV or Y4M");
    puts("    outfile is raw HEVC bitstream");
    H0("\nExecutable Options:\n");
    H0("-h/--help                        Show this help text and exit\n");
    H0("-V/--version                     Show version info and exit\n");
    H0("\nOutput Options:\n");
    H0("-o/--output <filename>           Bitstream output file name (- for standard output)\n");
    // Printing a field instead of a typed number keeps the listing in step with the parameters.
    // New options that are stored in zorv_param should follow this pattern.
    H0("-D/--output-depth 8|10|12        Output bit depth (also internal bit depth). Default %d\n", p.bitdepth);
    // The lowest log level is -1, so the name table is read one place up: level -1 gives entry 0
    // and level 0 gives entry 1. Without the + 1, level -1 would read in front of the table.
    H0("   --log-level <string>          Logging level: none error warning info debug full. Default %s\n",
       logLevelNames[p.logLevel + 1]);
    H0("   --no-progress                 Disable CLI progress reports\n");
    H0("   --csv <filename>              Comma separated log file, if csv-log-level > 0 frame level statistics, else end of encode statistics\n");
    H0("   --csv-log-level <integer>     Level of csv logging, if csv-log-level > 0 frame level statistics, else end of encode statistics. Default %d\n",
       p.csvLogLevel);
    H0("\nInput Options:\n");
    H0("   --input <filename>            Raw YUV or Y4M input file name. `-` for stdin\n");
    H1("   --y4m                         Force parsing of input stream as YUV4MPEG2 regardless of file extension\n");
    H0("   --fps <float|rational>        Source frame rate (float or num/denom), auto-detected if Y4M\n");
    H0("   --input-res WxH               Source picture size [w x h], auto-detected if Y4M\n");
    // The 8 is typed by hand because the input depth is not a parameter field; it is the start
    // value of inputBitDepth in parse(), and the two must be changed together.
    H1("   --input-depth <integer>       Bit-depth of input file. Default 8\n");
    H1("   --input-csp <string>          Chroma subsampling, auto-detected if Y4M\n");
    // These numbers are the values of inputCsp, which parse() also uses as the index into
    // zorv_source_csp_names for its log lines. The order here and in that table must therefore
    // stay the same.
    H1("                                 0 - i400 (4:0:0 monochrome)\n");
    H1("                                 1 - i420 (4:2:0 default)\n");
    H1("                                 2 - i422 (4:2:2)\n");
    H1("                                 3 - i444 (4:4:4)\n");
    // "All" corresponds to framesToEncode being 0. parse() then fills in the count from the input
    // when the reader knows it, and otherwise leaves 0.
    H0("-f/--frames <integer>            Maximum number of frames to encode. Default all\n");
    H0("   --seek <integer>              First frame to encode\n");
    H1("   --[no-]interlace <bff|tff>    Indicate input pictures are interlace fields in temporal order. Default progressive\n");
    H1("   --dither                      Enable dither if downscaling to 8 bit pixels. Default disabled\n");
    H0("\nQuality reporting metrics:\n");
    H0("   --[no-]ssim                   Enable reporting SSIM metric scores. Default %s\n", onOff(p.ssim));
    H0("   --[no-]psnr                   Enable reporting PSNR metric scores. Default %s\n", onOff(p.psnr));
    H0("\nProfile, Level, Tier:\n");
    // parse() also derives the library's bit depth from the profile name when -D is absent, so
    // this option can change which build is loaded and not just which limits are checked.
    H0("-P/--profile <string>            Enforce an encode profile: main, main10, mainstillpicture\n");
    H0("   --level-idc <integer|float>   Force a minimum required decoder level (as '5.0' or '50')\n");
    H0("   --[no-]high-tier              If a decoder level is specified, this modifier selects High tier of that level\n");
    H0("   --uhd-bd                      Enable UHD Bluray compatibility support\n");
    H0("   --[no-]allow-non-conformance  Allow the encoder to generate profile NONE bitstreams. Default %s\n",
       onOff(p.allowNonConformance));
    H0("\nThreading, performance:\n");
    H0("   --pools <integer,...>         Comma separated thread count per thread pool (pool per NUMA node)\n");
    H0("                                 '-' implies no threads on node, '+' implies one thread per core on node\n");
    H0("-F/--frame-threads <integer>     Number of concurrently encoded frames. 0: auto-determined by core count\n");
    H0("   --[no-]wpp                    Enable Wavefront Parallel Processing. Default %s\n", onOff(p.wpp));
    H0("   --[no-]slices <integer>       Enable Multiple Slices feature. Default %d\n", p.slices);
    H0("   --[no-]pmode                  Parallel mode analysis. Default %s\n", onOff(p.pmode));
    H0("   --[no-]pme                    Parallel motion estimation. Default %s\n", onOff(p.pme));
    H0("   --[no-]asm <bool|int|string>  Override CPU detection. Default: auto\n");
    H0("\nPresets:\n");
    // The preset names and the default are literal text. They are not generated from the table
    // that param_default_preset uses, so a new preset has to be typed in here as well.
    H0("-p/--preset <string>             Trade off performance for compression efficiency. Default medium\n");
    H0("                                 ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, or placebo\n");
    H0("-t/--tune <string>               Tune the settings for a particular type of source or situation:\n");
    H0("                                 psnr, ssim, grain, zerolatency, fastdecode\n");
    H0("\nQuad-Tree size and depth:\n");
    H0("-s/--ctu <64|32|16>              Maximum CU size (WxH). Default %u\n", p.ctu);
    H0("   --min-cu-size <64|32|16|8>    Minimum CU size (WxH). Default %u\n", p.minCuSize);
    H0("   --max-tu-size <32|16|8|4>     Maximum TU size (WxH). Default %u\n", p.maxTuSize);
    H0("   --tu-intra-depth <integer>    Max TU recursive depth for intra CUs. Default %u\n", p.tuIntraDepth);
    H0("   --tu-inter-depth <integer>    Max TU recursive depth for inter CUs. Default %u\n", p.tuInterDepth);
    H0("   --limit-tu <0..4>             Enable early exit from TU recursion for inter coded blocks. Default %u\n",
       p.limitTu);
    H0("\nAnalysis:\n");
    H0("   --rd <1..6>                   Level of RDO in mode decision 1:least....6:full RDO analysis. Default %d\n",
       p.rd);
    H0("   --[no-]psy-rd <0..5.0>        Strength of psycho-visual rate distortion optimization, 0 to disable. Default %.1f\n",
       p.psyRd);
    H0("   --[no-]rdoq-level <0|1|2>     Level of RDO in quantization 0:none, 1:levels, 2:levels & coding groups. Default %d\n",
       p.rdoqLevel);
    H0("   --[no-]psy-rdoq <0..50.0>     Strength of psycho-visual optimization in RDO quantization, 0 to disable. Default %.1f\n",
       p.psyRdoq);
    H0("   --dynamic-rd <0..4.0>         Strength of dynamic RD, 0 to disable. Default %.2f\n", p.dynamicRd);
    H0("   --[no-]ssim-rd                Enable ssim rate distortion optimization, 0 to disable. Default %s\n",
       onOff(p.ssimRd));
    H0("   --[no-]rd-refine              Enable QP based RD refinement for rd levels 5 and 6. Default %s\n",
       onOff(p.rdRefine));
    H0("   --[no-]early-skip             Enable early SKIP detection. Default %s\n", onOff(p.earlySkip));
    H0("   --[no-]rskip                  Enable early exit from recursion. Default %s\n", onOff(p.rskip));
    H1("   --[no-]tskip-fast             Enable fast intra transform skipping. Default %s\n", onOff(p.tskipFast));
    H1("   --[no-]splitrd-skip           Enable skipping split RD analysis when sum of split CU rdCost larger than one split CU rdCost for Intra CU. Default %s\n",
       onOff(p.splitrdSkip));
    H1("   --nr-intra <integer>          An integer value in range of 0 to 2000, which denotes strength of noise reduction in intra CUs. Default 0\n");
    H1("   --nr-inter <integer>          An integer value in range of 0 to 2000, which denotes strength of noise reduction in inter CUs. Default 0\n");
    // Listed although it cannot be used here: parse() handles this name itself and stops with an
    // error instead of handing it to the parameter parser.
    H0("   --ctu-info <integer>          CTU information sent through the library interface; refused on the command line\n");
    H0("\nCoding tools:\n");
    H0("-w/--[no-]weightp                Enable weighted prediction in P slices. Default %s\n", onOff(p.weightp));
    H0("   --[no-]weightb                Enable weighted prediction in B slices. Default %s\n", onOff(p.weightb));
    H0("   --[no-]cu-lossless            Consider lossless mode in CU RDO decisions. Default %s\n", onOff(p.cuLossless));
    H0("   --[no-]signhide               Hide sign bit of one coeff per TU (rdo). Default %s\n", onOff(p.signhide));
    H1("   --[no-]tskip                  Enable intra 4x4 transform skipping. Default %s\n", onOff(p.tskip));
    H0("\nTemporal / motion search options:\n");
    H0("   --max-merge <1..5>            Maximum number of merge candidates. Default %u\n", p.maxMerge);
    H0("   --ref <integer>               max number of L0 references to be allowed (1 .. 16) Default %d\n", p.ref);
    H0("   --limit-refs <0|1|2|3>        Limit references per depth (1) or CU (2) or both (3). Default %u\n",
       p.limitRefs);
    // The option takes a name, but the field holds a number, and that number is what appears as
    // the default.
    H0("   --me <string>                 Motion search method dia hex umh star sea full. Default %d\n", p.me);
    H0("-m/--subme <integer>             Amount of subpel refinement to perform (0:least .. 7:most). Default %d \n",
       p.subme);
    H0("   --merange <integer>           Motion search range. Default %d\n", p.merange);
    H0("   --[no-]rect                   Enable rectangular motion partitions Nx2N and 2NxN. Default %s\n",
       onOff(p.rect));
    H0("   --[no-]amp                    Enable asymmetric motion partitions, requires --rect. Default %s\n",
       onOff(p.amp));
    H0("   --[no-]limit-modes            Limit rectangular and asymmetric motion predictions. Default %u\n",
       p.limitModes);
    H1("   --[no-]temporal-mvp           Enable temporal MV predictors. Default %s\n", onOff(p.temporalMvp));
    H0("\nSpatial / intra options:\n");
    H0("   --[no-]strong-intra-smoothing Enable strong intra smoothing for 32x32 blocks. Default %s\n",
       onOff(p.strongIntraSmoothing));
    H0("   --[no-]constrained-intra      Constrained intra prediction (use only intra coded reference pixels) Default %s\n",
       onOff(p.constrainedIntra));
    H0("   --[no-]b-intra                Enable intra in B frames in veryslow presets. Default %s\n", onOff(p.bIntra));
    H0("   --[no-]fast-intra             Enable faster search method for angular intra predictions. Default %s\n",
       onOff(p.fastIntra));
    H0("   --rdpenalty <0..2>            penalty for 32x32 intra TU in non-I slices. 0:disabled 1:RD-penalty 2:maximum. Default %d\n",
       p.rdpenalty);
    H0("\nSlice decision options:\n");
    H0("   --[no-]open-gop               Enable open-GOP, allows I slices to be non-IDR. Default %s\n",
       onOff(p.openGop));
    H0("-I/--keyint <integer>            Max IDR period in frames. -1 for infinite-gop. Default %d\n", p.keyint);
    H0("-i/--min-keyint <integer>        Scenecuts closer together than this are coded as I, not IDR. Default: auto\n");
    H0("   --no-scenecut                 Disable adaptive I-frame decision\n");
    H0("   --scenecut <integer>          How aggressively to insert extra I-frames. Default %d\n", p.scenecut);
    H1("   --scenecut-bias <0..100.0>    Bias for scenecut detection. Default %.2f\n", p.scenecutBias);
    H0("   --intra-refresh               Use Periodic Intra Refresh instead of IDR frames\n");
    H0("   --rc-lookahead <integer>      Number of frames for frame-type lookahead (determines encoder latency) Default %d\n",
       p.rcLookahead);
    H1("   --lookahead-slices <0..16>    Number of slices to use per lookahead cost estimate. Default %d\n",
       p.lookaheadSlices);
    H0("   --lookahead-threads <integer> Number of threads to be dedicated to perform lookahead only. Default %d\n",
       p.lookaheadThreads);
    H0("-b/--bframes <0..16>             Maximum number of consecutive b-frames. Default %d\n", p.bframes);
    H1("   --bframe-bias <integer>       Bias towards B frame decisions. Default %d\n", p.bframeBias);
    H0("   --b-adapt <0..2>              0 - none, 1 - fast, 2 - full (trellis) adaptive B frame scheduling. Default %d\n",
       p.bAdapt);
    H0("   --[no-]b-pyramid              Use B-frames as references. Default %s\n", onOff(p.bPyramid));
    // The file is opened while the options are being parsed, through openQPFile(), and one that it
    // rejects ends the parse. destroy() closes it.
    H1("   --qpfile <string>             Force frametypes and QPs for some or all frames\n");
    H1("                                 Format of each line: framenumber frametype QP\n");
    H1("                                 QP is optional (none lets zorv choose). Frametypes: I,i,K,P,B,b.\n");
    H1("                                 QPs are restricted by qpmin/qpmax.\n");
    H1("   --force-flush <integer>       Force the encoder to flush frames. Default %d\n", p.forceFlush);
    H1("                                 0 - flush the encoder only when all the input pictures are over.\n");
    H1("                                 1 - flush all the frames even when the input is not over. Slicetype decision may change with this option.\n");
    H1("                                 2 - flush the slicetype decided frames only.\n");
    H0("\nRate control, Adaptive Quantization:\n");
    H0("   --bitrate <integer>           Target bitrate (kbps) for ABR (implied). Default %d\n", p.bitrate);
    H1("-q/--qp <integer>                QP for P slices in CQP mode (implied). --ipratio and --pbration determine other slice QPs\n");
    H0("   --crf <float>                 Quality-based VBR (0-51). Default %.1f\n", p.crf);
    H1("   --[no-]lossless               Enable lossless: bypass transform, quant and loop filters globally. Default %s\n",
       onOff(p.lossless));
    H1("   --crf-max <float>             With CRF+VBV, limit RF to this value. Default %f\n", p.crfMax);
    H1("                                 May cause VBV underflows!\n");
    H1("   --crf-min <float>             With CRF+VBV, limit RF to this value. Default %f\n", p.crfMin);
    H1("                                 this specifies a minimum rate factor value for encode!\n");
    H0("   --vbv-maxrate <integer>       Max local bitrate (kbit/s). Default %d\n", p.vbvMaxrate);
    H0("   --vbv-bufsize <integer>       Set size of the VBV buffer (kbit). Default %d\n", p.vbvBufsize);
    H0("   --vbv-init <float>            Initial VBV buffer occupancy (fraction of bufsize or in kbits). Default %.2f\n",
       p.vbvInit);
    H0("   --pass                        Multi pass rate control.\n");
    H0("                                   - 1 : First pass, creates stats file\n");
    H0("                                   - 2 : Last pass, does not overwrite stats file\n");
    H0("                                   - 3 : Nth pass, overwrites stats file\n");
    H0("   --[no-]multi-pass-opt-analysis   Refine analysis in 2 pass based on analysis information from pass 1\n");
    H0("   --[no-]multi-pass-opt-distortion Use distortion of CTU from pass 1 to refine qp in 2 pass\n");
    H0("   --stats                       Filename for stats file in multipass pass rate control. Default zorv_2pass.log\n");
    H0("   --[no-]analyze-src-pics       Motion estimation uses source frame planes. Default disable\n");
    H0("   --[no-]slow-firstpass         Enable a slow first pass in a multipass rate control mode. Default %s\n",
       onOff(p.slowFirstpass));
    H0("   --[no-]strict-cbr             Enable stricter conditions and tolerance for bitrate deviations in CBR mode. Default %s\n",
       onOff(p.strictCbr));
    H0("   --analysis-reuse-mode <string|int>  save - Dump analysis info into file, load - Load analysis buffers from the file. Default %d\n",
       p.analysisReuseMode);
    H0("   --analysis-reuse-file <filename>    Specify file name used for either dumping or reading analysis data. Default zorv_analysis.dat\n");
    H0("   --analysis-reuse-level <1..10>      Level of analysis reuse indicates amount of info stored/reused in save/load mode, 1:least..10:most. Default %d\n",
       p.analysisReuseLevel);
    H0("   --scale-factor <int>          Specify factor by which input video is scaled down for analysis save mode. Default %d\n",
       p.scaleFactor);
    H0("   --refine-intra <0..3>         Enable intra refinement for encode that uses analysis-reuse-mode=load.\n");
    H0("                                   - 0 : Forces both mode and depth from the save encode.\n");
    H0("                                   - 1 : Functionality of (0) + evaluate all intra modes at min-cu-size's depth when current depth is one smaller than min-cu-size's depth.\n");
    H0("                                   - 2 : Functionality of (1) + irrespective of size evaluate all angular modes when the save encode decides the best mode as angular.\n");
    H0("                                   - 3 : Functionality of (1) + irrespective of size evaluate all intra modes.\n");
    H0("                                Default:%d\n", p.refineIntra);
    H0("   --refine-inter <0..3>         Enable inter refinement for encode that uses analysis-reuse-mode=load.\n");
    H0("                                   - 0 : Forces both mode and depth from the save encode.\n");
    H0("                                   - 1 : Functionality of (0) + evaluate all inter modes at min-cu-size's depth when current depth is one smaller than\n");
    H0("                                         min-cu-size's depth. When save encode decides the current block as skip(for all sizes) evaluate skip/merge.\n");
    H0("                                   - 2 : Functionality of (1) + irrespective of size restrict the modes evaluated when specific modes are decided as the best mode by the save encode.\n");
    H0("                                   - 3 : Functionality of (1) + irrespective of size evaluate all inter modes.\n");
    H0("                                Default:%d\n", p.refineInter);
    H0("   --[no-]refine-mv              Enable mv refinement for load mode. Default %s\n", onOff(p.refineMv));
    H0("   --aq-mode <integer>           Mode for Adaptive Quantization - 0:none 1:uniform AQ 2:auto variance 3:auto variance with bias to dark scenes. Default %d\n",
       p.aqMode);
    H0("   --aq-strength <float>         Reduces blocking and blurring in flat and textured areas (0 to 3.0). Default %.2f\n",
       p.aqStrength);
    H0("   --[no-]aq-motion              Adaptive Quantization based on the relative motion of each CU w.r.t., frame. Default %s\n",
       onOff(p.aqMotion));
    H0("   --qg-size <int>               Specifies the size of the quantization group (64, 32, 16, 8). Default %u\n",
       p.qgSize);
    H0("   --[no-]cutree                 Enable cutree for Adaptive Quantization. Default %s\n", onOff(p.cutree));
    H0("   --[no-]rc-grain               Enable ratecontrol mode to handle grains specifically. turned on with tune grain. Default %s\n",
       onOff(p.rcGrain));
    H1("   --ipratio <float>             QP factor between I and P. Default %.2f\n", p.ipratio);
    H1("   --pbratio <float>             QP factor between P and B. Default %.2f\n", p.pbratio);
    H1("   --qcomp <float>               Weight given to predicted complexity. Default %.2f\n", p.qcomp);
    H1("   --qpstep <integer>            The maximum single adjustment in QP allowed to rate control. Default %d\n",
       p.qpstep);
    H1("   --qpmin <integer>             sets a hard lower limit on QP allowed to ratecontrol. Default %d\n", p.qpmin);
    H1("   --qpmax <integer>             sets a hard upper limit on QP allowed to ratecontrol. Default %d\n", p.qpmax);
    H0("   --[no-]const-vbv              Enable consistent vbv. turned on with tune grain. Default %s\n",
       onOff(p.constVbv));
    H1("   --cbqpoffs <integer>          Chroma Cb QP Offset [-12..12]. Default %d\n", p.cbqpoffs);
    H1("   --crqpoffs <integer>          Chroma Cr QP Offset [-12..12]. Default %d\n", p.crqpoffs);
    H1("   --scaling-list <string>       Specify a file containing HM style quant scaling lists or 'default' or 'off'. Default: off\n");
    H1("   --zones <zone0>/<zone1>/...   Tweak the bitrate of regions of the video\n");
    H1("                                 Each zone is of the form\n");
    H1("                                   <start frame>,<end frame>,<option>\n");
    H1("                                   where <option> is either\n");
    H1("                                       q=<integer> (force QP)\n");
    H1("                                   or  b=<float> (bitrate multiplier)\n");
    H1("   --lambda-file <string>        Specify a file containing replacement values for the lambda tables\n");
    H1("                                 MAX_MAX_QP+1 floats for lambda table, then again for lambda2 table\n");
    H1("                                 Blank lines and lines starting with hash(#) are ignored\n");
    H1("                                 Comma is considered to be white-space\n");
    H0("\nLoop filters (deblock and SAO):\n");
    H0("   --[no-]deblock                Enable Deblocking Loop Filter, optionally specify tC:Beta offsets Default %s\n",
       onOff(p.deblock));
    H0("   --[no-]sao                    Enable Sample Adaptive Offset. Default %s\n", onOff(p.sao));
    H1("   --[no-]sao-non-deblock        Use non-deblocked pixels, else right/bottom boundary areas skipped. Default %s\n",
       onOff(p.saoNonDeblock));
    H0("   --[no-]limit-sao              Limit Sample Adaptive Offset types. Default %s\n", onOff(p.limitSao));
    H0("\nVUI options:\n");
    H0("   --sar <width:height|int>      Sample Aspect Ratio, the ratio of width to height of an individual pixel.\n");
    H0("                                 Choose from 0=undef, 1=1:1(\"square\"), 2=12:11, 3=10:11, 4=16:11,\n");
    H0("                                 5=40:33, 6=24:11, 7=20:11, 8=32:11, 9=80:33, 10=18:11, 11=15:11,\n");
    H0("                                 12=64:33, 13=160:99, 14=4:3, 15=3:2, 16=2:1 or custom ratio of <int:int>. Default %d\n",
       p.sar);
    H1("   --display-window <string>     Describe overscan cropping region as 'left,top,right,bottom' in pixels\n");
    H1("   --overscan <string>           Specify whether it is appropriate for decoder to show cropped region: undef, show or crop. Default undef\n");
    H0("   --videoformat <string>        Specify video format from undef, component, pal, ntsc, secam, mac. Default undef\n");
    H0("   --range <string>              Specify black level and range of luma and chroma signals as full or limited Default limited\n");
    // The accepted names here and in the two options that follow are plain text. A name added to
    // the parameter parser becomes visible to users only when it is added to these lists too.
    H0("   --colorprim <string>          Specify color primaries from  bt709, unknown, reserved, bt470m, bt470bg, smpte170m,\n");
    H0("                                 smpte240m, film, bt2020, smpte428, smpte431, smpte432. Default undef\n");
    H0("   --transfer <string>           Specify transfer characteristics from bt709, unknown, reserved, bt470m, bt470bg, smpte170m,\n");
    H0("                                 smpte240m, linear, log100, log316, iec61966-2-4, bt1361e, iec61966-2-1,\n");
    H0("                                 bt2020-10, bt2020-12, smpte2084, smpte428, arib-std-b67. Default undef\n");
    H1("   --colormatrix <string>        Specify color matrix setting from undef, bt709, fcc, bt470bg, smpte170m,\n");
    H1("                                 smpte240m, GBR, YCgCo, bt2020nc, bt2020c, smpte2085, chroma-derived-nc, chroma-derived-c, ictcp. Default undef\n");
    H1("   --chromaloc <integer>         Specify chroma sample location (0 to 5). Default of %d\n", p.chromalocTop);
    H0("   --master-display <string>     SMPTE ST 2086 master display color volume info SEI (HDR)\n");
    H0("                                    format: G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)\n");
    H0("   --max-cll <string>            Emit content light level info SEI as \"cll,fall\" (HDR)\n");
    H0("   --[no-]hdr                    Control dumping of HDR SEI packet. If max-cll or master-display has non-zero values, this is enabled. Default %s\n",
       onOff(p.hdr));
    H0("   --[no-]hdr-opt                Add luma and chroma offsets for HDR/WCG content. Default %s\n", onOff(p.hdrOpt));
    H0("   --min-luma <integer>          Minimum luma plane value of input source picture\n");
    H0("   --max-luma <integer>          Maximum luma plane value of input source picture\n");
    H0("\nBitstream options:\n");
    H0("   --[no-]repeat-headers         Emit SPS and PPS headers at each keyframe. Default %s\n",
       onOff(p.repeatHeaders));
    H0("   --[no-]info                   Emit SEI identifying encoder and parameters. Default %s\n", onOff(p.info));
    H0("   --[no-]hrd                    Enable HRD parameters signaling. Default %s\n", onOff(p.hrd));
    H0("   --[no-]temporal-layers        Enable a temporal sublayer for unreferenced B frames. Default %s\n",
       onOff(p.temporalLayers));
    H0("   --[no-]aud                    Emit access unit delimiters at the start of each access unit. Default %s\n",
       onOff(p.aud));
    H1("   --hash <integer>              Decoded Picture Hash SEI 0: disabled, 1: MD5, 2: CRC, 3: Checksum. Default %d\n",
       p.hash);
    H0("   --log2-max-poc-lsb <integer>  Maximum of the picture order count\n");
    H0("   --[no-]vui-timing-info        Emit VUI timing information in the bistream. Default %s\n",
       onOff(p.vuiTimingInfo));
    H0("   --[no-]vui-hrd-info           Emit VUI HRD information in the bistream. Default %s\n", onOff(p.vuiHrdInfo));
    H0("   --[no-]opt-qp-pps             Dynamically optimize QP in PPS (instead of default 26) based on QPs in previous GOP. Default %s\n",
       onOff(p.optQpPps));
    H0("   --[no-]opt-ref-list-length-pps  Dynamically set L0 and L1 ref list length in PPS (instead of default 0) based on values in last GOP. Default %s\n",
       onOff(p.optRefListLengthPps));
    H0("   --[no-]multi-pass-opt-rps     Enable storing commonly used RPS in SPS in multi pass mode. Default %s\n",
       onOff(p.multiPassOptRps));
    H0("   --[no-]opt-cu-delta-qp        Optimize to signal consistent CU level delta QPs in frame. Default %s\n",
       onOff(p.optCuDeltaQp));
    // This section depends on the same flag as the H1 lines, so H0 is enough inside the braces.
    // The return codes are part of the contract with scripts that call the program; code 1 is the
    // one used at the end of this function.
    if (full)
    {
        H0("\nReconstructed video options (debugging):\n");
        H0("-r/--recon <filename>            Reconstructed raw image YUV or Y4M output file name\n");
        H0("   --recon-depth <integer>       Bit-depth of reconstructed raw image file. Defaults to input bit depth, or 8 if Y4M\n");
        H0("   --recon-y4m-exec <string>     pipe reconstructed frames to Y4M viewer, ex:\"ffplay -i pipe:0 -autoexit\"\n");
        H0("\nExecutable return codes:\n");
        H0("    0 - encode successful\n");
        H0("    1 - unable to parse command line\n");
        H0("    2 - unable to open encoder\n");
        H0("    3 - unable to generate stream headers\n");
        H0("    4 - encoder abort\n");
    }
    else
        H0("\nUse --log-level full --help for a full listing\n");
#undef H0
#undef H1
    fflush(stdout);
    // The status is 1 for an explicit --help as well as for an unknown option, so a script cannot
    // take a help run for a finished encode. Only -V leaves with 0.
    exit(1);
}

// Turns the command line into an opened input, an optional reconstruction file, an opened output
// and a completed param. It returns true when the program must stop and false when encoding can
// begin, the reverse of what openQPFile() returns. Two passes over argv are needed because the
// parameter block comes from the library build, and preset and tune have to be in place before
// single options override them. Members that were opened before an error are left for destroy().
bool CLIOptions::parse(int argc, char** argv)
{
    if (argc < 2)
    {
        // No parameter block exists yet, so the log call gets NULL. The same holds for the other
        // messages up to the second pass that are not printed through param.
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "No input file. Run zorv --help for a list of options.\n");
        return true;
    }

    // First pass: the library build, preset and tune.
    const char* profile = NULL;
    // NULL means not given and is passed on as such to param_default_preset. When an option is
    // repeated, the last one wins because each match overwrites the pointer. The pointers refer to
    // the argument strings themselves, so profile is still valid when it is applied near the end,
    // even though getopt_long may reorder the argv array.
    const char* preset = NULL;
    const char* tune = NULL;
    int outputBitDepth = 0;
    bool help = false;
    // Setting optind to 0 rather than 1 makes GNU getopt_long start afresh and drop its internal
    // state, including the position inside a group of short options and the record of reordered
    // arguments.
    optind = 0;
    for (;;)
    {
        // This pass looks at only four options and at unrecognised ones; everything else is
        // skipped here and handled in the second pass. The long index is not needed, because these
        // options are told apart by their short letter even when typed in long form.
        int c = getopt_long(argc, argv, short_options, long_options, NULL);
        if (c == -1)
            break;
        else if (c == 'D')
            outputBitDepth = (int)strtol(optarg, NULL, 10);
        else if (c == 'P')
            profile = optarg;
        else if (c == 'p')
            preset = optarg;
        else if (c == 't')
            tune = optarg;
        else if (c == '?')
            help = true;
    }

    // An explicit -D has priority over the profile. Otherwise the depth is read from the digits in
    // the name: "main10" contains "10" and gives 10, a name with "12" gives 12, and "main" or
    // "mainstillpicture" gives 8. With neither option the value stays 0, which asks for the
    // default build. A -D argument that strtol cannot read also yields 0 and is treated as absent.
    if (!outputBitDepth && profile)
    {
        if (strstr(profile, "10"))
            outputBitDepth = 10;
        else if (strstr(profile, "12"))
            outputBitDepth = 12;
        else
            outputBitDepth = 8;
    }

    api = zorv_api_get_134(outputBitDepth);
    // A build for the requested depth may not be available. The encode then goes on with the
    // default build after a warning, so the depth in use can differ from the one asked for; code
    // further down must read it from param or api and not from outputBitDepth.
    if (!api)
    {
        general_log(NULL, "zorv", ZORV_LOG_WARNING, "falling back to default bit-depth\n");
        api = zorv_api_get_134(0);
    }

    // The block is allocated by the chosen build and has to be returned through the param_free of
    // the same api table. destroy() closes files only and does not touch param or api.
    param = api->param_alloc();
    if (!param)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "param alloc failed\n");
        return true;
    }
    // This must run before the second pass. Preset and tune write many fields at once, so applying
    // them later would overwrite values the user gave explicitly, whatever the order on the
    // command line: in "--ref 5 --preset fast" the 5 has to survive.
    if (api->param_default_preset(param, preset, tune) < 0)
    {
        general_log(NULL, "zorv", ZORV_LOG_ERROR, "preset or tune unrecognized\n");
        return true;
    }
    // The help waits until here because showHelp() prints defaults from param, which needs the
    // build, preset and tune to be settled. The process ends inside showHelp(), so the second pass
    // never meets the unknown option again.
    if (help)
    {
        printVersion(param, api);
        showHelp(param);
    }

    // Second pass: the front end's own options in place, every other one by
    // name to the parameter parser.
    const char* inputfn = NULL;
    const char* reconfn = NULL;
    const char* outputfn = NULL;
    int inputBitDepth = 8;
    int reconFileBitDepth = 0;
    // The scan starts over from the first argument. Options keep their relative order when
    // getopt_long moves file names to the end of argv, so later settings still override earlier
    // ones.
    optind = 0;
    for (;;)
    {
        // getopt_long fills this in only for options typed in long form. The -1 has to be set
        // again for each option, or a short one would inherit the entry of the long option before
        // it.
        int longIndex = -1;
        int c = getopt_long(argc, argv, short_options, long_options, &longIndex);
        if (c == -1)
            break;
        // Handled in this pass and not the first, since the version text belongs to the library
        // build that has been chosen in between.
        if (c == 'V')
        {
            printVersion(param, api);
            zorv_report_simd(param);
            exit(0);
        }
        if (c == 'h')
        {
            printVersion(param, api);
            showHelp(param);
        }
        // Maps a short option to its table entry so that the chain below can compare names alone:
        // for -o the scan finds the entry whose val is 'o' and goes on as "output". The first
        // match is taken, so where several entries share a letter, the one that -x should stand
        // for must come first in long_options. A result of 0 belongs to a long option and already
        // has its index.
        if (longIndex < 0 && c > 0)
        {
            for (int i = 0; i < CLI_OPTION_ENTRIES; i++)
                if (long_options[i].val == c)
                {
                    longIndex = i;
                    break;
                }
        }
        // Letters without a table entry are passed over silently; unknown options have already
        // ended the program before this pass.
        if (longIndex < 0)
            continue;

        // The name is taken from the table and not from argv, so a shortened long option, which
        // getopt_long accepts as long as it is unambiguous, is compared in its full form.
        const char* name = long_options[longIndex].name;
        bool bError = false;
        // Names matched in this chain belong to the front end; the final else hands all others to
        // param_parse. A new front-end option therefore needs its own branch, or the library will
        // be asked about it. Profile, preset, tune and output-depth have an empty branch so that
        // they do not reach the parser a second time.
        if (!strcmp(name, "frame-skip") || !strcmp(name, "seek"))
            seek = (uint32_t)zorv_atoi(optarg, bError);
        else if (!strcmp(name, "frames"))
        {
            framesToEncode = (uint32_t)zorv_atoi(optarg, bError);
            // "--frames 0" counts as not given. The flag keeps a count requested by the user apart
            // from one that is filled in later from the length of the input, since both end up in
            // framesToEncode.
            framesGiven = framesToEncode != 0;
        }
        else if (!strcmp(name, "no-progress"))
            showProgress = false;
        else if (!strcmp(name, "output"))
            outputfn = optarg;
        else if (!strcmp(name, "input"))
            inputfn = optarg;
        else if (!strcmp(name, "recon"))
            reconfn = optarg;
        else if (!strcmp(name, "input-depth"))
            inputBitDepth = zorv_atoi(optarg, bError);
        else if (!strcmp(name, "dither"))
            dither = true;
        else if (!strcmp(name, "recon-depth"))
            reconFileBitDepth = zorv_atoi(optarg, bError);
        else if (!strcmp(name, "y4m"))
            forceY4m = true;
        else if (!strcmp(name, "profile") || !strcmp(name, "preset") || !strcmp(name, "tune") ||
                 !strcmp(name, "output-depth"))
            ; // first pass
        else if (!strcmp(name, "recon-y4m-exec"))
            playerCommand = optarg;
        else if (!strcmp(name, "qpfile"))
        {
            // A QP file that cannot be used in full would leave pictures the
            // user forced to the encoder's choice.
            if (!openQPFile(optarg))
                return true;
        }
        else if (!strcmp(name, "ctu-info"))
        {
            // Every frame encoder would wait for CTU information that only
            // a caller of the library can send.
            general_log(NULL, "zorv", ZORV_LOG_ERROR,
                        "ctu-info needs CTU information from the library interface; the command line cannot send it\n");
            return true;
        }
        else
            bError = api->param_parse(param, name, optarg) != 0;

        // Collects both kinds of failure, a number that zorv_atoi rejects and a nonzero result of
        // param_parse, so that one message covers them.
        if (bError)
        {
            // optarg is NULL for an option that takes no argument, and a null pointer must not be
            // passed to %s.
            general_log(NULL, "zorv", ZORV_LOG_ERROR, "invalid argument: %s = %s\n", name, optarg ? optarg : "(none)");
            return true;
        }
    }

    // After the scan optind is the index of the first argument that is not an option. Such
    // arguments fill only the names that are still missing: "in.y4m out.bin" sets both, while with
    // "--input in.y4m out.bin" the single plain argument becomes the output. The input test must
    // come first to give that order.
    if (optind < argc && !inputfn)
        inputfn = argv[optind++];
    if (optind < argc && !outputfn)
        outputfn = argv[optind++];
    // Anything still left is refused instead of ignored, as it may be the value of a mistyped
    // option. Only the first such argument is named.
    if (optind < argc)
    {
        general_log(param, "zorv", ZORV_LOG_WARNING, "extra unused command arguments given <%s>\n", argv[optind]);
        return true;
    }
    if (!inputfn || !outputfn)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "input or output file not specified, try --help for help\n");
        return true;
    }
    // A library build codes at one bit depth. The comparison comes before any file is opened, so a
    // mismatch leaves the disk untouched.
    if (param->bitdepth != api->bit_depth)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "Only bit depths of %d are supported in this build\n",
                    api->bit_depth);
        return true;
    }

    InputFileInfo info;
    // Fields that are not assigned below start as zero. The clearing is only valid while
    // InputFileInfo is a plain structure, so do not give it members with constructors, such as a
    // string.
    memset(&info, 0, sizeof(info));
    info.filename = inputfn;
    info.depth = inputBitDepth;
    // Size, chroma format and rate from the command line serve as the starting values. Raw YUV has
    // no header and depends on them; for Y4M the help text promises automatic detection, so they
    // are read back from info after the open.
    info.csp = param->inputCsp;
    info.width = param->inputWidth;
    info.height = param->inputHeight;
    info.fpsNum = (int)param->fpsNum;
    info.fpsDenom = (int)param->fpsDenom;
    getParamAspectRatio(param, info.sarWidth, info.sarHeight);
    info.frameCount = 0;
    // Skipping is left to the reader. The first picture it delivers is already number seek of the
    // file, and the frame count below is reduced to match.
    info.skipFrames = (int)seek;

    input = InputFile::open(info, forceY4m);
    // A failure is told in two ways, by a null pointer or by isFail(), and failure() may add a
    // reason. The pointer has to be tested first in both conditions. A reader that exists but
    // failed stays in input for destroy() to release.
    if (!input || input->isFail())
    {
        if (input && input->failure())
            general_log(param, "zorv", ZORV_LOG_ERROR, "%s\n", input->failure());
        general_log(param, "zorv", ZORV_LOG_ERROR, "unable to open input file <%s>\n", inputfn);
        return true;
    }
    // Checked after the open and not on the option itself, because info may have been updated by
    // the reader. Both limits, 8 and 16, are accepted.
    if (info.depth < 8 || info.depth > 16)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "Input bit depth (%d) must be between 8 and 16\n", info.depth);
        return true;
    }

    param->inputWidth = info.width;
    param->inputHeight = info.height;
    param->inputCsp = info.csp;
    // A rate given by the user is kept; the input supplies one only if either half is still zero.
    // Numerator and denominator are replaced together, as mixing one from each source would give a
    // meaningless rate.
    if (!param->fpsNum || !param->fpsDenom)
    {
        param->fpsNum = (uint32_t)info.fpsNum;
        param->fpsDenom = (uint32_t)info.fpsDenom;
    }
    // The same priority applies to the aspect ratio: the input's ratio is used only if none was
    // set and both of its numbers are nonzero.
    if (!param->sar && info.sarWidth && info.sarHeight)
        setParamAspectRatio(param, info.sarWidth, info.sarHeight);
    // Fills in the number of pictures when the user gave none: 300 in the file with --seek 100
    // gives 200. Both sides are widened to 64 bits because a direct comparison of int and uint32_t
    // would turn a negative count into a huge positive one. If the count is unknown or not above
    // seek, 0 stays and stands for an open end.
    if (!framesToEncode && (int64_t)info.frameCount > (int64_t)seek)
        framesToEncode = (uint32_t)(info.frameCount - (int)seek);
    param->totalFrames = (int)framesToEncode;
    // The time base is the reciprocal of the frame rate, so one tick lasts one picture: 30000/1001
    // fps gives 1001/30000 second. It has to be set after the rate is final and before
    // OutputFile::open receives info.
    info.timebaseNum = (int)param->fpsDenom;
    info.timebaseDenom = (int)param->fpsNum;

    // Comes after the input has supplied size, chroma format and rate, so the profile is applied
    // to the final values. profile is NULL when the option was not given. A nonzero result ends
    // the parse.
    if (api->param_apply_profile(param, profile))
        return true;

    if (param->logLevel >= ZORV_LOG_INFO)
    {
        char buf[128];
        // snprintf returns the length the full text would need, even when it was cut. p can
        // therefore exceed the buffer, which is why each later append first tests p against
        // sizeof(buf); without the test sizeof(buf) - p would wrap to a huge size.
        int p = snprintf(buf, sizeof(buf), "%dx%d fps %u/%u %sp%d", param->inputWidth, param->inputHeight,
                         param->fpsNum, param->fpsDenom, zorv_source_csp_names[param->inputCsp], info.depth);
        int width, height;
        getParamAspectRatio(param, width, height);
        if (width && height && p < (int)sizeof(buf))
            p += snprintf(buf + p, sizeof(buf) - p, " sar %d:%d", width, height);
        if (p < (int)sizeof(buf))
        {
            // The range is printed with both ends included: seek 100 and 50 pictures out of 300
            // give "frames 100 - 149 of 300", hence the - 1. It needs both a count to encode and a
            // known length of the input.
            if (framesToEncode && info.frameCount > 0)
                snprintf(buf + p, sizeof(buf) - p, " frames %u - %d of %d", seek, (int)(seek + framesToEncode - 1),
                         info.frameCount);
            else
                snprintf(buf + p, sizeof(buf) - p, " unknown frame count");
        }
        general_log(param, input->getName(), ZORV_LOG_INFO, "%s\n", buf);
    }

    if (!input->startReader())
        return true;
    // An input without a single picture is refused before any output exists;
    // this also waits for a slow standard input's first picture.
    if (!input->waitForPicture())
    {
        // Three causes are told apart, and the order matters. A read error is reported first,
        // since it can also leave the reader without a picture; only then is an empty result
        // blamed on --seek, and without a seek on the file itself.
        if (input->failure())
            general_log(param, "zorv", ZORV_LOG_ERROR, "%s\n", input->failure());
        else if (seek)
            general_log(param, "zorv", ZORV_LOG_ERROR, "--seek %u is at or past the end of <%s>\n", seek, inputfn);
        else
            general_log(param, "zorv", ZORV_LOG_ERROR, "input file <%s> holds no picture\n", inputfn);
        return true;
    }

    if (reconfn)
    {
        // 0 means that no depth was requested. The file then takes the encoder's bit depth, not
        // the depth of the input in info.depth.
        if (reconFileBitDepth == 0)
            reconFileBitDepth = param->bitdepth;
        recon = ReconFile::open(reconfn, info.width, info.height, (uint32_t)reconFileBitDepth, param->fpsNum,
                                param->fpsDenom, param->inputCsp);
        if (recon->isFail())
        {
            // The pictures asked for could not be stored: refused before
            // anything is encoded.
            general_log(param, "zorv", ZORV_LOG_ERROR, "unable to write reconstructed outputs file <%s>: %s\n",
                        reconfn, recon->failureReason());
            // Released and cleared at once so that destroy() does not release it a second time.
            // The result of release() is not needed here, because the failure has just been
            // reported.
            recon->release();
            recon = NULL;
            return true;
        }
        else
            general_log(param, recon->getName(), ZORV_LOG_INFO, "reconstructed images %dx%d fps %u/%u %s\n",
                        param->inputWidth, param->inputHeight, param->fpsNum, param->fpsDenom,
                        zorv_source_csp_names[param->inputCsp]);
    }

    // Opened last, so an earlier error, such as an empty input or a reconstruction file that
    // cannot be written, does not create or truncate the user's output file. Failure is read from
    // isFail() on the returned object, so OutputFile::open must return one even when the file
    // could not be opened.
    output = OutputFile::open(outputfn, info);
    if (output->isFail())
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "failed to open output file <%s> for writing\n", outputfn);
        return true;
    }
    general_log(param, output->getName(), ZORV_LOG_INFO, "output file: %s\n", outputfn);
    return false;
}

// Releases whatever parse() opened. Each pointer is tested and then cleared, so a repeated call
// does nothing, but it also returns true: a caller that needs the result must keep the one from
// the first call.
bool CLIOptions::destroy()
{
    bool ok = true;
    if (input)
        input->release();
    input = NULL;
    // Only the reconstruction file influences the return value, since release() tells whether it
    // was completed. The remaining files are still closed after a failure, because the result is
    // noted in ok instead of being returned here.
    if (recon && !recon->release())
        ok = false;
    recon = NULL;
    if (qpFile)
        fclose(qpFile);
    qpFile = NULL;
    if (output)
        output->release();
    output = NULL;
    return ok;
}

} // namespace zorv
