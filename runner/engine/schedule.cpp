// The run loop: numbering and ordering the selection, then running the test list serially or
// on up to n threads at once, watching for long-running test cases, then the benchmarks.
#include "runner/engine/schedule.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "runner/engine/interrupt.hpp"
#include "runner/engine/join.hpp"
#include "runner/engine/outcome.hpp"
#include "runner/engine/placement.hpp"
#include "runner/engine/select.hpp"
#include "runner/engine/shuffle.hpp"
#include "runner/engine/thread_start.hpp"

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
    const InterruptWatch* interrupts = nullptr;  // set when the run watches for SIGINT/SIGTERM
    // Joined after the next test case has started, by when they have usually ended: the
    // completion already tells how they ended.
    EndingThreads ending{};

    CompletionSender sender() const { return CompletionSender(channel); }
};

enum class Ended { Passed, Failed, Interrupted };

// The test cases still running when the watcher's notice arrived, ended where they can be
// (child processes are killed through `stop`), each a failure with the output it captured.
runtime::IoStatus report_interrupted(
    Loop& loop, std::vector<std::pair<TestCompletion, std::function<std::string()>>> running) {
    const int signal = loop.interrupts->signal();
    event::Interrupted interrupted{signal, {}};
    for (auto& [completion, stop] : running) {
        if (stop) {
            completion.captured_output = stop();
        }
        completion.outcome = outcome::FailedWithMessage{interrupted_message(signal)};
        interrupted.running.push_back(std::move(completion));
    }
    return loop.on_event(interrupted);
}

TestCompletion still_running(std::size_t id, const TestCase& test_case) {
    return TestCompletion{id, test_case, outcome::Ok{}, std::nullopt, {}};
}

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

