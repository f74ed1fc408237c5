// Starting one test case: ignored ones complete at once, benchmarks are measured on the calling
// thread, everything else runs on a thread of its own named after the test case, with its output
// captured. Each path sends exactly one completion (completion.hpp).
#include "runner/engine/thread_start.hpp"

#include <chrono>
#include <memory>
#include <new>
#include <utility>

#include "kestro/bench.hpp"
#include "runner/engine/join.hpp"
#include "runner/engine/outcome.hpp"
#include "runtime/checks/failed_checks.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/io/held_output.hpp"
#include "runtime/process/test_run.hpp"
#include "runtime/skip/skip_request.hpp"

namespace kestro::runner {
namespace {

using Clock = RunClock;

// Makes `buffer` the thread's capture for its lifetime (unless capture is off) and restores the
// capture that was set before, which matters when a body runs on the calling thread.
class CaptureScope {
  public:
    CaptureScope(bool capture, runtime::OutputCapture buffer) : active_(capture) {
        if (active_) {
            previous_ = runtime::set_output_capture(std::move(buffer));
        }
    }
    ~CaptureScope() { end(); }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

    void end() {
        if (active_) {
            runtime::set_output_capture(std::move(previous_));
            active_ = false;
        }
    }

  private:
    bool active_;
    runtime::OutputCapture previous_;
};

TestResult call_body(const TestFunction& function) {
    if (function.kind == TestFunction::Kind::BenchmarkAsTest) {
        Bencher bencher(Bencher::Mode::Single);
        return function.bench(bencher);
    }
    if (function.row != nullptr) {
        return function.row(function.row_index, nullptr);
    }
    return function.test();
}

// An exception that escapes a body is reported at the test's declaration: a position inside the
// runner would tell the user nothing. Entries built without a declaration macro have none.
std::source_location report_position(
    const TestCase& test_case, std::source_location fallback = std::source_location::current()) {
    return test_case.location.line() != 0 ? test_case.location : fallback;
}

// A returned error text counts as a panic with that text. It has no panic report, so the text is
// written as one line where the test's output goes (its capture, or standard error): every report
// format then shows why the test failed.
FunctionResult call_function(const TestCase& test_case) {
    const TestFunction& function = test_case.function;
    auto returned = runtime::catch_unwind(
        [&]() -> TestResult {
            TestResult result = call_body(function);
            if (!result) {
                runtime::eprintln("Error: " + result.error());
            }
            // Uncaptured output the thread holds goes out before the test's result line.
            runtime::flush_printed_output(report_position(test_case));
            return result;
        },
        report_position(test_case));
    if (!returned) {
        return std::unexpected(std::move(returned).error());
    }
    if (!returned->has_value()) {
        return std::unexpected(runtime::PanicPayload::from_string(std::move(returned->error())));
    }
    return {};
}

// Non-fatal checks that failed make the result a FailedChecks payload, whatever the body did,
// after one line that counts them. They count into the test's counter, which the threads the
// test starts share; those it has joined have all their failures in it.
FunctionResult call_counting_checks(const TestCase& test_case,
                                    const runtime::FailedCheckCounter& counter) {
    const runtime::FailedCheckScope counting(counter);
    FunctionResult result = call_function(test_case);
    if (const std::size_t failed = runtime::end_failed_check_counting(*counter); failed != 0) {
        runtime::eprintln("Error: " + runtime::failed_checks_text(failed));
        return std::unexpected(runtime::PanicPayload::from_value(runtime::FailedChecks{failed}));
    }
    return result;
}

// What a test thread sends when the runner's own work for the test case fails.
constexpr std::string_view out_of_memory_message =
    "the runner ran out of memory while running this test";

using PreparedCompletion = Channel<TestCompletion>::Prepared;

// How long a thread made ahead watches its gate before it sleeps: as long as a short test case
// before it and its report take.
constexpr std::chrono::microseconds waiting_spin{100};

// Built on the calling thread before the body runs, holding the outcome sent should the runner's
// own work on the test's thread fail: sending it then allocates nothing.
std::shared_ptr<PreparedCompletion> prepare_completion(std::size_t id, TestCase test_case) {
    return std::make_shared<PreparedCompletion>(
        TestCompletion{id,
                       std::move(test_case),
                       outcome::FailedWithMessage{std::string(out_of_memory_message)},
                       std::nullopt,
                       {},
                       {}});
}

struct TestBody {
    bool no_capture;
    std::optional<TimingOptions> timing;
    // Made on the calling thread, holding the test case and the failure sent when the runner's
    // own work fails: sending it allocates nothing, so the test case completes however little
    // memory is left.
    std::shared_ptr<PreparedCompletion> completion;
    runtime::OutputCapture buffer;
    runtime::FailedCheckCounter failed_checks;

