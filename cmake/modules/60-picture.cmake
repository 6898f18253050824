# Picture and coding-tree data: padded pictures, the half-resolution lookahead
# picture, frames and frame lists, slices and reference picture sets, CU
# records with their pools and quadtree geometry, CU neighbours, prediction
# units and motion-vector candidates, coefficient scans, CU pixel and residual
# buffers, per-frame encoding data and the decoded picture buffer; and the
# records the encoder layer fills for them (reference planes and weights,
# frame statistics, SAO parameters, the rate-control snapshot).
zorv_add_library(zorv_picture
  SOURCES
    zorv/common/partitiontables.cpp zorv/common/partitiontables.h
    zorv/common/picyuv.cpp zorv/common/picyuv.h
    zorv/common/lowres.cpp zorv/common/lowres.h
    zorv/common/frame.cpp zorv/common/frame.h
    zorv/common/piclist.cpp zorv/common/piclist.h
    zorv/common/slice.cpp zorv/common/slice.h
    zorv/common/cudata.cpp zorv/common/cudata.h
    zorv/common/cuneighbours.cpp
    zorv/common/cupredunits.cpp
    zorv/common/cumvcandidates.cpp
    zorv/common/scantables.cpp zorv/common/scantables.h
    zorv/common/scalinglist.cpp zorv/common/scalinglist.h
    zorv/common/yuv.cpp zorv/common/yuv.h
    zorv/common/shortyuv.cpp zorv/common/shortyuv.h
    zorv/common/framedata.cpp zorv/common/framedata.h
    zorv/common/dpb.cpp zorv/common/dpb.h
    zorv/common/mv.h
    zorv/common/nalunittype.h
    zorv/common/reference.h
    zorv/common/framestats.h
    zorv/common/saoparam.h
    zorv/common/rcsnapshot.h
  LIBS zorv_kernels zorv_threading zorv_level zorv_param zorv_base)

zorv_add_test(zorv_picture_tests
  SOURCES
    tests/zorv/picture_tables_test.cpp
    tests/zorv/picture_picyuv_test.cpp
    tests/zorv/picture_lowres_test.cpp
    tests/zorv/picture_frame_test.cpp
    tests/zorv/picture_slice_test.cpp
    tests/zorv/picture_cudata_test.cpp
    tests/zorv/picture_dpb_test.cpp
    tests/zorv/picture_cuneighbour_test.cpp
    tests/zorv/picture_mvcand_test.cpp
    tests/zorv/picture_yuv_test.cpp
  LIBS zorv_picture)
