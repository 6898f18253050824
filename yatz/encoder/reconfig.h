// Encoder control between pictures: a context's settings changed at once.
#ifndef YATZ_ENCODER_RECONFIG_H
#define YATZ_ENCODER_RECONFIG_H

#include "yatz/common/common.h"

// Reconfigures a running encoder with param's changeable settings (a zone's,
// a picture's or the staged ones), setting rate control up again when they
// touch it; 0, or the validation's failure.
int yatz_encoder_reconfig_apply(yatz_encoder* h, yatz_param* param);

#endif
