// Test cases that end or disturb their process in the ways a C++ test commonly goes wrong:
// crashes, exit(), a hang, output past the runtime's print facilities. Run in-process, most of
// them end the whole run; the isolation tests run them in child processes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "kestro/bench.hpp"
#include "kestro/checks.hpp"
#include "kestro/declarations.hpp"
#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"

extern char** environ;

namespace isolation_fixture {
namespace {

void write_raw(const char* text) {
    const std::string_view bytes(text);
    (void)!write(STDOUT_FILENO, bytes.data(), bytes.size());
}

}  // namespace

namespace crash {
KESTRO_TEST(null_dereference) {
    kestro::runtime::print("before the crash\n");
    volatile int* pointer = nullptr;
    *pointer = 1;
}
KESTRO_TEST(abort) {
    kestro::runtime::print("before abort\n");
    std::abort();
}
[[gnu::noinline]] void throws(bool really) {
    if (really) {
        throw std::runtime_error("thrown through noexcept");
    }
}
void throws_through_noexcept() noexcept {
    throws(true);
}
KESTRO_TEST(terminate_from_noexcept) {
    throws_through_noexcept();
}
KESTRO_TEST(exit_0) {
    kestro::runtime::print("before exit(0)\n");
    std::exit(0);
}
KESTRO_TEST(exit_3) {
    std::exit(3);
}
KESTRO_TEST(underscore_exit_0) {
    _exit(0);
}
}  // namespace crash

namespace hang {
// Bounded, so that a runner that fails to stop it cannot hold a test run for ever.
KESTRO_TEST(sleeps_30s) {
    kestro::runtime::print("going to sleep\n");
    sleep(30);
}
KESTRO_TEST(quick) {}
}  // namespace hang

namespace output {
KESTRO_TEST(stdio_and_write) {
    std::printf("printf %d\n", 1);
    std::puts("puts");
    std::fwrite("fwrite\n", 1, 7, stdout);
    std::fprintf(stderr, "fprintf stderr\n");
    write_raw("write(2)\n");
    std::cout << "cout" << std::endl;
    kestro::runtime::panic_static("failed after printing");
}
KESTRO_TEST(stdio_from_a_thread) {
    auto thread = kestro::runtime::spawn("printer", 0, [] {
        std::printf("printf from a thread\n");
        write_raw("write(2) from a thread\n");
    });
    if (!thread) {
        kestro::runtime::panic_static("could not start the printer");
    }
    thread->join();
    kestro::runtime::panic_static("failed after the thread");
}
KESTRO_TEST(shell_prints) {
    char sh[] = "/bin/sh";
    char flag[] = "-c";
    char command[] = "echo from shell";
    char* argv[] = {sh, flag, command, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) {
        kestro::runtime::panic_static("could not start the shell");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    kestro::runtime::panic_static("failed after the shell");
}
}  // namespace output

namespace checks {
KESTRO_TEST(passes) {
    KESTRO_ASSERT_EQ(1 + 1, 2);
}
KESTRO_TEST(fails) {
    kestro::runtime::print("about to fail\n");
    const int one = 1;
    KESTRO_ASSERT_EQ(one + 1, 3);
}
KESTRO_TEST(expected_panic, KESTRO_SHOULD_PANIC("boom")) {
    kestro::runtime::panic_static("boom");
}
KESTRO_TEST(wrong_panic, KESTRO_SHOULD_PANIC("boom")) {
    kestro::runtime::panic_static("bang");
}
KESTRO_TEST(returns_error) {
    return kestro::runner::TestResult(std::unexpected("something went wrong"));
}
KESTRO_BENCH(bench_as_test) {
    bencher.iter([] { return 1; });
}
}  // namespace checks

namespace env {
// Which of the run's own settings reach the test's process.
KESTRO_TEST(run_settings_seen) {
    for (const char* name : {"KESTRO_TEST_ISOLATION", "KESTRO_TEST_TIMEOUT"}) {
        kestro::runtime::print(std::string(name) + (std::getenv(name) ? " set\n" : " unset\n"));
    }
}
}  // namespace env

// Several test cases printing at once through every path.
namespace many {
void print_lines(int which) {
    for (int i = 0; i < 20; ++i) {
        std::printf("printf %d.%d\n", which, i);
        kestro::runtime::print("print " + std::to_string(which) + "." + std::to_string(i) + "\n");
    }
    kestro::runtime::panic_static("many");
}
KESTRO_TEST(t0) {
    print_lines(0);
}
KESTRO_TEST(t1) {
    print_lines(1);
}
KESTRO_TEST(t2) {
    print_lines(2);
}
KESTRO_TEST(t3) {
    print_lines(3);
}
KESTRO_TEST(t4) {
    print_lines(4);
}
KESTRO_TEST(t5) {
    print_lines(5);
}
}  // namespace many

}  // namespace isolation_fixture
