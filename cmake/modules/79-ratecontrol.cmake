# Rate control: constant QP, CRF, ABR and multi-pass modes, the VBV and HRD
# buffer models with row-level control, zones, the multi-pass statistics and
# CU-tree files, and the two-pass plan. The encoder reaches it through
# RateControlHost, so nothing here depends on the pipeline.
zorv_add_library(zorv_ratecontrol
  SOURCES
    zorv/encoder/ratecontrol.cpp zorv/encoder/ratecontrol.h
    zorv/encoder/ratecontrolmath.h
    zorv/encoder/ratecontrolqp.cpp
    zorv/encoder/ratecontrolvbv.cpp
    zorv/encoder/ratecontrolstats.cpp
    zorv/encoder/ratecontrol2pass.cpp
  LIBS zorv_entropy zorv_picture zorv_kernels zorv_threading zorv_level zorv_param zorv_base)

zorv_add_test(zorv_ratecontrol_tests
  SOURCES
    tests/zorv/ratecontrol_support.cpp tests/zorv/ratecontrol_support.h
    tests/zorv/ratecontrol_state_test.cpp
    tests/zorv/ratecontrol_vbv_test.cpp
    tests/zorv/ratecontrol_qp_test.cpp
    tests/zorv/ratecontrol_stats_test.cpp
    tests/zorv/ratecontrol_2pass_test.cpp
    tests/zorv/ratecontrol_threads_test.cpp
    tests/zorv/ratecontrol_abr_test.cpp
    tests/zorv/ratecontrol_secondpass_test.cpp
  LIBS zorv_ratecontrol
  # Also taken by the ThreadSanitizer run (frames of several frame threads
  # through rate control).
  LABELS tsan)
