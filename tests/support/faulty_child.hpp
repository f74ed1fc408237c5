// Runs a child process with a fault injected, for the fault-injection tests: standard streams
// closed at start, thread creation refused with a chosen errno (a seccomp filter on clone3 and
// on clone with CLONE_THREAD), standard output closed by the reader after some bytes, a
// non-blocking standard output read late, or a child without root's privileges.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/subprocess.hpp"

namespace kestro::testing {

struct Faults {
    bool close_stdout = false;  // descriptor 1 closed when the child starts
    bool close_stderr = false;  // descriptor 2 closed when the child starts
    std::optional<int> refuse_threads_errno;
    // The parent reads this many bytes of standard output, then closes the pipe.
    std::optional<std::size_t> close_stdout_after;
    // Standard output is a pipe in non-blocking mode holding one page, which the parent starts
    // reading only after this pause: the child's writes meet a full pipe.
    std::optional<unsigned> nonblocking_stdout_pause_ms;
    // The child's stack may grow without limit (RLIMIT_STACK infinite) inside an address space
    // of this many bytes (RLIMIT_AS), so that an endless recursion ends soon.
    std::optional<unsigned long> unlimited_stack_in_address_space;
    // When the tests run as root: the child runs as this user and group instead, so that file
    // permissions apply to it.
    std::optional<unsigned> run_as_id;
};

// Like run_process (argv, env; stdout and stderr captured) with the faults applied.
ProcessResult run_with_faults(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const Faults& faults);

}  // namespace kestro::testing
