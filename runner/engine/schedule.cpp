// The run loop: numbering and ordering the selection, then running the test list serially or
// on up to n threads at once, watching for long-running test cases, then the benchmarks.
#include "runner/engine/schedule.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "runner/engine/completion.hpp"
#include "runner/engine/interrupt.hpp"
#include "runner/engine/join.hpp"
#include "runner/engine/outcome.hpp"
#include "runner/engine/placement.hpp"
#include "runner/engine/select.hpp"
#include "runner/engine/shuffle.hpp"
#include "runner/engine/slots.hpp"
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
    // One entry per test case id: which completions are awaited.
    CompletionLedger ledger;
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
        completion.span.ended = Clock::now();
        interrupted.running.push_back(std::move(completion));
    }
    return loop.on_event(interrupted);
}

TestCompletion still_running(std::size_t id, const TestCase& test_case) {
    return TestCompletion{id, test_case, outcome::Ok{}, std::nullopt, {}, {}};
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
                                              {},
                                              {}});
            started.deferred.reset();
            return started;
        }
        loop.ending.join_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A test case that ends this soon after its start is taken without the loop's sleep and
// wake-up, which would otherwise cost more than the test case itself.
constexpr std::chrono::microseconds serial_spin{100};

// The thread made ahead for the next test case of a serial run, while the one before runs; at
// the run's end, however it ends, one that was not started is released and joined.
class MadeAhead {
  public:
    explicit MadeAhead(Loop& loop) : loop_(loop) {}
    MadeAhead(const MadeAhead&) = delete;
    MadeAhead& operator=(const MadeAhead&) = delete;
    ~MadeAhead() { release(); }

    // A thread for `entry` when it runs on one; a refusal leaves its start to the loop as usual.
    void make(const Numbered& entry, bool force_ignore) {
        if (!runs_on_own_thread(loop_.options, force_ignore, entry.test_case)) {
            return;
        }
        if (auto made =
                make_waiting_test(loop_.options, entry.id, entry.test_case, loop_.sender())) {
            waiting_ = std::make_unique<WaitingTest>(std::move(*made));
            id_ = entry.id;
        }
    }
    // The thread made for test case `id`, if any.
    std::unique_ptr<WaitingTest> take(std::size_t id) {
        if (!waiting_ || id_ != id) {
            return nullptr;
        }
        return std::move(waiting_);
    }
    void release() {
        if (waiting_) {
            waiting_->gate->release();
            loop_.ending.add(std::move(waiting_->started.thread));
            waiting_.reset();
        }
    }

  private:
    Loop& loop_;
    std::unique_ptr<WaitingTest> waiting_;
    std::size_t id_ = 0;
};

// Runs one test case to its end while the calling thread waits, or until an interrupt. A late
// completion of a test case that timed out before may arrive first: it is dropped. With
// `ahead`, the thread of the test case `next` is made while this one runs.
runtime::IoStatus run_one(Loop& loop, Numbered entry, bool force_ignore, Ended& ended,
                          MadeAhead* ahead = nullptr, const Numbered* next = nullptr) {
    if (auto status = loop.on_event(event::Started{entry.test_case, 0, entry.id}); !status) {
        return status;
    }
    std::unique_ptr<WaitingTest> waiting;
    if (ahead != nullptr) {
        waiting = ahead->take(entry.id);
    }
    StartedTest started;
    if (waiting) {
        waiting->gate->start();
        started = std::move(waiting->started);
    } else {
        started = start_when_possible(loop, force_ignore, entry, true);
    }
    loop.ledger.started(entry.id);
    if (ahead != nullptr && next != nullptr) {
        ahead->make(*next, force_ignore);
    }
    loop.ending.join_ended();
    for (;;) {
        TestCompletion completion = loop.channel->receive_after_spin(serial_spin);
        if (completion.id == interrupt_notice_id) {
            ended = Ended::Interrupted;
            std::vector<std::pair<TestCompletion, std::function<std::string()>>> running;
            running.emplace_back(still_running(entry.id, entry.test_case), std::move(started.stop));
            return report_interrupted(loop, std::move(running));
        }
        if (loop.ledger.arrived(completion.id) != CompletionLedger::Arrival::Awaited) {
            continue;
        }
        loop.ending.add(std::move(started.thread));
        ended = is_failing(completion.outcome) ? Ended::Failed : Ended::Passed;
        return loop.on_event(event::Completed{std::move(completion)});
    }
}

