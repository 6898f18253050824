// Front-end state and services shared by the program main and its modules:
// the log level, the module-named log lines and the regular-file test.
#ifndef YATZ_CLI_H
#define YATZ_CLI_H

#include "yatz/yatz.h"

#include <cstdio>

// The program's version text: its word, " r", the interface build number,
// a blank and the source revision the build was configured from.
#if YATZ_BIT_DEPTH == 8
#define YATZ_CLI_PROGRAM_WORD "yatz"
#else
#define YATZ_CLI_PROGRAM_WORD "yatz10"
#endif
#ifndef YATZ_SOURCE_REVISION
#define YATZ_SOURCE_REVISION "unknown"
#endif
#define YATZ_CLI_STRINGIFY2(x) #x
#define YATZ_CLI_STRINGIFY(x) YATZ_CLI_STRINGIFY2(x)
#define YATZ_CLI_VERSION_TEXT YATZ_CLI_PROGRAM_WORD " r" YATZ_CLI_STRINGIFY(YATZ_BUILD) " " YATZ_SOURCE_REVISION

// -1 none, 0 error, 1 warning, 2 info, 3 debug; main seeds it from the
// default parameters before reading any option.
extern int yatz_cli_log_level;

// "%s [%s]: " with the module name and level name, then the message, to
// stderr when the level is at most yatz_cli_log_level.
void yatz_cli_log(const char* name, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The message alone to stderr when the level is at most yatz_cli_log_level.
void yatz_cli_printf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// True when the stream's status cannot be read or shows a regular file.
bool yatz_is_regular_file(FILE* fh);

#endif
