/*
 * Prints report() followed by the YATZ_BIT_DEPTH this program was compiled with.
 */
#include "yatz/report.h"

#include <cstdio>

int main()
{
    std::printf("%s %d\n", report().c_str(), YATZ_BIT_DEPTH);
    return 0;
}
