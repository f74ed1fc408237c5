#include "runner/engine/fork_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "runner/engine/child_test.hpp"
#include "runtime/process/test_run.hpp"

extern char** environ;

namespace kestro::runner {
namespace {

// "{socket fd} {pid of the run} {1 when the run added LD_BIND_NOW, else 0}".
constexpr std::string_view server_marker = "KESTRO_INTERNAL_FORK_SERVER";

// Settings of the run that a child must never act on: the build system's shard, report-file and
// premature-exit protocol, and this process's own isolation settings.
bool stripped_from_children(std::string_view entry) {
    static constexpr std::string_view names[] = {"TEST_TOTAL_SHARDS",
                                                 "TEST_SHARD_INDEX",
                                                 "KESTRO_TEST_TOTAL_SHARDS",
                                                 "KESTRO_TEST_SHARD_INDEX",
                                                 "XML_OUTPUT_FILE",
                                                 "KESTRO_TEST_REPORT",
                                                 "TEST_PREMATURE_EXIT_FILE",
                                                 "TEST_SHARD_STATUS_FILE",
                                                 "KESTRO_TEST_ISOLATION",
                                                 "KESTRO_TEST_TIMEOUT",
                                                 server_marker};
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name.starts_with("TESTBRIDGE_")) {
        return true;
    }
    for (const std::string_view stripped : names) {
        if (name == stripped) {
            return true;
        }
    }
    return false;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The children of this process, as the kernel lists them for each thread; empty where it does
// not. Orphans are then still killed through their groups as the run ends.
std::vector<pid_t> child_processes() {
    std::vector<pid_t> pids;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return pids;
    }
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/children";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::string list;
        char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
            list.append(buffer, static_cast<std::size_t>(got));
        }
        close(fd);
        const char* at = list.data();
        const char* end = at + list.size();
        while (at < end) {
            int pid = 0;
            const auto [next, error] = std::from_chars(at, end, pid);
            if (error != std::errc{}) {
                ++at;
                continue;
            }
            at = next;
            pids.push_back(pid);
        }
    }
    closedir(tasks);
    return pids;
}

// One message with descriptors; false when it could not be sent whole.
bool send_with_fds(int socket, std::string_view bytes, std::span<const int> fds) {
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    std::memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
    return sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(bytes.size());
}

// One message into `buffer`, with the descriptors that came with it (at most two); `cut` tells
// that some were lost for want of room in this process.
ssize_t receive_with_fds(int socket, std::string& buffer, std::vector<int>& fds, bool& cut) {
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); received >= 0 && c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.push_back(fd);
            }
        }
    }
    cut = received >= 0 && (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0;
    return received;
}

struct Child {
    int outcome_fd;
};

class Server {
  public:
    Server(int socket, std::span<const TestCase> tests) : socket_(socket), tests_(tests) {
        for (std::size_t i = 0; i < tests.size(); ++i) {
            index_.emplace(tests[i].name.text, i);
        }
    }

