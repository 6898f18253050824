// The test programs' open (linked with --wrap=yatz_encoder_open_152): every
// encoder they open runs on the portable kernels, capability mask 0, so
// that their streams are the same on every processor.
#include "yatz/yatz.h"

extern "C" yatz_encoder* __real_yatz_encoder_open_152(yatz_param* param);

extern "C" yatz_encoder* __wrap_yatz_encoder_open_152(yatz_param* param)
{
    param->cpu = 0;
    return __real_yatz_encoder_open_152(param);
}
