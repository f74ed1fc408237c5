#include "runtime/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/io/utf8.hpp"
#include "runtime/panic/panic_abort.hpp"
#include "runtime/process/end_hooks.hpp"
#include "runtime/process/test_run.hpp"
#include "runtime/threads/thread.hpp"

namespace kestro::runtime {

namespace {

// The process's arguments as run_process received them; written once before the program's
// main function starts and read-only afterwards.
struct SavedArguments {
    int argc = 0;
    char** argv = nullptr;
};
SavedArguments saved_arguments;

// A closed standard descriptor would be taken by the next file the process opens, and the
// report would then be written into that file.
// One poll tells which of the three are closed (POLLNVAL) in one system call, not three.
bool is_closed(const pollfd (&polled)[3], bool polled_ok, int fd) {
    if (polled_ok) {
        return (polled[fd].revents & POLLNVAL) != 0;
    }
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

void reopen_standard_descriptors() {
    pollfd polled[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const bool polled_ok = poll(polled, 3, 0) >= 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (!is_closed(polled, polled_ok, fd)) {
            continue;
        }
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == -1) {
            std::abort();  // nothing sensible can run without the descriptor
        }
        if (opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// Without run_process (a program with its own main), the kernel's copy of the command line.
std::vector<std::string> raw_arguments() {
    std::vector<std::string> raw;
    if (saved_arguments.argv != nullptr) {
        for (int i = 0; i < saved_arguments.argc; ++i) {
            raw.emplace_back(saved_arguments.argv[i]);
        }
        return raw;
    }
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        raw.push_back(all.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return raw;
}

}  // namespace

int run_process(int argc, char** argv, void (*program_main)()) {
    reopen_standard_descriptors();
    signal(SIGPIPE, SIG_IGN);
    saved_arguments = SavedArguments{argc, argv};
    detail::set_current_thread_name("main");
    install_stack_overflow_guard();
    detail::install_terminate_handler();
    route_iostreams();
    // The hook has reported an escaping panic on standard error already.
    const auto outcome = catch_unwind(program_main);
    const int status = outcome ? exit_success : exit_failure;
    if (exit_guarded()) {
        // A test the run gave up on may hold any lock that exit() takes; otherwise the usual
        // ending (static destructors, exit handlers) follows once exit() is allowed again.
        if (CaptureBuffer::any_abandoned()) {
            exit_process(status);
        }
        end_exit_guard();
    }
    std::fflush(nullptr);
    return status;
}

std::vector<std::string> arguments(std::source_location location) {
    std::vector<std::string> args = raw_arguments();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!is_valid_utf8(args[i])) {
            panic("argument " + std::to_string(i) + " is not valid UTF-8: " + utf8_escaped(args[i]),
                  location);
        }
    }
    return args;
}

// Once a test was abandoned, only the standard streams, and only when no thread holds them: the
// test may hold a stream's lock for ever (blocked reading stdin, writing into a full pipe, or in
// flockfile).
void exit_process(int status) {
    run_end_hooks();
    if (!CaptureBuffer::any_abandoned()) {
        std::fflush(nullptr);
        _exit(status);
    }
    for (FILE* stream : {stdout, stderr}) {
        if (ftrylockfile(stream) == 0) {
            std::fflush(stream);
            funlockfile(stream);
        }
    }
    _exit(status);
}

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace kestro::runtime
