/*
 * Reads the system wall clock as one 64-bit count of microseconds.
 */
#include "yatz/common/osdep.h"

#include <sys/time.h>

int64_t yatz_mdate()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}
