# Picture and coding-tree data: padded pictures, the half-resolution lookahead
# picture, frames and frame lists, slices and reference picture sets, CU
# records with their pools and quadtree geometry, CU neighbours, prediction
# units and motion-vector candidates, coefficient scans, CU pixel and residual
# buffers, per-frame encoding data and the decoded picture buffer.
zorv_add_library(zorv_picture
  SOURCES
    zorv/common/partitiontables.cpp
    zorv/common/picyuv.cpp
    zorv/common/lowres.cpp
    zorv/common/frame.cpp
    zorv/common/piclist.cpp
    zorv/common/slice.cpp
    zorv/common/cudata.cpp
    zorv/common/cuneighbours.cpp
    zorv/common/cupredunits.cpp
    zorv/common/cumvcandidates.cpp
    zorv/common/scantables.cpp
    zorv/common/yuv.cpp
    zorv/common/shortyuv.cpp
    zorv/common/framedata.cpp
    zorv/encoder/dpb.cpp
  LIBS zorv_primitives zorv_threading zorv_param zorv_base)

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
