#ifndef YATZ_REPORT_H
#define YATZ_REPORT_H

#include <string>

// "library depth, report depth, sample bytes" as this width's libraries see them.
std::string report();

#endif
