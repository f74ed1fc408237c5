// Joining test threads: at once, or once they have ended by themselves.
#include "runner/engine/join.hpp"

#include <utility>

namespace kestro::runner {

// Settles what a test thread's end means for its completion. Joining a single thread feeds its
// panic flag into the outcome, while threads kept in the list are joined with their result
// dropped, so a late panic there changes no outcome.
void apply_late_panic(bool panicked, TestCompletion& completion) {
    if (panicked && std::holds_alternative<outcome::Ok>(completion.outcome)) {
        completion.outcome = outcome::FailedWithMessage{"panicked after reporting success"};
    }
}

void join_test_thread(std::optional<runtime::JoinHandle>& thread, TestCompletion& completion) {
    if (!thread) {
        return;
    }
    apply_late_panic(thread->join(), completion);
}

void EndingThreads::add(std::optional<runtime::JoinHandle> thread) {
    if (thread) {
        threads_.push_back(std::move(*thread));
    }
}

void EndingThreads::join_ended() {
    // A thread still running gives no value from try_join, so its handle stays for a later call or
    // for join_all.
    std::erase_if(threads_,
                  [](runtime::JoinHandle& thread) { return thread.try_join().has_value(); });
}

void EndingThreads::join_all() {
    for (runtime::JoinHandle& thread : threads_) {
        (void)thread.join();
    }
    threads_.clear();
}

}  // namespace kestro::runner
