// Non-fatal check failures: their report, written where a panic report would go, and the count
// of them on each thread.
#include "runtime/failed_checks.hpp"

#include <mutex>
#include <string>

#include "kestro/checks.hpp"
#include "runtime/capture.hpp"
#include "runtime/io.hpp"
#include "runtime/thread.hpp"

namespace kestro::runtime {
namespace {

thread_local std::size_t failed_on_this_thread = 0;

}  // namespace

std::size_t take_failed_checks() {
    const std::size_t count = failed_on_this_thread;
    failed_on_this_thread = 0;
    return count;
}

std::string failed_checks_text(std::size_t count) {
    return std::to_string(count) +
           (count == 1 ? " non-fatal check failed" : " non-fatal checks failed");
}

namespace detail {

// "\nthread '{}' ({}) check failed at {}:\n{}\n", built in full and written in one piece, like
// a panic report.
void check_failed_nonfatal_static(std::string_view message, std::source_location location) {
    ++failed_on_this_thread;
    std::string report = "\nthread '";
    report.append(current_thread_name());
    report.append("' (");
    report.append(std::to_string(current_thread_id()));
    report.append(") check failed at ");
    report.append(location.file_name());
    report.append(":");
    report.append(std::to_string(location.line()));
    report.append(":");
    report.append(std::to_string(location.column()));
    report.append(":\n");
    report.append(message);
    report.append("\n");
    std::lock_guard lock(stderr_mutex());
    if (const OutputCapture capture = output_capture()) {
        capture->append(report);
    } else {
        (void)write_all(2, report);
    }
}

void check_failed_nonfatal(std::string message, std::source_location location) {
    check_failed_nonfatal_static(message, location);
}

}  // namespace detail
}  // namespace kestro::runtime
