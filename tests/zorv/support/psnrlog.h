// Per-picture PSNR as two programs report it: the encoder's CSV log
// (`--psnr --csv FILE --csv-log-level 1`, one row per picture in encode
// order, then a "Summary" section with the run's totals) and the stats file
// of the reference decoder's psnr filter (one line per picture in display
// order, two decimals, "inf" for equal planes).
#ifndef TESTS_ZORV_SUPPORT_PSNRLOG_H
#define TESTS_ZORV_SUPPORT_PSNRLOG_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv_test {

struct PicturePsnr
{
    int poc = 0;          // display order
    double plane[3] = {}; // Y, U, V in dB (infinity for equal planes)
    int planes = 3;
};

// Both return the pictures sorted by display order; false with a message
// naming the line when a row does not read.
bool parseCsvPsnr(const std::string& text, std::vector<PicturePsnr>& pictures, std::string& error);
bool parseStatsPsnr(const std::string& text, std::vector<PicturePsnr>& pictures, std::string& error);

// Each picture's planes agree to `tolerance` dB, widened by half the last
// printed digit of the stats file. Equal planes: the stats file says "inf";
// the encoder's value then must be at least 99 dB or infinite too.
::testing::AssertionResult psnrAgree(const std::vector<PicturePsnr>& encoder, const std::vector<PicturePsnr>& decoder,
                                     int planes, double tolerance = 0.01);

} // namespace zorv_test

#endif
