// An unbounded multi-producer, single-consumer channel with a timed receive: the completion
// channel between test threads and the run loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace kestro::runner {

template <class T>
class Channel {
  public:
    void send(T value) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(value));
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
        return value;
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
};

// The sending end, shared by any number of threads; it keeps the channel alive, so a sender on
// an abandoned thread never touches freed memory.
template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
    void send(T value) const { channel_->send(std::move(value)); }

  private:
    std::shared_ptr<Channel<T>> channel_;
};

}  // namespace kestro::runner
