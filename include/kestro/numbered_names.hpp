// Names "{prefix}{number}" with the number zero-filled to a fixed width, built at compile time,
// for tables of test cases that no identifier can name (names that start with a digit):
//
//   constexpr auto names = kestro::runner::numbered_names<200, 3>("pass::");  // pass::000 …
//   std::string_view(names[7].data(), names[7].size())                       // "pass::007"
#pragma once

#include <array>
#include <cstddef>

namespace kestro::runner {

// Each name is the previous one with its number counted up, digit by digit with carry, so that
// a long table stays within the compilers' budgets for constant evaluation.
template <std::size_t Count, std::size_t Digits, std::size_t PrefixSize>
constexpr auto numbered_names(const char (&prefix)[PrefixSize]) {
    constexpr std::size_t prefix_length = PrefixSize - 1;  // without the terminating NUL
    std::array<std::array<char, prefix_length + Digits>, Count> names{};
    std::array<char, prefix_length + Digits> name{};
    for (std::size_t j = 0; j < prefix_length; ++j) {
        name[j] = prefix[j];
    }
    for (std::size_t j = prefix_length; j < name.size(); ++j) {
        name[j] = '0';
    }
    for (std::size_t i = 0; i < Count; ++i) {
        names[i] = name;
        for (std::size_t j = name.size(); j-- > prefix_length;) {
            if (name[j] != '9') {
                ++name[j];
                break;
            }
            name[j] = '0';
        }
    }
    return names;
}

}  // namespace kestro::runner