// Returns whether the run stopped at a failure.
runtime::IoResult<bool> run_serially(Loop& loop, std::vector<Numbered> list, bool force_ignore) {
    MadeAhead ahead(loop);
    for (std::size_t i = 0; i < list.size(); ++i) {
        Ended ended = Ended::Passed;
        const Numbered* next = i + 1 < list.size() ? &list[i + 1] : nullptr;
        if (auto status = run_one(loop, std::move(list[i]), force_ignore, ended, &ahead, next);
            !status) {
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
    std::size_t slot = 0;
};

std::optional<Clock::time_point> deadline_after(Clock::time_point now, Duration interval) {
    if (interval > Clock::time_point::max() - now) {
        return std::nullopt;
    }
    return now + std::chrono::duration_cast<Clock::duration>(interval);
}

// The test cases running, each with a deadline of one kind, in start order. Every test case gets
// the same interval, so the queue is in deadline order too; an entry whose deadline cannot be
// represented (nothing) is never due, nor is any after it.
class DeadlineQueue {
  public:
    struct Entry {
        std::size_t id;
        std::optional<Clock::time_point> deadline;
    };

    void add(std::size_t id, std::optional<Clock::time_point> deadline) {
        entries_.push_back(Entry{id, deadline});
    }
    std::optional<Clock::time_point> first() const {
        return entries_.empty() ? std::nullopt : entries_.front().deadline;
    }
    // The next entry due by `now`; entries of test cases that have ended are left for this to
    // skip, the caller telling them by their absence from the running set.
    std::optional<Entry> take_due(Clock::time_point now) {
        if (entries_.empty() || !entries_.front().deadline || *entries_.front().deadline > now) {
            return std::nullopt;
        }
        const Entry entry = entries_.front();
        entries_.pop_front();
        return entry;
    }

  private:
    std::deque<Entry> entries_;
};

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
    if (!a || !b) {
        return a ? a : b;
    }
    return std::min(*a, *b);
}

// What one turn of the concurrent loop took from the channel: the test cases that ended, in the
// order their ends arrived, and whether the run ends after them.
struct Turn {
    struct Finished {
        TestCompletion completion;
        Running running;
    };
    std::vector<Finished> finished;
    bool interrupted = false;
    // The last test case taken failed and the run stops at the first failure: nothing more is
    // taken before it is reported.
    bool stopping = false;

    bool done_taking() const { return interrupted || stopping; }
};

// The loop that keeps up to `thread_count` test cases running. Each turn:
//   start     - starts test cases until `thread_count` run or the list is done;
//   wait      - waits for the first end (a completion, or a timeout) or an interrupt, telling
//               the test cases past the long-running interval on the way;
//   take_sent - takes every completion sent meanwhile, so that a test case whose completion is
//               in hand is never reported as running long, however long the report of the one
//               before it took; then tells those running long;
//   report    - reports the ends of the turn, in the order they arrived.
// The run ends when the list is done and nothing runs, at the first failure when the run stops
// there (the test cases still running are stopped or abandoned), at an interrupt (those still
// running are reported as interrupted), or at the first error of the event handler.
class ConcurrentRun {
  public:
    ConcurrentRun(Loop& loop, std::vector<Numbered> list, bool force_ignore,
                  std::size_t thread_count)
        : loop_(loop),
          list_(std::move(list)),
          force_ignore_(force_ignore),
          thread_count_(thread_count) {}

    // Returns whether the run stopped before its end (a failure, an interrupt).
    runtime::IoResult<bool> run() {
        while (next_ < list_.size() || !running_.empty()) {
            if (auto status = start(); !status) {
                return std::unexpected(status.error());
            }
            loop_.ending.join_ended();
            Turn turn;
            if (auto status = wait(turn); !status) {
                return std::unexpected(status.error());
            }
            if (auto status = take_sent(turn); !status) {
                return std::unexpected(status.error());
            }
            const auto stopped = report(turn);
            if (!stopped || *stopped) {
                return stopped;
            }
        }
        return false;
    }

  private:
    runtime::IoStatus start() {
        while (running_.size() < thread_count_ && next_ < list_.size()) {
            Numbered& entry = list_[next_];
            const auto started_at = Clock::now();
            // A deferred test case keeps the slot it was announced with.
            const std::size_t slot = deferred_ ? deferred_slot_ : slots_.take();
            if (!deferred_) {
                if (auto status = loop_.on_event(event::Started{entry.test_case, slot, entry.id});
                    !status) {
                    return status;
                }
            }
            StartedTest started =
                start_when_possible(loop_, force_ignore_, entry, running_.empty());
            // Announced already; started again once another test case has ended.
            deferred_ = started.deferred.has_value();
            if (deferred_) {
                deferred_slot_ = slot;
                break;
            }
            ++next_;
            loop_.ledger.started(entry.id);
            running_.emplace(entry.id,
                             Running{std::move(entry.test_case), std::move(started.thread),
                                     std::move(started.stop), slot});
            long_running_.add(entry.id,
                              deadline_after(started_at, loop_.settings.long_running_interval));
            if (loop_.options.test_timeout) {
                timeouts_.add(entry.id,
                              deadline_after(started_at, loop_.options.test_timeout->limit));
            }
        }
        return {};
    }

    runtime::IoStatus wait(Turn& turn) {
        while (turn.finished.empty() && !turn.interrupted) {
            const auto wake = earlier(long_running_.first(), timeouts_.first());
            if (take(wake ? loop_.channel->receive_until(*wake) : loop_.channel->receive(), turn)) {
                continue;
            }
            if (auto status = tell_running_long(); !status) {
                return status;
            }
            time_out(turn);
        }
        return {};
    }

    runtime::IoStatus take_sent(Turn& turn) {
        while (!turn.done_taking() && take(loop_.channel->try_receive(), turn)) {
        }
        return turn.done_taking() ? runtime::IoStatus{} : tell_running_long();
    }

    // Takes one message of the channel into the turn; false when there was none.
    bool take(std::optional<TestCompletion> completion, Turn& turn) {
        if (!completion) {
            return false;
        }
        if (completion->id == interrupt_notice_id) {
            turn.interrupted = true;
            return true;
        }
        if (loop_.ledger.arrived(completion->id) != CompletionLedger::Arrival::Awaited) {
            return true;
        }
        auto node = running_.extract(completion->id);
        assert(node && "an awaited completion is of a test case in the running set");
        completion->span.slot = node.mapped().slot;
        turn.stopping = loop_.options.stop_on_first_failure && is_failing(completion->outcome);
        turn.finished.push_back(Turn::Finished{std::move(*completion), std::move(node.mapped())});
        return true;
    }

    // Tells, once, each test case still running whose long-running deadline has passed.
    runtime::IoStatus tell_running_long() {
        const auto now = Clock::now();
        while (const auto due = long_running_.take_due(now)) {
            const auto found = running_.find(due->id);
            if (found == running_.end()) {
                continue;
            }
            if (auto status = loop_.on_event(event::RunningLong{found->second.test_case});
                !status) {
                return status;
            }
        }
        return {};
    }

    // The first test case past its timeout that is still running is stopped and ends the turn
    // as a failure with what it printed. Its thread runs on, abandoned; the completion it sends
    // later is dropped.
    void time_out(Turn& turn) {
        const auto now = Clock::now();
        while (const auto due = timeouts_.take_due(now)) {
            auto node = running_.extract(due->id);
            if (!node) {
                continue;
            }
            Running& stopped = node.mapped();
            std::string output = stopped.stop ? stopped.stop() : std::string();
            stopped.thread.reset();
            loop_.ledger.given_up(due->id);
            std::optional<Duration> exec_time;
            if (loop_.options.timing) {
                exec_time = std::chrono::duration_cast<Duration>(now - *due->deadline) +
                            loop_.options.test_timeout->limit;
            }
            turn.stopping = loop_.options.stop_on_first_failure;
            turn.finished.push_back(Turn::Finished{
                TestCompletion{
                    due->id, std::move(stopped.test_case),
                    outcome::FailedWithMessage{timed_out_message(*loop_.options.test_timeout)},
                    exec_time, std::move(output),
                    TestSpan{stopped.slot, *due->deadline - loop_.options.test_timeout->limit,
                             now}},
                Running{}});
            return;
        }
    }

    // Returns whether the run ends with this turn.
    runtime::IoResult<bool> report(Turn& turn) {
        for (Turn::Finished& done : turn.finished) {
            slots_.give_back(done.completion.span.slot);
            loop_.ending.add(std::move(done.running.thread));
            const bool failed = is_failing(done.completion.outcome);
            if (auto status = loop_.on_event(event::Completed{std::move(done.completion)});
                !status) {
                return std::unexpected(status.error());
            }
            if (failed && loop_.options.stop_on_first_failure) {
                stop_all();
                return true;
            }
        }
        if (turn.interrupted) {
            std::vector<std::pair<TestCompletion, std::function<std::string()>>> still;
            for (auto& [id, entry] : running_) {
                still.emplace_back(still_running(id, entry.test_case), std::move(entry.stop));
                still.back().first.span.slot = entry.slot;
            }
            if (auto status = report_interrupted(loop_, std::move(still)); !status) {
                return std::unexpected(status.error());
            }
            return true;
        }
        return false;
    }

    // At a stop on the first failure: the test cases still running are ended where they can be
    // (child processes); threads are detached when the run goes, and their senders keep the
    // channel alive until they end.
    void stop_all() {
        for (auto& [id, entry] : running_) {
            if (entry.stop) {
                (void)entry.stop();
            }
        }
    }

    Loop& loop_;
    std::vector<Numbered> list_;
    bool force_ignore_;
    std::size_t thread_count_;
    std::size_t next_ = 0;   // the first test case of the list not started yet
    bool deferred_ = false;  // that one is announced, its start deferred for a shortage
    std::size_t deferred_slot_ = 0;
    std::map<std::size_t, Running> running_;
    SlotPool slots_;
    DeadlineQueue long_running_;
    DeadlineQueue timeouts_;
};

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
    if (options.isolate_in_processes) {
        expect_isolated_starts(selected_count);
    }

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

    Loop loop{options, on_event, settings, CompletionLedger(id)};
    // The watcher posts its notice into the completion channel, where the loop waits anyway.
    // The driver's watch spans the whole run; a caller without one gets one for the loop.
    std::optional<InterruptWatch> own_watch;
    InterruptWatch* watch = InterruptWatch::active();
    if (watch == nullptr && watches_interrupts(options)) {
        // The children's handlers go first, so that this watch's runs before theirs: the loop
        // then reports the test cases as interrupted, rather than as killed, and stops them.
        const bool expects_crash =
            std::any_of(test_list.begin(), test_list.end(),
                        [](const Numbered& n) { return n.test_case.crash_expectation.expected; });
        if (options.isolate_in_processes || expects_crash) {
            install_child_interrupt_handlers();
        }
        watch = &own_watch.emplace();
    }
    if (watch != nullptr) {
        watch->enter_loop([sender = loop.sender()] {
            sender.send(TestCompletion{
                interrupt_notice_id, TestCase{}, outcome::Ok{}, std::nullopt, {}, {}});
        });
        loop.interrupts = watch;
    }
    // Once the loop has returned, a signal is the driver's to act on.
    const struct LeaveLoop {
        InterruptWatch* watch;
        ~LeaveLoop() {
            if (watch != nullptr) {
                watch->leave_loop();
            }
        }
    } leave{watch};
    const bool force_ignore = !options.include_tests;
    // A timeout needs the loop that watches deadlines, even for one test case at a time.
    const bool serially = thread_count == 1 && !options.test_timeout;
    const auto stopped =
        serially ? run_serially(loop, std::move(test_list), force_ignore)
                 : ConcurrentRun(loop, std::move(test_list), force_ignore, thread_count).run();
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
