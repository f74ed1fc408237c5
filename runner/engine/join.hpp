// Joining the threads of test cases whose completion is in hand.
#pragma once

#include <optional>
#include <vector>

#include "runner/engine/outcome.hpp"
#include "runtime/threads/thread.hpp"

namespace kestro::runner {

// A thread that panicked after its test case's outcome was decided (in clean-up at thread end,
// say) cannot have passed: an Ok outcome becomes FailedWithMessage "panicked after reporting
// success"; every other outcome stays.
void apply_late_panic(bool panicked, TestCompletion& completion);

// Waits for the thread, if there is one, and applies apply_late_panic with how it ended.
void join_test_thread(std::optional<runtime::JoinHandle>& thread, TestCompletion& completion);

// Threads that sent their completion as the last thing they do (the outcome already tells how
// they ended), left to finish on their own: the run loop does not wait for each to end before it
// starts the next test case. They are joined without waiting once they have ended, and all of
// them before the run goes on past the test cases.
class EndingThreads {
  public:
    EndingThreads() = default;
    EndingThreads(const EndingThreads&) = delete;
    EndingThreads& operator=(const EndingThreads&) = delete;
    ~EndingThreads() { join_all(); }

    void add(std::optional<runtime::JoinHandle> thread);
    // Joins those that have ended; waits for none.
    void join_ended();
    void join_all();

  private:
    std::vector<runtime::JoinHandle> threads_;
};

}  // namespace kestro::runner
