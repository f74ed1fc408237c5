// What the run reads of one test case's child process, and when it has read enough: its outcome
// pipe (the child's report, then the server's note of how the child ended), its output pipe (when
// captured, kept bounded) and a pidfd that tells when the process ended. The reading thread (or
// the run loop's thread, when no thread could be started) feeds it what is ready; it says when the
// outcome is decided and what it is made of.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runner/engine/outcome.hpp"
#include "runtime/io/capture_buffer.hpp"

namespace kestro::runner {

// Once the server told how the test's process ended, what it left behind has been killed; its
// output is read until the pipe ends, but not waited for beyond this.
inline constexpr int drain_ms = 1000;
// How long the server may take to tell how the test's process ended, once it has ended.
inline constexpr int status_timeout_ms = 5000;

inline constexpr std::string_view server_gone_message =
    "the fork server ended while this test was running";
inline constexpr std::string_view server_silent_message =
    "the fork server did not tell how the test process ended";

// What the run keeps of a test process's output: bounded as a thread's capture is (its first and
// last parts, and how much was dropped between), and nothing more once the run stopped waiting
// for the test. (Not the buffer's own abandon: no thread of this process is left behind.)
struct KeptOutput {
    runtime::CaptureBuffer bytes;
    std::atomic<bool> closed{false};

    void append(std::string_view more) {
        if (!closed.load(std::memory_order_acquire)) {
            bytes.append(more);
        }
    }
};

// The descriptors of one test process, each owned by the reading from then on.
struct TestProcess {
    pid_t pid = 0;     // also its process group
    pid_t server = 0;  // the fork server that forked it
    int outcome_fd = -1;
    int output_fd = -1;   // -1 without capture
    int process_fd = -1;  // -1 when the kernel offers no pidfd
};

// How the reading ended.
struct ReadingEnd {
    std::string records;  // the outcome pipe's bytes
    // How the test's process ended, when this process reaped it itself: its server died first
    // and the process came to this one, a child subreaper.
    std::optional<int> reaped_status;
    // Why the outcome is not known (the server gone or silent); nothing when it is.
    std::optional<std::string_view> lost;
    RunClock::time_point ended;
};

class ProcessReading {
  public:
    enum Source : unsigned { Outcome, Output, Process, source_count };

    // `output` receives the output pipe's bytes (bounded by the buffer's limit).
    ProcessReading(TestProcess process, std::shared_ptr<KeptOutput> output);
    ~ProcessReading();
    ProcessReading(const ProcessReading&) = delete;
    ProcessReading& operator=(const ProcessReading&) = delete;

    const TestProcess& process() const { return process_; }
    // The descriptor to wait on for `source`, or -1 while it needs no waiting.
    int watched(Source source) const;
    // Takes what `source` has ready (one read into `buffer`; the descriptor said it would not
    // block).
    void take(Source source, std::span<char> buffer, RunClock::time_point now);
    // Applies the rules at `now`; the end once the outcome is decided or known to be lost.
    std::optional<ReadingEnd> settle(RunClock::time_point now);
    // When settle must be called again though nothing is ready.
    std::optional<RunClock::time_point> deadline() const { return deadline_; }
    // Ends the reading where it is: the run stopped waiting for the test.
    ReadingEnd give_up(RunClock::time_point now) { return end(std::nullopt, now); }

  private:
    // The test's own wait status through its pidfd, once it came to this process.
    std::optional<int> reap_here();
    ReadingEnd end(std::optional<std::string_view> lost, RunClock::time_point now);

    TestProcess process_;
    std::shared_ptr<KeptOutput> output_;
    std::string records_;
    std::array<bool, source_count> open_{};
    bool decided_ = false;        // the test's wait status is known
    bool process_ended_ = false;  // its pidfd said so
    bool server_gone_ = false;    // the outcome pipe ended without the status
    std::optional<int> reaped_;   // the status taken here
    std::optional<RunClock::time_point> deadline_;
    std::optional<RunClock::time_point> reap_until_;  // the last try to reap it here
};

}  // namespace kestro::runner
