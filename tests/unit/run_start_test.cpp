/*
 * Starts single test cases through start_test_case and checks the completion each one sends over a
 * channel. The fixture's run method starts the test case, waits for the completion, then joins the
 * thread if there was one. The small functions at the top supply the behaviours to observe:
 * printing, failing, panicking, sleeping and benchmarking. The last test leaves the fixture aside
 * and gives join_test_thread a thread and a completion directly.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "kestro/bench.hpp"
#include "runner/engine/join.hpp"
#include "runner/engine/outcome.hpp"
#include "runner/engine/thread_start.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"
#include "tests/unit/run_test_support.hpp"

namespace kestro::runner {
namespace {

using testing::make_bench;
using testing::make_test;
using testing::outcome_name;

// Writes to both output streams, so one captured text shows that they share a buffer and keep
// their order.
TestResult prints_thread_name() {
    runtime::print(runtime::current_thread_name());
    runtime::eprint("|to stderr");
    return {};
}
TestResult returns_bad() {
    return std::unexpected("bad");
}
TestResult panics() {
    runtime::panic_static("went wrong");
}
TestResult sleeps_20ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return {};
}

// Atomic because the benchmark body that raises it runs on a test thread while the test reads it
// from its own.
std::atomic<int> single_mode_bodies{0};
TestResult counts_single_mode_iterations(Bencher& bencher) {
    // In another mode nothing is counted, so a count of 1 proves both the mode and the single
    // iteration.
    if (bencher.mode() == Bencher::Mode::Single) {
        bencher.iter([] { single_mode_bodies.fetch_add(1); });
    }
    return {};
}
TestResult bench_without_iter(Bencher&) {
    return {};
}
TestResult bench_returns_error(Bencher&) {
    return std::unexpected("no");
}
TestResult bench_panics(Bencher&) {
    runtime::panic_static("bench broke");
}

class StartTestCase : public ::testing::Test {
  protected:
    // Handed to the CompletionSender of each run, while the fixture receives from the same
    // channel.
    std::shared_ptr<Channel<TestCompletion>> channel = std::make_shared<Channel<TestCompletion>>();
    // GoogleTest builds a new fixture for each test, so a change made here lasts for all runs
    // within one test but does not reach the next.
    RunOptions options;

    // Starts the test case and returns its completion, with whether it had a thread.
    std::pair<TestCompletion, bool> run(TestCase test, bool force_ignore = false,
                                        std::size_t id = 7) {
        auto thread =
            start_test_case(options, force_ignore, id, std::move(test), CompletionSender(channel));
        // Received before the join. When no thread was started, the completion must already have
        // been sent by the time start_test_case returned, since nothing else would send it.
        TestCompletion completion = channel->receive();
        const bool had_thread = thread.has_value();
        if (thread) {
            // An empty result from join means that the thread did not end in a panic. This holds
            // for panicking test functions too: their panic has to be turned into an outcome
            // before it leaves the thread.
            EXPECT_FALSE(thread->join());
        }
        return {std::move(completion), had_thread};
    }
};

TEST_F(StartTestCase, IgnoredCompletesAtOnceWithoutThread) {
    // Timing is switched on so that the missing exec_time below comes from the test case being
    // ignored.
    options.timing = TimingOptions{};
    TestCase ignored = make_test("start::ignored", &prints_thread_name);
    ignored.ignore = true;
    // Covers both ways to be ignored: the test case's own flag, and force_ignore on a test case
    // without it. If either function ran, its output would show in the capture.
    for (auto [test, force] : {std::pair{ignored, false},
                               std::pair{make_test("start::forced", &prints_thread_name), true}}) {
        auto [completion, had_thread] = run(test, force);
        EXPECT_FALSE(had_thread);
        EXPECT_EQ(outcome_name(completion.outcome), "Ignored");
        EXPECT_EQ(completion.id, 7u);
        EXPECT_EQ(completion.test_case.name.text, test.name.text);
        EXPECT_FALSE(completion.exec_time);
        EXPECT_EQ(completion.captured_output, "");
    }
}

TEST_F(StartTestCase, RunsOnThreadNamedAfterTheTestWithOutputCaptured) {
    auto [completion, had_thread] = run(make_test("start::named", &prints_thread_name));
    EXPECT_TRUE(had_thread);
    EXPECT_EQ(outcome_name(completion.outcome), "Ok");
    EXPECT_EQ(completion.captured_output, "start::named|to stderr");
    EXPECT_FALSE(completion.exec_time);
}

// Points a standard descriptor at a temporary file while alive.
class RedirectedDescriptor {
  public:
    // The members are initialised in the order of their declaration, so the original descriptor is
    // duplicated into saved_ before dup2 replaces it.
    explicit RedirectedDescriptor(int fd) : fd_(fd), file_(std::tmpfile()), saved_(::dup(fd)) {
        ::dup2(::fileno(file_), fd_);
    }
    ~RedirectedDescriptor() {
        restore();
        std::fclose(file_);
    }
    void restore() {
        // The value -1 marks the descriptor as already put back, so an early call followed by the
        // destructor restores and closes only once.
        if (saved_ >= 0) {
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::string contents() {
        std::string text;
        // The redirected descriptor shares its file offset with file_, so after the writes the
        // position is at the end and has to go back to the start.
        std::rewind(file_);
        // The result is kept as an int so that EOF stays distinct from a byte of value 0xff.
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            text += static_cast<char>(c);
        }
        return text;
    }

  private:
    int fd_;
    std::FILE* file_;
    int saved_;
};

TEST_F(StartTestCase, CaptureOffWritesStraightToTheDescriptors) {
    options.no_capture = true;
    RedirectedDescriptor out(1);
    RedirectedDescriptor err(2);
    auto [completion, had_thread] = run(make_test("start::uncaptured", &prints_thread_name));
    // Both descriptors are put back before the checks, so that a failure message goes to the real
    // output and not into the temporary files.
    out.restore();
    err.restore();
    EXPECT_EQ(outcome_name(completion.outcome), "Ok");
    EXPECT_EQ(completion.captured_output, "");
    EXPECT_EQ(out.contents(), "start::uncaptured");
    EXPECT_EQ(err.contents(), "|to stderr");
}

TEST_F(StartTestCase, TimingMeasuresTheFunction) {
    options.timing = TimingOptions{};
    auto [completion, had_thread] = run(make_test("start::timed", &sleeps_20ms));
    // Ends the test when there is no time, because the next line dereferences it.
    ASSERT_TRUE(completion.exec_time);
    // Only a lower bound is checked: sleep_for waits at least the given time, but a busy machine
    // may make it longer.
    EXPECT_GE(*completion.exec_time, std::chrono::milliseconds(20));
}

TEST_F(StartTestCase, ReturnedErrorCountsAsPanicWithItsText) {
    auto [failed, t1] = run(make_test("start::error", &returns_bad));
    EXPECT_EQ(outcome_name(failed.outcome), "Failed");
    // A returned error writes no panic report, only its text as one line.
    EXPECT_EQ(failed.captured_output, "Error: bad\n");

    TestCase expected = make_test("start::error_expected", &returns_bad);
    // "ba" is only part of the error text "bad", so the expected message is matched as a
    // substring, and the returned error then counts as the expected panic.
    expected.panic_expectation = {PanicExpectation::Kind::YesWithMessage, "ba"};
    auto [passed, t2] = run(expected);
    EXPECT_EQ(outcome_name(passed.outcome), "Ok");
}

TEST_F(StartTestCase, PanicReportGoesIntoTheCapture) {
    auto [completion, had_thread] = run(make_test("start::panics", &panics));
    EXPECT_EQ(outcome_name(completion.outcome), "Failed");
    // The thread name in the report is the test's name. What follows the opening bracket is left
    // unchecked.
    EXPECT_NE(completion.captured_output.find("\nthread 'start::panics' ("), std::string::npos)
        << completion.captured_output;
    EXPECT_NE(completion.captured_output.find("went wrong\n"), std::string::npos);
}

TEST_F(StartTestCase, BenchmarkAsTestRunsItsBodyOnceInSingleMode) {
    TestCase test = make_bench("start::bench_as_test", &counts_single_mode_iterations);
    // make_bench sets the kind to Benchmark; changing it keeps the benchmark function but makes it
    // run on a thread like a test.
    test.function.kind = TestFunction::Kind::BenchmarkAsTest;
    // The counter is global and would keep its value if the test were repeated in the same
    // process.
    single_mode_bodies = 0;
    auto [completion, had_thread] = run(test);
    EXPECT_TRUE(had_thread);
    EXPECT_EQ(outcome_name(completion.outcome), "Ok");
    EXPECT_EQ(single_mode_bodies.load(), 1);
}

TEST_F(StartTestCase, BenchmarkRunsOnCallingThreadWithoutExecTime) {
    // Timing is on, so the missing exec_time is due to the benchmark and not to the options.
    options.timing = TimingOptions{};
    struct Case {
        BenchFn function;
        const char* outcome;
    };
    // A benchmark that never calls iter still ends as Bench, while a returned error and a panic
    // both end as Failed.
    const Case cases[] = {
        {&bench_without_iter, "Bench"},
        {&bench_returns_error, "Failed"},
        {&bench_panics, "Failed"},
    };
    for (const Case& c : cases) {
        auto [completion, had_thread] = run(make_bench("start::bench", c.function));
        EXPECT_FALSE(had_thread);
        EXPECT_EQ(outcome_name(completion.outcome), c.outcome);
        EXPECT_FALSE(completion.exec_time);
    }
    // The benchmark's panic report is captured, and the calling thread's capture is restored.
    EXPECT_EQ(runtime::output_capture(), nullptr);
}

TEST(JoinTestThread, PanicAfterTheCompletionFailsOnlyAPass) {
    struct Case {
        TestOutcome outcome;
        bool thread_panics;
        std::string expected;
    };
    // Only Ok is replaced when the thread panics. Failed and Ignored stay as they were, and a
    // thread that ends normally leaves Ok alone.
    const Case cases[] = {
        {outcome::Ok{}, true, "FailedWithMessage"},
        {outcome::Ok{}, false, "Ok"},
        {outcome::Failed{}, true, "Failed"},
        {outcome::Ignored{}, true, "Ignored"},
    };
    for (const Case& c : cases) {
        auto spawned = runtime::spawn("join::late_panic", 0, [panics = c.thread_panics] {
            if (panics) {
                // Set inside the thread, so that the report of the intended panic goes into a
                // buffer and not into the output of the test run.
                runtime::set_output_capture(std::make_shared<runtime::CaptureBuffer>());
                runtime::panic_static("in clean-up");
            }
        });
        ASSERT_TRUE(spawned);
        std::optional<runtime::JoinHandle> thread = std::move(*spawned);
        // Filled in by hand, as if the test had reported this outcome before its thread ended.
        TestCompletion completion;
        completion.outcome = c.outcome;
        join_test_thread(thread, completion);
        EXPECT_EQ(outcome_name(completion.outcome), c.expected);
        if (const auto* failed = std::get_if<outcome::FailedWithMessage>(&completion.outcome)) {
            EXPECT_EQ(failed->message, "panicked after reporting success");
        }
    }
}

}  // namespace
}  // namespace kestro::runner
