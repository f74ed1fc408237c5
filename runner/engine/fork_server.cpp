#include "runner/engine/fork_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
#include "runner/engine/placement.hpp"
#include "runner/engine/read_only_image.hpp"
#include "runner/engine/start_here.hpp"
#include "runtime/process/test_run.hpp"

extern char** environ;

namespace kestro::runner {
namespace {

// "{socket fd} {pid of the run} {1 when the run added LD_BIND_NOW, else 0}".
constexpr std::string_view server_marker = "KESTRO_INTERNAL_FORK_SERVER";

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

// One message with descriptors; false when it could not be sent whole.
bool send_with_fds(int socket, std::string_view bytes, std::span<const int> fds) {
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
    }
    ssize_t sent;
    do {
        sent = sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

// One message into `buffer`, with the descriptors that came with it (at most two); `cut` tells
// that some were lost for want of room in this process.
ssize_t receive_with_fds(int socket, std::span<char> buffer, std::vector<int>& fds, bool& cut,
                         int flags = 0) {
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | flags);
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

// What the run tells a server. `credits` more spare children are wanted; a claim (serial not 0)
// says that the run handed a test to that spare, and carries the test's outcome pipe, where the
// server notes how the spare's process ended.
struct ToServer {
    std::uint64_t serial = 0;
    std::uint32_t credits = 0;
    std::uint32_t unused = 0;
};

// What a server tells the run, once per credit: a spare child forked ahead (its pid, its serial,
// and the channel that hands it its test, as a descriptor), or why none could be forked (pid:
// minus the error number).
struct Announcement {
    std::int64_t pid = 0;
    std::uint64_t serial = 0;
};

template <class Message>
std::string_view bytes_of(const Message& message) {
    return std::string_view(reinterpret_cast<const char*>(&message), sizeof message);
}

struct Child {
    std::uint64_t serial;
    int outcome_fd = -1;  // -1 until the run claims the child
};

class Server {
  public:
    // The index is a sorted array of positions rather than a tree of copied names: every page
    // this process holds is copied into each child's page tables at its fork.
    Server(int socket, std::span<const TestCase> tests) : socket_(socket), tests_(tests) {
        by_name_.resize(tests.size());
        for (std::uint32_t i = 0; i < by_name_.size(); ++i) {
            by_name_[i] = i;
        }
        std::ranges::sort(by_name_, std::less<>{},
                          [&](std::uint32_t i) -> std::string_view { return tests_[i].name.text; });
    }

    // Forks the spares the run asked for while nothing else waits: the ends of children and the
    // run's claims go first, so that a test's end is noted without waiting for a fork.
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
            const int ready = poll(fds, 2, owed_ > 0 ? 0 : -1);
            if (ready < 0) {
                continue;
            }
            if (ready == 0) {
                fork_spare();
                continue;
            }
            if (fds[1].revents != 0) {
                signalfd_siginfo info;
                (void)!read(signals_, &info, sizeof info);
                reap();
            }
            if (fds[0].revents != 0 && !take_messages()) {
                end_run();
            }
        }
    }

  private:
    // False when the run closed the connection (or it failed). One message per call: the poll comes
    // back for the next.
    bool take_messages() {
        std::vector<int> fds;
        bool cut = false;
        ToServer message;
        const ssize_t received = receive_with_fds(
            socket_, std::span<char>(reinterpret_cast<char*>(&message), sizeof message), fds, cut,
            MSG_DONTWAIT);
        if (received < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        if (received != sizeof message) {
            return false;
        }
        owed_ += message.credits;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            close(fds[i]);
        }
        if (message.serial != 0 && !fds.empty()) {
            claim(message.serial, fds[0]);
        } else if (!fds.empty()) {
            close(fds[0]);
        }
        return true;
    }

