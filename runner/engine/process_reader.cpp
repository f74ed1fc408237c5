/*
 * Follows test processes through their pipes and pidfds until each reading reports its end. In the
 * background path, a reading is registered with epoll and queued under a lock; one shared thread
 * moves it to its own map, feeds it what is ready, lets it settle and calls its handler. The
 * foreground path runs the same take-and-settle cycle over poll for a single reading, and enforces
 * the time limit too.
 */
#include "runner/engine/process_reader.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/threads/leaked.hpp"
#include "runtime/threads/thread.hpp"

namespace kestro::runner {
namespace {

using Clock = RunClock;
using Source = ProcessReading::Source;

constexpr std::size_t read_size = 64 * 1024;

// Milliseconds from now to `deadline`, rounded up so that a wake-up is never early: -1 without
// one.
int timeout_ms(std::optional<Clock::time_point> deadline, Clock::time_point now) {
    if (!deadline) {
        return -1;
    }
    if (*deadline <= now) {
        return 0;
    }
    // A remainder of 1.2 ms gives 2, and ten minutes give 60000. Waking at the cap before the
    // deadline is harmless, as both loops then work out the wait anew.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return static_cast<int>(std::min<long long>(left, 60'000));
}

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
    if (!a || !b) {
        return a ? a : b;
    }
    return std::min(*a, *b);
}

// A reading and the descriptors it has in the epoll set.
struct Followed {
    std::unique_ptr<ProcessReading> reading;
    ReadingEndHandler on_end;
    std::array<int, ProcessReading::source_count> added{-1, -1, -1};
};

// Each epoll entry carries its reading's key and which of its sources it is.
std::uint64_t event_data(std::uint64_t key, unsigned source) {
    // With three sources, key 5 and source 2 give 17; the thread gets them back as 17 / 3 = 5 and
    // 17 % 3 = 2.
    return key * ProcessReading::source_count + source;
}

class Reader {
  public:
    // Takes over both arguments only on success: on failure the reading was never moved and the
    // handler is put back.
    bool follow(std::unique_ptr<ProcessReading>& reading, ReadingEndHandler& on_end) {
        std::lock_guard lock(mutex_);
        if (!started_ && !start()) {
            return false;
        }
        // Keys are not reused, unlike descriptor numbers, so a late event of an ended reading
        // cannot be taken for a newer one's.
        const std::uint64_t key = next_key_++;
        Followed followed{nullptr, std::move(on_end), {-1, -1, -1}};
        for (unsigned s = 0; s < ProcessReading::source_count; ++s) {
            const int fd = reading->watched(static_cast<Source>(s));
            if (fd < 0) {
                continue;
            }
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = event_data(key, s);
            if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
                // No room in the set: the caller reads this one itself.
                remove(followed);
                on_end = std::move(followed.on_end);
                return false;
            }
            followed.added[s] = fd;
        }
        followed.reading = std::move(reading);
        // Under the lock: an event of this key makes the thread take the pending ones first.
        pending_.emplace_back(key, std::move(followed));
        return true;
    }

