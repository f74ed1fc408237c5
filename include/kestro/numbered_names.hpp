// Names "{prefix}{number}" with the number zero-filled to a fixed width, built at compile time,
// for tables of test cases that no identifier can name (names that start with a digit):
//
//   constexpr auto names = kestro::runner::numbered_names<200, 3>("pass::");  // pass::000 …
//   std::string_view(names[7].data(), names[7].size())                       // "pass::007"
#pragma once

#include <array>
#include <cstddef>

namespace kestro::runner {

template <std::size_t Count, std::size_t Digits, std::size_t PrefixSize>
constexpr auto numbered_names(const char (&prefix)[PrefixSize]) {
    constexpr std::size_t prefix_length = PrefixSize - 1;  // without the terminating NUL
    std::array<std::array<char, prefix_length + Digits>, Count> names{};
    for (std::size_t i = 0; i < Count; ++i) {
        for (std::size_t j = 0; j < prefix_length; ++j) {
            names[i][j] = prefix[j];
        }
        std::size_t n = i;
        for (std::size_t j = prefix_length + Digits; j-- > prefix_length;) {
            names[i][j] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
    }
    return names;
}

}  // namespace kestro::runner
