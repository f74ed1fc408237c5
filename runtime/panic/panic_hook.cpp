// The default panic hook: the report, the once-per-process backtrace hint, or a backtrace.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/panic/backtrace.hpp"
#include "runtime/panic/panic_hook.hpp"
#include "runtime/threads/thread.hpp"

namespace kestro::runtime {

namespace {

constexpr std::string_view backtrace_hint =
    "note: run with `KESTRO_BACKTRACE=1` environment variable to display a backtrace\n";

// KESTRO_BACKTRACE is read once, at the first panic: the environment is not safe to read while
// another thread may change it, and one process shows one kind of report.
bool backtraces_wanted() {
    static const bool wanted = [] {
        const char* value = std::getenv("KESTRO_BACKTRACE");
        return value != nullptr && std::string_view(value) != "0";
    }();
    return wanted;
}

// Set by the first report of the process: the hint follows that one only.
std::atomic<bool> first_report_written{false};

// The report built in a fixed buffer (the message cut to what fits), for when building it in
// full runs out of memory. It goes where the full report would go, else to standard error.
void write_report_without_allocating(const PanicInfo& info) {
    char text[1024];
    const std::string_view name = current_thread_name();
    const std::string_view message = info.payload.message();
    const int length =
        std::snprintf(text, sizeof text, "\nthread '%.*s' (%ju) panicked at %s:%ju:%ju:\n%.*s\n",
                      static_cast<int>(std::min<std::size_t>(name.size(), 200)), name.data(),
                      static_cast<std::uintmax_t>(current_thread_id()), info.location.file_name(),
                      static_cast<std::uintmax_t>(info.location.line()),
                      static_cast<std::uintmax_t>(info.location.column()),
                      static_cast<int>(std::min<std::size_t>(message.size(), 600)), message.data());
    if (length <= 0) {
        return;
    }
    const std::string_view report(text, std::min<std::size_t>(length, sizeof text - 1));
    std::lock_guard lock(stderr_mutex());
    if (const OutputCapture capture = output_capture()) {
        try {
            capture->append(report);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    (void)write_stderr(report);
}

void write_report(const PanicInfo& info) {
    // Built in full first, so that a short report reaches the descriptor in one write and
    // concurrent reports cannot interleave even with writers that bypass the lock.
    std::string report = "\nthread '";
    report.append(current_thread_name());
    report.append("' (");
    report.append(std::to_string(current_thread_id()));
    report.append(") panicked at ");
    report.append(info.location.file_name());
    report.append(":");
    report.append(std::to_string(info.location.line()));
    report.append(":");
    report.append(std::to_string(info.location.column()));
    report.append(":\n");
    report.append(info.payload.message());
    report.append("\n");
    const bool backtraces = backtraces_wanted();
    if (backtraces) {
        report += detail::backtrace_text();
    }
    std::lock_guard lock(stderr_mutex());
    if (!first_report_written.exchange(true) && !backtraces) {
        report += backtrace_hint;
    }
    if (const OutputCapture capture = output_capture()) {
        capture->append(report);
    } else {
        (void)write_stderr(report);
    }
}

}  // namespace

void default_hook(const PanicInfo& info) {
    try {
        write_report(info);
    } catch (const std::bad_alloc&) {
        write_report_without_allocating(info);
    }
}

}  // namespace kestro::runtime
