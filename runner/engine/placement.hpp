// Starting a test case for the run loop: on a thread of this process, or in a child process when
// the run isolates test cases. Either way the test case sends exactly one completion
// (completion.hpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runner/engine/completion.hpp"
#include "runner/engine/thread_start.hpp"

namespace kestro::runner {

// What the run loop keeps of a started test case until its completion is in hand.
struct StartedTest {
    std::optional<runtime::JoinHandle> thread;  // joined once the completion is in hand
    // Ends the test case before its completion (a timeout, a stop at the first failure) and
    // returns what it printed so far. A thread cannot be ended: it is abandoned and runs on. A
    // completion it still sends is not awaited by anyone.
    std::function<std::string()> stop;
    // Set when the test case could not be started for a shortage that ends as others end (no
    // descriptor, no process left): no completion was sent, and the loop starts it again later.
    // The text is its failure, should nothing be left to wait for.
    std::optional<std::string> deferred;
};

StartedTest start_for_run(const RunOptions& options, bool force_ignore, std::size_t id,
                          TestCase test_case, CompletionSender sender);

// Whether start_for_run runs the test case on a thread of this process.
bool runs_on_own_thread(const RunOptions& options, bool force_ignore, const TestCase& test_case);

// A test case's thread made ahead of its start (start_gate.hpp): `started` is what the loop
// keeps once it has started it.
struct WaitingTest {
    StartedTest started;
    std::shared_ptr<StartGate> gate;
};
// For a test case that runs_on_own_thread; nothing when the system refused the thread.
std::optional<WaitingTest> make_waiting_test(const RunOptions& options, std::size_t id,
                                             TestCase test_case, CompletionSender sender);

// The child-process starter (process_start.cpp).
StartedTest start_in_child_process(const RunOptions& options, std::size_t id, TestCase test_case,
                                   CompletionSender sender);

// How many test cases the isolated run about to start has: a run of one starts its test without
// a fork server (start_here.hpp).
void expect_isolated_starts(std::size_t count);

// Installs, once per process, the SIGINT/SIGTERM handlers that kill every child still running
// before the signal takes its course. The first child start does it; a run that watches for
// interrupts does it first, so that its own handler comes before these.
void install_child_interrupt_handlers();

// In a child forked by this process: SIGINT and SIGTERM as they were before those handlers.
void restore_interrupt_handlers();

// Kills the process group of every child still running. Async-signal-safe: the interrupt path
// calls it from a signal handler.
void kill_all_test_processes() noexcept;

// Whether `pid` is the process of a test case still being read: its reader reaps it should its
// server die first, so nothing else may take its wait status.
bool is_test_process_read(pid_t pid) noexcept;

// The message of a test case stopped by KESTRO_TEST_TIMEOUT.
std::string timed_out_message(const TestTimeout& timeout);

}  // namespace kestro::runner
