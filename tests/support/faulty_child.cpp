/*
 * Runs a program in a forked child under chosen faults and returns its output and exit status. The
 * parent prepares pipes and argument arrays before the fork; the child rewires its descriptors,
 * applies identity, limits and the thread filter in that order, then executes the program. Exit
 * statuses 124 to 127 tell which of the child's steps failed.
 */
#include "tests/support/faulty_child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace kestro::testing {

namespace {

// Makes clone with CLONE_THREAD fail with `error`; processes can still be forked and spawned.
// clone3 is refused as a kernel without it would (ENOSYS), so that the C library falls back to
// clone, whose flags the filter can read: a thread is then refused, a spawn goes through.
bool refuse_threads(int error) {
    // The low 16 bits of the filter's answer carry the errno; the mask keeps a larger value from
    // changing the action bits.
    const unsigned ret_error = SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xffff);
    // Jump offsets count the instructions to skip, so adding or removing one means recounting. The
    // 7 after the architecture test, the 3 after SYS_clone and the 1 after CLONE_THREAD all land
    // on the final ALLOW.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 7),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, ret_error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without privileges the kernel accepts a filter only after no_new_privs is set, hence the
    // order.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

ProcessResult run_with_faults(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const Faults& faults) {
    // Close-on-exec drops the original pipe ends at execve, while the dup2 copies on 1 and 2 stay
    // open.
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // A pipe of one page fills quickly while the parent pauses, so the child's further writes fail
    // with EAGAIN.
    if (faults.nonblocking_stdout_pause_ms) {
        // The status flags belong to the open pipe, which the child shares.
        fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
        fcntl(out_pipe[1], F_SETFL, O_NONBLOCK);
    }
    // Built before the fork because allocating is not async-signal-safe. The pointers borrow from
    // argv and env.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (faults.close_stdout)
            close(1);
        if (faults.close_stderr)
            close(2);
        // Groups go first: once setuid has given up root, they can no longer be changed. Without
        // root the switch is skipped.
        if (faults.run_as_id && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(*faults.run_as_id) != 0 ||
             setuid(*faults.run_as_id) != 0)) {
            _exit(125);
        }
        if (faults.unlimited_stack_in_address_space) {
            const rlimit stack{RLIM_INFINITY, RLIM_INFINITY};
            const rlimit space{*faults.unlimited_stack_in_address_space,
                               *faults.unlimited_stack_in_address_space};
            if (setrlimit(RLIMIT_STACK, &stack) != 0 || setrlimit(RLIMIT_AS, &space) != 0) {
                _exit(124);
            }
        }
        if (faults.refuse_threads_errno && !refuse_threads(*faults.refuse_threads_errno)) {
            _exit(126);
        }
        // Does no PATH search, so argv[0] must be a path. It returns only on failure.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, its reads would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    if (faults.nonblocking_stdout_pause_ms) {
        usleep(*faults.nonblocking_stdout_pause_ms * 1000);
    }
    ProcessResult result =
        collect_output(out_pipe[0], err_pipe[0], -1, {}, faults.close_stdout_after);
    // Output is collected before this wait, since a child blocked on a full pipe would never exit.
    wait_for_exit(pid, result);
    return result;
}

}  // namespace kestro::testing
