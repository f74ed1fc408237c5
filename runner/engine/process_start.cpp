// Starting a test case in a child process: two pipes (output, outcome), a request to the fork
// server, and the reading of both pipes (process_reader.hpp) whose end makes the one completion.
// The process groups of running children are listed where an interrupt can reach them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "runner/engine/completion_wire.hpp"
#include "runner/engine/crash_verdict.hpp"
#include "runner/engine/fork_server.hpp"
#include "runner/engine/placement.hpp"
#include "runner/engine/process_reader.hpp"
#include "runner/engine/start_here.hpp"
#include "runtime/threads/thread.hpp"

namespace kestro::runner {
namespace {

using Clock = RunClock;

// Process-wide, lock-free so that a signal handler may read it: the group of every child still
// running (0: a free slot). A child beyond the slots still runs; only an interrupt misses it.
constexpr std::size_t group_slots = 4096;
std::atomic<pid_t> live_groups[group_slots];

std::size_t add_group(pid_t group) {
    for (std::size_t i = 0; i < group_slots; ++i) {
        pid_t free = 0;
        if (live_groups[i].compare_exchange_strong(free, group)) {
            return i;
        }
    }
    return group_slots;
}

void remove_group(std::size_t slot) {
    if (slot < group_slots) {
        live_groups[slot].store(0);
    }
}

struct sigaction previous_interrupt;
struct sigaction previous_termination;

// Kills the children's groups, then lets the signal do what it did before.
void on_interrupt(int signal) {
    kill_all_test_processes();
    sigaction(signal, signal == SIGINT ? &previous_interrupt : &previous_termination, nullptr);
    raise(signal);
}

std::atomic<bool> interrupts_handled{false};

// The test cases of the isolated run under way (expect_isolated_starts); 0 when not told.
std::atomic<std::size_t> isolated_starts{0};

void handle_interrupts_once() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        interrupts_handled.store(true);
        struct sigaction action {};
        action.sa_handler = &on_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        for (auto [signal, previous] :
             {std::pair{SIGINT, &previous_interrupt}, std::pair{SIGTERM, &previous_termination}}) {
            sigaction(signal, &action, previous);
            // An ignored signal stays ignored: it ends nothing, so the children run on.
            if (previous->sa_handler == SIG_IGN) {
                sigaction(signal, previous, nullptr);
            }
        }
    });
}