    // The run handed a test to the spare `serial`: its end goes to `outcome_fd`, now or once it
    // comes.
    void claim(std::uint64_t serial, int outcome_fd) {
        if (const auto found = by_serial_.find(serial); found != by_serial_.end()) {
            Child& child = children_.at(found->second);
            if (child.outcome_fd >= 0) {
                close(child.outcome_fd);
            }
            child.outcome_fd = outcome_fd;
            return;
        }
        if (const auto ended = unclaimed_ends_.find(serial); ended != unclaimed_ends_.end()) {
            (void)write_all(outcome_fd, wire::encode_status(ended->second));
            unclaimed_ends_.erase(ended);
        }
        close(outcome_fd);
    }

    // One spare, announced to the run with its channel; or the reason there is none. The spare
    // waits for its one request; the end of its channel (the run gone) ends it.
    void fork_spare() {
        --owed_;
        Announcement announcement;
        int channel[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
            announcement.pid = -errno;
            (void)send_with_fds(socket_, bytes_of(announcement), {});
            return;
        }
        const pid_t server = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            announcement.pid = -errno;
            close(channel[0]);
            close(channel[1]);
            (void)send_with_fds(socket_, bytes_of(announcement), {});
            return;
        }
        if (pid == 0) {
            sigprocmask(SIG_SETMASK, &original_mask_, nullptr);
            signal(SIGPIPE, SIG_DFL);
            close(socket_);
            close(signals_);
            close(channel[0]);
            for (const auto& [other, child] : children_) {
                if (child.outcome_fd >= 0) {
                    close(child.outcome_fd);
                }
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
        announcement.pid = pid;
        announcement.serial = ++last_serial_;
        children_.emplace(pid, Child{announcement.serial});
        by_serial_.emplace(announcement.serial, pid);
        const int fds[1] = {channel[0]};
        if (!send_with_fds(socket_, bytes_of(announcement), fds)) {
            // Never handed out: it is reaped as it ends.
            kill(pid, SIGKILL);
        }
        close(channel[0]);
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
        const TestCase* test_case = request ? find(request->name) : nullptr;
        if (test_case == nullptr || fds.empty() || cut) {
            _exit(1);
        }
        const int output = fds.size() > 1 ? fds[1] : -1;
        run_child_test(*request, *test_case, fds[0], output);
    }

    const TestCase* find(std::string_view name) const {
        const auto found = std::ranges::lower_bound(
            by_name_, name, std::less<>{},
            [&](std::uint32_t i) -> std::string_view { return tests_[i].name.text; });
        return found != by_name_.end() && tests_[*found].name.text == name ? &tests_[*found]
                                                                           : nullptr;
    }

    // Each child that ended. What is left of its group and every orphan are killed while the
    // child, not yet reaped, still holds its pid; then its status goes to its outcome pipe (or is
    // kept until the run claims it). An orphan that ended is reaped, and whatever it left is
    // killed in turn.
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
            if (found == children_.end()) {
                continue;
            }
            if (found->second.outcome_fd >= 0) {
                (void)write_all(found->second.outcome_fd, wire::encode_status(status));
                close(found->second.outcome_fd);
            } else {
                // The run's claim may come after the end (its hand-over raced with a short test)
                // or never (a spare that was not handed out); the oldest are dropped.
                unclaimed_ends_.emplace(found->second.serial, status);
                if (unclaimed_ends_.size() > unclaimed_ends_kept) {
                    unclaimed_ends_.erase(unclaimed_ends_.begin());
                }
            }
            by_serial_.erase(found->second.serial);
            children_.erase(found);
        }
    }

    // The children of this process that are no child it forked: left over from tests that
    // ended (see the child's subreaper setting).
    void kill_orphans() {
        for (const pid_t pid : child_processes()) {
            if (children_.find(pid) == children_.end()) {
                killpg(pid, SIGKILL);
                kill(pid, SIGKILL);
            }
        }
    }

