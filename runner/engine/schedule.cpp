// The run loop: numbering and ordering the selection, then running the test list serially or
// on up to n threads at once, watching for long-running test cases, then the benchmarks.
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "runner/engine/join.hpp"
#include "runner/engine/run.hpp"
#include "runner/engine/shuffle.hpp"

namespace kestro::runner {
namespace {

using Clock = std::chrono::steady_clock;

struct Numbered {
    std::size_t id;
    TestCase test_case;
};

// Everything the loop needs while it runs; owned by the calling thread alone.
struct Loop {
    const RunOptions& options;
    const EventHandler& on_event;
    SchedulerSettings settings;
    std::shared_ptr<Channel<TestCompletion>> channel = std::make_shared<Channel<TestCompletion>>();

    CompletionSender sender() const { return CompletionSender(channel); }
};

// Seeds before 1970 cannot be told as nanoseconds since the epoch.
std::uint64_t clock_seed() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanos < 0) {
        runtime::panic_static("Failed to get system time");
    }
    return static_cast<std::uint64_t>(nanos);
}

std::optional<std::uint64_t> shuffle_seed(const RunOptions& options) {
    if (options.order_seed) {
        return options.order_seed;
    }
    if (options.shuffle_order) {
        return clock_seed();
    }
    return std::nullopt;
}

void shuffle_list(std::vector<Numbered>& list, std::uint64_t seed) {
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const Numbered& entry : list) {
        names.push_back(entry.test_case.name.text);
    }
    std::vector<Numbered> shuffled;
    shuffled.reserve(list.size());
    for (const std::size_t index : shuffled_order(names, seed)) {
        shuffled.push_back(std::move(list[index]));
    }
    list = std::move(shuffled);
}

// Runs one test case to its end while the calling thread waits. Sets `failed` on a failing
// outcome.
runtime::IoStatus run_one(Loop& loop, Numbered entry, bool force_ignore, bool& failed) {
    if (auto status = loop.on_event(event::Started{entry.test_case}); !status) {
        return status;
    }
    auto thread =
        start_test_case(loop.options, force_ignore, entry.id, entry.test_case, loop.sender());
    TestCompletion completion = loop.channel->receive();
    join_test_thread(thread, completion);
    failed = is_failing(completion.outcome);
    return loop.on_event(event::Completed{std::move(completion)});
}

// Returns whether the run stopped at a failure.
runtime::IoResult<bool> run_serially(Loop& loop, std::vector<Numbered> list, bool force_ignore) {
    for (Numbered& entry : list) {
        bool failed = false;
        if (auto status = run_one(loop, std::move(entry), force_ignore, failed); !status) {
            return std::unexpected(status.error());
        }
        if (failed && loop.options.stop_on_first_failure) {
            return true;
        }
    }
    return false;
}

struct Running {
    TestCase test_case;
    std::optional<runtime::JoinHandle> thread;
};

struct DeadlineEntry {
    std::size_t id;
    std::optional<Clock::time_point> deadline;  // nothing when it cannot be represented
};

std::optional<Clock::time_point> deadline_after(Clock::time_point now, Duration interval) {
    if (interval > Clock::time_point::max() - now) {
        return std::nullopt;
    }
    return now + std::chrono::duration_cast<Clock::duration>(interval);
}

struct Finished {
    TestCompletion completion;
    Running running;
};

// Reports, once, each test case still running whose deadline has passed.
runtime::IoStatus report_running_long(Loop& loop, std::map<std::size_t, Running>& running,
                                      std::deque<DeadlineEntry>& deadlines) {
    const auto now = Clock::now();
    while (!deadlines.empty() && deadlines.front().deadline && *deadlines.front().deadline <= now) {
        const auto found = running.find(deadlines.front().id);
        deadlines.pop_front();
        if (found == running.end()) {
            continue;
        }
        if (auto status = loop.on_event(event::RunningLong{found->second.test_case}); !status) {
            return status;
        }
    }
    return {};
}