    [[noreturn]] void serve() {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, &original_mask_);
        signals_ = signalfd(-1, &chld, SFD_CLOEXEC);
        if (signals_ < 0) {
            _exit(1);
        }
        // A reader that went away (a test the run stopped waiting for) is no reason to end.
        signal(SIGPIPE, SIG_IGN);
        // What a test leaves behind when its process ends comes to this process, which kills it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (;;) {
            pollfd fds[2] = {{socket_, POLLIN, 0}, {signals_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents != 0) {
                signalfd_siginfo info;
                (void)!read(signals_, &info, sizeof info);
                reap();
            }
            if (fds[0].revents != 0 && !serve_one()) {
                end_run();
            }
        }
    }

  private:
    // False when the run closed the connection. The request goes to the spare child forked
    // after the previous one, so the run's wait for the reply includes no fork; the next spare
    // is forked once the reply is sent.
    bool serve_one() {
        std::vector<int> fds;
        bool cut = false;
        const ssize_t received = receive_with_fds(socket_, buffer_, fds, cut);
        if (received <= 0) {
            return received < 0 && errno == EINTR;
        }
        const std::string_view bytes(buffer_.data(), static_cast<std::size_t>(received));
        const auto request = wire::decode_request(bytes);
        const bool known = request && index_.find(request->name) != index_.end();
        // Descriptors cut off on the way in: this process has no room for them now.
        std::int64_t reply = cut ? -EMFILE : -EINVAL;
        if (known && !fds.empty() && !cut) {
            reply = hand_over(bytes, fds);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            close(fds[i]);
        }
        if (reply < 0 && !fds.empty()) {
            close(fds[0]);
        }
        const bool sent = send(socket_, &reply, sizeof reply, MSG_NOSIGNAL) == sizeof reply;
        if (!spare_) {
            (void)fork_spare();
        }
        return sent;
    }

    // The spare child gets the request and the descriptors and becomes the test's process.
    std::int64_t hand_over(std::string_view request, const std::vector<int>& fds) {
        if (!spare_) {
            if (const int error = fork_spare(); error != 0) {
                return -error;
            }
        }
        const Spare spare = *spare_;
        spare_.reset();
        const bool sent = send_with_fds(spare.channel, request, fds);
        close(spare.channel);
        if (!sent) {
            // Gone before its turn: it is reaped as an orphan.
            kill(spare.pid, SIGKILL);
            return -EAGAIN;
        }
        children_.emplace(spare.pid, Child{fds[0]});
        return spare.pid;
    }

    // 0, or the error number. The spare waits for its one request; the end of its channel (this
    // process gone) ends it.
    int fork_spare() {
        int channel[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
            return errno;
        }
        const pid_t server = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            const int error = errno;
            close(channel[0]);
            close(channel[1]);
            return error;
        }
        if (pid == 0) {
            sigprocmask(SIG_SETMASK, &original_mask_, nullptr);
            signal(SIGPIPE, SIG_DFL);
            close(socket_);
            close(signals_);
            close(channel[0]);
            for (const auto& [other, child] : children_) {
                close(child.outcome_fd);
            }
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // While the test runs, its descendants stay below its process, whatever their parents
            // do: an orphan of this server is always left over from a test that has ended.
            prctl(PR_SET_CHILD_SUBREAPER, 1);
            if (getppid() != server) {
                _exit(1);
            }
            run_handed_over(channel[1]);
        }
        close(channel[1]);
        // Both sides set the group, so it exists whichever runs first.
        setpgid(pid, pid);
        spare_ = Spare{pid, channel[0]};
        return 0;
    }

    [[noreturn]] void run_handed_over(int channel) {
        std::vector<int> fds;
        bool cut = false;
        ssize_t received;
        do {
            received = receive_with_fds(channel, buffer_, fds, cut);
        } while (received < 0 && errno == EINTR);
        close(channel);
        const auto request = received > 0 ? wire::decode_request(std::string_view(
                                                buffer_.data(), static_cast<std::size_t>(received)))
                                          : std::nullopt;
        const auto found = request ? index_.find(request->name) : index_.end();
        if (found == index_.end() || fds.empty() || cut) {
            _exit(1);
        }
        const int output = fds.size() > 1 ? fds[1] : -1;
        run_child_test(*request, tests_[found->second], fds[0], output);
    }

    // Each child that ended. For a test's process, what is left of its group and every orphan
    // are killed while the child, not yet reaped, still holds its pid; then its status goes to
    // its outcome pipe. An orphan that ended is reaped, and whatever it left is killed in turn.
    void reap() {
        for (;;) {
            siginfo_t info{};
            if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
                return;
            }
            const pid_t pid = info.si_pid;
            const auto found = children_.find(pid);
            if (found != children_.end()) {
                killpg(pid, SIGKILL);
            }
            kill_orphans();
            int status = 0;
            if (waitpid(pid, &status, 0) != pid) {
                return;
            }
            if (found != children_.end()) {
                (void)write_all(found->second.outcome_fd, wire::encode_status(status));
                close(found->second.outcome_fd);
                children_.erase(found);
            } else if (spare_ && spare_->pid == pid) {
                close(spare_->channel);
                spare_.reset();
            }
        }
    }

    // The children of this process that are no test's process: left over from tests that ended
    // (see the child's subreaper setting).
    void kill_orphans() {
        for (const pid_t pid : child_processes()) {
            if (children_.find(pid) == children_.end() && !(spare_ && spare_->pid == pid)) {
                killpg(pid, SIGKILL);
                kill(pid, SIGKILL);
            }
        }
    }

    // The run is over: nothing of it may outlive it. Every test's group and every orphan is
    // killed and reaped (an orphan's own children come to this process as it dies), within a
    // bound: a process that cannot die ends this one by the alarm.
    [[noreturn]] void end_run() {
        alarm(5);
        if (spare_) {
            kill(spare_->pid, SIGKILL);
            spare_.reset();
        }
        for (const auto& [pid, child] : children_) {
            killpg(pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        for (;;) {
            kill_orphans();
            siginfo_t info{};
            if (waitid(P_ALL, 0, &info, WEXITED) != 0) {
                break;
            }
        }
        _exit(0);
    }

    struct Spare {
        pid_t pid;
        int channel;
    };

    int socket_;
    int signals_ = -1;
    std::string buffer_ = std::string(64 * 1024, '\0');
    std::optional<Spare> spare_;
    sigset_t original_mask_{};
    std::span<const TestCase> tests_;
    std::map<std::string, std::size_t> index_;
    std::map<pid_t, Child> children_;
};

std::optional<std::string> error_text(int error) {
    return std::string(std::strerror(error));
}

}  // namespace

