/*
 * Runs run_test_cases end to end with small test bodies and checks the events it reports: their
 * order, slots, time spans, outcomes and errors. A Recorder turns each event into a line of text
 * and keeps the completions and started cases, so most tests compare lists of lines. Bodies that
 * must stay running wait on a shared gate, which a test closes before its run and opens once the
 * run has returned. Other bodies report through shared counters or records, which the tests that
 * read them reset first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestro/bench.hpp"
#include "runner/engine/outcome.hpp"
#include "runner/engine/schedule.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"
#include "tests/unit/run_test_support.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;
using testing::describe_event;
using testing::make_bench;
using testing::make_test;

TestResult passes() {
    return {};
}
// Fails by panicking, while returns_error fails by returning an error; a serial run reports both
// as plain Failed.
TestResult fails() {
    runtime::panic_static("failure");
}
TestResult returns_error() {
    return std::unexpected("bad");
}
TestResult sleeps_40ms() {
    std::this_thread::sleep_for(40ms);
    return {};
}
TestResult sleeps_150ms() {
    std::this_thread::sleep_for(150ms);
    return {};
}

// A test that runs until the test body opens the gate, so it is certainly still running.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};
Gate gate;
// Blocks its thread until open_gate() is called. The run may give up on the test meanwhile, but
// the thread stays here, so a test that uses this body has to open the gate afterwards.
TestResult waits_for_gate() {
    std::unique_lock lock(gate.mutex);
    gate.opened.wait(lock, [] { return gate.open; });
    return {};
}
// The gate stays open after a test has used it, so each test that relies on blocking closes it
// first; otherwise the body would return at once.
void close_gate() {
    std::lock_guard lock(gate.mutex);
    gate.open = false;
}
void open_gate() {
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
}

// The output comes before the wait, so that it is already captured when the timeout strikes.
TestResult prints_then_waits_for_gate() {
    runtime::print("waiting\n");
    return waits_for_gate();
}

int single_mode_calls = 0;  // only touched by the one thread running the benchmark body
TestResult bench_records_mode(Bencher& bencher) {
    // Does not call the bencher to measure anything, so a requested benchmark ends with an empty
    // measurement.
    if (bencher.mode() == Bencher::Mode::Single) {
        ++single_mode_calls;
    }
    return {};
}

struct Recorder {
    std::vector<std::string> lines;
    std::vector<TestCompletion> completions;
    std::vector<TestCase> started;
    // Fails the handler on the n-th event (1-based) when set.
    std::optional<std::size_t> fail_at;

    // The returned handler refers to this Recorder, which must therefore stay in place until the
    // run is over.
    EventHandler handler() {
        return [this](const RunEvent& event) -> runtime::IoStatus {
            lines.push_back(describe_event(event));
            if (const auto* c = std::get_if<event::Completed>(&event)) {
                completions.push_back(c->completion);
            }
            if (const auto* s = std::get_if<event::Started>(&event)) {
                started.push_back(s->test_case);
            }
            // The line was added just above, so the size is the 1-based number of the current
            // event, and the failing event itself is among the lines. Equality makes the handler
            // fail once only: if the run sent further events they would be recorded, and the line
            // counts in the tests would show it.
            if (fail_at && lines.size() == *fail_at) {
                return std::unexpected(
                    runtime::custom_error(runtime::IoErrorKind::BrokenPipe, "closed"));
            }
            return {};
        };
    }
    // Matches whole lines, so the outcome at the end of a "completed" line has to be given too.
    std::size_t count(std::string_view line) const {
        return static_cast<std::size_t>(std::ranges::count(lines, line));
    }
    // A line that was never recorded gives lines.size(), which compares as later than every
    // recorded line.
    std::ptrdiff_t position(std::string_view line) const {
        return std::ranges::find(lines, line) - lines.begin();
    }
};

RunOptions with_threads(std::size_t n) {
    RunOptions options;
    options.thread_count = n;
    return options;
}

TEST(RunTestCases, SerialRunReportsEachTestInOrder) {
    TestCase ignored = make_test("d::ignored", &passes);
    // The ignored case still gets a Started and a Completed event; only its body is not run.
    ignored.ignore = true;
    const std::vector<TestCase> tests = {make_test("a::pass", &passes),
                                         make_test("b::fail", &fails), ignored,
                                         make_test("e::error", &returns_error)};
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(with_threads(1), tests, recorder.handler()));
    EXPECT_EQ(
        recorder.lines,
        (std::vector<std::string>{
            "filtered 0", "selected 4", "started a::pass", "completed a::pass Ok",
            "started b::fail", "completed b::fail Failed", "started d::ignored",
            "completed d::ignored Ignored", "started e::error", "completed e::error Failed"}));
    for (std::size_t i = 0; i < recorder.completions.size(); ++i) {
        // Ids follow the order of the list given to the run, which in a serial run without
        // shuffling is also the order of completion.
        EXPECT_EQ(recorder.completions[i].id, i);
        EXPECT_EQ(recorder.completions[i].test_case.name.alignment, NameAlignment::Unpadded);
    }
}

TEST(RunTestCases, FilteredOutCountsWhatSelectionRemoved) {
    RunOptions options = with_threads(1);
    options.name_filters = {"b::"};
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(
        options,
        {make_test("a::x", &passes), make_test("b::x", &passes), make_test("c::x", &passes)},
        recorder.handler()));
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"filtered 2", "selected 1", "started b::x",
                                                        "completed b::x Ok"}));
    // The id counts the selected test cases, not the list passed in: b::x was second there but
    // gets 0.
    EXPECT_EQ(recorder.completions[0].id, 0u);
}

TEST(RunTestCases, ConcurrentRunKeepsAtMostNRunning) {
    std::vector<TestCase> tests;
    for (int i = 0; i < 8; ++i) {
        // Odd numbers sleep and even ones return at once, so completions overtake each other and
        // slots free up at different moments.
        tests.push_back(make_test("t" + std::to_string(i), i % 2 ? &sleeps_40ms : &passes));
    }
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(with_threads(3), tests, recorder.handler()));
    std::size_t in_flight = 0;
    std::vector<std::string> started_order;
    for (const std::string& line : recorder.lines) {
        if (line.starts_with("started ")) {
            started_order.push_back(line.substr(8));
            // Compares the number running before this start: 0, 1 and 2 are allowed, and a 3 would
            // mean a fourth test case running at once.
            EXPECT_LT(in_flight++, 3u);
        } else if (line.starts_with("completed ")) {
            --in_flight;
        }
    }
    EXPECT_EQ(in_flight, 0u);
    // Starts keep the list order even though completions may not.
    EXPECT_EQ(started_order,
              (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}));
    for (int i = 0; i < 8; ++i) {
        const std::string name = "t" + std::to_string(i);
        EXPECT_LT(recorder.position("started " + name),
                  recorder.position("completed " + name + " Ok"));
    }
}

// The timeline's promise: each running test holds a slot below the thread count that no other
// test holds meanwhile, the same in its Started event and its completion, with its start and
// end read on the run's clock; a test stopped by its timeout gives its slot back too.
TEST(RunTestCases, ConcurrentRunGivesEachTestAFreeSlotAndItsSpan) {
    close_gate();
    std::vector<TestCase> tests{make_test("a::blocked", &prints_then_waits_for_gate)};
    for (int i = 0; i < 9; ++i) {
        // Numbers 0, 3 and 6 return at once and the others sleep, so slots are handed on at uneven
        // times.
        tests.push_back(make_test("t" + std::to_string(i), i % 3 ? &sleeps_40ms : &passes));
    }
    // The ignored case has to carry a valid slot and span as well, since the checks below go over
    // all completions.
    tests.back().ignore = true;
    RunOptions options = with_threads(3);
    // Well above the 40ms of the sleeping bodies, so the timeout is meant for the blocked one
    // alone.
    options.test_timeout = TestTimeout{150ms, "0.15"};
    std::map<std::string, std::size_t> started_slots;
    std::vector<TestCompletion> completions;
    const EventHandler handler = [&](const RunEvent& event) -> runtime::IoStatus {
        if (const auto* started = std::get_if<event::Started>(&event)) {
            started_slots[started->test_case.name.text] = started->slot;
        } else if (const auto* completed = std::get_if<event::Completed>(&event)) {
            completions.push_back(completed->completion);
        }
        return {};
    };
    const auto status = run_test_cases(options, tests, handler);
    // Opened before any ASSERT can leave the test, because the thread of the timed-out body is
    // still waiting at the gate.
    open_gate();
    ASSERT_TRUE(status);
    ASSERT_EQ(completions.size(), tests.size());
    std::map<std::size_t, std::vector<TestSpan>> by_slot;
    for (const TestCompletion& completion : completions) {
        const std::string& name = completion.test_case.name.text;
        EXPECT_LT(completion.span.slot, 3u) << name;
        EXPECT_EQ(completion.span.slot, started_slots.at(name)) << name;
        // A default time_point would mean that the start was never read from the clock.
        EXPECT_NE(completion.span.started, RunClock::time_point{}) << name;
        EXPECT_LE(completion.span.started, completion.span.ended) << name;
        by_slot[completion.span.slot].push_back(completion.span);
    }
    // With every slot below 3, three distinct ones mean that 0, 1 and 2 were all used.
    EXPECT_EQ(by_slot.size(), 3u);
    for (auto& [slot, spans] : by_slot) {
        // Once the spans are sorted by start, comparing neighbours is enough to show that no two
        // in a slot overlap. An end equal to the next start is allowed.
        std::ranges::sort(spans, {}, &TestSpan::started);
        for (std::size_t i = 1; i < spans.size(); ++i) {
            EXPECT_LE(spans[i - 1].ended, spans[i].started) << "slot " << slot;
        }
    }
}

TEST(RunTestCases, RunningLongOnceForStillRunningTestsOnly) {
    // The slow body sleeps 150ms, several times this threshold, so a count of one also shows that
    // the report is not repeated at each further 20ms.
    SchedulerSettings settings{20ms};
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(with_threads(2),
                               {make_test("fast", &passes), make_test("slow", &sleeps_150ms)},
                               recorder.handler(), settings));
    EXPECT_EQ(recorder.count("long fast"), 0u);
    EXPECT_EQ(recorder.count("long slow"), 1u);
    EXPECT_LT(recorder.position("started slow"), recorder.position("long slow"));
    EXPECT_LT(recorder.position("long slow"), recorder.position("completed slow Ok"));
}

std::atomic<int> bodies_done{0};
TestResult counts_itself() {
    ++bodies_done;
    return {};
}

// The report of the first completion stalls (a blocked standard output) until every other test
// case has finished and their deadlines have passed: their completions wait in the channel, and
// none of them is taken for a test case still running.
TEST(RunTestCases, CompletionsWaitingBehindAStalledReportAreNotRunningLong) {
    // Both settings must give the same reports, as no test case here fails.
    for (const bool stop_on_first_failure : {false, true}) {
        bodies_done = 0;
        // As many threads as test cases: the stalled handler waits for all four bodies, which
        // therefore have to be running already when the first completion is reported.
        RunOptions options = with_threads(4);
        options.stop_on_first_failure = stop_on_first_failure;
        Recorder recorder;
        const EventHandler record = recorder.handler();
        bool stalled = false;
        const EventHandler stalling = [&](const RunEvent& event) {
            // Only the first completion stalls; the later ones are recorded straight away.
            if (std::holds_alternative<event::Completed>(event) && !stalled) {
                stalled = true;
                while (bodies_done < 4) {
                    std::this_thread::sleep_for(1ms);
                }
                // A body's completion is sent after it returns, as its thread ends: leave room for
                // that on a loaded machine, or a late completion is rightly reported running long.
                std::this_thread::sleep_for(500ms);
            }
            return record(event);
        };
        std::vector<TestCase> tests;
        for (int i = 0; i < 4; ++i) {
            tests.push_back(make_test("t" + std::to_string(i), &counts_itself));
        }
        // The 20ms threshold is long past after the stall of at least 500ms, so every deadline has
        // expired by the time the loop goes on.
        ASSERT_TRUE(run_test_cases(options, tests, stalling, SchedulerSettings{20ms}));
        for (int i = 0; i < 4; ++i) {
            const std::string name = "t" + std::to_string(i);
            EXPECT_EQ(recorder.count("long " + name), 0u) << name;
            EXPECT_EQ(recorder.count("completed " + name + " Ok"), 1u) << name;
        }
    }
}

TEST(RunTestCases, SerialRunNeverReportsRunningLong) {
    // The body sleeps for forty times this threshold, yet with one thread no "long" line may
    // appear.
    SchedulerSettings settings{1ms};
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(with_threads(1), {make_test("slow", &sleeps_40ms)},
                               recorder.handler(), settings));
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"filtered 0", "selected 1", "started slow",
                                                        "completed slow Ok"}));
}

TEST(RunTestCases, UnrepresentableDeadlineWaitsWithoutLimit) {
    // Adding the longest duration to the current time would overflow the clock's time point, so
    // such a threshold has to mean no deadline at all, not one already past.
    SchedulerSettings settings{Duration::max()};
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(with_threads(2), {make_test("a", &passes), make_test("b", &passes)},
                               recorder.handler(), settings));
    EXPECT_EQ(recorder.count("completed a Ok") + recorder.count("completed b Ok"), 2u);
    EXPECT_EQ(recorder.count("long a") + recorder.count("long b"), 0u);
}

TEST(RunTestCases, SerialStopOnFirstFailureStartsNothingMore) {
    RunOptions options = with_threads(1);
    options.stop_on_first_failure = true;
    options.include_benchmarks = true;
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(options,
                               {make_bench("a::bench", &bench_records_mode),
                                make_test("b::fail", &fails), make_test("c::pass", &passes)},
                               recorder.handler()));
    // The benchmark is first in the list but has no line: benchmarks come after the tests, and the
    // failure of b::fail ends the run before c::pass and before any benchmark.
    EXPECT_EQ(recorder.lines,
              (std::vector<std::string>{"filtered 0", "selected 3", "started b::fail",
                                        "completed b::fail Failed"}));
}

// What the bodies of a serial run saw of their threads, and how many ran at once.
struct SerialBodies {
    std::mutex mutex;
    std::vector<std::string> names;
    std::set<std::uint64_t> thread_ids;
    int running = 0;
    int most_running = 0;
};
SerialBodies serial_bodies;
TestResult notes_its_thread() {
    {
        std::lock_guard lock(serial_bodies.mutex);
        // The counter goes up before the comparison, so a body that runs alone records 1 and an
        // overlapping one would record 2.
        serial_bodies.most_running = std::max(serial_bodies.most_running, ++serial_bodies.running);
        serial_bodies.names.emplace_back(runtime::current_thread_name());
        serial_bodies.thread_ids.insert(runtime::current_thread_id());
    }
    // Sleeps without holding the lock while still counted as running, so that a second body
    // started too early could get in and raise most_running.
    std::this_thread::sleep_for(1ms);
    std::lock_guard lock(serial_bodies.mutex);
    --serial_bodies.running;
    return {};
}
// Leaves the same record as the other bodies, so the failing test case is counted like the rest.
TestResult notes_its_thread_then_fails() {
    (void)notes_its_thread();
    return std::unexpected("bad");
}

// The OS names of this process's threads.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    // Linux lists each thread of the process as a directory here, with its name in the comm file.
    // A thread that ends during the walk may leave an empty name, which matches no test case.
    // Linux keeps at most 15 bytes of a thread name, so test names looked up this way must be
    // short; "ahead::t0" has 9.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

// One test case at a time, the next one's thread is made while the one before runs: it must
// start only once that one has been reported, run its test case alone on a thread of its own
// under its name, and be gone when the run returns, however the run ends.
TEST(RunTestCases, SerialRunStartsEachThreadMadeAheadAloneAndEndsItWithTheRun) {
    struct Case {
        const char* label;
        bool stop_on_first_failure;
        std::optional<std::size_t> handler_fails_at;
        std::size_t started;  // test cases the run starts
    };
    // The handler sees "filtered" as event 1, "selected" as 2, and then two events per test case.
    // Event 5 is thus the start of the second test case, whose body must not run, leaving one
    // body; event 6 is its completion, by which time two have run.
    const Case cases[] = {
        {"runs through", false, std::nullopt, 6},
        {"stops at the failure of the third", true, std::nullopt, 3},
        {"the handler fails at the second start", false, 5, 1},
        {"the handler fails at the second completion", false, 6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // The record is shared by all rows, so it is emptied before each run. The running
            // count needs no reset, as each body takes back its own increment.
            std::lock_guard lock(serial_bodies.mutex);
            serial_bodies.names.clear();
            serial_bodies.thread_ids.clear();
            serial_bodies.most_running = 0;
        }
        std::vector<TestCase> tests;
        for (int i = 0; i < 6; ++i) {
            tests.push_back(make_test("ahead::t" + std::to_string(i),
                                      i == 2 ? &notes_its_thread_then_fails : &notes_its_thread));
        }
        RunOptions options = with_threads(1);
        options.stop_on_first_failure = c.stop_on_first_failure;
        Recorder recorder;
        recorder.fail_at = c.handler_fails_at;
        const auto status = run_test_cases(options, tests, recorder.handler());
        // Stopping at a failed test is still a successful run; only an error from the handler
        // makes the status an error.
        EXPECT_EQ(status.has_value(), !c.handler_fails_at);
        // A joined thread may still be listed for a moment while the kernel finishes its exit;
        // one left waiting stays.
        std::multiset<std::string> left;
        // Polls for about two seconds at least before giving up, and leaves early once none of
        // this run's names is listed.
        for (int attempt = 0; attempt < 2000; ++attempt) {
            left = thread_names();
            if (std::ranges::none_of(
                    tests, [&](const TestCase& test) { return left.contains(test.name.text); })) {
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        for (const TestCase& test : tests) {
            EXPECT_EQ(left.count(test.name.text), 0u) << test.name.text;
        }
        std::lock_guard lock(serial_bodies.mutex);
        EXPECT_EQ(serial_bodies.most_running, 1);
        // One id per started body means that no thread ran two test cases, and that a thread made
        // ahead but not needed never ran its body.
        EXPECT_EQ(serial_bodies.thread_ids.size(), c.started);
        std::vector<std::string> expected_names;
        // Built as if all six test cases ran, then cut to the length the row calls for: 14 lines
        // for the full run, 8 when the third fails, and 5 or 6 when the handler fails.
        std::vector<std::string> expected_lines{"filtered 0", "selected 6"};
        for (std::size_t i = 0; i < 6; ++i) {
            const std::string name = "ahead::t" + std::to_string(i);
            if (i < c.started) {
                expected_names.push_back(name);
            }
            expected_lines.push_back("started " + name);
            expected_lines.push_back("completed " + name + (i == 2 ? " Failed" : " Ok"));
        }
        EXPECT_EQ(serial_bodies.names, expected_names);
        // The lines up to the handler's failure, or up to the run's stop.
        expected_lines.resize(c.handler_fails_at ? *c.handler_fails_at : 2 + 2 * c.started);
        EXPECT_EQ(recorder.lines, expected_lines);
    }
}

TEST(RunTestCases, ConcurrentStopOnFirstFailureAbandonsRunningTests) {
    // Keeps a::blocked running for the whole run, so it holds one of the two slots while b::fail
    // fails in the other.
    close_gate();
    RunOptions options = with_threads(2);
    options.stop_on_first_failure = true;
    Recorder recorder;
    const auto status =
        run_test_cases(options,
                       {make_test("a::blocked", &waits_for_gate), make_test("b::fail", &fails),
                        make_test("c::pass", &passes)},
                       recorder.handler());
    // The abandoned thread is still waiting, so it is let go before the checks, which may leave
    // the test early.
    open_gate();
    ASSERT_TRUE(status);
    // The blocked test has a start but no completion, and c::pass is never started: the run ends
    // with the failure instead of waiting for what is still running.
    EXPECT_EQ(recorder.lines,
              (std::vector<std::string>{"filtered 0", "selected 3", "started a::blocked",
                                        "started b::fail", "completed b::fail Failed"}));
}

TEST(RunTestCases, TimeoutFailsATestStillRunningWithItsOutputAndTheRunGoesOn) {
    // One thread takes the serial path and two the concurrent one; the timeout has to behave the
    // same in both.
    for (const std::size_t threads : {1u, 2u}) {
        close_gate();
        RunOptions options = with_threads(threads);
        // Long enough that the passing test case, which returns at once, never reaches it.
        options.test_timeout = TestTimeout{300ms, "0.3"};
        Recorder recorder;
        const auto status = run_test_cases(
            options,
            {make_test("a::blocked", &prints_then_waits_for_gate), make_test("b::pass", &passes)},
            recorder.handler());
        // Frees the body left behind by the timeout before the next round closes the gate again.
        open_gate();
        ASSERT_TRUE(status);
        EXPECT_EQ(recorder.count("completed a::blocked FailedWithMessage"), 1u) << threads;
        EXPECT_EQ(recorder.count("completed b::pass Ok"), 1u) << threads;
        for (const TestCompletion& completion : recorder.completions) {
            // Found by name, because with two threads b::pass may complete before the blocked test
            // does.
            if (completion.test_case.name.text == "a::blocked") {
                // The message repeats the text given along with the timeout, "0.3", rather than a
                // formatted duration. std::get throws if the outcome is another alternative, which
                // fails the test.
                EXPECT_EQ(std::get<outcome::FailedWithMessage>(completion.outcome).message,
                          "timed out after 0.3s");
                // The output written before the body blocked is reported although the body had not
                // returned.
                EXPECT_EQ(completion.captured_output, "waiting\n");
            }
        }
    }
}

TEST(RunTestCases, BenchmarksRunAfterTestsOnTheCallingThread) {
    RunOptions options = with_threads(2);
    options.include_benchmarks = true;
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(options,
                               {make_bench("a::bench", &bench_records_mode),
                                make_test("b::test", &passes), make_test("c::test", &passes)},
                               recorder.handler()));
    // Two opening lines and two for each of three test cases make 8. The two tests run
    // concurrently and may interleave, so only the last two lines, the benchmark's, have a fixed
    // place.
    ASSERT_EQ(recorder.lines.size(), 8u);
    EXPECT_EQ(recorder.lines[6], "started a::bench");
    EXPECT_EQ(recorder.lines[7], "completed a::bench Bench");
    const TestCompletion& bench = recorder.completions.back();
    // The id is its place in the list, 0, although it completes last.
    EXPECT_EQ(bench.id, 0u);
    EXPECT_EQ(bench.test_case.name.alignment, NameAlignment::PadRight);
    const auto& summary = std::get<outcome::Bench>(bench.outcome).measurement.summary;
    EXPECT_EQ(summary.median, 0.0);  // it never ran its measured code
}

TEST(RunTestCases, BenchWithoutTestIgnoresTheTests) {
    RunOptions options = with_threads(1);
    options.include_benchmarks = true;
    // The tests are still selected and reported, but as ignored: the body of b::test would fail if
    // it ran, so its Ignored shows that it did not.
    options.include_tests = false;
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(
        options, {make_bench("a::bench", &bench_records_mode), make_test("b::test", &fails)},
        recorder.handler()));
    EXPECT_EQ(recorder.lines,
              (std::vector<std::string>{"filtered 0", "selected 2", "started b::test",
                                        "completed b::test Ignored", "started a::bench",
                                        "completed a::bench Bench"}));
}

TEST(RunTestCases, BenchmarksRunOnceAsTestsUnlessRequested) {
    // Other tests use this body too, so the counter starts afresh to cover this run alone.
    single_mode_calls = 0;
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(with_threads(1), {make_bench("a::bench", &bench_records_mode)},
                               recorder.handler()));
    EXPECT_EQ(recorder.lines,
              (std::vector<std::string>{"filtered 0", "selected 1", "started a::bench",
                                        "completed a::bench Ok"}));
    // Without include_benchmarks the case is converted: it reports Ok like a test, loses the
    // padding of benchmark names, and its body runs exactly once, in single mode.
    const TestCase& run_as = recorder.completions[0].test_case;
    EXPECT_EQ(run_as.function.kind, TestFunction::Kind::BenchmarkAsTest);
    EXPECT_EQ(run_as.name.alignment, NameAlignment::Unpadded);
    EXPECT_EQ(single_mode_calls, 1);
}

TEST(RunTestCases, SeedShufflesTheTestListReproducibly) {
    // The order for seed 42 comes from an independent implementation of the shuffle.
    const std::vector<std::string> names = {"alpha",   "beta", "gamma", "delta",
                                            "epsilon", "zeta", "eta"};
    std::vector<TestCase> tests;
    for (const std::string& name : names) {
        tests.push_back(make_test(name, &passes));
    }
    RunOptions options = with_threads(1);
    options.order_seed = 42;
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(options, tests, recorder.handler()));
    // The seed is part of the "selected" event, so a shuffled order can be repeated from the
    // report.
    EXPECT_EQ(recorder.lines[1], "selected 7 seed 42");
    std::vector<std::string> order;
    for (const TestCompletion& completion : recorder.completions) {
        order.push_back(completion.test_case.name.text);
        // Sequence numbers stay with their test cases.
        EXPECT_EQ(names[completion.id], completion.test_case.name.text);
    }
    // A fixed expected order ties the test to the exact generator and shuffle; a change to either
    // gives another order for the same seed and fails here.
    EXPECT_EQ(order, (std::vector<std::string>{"gamma", "eta", "delta", "alpha", "zeta", "beta",
                                               "epsilon"}));
}

TEST(RunTestCases, ShuffleWithoutSeedReportsTheClockSeed) {
    RunOptions options = with_threads(1);
    // No seed is given, so its value cannot be predicted and only the beginning of the line is
    // compared. A single test case keeps the order known despite the shuffle.
    options.shuffle_order = true;
    Recorder recorder;
    ASSERT_TRUE(run_test_cases(options, {make_test("only", &passes)}, recorder.handler()));
    EXPECT_TRUE(recorder.lines[1].starts_with("selected 1 seed "));
    EXPECT_EQ(recorder.lines[2], "started only");
}

TEST(RunTestCases, HandlerErrorEndsTheLoopAtOnce) {
    for (std::size_t threads : {1u, 2u}) {
        Recorder recorder;
        recorder.fail_at = 3;  // the first Started
        const auto status =
            run_test_cases(with_threads(threads),
                           {make_test("a", &passes), make_test("b", &passes)}, recorder.handler());
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().kind, runtime::IoErrorKind::BrokenPipe);
        // Two opening lines and the failed start. With two threads the second test case must not
        // be announced either.
        EXPECT_EQ(recorder.lines.size(), 3u) << threads << " threads";
    }
    // The very first event can fail too, and then not even "selected" is sent.
    Recorder early;
    early.fail_at = 1;
    EXPECT_FALSE(run_test_cases(with_threads(1), {make_test("a", &passes)}, early.handler()));
    EXPECT_EQ(early.lines, std::vector<std::string>{"filtered 0"});
}

TEST(RunTestCases, TimingGivesExecTimesAndEnforcedLimits) {
    RunOptions options = with_threads(2);
    Recorder plain;
    ASSERT_TRUE(run_test_cases(options, {make_test("a", &passes)}, plain.handler()));
    // Execution times are given only when timing is asked for.
    EXPECT_FALSE(plain.completions[0].exec_time);

    options.timing = TimingOptions{};
    options.timing->fail_on_excess = true;
    // The slow body sleeps 40ms, beyond both limits, so with fail_on_excess its pass turns into
    // TimedFail.
    options.timing->unit_limits = {1ms, 30ms};
    Recorder timed;
    ASSERT_TRUE(run_test_cases(
        options, {make_test("fast", &passes), make_test("slow", &sleeps_40ms)}, timed.handler()));
    EXPECT_EQ(timed.count("completed slow TimedFail"), 1u);
    for (const TestCompletion& completion : timed.completions) {
        // Every completion carries a time once timing is on, whether or not a limit was exceeded.
        EXPECT_TRUE(completion.exec_time);
    }
}

}  // namespace
}  // namespace kestro::runner
