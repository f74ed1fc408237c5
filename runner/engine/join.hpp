// Joining a test case's thread once its completion is in hand.
#pragma once

#include <optional>

#include "runner/engine/outcome.hpp"
#include "runtime/thread.hpp"

namespace kestro::runner {

// Waits for the thread, if there is one. A thread that panicked after it sent its completion
// (in clean-up at thread end, say) cannot have passed: an Ok outcome becomes FailedWithMessage
// "panicked after reporting success"; every other outcome stays.
void join_test_thread(std::optional<runtime::JoinHandle>& thread, TestCompletion& completion);

}  // namespace kestro::runner