void serve_if_fork_server(std::span<const TestCase> tests) {
    const char* marker = std::getenv(std::string(server_marker).c_str());
    if (marker == nullptr) {
        return;
    }
    int socket = -1;
    long run_pid = 0;
    int added_bind_now = 0;
    if (std::sscanf(marker, "%d %ld %d", &socket, &run_pid, &added_bind_now) != 3) {
        _exit(1);
    }
    unsetenv(std::string(server_marker).c_str());
    // Bound at start-up, once, rather than lazily in every child; the tests see the environment
    // the run had.
    if (added_bind_now != 0) {
        unsetenv("LD_BIND_NOW");
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != static_cast<pid_t>(run_pid)) {
        _exit(1);
    }
    fcntl(socket, F_SETFD, FD_CLOEXEC);
    // A test's exit() in its own process is an outcome, read from its wait status.
    runtime::end_exit_guard();
    Server(socket, tests).serve();
}

namespace {

using Clock = std::chrono::steady_clock;

// How long the server may take to answer a request: it forks and replies, nothing more, so a
// server silent this long is stopped or stuck, and is replaced.
constexpr int answer_timeout_ms = 5000;

// Waits until `fd` is readable or the time is up; false when it is up.
bool readable_within(int fd, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || (ready < 0 && errno != EINTR)) {
            return false;
        }
    }
}

}  // namespace

int open_pidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int ForkServerClient::connect(Connection& server) {
    // What a server leaves when it dies comes to this process, which ends it with the server.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return errno;
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!stripped_from_children(*entry)) {
            environment.emplace_back(*entry);
        }
    }
    // Symbols bound as the server starts: otherwise each child binds those it calls anew.
    const bool add_bind_now = std::getenv("LD_BIND_NOW") == nullptr;
    if (add_bind_now) {
        environment.emplace_back("LD_BIND_NOW=1");
    }
    environment.push_back(std::string(server_marker) + "=" + std::to_string(pair[1]) + " " +
                          std::to_string(getpid()) + (add_bind_now ? " 1" : " 0"));
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char path[] = "/proc/self/exe";
    char* argv[] = {path, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The same descriptor on both sides: the child keeps it open across exec.
    posix_spawn_file_actions_adddup2(&actions, pair[1], pair[1]);
    // A group of its own: a Ctrl-C to the run's group reaches the run, which ends the tests and
    // then this server, rather than the server dying under the tests it serves.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path, &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    if (spawned != 0) {
        close(pair[0]);
        return spawned;
    }
    server.socket = pair[0];
    server.pid = pid;
    return 0;
}

