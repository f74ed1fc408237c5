// Helpers of the report end-to-end tests: the figures that vary in benchmark lines, besides
// those of tests/support/run_output.hpp.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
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

// "{path}:{line}:{column}" of the first occurrence of `text` in the source file at `path` (relative
// to the source folder), so that expected positions follow the real source.
inline std::string source_position(const std::string& path, const std::string& text) {
    std::ifstream in(std::string(KESTRO_SOURCE_DIR) + "/" + path);
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        const auto column = line.find(text);
        if (column != std::string::npos) {
            return path + ":" + std::to_string(number) + ":" + std::to_string(column + 1);
        }
    }
    ADD_FAILURE() << text << " is not in " << path;
    return {};
}

}  // namespace kestro::testing