    // The run is over: nothing of it may outlive it. Every child's group and every orphan is
    // killed and reaped (an orphan's own children come to this process as it dies), within a
    // bound: a process that cannot die ends this one by the alarm.
    [[noreturn]] void end_run() {
        alarm(5);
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

    static constexpr std::size_t unclaimed_ends_kept = 1024;

    int socket_;
    int signals_ = -1;
    std::size_t owed_ = 0;  // spares the run asked for and has not been told of
    std::uint64_t last_serial_ = 0;
    std::string buffer_ = std::string(64 * 1024, '\0');
    sigset_t original_mask_{};
    std::span<const TestCase> tests_;
    std::vector<std::uint32_t> by_name_;  // positions in tests_, by name
    std::map<pid_t, Child> children_;     // every child forked and not yet reaped
    std::map<std::uint64_t, pid_t> by_serial_;
    std::map<std::uint64_t, int> unclaimed_ends_;  // wait statuses by serial
};

std::optional<std::string> error_text(int error) {
    return std::string(std::strerror(error));
}

}  // namespace

// Moves this process's anonymous memory into huge pages where whole ones fit: the page tables
// that each fork copies, and each child's exit tears down, then hold one entry per 2 MiB
// instead of 512. Where the kernel cannot (no transparent huge pages), nothing changes.
void collapse_anonymous_memory() {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
#ifndef MADV_COLLAPSE
    constexpr int MADV_COLLAPSE = 25;
#endif
#ifndef MAP_FIXED_NOREPLACE
    constexpr int MAP_FIXED_NOREPLACE = 0x100000;
#endif
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return;
    }
    struct Range {
        std::uintptr_t start;
        std::uintptr_t end;
        bool extensible;
    };
    std::vector<Range> ranges;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        unsigned long offset = 0;
        unsigned inode = 0;
        int name_at = 0;
        if (std::sscanf(line, "%lx-%lx %4s %lx %*s %u %n", &start, &end, permissions, &offset,
                        &inode, &name_at) < 5) {
            continue;
        }
        std::string_view name = std::string_view(line + name_at);
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) {
            name.remove_suffix(1);
        }
        const bool anonymous = inode == 0 && (name.empty() || name == "[heap]");
        if (anonymous && std::string_view(permissions) == "rw-p") {
            // A large block of its own (the table of tests) may grow to whole huge pages at
            // both ends; the heap may not, its end is where it grows.
            ranges.push_back({start, end, name.empty() && end - start >= huge / 2});
        }
    }
    std::fclose(maps);
    // Maps the free address space [from, to) beside a block, up to a huge-page boundary: the
    // block then holds whole huge pages. Costs up to 4 MiB of memory per server.
    const auto grow = [](std::uintptr_t from, std::uintptr_t to) {
        if (from >= to) {
            return true;
        }
        void* const at = reinterpret_cast<void*>(from);
        void* const got = mmap(at, to - from, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (got == at) {
            return true;
        }
        if (got != MAP_FAILED) {
            munmap(got, to - from);
        }
        return false;
    };
    for (const Range& range : ranges) {
        std::uintptr_t from = (range.start + huge - 1) & ~(huge - 1);
        std::uintptr_t to = range.end & ~(huge - 1);
        if (range.extensible) {
            if (const std::uintptr_t below = range.start & ~(huge - 1); grow(below, range.start)) {
                from = below;
            }
            if (const std::uintptr_t above = (range.end + huge - 1) & ~(huge - 1);
                grow(range.end, above)) {
                to = above;
            }
        }
        if (from < to) {
            (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_COLLAPSE);
        }
    }
}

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
    prepare_child_processes();
    Server server(socket, tests);
    collapse_anonymous_memory();
    move_written_read_only_data_to_files();
    server.serve();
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

void ForkServerClient::end_server(std::size_t index) {
    Connection& server = servers_[index];
    // Its spares in the pool go with it.
    std::erase_if(pool_, [&](const Spare& spare) {
        if (spare.server != index) {
            return false;
        }
        close(spare.channel);
        return true;
    });
    if (server.pid <= 0) {
        return;
    }
    close(server.socket);
    server.socket = -1;
    server.owed = 0;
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
    server.stopped = false;
    // A server that died before it could end its tests leaves them to this process (a subreaper
    // since the first server started).
    end_orphans_locked(true);
}

