#include "runner/engine/start_here.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/engine/child_test.hpp"
#include "runner/engine/driver.hpp"
#include "runner/engine/fork_server.hpp"
#include "runner/engine/placement.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/io/held_output.hpp"
#include "runtime/panic/crash_hook.hpp"
#include "runtime/panic/fatal_signal.hpp"
#include "runtime/process/test_run.hpp"

extern char** environ;

namespace kestro::runner {
namespace {

// glibc's headers name the pidfd id type only in recent versions; the kernel's number is fixed.
constexpr idtype_t by_pidfd = static_cast<idtype_t>(3);

// How long the keeper may take to fork the test's process and tell its pid.
constexpr int pid_timeout_ms = 5000;
// How long the run's end waits for a keeper to end by itself.
constexpr int keeper_grace_ms = 100;

// "." and "..", and the one thread.
bool single_threaded() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return false;
    }
    int entries = 0;
    while (entries <= 3 && readdir(tasks) != nullptr) {
        ++entries;
    }
    closedir(tasks);
    return entries == 3;
}

// What exec would close: every descriptor of the run marked close-on-exec (its report files'
// temporaries among them), but for those in `kept`.
void close_as_exec_would(std::initializer_list<int> kept) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return;
    }
    std::vector<int> closing;
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= STDERR_FILENO || fd == dirfd(fds) || std::ranges::find(kept, fd) != kept.end()) {
            continue;
        }
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) != 0) {
            closing.push_back(fd);
        }
    }
    closedir(fds);
    for (const int fd : closing) {
        close(fd);
    }
}

// The environment a server's children see: the run's, without what only the run may act on.
void strip_environment() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (stripped_from_children(*entry)) {
            const std::string_view text = *entry;
            names.emplace_back(text.substr(0, text.find('=')));
        }
    }
    for (const std::string& name : names) {
        unsetenv(name.c_str());
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void kill_orphans(pid_t test) {
    for (const pid_t pid : child_processes()) {
        if (pid != test) {
            killpg(pid, SIGKILL);
            kill(pid, SIGKILL);
        }
    }
}

// The state a fresh server has when it forks: the run's interrupt handlers (which would kill the
// other tests' groups), crash hook (the report files are the run's), test-run span (an exit() in
// the test's process is an outcome, read from its wait status), held and captured output and
// panic hook are gone, and so are the descriptors and settings a server never gets.
void drop_the_runs_state(std::initializer_list<int> kept) {
    restore_interrupt_handlers();
    close_as_exec_would(kept);
    strip_environment();
    runtime::set_crash_hook(nullptr);
    runtime::detail::set_test_run_in_progress(false);
    runtime::end_exit_guard();
    runtime::hold_uncaptured_output(false);
    (void)runtime::set_output_capture(nullptr);
    restore_panic_hook_before_run();
    prepare_child_processes();
}

[[noreturn]] void keep(pid_t run, int pid_fd, const wire::Request& request,
                       const TestCase& test_case, int output_fd, int outcome_fd) {
    // A group of its own, as a server has: a Ctrl-C to the run's group reaches the run, which
    // ends the tests.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != run) {
        _exit(1);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The test's process first, so that the run learns its pid soon; it drops the run's state
    // itself, as the first thing it does.
    const pid_t keeper = getpid();
    const pid_t test = fork();
    if (test == 0) {
        close(pid_fd);
        drop_the_runs_state({output_fd, outcome_fd});
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != keeper) {
            _exit(1);
        }
        // While the test runs, its descendants stay below its process.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        signal(SIGPIPE, SIG_DFL);
        run_child_test(request, test_case, outcome_fd, output_fd);
    }
    const pid_t told = test < 0 ? -errno : test;
    if (test > 0) {
        setpgid(test, test);
    }
    (void)write_all(pid_fd, std::string_view(reinterpret_cast<const char*>(&told), sizeof told));
    close(pid_fd);
    if (test < 0) {
        _exit(1);
    }
    if (output_fd >= 0) {
        close(output_fd);
    }
    // Nothing of the run's may act in the keeper either: its interrupt handlers, its descriptors.
    restore_interrupt_handlers();
    close_as_exec_would({outcome_fd});
    // As a server does: what is left of its group and its orphans are killed while the test's
    // process, not yet reaped, still holds its pid; then its status is noted.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(test), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    killpg(test, SIGKILL);
    kill_orphans(test);
    int status = 0;
    while (waitpid(test, &status, 0) < 0 && errno == EINTR) {
    }
    (void)write_all(outcome_fd, wire::encode_status(status));
    close(outcome_fd);
    // What outlived it, and their own children as they come here; bounded by the alarm.
    alarm(5);
    for (;;) {
        kill_orphans(0);
        if (waitid(P_ALL, 0, &info, WEXITED) != 0 && errno != EINTR) {
            break;
        }
    }
    _exit(0);
}

