// Where a thread made ahead for a test case waits until the run loop starts it, or releases it
// (it then ends without running anything). It watches for a while before it sleeps: the loop
// starts it once the test case before it has ended and been reported, often sooner than a
// sleeping thread could be woken.
#pragma once

#include <atomic>
#include <chrono>

#include "runner/engine/spin_wait.hpp"

namespace kestro::runner {

// Started or released once, by another thread than the one that waits.
class StartGate {
  public:
    // On the waiting thread: true once started, false once released.
    bool wait(std::chrono::nanoseconds spin) noexcept {
        (void)spin_until([this] { return state_.load(std::memory_order_acquire) != waiting; },
                         spin);
        int state = state_.load(std::memory_order_acquire);
        while (state == waiting) {
            state_.wait(waiting, std::memory_order_acquire);
            state = state_.load(std::memory_order_acquire);
        }
        return state == started;
    }
    bool was_started() const noexcept { return state_.load(std::memory_order_acquire) == started; }
    void start() noexcept { open(started); }
    void release() noexcept { open(released); }

  private:
    static constexpr int waiting = 0;
    static constexpr int started = 1;
    static constexpr int released = 2;

    void open(int state) noexcept {
        state_.store(state, std::memory_order_release);
        state_.notify_one();
    }
    std::atomic<int> state_{waiting};
};

}  // namespace kestro::runner
