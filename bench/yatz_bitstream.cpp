// Times emulation prevention over a 1 MiB payload of random bytes with
// zero runs sprinkled in (about one escape per 4 KiB) and over one of
// mostly zeros, in MB/s.
//
//   yatz_bench_bitstream
#include "yatz/common/bitstream.h"

#include "tests/support/benchtime.h"

#include <cstdio>
#include <random>
#include <vector>

int main()
{
    const size_t size = 1 << 20;
    std::mt19937 rng(7);
    std::vector<uint8_t> random(size + 64, 0xff), zeros(size + 64, 0xff);
    for (size_t i = 0; i < size; i++)
    {
        random[i] = (uint8_t)rng();
        zeros[i] = rng() % 8 ? 0 : (uint8_t)rng();
    }
    for (size_t i = 0; i + 3 < size; i += 4096)
        random[i] = random[i + 1] = 0, random[i + 2] = 1;
    std::vector<uint8_t> out(size * 3 / 2 + 64);

    const struct
    {
        const char* name;
        std::vector<uint8_t>* payload;
    } cases[] = { { "random", &random }, { "mostly zero", &zeros } };
    for (const auto& c : cases)
    {
        double ns = testsupport::timeCall([&] {
            yatz_nal_escape_c(out.data(), c.payload->data(), c.payload->data() + size);
        });
        printf("nal_escape_c %-12s %8.1f MB/s\n", c.name, (double)size / ns * 1e3);
    }
    return 0;
}