// The keepers at work, each with a pidfd, so that ending one never signals a pid taken again.
std::mutex keepers_mutex;
std::vector<std::pair<pid_t, int>> keepers;

void end_by_pidfd(int pidfd, int grace_ms = 0) {
    pollfd entry{pidfd, POLLIN, 0};
    if (grace_ms > 0 && poll(&entry, 1, grace_ms) > 0) {
        siginfo_t info{};
        if (waitid(by_pidfd, static_cast<id_t>(pidfd), &info, WEXITED) == 0) {
            close(pidfd);
            return;
        }
    }
    (void)syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    siginfo_t info{};
    while (waitid(by_pidfd, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
    }
    close(pidfd);
}

// Reads the test's pid from the keeper within the bound; minus the error number, or 0.
pid_t read_test_pid(int fd) {
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, pid_timeout_ms);
    } while (ready < 0 && errno == EINTR);
    pid_t pid = 0;
    if (ready > 0 && read(fd, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) {
        return pid;
    }
    return 0;
}

}  // namespace

bool may_start_here() {
    static const bool pidfds = [] {
        const int fd = open_pidfd(getpid());
        if (fd < 0) {
            return false;
        }
        close(fd);
        return true;
    }();
    return pidfds && single_threaded();
}

std::expected<StartedHere, std::string> start_here(const wire::Request& request,
                                                   const TestCase& test_case, int output_fd,
                                                   int outcome_fd, int& error_number) {
    const auto failed = [&](int error) {
        error_number = error;
        return std::unexpected(std::string(std::strerror(error)));
    };
    int pid_pipe[2];
    if (pipe2(pid_pipe, O_CLOEXEC) != 0) {
        return failed(errno);
    }
    // What outlives a keeper comes to this process, which ends it with the run.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    fork_server().note_started_here();
    const pid_t run = getpid();
    const pid_t keeper = fork();
    if (keeper < 0) {
        const int error = errno;
        close(pid_pipe[0]);
        close(pid_pipe[1]);
        return failed(error);
    }
    if (keeper == 0) {
        close(pid_pipe[0]);
        keep(run, pid_pipe[1], request, test_case, output_fd, outcome_fd);
    }
    close(pid_pipe[1]);
    setpgid(keeper, keeper);
    const int pidfd = open_pidfd(keeper);
    const pid_t test = read_test_pid(pid_pipe[0]);
    close(pid_pipe[0]);
    if (pidfd < 0 || test <= 0) {
        if (pidfd >= 0) {
            end_by_pidfd(pidfd);
        } else {
            kill(keeper, SIGKILL);
            waitpid(keeper, nullptr, 0);
        }
        return test < 0 ? failed(-test) : std::unexpected(std::string("the keeper did not answer"));
    }
    std::lock_guard lock(keepers_mutex);
    keepers.emplace_back(keeper, pidfd);
    return StartedHere{test, keeper};
}

bool is_keeper(pid_t pid) noexcept {
    std::lock_guard lock(keepers_mutex);
    return std::ranges::any_of(keepers, [&](const auto& k) { return k.first == pid; });
}

void end_keeper(pid_t keeper) {
    // Its note was read: it is reaping what its test left, which takes moments. One that is not
    // done yet goes on beside the run, and the run's end waits for it (briefly) or kills it.
    std::lock_guard lock(keepers_mutex);
    const auto found =
        std::ranges::find_if(keepers, [&](const auto& k) { return k.first == keeper; });
    siginfo_t info{};
    if (found != keepers.end() &&
        waitid(by_pidfd, static_cast<id_t>(found->second), &info, WEXITED | WNOHANG) == 0 &&
        info.si_pid != 0) {
        close(found->second);
        keepers.erase(found);
    }
}

void end_keepers() {
    std::vector<std::pair<pid_t, int>> ending;
    {
        std::lock_guard lock(keepers_mutex);
        ending.swap(keepers);
    }
    for (const auto& [pid, pidfd] : ending) {
        end_by_pidfd(pidfd, keeper_grace_ms);
    }
}

}  // namespace kestro::runner
