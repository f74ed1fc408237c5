// The default panic hook: the report, the once-per-process backtrace hint, or a backtrace.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "kestro/panic.hpp"
#include "runtime/backtrace.hpp"
#include "runtime/capture.hpp"
#include "runtime/thread.hpp"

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

}  // namespace

void default_hook(const PanicInfo& info) {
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
        (void)write_all(2, report);
    }
}

}  // namespace kestro::runtime