void ForkServerClient::end_server(Connection& server) {
    if (server.pid <= 0) {
        return;
    }
    close(server.socket);
    server.socket = -1;
    // The server ends its tests and reaps them when the connection closes; a stopped one is
    // woken first, and one that does not end in time is killed.
    kill(server.pid, SIGCONT);
    const int pidfd = open_pidfd(server.pid);
    if (pidfd < 0 || !readable_within(pidfd, answer_timeout_ms)) {
        kill(server.pid, SIGKILL);
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
    int status = 0;
    while (waitpid(server.pid, &status, 0) < 0 && errno == EINTR) {
    }
    server.pid = 0;
    // A server that died before it could end its tests leaves them to this process (a subreaper
    // since the first server started): they are killed and reaped here. Under isolation this
    // process starts no other children than its servers.
    for (const pid_t orphan : child_processes()) {
        if (std::ranges::any_of(servers_, [&](const Connection& c) { return c.pid == orphan; })) {
            continue;
        }
        killpg(orphan, SIGKILL);
        kill(orphan, SIGKILL);
        while (waitpid(orphan, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void ForkServerClient::retire(pid_t server) {
    std::lock_guard lock(mutex_);
    for (Connection& connection : servers_) {
        if (connection.pid == server) {
            end_server(connection);
        }
    }
}

void ForkServerClient::shut_down() {
    std::lock_guard lock(mutex_);
    for (Connection& connection : servers_) {
        end_server(connection);
    }
}

std::expected<ForkServerClient::Started, std::string> ForkServerClient::start(
    const wire::Request& request, int output_fd, int outcome_fd, std::size_t servers,
    int* error_number) {
    std::lock_guard lock(mutex_);
    if (servers_.size() < servers) {
        servers_.resize(servers);
    }
    // In turn: each server forks its next spare while the others take requests.
    Connection& server = servers_[next_++ % std::max<std::size_t>(servers, 1)];
    // A server gone (killed by a test or from outside) or stopped is replaced, once per start.
    auto started = start_once(server, request, output_fd, outcome_fd);
    if (!started && started.error().server_failed) {
        end_server(server);
        started = start_once(server, request, output_fd, outcome_fd);
        if (!started && started.error().server_failed) {
            end_server(server);
        }
    }
    if (!started) {
        if (error_number != nullptr) {
            *error_number = started.error().error_number;
        }
        return std::unexpected(std::move(started.error().text));
    }
    return *started;
}

std::expected<ForkServerClient::Started, ForkServerClient::Failure> ForkServerClient::start_once(
    Connection& server, const wire::Request& request, int output_fd, int outcome_fd) {
    if (server.socket < 0) {
        if (const int failed = connect(server); failed != 0) {
            return std::unexpected(Failure{*error_text(failed), false, failed});
        }
    }
    const std::string bytes = wire::encode(request);
    const int fds[2] = {outcome_fd, output_fd};
    if (!send_with_fds(server.socket, bytes, std::span<const int>(fds, output_fd >= 0 ? 2 : 1))) {
        return std::unexpected(Failure{"the fork server is gone: " + *error_text(errno), true});
    }
    if (!readable_within(server.socket, answer_timeout_ms)) {
        return std::unexpected(Failure{"the fork server did not answer", true});
    }
    std::int64_t reply = 0;
    ssize_t received;
    do {
        received = recv(server.socket, &reply, sizeof reply, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received != sizeof reply) {
        return std::unexpected(Failure{"the fork server is gone", true});
    }
    if (reply < 0) {
        return std::unexpected(
            Failure{*error_text(static_cast<int>(-reply)), false, static_cast<int>(-reply)});
    }
    return Started{static_cast<pid_t>(reply), server.pid};
}

ForkServerClient& fork_server() {
    // Process-wide: its servers serve every isolated run of the process.
    static ForkServerClient client;
    return client;
}

}  // namespace kestro::runner
