# yatz's macroblock analysis library: the analysis and motion-search
# records and the counting forms of the entropy writers, over the writers of
# yatz_bitstream; the CAVLC tests, from the tables to whole macroblocks
# written, counted and decoded in the macroblock lab.
yatz_add_library(yatz_analyse
  SOURCES
    yatz/encoder/me.h
    yatz/encoder/analyse/analyse.cpp yatz/encoder/analyse/analyse.h
    yatz/encoder/analyse/cavlc_size.cpp yatz/encoder/analyse/cavlc_size.h
  LIBS yatz_dsp yatz_bitstream yatz_common)
