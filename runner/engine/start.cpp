// Starting one test case: ignored ones complete at once, benchmarks are measured on the calling
// thread, everything else runs on a thread of its own named after the test case, with its output
// captured. Each path sends exactly one completion.
#include <chrono>
#include <memory>
#include <utility>

#include "kestro/bench.hpp"
#include "runner/engine/run.hpp"
#include "runtime/capture.hpp"
#include "runtime/failed_checks.hpp"

namespace kestro::runner {
namespace {

using Clock = std::chrono::steady_clock;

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
    return function.test();
}

// A returned error text counts as a panic with that text. It has no panic report, so the text is
// written as one line where the test's output goes (its capture, or standard error): every report
// format then shows why the test failed.
FunctionResult call_function(const TestFunction& function) {
    auto returned = runtime::catch_unwind([&]() -> TestResult {
        TestResult result = call_body(function);
        if (!result) {
            runtime::eprintln("Error: " + result.error());
        }
        return result;
    });
    if (!returned) {
        return std::unexpected(std::move(returned).error());
    }
    if (!returned->has_value()) {
        return std::unexpected(runtime::PanicPayload::from_string(std::move(returned->error())));
    }
    return {};
}

// Non-fatal checks that failed make the result a FailedChecks payload, whatever the body did,
// after one line that counts them.
FunctionResult call_counting_checks(const TestFunction& function) {
    (void)runtime::take_failed_checks();  // none from before the test counts
    FunctionResult result = call_function(function);
    if (const std::size_t failed = runtime::take_failed_checks(); failed != 0) {
        runtime::eprintln("Error: " + runtime::failed_checks_text(failed));
        return std::unexpected(runtime::PanicPayload::from_value(runtime::FailedChecks{failed}));
    }
    return result;
}

struct TestBody {
    bool no_capture;
    std::optional<TimingOptions> timing;
    std::size_t id;
    TestCase test_case;
    CompletionSender sender;

    void operator()() const {
        // The run loop waits for exactly one completion per test case: should the runner's own
        // work after the call fail (memory exhausted, say), the test case still completes, as a
        // failure, before the thread ends with the error.
        bool sent = false;
        try {
            run(sent);
        } catch (...) {
            if (!sent) {
                sender.send(TestCompletion{id, test_case, outcome::Failed{}, std::nullopt, {}});
            }
            throw;
        }
    }

    void run(bool& sent) const {
        auto buffer = std::make_shared<runtime::CaptureBuffer>();
        CaptureScope capture(!no_capture, buffer);
        std::optional<Clock::time_point> start;
        if (timing) {
            start = Clock::now();
        }
        const FunctionResult result = call_counting_checks(test_case.function);
        std::optional<Duration> exec_time;
        if (start) {
            exec_time = std::chrono::duration_cast<Duration>(Clock::now() - *start);
        }
        capture.end();
        TestOutcome outcome = decide_outcome(test_case, result, timing, exec_time);
        TestCompletion completion{id, test_case, std::move(outcome), exec_time, buffer->contents()};
        sender.send(std::move(completion));
        sent = true;
    }
};

void run_benchmark(const RunOptions& options, std::size_t id, TestCase test_case,
                   const CompletionSender& sender) {
    auto buffer = std::make_shared<runtime::CaptureBuffer>();
    CaptureScope capture(!options.no_capture, buffer);
    BenchMeasurement measurement;
    const auto measured = runtime::catch_unwind(
        [&] { return measure_benchmark(test_case.function.bench, measurement); });
    capture.end();
    TestOutcome outcome = outcome::Failed{};
    if (measured && measured->has_value()) {
        outcome = outcome::Bench{measurement};
    }
    sender.send(TestCompletion{id, std::move(test_case), std::move(outcome), std::nullopt,
                               buffer->contents()});
}

}  // namespace

std::optional<runtime::JoinHandle> start_test_case(const RunOptions& options, bool force_ignore,
                                                   std::size_t id, TestCase test_case,
                                                   CompletionSender sender) {
    if (force_ignore || test_case.ignore) {
        sender.send(TestCompletion{id, std::move(test_case), outcome::Ignored{}, std::nullopt, {}});
        return std::nullopt;
    }
    if (test_case.function.kind == TestFunction::Kind::Benchmark) {
        run_benchmark(options, id, std::move(test_case), sender);
        return std::nullopt;
    }
    std::string thread_name = test_case.name.text;
    TestBody body{options.no_capture, options.timing, id, std::move(test_case), std::move(sender)};
    // The body is copied into the thread; a refused spawn leaves this copy to run here.
    auto spawned = runtime::spawn(std::move(thread_name), 0, body);
    if (spawned) {
        return std::move(*spawned);
    }
    if (spawned.error().kind == runtime::IoErrorKind::WouldBlock) {
        body();
        return std::nullopt;
    }
    runtime::panic("failed to spawn thread to run test: " + spawned.error().message);
}

}  // namespace kestro::runner
