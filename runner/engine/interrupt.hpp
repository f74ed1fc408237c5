// Watching for SIGINT and SIGTERM during a run, so that the initial thread learns of them without
// doing anything in a signal handler beyond one write(2): the handler writes the signal number
// into a pipe; a watcher thread reads it and calls the notice (which posts into the completion
// channel). The run loop then stops what runs, the driver finishes the report files, and the
// process ends by the same signal, so its status still says what happened.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <functional>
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
    // Installs the handlers and starts the watcher; `notice` runs on the watcher thread, once.
    explicit InterruptWatch(std::function<void()> notice);
    // Stops the watcher and puts the previous handlers back.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal that arrived, or 0.
    int signal() const { return signal_.load(); }

  private:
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
