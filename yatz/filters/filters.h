// Option strings of the filter chain: "name=value" and ordered items
// against a list of known names, and the value converters.
#ifndef YATZ_FILTERS_FILTERS_H
#define YATZ_FILTERS_FILTERS_H

// One block (free it with free()): (name, value) pairs, ended by a pair of
// nulls, followed by the texts. Null on a syntax error (logged under
// "options"), on no memory, or for a null text.
char** yatz_split_options(const char* opt_str, const char* const* options);
// The value of the last pair named exactly so; null when absent or empty.
char* yatz_get_option(const char* name, char** split_options);
int yatz_otob(const char* str, int def);
double yatz_otof(const char* str, double def);
int yatz_otoi(const char* str, int def);
const char* yatz_otos(const char* str, const char* def);

#endif
