# The CU mode decision: the per-depth candidate workspace, the split and
# early-exit heuristics, the SSIM normalisation and the intra CU decision.
zorv_add_library(zorv_analysis
  SOURCES
    zorv/encoder/analysis.cpp zorv/encoder/analysis.h
    zorv/encoder/analysisheuristics.cpp
    zorv/encoder/analysisintra.cpp
  LIBS zorv_search zorv_quant zorv_motion zorv_entropy zorv_picture zorv_kernels zorv_threading zorv_param zorv_base)
