// The run engine: the driver, selection, the run loop, starting one test case and the outcome
// rules.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestro/panic.hpp"
#include "runner/cli/options.hpp"
#include "runner/engine/channel.hpp"
#include "runner/engine/outcome.hpp"
#include "runtime/capture.hpp"
#include "runtime/io.hpp"
#include "runtime/thread.hpp"

namespace kestro::runner {

// Settings fixed by the caller that override the command line.
struct FixedOptions {
    bool show_output = false;
    bool run_in_child_processes = false;  // not supported here: tests always run in the process
};

// Parses the command line and lists or runs; ends the process on every path but success.
void test_runner_main(std::span<const std::string> arguments, std::vector<TestCase> tests,
                      std::optional<FixedOptions> fixed = std::nullopt);

std::vector<TestCase> select_test_cases(const RunOptions& options, std::vector<TestCase> tests);

using EventHandler = std::function<runtime::IoStatus(const RunEvent&)>;

// Knobs of the scheduler that only tests change.
struct SchedulerSettings {
    std::chrono::nanoseconds long_running_interval = std::chrono::seconds(60);
};

runtime::IoStatus run_test_cases(const RunOptions& options, std::vector<TestCase> tests,
                                 const EventHandler& on_event, SchedulerSettings settings = {});

using CompletionSender = Sender<TestCompletion>;

// Starts one test case; exactly one completion is sent for it. Returns the thread it runs on, or
// nothing when it ran (or was ignored) on the calling thread.
std::optional<runtime::JoinHandle> start_test_case(const RunOptions& options, bool force_ignore,
                                                   std::size_t id, TestCase test_case,
                                                   CompletionSender sender);
// The same, capturing into `buffer`, which the caller may read while the test case runs.
std::optional<runtime::JoinHandle> start_test_case(const RunOptions& options, bool force_ignore,
                                                   std::size_t id, TestCase test_case,
                                                   CompletionSender sender,
                                                   runtime::OutputCapture buffer);
// Runs a test case (not a benchmark) to its end on the calling thread, as its own thread would.
void run_test_case_here(const RunOptions& options, std::size_t id, TestCase test_case,
                        CompletionSender sender);

// How the test function ended: it returned, or it panicked with a payload (a returned error
// text counts as a panic with that text).
using FunctionResult = std::expected<void, runtime::PanicPayload>;

TestOutcome decide_outcome(const TestCase& test_case, const FunctionResult& result,
                           const std::optional<TimingOptions>& timing,
                           std::optional<Duration> exec_time);

// A text between double quotes with \" \\ \t \r \n \0 escapes and \u{..} for other control and
// non-printable characters.
std::string quote_text(std::string_view text);

}  // namespace kestro::runner
