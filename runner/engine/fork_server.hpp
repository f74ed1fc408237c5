// The fork server: a copy of this executable started with the run with an internal marker in
// its environment. It stays single-threaded, so that it may fork: it forks children ahead
// (spares) as the run asks for them and announces each to the run with a channel to it. The run
// hands a test straight to a spare, which runs that one test case, with standard output and
// standard error on the pipe it was handed (when capture is on) and its report on another, and
// then claims the spare at its server with that outcome pipe. The server notes each child's end
// on that pipe and kills what is left of it: its process group, and the orphans it left, which
// come to the server as their subreaper. Forks happen while the run goes on, never while it
// waits for a start.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/engine/completion_wire.hpp"
#include "runner/engine/outcome.hpp"

namespace kestro::runner {

// When this process was started as a fork server: serves until the run closes the connection,
// then ends the process. Otherwise returns.
void serve_if_fork_server(std::span<const TestCase> tests);

// The children of this process, as the kernel lists them for each thread; empty where it does
// not. Orphans are then still killed through their groups as the run ends.
std::vector<pid_t> child_processes();

// Whether an environment entry ("NAME=value") is one of the run's settings that a child must
// never act on: the build system's shard, report-file and premature-exit protocol, and this
// process's own isolation settings.
bool stripped_from_children(std::string_view entry);

// The run's side: a few servers, each started from the run loop's thread when the spares run
// out (a server dies with that thread) and kept until shut_down, and the pool of the spares they
// announced; a server that is gone or does not answer is replaced.
class ForkServerClient {
  public:
    struct Started {
        pid_t pid;     // the child's pid, which is also its process group
        pid_t server;  // the server that forked it
    };
    // Hands the request to the oldest spare of the first `servers` servers (waiting for one when
    // there is none); it writes its output to `output_fd` (-1: the run's own standard output and
    // error) and its report to `outcome_fd`. The child, or the error text; `error_number` tells a
    // shortage of resources (EMFILE, EAGAIN) from other failures.
    std::expected<Started, std::string> start(const wire::Request& request, int output_fd,
                                              int outcome_fd, std::size_t servers,
                                              int* error_number = nullptr);

    // Ends `server` if it is still in use (it stopped answering for a test); the next start on
    // its turn starts a fresh one.
    void retire(pid_t server);

    // Ends every server: each kills and reaps what it started, and this process reaps it. Every
    // wait is bounded. The next start starts fresh servers.
    void shut_down();

    // A test's keeper was forked by this process itself (start_here.hpp): what outlives it comes
    // here, and the run's end kills and reaps it with the keepers still at work.
    void note_started_here();

  private:
    struct Connection {
        int socket = -1;
        pid_t pid = 0;
        std::size_t owed = 0;  // spares asked for and not yet announced
        bool stopped = false;  // found stopped (by a test): its spares are not used
    };
    // A child a server forked ahead, waiting on its channel for the one test it will run.
    struct Spare {
        std::uint64_t serial;
        pid_t pid;
        int channel;
        std::size_t server;  // index in servers_
    };
    // Spares each server keeps forked ahead: it forks the next while the run hands out others.
    static constexpr std::size_t spares_per_server = 2;

    int connect(Connection& server);  // 0, or the error number
    void end_server(std::size_t index);
    void end_orphans_locked(bool spare_keepers);
    bool grant(std::size_t index, std::uint32_t credits);
    void top_up(std::size_t servers);
    bool take_announcements(std::size_t index, int& failure);
    bool collect(std::size_t servers, int timeout_ms, int& failure, bool& gone);
    std::size_t pool_limit();
    static bool has_ended(const Connection& server);
    static bool is_stopped(const Connection& server);
    std::size_t spares_held() const;
    std::size_t held_by(std::size_t index) const;

    std::mutex mutex_;
    std::vector<Connection> servers_;
    std::deque<Spare> pool_;  // oldest first
    std::size_t pool_limit_ = 0;
    std::atomic<bool> started_here_{false};
};

ForkServerClient& fork_server();

// A descriptor that becomes readable when the process ends (any process, not only a child);
// negative when the kernel offers none.
int open_pidfd(pid_t pid);

}  // namespace kestro::runner