// A start deferred for a shortage is tried again a few times over about a second, ending
// threads joined first; when `last_chance` (nothing else runs whose end could free anything),
// a start that still cannot be made fails the test case. Otherwise the deferred start is
// returned, to be made again once another test case has ended.
StartedTest start_when_possible(Loop& loop, bool force_ignore, const Numbered& entry,
                                bool last_chance) {
    constexpr int attempts = 20;
    for (int attempt = 0;; ++attempt) {
        StartedTest started =
            start_for_run(loop.options, force_ignore, entry.id, entry.test_case, loop.sender());
        if (!started.deferred || !last_chance) {
            return started;
        }
        if (attempt + 1 == attempts) {
            loop.sender().send(TestCompletion{entry.id,
                                              entry.test_case,
                                              outcome::FailedWithMessage{*started.deferred},
                                              std::nullopt,
                                              {}});
            started.deferred.reset();
            return started;
        }
        loop.ending.join_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Runs one test case to its end while the calling thread waits, or until an interrupt.
runtime::IoStatus run_one(Loop& loop, Numbered entry, bool force_ignore, Ended& ended) {
    if (auto status = loop.on_event(event::Started{entry.test_case}); !status) {
        return status;
    }
    StartedTest started = start_when_possible(loop, force_ignore, entry, true);
    loop.ending.join_ended();
    TestCompletion completion = loop.channel->receive();
    if (completion.id == interrupt_notice_id) {
        ended = Ended::Interrupted;
        std::vector<std::pair<TestCompletion, std::function<std::string()>>> running;
        running.emplace_back(still_running(entry.id, entry.test_case), std::move(started.stop));
        return report_interrupted(loop, std::move(running));
    }
    loop.ending.add(std::move(started.thread));
    ended = is_failing(completion.outcome) ? Ended::Failed : Ended::Passed;
    return loop.on_event(event::Completed{std::move(completion)});
}

// Returns whether the run stopped at a failure.
runtime::IoResult<bool> run_serially(Loop& loop, std::vector<Numbered> list, bool force_ignore) {
    for (Numbered& entry : list) {
        Ended ended = Ended::Passed;
        if (auto status = run_one(loop, std::move(entry), force_ignore, ended); !status) {
            return std::unexpected(status.error());
        }
        if (ended == Ended::Interrupted ||
            (ended == Ended::Failed && loop.options.stop_on_first_failure)) {
            return true;
        }
    }
    return false;
}

struct Running {
    TestCase test_case;
    std::optional<runtime::JoinHandle> thread;
    std::function<std::string()> stop;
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

// The earlier of the two queues' first deadlines.
std::optional<Clock::time_point> next_wake(const std::deque<DeadlineEntry>& long_running,
                                           const std::deque<DeadlineEntry>& timeouts) {
    std::optional<Clock::time_point> wake;
    for (const auto* queue : {&long_running, &timeouts}) {
        if (!queue->empty() && queue->front().deadline &&
            (!wake || *queue->front().deadline < *wake)) {
            wake = queue->front().deadline;
        }
    }
    return wake;
}

// The first test case past its timeout that is still running, stopped, as its completion; it
// leaves the running set. Every test case gets the same limit, so the queue is in deadline order.
std::optional<TestCompletion> take_timed_out(const RunOptions& options,
                                             std::map<std::size_t, Running>& running,
                                             std::deque<DeadlineEntry>& timeouts,
                                             Clock::time_point now) {
    while (!timeouts.empty() && timeouts.front().deadline && *timeouts.front().deadline <= now) {
        const DeadlineEntry entry = timeouts.front();
        timeouts.pop_front();
        auto node = running.extract(entry.id);
        if (!node) {
            continue;
        }
        Running& stopped = node.mapped();
        std::string output = stopped.stop ? stopped.stop() : std::string();
        // The thread runs on, abandoned; its late completion finds no one waiting for it.
        stopped.thread.reset();
        std::optional<Duration> exec_time;
        if (options.timing) {
            exec_time = std::chrono::duration_cast<Duration>(now - *entry.deadline) +
                        options.test_timeout->limit;
        }
        return TestCompletion{entry.id, std::move(stopped.test_case),
                              outcome::FailedWithMessage{timed_out_message(*options.test_timeout)},
                              exec_time, std::move(output)};
    }
    return std::nullopt;
}

// At a stop on the first failure: the test cases still running are ended where they can be
// (child processes); threads are detached when `running` goes, and their senders keep the
// channel alive until they end.
void stop_all(std::map<std::size_t, Running>& running) {
    for (auto& [id, entry] : running) {
        if (entry.stop) {
            (void)entry.stop();
        }
    }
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
    std::deque<DeadlineEntry> timeouts;
    std::size_t next = 0;
    // Announced, but its start deferred for a shortage: it starts before any other.
    bool deferred = false;
    while (next < list.size() || !running.empty()) {
        while (running.size() < thread_count && next < list.size()) {
            Numbered& entry = list[next];
            const auto started_at = Clock::now();
            const auto deadline = deadline_after(started_at, loop.settings.long_running_interval);
            if (!deferred) {
                if (auto status = loop.on_event(event::Started{entry.test_case}); !status) {
                    return std::unexpected(status.error());
                }
            }
            StartedTest started = start_when_possible(loop, force_ignore, entry, running.empty());
            deferred = started.deferred.has_value();
            if (deferred) {
                break;
            }
            ++next;
            running.emplace(entry.id, Running{std::move(entry.test_case), std::move(started.thread),
                                              std::move(started.stop)});
            deadlines.push_back(DeadlineEntry{entry.id, deadline});
            if (loop.options.test_timeout) {
                timeouts.push_back(DeadlineEntry{
                    entry.id, deadline_after(started_at, loop.options.test_timeout->limit)});
            }
        }
        loop.ending.join_ended();

        // Waits for a completion or the earliest deadline, then takes every completion already
        // sent before looking at the deadlines: a test case whose completion is in hand is never
        // reported as running long, however long the report of the one before it took.
        std::vector<Finished> finished;
        bool stopping = false;
        bool interrupted = false;
        const auto take = [&](std::optional<TestCompletion> completion) {
            if (!completion) {
                return false;
            }
            if (completion->id == interrupt_notice_id) {
                interrupted = true;
                return true;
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
        while (finished.empty() && !interrupted) {
            const auto wake = next_wake(deadlines, timeouts);
            if (take(wake ? loop.channel->receive_until(*wake) : loop.channel->receive())) {
                continue;
            }
            if (auto status = report_running_long(loop, running, deadlines); !status) {
                return std::unexpected(status.error());
            }
            if (auto timed_out = take_timed_out(loop.options, running, timeouts, Clock::now())) {
                stopping = loop.options.stop_on_first_failure;
                finished.push_back(Finished{std::move(*timed_out), Running{}});
            }
        }
        while (!stopping && !interrupted && take(loop.channel->try_receive())) {
        }
        if (!stopping && !interrupted) {
            if (auto status = report_running_long(loop, running, deadlines); !status) {
                return std::unexpected(status.error());
            }
        }

        for (Finished& done : finished) {
            loop.ending.add(std::move(done.running.thread));
            const bool failed = is_failing(done.completion.outcome);
            if (auto status = loop.on_event(event::Completed{std::move(done.completion)});
                !status) {
                return std::unexpected(status.error());
            }
            if (failed && loop.options.stop_on_first_failure) {
                stop_all(running);
                return true;
            }
        }
        if (interrupted) {
            std::vector<std::pair<TestCompletion, std::function<std::string()>>> still;
            for (auto& [id, entry] : running) {
                still.emplace_back(still_running(id, entry.test_case), std::move(entry.stop));
            }
            if (auto status = report_interrupted(loop, std::move(still)); !status) {
                return std::unexpected(status.error());
            }
            return true;
        }
    }
    return false;
}

}  // namespace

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
    // The watcher posts its notice into the completion channel, where the loop waits anyway.
    std::optional<InterruptWatch> watch;
    if (watches_interrupts(options)) {
        // The children's handlers go first, so that this watch's runs before theirs: the loop
        // then reports the test cases as interrupted, rather than as killed, and stops them.
        if (options.isolate_in_processes) {
            install_child_interrupt_handlers();
        }
        watch.emplace([sender = loop.sender()] {
            sender.send(
                TestCompletion{interrupt_notice_id, TestCase{}, outcome::Ok{}, std::nullopt, {}});
        });
        loop.interrupts = &*watch;
    }
    const bool force_ignore = !options.include_tests;
    // A timeout needs the loop that watches deadlines, even for one test case at a time.
    const bool serially = thread_count == 1 && !options.test_timeout;
    const auto stopped =
        serially ? run_serially(loop, std::move(test_list), force_ignore)
                 : run_concurrently(loop, std::move(test_list), force_ignore, thread_count);
    loop.ending.join_all();
    if (!stopped) {
        return std::unexpected(stopped.error());
    }
    if (*stopped) {
        return {};
    }
    if (options.include_benchmarks) {
        for (Numbered& entry : bench_list) {
            Ended ended = Ended::Passed;
            if (auto status = run_one(loop, std::move(entry), false, ended); !status) {
                return status;
            }
            if (ended == Ended::Interrupted) {
                return {};
            }
        }
    }
    return {};
}

}  // namespace kestro::runner
