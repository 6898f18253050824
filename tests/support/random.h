// Reproducible random numbers for the kernel and model tests.
#ifndef TESTS_SUPPORT_RANDOM_H
#define TESTS_SUPPORT_RANDOM_H

#include <cstdint>
#include <random>

namespace testsupport {

class Random
{
public:
    explicit Random(uint32_t seed) : gen_(seed) {}
    // Uniform in lo..hi, both included.
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
    bool chance(int percent) { return range(0, 99) < percent; }

private:
    std::mt19937 gen_;
};

} // namespace testsupport

#endif
