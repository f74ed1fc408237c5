// Test cases that do what C++ code can do to a run besides panicking: print through stdio,
// crash with a fatal signal, end the process with exit(). Each crash or exit case is run on
// its own by the end-to-end tests (with --exact), since it ends the process.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>

#include "kestro/declarations.hpp"
#include "kestro/numbered_names.hpp"
#include "kestro/panic.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"

namespace crash_fixture {

// Every way of writing through stdio, mixed with iostreams and the print facilities; the test
// fails so that every format shows what it captured.
void write_through_stdio() {
    std::printf("printf %d\n", 1);
    std::cout << "cout\n";
    std::puts("puts");
    std::fputs("fputs\n", stdout);
    std::fwrite("fwrite\n", 1, 7, stdout);
    std::putchar('c');
    std::putchar('\n');
    std::fprintf(stderr, "fprintf stderr <&>\n");
    kestro::runtime::print("print\n");
}

namespace stdio {
KESTRO_TEST(every_call) {
    write_through_stdio();
    kestro::runtime::panic_static("after stdio");
}

KESTRO_TEST(from_a_spawned_thread) {
    std::puts("before the thread");
    auto child = kestro::runtime::spawn("stdio child", 0, [] { write_through_stdio(); });
    if (!child || child->join()) {
        kestro::runtime::panic_static("the child thread failed");
    }
    std::puts("after the thread");
    kestro::runtime::panic_static("after stdio");
}

KESTRO_TEST(raw_descriptor_is_not_captured) {
    std::fputs("captured\n", stdout);
    constexpr std::string_view text = "raw descriptor\n";
    if (::write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        kestro::runtime::panic_static("write to descriptor 1 failed");
    }
}
}  // namespace stdio

// stdio::many::00 … 15: each writes lines naming its own thread, many at once with threads.
namespace many {
kestro::runner::TestResult lines_of_this_thread() {
    const std::string name(kestro::runtime::current_thread_name());
    for (int i = 0; i < 200; ++i) {
        if (i % 2 == 0) {
            std::printf("%s line %d\n", name.c_str(), i);
        } else {
            std::cout << name << " line " << i << "\n";
        }
    }
    return {};
}

constexpr std::size_t count = 16;
constexpr auto names = kestro::runner::numbered_names<count, 2>("stdio::many::");
constexpr auto entries = [] {
    std::array<kestro::runner::StaticTestCase, count> all{};
    for (std::size_t i = 0; i < count; ++i) {
        all[i] = kestro::runner::detail::make_static_test(
            std::string_view(names[i].data(), names[i].size()), {}, std::source_location::current(),
            kestro::runner::TestFunction::Kind::Test, &lines_of_this_thread, nullptr);
    }
    return all;
}();
KESTRO_REGISTER_TEST_ARRAY(stdio_many, entries);
}  // namespace many

namespace crash {
volatile int* volatile null_pointer = nullptr;
volatile int zero = 0;
volatile int seven = 7;

KESTRO_TEST(null_dereference) {
    std::puts("before the crash");
    *null_pointer = 1;
}

KESTRO_TEST(abort) {
    std::puts("before the abort");
    std::abort();
}

[[gnu::noinline]] void throw_error() {
    throw std::runtime_error("thrown through noexcept");
}
// Out of line, so the compiler cannot see that the throw always terminates.
[[gnu::noinline]] void throws_through_noexcept() noexcept {
    throw_error();
}
KESTRO_TEST(terminate) {
    std::puts("before terminate");
    throws_through_noexcept();
}

KESTRO_TEST(divide_by_zero) {
    std::printf("%d\n", seven / zero);
}

KESTRO_TEST(illegal_instruction) {
    __builtin_trap();
}

KESTRO_TEST(in_a_spawned_thread) {
    std::puts("before the thread");
    auto child = kestro::runtime::spawn("crashing child", 0, [] {
        std::puts("in the thread");
        *null_pointer = 1;
    });
    if (child) {
        child->join();
    }
}

// A thread the runtime did not start is not a test's thread: its crash takes its usual course.
KESTRO_TEST(in_a_foreign_thread) {
    std::thread([] { *null_pointer = 1; }).join();
}

// The runtime's own abort: its report is complete without a crash report.
[[gnu::noinline]] void panics_through_noexcept() noexcept {
    kestro::runtime::panic_static("through noexcept");
}
KESTRO_TEST(panic_through_noexcept) {
    std::puts("before the panic");
    panics_through_noexcept();
}
// A copy of the process made by fork() that crashes: the parent's run, and its report files,
// go on.
KESTRO_TEST(in_a_forked_child) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::abort();  // not a fault: the sanitizers would take that and exit instead
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSIGNALED(status)) {
        kestro::runtime::panic_static("the child did not crash");
    }
}
}  // namespace crash

namespace exits {
KESTRO_TEST(zero) {
    std::puts("before exit");
    std::exit(0);
}

KESTRO_TEST(three) {
    std::exit(3);
}

KESTRO_TEST(in_a_spawned_thread) {
    auto child = kestro::runtime::spawn("exiting child", 0, [] { std::exit(0); });
    if (child) {
        child->join();
    }
}
}  // namespace exits

}  // namespace crash_fixture
