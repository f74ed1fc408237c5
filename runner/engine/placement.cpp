// Chooses where a test case runs. Benchmarks and ignored test cases stay in this process; a test
// that expects a crash runs in a child process even when the run does not isolate test cases.
#include "runner/engine/placement.hpp"

#include <memory>
#include <utility>

#include "runtime/io/held_output.hpp"

namespace kestro::runner {

StartedTest start_for_run(const RunOptions& options, bool force_ignore, std::size_t id,
                          TestCase test_case, CompletionSender sender) {
    const bool runs_here = force_ignore || test_case.ignore ||
                           test_case.function.kind == TestFunction::Kind::Benchmark;
    // A test that expects its process to crash needs a process of its own in any run.
    const bool own_process = options.isolate_in_processes || test_case.crash_expectation.expected;
    if (own_process && !runs_here) {
        return start_in_child_process(options, id, std::move(test_case), std::move(sender));
    }
    auto buffer = std::make_shared<runtime::CaptureBuffer>();
    StartedTest started;
    started.thread =
        start_test_case(options, force_ignore, id, std::move(test_case), std::move(sender), buffer);
    // The test runs on, abandoned: what it prints from now on is dropped. What it printed
    // without capture and still holds goes out before its failure is reported.
    started.stop = [buffer] {
        buffer->abandon();
        runtime::flush_every_threads_held_output();
        return buffer->contents();
    };
    return started;
}

std::string timed_out_message(const TestTimeout& timeout) {
    return "timed out after " + timeout.text + "s";
}

}  // namespace kestro::runner
