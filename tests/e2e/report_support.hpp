// Helpers of the report end-to-end tests: the figures that vary in benchmark lines, besides
// those of tests/support/run_output.hpp.
#pragma once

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

}  // namespace kestro::testing
