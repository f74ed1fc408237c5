// Skipping the running test from inside it: the test ends at once, unwinding like a panic but
// with no report, and its outcome is "ignored" with the message as its ignore message (every
// report format shows it). Failed non-fatal checks before the skip still fail the test.
#pragma once

#include <string>

namespace kestro::runtime {

// The payload the skip unwinds with.
struct SkippedTest {
    std::string message;
};

[[noreturn]] void skip_running_test(std::string message);

}  // namespace kestro::runtime