// The children of this process that are no server are orphans (of a dead server, or left by a
// test started here once its keeper ended): killed and reaped, except the tests still being read,
// whose readers take their wait status, and the keepers at work when `spare_keepers`. Under
// isolation this process starts no other children than its servers and keepers.
void ForkServerClient::end_orphans_locked(bool spare_keepers) {
    int status = 0;
    for (const pid_t orphan : child_processes()) {
        if (std::ranges::any_of(servers_, [&](const Connection& c) { return c.pid == orphan; }) ||
            is_test_process_read(orphan) || (spare_keepers && is_keeper(orphan))) {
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
    for (std::size_t i = 0; i < servers_.size(); ++i) {
        if (servers_[i].pid == server) {
            end_server(i);
        }
    }
}

void ForkServerClient::shut_down() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < servers_.size(); ++i) {
        end_server(i);
    }
    if (started_here_.load()) {
        end_keepers();
        end_orphans_locked(false);
    }
}

void ForkServerClient::note_started_here() {
    started_here_.store(true);
}

std::size_t ForkServerClient::pool_limit() {
    if (pool_limit_ == 0) {
        // Each spare in the pool holds a descriptor of this process: under a low limit the pool
        // stays small, so that the tests' own pipes find room.
        rlimit files{};
        const rlim_t soft = getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
        pool_limit_ = std::clamp<std::size_t>(
            soft > 16 ? static_cast<std::size_t>(std::min<rlim_t>(soft - 16, 4096)) / 8 : 0, 1,
            4096);
    }
    return pool_limit_;
}

bool ForkServerClient::grant(std::size_t index, std::uint32_t credits) {
    Connection& server = servers_[index];
    const ToServer message{0, credits, 0};
    if (!send_with_fds(server.socket, bytes_of(message), {})) {
        return false;
    }
    server.owed += credits;
    return true;
}

bool ForkServerClient::has_ended(const Connection& server) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(server.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == server.pid;
}

bool ForkServerClient::is_stopped(const Connection& server) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(server.pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == server.pid;
}

std::size_t ForkServerClient::spares_held() const {
    std::size_t held = pool_.size();
    for (const Connection& server : servers_) {
        held += server.owed;
    }
    return held;
}

std::size_t ForkServerClient::held_by(std::size_t index) const {
    return servers_[index].owed + static_cast<std::size_t>(std::ranges::count_if(
                                      pool_, [&](const Spare& s) { return s.server == index; }));
}

void ForkServerClient::top_up(std::size_t servers) {
    for (std::size_t i = 0; i < servers; ++i) {
        const std::size_t held = spares_held();
        if (servers_[i].socket < 0 || servers_[i].stopped || held >= pool_limit()) {
            continue;
        }
        if (const std::size_t mine = held_by(i); mine < spares_per_server) {
            (void)grant(i, static_cast<std::uint32_t>(
                               std::min(spares_per_server - mine, pool_limit() - held)));
        }
    }
}

// The next announcement a server has sent (one per call); false when it is gone. A failure to fork
// is kept in `failure` (its error number).
bool ForkServerClient::take_announcements(std::size_t index, int& failure) {
    Connection& server = servers_[index];
    std::vector<int> fds;
    bool cut = false;
    Announcement announcement;
    const ssize_t received = receive_with_fds(
        server.socket, std::span<char>(reinterpret_cast<char*>(&announcement), sizeof announcement),
        fds, cut, MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    if (received != sizeof announcement) {
        for (const int fd : fds) {
            close(fd);
        }
        return false;
    }
    server.owed -= std::min<std::size_t>(server.owed, 1);
    if (announcement.pid > 0 && fds.size() == 1 && !cut) {
        pool_.push_back(
            Spare{announcement.serial, static_cast<pid_t>(announcement.pid), fds[0], index});
        return true;
    }
    for (const int fd : fds) {
        close(fd);
    }
    // Its channel did not fit in this process: a shortage like any other.
    failure = announcement.pid < 0 ? static_cast<int>(-announcement.pid) : EMFILE;
    return true;
}

// Waits up to `timeout_ms` (0: not at all) for the connected servers and takes what they
// announced; a server found gone is ended and `gone` set. False when nothing came within the time.
bool ForkServerClient::collect(std::size_t servers, int timeout_ms, int& failure, bool& gone) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < servers; ++i) {
        if (servers_[i].socket >= 0) {
            fds.push_back(pollfd{servers_[i].socket, POLLIN, 0});
            indices.push_back(i);
        }
    }
    if (fds.empty()) {
        return false;
    }
    int ready;
    do {
        ready = poll(fds.data(), fds.size(), timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
        if (fds[k].revents != 0 && !take_announcements(indices[k], failure)) {
            end_server(indices[k]);
            gone = true;
        }
    }
    return true;
}

