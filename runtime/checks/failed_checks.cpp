// Non-fatal check failures: their report, written where a panic report would go, and their
// count: the test's counter when the thread has one, else the thread's own. Failures and panics
// on a thread that outlived its test go to standard error and fail the run.
#include "runtime/checks/failed_checks.hpp"

#include <functional>
#include <mutex>
#include <new>
#include <string>

#include "kestro/checks.hpp"
#include "runtime/checks/check_context.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/io/io.hpp"
#include "runtime/panic/panic_hook.hpp"
#include "runtime/threads/leaked.hpp"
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

// Held while a late failure is noted and reported, and while the process's outcome is made
// final (end_late_failures): a failure either counts and is reported in full, or comes after
// that and is dropped.
std::mutex& late_mutex() {
    struct Late;
    return detail::leaked_instance<std::mutex, Late>();
}
bool late_failures_ended = false;  // under late_mutex

FailedCheckCounter exchange_counter(FailedCheckCounter counter) {
    current_counter_raw = counter.get();
    CurrentCounter::get().swap(counter);
    return counter;
}

bool outlived_its_test() {
    return current_counter_raw != nullptr && (current_counter_raw->load() & test_ended_bit) != 0;
}

// The report and the line that names the test go out in one piece.
void report_late_failure(std::string_view report) {
    std::lock_guard late(late_mutex());
    if (!late_failures_ended) {
        late_failure.store(true);
        (void)write_stderr(report);
    }
}

// Puts a private capture in place of the thread's while alive, and the thread's back after.
class CaptureSwap {
  public:
    explicit CaptureSwap(OutputCapture replacement)
        : previous_(set_output_capture(std::move(replacement))) {}
    ~CaptureSwap() { (void)set_output_capture(std::move(previous_)); }
    CaptureSwap(const CaptureSwap&) = delete;
    CaptureSwap& operator=(const CaptureSwap&) = delete;

  private:
    OutputCapture previous_;
};

// A panic on a thread whose test has ended (a fatal check, a panic, an exception that ended a
// spawned thread): its test's capture was read when the test ended, so the report the hook
// writes is taken aside and goes to standard error. A panic that cannot unwind is left to the
// hook, which keeps standard error until the abort: the process's end tells then.
bool report_panic_after_its_test(void (*report)(const PanicInfo&), const PanicInfo& info) {
    if (!info.can_unwind || !outlived_its_test()) {
        return false;
    }
    constexpr std::string_view before = "error: the thread above panicked after its test `";
    constexpr std::string_view after = "` had ended\n";
    const std::string& test_name = current_counter_raw->test_name;
    try {
        std::string text;
        {
            auto aside = std::make_shared<CaptureBuffer>();
            const CaptureSwap swap(aside);
            report(info);
            text = aside->contents();
        }
        text.append(before).append(test_name).append(after);
        report_late_failure(text);
    } catch (const std::bad_alloc&) {
        // No memory to take the report aside: the hook writes it straight to standard error.
        std::lock_guard late(late_mutex());
        if (!late_failures_ended) {
            late_failure.store(true);
            const CaptureSwap swap(nullptr);
            report(info);
            std::lock_guard lock(stderr_mutex());
            for (const std::string_view piece : {before, std::string_view(test_name), after}) {
                (void)write_all(2, piece);
            }
        }
    }
    return true;
}

void pass_counter_to_new_threads() {
    add_spawn_hook([]() -> std::function<void()> {
        if (current_counter_raw == nullptr) {
            return {};
        }
        return [counter = CurrentCounter::get()] { (void)exchange_counter(counter); };
    });
    detail::set_panic_report_override(&report_panic_after_its_test);
}

}  // namespace

FailedCheckCounter make_failed_check_counter(std::string test_name) {
    // Not std::call_once, whose first call always ends in a futex wake-up.
    static const bool added = (pass_counter_to_new_threads(), true);
    (void)added;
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

bool end_late_failures() {
    // Not std::call_once, whose first call always ends in a futex wake-up.
    static const bool failed = [] {
        // Not waited for: a failure being reported (its writer may be stuck on a full pipe)
        // counts, and those after it only add to a failed run.
        if (!late_mutex().try_lock()) {
            return true;
        }
        late_failures_ended = true;
        const bool any = late_failure.load();
        late_mutex().unlock();
        return any;
    }();
    return failed;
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
    }
    if (late) {
        report_late_failure(report);
        return;
    }
    std::lock_guard lock(stderr_mutex());
    if (const OutputCapture capture = output_capture()) {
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
