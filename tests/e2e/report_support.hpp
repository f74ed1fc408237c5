// Helpers of the report end-to-end tests: the figures that vary in benchmark lines, besides
// those of tests/support/run_output.hpp.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_output.hpp"

namespace kestro::testing {

// Benchmark figures: "bench:   1,234.56 ns/iter (+/- 7.89) = 20 MB/s" ->
// "bench: F ns/iter (+/- F) = F MB/s"; the alignment field of the median goes with its figure.
inline std::string normalize_bench(std::string text) {
    text = std::regex_replace(text, std::regex(" = [0-9]+ MB/s"), " = F MB/s");
    return std::regex_replace(text, std::regex("bench: +[0-9,.]+ ns/iter \\(\\+/- [0-9,.]+\\)"),
                              "bench: F ns/iter (+/- F)");
}

// "{source}:{line}" of the first line of the source file (a path below the source folder) that
// holds `needle`, with ":{column}" of the needle when `column` is set.
inline std::string source_position(const std::string& source, std::string_view needle,
                                   bool column = false) {
    std::ifstream in(std::string(KESTRO_SOURCE_DIR) + "/" + source);
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (const std::size_t found = line.find(needle); found != std::string::npos) {
            return source + ":" + std::to_string(number) +
                   (column ? ":" + std::to_string(found + 1) : "");
        }
    }
    ADD_FAILURE() << "no line of " << source << " holds " << needle;
    return {};
}

}  // namespace kestro::testing
