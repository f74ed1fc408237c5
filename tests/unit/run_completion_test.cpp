/*
 * Checks that a completion arriving after its test case was given up is told apart from the one
 * being awaited, first on the ledger alone and then in a whole run. The ledger cases replay short
 * scripts of steps and compare what the last record() answered. The run pairs a test that blocks
 * with a benchmark that releases it, so that the late completion arrives during the benchmark; the
 * two bodies meet through the flags at namespace scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestro/bench.hpp"
#include "runner/engine/completion.hpp"
#include "runner/engine/schedule.hpp"
#include "tests/unit/run_test_support.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;
using Arrival = CompletionLedger::Arrival;

TEST(CompletionLedger, TellsAwaitedLateAndBrokenArrivals) {
    struct Case {
        const char* what;
        std::vector<std::string> steps;  // "start", "give up", "arrive" on id 0; "stranger"
        Arrival last;
    };
    const Case cases[] = {
        {"the completion of a running test case", {"start", "arrive"}, Arrival::Awaited},
        {"after the loop gave up on it", {"start", "give up", "arrive"}, Arrival::Late},
        {"a second completion", {"start", "arrive", "arrive"}, Arrival::Broken},
        {"a second late completion", {"start", "give up", "arrive", "arrive"}, Arrival::Broken},
        {"of a test case never started", {"arrive"}, Arrival::Broken},
        {"of an id beyond the run", {"start", "stranger"}, Arrival::Broken},
    };
    for (const Case& c : cases) {
        // Two ids are valid here, 0 and 1, so the "stranger" step records 2, the first id beyond
        // the run.
        CompletionLedger ledger(2);
        std::optional<Arrival> last;
        for (const std::string& step : c.steps) {
            if (step == "start") {
                ledger.started(0);
            } else if (step == "give up") {
                ledger.given_up(0);
            } else {
                // Only the latest answer is kept: in "start", "arrive", "arrive" the Awaited of
                // the first arrival is overwritten by the answer to the second.
                last = ledger.record(step == "stranger" ? 2 : 0);
            }
        }
        EXPECT_EQ(last, c.last) << c.what;
    }
}

// A test case that blocks until the benchmark after it lets it go: it times out, and its late
// completion is sent while the benchmark runs.
std::mutex mutex;
std::condition_variable changed;
bool released = false;
std::atomic<bool> returned{false};

TestResult blocks_until_released() {
    std::unique_lock lock(mutex);
    // The predicate covers a release made before the wait begins as well as spurious wakeups.
    changed.wait(lock, [] { return released; });
    // Atomic because the benchmark polls it without taking the mutex.
    returned = true;
    return {};
}

TestResult releases_and_lets_it_end(Bencher&) {
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    while (!returned) {
        std::this_thread::sleep_for(1ms);
    }
    // Its completion is sent as its thread ends, just after the body returned.
    std::this_thread::sleep_for(50ms);
    return {};
}

TEST(RunTestCases, LateCompletionOfATimedOutTestIsNotTakenForTheBenchmarkAfterIt) {
    RunOptions options;
    options.thread_count = 1;
    options.include_benchmarks = true;
    options.test_timeout = TestTimeout{50ms, "0.05"};
    std::vector<std::string> lines;
    const auto status = run_test_cases(options,
                                       {testing::make_test("a::blocked", &blocks_until_released),
                                        testing::make_bench("b::bench", &releases_and_lets_it_end)},
                                       [&](const RunEvent& event) -> runtime::IoStatus {
                                           lines.push_back(testing::describe_event(event));
                                           return {};
                                       });
    ASSERT_TRUE(status);
    // The blocked test has a single completion line, the timeout's; its late completion neither
    // adds a second one nor takes the place of the benchmark's result.
    EXPECT_EQ(lines, (std::vector<std::string>{"filtered 0", "selected 2", "started a::blocked",
                                               "completed a::blocked FailedWithMessage",
                                               "started b::bench", "completed b::bench Bench"}));
}

}  // namespace
}  // namespace kestro::runner
