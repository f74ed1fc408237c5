#include "runner/engine/child_test.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "kestro/fixtures.hpp"
#include "kestro/panic.hpp"
#include "runner/engine/outcome.hpp"
#include "runner/engine/thread_start.hpp"
#include "runtime/checks/failed_checks.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/panic/panic_hook.hpp"

namespace kestro::runner {
namespace {

constexpr std::string_view late_failure_message =
    "a thread this test started failed after the test had ended";

// Panic reports that could not be written to the output, kept for the report up to a bound.
constexpr std::size_t undelivered_limit = 64 * 1024;
std::mutex undelivered_mutex;
std::string undelivered;

// Each panic report is built into a buffer first, then written where the output goes; when that
// write fails (the test closed its descriptors or pointed them at a full device), the report
// travels with the outcome instead.
void keep_undelivered_panic_reports() {
    runtime::set_hook([previous = runtime::take_hook()](const runtime::PanicInfo& info) {
        auto buffer = std::make_shared<runtime::CaptureBuffer>();
        const runtime::OutputCapture outer = runtime::set_output_capture(buffer);
        if (previous) {
            previous(info);
        } else {
            runtime::default_hook(info);
        }
        runtime::set_output_capture(outer);
        const std::string text = buffer->contents();
        if (outer) {
            outer->append(text);
        } else if (!runtime::write_stderr(text)) {
            std::lock_guard lock(undelivered_mutex);
            undelivered.append(text.substr(
                0, undelivered_limit - std::min(undelivered_limit, undelivered.size())));
        }
    });
}

}  // namespace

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
    keep_undelivered_panic_reports();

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
    // A thread the test left running failed after the test ended (its report is in the
    // output): the test fails. Nothing later is reported, so the report stays the whole story.
    if (runtime::end_late_failures() && !is_failing(outcome)) {
        outcome = outcome::FailedWithMessage{std::string(late_failure_message)};
        skip_reason.reset();
    }

    std::string report;
    {
        std::lock_guard lock(undelivered_mutex);
        report = wire::encode_report(wire::Report{std::move(outcome), exec_time, getpid(),
                                                  std::move(undelivered), std::move(skip_reason)});
    }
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
