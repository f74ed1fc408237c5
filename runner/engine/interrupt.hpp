// Watching for SIGINT and SIGTERM from the opening of the report files to their commit, so that
// the initial thread learns of them without doing anything in a signal handler beyond one
// write(2): the handler writes the signal number into a pipe; a watcher thread reads it and acts
// on it as the run stands:
// - before the run (the global set-ups): the watcher finishes the files itself (no test ran)
//   and ends the process by the signal;
// - while the run loop waits for completions: it posts a notice into the completion channel;
//   the loop then stops what runs, the driver finishes the report files, and the process ends
//   by the same signal, so its status still says what happened;
// - after the loop (the summary, the tear-downs, the commit): the signal is noted, and the
//   driver ends the process by it once the files are committed.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "runner/cli/options.hpp"

namespace kestro::runner {

// Whether a run watches for interrupts: when it writes report files, whose documents must be
// finished. Otherwise the signals keep their default action, and the process ends at once.
bool watches_interrupts(const RunOptions& options);

// The id of the notice the watcher posts into the completion channel; no test case has it.
inline constexpr std::size_t interrupt_notice_id = static_cast<std::size_t>(-1);

class InterruptWatch {
  public:
    // Installs the handlers and starts the watcher. `before_run` (when given) acts on a signal
    // that arrives before run_starts: it runs on the watcher thread and must end the process.
    explicit InterruptWatch(std::function<void(int)> before_run = nullptr);
    // Stops the watcher and puts the previous handlers back.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The watch that lives, if any (one at a time: a run is not nested).
    static InterruptWatch* active();

    // The run takes the files over: a signal from now on is noted (waits for `before_run` to
    // end the process if it is at work).
    void run_starts();
    // While the loop waits: a signal posts `notice` (at once, if one came already), once.
    void enter_loop(std::function<void()> notice);
    // The loop is done: a signal is only noted.
    void leave_loop();

    // The signal that arrived, or 0.
    int signal() const { return signal_.load(); }

  private:
    void act(int signal);

    enum class Phase { BeforeRun, Running, Loop };
    std::mutex mutex_;
    Phase phase_ = Phase::BeforeRun;
    std::function<void(int)> before_run_;
    std::function<void()> notice_;
    bool noticed_ = false;
    std::atomic<int> signal_{0};
    int pipe_[2] = {-1, -1};
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
    std::thread watcher_;
};

// "SIGINT", "SIGTERM", else "signal {n}".
std::string signal_name(int signal);

// The message of a test case that was still running when the run was interrupted.
std::string interrupted_message(int signal);

// Ends the process by `signal` with its default action (the handlers must be gone).
[[noreturn]] void end_by_signal(int signal);

}  // namespace kestro::runner
