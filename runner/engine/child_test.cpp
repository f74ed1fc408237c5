#include "runner/engine/child_test.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "kestro/fixtures.hpp"
#include "runner/engine/outcome.hpp"
#include "runner/engine/thread_start.hpp"

namespace kestro::runner {

void run_child_test(const wire::Request& request, TestCase test_case, int outcome_fd,
                    int output_fd) {
    if (output_fd >= 0) {
        dup2(output_fd, STDOUT_FILENO);
        dup2(output_fd, STDERR_FILENO);
        close(output_fd);
    }
    // Nothing is held back: bytes reach the pipe in the order written, and none is lost when
    // the test ends the process.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (test_case.crash_expectation.expected) {
        // The crash is the expected end: it leaves no core file behind.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
    }

    if (request.bench_as_test && test_case.function.kind == TestFunction::Kind::Benchmark) {
        test_case.function.kind = TestFunction::Kind::BenchmarkAsTest;
    }
    RunOptions options;
    options.no_capture = true;  // the descriptors are the capture
    options.timing = request.timing;
    // The process-wide set-ups and tear-downs run around the one test of the process (their
    // reports go to the test's output); a failure of either fails the test.
    TestOutcome outcome = outcome::Failed{};
    std::optional<Duration> exec_time;
    std::optional<std::string> skip_reason;
    if (run_global_set_ups()) {
        // On the process's one thread, under the test case's name: one thread less to start.
        auto channel = std::make_shared<Channel<TestCompletion>>();
        run_test_case_here(options, 0, std::move(test_case), CompletionSender(channel));
        TestCompletion completion = channel->receive();
        outcome = std::move(completion.outcome);
        // A skip's reason travels with the report, to the run loop's copy of the test case.
        if (std::holds_alternative<outcome::Ignored>(outcome)) {
            skip_reason = std::move(completion.test_case.ignore_message);
        }
        exec_time = completion.exec_time;
    }
    if (!run_global_tear_downs()) {
        outcome = outcome::Failed{};
    }

    std::string report =
        wire::encode_report(wire::Report{std::move(outcome), exec_time, std::move(skip_reason)});
    std::string_view bytes = report;
    while (!bytes.empty()) {
        const ssize_t written = write(outcome_fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    _exit(0);
}

}  // namespace kestro::runner
