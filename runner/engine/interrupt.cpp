#include "runner/engine/interrupt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "kestro/panic.hpp"
#include "runner/engine/fork_server.hpp"
#include "runtime/process/end_hooks.hpp"

namespace kestro::runner {
namespace {

// The write end of the one watch's pipe. Process-wide because a signal handler can reach nothing
// else; set while an InterruptWatch lives, and only one lives at a time (a run is not nested).
std::atomic<int> interrupt_pipe{-1};
std::atomic<InterruptWatch*> active_watch{nullptr};

extern "C" void on_interrupt(int signal) {
    const int saved = errno;
    const int fd = interrupt_pipe.load();
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        (void)!::write(fd, &number, 1);
    }
    errno = saved;
}

}  // namespace

bool watches_interrupts(const RunOptions& options) {
    return !options.report_files.empty();
}

InterruptWatch::InterruptWatch(std::function<void(int)> before_run)
    : before_run_(std::move(before_run)) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        runtime::panic("failed to create the interrupt pipe");
    }
    // The handler must never block, even with a pipe full of repeated signals.
    ::fcntl(pipe_[1], F_SETFL, ::fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
    interrupt_pipe.store(pipe_[1]);
    struct sigaction action {};
    action.sa_handler = &on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A signal the runner was started with ignored (a background job's SIGINT) stays ignored.
    for (const auto& [number, previous] :
         {std::pair{SIGINT, &previous_int_}, std::pair{SIGTERM, &previous_term_}}) {
        ::sigaction(number, nullptr, previous);
        if (previous->sa_handler != SIG_IGN) {
            ::sigaction(number, &action, nullptr);
        }
    }
    active_watch.store(this);
    watcher_ = std::thread([this] {
        unsigned char number = 0;
        ssize_t got = 0;
        do {
            got = ::read(pipe_[0], &number, 1);
        } while (got < 0 && errno == EINTR);
        // A zero byte (or the end of the pipe) is the destructor's wake-up, not a signal.
        if (got == 1 && number != 0) {
            signal_.store(number);
            // A second Ctrl-C while the report files are finished ends the process at once.
            ::sigaction(SIGINT, &previous_int_, nullptr);
            ::sigaction(SIGTERM, &previous_term_, nullptr);
            act(number);
        }
    });
}

void InterruptWatch::act(int signal) {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::BeforeRun && before_run_) {
        before_run_(signal);  // ends the process
    }
    if (phase_ == Phase::Loop && !noticed_) {
        noticed_ = true;
        notice_();
    }
}

InterruptWatch* InterruptWatch::active() {
    return active_watch.load();
}

void InterruptWatch::run_starts() {
    std::lock_guard lock(mutex_);
    phase_ = Phase::Running;
}

void InterruptWatch::enter_loop(std::function<void()> notice) {
    std::lock_guard lock(mutex_);
    phase_ = Phase::Loop;
    notice_ = std::move(notice);
    if (signal_.load() != 0 && !noticed_) {
        noticed_ = true;
        notice_();
    }
}

void InterruptWatch::leave_loop() {
    std::lock_guard lock(mutex_);
    phase_ = Phase::Running;
    notice_ = nullptr;
}

InterruptWatch::~InterruptWatch() {
    // The previous handlers come back first, so a later signal takes its usual course.
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    interrupt_pipe.store(-1);
    active_watch.store(nullptr);
    const unsigned char wake = 0;
    (void)!::write(pipe_[1], &wake, 1);
    watcher_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(signal);
    }
}

std::string interrupted_message(int signal) {
    return "the run was interrupted by " + signal_name(signal) + " while this test was running";
}

void end_by_signal(int signal) {
    // The fork servers and what they started end before this process does.
    fork_server().shut_down();
    runtime::run_end_hooks();
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    // Not reached: the default action of both signals ends the process.
    ::_exit(128 + signal);
}

}  // namespace kestro::runner
