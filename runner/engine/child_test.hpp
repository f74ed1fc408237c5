// The child process of one isolated test case, forked by the fork server.
#pragma once

#include "runner/engine/completion_wire.hpp"
#include "runner/engine/outcome.hpp"

namespace kestro::runner {

// What every child process of the fork server needs before its test, done once in the server:
// each child then starts with it, instead of writing the same pages in each child anew.
void prepare_child_processes();

// Runs the test case as a run with capture off would (on the process's one thread, named after
// the test case), with standard output and standard error on `output_fd` when it is not -1,
// writes the report to `outcome_fd` and ends the process.
[[noreturn]] void run_child_test(const wire::Request& request, TestCase test_case, int outcome_fd,
                                 int output_fd);

}  // namespace kestro::runner
