// Encoder control: the settings read back from an open encoder.
#include "yatz/common/common.h"

#include <cstring>

void yatz_encoder_parameters(yatz_encoder* h, yatz_param* param)
{
    memcpy(param, &h->param, sizeof(yatz_param));
}
