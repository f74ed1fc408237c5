// What the runtime guards while a test run is in progress: the span of the run, and the threads
// that run tests (a test's own thread and the threads it starts through spawn).
//
// While a TestRunGuard lives:
// - a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on a test's thread writes what the
//   thread's capture holds so far to standard output, then to standard error
//     "\nthread '{name}' ({OS thread id}) crashed: signal {number} ({SIGNAME})\n"
//   with " at address 0x{hex}" before the line feed for SIGSEGV and SIGBUS, a backtrace when
//   KESTRO_BACKTRACE (read when the guard starts) is set and not "0", and the line
//     "note: run with `KESTRO_TEST_ISOLATION=process` environment variable to keep the run
//     going past a crash\n" (one line);
//   then the process ends by that signal. The runtime's own aborts (stack overflow, panics
//   that cannot unwind) add nothing to their reports; signals on other threads take their
//   usual course.
// - exit() from any thread ends the process with status 101 after
//     "error: thread '{name}' ({OS thread id}) called exit({status}) during the test run\n"
//   on standard error: a test cannot end the run with a status that hides its failures.
//   The runner's own ways of ending (_exit after the run) are not affected.
// - exit() from a thread whose test was abandoned (the test's output buffer abandoned: timed
//   out, stopped), captured or not, never returns and ends nothing: the thread waits there for
//   the process to end, so that a test the run gave up on cannot change the status or the
//   reports.
#pragma once

#include <cstdint>

#include "runtime/io/capture.hpp"

namespace kestro::runtime {

// The same exit() check, from the call on (before the table is read, so that set-ups,
// tear-downs and row functions are covered too) until the process ends through exit_process,
// or end_exit_guard lifts it (a process whose tests end it by their own exit status).
void guard_exit_from_now();
void end_exit_guard();
bool exit_guarded();

class TestRunGuard {
  public:
    TestRunGuard();
    ~TestRunGuard();
    TestRunGuard(const TestRunGuard&) = delete;
    TestRunGuard& operator=(const TestRunGuard&) = delete;
};

// Marks the calling thread as running a test while alive (and restores the mark it had), with
// the buffer of the test's output, which the run abandons when it gives up on the test: the
// mark tells so even when the output is not captured into it. The tag (0: none) tells the
// crash hook (crash_hook.hpp) which test a crashing thread ran. Threads the test starts through
// spawn inherit all three.
class TestThreadScope {
  public:
    explicit TestThreadScope(OutputCapture test_output = nullptr, std::uint64_t tag = 0);
    ~TestThreadScope();
    TestThreadScope(const TestThreadScope&) = delete;
    TestThreadScope& operator=(const TestThreadScope&) = delete;

  private:
    bool previous_;
    std::uint64_t previous_tag_;
    OutputCapture previous_output_;
};

}  // namespace kestro::runtime
