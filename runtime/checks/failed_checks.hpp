// The non-fatal checks that failed, which the runner reads when a test ends. A test's failures
// count into its own counter, which the threads it starts with spawn inherit; a thread without
// one (a test's std::thread, a thread outside any run) counts on itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kestro::runtime {

// The payload a test's result carries when non-fatal checks failed in it: the test fails,
// whatever it returned and whether or not it panicked as expected.
struct FailedChecks {
    std::size_t count = 0;
};

// A test's count, with the test's name for a failure that comes after the test ended (on a
// thread it started and never joined). The top bit of the count marks that end.
struct TestCheckCounter : std::atomic<std::size_t> {
    std::string test_name;
};
using FailedCheckCounter = std::shared_ptr<TestCheckCounter>;

// A counter at zero. Made before the test's thread starts: making it allocates, and the first
// call adds the spawn hook that passes a thread's counter on to the threads it starts.
FailedCheckCounter make_failed_check_counter(std::string test_name = {});

// Ends the counting for the test and returns its count. A check that fails on the counter
// afterwards is reported on standard error
//   "error: the check above failed after its test `{name}` had ended\n"
// after its usual report, a panic on a thread that has the counter (a fatal check, a panic, an
// exception that ends a spawned thread) likewise after its panic report with
//   "error: the thread above panicked after its test `{name}` had ended\n"
// and late_check_failed() is true from then on: the run must fail.
std::size_t end_failed_check_counting(TestCheckCounter& counter);
bool late_check_failed();

// For a process about to end: whether a late failure was reported (or is being reported). A
// late failure after the call is dropped unreported, so that what the process says of its
// outcome stays true.
bool end_late_failures();

// Makes `counter` the calling thread's counter while alive, then restores the one set before.
// Allocates nothing.
class FailedCheckScope {
  public:
    explicit FailedCheckScope(FailedCheckCounter counter);
    ~FailedCheckScope();
    FailedCheckScope(const FailedCheckScope&) = delete;
    FailedCheckScope& operator=(const FailedCheckScope&) = delete;

  private:
    FailedCheckCounter previous_;
};

// The count on this thread itself since the last call; resets it.
std::size_t take_failed_checks();

// "1 non-fatal check failed", "2 non-fatal checks failed".
std::string failed_checks_text(std::size_t count);

namespace detail {
// A failed non-fatal check reported at `position` ("file:line" or "file:line:column"), for
// failures whose position comes from elsewhere than a std::source_location (another framework's
// assertions).
void check_failed_nonfatal_at(std::string_view position, std::string_view message);
}  // namespace detail

}  // namespace kestro::runtime
