// The one hook a fatal signal calls beside the crash report: the runner finishes its report files
// there before the process ends by the signal. It runs in the signal handler of the thread that
// took the signal, once per process, and must be async-signal-safe itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/io/capture.hpp"

namespace kestro::runtime {

struct FatalCrash {
    int signal_number;
    // "thread '{name}' ({OS thread id}) crashed: signal {number} ({SIGNAME})", with
    // " at address 0x{hex}" for SIGSEGV and SIGBUS, as the crash report has it; after a runtime
    // abort (stack overflow, a panic that cannot unwind) a line feed and the abort's message.
    std::string_view text;
    // The crashing thread's test tag (test_run.hpp), 0 when it runs no tagged test.
    std::uint64_t test_tag;
    // What the crashing thread captured, or nothing (capture off, not a test's thread).
    const CaptureBuffer* capture;
};

using CrashHook = void (*)(const FatalCrash& crash) noexcept;

// Sets the hook (nullptr removes it).
void set_crash_hook(CrashHook hook);

namespace detail {
// Called by the fatal-signal handlers before the end hooks. A second thread that crashes while
// the hook runs waits there for the process to end.
void run_crash_hook(int signal_number, const void* fault_address) noexcept;
// The capture a runtime abort took off its thread to write it out: still the crash's output.
void keep_capture_for_crash(OutputCapture capture);
// The message of a runtime abort, kept for the crash text (a literal, or text that lives until
// the abort).
void note_abort_message(std::string_view message);
}  // namespace detail

}  // namespace kestro::runtime
