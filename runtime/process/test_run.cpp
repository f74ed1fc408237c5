// The span of a test run: the flags the fatal-signal report and the exit() check read, the
// handlers they need (installed at the first run, kept for the process), and the mark of test
// threads, which threads started by a test inherit.
#include "runtime/process/test_run.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/io/capture.hpp"
#include "runtime/io/held_output.hpp"
#include "runtime/panic/crash_hook.hpp"
#include "runtime/panic/fatal_signal.hpp"
#include "runtime/process/end_hooks.hpp"
#include "runtime/threads/thread.hpp"
#include "runtime/threads/thread_local_slot.hpp"

namespace kestro::runtime {

namespace {

constinit thread_local bool test_thread = false;
constinit thread_local std::uint64_t test_tag = 0;
std::atomic<bool> exit_guard{false};

// The output buffer of the test the thread runs for, kept alive by the slot; the plain pointer
// is what the exit() check reads.
struct TestOutputTag {};
using TestOutput = detail::ThreadLocalSlot<OutputCapture, TestOutputTag>;
constinit thread_local CaptureBuffer* test_output_raw = nullptr;

OutputCapture exchange_test_output(OutputCapture output) {
    test_output_raw = output.get();
    TestOutput::get().swap(output);
    return output;
}

bool test_abandoned() {
    return test_output_raw != nullptr && test_output_raw->abandoned();
}

// The dispositions of SIGFPE, SIGILL and SIGABRT before ours; SIGSEGV and SIGBUS belong to the
// stack-overflow handler, which calls the report itself.
struct sigaction previous_fpe;
struct sigaction previous_ill;
struct sigaction previous_abrt;

struct sigaction* previous_of(int signal_number) {
    switch (signal_number) {
        case SIGFPE:
            return &previous_fpe;
        case SIGILL:
            return &previous_ill;
        default:
            return &previous_abrt;
    }
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
    detail::report_fatal_signal(signal_number, info, context);
    detail::run_crash_hook(signal_number, info->si_addr);
    run_end_hooks();
    sigaction(signal_number, previous_of(signal_number), nullptr);
    // A fault comes again when the instruction runs again; a raised signal must be sent again.
    if (info->si_code <= 0) {
        raise(signal_number);
    }
}

// Runs before every handler registered earlier (they run in reverse order), and sees the status.
void on_exit_during_run(int status, void*) {
    if (test_abandoned()) {
        for (;;) {
            pause();
        }
    }
    if (!detail::test_run_in_progress() && !exit_guard.load()) {
        return;
    }
    std::string line = "error: thread '";
    line.append(current_thread_name());
    line.append("' (");
    line.append(std::to_string(current_thread_id()));
    line.append(") called exit(");
    line.append(std::to_string(status));
    line.append(") during the test run\n");
    // What the threads printed goes out before the process ends without flushing anything.
    flush_every_threads_held_output();
    (void)write_stderr(line);
    run_end_hooks();
    _exit(101);
}

void install_once() {
    // Not std::call_once, whose first call always ends in a futex wake-up.
    static const bool installed = [] {
        const char* backtrace = std::getenv("KESTRO_BACKTRACE");
        const bool backtraces = backtrace != nullptr && std::string_view(backtrace) != "0";
        if (backtraces) {
            detail::prepare_signal_backtrace();
        }
        detail::set_crash_backtraces(backtraces);
        struct sigaction action = {};
        action.sa_sigaction = &on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGFPE, &action, &previous_fpe);
        sigaction(SIGILL, &action, &previous_ill);
        sigaction(SIGABRT, &action, &previous_abrt);
        install_stack_overflow_guard();  // SIGSEGV and SIGBUS, for programs without run_process
        on_exit(&on_exit_during_run, nullptr);
        add_spawn_hook([]() -> std::function<void()> {
            if (!test_thread) {
                return nullptr;
            }
            OutputCapture output = test_output_raw != nullptr ? TestOutput::get() : nullptr;
            return [tag = test_tag, output = std::move(output)] {
                test_thread = true;
                test_tag = tag;
                (void)exchange_test_output(output);
            };
        });
        return true;
    }();
    (void)installed;
}

}  // namespace

namespace detail {
bool on_test_thread() {
    return test_thread;
}
std::uint64_t current_test_tag() {
    return test_tag;
}
}  // namespace detail

void guard_exit_from_now() {
    install_once();
    exit_guard.store(true);
}

void end_exit_guard() {
    exit_guard.store(false);
}

bool exit_guarded() {
    return exit_guard.load();
}

TestRunGuard::TestRunGuard() {
    install_once();
    detail::set_test_run_in_progress(true);
}

TestRunGuard::~TestRunGuard() {
    detail::set_test_run_in_progress(false);
}

TestThreadScope::TestThreadScope(OutputCapture test_output, std::uint64_t tag)
    : previous_(test_thread),
      previous_tag_(test_tag),
      previous_output_(exchange_test_output(std::move(test_output))) {
    test_thread = true;
    test_tag = tag;
}

TestThreadScope::~TestThreadScope() {
    test_thread = previous_;
    test_tag = previous_tag_;
    (void)exchange_test_output(std::move(previous_output_));
}

}  // namespace kestro::runtime
