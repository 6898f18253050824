# The layer order of each program's libraries, lowest first. A library links
# only libraries of lower layers and includes only headers of itself or of
# libraries it links (directly or through them); a file in common/ includes
# nothing in encoder/. The configure step checks all of it over the module
# files' libraries (scripts/check_layers.py) and fails on a cycle, an upward
# edge, an include the links do not cover, or a source file no library owns.
set(SUITE_PRODUCTS zorv yatz)

set(ZORV_LAYERS
  zorv_base        # flat-interface records, logging, memory, CPU detection
  zorv_param       # parameter record, defaults, presets, parsing
  zorv_level       # profile, tier and level; validation; summary and options string
  zorv_threading   # threads, events, worker pool, wavefront scheduler
  zorv_extras      # CSV statistics log, input dithering
  zorv_kernels     # kernel table, portable kernels and their constant tables
  zorv_picture     # pictures, frames, slices, CU records and services, the DPB
  zorv_entropy     # bit writers, CABAC, NAL units, parameter sets, SEI, CTU syntax
  zorv_motion      # motion-vector costs, reference planes, motion search
  zorv_quant       # scaling lists, transform and quantisation, RDOQ
  zorv_filters     # deblocking, sample adaptive offset, picture hashes
  zorv_lookahead   # lookahead: slice types, costs, AQ, CU-tree, weighting
  zorv_ratecontrol # rate control, VBV and HRD, multi-pass statistics
  zorv_search      # prediction, motion and intra search, residual coding
  zorv_analysis    # CU mode decision
  zorv_encoder     # encoder life cycle, flat interface, pipeline
  zorv_frontend    # input readers, bitstream and recon writers, the player pipe
)

# yatz and yatz10 share this order: both builds of a library hold one place.
set(YATZ_LAYERS
  yatz_common      # CPU detection, memory, logging, pictures, parameters, frames and lists
  yatz_bitstream   # parameter sets, SEI messages and filler data, level limits
  yatz_dsp         # kernel tables and portable kernels, frame-level planes
  yatz_analyse     # macroblock analysis records, RD size tables, the writers' counting forms
  yatz_encoder     # bitstream, analysis, lookahead, rate control, encoder control
  yatz_cli         # input and output modules, filters, the front end's logging
  yatz_main        # the program main, linked into a program with an encoder
)
