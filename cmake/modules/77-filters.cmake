# In-loop filters and picture hashes: deblocking with its boundary strengths,
# sample adaptive offset (statistics, rate-distortion choice and application
# with line buffers), and the MD5, CRC and checksum digests of the decoded
# picture hash.
zorv_add_library(zorv_filters
  SOURCES
    zorv/encoder/deblock.cpp zorv/encoder/deblock.h
    zorv/encoder/sao.cpp zorv/encoder/sao.h
    zorv/encoder/md5.cpp zorv/encoder/md5.h
    zorv/encoder/picturehash.cpp zorv/encoder/picturehash.h
  LIBS zorv_entropy zorv_picture zorv_kernels zorv_param zorv_base)
