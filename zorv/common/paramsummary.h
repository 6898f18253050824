// Text forms of the encoder parameters: the summary logged at open and the
// options string recorded in the stream, the statistics file and the CSV log.
#ifndef ZORV_COMMON_PARAMSUMMARY_H
#define ZORV_COMMON_PARAMSUMMARY_H

struct zorv_param;

namespace zorv {

// Logs the summary block at info level; nothing when log-level is below info.
void zorv_print_params(zorv_param* param);

// The options string, one line of space-separated settings, with input-res
// reduced by the given padding. From zorv_malloc, released by the caller with
// zorv_free; NULL when memory runs out. The buffer grows with the text, so
// long file names or many zones are never cut or overrun.
char* zorv_param2string(zorv_param* param, int padx, int pady);

} // namespace zorv

#endif
