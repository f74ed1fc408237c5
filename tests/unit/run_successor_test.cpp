// A concurrent run whose ending test threads start the next test case themselves: the thread
// limit, the order of starts and what is reported must be as if the loop had started each.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runner/engine/schedule.hpp"
#include "runtime/threads/thread.hpp"
#include "tests/unit/run_test_support.hpp"

namespace kestro::runner {
namespace {

using namespace std::chrono_literals;
using testing::describe_event;
using testing::make_test;

// Bodies in flight, not counting the one a timeout gave up on, and the most seen at once.
std::atomic<int> in_flight{0};
std::atomic<int> most_in_flight{0};
std::mutex ran_mutex;
std::set<std::string> ran;

void reset_counts() {
    in_flight = 0;
    most_in_flight = 0;
    std::lock_guard lock(ran_mutex);
    ran.clear();
}

void counted_for(std::chrono::milliseconds duration) {
    {
        std::lock_guard lock(ran_mutex);
        ran.insert(std::string(runtime::current_thread_name()));
    }
    const int now = ++in_flight;
    int most = most_in_flight.load();
    while (now > most && !most_in_flight.compare_exchange_weak(most, now)) {
    }
    std::this_thread::sleep_for(duration);
    --in_flight;
}
TestResult counted_short() {
    counted_for(5ms);
    return {};
}
// Ends while the loop is still starting the first test cases.
TestResult counted_instant() {
    counted_for(0ms);
    return {};
}

TestResult counted_failure() {
    (void)counted_short();
    runtime::panic_static("failure");
}

// Held until a later test case opens it, well after its timeout: it then ends while others
// still run, and must not start anything.
std::mutex gate_mutex;
std::condition_variable gate_opened;
bool gate_open = false;
TestResult blocked_past_timeout() {
    std::unique_lock lock(gate_mutex);
    gate_opened.wait(lock, [] { return gate_open; });
    return {};
}
TestResult opens_gate() {
    {
        std::lock_guard lock(gate_mutex);
        gate_open = true;
    }
    gate_opened.notify_all();
    return counted_short();
}

struct Events {
    std::vector<std::string> lines;
    EventHandler handler() {
        return [this](const RunEvent& event) -> runtime::IoStatus {
            lines.push_back(describe_event(event));
            return {};
        };
    }
    std::vector<std::string> started() const {
        std::vector<std::string> names;
        for (const std::string& line : lines) {
            if (line.starts_with("started ")) {
                names.push_back(line.substr(8));
            }
        }
        return names;
    }
};

std::vector<TestCase> short_tests(std::size_t count) {
    std::vector<TestCase> tests;
    for (std::size_t i = 0; i < count; ++i) {
        tests.push_back(
            make_test("t" + std::to_string(100 + i), i % 3 ? &counted_short : &counted_instant));
    }
    return tests;
}

TEST(SuccessorStarts, KeepTheThreadLimitAndTheOrderOfStarts) {
    struct Case {
        const char* label;
        std::size_t threads;
        bool shuffled;
        bool one_times_out;
    };
    const Case cases[] = {
        {"two threads", 2, false, false},
        {"four threads, shuffled", 4, true, false},
        {"a test given up on ends while others run", 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset_counts();
        std::vector<TestCase> tests = short_tests(40);
        RunOptions options;
        options.thread_count = c.threads;
        if (c.shuffled) {
            options.order_seed = 7;
        }
        if (c.one_times_out) {
            gate_open = false;
            options.test_timeout = TestTimeout{50ms, "0.05"};
            tests.insert(tests.begin(), make_test("a::blocked", &blocked_past_timeout));
            tests[25] = make_test("t::opens_gate", &opens_gate);
        }
        Events concurrent;
        ASSERT_TRUE(run_test_cases(options, tests, concurrent.handler()));
        EXPECT_LE(most_in_flight.load(), static_cast<int>(c.threads));

        // The order of starts is the list's, as a run of one test case at a time shows it.
        RunOptions serial_options = options;
        serial_options.thread_count = 1;
        serial_options.test_timeout.reset();
        std::vector<TestCase> serial_tests = tests;
        if (c.one_times_out) {
            serial_tests.front() = make_test("a::blocked", &counted_short);
        }
        Events serial;
        ASSERT_TRUE(run_test_cases(serial_options, serial_tests, serial.handler()));
        EXPECT_EQ(concurrent.started(), serial.started());

        std::size_t running = 0;
        for (const std::string& line : concurrent.lines) {
            if (line.starts_with("started ")) {
                EXPECT_LT(running++, c.threads) << line;
            } else if (line.starts_with("completed ")) {
                --running;
            }
        }
        EXPECT_EQ(running, 0u);
    }
}

// A failure stops the run: every body that ran was reported as started, and nothing is
// reported started after the failure.
TEST(SuccessorStarts, AtAStopNoSuccessorRunsUnreported) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        reset_counts();
        std::vector<TestCase> tests = short_tests(60);
        tests[20] = make_test("t::fails", &counted_failure);
        RunOptions options;
        options.thread_count = 4;
        options.stop_on_first_failure = true;
        Events events;
        ASSERT_TRUE(run_test_cases(options, tests, events.handler()));
        const std::vector<std::string> started = events.started();
        ASSERT_FALSE(events.lines.empty());
        EXPECT_EQ(events.lines.back(), "completed t::fails Failed");
        // The abandoned test cases end on their own: give them the time they take.
        for (int wait = 0; wait < 50 && in_flight.load() != 0; ++wait) {
            std::this_thread::sleep_for(2ms);
        }
        std::this_thread::sleep_for(10ms);
        std::lock_guard lock(ran_mutex);
        for (const std::string& name : ran) {
            EXPECT_NE(std::ranges::find(started, name), started.end()) << name;
        }
    }
}

}  // namespace
}  // namespace kestro::runner
