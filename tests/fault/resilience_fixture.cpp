// Test cases for the runner's own failure paths. memory::…: runs whose test threads run out of
// memory (the failing allocator of the tests refuses allocations on the thread named after one of
// them); each case walks one path that turns a body into an outcome: passing, printing, panicking
// with a message, returning an error text, throwing, expecting a panic, and handing output over
// from a thread of its own. exits::…: a body that ends its thread. together::…: panics at the same
// moment on several threads.
#include <pthread.h>

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "kestro/kestro.hpp"
#include "runtime/io/capture.hpp"
#include "runtime/threads/thread.hpp"

namespace resilience_fixture::memory {

KESTRO_TEST(passes) {}

KESTRO_TEST(prints) {
    kestro::runtime::println("a line of output");
    kestro::runtime::eprint("and one on standard error\n");
}

KESTRO_TEST(panics) {
    kestro::runtime::println("before the panic");
    kestro::runtime::panic("panicked with " + std::to_string(42));
}

KESTRO_TEST(returns_error) {
    return kestro::runner::TestResult(std::unexpected(std::string("an error text")));
}

KESTRO_TEST(throws) {
    throw std::runtime_error("thrown by the body");
}

KESTRO_TEST(expects_panic, KESTRO_SHOULD_PANIC) {
    kestro::runtime::panic_static("expected");
}

KESTRO_TEST(spawns) {
    auto printer = kestro::runtime::spawn("memory::spawns", 0,
                                          [] { kestro::runtime::println("from the thread"); });
    if (!printer) {
        kestro::runtime::panic_static("could not start the thread");
    }
    if (printer->join()) {
        kestro::runtime::panic_static("the thread panicked");
    }
}

// Runs beside the others, on a thread whose allocations never fail.
KESTRO_TEST(bystander) {
    kestro::runtime::println("bystander output");
}

}  // namespace resilience_fixture::memory

namespace resilience_fixture::exits {

// Thread cancellation unwinds the body's thread through the runner's frames, which must let it
// pass.
KESTRO_TEST(pthread_exit_in_body) {
    kestro::runtime::println("ending the thread");
    pthread_exit(nullptr);
}

}  // namespace resilience_fixture::exits

namespace resilience_fixture::together {

// The cases wait for each other (a second at most), then all panic at once.
constexpr int count = 6;
std::atomic<int> arrived{0};

[[noreturn]] void panic_with_the_others() {
    ++arrived;
    for (int waited = 0; arrived.load() < count && waited < 1000; ++waited) {
        usleep(1000);
    }
    kestro::runtime::panic_static("panicked with the others");
}

KESTRO_TEST(panic_0) {
    panic_with_the_others();
}
KESTRO_TEST(panic_1) {
    panic_with_the_others();
}
KESTRO_TEST(panic_2) {
    panic_with_the_others();
}
KESTRO_TEST(panic_3) {
    panic_with_the_others();
}
KESTRO_TEST(panic_4) {
    panic_with_the_others();
}
KESTRO_TEST(panic_5) {
    panic_with_the_others();
}

}  // namespace resilience_fixture::together
