// A small program on the runtime alone, for the runtime's tests that need a process of their own:
// the once-per-process hint, aborts, stack overflows, start-up and exit. The first argument names
// the scenario; each writes what the test compares.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/process/process.hpp"
#include "runtime/threads/thread.hpp"
#include "tests/support/deep_recursion.hpp"

namespace rt = kestro::runtime;

namespace {

// Each panic is caught before the next begins, so one process lives through two of them and their
// messages can be compared.
void panic_twice() {
    for (int i = 0; i < 2; ++i) {
        (void)rt::catch_unwind([] { rt::panic_static("first and second"); });
    }
}

void panic_in_thread() {
    // The thread's panic stays in the thread and comes back as the result of join, where true
    // means it panicked.
    auto handle = rt::spawn("worker thread", 0, [] { rt::panic_static("in the worker"); });
    const bool panicked = handle.value().join();
    rt::eprintln(panicked ? "joined: panicked" : "joined: returned");
}

void panic_escapes() {
    rt::panic_static("escaping main");
}

void exception_escapes() {
    throw std::runtime_error("not a panic");
}

void show_arguments() {
    for (const std::string& argument : rt::arguments()) {
        rt::println(argument);
    }
}

// A destructor that panics while a panic unwinds through it.
struct PanicsWhenDropped {
    // Destructors are noexcept by default. Without noexcept(false) the panic would already be
    // stopped at the destructor's own boundary, and not by the unwinding in progress.
    ~PanicsWhenDropped() noexcept(false) { rt::panic_static("second panic, in a destructor"); }
};

void double_panic() {
    // The guard has to exist before the first panic, since only unwinding past it runs the
    // destructor that raises the second.
    PanicsWhenDropped guard;
    rt::panic_static("first panic");
}

void no_unwind_scope() {
    rt::NoUnwindScope scope;
    rt::panic_static("inside the scope");
}

void panic_through_noexcept() noexcept {
    rt::panic_static("through noexcept");
}

void captured_panic_through_noexcept() {
    // The capture is installed before the print, so the text has gone to the buffer by the time
    // the panic meets the noexcept function.
    rt::set_output_capture(std::make_shared<rt::CaptureBuffer>());
    rt::print("captured before the panic\n");
    panic_through_noexcept();
}

void overflow_main() {
    // Depth starts at 0 and the recursion returns only at 4294967295. With over 1 KiB a frame that
    // would take about 4 TiB of stack, so the overflow comes first.
    std::cout << kestro::testing::recurse(nullptr, 0U);
}

void overflow_thread() {
    auto handle =
        rt::spawn("deep recursion", 0, [] { std::cout << kestro::testing::recurse(nullptr, 0U); });
    (void)handle.value().join();
}

// A fault away from every stack: a read of a page that allows no access.
void protected_page_read() {
    // The mapping succeeds although nothing may touch it; the fault comes at the read below, which
    // is volatile so that it can't be optimised away.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::cout << *static_cast<volatile int*>(page);
}

void show_default_stack_size() {
    rt::println(std::to_string(rt::default_stack_size()));
}

// Standard descriptors closed by the parent come back open on /dev/null.
void closed_descriptors() {
    char own_path[4096];
    const ssize_t length = readlink("/proc/self/exe", own_path, sizeof own_path - 1);
    own_path[length] = '\0';
    // The child closes only 0 and 1. Descriptor 2 stays open because the report is written to
    // standard error.
    if (fork() == 0) {
        close(0);
        close(1);
        // Closed descriptors stay closed across exec, so the fresh image starts without them and
        // runs report_descriptors.
        execl(own_path, own_path, "report-descriptors", static_cast<char*>(nullptr));
        _exit(120);
    }
    int status = 0;
    // Waiting keeps this process alive until the child has written its report.
    wait(&status);
}

void report_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        char link[64];
        char target[4096] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        // A readable link gives a line such as "0 /dev/null"; a failed readlink gives "0 closed".
        rt::eprintln(std::to_string(fd) + " " + (length > 0 ? target : "closed"));
    }
}

void broken_pipe() {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    // With its only reader gone the pipe can't accept data, so the write fails with EPIPE,
    // provided SIGPIPE is not left to end the process.
    close(fds[0]);
    const rt::IoStatus status = rt::write_all(fds[1], "lost");
    rt::eprintln(status ? "written" : rt::describe(status.error()));
}

// Nothing here breaks the output: the caller must start the probe with a standard output that
// refuses writes.
void print_failure() {
    rt::println("cannot be written");
}

void exit_with_thread_running() {
    auto handle = rt::spawn("busy", 0, [] {
        while (true) {
            rt::print("");
        }
    });
    // The thread loops for ever, so joining it would hang. Detached, it is still printing while
    // exit_process runs.
    handle.value().detach();
    rt::print("before exit\n");
    rt::exit_process(7);
}

struct Scenario {
    std::string_view name;
    void (*run)();
};

// Searched from the top by exact name. A scenario takes no parameters; one that needs more input
// reads rt::arguments itself.
constexpr Scenario scenarios[] = {
    {"panic-twice", panic_twice},
    {"panic-in-thread", panic_in_thread},
    {"panic-escapes", panic_escapes},
    {"exception-escapes", exception_escapes},
    {"arguments", show_arguments},
    {"double-panic", double_panic},
    {"no-unwind-scope", no_unwind_scope},
    {"panic-through-noexcept", captured_panic_through_noexcept},
    {"overflow-main", overflow_main},
    {"overflow-thread", overflow_thread},
    {"protected-page-read", protected_page_read},
    {"default-stack-size", show_default_stack_size},
    {"closed-descriptors", closed_descriptors},
    {"report-descriptors", report_descriptors},
    {"broken-pipe", broken_pipe},
    {"print-failure", print_failure},
    {"exit-with-thread-running", exit_with_thread_running},
};

// Element 0 is the program and element 1 the scenario. A missing or unknown name panics, so a
// misspelt scenario can't pass for a quiet success.
void probe_main() {
    const std::vector<std::string> args = rt::arguments();
    if (args.size() < 2) {
        rt::panic_static("usage: runtime_probe SCENARIO [ARGUMENTS]");
    }
    for (const Scenario& scenario : scenarios) {
        if (scenario.name == args[1]) {
            scenario.run();
            return;
        }
    }
    rt::panic("unknown scenario " + args[1]);
}

}  // namespace

int main(int argc, char** argv) {
    return rt::run_process(argc, argv, &probe_main);
}
