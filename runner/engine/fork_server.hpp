// The fork server: a copy of this executable started once per run with an internal marker in
// its environment. It stays single-threaded, so that it may fork: for each request it forks a
// child that runs one test case, with standard output and standard error on the pipe it was
// handed (when capture is on) and its report on another. The server notes each child's end on
// that child's outcome pipe and kills what is left of its process group.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "runner/engine/completion_wire.hpp"
#include "runner/engine/outcome.hpp"

namespace kestro::runner {

// When this process was started as a fork server: serves until the run closes the connection,
// then ends the process. Otherwise returns.
void serve_if_fork_server(std::span<const TestCase> tests);

// The run's side. Started on first use from the run loop's thread (the server dies with that
// thread) and kept for the life of the process.
class ForkServerClient {
  public:
    // Forks a child for the request; it writes its output to `output_fd` (-1: the run's own
    // standard output and error) and its report to `outcome_fd`. The child's pid, which is also
    // its process group, or the error text.
    std::expected<pid_t, std::string> start(const wire::Request& request, int output_fd,
                                            int outcome_fd);

  private:
    std::optional<std::string> connect();
    int socket_ = -1;
};

ForkServerClient& fork_server();

}  // namespace kestro::runner
