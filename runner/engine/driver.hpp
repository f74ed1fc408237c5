// The driver of a test executable: parses the command line, then lists or runs the test cases.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/test_case.hpp"

namespace kestro::runner {

// Settings fixed by the caller that override the command line.
struct FixedOptions {
    bool show_output = false;
    // Every test case in a child process of its own, whatever KESTRO_TEST_ISOLATION and
    // --force-run-in-process say: for tests that cannot share a process (another framework's).
    bool run_in_child_processes = false;
};

// Parses the command line and lists or runs; ends the process on every path but success.
void test_runner_main(std::span<const std::string> arguments, std::vector<TestCase> tests,
                      std::optional<FixedOptions> fixed = std::nullopt);

// The same, returning the exit status instead of ending the process: 0, or 101 when a test failed
// or the run could not start or finish (its error is on standard error).
int run_test_runner(std::span<const std::string> arguments, std::vector<TestCase> tests,
                    std::optional<FixedOptions> fixed = std::nullopt);

// In a test's process forked by the run: the panic hook as it was before the run set its own.
void restore_panic_hook_before_run();

}  // namespace kestro::runner