runtime::IoResult<bool> run_concurrently(Loop& loop, std::vector<Numbered> list, bool force_ignore,
                                         std::size_t thread_count) {
    std::map<std::size_t, Running> running;
    std::deque<DeadlineEntry> deadlines;
    std::size_t next = 0;
    while (next < list.size() || !running.empty()) {
        while (running.size() < thread_count && next < list.size()) {
            Numbered& entry = list[next++];
            const auto deadline = deadline_after(Clock::now(), loop.settings.long_running_interval);
            if (auto status = loop.on_event(event::Started{entry.test_case}); !status) {
                return std::unexpected(status.error());
            }
            auto thread = start_test_case(loop.options, force_ignore, entry.id, entry.test_case,
                                          loop.sender());
            running.emplace(entry.id, Running{std::move(entry.test_case), std::move(thread)});
            deadlines.push_back(DeadlineEntry{entry.id, deadline});
        }

        // Waits for a completion or the earliest deadline, then takes every completion already
        // sent before looking at the deadlines: a test case whose completion is in hand is never
        // reported as running long, however long the report of the one before it took.
        std::vector<Finished> finished;
        bool stopping = false;
        const auto take = [&](std::optional<TestCompletion> completion) {
            if (!completion) {
                return false;
            }
            auto node = running.extract(completion->id);
            if (!node) {
                // Not a test case of this run's running set; nothing to report for it.
                return true;
            }
            stopping = loop.options.stop_on_first_failure && is_failing(completion->outcome);
            finished.push_back(Finished{std::move(*completion), std::move(node.mapped())});
            return true;
        };
        while (finished.empty()) {
            if (!deadlines.empty() && deadlines.front().deadline) {
                if (!take(loop.channel->receive_until(*deadlines.front().deadline))) {
                    if (auto status = report_running_long(loop, running, deadlines); !status) {
                        return std::unexpected(status.error());
                    }
                }
            } else {
                take(loop.channel->receive());
            }
        }
        while (!stopping && take(loop.channel->try_receive())) {
        }
        if (!stopping) {
            if (auto status = report_running_long(loop, running, deadlines); !status) {
                return std::unexpected(status.error());
            }
        }

        for (Finished& done : finished) {
            join_test_thread(done.running.thread, done.completion);
            const bool failed = is_failing(done.completion.outcome);
            if (auto status = loop.on_event(event::Completed{std::move(done.completion)});
                !status) {
                return std::unexpected(status.error());
            }
            if (failed && loop.options.stop_on_first_failure) {
                // The threads still running are detached when `running` goes; their senders
                // keep the channel alive until they end.
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void join_test_thread(std::optional<runtime::JoinHandle>& thread, TestCompletion& completion) {
    if (!thread) {
        return;
    }
    const bool panicked = thread->join();
    if (panicked && std::holds_alternative<outcome::Ok>(completion.outcome)) {
        completion.outcome = outcome::FailedWithMessage{"panicked after reporting success"};
    }
}

runtime::IoStatus run_test_cases(const RunOptions& options, std::vector<TestCase> tests,
                                 const EventHandler& on_event, SchedulerSettings settings) {
    const std::size_t handed_in = tests.size();
    std::vector<TestCase> selected = select_test_cases(options, std::move(tests));
    std::vector<Numbered> test_list;
    std::vector<Numbered> bench_list;
    std::size_t id = 0;
    for (TestCase& test : selected) {
        if (test.function.kind == TestFunction::Kind::Benchmark && !options.include_benchmarks) {
            test.function.kind = TestFunction::Kind::BenchmarkAsTest;
        }
        const bool benchmark = test.function.kind == TestFunction::Kind::Benchmark;
        test.name.alignment = benchmark ? NameAlignment::PadRight : NameAlignment::Unpadded;
        (benchmark ? bench_list : test_list).push_back(Numbered{id++, std::move(test)});
    }
    const std::size_t selected_count = test_list.size() + bench_list.size();

    if (auto status = on_event(event::FilteredOut{handed_in - selected_count}); !status) {
        return status;
    }
    const std::optional<std::uint64_t> seed = shuffle_seed(options);
    if (auto status = on_event(event::Selected{selected_count, seed}); !status) {
        return status;
    }
    const std::size_t thread_count = effective_thread_count(options);
    if (seed) {
        shuffle_list(test_list, *seed);
    }

    Loop loop{options, on_event, settings};
    const bool force_ignore = !options.include_tests;
    const auto stopped = thread_count == 1 ? run_serially(loop, std::move(test_list), force_ignore)
                                           : run_concurrently(loop, std::move(test_list),
                                                              force_ignore, thread_count);
    if (!stopped) {
        return std::unexpected(stopped.error());
    }
    if (*stopped) {
        return {};
    }
    if (options.include_benchmarks) {
        for (Numbered& entry : bench_list) {
            bool failed = false;
            if (auto status = run_one(loop, std::move(entry), false, failed); !status) {
                return status;
            }
        }
    }
    return {};
}

}  // namespace kestro::runner
