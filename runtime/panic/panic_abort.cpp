#include "runtime/panic/panic_abort.hpp"

#include <cstdlib>
#include <exception>

#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/io/held_output.hpp"
#include "runtime/panic/crash_hook.hpp"
#include "runtime/panic/fatal_signal.hpp"

namespace kestro::runtime::detail {

namespace {

// The handler in force before ours; set once, before any thread starts.
std::terminate_handler previous_terminate = nullptr;

bool current_exception_is_panic() {
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return false;
    }
    try {
        std::rethrow_exception(current);
    } catch (const Panic&) {
        return true;
    } catch (...) {
    }
    return false;
}

[[noreturn]] void on_terminate() {
    if (current_exception_is_panic()) {
        // The hook wrote the report into this thread's capture when one was set; without this,
        // the report and everything the thread printed would be lost with the process.
        if (OutputCapture capture = set_output_capture(nullptr)) {
            {
                std::lock_guard lock(stdout_mutex());
                (void)write_stdout(capture->contents());
            }
            keep_capture_for_crash(std::move(capture));
        }
        abort_with(
            "fatal runtime error: a panic reached a function that cannot unwind, aborting\n");
    }
    if (previous_terminate != nullptr) {
        previous_terminate();
    }
    std::abort();
}

}  // namespace

void abort_with(std::string_view message) {
    note_runtime_abort();
    // What the threads printed and still hold would be lost with the process.
    flush_every_threads_held_output();
    note_abort_message(message);
    {
        std::lock_guard lock(stderr_mutex());
        (void)write_stderr(message);
    }
    std::abort();
}

void install_terminate_handler() {
    const std::terminate_handler old = std::set_terminate(&on_terminate);
    if (old != &on_terminate) {
        previous_terminate = old;
    }
}

}  // namespace kestro::runtime::detail
