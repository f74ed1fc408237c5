#include "runner/engine/process_reading.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "runner/engine/completion_wire.hpp"

namespace kestro::runner {
namespace {

using Clock = RunClock;

// glibc's headers name the pidfd id type only in recent versions; the kernel's number is fixed.
constexpr idtype_t by_pidfd = static_cast<idtype_t>(3);

// A process that ends as its server dies comes to this process within moments; the tries to
// reap it here end this long after both were seen gone.
constexpr auto reap_bound = std::chrono::milliseconds(200);
constexpr auto reap_retry = std::chrono::milliseconds(10);

int wait_status(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_EXITED:
            return (info.si_status & 0xff) << 8;
        case CLD_DUMPED:
            return info.si_status | 0x80;
        default:
            return info.si_status;
    }
}

}  // namespace

ProcessReading::ProcessReading(TestProcess process, std::shared_ptr<KeptOutput> output)
    : process_(process), output_(std::move(output)) {
    open_[Outcome] = process_.outcome_fd >= 0;
    open_[Output] = process_.output_fd >= 0;
    open_[Process] = process_.process_fd >= 0;
}

ProcessReading::~ProcessReading() {
    for (const int fd : {process_.outcome_fd, process_.output_fd, process_.process_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

int ProcessReading::watched(Source source) const {
    if (!open_[source]) {
        return -1;
    }
    switch (source) {
        case Outcome:
            return process_.outcome_fd;
        case Output:
            return process_.output_fd;
        case Process:
            // Once the decision is near, the process's end tells nothing more.
            return decided_ || deadline_ ? -1 : process_.process_fd;
        case source_count:
            break;
    }
    return -1;
}

void ProcessReading::take(Source source, std::span<char> buffer, Clock::time_point now) {
    if (source == Process) {
        open_[Process] = false;
        process_ended_ = true;
        if (!decided_ && !deadline_) {
            // The test's process ended: the server's note is due.
            deadline_ = now + std::chrono::milliseconds(status_timeout_ms);
        }
        return;
    }
    const int fd = source == Outcome ? process_.outcome_fd : process_.output_fd;
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (got <= 0) {
        open_[source] = false;
        if (source == Outcome && !decided_) {
            // Every writer of the outcome pipe is gone, the server with them, before its note.
            server_gone_ = true;
        }
        return;
    }
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
    if (source == Output) {
        output_->append(bytes);
        return;
    }
    records_.append(bytes);
    if (!decided_ && wire::decode_records(records_, process_.pid).wait_status) {
        decided_ = true;
        deadline_ = now + std::chrono::milliseconds(drain_ms);
    }
}

std::optional<ReadingEnd> ProcessReading::settle(Clock::time_point now) {
    if (decided_) {
        // Descendants the test left may hold the output pipe open: the drain is bounded.
        if (!open_[Output] || now >= *deadline_) {
            return end(std::nullopt, now);
        }
        return std::nullopt;
    }
    if (server_gone_) {
        if (process_.process_fd < 0) {
            return end(server_gone_message, now);
        }
        if (!process_ended_) {
            return std::nullopt;  // its pidfd tells when
        }
        if (!reap_until_) {
            reap_until_ = now + reap_bound;
        }
        if (const std::optional<int> status = reap_here()) {
            // The processes a server forked die with it (their parent-death signal): a test
            // killed so before it reported is the server's loss, not a failure of its own.
            const bool own_report = wire::decode_records(records_, process_.pid).report.has_value();
            if (!own_report && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) {
                return end(server_gone_message, now);
            }
            reaped_ = status;
            decided_ = true;
            deadline_ = now + std::chrono::milliseconds(drain_ms);
            return settle(now);
        }
        if (now >= *reap_until_) {
            return end(server_gone_message, now);
        }
        deadline_ = std::min(*reap_until_, now + reap_retry);
        return std::nullopt;
    }
    if (deadline_ && now >= *deadline_) {
        return end(server_silent_message, now);
    }
    return std::nullopt;
}

std::optional<int> ProcessReading::reap_here() {
    siginfo_t info{};
    if (waitid(by_pidfd, static_cast<id_t>(process_.process_fd), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
        return std::nullopt;
    }
    // Its server cannot kill what the test left in its group any more; this process does, while
    // the group still has its leader.
    killpg(process_.pid, SIGKILL);
    siginfo_t reaped{};
    (void)waitid(by_pidfd, static_cast<id_t>(process_.process_fd), &reaped, WEXITED | WNOHANG);
    return wait_status(info);
}

ReadingEnd ProcessReading::end(std::optional<std::string_view> lost, Clock::time_point now) {
    return ReadingEnd{std::move(records_), reaped_, lost, now};
}

}  // namespace kestro::runner
