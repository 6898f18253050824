// Reproducible mutation of file texts for the readers' fuzz tests: a seed
// text is changed a few times by bit flips, insertions of the format's own
// characters, cuts, copied runs and numbers replaced by extreme ones. The
// same seed gives the same cases on every machine, so a failing case can be
// replayed from its iteration number.
#ifndef TESTS_SUPPORT_MUTATE_H
#define TESTS_SUPPORT_MUTATE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// xorshift32: small, fast and the same everywhere (the standard library's
// distributions are not).
struct MutationRandom
{
    uint32_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    size_t below(size_t n) { return n ? next() % n : 0; }
};

// What a format's mutations draw on: the characters its texts are made of,
// and the numbers that probe its readers' limits.
struct MutationAlphabet
{
    std::string characters;
    std::vector<std::string> numbers;
};

// The extremes every numeric field of a text format should survive.
inline std::vector<std::string> extreme_numbers()
{
    return { "2147483647", "-2147483648", "99999999999999999999", "nan", "inf", "-0", "1e38", "65535", "-32769" };
}

// One to four edits of text.
inline std::string mutate(std::string text, MutationRandom& r, const MutationAlphabet& alphabet)
{
    const int edits = 1 + (int)r.below(4);
    for (int i = 0; i < edits; i++)
    {
        const size_t at = r.below(text.size() + 1);
        switch (r.below(6))
        {
        case 0:
            if (at < text.size())
                text[at] = (char)(text[at] ^ (1 << r.below(8)));
            break;
        case 1:
            if (!alphabet.characters.empty())
                text.insert(at, 1, alphabet.characters[r.below(alphabet.characters.size())]);
            break;
        case 2: text.erase(at, r.below(12)); break;
        case 3:
        {
            const size_t from = r.below(text.size() + 1);
            text.insert(at, text.substr(from, r.below(40)));
            break;
        }
        default:
        {
            // A number of the text replaced by an extreme one.
            if (alphabet.numbers.empty())
                break;
            const size_t d = text.find_first_of("0123456789", at);
            if (d == std::string::npos)
                break;
            const size_t end = text.find_first_not_of("0123456789.", d);
            text.replace(d, (end == std::string::npos ? text.size() : end) - d,
                         alphabet.numbers[r.below(alphabet.numbers.size())]);
            break;
        }
        }
    }
    return text;
}

} // namespace testsupport

#endif
