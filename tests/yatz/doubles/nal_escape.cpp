// Stand-ins for the block emulation-prevention kernels: each logs its call
// and gives the portable kernel's output, which is what the real ones must
// give.
#include "tests/yatz/doubles/calllog.h"
#include "yatz/common/bitstream.h"

uint8_t* yatz_nal_escape_mmx2(uint8_t* dst, uint8_t* src, uint8_t* end)
{
    yatztest::recordCall("yatz_nal_escape_mmx2");
    return yatz_nal_escape_c(dst, src, end);
}

uint8_t* yatz_nal_escape_sse2(uint8_t* dst, uint8_t* src, uint8_t* end)
{
    yatztest::recordCall("yatz_nal_escape_sse2");
    return yatz_nal_escape_c(dst, src, end);
}