    // The body's own failures are in its result. What can throw around the call (deciding the
    // outcome, copying the output) is the runner's work, which throws only when memory is
    // exhausted: the prepared failure is then sent as it is, and the one completion still goes
    // out (completion.hpp).
    void operator()() const {
        try {
            run();
        } catch (...) {
            end_without_outcome();
        }
    }

    // Inside the handler of what escaped `run`.
    void end_without_outcome() const {
        try {
            runtime::detail::rethrow_if_forced_unwind();
        } catch (...) {
            // The body ended its thread (pthread_exit): the test case fails with what it
            // printed, and the unwinding goes on to the thread's end, where the completion is
            // sent.
            fail_with_output();
            throw;
        }
    }

    void fail_with_output() const {
        TestCompletion& prepared = completion->value();
        prepared.outcome = outcome::Failed{};
        try {
            prepared.captured_output = buffer->contents();
        } catch (const std::bad_alloc&) {
        }
    }

    void run() const {
        TestCompletion& prepared = completion->value();
        const runtime::TestThreadScope test_thread(buffer, crash_tag(prepared.id));
        CaptureScope capture(!no_capture, buffer);
        prepared.span.started = Clock::now();
        std::optional<runtime::SkipScope> may_skip(std::in_place);
        const FunctionResult result = call_counting_checks(prepared.test_case, failed_checks);
        // The failure lines written after the body, too.
        (void)runtime::flush_held_output();
        may_skip.reset();
        prepared.span.ended = Clock::now();
        std::optional<Duration> exec_time;
        if (timing) {
            exec_time =
                std::chrono::duration_cast<Duration>(prepared.span.ended - prepared.span.started);
        }
        capture.end();
        TestOutcome outcome = decide_outcome(prepared.test_case, result, timing, exec_time);
        if (std::holds_alternative<outcome::Ignored>(outcome)) {
            prepared.test_case.ignore_message = skip_reason(result);
        }
        std::string output = buffer->contents();
        prepared.outcome = std::move(outcome);
        prepared.exec_time = exec_time;
        prepared.captured_output = std::move(output);
    }
};

// Sends the completion once the thread's body and everything it owned are gone, with a panic in
// that clean-up already applied: the run loop has the final outcome in hand without waiting for
// the thread to end.
struct SendAtThreadEnd {
    std::shared_ptr<PreparedCompletion> completion;
    CompletionSender sender;

