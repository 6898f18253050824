// Prices what the CABAC writer codes into one coder, bin by bin: while a
// BinCost is alive, every regular bin coded into its coder adds the
// entropy of the bin in the coder's context state and adapts that state,
// a bypass bin adds 256, the terminating bin inside an I_16x16 mb_type 7,
// and an Exp-Golomb bypass suffix 256 per bit; nothing is written. Calls
// on other coders go to the real coder. Test programs using it link with
// the wrap options of YATZ_BINCOST_WRAPS (see the module file).
#ifndef TESTS_YATZ_SUPPORT_BINCOST_H
#define TESTS_YATZ_SUPPORT_BINCOST_H

#include "yatz/common/cabac.h"

#include <cstdint>

namespace yatzlab {

class BinCost
{
public:
    explicit BinCost(yatz_cabac* cb);
    ~BinCost();
    BinCost(const BinCost&) = delete;
    BinCost& operator=(const BinCost&) = delete;
    // 1/256 bits so far.
    int64_t total() const;
};

} // namespace yatzlab

#endif
