// The report of a fatal signal on a test's thread, written from the signal handler: only
// async-signal-safe calls (write, gettid, pause), no lock, no allocation. The capture's bytes
// are read through the buffer's lock-free reader, the thread's name from plain thread-local
// data, and the backtrace from state prepared when the run started.
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "runtime/io/capture.hpp"
#include "runtime/io/held_output.hpp"
#include "runtime/panic/fatal_signal.hpp"
#include "runtime/panic/signal_text.hpp"
#include "runtime/threads/stack_guard.hpp"

namespace kestro::runtime::detail {

namespace {

constexpr const char* isolation_note =
    "note: run with `KESTRO_TEST_ISOLATION=process` environment variable to keep the run going "
    "past a crash\n";

std::atomic<bool> run_in_progress{false};
std::atomic<bool> runtime_aborting{false};
std::atomic<bool> backtraces{false};
// The thread writing a crash report (0: none yet); one report per process.
std::atomic<long> reporting_thread{0};

// Where the thread was when the signal came: the first frame of the backtrace worth showing.
std::uintptr_t interrupted_pc(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (uc == nullptr) {
        return 0;
    }
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

// What the test printed and has not reached its descriptor yet: its capture, or without one
// the output the threads hold.
void write_captured_bytes() {
    if (const CaptureBuffer* capture = signal_safe_capture()) {
        capture->for_each_published_chunk(
            [](const char* data, std::size_t length) { write_raw(1, data, length); });
    }
    write_held_output_from_signal_handler();
}

}  // namespace

const char* fatal_signal_name(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "unknown signal";
    }
}

bool test_run_in_progress() {
    return run_in_progress.load(std::memory_order_acquire);
}

void set_test_run_in_progress(bool in_progress) {
    run_in_progress.store(in_progress, std::memory_order_release);
}

void set_crash_backtraces(bool wanted) {
    backtraces.store(wanted, std::memory_order_release);
}

void note_runtime_abort() {
    runtime_aborting.store(true, std::memory_order_release);
}

void report_fatal_signal(int signal_number, const siginfo_t* info, const void* context) {
    if (!test_run_in_progress() || runtime_aborting.load(std::memory_order_acquire) ||
        !on_test_thread()) {
        return;
    }
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    if (!reporting_thread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            return;  // the report itself failed: the signal takes its course
        }
        // Another thread's report is being written and its signal will end the process.
        for (;;) {
            pause();
        }
    }
    write_captured_bytes();
    {
        SignalText text(2);
        const SignalSafeName name = signal_safe_thread_name();
        text.add("\nthread '");
        text.add(name.text, name.length);
        text.add("' (");
        text.add_number(static_cast<std::uint64_t>(self));
        text.add(") crashed: signal ");
        text.add_number(static_cast<std::uint64_t>(signal_number));
        text.add(" (");
        text.add(fatal_signal_name(signal_number));
        text.add(")");
        if (signal_number == SIGSEGV || signal_number == SIGBUS) {
            text.add(" at address ");
            text.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
        }
        text.add("\n");
    }
    if (backtraces.load(std::memory_order_acquire)) {
        write_signal_backtrace(2, interrupted_pc(context));
    }
    SignalText note(2);
    note.add(isolation_note);
}

}  // namespace kestro::runtime::detail