std::string ended_message(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return "test process killed by signal " + std::to_string(signal) +
               (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "test process exited with status " + std::to_string(WEXITSTATUS(status)) +
           " before reporting an outcome";
}

// What the reading and the run loop's stop share.
struct Child {
    pid_t group = 0;
    std::size_t slot = group_slots;
    // What the parent keeps of the child's output: bounded, and dropped from the stop on.
    std::shared_ptr<KeptOutput> output = std::make_shared<KeptOutput>();
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;  // the reading has ended
    std::atomic<bool> ended{false};

    std::string contents() const { return output->bytes.contents(); }
};

// Ends `server` away from the reading thread, which must not wait for it.
void retire_in_background(pid_t server) {
    auto retired = runtime::spawn("retiring server", 0, [server] { fork_server().retire(server); });
    if (retired) {
        retired->detach();
    } else {
        fork_server().retire(server);
    }
}

// Turns the end of a reading into the test case's one completion.
struct Completer {
    std::shared_ptr<Child> child;
    pid_t server;
    std::size_t id;
    TestCase test_case;
    std::optional<TimingOptions> timing;
    std::optional<TestTimeout> timeout;
    CompletionSender sender;
    Clock::time_point started;

    // On the reading thread, or on the loop's thread when the reading ran there (`inline_`).
    void operator()(ReadingEnd end, bool timed_out = false, bool inline_ = false) {
        child->ended.store(true);
        remove_group(child->slot);
        {
            std::lock_guard lock(child->mutex);
            child->done = true;
        }
        child->done_changed.notify_all();
        if (is_keeper(server)) {
            end_keeper(server);
        } else if (end.lost == server_silent_message) {
            if (inline_) {
                fork_server().retire(server);
            } else {
                retire_in_background(server);
            }
        }
        if (timed_out) {
            child->output->closed.store(true, std::memory_order_release);
            sender.send(timed_out_completion(end.ended));
            return;
        }
        wire::OutcomeRecords records = wire::decode_records(end.records, child->group);
        if (end.reaped_status) {
            records.wait_status = end.reaped_status;
        }
        sender.send(completion(records, end.lost, end.ended, child->contents()));
    }

    // Read on the loop's thread, the test was stopped at its limit as the loop would have.
    TestCompletion timed_out_completion(Clock::time_point ended) const {
        std::optional<Duration> exec_time;
        if (timing) {
            exec_time = std::chrono::duration_cast<Duration>(ended - started);
        }
        return TestCompletion{
            id,        test_case,         outcome::FailedWithMessage{timed_out_message(*timeout)},
            exec_time, child->contents(), TestSpan{0, started, ended}};
    }

    TestCompletion completion(const wire::OutcomeRecords& records,
                              std::optional<std::string_view> lost, Clock::time_point ended,
                              std::string output) const {
        TestOutcome outcome = outcome::FailedWithMessage{"test process ended without a report"};
        std::optional<Duration> exec_time;
        const bool clean_exit = records.wait_status && WIFEXITED(*records.wait_status) &&
                                WEXITSTATUS(*records.wait_status) == 0;
        if (lost) {
            outcome = outcome::FailedWithMessage{std::string(*lost)};
        } else if (records.report) {
            outcome = records.report->outcome;
            exec_time = records.report->exec_time;
            if (std::holds_alternative<outcome::Ok>(outcome) && !clean_exit) {
                outcome = outcome::FailedWithMessage{ended_message(*records.wait_status)};
            }
        } else if (records.wait_status) {
            outcome = outcome::FailedWithMessage{ended_message(*records.wait_status)};
        }
        // What the test's process could not write to its output ends it, where the reader of
        // the failure looks for it.
        if (records.report && !records.report->undelivered.empty()) {
            output += records.report->undelivered;
        }
        if (test_case.crash_expectation.expected && !lost) {
            outcome = crash_verdict(test_case, records, output);
        }
        if (timing && !exec_time) {
            exec_time = std::chrono::duration_cast<Duration>(ended - started);
        }
        TestCompletion done{id,        test_case,         std::move(outcome),
                            exec_time, std::move(output), TestSpan{0, started, ended}};
        if (records.report && std::holds_alternative<outcome::Ignored>(done.outcome)) {
            done.test_case.ignore_message = records.report->skip_reason;
        }
        return done;
    }
};

// The most fork servers a run starts (another starts only when the others' spares run out):
// each forks its spares ahead on a processor of its own. On 15 threads four took 0.6x the time
// of two, at one and four threads 1.1x (bench/README.md): below eight threads, two.
std::size_t fork_servers(const RunOptions& options) {
    return effective_thread_count(options) < 8 ? 2 : 4;
}

bool is_shortage(int error_number) {
    return error_number == EMFILE || error_number == ENFILE || error_number == EAGAIN ||
           error_number == ENOMEM;
}

void close_pair(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

void expect_isolated_starts(std::size_t count) {
    isolated_starts.store(count);
}

void install_child_interrupt_handlers() {
    handle_interrupts_once();
}

void restore_interrupt_handlers() {
    if (interrupts_handled.load()) {
        sigaction(SIGINT, &previous_interrupt, nullptr);
        sigaction(SIGTERM, &previous_termination, nullptr);
    }
}

bool is_test_process_read(pid_t pid) noexcept {
    for (const std::atomic<pid_t>& group : live_groups) {
        if (group.load() == pid) {
            return true;
        }
    }
    return false;
}

void kill_all_test_processes() noexcept {
    for (std::atomic<pid_t>& group : live_groups) {
        if (const pid_t pid = group.load(); pid > 0) {
            killpg(pid, SIGKILL);
        }
    }
}

StartedTest start_in_child_process(const RunOptions& options, std::size_t id, TestCase test_case,
                                   CompletionSender sender) {
    handle_interrupts_once();
    // A shortage (descriptors, processes, memory) is the loop's to handle: it starts the test
    // case again once another has ended, so the test case is not failed for it.
    const auto fail = [&](const std::string& why, int error_number) {
        std::string message = "could not start the test process: " + why;
        StartedTest failed;
        if (is_shortage(error_number)) {
            failed.deferred = std::move(message);
            return failed;
        }
        sender.send(TestCompletion{
            id, test_case, outcome::FailedWithMessage{std::move(message)}, std::nullopt, {}, {}});
        return failed;
    };
    int outcome_pipe[2];
    int output_pipe[2] = {-1, -1};
    if (pipe2(outcome_pipe, O_CLOEXEC) != 0) {
        return fail(std::strerror(errno), errno);
    }
    // A test that expects a crash is captured even without capture: its verdict reads its output.
    const bool capture = !options.no_capture || test_case.crash_expectation.expected;
    if (capture && pipe2(output_pipe, O_CLOEXEC) != 0) {
        const int error_number = errno;
        close_pair(outcome_pipe);
        return fail(std::strerror(error_number), error_number);
    }
    wire::Request request{test_case.name.text,
                          test_case.function.kind == TestFunction::Kind::BenchmarkAsTest,
                          options.timing};
    const Clock::time_point started = Clock::now();
    int error_number = 0;
    // The one test of an isolated run starts without a server, while nothing else runs here. A
    // run of more needs the server anyway: there a start beside it only added its own cost.
    std::expected<ForkServerClient::Started, std::string> started_child;
    if (options.isolate_in_processes && isolated_starts.load() == 1 && may_start_here()) {
        const auto pid =
            start_here(request, test_case, output_pipe[1], outcome_pipe[1], error_number);
        started_child =
            pid ? decltype(started_child)(ForkServerClient::Started{pid->pid, pid->keeper})
                : std::unexpected(pid.error());
    } else {
        started_child = fork_server().start(request, output_pipe[1], outcome_pipe[1],
                                            fork_servers(options), &error_number);
    }
    // The child has its own copies of the writing ends; the reader sees the end of each pipe
    // once the child and the server are done with it.
    close(outcome_pipe[1]);
    if (output_pipe[1] >= 0) {
        close(output_pipe[1]);
    }
    if (!started_child) {
        close(outcome_pipe[0]);
        if (output_pipe[0] >= 0) {
            close(output_pipe[0]);
        }
        return fail(started_child.error(), error_number);
    }
    const pid_t pid = started_child->pid;
    auto child = std::make_shared<Child>();
    child->group = pid;
    child->slot = add_group(pid);

    StartedTest result;
    result.stop = [child] {
        if (!child->ended.load()) {
            killpg(child->group, SIGKILL);
        }
        {
            std::unique_lock lock(child->mutex);
            child->done_changed.wait_for(lock, std::chrono::milliseconds(2 * drain_ms),
                                         [&] { return child->done; });
        }
        // Whatever it still prints is dropped.
        child->output->closed.store(true, std::memory_order_release);
        return child->contents();
    };
    auto reading = std::make_unique<ProcessReading>(
        TestProcess{pid, started_child->server, outcome_pipe[0], output_pipe[0], open_pidfd(pid)},
        child->output);
    Completer complete{child,
                       started_child->server,
                       id,
                       std::move(test_case),
                       options.timing,
                       options.test_timeout,
                       std::move(sender),
                       started};
    if (read_in_background(reading,
                           [complete](ReadingEnd end) mutable { complete(std::move(end)); })) {
        return result;
    }
    // No thread to read on: the reading holds the loop, so it enforces the time limit itself.
    std::optional<Clock::time_point> limit;
    if (options.test_timeout && options.test_timeout->limit < Clock::time_point::max() - started) {
        limit = started + std::chrono::duration_cast<Clock::duration>(options.test_timeout->limit);
    }
    bool timed_out = false;
    ReadingEnd end = read_here(*reading, limit, timed_out);
    reading.reset();
    complete(std::move(end), timed_out, true);
    return result;
}

}  // namespace kestro::runner
