// The stand-in for the OpenCL frame release (8-bit build only).
#include "yatz/common/frame.h"

#include "tests/yatz/doubles/calllog.h"

#if YATZ_BIT_DEPTH == 8
void yatz_opencl_frame_delete(yatz_frame* frame)
{
    (void)frame;
    yatztest::recordCall("yatz_opencl_frame_delete");
}
#endif
