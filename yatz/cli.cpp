/*
 * Writes log text to stderr, filtered by one shared level, and tells regular files from other
 * streams.
 */
#include "yatz/cli.h"

#include "yatz/common/common.h"

#include <cstdarg>
#include <sys/stat.h>

int yatz_cli_log_level = YATZ_LOG_INFO;

void yatz_cli_log(const char* name, int level, const char* fmt, ...)
{
    // Higher levels are more verbose: with the threshold at 1, a warning (1) prints and an info
    // line (2) returns before any formatting.
    if (level > yatz_cli_log_level)
        return;
    fprintf(stderr, "%s [%s]: ", name, yatz_log_level_name(level));
    va_list arg;
    va_start(arg, fmt);
    vfprintf(stderr, fmt, arg);
    va_end(arg);
}

void yatz_cli_printf(int level, const char* fmt, ...)
{
    if (level > yatz_cli_log_level)
        return;
    va_list arg;
    va_start(arg, fmt);
    vfprintf(stderr, fmt, arg);
    va_end(arg);
}

bool yatz_is_regular_file(FILE* fh)
{
    struct stat st;
    if (fstat(fileno(fh), &st))
        return true;
    return S_ISREG(st.st_mode);
}
