// Stand-in for the reconfiguration of a running encoder, which is not
// built yet: programs that link the real encoder library without it refuse
// every change (rate-control zones with settings of their own) by name.
#include "yatz/common/common.h"

int yatz_encoder_reconfig_apply(yatz_encoder* h, yatz_param*)
{
    yatz_log(h, YATZ_LOG_ERROR, "zones: settings of a zone cannot be applied by this build\n");
    return -1;
}
