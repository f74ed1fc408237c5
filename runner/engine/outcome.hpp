// What a finished test case produced, and the events of the run loop. Plain values: a completion
// owns its copy of the test case and its captured bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestro/bench.hpp"
#include "kestro/panic.hpp"
#include "runner/cli/options.hpp"
#include "runner/test_case.hpp"

namespace kestro::runner {

namespace outcome {
struct Ok {};
struct Failed {};
struct FailedWithMessage {
    std::string message;
};
// Ignored before it ran, or skipped by its body (KESTRO_SKIP): the completion's test case then
// carries the reason the body gave as its ignore message.
struct Ignored {};
struct Bench {
    BenchMeasurement measurement;
};
struct TimedFail {};
}  // namespace outcome

using TestOutcome = std::variant<outcome::Ok, outcome::Failed, outcome::FailedWithMessage,
                                 outcome::Ignored, outcome::Bench, outcome::TimedFail>;

// The tag of a test case's threads (runtime/process/test_run.hpp), by which a crash names it.
constexpr std::uint64_t crash_tag(std::size_t id) {
    return static_cast<std::uint64_t>(id) + 1;
}

// Failed, FailedWithMessage and TimedFail.
bool is_failing(const TestOutcome& outcome);

using Duration = std::chrono::nanoseconds;

// The one clock every test case's start and end are read on, in every thread and, being the
// system's monotonic clock, in every child process.
using RunClock = std::chrono::steady_clock;

// Where and when a test case ran, for a timeline of the run: the slot it occupied (0 up to the
// thread count less one: the run's concurrent threads or child processes) and its start and end.
// A time left at the clock's epoch was not taken.
struct TestSpan {
    std::size_t slot = 0;
    RunClock::time_point started{};
    RunClock::time_point ended{};
};

struct TestCompletion {
    std::size_t id = 0;
    TestCase test_case;
    TestOutcome outcome;
    std::optional<Duration> exec_time;
    std::string captured_output;
    TestSpan span;
};

namespace event {
struct FilteredOut {
    std::size_t count;
};
struct Selected {
    std::size_t count;
    std::optional<std::uint64_t> shuffle_seed;
};
struct Started {
    TestCase test_case;
    std::size_t slot = 0;
    std::size_t id = 0;  // the completion's
};
struct RunningLong {
    TestCase test_case;
};
struct Completed {
    TestCompletion completion;
};
// SIGINT or SIGTERM arrived: the run loop stopped, and these test cases were still running, each
// a failure saying so with the output it had captured.
struct Interrupted {
    int signal;
    std::vector<TestCompletion> running;
};
}  // namespace event

using RunEvent = std::variant<event::FilteredOut, event::Selected, event::Started,
                              event::RunningLong, event::Completed, event::Interrupted>;

// How the test function ended: it returned, or it panicked with a payload (a returned error
// text counts as a panic with that text).
using FunctionResult = std::expected<void, runtime::PanicPayload>;

// " at {file}:{line}:{column}" of the test's declaration; empty for an entry without a position.
std::string at_declaration(const TestCase& test_case);

// A body that skipped itself is ignored with the reason it gave, whatever it expected.
TestOutcome decide_outcome(const TestCase& test_case, const FunctionResult& result,
                           const std::optional<TimingOptions>& timing,
                           std::optional<Duration> exec_time);

// The reason of a body that skipped itself (nothing when it gave none); nothing for any other end.
// Every report format reads it as the ignore message of the completion's test case.
std::optional<std::string> skip_reason(const FunctionResult& result);

}  // namespace kestro::runner
