// What the end-to-end tests compare a run's output with: the figures that vary from run to run
// made fixed, and the summary line of a run.
#pragma once

#include <regex>
#include <string>
#include <string_view>

#include "tests/support/fixture_table.hpp"
#include "tests/support/subprocess.hpp"

namespace kestro::testing {

// "finished in 0.00s", "<0.000s>", thread ids "(N)" of panic reports.
inline std::string normalize_report(std::string text) {
    text = normalize_between(std::move(text), "finished in ", "s\n", "0.00");
    text = std::regex_replace(text, std::regex(" <[0-9]+\\.[0-9]{3}s>"), " <0.000s>");
    text =
        std::regex_replace(text, std::regex("(panicked at|thread '[^']*') \\([0-9]+\\)"), "$1 (N)");
    return text;
}

// normalize_report's figures, and also "exec_time": T of the JSON events and the source positions
// of panic reports ("panicked at fixture/fail.cpp:L:C"); other positions, such as the
// declaration a "did not panic" note names, stay as they are.
inline std::string normalize(std::string text) {
    text = normalize_report(std::move(text));
    text = normalize_between(std::move(text), "\"exec_time\": ", " }", "T");
    static const std::regex position(R"((panicked at [^\s:]+\.cpp):[0-9]+:[0-9]+)");
    return std::regex_replace(text, position, "$1:L:C");
}

// "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in
// 0.00s\n\n", "FAILED" when a test case failed.
inline std::string summary(int passed, int failed, int ignored, int measured, int filtered_out,
                           std::string_view seconds = "0.00") {
    return "\ntest result: " + std::string(failed == 0 ? "ok" : "FAILED") + ". " +
           std::to_string(passed) + " passed; " + std::to_string(failed) + " failed; " +
           std::to_string(ignored) + " ignored; " + std::to_string(measured) + " measured; " +
           std::to_string(filtered_out) + " filtered out; finished in " + std::string(seconds) +
           "s\n\n";
}

// The summary of a run of the fixture that selected `selected` of its test cases.
inline std::string fixture_summary(int passed, int failed, int ignored, int measured,
                                   int selected) {
    return summary(passed, failed, ignored, measured, fixture_filtered_out(selected));
}

}  // namespace kestro::testing