    void operator()(bool panicked) const noexcept {
        TestCompletion& prepared = completion->value();
        try {
            apply_late_panic(panicked, prepared);
        } catch (...) {
            // No memory for the message: still not a pass.
            prepared.outcome = outcome::Failed{};
        }
        sender.send(std::move(*completion));
    }
};

void run_benchmark(const RunOptions& options, std::size_t id, TestCase test_case,
                   const CompletionSender& sender) {
    const runtime::TestThreadScope test_thread(nullptr, crash_tag(id));
    auto buffer = std::make_shared<runtime::CaptureBuffer>();
    CaptureScope capture(!options.no_capture, buffer);
    BenchMeasurement measurement;
    TestSpan span;
    span.started = Clock::now();
    const auto measured = runtime::catch_unwind(
        [&] { return measure_benchmark(test_case.function.bench, measurement); },
        report_position(test_case));
    span.ended = Clock::now();
    capture.end();
    TestOutcome outcome = outcome::Failed{};
    if (measured && measured->has_value()) {
        outcome = outcome::Bench{measurement};
    }
    sender.send(TestCompletion{id, std::move(test_case), std::move(outcome), std::nullopt,
                               buffer->contents(), span});
}

}  // namespace

std::optional<runtime::JoinHandle> start_test_case(const RunOptions& options, bool force_ignore,
                                                   std::size_t id, TestCase test_case,
                                                   CompletionSender sender) {
    return start_test_case(options, force_ignore, id, std::move(test_case), std::move(sender),
                           std::make_shared<runtime::CaptureBuffer>());
}

std::optional<runtime::JoinHandle> start_test_case(const RunOptions& options, bool force_ignore,
                                                   std::size_t id, TestCase test_case,
                                                   CompletionSender sender,
                                                   runtime::OutputCapture buffer) {
    if (force_ignore || test_case.ignore) {
        const auto now = Clock::now();
        sender.send(TestCompletion{
            id, std::move(test_case), outcome::Ignored{}, std::nullopt, {}, {0, now, now}});
        return std::nullopt;
    }
    if (test_case.function.kind == TestFunction::Kind::Benchmark) {
        run_benchmark(options, id, std::move(test_case), sender);
        return std::nullopt;
    }
    std::string thread_name = test_case.name.text;
    auto completion = prepare_completion(id, std::move(test_case));
    TestBody body{options.no_capture, options.timing, completion, std::move(buffer),
                  runtime::make_failed_check_counter(thread_name)};
    SendAtThreadEnd send{std::move(completion), std::move(sender)};
    // The body is copied into the thread; a refused spawn leaves this copy to run here, under
    // the test case's name, so that its reports name it as on a thread of its own.
    auto spawned = runtime::spawn(thread_name, 0, body, send);
    if (spawned) {
        return std::move(*spawned);
    }
    if (spawned.error().kind == runtime::IoErrorKind::WouldBlock && options.test_timeout) {
        // Run here, the body would hold the loop that watches the clock: no limit could fire.
        send.completion->value().outcome = outcome::FailedWithMessage{
            "could not start a thread for this test (" + spawned.error().message +
            "), so its time limit (KESTRO_TEST_TIMEOUT) could not be enforced; it did not run"};
        send(false);
        return std::nullopt;
    }
    if (spawned.error().kind == runtime::IoErrorKind::WouldBlock) {
        const runtime::detail::ThreadNameScope named(std::move(thread_name));
        body();
        send(false);
        return std::nullopt;
    }
    runtime::panic("failed to spawn thread to run test: " + spawned.error().message);
}

std::optional<runtime::JoinHandle> spawn_waiting_test_thread(const RunOptions& options,
                                                             std::size_t id, TestCase test_case,
                                                             CompletionSender sender,
                                                             runtime::OutputCapture buffer,
                                                             std::shared_ptr<StartGate> gate) {
    std::string thread_name = test_case.name.text;
    auto completion = prepare_completion(id, std::move(test_case));
    TestBody body{options.no_capture, options.timing, completion, std::move(buffer),
                  runtime::make_failed_check_counter(thread_name)};
    SendAtThreadEnd send{std::move(completion), std::move(sender)};
    auto spawned = runtime::spawn(
        std::move(thread_name), 0,
        [gate, body = std::move(body)] {
            if (gate->wait(waiting_spin)) {
                body();
            }
        },
        [gate, send = std::move(send)](bool panicked) {
            if (gate->was_started()) {
                send(panicked);
            }
        });
    if (!spawned) {
        return std::nullopt;
    }
    return std::move(*spawned);
}

void run_test_case_here(const RunOptions& options, std::size_t id, TestCase test_case,
                        CompletionSender sender) {
    std::string thread_name = test_case.name.text;
    auto completion = prepare_completion(id, std::move(test_case));
    TestBody body{options.no_capture, options.timing, completion,
                  std::make_shared<runtime::CaptureBuffer>(),
                  runtime::make_failed_check_counter(thread_name)};
    const runtime::detail::ThreadNameScope named(std::move(thread_name));
    body();
    SendAtThreadEnd{std::move(completion), std::move(sender)}(false);
}

}  // namespace kestro::runner
