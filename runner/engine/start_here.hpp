// An isolated run of one test starts it without a fork server, while the run is still
// single-threaded: it does not wait for a server to be exec'd and set up. The run forks a keeper,
// which forks the test's process, set up as a fresh server's child is (the run's state dropped,
// descriptors closed as exec would, the environment a server's children see), and then plays the
// server's part for that one test: it notes how the process ended on its outcome pipe and kills
// what it left (its group, and its orphans, which come to the keeper as their subreaper). A test
// that stops or kills its parent so reaches its keeper, not the run, and the reading treats the
// keeper as the test's server.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include "runner/engine/completion_wire.hpp"
#include "runner/engine/outcome.hpp"

namespace kestro::runner {

// Whether the next test's process may be started here: this process has one thread, and the
// kernel offers pidfds, which end a keeper safely however late.
bool may_start_here();

struct StartedHere {
    pid_t pid;     // the test's process, also its process group
    pid_t keeper;  // its parent, which notes its end
};

// Forks the keeper and, through it, the test's process. Standard output and error go to
// `output_fd` (-1: the run's own), the report and the keeper's note to `outcome_fd`; the caller
// keeps its copies of both. The error text and `error_number` when either could not be started.
std::expected<StartedHere, std::string> start_here(const wire::Request& request,
                                                   const TestCase& test_case, int output_fd,
                                                   int outcome_fd, int& error_number);

// Whether `pid` is a keeper this process started and has not ended yet.
bool is_keeper(pid_t pid) noexcept;

// Reaps `keeper` once its test's reading ended, if it has ended too; otherwise it is left to
// end_keepers.
void end_keeper(pid_t keeper);

// Ends every keeper still there (the run is over): each is given a moment to end by itself, then
// killed, and reaped.
void end_keepers();

}  // namespace kestro::runner