std::expected<ForkServerClient::Started, std::string> ForkServerClient::start(
    const wire::Request& request, int output_fd, int outcome_fd, std::size_t servers,
    int* error_number) {
    std::lock_guard lock(mutex_);
    servers = std::max<std::size_t>(servers, 1);
    if (servers_.size() < servers) {
        servers_.resize(servers);
    }
    const auto failed = [&](std::string text, int error) {
        if (error_number != nullptr) {
            *error_number = error;
        }
        return std::unexpected(std::move(text));
    };
    int failure = 0;
    bool gone = false;
    (void)collect(servers, 0, failure, gone);
    // A server gone (killed by a test or from outside) or silent is replaced, once per start.
    bool replaced = false;
    for (int handed = 0; handed < 8;) {
        if (pool_.empty()) {
            if (failure != 0) {
                return failed(*error_text(failure), failure);
            }
            // One more server while every spare is taken, up to `servers`.
            for (std::size_t i = 0; i < servers; ++i) {
                if (servers_[i].socket < 0) {
                    if (const int error = connect(servers_[i]); error != 0) {
                        return failed(*error_text(error), error);
                    }
                    break;
                }
            }
            top_up(servers);
            gone = false;
            if (!collect(servers, answer_timeout_ms, failure, gone) && pool_.empty()) {
                // Every server that owes a spare is stopped or stuck.
                for (std::size_t i = 0; i < servers; ++i) {
                    if (servers_[i].owed > 0) {
                        end_server(i);
                    }
                }
                if (replaced) {
                    return failed("the fork server did not answer", 0);
                }
                replaced = true;
            }
            if (gone && pool_.empty() && failure == 0) {
                if (replaced) {
                    return failed("the fork server is gone", 0);
                }
                replaced = true;
            }
            continue;
        }
        const Spare spare = pool_.front();
        if (has_ended(servers_[spare.server])) {
            // Killed a moment ago (by the test that just ended, say): its spares are dying with
            // it, though their channels may not show it yet.
            end_server(spare.server);
            continue;
        }
        if (is_stopped(servers_[spare.server])) {
            // Its spares would run their tests, but no end would be noted for them: they are
            // passed over until the server is retired.
            servers_[spare.server].stopped = true;
            std::erase_if(pool_, [&](const Spare& s) {
                if (s.server != spare.server) {
                    return false;
                }
                close(s.channel);
                return true;
            });
            continue;
        }
        pool_.pop_front();
        const int fds[2] = {outcome_fd, output_fd};
        const bool sent = send_with_fds(spare.channel, wire::encode(request),
                                        std::span<const int>(fds, output_fd >= 0 ? 2 : 1));
        close(spare.channel);
        ++handed;
        if (!sent) {
            // Gone before its turn (its server with it, or killed from outside): another one.
            top_up(servers);
            continue;
        }
        // The claim tells the server where this test's end goes, and asks for its next spare.
        Connection& server = servers_[spare.server];
        const bool credit =
            spares_held() < pool_limit() && held_by(spare.server) < spares_per_server;
        const ToServer claim{spare.serial, credit ? 1u : 0u, 0};
        const int claimed[1] = {outcome_fd};
        if (send_with_fds(server.socket, bytes_of(claim), claimed) && credit) {
            ++server.owed;
        }
        return Started{spare.pid, server.pid};
    }
    return failed("no spare child of the fork server took the test", EAGAIN);
}

ForkServerClient& fork_server() {
    // Process-wide: its servers serve every isolated run of the process.
    static ForkServerClient client;
    return client;
}

}  // namespace kestro::runner