  private:
    // Runs under the lock of follow(). A failure leaves started_ false and no descriptor open, so
    // the next reading tries again.
    bool start() {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            return false;
        }
        buffer_.resize(read_size);
        auto spawned = runtime::spawn("process reader", 0, [this] { serve(); });
        if (!spawned) {
            close(epoll_);
            epoll_ = -1;
            return false;
        }
        spawned->detach();
        started_ = true;
        return true;
    }

    // For the process's life: the reader state is never destroyed, and the thread holds no lock
    // while it waits, so the run's ending never waits on it.
    [[noreturn]] void serve() {
        std::array<epoll_event, 64> events;
        std::vector<std::uint64_t> touched;
        for (;;) {
            std::optional<Clock::time_point> next;
            for (const auto& [key, followed] : followed_) {
                next = earlier(next, followed.reading->deadline());
            }
            // A failed wait returns -1: no events are taken, but passed deadlines are still
            // handled below. A pending reading has no deadline yet, so its first event is what
            // ends the wait.
            const int ready = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                         timeout_ms(next, Clock::now()));
            take_pending();
            const Clock::time_point now = Clock::now();
            touched.clear();
            for (int i = 0; i < ready; ++i) {
                const std::uint64_t data = events[static_cast<std::size_t>(i)].data.u64;
                const std::uint64_t key = data / ProcessReading::source_count;
                const auto found = followed_.find(key);
                if (found == followed_.end()) {
                    continue;  // of a reading that has ended
                }
                // One read per event: output beyond the buffer stays ready and the next wait
                // reports it again, so one busy test cannot hold up the others. Settling follows
                // the whole batch, so it sees everything that arrived together.
                found->second.reading->take(
                    static_cast<Source>(data % ProcessReading::source_count), buffer_, now);
                touched.push_back(key);
            }
            for (auto at = followed_.begin(); at != followed_.end();) {
                Followed& followed = at->second;
                const auto deadline = followed.reading->deadline();
                const bool due = deadline && *deadline <= now;
                if (!due && std::find(touched.begin(), touched.end(), at->first) == touched.end()) {
                    ++at;
                    continue;
                }
                std::optional<ReadingEnd> end = followed.reading->settle(now);
                if (!end) {
                    drop_finished_sources(followed);
                    ++at;
                    continue;
                }
                // The entries must go while the descriptors are open: a closed number may be
                // reused, and a copy held by a forked child would keep the old entry in the set.
                remove(followed);
                followed.reading.reset();  // closes its descriptors
                // Moved out first because erasing destroys it. The call comes last, with no lock
                // held, so the handler may hand over new readings; while it runs, no other reading
                // advances.
                ReadingEndHandler on_end = std::move(followed.on_end);
                at = followed_.erase(at);
                on_end(std::move(*end));
            }
        }
    }

    void take_pending() {
        std::lock_guard lock(mutex_);
        for (auto& [key, followed] : pending_) {
            followed_.emplace(key, std::move(followed));
        }
        pending_.clear();
    }

    // A source at its end (or no longer needed) stays ready for ever: it leaves the set.
    void drop_finished_sources(Followed& followed) {
        for (unsigned s = 0; s < ProcessReading::source_count; ++s) {
            if (followed.added[s] >= 0 && followed.reading->watched(static_cast<Source>(s)) < 0) {
                epoll_ctl(epoll_, EPOLL_CTL_DEL, followed.added[s], nullptr);
                followed.added[s] = -1;
            }
        }
    }

    void remove(Followed& followed) {
        for (int& fd : followed.added) {
            if (fd >= 0) {
                epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                fd = -1;
            }
        }
    }

    std::mutex mutex_;  // guards what follow() shares with the thread: started_, pending_
    bool started_ = false;
    int epoll_ = -1;
    std::uint64_t next_key_ = 0;
    std::vector<std::pair<std::uint64_t, Followed>> pending_;
    // The thread's own.
    std::unordered_map<std::uint64_t, Followed> followed_;
    std::vector<char> buffer_;
};

Reader& reader() {
    return runtime::detail::leaked_instance<Reader>();
}

}  // namespace

bool read_in_background(std::unique_ptr<ProcessReading>& reading, ReadingEndHandler on_end) {
    return reader().follow(reading, on_end);
}

ReadingEnd read_here(ProcessReading& reading, std::optional<Clock::time_point> time_limit,
                     bool& timed_out) {
    timed_out = false;
    std::vector<char> buffer(read_size);
    std::optional<Clock::time_point> give_up;
    Clock::time_point now = Clock::now();
    for (;;) {
        // Settling comes before the limit check, so a reading already at its end when the limit
        // passes does not count as timed out.
        if (std::optional<ReadingEnd> end = reading.settle(now)) {
            return std::move(*end);
        }
        if (give_up && now >= *give_up) {
            return reading.give_up(now);
        }
        // Runs once. For a limit at 10 s, the group is killed then and the reading keeps
        // collecting until its own end or about 12 s, when it is given up.
        if (!timed_out && time_limit && now >= *time_limit) {
            timed_out = true;
            killpg(reading.process().pid, SIGKILL);
            give_up = now + std::chrono::milliseconds(2 * drain_ms);
        }
        // Rebuilt each round because a source can stop needing a wait. poll skips negative
        // descriptors, so each index still equals its source.
        std::array<pollfd, ProcessReading::source_count> fds{};
        for (unsigned s = 0; s < fds.size(); ++s) {
            fds[s] = pollfd{reading.watched(static_cast<Source>(s)), POLLIN, 0};
        }
        // Once the limit has passed it is left out; otherwise the wait would be zero and the loop
        // would spin until the end.
        const auto wake =
            earlier(reading.deadline(), earlier(timed_out ? std::nullopt : time_limit, give_up));
        const int ready =
            poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms(wake, Clock::now()));
        now = Clock::now();
        for (unsigned s = 0; ready > 0 && s < fds.size(); ++s) {
            if (fds[s].fd >= 0 && fds[s].revents != 0) {
                reading.take(static_cast<Source>(s), buffer, now);
            }
        }
    }
}

}  // namespace kestro::runner
