// Helpers of the report end-to-end tests: running an executable of the build with extra
// environment settings, and normalising the figures that vary (times, thread ids, benchmark
// figures).
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "tests/support/subprocess.hpp"

namespace kestro::testing {

inline ProcessSpec executable_spec(const std::string& executable, std::vector<std::string> args,
                                   std::vector<std::string> extra_env = {}) {
    ProcessSpec spec;
    spec.argv = {build_path(executable)};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = clean_environment();
    spec.env.insert(spec.env.end(), extra_env.begin(), extra_env.end());
    return spec;
}

inline ProcessResult run_executable(const std::string& executable, std::vector<std::string> args,
                                    std::vector<std::string> extra_env = {}) {
    return run_process(executable_spec(executable, std::move(args), std::move(extra_env)));
}

// "finished in 0.00s", "<0.000s>", thread ids "(N)" of panic reports.
inline std::string normalize_report(std::string text) {
    text = normalize_between(std::move(text), "finished in ", "s\n", "0.00");
    text = std::regex_replace(text, std::regex(" <[0-9]+\\.[0-9]{3}s>"), " <0.000s>");
    text =
        std::regex_replace(text, std::regex("(panicked at|thread '[^']*') \\([0-9]+\\)"), "$1 (N)");
    return text;
}

// Benchmark figures: "bench:   1,234.56 ns/iter (+/- 7.89) = 20 MB/s" ->
// "bench: F ns/iter (+/- F) = F MB/s"; the alignment field of the median goes with its figure.
inline std::string normalize_bench(std::string text) {
    text = std::regex_replace(text, std::regex(" = [0-9]+ MB/s"), " = F MB/s");
    return std::regex_replace(text, std::regex("bench: +[0-9,.]+ ns/iter \\(\\+/- [0-9,.]+\\)"),
                              "bench: F ns/iter (+/- F)");
}

}  // namespace kestro::testing
