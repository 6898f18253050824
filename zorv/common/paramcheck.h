// Validation of encoder parameters and the lowered analysis of a first pass.
#ifndef ZORV_COMMON_PARAMCHECK_H
#define ZORV_COMMON_PARAMCHECK_H

struct zorv_param;

namespace zorv {

// Logs one error line per failed check and returns 1 when any check failed,
// else 0. The only change it makes is switching hdr on when HDR metadata is
// present, whatever the result.
int zorv_check_params(zorv_param* param);

// Lowers the analysis settings for the first pass of a multi-pass encode
// (statistics written, none read); changes nothing otherwise.
void zorv_param_apply_fastfirstpass(zorv_param* param);

} // namespace zorv

#endif
