// The lambda file: a user's replacement for the per-QP Lagrange multiplier
// tables zorv_lambda_tab and zorv_lambda2_tab (70 + 70 numbers).
#ifndef ZORV_COMMON_LAMBDAFILE_H
#define ZORV_COMMON_LAMBDAFILE_H

struct zorv_param;

namespace zorv {

// Reads the file named by param->lambdaFile. Returns false when no file is
// named or the file held exactly 140 valid numbers, which then replace both
// process-wide tables; returns true on failure (logged at error level), and
// the tables keep their values. Not safe while another encoder of the
// process reads the tables.
bool parseLambdaFile(const zorv_param* param);

} // namespace zorv

#endif
