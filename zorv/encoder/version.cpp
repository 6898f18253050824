// The build's version and description texts and its internal bit depth.
#include "zorv/zorv.h"

#if __SIZEOF_POINTER__ == 4
#define ZORV_WORD_SIZE "[32 bit]"
#else
#define ZORV_WORD_SIZE "[64 bit]"
#endif

extern "C" {

// release+changes-revision, supplied by the build.
const char* const zorv_version_str = ZORV_VERSION_TEXT;
const char* const zorv_build_info_str = "[Linux][GCC " __VERSION__ "]" ZORV_WORD_SIZE " 8bit";
const int zorv_max_bit_depth = 8;

}
