// Internal to the runtime: the report of a fatal signal in a test's thread (test_run.hpp) and
// the marks that keep it out of the runtime's own aborts.
#pragma once

#include <signal.h>

#include <cstdint>

namespace kestro::runtime::detail {

// Called by the handler of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT before the disposition
// in force before the runtime's is put back. While a test run is in progress, on a test's
// thread and unless the runtime itself is aborting, writes what the thread's capture holds to
// standard output (and what the threads hold of uncaptured output where it was going) and the
// crash report to standard error. Async-signal-safe.
void report_fatal_signal(int signal_number, const siginfo_t* info, const void* context);

// The state the report reads, kept by test_run.cpp: whether a run is in progress, whether the
// calling thread runs a test, and whether reports carry a backtrace.
bool test_run_in_progress();
void set_test_run_in_progress(bool in_progress);
bool on_test_thread();
void set_crash_backtraces(bool wanted);

// "SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT", or "unknown signal".
const char* fatal_signal_name(int signal_number);
// The calling thread's test tag (test_run.hpp), 0 when none.
std::uint64_t current_test_tag();

// Marks the runtime's own aborts (stack overflow, panics that cannot unwind), whose reports
// are complete without a crash report.
void note_runtime_abort();

// Prepares what the crash report's backtrace needs (the symbolising state, its debug
// information), so that writing one later in a signal handler neither allocates nor locks.
void prepare_signal_backtrace();
// Writes "stack backtrace:\n" and the frames of the calling thread, from the frame whose
// program counter is `start_pc` when one is (0: from the first), to `fd`. Function names are
// written as the symbol tables hold them. Async-signal-safe once prepared.
void write_signal_backtrace(int fd, std::uintptr_t start_pc);

}  // namespace kestro::runtime::detail
