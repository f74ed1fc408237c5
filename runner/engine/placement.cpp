// Chooses where a test case runs. Benchmarks and ignored test cases stay in this process; a test
// that expects a crash runs in a child process even when the run does not isolate test cases.
#include "runner/engine/placement.hpp"

#include <memory>
#include <utility>

#include "runtime/io/held_output.hpp"

namespace kestro::runner {

namespace {

bool runs_here(bool force_ignore, const TestCase& test_case) {
    return force_ignore || test_case.ignore ||
           test_case.function.kind == TestFunction::Kind::Benchmark;
}

// A test that expects its process to crash needs a process of its own in any run.
bool own_process(const RunOptions& options, const TestCase& test_case) {
    return options.isolate_in_processes || test_case.crash_expectation.expected;
}

// The test runs on, abandoned: what it prints from now on is dropped. What it printed without
// capture and still holds goes out before its failure is reported.
std::function<std::string()> abandon_thread(runtime::OutputCapture buffer) {
    return [buffer = std::move(buffer)] {
        buffer->abandon();
        runtime::flush_every_threads_held_output();
        return buffer->contents();
    };
}

}  // namespace

StartedTest start_for_run(const RunOptions& options, bool force_ignore, std::size_t id,
                          TestCase test_case, CompletionSender sender) {
    if (own_process(options, test_case) && !runs_here(force_ignore, test_case)) {
        return start_in_child_process(options, id, std::move(test_case), std::move(sender));
    }
    auto buffer = std::make_shared<runtime::CaptureBuffer>();
    StartedTest started;
    started.thread =
        start_test_case(options, force_ignore, id, std::move(test_case), std::move(sender), buffer);
    started.stop = abandon_thread(std::move(buffer));
    return started;
}

bool runs_on_own_thread(const RunOptions& options, bool force_ignore, const TestCase& test_case) {
    return !runs_here(force_ignore, test_case) && !own_process(options, test_case);
}

std::optional<WaitingTest> make_waiting_test(const RunOptions& options, std::size_t id,
                                             TestCase test_case, CompletionSender sender) {
    auto buffer = std::make_shared<runtime::CaptureBuffer>();
    WaitingTest waiting{{}, std::make_shared<StartGate>()};
    waiting.started.thread = spawn_waiting_test_thread(options, id, std::move(test_case),
                                                       std::move(sender), buffer, waiting.gate);
    if (!waiting.started.thread) {
        return std::nullopt;
    }
    waiting.started.stop = abandon_thread(std::move(buffer));
    return waiting;
}

std::string timed_out_message(const TestTimeout& timeout) {
    return "timed out after " + timeout.text + "s";
}

}  // namespace kestro::runner
