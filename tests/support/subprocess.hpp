// Runs an executable of the build as a child process with a clean environment and collects
// what it wrote and how it ended. For end-to-end tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::testing {

struct ProcessResult {
    int exit_status = -1;  // the status when it exited, else -1
    int signal = 0;        // the signal that killed it, else 0
    std::string out;       // standard output
    std::string err;       // standard error
};

struct ProcessSpec {
    std::vector<std::string> argv;  // argv[0] is the path to run
    // The whole environment of the child, "NAME=value" each. Nothing else is inherited.
    std::vector<std::string> env;
    std::optional<std::string> cwd;
    // Standard output goes to this file (e.g. "/dev/full") instead of a pipe.
    std::optional<std::string> stdout_path;
    // Standard output is the slave side of a new pseudo-terminal (raw mode, so no line-feed
    // translation); `out` holds what arrived on the master side.
    bool stdout_terminal = false;
    // Standard error is the same pipe as standard output, so `out` shows how the two
    // interleave as a reader of both sees them; `err` stays empty.
    bool stderr_into_stdout = false;
    // Bytes for standard input (closed after them); /dev/null when empty.
    std::string input;
};

ProcessResult run_process(const ProcessSpec& process);

// A child started with standard input on /dev/null and standard output and standard error on
// pipes, in a process group of its own when asked (so that a signal can go to its whole group),
// for callers that act while it runs; they read the pipes (collect_output) and wait for it
// (wait_for_exit). Only the argument vector and the environment of `process` are used.
struct RunningProcess {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};
RunningProcess start_process(const ProcessSpec& process, bool own_process_group = false);

// The two halves of running a child, for other ways of starting one: reads standard output and
// standard error until both close (standard output only up to `stdout_limit` bytes, after which
// its pipe is closed), writing `input` to `in_fd` meanwhile (-1: none); then waits for the child.
// The descriptors are closed.
ProcessResult collect_output(int out_fd, int err_fd, int in_fd, std::string_view input,
                             std::optional<std::size_t> stdout_limit = std::nullopt);
void wait_for_exit(pid_t pid, ProcessResult& result);

// A path inside the build directory (e.g. "runner_fixture").
std::string build_path(const std::string& name);

// An executable of the build with its arguments, in the clean environment plus `extra_env`.
ProcessSpec executable_spec(const std::string& executable, std::vector<std::string> args,
                            std::vector<std::string> extra_env = {});
ProcessResult run_executable(const std::string& executable, std::vector<std::string> args,
                             std::vector<std::string> extra_env = {});

// The environment e2e tests start from: PATH and LANG only, so no KESTRO_* setting leaks in.
std::vector<std::string> clean_environment();

// A tool found on PATH (jq, xmllint) with `input` on its standard input, in the clean environment.
ProcessResult run_tool(std::vector<std::string> argv, std::string input);

// Replaces every run of digits in `text` that follows `prefix` up to `suffix` with "N", e.g. the
// thread id in "thread 'main' (1234) panicked" or the seconds of "finished in 0.03s".
std::string normalize_between(std::string text, const std::string& prefix,
                              const std::string& suffix, const std::string& replacement);

// Starts an executable of the build, reads its standard output until every marker has appeared
// (so the run is known to be where the caller wants it), sends the signal, and collects the rest.
ProcessResult interrupt_when(const std::string& executable, const std::vector<std::string>& args,
                             const std::vector<std::string>& env,
                             const std::vector<std::string>& markers, int signal);

}  // namespace kestro::testing
