/*
 * Starts child processes with posix_spawn, feeds and drains their pipes in one poll loop, and
 * reports what they wrote and how they ended. run_process goes from the spawn through
 * collect_output to wait_for_exit in one call; start_process stops after the spawn and leaves the
 * other two steps to its caller, as interrupt_when does to send a signal in between. Output is
 * collected before the wait, because a child blocked on a full pipe would not exit. The parent
 * drops its copies of the child's pipe ends after the spawn, since end of file comes only once the
 * last write end is closed.
 */
#include "tests/support/subprocess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestro::testing {

namespace {

void make_pipe(int fds[2]) {
    // Close-on-exec keeps these descriptors out of the child; the copies dup2 makes on 0, 1 and 2
    // do not carry the flag and survive the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
}

// The null-terminated array of C strings posix_spawn takes; it points into `strings`.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProcessResult collect_output(int out_fd, int err_fd, int in_fd, std::string_view input,
                             std::optional<std::size_t> stdout_limit) {
    // With nothing to write, closing at once gives a child that reads its input an end of file
    // instead of an endless wait.
    if (in_fd >= 0 && input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else if (in_fd >= 0) {
        // A blocking write of a large input could stall while the child stalls on its own full
        // output pipe, and neither would move again.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    ProcessResult result;
    // A finished descriptor is replaced by -1, which poll skips; the loop ends when all three are.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    std::size_t written = 0;
    char buffer[65536];
    while (open_count > 0 || fds[2].fd >= 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe closed with no data left may report POLLHUP alone, and the read that returns
            // 0 is what retires it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::size_t want = sizeof buffer;
            if (i == 0 && stdout_limit) {
                // With a limit of 10 and 4 bytes held, at most 6 more are read. The difference
                // cannot wrap, as the pipe is closed once the limit is reached.
                want = std::min(want, *stdout_limit - result.out.size());
            }
            // A limit of 0 closes the pipe without reading a byte.
            const ssize_t n = want == 0 ? 0 : read(fds[i].fd, buffer, want);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            }
            const bool limit_reached = i == 0 && stdout_limit && result.out.size() >= *stdout_limit;
            // The master of a pseudo-terminal reports the end as a read error (EIO) once the slave
            // side is closed, so errors other than EINTR count as end of output.
            if (n == 0 || (n < 0 && errno != EINTR) || limit_reached) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    return result;
}

void wait_for_exit(pid_t pid, ProcessResult& result) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // At most one of the two branches applies, and the other field keeps its default: exit status
    // 3 gives 3 and 0, death by SIGKILL gives -1 and 9.
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

RunningProcess start_process(const ProcessSpec& process, bool own_process_group) {
    int out[2], err[2];
    make_pipe(out);
    make_pipe(err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_process_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's pid, so a signal sent to the negated
        // pid reaches the whole group.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    const std::vector<char*> argv = c_strings(process.argv);
    const std::vector<char*> envp = c_strings(process.env);
    RunningProcess started;
    const int rc =
        posix_spawn(&started.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    // posix_spawn returns its error number, so the message is built from rc and not from errno.
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
    }
    started.out_fd = out[0];
    started.err_fd = err[0];
    return started;
}

ProcessResult run_process(const ProcessSpec& process) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    make_pipe(out_pipe);
    make_pipe(err_pipe);
    make_pipe(in_pipe);

    int terminal_slave = -1;
    if (process.stdout_terminal) {
        // The master replaces the read end of the output pipe; the slave becomes descriptor 1.
        int master = -1;
        if (openpty(&master, &terminal_slave, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        }
        termios mode{};
        tcgetattr(terminal_slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(terminal_slave, TCSANOW, &mode);
        // openpty takes no close-on-exec flag, so both ends get it here, as make_pipe does for
        // pipes.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(terminal_slave, F_SETFD, FD_CLOEXEC);
        close(out_pipe[0]);
        out_pipe[0] = master;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (terminal_slave >= 0) {
        posix_spawn_file_actions_adddup2(&actions, terminal_slave, 1);
    } else if (process.stdout_path) {
        // In this case the child never holds the output pipe; its write end closes with the
        // parent's copy, and `out` ends up empty.
        posix_spawn_file_actions_addopen(&actions, 1, process.stdout_path->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    }
    // File actions run in the order they were added, so descriptor 1 already has its final target
    // when it is copied to 2.
    posix_spawn_file_actions_adddup2(&actions, process.stderr_into_stdout ? 1 : err_pipe[1], 2);
    // The directory changes after the redirections and before the exec: a relative stdout_path is
    // resolved in the parent's directory, a relative argv[0] in the new one.
    if (process.cwd) {
        posix_spawn_file_actions_addchdir_np(&actions, process.cwd->c_str());
    }

    const std::vector<char*> argv = c_strings(process.argv);
    const std::vector<char*> envp = c_strings(process.env);

    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held the slave open, the master would never report the end of the output.
    if (terminal_slave >= 0) {
        close(terminal_slave);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(in_pipe[1]);
        throw std::runtime_error("posix_spawn " + process.argv[0] + ": " + std::strerror(rc));
    }
    ProcessResult result = collect_output(out_pipe[0], err_pipe[0], in_pipe[1], process.input);
    wait_for_exit(pid, result);
    return result;
}

std::string build_path(const std::string& name) {
    return std::string(KESTRO_BUILD_DIR) + "/" + name;
}

ProcessSpec executable_spec(const std::string& executable, std::vector<std::string> args,
                            std::vector<std::string> extra_env) {
    ProcessSpec process;
    process.argv = {build_path(executable)};
    process.argv.insert(process.argv.end(), args.begin(), args.end());
    process.env = clean_environment();
    // Entries are appended without replacing any of the same name.
    process.env.insert(process.env.end(), extra_env.begin(), extra_env.end());
    return process;
}

ProcessResult run_executable(const std::string& executable, std::vector<std::string> args,
                             std::vector<std::string> extra_env) {
    return run_process(executable_spec(executable, std::move(args), std::move(extra_env)));
}

std::vector<std::string> clean_environment() {
    return {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
}

ProcessResult run_tool(std::vector<std::string> argv, std::string input) {
    ProcessSpec process;
    process.argv = std::move(argv);
    process.env = clean_environment();
    process.input = std::move(input);
    return run_process(process);
}

std::string normalize_between(std::string text, const std::string& prefix,
                              const std::string& suffix, const std::string& replacement) {
    std::size_t pos = 0;
    while ((pos = text.find(prefix, pos)) != std::string::npos) {
        const std::size_t start = pos + prefix.size();
        const std::size_t end = text.find(suffix, start);
        // No suffix from here to the end means none for a later prefix either, so the rest stays
        // as it is.
        if (end == std::string::npos)
            break;
        text.replace(start, end - start, replacement);
        // Searching resumes behind the suffix, so a replacement that contains the prefix is not
        // matched again.
        pos = start + replacement.size() + suffix.size();
    }
    return text;
}

ProcessResult interrupt_when(const std::string& executable, const std::vector<std::string>& args,
                             const std::vector<std::string>& env,
                             const std::vector<std::string>& markers, int signal) {
    const RunningProcess running = start_process(executable_spec(executable, args, env));
    std::string seen;
    const auto all_seen = [&] {
        for (const std::string& marker : markers) {
            // The whole text so far is searched, so a marker split across two reads is still
            // found.
            if (seen.find(marker) == std::string::npos) {
                return false;
            }
        }
        return true;
    };
    char buffer[4096];
    while (!all_seen()) {
        const ssize_t got = ::read(running.out_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    // If output ended before the markers appeared, this records a failure and goes on. The child
    // is not reaped until wait_for_exit, so its pid still names it here.
    EXPECT_TRUE(all_seen()) << seen;
    ::kill(running.pid, signal);
    ProcessResult result = collect_output(running.out_fd, running.err_fd, -1, "");
    // The bytes read while looking for the markers are gone from the pipe and have to be put back
    // in front.
    result.out = seen + result.out;
    wait_for_exit(running.pid, result);
    return result;
}

}  // namespace kestro::testing
