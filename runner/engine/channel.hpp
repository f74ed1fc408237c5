// An unbounded multi-producer, single-consumer channel with a timed receive: the completion
// channel between test threads and the run loop. A value can be prepared (its node allocated)
// ahead of time, so that sending it later allocates nothing: a test thread that runs out of memory
// still completes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "runner/engine/spin_wait.hpp"

namespace kestro::runner {

template <class T>
class Channel {
  public:
    // A value in a node of its own, ready to be sent without allocating.
    class Prepared {
      public:
        explicit Prepared(T value) { node_.push_back(std::move(value)); }
        T& value() { return node_.front(); }

      private:
        friend class Channel;
        std::list<T> node_;
    };

    void send(T value) { send(Prepared(std::move(value))); }

    // Allocates nothing: the node moves into the queue.
    void send(Prepared&& prepared) noexcept {
        {
            std::lock_guard lock(mutex_);
            queue_.splice(queue_.end(), prepared.node_);
            queued_.fetch_add(1, std::memory_order_release);
        }
        ready_.notify_one();
    }

    // Waits without limit.
    T receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        return pop(lock);
    }

    // Waits until the deadline; nothing when it passed without a value.
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
            return std::nullopt;
        }
        return pop(lock);
    }

    // Watches for a value for up to `spin` without sleeping: a value sent meanwhile is taken
    // without the sleep and wake-up of a thread. Then waits without limit.
    T receive_after_spin(std::chrono::nanoseconds spin) {
        (void)spin_until([this] { return queued_.load(std::memory_order_acquire) != 0; }, spin);
        return receive();
    }

    // Takes a value already sent, without waiting.
    std::optional<T> try_receive() {
        std::unique_lock lock(mutex_);
        if (queue_.empty()) {
            return std::nullopt;
        }
        return pop(lock);
    }

  private:
    T pop(std::unique_lock<std::mutex>&) {
        T value = std::move(queue_.front());
        queue_.pop_front();
        queued_.fetch_sub(1, std::memory_order_relaxed);
        return value;
    }
    std::mutex mutex_;
    std::atomic<std::size_t> queued_{0};  // the queue's length, for watching without the lock
    std::condition_variable ready_;
    std::list<T> queue_;
};

// The sending end, shared by any number of threads; it keeps the channel alive, so a sender on
// an abandoned thread never touches freed memory.
template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
    void send(T value) const { channel_->send(std::move(value)); }
    void send(typename Channel<T>::Prepared&& prepared) const noexcept {
        channel_->send(std::move(prepared));
    }

  private:
    std::shared_ptr<Channel<T>> channel_;
};

}  // namespace kestro::runner
