// The fractional-sample interpolation filters of ITU-T H.265 (8.5.3.3.3),
// written again for the test models: fL (luma, quarter samples) and fC
// (chroma, eighth samples); phase 0 is the full-sample position.
#ifndef TESTS_ZORV_SUPPORT_H265TAPS_H
#define TESTS_ZORV_SUPPORT_H265TAPS_H

namespace testsupport {

inline const int kLumaTaps[4][8] = {
    { 0, 0, 0, 64, 0, 0, 0, 0 },
    { -1, 4, -10, 58, 17, -5, 1, 0 },
    { -1, 4, -11, 40, 40, -11, 4, -1 },
    { 0, 1, -5, 17, 58, -10, 4, -1 },
};
inline const int kChromaTaps[8][4] = {
    { 0, 64, 0, 0 },    { -2, 58, 10, -2 }, { -4, 54, 16, -2 }, { -6, 46, 28, -4 },
    { -4, 36, 36, -4 }, { -4, 28, 46, -6 }, { -2, 16, 54, -4 }, { -2, 10, 58, -2 },
};

} // namespace testsupport

#endif
