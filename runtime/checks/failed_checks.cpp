// Non-fatal check failures: their report, written where a panic report would go, and their
// count: the test's counter when the thread has one, else the thread's own.
#include "runtime/checks/failed_checks.hpp"

#include <functional>
#include <mutex>
#include <string>

#include "kestro/checks.hpp"
#include "runtime/checks/check_context.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/io/io.hpp"
#include "runtime/threads/thread.hpp"
#include "runtime/threads/thread_local_slot.hpp"

namespace kestro::runtime {
namespace {

constinit thread_local std::size_t failed_on_this_thread = 0;

// The thread's counter, kept alive by the slot; the plain pointer is what a failing check reads,
// so a thread that never fails a check never builds the slot.
struct CounterTag {};
using CurrentCounter = detail::ThreadLocalSlot<FailedCheckCounter, CounterTag>;
constinit thread_local TestCheckCounter* current_counter_raw = nullptr;

constexpr std::size_t test_ended_bit = ~(~std::size_t{0} >> 1);
std::atomic<bool> late_failure{false};

FailedCheckCounter exchange_counter(FailedCheckCounter counter) {
    current_counter_raw = counter.get();
    CurrentCounter::get().swap(counter);
    return counter;
}

void pass_counter_to_new_threads() {
    add_spawn_hook([]() -> std::function<void()> {
        if (current_counter_raw == nullptr) {
            return {};
        }
        return [counter = CurrentCounter::get()] { (void)exchange_counter(counter); };
    });
}

}  // namespace

FailedCheckCounter make_failed_check_counter(std::string test_name) {
    static std::once_flag added;
    std::call_once(added, pass_counter_to_new_threads);
    auto counter = std::make_shared<TestCheckCounter>();
    counter->store(0);
    counter->test_name = std::move(test_name);
    return counter;
}

std::size_t end_failed_check_counting(TestCheckCounter& counter) {
    return counter.fetch_or(test_ended_bit) & ~test_ended_bit;
}

bool late_check_failed() {
    return late_failure.load();
}

FailedCheckScope::FailedCheckScope(FailedCheckCounter counter)
    : previous_(exchange_counter(std::move(counter))) {}

FailedCheckScope::~FailedCheckScope() {
    (void)exchange_counter(std::move(previous_));
}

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
void check_failed_nonfatal_at(std::string_view position, std::string_view message) {
    bool late = false;
    if (current_counter_raw != nullptr) {
        late = (current_counter_raw->fetch_add(1) & test_ended_bit) != 0;
    } else {
        ++failed_on_this_thread;
    }
    std::string report = "\nthread '";
    report.append(current_thread_name());
    report.append("' (");
    report.append(std::to_string(current_thread_id()));
    report.append(") check failed at ");
    report.append(position);
    report.append(":\n");
    report.append(message);
    report.append("\n");
    if (late) {
        // The test's capture was read when it ended: only standard error still reaches anyone.
        report.append("error: the check above failed after its test `");
        report.append(current_counter_raw->test_name);
        report.append("` had ended\n");
        late_failure.store(true);
    }
    std::lock_guard lock(stderr_mutex());
    if (late) {
        (void)write_stderr(report);
    } else if (const OutputCapture capture = output_capture()) {
        capture->append(report);
    } else {
        (void)write_stderr(report);
    }
}

namespace {

void report_failed_check(std::string_view message, std::source_location location) {
    std::string position = location.file_name();
    position.append(":");
    position.append(std::to_string(location.line()));
    position.append(":");
    position.append(std::to_string(location.column()));
    check_failed_nonfatal_at(position, message);
}

}  // namespace

void check_failed_nonfatal_static(std::string_view report, std::source_location location,
                                  Message message) {
    if (!has_context(message)) {
        report_failed_check(report, location);
    } else {
        report_failed_check(with_context(std::string(report), message), location);
    }
}

void check_failed_nonfatal(std::string report, std::source_location location, Message message) {
    if (!has_context(message)) {
        report_failed_check(report, location);
    } else {
        report_failed_check(with_context(std::move(report), message), location);
    }
}

}  // namespace detail
}  // namespace kestro::runtime
