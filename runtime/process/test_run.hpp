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
#pragma once

namespace kestro::runtime {

class TestRunGuard {
  public:
    TestRunGuard();
    ~TestRunGuard();
    TestRunGuard(const TestRunGuard&) = delete;
    TestRunGuard& operator=(const TestRunGuard&) = delete;
};

// Marks the calling thread as running a test while alive (and restores the mark it had).
class TestThreadScope {
  public:
    TestThreadScope();
    ~TestThreadScope();
    TestThreadScope(const TestThreadScope&) = delete;
    TestThreadScope& operator=(const TestThreadScope&) = delete;

  private:
    bool previous_;
};

}  // namespace kestro::runtime
